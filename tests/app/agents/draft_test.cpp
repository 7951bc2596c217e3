/*
 * Drives AgentEngine through the host that an agent's session talks to, and checks what becomes of
 * its reads, writes, commands and questions. A write normally ends up as a draft beside the open
 * buffer or disk, until the person accepts or rejects it whole or by hunk. Several agents and the
 * person can work in one file: line claims make writers wait or refuse them, and authors are kept
 * for each line. The last tests cover permission cards, questions, command output and sessions
 * that write directly to a folder of their own.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "core/clock.h"
#include "engine_fixture.h"
#include "git/diff.h"
#include "support/event_loop.h"
#include "support/files.h"
#include "support/print.h"

using testing_support::failure;
using testing_support::run;
using testing_support::waitUntil;

namespace {

// Six different lines, so changes to the first and the last are kept apart by unchanged lines and
// form two hunks.
const QString kBase = "l1\nl2\nl3\nl4\nl5\nl6";

class Draft : public EngineFixture {
 protected:
  // An agent's whole-file write of a.c, the open buffer, and its pending file.
  ProposedFilePtr drafted(const QString& text, const QString& agent = "claude-code") {
    AgentSession* s = writer(agent);
    run(hostOf(s).writeFile("a.c", text));
    // The result of find is used without a check, so this helper is for writes that stay pending;
    // in auto mode no draft would be left to find.
    return *engine->drafts().find("a.c");
  }
  // The [from, to) diff ranges of each hunk of base against draft.
  static QList<std::pair<int, int>> hunks(const ProposedFile& f) {
    // Walks the diff rows and joins neighbouring changes. With l1 and l6 changed the rows are a
    // removal and an addition, four unchanged lines, and again a removal and an addition, which
    // gives [0, 2) and [6, 8).
    QList<std::pair<int, int>> out;
    const QList<DiffLine> d = diffLines(f.base, f.draft);
    for (int i = 0; i < d.size(); ++i) {
      if (d[i].op == DiffOp::same) continue;
      // A range opens at the first row or after an unchanged one, so the list is not empty when
      // its last entry is extended on the next line.
      if (i == 0 || d[i - 1].op == DiffOp::same) out.append({i, i});
      out.last().second = i + 1;
    }
    return out;
  }
};

TEST_F(Draft, HunksAreAcceptedAndRejectedOnTheOneBufferAndUndone) {
  openBuffer("a.c", kBase);
  QStringList reloaded;
  // Records which tabs the engine asks to reload, in order, for the count at the end.
  engine->setReloadTabs([&](QStringList paths) -> QCoro::Task<void> {
    reloaded.append(paths);
    co_return;
  });
  const ProposedFilePtr f = drafted("L1\nl2\nl3\nl4\nl5\nL6");
  EXPECT_EQ(text("a.c"), kBase);  // the draft stays apart from the buffer
  ASSERT_EQ(hunks(*f).size(), 2);

  const auto [from, to] = hunks(*f)[0];
  run(engine->decideHunk(f, from, to, ChangeState::accepted));
  EXPECT_EQ(text("a.c"), "L1\nl2\nl3\nl4\nl5\nl6");
  // Accepting a hunk moves it into the base, so that it no longer shows as a change.
  EXPECT_EQ(f->base, text("a.c"));
  EXPECT_EQ(f->state, ChangeState::pending);
  // The accepted line is now an unchanged row, which moves the last hunk from [6, 8) to [5, 7).
  // Ranges have to be taken from a new diff after each decision.
  ASSERT_EQ(hunks(*f).size(), 1);

  // Rejecting the last hunk after one was accepted decides the file accepted.
  run(engine->decideHunk(f, hunks(*f)[0].first, hunks(*f)[0].second, ChangeState::rejected));
  EXPECT_EQ(f->state, ChangeState::accepted);
  EXPECT_EQ(f->draft, "L1\nl2\nl3\nl4\nl5\nl6");
  EXPECT_FALSE(engine->drafts().contains("a.c"));

  // One undo takes back the decision on the whole file, including the hunk accepted earlier: the
  // buffer is as at the start, and the same file object is pending again.
  EXPECT_TRUE(run(engine->undoDecision(f)));
  EXPECT_EQ(text("a.c"), kBase);
  EXPECT_EQ(f->state, ChangeState::pending);
  EXPECT_EQ(*engine->drafts().find("a.c"), f);
  // One reload for the accepted hunk and one for the undo; the rejected hunk wrote nothing and so
  // caused none.
  EXPECT_EQ(reloaded, QStringList({"a.c", "a.c"}));
}

TEST_F(Draft, RejectingEveryHunkRejectsTheFileAndWritesNothing) {
  openBuffer("a.c", kBase);
  const ProposedFilePtr f = drafted("L1\nl2\nl3\nl4\nl5\nL6");
  while (f->state == ChangeState::pending) {
    const auto h = hunks(*f);
    // Stops a file that stays pending without any hunks from looping forever, and keeps the calls
    // to last() below off an empty list.
    ASSERT_FALSE(h.isEmpty());
    run(engine->decideHunk(f, h.last().first, h.last().second, ChangeState::rejected));
  }
  EXPECT_EQ(f->state, ChangeState::rejected);
  EXPECT_TRUE(writes.isEmpty());
  // Rejecting must leave no step in the buffer's history, or the person's next undo would seem to
  // do nothing.
  EXPECT_FALSE(buffer->canUndo());
}

TEST_F(Draft, HunkRangesOutsideTheDiffDoNothing) {
  openBuffer("a.c", kBase);
  const ProposedFilePtr f = drafted("L1\nl2\nl3\nl4\nl5\nl6");
  // An empty range, one that runs past the end of the diff, and one that starts before it. Each
  // must be refused whole and not cut down to fit.
  for (const auto& [from, to] : QList<std::pair<int, int>>{{1, 1}, {0, 99}, {-1, 1}})
    run(engine->decideHunk(f, from, to, ChangeState::accepted));
  EXPECT_TRUE(writes.isEmpty());
  EXPECT_EQ(f->state, ChangeState::pending);
}

TEST_F(Draft, AcceptMergesThePersonsEditAndTheBufferCanUndoIt) {
  openBuffer("a.c", kBase);
  const ProposedFilePtr f = drafted("L1\nl2\nl3\nl4\nl5\nl6");
  // Changes the fourth line, as lines count from 0 here, well away from the agent's first line, so
  // both edits can be merged.
  buffer->replace(buffer->lineStart(3), buffer->lineEnd(3), "mine");
  run(engine->decide(f, ChangeState::accepted));
  EXPECT_EQ(text("a.c"), "L1\nl2\nl3\nmine\nl5\nl6");
  EXPECT_FALSE(f->conflict);
  // The accept is one step of the buffer's own history.
  ASSERT_TRUE(buffer->undo());
  // Undo takes back the agent's L1 only; the person's own line was an earlier step and stays.
  EXPECT_EQ(text("a.c"), "l1\nl2\nl3\nmine\nl5\nl6");
}

TEST_F(Draft, AConflictingEditIsNeverOverwrittenUnlessForced) {
  openBuffer("a.c", kBase);
  const ProposedFilePtr f = drafted("L1\nl2\nl3\nl4\nl5\nl6");
  // Replaces the "l1" that the agent changed as well, so there is no merge that keeps both.
  buffer->replace(0, 2, "mine");
  run(engine->decide(f, ChangeState::accepted));
  EXPECT_TRUE(f->conflict);
  EXPECT_EQ(f->state, ChangeState::pending);
  EXPECT_EQ(text("a.c"), "mine\nl2\nl3\nl4\nl5\nl6");
  // Accepting by hunk is held back by the same conflict, so it is no way round it.
  run(engine->decideHunk(f, 0, 2, ChangeState::accepted));
  EXPECT_EQ(text("a.c"), "mine\nl2\nl3\nl4\nl5\nl6");
  // The last argument forces the draft in, and the person's "mine" is lost.
  run(engine->decide(f, ChangeState::accepted, true));
  EXPECT_FALSE(f->conflict);
  EXPECT_EQ(text("a.c"), "L1\nl2\nl3\nl4\nl5\nl6");
}

TEST_F(Draft, ANewFileMadeOnDiskSinceDraftingIsNotOverwritten) {
  const ProposedFilePtr f = drafted("agent's\n");
  // Neither a buffer nor a file on disk existed when the draft was made. This is what later lets a
  // file that has appeared on disk be told from one the agent has seen.
  ASSERT_TRUE(f->isNew);
  disk.insert("a.c", "someone else's\n");
  run(engine->decide(f, ChangeState::accepted));
  EXPECT_TRUE(f->conflict);
  EXPECT_EQ(disk.value("a.c"), "someone else's\n");
  // The same text on disk is no conflict.
  disk.insert("a.c", "agent's\n");
  // The file stayed pending after the conflict, so it can simply be decided again; now disk and
  // draft agree.
  run(engine->decide(f, ChangeState::accepted));
  EXPECT_EQ(f->state, ChangeState::accepted);
}

TEST_F(Draft, UndoOfAnAcceptedNewFileDeletesItAndRefusesWhileRedrafted) {
  const ProposedFilePtr f = drafted("new");
  run(engine->decide(f, ChangeState::accepted));
  EXPECT_EQ(disk.value("a.c"), "new");
  // There was no text before the accept, so undoing means deleting the file and not writing an
  // empty one.
  EXPECT_TRUE(run(engine->undoDecision(f)));
  EXPECT_FALSE(disk.contains("a.c"));

  run(engine->decide(f, ChangeState::accepted));
  AgentSession* again = writer("codex");
  // This edit starts a new draft on top of the accepted text. Undoing the old decision would pull
  // that text away from under it, so the undo below returns false.
  run(hostOf(again).editFile("a.c", "new", "newer", false));
  EXPECT_FALSE(run(engine->undoDecision(f)));
}

TEST_F(Draft, TheAgentEditingAgainReBasesOnWhatWasAccepted) {
  openBuffer("a.c", kBase);
  AgentSession* s = writer("claude-code");
  run(hostOf(s).writeFile("a.c", "L1\nl2\nl3\nl4\nl5\nL6"));
  const ProposedFilePtr f = *engine->drafts().find("a.c");
  run(engine->decideHunk(f, hunks(*f)[0].first, hunks(*f)[0].second, ChangeState::accepted));
  // Edits the draft, in which the rejected or undecided L6 is still waiting, and not the buffer.
  run(hostOf(s).editFile("a.c", "l3", "L3", false));
  EXPECT_EQ(f->draft, "L1\nl2\nL3\nl4\nl5\nL6");
  EXPECT_EQ(hunks(*f).size(), 2);  // line 1 is no change any more
  // Authors are stored by line index from 0. The first line keeps its author although its hunk has
  // been accepted, while the untouched second line has none.
  EXPECT_EQ(f->lineAuthors.value(0), "claude-code");
  EXPECT_EQ(f->lineAuthors.value(2), "claude-code");
  EXPECT_EQ(f->lineAuthors.value(1), std::nullopt);
}

TEST_F(Draft, LinesKeepTheirAuthorsAndUnreadChangesOfOthersRefuseWholeWrites) {
  disk.insert("a.c", kBase);
  AgentSession* a = writer("claude-code");
  AgentSession* b = writer("codex");
  run(hostOf(a).editFile("a.c", "l1", "A1", false));
  // The second agent's edit goes into the same draft; the file does not get one draft for each
  // agent.
  run(hostOf(b).editFile("a.c", "l5", "B5", false));
  const ProposedFilePtr f = *engine->drafts().find("a.c");
  EXPECT_EQ(f->lineAuthors.value(0), "claude-code");
  EXPECT_EQ(f->lineAuthors.value(4), "codex");
  EXPECT_EQ(f->authors(), QStringList({"claude-code", "codex"}));
  // This session has not read the file, so a whole write from it could wipe out changes it does
  // not know of. That it would keep them makes no difference.
  AgentSession* c = writer("gemini");
  const QString appended = "A1\nl2\nl3\nl4\nB5\nl6\nc7";  // clear of the others' claimed lines
  EXPECT_EQ(
      failure(hostOf(c).writeFile("a.c", appended)),
      "a.c has changes you haven't read (another agent is editing it). Read it again and make your change "
      "with edit_file.");
  // Reading shows the session the current draft, others' changes included, after which the same
  // write is let through.
  run(hostOf(c).readFile("a.c", std::nullopt, std::nullopt));
  run(hostOf(c).writeFile("a.c", appended));
  EXPECT_EQ(f->draft, appended);
  EXPECT_EQ(f->authors(), QStringList({"claude-code", "codex", "gemini"}));
}

struct EditCase {
  const char* name;
  const char* oldText;
  const char* newText;
  bool all;
  const char* result;  // or the refusal
};

// Lets GoogleTest print a failing row by its name instead of its raw bytes.
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

class EditFile : public Draft, public testing::WithParamInterface<EditCase> {};

TEST_P(EditFile, ChangesOrRefuses) {
  // Holds "a" twice and "x" once, which is what sets the single, repeated and replace-all rows
  // apart.
  disk.insert("f.txt", "a x a");
  AgentSession* s = writer("claude-code");
  // The path has a leading "./": the draft is filed under the plain f.txt, while a refusal repeats
  // the path as the agent wrote it.
  const QString error =
      failure(hostOf(s).editFile("./f.txt", GetParam().oldText, GetParam().newText, GetParam().all));
  const ProposedFilePtr* f = engine->drafts().find("f.txt");
  // The message if the edit was refused, otherwise the text of the draft, so one expected string
  // serves both kinds of row.
  EXPECT_EQ(error.isEmpty() ? (f ? (*f)->draft : QString()) : error, GetParam().result);
}

// An empty old text is refused as not found, although it could be said to match everywhere. A text
// found twice is refused too, unless all matches are to be replaced.
INSTANTIATE_TEST_SUITE_P(
    Draft, EditFile,
    testing::Values(
        EditCase{"Once", "x", "y", false, "a y a"}, EditCase{"All", "a", "b", true, "b x b"},
        EditCase{"Twice", "a", "b", false,
                 "old_string is in ./f.txt 2 times. Give more context or set replace_all."},
        EditCase{"Missing", "zz", "b", false,
                 "old_string was not found in ./f.txt. Read the file again: another agent or the person "
                 "may have changed it."},
        EditCase{"EmptyOld", "", "b", false,
                 "old_string was not found in ./f.txt. Read the file again: another agent or the person "
                 "may have changed it."}));

TEST_F(Draft, ReadFileSlicesLinesAndNotesPresence) {
  disk.insert("r.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12");
  AgentSession* s = writer("claude-code");
  // The arguments are the first line, counted from 1, and the number of lines; only three of the
  // five asked for are left.
  EXPECT_EQ(run(hostOf(s).readFile("r.txt", 10, 5)), "10\n11\n12");
  EXPECT_EQ(run(hostOf(s).readFile("r.txt", 0, 1)), "1");
  // A start beyond the end is brought back to the last line, just as 0 is brought up to 1 above.
  EXPECT_EQ(run(hostOf(s).readFile("r.txt", 40, std::nullopt)), "12");
  const AgentPresence* p = engine->findPresence("r.txt", "claude-code");
  ASSERT_TRUE(p);
  // Presence holds the last read only, and with the line really returned, 12, not the 40 that was
  // asked for.
  EXPECT_EQ(p->read, LineRange(12, 12));
  EXPECT_EQ(p->activity, "reading");
  EXPECT_EQ(s->status, "Reading r.txt");
}

TEST_F(Draft, AutoModeAcceptsWritesAtOnce) {
  engine->setMode(AgentMode::auto_);
  AgentSession* s = writer("claude-code");
  run(hostOf(s).writeFile("n.txt", "hello"));
  EXPECT_EQ(disk.value("n.txt"), "hello");
  EXPECT_FALSE(engine->drafts().contains("n.txt"));
}

// ---- Line claims.

struct TypingCase {
  const char* name;
  // Typed in this order; the claim is the one left after the last of them.
  QList<int> lines;
  LineRange claim;
};

void PrintTo(const TypingCase& c, std::ostream* os) { *os << c.name; }

class PersonTyping : public EngineFixture, public testing::WithParamInterface<TypingCase> {};

TEST_P(PersonTyping, ClaimsLinesAroundTheCursor) {
  for (int line : GetParam().lines) engine->personTyping("a.c", line);
  const QList<LineClaim> claims = engine->claimsIn("a.c");
  ASSERT_EQ(claims.size(), 1);
  EXPECT_EQ(LineRange(claims[0].from, claims[0].to), GetParam().claim);
  EXPECT_EQ(claims[0].session, "person");
}

INSTANTIATE_TEST_SUITE_P(Claims, PersonTyping,
                         testing::Values(TypingCase{"FirstLine", {1}, {1, 3}},
                                         TypingCase{"Middle", {10}, {8, 12}},
                                         TypingCase{"Grows", {10, 11}, {8, 13}},
                                         TypingCase{"GrowsUp", {10, 11, 5}, {3, 13}},
                                         TypingCase{"MovesFar", {10, 100}, {98, 102}}));

TEST_F(EngineFixture, ThePersonsClaimEndsTwentySecondsAfterTheLastKeystroke) {
  ManualClock clock;
  // The manual clock has to be in place before the first keystroke, as the claim's time is
  // measured on it.
  clock.install();
  engine->personTyping("a.c", 10);
  clock.advance(15000);
  // Starts the time anew: counted from the first keystroke, the claim would already have ended at
  // the check below.
  engine->personTyping("a.c", 11);
  clock.advance(AgentEngine::kPersonClaimMs - 1);
  engine->expireClaims();
  EXPECT_EQ(engine->claimsIn("a.c").size(), 1);
  // The claim ends exactly at the limit, not one millisecond after it.
  clock.advance(1);
  engine->expireClaims();
  EXPECT_TRUE(engine->claimsIn("a.c").isEmpty());
}

TEST_F(EngineFixture, TypingTakesBackOverlappingAgentLines) {
  disk.insert("a.c", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10");
  AgentSession* s = writer("claude-code");
  AgentSession* far = writer("codex");
  // No value means the claim was granted.
  ASSERT_EQ(engine->claim(*s, "a.c", 9, 9), std::nullopt);
  ASSERT_EQ(engine->claim(*far, "a.c", 20, 25), std::nullopt);
  engine->personTyping("a.c", 10);
  QStringList holders;
  for (const LineClaim& c : engine->claimsIn("a.c")) holders.append(c.session);
  EXPECT_EQ(holders, QStringList({far->name, "person"}));
  ASSERT_FALSE(items<AgentStep>(s).isEmpty());
  EXPECT_EQ(items<AgentStep>(s).last()->text, "You took back lines 9–9 of a.c");
  // The person's lines refuse an agent's write there.
  EXPECT_EQ(failure(hostOf(s).editFile("a.c", "9", "nine", false)),
            "The person is typing in lines 8–12 of a.c. Leave those lines for now: work elsewhere, or read "
            "the file "
            "again in a little while.");
  // A pure deletion needs no claim.
  run(hostOf(s).editFile("a.c", "9\n", "", false));
  EXPECT_EQ((*engine->drafts().find("a.c"))->draft, "1\n2\n3\n4\n5\n6\n7\n8\n10");
}

TEST_F(EngineFixture, AWriteWaitsForAnotherAgentsLinesUntilTheyAreReleased) {
  disk.insert("a.c", "1\n2\n3");
  AgentSession* a = writer("claude-code");
  AgentSession* b = writer("codex");
  run(hostOf(a).editFile("a.c", "2", "A2", false));
  auto outcome = std::make_shared<testing_support::Outcome>();
  // Started without waiting for its end, since it cannot finish before the claim is released
  // further down.
  auto task = testing_support::track(hostOf(b).editFile("a.c", "A2", "B2", false), outcome);
  ASSERT_TRUE(waitUntil([&] { return b->status == "Waiting for Claude Code"; }));
  EXPECT_EQ(items<AgentStep>(b).last()->text, "Waiting for Claude Code on lines 2–2 of a.c");
  EXPECT_EQ(engine->findPresence("a.c", "codex")->activity, "waiting");
  engine->release(*a, "a.c");
  ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
  EXPECT_EQ(outcome->errorText(), "");
  // The waiting step is the last one still, with its text now in the past tense.
  EXPECT_EQ(items<AgentStep>(b).last()->text, "Waited for lines of a.c");
  // The second edit looked for "A2", so it worked on the first agent's draft and not on the text
  // on disk.
  EXPECT_EQ((*engine->drafts().find("a.c"))->draft, "1\nB2\n3");
}

TEST_F(EngineFixture, AWriteGivesUpAfterNinetySecondsOnTheClock) {
  ManualClock clock;
  clock.install();
  disk.insert("a.c", "1\n2\n3");
  AgentSession* a = writer("claude-code");
  AgentSession* b = writer("codex");
  run(hostOf(a).editFile("a.c", "2", "A2", false));
  auto outcome = std::make_shared<testing_support::Outcome>();
  auto task = testing_support::track(hostOf(b).editFile("a.c", "A2", "B2", false), outcome);
  ASSERT_TRUE(waitUntil([&] { return b->status == "Waiting for Claude Code"; }));
  clock.advance(AgentEngine::kWriteWaitMs);
  // Moving the manual clock does not wake the waiting write by itself; announcing a change of
  // claims makes it look at the time again.
  engine->claimsChanged();
  ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
  EXPECT_EQ(outcome->errorText(),
            "Claude Code still holds lines 2–2 of a.c. Work elsewhere, or ask it with ask_agent.");
}

TEST_F(EngineFixture, PresenceMarksCarryNameColourAndClaim) {
  disk.insert("a.c", "1\n2\n3");
  AgentSession* a = writer("claude-code");
  run(hostOf(a).editFile("a.c", "2", "x\ny", false));
  const QList<PresenceMark> marks = engine->presencesFor("a.c", false);
  ASSERT_EQ(marks.size(), 1);
  EXPECT_EQ(marks[0].name, "Claude Code");
  EXPECT_EQ(marks[0].color, QColor::fromRgba(0xFFC0613F));
  EXPECT_EQ(marks[0].editedRange, LineRange(2, 3));
  EXPECT_EQ(marks[0].claimedRange, LineRange(2, 3));
  EXPECT_EQ(marks[0].line, 3);
  EXPECT_EQ(marks[0].column, 2);
  EXPECT_EQ(marks[0].mark.size(), QSize(16, 16));
  EXPECT_TRUE(engine->presencesFor("b.c", false).isEmpty());
}

}  // namespace

namespace {

struct PermissionCase {
  const char* name;
  AgentMode mode;
  const char* kind;
  const char* path;
  const char* command;
  std::optional<PermissionAnswer> answer;  // none: a card waits for the person
};

void PrintTo(const PermissionCase& c, std::ostream* os) { *os << c.name; }

class Permissions : public EngineFixture, public testing::WithParamInterface<PermissionCase> {};

TEST_P(Permissions, RulesAndModeDecideOrAskThePerson) {
  const PermissionCase& c = GetParam();
  engine->setRules(AgentRules::defaults());
  engine->setMode(c.mode);
  // A link inside the project that leads out of it, for the row whose redirection goes through it.
  QFile::link(QDir::tempPath(), dir.filePath("tmp-link"));
  AgentSession* s = writer("claude-code");
  PermissionRequest request;
  request.title = "Tool";
  request.kind = QString::fromUtf8(c.kind);
  // An empty string in a row means that the request has no path or no command, so the field is
  // left as it is.
  if (*c.path) request.paths = {QString::fromUtf8(c.path)};
  if (*c.command) request.command = QString::fromUtf8(c.command);
  auto outcome = std::make_shared<testing_support::Outcome>();
  std::optional<PermissionAnswer> got;
  // The lambda needs a name that lives to the end of the test: its captures belong to the lambda
  // object, and the suspended coroutine still uses them when it resumes.
  auto ask = [&]() -> QCoro::Task<void> { got = co_await hostOf(s).requestPermission(request); };
  auto task = testing_support::track(ask(), outcome);
  // Ends either with a decision or with a card, so neither kind of row has to run into a timeout.
  ASSERT_TRUE(waitUntil([&] { return outcome->done || !engine->waiting().isEmpty(); }));
  if (c.answer) {
    EXPECT_TRUE(outcome->done);
    EXPECT_EQ(got, c.answer);
    // A request settled by rules or mode must not leave a card in the session.
    EXPECT_TRUE(items<AgentPermission>(s).isEmpty());
  } else {
    EXPECT_FALSE(outcome->done);
    ASSERT_EQ(items<AgentPermission>(s).size(), 1);
    EXPECT_EQ(s->status, "Waiting for you");
    engine->answer(items<AgentPermission>(s)[0], PermissionAnswer::allowAlways);
    ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
    EXPECT_EQ(got, PermissionAnswer::allowAlways);
    EXPECT_EQ(s->status, "Working");
  }
}

// The rules come before the mode: auto still denies a reset and still asks about a push, and only
// a command without a rule, such as make, is let through. For a redirection the target counts as
// well: build.log in the project is fine, but the same name behind the link to the outside is left
// to the person.
INSTANTIATE_TEST_SUITE_P(
    Host, Permissions,
    testing::Values(
        PermissionCase{"ReadOnlyEditDenied", AgentMode::edits, "edit", ".git/config", "",
                       PermissionAnswer::deny},
        PermissionCase{"ReadOnlyReadAsks", AgentMode::edits, "read", ".git/config", "", std::nullopt},
        PermissionCase{"OutsideDenied", AgentMode::auto_, "read", "/etc/passwd", "", PermissionAnswer::deny},
        PermissionCase{"DeniedCommand", AgentMode::auto_, "execute", "", "git reset --hard",
                       PermissionAnswer::deny},
        PermissionCase{"AutoAllowsUnruled", AgentMode::auto_, "execute", "", "make",
                       PermissionAnswer::allowOnce},
        PermissionCase{"AutoStillAsksAsk", AgentMode::auto_, "execute", "", "git push", std::nullopt},
        PermissionCase{"AskModeAsks", AgentMode::ask, "execute", "", "make", std::nullopt},
        PermissionCase{"AutoAllowsRedirectionInside", AgentMode::auto_, "execute", "", "make > build.log",
                       PermissionAnswer::allowOnce},
        PermissionCase{"AutoAsksForRedirectionThroughALinkOut", AgentMode::auto_, "execute", "",
                       "make > tmp-link/build.log", std::nullopt}));

TEST_F(EngineFixture, TheCardWaitsForThePersonUntilItsLastRequestIsAnswered) {
  engine->setMode(AgentMode::ask);
  AgentSession* s = writer("claude-code");
  PermissionRequest request;
  request.title = "Tool";
  request.kind = "execute";
  request.command = "make";
  auto first = std::make_shared<testing_support::Outcome>();
  auto second = std::make_shared<testing_support::Outcome>();
  auto ask = [&]() -> QCoro::Task<void> { co_await hostOf(s).requestPermission(request); };
  auto a = testing_support::track(ask(), first);
  // The same lambda is called twice, which gives two independent requests and so two cards in one
  // session.
  auto b = testing_support::track(ask(), second);
  ASSERT_TRUE(waitUntil([&] { return items<AgentPermission>(s).size() == 2; }));
  engine->answer(items<AgentPermission>(s)[0], PermissionAnswer::deny);
  ASSERT_TRUE(waitUntil([&] { return first->done; }));
  // One request is still open, so the status must not go back to "Working" with the first answer.
  EXPECT_EQ(s->status, "Waiting for you");
  engine->answer(items<AgentPermission>(s)[1], PermissionAnswer::allowOnce);
  ASSERT_TRUE(waitUntil([&] { return second->done; }));
  EXPECT_EQ(s->status, "Working");
}

TEST_F(EngineFixture, NoQuestionsAreSkippedAtOnceAndAnAnswerWakesTheAgent) {
  AgentSession* s = writer("claude-code");
  // An empty list would give a card with nothing to answer, so the call returns at once as skipped
  // and leaves no item.
  const AskAnswer none = run(hostOf(s).askPerson({}));
  EXPECT_TRUE(none.skipped());
  EXPECT_TRUE(s->items.isEmpty());
  std::optional<AskAnswer> got;
  auto outcome = std::make_shared<testing_support::Outcome>();
  const QList<AskQuestion> questions{{"Which?", "", {{"a", ""}, {"b", ""}}, false}};
  auto ask = [&]() -> QCoro::Task<void> { got = co_await hostOf(s).askPerson(questions); };
  auto task = testing_support::track(ask(), outcome);
  // No waiting is needed: a task runs as soon as it is called, up to its first suspension, and by
  // then the card is there.
  ASSERT_EQ(items<AgentQuestion>(s).size(), 1);
  engine->answerQuestion(items<AgentQuestion>(s)[0], AskAnswer{{{"Which?", {"b"}}}});
  ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
  EXPECT_EQ(got->describe(), "Which?\n→ b");
  EXPECT_EQ(s->status, "Working");
}

TEST_F(EngineFixture, DefaultRulesHoldBeforeTheProjectsOwnAreSet) {
  AgentSession* s = writer("claude-code");
  // No rules are set here, so the defaults apply. The path is cleaned up before it is checked, so
  // the way through src/.. still ends at the protected folder.
  EXPECT_EQ(failure(hostOf(s).writeFile("src/../.git/hooks/pre-commit", "#!/bin/sh")),
            ".git/hooks/pre-commit is off-limits to agents by the agent rules.");
  EXPECT_EQ(failure(hostOf(s).readFile(".env", std::nullopt, std::nullopt)),
            ".env is hidden from agents by the agent rules.");
  // A refused write leaves nothing behind, not even an empty draft.
  EXPECT_TRUE(engine->drafts().keys().isEmpty());
}

TEST_F(EngineFixture, ACommandsCardKeepsTheTailOfAFlood) {
  AgentSession* s = writer("claude-code");
  // Prints nearly two million characters (1,988,895 with the newlines), much of it six-digit
  // lines.
  const CommandResult r = run(hostOf(s).runCommand("seq", {"1", "300000"}));
  ASSERT_EQ(items<AgentCommand>(s).size(), 1);
  const QStringList& card = items<AgentCommand>(s)[0]->output;
  // The card opens with a note in square brackets in place of the lines that were dropped.
  EXPECT_TRUE(card.first().startsWith("[")) << card.first().toStdString();
  EXPECT_EQ(card.last(), "300000");
  // The last lines take seven characters each with their newline, so a tail of this length holds
  // fewer than a sixth as many lines.
  EXPECT_LT(card.size(), CommandRun::kOutputTail / 6);
  // The extra 200 leave room for that note.
  EXPECT_LE(r.output.size(), CommandRun::kOutputTail + 200);
}

TEST_F(EngineFixture, DirectSessionsWriteTheirOwnFolderOnly) {
  QTemporaryDir worktree;
  AgentSession* s = engine->newSession("claude-code", worktree.path(), true, "t1");
  auto host = engine->hostFor(*s);
  // Goes straight to disk, creating the src folder on the way, with no draft for the person to
  // decide.
  run(host->writeFile("src/x.c", "int x;"));
  EXPECT_EQ(testing_support::readFile(worktree.filePath("src/x.c")), "int x;");
  // An absolute path is accepted as long as it lies in the session's own folder.
  run(host->editFile(worktree.filePath("src/x.c"), "x", "y", false));
  EXPECT_EQ(run(host->readFile("src/x.c", std::nullopt, std::nullopt)), "int y;");
  // This path is in the engine's main project, yet it counts as outside: a direct session is bound
  // to its own folder.
  EXPECT_EQ(failure(host->writeFile(dir.filePath("x.c"), "no")),
            dir.filePath("x.c") + " is outside the project. Work only on files inside it.");
  EXPECT_FALSE(QFile::exists(dir.filePath("x.c")));
  EXPECT_TRUE(engine->drafts().keys().isEmpty());
}

}  // namespace
