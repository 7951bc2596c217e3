/*
 * Decides which icon a file or folder gets and paints it. A theme, either built in code or
 * converted from a VS Code icon theme in JSON, maps lower-cased names, extensions and language ids
 * to definition ids, and those ids to a FileIconDef that paintFileIcon can draw. Fonts carried by
 * a converted theme must go through loadIconFonts before their characters can be drawn from their
 * own bytes; until then painting falls back to a font looked up by family name. The font
 * registries and the font and SVG caches are process-wide statics without locks, so loading and
 * painting have to stay on one thread.
 */
#include "look/file_icons.h"

#include <QCache>
#include <cctype>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QRawFont>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>
#include <QSvgRenderer>

#include "look/colors.h"
#include "look/woff.h"

namespace {

// The prefix is compared exactly, including case, so a data URI with another media type counts as
// plain text.
const QLatin1String kDataUriPrefix("data:application/octet-stream;base64,");

// Package files that are not text are held as base64 data URIs.
bool isDataUri(const QString& text) { return text.startsWith(kDataUriPrefix); }

// Turns reader output back into raw bytes: the base64 part after the prefix is decoded, while
// other text is encoded as UTF-8.
QByteArray bytesOf(const QString& text) {
  if (isDataUri(text)) return QByteArray::fromBase64(text.mid(kDataUriPrefix.size()).toLatin1());
  return text.toUtf8();
}

// Marked noreturn so that callers can go on as if the value had the right kind after their check.
[[noreturn]] void typeError(const QString& what) {
  throw ThemeTypeError(QStringLiteral("file icon theme: %1").arg(what).toStdString());
}

// A missing key reads as undefined and an explicit null as null; both count as "not given", so
// neither raises a type error.
bool absent(const QJsonValue& v) { return v.isUndefined() || v.isNull(); }

// A JSON value as text, the way a theme's ids and sizes are read whatever their kind.
QString toText(const QJsonValue& v) {
  switch (v.type()) {
    case QJsonValue::String: return v.toString();
    case QJsonValue::Double: {
      const double d = v.toDouble();
      // Whole numbers are written without a fraction, so an id given as 1 reads as "1" and matches
      // the text "1". Other numbers get 17 significant digits, enough to tell any two doubles
      // apart.
      if (d == static_cast<double>(static_cast<qint64>(d))) return QString::number(static_cast<qint64>(d));
      return QString::number(d, 'g', 17);
    }
    case QJsonValue::Bool: return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array: return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object: return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    // Null and undefined both end up here, so a font entry without an "id" is registered under the
    // id "null".
    default: return QStringLiteral("null");
  }
}

// Three outcomes: none when the key is missing or null, the text when it is a string, and a
// ThemeTypeError for any other kind, which abandons the whole theme.
std::optional<QString> optionalId(const QJsonObject& o, const QString& key) {
  const QJsonValue v = o.value(key);
  if (absent(v)) return std::nullopt;
  if (!v.isString()) typeError(QStringLiteral("\"%1\" is not a text").arg(key));
  return v.toString();
}

// Keys are lower-cased because forFile and forFolder look up lower-cased names; the ids they map
// to keep their case. Anything but an object gives an empty map instead of an error. If two keys
// differ only in case, the one visited later wins.
IconMap strMap(const QJsonValue& v) {
  IconMap map;
  if (!v.isObject()) return map;
  const QJsonObject o = v.toObject();
  for (auto it = o.begin(); it != o.end(); ++it) map.insert(it.key().toLower(), toText(it.value()));
  return map;
}

// The name is stored without a style suffix; materialGlyph strips "_outlined" or "_round" before
// comparing.
struct GlyphEntry {
  const char* name;
  char32_t codePoint;
};

// Code points of the glyphs we draw; the same in the regular and the Outlined font.
const GlyphEntry kGlyphs[] = {
    {"insert_drive_file", 0xE24D}, {"folder", 0xE2C7},   {"folder_open", 0xE2C8}, {"code", 0xE86F},
    {"bolt", 0xEA0B},              {"terminal", 0xEB8E}, {"data_object", 0xEAD3}, {"tune", 0xE429},
    {"html", 0xEB7E},              {"palette", 0xE40A},  {"article", 0xEF42},     {"notes", 0xE26C},
    {"image", 0xE3F4},             {"inventory_2", 0xE1A1}, {"lock_outline", 0xE899}, {"commit", 0xEAF5},
    {"gavel", 0xE90E},             {"science", 0xEA4B},  {"storage", 0xE1DB},
};

// Holds the families whose font loaded successfully. loadIconFonts adds a family here together
// with its entries in loadingFonts and fontBytes, so the three must be kept in step.
QSet<QString>& loadedFonts() {
  static QSet<QString> set;
  return set;
}

// Family -> the family Qt reports, for every load started (failed ones map to nothing).
QHash<QString, QString>& loadingFonts() {
  static QHash<QString, QString> map;
  return map;
}

// The bytes of every registered family: characters are drawn from these, not looked up by the
// family Qt reports, because many icon fonts call themselves by the same internal name.
QHash<QString, QByteArray>& fontBytes() {
  static QHash<QString, QByteArray> map;
  return map;
}

// Returns the font for a family at a pixel size, opening its bytes at most once if they are valid.
// An invalid result tells drawGlyph to give up, and paintFileIcon then uses a QFont instead.
QRawFont rawIconFont(const QString& family, int pixelSize) {
  static QHash<QPair<QString, int>, QRawFont> cache;
  // One font opened from the bytes per family: another size clones it and shares its face, where
  // opening the bytes again would parse the whole font.
  static QHash<QString, QRawFont> opened;
  const QPair<QString, int> key(family, pixelSize);
  if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;
  QRawFont raw;
  if (auto first = opened.constFind(family); first != opened.constEnd()) {
    raw = *first;
    raw.setPixelSize(pixelSize);
  } else {
    // A family with no bytes yet returns before anything is cached, so a paint that comes before
    // loadIconFonts does not stop later paints from finding the font.
    const auto bytes = fontBytes().constFind(family);
    if (bytes == fontBytes().constEnd()) return {};
    raw = QRawFont(*bytes, pixelSize);
    // Only a valid font may serve as the source for other sizes. An invalid one is still cached
    // below for this exact size, so the bytes are not parsed again on each paint.
    if (raw.isValid()) opened.insert(family, raw);
  }
  cache.insert(key, raw);
  return raw;
}

// A code point above 0xFFFF becomes a surrogate pair, so the result can be two QChars long.
QString toUtf16(char32_t cp) { return QString::fromUcs4(&cp, 1); }

}  // namespace

