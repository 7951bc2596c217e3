/*
 * Checks which colour and icon themes an ExtensionHost offers, the built-in ones first and then
 * those of its packages. A case stores package records, made from a fixture folder or written
 * inline, loads them through Host and compares the ids in order before looking at single themes. A
 * broken theme never fails the call: it is left out, in some cases with a warning in the log. The
 * log is shared by the whole process, so it is cleared before the calls whose warnings are
 * compared.
 */
#include <gtest/gtest.h>

#include "core/log.h"
#include "extensions/extension_host.h"
#include "support/event_loop.h"
#include "support/packages/package_record.h"
#include "support/stores/memory_store.h"

using testing_support::packageRecord;
using testing_support::readBytes;
using testing_support::run;

namespace {

const QString kAssets = QStringLiteral(VELMORA_FIXTURES "/extensions");
const QString kLooks = QStringLiteral(VELMORA_FIXTURES "/theme-pack");
const QString kSeti = QStringLiteral(VELMORA_FIXTURES "/themes/seti");

// Keeps whole messages, because the reason after the colon is compared as well.
QStringList warnings() {
  QStringList out;
  for (const LogEntry& e : AppLog::instance().entries())
    if (e.source == "extensions" && e.level == LogLevel::warning) out.append(e.message);
  return out;
}

struct Host {
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  // Built inside the constructor, after the log is cleared, so that anything logged while it is
  // made still counts.
  std::unique_ptr<ExtensionHost> host;

  explicit Host(QMap<QString, QString> values = {}) {
    AppLog::instance().clear();
    store->values = std::move(values);
    host = std::make_unique<ExtensionHost>(kAssets);
    run(host->load(store));
  }
  // The returned function holds a plain pointer to the host, and the icon themes keep that
  // function. They must not be asked for icons once this Host is gone, which is why the cases
  // declare it before the themes.
  FileIconTheme::LanguageOf languageOf() const {
    return [h = host.get()](const QString& path) -> std::optional<QString> {
      const auto language = h->languageForPath(path);
      return language ? std::optional<QString>(language->id) : std::nullopt;
    };
  }
};

QStringList ids(const QList<TarnColors>& themes) {
  QStringList out;
  for (const TarnColors& t : themes) out.append(t.id());
  return out;
}

QStringList ids(const QList<std::shared_ptr<FileIconTheme>>& themes) {
  QStringList out;
  for (const auto& t : themes) out.append(t->id);
  return out;
}

// Points into the given list, so the caller has to hold that list in a variable and leave it
// unchanged while using the result. Null if no theme has the id.
const TarnColors* themeOf(const QList<TarnColors>& themes, const QString& id) {
  for (const TarnColors& t : themes)
    if (t.id() == id) return &t;
  return nullptr;
}

}  // namespace

TEST(ExtensionThemes, WithoutThemePackagesTheBuiltInsAlone) {
  Host h;
  EXPECT_EQ(ids(h.host->themes()), (QStringList{"tesselo-night", "tesselo-day"}));
  const auto icons = h.host->iconThemes(true, h.languageOf());
  EXPECT_EQ(ids(icons), (QStringList{"velmora", "minimal", "none"}));
  // The built-in themes get the language function too, not just those of packages.
  for (const auto& theme : icons) {
    ASSERT_TRUE(theme->languageOf);
    EXPECT_EQ(theme->languageOf("a.zb"), "zorblet");
  }
}

