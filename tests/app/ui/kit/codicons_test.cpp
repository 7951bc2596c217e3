/*
 * Checks the mapping from codicon names to Material glyphs. One test sends each name of a fixed
 * list through codiconIcon, loads the font file its glyph names and asks that font for the code
 * point, while counting how many different glyphs come out. The other gives single names, some of
 * them malformed, and compares the glyph name or its absence, then the font families. Adding or
 * remapping an icon means changing the list and both counts together.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QRawFont>
#include <QSet>

#include "ui/kit/codicons.h"

namespace {

// The codicons we draw, as VS Code names them.
const char* const kDrawn[] = {
    "check", "check-all", "pass", "pass-filled", "error", "close", "warning", "info", "sync", "loading", "refresh",
    "gear", "settings-gear", "settings", "bell", "file", "file-code", "folder", "git-branch", "source-control",
    "play", "run", "debug-start", "debug-stop", "stop", "stop-circle", "json", "bracket", "symbol-namespace", "zap",
    "account", "person", "cloud", "cloud-upload", "cloud-download", "beaker", "heart", "star", "star-full", "eye",
    "lightbulb", "rocket", "clock", "watch", "history", "add", "plus", "new-file", "new-folder", "trash", "remove",
    "edit", "pencil", "search", "filter", "collapse-all", "expand-all", "link-external", "go-to-file", "copy",
    "terminal", "package", "archive", "symbol-method", "symbol-function", "symbol-class", "symbol-interface",
    "symbol-variable", "symbol-field", "symbol-property", "circle-filled", "circle", "circle-outline", "list-tree",
    "list-flat", "list-unordered", "tag", "globe", "database", "tools", "wrench"};

// Reads the font straight from its file, so no installed font can stand in for a missing
// character. A file that won't open is recorded by EXPECT, since ASSERT can't be used in a
// function that returns a value; the font is then made from empty data.
QRawFont fontOf(const MaterialGlyph& g) {
  QFile file(g.fontFile());
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << g.fontFile().toStdString();
  return QRawFont(file.readAll(), 24);
}

// A code point that one style lacks draws an empty box there: every glyph must be in its own font.
TEST(Codicons, EveryGlyphIsInTheFontOfItsStyle) {
  QSet<QString> glyphs;
  for (const char* name : kDrawn) {
    SCOPED_TRACE(name);
    const std::optional<MaterialGlyph> g = codiconIcon(QString::fromLatin1(name));
    // Stops here when a name has no glyph, because the lines below dereference it.
    ASSERT_TRUE(g);
    EXPECT_TRUE(fontOf(*g).supportsCharacter(g->codePoint)) << g->name.toStdString();
    glyphs.insert(g->name);
  }
  EXPECT_EQ(std::size(kDrawn), 81u);
  // Fewer glyphs than names, as several names share a drawing: "tools" and "wrench" both give
  // build_outlined.
  EXPECT_EQ(glyphs.size(), 44);
}

TEST(Codicons, NamesAreExact) {
  struct Case {
    const char* what;
    QString name;
    QString glyph;  // "" for none
  } cases[] = {
      {"a capital letter", "Gear", ""},
      {"a modifier", "gear~spin", ""},
      {"a marker", "$(gear)", ""},
      {"empty", "", ""},
      {"known to VS Code, not drawn", "github", ""},
      {"known to VS Code, not drawn", "debug-pause", ""},
      {"close draws the error outline", "close", "error_outline_round"},
      {"error", "error", "error_outline_round"},
      {"tools", "tools", "build_outlined"},
      {"wrench", "wrench", "build_outlined"},
      {"a filled glyph", "git-branch", "call_split"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<MaterialGlyph> g = codiconIcon(c.name);
    // A null QString equals an empty one, so a name without a glyph matches the "" in the table.
    EXPECT_EQ(g ? g->name : QString(), c.glyph);
  }
  // One name from each of the three styles, which come from different font families.
  EXPECT_EQ(codiconIcon("sync")->family(), "Material Icons Round");
  EXPECT_EQ(codiconIcon("gear")->family(), "Material Icons Outlined");
  EXPECT_EQ(codiconIcon("git-branch")->family(), "Material Icons");
}

}  // namespace
