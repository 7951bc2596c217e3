#pragma once
// The maker's release index: which release is the newest, and what of it
// this system downloads (the installer for this platform and its detached
// signature).
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <optional>

struct ReleaseAsset {
  QString name;
  QUrl url;     // absolute
  qint64 size = 0;  // 0 when the index gives none
  bool operator==(const ReleaseAsset&) const = default;
};

struct ReleaseInfo {
  QString tag;  // "v" and the index's version
  QString notes;
  QUrl page;
  std::optional<ReleaseAsset> installer;
  // The installer's detached signature: the asset named as the installer with ".sig".
  std::optional<ReleaseAsset> signature;
  // The tag without one leading "v" or "V".
  QString version() const;
};

// "prerelease" is true, or the version holds "-".
bool isPrerelease(const QJsonObject& release);
// The release with the highest version (the first listed among equals); none
// when no entry has a version or only prereleases do and they are not wanted.
std::optional<QJsonObject> newestRelease(const QJsonObject& index, bool includePrereleases);

// The newest release of an index read from `indexUrl`, or none. Throws a
// std::runtime_error when an asset's "name" or "url" is not text.
// `installerAsset` is the name part that marks the installer for this platform.
std::optional<ReleaseInfo> releaseInIndex(const QJsonObject& index, const QUrl& indexUrl, bool includePrereleases,
                                          const QString& installerAsset);
