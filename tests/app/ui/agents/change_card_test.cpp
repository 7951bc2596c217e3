// The change card over the real engine: what each row shows in each state, the decisions and
// their undo on disk, the row of the file the review tab shows, and a refused undo's notice.
#include "ui/agents/change_card.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "cards_fixture.h"
#include "ui/agents/conversation_cards.h"
#include "ui/kit/buttons.h"
#include "workbench/editor_tab.h"

namespace {

using testing_support::run;
using testing_support::waitUntil;

// Sets the texts alone. Even with an empty base `isNew` stays at its default, so a test that wants
// the "new" word sets the flag itself.
ProposedFilePtr fileOf(const QString& path, const QString& base, const QString& draft) {
  auto f = std::make_shared<ProposedFile>();
  f->path = path;
  f->base = base;
  f->draft = draft;
  return f;
}

std::shared_ptr<AgentChangeSet> setOf(QList<ProposedFilePtr> files) {
  auto set = std::make_shared<AgentChangeSet>();
  set->files = std::move(files);
  return set;
}

TEST(ChangeCard, TheHeaderCountsFiles) {
  CardsWindow w;
  // 0, 1 and 3 cover the plural, the singular and an empty card, which still has its header.
  const struct {
    int files;
    const char* text;
  } cases[] = {{0, "0 files"}, {1, "1 file"}, {3, "3 files"}};
  for (const auto& c : cases) {
    QList<ProposedFilePtr> files;
    for (int i = 0; i < c.files; ++i) files << fileOf(QStringLiteral("f%1.txt").arg(i), "", "x\n");
    ChangeCard card(*w.app, setOf(files));
    EXPECT_EQ(card.countText(), c.text);
    EXPECT_EQ(card.rows().size(), c.files);
    // No review tab is open in this window, so there is nothing to highlight.
    EXPECT_FALSE(card.highlighted());
  }
}

TEST(ChangeCard, RowsByStateCountsAndAuthors) {
  CardsWindow w;
  const TarnColors c = w.app->colors();
  // The removed count is muted at zero and takes the error colour from one up, while the added
  // count keeps the success colour. From "a, b" to "a, B, C" one line goes and two come: +2 and
  // one removed.
  const struct {
    const char* what;
    QString base, draft;
    bool isNew;
    ChangeState state;
    bool conflict;
    // One entry for each draft line, with none for an unchanged line. The marks name each author
    // in the order met, here codex for "B" and then claude-code for "C".
    QList<std::optional<QString>> authors;
    QString added, removed;
    QRgb removedColor;
    // A pending file offers the two decisions, a decided one just "Undo". The conflict flag
    // changes the buttons while the file is pending; on the rejected row it changes nothing.
    QStringList buttons;
    QString decision;
    bool conflictWord;
    QStringList marks;
  } cases[] = {
      {"pending, lines added only", "a\nb\n", "a\nb\nc\n", false, ChangeState::pending, false, {}, "+1",
       "\u22120", c.muted(), {"Reject", "Accept"}, "", false, {}},
      {"pending, a line changed, two authors", "a\nb\n", "a\nB\nC\n", false, ChangeState::pending, false,
       {std::nullopt, QString("codex"), QString("claude-code")}, "+2", "\u22121", c.error(), {"Reject", "Accept"}, "",
       false, {"codex", "claude-code"}},
      {"a new file counts only added lines", "", "x\ny\n", true, ChangeState::pending, false, {}, "+2", "\u22120",
       c.muted(), {"Reject", "Accept"}, "", false, {}},
      {"a conflict offers the overwrite", "a\n", "b\n", false, ChangeState::pending, true, {}, "+1", "\u22121",
       c.error(), {"Reject", "Overwrite with the agent's"}, "", true, {}},
      {"accepted", "a\n", "b\n", false, ChangeState::accepted, false, {}, "+1", "\u22121", c.error(), {"Undo"},
       "Accepted", false, {}},
      {"rejected, a stale conflict shows no more", "a\n", "b\n", false, ChangeState::rejected, true, {}, "+1",
       "\u22121", c.error(), {"Undo"}, "Rejected", false, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ProposedFilePtr f = fileOf("src/deep/main.ts", k.base, k.draft);
    f->isNew = k.isNew;
    f->state = k.state;
    f->conflict = k.conflict;
    f->lineAuthors = k.authors;
    ChangeCard card(*w.app, setOf({f}));
    ASSERT_EQ(card.rows().size(), 1);
    ChangeRow* row = card.rows()[0];
    EXPECT_EQ(row->path()->text(), "src/deep/main.ts");
    EXPECT_EQ(row->newWord() != nullptr, k.isNew);
    EXPECT_EQ(row->added()->text(), k.added);
    EXPECT_EQ(row->removed()->text(), k.removed);
    EXPECT_EQ(row->removed()->palette().color(QPalette::WindowText).rgba(), k.removedColor);
    EXPECT_EQ(row->added()->palette().color(QPalette::WindowText).rgba(), c.success());
    EXPECT_EQ(row->buttons(), k.buttons);
    // A pending row has no decision word, so the null pointer is turned into an empty string to
    // fit the table.
    EXPECT_EQ(row->decisionWord() ? row->decisionWord()->text() : QString(), k.decision);
    EXPECT_EQ(row->conflictWord() != nullptr, k.conflictWord);
    // Most cases have no conflict word, and its tooltip can be read only where there is one.
    if (row->conflictWord()) {
      EXPECT_EQ(row->conflictWord()->toolTip(),
                "You (or another card) changed the same lines on disk. Reject, or overwrite them with the agent's.");
    }
    EXPECT_EQ(row->marks(), k.marks);
  }
}

// Uses Git itself as the measure, so it needs a `git` program on the path. The last case moves two
// of four lines: two are kept, and the other two count as both removed and added.
TEST(ChangeCard, CountsAgreeWithGitOnTextsThatEndWithALineFeed) {
  const struct {
    const char* what;
    const char* base;
    const char* draft;
  } cases[] = {
      {"a new file", "", "x\ny\n"},
      {"a deleted file", "a\nb\nc\n", ""},
      {"a line added at the end", "a\nb\n", "a\nb\nc\n"},
      {"a line changed", "a\nb\nc\n", "a\nB\nc\n"},
      {"an empty line added", "a\n", "a\n\n"},
      {"moved lines", "a\nb\nc\nd\n", "c\nd\na\nb\n"},
  };
  QTemporaryDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::writeFile(dir.filePath("old"), c.base);
    testing_support::writeFile(dir.filePath("new"), c.draft);
    QProcess git;
    // With --no-index Git compares two files outside a repository, --minimal asks for the smallest
    // diff, and --numstat prints the added and removed counts separated by tabs.
    git.start("git", {"diff", "--no-index", "--minimal", "--numstat", dir.filePath("old"), dir.filePath("new")});
    // The exit code is not checked: with --no-index Git ends with 1 when the files differ, which
    // they do in each case.
    ASSERT_TRUE(git.waitForFinished(20000));
    // For "a line added at the end" the output starts with 1, a tab and 0, so the first two parts
    // are the numbers to compare.
    const QStringList numbers = QString::fromUtf8(git.readAllStandardOutput()).split('\t');
    ASSERT_GE(numbers.size(), 2);
    const auto counts = changeCounts(*fileOf("f", c.base, c.draft));
    EXPECT_EQ(counts.first, numbers[0].toInt());
    EXPECT_EQ(counts.second, numbers[1].toInt());
  }
}

TEST(ChangeCard, TheRowOfTheReviewedFileIsSelectedAndATapOpensTheReview) {
  CardsWindow w;
  ProposedFilePtr a = fileOf("a.txt", "1\n", "2\n"), b = fileOf("b.txt", "1\n", "3\n");
  {
    // Each card lives in its own block, and the next is built after the review has moved, so the
    // selection is read from the app's state at that time.
    ChangeCard card(*w.app, setOf({a, b}));
    EXPECT_FALSE(card.rows()[0]->selected() || card.rows()[1]->selected());
  }
  w.app->openReview(QStringLiteral("b.txt"));
  {
    ChangeCard card(*w.app, setOf({a, b}));
    EXPECT_FALSE(card.rows()[0]->selected());
    EXPECT_TRUE(card.rows()[1]->selected());
    card.show();
    // The click goes to the path label inside the row, which shows that the label does not swallow
    // the tap.
    QTest::mouseClick(card.rows()[0]->path(), Qt::LeftButton);
  }
  auto* review = dynamic_cast<AgentReviewTab*>(w.app->activeTab());
  ASSERT_TRUE(review);
  // The review was on b.txt before, so the tap has moved it to the file of the tapped row.
  EXPECT_EQ(review->path, QString("a.txt"));
  ChangeCard card(*w.app, setOf({a, b}));
  EXPECT_TRUE(card.rows()[0]->selected());
  EXPECT_FALSE(card.rows()[1]->selected());
}

// Clicks the row's button with this tooltip on a card built now, as the panel would show it.
void click(CardsWindow& w, const ProposedFilePtr& f, const QString& tooltip) {
  ChangeCard card(*w.app, setOf({f}));
  card.show();
  TarnIconButton* b = card.rows()[0]->button(tooltip);
  // ASSERT leaves only this helper, not the test that called it; the test then fails at its own
  // wait.
  ASSERT_TRUE(b) << tooltip.toStdString();
  // The card is gone when this returns, while the decision may still be running. Callers therefore
  // wait on the file's state and never on the card.
  QTest::mouseClick(b, Qt::LeftButton);
}

TEST(ChangeCard, DecisionsAndTheirUndoReachTheDisk) {
  CardsWindow w;
  w.write("src/main.ts", "one\ntwo\n");
  // Proposing leaves the disk alone. The file is written on accept, and the undo below puts the
  // old text back.
  ProposedFilePtr edit = run(w.engine().propose("src/main.ts", "one\nTWO\n"));
  ASSERT_TRUE(edit);
  click(w, edit, "Accept");
  ASSERT_TRUE(waitUntil([&] { return edit->state == ChangeState::accepted; }));
  EXPECT_EQ(w.read("src/main.ts"), "one\nTWO\n");
  EXPECT_EQ(dynamic_cast<AgentReviewTab*>(w.app->activeTab()), nullptr);  // a button is no tap on the row
  click(w, edit, "Undo");
  ASSERT_TRUE(waitUntil([&] { return edit->state == ChangeState::pending; }));
  EXPECT_EQ(w.read("src/main.ts"), "one\ntwo\n");
  // Each click builds a new card, so finding "Reject" here also proves that the undo brought the
  // pending buttons back.
  click(w, edit, "Reject");
  ASSERT_TRUE(waitUntil([&] { return edit->state == ChangeState::rejected; }));
  click(w, edit, "Undo");
  ASSERT_TRUE(waitUntil([&] { return edit->state == ChangeState::pending; }));

  // An accepted new file's undo deletes what the accept made.
  ProposedFilePtr made = run(w.engine().propose("notes/new.md", "# New\n"));
  // The engine sets `isNew` itself, as there is no notes/new.md on disk.
  ASSERT_TRUE(made && made->isNew);
  click(w, made, "Accept");
  ASSERT_TRUE(waitUntil([&] { return made->state == ChangeState::accepted; }));
  EXPECT_TRUE(QFile::exists(w.path("notes/new.md")));
  click(w, made, "Undo");
  ASSERT_TRUE(waitUntil([&] { return made->state == ChangeState::pending; }));
  EXPECT_FALSE(QFile::exists(w.path("notes/new.md")));
  // None of the decisions or undos above may have raised a notice.
  EXPECT_TRUE(w.toasts().isEmpty());
}

TEST(ChangeCard, AConflictIsShownAndOverwrittenOnlyWhenAsked) {
  CardsWindow w;
  w.write("a.txt", "one\ntwo\n");
  ProposedFilePtr f = run(w.engine().propose("a.txt", "one\nagent\n"));
  w.write("a.txt", "one\nperson\n");  // the same line, changed on disk meanwhile
  click(w, f, "Accept");
  // The state cannot be waited for, because a conflicting accept leaves the file pending; the flag
  // is what changes.
  ASSERT_TRUE(waitUntil([&] { return f->conflict; }));
  EXPECT_EQ(f->state, ChangeState::pending);
  EXPECT_EQ(w.read("a.txt"), "one\nperson\n");
  {
    ChangeCard card(*w.app, setOf({f}));
    EXPECT_TRUE(card.rows()[0]->conflictWord());
  }
  // This button takes the place of "Accept" once the conflict is known, so finding it is part of
  // the check. The person's line is lost from the disk by this choice.
  click(w, f, "Overwrite with the agent's");
  ASSERT_TRUE(waitUntil([&] { return f->state == ChangeState::accepted; }));
  EXPECT_EQ(w.read("a.txt"), "one\nagent\n");
}

TEST(ChangeCard, ARefusedUndoNamesOnlyTheFile) {
  CardsWindow w;
  w.write("src/deep/name.ts", "a\n");
  ProposedFilePtr f = run(w.engine().propose("src/deep/name.ts", "b\n"));
  // Decided through the engine without a card, as only the undo is under test.
  run(w.engine().decide(f, ChangeState::accepted));
  ASSERT_EQ(f->state, ChangeState::accepted);
  // An agent drafts the file again: the old decision cannot be taken back.
  w.engine().drafts().set("src/deep/name.ts", fileOf("src/deep/name.ts", "b\n", "c\n"));
  // The card is built over the old, accepted file, while the engine now holds another draft for
  // the same path.
  click(w, f, "Undo");
  // toasts() pumps the event loop itself, so each try gives the refusal a chance to arrive.
  ASSERT_TRUE(waitUntil([&] { return !w.toasts().isEmpty(); }));
  // The notice says "name.ts" although the path is src/deep/name.ts.
  EXPECT_EQ(w.toasts(), QStringList{"Can't undo name.ts: it changed in the same place since, or an agent is "
                                    "drafting it again."});
  // A refused undo must leave the decision as it was.
  EXPECT_EQ(f->state, ChangeState::accepted);
}

}  // namespace