TEST(ExtensionThemes, ColourThemesInEntryOrderWithTheirIdentityAndBase) {
  Host h({{"acme.looks", packageRecord(kLooks)}});
  const QList<TarnColors> themes = h.host->themes();
  // A missing file and one that does not decode are left out silently; a
  // "name" that is no text only costs its own entry, with a warning.
  EXPECT_EQ(ids(themes), (QStringList{"tesselo-night", "tesselo-day", "Acme Dusk", "acme.paper",
                                      "acme.dusk-light", "Acme Inline"}));
  // Stops the test here if the count is off, since the next line reads the first warning by index.
  ASSERT_EQ(warnings().size(), 1) << warnings().join("\n").toStdString();
  EXPECT_TRUE(warnings()[0].startsWith("Theme themes/numbered.json in acme.looks is invalid: "))
      << warnings()[0].toStdString();

  // Whether a theme is dark and which base fills its gaps are checked apart, because they can
  // differ: "acme.dusk-light" is dark by its file but takes its missing colours from the light
  // base.
  struct Case {
    const char* what;
    QString id;
    QString label;
    bool dark;
    QRgb editor;
    // What the theme does not set comes from the base it was read over.
    const TarnColors& base;
  };
  const Case cases[] = {
      {"no id or label: the file's name is both; dark over the dark base", "Acme Dusk", "Acme Dusk", true,
       0xFF1B1D2A, nightScheme()},
      {"the entry's id and label win over the file's name", "acme.paper", "Acme Paper", false, 0xFFFBF8F0,
       dayScheme()},
      {"the entry's light type picks the light base; the file's own type stays", "acme.dusk-light",
       "Acme Dusk", true, 0xFF1B1D2A, dayScheme()},
      {"an inline entry without a type is read over the dark base", "Acme Inline", "Acme Inline", true,
       0xFF102030, nightScheme()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TarnColors* theme = themeOf(themes, c.id);
    ASSERT_TRUE(theme);
    EXPECT_EQ(theme->label(), c.label);
    EXPECT_EQ(theme->dark(), c.dark);
    EXPECT_EQ(theme->editor(), c.editor);
    // The error colour stands for those the fixtures leave unset, so it shows which base was used.
    EXPECT_EQ(theme->error(), c.base.error());
  }
  // Read through the comments and the trailing comma of the file.
  EXPECT_EQ(themeOf(themes, "Acme Dusk")->accent(), 0xFFE0A040u);
}

// A ported VS Code theme whose file has no "type" takes its base from the
// manifest's "uiTheme", so a light one's uncoloured text is dark on light.
TEST(ExtensionThemes, AThemeWithoutATypeTakesItsBaseFromUiTheme) {
  // Five entries share one file without a type, so just the "uiTheme" can make them differ. The
  // sixth pairs a light "uiTheme" with a file that calls itself dark.
  const QString manifest = R"({"id": "port.looks", "contributes": {"themes": [
    {"id": "vs", "uiTheme": "vs", "path": "plain.json"},
    {"id": "hc-light", "uiTheme": "hc-light", "path": "plain.json"},
    {"id": "vs-dark", "uiTheme": "vs-dark", "path": "plain.json"},
    {"id": "hc-black", "uiTheme": "hc-black", "path": "plain.json"},
    {"id": "none", "path": "plain.json"},
    {"id": "file-type", "uiTheme": "vs", "path": "dark.json"}]}})";
  // Maps each path to the file's text. The themes are JSON inside a JSON string, hence the escaped
  // quotes.
  const QString files = R"({"plain.json": "{\"name\": \"Plain\"}",
                            "dark.json": "{\"name\": \"Dark\", \"type\": \"dark\"}"})";
  Host h({{"port.looks", QStringLiteral(R"({"manifest":%1,"files":%2,"source":null})").arg(manifest, files)}});
  const QList<TarnColors> themes = h.host->themes();
  const struct {
    const char* what;
    const char* id;
    bool dark;
  } cases[] = {
      {"vs is light", "vs", false},
      {"hc-light is light", "hc-light", false},
      {"vs-dark is dark", "vs-dark", true},
      {"hc-black is dark", "hc-black", true},
      {"without either the dark base", "none", true},
      {"the file's own type comes first", "file-type", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TarnColors* theme = themeOf(themes, QString::fromLatin1(c.id));
    ASSERT_TRUE(theme);
    EXPECT_EQ(theme->dark(), c.dark);
    // For "file-type" this is the dark base, so the file's type decides the base as well and not
    // only the flag.
    const TarnColors& base = c.dark ? nightScheme() : dayScheme();
    EXPECT_EQ(theme->text(), base.text());
  }
}

