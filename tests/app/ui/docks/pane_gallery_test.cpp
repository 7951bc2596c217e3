// Two editor groups side by side with their tabs over a bottom dock, in both
// schemes, to PNG files for the eye.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "look/theme.h"
#include "pane_fixture.h"
#include "support/gallery.h"
#include "ui/docks/pane_header.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/marks.h"

// The one assertion is that the sheet was saved under a non-empty path, so a wrong look still
// passes and has to be seen in the PNG.
TEST(PaneGallery, TwoGroupsSplitWithTabs) {
  loadApplicationFonts();
  for (const auto& [name, id] : {std::pair{"night", "tesselo-night"}, std::pair{"day", "tesselo-day"}}) {
    PaneFixture f;
    // Set before the colours are read: the copy taken next feeds the theme, the glyphs, the sky
    // and the sheet's background.
    testing_support::run(f.settings.setThemeId(id));
    const TarnColors colors = f.app.colors();
    applyTheme(*qApp, TarnThemeData(colors));
    f.host.info = [&f, colors](const QString& item) {
      PaneTabInfo info;
      // "doc:src/main.cpp" gives "main.cpp" at the slash. "doc:README.md" has no slash, passes the
      // first cut whole and loses "doc:" at the second.
      info.title = item.section('/', -1).section(':', -1);
      if (item.startsWith("doc:")) {
        const QString file = info.title;
        info.icon = [file](QPainter& p, const QRectF& box) { FileIcon::paint(p, box, file, false, false); };
      } else {
        info.icon = [colors](QPainter& p, const QRectF& box) {
          paintGlyph(p, kit_glyph::search(), box, 16, colors.textMuted());
        };
      }
      info.dirty = item.endsWith("main.cpp");
      info.count = item == "view:problems" ? 3 : 0;
      return info;
    };
    const auto g1 = f.editorGroup({"doc:src/main.cpp", "doc:README.md", "doc:CMakeLists.txt"});
    f.known.insert("doc:src/app/view.h");
    f.app.moveItem("doc:CMakeLists.txt", g1, DropEdge::right);
    // The header file was in no group before. Joining the new right-hand group at its centre
    // leaves two tabs on each side.
    f.app.moveItem("doc:src/app/view.h", f.app.layout.groupOf("doc:CMakeLists.txt"), DropEdge::center);
    f.app.focusGroup(g1);
    f.known.insert("view:output");
    f.known.insert("view:problems");
    f.known.insert("view:terminal");
    f.app.layout.docks[DockSide::bottom].open = true;
    f.settle();

    QWidget window;
    window.resize(1000, 560);
    // Kept out of the layout and sized by hand. Being the first child, it lies beneath the two
    // pane trees.
    auto* sky = new Sky(colors, nullptr, &window);
    sky->resize(window.size());
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(6);
    auto* editor = new PaneTreeView(f.host, f.app, [&f] { return f.app.layout.editor; });
    auto* bottom = new PaneTreeView(f.host, f.app, [&f] { return f.app.layout.docks[DockSide::bottom].root; },
                                    nullptr, {.side = DockSide::bottom});
    // The stretches 3 and 1 share the 542 px left of 560 after two 6 px margins and the 6 px gap.
    column->addWidget(editor, 3);
    column->addWidget(bottom, 1);
    window.show();
    f.settle();

    gallery::Sheet sheet(QStringLiteral("panes-%1").arg(name), colors.dark() ? 0xFF16181C : 0xFFF7F7F8);
    sheet.add("two groups and a dock", gallery::shot(&window));
    const QString path = sheet.save();
    EXPECT_FALSE(path.isEmpty());
  }
}