// The round style takes precedence should both flags be set; fontFile tests them in the same
// order, so family and file agree.
QString MaterialGlyph::family() const {
  if (round) return QStringLiteral("Material Icons Round");
  return outlined ? QStringLiteral("Material Icons Outlined") : QStringLiteral("Material Icons");
}

// The resource path also serves as the key under which paintFileIcon stores the font's bytes in
// fontBytes.
QString MaterialGlyph::fontFile() const {
  if (round) return QStringLiteral(":/fonts/MaterialIconsRound-Regular.ttf");
  return outlined ? QStringLiteral(":/fonts/MaterialIconsOutlined-Regular.ttf")
                  : QStringLiteral(":/fonts/MaterialIcons-Regular.ttf");
}

// Splits the style suffix from the name and looks up the rest. "folder_outlined" becomes "folder"
// with outlined set and yields 0xE2C7. "lock_outline" does not end in "_outlined", so it is looked
// up whole. The returned glyph keeps the full name, and an unlisted name gives none.
std::optional<MaterialGlyph> materialGlyph(const QString& name) {
  QString base = name;
  bool outlined = false;
  bool round = false;
  if (base.endsWith(QLatin1String("_outlined"))) {
    base.chop(9);
    outlined = true;
  } else if (base.endsWith(QLatin1String("_round"))) {
    base.chop(6);
    round = true;
  }
  for (const GlyphEntry& g : kGlyphs) {
    if (base == QLatin1String(g.name)) return MaterialGlyph{name, g.codePoint, outlined, round};
  }
  return std::nullopt;
}

// The name must be listed in kGlyphs, with or without a style suffix. The assertion checks this in
// debug builds only; elsewhere an unknown name leaves a definition that paints nothing.
FileIconDef FileIconDef::ofGlyph(const QString& name, QRgb color) {
  FileIconDef d;
  d.glyph = materialGlyph(name);
  Q_ASSERT(d.glyph);
  d.color = color;
  return d;
}

FileIconDef FileIconDef::ofText(const QString& letters, QRgb color) {
  FileIconDef d;
  d.text = letters;
  d.color = color;
  return d;
}

// Takes the parts by value and moves them in. Fonts are not among them: fromVsCode adds those to
// the finished theme.
FileIconTheme::FileIconTheme(QString id_, QString label_, FileIconThemeParts p)
    : id(std::move(id_)),
      label(std::move(label_)),
      file(std::move(p.file)),
      folder(std::move(p.folder)),
      folderExpanded(std::move(p.folderExpanded)),
      fileExtensions(std::move(p.fileExtensions)),
      fileNames(std::move(p.fileNames)),
      languageIds(std::move(p.languageIds)),
      folderNames(std::move(p.folderNames)),
      folderNamesExpanded(std::move(p.folderNamesExpanded)),
      definitions(std::move(p.definitions)),
      dots(p.dots) {}

// An id without a definition gives none, the same as no id at all. Ids are matched with their
// case.
std::optional<FileIconDef> FileIconTheme::definition(const std::optional<QString>& defId) const {
  if (!defId) return std::nullopt;
  auto it = definitions.constFind(*defId);
  if (it == definitions.constEnd()) return std::nullopt;
  return *it;
}

