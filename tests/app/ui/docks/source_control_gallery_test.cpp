// The Source Control view in both schemes, to PNG files for the eye: with
// staged and unstaged changes, busy, without a repository, and clean.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>

#include "../../workbench/workbench_fixture.h"
#include "../../workbench/workspace_fixture.h"
#include "look/theme.h"
#include "support/event_loop.h"
#include "support/gallery.h"
#include "support/workbench/gallery_scheme.h"
#include "ui/docks/sidebar.h"
#include "ui/docks/source_control_view.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

// The sidebar is declared last and so destroyed first, while the app it shows still exists.
struct GitSidebar {
  Workbench w;
  AppState& app = *w.app;
  Folder folder;
  std::unique_ptr<Sidebar> sidebar;
  explicit GitSidebar(const TarnColors& scheme, bool workspace) {
    run(w.settings.setThemeId(scheme.id()));
    if (workspace) {
      run(app.openWorkspace(folder.fs()));
      // The lookup started by opening the workspace ends later; replacing the backend before that
      // would let the lookup overwrite the fake. EXPECT is used because ASSERT contains a return
      // that a constructor does not accept.
      EXPECT_TRUE(waitUntil([&] { return app.gitBackend != nullptr; }));
      app.gitBackend = std::make_shared<FakeGitBackend>("git");
    }
    SidebarHooks hooks;
    hooks.otherView = [this](SideView, QWidget* parent) { return new SourceControlView(app, {}, parent); };
    sidebar = std::make_unique<Sidebar>(app, SideView::git, std::move(hooks));
    sidebar->resize(300, 560);
    sidebar->show();
  }
  // The cast is unchecked and holds because the hook above makes nothing but this type.
  SourceControlView* view() const { return static_cast<SourceControlView*>(sidebar->body()); }
  QImage shot(QRgb back) {
    w.settledChanges();
    return gallery::onBack(sidebar.get(), back);
  }
};

TEST(SourceControlGallery, ChangesBusyNoRepositoryAndClean) {
  for (const bool dark : {true, false}) {
    const auto [scheme, back] = gallery::applyScheme(dark);
    gallery::Sheet sheet(gallery::sheetName("source-control", dark), back);

    GitSidebar changes(scheme, true);
    // The first letter is the staged state and the second that of the working tree, so this one
    // text gives staged, unstaged, untracked, renamed and conflicting entries. The long name shows
    // how a row copes with text wider than the 300 px panel.
    changes.app.gitStatus = parsePorcelain(QStringLiteral(
        "## feature/login...origin/feature/login [ahead 2, behind 1]\nM  src/app/window.cpp\nA  src/app/login.h\n"
        " M README.md\n D tests/old_test.cpp\n?? docs/notes-about-a-very-long-file-name-that-does-not-fit.md\n"
        "R  a.txt -> b.txt\nUU src/merge.cpp\n"));
    changes.app.notify();
    sheet.add("changes", changes.shot(back));
    changes.view()->message()->setPlainText("Sign-in keeps the last user\nand says why it failed");
    // The same panel is kept, so the busy picture also shows the typed message and the changes.
    changes.app.gitBusy = true;
    changes.app.notify();
    sheet.add("busy", changes.shot(back));

    GitSidebar clean(scheme, true);
    clean.app.gitStatus = parsePorcelain(QStringLiteral("## main\n"));
    clean.app.notify();
    sheet.add("clean", clean.shot(back));

    GitSidebar folderWithout(scheme, true);
    // Dropped after the constructor has waited for the lookup: a workspace is open but has no
    // backend, unlike the last panel, which has no workspace either.
    folderWithout.app.gitBackend.reset();
    folderWithout.app.notify();
    sheet.add("not a repository", folderWithout.shot(back));

    GitSidebar none(scheme, false);
    sheet.add("no workspace", none.shot(back));
    EXPECT_FALSE(sheet.save().isEmpty());
  }
}

}  // namespace
