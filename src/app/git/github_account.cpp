/*
 * Gives the abstract account class its out-of-line destructor.
 */
#include "git/github_account.h"

GitHubAccount::~GitHubAccount() = default;