// Tries the whole file name, then its extensions from longest to shortest, then the language, and
// last the theme's default file icon. The first id found is final: if it has no definition the
// result is none, without trying the later steps.
std::optional<FileIconDef> FileIconTheme::forFile(const QString& path) const {
  QString lower = path.toLower();
  // Either kind of slash ends the folder part. With no slash both searches give -1, so cut + 1 is
  // 0 and the whole text is the name.
  const qsizetype cut = std::max(lower.lastIndexOf(QLatin1Char('/')), lower.lastIndexOf(QLatin1Char('\\')));
  const QString name = lower.mid(cut + 1);

  std::optional<QString> defId;
  if (auto it = fileNames.constFind(name); it != fileNames.constEnd()) defId = *it;
  if (!defId) {
    // "a.test.ts" splits into "a", "test" and "ts", so "test.ts" is tried before "ts" and the more
    // specific entry wins. Starting at 1 skips the part before the first dot; a name without dots
    // has no extension to try.
    const QStringList parts = name.split(QLatin1Char('.'));
    for (qsizetype i = 1; i < parts.size() && !defId; ++i) {
      const QString ext = parts.mid(i).join(QLatin1Char('.'));
      if (auto it = fileExtensions.constFind(ext); it != fileExtensions.constEnd()) defId = *it;
    }
  }
  // languageOf may be unset, and calling an empty function would throw, so the language step is
  // skipped then.
  if (!defId && languageOf) {
    if (std::optional<QString> lang = languageOf(name)) {
      if (auto it = languageIds.constFind(*lang); it != languageIds.constEnd()) defId = *it;
    }
  }
  if (!defId) defId = file;
  return definition(defId);
}

// An open folder tries its name among the expanded names, then among the plain ones, then the
// default open icon. A closed folder tries just the plain names. Both end at the default folder
// icon, so a theme without an open icon shows the closed one.
std::optional<FileIconDef> FileIconTheme::forFolder(const QString& name, bool expanded) const {
  const QString key = name.toLower();
  std::optional<QString> defId;
  if (expanded) {
    if (auto it = folderNamesExpanded.constFind(key); it != folderNamesExpanded.constEnd()) defId = *it;
    else if (auto it2 = folderNames.constFind(key); it2 != folderNames.constEnd()) defId = *it2;
    else defId = folderExpanded;
  } else if (auto it = folderNames.constFind(key); it != folderNames.constEnd()) {
    defId = *it;
  }
  if (!defId) defId = folder;
  return definition(defId);
}

