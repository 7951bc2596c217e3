// The diff page in both schemes, to PNG files for the eye: changed, added and
// removed lines, a wrapped long line and a selection.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>

#include "../../git/git_test_support.h"
#include "../../workbench/workbench_fixture.h"
#include "git/git_cli.h"
#include "look/theme.h"
#include "support/event_loop.h"
#include "support/gallery.h"
#include "ui/pages/diff_page.h"
#include "workbench/editor_tab.h"
#include "workspace/fs_io.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

// Each pass builds its own repository, workbench and page, so nothing carries over from the night
// scheme to the day one. A failed ASSERT leaves the whole test, skipping the remaining scheme and
// the unsaved sheet.
TEST(DiffGallery, ChangesWrapAndSelection) {
  loadApplicationFonts();
  for (const bool dark : {true, false}) {
    const TarnColors scheme = dark ? nightScheme() : dayScheme();
    applyTheme(*qApp, TarnThemeData(scheme));
    const QRgb back = scheme.editor();
    gallery::Sheet sheet(gallery::sheetName("diff-page", dark), back);
    git_test::GitHome home;
    const QString work = home.repo("work", "#include <cstdio>\n\nint main() {\n  puts(\"hello\");\n  return 0;\n}\n");
    // Against the committed text this adds the string include and replaces the puts and return
    // lines inside main with two others, the first too long for a 520 pixel page.
    git_test::write(work, "file.txt",
                    "#include <cstdio>\n#include <string>\n\nint main() {\n  std::string greeting = \"hello, this line is "
                    "long enough to wrap inside its row on a page of this width\";\n  puts(greeting.c_str());\n}\n");
    Workbench w;
    run(w.settings.setThemeId(scheme.id()));
    run(w.app->openWorkspace(std::make_shared<IoFs>(work)));
    ASSERT_TRUE(waitUntil([&] { return w.app->gitBackend != nullptr; }));
    // Replaces the backend only once the workspace's own has appeared, so that a later assignment
    // there does not undo this one.
    w.app->gitBackend = run(GitCli::forWorkspace(w.app->fs, GitContext{}));
    DiffPage page(*w.app, DiffTab("file.txt"));
    page.resize(520, 300);
    page.show();
    ASSERT_TRUE(waitUntil([&] { return page.shows() == DiffPage::Shows::listing; }));
    QImage plain(page.size(), QImage::Format_ARGB32);
    // A QImage built from a size holds uninitialised pixels, so it is filled before rendering.
    plain.fill(back);
    page.render(&plain);
    sheet.add("changes", plain);
    // Selecting after the first capture keeps the "changes" picture free of the selection.
    page.listing()->select(3, 5);
    QImage selected(page.size(), QImage::Format_ARGB32);
    selected.fill(back);
    page.render(&selected);
    sheet.add("selection", selected);
    EXPECT_FALSE(sheet.save().isEmpty());
  }
}

}  // namespace
