/*
 * Gives the abstract service its virtual destructor, defined out of line.
 */
#include "lsp/json_service.h"

JsonLanguageService::~JsonLanguageService() = default;