// Builds the built-in theme; `dark` only switches the seven icon colours, while the mappings are
// the same for both.
std::shared_ptr<FileIconTheme> FileIconTheme::velmora(bool dark) {
  const QRgb blue = dark ? 0xFF9DB3D6 : 0xFF3F5F8F;
  const QRgb teal = dark ? 0xFF8FB4C9 : 0xFF2F6B82;
  const QRgb green = dark ? 0xFFA8C5A0 : 0xFF4C7A4F;
  const QRgb sand = dark ? 0xFFD6C39A : 0xFF8A6A2A;
  const QRgb orange = dark ? 0xFFD4A98A : 0xFF9A5B36;
  const QRgb lilac = dark ? 0xFFC9C0D8 : 0xFF6A5A86;
  const QRgb grey = dark ? 0xFF8D939C : 0xFF6B717A;

  using D = FileIconDef;
  // The keys are the ids that the extension, name and language tables below refer to. An id used
  // there but missing here would leave those files without any icon.
  QHash<QString, FileIconDef> defs = {
      {"file", D::ofGlyph("insert_drive_file_outlined", grey)},
      {"folder", D::ofGlyph("folder_outlined", grey)},
      {"folderOpen", D::ofGlyph("folder_open_outlined", grey)},
      {"code", D::ofGlyph("code", blue)},
      {"zorblet", D::ofGlyph("bolt_outlined", teal)},
      {"dart", D::ofText("DA", teal)},
      {"python", D::ofText("PY", sand)},
      {"js", D::ofText("JS", sand)},
      {"ts", D::ofText("TS", blue)},
      {"shell", D::ofGlyph("terminal", green)},
      {"json", D::ofGlyph("data_object", orange)},
      {"config", D::ofGlyph("tune", grey)},
      {"markup", D::ofGlyph("html_outlined", orange)},
      {"style", D::ofGlyph("palette_outlined", lilac)},
      {"markdown", D::ofGlyph("article_outlined", green)},
      {"text", D::ofGlyph("notes", grey)},
      {"image", D::ofGlyph("image_outlined", lilac)},
      {"archive", D::ofGlyph("inventory_2_outlined", grey)},
      {"lock", D::ofGlyph("lock_outline", grey)},
      {"git", D::ofGlyph("commit", orange)},
      {"license", D::ofGlyph("gavel_outlined", sand)},
      {"test", D::ofGlyph("science_outlined", green)},
      {"database", D::ofGlyph("storage_outlined", lilac)},
  };

  // Grouped by definition for reading and inverted below. Entries with a dot depend on forFile
  // trying longer extensions first: "a.zb.xml" finds "zb.xml" before "xml". All entries must be
  // lower case, since the looked-up name is.
  const std::pair<const char*, QStringList> byDefinition[] = {
      {"zorblet", {"zorblet", "zb.xml"}},
      {"dart", {"dart"}},
      {"python", {"py", "pyi"}},
      {"js", {"js", "mjs", "cjs", "jsx"}},
      {"ts", {"ts", "tsx", "mts"}},
      {"shell", {"sh", "bash", "zsh", "fish", "ps1", "bat", "cmd"}},
      {"json", {"json", "jsonc", "tarnext.json"}},
      {"config", {"yaml", "yml", "toml", "ini", "env", "plist"}},
      {"markup", {"xml", "html", "htm"}},
      {"image", {"svg", "png", "jpg", "jpeg", "gif", "webp", "ico"}},
      {"style", {"css", "scss", "sass", "less"}},
      {"markdown", {"md", "markdown", "mdx"}},
      {"text", {"txt", "log", "csv"}},
      {"archive", {"zip", "gz", "tar", "vsix", "tarnext"}},
      {"lock", {"lock"}},
      {"database", {"sql", "db", "sqlite"}},
      {"test", {"test.ts", "spec.ts", "test.js", "spec.js", "test.dart"}},
      {"code", {"c", "h", "cpp", "cs", "go", "rs", "java", "kt", "swift", "rb", "php", "lua"}},
  };
  IconMap extensions;
  for (const auto& [def, exts] : byDefinition) {
    // Each extension becomes a key pointing to its row's id, so an extension listed in two rows
    // would take the later one.
    for (const QString& e : exts) extensions.insert(e, QString::fromLatin1(def));
  }

  // Whole names are checked before extensions, which is how "package-lock.json" gets the lock icon
  // although "json" has its own entry, and "license.md" the licence icon instead of the markdown
  // one.
  IconMap names = {
      {".gitignore", "git"},          {".gitattributes", "git"},  {".gitmodules", "git"},
      {"license", "license"},         {"license.md", "license"},  {"license.txt", "license"},
      {"pubspec.yaml", "dart"},       {"pubspec.lock", "lock"},   {"package-lock.json", "lock"},
      {"yarn.lock", "lock"},          {"package.json", "json"},   {"dockerfile", "config"},
      {"makefile", "config"},         {".editorconfig", "config"}, {"zorblet.json", "zorblet"},
  };
  // These matter just for files that neither their name nor an extension has matched, and only
  // when languageOf is set.
  IconMap languages = {
      {"zorblet", "zorblet"}, {"dart", "dart"}, {"python", "python"},
      {"javascript", "js"},   {"typescript", "ts"}, {"shellscript", "shell"},
      {"json", "json"},       {"markdown", "markdown"}, {"plaintext", "text"},
  };

  // The folder name maps are left out, so every folder gets the plain closed or open icon whatever
  // it is called.
  return std::make_shared<FileIconTheme>(QStringLiteral("velmora"), QStringLiteral("Velmora"),
                                         FileIconThemeParts{
                                             .file = QStringLiteral("file"),
                                             .folder = QStringLiteral("folder"),
                                             .folderExpanded = QStringLiteral("folderOpen"),
                                             .fileExtensions = extensions,
                                             .fileNames = names,
                                             .languageIds = languages,
                                             .definitions = defs,
                                         });
}

// Has no definitions, so forFile and forFolder return none for everything; the `dots` flag is what
// sets it apart from none().
std::shared_ptr<FileIconTheme> FileIconTheme::minimal() {
  return std::make_shared<FileIconTheme>(QStringLiteral("minimal"), QStringLiteral("Minimal"),
                                         FileIconThemeParts{.dots = true});
}

std::shared_ptr<FileIconTheme> FileIconTheme::none() {
  return std::make_shared<FileIconTheme>(QStringLiteral("none"), QStringLiteral("None"));
}

// Joins a theme's relative path to its folder: "ext/icons" with "../img/./a.svg" gives
// "ext/img/a.svg". A ".." beyond the top is dropped, and since empty parts are skipped a leading
// slash has no effect, so "/a.svg" still lands inside the base folder. The result has no leading
// slash.
QString resolveThemePath(const QString& baseFolder, const QString& path) {
  QStringList parts;
  for (const QString& p : baseFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) parts.append(p);
  QString p = path;
  p.replace(QLatin1Char('\\'), QLatin1Char('/'));
  for (const QString& part : p.split(QLatin1Char('/'))) {
    if (part == QLatin1String("..")) {
      if (!parts.isEmpty()) parts.removeLast();
    } else if (part.isEmpty() || part == QLatin1String(".")) {
      continue;
    } else {
      parts.append(part);
    }
  }
  return parts.join(QLatin1Char('/'));
}

