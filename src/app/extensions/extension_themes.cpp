// The colour schemes and file-icon themes that the active packages bring,
// after the built-in ones.
#include <QJsonDocument>
#include <QJsonObject>

#include "core/log.h"
#include "extensions/extension_host.h"

namespace {

const QString kSource = QStringLiteral("extensions");

// Comments and trailing commas are taken out before parsing, so theme files may hold both. `error`
// is written only on the two failing paths, a parse error or a root that is not an object, such as
// "[]"; on success it keeps what it had.
std::optional<QJsonObject> decodeObject(const QString& text, QString* error) {
  QJsonParseError parse;
  const QJsonDocument document = QJsonDocument::fromJson(host_json::stripJsonComments(text).toUtf8(), &parse);
  if (parse.error != QJsonParseError::NoError) {
    *error = parse.errorString();
    return std::nullopt;
  }
  if (!document.isObject()) {
    *error = QStringLiteral("not a JSON object");
    return std::nullopt;
  }
  return document.object();
}

// The colour theme an entry stands for: the file it names, or the entry itself.
std::optional<QJsonObject> themeJson(const ExtensionPackage& package, const QJsonObject& entry) {
  const QJsonValue path = entry.value(QLatin1String("path"));
  // Without a string "path" the entry is itself the theme. A path the package does not hold and a
  // file that does not parse both give none, and since the error text stays in this function,
  // readThemes passes over such a theme without a log line.
  if (!path.isString()) return entry;
  const auto file = package.files.constFind(path.toString());
  if (file == package.files.cend()) return std::nullopt;
  QString error;
  return decodeObject(*file, &error);
}

// The entry's value under `key`, else the theme's "name"; null when neither has one.
QJsonValue entryOrName(const QJsonObject& entry, const QJsonObject& theme, const QString& key) {
  const QJsonValue own = entry.value(key);
  // A JSON null counts as missing, so "label": null falls back to the theme's name just as an
  // absent key does.
  if (!own.isUndefined() && !own.isNull()) return own;
  const QJsonValue name = theme.value(QLatin1String("name"));
  return name.isUndefined() ? QJsonValue() : name;
}

QList<TarnColors> readThemes(const QList<PackagePtr>& packages) {
  QList<TarnColors> out{nightScheme(), dayScheme()};
  for (const PackagePtr& p : packages) {
    int index = 0;
    for (const JsonNode& node : p->manifest.themes) {
      // Counted before anything is skipped, so the number in the warning is the entry's 1-based
      // place in the manifest: a bad second entry without a path reads "#2" even when the first
      // was passed over.
      ++index;
      const QJsonObject entry = node.toJson().toObject();
      std::optional<QJsonObject> theme = themeJson(*p, entry);
      if (!theme) continue;
      QJsonObject copy = *theme;
      // The manifest entry wins, and an "id" or "label" inside the theme file is overwritten
      // either way. An entry with neither key gives both the same text, the theme's "name", or
      // null when that is missing too.
      copy.insert(QStringLiteral("id"), entryOrName(entry, *theme, QStringLiteral("id")));
      copy.insert(QStringLiteral("label"), entryOrName(entry, *theme, QStringLiteral("label")));
      QJsonValue kind = entry.value(QLatin1String("type"));
      if (kind.isUndefined() || kind.isNull()) kind = theme->value(QLatin1String("type"));
      // A ported VS Code theme says its base in the manifest's "uiTheme".
      const QJsonValue uiTheme = entry.value(QLatin1String("uiTheme"));
      if ((kind.isUndefined() || kind.isNull()) && uiTheme.isString())
        kind = uiTheme.toString() == QLatin1String("vs") || uiTheme.toString() == QLatin1String("hc-light")
                   ? QStringLiteral("light")
                   : QStringLiteral("dark");
      // Anything but the exact text "light" takes the night scheme, a missing or non-string kind
      // included. With no "type" in entry or theme, "uiTheme": "vs" leads to the day scheme and
      // "vs-dark" to the night one.
      const bool light = kind.isString() && kind.toString() == QLatin1String("light");
      try {
        out.append(TarnColors::fromJson(copy, light ? dayScheme() : nightScheme()));
      } catch (const ThemeTypeError& e) {
        // One theme of the wrong shape must not take the others with it.
        const QJsonValue path = entry.value(QLatin1String("path"));
        const QString where = path.isString() ? path.toString() : QStringLiteral("#%1").arg(index);
        AppLog::instance().warn(
            kSource,
            QStringLiteral("Theme %1 in %2 is invalid: %3").arg(where, p->id(), QString::fromUtf8(e.what())));
      }
    }
  }
  return out;
}

std::optional<QString> optionalText(const QJsonObject& entry, const QString& key) {
  const QJsonValue value = entry.value(key);
  // Absent and null both mean none. Any other non-string throws, which makes iconThemes drop and
  // log the whole icon theme.
  if (value.isUndefined() || value.isNull()) return std::nullopt;
  if (!value.isString()) throw ThemeTypeError(QStringLiteral("\"%1\" is not a text").arg(key).toStdString());
  return value.toString();
}

std::shared_ptr<FileIconTheme> readIconTheme(const ExtensionPackage& package, const QString& path,
                                             const QJsonObject& entry, bool dark) {
  QString error;
  const std::optional<QJsonObject> json = decodeObject(package.files.value(path), &error);
  if (!json) throw ThemeTypeError(error.toStdString());
  const std::optional<QString> entryId = optionalText(entry, QStringLiteral("id"));
  const std::optional<QString> label = optionalText(entry, QStringLiteral("label"));
  // Without an entry id the path stands in: package acme.icons with icons/theme.json gives the id
  // acme.icons/icons/theme.json and the base folder icons. A path without a slash has an empty
  // base folder.
  const QString id = package.id() + u'/' + entryId.value_or(path);
  const qsizetype slash = path.lastIndexOf(u'/');
  const QString baseFolder = slash < 0 ? QString() : path.left(slash);
  const PackageFiles& files = package.files;
  // Holds a reference to the package's files, so it may be called only while the package is alive.
  const FileIconTheme::Reader reader = [&files](const QString& file) -> std::optional<QString> {
    const auto found = files.constFind(file);
    return found == files.cend() ? std::nullopt : std::optional<QString>(*found);
  };
  return FileIconTheme::fromVsCode(*json, baseFolder, id,
                                   label.value_or(entryId.value_or(package.manifest.name)), !dark, reader);
}

}  // namespace

