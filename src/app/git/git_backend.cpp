#include "git/git_backend.h"

GitBackend::~GitBackend() = default;
GitBackends::~GitBackends() = default;