// Accepts the character itself or its code in hexadecimal, with optional backslashes and "u", "U"
// or "U+" in front: "\E001", "U+E001" and "E001" all give 0xE001. A single character is taken
// literally, so "a" is the letter and not the code 0xA. Empty text gives none.
std::optional<char32_t> parseFontCharacter(const QString& text) {
  const QList<uint> ucs4 = text.toUcs4();
  char32_t cp = 0;
  // A lone surrogate does not survive the UCS-4 conversion as itself, so it is sent to the
  // hexadecimal branch, where it fails the digit check and gives none.
  if (ucs4.size() == 1 && !(text.size() == 1 && text.at(0).isSurrogate())) {
    cp = ucs4.first();
  } else {
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == QLatin1Char('\\')) ++i;
    if (i < text.size() && (text.at(i) == QLatin1Char('u') || text.at(i) == QLatin1Char('U'))) {
      ++i;
      if (i < text.size() && text.at(i) == QLatin1Char('+')) ++i;
    }
    const QString rest = text.mid(i);
    if (rest.isEmpty()) return std::nullopt;
    // Checked digit by digit because toULongLong would also accept surrounding spaces, a sign or a
    // "0x" prefix.
    for (QChar c : rest) {
      // isxdigit is only defined for values an unsigned char can hold, so non-ASCII characters are
      // replaced by 0, which is not a digit.
      if (!std::isxdigit(c.unicode() < 0x80 ? static_cast<unsigned char>(c.unicode()) : 0)) return std::nullopt;
    }
    bool ok = false;
    const qulonglong v = rest.toULongLong(&ok, 16);
    if (!ok || v > 0x10FFFF) return std::nullopt;
    cp = static_cast<char32_t>(v);
  }
  // A surrogate or a value beyond Unicode is no character to draw.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return cp;
}

// Only percentages count: "150%" gives 1.5, while "16px" or an empty text gives none, so the
// caller can try another source. A percent sign after something unreadable gives 1.0.
std::optional<double> parseFontScale(const QString& text) {
  if (!text.endsWith(QLatin1Char('%'))) return std::nullopt;
  bool ok = false;
  const double v = text.left(text.size() - 1).trimmed().toDouble(&ok);
  return (ok ? v : 100.0) / 100.0;
}

// Converts the CSS order, with alpha last, to QRgb's order, with alpha first. "#abc" becomes
// FFaabbcc, and "#11223380" becomes 80112233. Eight digits without a "#" are taken as alpha-first
// already and stay as they are. None makes the painter use its fallback colour.
std::optional<QRgb> parseIconColor(const QString& text) {
  if (text.isNull()) return std::nullopt;
  QString s = text;
  const qsizetype hash = s.indexOf(QLatin1Char('#'));
  if (hash >= 0) s.remove(hash, 1);
  auto doubled = [](const QString& in) {
    QString d;
    for (QChar c : in) d += QString(2, c);
    return d;
  };
  if (s.size() == 4 && text.size() == 5 && text.startsWith(QLatin1Char('#'))) {
    // "#rgba": short for "#rrggbbaa".
    const QString d = doubled(s);
    // "#1234" doubles to "11223344"; the last pair is the alpha and moves to the front, giving
    // "44112233".
    s = d.mid(6, 2) + d.left(6);
  } else {
    if (s.size() == 3) s = doubled(s);
    // The length of 9 shows that a "#" was removed, which is what separates RRGGBBAA from a bare
    // AARRGGBB.
    if (s.size() == 6) s.prepend(QStringLiteral("FF"));
    else if (s.size() == 8 && text.size() == 9) s = s.right(2) + s.left(6);
  }
  if (s.isEmpty()) return std::nullopt;
  for (QChar c : s) {
    if (!std::isxdigit(c.unicode() < 0x80 ? static_cast<unsigned char>(c.unicode()) : 0)) return std::nullopt;
  }
  bool ok = false;
  const qulonglong v = s.toULongLong(&ok, 16);
  if (!ok) return std::nullopt;
  return static_cast<QRgb>(v & 0xFFFFFFFFu);
}