QList<TarnColors> ExtensionHost::themes() const {
  const QList<PackagePtr> packages = active();
  // Packages are never changed in place: the same list reads the same themes.
  if (!themes_ || themesFor_ != packages) {
    // The list is read before either member changes: if readThemes throws, the old themes and the
    // packages they belong to still match.
    themes_ = readThemes(packages);
    themesFor_ = packages;
  }
  return *themes_;
}

QList<std::shared_ptr<FileIconTheme>> ExtensionHost::iconThemes(bool dark,
                                                                FileIconTheme::LanguageOf languageOf) const {
  QList<std::shared_ptr<FileIconTheme>> list{FileIconTheme::velmora(dark), FileIconTheme::minimal(),
                                             FileIconTheme::none()};
  for (const PackagePtr& p : active()) {
    for (const JsonNode& node : p->manifest.iconThemes) {
      const QJsonObject entry = node.toJson().toObject();
      const QJsonValue pathValue = entry.value(QLatin1String("path"));
      // An entry whose file is not in the package is passed over without a warning; a file that is
      // there but cannot be used is logged below.
      if (!pathValue.isString() || !p->files.contains(pathValue.toString())) continue;
      const QString path = pathValue.toString();
      try {
        list.append(readIconTheme(*p, path, entry, dark));
      } catch (const std::exception& e) {
        AppLog::instance().warn(kSource, QStringLiteral("Icon theme %1 in %2 is invalid: %3")
                                             .arg(path, p->id(), QString::fromUtf8(e.what())));
      }
    }
  }
  // Set in one place at the end, so the three built-in themes get the lookup as well as the
  // packages' ones.
  for (const auto& theme : list) theme->languageOf = languageOf;
  return list;
}
