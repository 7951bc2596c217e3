#include "terminal/terminal_manager.h"

TerminalSession::~TerminalSession() = default;
TerminalManager::~TerminalManager() = default;