// Reads fonts first, then definitions, which refer to those fonts, then the mappings. A container
// or id of the wrong kind throws ThemeTypeError and no theme results; a single unusable entry,
// such as one whose file the reader cannot supply, is skipped and the rest is kept.
std::shared_ptr<FileIconTheme> FileIconTheme::fromVsCode(const QJsonObject& json, const QString& baseFolder,
                                                         const QString& id, const QString& label, bool light,
                                                         const Reader& reader) {
  auto load = [&](const QString& p) -> std::optional<QString> { return reader(resolveThemePath(baseFolder, p)); };

  QMap<QString, QByteArray> fonts;
  QHash<QString, QString> familyOf;
  QHash<QString, double> defaultScale;
  std::optional<QString> defaultFont;

  const QJsonValue fontsValue = json.value(QStringLiteral("fonts"));
  if (!absent(fontsValue)) {
    if (!fontsValue.isArray()) typeError(QStringLiteral("\"fonts\" is not a list"));
    for (const QJsonValue& item : fontsValue.toArray()) {
      if (!item.isObject()) continue;
      const QJsonObject font = item.toObject();
      const QString fontId = toText(font.value(QStringLiteral("id")));
      const QJsonValue src = font.value(QStringLiteral("src"));
      if (absent(src)) continue;
      if (!src.isArray()) typeError(QStringLiteral("a font's \"src\" is not a list"));
      // Only the first object in "src" is considered. If its file cannot be read the font is
      // dropped, without trying the other sources.
      std::optional<QJsonObject> first;
      for (const QJsonValue& s : src.toArray()) {
        if (s.isObject()) {
          first = s.toObject();
          break;
        }
      }
      if (!first) continue;
      const std::optional<QString> content = load(toText(first->value(QStringLiteral("path"))));
      if (!content) continue;
      // The theme id is part of the name so that fonts of different themes with the same font id
      // stay apart in the process-wide registries. A second theme with the same id and font id
      // shares the font loaded first.
      const QString family = QStringLiteral("velmora-icons-%1-%2").arg(id, fontId);
      fonts.insert(family, bytesOf(*content));
      familyOf.insert(fontId, family);
      // The default is the first font that could be read, which need not be the first one listed.
      if (!defaultFont) defaultFont = fontId;
      const QJsonValue size = font.value(QStringLiteral("size"));
      if (auto scale = parseFontScale(absent(size) ? QString() : toText(size))) defaultScale.insert(fontId, *scale);
    }
  }

  QHash<QString, FileIconDef> definitions;
  const QJsonValue defsValue = json.value(QStringLiteral("iconDefinitions"));
  if (!absent(defsValue)) {
    if (!defsValue.isObject()) typeError(QStringLiteral("\"iconDefinitions\" is not a map"));
    const QJsonObject defs = defsValue.toObject();
    for (auto it = defs.begin(); it != defs.end(); ++it) {
      if (!it.value().isObject()) continue;
      const QJsonObject value = it.value().toObject();
      const QJsonValue iconPath = value.value(QStringLiteral("iconPath"));
      const QJsonValue fontCharacter = value.value(QStringLiteral("fontCharacter"));
      FileIconDef def;
      // An image path wins over a font character when a definition has both; with neither as text,
      // the entry is dropped.
      if (iconPath.isString()) {
        const std::optional<QString> content = load(iconPath.toString());
        if (!content) continue;
        // SVG text is kept as text for renderSvg. An ".svg" that arrives as a data URI is decoded
        // to bytes and goes through QImage like other images.
        if (iconPath.toString().toLower().endsWith(QLatin1String(".svg")) && !isDataUri(*content)) {
          def.svg = *content;
        } else {
          def.bytes = bytesOf(*content);
        }
      } else if (fontCharacter.isString()) {
        const QJsonValue fontIdValue = value.value(QStringLiteral("fontId"));
        std::optional<QString> fontId = defaultFont;
        if (!absent(fontIdValue)) {
          if (!fontIdValue.isString()) typeError(QStringLiteral("a definition's \"fontId\" is not a text"));
          fontId = fontIdValue.toString();
        }
        // A definition naming a font that was not read is dropped, so ids that point to it find no
        // definition.
        if (!fontId || !familyOf.contains(*fontId)) continue;
        const std::optional<char32_t> cp = parseFontCharacter(fontCharacter.toString());
        if (!cp) continue;
        const QJsonValue fontSize = value.value(QStringLiteral("fontSize"));
        std::optional<double> scale;
        // The definition's own percentage comes first, then the font's. With neither, the scale
        // stays unset and painting uses 1.0.
        if (fontSize.isString()) scale = parseFontScale(fontSize.toString());
        if (!scale && defaultScale.contains(*fontId)) scale = defaultScale.value(*fontId);
        const QJsonValue fontColor = value.value(QStringLiteral("fontColor"));
        def.fontFamily = familyOf.value(*fontId);
        def.codePoint = *cp;
        def.color = fontColor.isString() ? parseIconColor(fontColor.toString()) : std::nullopt;
        def.scale = scale;
      } else {
        continue;
      }
      // Ids keep their case here, matching the values strMap leaves untouched.
      definitions.insert(it.key(), def);
    }
  }

  // Stays empty unless the light variant is wanted, which makes the overlay in pickMap do nothing
  // for a dark theme.
  QJsonObject lightMap;
  if (light && json.value(QStringLiteral("light")).isObject()) lightMap = json.value(QStringLiteral("light")).toObject();
  const QJsonObject plainLight = json.value(QStringLiteral("light")).toObject();
  auto pickId = [&](const QString& key) {
    // Both variants must be texts, whichever is used.
    const std::optional<QString> plain = optionalId(json, key);
    const std::optional<QString> lightId = optionalId(plainLight, key);
    // A light id that is null counts as missing and falls back to the plain one.
    if (light && lightMap.contains(key) && lightId) return lightId;
    return plain;
  };
  // The light map is laid over the plain one key by key: with js→a and ts→b plain and ts→c light,
  // the result is js→a and ts→c.
  auto pickMap = [&](const QString& key) {
    IconMap map = strMap(json.value(key));
    const IconMap over = strMap(lightMap.value(key));
    for (auto it = over.begin(); it != over.end(); ++it) map.insert(it.key(), it.value());
    return map;
  };

  auto theme = std::make_shared<FileIconTheme>(id, label,
                                               FileIconThemeParts{
                                                   .file = pickId(QStringLiteral("file")),
                                                   .folder = pickId(QStringLiteral("folder")),
                                                   .folderExpanded = pickId(QStringLiteral("folderExpanded")),
                                                   .fileExtensions = pickMap(QStringLiteral("fileExtensions")),
                                                   .fileNames = pickMap(QStringLiteral("fileNames")),
                                                   .languageIds = pickMap(QStringLiteral("languageIds")),
                                                   .folderNames = pickMap(QStringLiteral("folderNames")),
                                                   .folderNamesExpanded = pickMap(QStringLiteral("folderNamesExpanded")),
                                                   .definitions = definitions,
                                               });
  for (auto it = fonts.begin(); it != fonts.end(); ++it) theme->fonts.insert(it.key(), it.value());
  return theme;
}

