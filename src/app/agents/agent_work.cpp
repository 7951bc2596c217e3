#include "agents/pocket_inbox.h"
#include "agents/project_facts.h"
#include "agents/prompt_library.h"
#include "agents/task_board.h"

TaskBoard::~TaskBoard() = default;
CheckGate::~CheckGate() = default;
SafetyNets::~SafetyNets() = default;
Plans::~Plans() = default;
SecondOpinion::~SecondOpinion() = default;
UsageBook::~UsageBook() = default;
ReadinessCheck::~ReadinessCheck() = default;
PromptLibrary::~PromptLibrary() = default;
PocketInbox::~PocketInbox() = default;
