/*
 * Checks the text model behind a code editor. An edit comes in through replace or setValue; it
 * updates the line index, moves or drops the marks, records an undo step and leaves changed lines
 * to be tokenized when next asked for. buildTextSpan then lays semantic spans, matches,
 * diagnostics, the link and the composing range over the tokens and returns styled runs, which
 * describe turns into readable strings. expectConsistent compares the line index with a plain
 * split of the text. Change signals arrive through the event loop, so tests that count them first
 * wait until none is pending.
 */
#include "editor/code_controller.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSignalSpy>

#include "core/clock.h"
#include "grammar/textmate.h"
#include "support/event_loop.h"
#include "support/print.h"

namespace {

const QColor kForeground = QColor::fromRgba(0xFFDCE1EA);
const QColor kKeyword = QColor::fromRgba(0xFFC678DD);
const QColor kComment = QColor::fromRgba(0xFF7F848E);
const QColor kRed = QColor::fromRgba(0xFFE06C75);

SyntaxTheme theme() {
  return SyntaxTheme({{"keyword", kKeyword, false, false}, {"comment", kComment, true, false}}, kForeground);
}

// Keywords, line comments and block comments: enough to see state carried across lines.
std::shared_ptr<Grammar> grammar() {
  return std::make_shared<Grammar>(QJsonDocument::fromJson(R"j({
    "scopeName": "source.t",
    "patterns": [
      {"match": "\\b(if|else)\\b", "name": "keyword.control"},
      {"match": "//.*$", "name": "comment.line"},
      {"begin": "/\\*", "end": "\\*/", "name": "comment.block"}
    ]})j")
                                       .object());
}

// Message, colour and source are the same for each diagnostic, so a test can tell that moving one
// keeps them.
EditorDiagnostic diag(qsizetype start, qsizetype end) {
  return EditorDiagnostic{start, end, "m", kRed, "tool"};
}

QList<std::pair<qsizetype, qsizetype>> rangesOf(const QList<EditorDiagnostic>& list) {
  QList<std::pair<qsizetype, qsizetype>> out;
  for (const EditorDiagnostic& d : list) out.append({d.start, d.end});
  return out;
}

// The controller's line model against the plain text.
void expectConsistent(const CodeController& c, const QString& text) {
  // Assertions in a helper leave only the helper, so the calling test goes on after a failure
  // here.
  ASSERT_EQ(c.length(), text.size());
  ASSERT_EQ(c.text(), text);
  const QStringList lines = text.split(u'\n');
  ASSERT_EQ(c.lineCount(), lines.size());
  qsizetype at = 0;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(c.lineText(i), lines[i]) << i;
    ASSERT_EQ(c.lineStart(i), at) << i;
    ASSERT_EQ(c.lineAt(at), i) << i;
    ASSERT_EQ(c.lineAt(at + lines[i].size()), i) << i;
    at += lines[i].size() + 1;
  }
}

// ---- Marks --------------------------------------------------------------------------------