// Registers each of the theme's fonts once per process; call it before painting with the theme.
// The shared pointer is taken by value so that the coroutine holds the theme while iterating its
// fonts. Nothing in the body is awaited, so the whole loop runs in one go.
QCoro::Task<> loadIconFonts(std::shared_ptr<FileIconTheme> theme) {
  for (auto it = theme->fonts.cbegin(); it != theme->fonts.cend(); ++it) {
    const QString& family = it.key();
    if (loadedFonts().contains(family)) continue;
    // A load is never retried in this process, even when it failed.
    if (loadingFonts().contains(family)) continue;
    // Unpacked once: the font database and every raw font below open it again.
    const QByteArray font = unpackWoff(it.value());
    const int fontId = QFontDatabase::addApplicationFontFromData(font);
    const QStringList families = fontId < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(fontId);
    if (families.isEmpty()) {
      // The empty name records the failure, so the load is skipped next time and qtIconFamily
      // returns the family unchanged. No bytes are stored, so painting takes the QFont path.
      loadingFonts().insert(family, QString());
      qWarning("Could not load the icon font %s", qPrintable(family));
      continue;
    }
    loadingFonts().insert(family, families.first());
    loadedFonts().insert(family);
    // The unpacked bytes are what rawIconFont opens, since it does no unpacking itself.
    fontBytes().insert(family, font);
  }
  co_return;
}

// A family that failed and one that was never tried both give an empty entry, and both return the
// name passed in.
QString qtIconFamily(const QString& family) {
  const QString reported = loadingFonts().value(family);
  return reported.isEmpty() ? family : reported;
}

bool iconFontLoaded(const QString& family) { return loadedFonts().contains(family); }

namespace {

void drawCentredText(QPainter& p, const QRectF& box, const QString& text, const QFont& font, QRgb color) {
  p.setFont(font);
  p.setPen(QColor::fromRgba(color));
  const QFontMetricsF fm(font);
  // The rectangle is relative to the baseline start, where drawText places the text. With the box
  // centred at (10, 10) and the ink at (4, -5), the text starts at (6, 15).
  const QRectF tight = fm.tightBoundingRect(text);
  // Centre the ink, not the line box: icon glyphs sit oddly on the baseline.
  const QPointF origin(box.center().x() - tight.center().x(), box.center().y() - tight.center().y());
  p.drawText(origin, text);
}

// One character of a raw font with its ink centred in `box`; false when the font lacks it.
bool drawGlyph(QPainter& p, const QRectF& box, const QRawFont& raw, char32_t codePoint, QRgb color) {
  if (!raw.isValid()) return false;
  const QList<quint32> glyphs = raw.glyphIndexesForString(toUtf16(codePoint));
  // Glyph index 0 is the font's "missing character" shape. Refusing it lets the caller fall back
  // to another font instead of drawing an empty box.
  if (glyphs.size() != 1 || glyphs.first() == 0) return false;
  QGlyphRun run;
  run.setRawFont(raw);
  run.setGlyphIndexes(glyphs);
  // The run holds a single glyph at its own origin; the offset given to drawGlyphRun does all the
  // positioning.
  run.setPositions({QPointF(0, 0)});
  const QRectF ink = raw.boundingRect(glyphs.first());
  p.setPen(QColor::fromRgba(color));
  p.drawGlyphRun(box.center() - ink.center(), run);
  return true;
}

// Draws the SVG on a transparent image of the given size in device pixels. Each cached image has
// the default cost of 1, so the limit is 256 images, and each size of an icon is a separate entry.
QImage renderSvg(const QString& svg, QSize pixels) {
  static QCache<QString, QImage> cache(256);
  const QString key = QStringLiteral("%1:%2x%3").arg(qHash(svg)).arg(pixels.width()).arg(pixels.height());
  if (QImage* hit = cache.object(key)) return *hit;
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QSvgRenderer renderer(svg.toUtf8());
  if (renderer.isValid()) {
    QPainter ip(&image);
    renderer.render(&ip, QRectF(QPointF(0, 0), QSizeF(pixels)));
  }
  // An SVG that failed to parse is cached as an empty image too, so it is not parsed on each
  // paint. The cache owns the copy and deletes it on eviction.
  cache.insert(key, new QImage(image));
  return image;
}

}  // namespace