// A package's icon theme gets the package id, a slash and the entry's id, as in
// "acme.looks/boxes". In the second theme the file's path takes the place of the entry's id.
TEST(ExtensionThemes, IconThemesOfThePackageAfterTheBuiltIns) {
  Host h({{"acme.looks", packageRecord(kLooks)}});
  const QByteArray box = readBytes(kLooks + "/icons/fonts/box.ttf");
  ASSERT_FALSE(box.isEmpty());
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    // Each call reads the themes again and repeats its warnings, so without clearing, the second
    // round would find four and not two.
    AppLog::instance().clear();
    const auto icons = h.host->iconThemes(dark, h.languageOf());
    EXPECT_EQ(ids(icons), (QStringList{"velmora", "minimal", "none", "acme.looks/boxes",
                                       "acme.looks/icons/boxes-icon-theme.json"}));
    // The id check above lets the test go on after a mismatch; this one stops it before icons[3]
    // and icons[4] are read.
    ASSERT_EQ(icons.size(), 5);
    EXPECT_EQ(icons[3]->label, "Acme Boxes");
    EXPECT_EQ(icons[4]->label, "Acme Looks");
    for (const auto& theme : {icons[3], icons[4]}) {
      SCOPED_TRACE(theme->id.toStdString());
      // The font is found beside the theme file, in the folder it names.
      ASSERT_EQ(theme->fonts.size(), 1);
      EXPECT_EQ(theme->fonts.first(), box);
      const auto json = theme->forFile("a.json");
      ASSERT_TRUE(json && json->color);
      // The JSON icon has its own colour for light mode, while the zorblet icon below keeps one
      // colour in both.
      EXPECT_EQ(*json->color, dark ? 0xFFE0C040u : 0xFF806000u);
      EXPECT_EQ(json->codePoint, char32_t(0xE001));
      const auto zorblet = theme->forFile("main.zb");
      ASSERT_TRUE(zorblet && zorblet->color);
      EXPECT_EQ(*zorblet->color, 0xFF40C080u);
    }
    EXPECT_EQ(warnings(),
              (QStringList{
                  "Icon theme icons/boxes-icon-theme.json in acme.looks is invalid: \"id\" is not a text",
                  "Icon theme themes/broken.json in acme.looks is invalid: unterminated object",
              }));
  }
}

TEST(ExtensionThemes, TheSetiIconThemeWithItsFont) {
  const QString manifest = QStringLiteral(
      R"({"id":"vscode.seti","name":"Seti","contributes":{"iconThemes":[{"id":"vs-seti","path":"icons/vs-seti-icon-theme.json"}]}})");
  Host h({{"vscode.seti", packageRecord(kSeti, manifest)}});
  const auto icons = h.host->iconThemes(true, h.languageOf());
  ASSERT_EQ(ids(icons), (QStringList{"velmora", "minimal", "none", "vscode.seti/vs-seti"}));
  const auto& seti = icons[3];
  // The entry has no label, so its id is shown, not the package name "Seti".
  EXPECT_EQ(seti->label, "vs-seti");
  ASSERT_EQ(seti->fonts.size(), 1);
  EXPECT_EQ(seti->fonts.first(), readBytes(kSeti + "/icons/seti.woff"));
  // Covers names known by their ending and one, "Makefile", that has none.
  for (const char* name : {"main.go", "index.ts", "README.md", "Makefile"}) {
    SCOPED_TRACE(name);
    const auto icon = seti->forFile(name);
    ASSERT_TRUE(icon);
    // A glyph can be drawn only with both its font family and its code point.
    EXPECT_TRUE(icon->fontFamily && icon->codePoint);
  }
  EXPECT_TRUE(warnings().isEmpty()) << warnings().join("\n").toStdString();
}

// The lists are worked out from the enabled packages at each call, so nothing has to be reloaded:
// 2 built-in colour themes plus 4 from the package make 6, and 3 icon themes plus 2 make 5.
TEST(ExtensionThemes, ADisabledPackagesThemesLeaveAtTheNextCall) {
  Host h({{"acme.looks", packageRecord(kLooks)}});
  ASSERT_EQ(h.host->themes().size(), 6);
  ASSERT_EQ(h.host->iconThemes(true, h.languageOf()).size(), 5);
  run(h.host->setEnabled("acme.looks", false));
  EXPECT_EQ(ids(h.host->themes()), (QStringList{"tesselo-night", "tesselo-day"}));
  EXPECT_EQ(ids(h.host->iconThemes(true, h.languageOf())), (QStringList{"velmora", "minimal", "none"}));
  run(h.host->setEnabled("acme.looks", true));
  // Enabling the package again brings its themes back from the same record, with no second load.
  EXPECT_EQ(h.host->themes().size(), 6);
}
