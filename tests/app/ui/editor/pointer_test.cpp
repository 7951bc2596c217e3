/*
 * Sends synthetic mouse and wheel events to the code editor and checks the selection, scrolling,
 * definition jumps and context menu that follow. Each test builds its own Fixture, turns a line
 * and column into a point with f.at and passes an invented timestamp with the event, so counting
 * clicks needs no real delay. Results are read back mostly as text offsets from the controller.
 * What goes on between events, such as scrolling at an edge or the menu of a held press, is waited
 * for in real time.
 */
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QSignalSpy>

#include "editor_test_support.h"
#include "support/event_loop.h"
#include "ui/kit/menus.h"

using namespace editor_test;

namespace {

QString numberedLines(int n) {
  QStringList lines;
  for (int i = 0; i < n; ++i) lines << QStringLiteral("line %1 of words").arg(i, 3, 10, QLatin1Char('0'));
  return lines.join('\n');
}

struct ClickCase {
  const char* name;
  quint64 gapMs;
  int gapPx;
  int clicks;  // the count of the second press
};

class ClickCounting : public ::testing::TestWithParam<ClickCase> {};

TEST_P(ClickCounting, CountsPressesCloseInTimeAndPlace) {
  Fixture f("alpha beta gamma\nsecond line");
  const ClickCase& c = GetParam();
  const QPoint first = f.at(0, 7);
  click(f.area(), first, 10'000);
  EXPECT_EQ(f.editor->clickCount(), 1);
  click(f.area(), first + QPoint(c.gapPx, 0), 10'000 + c.gapMs);
  EXPECT_EQ(f.editor->clickCount(), c.clicks);
}

// The time limit excludes its end: a second press after 299 ms makes a double click, one after 300
// ms starts again at 1. The distance cases only bracket the limit: 99 px still counts, 120 px does
// not.
INSTANTIATE_TEST_SUITE_P(Presses, ClickCounting,
                         ::testing::Values(ClickCase{"quick", 100, 0, 2},
                                           ClickCase{"just_in_time", 299, 0, 2},
                                           ClickCase{"too_late", 300, 0, 1}, ClickCase{"slow", 350, 0, 1},
                                           ClickCase{"near", 100, 99, 2}, ClickCase{"far", 100, 120, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Offset 7 lies in "beta", which spans 6 to 10. The third press takes the first line's 16
// characters and its newline, hence the end at 17.
TEST(EditorPointer, DoubleClickSelectsAWordAndTripleClickTheLine) {
  Fixture f("alpha beta gamma\nsecond line");
  click(f.area(), f.at(0, 7), 1000);
  EXPECT_EQ(f.controller.selection(), TextSelection::caret(7));
  click(f.area(), f.at(0, 7), 1100);
  EXPECT_EQ(f.controller.selection(), (TextSelection{6, 10}));
  click(f.area(), f.at(0, 7), 1200);
  EXPECT_EQ(f.controller.selection(), (TextSelection{0, 17}));
}

TEST(EditorPointer, APlainDragThatDoesNotScrollKeepsItsBase) {
  Fixture f(numberedLines(20));
  const QPoint from = f.at(2, 5);
  mouse(f.area(), QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, 5000);
  // A move names no button as its cause but still reports the left one as held; without the held
  // button it would not be a drag.
  mouse(f.area(), QEvent::MouseMove, f.at(4, 3), Qt::NoButton, Qt::LeftButton, 5010);
  // With 18 offsets to a line, the base is 2 * 18 + 5 = 41 and the extent 4 * 18 + 3 = 75.
  const qsizetype base = f.controller.lineStart(2) + 5;
  EXPECT_EQ(f.controller.selection(), (TextSelection{base, f.controller.lineStart(4) + 3}));
  mouse(f.area(), QEvent::MouseButtonRelease, f.at(4, 3), Qt::LeftButton, Qt::NoButton, 5020);
  EXPECT_EQ(f.editor->verticalScroll()->value(), 0);
}

TEST(EditorPointer, ADragPastTheBottomScrollsAndKeepsItsBaseAtThePress) {
  Fixture f(numberedLines(300), QSize(700, 300));
  const QPoint from = f.at(9, 6);
  const qsizetype base = f.controller.lineStart(9) + 6;
  mouse(f.area(), QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, 5000);
  mouse(f.area(), QEvent::MouseMove, QPoint(from.x(), f.area()->height() + 30), Qt::NoButton, Qt::LeftButton,
        5010);
  // No further move is sent, so the editor has to keep scrolling by itself while the pointer rests
  // below the text area.
  ASSERT_TRUE(testing_support::waitUntil([&] { return bool(f.editor->verticalScroll()->value() > 200); }));
  EXPECT_EQ(f.controller.selection().base, base);
  EXPECT_GT(f.controller.selection().extent, f.controller.lineStart(20));
  // The wheel during the drag moves the text under the pointer, not the base.
  mouse(f.area(), QEvent::MouseMove, f.at(3, 2), Qt::NoButton, Qt::LeftButton, 5020);
  QWheelEvent wheel(QPointF(f.at(3, 2)), QPointF(f.area()->mapToGlobal(f.at(3, 2))), QPoint(),
                    QPoint(0, -120), Qt::LeftButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(f.area(), &wheel);
  EXPECT_EQ(f.controller.selection().base, base);
  mouse(f.area(), QEvent::MouseButtonRelease, f.at(3, 2), Qt::LeftButton, Qt::NoButton, 5030);
  const int scrolled = f.editor->verticalScroll()->value();
  QTest::qWait(50);
  EXPECT_EQ(f.editor->verticalScroll()->value(), scrolled);  // the release ends the scrolling
}

TEST(EditorPointer, ADoubleClickedWordStaysTheAnchorOfADragThatScrolls) {
  Fixture f(numberedLines(300), QSize(700, 300));
  f.editor->verticalScroll()->setValue(1000);
  // The line half way down the 300 px view, so that the word is on screen after the jump to 1000.
  const int line = static_cast<int>(f.editor->lineAtOffset(1000 + 150));
  const QPoint word = f.at(line, 10);  // inside "of"
  const qsizetype start = f.controller.lineStart(line) + 9;
  click(f.area(), word, 7000);
  // The second press within the time limit selects the word and is not released, so the moves that
  // follow drag by a selected word. Once the drag goes backward the base moves from the word's
  // start to its end, which keeps the whole word selected.
  mouse(f.area(), QEvent::MouseButtonPress, word, Qt::LeftButton, Qt::LeftButton, 7100);
  ASSERT_EQ(f.controller.selection(), (TextSelection{start, start + 2}));
  // Backward past the top: the base becomes the word's end.
  mouse(f.area(), QEvent::MouseMove, QPoint(word.x(), -20), Qt::NoButton, Qt::LeftButton, 7110);
  ASSERT_TRUE(testing_support::waitUntil([&] { return bool(f.editor->verticalScroll()->value() < 900); }));
  EXPECT_EQ(f.controller.selection().base, start + 2);
  EXPECT_LT(f.controller.selection().extent, start);
  mouse(f.area(), QEvent::MouseButtonRelease, QPoint(word.x(), -20), Qt::LeftButton, Qt::NoButton, 7120);
}

TEST(EditorPointer, ShiftClickExtendsAndCtrlClickGoesToTheDefinition) {
  Fixture f("alpha beta");
  click(f.area(), f.at(0, 2), 1000);
  // The gaps of two seconds and more keep these presses from counting as double clicks.
  click(f.area(), f.at(0, 8), 3000, Qt::ShiftModifier);
  EXPECT_EQ(f.controller.selection(), (TextSelection{2, 8}));
  click(f.area(), f.at(0, 7), 6000, Qt::ControlModifier);
  // The result of the wait is dropped on purpose: after a timeout the assertion below fails and
  // prints the list.
  testing_support::waitUntil([&] { return (f.assist.wentTo) == (QList<qsizetype>{7}); });
  ASSERT_EQ(f.assist.wentTo, QList<qsizetype>{7});
  // Past the end of the line there is no word under the press: the caret the click placed.
  click(f.area(), f.at(0, 30), 9000, Qt::ControlModifier);
  testing_support::waitUntil([&] { return (f.assist.wentTo.size()) == (2); });
  ASSERT_EQ(f.assist.wentTo.size(), 2);
  EXPECT_EQ(f.assist.wentTo.last(), 10);
}

TEST(EditorPointer, ARightClickShowsTheEditingRowsThenTheShellRows) {
  CodeEditorParams p;
  p.menuEntries = [] {
    MenuEntry format;
    format.label = "Format Document";
    format.action = [] {};
    return std::vector<MenuEntry>{format};
  };
  Fixture f("alpha beta", QSize(800, 400), p);
  f.controller.setSelection({0, 5});
  click(f.area(), f.at(0, 2), 1000, Qt::NoModifier, Qt::RightButton);
  ContextMenuPanel* menu = shownMenu();
  ASSERT_NE(menu, nullptr);
  std::vector<QString> labels;
  for (const MenuEntry& e : menu->rows()) labels.push_back(e.isDivider() ? QStringLiteral("-") : e.label);
  EXPECT_EQ(labels, (std::vector<QString>{"Cut", "Copy", "Paste", "Select all", "-", "Format Document"}));
  EXPECT_EQ(f.controller.selection(), (TextSelection{0, 5}));  // a click inside the selection keeps it
  EXPECT_TRUE(menu->rows()[0].enabled);
  EXPECT_EQ(menu->rows()[0].keyText(), "Ctrl+X");
  // The next test begins by expecting that no menu is shown.
  menu->close();
}

TEST(EditorPointer, AQuickPressGetsNoMenuAndAPressHeldStillGetsOne) {
  Fixture f("alpha beta");
  click(f.area(), f.at(0, 2), 1000);
  QTest::qWait(450);
  EXPECT_EQ(shownMenu(), nullptr);
  // The hold is measured in real time, since nothing is sent until the menu appears; the 5500 on
  // the release plays no part in opening it.
  mouse(f.area(), QEvent::MouseButtonPress, f.at(0, 2), Qt::LeftButton, Qt::LeftButton, 5000);
  ASSERT_TRUE(testing_support::waitUntil([&] { return bool(shownMenu() != nullptr); }));
  mouse(f.area(), QEvent::MouseButtonRelease, f.at(0, 2), Qt::LeftButton, Qt::NoButton, 5500);
  shownMenu()->close();
}

}  // namespace
