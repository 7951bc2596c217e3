// The workbench on a folder with two files in split groups, in both schemes at a wide and a
// medium size, saved as pictures for the eye; and what the pictures must show wherever they
// are looked at.
#include <gtest/gtest.h>

#include <iostream>

#include "look/theme.h"
#include "screen_fixture.h"
#include "support/gallery.h"
#include "ui/shell/screen_host.h"
#include "ui/shell/wide_layout.h"

namespace {

TEST(WorkbenchGallery, AFolderWithTwoFilesInSplitGroups) {
  static const bool fonts = loadApplicationFonts();
  (void)fonts;
  struct Row {
    const char* scheme;
    int width, height;
    bool phone = false;
    bool floating = false;  // the explorer floats over the editor
  };
  const Row rows[] = {
      {"tesselo-night", 1280, 720}, {"tesselo-night", 800, 600},       {"tesselo-day", 1280, 720},
      {"tesselo-day", 800, 600},    {"tesselo-night", 400, 800, true}, {"tesselo-day", 800, 600, false, true},
  };
  gallery::Sheet sheet("workbench", 0xFF303030);
  for (const Row& row : rows) {
    ScreenWindow win;
    Workbench::setDesktopWindowsForTest(!row.phone);
    testing_support::run(win.settings.setThemeId(row.scheme));
    win.openFolder(
        {{"src/main.cpp", "#include <cstdio>\n\nint main() {\n  std::puts(\"hello\");\n  return 0;\n}\n"},
         {"README.md", "# Demo\n\nA folder to look at.\n"}});
    // The second file stands in a group of its own to the right.
    win.app->splitActive(DropEdge::right);
    win.app->layout.docks[DockSide::bottom].open = !row.phone;
    Workbench& screen = win.show(row.width, row.height);
    ASSERT_EQ(win.app->layout.editorGroups().size(), 2u) << row.scheme;
    if (row.floating) screen.host().toggleView(ViewIds::explorer);
    win.settle();
    const QImage shot = gallery::shot(&screen);
    const QString label = QStringLiteral("%1 %2x%3%4%5")
                              .arg(row.scheme)
                              .arg(row.width)
                              .arg(row.height)
                              .arg(row.phone ? " phone" : "")
                              .arg(row.floating ? " floating" : "");
    sheet.add(label, shot);
    // Every pixel is painted: the window background stands under everything.
    EXPECT_EQ(qAlpha(shot.pixel(shot.width() / 2, shot.height() / 2)), 255) << label.toStdString();
    EXPECT_EQ(qAlpha(shot.pixel(2, shot.height() - 2)), 255) << label.toStdString();
  }
  std::cout << "workbench pictures: " << sheet.save().toStdString() << "\n";
}

}  // namespace
