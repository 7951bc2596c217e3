// The side bar in both schemes, with a folder open and git changes, without a folder, and with
// an empty one, to PNG files for the eye.
#include <gtest/gtest.h>

#include "editor/code_controller.h"
#include "explorer_support.h"
#include "git/git.h"
#include "look/theme.h"
#include "support/gallery.h"
#include "support/workbench/gallery_scheme.h"

using testing_support::run;

namespace {

// Draws one sheet per scheme, dark first, with a picture for each state of the side bar.
TEST(ExplorerGallery, FolderWithChangesNoFolderAndEmptyFolder) {
  for (const bool dark : {true, false}) {
    const auto [scheme, back] = gallery::applyScheme(dark);
    gallery::Sheet sheet(gallery::sheetName("sidebar", dark), back);

    ExplorerWindow x;
    // The theme is chosen before anything is shown, so every picture is drawn in the scheme of its
    // sheet.
    run(x.w.settings.setThemeId(scheme.id()));
    x.folder.write("src/main.cpp", "int main() {}\n");
    x.folder.write("src/app/window.cpp", "");
    x.folder.write("src/app/window.h", "");
    x.folder.write("src/app/a-very-long-file-name-that-does-not-fit-the-side-bar.cpp", "");
    // The file is there to make the docs folder exist.
    x.folder.write("docs/.keep", "");
    x.folder.write("tests/window_test.cpp", "");
    x.folder.write(".github/workflows/ci.yml", "");
    x.folder.write(".gitignore", "build/\n");
    x.folder.write("CMakeLists.txt", "project(x)\n");
    x.folder.write("README.md", "# x\n");
    x.folder.write("package.json", "{}\n");
    x.open();
    // A parent comes before its child: src is opened first, then src/app inside it.
    for (const char* f : {"src", "src/app", "docs"}) run(x.app.toggleFolder(x.folder.path(f)));
    run(x.app.openFile(x.folder.path("README.md")));
    run(x.app.openFile(x.folder.path("src/app/window.cpp")));
    // The edit goes to the active file, so it must come before main.cpp is opened. That leaves
    // window.cpp open with a change and another file active.
    x.app.activeFile()->controller->replace(0, 0, "// edited\n", EditKind::Typing);
    run(x.app.openFile(x.folder.path("src/main.cpp")));
    // Parsed from fixed text and not read from a repository. It covers a modified, an untracked, a
    // deleted and an added file; the deleted one still exists on disk, so its row can be shown.
    x.app.gitStatus =
        parsePorcelain(QStringLiteral("## main\n M src/app/window.cpp\n?? src/app/window.h\n D "
                                      "tests/window_test.cpp\nA  CMakeLists.txt\n"));
    // Assigning the status tells nobody, so the views are notified by hand.
    x.app.notify();
    x.settle();
    // Waits for movement in the tree to end, so that the picture doesn't depend on timing.
    ASSERT_TRUE(x.waitFor([&] { return !x.tree().turning(); }));
    x.sidebar->resize(280, 560);
    // The pointer rests over README.md.
    QMouseEvent move(QEvent::MouseMove, QPointF(x.tree().rowRect(x.row("README.md")).center()),
                     QPointF(x.tree().viewport()->mapToGlobal(x.tree().rowRect(x.row("README.md")).center())),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    // Sent straight to the viewport, so the real pointer plays no part.
    QApplication::sendEvent(x.tree().viewport(), &move);
    x.settle();
    sheet.add("folder", gallery::onBack(x.sidebar.get(), back));

    // Keyboard focus on a folder, and a drag over another one.
    x.tree().setFocus();
    QTest::keyClick(&x.tree(), Qt::Key_Up);
    x.tree().filesDragMoved(x.tree().rowRect(x.row("docs")).center());
    x.settle();
    EXPECT_TRUE(x.tree().showsCursor());
    sheet.add("focus and drop", gallery::onBack(x.sidebar.get(), back));
    // Ends the drag, which has no drop in this test.
    x.tree().filesDragMoved(std::nullopt);

    ExplorerWindow none;
    run(none.w.settings.setThemeId(scheme.id()));
    none.show(QSize(280, 560));
    sheet.add("no folder", gallery::onBack(none.sidebar.get(), back));

    ExplorerWindow empty;
    run(empty.w.settings.setThemeId(scheme.id()));
    // The folder holds nothing but .git, and this is the state drawn as empty.
    empty.folder.write(".git/HEAD", "");
    empty.open();
    empty.sidebar->resize(280, 560);
    empty.settle();
    sheet.add("empty folder", gallery::onBack(empty.sidebar.get(), back));
    const QString path = sheet.save();
    EXPECT_FALSE(path.isEmpty());
  }
}

}  // namespace
