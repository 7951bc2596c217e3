#pragma once
// Package files read from a package file (a zip archive) or a folder on disk,
// as the map every install goes through: text files as text, image and font
// files as data URIs, anything else left out.
#include <QByteArray>
#include <QString>

#include "extensions/manifest.h"

// The most a package file may unpack to, all entries together: past it the
// archive is refused rather than held in memory.
inline constexpr qint64 kMaxUnpackedPackageSize = qint64(256) << 20;

// The regular-file entries of a zip archive, in archive order, "\" read as "/".
// Entries that would sit outside the package (a ".." segment, an absolute
// path) are left out. Throws UserError for a broken archive, or one that
// unpacks to more than `maxUnpacked` bytes (named `name` in the sentence).
PackageFiles readPackageArchive(const QByteArray& bytes, const QString& name,
                                qint64 maxUnpacked = kMaxUnpackedPackageSize);

// The regular files below `folder`, paths relative to it; links are not followed.
PackageFiles readPackageFolder(const QString& folder);

// The content a package holds for a file of these bytes, or none to leave it out.
std::optional<QString> packageContent(const QString& path, const QByteArray& bytes);
