// The Source Control view over a real repository with a bare remote, and over
// fake backends for the states a real one cannot be put in on demand.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTest>

#include "../../git/git_test_support.h"
#include "../../workbench/workbench_fixture.h"
#include "../../workbench/workspace_fixture.h"
#include "git/git_cli.h"
#include "ui/kit/dialog_frame.h"
#include "ui/kit/menus.h"
#include <QLineEdit>
#include "support/event_loop.h"
#include "ui/docks/sidebar.h"
#include "ui/docks/source_control_view.h"
#include "ui/kit/buttons.h"
#include "ui/kit/empty_state.h"
#include <QLabel>
#include "workspace/fs_io.h"

using git_test::git;
using testing_support::run;
using testing_support::waitUntil;

namespace {

// Lets a test choose whether a commit also publishes, which decides between the "Commit" and
// "Commit & Push" labels in the table below.
class PublishingBackend : public FakeGitBackend {
 public:
  PublishingBackend(QString label, bool publishes) : FakeGitBackend(std::move(label)), publishes_(publishes) {}
  bool commitPublishes() const override { return publishes_; }

 private:
  bool publishes_;
};

// The hook holds this, so a View must not be copied or moved. The view member comes after w and is
// therefore destroyed before the app it refers to.
struct View {
  Workbench w;
  AppState& app = *w.app;
  std::unique_ptr<SourceControlView> view;
  int opened = 0;
  View() {
    SourceControlHooks hooks;
    hooks.onOpened = [this] { ++opened; };
    view = std::make_unique<SourceControlView>(app, hooks);
    view->resize(300, 600);
    view->show();
  }
  void settle() { w.settledChanges(); }
  // Flattens the list for comparison: a section header becomes "#" and its count, a change its
  // path. One section with two files reads "#2", "file.txt", "new.txt".
  QStringList rowNames() const {
    QStringList out;
    for (const auto& row : view->changeList()->rows())
      out << (row.kind == ChangeList::Row::Kind::header ? QString("#%1").arg(row.count) : row.change.path);
    return out;
  }
  void click(int row, bool onButton) {
    ChangeList* list = view->changeList();
    // A click meant for the row itself lands 60 px left of its centre, to stay off the row's
    // button.
    const QPoint at = onButton ? list->buttonRect(row).center() : list->rowRect(row).center() - QPoint(60, 0);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
  }
};

TEST(SourceControlView, WhatShowsForTheBackendAndStatus) {
  struct Case {
    const char* what;
    bool workspace;
    // No value means no backend: the panel then shows an explanation, and the checks for that row
    // end with its title.
    std::optional<QString> backend;  // its label
    bool publishes;
    bool signedIn;
    std::optional<QString> porcelain;
    QString emptyTitle;  // the explanation without a backend
    int headerButtons;
    QString chip;
    QString commitLabel;
    bool commitEnabled;
    bool signInToCommit;
    QString pushCommits;  // empty: not shown
    bool nothingToCommit;
  };
  // The commit label follows the staged state: "Commit" once something is staged, otherwise
  // "Commit All", while a publishing backend gives "Commit & Push". The chip joins branch, counts
  // and label, so ahead 2 and behind 3 on main give "main ↑2 ↓3 GitHub"; without a status an
  // ellipsis takes the branch's place. The push button is expected for the plain backend that is
  // ahead, not for the publishing one.
  const Case cases[] = {
      {"no workspace", false, std::nullopt, false, false, std::nullopt, "No repository open", 0, {}, {}, false, false, {}, false},
      {"a folder without git", true, std::nullopt, false, false, std::nullopt, "Not a git repository", 0, {}, {}, false, false, {}, false},
      {"no status yet", true, "git", false, false, std::nullopt, {}, 3, "… git", "Commit All", false, false, {}, true},
      {"git ahead by one with changes", true, "git", false, false, "## main...origin/main [ahead 1]\n M a.c\n", {}, 3,
       "main ↑1 git", "Commit All", true, false, "Push 1 commit", false},
      {"something staged", true, "git", false, false, "## main\nM  a.c\n?? b.c\n", {}, 3, "main git", "Commit", true, false, {}, false},
      {"GitHub sync signed out", true, "GitHub", true, false, "## main...origin/main [ahead 2, behind 3]\n M a.c\n", {}, 2,
       "main ↑2 ↓3 GitHub", "Commit & Push", true, true, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    View v;
    Folder folder;
    if (c.workspace) {
      run(v.app.openWorkspace(folder.fs()));
      // The fake lookup's own backend first, then the case's in its place.
      ASSERT_TRUE(waitUntil([&] { return v.app.gitBackend != nullptr; }));
      // Left null for the row without git, which is then a workspace with no backend.
      v.app.gitBackend.reset();
    }
    v.w.github.setSignedIn(c.signedIn);
    if (c.backend) v.app.gitBackend = std::make_shared<PublishingBackend>(*c.backend, c.publishes);
    v.app.gitStatus = c.porcelain ? std::optional(parsePorcelain(*c.porcelain)) : std::nullopt;
    v.app.notify();
    v.settle();
    EXPECT_EQ(v.view->header()->actions().size(), c.headerButtons);
    if (!c.backend) {
      ASSERT_NE(v.view->emptyState(), nullptr);
      EXPECT_EQ(v.view->emptyState()->titleLabel()->text(), c.emptyTitle);
      continue;
    }
    EXPECT_EQ(v.view->emptyState(), nullptr);
    // Runs of blanks are collapsed, so the spacing inside the chip is not part of the check.
    EXPECT_EQ(v.view->chipText().simplified(), c.chip);
    EXPECT_EQ(v.view->commitButton()->params().label, c.commitLabel);
    EXPECT_EQ(v.view->commitButton()->acts(), c.commitEnabled);
    // Visibility can be asked for because View shows its widget in the constructor.
    EXPECT_EQ(v.view->signInToCommitButton()->isVisible(), c.signInToCommit);
    EXPECT_EQ(v.view->pushCommitsButton()->isVisible(), !c.pushCommits.isEmpty());
    if (!c.pushCommits.isEmpty()) EXPECT_EQ(v.view->pushCommitsButton()->params().label, c.pushCommits);
    EXPECT_EQ(v.view->showsNothingToCommit(), c.nothingToCommit);
  }
}

TEST(SourceControlView, TheMessageSurvivesRebuildsAndBusyDisablesCommit) {
  View v;
  // Set directly and not through openWorkspace(), so there is no lookup to wait for that could
  // replace the backend set next.
  v.app.fs = std::make_shared<IoFs>("/x/one");
  v.app.gitBackend = std::make_shared<PublishingBackend>("git", false);
  v.app.gitStatus = parsePorcelain(" M a.c\n");
  v.app.notify();
  v.settle();
  // The text lives in the widget alone, so it would be lost if the notify below made a new field
  // without carrying it over.
  v.view->message()->setPlainText("keep me");
  v.app.gitBusy = true;
  v.app.notify();
  v.settle();
  ASSERT_NE(v.view->busyBar(), nullptr);
  EXPECT_TRUE(v.view->busyBar()->isVisible());
  EXPECT_FALSE(v.view->commitButton()->acts());
  EXPECT_EQ(v.view->message()->toPlainText(), "keep me");
}

// A working copy of a bare remote, with the git program as the backend.
struct RepoView : View {
  git_test::GitHome home;
  // Initialised in declaration order, so home must stay above the two paths built from it.
  QString remote = home.path("remote.git");
  QString work = home.path("work");
  RepoView() {
    // The seed is cloned to a bare remote and that to the working copy, so the copy has an
    // upstream on disk. That makes ahead counts, pushes and pulls work without a network.
    const QString seed = home.repo("seed");
    git(home.path(""), {"clone", "-q", "--bare", seed, remote});
    git(home.path(""), {"clone", "-q", remote, work});
    run(app.openWorkspace(std::make_shared<IoFs>(work)));
    EXPECT_TRUE(waitUntil([&] { return app.gitBackend != nullptr; }));
    // Takes the place of the backend that the lookup found, and so has to come after the wait.
    app.gitBackend = run(GitCli::forWorkspace(app.fs, GitContext{}));
    // Loads the first status, so that a test starts with a view that matches the repository.
    run(app.refreshGit());
    settle();
  }
};

TEST(SourceControlView, StageCommitAndPushOnARealRepository) {
  RepoView r;
  git_test::write(r.work, "file.txt", "changed\n");
  git_test::write(r.work, "new.txt", "new\n");
  run(r.app.refreshGit());
  r.settle();
  // With nothing staged, the modified and the untracked file share one section.
  EXPECT_EQ(r.rowNames(), (QStringList{"#2", "file.txt", "new.txt"}));

  // The row's button stages that change only.
  r.click(1, true);
  // Row 0 is a header, so row 1 was file.txt. Staging it splits the list into two sections, which
  // makes four rows. Waiting for the busy flag as well lets the commit below start with no git
  // work under way.
  ASSERT_TRUE(waitUntil([&] { return r.rowNames().size() == 4 && !r.app.gitBusy; }));
  // The staged section comes first.
  EXPECT_EQ(r.rowNames(), (QStringList{"#1", "file.txt", "#1", "new.txt"}));
  EXPECT_EQ(r.view->commitButton()->params().label, "Commit");

  // A blank message is refused; a real one commits the staged change and clears the field.
  QStringList toasts;
  QObject::connect(&r.app, &AppState::noticePosted, [&](const Notice& n) { toasts << n.text(); });
  r.view->message()->setPlainText("   ");
  r.view->commitNow();
  r.settle();
  // The whole list is compared, so the refusal must post this one notice and nothing else.
  EXPECT_EQ(toasts, QStringList{"Write a commit message first."});
  r.view->message()->setPlainText("change file");
  r.view->commitNow();
  // An ahead count of 1 shows that the commit was made and that the status was read again after
  // it. The status is optional, so it is tested before use.
  ASSERT_TRUE(waitUntil([&] { return r.app.gitStatus && r.app.gitStatus->ahead == 1 && !r.app.gitBusy; }));
  r.settle();
  EXPECT_EQ(toasts.last(), "Committed.");
  EXPECT_TRUE(r.view->message()->toPlainText().isEmpty());
  // new.txt was never staged, so it stays out of the commit and remains listed.
  EXPECT_EQ(r.rowNames(), (QStringList{"#1", "new.txt"}));
  EXPECT_EQ(r.view->pushCommitsButton()->params().label, "Push 1 commit");

  QTest::mouseClick(r.view->pushCommitsButton(), Qt::LeftButton);
  ASSERT_TRUE(waitUntil([&] { return r.app.gitStatus && r.app.gitStatus->ahead == 0 && !r.app.gitBusy; }));
  // Asks the bare remote itself, since a local ahead count of 0 does not prove what arrived there.
  EXPECT_EQ(git(r.remote, {"log", "-1", "--format=%s", "main"}).trimmed(), "change file");
  EXPECT_EQ(toasts.last(), "Pushed.");
}

TEST(SourceControlView, RowsOpenTheirFileOrTheirDiff) {
  struct Case {
    const char* what;
    const char* porcelain;
    // Compared as a prefix: a diff's id is given with its path, a file's just by its kind.
    QString opens;  // the id of the tab shown afterwards
  };
  const Case cases[] = {
      {"a modified file opens its diff", " M file.txt\n", "diff:file.txt"},
      {"a deleted file opens its diff", " D file.txt\n", "diff:file.txt"},
      {"an untracked file opens itself", "?? file.txt\n", "file:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RepoView r;
    // The status is set by hand and the files on disk stay as cloned, so each kind of change is
    // tried without making it.
    r.app.gitStatus = parsePorcelain(c.porcelain);
    r.app.notify();
    r.settle();
    r.click(1, false);
    ASSERT_TRUE(waitUntil([&] { return r.app.activeTab() != nullptr; }));
    EXPECT_TRUE(r.app.activeTab()->id().startsWith(c.opens)) << r.app.activeTab()->id().toStdString();
    // One click has to call the hook exactly once.
    EXPECT_EQ(r.opened, 1);
    const auto menu = r.view->rowMenu(r.app.gitStatus->changes[0]);
    QStringList labels;
    for (const auto& e : menu) labels << (e.isDivider() ? "-" : e.label);
    // A change marked as deleted must not offer to open the file, while staging stays on offer.
    const bool deleted = r.app.gitStatus->changes[0].kind == ChangeKind::deleted;
    EXPECT_EQ(labels.contains("Open File"), !deleted);
    EXPECT_TRUE(labels.contains("Stage"));
  }
}

// The dialog the view opened, answered: the field filled when given, then the button pressed.
bool answerDialog(QWidget* window, const QString& button, const std::optional<QString>& field = std::nullopt) {
  DialogRoute* route = nullptr;
  if (!waitUntil([&] {
        // A dialog that is closing can still be among the children, so it is passed over. If
        // several qualify, the last one found is used.
        for (DialogRoute* r : window->findChildren<DialogRoute*>())
          if (r->isVisible() && !r->closing()) route = r;
        return route != nullptr;
      }))
    return false;
  // A field value for a dialog without a line edit counts as failure, so a wrong dialog is not
  // answered by accident.
  if (field) {
    auto* edit = route->findChild<QLineEdit*>();
    if (!edit) return false;
    edit->setText(*field);
  }
  for (TarnButton* b : route->findChildren<TarnButton*>())
    if (b->params().label == button) {
      // True means that the button was clicked, not that its work is done; callers wait for the
      // outcome themselves.
      QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
      return true;
    }
  return false;
}

// Runs the entry of the menu the view opened.
bool pickFromMenu(const QString& label) {
  if (!waitUntil([] { return shownMenu() != nullptr; })) return false;
  // An entry that is disabled or has no action is treated as absent, which is how a test finds
  // that something cannot be picked.
  for (const MenuEntry& e : shownMenu()->rows())
    if (e.label == label && e.action && e.enabled) {
      // Copied before the menu closes, because closing may destroy the entry that e refers to.
      const auto action = e.action;
      closeShownMenu();
      action();
      return true;
    }
  // The menu is still open at this point, so a caller that expects false has to close it.
  return false;
}

TEST(SourceControlView, BranchesDiscardAndPullOnARealRepository) {
  struct Case {
    const char* what;
    std::function<bool(RepoView&)> act;
    // The last three fields describe the state to wait for and the notices to compare. An empty
    // list means that no notice may appear, as when a blank branch name is entered.
    QString branch;     // afterwards
    QString fileText;   // of file.txt afterwards
    QStringList toasts;
  };
  const Case cases[] = {
      {"switching to another branch",
       [](RepoView& r) {
         r.view->openBranchMenu(QPoint(10, 10));
         return pickFromMenu("side");
       },
       "side", "one\n", {"Switched to side."}},
      {"the current branch cannot be picked",
       [](RepoView& r) {
         r.view->openBranchMenu(QPoint(10, 10));
         // Here the pick has to fail. The comma expression then closes the menu left open and
         // yields true, so the step counts as done.
         return !pickFromMenu("main") && (closeShownMenu(), true);
       },
       "main", "one\n", {}},
      {"creating a branch",
       [](RepoView& r) {
         r.view->openBranchMenu(QPoint(10, 10));
         // The blanks around the name are there to be trimmed: the branch is expected as
         // feature/x.
         return pickFromMenu("New Branch…") && answerDialog(r.view.get(), "Create", "  feature/x ");
       },
       "feature/x", "one\n", {"Switched to a new branch feature/x."}},
      {"a blank branch name creates nothing",
       [](RepoView& r) {
         r.view->openBranchMenu(QPoint(10, 10));
         return pickFromMenu("New Branch…") && answerDialog(r.view.get(), "Create", "   ");
       },
       "main", "one\n", {}},
      {"discarding a change, confirmed",
       [](RepoView& r) {
         git_test::write(r.work, "file.txt", "changed\n");
         // The status has to be read again after the write, or changes[0] would not exist yet.
         run(r.app.refreshGit());
         for (const MenuEntry& e : r.view->rowMenu(r.app.gitStatus->changes[0]))
           if (e.label == "Discard Changes") e.action();
         return answerDialog(r.view.get(), "Discard");
       },
       "main", "one\n", {}},
      {"discarding a change, cancelled",
       [](RepoView& r) {
         git_test::write(r.work, "file.txt", "changed\n");
         run(r.app.refreshGit());
         for (const MenuEntry& e : r.view->rowMenu(r.app.gitStatus->changes[0]))
           if (e.label == "Discard Changes") e.action();
         // The confirmation is turned down, so the edited text must still be in the file.
         return answerDialog(r.view.get(), "Cancel");
       },
       "main", "changed\n", {}},
      {"pulling from the header",
       [](RepoView& r) {
         const QString other = r.home.path("other");
         // A second clone plays the other user: it commits and pushes, which leaves the working
         // copy one commit behind.
         git(r.home.path(""), {"clone", "-q", r.remote, other});
         git_test::write(other, "file.txt", "from upstream\n");
         git(other, {"commit", "-q", "-am", "upstream"});
         git(other, {"push", "-q"});
         // The status compares with the last fetched state of the remote, so without this fetch
         // the new commit would not be known.
         git(r.work, {"fetch", "-q"});
         run(r.app.refreshGit());
         r.settle();
         QWidget* pull = r.view->header()->actions().last();
         QTest::mouseClick(pull, Qt::LeftButton, {}, pull->rect().center());
         return true;
       },
       "main", "from upstream\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RepoView r;
    // Made at the current commit, so switching to it leaves file.txt at "one".
    git(r.work, {"branch", "side"});
    QStringList toasts;
    QObject::connect(&r.app, &AppState::noticePosted, [&](const Notice& n) { toasts << n.text(); });
    ASSERT_TRUE(c.act(r));
    // Git runs on after act() returns, so the branch and the file's text are polled along with the
    // busy flag until they match.
    ASSERT_TRUE(waitUntil([&] {
      return !r.app.gitBusy && r.app.gitStatus && r.app.gitStatus->branch == c.branch &&
             testing_support::readFile(r.work + "/file.txt") == c.fileText.toUtf8();
    }));
    r.settle();
    // For a pull the branch and the file decide; its notices are not compared.
    if (QString(c.what) != "pulling from the header") {
      EXPECT_EQ(toasts, c.toasts);
    }
  }
}

}  // namespace