TEST(CodeControllerMarks, DiagnosticsMoveByTheFirstDifferenceAndTheLengthChange) {
  struct Case {
    const char* what;
    QString text;
    qsizetype start, end;  // the edit
    QString inserted;
    std::pair<qsizetype, qsizetype> before, after;
  };
  // No character repeats, so the old and new text first differ exactly where the edit starts, and
  // both edit paths see the same position. Putting an "a" in front of "aaa" would first differ
  // only at 3.
  const QString twenty = QStringLiteral("0123456789abcdefghij");
  // A mark's end moves by the whole length change if it lies after the edit's start, and otherwise
  // stays. Nothing is clamped to 0: deleting 1..4 takes 2..4 to -1..1. An end never falls below
  // its start: deleting 11..16 would take the end 12 to 7, so it stops at the start, 10.
  const Case cases[] = {
      {"insert before", twenty, 10, 10, "X", {12, 15}, {13, 16}},
      {"insert inside", twenty, 13, 13, "X", {12, 15}, {12, 16}},
      {"insert after", twenty, 10, 10, "X", {2, 8}, {2, 8}},
      {"insert at the end", twenty, 15, 15, "X", {12, 15}, {12, 15}},
      {"deletion swallows the end", twenty, 11, 16, "", {10, 12}, {10, 10}},
      {"deletion before the start", QStringLiteral("abcdef"), 1, 4, "", {2, 4}, {-1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString next = QString(c.text).replace(c.start, c.end - c.start, c.inserted);
    // Both the whole-value setter and the edit path move marks alike here.
    for (bool whole : {true, false}) {
      CodeController controller(c.text, theme(), 2);
      controller.setDiagnostics({diag(c.before.first, c.before.second)});
      if (whole) {
        controller.setValue({next, TextSelection::caret(0), {}});
      } else {
        controller.replace(c.start, c.end, c.inserted);
      }
      EXPECT_EQ(rangesOf(controller.diagnostics()), (QList<std::pair<qsizetype, qsizetype>>{c.after}))
          << whole;
      EXPECT_EQ(controller.diagnostics().front().message, QStringLiteral("m"));
      EXPECT_EQ(controller.diagnostics().front().source, QStringLiteral("tool"));
      EXPECT_EQ(controller.text(), next);
    }
  }
}

TEST(CodeControllerMarks, SemanticSpansAreKeptMovedOrDropped) {
  const QString text = QStringLiteral("0123456789abcdefghij");
  const QList<SemanticSpan> spans{{0, 5, "a"}, {0, 7, "b"}, {5, 9, "c"}, {12, 15, "d"}};
  CodeController insert(text, theme(), 2);
  insert.setSemantics(spans);
  // Spans that end at or before 7 stay, even the one that touches the edit, and 12..15 moves by 2.
  // The span 5..9 has the edit inside it and is dropped, where a diagnostic would be stretched.
  insert.replace(7, 7, QStringLiteral("XY"));
  EXPECT_EQ(insert.semantics(), (QList<SemanticSpan>{{0, 5, "a"}, {0, 7, "b"}, {14, 17, "d"}}));

  CodeController remove(text, theme(), 2);
  remove.setSemantics({{5, 8, "e"}, {9, 12, "f"}});
  remove.setValue({QString(text).remove(3, 4), {}, {}});
  // 5..8 would start at 1, before the edit; 9..12 moves to 5..8.
  EXPECT_EQ(remove.semantics(), (QList<SemanticSpan>{{5, 8, "f"}}));
}

TEST(CodeControllerMarks, SemanticsAreSortedByStart) {
  CodeController c(QStringLiteral("abcdef"), theme(), 2);
  // The setter takes spans in any order and sorts them.
  c.setSemantics({{4, 5, "x"}, {0, 2, "y"}, {2, 3, "z"}});
  EXPECT_EQ(c.semantics(), (QList<SemanticSpan>{{0, 2, "y"}, {2, 3, "z"}, {4, 5, "x"}}));
}

TEST(CodeControllerMarks, OnlyATextChangeDropsTheLink) {
  CodeController c(QStringLiteral("hello world"), theme(), 2);
  c.setLink(TextRange{0, 5});
  c.setDiagnostics({diag(6, 11)});
  // The text is the same and only the selection differs, so the link and the diagnostics must
  // stay. The insertion further down changes the text and takes the link away.
  c.setValue({QStringLiteral("hello world"), TextSelection{2, 4}, {}});
  EXPECT_EQ(c.link(), (TextRange{0, 5}));
  EXPECT_EQ(c.selection(), (TextSelection{2, 4}));
  EXPECT_EQ(rangesOf(c.diagnostics()), (QList<std::pair<qsizetype, qsizetype>>{{6, 11}}));
  c.replace(0, 0, QStringLiteral(">"));
  EXPECT_FALSE(c.link());
}

TEST(EditorDiagnostic, FromLspSwapsAndWidensEmptyRanges) {
  struct Case {
    const char* what;
    QString text;
    LspPosition start, end;
    qsizetype a, b;
  };
  const Case cases[] = {
      {"plain range", "let x = 1;\nfoo()", {1, 0}, {1, 3}, 11, 14},
      {"reversed range is swapped", "let x = 1;\nfoo()", {1, 3}, {0, 4}, 4, 14},
      {"empty range widens to the character after it", "abc", {0, 1}, {0, 1}, 1, 2},
      {"empty at a line end widens to the last character", "abc\ndef", {0, 3}, {0, 3}, 2, 3},
      {"empty at the text end widens to the last character", "abc", {0, 9}, {0, 9}, 2, 3},
      {"empty on an empty line stays empty", "abc\n\ndef", {1, 0}, {1, 0}, 4, 4},
      {"empty document", "", {0, 0}, {0, 0}, 0, 0},
      {"a line past the end lands at the text end", "ab\ncd", {7, 0}, {8, 2}, 4, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EditorDiagnostic d = EditorDiagnostic::fromLsp(c.text, c.start, c.end, kRed, "msg", std::nullopt);
    EXPECT_EQ(d.start, c.a);
    EXPECT_EQ(d.end, c.b);
    EXPECT_EQ(d.color, kRed);
    EXPECT_EQ(d.message, QStringLiteral("msg"));
    // The controller's line index gives the same range as the scan of the text, also after an
    // edit that moved the lines below it.
    CodeController controller(c.text, theme(), 4);
    EXPECT_EQ(controller.diagnosticFromLsp(c.start, c.end, kRed, "msg", std::nullopt), d);
    // Adding and removing a line break leaves the text as it was but sends the line index through
    // two updates.
    controller.replace(0, 0, QStringLiteral("\n"));
    controller.replace(0, 1, QString());
    EXPECT_EQ(controller.diagnosticFromLsp(c.start, c.end, kRed, "msg", std::nullopt), d);
  }
}

TEST(CodeControllerMarks, DiagnosticsAtIncludeBothEnds) {
  CodeController c(QStringLiteral("0123456789"), theme(), 4);
  c.setDiagnostics({diag(2, 5), diag(5, 7), diag(8, 9)});
  // Position 5 ends one diagnostic and starts the next, so both are returned, in their stored
  // order.
  EXPECT_EQ(rangesOf(c.diagnosticsAt(5)), (QList<std::pair<qsizetype, qsizetype>>{{2, 5}, {5, 7}}));
  EXPECT_EQ(rangesOf(c.diagnosticsAt(2)), (QList<std::pair<qsizetype, qsizetype>>{{2, 5}}));
  EXPECT_TRUE(c.diagnosticsAt(1).isEmpty());
  EXPECT_EQ(c.indentUnit(), QStringLiteral("    "));
}

TEST(CodeController, ThemeAgainDoesNotNotifyGrammarAgainDropsTheCache) {
  CodeController c(QStringLiteral("if x\nelse"), theme(), 2);
  QSignalSpy spy(&c, &Notifier::changed);
  // A notification may still be pending from construction. Letting it out and clearing the spy
  // makes the counts below start at 0.
  ASSERT_TRUE(testing_support::waitUntil([&] { return !c.notifyPending(); }));
  spy.clear();

  // This is a new theme object with equal rules, so themes are compared by value and not by
  // identity.
  c.setTheme(theme());
  EXPECT_FALSE(c.notifyPending());
  const SyntaxTheme other({{"keyword", kRed, false, false}}, kForeground);
  c.setTheme(other);
  EXPECT_TRUE(c.notifyPending());
  // The spy is not cleared again, so its count runs on: 1 after the theme, 2 after the grammar.
  ASSERT_TRUE(testing_support::waitUntil([&] { return spy.size() == 1; }));

  // The helper builds a new grammar at each call, so one is kept here to set the very same object
  // twice.
  const auto g = grammar();
  c.setGrammar(g);
  ASSERT_TRUE(c.tokenizer());
  c.lineTokens(1);
  EXPECT_EQ(c.tokenizer()->linesTokenizedIncrementally(), 2);
  ASSERT_TRUE(testing_support::waitUntil([&] { return spy.size() == 2; }));
  // Unlike an equal theme, the same grammar is not ignored: the tokenizer starts afresh with its
  // count at 0, and the lines are tokenized again.
  c.setGrammar(g);
  EXPECT_TRUE(c.notifyPending());
  ASSERT_NE(c.tokenizer(), nullptr);
  EXPECT_EQ(c.tokenizer()->linesTokenizedIncrementally(), 0);
  c.lineTokens(1);
  EXPECT_EQ(c.tokenizer()->linesTokenizedIncrementally(), 2);
  c.setGrammar(nullptr);
  EXPECT_EQ(c.tokenizer(), nullptr);
}

TEST(CodeController, ANewTabSizeNotifiesAndTheIndentUnitFollowsIt) {
  CodeController c(QStringLiteral("x"), theme(), 2);
  ASSERT_TRUE(testing_support::waitUntil([&] { return !c.notifyPending(); }));
  c.setTabSize(2);
  EXPECT_FALSE(c.notifyPending());
  c.setTabSize(8);
  EXPECT_TRUE(c.notifyPending());
  EXPECT_EQ(c.tabSize(), 8);
  EXPECT_EQ(c.indentUnit(), QString(8, u' '));
}

// ---- Lines --------------------------------------------------------------------------------

TEST(CodeControllerLines, RandomEditsKeepLinesAndStartsExact) {
  QString text = QStringLiteral("alpha\nbeta\r\n\ngamma delta\nepsilon\n");
  CodeController c(text, theme(), 2);
  // The fixed seed makes each run go through the same edits, so a failing round can be repeated.
  QRandomGenerator random(16);
  const QStringList pieces{"", "x", "yz", "\n", "a\nb", "\r\n", "\n\n\n", "long piece of text"};
  for (int round = 0; round < 400; ++round) {
    // The upper bound is exclusive, so the added one lets an edit start at the very end of the
    // text.
    const qsizetype start = random.bounded(int(text.size() + 1));
    // Mostly small edits near one place (typing), sometimes across lines.
    const qsizetype end = std::min(text.size(), start + qsizetype(random.bounded(round % 5 == 0 ? 12 : 2)));
    const QString inserted = pieces[random.bounded(int(pieces.size()))];
    if (round % 7 == 0) {
      (void)c.lineStart(c.lineCount() - 1);  // queries between edits must not disturb the lazy shift
    }
    // Two rounds in three are typing, so the history holds typing edits that may join into runs as
    // well as separate steps. The undo loop at the end has to take back both kinds.
    c.replace(start, end, inserted, round % 3 ? EditKind::Typing : EditKind::Other);
    text.replace(start, end - start, inserted);
    // Round 399 is the last one and not a multiple of 20, so it is named to have the final text
    // checked too.
    if (round % 20 == 0 || round == 399) {
      SCOPED_TRACE(round);
      expectConsistent(c, text);
      // The loop goes one past the last character on purpose: there charAt must return a null
      // QChar.
      for (qsizetype at = 0; at <= text.size(); ++at)
        ASSERT_EQ(c.charAt(at), at < text.size() ? text[at] : QChar());
      // textIn takes a start and an end, mid a start and a length. Leaving out two characters on
      // each side is therefore size - 2 in one and size - 4 in the other.
      ASSERT_EQ(c.textIn(2, text.size() - 2), text.mid(2, text.size() - 4));
    }
  }
  // Undoing every step gives back the first text, with consistent lines.
  while (c.undo()) {
  }
  expectConsistent(c, QStringLiteral("alpha\nbeta\r\n\ngamma delta\nepsilon\n"));
}

TEST(CodeControllerLines, CrLfDocumentsKeepTheirLineBreaks) {
  CodeController crlf(QStringLiteral("a\r\nb\r\n"), theme(), 2);
  EXPECT_EQ(crlf.lineBreak(), QStringLiteral("\r\n"));
  // Lines are split at \n only, so the \r stays part of the line's text and counts in its length.
  EXPECT_EQ(crlf.lineText(0), QStringLiteral("a\r"));
  // Position 1 lies before the \r, so the new break goes in whole and the old pair is not torn
  // apart.
  crlf.replace(1, 1, crlf.lineBreak() + QStringLiteral("c"));
  EXPECT_EQ(crlf.text(), QStringLiteral("a\r\nc\r\nb\r\n"));
  // With an LF first and a CR LF later the answer is LF. A lone \r is no line break at all, so
  // that text falls back to LF too.
  EXPECT_EQ(CodeController(QStringLiteral("a\nb\r\n"), theme(), 2).lineBreak(), QStringLiteral("\n"));
  EXPECT_EQ(CodeController(QStringLiteral("a\r"), theme(), 2).lineBreak(), QStringLiteral("\n"));
}

TEST(CodeControllerLines, ReplaceMovesTheSelectionWithTheText) {
  struct Case {
    const char* what;
    TextSelection before;
    qsizetype start, end;
    QString text;
    TextSelection after;
  };
  // A caret at the point of insertion goes behind the new text, 3 to 5, whereas a diagnostic
  // ending there stays put. A selection that is typed over collapses behind the new text whichever
  // way it was made: {4, 1} becomes a caret at 2.
  const Case cases[] = {
      {"typing at the caret", TextSelection::caret(3), 3, 3, "xy", TextSelection::caret(5)},
      {"backspace", TextSelection::caret(3), 2, 3, "", TextSelection::caret(2)},
      {"typing over a selection", TextSelection{4, 1}, 1, 4, "Z", TextSelection::caret(2)},
      {"edit after the caret", TextSelection::caret(1), 3, 5, "", TextSelection::caret(1)},
      {"edit before the selection", TextSelection{4, 6}, 0, 1, "12", TextSelection{5, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CodeController controller(QStringLiteral("abcdefgh"), theme(), 2);
    controller.setSelection(c.before);
    controller.replace(c.start, c.end, c.text);
    EXPECT_EQ(controller.selection(), c.after);
  }
}

// ---- Undo history -------------------------------------------------------------------------

struct Typist {
  CodeController& c;
  void type(const QString& text) {
    for (QChar ch : text) {
      // The caret is read anew for each character because replace has just moved it. This expects
      // a collapsed selection, as the text is inserted at its extent and nothing is removed.
      const qsizetype at = c.selection().extent;
      c.replace(at, at, QString(ch), EditKind::Typing);
    }
  }
};

TEST(CodeControllerUndo, TypingRunsAreOneStepUntilAPauseAJumpOrAnotherEdit) {
  ManualClock clock;
  // Time is stepped by hand here, so the pauses between edits do not depend on how fast the test
  // runs.
  clock.install();
  CodeController c(QStringLiteral("0123456789"), theme(), 2);
  c.setSelection(TextSelection::caret(2));
  Typist typist{c};

  typist.type("abc");
  clock.advance(900);
  typist.type("d");  // within the pause: same run
  // Waiting exactly the pause length is enough to end a run, so the limit itself no longer counts
  // as typing on.
  clock.advance(CodeController::kTypingPauseMs);
  typist.type("ef");  // after a pause: a new run
  c.setSelection(TextSelection::caret(0));
  typist.type("g");  // after a caret jump
  c.replace(c.length(), c.length(), QStringLiteral("PASTE"), EditKind::Paste);
  c.setSelection(TextSelection::caret(1));
  typist.type("h");
  // The caret stands at 2 after the h, so an insertion at 1 starts a new step even though no time
  // has passed.
  c.replace(1, 1, QStringLiteral("i"), EditKind::Typing);  // away from the caret

  EXPECT_EQ(c.text(), QStringLiteral("gih01abcdef23456789PASTE"));
  // There are six steps to take back, newest first: i, h, PASTE, g, ef and abcd. Each undo also
  // restores the selection from before its step, which is why the caret returns to 1, 0 and
  // finally 2.
  ASSERT_TRUE(c.undo());
  EXPECT_EQ(c.text(), QStringLiteral("gh01abcdef23456789PASTE"));
  ASSERT_TRUE(c.undo());
  EXPECT_EQ(c.text(), QStringLiteral("g01abcdef23456789PASTE"));
  EXPECT_EQ(c.selection(), TextSelection::caret(1));
  ASSERT_TRUE(c.undo());
  EXPECT_EQ(c.text(), QStringLiteral("g01abcdef23456789"));
  ASSERT_TRUE(c.undo());
  EXPECT_EQ(c.text(), QStringLiteral("01abcdef23456789"));
  EXPECT_EQ(c.selection(), TextSelection::caret(0));
  ASSERT_TRUE(c.undo());
  EXPECT_EQ(c.text(), QStringLiteral("01abcd23456789"));
  ASSERT_TRUE(c.undo());
  EXPECT_EQ(c.text(), QStringLiteral("0123456789"));
  EXPECT_EQ(c.selection(), TextSelection::caret(2));
  EXPECT_FALSE(c.undo());
}

TEST(CodeControllerUndo, UndoAndRedoRestoreTextAndSelection) {
  CodeController c(QStringLiteral("one\ntwo\nthree"), theme(), 2);
  c.setSelection(TextSelection{4, 7});
  // A command of several edits is one step.
  c.beginEdit(EditKind::Command);
  c.replace(0, 0, QStringLiteral("// "));
  // Positions refer to the text as already changed: the second line began at 4 and begins at 7
  // after the first three characters went in.
  c.replace(7, 7, QStringLiteral("// "));
  // This selection belongs to the group because it is set before endEdit. Undoing the later
  // completion brings it back, and undoing the group brings back {4, 7}.
  c.setSelection(TextSelection{7, 13});
  c.endEdit();
  c.replace(c.length(), c.length(), QStringLiteral("\nfour"), EditKind::Completion);
  const QString done = c.text();
  const TextSelection doneSelection = c.selection();
  EXPECT_EQ(done, QStringLiteral("// one\n// two\nthree\nfour"));

  ASSERT_TRUE(c.undo());
  EXPECT_EQ(c.text(), QStringLiteral("// one\n// two\nthree"));
  EXPECT_EQ(c.selection(), (TextSelection{7, 13}));
  ASSERT_TRUE(c.undo());
  EXPECT_EQ(c.text(), QStringLiteral("one\ntwo\nthree"));
  EXPECT_EQ(c.selection(), (TextSelection{4, 7}));
  expectConsistent(c, QStringLiteral("one\ntwo\nthree"));
  ASSERT_TRUE(c.redo());
  ASSERT_TRUE(c.redo());
  // With both steps redone nothing is left, and redo says so by returning false.
  EXPECT_FALSE(c.redo());
  EXPECT_EQ(c.text(), done);
  EXPECT_EQ(c.selection(), doneSelection);
  expectConsistent(c, done);
}

TEST(CodeControllerUndo, TheSavePointFollowsUndoAndRedo) {
  ManualClock clock;
  // The clock stands still, so no pause can end the typing run. Only markSaved can separate d from
  // e below.
  clock.install();
  CodeController c(QStringLiteral("abc"), theme(), 2);
  c.setSelection(TextSelection::caret(3));
  Typist typist{c};
  EXPECT_FALSE(c.isModified());
  typist.type("d");
  EXPECT_TRUE(c.isModified());
  c.markSaved();
  EXPECT_FALSE(c.isModified());
  // Typing on right after saving does not fold into the saved step.
  typist.type("e");
  EXPECT_TRUE(c.isModified());
  c.undo();
  EXPECT_FALSE(c.isModified());
  EXPECT_EQ(c.text(), QStringLiteral("abcd"));
  c.undo();
  EXPECT_TRUE(c.isModified());
  c.redo();
  EXPECT_FALSE(c.isModified());
  // A new edit after undoing past the save point makes it unreachable.
  c.undo();
  // This edit throws away the redo step that led to the saved text "abcd".
  typist.type("x");
  EXPECT_TRUE(c.isModified());
  c.undo();
  // The text is "abc" again, but "abcd" was saved and no undo or redo leads there any more, so the
  // document stays modified.
  EXPECT_TRUE(c.isModified());
  EXPECT_EQ(c.text(), QStringLiteral("abc"));
}

TEST(CodeControllerUndo, AWholeValueIsOneStepAndAReloadToo) {
  CodeController c(QStringLiteral("x = 1\ny = 2\n"), theme(), 2);
  c.setValue({QStringLiteral("x = 1\ny = 3\n"), TextSelection::caret(11), {}});
  // A reload replaces the text but keeps the history, so the edits made before it can still be
  // undone.
  c.setValue({QStringLiteral("fresh from disk\n"), TextSelection::caret(0), {}}, EditKind::Reload);
  c.markSaved();
  expectConsistent(c, QStringLiteral("fresh from disk\n"));
  c.undo();
  EXPECT_EQ(c.text(), QStringLiteral("x = 1\ny = 3\n"));
  EXPECT_EQ(c.selection(), TextSelection::caret(11));
  EXPECT_TRUE(c.isModified());
  c.undo();
  expectConsistent(c, QStringLiteral("x = 1\ny = 2\n"));
}

// ---- Styled text ----------------------------------------------------------------------------

// Each run as "text@colour" plus the overlay attributes it has.
QStringList describe(CodeController& c, qsizetype first = 0, qsizetype count = 1 << 30,
                     bool composing = true) {
  QStringList out;
  // The default count is far larger than any test's line count, so the controller has to stop at
  // the last line by itself.
  for (const StyledRun& run : c.buildTextSpan(QTextCharFormat(), first, count, composing)) {
    QString s = c.textIn(run.start, run.end)
                    .replace(u'\n', QStringLiteral("\\n"))
                    .replace(u'\r', QStringLiteral("\\r"));
    const QColor fg = run.style->foreground().color();
    if (fg != kForeground) s += u'@' + fg.name(QColor::HexArgb);
    // The property is tested first because an unset background still returns a default brush,
    // which would show up as a colour.
    if (run.style->hasProperty(QTextFormat::BackgroundBrush))
      s += QStringLiteral(" bg=") + run.style->background().color().name(QColor::HexArgb);
    switch (run.style->underlineStyle()) {
      case QTextCharFormat::WaveUnderline:
        s += QStringLiteral(" wavy");
        break;
      case QTextCharFormat::SingleUnderline:
        s += QStringLiteral(" solid");
        break;
      default:
        break;
    }
    if (run.style->hasProperty(QTextFormat::TextUnderlineColor))
      s += u' ' + run.style->underlineColor().name(QColor::HexArgb);
    // The thickness is a property of the editor's own and not one of Qt's, so it is read through
    // its key.
    if (run.style->hasProperty(kDecorationThicknessProperty))
      s += u' ' + QString::number(run.style->property(kDecorationThicknessProperty).toDouble());
    out << s;
  }
  return out;
}

TEST(CodeControllerStyles, RunsWithoutOverlays) {
  struct Case {
    const char* what;
    QString text;
    bool withGrammar;
    QStringList runs;
  };
  // In these cases the runs are in text order and cover the whole text, so joining them gives the
  // input back. With a grammar the line break is a run of its own; without one a single run
  // crosses it.
  const Case cases[] = {
      {"empty document", "", true, {}},
      {"text ending in a line break", "if\n", true, {"if@#ffc678dd", "\\n"}},
      {"no grammar is one plain run", "a\nb", false, {"a\\nb"}},
      // Text between matches is a token of the grammar's scope: drawn alike, not merged with a line break.
      {"text between matches", "if a\nb if", true, {"if@#ffc678dd", " a", "\\n", "b ", "if@#ffc678dd"}},
      {"a block comment over lines",
       "x /* a\nb */ if",
       true,
       {"x ", "/* a@#ff7f848e", "\\n", "b */@#ff7f848e", " ", "if@#ffc678dd"}},
      {"a CR LF line keeps its comment colour and a plain CR",
       "x // c\r\nif",
       true,
       {"x ", "// c@#ff7f848e", "\\r\\n", "if@#ffc678dd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CodeController controller(c.text, theme(), 2);
    if (c.withGrammar) controller.setGrammar(grammar());
    EXPECT_EQ(describe(controller), c.runs);
  }
}

TEST(CodeControllerStyles, OverlaysWithTheirColoursAndOrder) {
  const QString green = QColor::fromRgba(0xFF98C379).name(QColor::HexArgb);
  struct Case {
    const char* what;
    QString text;
    std::function<void(CodeController&)> set;
    QStringList runs;
  };
  const Case cases[] = {
      {"a search match splits a plain run",
       "a\nb",
       [](CodeController& c) {
         // An index of -1 makes no match the current one, so this match gets the ordinary colour.
         c.setMatches({{1, 2}}, -1);
       },
       {"a", "\\n bg=#55ffd479", "b"}},
      {"the current match has its own colour",
       "abcdef",
       [](CodeController& c) {
         // The index counts from 0, so the second match, 4..6, is the current one.
         c.setMatches({{0, 2}, {4, 6}}, 1);
       },
       {"ab bg=#55ffd479", "cd", "ef bg=#aa06b6f0"}},
      {"a diagnostic starting before the text is drawn from 0",
       "abcd",
       [](CodeController& c) { c.setDiagnostics({diag(-1, 1)}); },
       {"a wavy #ffe06c75 1.4", "bcd"}},
      {"a diagnostic past the end is cut at the end",
       "abcd",
       [](CodeController& c) { c.setDiagnostics({diag(2, 9)}); },
       {"ab", "cd wavy #ffe06c75 1.4"}},
      {"a diagnostic that clamps to nothing is not drawn",
       "abcd",
       [](CodeController& c) {
         // Cut to a text of four characters, 5..9 shrinks to 4..4, and 2..2 is empty to begin
         // with. Neither splits the run.
         c.setDiagnostics({diag(5, 9), diag(2, 2)});
       },
       {"abcd"}},
      {"a link past the end is not drawn",
       "abcd",
       [](CodeController& c) {
         // Unlike a diagnostic, a link that reaches past the end is not cut: 1..5 in a text of
         // four is left out altogether.
         c.setLink(TextRange{1, 5});
       },
       {"abcd"}},
      {"a link over a diagnostic shows its own underline",
       "abcdef",
       [](CodeController& c) {
         c.setDiagnostics({diag(0, 4)});
         // The link's underline replaces the wavy one on 2..4. The run still breaks at 4, where
         // the diagnostic ends, so two runs that look alike follow each other.
         c.setLink(TextRange{2, 6});
       },
       {"ab wavy #ffe06c75 1.4", "cd@#ff8fa9cf solid #ff8fa9cf 1.2", "ef@#ff8fa9cf solid #ff8fa9cf 1.2"}},
      {"composing inside a diagnostic keeps its wavy underline",
       "abcdef",
       [](CodeController& c) {
         c.setDiagnostics({diag(0, 6)});
         // A character has one underline style, and the diagnostic's wins over the composing one.
         // The range still cuts the text at 2 and 4.
         c.setComposing({2, 4});
       },
       {"ab wavy #ffe06c75 1.4", "cd wavy #ffe06c75 1.4", "ef wavy #ffe06c75 1.4"}},
      {"composing alone is a plain underline",
       "abcdef",
       [](CodeController& c) {
         c.setComposing({2, 4});
       },
       {"ab", "cd solid", "ef"}},
      {"a match survives the later overlays",
       "abcd",
       [](CodeController& c) {
         c.setMatches({{0, 4}}, 0);
         c.setDiagnostics({diag(0, 4)});
       },
       {"abcd bg=#aa06b6f0 wavy #ffe06c75 1.4"}},
      {"a semantic span adds the innermost scope",
       "if x if",
       [green](CodeController& c) {
         c.setTheme(SyntaxTheme(
             {{"keyword", kKeyword, false, false}, {"variable", QColor(green), false, false}}, kForeground));
         c.setGrammar(grammar());
         // The span covers the f of the first keyword up to the i of the last, so it cuts both in
         // two. Inside it the scope variable is innermost and colours the text green. The three
         // green pieces stay apart, as their scope lists differ.
         c.setSemantics({{1, 6, "variable"}});
       },
       // The keyword's colour gives way to the innermost scope's only where a rule colours it.
       {"i@#ffc678dd", "f@" + green, " x @" + green, "i@" + green, "f@#ffc678dd"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CodeController controller(c.text, theme(), 2);
    c.set(controller);
    EXPECT_EQ(describe(controller), c.runs);
  }
}

TEST(CodeControllerStyles, ComposingIsMarkedOnlyWhenAsked) {
  CodeController c(QStringLiteral("abcdef"), theme(), 2);
  c.setComposing({2, 4});
  // When the mark is not asked for, the composing range does not even split the run.
  EXPECT_EQ(describe(c, 0, 1, false), QStringList{"abcdef"});
}

TEST(CodeControllerStyles, SemanticSpansOverTokensAndPlainText) {
  // A span 3..10 over a token 0..5 and a plain run 5..8.
  const auto g = std::make_shared<Grammar>(
      QJsonDocument::fromJson(R"({"scopeName":"source.s","patterns":[{"match":"^\\w+","name":"keyword"}]})")
          .object());
  // The pattern is tied to the line start, so only 0..5 becomes a keyword. From 5 to the end at 11
  // the text has just the grammar's own scope, and the span cuts it at 10.
  CodeController c(QStringLiteral("abcde   xyz"), theme(), 2);
  c.setGrammar(g);
  c.setSemantics({{3, 10, "sem"}});
  const QList<StyledRun> runs = c.buildTextSpan(QTextCharFormat(), 0, 1);
  ASSERT_EQ(runs.size(), 4);
  EXPECT_EQ((std::pair{runs[0].start, runs[0].end}), (std::pair<qsizetype, qsizetype>{0, 3}));
  EXPECT_EQ((std::pair{runs[1].start, runs[1].end}), (std::pair<qsizetype, qsizetype>{3, 5}));
  EXPECT_EQ((std::pair{runs[2].start, runs[2].end}), (std::pair<qsizetype, qsizetype>{5, 10}));
  EXPECT_EQ((std::pair{runs[3].start, runs[3].end}), (std::pair<qsizetype, qsizetype>{10, 11}));
  // The cache key is the scopes joined with a bar, outer first, and the span's scope comes last.
  // Finding the run's own style under that key shows which scopes it was built from.
  EXPECT_EQ(runs[0].style, c.styleCache().value(QStringLiteral("source.s|keyword")));
  EXPECT_EQ(runs[1].style, c.styleCache().value(QStringLiteral("source.s|keyword|sem")));
  EXPECT_EQ(runs[2].style, c.styleCache().value(QStringLiteral("source.s|sem")));

  // Over plain text the span's scope is the only one.
  CodeController plain(QStringLiteral("abcd"), theme(), 2);
  plain.setSemantics({{1, 3, "sem"}});
  const QList<StyledRun> plainRuns = plain.buildTextSpan(QTextCharFormat(), 0, 1);
  ASSERT_EQ(plainRuns.size(), 3);
  EXPECT_EQ(plainRuns[1].style, plain.styleCache().value(QStringLiteral("sem")));
  // The text before and after the span has no scopes at all, and both parts share one style.
  EXPECT_EQ(plainRuns[0].style, plainRuns[2].style);
}

TEST(CodeControllerStyles, ARangeOfLinesMatchesTheWholeDocumentAndTokenizesOnlyWhatItNeeds) {
  QString text;
  // Each line is ten characters long with its break, so line n starts at 10 * n. Two lines in
  // three open a block comment and the next closes it, so the tokens of a line depend on the lines
  // above it.
  for (int i = 0; i < 1000; ++i)
    text += (i % 3 ? QStringLiteral("if x /* c\n") : QStringLiteral("y */ else\n"));
  CodeController c(text, theme(), 2);
  c.setGrammar(grammar());
  c.setMatches({{25, 40}, {5000, 5003}}, 0);
  c.setDiagnostics({diag(12, 30)});
  const QList<StyledRun> part = c.buildTextSpan(QTextCharFormat(), 1, 3);
  EXPECT_EQ(c.tokenizer()->linesTokenizedIncrementally(), 4);
  ASSERT_FALSE(part.isEmpty());
  EXPECT_EQ(part.front().start, c.lineStart(1));
  EXPECT_EQ(part.back().end, c.lineStart(4));

  CodeController whole(text, theme(), 2);
  whole.setGrammar(grammar());
  whole.setMatches(c.matches(), 0);
  whole.setDiagnostics(c.diagnostics());
  const QList<StyledRun> all = whole.buildTextSpan(QTextCharFormat(), 0, whole.lineCount());
  // The two controllers have separate style caches, so styles are compared by what they draw and
  // not by identity. Positions are cut to the asked range, as a run of the whole document may
  // reach beyond it.
  const auto shape = [](const StyledRun& run, qsizetype from, qsizetype to) {
    return QStringLiteral("%1-%2 %3 %4 %5")
        .arg(std::max(run.start, from))
        .arg(std::min(run.end, to))
        .arg(run.style->foreground().color().name(QColor::HexArgb))
        .arg(run.style->background().color().name(QColor::HexArgb))
        .arg(int(run.style->underlineStyle()));
  };
  const qsizetype from = part.front().start, to = part.back().end;
  QStringList a, b;
  for (const StyledRun& run : part) a << shape(run, from, to);
  for (const StyledRun& run : all) {
    // A run that ends where the range starts, or starts where it ends, only touches it and is left
    // out.
    if (run.end > from && run.start < to) b << shape(run, from, to);
  }
  EXPECT_EQ(a, b);
}

TEST(CodeControllerStyles, TextsOverTheLimitAreNotTokenized) {
  // A text of exactly the limit is still tokenized, one character more is not.
  for (qsizetype extra : {0, 1}) {
    SCOPED_TRACE(extra);
    // Lines of 100 characters, short enough for the tokenizer.
    QString text = QStringLiteral("if ") + QString(97, u'x');
    while (text.size() < CodeController::kMaxTokenizedLength) text += u'\n' + QString(99, u'x');
    // The loop adds 100 characters at a time and may overshoot, so the length is set exactly here:
    // the text is cut, or filled up with x.
    text.resize(CodeController::kMaxTokenizedLength + extra, u'x');
    CodeController c(text, theme(), 2);
    c.setGrammar(grammar());
    const QList<StyledRun> runs = c.buildTextSpan(QTextCharFormat(), 0, 1);
    ASSERT_FALSE(runs.isEmpty());
    EXPECT_EQ(runs.front().style->foreground().color(), extra ? kForeground : kKeyword);
    EXPECT_EQ(c.lineColors().front().front().color, extra ? kForeground : kKeyword);
  }
}

TEST(CodeControllerStyles, EqualStylesAreTheSameObject) {
  CodeController c(QStringLiteral("if\nif"), theme(), 2);
  c.setGrammar(grammar());
  const QList<StyledRun> runs = c.buildTextSpan(QTextCharFormat(), 0, 2);
  ASSERT_EQ(runs.size(), 3);
  EXPECT_EQ(runs[0].style, runs[2].style);
}

TEST(CodeControllerStyles, LineColorsAreCachedPerText) {
  CodeController c(QStringLiteral("if x\n// c\nz"), theme(), 2);
  // Columns count from the start of the line and leave out its break. Without a grammar each line
  // is a single run in the default colour.
  EXPECT_EQ(c.lineColors(), (QList<QList<LineColorRun>>{
                                {{0, 4, kForeground}}, {{0, 4, kForeground}}, {{0, 1, kForeground}}}));
  c.setGrammar(grammar());
  const QList<QList<LineColorRun>>* first = &c.lineColors();
  EXPECT_EQ(*first, (QList<QList<LineColorRun>>{
                        {{0, 2, kKeyword}, {2, 4, kForeground}}, {{0, 4, kComment}}, {{0, 1, kForeground}}}));
  const LineColorRun* data = c.lineColors().front().constData();
  // The same data address means that the second call returned the stored list instead of building
  // an equal one. The edit and the new theme below must each make it be built again.
  EXPECT_EQ(c.lineColors().front().constData(), data);
  c.replace(0, 2, QStringLiteral("else"));
  EXPECT_EQ(c.lineColors().front(), (QList<LineColorRun>{{0, 4, kKeyword}, {4, 6, kForeground}}));
  c.setTheme(SyntaxTheme({{"keyword", kRed, false, false}}, kForeground));
  EXPECT_EQ(c.lineColors().front(), (QList<LineColorRun>{{0, 4, kRed}, {4, 6, kForeground}}));
}

}  // namespace

namespace {

TEST(CodeControllerStyles, AnEditTokenizesOnlyTheLinesWhoseStateItChanged) {
  QString text;
  for (int i = 0; i < 1000; ++i) text += QStringLiteral("if x // note\n");
  CodeController c(text, theme(), 2);
  c.setGrammar(grammar());
  const auto askAll = [&] {
    // The counter runs on over the tokenizer's life, so the cost of one pass is the difference
    // between two readings.
    const qsizetype before = c.tokenizer()->linesTokenizedIncrementally();
    for (qsizetype line = 0; line < c.lineCount(); ++line) c.lineTokens(line);
    return c.tokenizer()->linesTokenizedIncrementally() - before;
  };
  // The text ends in a line break, so there is an empty last line too: 1001 lines for 1000
  // repeats, and the first pass tokenizes them all.
  EXPECT_EQ(askAll(), c.lineCount());
  c.replace(c.lineStart(500), c.lineStart(500), QStringLiteral("x"), EditKind::Typing);
  EXPECT_EQ(askAll(), 1);
  // Opening a block comment changes the state of every line after it, closing it two lines on
  // restores the state from there.
  c.replace(c.lineStart(500), c.lineStart(500), QStringLiteral("/*"), EditKind::Typing);
  c.replace(c.lineStart(502), c.lineStart(502), QStringLiteral("*/"), EditKind::Typing);
  EXPECT_EQ(askAll(), 3);
  EXPECT_EQ(c.buildTextSpan(QTextCharFormat(), 501, 1).front().style->foreground().color(), kComment);
  // An Enter splits one line into two.
  c.replace(c.lineEnd(700), c.lineEnd(700), QStringLiteral("\nelse"), EditKind::Typing);
  EXPECT_EQ(askAll(), 2);
  EXPECT_EQ(c.buildTextSpan(QTextCharFormat(), 701, 1).front().style->foreground().color(), kKeyword);
}

}  // namespace
