/*
 * Gives the two interfaces' virtual destructors one out-of-line definition.
 */
#include "agents/agent_engine.h"

CliTerminal::~CliTerminal() = default;
AgentEngine::~AgentEngine() = default;
