#include "terminal/terminal_manager.h"

TerminalManager::~TerminalManager() = default;
