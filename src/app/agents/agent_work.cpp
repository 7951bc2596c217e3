/*
 * Defines the destructors of ReadinessCheck and PocketInbox outside their headers.
 */
#include "agents/pocket_inbox.h"
#include "agents/project_facts.h"

ReadinessCheck::~ReadinessCheck() = default;
PocketInbox::~PocketInbox() = default;
