#pragma once
#include <QString>

// The per-user application-support folder; when the platform has none, a
// folder of this process under the temporary folder (mode 0700, unique name).
QString appSupportFolder();
