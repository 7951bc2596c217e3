/*
 * Moves the pointer over the text with and without modifiers and checks which range the controller
 * holds as a link. A move with Control or Meta over a word asks assist whether it has a
 * definition, and the link appears only when the answer comes back in a later turn of the event
 * loop, hence the waits. The last test covers wrapped text and F12, which asks assist to go to the
 * definition.
 */
#include <gtest/gtest.h>

#include "editor_test_support.h"
#include "support/event_loop.h"

using namespace editor_test;

namespace {

// Sends a move with no button held, so a test varies only the position and the modifiers.
void moveTo(QWidget* area, QPoint at, Qt::KeyboardModifiers mods) {
  mouse(area, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, 0, mods);
}

TEST(EditorLinks, ControlOverAnIdentifierUnderlinesItOnceTheServerConfirms) {
  Fixture f("first.second + x");
  moveTo(f.area(), f.at(0, 1), Qt::ControlModifier);
  ASSERT_TRUE(testing_support::waitUntil([&] { return bool(f.controller.link().has_value()); }));
  // The word ends at the dot: "first" is 0 to 5 and "second" 6 to 12.
  EXPECT_EQ(*f.controller.link(), (TextRange{0, 5}));
  EXPECT_EQ(f.assist.hasDefinitionCalls, 1);
  moveTo(f.area(), f.at(0, 3), Qt::ControlModifier);
  EXPECT_EQ(f.assist.hasDefinitionCalls, 1);  // the same word asks nothing again
  moveTo(f.area(), f.at(0, 8), Qt::ControlModifier);
  testing_support::waitUntil([&] {
    return (f.controller.link()) == ((std::optional<TextRange>{TextRange{6, 12}}));
  });
  // Asserting after the wait makes a timeout print both values.
  ASSERT_EQ(f.controller.link(), (std::optional<TextRange>{TextRange{6, 12}}));
  EXPECT_EQ(f.assist.hasDefinitionCalls, 2);
  // Releasing Control takes the link away without a pointer move.
  QTest::keyRelease(f.area(), Qt::Key_Control, Qt::ControlModifier);
  ASSERT_TRUE(testing_support::waitUntil([&] { return bool(!f.controller.link().has_value()); }));
  // Pressing it again over the resting pointer brings it back.
  QTest::keyPress(f.area(), Qt::Key_Control);
  ASSERT_TRUE(testing_support::waitUntil([&] { return bool(f.controller.link().has_value()); }));
  QTest::keyRelease(f.area(), Qt::Key_Control, Qt::ControlModifier);
}

TEST(EditorLinks, NoLinkWithoutADefinitionAModifierOrAWordUnderThePointer) {
  Fixture f("$a_b$ c");
  f.assist.definitions = false;
  moveTo(f.area(), f.at(0, 2), Qt::ControlModifier);
  testing_support::waitUntil([&] { return (f.assist.hasDefinitionCalls) == (1); });
  // The server was asked, so the missing link comes from its answer and not from a skipped
  // request.
  ASSERT_EQ(f.assist.hasDefinitionCalls, 1);
  EXPECT_FALSE(f.controller.link().has_value());
  f.assist.definitions = true;
  moveTo(f.area(), f.at(0, 20), Qt::ControlModifier);  // right of the line's end
  // Meta does the same as Control here.
  moveTo(f.area(), f.at(0, 2), Qt::MetaModifier);
  ASSERT_TRUE(testing_support::waitUntil([&] { return bool(f.controller.link().has_value()); }));
  EXPECT_EQ(*f.controller.link(), (TextRange{0, 5}));  // dollars and underscores belong to the word
  moveTo(f.area(), f.at(0, 2), Qt::NoModifier);
  // Without a modifier the link goes during the move itself, so there is no wait.
  EXPECT_FALSE(f.controller.link().has_value());
}

TEST(EditorLinks, TypingWhileTheAnswerIsPendingShowsNoLink) {
  Fixture f("word");
  moveTo(f.area(), f.at(0, 1), Qt::ControlModifier);
  // The answer comes in a later loop turn; the text changes first.
  f.controller.replace(4, 4, "s");
  // Gives the late answer a chance to arrive; without this the check would pass before it came.
  QTest::qWait(0);
  QCoreApplication::processEvents();
  EXPECT_FALSE(f.controller.link().has_value());
}

TEST(EditorLinks, WrappedTextHasNoLinkAndGoToDefinitionUsesTheSelectionExtent) {
  CodeEditorParams p;
  p.wordWrap = true;
  Fixture f("alpha beta", QSize(800, 400), p);
  moveTo(f.area(), f.at(0, 1), Qt::ControlModifier);
  QCoreApplication::processEvents();
  // With word wrap on, the move does not even ask.
  EXPECT_EQ(f.assist.hasDefinitionCalls, 0);
  // A backward selection with its fixed end at 8 and its moving end at 2; the request has to carry
  // 2.
  f.controller.setSelection({8, 2});
  QTest::keyClick(f.area(), Qt::Key_F12);
  testing_support::waitUntil([&] { return (f.assist.wentTo) == (QList<qsizetype>{2}); });
  ASSERT_EQ(f.assist.wentTo, QList<qsizetype>{2});
  QTest::keyClick(f.area(), Qt::Key_F12, Qt::ShiftModifier);
  QCoreApplication::processEvents();
  // Shift+F12 is no match, so the list keeps its single entry.
  EXPECT_EQ(f.assist.wentTo.size(), 1);
}

}  // namespace
