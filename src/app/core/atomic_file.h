#pragma once
// Whole-file writes that never leave a half-written file behind.
#include <QByteArray>
#include <QString>

// Writes `data` to `path` through a temporary file in the same folder and a
// rename, so readers see the old or the new content, never a part. An existing
// file keeps its permissions. Returns false and fills `error` on failure.
bool writeFileAtomic(const QString& path, const QByteArray& data, QString* error = nullptr);
