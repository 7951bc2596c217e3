#include "agents/pocket_inbox.h"
#include "agents/project_facts.h"
#include "agents/prompt_library.h"

ReadinessCheck::~ReadinessCheck() = default;
ProjectMap::~ProjectMap() = default;
PromptLibrary::~PromptLibrary() = default;
PocketInbox::~PocketInbox() = default;