// Draws the first kind of content that is set: glyph, letters, SVG, image bytes, then font
// character. Colour applies to glyphs, letters and font characters; SVGs and images keep their
// own. A definition with nothing set draws nothing.
void paintFileIcon(QPainter& p, const QRectF& box, const FileIconDef& def, QRgb fallbackColor) {
  const double size = std::min(box.width(), box.height());
  // The icon keeps its proportions in the largest centred square: a 20 by 16 box gives a 16 by 16
  // square inset by 2 on the left and right.
  const QRectF square(box.center() - QPointF(size / 2, size / 2), QSizeF(size, size));
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  if (def.glyph) {
    // At least 1, because a font cannot have a pixel size of zero, which a very small box would
    // round to.
    const int pixels = std::max(1, qRound(size));
    // From the bundled file itself, so an installed font of the same name cannot stand in.
    const QString bundled = def.glyph->fontFile();
    if (!fontBytes().contains(bundled)) fontBytes().insert(bundled, fontFileBytes(bundled));
    if (!drawGlyph(p, square, rawIconFont(bundled, pixels), def.glyph->codePoint, def.color.value_or(fallbackColor))) {
      QFont f(def.glyph->family());
      f.setPixelSize(pixels);
      drawCentredText(p, square, toUtf16(def.glyph->codePoint), f, def.color.value_or(fallbackColor));
    }
  } else if (def.text) {
    QFont f(QStringLiteral("JetBrainsMono"));
    f.setFamilies({QStringLiteral("JetBrainsMono"), QStringLiteral("Menlo"), QStringLiteral("Consolas"),
                   QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Roboto Mono"), QStringLiteral("monospace")});
    // The letters take about half the square so that two fit side by side: 16 gives 8.96, rounded
    // to 9 pixels.
    f.setPixelSize(std::max(1, qRound(size * 0.56)));
    f.setWeight(QFont::DemiBold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, -0.4);
    drawCentredText(p, square, *def.text, f, def.color.value_or(fallbackColor));
  } else if (def.svg) {
    // Rendered at the device's real resolution and drawn into the logical square: size 16 at a
    // ratio of 2 gives a 32 by 32 image, which stays sharp.
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const QSize pixels(qRound(size * dpr), qRound(size * dpr));
    p.drawImage(square, renderSvg(*def.svg, pixels));
  } else if (def.bytes) {
    // Decoded on each paint, as there is no cache for these; data that QImage cannot read draws
    // nothing.
    const QImage image = QImage::fromData(*def.bytes);
    if (!image.isNull()) p.drawImage(square, image);
  } else if (def.fontFamily && def.codePoint) {
    // At size 16 with a scale of 1.5 this is 16 × 1.5 × 1.15 = 27.6, so 28 pixels; without a scale
    // it is 18. Large scales can therefore draw beyond the square, which does not clip.
    const int pixels = std::max(1, qRound(size * def.scale.value_or(1.0) * 1.15));
    if (!drawGlyph(p, square, rawIconFont(*def.fontFamily, pixels), *def.codePoint, def.color.value_or(fallbackColor))) {
      // Not registered (the load failed): whatever Qt substitutes for the family.
      QFont f(qtIconFamily(*def.fontFamily));
      f.setPixelSize(pixels);
      drawCentredText(p, square, toUtf16(*def.codePoint), f, def.color.value_or(fallbackColor));
    }
  }
  p.restore();
}

// Null is ignored, so a theme once set cannot be cleared. Themes are compared by pointer, so an
// equal but newly built one still counts as a change. The signal comes after the assignment, so
// listeners already see the new theme.
void FileIconsHolder::setValue(std::shared_ptr<FileIconTheme> theme) {
  if (!theme || theme == value_) return;
  value_ = std::move(theme);
  emit changed();
}

// Created on first use and not deleted, so the reference stays valid until the process ends, even
// while other statics are being destroyed.
FileIconsHolder& currentFileIcons() {
  static FileIconsHolder* holder = new FileIconsHolder();
  return *holder;
}
