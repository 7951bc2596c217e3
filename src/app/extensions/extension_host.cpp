#include "extensions/extension_host.h"

ExtensionHost::~ExtensionHost() = default;
