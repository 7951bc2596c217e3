#pragma once
// VS Code's icon names (codicons) drawn with our Material glyphs: a subset,
// enough for the trees, title actions and status items extensions show.
#include <QString>
#include <optional>

#include "look/file_icons.h"

// The glyph for a codicon name, none for a name we do not draw. Exact: no
// "$(...)" around it and no "~spin" after it; callers pick their fallback.
std::optional<MaterialGlyph> codiconIcon(const QString& name);
