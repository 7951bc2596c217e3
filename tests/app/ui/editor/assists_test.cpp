/*
 * Drives a code editor through key, mouse and focus events and checks its completion list, hover
 * card, signature card, light bulb, semantic colours and popup placement. The fixture's assist
 * records the requests the editor makes; a test completes a recorded answer by hand and then runs
 * flush, so that the editor can apply it. Waits are not sat out: a test reads a timer's interval
 * and calls fire. Most set-ups move the caret and call notifyNow before they ask for something.
 * The order in which answers are released matters, since late ones must be dropped.
 */
#include <gtest/gtest.h>

#include <QTextBlock>

#include "editor_test_support.h"
#include "ui/editor/assist_popups.h"
#include "ui/kit/panels.h"

using namespace editor_test;

namespace {

// Lets queued resumptions run: an answer released by a test is applied by the next turns.
void flush() {
  // Several rounds are run because handling one event can queue another. Without this a test would
  // look at the editor before the answer has arrived there.
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

// The label doubles as the inserted text; tests that need the two to differ overwrite insertText
// afterwards.
CompletionSuggestion suggestion(const QString& label, std::optional<QString> sortText = std::nullopt) {
  CompletionSuggestion s;
  s.label = label;
  s.insertText = label;
  s.sortText = std::move(sortText);
  return s;
}

QStringList labels(const QList<CompletionSuggestion>& list) {
  QStringList out;
  for (const CompletionSuggestion& s : list) out << s.label;
  return out;
}

// Requests are numbered from 0 in the order the editor made them. A failed ASSERT here leaves only
// this helper, so the calling test goes on and fails at its next check.
void answer(Fixture& f, size_t i, QList<CompletionSuggestion> list, bool incomplete = false) {
  ASSERT_LT(i, f.assist.completions.size());
  f.assist.completions[i]->answer.complete(CompletionAnswer{std::move(list), incomplete});
  flush();
}

// Gives access to the editor's own timer, so a test can read its interval and let it run out at
// once with fire.
AssistTimer& timer(Fixture& f, CodeEditor::Timer which) { return f.editor->timer(which); }

// ---- when completion asks

struct AskCase {
  const char* what;
  const char* typed;
  // Whether the assist offers completion at all; without it even a trigger character asks for
  // nothing.
  bool canComplete;
  int asksAtOnce;          // requests made while typing
  bool timerPending;       // the 220 ms wait runs after the last key
  const char* lastTrigger;  // of the last request, "" for none
};

class CompletionAsks : public ::testing::TestWithParam<AskCase> {};

// The timer is not fired here, so the count covers just the requests made directly by key presses.
TEST_P(CompletionAsks, AfterTheTypedCharacter) {
  const AskCase& c = GetParam();
  Fixture f("");
  f.assist.complete_ = c.canComplete;
  QTest::keyClicks(f.area(), c.typed);
  EXPECT_EQ(int(f.assist.completions.size()), c.asksAtOnce);
  EXPECT_EQ(f.editor->completionPending(), c.timerPending);
  if (c.timerPending) {
    EXPECT_EQ(timer(f, CodeEditor::Timer::completion).interval(), 220);
  }
  if (c.asksAtOnce > 0) {
    EXPECT_EQ(f.assist.completions.back()->trigger.value_or(""), QString::fromLatin1(c.lastTrigger));
  }
}

// A digit starts no wait, but it doesn't end one that a letter started: "12" stays quiet while
// "a2" waits. The "\b" in a text is sent as the Backspace key; it ends the wait even though "a" is
// still in front of the caret.
INSTANTIATE_TEST_SUITE_P(
    Typing, CompletionAsks,
    ::testing::Values(AskCase{"letters_wait_for_a_pause", "abc", true, 0, true, ""},
                      AskCase{"digits_never_ask", "12", true, 0, false, ""},
                      AskCase{"letter_then_digit_waits", "a2", true, 0, true, ""},
                      AskCase{"trigger_asks_at_once", "a.", true, 1, false, "."},
                      // The pause of "a" ends with the blank: nobody completes there.
                      AskCase{"space_ends_the_pause", "a ", true, 0, false, ""},
                      AskCase{"backspace_ends_the_pause", "ab\b", true, 0, false, ""},
                      AskCase{"no_completion_source", "ab.", false, 0, false, ""}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Completion, FastTypingAsksOnceWhenThePauseRunsOut) {
  Fixture f("");
  QTest::keyClicks(f.area(), "abc");
  EXPECT_TRUE(f.assist.completions.empty());
  // Three letters restarted one wait, so running it out makes a single request, at the caret's
  // offset 3. It names no trigger character because the pause caused it.
  timer(f, CodeEditor::Timer::completion).fire();
  ASSERT_EQ(f.assist.completions.size(), 1u);
  EXPECT_EQ(f.assist.completions[0]->offset, 3);
  EXPECT_FALSE(f.assist.completions[0]->trigger.has_value());
}

TEST(Completion, WithoutASourceTriggerCompletionDoesNothing) {
  Fixture f("ab");
  f.assist.complete_ = false;
  f.editor->triggerCompletion();
  flush();
  EXPECT_TRUE(f.assist.completions.empty());
}

// ---- while the list is open

struct OpenCase {
  const char* what;
  bool incomplete;
  // The user action, done once the first answer has opened the list.
  std::function<void(Fixture&)> act;
  int asks;  // requests after the first
  bool open;
  // The labels expected in the list after the action, joined with commas; not looked at when the
  // list should be closed.
  const char* shown;
};

class OpenList : public ::testing::TestWithParam<OpenCase> {};

// The caret stands behind "fo", which all three suggestions match, so the list is known to be open
// before the action runs.
TEST_P(OpenList, NarrowsAsksAgainOrCloses) {
  const OpenCase& c = GetParam();
  Fixture f("x fo");
  f.controller.setSelection(TextSelection::caret(4));
  f.controller.notifyNow();
  f.editor->triggerCompletion();
  answer(f, 0, {suggestion("foo"), suggestion("food"), suggestion("fob")}, c.incomplete);
  ASSERT_TRUE(f.editor->completionOpen());
  c.act(f);
  flush();
  // The request that opened the list is taken off the count.
  EXPECT_EQ(int(f.assist.completions.size()) - 1, c.asks);
  EXPECT_EQ(f.editor->completionOpen(), c.open);
  if (c.open) {
    EXPECT_EQ(labels(f.editor->filteredSuggestions()).join(","), QString::fromLatin1(c.shown));
  }
}

// Typing "o" makes the word "foo", which drops "fob" from a complete answer. When the action asks
// again instead, that request is left unanswered here and the three old suggestions stay in view.
// Without sort texts and with equal scores the labels decide, hence "fob" before "foo".
INSTANTIATE_TEST_SUITE_P(
    Keys, OpenList,
    ::testing::Values(
        OpenCase{"word_character_filters", false, [](Fixture& f) { QTest::keyClicks(f.area(), "o"); }, 0, true,
                 "foo,food"},
        OpenCase{"incomplete_answer_asks_again", true, [](Fixture& f) { QTest::keyClicks(f.area(), "o"); }, 1,
                 true, "fob,foo,food"},
        OpenCase{"trigger_asks_again_while_open", false, [](Fixture& f) { QTest::keyClicks(f.area(), "."); }, 1,
                 true, "fob,foo,food"},
        OpenCase{"space_closes", false, [](Fixture& f) { QTest::keyClicks(f.area(), " "); }, 0, false, ""},
        OpenCase{"backspace_narrows_wider", false,
                 [](Fixture& f) { QTest::keyClick(f.area(), Qt::Key_Backspace); }, 0, true, "fob,foo,food"},
        OpenCase{"caret_before_the_word_closes", false,
                 [](Fixture& f) {
                   // The word starts at offset 2 and the caret at 4, so the third press is the one
                   // that puts the caret in front of the word, at 1.
                   for (int i = 0; i < 3; ++i) QTest::keyClick(f.area(), Qt::Key_Left);
                 },
                 0, false, ""},
        OpenCase{"selecting_closes", false,
                 [](Fixture& f) { QTest::keyClick(f.area(), Qt::Key_Left, Qt::ShiftModifier); }, 0, false, ""},
        OpenCase{"escape_closes", false, [](Fixture& f) { QTest::keyClick(f.area(), Qt::Key_Escape); }, 0, false,
                 ""},
        OpenCase{"losing_focus_closes", false, [](Fixture& f) { f.area()->clearFocus(); }, 0, false, ""}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Completion, AnswersAfterANewerRequestOrACaretMoveAreDropped) {
  Fixture f("ab");
  f.controller.setSelection(TextSelection::caret(2));
  f.controller.notifyNow();
  f.editor->triggerCompletion();
  f.editor->triggerCompletion();
  // The first request has been overtaken by the second, so its answer must not open the list even
  // though the caret hasn't moved.
  answer(f, 0, {suggestion("abc")});
  EXPECT_FALSE(f.editor->completionOpen());
  answer(f, 1, {suggestion("abc")});
  EXPECT_TRUE(f.editor->completionOpen());
  // Closes the list so that the last check can tell a dropped answer from a list that was still
  // open.
  QTest::keyClick(f.area(), Qt::Key_Escape);
  f.editor->triggerCompletion();
  // The caret moves while the third request is under way, which makes its answer, number 2, stale.
  QTest::keyClick(f.area(), Qt::Key_Left);
  answer(f, 2, {suggestion("abc")});
  EXPECT_FALSE(f.editor->completionOpen());
}

// ---- ranking

struct RankCase {
  const char* what;
  const char* text;  // the caret at its end
  QList<CompletionSuggestion> suggestions;
  // True when the user asked for the list, false when it came up after a typing pause. This
  // decides whether a lone suggestion that is already typed out is shown.
  bool explicitly;
  const char* shown;  // "" when the list stays closed
};

class Ranking : public ::testing::TestWithParam<RankCase> {};

TEST_P(Ranking, OrdersByScoreThenSortTextThenLabel) {
  const RankCase& c = GetParam();
  Fixture f(QString::fromLatin1(c.text));
  f.controller.setSelection(TextSelection::caret(f.controller.length()));
  f.controller.notifyNow();
  if (c.explicitly) {
    f.editor->triggerCompletion();
  } else {
    // The pause after a typed character ran out.
    QTest::keyClick(f.area(), Qt::Key_Backspace);
    // Typing the removed last character again restores the text and starts the pause. A letter
    // doesn't ask at once, so the request made by fire is number 0.
    QTest::keyClicks(f.area(), QString(QChar(c.text[strlen(c.text) - 1])));
    timer(f, CodeEditor::Timer::completion).fire();
  }
  answer(f, 0, c.suggestions);
  EXPECT_EQ(labels(f.editor->filteredSuggestions()).join(","), QString::fromLatin1(c.shown));
  // Reads the first character of the expected string: an empty string means that the list must be
  // closed.
  EXPECT_EQ(f.editor->completionOpen(), *c.shown != 0);
}

// Leaves replaceEnd unset; a test that needs an end sets it on the result.
CompletionSuggestion withRange(const QString& label, qsizetype start, const QString& insert) {
  CompletionSuggestion s = suggestion(label);
  s.replaceStart = start;
  s.insertText = insert;
  return s;
}

// For "fb", "fBar" skips nothing between its two letters while "fooBar" skips two, so it comes
// first; "xfb" starts with another letter and is left out. In the quote row, "\"key\"" is matched
// against the text from offset 0, quote included, but "kex" only against the word "ke". A single
// suggestion equal to the text already there closes the list unless it was asked for.
INSTANTIATE_TEST_SUITE_P(
    Answers, Ranking,
    ::testing::Values(
        RankCase{"exact_case_prefix_first", "Fo", {suggestion("format"), suggestion("Format")}, true, "Format,format"},
        RankCase{"sort_text_breaks_ties", "a", {suggestion("ab", "2"), suggestion("ac", "1")}, true, "ac,ab"},
        RankCase{"skips_count", "fb", {suggestion("fooBar"), suggestion("fBar"), suggestion("xfb")}, true,
                 "fBar,fooBar"},
        RankCase{"single_exact_match_closes", "abc", {suggestion("abc")}, false, ""},
        RankCase{"single_exact_match_shown_when_asked", "abc", {suggestion("abc")}, true, "abc"},
        // The server's range starts at the quote: the quote takes part in matching.
        RankCase{"replace_start_joins_the_query", "\"ke", {withRange("\"key\"", 0, "\"key\""), suggestion("kex")},
                 true, "\"key\",kex"},
        RankCase{"single_range_match_that_is_there_closes", "\"k", {withRange("\"k", 0, "\"k")}, false, ""}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Completion, KeepsThreeHundredSuggestions) {
  Fixture f("a");
  f.controller.setSelection(TextSelection::caret(1));
  f.controller.notifyNow();
  QList<CompletionSuggestion> many;
  // The numbers are padded to three digits so that label order equals number order. Unpadded,
  // "a10" would sort before "a2" and the last label would not be a299.
  for (int i = 0; i < 500; ++i) many.append(suggestion(QStringLiteral("a%1").arg(i, 3, 10, QChar(u'0'))));
  f.editor->triggerCompletion();
  answer(f, 0, many);
  ASSERT_EQ(f.editor->filteredSuggestions().size(), 300);
  EXPECT_EQ(f.editor->filteredSuggestions().front().label, "a000");
  EXPECT_EQ(f.editor->filteredSuggestions().back().label, "a299");
}

// ---- accepting

struct AcceptCase {
  const char* what;
  const char* text;
  qsizetype caret;
  // A function, so that a row can build its suggestion in several steps and set the range ends.
  std::function<CompletionSuggestion()> make;
  // Shifts the text after the answer came in, to check that the range in the suggestion follows;
  // empty types nothing.
  const char* typedAfter;  // typed between the answer and accepting
  const char* after;
};

class Accepting : public ::testing::TestWithParam<AcceptCase> {};

// The suggestion is made for the text as it was when asked, and accepting must replace the
// matching range in the text as it is now.
TEST_P(Accepting, ReplacesTheRangeOfTheSuggestion) {
  const AcceptCase& c = GetParam();
  Fixture f(QString::fromLatin1(c.text));
  f.controller.setSelection(TextSelection::caret(c.caret));
  f.controller.notifyNow();
  f.editor->triggerCompletion();
  answer(f, 0, {c.make()});
  QTest::keyClicks(f.area(), c.typedAfter);
  ASSERT_TRUE(f.editor->completionOpen());
  QTest::keyClick(f.area(), Qt::Key_Return);
  EXPECT_EQ(f.controller.text(), QString::fromLatin1(c.after));
  EXPECT_FALSE(f.editor->completionOpen());
  EXPECT_TRUE(f.area()->hasFocus());
}

// In "x fo y" no range is given, so the word from 2 to 4 is replaced. In the last row the start,
// 9, lies behind the caret at 4 and is ignored; the word's own start, 2, is used and gives "x
// abc".
INSTANTIATE_TEST_SUITE_P(
    Ranges, Accepting,
    ::testing::Values(
        AcceptCase{"the_word", "x fo y", 4, [] { return suggestion("foobar"); }, "", "x foobar y"},
        AcceptCase{"end_moves_with_typing", "{\"ab\": 1}", 4,
                   [] {
                     // The range 1 to 5 covers "\"ab\"" with both quotes. Typing "c" inside it
                     // must move the end to 6; with the old end the closing quote would stay
                     // behind and be doubled by the one inserted.
                     CompletionSuggestion s = withRange("\"abc\"", 1, "\"abc\"");
                     s.replaceEnd = 5;  // over the closing quote of the answer's text
                     return s;
                   },
                   "c", "{\"abc\": 1}"},
        AcceptCase{"moved_end_past_the_text_ends_at_caret", "ab", 2,
                   [] {
                     CompletionSuggestion s = suggestion("abz");
                     // Far beyond the two characters of the text, so the replacement ends at the
                     // caret instead.
                     s.replaceEnd = 40;
                     return s;
                   },
                   "", "abz"},
        AcceptCase{"start_after_the_caret_uses_the_word", "x ab", 4,
                   [] { return withRange("abc", 9, "abc"); }, "", "x abc"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Completion, AFarReplaceStartIsLeftOutOfMatchingButUsedWhenAccepting) {
  // Puts the suggestion's start 303 characters before the caret, with text in between that has
  // nothing to do with the word "ab".
  const QString pad(300, u' ');
  Fixture f(QStringLiteral("q") + pad + QStringLiteral("ab"));
  f.controller.setSelection(TextSelection::caret(f.controller.length()));
  f.controller.notifyNow();
  f.editor->triggerCompletion();
  // Matched against "ab" alone; the text from the start would not match "abc".
  answer(f, 0, {withRange("abc", 0, "abc")});
  ASSERT_TRUE(f.editor->completionOpen());
  // Accepting does use the range from 0: the "q", the blanks and "ab" all give way, which leaves
  // just "abc".
  QTest::keyClick(f.area(), Qt::Key_Tab);
  EXPECT_EQ(f.controller.text(), "abc");
}

TEST(Completion, ARetriggeringSuggestionAsksAgainAfterAccepting) {
  Fixture f("a");
  f.controller.setSelection(TextSelection::caret(1));
  f.controller.notifyNow();
  f.editor->triggerCompletion();
  CompletionSuggestion s = suggestion("akey");
  s.insertText = "akey: ";
  // Makes the editor ask for more as soon as this suggestion has been inserted.
  s.retrigger = true;
  answer(f, 0, {s});
  QTest::keyClick(f.area(), Qt::Key_Tab);
  ASSERT_EQ(f.assist.completions.size(), 2u);
  // The new request is made for the text after the insertion: "akey: " has 6 characters, so its
  // offset is 6.
  EXPECT_EQ(f.assist.completions[1]->offset, f.controller.length());
  // Accepting is no typing: it starts no pause of its own.
  EXPECT_FALSE(f.editor->completionPending());
}

TEST(Completion, ARowClickAcceptsAndTheKeysStayWithTheEditor) {
  Fixture f("b");
  f.controller.setSelection(TextSelection::caret(1));
  f.controller.notifyNow();
  f.editor->triggerCompletion();
  answer(f, 0, {suggestion("ba"), suggestion("bb"), suggestion("bc")});
  CompletionPopup* popup = f.editor->completionPopup();
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(f.editor->completionPanel()->isVisible());
  // The panel is a child of the window and not of the editor, so the editor's edges don't clip it.
  EXPECT_EQ(f.editor->completionPanel()->parentWidget(), &f.window);
  // One row height plus 5 px down lands in the second row, which is "bb" in label order.
  QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(50, CompletionPopup::kRowHeight + 5));
  EXPECT_EQ(f.controller.text(), "bb");
  EXPECT_TRUE(f.area()->hasFocus());
}

// ---- the list's keys

struct ListKeyCase {
  const char* what;
  int count;
  // How many times Down is pressed before the key under test, which is also the index selected by
  // then.
  int selected;
  Qt::Key key;
  Qt::KeyboardModifiers mods;
  int selectedAfter;  // -1: the list closed
  const char* text;   // the text after the key
};

class ListKeys : public ::testing::TestWithParam<ListKeyCase> {};

// The text starts with two blanks so that the keys which the list passes on, outdent and new line,
// leave a visible trace in the text.
TEST_P(ListKeys, MoveAcceptOrPassOn) {
  const ListKeyCase& c = GetParam();
  Fixture f("  i");
  f.controller.setSelection(TextSelection::caret(3));
  f.controller.notifyNow();
  QList<CompletionSuggestion> list;
  // Padded to two digits, so the position in the list equals the number in the label.
  for (int i = 0; i < c.count; ++i) list.append(suggestion(QStringLiteral("i%1").arg(i, 2, 10, QChar(u'0'))));
  f.editor->triggerCompletion();
  answer(f, 0, list);
  for (int i = 0; i < c.selected; ++i) QTest::keyClick(f.area(), Qt::Key_Down);
  ASSERT_EQ(f.editor->selectedSuggestion(), c.selected);
  QTest::keyClick(f.area(), c.key, c.mods);
  if (c.selectedAfter >= 0) {
    ASSERT_TRUE(f.editor->completionOpen());
    EXPECT_EQ(f.editor->selectedSuggestion(), c.selectedAfter);
  }
  EXPECT_EQ(f.controller.text(), QString::fromLatin1(c.text));
}

// Arrow keys wrap around at the ends, while page keys stop there: from 2 in a list of 5, page down
// ends at 4. Shift+Tab and Ctrl+Enter don't accept; the editor handles them as if there were no
// list, and the new line takes over the two blanks of indentation.
INSTANTIATE_TEST_SUITE_P(
    Keys, ListKeys,
    ::testing::Values(ListKeyCase{"down_wraps", 5, 4, Qt::Key_Down, {}, 0, "  i"},
                      ListKeyCase{"up_wraps", 5, 0, Qt::Key_Up, {}, 4, "  i"},
                      ListKeyCase{"page_down_stops_at_last", 5, 2, Qt::Key_PageDown, {}, 4, "  i"},
                      ListKeyCase{"page_up_stops_at_first", 20, 2, Qt::Key_PageUp, {}, 0, "  i"},
                      ListKeyCase{"enter_accepts", 3, 1, Qt::Key_Return, {}, -1, "  i01"},
                      ListKeyCase{"tab_accepts", 3, 2, Qt::Key_Tab, {}, -1, "  i02"},
                      ListKeyCase{"shift_tab_outdents", 3, 0, Qt::Key_Backtab, Qt::ShiftModifier, -1, "i"},
                      ListKeyCase{"ctrl_enter_inserts_a_line", 3, 0, Qt::Key_Return, Qt::ControlModifier, -1,
                                  "  i\n  "}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Completion, ThePopupShowsEightRowsEndingAtTheSelection) {
  Fixture f("i");
  f.controller.setSelection(TextSelection::caret(1));
  f.controller.notifyNow();
  QList<CompletionSuggestion> list;
  for (int i = 1; i <= 20; ++i) list.append(suggestion(QStringLiteral("i%1").arg(i, 2, 10, QChar(u'0'))));
  f.editor->triggerCompletion();
  answer(f, 0, list);
  // Twelve presses take the selection from index 0 to 12.
  for (int i = 0; i < 12; ++i) QTest::keyClick(f.area(), Qt::Key_Down);
  CompletionPopup* popup = f.editor->completionPopup();
  ASSERT_NE(popup, nullptr);
  // The 13th selected: rows 6 to 13 are shown.
  EXPECT_EQ(popup->firstRow(), 5);
  EXPECT_EQ(popup->shownRows(), 8);
  // The window of eight rows moves only as far as the selection needs: index 3 fits in the first
  // eight, index 19 gives 19 - 7 = 12, and a list of three never scrolls, even for an index
  // outside it.
  EXPECT_EQ(firstVisibleRow(3, 20), 0);
  EXPECT_EQ(firstVisibleRow(19, 20), 12);
  EXPECT_EQ(firstVisibleRow(5, 3), 0);
}

TEST(Completion, DocumentationOfTheSelectedSuggestionIsShownFlat) {
  Fixture f("i");
  f.controller.setSelection(TextSelection::caret(1));
  f.controller.notifyNow();
  CompletionSuggestion a = suggestion("ia");
  a.documentation = QStringLiteral("**Returns**: `int`");
  f.editor->triggerCompletion();
  answer(f, 0, {a, suggestion("ib")});
  CompletionPopup* popup = f.editor->completionPopup();
  ASSERT_NE(popup, nullptr);
  EXPECT_TRUE(popup->documentationShown());
  EXPECT_EQ(popup->documentationText(), "Returns: int");
  // The second suggestion has no documentation, so the text must go away with the selection that
  // brought it.
  QTest::keyClick(f.area(), Qt::Key_Down);
  EXPECT_FALSE(f.editor->completionPopup()->documentationShown());
}

// ---- Escape peels one layer at a time

TEST(AssistKeys, EscapeHidesTheHoverThenClosesTheListThenTheSignature) {
  Fixture f("f(a");
  f.controller.setSelection(TextSelection::caret(3));
  // The problem covers the "a", so the hover card has something to show at the caret besides the
  // answer.
  f.controller.setDiagnostics({EditorDiagnostic{2, 3, "bad", QColor(Qt::red), std::nullopt}});
  f.controller.notifyNow();
  // Ctrl+Shift+Space asks for the signature without a typed trigger character.
  QTest::keyClick(f.area(), Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_EQ(f.assist.signatures.size(), 1u);
  SignatureHint hint;
  hint.label = "f(int a)";
  hint.signatureCount = 1;
  f.assist.signatures[0]->answer.complete(hint);
  f.editor->triggerCompletion();
  answer(f, 0, {suggestion("ab"), suggestion("ac")});
  // The signature and the list are already open at this point. Hover is asked for last because
  // opening it must leave both in place for the layers to be peeled one by one.
  asynckit::detach(f.editor->showHoverAtCaret(), "hover");
  flush();
  ASSERT_FALSE(f.assist.hovers.empty());
  f.assist.hovers.back()->answer.complete(QStringLiteral("text"));
  flush();
  ASSERT_NE(f.editor->hoverCard(), nullptr);
  ASSERT_TRUE(f.editor->completionOpen());
  ASSERT_TRUE(f.editor->signature().has_value());
  // One press removes one layer: first the hover card alone, then the list, and the signature only
  // when nothing lies above it.
  QTest::keyClick(f.area(), Qt::Key_Escape);
  EXPECT_EQ(f.editor->hoverCard(), nullptr);
  EXPECT_TRUE(f.editor->completionOpen());
  QTest::keyClick(f.area(), Qt::Key_Escape);
  EXPECT_FALSE(f.editor->completionOpen());
  EXPECT_TRUE(f.editor->signature().has_value());
  QTest::keyClick(f.area(), Qt::Key_Escape);
  EXPECT_FALSE(f.editor->signature().has_value());
}

struct AskKeyCase {
  const char* what;
  Qt::KeyboardModifiers mods;
  int completions;
  int signatures;
};

class AskKeys : public ::testing::TestWithParam<AskKeyCase> {};

// No character is typed, so the two counts come from the shortcut alone.
TEST_P(AskKeys, SpaceWithModifiersAsks) {
  Fixture f("ab");
  f.controller.setSelection(TextSelection::caret(2));
  f.controller.notifyNow();
  QTest::keyClick(f.area(), Qt::Key_Space, GetParam().mods);
  flush();
  EXPECT_EQ(int(f.assist.completions.size()), GetParam().completions);
  EXPECT_EQ(int(f.assist.signatures.size()), GetParam().signatures);
}

// Shift turns the request from completion into signature help. Meta and Space without a further
// modifier asks for neither.
INSTANTIATE_TEST_SUITE_P(
    Keys, AskKeys,
    ::testing::Values(AskKeyCase{"ctrl_space", Qt::ControlModifier, 1, 0},
                      AskKeyCase{"meta_alt_space", Qt::MetaModifier | Qt::AltModifier, 1, 0},
                      AskKeyCase{"ctrl_shift_space", Qt::ControlModifier | Qt::ShiftModifier, 0, 1},
                      AskKeyCase{"meta_shift_space", Qt::MetaModifier | Qt::ShiftModifier, 0, 1},
                      AskKeyCase{"meta_space_alone", Qt::MetaModifier, 0, 0}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- hover

void rest(Fixture& f, int line, int column) {
  // Only moves the pointer, with no button down. That it stays there is played by the tests, which
  // fire the hover timer themselves.
  mouse(f.area(), QEvent::MouseMove, f.at(line, column), Qt::NoButton, Qt::NoButton, 1);
}

TEST(Hover, RestingOnAWordAsksAfter450msAndMovesInsideItAskNothingMore) {
  Fixture f("alpha beta");
  rest(f, 0, 1);
  ASSERT_TRUE(timer(f, CodeEditor::Timer::hover).isActive());
  EXPECT_EQ(timer(f, CodeEditor::Timer::hover).interval(), 450);
  timer(f, CodeEditor::Timer::hover).fire();
  ASSERT_EQ(f.assist.hovers.size(), 1u);
  EXPECT_EQ(f.assist.hovers[0]->offset, 1);
  // An empty answer shows no card, yet the word counts as asked about: moving to column 3, still
  // inside "alpha", must not start the timer again.
  f.assist.hovers[0]->answer.complete(std::nullopt);
  flush();
  EXPECT_EQ(f.editor->hoverCard(), nullptr);
  rest(f, 0, 3);
  EXPECT_FALSE(timer(f, CodeEditor::Timer::hover).isActive());
  // Column 7 lies in "beta". As no card is open, the wait is the usual 450 ms and not the longer
  // one used while a card shows.
  rest(f, 0, 7);
  EXPECT_TRUE(timer(f, CodeEditor::Timer::hover).isActive());
  EXPECT_EQ(timer(f, CodeEditor::Timer::hover).interval(), 450);
}

TEST(Hover, AnotherWordHidesAfter350AndShowsAfter600) {
  Fixture f("alpha beta");
  rest(f, 0, 1);
  timer(f, CodeEditor::Timer::hover).fire();
  f.assist.hovers[0]->answer.complete(QStringLiteral("**alpha**"));
  flush();
  ASSERT_NE(f.editor->hoverCard(), nullptr);
  // With a card open, two timers run at once. Hiding comes after 350 ms and the next request after
  // 600, so the old card is gone before the new word is asked about.
  rest(f, 0, 7);
  EXPECT_EQ(timer(f, CodeEditor::Timer::hide).interval(), 350);
  EXPECT_EQ(timer(f, CodeEditor::Timer::hover).interval(), 600);
  timer(f, CodeEditor::Timer::hide).fire();
  EXPECT_EQ(f.editor->hoverCard(), nullptr);
  timer(f, CodeEditor::Timer::hover).fire();
  ASSERT_EQ(f.assist.hovers.size(), 2u);
  // The second request belongs to the new word: column 7 of the only line is offset 7.
  EXPECT_EQ(f.assist.hovers[1]->offset, 7);
}

struct LeaveCase {
  const char* what;
  double dx;  // from the card's anchor, beyond the line's end
  bool hides;
};

class HoverLeave : public ::testing::TestWithParam<LeaveCase> {};

// The pointer leaves the text sideways, at the height of the same line. Whether the card stays
// depends on how far that is from its anchor.
TEST_P(HoverLeave, OffTheTextNearTheAnchorKeepsTheCard) {
  Fixture f("ab");
  rest(f, 0, 1);
  timer(f, CodeEditor::Timer::hover).fire();
  f.assist.hovers[0]->answer.complete(QStringLiteral("text"));
  flush();
  ASSERT_TRUE(f.editor->hoverAnchor().has_value());
  const QPointF anchor = *f.editor->hoverAnchor();
  // Anchor in text-area coordinates; the widget point adds the gutter and the top padding.
  const QPoint at(static_cast<int>(f.editor->gutterWidth() + anchor.x() + GetParam().dx),
                  static_cast<int>(4 + anchor.y() + 2));
  mouse(f.area(), QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, 2);
  EXPECT_EQ(timer(f, CodeEditor::Timer::hide).isActive(), GetParam().hides);
}

// The two distances lie on either side of the 40 px limit that the first case names.
INSTANTIATE_TEST_SUITE_P(Distances, HoverLeave,
                         ::testing::Values(LeaveCase{"within_40px", 36, false}, LeaveCase{"farther", 60, true}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(Hover, ThePointerInTheCardKeepsItAndLeavingHidesAfter350) {
  Fixture f("ab");
  rest(f, 0, 1);
  timer(f, CodeEditor::Timer::hover).fire();
  f.assist.hovers[0]->answer.complete(QStringLiteral("text"));
  flush();
  GlassPanel* card = f.editor->hoverPanel();
  ASSERT_NE(card, nullptr);
  // Leave and enter events are sent by hand to play the pointer's way from the text into the card.
  // Leaving the text starts the hide timer, and only entering the card in time stops it.
  QEvent leaveArea(QEvent::Leave);
  QApplication::sendEvent(f.area(), &leaveArea);
  EXPECT_TRUE(timer(f, CodeEditor::Timer::hide).isActive());
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(card, &enter);
  EXPECT_FALSE(timer(f, CodeEditor::Timer::hide).isActive());
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(card, &leave);
  EXPECT_EQ(timer(f, CodeEditor::Timer::hide).interval(), 350);
  timer(f, CodeEditor::Timer::hide).fire();
  EXPECT_EQ(f.editor->hoverCard(), nullptr);
}

TEST(Hover, UnderWordWrapThePointerShowsNothingButTheCaretDoes) {
  CodeEditorParams params;
  params.wordWrap = true;
  // Eight words of ten letters: the caret on the last one stands rows below the line's top.
  QString line;
  // The line has 88 characters with its blanks, and the last word runs from 77 to 87. The caret
  // set below, at 85, is therefore inside it.
  for (int i = 0; i < 8; ++i) line += QStringLiteral("abcdefghij ");
  Fixture f(line, QSize(300, 400), params);
  // With word wrap on, the pointer doesn't even start the timer, while asking at the caret still
  // works.
  rest(f, 0, 1);
  EXPECT_FALSE(timer(f, CodeEditor::Timer::hover).isActive());
  f.controller.setSelection(TextSelection::caret(line.size() - 3));
  f.controller.notifyNow();
  asynckit::detach(f.editor->showHoverAtCaret(), "hover");
  flush();
  ASSERT_EQ(f.assist.hovers.size(), 1u);
  f.assist.hovers[0]->answer.complete(QStringLiteral("t"));
  flush();
  ASSERT_TRUE(f.editor->hoverAnchor().has_value());
  // The wrapped rows above the caret count.
  EXPECT_GE(f.editor->hoverAnchor()->y(), 2 * f.editor->lineHeight());
  // The card hangs at the caret itself, so the two positions must agree exactly and not just by
  // row.
  EXPECT_EQ(*f.editor->hoverAnchor(), f.editor->caretTopLeft());
}

TEST(Hover, TheCaretAnchorTakesItsXFromTheLineAsDrawn) {
  Fixture f("\tab");  // a tab of two columns before the caret's column 1
  f.controller.setSelection(TextSelection::caret(2));
  f.controller.notifyNow();
  asynckit::detach(f.editor->showHoverAtCaret(), "hover");
  flush();
  f.assist.hovers[0]->answer.complete(QStringLiteral("t"));
  flush();
  ASSERT_TRUE(f.editor->hoverAnchor().has_value());
  // The text begins 8 px in. The tab is drawn two columns wide and "a" one, so the caret stands
  // after three columns, although only two characters precede it.
  EXPECT_NEAR(f.editor->hoverAnchor()->x(), 8 + 3 * f.editor->charWidth(), 0.5);
}

// ---- problems at the caret

struct ProblemCase {
  const char* what;
  std::optional<QString> source;
  // Whether a completion list is open when the problem timer runs out; the card must not come up
  // over it.
  bool listOpen;
  bool shown;
  const char* line;
};

class CaretProblem : public ::testing::TestWithParam<ProblemCase> {};

// The caret sits where the problem begins. Typing one letter starts the 1400 ms wait, and firing
// the timer stands for the user having stopped.
TEST_P(CaretProblem, OpensAfterTypingStopsWithProblemsOnly) {
  const ProblemCase& c = GetParam();
  Fixture f("let  = 1");
  f.controller.setDiagnostics({EditorDiagnostic{4, 5, "missing name", QColor(Qt::red), c.source}});
  f.controller.setSelection(TextSelection::caret(4));
  f.controller.notifyNow();
  QTest::keyClicks(f.area(), "x");
  EXPECT_EQ(timer(f, CodeEditor::Timer::problem).interval(), 1400);
  if (c.listOpen) {
    f.editor->triggerCompletion();
    // Takes the latest request, so the index stays right if typing should have made one before.
    answer(f, f.assist.completions.size() - 1, {suggestion("xy"), suggestion("xz")});
    ASSERT_TRUE(f.editor->completionOpen());
  }
  timer(f, CodeEditor::Timer::problem).fire();
  flush();
  EXPECT_TRUE(f.assist.hovers.empty());  // problems only
  // An ASSERT, because the lines below use the card and a null one would crash the test.
  ASSERT_EQ(f.editor->hoverCard() != nullptr, c.shown);
  if (!c.shown) return;
  ASSERT_EQ(f.editor->hoverCard()->problems().size(), 1);
  // The expected line has a character outside ASCII between message and source, so it must be read
  // as UTF-8.
  EXPECT_EQ(f.editor->hoverCard()->problems()[0].text, QString::fromUtf8(c.line));
  EXPECT_FALSE(f.editor->hoverCard()->text().has_value());
}

// A source is added after two blanks and a dot; without one the message stands alone, with no
// separator left over.
INSTANTIATE_TEST_SUITE_P(
    Problems, CaretProblem,
    ::testing::Values(ProblemCase{"with_source", QStringLiteral("ts"), false, true, "missing name  · ts"},
                      ProblemCase{"without_source", std::nullopt, false, true, "missing name"},
                      ProblemCase{"not_under_the_list", std::nullopt, true, false, ""}),
    [](const auto& info) { return std::string(info.param.what); });

struct QuickFixCase {
  const char* what;
  bool problems;
  bool canFix;
  bool button;
};

class QuickFixRow : public ::testing::TestWithParam<QuickFixCase> {};

// The button needs both a problem at the caret and an assist that can fix; either one alone is not
// enough.
TEST_P(QuickFixRow, OnlyWithProblemsAndCodeActions) {
  const QuickFixCase& c = GetParam();
  Fixture f("abc");
  f.assist.quickFixes = c.canFix;
  if (c.problems) f.controller.setDiagnostics({EditorDiagnostic{0, 3, "bad", QColor(Qt::red), std::nullopt}});
  f.controller.setSelection(TextSelection::caret(1));
  f.controller.notifyNow();
  asynckit::detach(f.editor->showHoverAtCaret(), "hover");
  flush();
  // The documentation makes a card appear even in the row without problems, so a missing button is
  // not just a missing card.
  f.assist.hovers[0]->answer.complete(QStringLiteral("doc"));
  flush();
  ASSERT_NE(f.editor->hoverCard(), nullptr);
  EXPECT_EQ(f.editor->hoverCard()->offersQuickFix(), c.button);
  if (!c.button) return;
  // A click closes the card and asks for the fix at the caret's offset, 1.
  QTest::mouseClick(f.editor->hoverCard()->quickFixButton(), Qt::LeftButton);
  EXPECT_EQ(f.editor->hoverCard(), nullptr);
  EXPECT_EQ(f.assist.quickFixedAt, QList<qsizetype>{1});
}

INSTANTIATE_TEST_SUITE_P(Cards, QuickFixRow,
                         ::testing::Values(QuickFixCase{"problems_and_actions", true, true, true},
                                           QuickFixCase{"no_actions", true, false, false},
                                           QuickFixCase{"no_problems", false, true, false}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(Hover, TypingHidesTheCardAndALateAnswerIsDropped) {
  Fixture f("ab");
  f.controller.setSelection(TextSelection::caret(1));
  f.controller.notifyNow();
  asynckit::detach(f.editor->showHoverAtCaret(), "hover");
  flush();
  // Typing makes the request from before it stale. Its answer still arrives below, and it must not
  // open a card over the changed text.
  QTest::keyClicks(f.area(), "x");
  f.assist.hovers[0]->answer.complete(QStringLiteral("late"));
  flush();
  EXPECT_EQ(f.editor->hoverCard(), nullptr);
}

// ---- the light bulb

struct BulbCase {
  const char* what;
  // Offsets into "one\ntwo\nthree", where "two" takes 4 to 7 and "three" starts at 8.
  qsizetype diagStart, diagEnd;
  bool canFix;
  bool shown;
};

class LightBulb : public ::testing::TestWithParam<BulbCase> {};

TEST_P(LightBulb, StandsBehindTheCaretLineWhenAProblemTouchesIt) {
  const BulbCase& c = GetParam();
  Fixture f("one\ntwo\nthree");
  f.assist.quickFixes = c.canFix;
  f.controller.setDiagnostics({EditorDiagnostic{c.diagStart, c.diagEnd, "p", QColor(Qt::red), std::nullopt}});
  f.controller.setSelection(TextSelection::caret(5));  // on "two"
  f.controller.notifyNow();
  const std::optional<QRectF> bulb = f.editor->lightBulbRect();
  ASSERT_EQ(bulb.has_value(), c.shown);
  // The remaining checks read the rectangle, which exists only when the bulb is shown.
  if (!c.shown) return;
  // Gutter, 8 px of padding, the three characters of "two" and a gap of 12 px. The top is 4 px of
  // padding plus one line, as the caret is on the second line.
  EXPECT_NEAR(bulb->left(), f.editor->gutterWidth() + 8 + 3 * f.editor->charWidth() + 12, 0.5);
  EXPECT_NEAR(bulb->top(), 4 + f.editor->lineHeight(), 0.5);
}

// A problem from 0 to 4 ends exactly where the caret's line begins, and touching it there is
// enough. One from 8 to 10 lies wholly on the next line and doesn't count.
INSTANTIATE_TEST_SUITE_P(Lines, LightBulb,
                         ::testing::Values(BulbCase{"problem_on_the_line", 4, 7, true, true},
                                           BulbCase{"ends_at_the_line_start", 0, 4, true, true},
                                           BulbCase{"on_another_line", 8, 10, true, false},
                                           BulbCase{"no_code_actions", 4, 7, false, false}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(LightBulb, ATapWithARangeSelectedFixesWhereTheSelectionEnds) {
  Fixture f("one\ntwo");
  f.assist.quickFixes = true;
  f.controller.setDiagnostics({EditorDiagnostic{4, 7, "p", QColor(Qt::red), std::nullopt}});
  // The selection starts on the first line and ends at 6, inside "two", which is the line with the
  // problem.
  f.controller.setSelection(TextSelection{1, 6});
  f.controller.notifyNow();
  const std::optional<QRectF> bulb = f.editor->lightBulbRect();
  ASSERT_TRUE(bulb.has_value());
  click(f.area(), bulb->center().toPoint(), 1000);
  flush();
  EXPECT_EQ(f.assist.quickFixedAt, QList<qsizetype>{6});
  // The click goes to the bulb and must not be taken as a click into the text, which would have
  // dropped the selection.
  EXPECT_EQ(f.controller.selection(), (TextSelection{1, 6}));
}

// ---- signature help

SignatureHint hint(const QString& label, QList<std::pair<qsizetype, qsizetype>> params, std::optional<int> active,
                   int index = 0, int count = 1) {
  // Parameter ranges are offsets into the label with the end left out: in "f(a, b)", {2, 3} is "a"
  // and {5, 6} is "b". The signature index counts from 0, so index 1 of 3 is shown as "2/3".
  SignatureHint h;
  h.label = label;
  h.parameters = std::move(params);
  h.activeParameter = active;
  h.activeSignature = index;
  h.signatureCount = count;
  return h;
}

TEST(Signature, ATriggerShowsTheCardThatFollowsTheCaretAndHidesOnAnEmptyAnswer) {
  Fixture f("f");
  f.controller.setSelection(TextSelection::caret(1));
  f.controller.notifyNow();
  // The bracket is a trigger character, so the request is made at once, without a timer.
  QTest::keyClicks(f.area(), "(");
  ASSERT_EQ(f.assist.signatures.size(), 1u);
  EXPECT_EQ(f.assist.signatures[0]->trigger, std::optional<QString>("("));
  EXPECT_FALSE(f.assist.signatures[0]->retrigger);
  f.assist.signatures[0]->answer.complete(hint("f(a, b)", {{2, 3}, {5, 6}}, 0));
  flush();
  ASSERT_TRUE(f.editor->signature().has_value());
  ASSERT_NE(f.editor->signaturePanel(), nullptr);
  // With the card open, an ordinary character doesn't ask at once but waits 120 ms, so that quick
  // typing makes few requests.
  QTest::keyClicks(f.area(), "1");
  EXPECT_EQ(timer(f, CodeEditor::Timer::signature).interval(), 120);
  QTest::keyClick(f.area(), Qt::Key_Left);  // a caret move restarts the wait
  EXPECT_TRUE(timer(f, CodeEditor::Timer::signature).isActive());
  timer(f, CodeEditor::Timer::signature).fire();
  ASSERT_EQ(f.assist.signatures.size(), 2u);
  // Tells the assist that a card was already showing when this request was made; the first request
  // had the flag off.
  EXPECT_TRUE(f.assist.signatures[1]->retrigger);
  // An empty answer means that the caret is no longer in a call, so both the hint and its panel
  // must go.
  f.assist.signatures[1]->answer.complete(std::nullopt);
  flush();
  EXPECT_FALSE(f.editor->signature().has_value());
  EXPECT_EQ(f.editor->signaturePanel(), nullptr);
}

struct RowCase {
  const char* what;
  SignatureHint hint;
  const char* counter;  // "" for none
  const char* emphasised;
};

class SignatureRows : public ::testing::TestWithParam<RowCase> {};

TEST_P(SignatureRows, CountOverloadsAndSetOffTheParameter) {
  const RowCase& c = GetParam();
  const TarnColors colors;
  bool highlighted = false;
  // Stands in for the real highlighter: it adds the text unchanged and notes that it was called.
  const CodeHighlighter highlight = [&](const QString& code, const QTextCharFormat& style) {
    highlighted = true;
    RichText t;
    t.append(code, style);
    return t;
  };
  const RichText row = signatureRow(c.hint, colors, highlight);
  QString emphasised;
  QString counter;
  for (const QTextLayout::FormatRange& r : row.formats) {
    // The row is read back by its formats: weight 700 marks the active parameter and the muted
    // colour marks the overload counter.
    if (r.format.fontWeight() == 700) emphasised += row.text.mid(r.start, r.length);
    if (r.format.foreground().color().rgba() == colors.muted()) counter += row.text.mid(r.start, r.length);
  }
  EXPECT_EQ(counter.trimmed(), QString::fromLatin1(c.counter));
  EXPECT_EQ(emphasised, QString::fromLatin1(c.emphasised));
  // The label goes through the highlighter exactly when no parameter could be set off.
  EXPECT_EQ(highlighted, *c.emphasised == 0);
  EXPECT_FALSE(row.text.contains(u'\n'));
  EXPECT_FALSE(row.text.contains(QChar(0x202E)));
}

// An empty range, a parameter index of 4 with one parameter, and a range ending at 30 in a label
// of 4 characters all fall back to the highlighted label. In the last row "y" has index 6 counting
// the direction control and the break, so both must be replaced one for one to keep {6, 7} on it.
INSTANTIATE_TEST_SUITE_P(
    Hints, SignatureRows,
    ::testing::Values(RowCase{"one_signature_no_counter", hint("f(a, b)", {{2, 3}, {5, 6}}, 1), "", "b"},
                      RowCase{"second_of_three", hint("f(a)", {{2, 3}}, 0, 1, 3), "2/3", "a"},
                      RowCase{"empty_range_colours_the_label", hint("f(a)", {{2, 2}}, 0), "", ""},
                      RowCase{"index_beyond_the_list", hint("f(a)", {{2, 3}}, 4), "", ""},
                      RowCase{"range_beyond_the_label", hint("f(a)", {{2, 30}}, 0), "", ""},
                      // A break or a direction override from the server neither splits the row
                      // nor shifts the parameter's range.
                      RowCase{"hostile_label", hint(QString::fromUtf8("f(\u202Ex,\ny)"), {{6, 7}}, 0), "", "y"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Signature, DocumentationShowsThreeParagraphsAndTheParameterAsOne) {
  SignatureHint h = hint("f(a)", {{2, 3}}, 0);
  h.documentation = QStringLiteral("one\n\ntwo\n\nthree\n\nfour\n\nfive");
  h.parameterDocumentation = QStringLiteral("the *a*\n\nvalue");
  // No highlighter is given; the card must cope with a null one.
  SignatureCard card(TarnColors(), h, nullptr);
  const QString text = card.plainText();
  EXPECT_TRUE(text.contains("three"));
  EXPECT_FALSE(text.contains("four"));
  // Accepts the two paragraphs joined by a blank or still parted, but the stars around "a" must be
  // gone in both forms.
  EXPECT_TRUE(text.contains("the a value") || text.contains("the a\n\nvalue")) << text.toStdString();
}

// ---- semantic colours

TEST(Semantics, AskedAfterTheViewStartsAndRetriedWithGrowingPauses) {
  Fixture f("abc");
  AssistTimer& t = timer(f, CodeEditor::Timer::semantics);
  ASSERT_TRUE(t.isActive());
  EXPECT_EQ(t.interval(), 300);
  // Collects the waits between attempts. The loop makes seven requests, the first and six retries,
  // and the seventh failure leaves the timer idle, so six pauses are expected, growing by 2000 ms
  // each.
  QList<int> pauses;
  for (int i = 0; i < 7; ++i) {
    t.fire();
    ASSERT_EQ(f.assist.semantics.size(), size_t(i + 1));
    f.assist.semantics.back()->answer.complete(std::nullopt);
    flush();
    if (t.isActive()) pauses << t.interval();
  }
  EXPECT_EQ(pauses, (QList<int>{2000, 4000, 6000, 8000, 10000, 12000}));
  EXPECT_FALSE(t.isActive());
  // Only edits ask again now, 450 ms after the last.
  QTest::keyClicks(f.area(), "xy");
  EXPECT_EQ(t.interval(), 450);
  t.fire();
  // An edit brings one new request but doesn't reset the count of failures, so this one is
  // followed by no retry.
  f.assist.semantics.back()->answer.complete(std::nullopt);
  flush();
  EXPECT_FALSE(t.isActive());  // no retry after the sixth failure in a row
}

TEST(Semantics, AnAnswerForAnOlderTextIsNotApplied) {
  Fixture f("abc");
  AssistTimer& t = timer(f, CodeEditor::Timer::semantics);
  t.fire();
  // Changes the text while the request is under way. The spans of its answer would refer to
  // offsets in the old text.
  QTest::keyClicks(f.area(), "x");
  f.assist.semantics[0]->answer.complete(QList<SemanticSpan>{{0, 1, "variable"}});
  flush();
  EXPECT_TRUE(f.controller.semantics().isEmpty());
  // A dropped answer is not a failure, so it must not use up a retry.
  EXPECT_EQ(f.editor->semanticsRetries(), 0);
  t.fire();
  f.assist.semantics[1]->answer.complete(QList<SemanticSpan>{{0, 1, "variable"}});
  flush();
  EXPECT_EQ(f.controller.semantics().size(), 1);
}

TEST(Semantics, AnotherControllerResetsTheFailuresAndAsksAfter300) {
  Fixture f("abc");
  AssistTimer& t = timer(f, CodeEditor::Timer::semantics);
  t.fire();
  f.assist.semantics[0]->answer.complete(std::nullopt);
  flush();
  ASSERT_EQ(f.editor->semanticsRetries(), 1);
  // Declared after the fixture and so destroyed before it. The editor must be back on its own
  // controller by the end of the test, or it would keep a pointer to a destroyed one.
  CodeController other("zzz", plainTheme(), 2);
  f.editor->setController(&other);
  EXPECT_EQ(f.editor->semanticsRetries(), 0);
  EXPECT_EQ(t.interval(), 300);
  t.fire();
  // Switches back while the request for "zzz" is still open, so that its answer arrives when
  // another controller is set.
  f.editor->setController(&f.controller);
  // The answer for the other controller's text is dropped.
  f.assist.semantics[1]->answer.complete(QList<SemanticSpan>{{0, 1, "variable"}});
  flush();
  EXPECT_TRUE(other.semantics().isEmpty());
  EXPECT_TRUE(f.controller.semantics().isEmpty());
}

// ---- placement

struct PlaceCase {
  const char* what;
  // The place in the overlay the popup belongs to, such as the caret's row; it goes either under
  // or over this rectangle.
  QRectF anchor;
  QSizeF overlay;
  PopupRequest request;
  PopupPlacement expected;
};

class Placement : public ::testing::TestWithParam<PlaceCase> {};

// Checks the side, the horizontal shift from the anchor and the largest height. An ASSERT guards
// the optional because it is read right after.
TEST_P(Placement, PicksTheSideTheShiftAndTheHeight) {
  const PlaceCase& c = GetParam();
  const std::optional<PopupPlacement> p = placePopup(c.anchor, c.overlay, c.request);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->below, c.expected.below);
  EXPECT_DOUBLE_EQ(p->dx, c.expected.dx);
  EXPECT_DOUBLE_EQ(p->maxHeight, c.expected.maxHeight);
}

// A list 400 px wide and at most 400 high that prefers to go below, shifted 28 px to the left. At
// the right edge the shift grows: from an anchor at 700 in an overlay of 800, -308 puts the left
// side at 392 and the right side at 792, 8 px from the edge.
PopupRequest list(double height) { return PopupRequest{height, 400, 400, false, -28}; }

// In an overlay 210 high, the row ending at 120 leaves 210 - 120 - 8 = 82 below, just enough. One
// pixel less leaves 81, so the list flips above, where 100 - 8 = 92 remain. The expected heights,
// 78 and 88, are 4 px under that room. Elsewhere the request's own limit caps the height, and in
// the low window it doesn't fall below 60.
INSTANTIATE_TEST_SUITE_P(
    Arithmetic, Placement,
    ::testing::Values(
        // Three suggestions ask for 82 px: 82 remain under the row after the margin.
        PlaceCase{"fits_below", QRectF(100, 100, 1, 20), QSizeF(800, 210), list(82), {true, -28, 78}},
        PlaceCase{"flips_above", QRectF(100, 100, 1, 20), QSizeF(800, 209), list(82), {false, -28, 88}},
        PlaceCase{"ten_documented_rows", QRectF(100, 10, 1, 20), QSizeF(800, 700), list(312), {true, -28, 400}},
        PlaceCase{"right_edge", QRectF(700, 100, 1, 20), QSizeF(800, 700), list(82), {true, -308, 400}},
        PlaceCase{"left_edge", QRectF(10, 100, 1, 20), QSizeF(800, 700), list(82), {true, -2, 400}},
        PlaceCase{"narrow_overlay_keeps_8px", QRectF(100, 100, 1, 20), QSizeF(300, 700), list(82), {true, -92, 400}},
        PlaceCase{"low_window_at_least_60", QRectF(100, 20, 1, 20), QSizeF(800, 70), list(82), {true, -28, 60}},
        PlaceCase{"signature_above", QRectF(100, 300, 1, 20), QSizeF(800, 700), PopupRequest{140, 560, 220, true, 0},
                  {false, 0, 220}},
        PlaceCase{"signature_below_when_above_is_short", QRectF(100, 50, 1, 20), QSizeF(800, 700),
                  PopupRequest{140, 560, 220, true, 0}, {true, 0, 220}},
        PlaceCase{"hover_in_1000_by_700", QRectF(100, 600, 1, 20), QSizeF(1000, 700),
                  PopupRequest{360, 550, 420, true, -12}, {false, -12, 420}}),
    [](const auto& info) { return std::string(info.param.what); });

// Without an anchor or an overlay size there is nothing to compute from, so the caller gets no
// placement and has to handle that.
TEST(Placement, NoneBeforeLayout) {
  EXPECT_FALSE(placePopup(QRectF(), QSizeF(800, 600), list(82)).has_value());
  EXPECT_FALSE(placePopup(QRectF(0, 0, 1, 20), QSizeF(), list(82)).has_value());
}

TEST(Placement, TheSignatureCardGoesBelowWhenTheListSitsAbove) {
  // Half way down: a long documented list flips above, the card fits below.
  QString text;
  for (int i = 0; i < 10; ++i) text += "line\n";
  text += "i";
  Fixture f(text, QSize(800, 400));
  // The caret goes to the end of the eleventh line, far enough down that the list with its
  // documentation doesn't fit below.
  f.controller.setSelection(TextSelection::caret(text.size()));
  f.controller.notifyNow();
  QTest::keyClicks(f.area(), "(");
  f.assist.signatures[0]->answer.complete(hint("f(a)", {{2, 3}}, 0));
  flush();
  // The typed bracket now follows at this offset, so the caret returns to just behind the "i" and
  // the suggestions match that word again.
  f.controller.setSelection(TextSelection::caret(text.size()));
  f.controller.notifyNow();
  f.editor->triggerCompletion();
  QList<CompletionSuggestion> many;
  for (int i = 0; i < 9; ++i) many.append(suggestion(QStringLiteral("i%1").arg(i)));
  many[0].documentation = QStringLiteral("documented");
  answer(f, 0, many);
  ASSERT_TRUE(f.editor->completionPanel() && f.editor->completionPanel()->isVisible());
  ASSERT_TRUE(f.editor->signaturePanel() && f.editor->signaturePanel()->isVisible());
  const QRect listBox = f.editor->completionPanel()->geometry();
  const QRect card = f.editor->signaturePanel()->geometry();
  // The list's lower edge lies above the card's upper edge, so the two don't overlap and the card
  // is the lower one.
  EXPECT_LT(listBox.bottom(), card.top());
}

TEST(Placement, ScrollingMovesShownPopupsWithTheText) {
  QString text;
  for (int i = 0; i < 60; ++i) text += "word\n";
  Fixture f(text);
  // Lines take 5 characters with their break, so offset 12 is behind "wo" on the third line, which
  // both suggestions match.
  f.controller.setSelection(TextSelection::caret(12));
  f.controller.notifyNow();
  f.editor->triggerCompletion();
  answer(f, 0, {suggestion("wordy"), suggestion("words")});
  ASSERT_NE(f.editor->completionPanel(), nullptr);
  const int before = f.editor->completionPanel()->y();
  f.editor->verticalScroll()->setValue(f.editor->verticalScroll()->value() + 20);
  // Scrolling down by 20 px moves the text up by as much, and the open panel must go with it
  // without a new request.
  EXPECT_EQ(f.editor->completionPanel()->y(), before - 20);
}

TEST(Placement, PopupsTakeNoFocus) {
  Fixture f("i");
  f.controller.setSelection(TextSelection::caret(1));
  f.controller.notifyNow();
  f.editor->triggerCompletion();
  answer(f, 0, {suggestion("ia"), suggestion("ib")});
  ASSERT_NE(f.editor->completionPanel(), nullptr);
  // Checks the widgets inside the panel too: one that took focus on a click would take the keys
  // away from the text area.
  for (QWidget* w : f.editor->completionPanel()->findChildren<QWidget*>())
    EXPECT_EQ(w->focusPolicy(), Qt::NoFocus) << w->metaObject()->className();
  EXPECT_TRUE(f.area()->hasFocus());
}

// ---- badges

TEST(CompletionBadges, ByKind) {
  const TarnColors colors;
  struct Row {
    std::optional<int> kind;
    const char* glyph;
    QRgb color;
  };
  // Pairs a kind number with the sign and colour expected for it. Kind 1 and a missing kind share
  // the muted dot.
  const Row rows[] = {{3, "ƒ", 0xFFB48EF0}, {10, "▪", 0xFF6CB6FF}, {6, "x", 0xFF6CB6FF}, {22, "C", 0xFFE5A33B},
                      {9, "{}", colors.muted()}, {20, "E", 0xFFE5A33B}, {14, "k", colors.muted()},
                      {15, "…", colors.muted()}, {19, "▫", colors.muted()}, {21, "π", 0xFF6CB6FF},
                      {25, "T", 0xFFE5A33B}, {1, "·", colors.muted()}, {std::nullopt, "·", colors.muted()}};
  for (const Row& r : rows) {
    // An absent kind is a valid input, not an error; the failure messages below print it as -1.
    const auto [glyph, color] = completionKindBadge(r.kind, colors);
    EXPECT_EQ(glyph, QString::fromUtf8(r.glyph)) << r.kind.value_or(-1);
    EXPECT_EQ(color, r.color) << r.kind.value_or(-1);
  }
}

}  // namespace

namespace {

// Under a glass scheme a card blurs what lies behind it; typing changes that text, so the
// blur must be made again rather than show the text as it was.
TEST(Placement, AGlassCardBlursTheTextAgainAfterAnEdit) {
  CodeEditorParams params;
  params.colors = nightScheme();
  // The test makes sense only with a glass scheme, so it stops here if the scheme isn't one.
  ASSERT_TRUE(params.colors.glass());
  QString text;
  for (int i = 0; i < 12; ++i) text += "some text under the card\n";
  text += "f";
  Fixture f(text, QSize(800, 400), params);
  f.controller.setSelection(TextSelection::caret(text.size()));
  f.controller.notifyNow();
  QTest::keyClicks(f.area(), "(");
  f.assist.signatures[0]->answer.complete(hint("f(a, b)", {{2, 3}, {5, 6}}, 0));
  flush();
  GlassPanel* card = f.editor->signaturePanel();
  ASSERT_TRUE(card && card->isVisible());
  (void)f.window.grab();
  // Grabbing the window paints it, which makes the first blur. The count is compared with this
  // value rather than with a fixed number, since earlier paints may have added to it.
  const int before = card->blurCount();
  (void)f.window.grab();
  EXPECT_EQ(card->blurCount(), before);  // nothing changed: the picture is kept
  QTest::keyClicks(f.area(), "x");
  // The edit must keep the same card object; a new one would start its own count and make the
  // comparison meaningless.
  ASSERT_EQ(f.editor->signaturePanel(), card);
  (void)f.window.grab();
  // Exactly one more: the edit made the kept picture stale once, and one paint followed.
  EXPECT_EQ(card->blurCount(), before + 1);
}

}  // namespace

namespace {

// The popups are children of the window, so hiding the editor doesn't hide them by itself; it has
// to close them.
TEST(Placement, HidingTheEditorTakesItsPopupsAway) {
  Fixture f("i");
  f.controller.setSelection(TextSelection::caret(1));
  f.controller.notifyNow();
  f.editor->triggerCompletion();
  answer(f, 0, {suggestion("ia"), suggestion("ib")});
  asynckit::detach(f.editor->showHoverAtCaret(), "hover");
  flush();
  f.assist.hovers[0]->answer.complete(QStringLiteral("doc"));
  flush();
  ASSERT_TRUE(f.editor->completionPanel() && f.editor->hoverPanel());
  f.editor->hide();
  flush();
  EXPECT_FALSE(f.editor->completionOpen());
  EXPECT_EQ(f.editor->completionPanel(), nullptr);
  EXPECT_EQ(f.editor->hoverPanel(), nullptr);
  // Looks through the window's direct children as well, because a panel the editor has let go of
  // could still exist and be visible there.
  for (GlassPanel* p : f.window.findChildren<GlassPanel*>(Qt::FindDirectChildrenOnly)) EXPECT_FALSE(p->isVisible());
}

}  // namespace

namespace {

TEST(HoverCardSize, ACardIsAsTallAsItsTextTheFirstTimeItShows) {
  Fixture f("int helper(int a);\n");
  f.controller.setSelection(TextSelection::caret(5));
  asynckit::detach(f.editor->showHoverAtCaret(), "hover");
  flush();
  ASSERT_FALSE(f.assist.hovers.empty());
  // clangd's hover of a function: heading, rule, lines, rule, code.
  f.assist.hovers.back()->answer.complete(QStringLiteral(
      "### function `helper`\n\n---\n\u2192 `int`\nParameters:\n- `int a`\n\n---\n```cpp\nint helper(int a)\n```"));
  flush();
  // The card sits inside a panel, and it is the panel's height that the user sees, so the two are
  // compared below.
  HoverCard* card = f.editor->hoverCard();
  ASSERT_NE(card, nullptr);
  QWidget* panel = card->parentWidget();
  ASSERT_NE(panel, nullptr);
  // The height the wrapped text needs depends on the width, so it is asked for at the width the
  // panel really has.
  const int text = card->heightFor(panel->width());
  // A text that reached the height limit would make panel and text differ for another reason, and
  // the comparison below would prove nothing.
  EXPECT_LT(text, 240) << "the test wants a text shorter than the card's largest height";
  EXPECT_NEAR(panel->height(), text, 2);
}

}  // namespace
