// The review page: which files it lists and how (counts, letters, decisions), its header,
// the selection, the empty state, and the read of a worktree card's changes.
#include "ui/agents/review_page.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <QStackedLayout>
#include <QTest>

#include "../../agents/git_fixture.h"
#include "review_fixture.h"
#include "support/files.h"
#include "ui/agents/card_review.h"
#include "ui/agents/change_card.h"
#include "ui/agents/file_diff.h"
#include "ui/kit/empty_state.h"

namespace {

using testing_support::waitUntil;

// The true minus sign, U+2212. The summaries use it instead of a hyphen, and an expected text with
// "-" would not match.
const QString kMinus = QString(QChar(0x2212));

// Names the layer of the page's stack that is in front: the reading label's own text (progress or
// error), "empty", or "list" for whatever else is current. The empty state sits inside a wrapper,
// which is why its parent is compared.
QString shown(AgentReviewPage& page) {
  QWidget* current = page.findChild<QStackedLayout*>()->currentWidget();
  if (current == page.reading()) return page.reading()->text();
  if (current == page.empty()->parentWidget()) return "empty";
  return "list";
}

QStringList paths(const QList<ReviewFile>& files) {
  QStringList out;
  for (const ReviewFile& f : files) out << f.file->path;
  return out;
}

// One page is taken through its life without a card: empty, one draft, drafts and a transcript's
// change set together, then the selection by tab and by click. Each step builds on the files of
// the one before.
TEST(ReviewPage, WhatItListsAndHowTheHeaderCountsIt) {
  ReviewWindow win;
  AgentReviewTab tab(std::nullopt, std::nullopt, "claude-code");
  AgentReviewPage page(win.app, tab);
  EXPECT_EQ(shown(page), "empty");
  EXPECT_EQ(page.empty()->titleLabel()->text(), "Nothing to review");

  // "2" becomes "X", "3" without a line feed becomes "3" with one, and "4" is new. That makes
  // three lines added (X, 3, 4) and two removed (2, 3).
  ProposedFilePtr a = win.draft("src/a.txt", "1\n2\n3", "1\nX\n3\n4");
  page.refresh();
  EXPECT_EQ(shown(page), "list");
  EXPECT_EQ(page.list()->title(), "Changes to review");
  EXPECT_EQ(page.list()->summary(), "1 file   +3 " + kMinus + "2");  // the last line gained its feed

  // A change set of the transcript that holds the draft's file again and one of its own.
  ProposedFilePtr b = win.draft("b.txt", "", "new", "codex", true);
  auto loose = std::make_shared<ProposedFile>();
  loose->path = "c.txt";
  loose->base = "x\ny";
  loose->draft = "x";
  AgentSession* session = win.engine().newSession("claude-code", std::nullopt, false, std::nullopt);
  auto set = std::make_shared<AgentChangeSet>();
  // The set names the draft's very object a second time. The list below still has it once, drafts
  // first and the transcript's own file last.
  set->files = {loose, a};
  session->items.append(set);
  win.engine().setSelected(session);
  page.refresh();
  EXPECT_EQ(paths(page.files()), QStringList({"src/a.txt", "b.txt", "c.txt"}));
  // src/a.txt gives +3 and 2 removed, b.txt +1 and none, c.txt +1 and 2 removed, because its "x"
  // loses the line feed it had before "y". Together that is +5 and 4 removed.
  EXPECT_EQ(page.list()->summary(), "3 files   +5 " + kMinus + "4");
  const TarnColors c = win.app.colors();
  EXPECT_EQ(ReviewFileList::badge(c, ReviewFile{a}), std::pair(QString("M"), c.accent()));
  EXPECT_EQ(ReviewFileList::badge(c, ReviewFile{b}), std::pair(QString("A"), c.success()));
  // The second value marks the row as deleted, and that decides the letter whatever the file
  // itself says: the same file was an M above.
  EXPECT_EQ(ReviewFileList::badge(c, ReviewFile{a, true}), std::pair(QString("D"), c.error()));

  // The tab's path picks the row; a path not listed picks the first.
  tab.show("c.txt");
  page.refresh();
  EXPECT_EQ(page.list()->selected(), 2);
  EXPECT_EQ(page.diff()->file().file, loose);
  tab.show("gone.txt");
  page.refresh();
  EXPECT_EQ(page.list()->selected(), 0);
  EXPECT_EQ(page.diff()->file().file, a);

  // A click on a row points the tab there; the page follows.
  page.resize(900, 500);
  page.show();
  // The row's rectangle is needed next, so the shown page gets its layout done first.
  QCoreApplication::processEvents();
  const QRect row = page.list()->rowRect(1);
  QTest::mouseClick(page.list(), Qt::LeftButton, {}, row.center());
  EXPECT_EQ(tab.path, "b.txt");
  // Nobody calls refresh here: the click changes the tab, and the page picks that up on its own.
  ASSERT_TRUE(waitUntil([&] { return page.diff()->file().file == b; }));
}

TEST(ReviewPage, CountsOfDeletedNewAndBinaryRows) {
  auto file = [](QString base, QString draft) {
    auto f = std::make_shared<ProposedFile>();
    f->base = std::move(base);
    f->draft = std::move(draft);
    return f;
  };
  // A deleted file counts each line of its base as removed, so "a\nb\nc" gives 0 and 3, while an
  // empty base has no line to remove. A binary row counts nothing, though its two texts differ.
  const struct {
    const char* what;
    ReviewFile row;
    std::pair<int, int> counts;
  } cases[] = {
      {"deleted", {file("a\nb\nc", ""), true}, {0, 3}},
      {"deleted and empty", {file("", ""), true}, {0, 0}},
      {"new", {file("", "a\nb"), false}, {2, 0}},
      {"changed", {file("a\nb", "a\nc"), false}, {1, 1}},
      {"binary", {file("a", QString("x") + QChar(0) + "y"), false, true, true}, {0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(reviewCounts(c.row), c.counts) << c.what;
  // The search for a zero character covers the first 8000 characters. At index 7999 it is the last
  // one looked at and is found; at index 8000 it lies just beyond.
  EXPECT_TRUE(looksBinary(QString(7999, u'a') + QChar(0)));
  EXPECT_FALSE(looksBinary(QString(8000, u'a') + QChar(0)));
}

// The change card, the card's review bar, the review list and the diff's header all count
// a file as `git diff --numstat` does.
TEST(ReviewPage, EveryCountOfAFileIsGits) {
  // Git itself gives the expected numbers, so the cases carry none. For the case where the last
  // line gains its line feed, b and c go and X, Y, c and d come: 4 added, 2 removed.
  QTemporaryDir dir;
  const struct {
    const char* what;
    const char* base;
    const char* draft;
  } cases[] = {
      {"a new file of one line", "", "x\n"},
      {"a last line gains its line feed", "a\nb\nc", "a\nX\nY\nc\nd\n"},
      {"the last line feed dropped", "a\nb\n", "a\nB"},
      {"a line changed", "a\nb\nc\n", "a\nB\nc\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReviewWindow win;
    // An empty base marks the draft as a new file.
    ProposedFilePtr file = win.draft("f.txt", c.base, c.draft, QStringLiteral("claude-code"), !*c.base);
    AgentTask& task = win.owner(file);
    testing_support::writeFile(dir.filePath("old"), c.base);
    testing_support::writeFile(dir.filePath("new"), c.draft);
    QProcess git;
    // With --no-index git compares two plain files outside any repository. It then exits with 1
    // when they differ, so the exit code is no sign of failure and the output is checked instead.
    git.start("git", {"diff", "--no-index", "--numstat", dir.filePath("old"), dir.filePath("new")});
    ASSERT_TRUE(git.waitForFinished(20000));
    // A numstat line is the added count, a tab, the removed count, a tab and the names, so the
    // first two pieces are the numbers.
    const QStringList numbers = QString::fromUtf8(git.readAllStandardOutput()).split('\t');
    ASSERT_GE(numbers.size(), 2);
    const std::pair<int, int> theirs(numbers[0].toInt(), numbers[1].toInt());
    EXPECT_EQ(changeCounts(*file), theirs);
    EXPECT_EQ(reviewCounts(ReviewFile{file}), theirs);
    const QString plusMinus =
        "+" + QString::number(theirs.first) + " " + kMinus + QString::number(theirs.second);
    // The card's bar puts two spaces before the counts, the list three; the counts themselves must
    // be the same text.
    EXPECT_EQ(CardReview(win.app, task.id).summary(), "1 file  " + plusMinus);
    AgentReviewTab tab(std::nullopt, task.id, "claude-code");
    AgentReviewPage page(win.app, tab);
    EXPECT_EQ(page.list()->summary(), "1 file   " + plusMinus);
    ASSERT_TRUE(page.diff());
    const QList<QLabel*> labels = page.diff()->header()->findChildren<QLabel*>();
    QStringList texts;
    // The labels may hold rich text, so markup is stripped before comparing. One label has to hold
    // exactly the counts and nothing else.
    for (QLabel* label : labels) texts << QTextDocumentFragment::fromHtml(label->text()).toPlainText();
    EXPECT_TRUE(texts.contains(plusMinus)) << texts.join(u'|').toStdString();
  }
}

// A name an agent chose cannot read as another: the controls that reorder text show as codes
// in the list, the diff's header and its tooltip.
TEST(ReviewPage, ControlsInAnAgentsFileNameShowAsCodes) {
  ReviewWindow win;
  // U+2067 starts a right-to-left isolate and U+202E forces right-to-left order. Drawn raw, the
  // characters after the override run backwards, and "gnp.sh" would read as "hs.png": a script
  // that looks like a picture.
  const QString path = QString("bin") + QChar(0x2067) + "/report" + QChar(0x202E) + "gnp.sh";
  win.draft(path, "", "echo hi\n", QStringLiteral("claude-code"), true);
  AgentReviewTab tab(path, std::nullopt, "claude-code");
  AgentReviewPage page(win.app, tab);
  ASSERT_EQ(page.list()->files().size(), 1);
  // The file name comes first, then its folder without the slash. Each part has its own control
  // character, so both are checked.
  const std::pair<QString, QString> names("report[U+202E]gnp.sh", "bin[U+2067]");
  EXPECT_EQ(page.list()->rowNames(0), names);
  ASSERT_TRUE(page.diff());
  const QString shownPath = "bin[U+2067]/report[U+202E]gnp.sh";
  EXPECT_EQ(page.diff()->headline(), "New file " + shownPath + " from " + win.name("claude-code"));
  TextRuns* line = page.diff()->header()->findChild<TextRuns*>();
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->text().contains(shownPath)) << line->text().toStdString();
  EXPECT_TRUE(line->toolTip().contains(shownPath));
}

TEST(ReviewPage, ACardsFilesOrAllWhenTheCardIsGone) {
  ReviewWindow win;
  ProposedFilePtr mine = win.draft("a.txt", "1", "2");
  ProposedFilePtr other = win.draft("b.txt", "1", "3");
  AgentTask& task = win.owner(mine, "Fix the parser");
  AgentReviewTab tab(std::nullopt, task.id, "claude-code");
  AgentReviewPage page(win.app, tab);
  EXPECT_EQ(paths(page.files()), QStringList{"a.txt"});
  EXPECT_EQ(page.list()->title(), "Fix the parser");
  // No card has this id. The page then lists both drafts instead of coming up empty, as when a
  // card is removed while its tab is open.
  AgentReviewTab gone(std::nullopt, QString("t99"), "claude-code");
  AgentReviewPage all(win.app, gone);
  EXPECT_EQ(paths(all.files()), QStringList({"a.txt", "b.txt"}));
}

// A worktree card: its changes read from its own worktree against its base commit.
struct WorktreeCard {
  // Declared before tree, whose initial value asks this window's folder for a path.
  ReviewWindow win;
  QString tree = win.folder.path("tree");
  QString base;
  AgentTask* task = nullptr;
  WorktreeCard() {
    QDir().mkpath(tree);
    git_fixture::write(tree + "/kept.txt", "one\ntwo\n");
    git_fixture::write(tree + "/gone.txt", "a\nb\n");
    git_fixture::write(tree + "/pic.bin", "plain\n");
    // The order matters: the files written so far form the base commit, and the edits below it
    // give one change of each kind: modified, deleted, added and turned binary.
    git_fixture::init(tree);
    base = QString::fromUtf8(git_fixture::must(tree, "git rev-parse HEAD")).trimmed();
    git_fixture::write(tree + "/kept.txt", "one\nTWO\n");
    QFile::remove(tree + "/gone.txt");
    git_fixture::write(tree + "/added.txt", "new\n");
    // The explicit length carries the array past its first zero byte, where the bare literal would
    // be cut to "PNG".
    git_fixture::write(tree + "/pic.bin", QByteArray("PNG\0\0data", 10));
    task = &win.app.tasks().create("Split it", "manual", "Split it", QString("codex"), {}, TaskPlace::worktree);
    task->worktree = tree;
    task->base = base;
  }
};

TEST(ReviewPage, AWorktreeCardIsReadOnceAndShowsNewDeletedAndBinaryFiles) {
  WorktreeCard card;
  AgentReviewTab tab(std::nullopt, card.task->id, "codex");
  AgentReviewPage page(card.win.app, tab);
  // Checked before any event is processed, so the read started by the page cannot have delivered
  // its result yet.
  EXPECT_EQ(shown(page), QString("Reading the changes\u2026"));
  ASSERT_TRUE(waitUntil([&] { return shown(page) == "list"; }));
  const QList<ReviewFile> files = page.files();
  // The list comes sorted by path, so the indexes below are fixed: 0 added, 1 deleted, 2 changed,
  // 3 binary.
  ASSERT_EQ(paths(files), QStringList({"added.txt", "gone.txt", "kept.txt", "pic.bin"}));
  EXPECT_TRUE(files[0].file->isNew);
  EXPECT_TRUE(files[1].deleted);
  EXPECT_EQ(reviewCounts(files[1]), std::pair(0, 2));  // "a\nb\n", as git counts it
  EXPECT_TRUE(files[3].binary);
  for (const ReviewFile& f : files) EXPECT_TRUE(f.fromWorktree) << f.file->path.toStdString();
  // For files in a card's worktree the diff offers no decision of its own and sends the reader to
  // the card.
  EXPECT_EQ(page.diff()->controls(), QStringList{"Accept on the card"});
  // Rebuilds read nothing again.
  page.refresh();
  EXPECT_FALSE(page.readingWorktree());
}

TEST(ReviewPage, AFailedWorktreeReadShowsItsErrorAndIsTriedAgainAtTheNextPointing) {
  WorktreeCard card;
  const QString good = card.task->base.value();
  // Well formed as a commit hash but naming no commit of this repository, so the read starts
  // normally and fails in git.
  card.task->base = QString("0123456789abcdef0123456789abcdef01234567");
  AgentReviewTab tab(std::nullopt, card.task->id, "codex");
  AgentReviewPage page(card.win.app, tab);
  ASSERT_TRUE(waitUntil([&] { return page.readError().has_value(); }));
  page.refresh();
  EXPECT_TRUE(shown(page).startsWith("Couldn't read the changes: ")) << shown(page).toStdString();
  EXPECT_FALSE(page.readingWorktree());
  // Not retried by itself: a refresh leaves the error where it is.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(page.readingWorktree());
  card.task->base = good;
  // Mending the base starts nothing by itself; pointing the tab at a file is what sets off the
  // second read. Its success also clears the stored error.
  tab.show("kept.txt");
  ASSERT_TRUE(waitUntil([&] { return shown(page) == "list"; }));
  EXPECT_FALSE(page.readError());
  EXPECT_EQ(page.diff()->file().file->path, "kept.txt");
}

}  // namespace
