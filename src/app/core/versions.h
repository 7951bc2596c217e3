#pragma once
// Comparison of version texts, for extensions, tools and updates.
#include <QString>

// Orders version texts: negative when a is older than b, 0 when equal,
// positive when newer. "v1.2" and "1.2.0" are equal; a release is newer than
// its pre-releases; a build part after "+" is ignored; a part that is not a
// number counts as 0.
int compareVersions(const QString& a, const QString& b);
