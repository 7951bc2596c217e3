#include "account/account_service.h"

AccountService::~AccountService() = default;
