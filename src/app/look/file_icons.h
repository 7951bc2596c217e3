#pragma once
// File-icon themes: which icon a file or folder gets, and drawing it from a font glyph or an image.
#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QRectF>
#include <QRgb>
#include <QSet>
#include <QString>

#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QPainter;

// A glyph of the Material Icons fonts: "folder_outlined" is "folder" in the Outlined font,
// "sync_round" "sync" in the Round one.
struct MaterialGlyph {
  QString name;
  char32_t codePoint = 0;
  bool outlined = false;
  bool round = false;
  QString family() const;    // the family Qt reports for the font
  QString fontFile() const;  // the bundled file of that font
  bool operator==(const MaterialGlyph&) const = default;
};

// The glyph of a Material Icons name, none for a name we do not ship.
std::optional<MaterialGlyph> materialGlyph(const QString& name);

// One icon, of exactly one kind; the other fields are none.
struct FileIconDef {
  std::optional<MaterialGlyph> glyph;  // built-in glyph, with color
  std::optional<QString> text;         // letters, with color
  std::optional<QString> svg;          // SVG document text
  std::optional<QByteArray> bytes;     // image file bytes
  std::optional<QString> fontFamily;   // font character: family registered by loadIconFonts,
  std::optional<char32_t> codePoint;   // its code point,
  std::optional<QRgb> color;           // colour (may be none)
  std::optional<double> scale;         // and size as a fraction of the icon size (may be none)

  static FileIconDef ofGlyph(const QString& name, QRgb color);
  static FileIconDef ofText(const QString& letters, QRgb color);
  bool operator==(const FileIconDef&) const = default;
};

using IconMap = QHash<QString, QString>;

// What a theme is built from besides its id and label; absent maps are empty.
struct FileIconThemeParts {
  std::optional<QString> file = std::nullopt;
  std::optional<QString> folder = std::nullopt;
  std::optional<QString> folderExpanded = std::nullopt;
  IconMap fileExtensions = {};
  IconMap fileNames = {};
  IconMap languageIds = {};
  IconMap folderNames = {};
  IconMap folderNamesExpanded = {};
  QHash<QString, FileIconDef> definitions = {};
  bool dots = false;
};

// A file-icon theme: which icon a file or folder name gets. Immutable after construction,
// except that fonts are filled once by fromVsCode and languageOf is set once by its owner.
class FileIconTheme {
 public:
  using LanguageOf = std::function<std::optional<QString>(const QString& fileName)>;
  // A package file's text for a package-relative path, none when there is no such file.
  using Reader = std::function<std::optional<QString>(const QString& path)>;

  FileIconTheme(QString id, QString label, FileIconThemeParts parts = {});

  const QString id;
  const QString label;
  const std::optional<QString> file;
  const std::optional<QString> folder;
  const std::optional<QString> folderExpanded;
  const IconMap fileExtensions;
  const IconMap fileNames;
  const IconMap languageIds;
  const IconMap folderNames;
  const IconMap folderNamesExpanded;
  const QHash<QString, FileIconDef> definitions;
  const bool dots;
  LanguageOf languageOf;
  QMap<QString, QByteArray> fonts;  // icon font family -> font file bytes

  std::optional<FileIconDef> forFile(const QString& path) const;
  std::optional<FileIconDef> forFolder(const QString& name, bool expanded) const;

  static std::shared_ptr<FileIconTheme> velmora(bool dark);
  static std::shared_ptr<FileIconTheme> minimal();
  static std::shared_ptr<FileIconTheme> none();

  // Reads a VS Code file-icon theme; throws ThemeTypeError (look/colors.h) when a value has
  // the wrong kind. Missing files and unusable definitions are skipped.
  static std::shared_ptr<FileIconTheme> fromVsCode(const QJsonObject& json, const QString& baseFolder,
                                                   const QString& id, const QString& label, bool light,
                                                   const Reader& reader);

 private:
  std::optional<FileIconDef> definition(const std::optional<QString>& id) const;
};

// The package path of a theme-relative path; never climbs above the package root.
QString resolveThemePath(const QString& baseFolder, const QString& path);

// The code point of a "fontCharacter" ("\\E001", "\\uE001", "U+E001" or one character); none
// when it does not parse or is not a Unicode scalar value.
std::optional<char32_t> parseFontCharacter(const QString& text);

// A "size"/"fontSize" percentage as a fraction; none unless the text ends with "%".
std::optional<double> parseFontScale(const QString& text);

// The colour reader of icon themes ("#rgb", "#rrggbb", "#rrggbbaa", "#rgba").
std::optional<QRgb> parseIconColor(const QString& text);

// Registers the theme's icon fonts with Qt, each family once per process; completes when every
// font is registered or failed to load.
QCoro::Task<> loadIconFonts(std::shared_ptr<FileIconTheme> theme);
// The family Qt reports for one of our icon font families (the family itself when unknown).
QString qtIconFamily(const QString& family);
bool iconFontLoaded(const QString& family);

// Draws an icon centred in `box` (a square of side `size`): glyphs and font characters in their
// colour, letters in the code font, SVG and images scaled to the box. `fallbackColor` is used
// where a definition has no colour.
void paintFileIcon(QPainter& p, const QRectF& box, const FileIconDef& def, QRgb fallbackColor);

// The process-wide active file-icon theme; starts with the dark "velmora" theme.
class FileIconsHolder : public QObject {
  Q_OBJECT
 public:
  std::shared_ptr<FileIconTheme> value() const { return value_; }
  void setValue(std::shared_ptr<FileIconTheme> theme);

 signals:
  void changed();

 private:
  std::shared_ptr<FileIconTheme> value_ = FileIconTheme::velmora(true);
};

FileIconsHolder& currentFileIcons();
