#pragma once
// The built-in package names several programs for one job (pylsp or pyright,
// black or ruff, tsx or ts-node); on this computer the first one installed
// takes it, and a job with none installed says what to install.
#include <QString>
#include <functional>

#include "extensions/manifest.h"

// Runners of one kind, formatters and language servers for the same languages
// are alternatives: the first whose command `installed` keeps its place and the
// others go. With none installed a runner or server keeps its first, whose
// start then gives its install hint; formatters go, so that a language
// server's formatting or the "no formatter" notice answers instead.
void keepInstalledTools(ExtensionManifest& manifest, const std::function<bool(const QString&)>& installed);
