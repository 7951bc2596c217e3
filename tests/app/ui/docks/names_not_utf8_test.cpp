// Files whose names are not UTF-8, in a real repository: two names that read
// alike as text stay two files from the explorer's rows and marks to the tabs,
// saves and Source Control rows (the diff page's test compares such a file).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QSet>
#include <QTest>

#include "../../git/git_test_support.h"
#include "../../workbench/workbench_fixture.h"
#include "core/file_names.h"
#include "editor/code_controller.h"
#include "git/git_cli.h"
#include "support/event_loop.h"
#include "ui/docks/explorer_tree.h"
#include "ui/docks/explorer_view.h"
#include "ui/docks/sidebar.h"
#include "ui/docks/source_control_view.h"
#include "ui/kit/menus.h"
#include "workbench/editor_tab.h"
#include "workspace/fs_io.h"

using git_test::git;
using testing_support::run;
using testing_support::waitUntil;

namespace {

// One file of the repository: its name as raw bytes, the content that gets committed, and the
// content written over it afterwards. An empty now leaves the file unchanged, so git should not
// list it.
struct Name {
  const char* what;
  QByteArray bytes;
  QByteArray committed;
  std::optional<QByteArray> now;  // changed on disk after the commit
};

// Both read as "bad" U+FFFD ".txt" through QFile, and so does the real U+FFFD.
const Name kNames[] = {
    {"a Latin-1 byte, changed", "bad\xff.txt", "alpha\n", "alpha changed\n"},
    {"another byte, unchanged", "bad\xfe.txt", "beta\n", std::nullopt},
    {"a real U+FFFD, unchanged", "bad\xef\xbf\xbd.txt", "gamma\n", std::nullopt},
};

// Uses the system calls because they take the name as bytes, with no conversion to text that could
// merge two names. A short write counts as failure.
bool putRaw(const QByteArray& path, const QByteArray& data) {
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, data.constData(), size_t(data.size())) == data.size();
  ::close(fd);
  return ok;
}

// Reads at most 4096 bytes in one call, plenty for these contents. A file that cannot be opened or
// read gives an empty array, which then fails the comparison.
QByteArray getRaw(const QByteArray& path) {
  QByteArray data(4096, '\0');
  const int fd = ::open(path.constData(), O_RDONLY);
  const ssize_t n = fd < 0 ? 0 : ::read(fd, data.data(), size_t(data.size()));
  if (fd >= 0) ::close(fd);
  data.truncate(std::max<ssize_t>(n, 0));
  return data;
}

// The members build on each other in this order: the temporary home gives the working folder, and
// that gives its path in bytes. The sidebar comes last, so it is destroyed before the workbench
// whose app it uses.
struct Repo {
  git_test::GitHome home;
  QString work = home.repo("work");
  QByteArray root = QFile::encodeName(work);
  Workbench w;
  AppState& app = *w.app;
  std::unique_ptr<Sidebar> sidebar;

  // Commits all the files first and only then overwrites the changed one, so exactly one
  // modification is left for git to report. The checks are EXPECT because ASSERT returns from its
  // function, which a constructor does not allow.
  Repo() {
    for (const Name& n : kNames) EXPECT_TRUE(putRaw(root + '/' + n.bytes, n.committed)) << n.what;
    git(work, {"add", "-A"});
    git(work, {"commit", "-q", "-m", "names"});
    for (const Name& n : kNames)
      if (n.now) EXPECT_TRUE(putRaw(root + '/' + n.bytes, *n.now)) << n.what;
    run(app.openWorkspace(std::make_shared<IoFs>(work)));
    // Waits for the backend that opening the folder brings, so that it cannot arrive later and
    // replace the one set on the next line.
    EXPECT_TRUE(waitUntil([&] { return app.gitBackend != nullptr; }));
    app.gitBackend = run(GitCli::forWorkspace(app.fs, GitContext{}));
    run(app.refreshGit());
    w.settledChanges();
  }
  // nameFromBytes() has to give a different string for each of the three names; the tests count on
  // these paths being distinct.
  QString pathOf(const Name& n) const { return work + u'/' + nameFromBytes(n.bytes); }
  // Builds the sidebar on first use and keeps it, so a test without the explorer never creates
  // one. The app must already have its folder and git state, which the constructor sees to.
  ExplorerTree& tree() {
    if (!sidebar) {
      sidebar =
          std::make_unique<Sidebar>(app, SideView::explorer, SidebarHooks{.timers = w.timers.factory()});
      sidebar->resize(300, 600);
      sidebar->show();
      w.settledChanges();
    }
    return *sidebar->explorer()->tree();
  }
  // Looks the path up afresh on each call and gives -1 if no entry row has it.
  int rowOf(const QString& path) {
    const auto& rows = tree().rows();
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].kind == ExplorerRow::Kind::entry && rows[i].entry.path == path) return int(i);
    return -1;
  }
};

