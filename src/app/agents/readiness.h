#pragma once
// How the open project is built, tested, linted, formatted and run, worked
// out from a scan's manifests and file list; runs nothing, reads no disk.
#include "agents/project_facts.h"

ProjectCommands detectCommands(const ProjectFacts& facts);
