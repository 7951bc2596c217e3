#include "update/update_service.h"

UpdateService::~UpdateService() = default;