TEST(NamesNotUtf8, TheExplorerKeepsEachNameItsOwnFile) {
  Repo r;
  QSet<QString> paths;
  for (const Name& n : kNames) {
    SCOPED_TRACE(n.what);
    const int row = r.rowOf(r.pathOf(n));
    ASSERT_GE(row, 0);
    paths.insert(r.pathOf(n));
    // A change marks only its own row.
    EXPECT_EQ(r.tree().gitLetter(row), n.now ? "M" : "");
    run(r.app.openFile(r.pathOf(n)));
    const FileTab* tab = r.app.activeFile();
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->path, r.pathOf(n));
    // The contents differ from file to file, so a tab that opened a lookalike would show the wrong
    // text.
    EXPECT_EQ(tab->controller->text(), QString::fromUtf8(n.now.value_or(n.committed)));
  }
  // Fewer than three would mean that two names had become the same path.
  EXPECT_EQ(paths.size(), 3);

  // A save writes the bytes the tab was opened from, and no other file.
  FileTab* beta = r.app.fileTabAt(r.pathOf(kNames[1]));
  ASSERT_NE(beta, nullptr);
  // Replacing nothing at offset 0 is an insertion, so "beta" becomes "saved beta". The other two
  // files are read back to show that the save did not land on them.
  beta->controller->replace(0, 0, QStringLiteral("saved "));
  ASSERT_TRUE(run(r.app.save(beta)));
  EXPECT_EQ(getRaw(r.root + '/' + kNames[1].bytes), "saved beta\n");
  EXPECT_EQ(getRaw(r.root + '/' + kNames[0].bytes), "alpha changed\n");
  EXPECT_EQ(getRaw(r.root + '/' + kNames[2].bytes), "gamma\n");
}

TEST(NamesNotUtf8, SourceControlOpensTheFileThatChanged) {
  Repo r;
  ASSERT_TRUE(r.app.gitStatus);
  ASSERT_EQ(r.app.gitStatus->changes.size(), 1);
  const GitChange change = r.app.gitStatus->changes[0];
  // A change carries its path relative to the repository, while a file tab carries the full one.
  EXPECT_EQ(change.path, nameFromBytes(kNames[0].bytes));

  SourceControlView view(r.app, SourceControlHooks{});
  view.resize(300, 600);
  view.show();
  r.w.settledChanges();
  view.openChange(change);
  // The tab appears some time after the call, so the cast below has to wait for it.
  ASSERT_TRUE(waitUntil([&] { return r.app.activeTab() != nullptr; }));
  const auto* diff = dynamic_cast<const DiffTab*>(r.app.activeTab());
  ASSERT_NE(diff, nullptr);
  EXPECT_EQ(diff->path, nameFromBytes(kNames[0].bytes));

  // "Open File" of the row opens that file's own text.
  for (const MenuEntry& e : view.rowMenu(change))
    if (e.label == QStringLiteral("Open File")) e.action();
  // If no entry had the label, no action ran, and this wait is where the test fails.
  ASSERT_TRUE(waitUntil([&] { return r.app.activeFile() != nullptr; }));
  EXPECT_EQ(r.app.activeFile()->path, r.pathOf(kNames[0]));
  EXPECT_EQ(r.app.activeFile()->controller->text(), "alpha changed\n");
}

}  // namespace
