// The diff page over a real repository: what it compares, how it lists and
// wraps, and what its selection copies.
#include "ui/pages/diff_page.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QTest>

#include "../../git/git_test_support.h"
#include "../../workbench/workbench_fixture.h"
#include "core/file_names.h"
#include "editor/code_controller.h"
#include "git/git_cli.h"
#include "support/event_loop.h"
#include "workbench/editor_tab.h"
#include "workspace/fs_io.h"

using git_test::git;
using testing_support::run;
using testing_support::waitUntil;

namespace {

// A repository whose last commit holds file.txt with three lines.
struct Repo {
  git_test::GitHome home;
  // Members are built in the order written, and each needs the one before: the repository is made
  // by `home`, and `app` refers into `w`.
  QString work = home.repo("work", "one\ntwo\nthree\n");
  Workbench w;
  AppState& app = *w.app;
  explicit Repo(bool backend = true) {
    run(app.openWorkspace(std::make_shared<IoFs>(work)));
    // Opening the workspace does not set the backend at once. The wait lets the app set its own
    // first; a backend put in earlier could be overwritten by that later assignment.
    EXPECT_TRUE(waitUntil([&] { return app.gitBackend != nullptr; }));
    // With `backend` false the pointer stays null although the folder is a real repository, which
    // is what the case without a backend needs.
    app.gitBackend = backend ? run(GitCli::forWorkspace(app.fs, GitContext{})) : nullptr;
  }
  // Hands back a shown page whose first comparison has ended, in a listing or in a failure, so
  // callers check shows() before they touch listing(). The caller owns the page, and it must go
  // before the Repo whose app it uses.
  std::unique_ptr<DiffPage> page(const QString& path) {
    auto made = std::make_unique<DiffPage>(app, DiffTab(path));
    made->resize(600, 400);
    made->show();
    EXPECT_TRUE(waitUntil([&] { return made->shows() != DiffPage::Shows::loading; }));
    return made;
  }
};

// "-3" for a removed line numbered 3 on the old side, "+2" for an added one, " 1/1" for a kept one.
QStringList listed(const DiffListing& l) {
  QStringList out;
  for (const DiffLine& d : l.lines()) {
    // The text is filled in last: a "%1" inside a source line would otherwise be taken for a
    // placeholder by a later arg().
    if (d.op == DiffOp::removed) out << QString("-%1 %2").arg(*d.oldLine).arg(d.text);
    if (d.op == DiffOp::added) out << QString("+%1 %2").arg(*d.newLine).arg(d.text);
    // An empty line still leaves the space after its numbers, so the last line of a text ending in
    // a line feed reads " 4/4 " and expected strings must keep that space.
    if (d.op == DiffOp::same) out << QString(" %1/%2 %3").arg(*d.oldLine).arg(*d.newLine).arg(d.text);
  }
  return out;
}

TEST(DiffPage, ComparesTheCommittedTextWithTheCurrentOne) {
  struct Case {
    const char* what;
    bool backend;
    // Runs after the workspace is open and before the page is made, so the first comparison
    // already sees the change.
    std::function<void(Repo&)> prepare;
    QString path;
    QStringList lines;
  };
  // The committed "one\ntwo\nthree\n" counts as four lines, the last one empty, which is why the
  // lists end in a line without text, such as " 4/4 " or "-4 ".
  const Case cases[] = {
      {"a changed line", true, [](Repo& r) { git_test::write(r.work, "file.txt", "one\nTWO\nthree\n"); }, "file.txt",
       {" 1/1 one", "-2 two", "+2 TWO", " 3/3 three", " 4/4 "}},
      {"a deleted file that is not open: every line removed", true,
       [](Repo& r) { QFile::remove(r.work + "/file.txt"); }, "file.txt", {"-1 one", "-2 two", "-3 three", "-4 "}},
      {"a file not in the last commit: every line added", true,
       [](Repo& r) { git_test::write(r.work, "new.txt", "a\nb\n"); }, "new.txt", {"+1 a", "+2 b", "+3 "}},
      {"without a backend: every line added", false, [](Repo&) {}, "file.txt", {"+1 one", "+2 two", "+3 three", "+4 "}},
      {"an open tab's unsaved edits, not the disk", true,
       [](Repo& r) {
         // The edit goes to the tab's controller and is not saved, so the disk still equals the
         // commit. A page that read the disk would list four kept lines and no "+1 zero".
         run(r.app.openFile(r.work + "/file.txt"));
         r.app.activeFile()->controller->replace(0, 0, "zero\n", EditKind::Typing);
       },
       "file.txt", {"+1 zero", " 1/2 one", " 2/3 two", " 3/4 three", " 4/5 "}},
      {"identical texts: nothing tinted", true, [](Repo&) {}, "file.txt", {" 1/1 one", " 2/2 two", " 3/3 three", " 4/4 "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Repo r(c.backend);
    c.prepare(r);
    auto page = r.page(c.path);
    // listing() is dereferenced next, so a failed comparison must stop here; its reason is printed
    // with the case named by the trace.
    ASSERT_EQ(page->shows(), DiffPage::Shows::listing) << page->failure().toStdString();
    EXPECT_EQ(listed(*page->listing()), c.lines);
  }
}

// Fails every read of the committed text.
class FailingBackend : public FakeGitBackend {
 public:
  FailingBackend() : FakeGitBackend("git") {}
  QCoro::Task<std::optional<QString>> committedText(QString) override {
    co_await asynckit::nextLoopTurn();
    // This text ends up behind "Couldn't show the changes: " in failure(), so the test that uses
    // this class depends on its wording.
    throw std::runtime_error("bad object HEAD");
  }
};

// A name that is not UTF-8 compares its own file, not nothing: "bad" U+FFFD
// ".txt" names neither file, and a file beside it reads the same as text.
TEST(DiffPage, ANameThatIsNotUtf8ComparesItsOwnFile) {
  Repo r;
  const QByteArray root = QFile::encodeName(r.work);
  const auto put = [&](const QByteArray& name, const QByteArray& text) {
    QFile f;
    // Opened by its raw bytes, because a QString decoded as UTF-8 could not carry 0xff or 0xfe. In
    // the names below the dot ends the hex escape, so "\xff.txt" is one byte and then ".txt".
    const int fd = ::open(QByteArray(root + '/' + name).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // The QFile takes over the descriptor and closes it when the lambda returns, so the text is on
    // disk before git reads it. A failed ASSERT leaves only this lambda, not the test.
    ASSERT_TRUE(f.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
    f.write(text);
  };
  put("bad\xff.txt", "alpha\n");
  // The neighbour has another text, so a page that mixed the two up would list "beta" instead of
  // "alpha".
  put("bad\xfe.txt", "beta\n");
  git(r.work, {"add", "-A"});
  git(r.work, {"commit", "-q", "-m", "names"});
  put("bad\xff.txt", "alpha changed\n");
  const auto page = r.page(nameFromBytes("bad\xff.txt"));
  ASSERT_EQ(page->shows(), DiffPage::Shows::listing) << page->failure().toStdString();
  EXPECT_EQ(listed(*page->listing()), (QStringList{"-1 alpha", "+1 alpha changed", " 2/2 "}));
}

TEST(DiffPage, AFailedReadShowsOnlyWhy) {
  Repo r;
  // Swapped in before the page exists, so its first read of the committed text already fails.
  r.app.gitBackend = std::make_shared<FailingBackend>();
  auto page = r.page("file.txt");
  EXPECT_EQ(page->shows(), DiffPage::Shows::failed);
  EXPECT_EQ(page->failure(), "Couldn't show the changes: bad object HEAD");
  // isVisible() is also false below a hidden parent. page() has shown the page itself, so false
  // here means that the header was hidden inside it.
  EXPECT_FALSE(page->header()->isVisible());
}

// Timers of the page's hidden parts: none should run once the comparison shows.
QStringList hiddenTimers(QWidget& page) {
  QStringList out;
  for (QObject* o : page.findChildren<QObject*>()) {
    QObject* owner = o;
    while (owner && !owner->isWidgetType()) owner = owner->parent();
    // The cast is sound because the loop stops only at a widget or at null.
    auto* widget = static_cast<QWidget*>(owner);
    if (!widget || widget->isVisible()) continue;
    if (!QAbstractEventDispatcher::instance()->registeredTimers(o).isEmpty())
      out << QString::fromLatin1(o->metaObject()->className());
  }
  return out;
}

TEST(DiffPage, TheBusyRingTurnsOnlyWhileTheComparisonRuns) {
  Repo r;
  auto page = r.page("file.txt");
  ASSERT_EQ(page->shows(), DiffPage::Shows::listing);
  EXPECT_EQ(hiddenTimers(*page), QStringList()) << "a hidden ring that turns wakes the loop every frame";
}

TEST(DiffPage, RefreshComparesAgain) {
  Repo r;
  auto page = r.page("file.txt");
  ASSERT_EQ(page->listing()->lines().size(), 4) << "the text ends in a line feed: an empty last line";
  git_test::write(r.work, "file.txt", "one\ntwo\nthree\nfour\n");
  // load() only starts the comparison. The state is checked before the event loop runs again, so
  // the page must turn to loading within the call itself.
  page->load();
  EXPECT_EQ(page->shows(), DiffPage::Shows::loading);
  ASSERT_TRUE(waitUntil([&] { return page->shows() == DiffPage::Shows::listing; }));
  EXPECT_TRUE(listed(*page->listing()).contains("+4 four"));
}

// The pointer is taken by value and so lives in the coroutine's frame: the backend survives every
// suspension even if the app drops its own. Status comes first because staging needs its changes,
// and the commit waits until staging has ended.
QCoro::Task<std::optional<QString>> commitAll(std::shared_ptr<GitBackend> git) {
  QCoro::Task<GitStatus> reading = git->status();
  const GitStatus status = co_await std::move(reading);
  QCoro::Task<void> staging = git->stageChanges(status.changes);
  co_await std::move(staging);
  QCoro::Task<void> committing = git->commit(QStringLiteral("Add four"));
  co_await std::move(committing);
  co_return std::nullopt;
}

// A commit made while the page shows (from the Source Control view) ends the diff it showed.
TEST(DiffPage, ACommitMadeElsewhereIsFollowed) {
  Repo r;
  git_test::write(r.work, "file.txt", "one\ntwo\nthree\nfour\n");
  run(r.app.refreshGit());
  auto page = r.page("file.txt");
  ASSERT_TRUE(listed(*page->listing()).contains("+4 four"));
  // The commit goes through the app and the test never calls load(), so the page has to notice the
  // change by itself.
  ASSERT_TRUE(run(r.app.gitRun(&commitAll)));
  // Right after the commit the old listing may still stand, so the state alone proves nothing. "
  // 4/4 four" appears only when the committed side holds the line too.
  ASSERT_TRUE(waitUntil([&] {
    return page->shows() == DiffPage::Shows::listing && listed(*page->listing()).contains(" 4/4 four");
  }));
}

TEST(DiffPage, ALongLineWrapsInItsRowAndOnlyRowsInViewArePainted) {
  Repo r;
  QByteArray text;
  for (int i = 0; i < 2000; ++i) text += "line " + QByteArray::number(i) + "\n";
  text.insert(0, QByteArray(400, 'x') + "\n");
  git_test::write(r.work, "file.txt", text);
  auto page = r.page("file.txt");
  DiffListing* l = page->listing();
  // Found by its length instead of assumed, since removed lines of the committed text may come
  // before it in the listing.
  qsizetype longLine = -1;
  for (qsizetype i = 0; i < l->lines().size(); ++i)
    if (l->lines()[i].text.size() == 400) longLine = i;
  ASSERT_GE(longLine, 0);
  const int wide = l->rowMap().rowsOf(longLine);
  EXPECT_GT(wide, 1) << "the long line takes several rows";
  EXPECT_EQ(l->rowMap().rowsOf(longLine + 1), 1);
  // Every other line takes one row: 10 lines of which one wraps into 5 rows would give 9 + 5 = 14.
  EXPECT_EQ(l->rowMap().totalRows(), l->lines().size() - 1 + wide);
  // Only the line longer than a row was measured (once for each width it was laid out at):
  // the listing, hidden behind the spinner until the answer came, waited for its own width.
  EXPECT_LE(l->measuredLines(), 2) << "of " << l->lines().size();
  page->resize(1200, 400);
  QApplication::processEvents();
  EXPECT_LT(l->rowMap().rowsOf(longLine), wide) << "a wider page wraps it into fewer rows";
  // repaint() paints before it returns, so the count read next belongs to this paint at the new
  // width.
  l->viewport()->repaint();
  // Without this lower bound a listing that painted nothing would pass the next check.
  EXPECT_GT(l->paintedLines(), 0);
  EXPECT_LT(l->paintedLines(), 40) << "of " << l->lines().size();
}

TEST(DiffPage, TheSelectionCopiesWholeLineTexts) {
  Repo r;
  git_test::write(r.work, "file.txt", "one\nTWO\nthree\n");
  auto page = r.page("file.txt");
  DiffListing* l = page->listing();
  // Half a row height is the middle of the first row and 2.5 the middle of the third: with rows of
  // 20 px, y is 10 and 50. The rows between are "one", the removed "two" and the added "TWO".
  const QPoint first(200, int(l->rowHeight() / 2));
  const QPoint third(200, int(l->rowHeight() * 2.5));
  QTest::mousePress(l->viewport(), Qt::LeftButton, {}, first);
  // Built by hand because a drag is a move with no button of its own, while the left one is listed
  // as held.
  QMouseEvent drag(QEvent::MouseMove, QPointF(third), QPointF(l->viewport()->mapToGlobal(third)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(l->viewport(), &drag);
  QTest::mouseRelease(l->viewport(), Qt::LeftButton, {}, third);
  EXPECT_EQ(l->selectedText(), "one\ntwo\nTWO");
  QTest::keySequence(l, QKeySequence::Copy);
  // The copy holds the bare texts, without line numbers or signs for removed and added.
  EXPECT_EQ(QApplication::clipboard()->text(), "one\ntwo\nTWO");
}

}  // namespace
