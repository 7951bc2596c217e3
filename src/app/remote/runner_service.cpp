#include "remote/runner_service.h"

RunnerService::~RunnerService() = default;
