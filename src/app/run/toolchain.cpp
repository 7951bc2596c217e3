/*
 * Turns version text into decisions: which strings count as versions, which release a pin asks
 * for, and which checksum belongs to an asset. The version functions share one pattern, so they
 * agree on what a version looks like. A pin found by readVersionPin() can go on to pickRelease(),
 * which filters releases with matchesPin() and ranks the rest with compareVersions(). Nothing here
 * writes to disk or uses the network.
 */
#include "run/toolchain.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSysInfo>

#include "core/versions.h"
#include "json/json_document.h"

namespace {

// Capture 1 holds one to three numeric parts, capture 2 the pre-release part with its dash:
// "v1.4-rc1" gives "1.4" and "-rc1".
const QRegularExpression& versionPattern() {
  static const QRegularExpression re(QStringLiteral("^[vV]?(\\d+(?:\\.\\d+){0,2})(-[0-9A-Za-z.-]+)?$"));
  return re;
}

}  // namespace

QString ToolRelease::version() const {
  return tag.startsWith(u'v') || tag.startsWith(u'V') ? tag.mid(1) : tag;
}

JsonNode ToolRelease::toJson() const {
  QList<JsonNode::Member> assetMembers;
  for (const auto& [name, address] : assets) assetMembers.append({name, address});
  return JsonNode::object({{QStringLiteral("tag"), tag},
                           {QStringLiteral("assets"), JsonNode::object(assetMembers)},
                           {QStringLiteral("prerelease"), prerelease}});
}

std::optional<ToolRelease> ToolRelease::fromJson(const QJsonValue& value) {
  // The tag is the one required field. Assets that aren't strings are dropped, and a missing flag
  // reads as false.
  if (!value.isObject() || !value[QLatin1String("tag")].isString()) return std::nullopt;
  ToolRelease release;
  release.tag = value[QLatin1String("tag")].toString();
  const QJsonObject assets = value[QLatin1String("assets")].toObject();
  for (auto it = assets.begin(); it != assets.end(); ++it)
    if (it.value().isString()) release.assets.set(it.key(), it.value().toString());
  release.prerelease = value[QLatin1String("prerelease")].toBool(false);
  return release;
}

bool isVersionPin(const QString& text) { return versionPattern().match(text.trimmed()).hasMatch(); }

bool isExactPin(const QString& pin) {
  const auto match = versionPattern().match(pin.trimmed());
  if (!match.hasMatch()) return false;
  // "1.4.2" has two dots and "1.4-rc1" has a suffix, so both are exact; "1.4" leaves the last part
  // open.
  return !match.captured(2).isEmpty() || match.captured(1).count(u'.') == 2;
}

bool matchesPin(const QString& version, const QString& pin) {
  const auto v = versionPattern().match(version.trimmed());
  const auto p = versionPattern().match(pin.trimmed());
  if (!v.hasMatch() || !p.hasMatch()) return false;
  // The suffixes are also compared as text, so "1.4.2-rc1" never satisfies "1.4.2".
  if (isExactPin(pin))
    return compareVersions(version.trimmed(), pin.trimmed()) == 0 && v.captured(2) == p.captured(2);
  const QStringList pinParts = p.captured(1).split(u'.');
  const QStringList versionParts = v.captured(1).split(u'.');
  // A partial pin is a numeric prefix: "1.4" takes "1.4.9", but not "1.40.0", the shorter "1" or
  // the pre-release "1.4.0-rc1".
  if (versionParts.size() < pinParts.size() || !v.captured(2).isEmpty()) return false;
  for (qsizetype i = 0; i < pinParts.size(); ++i)
    if (pinParts[i].toLongLong() != versionParts[i].toLongLong()) return false;
  return true;
}

// The result points into `releases`, so it holds only while that list lives unchanged. It is null
// when nothing fits.
const ToolRelease* pickRelease(const QList<ToolRelease>& releases, const std::optional<QString>& pin) {
  const ToolRelease* best = nullptr;
  for (const ToolRelease& release : releases) {
    if (!versionPattern().match(release.tag).hasMatch()) continue;
    if (!pin && release.prerelease) continue;
    if (pin && !matchesPin(release.version(), *pin)) continue;
    if (!best || compareVersions(release.version(), best->version()) > 0) best = &release;
  }
  return best;
}

std::optional<QString> checksumFor(const QString& checksums, const QString& asset) {
  // The optional asterisk is the binary-mode mark of sum tools and isn't part of the name.
  static const QRegularExpression line(QStringLiteral("^([0-9a-fA-F]{64})\\s+\\*?(.+?)\\s*$"));
  static const QRegularExpression breaks(QStringLiteral("\\r\\n|\\r|\\n"));
  for (const QString& text : checksums.split(breaks)) {
    const auto match = line.match(text);
    if (match.hasMatch() && match.captured(2) == asset) return match.captured(1).toLower();
  }
  return std::nullopt;
}

std::optional<QString> readVersionPin(const QString& text, const QString& key) {
  // The tolerant reader takes comments and trailing commas; anything worse
  // means the file says nothing we can trust.
  const json::Document doc = json::Document::parse(text);
  // Warnings pass; a single real error drops the whole text, even when the key itself could be
  // read.
  for (const auto& error : doc.errors())
    if (!error.warning) return std::nullopt;
  const json::Node* root = doc.root();
  if (!root || root->kind != json::Kind::Object) return std::nullopt;
  const json::Property* property = root->propertyNamed(key);
  if (!property || !property->value || property->value->kind != json::Kind::String) return std::nullopt;
  const QString* pin = std::get_if<QString>(&property->value->value);
  if (!pin || !isVersionPin(*pin)) return std::nullopt;
  return pin->trimmed();
}

QString toolPlatformKey() {
  const QString arch = QSysInfo::currentCpuArchitecture().toLower();
  const bool arm = arch.contains(QLatin1String("arm64")) || arch.contains(QLatin1String("aarch64"));
  // Every CPU that isn't 64-bit ARM gets the x64 key.
  return arm ? QStringLiteral("linux-arm64") : QStringLiteral("linux-x64");
}
