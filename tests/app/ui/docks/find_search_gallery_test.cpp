// The search view's results and empty states, the find bar and the explorer's name field with
// its error, in both schemes, to PNG files for the eye.
#include <gtest/gtest.h>

#include <QLineEdit>

#include "editor/code_controller.h"
#include "explorer_support.h"
#include "look/theme.h"
#include "support/gallery.h"
#include "support/workbench/gallery_scheme.h"
#include "ui/docks/explorer_edit.h"
#include "ui/docks/find_bar.h"
#include "ui/docks/search_view.h"

using testing_support::run;

namespace {

// Handling one event can post another, such as a layout or a paint, hence several passes.
// processEvents() does not wait for work still under way, so search results are awaited with
// waitFor() before this is called.
void settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

TEST(FindAndSearchGallery, ResultsEmptyStatesFindBarAndNameField) {
  for (const bool dark : {true, false}) {
    const auto [scheme, back] = gallery::applyScheme(dark);
    // One sheet for each scheme. The blocks below each build their own widgets and drop them at
    // the closing brace, so no state carries over to the next picture.
    gallery::Sheet sheet(gallery::sheetName("find-search", dark), back);

    {
      ExplorerWindow x;
      run(x.w.settings.setThemeId(scheme.id()));
      x.folder.write("src/main.cpp", "int main() {\n  return run(argc, argv);\n}\n");
      x.folder.write("src/app/window.cpp", "void Window::run() {\n  // run the loop\n  loop.run();\n}\n");
      x.folder.write("README.md", "# How to run\n\nRun `scripts/run`.\n");
      x.open();
      SearchView view(x.app, nullptr);
      view.resize(300, 420);
      view.show();
      settle();
      sheet.add("search start", gallery::onBack(&view, back));
      view.field()->setText("run");
      QTest::keyClick(view.field(), Qt::Key_Return);
      // Right after the key press the search may not have begun, so an idle flag alone proves
      // nothing; hits must be there too.
      ASSERT_TRUE(x.waitFor([&] { return !x.app.searching && !x.app.searchHits.isEmpty(); }));
      settle();
      sheet.add("search results", gallery::onBack(&view, back));
      view.field()->setText("nowhere to be found");
      QTest::keyClick(view.field(), Qt::Key_Return);
      // The hits for "run" are left from before, so the wait is for an empty list and an idle
      // search together.
      ASSERT_TRUE(x.waitFor([&] { return !x.app.searching && x.app.searchHits.isEmpty(); }));
      settle();
      sheet.add("search no results", gallery::onBack(&view, back));

      // The name field with its error under the row.
      x.sidebar->resize(280, 300);
      x.explorer().startEdit(ExplorerEditKind::newFile, x.folder.root);
      // The field does not exist until the edit row is built, and the next line dereferences it.
      ASSERT_TRUE(x.waitFor([&] { return x.explorer().nameField() != nullptr; }));
      x.explorer().nameField()->field()->setText("../outside.txt");
      settle();
      sheet.add("name field error", gallery::onBack(x.sidebar.get(), back));
      // README.md was written to this same folder above, so the name is already taken.
      x.explorer().nameField()->field()->setText("README.md");
      settle();
      sheet.add("name field taken", gallery::onBack(x.sidebar.get(), back));
    }
    {
      // No folder is opened in this workbench, which gives the third empty state.
      Workbench w;
      run(w.settings.setThemeId(scheme.id()));
      SearchView view(*w.app, nullptr);
      view.resize(300, 420);
      view.show();
      settle();
      sheet.add("search no folder", gallery::onBack(&view, back));
    }
    {
      FileTab tab(QStringLiteral("/w/a.txt"),
                  std::make_unique<CodeController>("banana bandana\n", SyntaxTheme(), 2));
      // Declared after tab, so it is destroyed first and takes the bar, its child, along while the
      // tab still exists.
      QWidget host;
      host.resize(460, 110);
      QPalette pal = host.palette();
      pal.setColor(QPalette::Window, QColor::fromRgba(scheme.editor()));
      host.setPalette(pal);
      host.setAutoFillBackground(true);
      auto* bar = new FindBar(tab, scheme, nullptr, nullptr, &host);
      bar->move(20, 10);
      bar->queryField()->setText("an");
      bar->setMatchCase(true);
      bar->setShowReplace(true);
      bar->replaceField()->setText("AN");
      // "an" occurs at 1, 3, 8 and 11, so the picture can show a current match other than the
      // first.
      bar->next();
      host.show();
      settle();
      sheet.add("find bar", gallery::shot(&host));
    }
    // Only the saving is checked; how the pictures look is left to whoever opens them.
    EXPECT_FALSE(sheet.save().isEmpty());
  }
}

}  // namespace
