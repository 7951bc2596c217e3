#pragma once
// The line-based three-way merge of the shared draft; also used to bring an
// editor with unsaved changes up to date.
#include <QString>
#include <optional>

// None when the two sides change the same lines differently.
std::optional<QString> merge3(const QString& base, const QString& ours, const QString& theirs);
