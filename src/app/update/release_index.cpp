/*
 * Picks one release out of the parsed index and turns its JSON into a ReleaseInfo. releaseInIndex
 * takes the entry chosen by newestRelease, reads its assets, then finds the installer by a part of
 * its name and the signature by the installer's full name. It works on the given JSON alone and
 * fetches nothing.
 */
#include "update/release_index.h"

#include <QJsonArray>
#include <stdexcept>

#include "core/versions.h"

QString ReleaseInfo::version() const {
  if (tag.startsWith(u'v') || tag.startsWith(u'V')) return tag.mid(1);
  return tag;
}

bool isPrerelease(const QJsonObject& release) {
  return release.value(QStringLiteral("prerelease")).toBool(false) ||
         release.value(QStringLiteral("version")).toString().contains(u'-');
}

std::optional<QJsonObject> newestRelease(const QJsonObject& index, bool includePrereleases) {
  std::optional<QJsonObject> best;
  // A missing or wrongly typed "releases" reads as an empty array, so the result is none, not an
  // error.
  for (const QJsonValue& entry : index.value(QStringLiteral("releases")).toArray()) {
    const QJsonObject release = entry.toObject();
    const QString version = release.value(QStringLiteral("version")).toString();
    if (version.isEmpty()) continue;
    if (!includePrereleases && isPrerelease(release)) continue;
    if (best && compareVersions(version, best->value(QStringLiteral("version")).toString()) <= 0) continue;
    best = release;
  }
  return best;
}

std::optional<ReleaseInfo> releaseInIndex(const QJsonObject& index, const QUrl& indexUrl, bool includePrereleases,
                                          const QString& installerAsset) {
  const std::optional<QJsonObject> release = newestRelease(index, includePrereleases);
  if (!release) return std::nullopt;
  QList<ReleaseAsset> assets;
  for (const QJsonValue& entry : release->value(QStringLiteral("assets")).toArray()) {
    const QJsonObject asset = entry.toObject();
    const QJsonValue name = asset.value(QStringLiteral("name"));
    const QJsonValue url = asset.value(QStringLiteral("url"));
    if (!name.isString() || !url.isString()) throw std::runtime_error("The release index lists an unreadable asset");
    // A relative url such as "/files/a.run" is completed from the index's address; an absolute one
    // stays as it is.
    assets.append({name.toString(), indexUrl.resolved(QUrl(url.toString())),
                   qint64(asset.value(QStringLiteral("size")).toDouble(0))});
  }
  ReleaseInfo info;
  info.tag = QStringLiteral("v") + release->value(QStringLiteral("version")).toString();
  info.notes = release->value(QStringLiteral("notes")).toString();
  const QJsonValue page = release->value(QStringLiteral("page"));
  info.page = page.isString() ? QUrl(page.toString()) : indexUrl.resolved(QUrl(QStringLiteral("/#download")));
  const QString wanted = installerAsset.toLower();
  for (const ReleaseAsset& asset : assets) {
    const QString name = asset.name.toLower();
    // Both names are in lower case, so case doesn't matter. The signature's name contains the
    // installer's and would match too if it were listed first, hence the ".sig" test.
    if (name.contains(wanted) && !name.endsWith(QLatin1String(".sig"))) {
      info.installer = asset;
      break;
    }
  }
  if (info.installer) {
    // Here the name must match exactly, case included.
    for (const ReleaseAsset& asset : assets)
      if (asset.name == info.installer->name + QLatin1String(".sig")) info.signature = asset;
  }
  return info;
}
