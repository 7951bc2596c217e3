#include "lsp/lsp_manager.h"

LspManager::~LspManager() = default;
