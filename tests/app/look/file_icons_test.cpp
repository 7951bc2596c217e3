/*
 * Checks how file icon themes are built, searched, loaded and painted. FileIconTheme::fromVsCode
 * takes a theme's JSON, the folder its paths are relative to and a reader that hands out package
 * files; the result maps names to definition ids, which forFile and forFolder turn into
 * definitions. The readers below serve a real folder or an in-memory map, and nameOf turns a
 * definition back into its id for comparison. Font loading is remembered for the whole process
 * under a family name made from theme id and font id, so tests that load fonts use ids of their
 * own, and fonts must be loaded before icons are painted.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QJsonArray>
#include <QJsonDocument>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "look/colors.h"
#include "look/file_icons.h"
#include "support/event_loop.h"
#include "support/files.h"

using testing_support::parseJson;

namespace {

// A package on disk read the way installed packages hand out their files: text as it is, fonts
// and images as base64 data URIs.
FileIconTheme::Reader packageReader(const QString& root) {
  // The root is captured by value because the reader is called after this function has returned. A
  // file that cannot be opened gives nullopt, which is how a theme learns that a font or image is
  // missing.
  return [root](const QString& path) -> std::optional<QString> {
    QFile f(root + QLatin1Char('/') + path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = f.readAll();
    const QString suffix = QFileInfo(path).suffix().toLower();
    // SVG is not in this list and so arrives as plain text, which the theme keeps in another field
    // than image bytes.
    if (suffix == "woff" || suffix == "png" || suffix == "ttf") {
      return QStringLiteral("data:application/octet-stream;base64,") + QString::fromLatin1(bytes.toBase64());
    }
    return QString::fromUtf8(bytes);
  };
}

// An in-memory package.
FileIconTheme::Reader mapReader(QHash<QString, QString> files) {
  // The lambda keeps its own copy of the map, so callers may pass a temporary. An unknown path
  // gives nullopt, like an unreadable file on disk.
  return [files](const QString& path) -> std::optional<QString> {
    auto it = files.constFind(path);
    if (it == files.constEnd()) return std::nullopt;
    return *it;
  };
}

// Finds the id by comparing definitions by value, so two ids with equal definitions cannot be told
// apart. In LightVariant "js" and "f" share a.svg, and only "ts", which has an image of its own,
// is looked up this way. "none" means that no icon was found, "?" that the icon is not among the
// theme's definitions.
std::string nameOf(const FileIconTheme& theme, const std::optional<FileIconDef>& def) {
  if (!def) return "none";
  for (auto it = theme.definitions.begin(); it != theme.definitions.end(); ++it) {
    if (it.value() == *def) return it.key().toStdString();
  }
  return "?";
}

TEST(FileIcons, VelmoraLookups) {
  auto theme = FileIconTheme::velmora(true);
  // These sizes pin the built-in tables, so adding or removing an entry means changing the number
  // here as well.
  EXPECT_EQ(theme->definitions.size(), 23);
  EXPECT_EQ(theme->fileExtensions.size(), 74);
  EXPECT_EQ(theme->fileNames.size(), 15);
  EXPECT_EQ(theme->languageIds.size(), 9);

  struct Row {
    const char* path;
    bool withLanguages;
    const char* want;
  };
  // The rows fix the order of the search: whole name, then extensions from the longest to the
  // shortest, then language, then the default "file". "App.Test.TS" tries "test.ts" before "ts",
  // without regard to case, and a backslash separates folders just as a slash does.
  const Row rows[] = {
      {"src/App.Test.TS", false, "test"},  // longest extension first
      {"src/app.ts", false, "ts"},
      {"README", true, "markdown"},  // no dot: the language's icon
      {"README", false, "file"},
      {"notes.unknown", true, "text"},
      {"archive.tar.gz", false, "archive"},
      {"Makefile", false, "config"},
      {".gitignore", false, "git"},
      {"a/b/package.json", false, "json"},  // the name wins over the extension
      {"C:\\work\\Tool.PY", false, "python"},
      {"ui/view.zb.xml", false, "zorblet"},
      {"x.tarnext.json", false, "json"},
      {"data.SQLITE", false, "database"},
      {"LICENSE", false, "license"},
      {"yarn.lock", false, "lock"},
      {"main.weird", false, "file"},
      {"folder/", false, "file"},
  };
  for (const Row& r : rows) {
    // The theme object is shared by all rows, so the hook is cleared each time. Otherwise the
    // second "README" row would still get "markdown" from the row before it.
    theme->languageOf = nullptr;
    if (r.withLanguages) {
      theme->languageOf = [](const QString& name) -> std::optional<QString> {
        // The hook is handed the name in lower case: "README" arrives as "readme".
        if (name == "readme") return QStringLiteral("markdown");
        if (name.endsWith(".unknown")) return QStringLiteral("plaintext");
        return std::nullopt;
      };
    }
    EXPECT_EQ(nameOf(*theme, theme->forFile(QString::fromLatin1(r.path))), r.want) << r.path;
  }

  // This theme has no icons for particular folders, so only the open state matters, even for an
  // empty name.
  for (const char* name : {"src", "Node_Modules", ".git", ""}) {
    EXPECT_EQ(nameOf(*theme, theme->forFolder(name, true)), "folderOpen") << name;
    EXPECT_EQ(nameOf(*theme, theme->forFolder(name, false)), "folder") << name;
  }

  const FileIconDef dart = *theme->forFile("main.dart");
  EXPECT_EQ(dart.text, "DA");
  // Colours are 0xAARRGGBB, and the leading FF makes them opaque.
  EXPECT_EQ(dart.color, 0xFF8FB4C9u);
  const FileIconDef file = *theme->forFile("x");
  // A definition holds either letters, as for Dart above, or a glyph, so the glyph is asserted
  // before it is dereferenced.
  ASSERT_TRUE(file.glyph);
  EXPECT_TRUE(file.glyph->outlined);
  EXPECT_EQ(file.glyph->codePoint, 0xE24Du);
  // The light variant has a default colour of its own; the dark one is checked in
  // CurrentThemeHolder.
  EXPECT_EQ(FileIconTheme::velmora(false)->forFile("x")->color, 0xFF6B717Au);
  const FileIconDef lock = *theme->forFile("a.lock");
  EXPECT_FALSE(lock.glyph->outlined);  // lock_outline is a name of the regular font
}

TEST(FileIcons, MinimalAndNoneGiveNothing) {
  for (const auto& theme : {FileIconTheme::minimal(), FileIconTheme::none()}) {
    for (const char* path : {"a.ts", "README", ".gitignore"}) {
      EXPECT_FALSE(theme->forFile(path)) << theme->id.toStdString() << ' ' << path;
    }
    EXPECT_FALSE(theme->forFolder("src", true));
    EXPECT_FALSE(theme->forFolder("src", false));
  }
  // Both themes find no icons, so this flag is what tells them apart for the code that draws the
  // file list.
  EXPECT_TRUE(FileIconTheme::minimal()->dots);
  EXPECT_EQ(FileIconTheme::minimal()->label, "Minimal");
  EXPECT_FALSE(FileIconTheme::none()->dots);
  EXPECT_EQ(FileIconTheme::none()->label, "None");
}

TEST(FileIcons, PathsStayInsideThePackage) {
  struct Row {
    const char* base;
    const char* path;
    const char* want;
  };
  // A ".." removes one folder and does nothing once none is left: from "icons/theme",
  // "../../../x.svg" uses up both folders, ignores the third step and gives "x.svg". Backslashes
  // count as slashes, empty and "." segments vanish, and no result starts with a slash.
  const Row rows[] = {
      {"icons/theme", "../fonts/x.woff", "icons/fonts/x.woff"},
      {"icons/theme", "..\\fonts\\x.woff", "icons/fonts/x.woff"},
      {"icons/theme", "../../../x.svg", "x.svg"},
      {"icons/theme", "/../../etc/passwd", "etc/passwd"},
      {"", "./seti.woff", "seti.woff"},
      {"dist", "./../icons/a.svg", "icons/a.svg"},
      {"/a//b/", ".//c/./d", "a/b/c/d"},
  };
  for (const Row& r : rows) EXPECT_EQ(resolveThemePath(r.base, r.path), r.want) << r.base << " + " << r.path;
}

TEST(FileIcons, FontCharacters) {
  struct Row {
    QString text;
    std::optional<char32_t> want;
  };
  // A single character stands for itself, so "A" is 0x41 and not the hex digit, and a lone
  // backslash is 0x5C. Longer texts are read as hex after an optional prefix. The emoji is two
  // UTF-16 units in the QString but has to come back as one code point.
  const Row rows[] = {
      {"\\E001", 0xE001},   {"\\uE001", 0xE001},  {"U+E001", 0xE001},  {"u+e001", 0xE001},
      {"\\\\E001", 0xE001}, {"E001", 0xE001},     {"A", 0x41},          {QString::fromUtf8("😀"), 0x1F600},
      {"", std::nullopt},   {"\\", 0x5C},        {"U+", std::nullopt}, {"\\xyz", std::nullopt},
      {"\\D800", std::nullopt},     // a surrogate
      {"\\110000", std::nullopt},   // beyond Unicode
  };
  for (const Row& r : rows) {
    const auto got = parseFontCharacter(r.text);
    EXPECT_EQ(got.has_value(), r.want.has_value()) << r.text.toStdString();
    // The values are compared only if both exist; a mismatch in presence has already been reported
    // by the line above.
    if (got && r.want) {
      EXPECT_EQ(*got, *r.want) << r.text.toStdString();
    }
  }

  struct Scale {
    const char* text;
    std::optional<double> want;
  };
  // A text that ends in "%" always gives a scale, 1.0 if its number cannot be read, while a text
  // without the sign gives none. The difference matters to a definition: "x%" in the next test
  // yields 1.0 and not the font's own 1.2.
  const Scale scales[] = {{"120%", 1.2}, {"150%", 1.5}, {"abc%", 1.0}, {"%", 1.0}, {"120", std::nullopt}, {"", std::nullopt}};
  for (const Scale& s : scales) {
    const auto got = parseFontScale(s.text);
    EXPECT_EQ(got.has_value(), s.want.has_value()) << s.text;
    if (got && s.want) {
      EXPECT_DOUBLE_EQ(*got, *s.want) << s.text;
    }
  }

  struct Color {
    QString text;
    std::optional<QRgb> want;
  };
  // With "#" the alpha digits come last and are moved to the front: "#fff8" doubles to ffffff88
  // and becomes 0x88FFFFFF. Eight digits without "#" are taken as they stand, alpha first.
  const Color colors[] = {
      {"#498ba7", 0xFF498BA7}, {"#abc", 0xFFAABBCC},    {"#11223344", 0x44112233}, {"11223344", 0x11223344},
      {"#fff8", 0x88FFFFFF},   {" #abc", std::nullopt}, {"#xyz", std::nullopt},    {"", std::nullopt},
  };
  for (const Color& c : colors) {
    const auto got = parseIconColor(c.text);
    EXPECT_EQ(got.has_value(), c.want.has_value()) << c.text.toStdString();
    if (got && c.want) {
      EXPECT_EQ(*got, *c.want) << c.text.toStdString();
    }
  }
}

TEST(FileIcons, FromVsCodeDefinitions) {
  // Unusable entries are dropped one by one while the rest of the theme loads. The numeric font id
  // 7 is matched by the text "7", and "plain" names no font, so it gets "f", the first one whose
  // file can be read. "letter" survives without a colour, since its fontColor is not a text.
  const QJsonObject json = parseJson(R"({
    "fonts": [
      "skipped",
      {"id": "nosrc"},
      {"id": "missing", "src": [{"path": "./nope.woff"}]},
      {"id": "f", "src": ["x", {"path": "../fonts/f.woff"}], "size": "120%"},
      {"id": 7, "src": [{"path": "../fonts/f.woff"}], "size": "80"}
    ],
    "iconDefinitions": {
      "plain": {"fontCharacter": "\\E001"},
      "own": {"fontCharacter": "\\uE002", "fontSize": "x%", "fontColor": "#123"},
      "other": {"fontCharacter": "U+E003", "fontId": "7", "fontSize": "90%"},
      "letter": {"fontCharacter": "A", "fontColor": 5},
      "nofont": {"fontCharacter": "\\E004", "fontId": "missing"},
      "bad": {"fontCharacter": "\\zz"},
      "svg": {"iconPath": "./a.svg"},
      "svgData": {"iconPath": "./b.SVG"},
      "png": {"iconPath": "./c.png"},
      "gone": {"iconPath": "./gone.svg"},
      "shape": {"color": "#fff"},
      "notAMap": 3
    },
    "file": "plain", "folder": "svg"
  })");
  // The keys are the paths after resolving against "icons/theme", so "../fonts/f.woff" is found
  // under "icons/fonts". One SVG comes as text and the other as a data URI, to cover both forms a
  // reader may return.
  QHash<QString, QString> files = {
      {"icons/fonts/f.woff", "data:application/octet-stream;base64,AAEC"},
      {"icons/theme/a.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>"},
      {"icons/theme/b.SVG", "data:application/octet-stream;base64,PHN2Zy8+"},
      {"icons/theme/c.png", "data:application/octet-stream;base64,iVBORw=="},
  };
  auto theme = FileIconTheme::fromVsCode(json, "icons/theme", "pkg.icons", "Icons", false, mapReader(files));
  // The theme id is part of the family name, which keeps equal font ids of different packages
  // apart.
  const QString f = "velmora-icons-pkg.icons-f";
  const QString seven = "velmora-icons-pkg.icons-7";
  EXPECT_EQ(theme->fonts.keys(), QStringList({seven, f}));  // the font without a file is left out
  // The explicit length is needed because the data starts with a zero byte, where a plain C string
  // would end.
  EXPECT_EQ(theme->fonts.value(f), QByteArray("\x00\x01\x02", 3));

  QStringList ids = theme->definitions.keys();
  // The ids are sorted so that the comparison does not depend on the order of the container.
  ids.sort();
  EXPECT_EQ(ids, QStringList({"letter", "other", "own", "plain", "png", "svg", "svgData"}));

  const FileIconDef plain = theme->definitions.value("plain");
  EXPECT_EQ(plain.fontFamily, f);
  EXPECT_EQ(plain.codePoint, char32_t(0xE001));
  ASSERT_TRUE(plain.scale);
  EXPECT_DOUBLE_EQ(*plain.scale, 1.2);  // the font's size
  EXPECT_FALSE(plain.color);
  const FileIconDef own = theme->definitions.value("own");
  // Falling back to 0, which no row expects, turns a missing scale into a plain failure instead of
  // a read of an empty optional.
  EXPECT_DOUBLE_EQ(own.scale.value_or(0), 1.0);  // unparsable percentage
  EXPECT_EQ(own.color, 0xFF112233u);
  const FileIconDef other = theme->definitions.value("other");
  EXPECT_EQ(other.fontFamily, seven);
  EXPECT_DOUBLE_EQ(other.scale.value_or(0), 0.9);
  EXPECT_EQ(theme->definitions.value("letter").codePoint, char32_t(0x41));
  EXPECT_FALSE(theme->definitions.value("letter").color);
  EXPECT_EQ(theme->definitions.value("svg").svg, "<svg xmlns='http://www.w3.org/2000/svg'/>");
  // SVG delivered as a data URI ends up decoded in bytes, while SVG delivered as text stays in
  // svg.
  EXPECT_EQ(theme->definitions.value("svgData").bytes, QByteArray("<svg/>"));
  EXPECT_EQ(theme->definitions.value("png").bytes, QByteArray::fromBase64("iVBORw=="));
  EXPECT_EQ(nameOf(*theme, theme->forFile("a.b")), "plain");
  EXPECT_EQ(nameOf(*theme, theme->forFolder("x", true)), "svg");  // no expanded id: the folder's
}

TEST(FileIcons, FromVsCodeWrongKinds) {
  // Here a wrong kind rejects the whole theme, unlike the bad entries skipped above. A string in
  // place of the "src" list throws, though a stray string inside that list is ignored; a numeric
  // "fontId" throws, though a numeric font "id" is accepted. The last row is loaded as the dark
  // variant, so the "light" block is checked even when it is not used.
  const char* rows[] = {
      R"({"fonts": {}})",
      R"({"fonts": [{"id": "a", "src": "x.woff"}]})",
      R"({"iconDefinitions": []})",
      R"({"fonts": [{"id": "a", "src": [{"path": "f"}]}], "iconDefinitions": {"x": {"fontCharacter": "A", "fontId": 1}}})",
      R"({"file": 1})",
      R"({"folder": ["a"]})",
      R"({"light": {"folderExpanded": 2}})",
  };
  for (const char* json : rows) {
    EXPECT_THROW(FileIconTheme::fromVsCode(parseJson(json), "", "t", "T", false, mapReader({{"f", "x"}})),
                 ThemeTypeError)
        << json;
  }
}

TEST(FileIcons, LightVariant) {
  // Keys differ in case on purpose. They are lower-cased on loading, so "JS" in the "light" block
  // replaces "js" instead of standing beside it.
  const QJsonObject json = parseJson(R"({
    "iconDefinitions": {"js": {"iconPath": "a.svg"}, "jsLight": {"iconPath": "b.svg"}, "ts": {"iconPath": "c.svg"},
                        "f": {"iconPath": "a.svg"}, "fl": {"iconPath": "b.svg"}},
    "file": "f",
    "fileExtensions": {"js": "js", "TS": "ts"},
    "folderNames": {"Src": "ts"},
    "light": {"file": "fl", "fileExtensions": {"JS": "jsLight"}}
  })");
  auto reader = mapReader({{"a.svg", "<svg/>"}, {"b.svg", "<svg id='b'/>"}, {"c.svg", "<svg id='c'/>"}});
  auto light = FileIconTheme::fromVsCode(json, "", "t", "T", true, reader);
  EXPECT_EQ(light->fileExtensions.value("js"), "jsLight");
  // The light block is laid over the base entry by entry: "ts" is not mentioned there and keeps
  // its icon.
  EXPECT_EQ(light->fileExtensions.value("ts"), "ts");
  EXPECT_EQ(light->folderNames.value("src"), "ts");
  EXPECT_EQ(light->file, "fl");
  auto dark = FileIconTheme::fromVsCode(json, "", "t", "T", false, reader);
  EXPECT_EQ(dark->fileExtensions.value("js"), "js");
  EXPECT_EQ(dark->file, "f");
  // Folder names ignore case on both sides: "Src" in the JSON is found by "SRC".
  EXPECT_EQ(nameOf(*dark, dark->forFolder("SRC", false)), "ts");
}

TEST(FileIcons, RealSetiTheme) {
  const QString root = QStringLiteral(VELMORA_FIXTURES "/themes/seti");
  QFile manifestFile(root + "/package.json");
  ASSERT_TRUE(manifestFile.open(QIODevice::ReadOnly));
  const QJsonObject manifest = QJsonDocument::fromJson(manifestFile.readAll()).object();
  const QString path = manifest["contributes"]["iconThemes"][0]["path"].toString();
  // The manifest's path is brought into package form first, because the reader appends it to the
  // root folder.
  const QString rel = resolveThemePath("", path);
  // Drops the last segment, so "icons/a.json" gives "icons", the folder against which the theme's
  // own paths are resolved.
  const QString base = rel.section('/', 0, -2);
  auto reader = packageReader(root);
  const QJsonObject json = QJsonDocument::fromJson(reader(rel)->toUtf8()).object();

  auto dark = FileIconTheme::fromVsCode(json, base, "vs-seti", "Seti", false, reader);
  const QString family = "velmora-icons-vs-seti-seti";
  ASSERT_TRUE(dark->fonts.contains(family));
  // Equal sizes mean that no definition was dropped, which also requires that the theme's font was
  // found.
  EXPECT_EQ(dark->definitions.size(), json["iconDefinitions"].toObject().size());
  dark->languageOf = [](const QString& name) -> std::optional<QString> {
    if (name.endsWith(".py")) return QStringLiteral("python");
    return std::nullopt;
  };
  const FileIconDef py = *dark->forFile("tool.py");
  EXPECT_EQ(py.codePoint, char32_t(0xE07B));
  EXPECT_EQ(py.color, 0xFF519ABAu);
  EXPECT_DOUBLE_EQ(py.scale.value_or(0), 1.5);
  EXPECT_EQ(py.fontFamily, family);
  EXPECT_EQ(dark->forFile("unknown.zzz")->codePoint, char32_t(0xE023));

  auto light = FileIconTheme::fromVsCode(json, base, "vs-seti", "Seti", true, reader);
  EXPECT_EQ(light->file, "_default_light");
  EXPECT_EQ(light->languageIds.value("python"), "_python_light");

  // Definitions can be read without this step, but the font has to be registered with Qt before
  // its family can be asked for.
  testing_support::run(loadIconFonts(dark));
  EXPECT_TRUE(iconFontLoaded(family));
  EXPECT_EQ(qtIconFamily(family), "seti");  // the family the font itself names
  const QStringList before = QFontDatabase::families();
  testing_support::run(loadIconFonts(light));  // same id and font id: loaded once
  EXPECT_EQ(QFontDatabase::families(), before);
}

// The second theme offers a good font under the family name that failed before. The same file
// loads under other names in the neighbouring tests, so only the remembered failure can keep it
// out. The memory belongs to the process and not to the theme object, so this family name must not
// be used by another test.
TEST(FileIcons, FailedFontLoadIsNotRetried) {
  auto broken = std::make_shared<FileIconTheme>("t", "T");
  broken->fonts.insert("velmora-icons-broken-x", QByteArray("not a font"));
  testing_support::run(loadIconFonts(broken));
  EXPECT_FALSE(iconFontLoaded("velmora-icons-broken-x"));

  QFile f(QStringLiteral(VELMORA_FIXTURES "/themes/seti/icons/seti.woff"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  auto fixed = std::make_shared<FileIconTheme>("t", "T");
  fixed->fonts.insert("velmora-icons-broken-x", f.readAll());
  testing_support::run(loadIconFonts(fixed));
  EXPECT_FALSE(iconFontLoaded("velmora-icons-broken-x"));
}

// Many icon fonts call themselves by one internal name; each theme's characters still come
// from its own font.
TEST(FileIcons, FontsWithTheSameInternalNameStayApart) {
  // Builds a theme with a single icon from the given font file. The font id is "seti" each time,
  // so the theme id alone makes the family names differ.
  auto fontTheme = [](const QString& id, const QString& fontFile) {
    QFile f(QStringLiteral(VELMORA_FIXTURES "/themes/") + fontFile);
    // EXPECT is used because ASSERT returns without a value and cannot stand in a lambda that
    // returns a theme.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    const QString data = QStringLiteral("data:application/octet-stream;base64,") + QString::fromLatin1(f.readAll().toBase64());
    const QJsonObject json = parseJson(R"({"fonts": [{"id": "seti", "src": [{"path": "font"}]}],
                                      "iconDefinitions": {"r": {"fontCharacter": "\\E001", "fontColor": "#000"}},
                                      "file": "r"})");
    auto theme = FileIconTheme::fromVsCode(json, "", id, id, false, mapReader({{"font", data}}));
    testing_support::run(loadIconFonts(theme));
    return theme;
  };
  auto seti = fontTheme("seti-a", "seti/icons/seti.woff");
  auto box = fontTheme("box-b", "collide/box.ttf");
  ASSERT_TRUE(iconFontLoaded("velmora-icons-box-b-seti"));
  // This is the condition the test depends on: Qt knows both fonts by one family name, so asking
  // for a font by that name alone could draw either of them.
  EXPECT_EQ(qtIconFamily("velmora-icons-box-b-seti"), qtIconFamily("velmora-icons-seti-a-seti"));

  // Paints black on white over the full image, so that the grey value of a pixel tells whether the
  // glyph covers it.
  auto render = [](const FileIconTheme& theme) {
    QImage image(40, 40, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    paintFileIcon(p, QRectF(0, 0, 40, 40), *theme.forFile("x"), 0xFF000000);
    return image;
  };
  const QImage fromBox = render(*box);
  const QImage fromSeti = render(*seti);
  // The box glyph is a full square at 1.15 × 40 px: solid black across the middle.
  for (QPoint at : {QPoint(20, 20), QPoint(3, 20), QPoint(36, 20), QPoint(20, 3), QPoint(20, 36)}) {
    // Exactly 0 can be asked for, not merely dark: the square is 46 px wide on a 40 px image, so
    // even the points 3 px from the border lie clear of its softened edges.
    EXPECT_EQ(qGray(fromBox.pixel(at)), 0) << at.x() << "," << at.y();
  }
  EXPECT_NE(fromBox, fromSeti);
  int ink = 0;
  for (int y = 0; y < 40; ++y) {
    // The comparison adds 1 for each pixel darker than mid grey.
    for (int x = 0; x < 40; ++x) ink += qGray(fromSeti.pixel(x, y)) < 128;
  }
  EXPECT_GT(ink, 20);          // the Seti glyph is drawn
  // Half the image is 800 pixels, while the box would blacken nearly all 1600.
  EXPECT_LT(ink, 40 * 40 / 2);  // and it is not the box
}

TEST(FileIcons, MinimalVsCodeThemeWithSvgs) {
  const QString root = QStringLiteral(VELMORA_FIXTURES "/themes/minimal");
  auto reader = packageReader(root);
  const QJsonObject json = QJsonDocument::fromJson(reader("fileicons/vs_minimal-icon-theme.json")->toUtf8()).object();
  auto light = FileIconTheme::fromVsCode(json, "fileicons", "vs-minimal", "Minimal (Visual Studio Code)", true, reader);
  EXPECT_EQ(light->definitions.size(), 10);
  // The folder name is arbitrary, as this lookup is meant to reach the theme's general folder
  // icon.
  const FileIconDef folder = *light->forFolder("anything", false);
  ASSERT_TRUE(folder.svg);
  QFile svg(root + "/fileicons/images/folder-light.svg");
  ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
  // The text has to match the file on disk exactly, which shows that the light image was chosen
  // and passed on unchanged.
  EXPECT_EQ(*folder.svg, QString::fromUtf8(svg.readAll()));
  EXPECT_TRUE(light->forFolder("anything", true)->svg->size() > 0);
  // The same JSON is loaded as the dark variant. These icons are images and no font family enters
  // into them, so the other theme id cannot cause the difference.
  EXPECT_NE(light->forFile("a.txt"), FileIconTheme::fromVsCode(json, "fileicons", "m", "M", false, reader)->forFile("a.txt"));
}

TEST(FileIcons, CurrentThemeHolder) {
  FileIconsHolder& holder = currentFileIcons();
  ASSERT_TRUE(holder.value());
  // The holder is shared by the process and may already carry another theme, so the colour is
  // checked only if the built-in one is still set.
  if (holder.value()->id == "velmora") {
    EXPECT_EQ(holder.value()->forFile("x")->color, 0xFF8D939Cu);  // the dark variant
  }
  QSignalSpy spy(&holder, &FileIconsHolder::changed);
  auto minimal = FileIconTheme::minimal();
  holder.setValue(minimal);
  // Setting the theme that is already current sends no signal, which is why the count below is 1
  // and not 2.
  holder.setValue(minimal);
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(holder.value(), minimal);
  // Besides being the second change, this leaves the dark built-in theme in place for whatever
  // runs later in the process.
  holder.setValue(FileIconTheme::velmora(true));
  EXPECT_EQ(spy.count(), 2);
}

}  // namespace
