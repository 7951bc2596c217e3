/*
 * Sends key and input method events to the editor's text area and checks what they do to the text,
 * selection and composing range held by the controller. Each test builds its own Fixture: events
 * go in through area(), results are read from controller, and assist records the completion and
 * signature requests. The completion timer is fired by hand, so no test waits out its pause. The
 * repaint test at the end does depend on the event loop, and it has to drain earlier paints before
 * it starts watching.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QInputMethodEvent>
#include <QSignalSpy>

#include "editor_test_support.h"
#include "support/event_loop.h"

using namespace editor_test;

namespace {

// One edit, given as the whole text before and after it and the caret position after it. An empty
// typed means the edit must not be taken for a typed character.
struct TypedCase {
  const char* name;
  const char* before;
  const char* after;
  qsizetype caret;
  std::optional<char> typed;
};

class TypedCharacter : public ::testing::TestWithParam<TypedCase> {};

TEST_P(TypedCharacter, IsTheCharacterLeftOfTheCaretOnlyForATypedOne) {
  const TypedCase& c = GetParam();
  const std::optional<QChar> got =
      typedCharacter(QString::fromLatin1(c.before), QString::fromLatin1(c.after), c.caret);
  if (c.typed) {
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, QChar(*c.typed));
  } else {
    // The streamed message is evaluated only when the check fails, which is when got holds a
    // value, so it can be dereferenced here.
    EXPECT_FALSE(got.has_value()) << got->toLatin1();
  }
}

// Growth in length does not decide alone. "f" to "f()" grows by two, but the caret at 2 has passed
// one new character, so '(' was typed; in "fxy" the caret at 3 has passed two. In changed_before
// the text grows by one and 'c' is left of the caret, yet the 'a' before it became 'x', so nothing
// counts as typed.
INSTANTIATE_TEST_SUITE_P(
    Edits, TypedCharacter,
    ::testing::Values(TypedCase{"letter", "ab", "abc", 3, 'c'}, TypedCase{"middle", "ab", "axb", 2, 'x'},
                      // The closing parenthesis that typing assistance added behind the caret.
                      TypedCase{"auto_closed", "f", "f()", 2, '('},
                      TypedCase{"two_pasted", "f", "fxy", 3, std::nullopt},
                      TypedCase{"deleted", "abc", "ab", 2, std::nullopt},
                      TypedCase{"replaced", "abc", "abx", 3, std::nullopt},
                      TypedCase{"caret_at_start", "a", "xa", 0, std::nullopt},
                      TypedCase{"changed_before", "ab", "xbc", 3, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EditorKeys, AnOpeningParenthesisIsTypedWithItsCloserAndAsksForSignatureHelp) {
  Fixture f("f");
  f.controller.setSelection(TextSelection::caret(1));
  QTest::keyClicks(f.area(), "(");
  EXPECT_EQ(f.controller.text(), "f()");
  EXPECT_EQ(f.controller.selection(), TextSelection::caret(2));
  ASSERT_EQ(f.assist.signatures.size(), 1u);
  EXPECT_EQ(f.assist.signatures[0]->trigger, std::optional<QString>("("));
  // Offset 2 is the caret between the pair, not position 1 where the key was pressed.
  EXPECT_EQ(f.assist.signatures[0]->offset, 2);
  // The closer is stepped over, not doubled.
  QTest::keyClicks(f.area(), ")");
  EXPECT_EQ(f.controller.text(), "f()");
  EXPECT_EQ(f.controller.selection(), TextSelection::caret(3));
}

TEST(EditorKeys, CompletionWaitsForAPauseAfterWordCharactersButNotNumbers) {
  Fixture f("");
  // A reference, so the list seen here grows as later keys ask.
  auto& asked = f.assist.completions;
  QTest::keyClicks(f.area(), "a.");
  // The trigger asks at once.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]->trigger, std::optional<QString>("."));
  QTest::keyClicks(f.area(), "b");
  EXPECT_TRUE(f.editor->completionPending());
  EXPECT_EQ(f.editor->timer(CodeEditor::Timer::completion).interval(), 220);
  // Fired by hand, the timer asks at once instead of after the interval.
  f.editor->timer(CodeEditor::Timer::completion).fire();
  ASSERT_EQ(asked.size(), 2u);
  // A request made after a pause carries no trigger, unlike the one for the dot.
  EXPECT_FALSE(asked.back()->trigger.has_value());
  QTest::keyClicks(f.area(), "2");
  EXPECT_TRUE(f.editor->completionPending());  // a digit after the letters of a word
  f.editor->timer(CodeEditor::Timer::completion).fire();
  ASSERT_EQ(asked.size(), 3u);
  // The space ends the word "b2", so the 4 begins a new one.
  QTest::keyClicks(f.area(), " 4");
  EXPECT_FALSE(f.editor->completionPending());  // a word that starts with a digit
  f.assist.complete_ = false;
  // A letter made completion pending above; with complete_ false it no longer does.
  QTest::keyClicks(f.area(), " x");
  EXPECT_FALSE(f.editor->completionPending());
}

TEST(EditorKeys, TabAndShiftTabIndentAndOutdentTheSelectedLines) {
  Fixture f("one\ntwo\nthree");
  // Offsets 1 and 5 lie inside "one" and "two", yet both lines are indented from their start, and
  // "three" is left alone.
  f.controller.setSelection({1, 5});
  QTest::keyClick(f.area(), Qt::Key_Tab);
  EXPECT_EQ(f.controller.text(), "  one\n  two\nthree");
  // Qt reports Shift+Tab as Key_Backtab, so that is the key to send.
  QTest::keyClick(f.area(), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(f.controller.text(), "one\ntwo\nthree");
  // The focus stays in the editor.
  EXPECT_TRUE(f.area()->hasFocus());
}

struct ShortcutCase {
  const char* name;
  Qt::Key key;
  Qt::KeyboardModifiers mods;
  const char* after;
};

class EditorShortcuts : public ::testing::TestWithParam<ShortcutCase> {};

TEST_P(EditorShortcuts, RunTheirLineCommand) {
  Fixture f("a\nb\nc");
  f.controller.setSelection(TextSelection::caret(2));  // on "b"
  QTest::keyClick(f.area(), GetParam().key, GetParam().mods);
  EXPECT_EQ(f.controller.text(), GetParam().after);
}

// line_below opens a new line after "b" although the caret stands before it; a plain line break
// there would give "a\n\nb\nc". delete_meta shows that Meta works in place of Control for that
// command.
INSTANTIATE_TEST_SUITE_P(
    Keys, EditorShortcuts,
    ::testing::Values(
        ShortcutCase{"move_up", Qt::Key_Up, Qt::AltModifier, "b\na\nc"},
        ShortcutCase{"move_down", Qt::Key_Down, Qt::AltModifier, "a\nc\nb"},
        ShortcutCase{"duplicate", Qt::Key_Down, Qt::AltModifier | Qt::ShiftModifier, "a\nb\nb\nc"},
        ShortcutCase{"delete", Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier, "a\nc"},
        ShortcutCase{"delete_meta", Qt::Key_K, Qt::MetaModifier | Qt::ShiftModifier, "a\nc"},
        ShortcutCase{"line_below", Qt::Key_Return, Qt::ControlModifier, "a\nb\n\nc"},
        ShortcutCase{"indent", Qt::Key_BracketRight, Qt::ControlModifier, "a\n  b\nc"},
        // Another modifier held is no match: Alt+Ctrl+Up moves nothing.
        ShortcutCase{"extra_modifier", Qt::Key_Up, Qt::AltModifier | Qt::ControlModifier, "a\nb\nc"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EditorKeys, UndoAndRedoThroughTheKeys) {
  Fixture f("");
  QTest::keyClicks(f.area(), "abc");
  QTest::keyClick(f.area(), Qt::Key_Return);
  QTest::keyClicks(f.area(), "d");
  ASSERT_EQ(f.controller.text(), "abc\nd");
  QTest::keyClick(f.area(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(f.controller.text(), "");  // one typing run
  QTest::keyClick(f.area(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(f.controller.text(), "abc\nd");
  // Redo brings back the caret too, at 5, the end of the restored text.
  EXPECT_EQ(f.controller.selection(), TextSelection::caret(5));
}

TEST(EditorKeys, CutCopyAndPasteGoThroughTheClipboard) {
  Fixture f("alpha beta");
  // The clipboard is shared by the whole application, so text left by another test could otherwise
  // make the copy look successful.
  QGuiApplication::clipboard()->clear();
  f.controller.setSelection({0, 5});
  QTest::keyClick(f.area(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "alpha");
  QTest::keyClick(f.area(), Qt::Key_End);
  QTest::keyClick(f.area(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(f.controller.text(), "alpha betaalpha");
  f.controller.setSelection({5, 10});
  QTest::keyClick(f.area(), Qt::Key_X, Qt::ControlModifier);
  EXPECT_EQ(f.controller.text(), "alphaalpha");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), " beta");
  QTest::keyClick(f.area(), Qt::Key_A, Qt::ControlModifier);
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(f.controller.selection(), (TextSelection{0, 10}));
}

TEST(EditorKeys, CaretMovesByCharacterWordAndLineAndBackspaceRemovesAnEmptyPair) {
  Fixture f("one two\nthree");
  QTest::keyClick(f.area(), Qt::Key_Right, Qt::ControlModifier);
  // The word move stops at the end of "one", not at the start of "two".
  EXPECT_EQ(f.controller.selection(), TextSelection::caret(3));
  QTest::keyClick(f.area(), Qt::Key_Down);
  EXPECT_EQ(f.controller.selection(), TextSelection::caret(11));
  QTest::keyClick(f.area(), Qt::Key_Left, Qt::ShiftModifier);
  // The fixed end comes first and the moving end second, so a selection made leftwards reads 11,
  // 10.
  EXPECT_EQ(f.controller.selection(), (TextSelection{11, 10}));
  QTest::keyClick(f.area(), Qt::Key_End);
  QTest::keyClicks(f.area(), "[");
  EXPECT_EQ(f.controller.text(), "one two\nthree[]");
  // The caret is between the brackets, so one Backspace takes both.
  QTest::keyClick(f.area(), Qt::Key_Backspace);
  EXPECT_EQ(f.controller.text(), "one two\nthree");
}

TEST(EditorKeys, InputMethodTextIsShownWhileComposingAndCommittedOnce) {
  Fixture f("ab");
  f.controller.setSelection(TextSelection::caret(1));
  {
    QInputMethodEvent e(QStringLiteral("ni"), {});
    QApplication::sendEvent(f.area(), &e);
  }
  EXPECT_EQ(f.controller.text(), "anib");
  EXPECT_EQ(f.controller.composing(), (TextRange{1, 3}));
  {
    QInputMethodEvent e(QStringLiteral("nih"), {});
    QApplication::sendEvent(f.area(), &e);
  }
  // The new composing text replaces the old; appending it would give "aninihb".
  EXPECT_EQ(f.controller.text(), "anihb");
  {
    QInputMethodEvent e;
    // This event has a commit string and no composing text, so it ends the composition and its
    // string takes the place of "nih".
    e.setCommitString(QStringLiteral("你"));
    QApplication::sendEvent(f.area(), &e);
  }
  EXPECT_EQ(f.controller.text(), "a你b");
  // An invalid range and an empty one both count as no composition.
  EXPECT_FALSE(f.controller.composing().isValid() && !f.controller.composing().isEmpty());
  EXPECT_EQ(f.controller.selection(), TextSelection::caret(2));
  EXPECT_EQ(f.area()->inputMethodQuery(Qt::ImSurroundingText).toString(), "a你b");
  EXPECT_EQ(f.area()->inputMethodQuery(Qt::ImCursorPosition).toInt(), 2);
}

}  // namespace

namespace {

// Collects the regions the text area is asked to paint.
class PaintSpy : public QObject {
 public:
  // The filter sees the widget's events before the widget does.
  explicit PaintSpy(QWidget* w) { w->installEventFilter(this); }
  QRegion painted;
  // Regions add up until the test clears them. Returning false passes the event on, so the widget
  // still paints itself.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(e)->region();
    return false;
  }
};

TEST(EditorKeys, TypingRepaintsTheTypedLineAndANewLineRepaintsTheView) {
  QStringList lines;
  for (int i = 0; i < 40; ++i) lines << "line";
  Fixture f(lines.join('\n'), QSize(600, 400));
  f.controller.setSelection(TextSelection::caret(f.controller.lineStart(5) + 2));
  f.controller.notifyNow();
  // repaint() paints at once, and the spy is installed only afterwards, so it collects nothing
  // from the setup.
  f.area()->repaint();  // nothing pending from before
  QCoreApplication::processEvents();
  PaintSpy spy(f.area());
  QTest::keyClicks(f.area(), "x");
  ASSERT_TRUE(testing_support::waitUntil([&] { return bool(!spy.painted.isEmpty()); }));
  const QRect row = spy.painted.boundingRect();
  EXPECT_LE(row.height(), static_cast<int>(f.editor->lineHeight()) + 4);
  EXPECT_EQ(row.top(), static_cast<int>(std::floor(4 + 5 * f.editor->lineHeight())) - 1);
  // Cleared so that the next check covers only what Return repaints.
  spy.painted = QRegion();
  QTest::keyClick(f.area(), Qt::Key_Return);
  ASSERT_TRUE(testing_support::waitUntil([&] { return bool(!spy.painted.isEmpty()); }));
  // A line break moves all the lines below it, so the whole area has to be drawn again.
  EXPECT_EQ(spy.painted.boundingRect(), f.area()->rect());
}

}  // namespace
