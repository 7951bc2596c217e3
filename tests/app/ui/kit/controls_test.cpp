/*
 * Tests the kit's basic controls: buttons, switch, segments, stepper and hover row, then touch
 * detection and the Motion class behind animations. Most tests place a control on the fixture's
 * host, send it mouse or key events through QTest and check the callbacks, colours or geometry
 * that follow. Time comes from a manual clock, so an animation stands still until a test advances
 * it and can be checked midway. Controls report a choice and leave their own value alone; a test
 * changes it with setParams. Tests that switch the global touch setting put it back at their end.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <optional>
#include <vector>

#include "kit_test_support.h"
#include "ui/kit/buttons.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/inputs.h"
#include "ui/kit/motion.h"
#include "ui/kit/pointer_kind.h"
#include "ui/kit/switches.h"

using namespace kit_test;

namespace {

// Puts each control on a fresh host under a manual clock, with the fonts loaded before anything is
// measured.
class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loadFontsOnce();
    clock.install();
  }
  // Moves the control onto the host, which then owns it. Setting a parent hides a widget, so it is
  // shown again afterwards, and that first showing is what the autofocus test relies on.
  template <typename W>
  W* place(W* w, QPoint at = QPoint(20, 20)) {
    w->setParent(&host);
    w->move(at);
    w->show();
    return w;
  }
  // Declared before the host, so it outlives the host and the controls on it.
  ManualClock clock;
  Host host;
};

// Reads the colours a button aims for, without painting. Being disabled or busy decides the label
// colour before any tone does, and danger wins over primary. A disabled toned button has half the
// strength: the dark primary goes from 0.24 to 0.12 in the fill and from 0.5 to 0.25 in the
// border.
TEST_F(ControlTest, ButtonColoursFollowToneAndState) {
  struct Case {
    const char* what;
    const TarnColors* colors;
    bool primary, danger, enabled, busy;
    QRgb label, fill, border;
  };
  const TarnColors& n = nightScheme();
  const TarnColors& d = dayScheme();
  const std::vector<Case> cases = {
      {"plain dark", &n, false, false, true, false, n.text(), 0x14FFFFFF, 0x24FFFFFF},
      {"plain light", &d, false, false, true, false, d.text(), 0x0F1E2227, 0x261E2227},
      {"primary dark keeps the text colour", &n, true, false, true, false, n.text(),
       withAlpha(n.accent(), 0.24), withAlpha(n.accent(), 0.5)},
      {"primary light labels in the accent", &d, true, false, true, false, d.accent(),
       withAlpha(d.accent(), 0.14), withAlpha(d.accent(), 0.5)},
      {"danger dark", &n, false, true, true, false, n.error(), withAlpha(n.error(), 0.24),
       withAlpha(n.error(), 0.5)},
      {"primary and danger take the error tone", &d, true, true, true, false, d.error(),
       withAlpha(d.error(), 0.14), withAlpha(d.error(), 0.5)},
      {"disabled primary halves the fill", &n, true, false, false, false, n.textDim(),
       withAlpha(n.accent(), 0.12), withAlpha(n.accent(), 0.25)},
      {"busy danger is disabled too", &d, false, true, true, true, d.textDim(), withAlpha(d.error(), 0.07),
       withAlpha(d.error(), 0.25)},
      {"disabled plain keeps the plain tones", &n, false, false, false, false, n.textDim(), 0x14FFFFFF,
       0x24FFFFFF},
  };
  for (const Case& c : cases) {
    TarnButton b({.colors = *c.colors,
                  .label = "Save",
                  .onPressed = c.enabled ? std::function<void()>([] {}) : nullptr,
                  .primary = c.primary,
                  .danger = c.danger,
                  .busy = c.busy});
    EXPECT_EQ(hex(b.labelColor()), hex(c.label)) << c.what;
    EXPECT_EQ(hex(b.fillColor()), hex(c.fill)) << c.what;
    EXPECT_EQ(hex(b.borderColor()), hex(c.border)) << c.what;
  }
}

TEST_F(ControlTest, BusyOrActionlessButtonsIgnoreClicksAndKeys) {
  int presses = 0;
  struct Case {
    const char* what;
    bool action, busy;
    int expected;
  };
  const std::vector<Case> cases = {
      {"enabled", true, false, 1}, {"busy", true, true, 0}, {"no action", false, false, 0}};
  for (const Case& c : cases) {
    presses = 0;
    auto* b =
        place(new TarnButton({.colors = nightScheme(),
                              .label = "Run",
                              .onPressed = c.action ? std::function<void()>([&] { ++presses; }) : nullptr,
                              .busy = c.busy}));
    b->resize(b->sizeHint());
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
    b->setFocus();
    QTest::keyClick(b, Qt::Key_Space);
    QTest::keyClick(b, Qt::Key_Return);
    // Three inputs are sent, a click, Space and Return, so an enabled button counts 3 and the
    // others 0.
    EXPECT_EQ(presses, c.expected * 3) << c.what;
    // The next button goes to the same spot, so this one has to be out of the way.
    delete b;
  }
}

// The release lands 40 pixels past the right edge, which is how a user backs out of a press.
TEST_F(ControlTest, ButtonPressThatLeavesBeforeReleaseDoesNotAct) {
  int presses = 0;
  auto* b = place(new TarnButton({.colors = nightScheme(), .label = "Run", .onPressed = [&] { ++presses; }}));
  b->resize(b->sizeHint());
  QTest::mousePress(b, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(b->width() + 40, 5));
  EXPECT_EQ(presses, 0);
}

TEST_F(ControlTest, AutofocusButtonTakesFocusWhenFirstShownSoEnterActivatesIt) {
  int presses = 0;
  // A widget can hold the focus only in the active window, so this comes before the button is
  // shown.
  host.activateWindow();
  auto* b = place(new TarnButton(
      {.colors = nightScheme(), .label = "OK", .onPressed = [&] { ++presses; }, .autofocus = true}));
  EXPECT_TRUE(b->hasFocus());
  // Sent to whatever has the focus, not to the button by name, so it proves where Enter would go.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(presses, 1);
}

TEST_F(ControlTest, ButtonSizesAndPaddings) {
  TarnButton plain({.colors = nightScheme(), .label = "Go", .onPressed = [] {}});
  TarnButton iconed({.colors = nightScheme(),
                     .label = "Go",
                     .onPressed = [] {},
                     .icon = kit_glyph::add(),
                     .trailing = kit_glyph::expandMore()});
  EXPECT_EQ(plain.sizeHint().height(), 32);
  // Left 11 + glyph 15 + gap 7 instead of 14; right 10 + gap 6 + glyph 14 instead of 14.
  EXPECT_EQ(iconed.sizeHint().width() - plain.sizeHint().width(), (11 + 15 + 7 - 14) + (10 + 6 + 14 - 14));
  setTouchPlatform(true);
  // A mouse seen by an earlier test would turn touch sizes off again, so that memory is cleared
  // first.
  resetMouseSeenForTest();
  TarnButton touch({.colors = nightScheme(), .label = "Go", .onPressed = [] {}});
  EXPECT_EQ(touch.sizeHint().height(), 42);
  // The setting is global and would change the sizes in later tests.
  setTouchPlatform(false);
}

// In a row, a button takes the width of what it shows; a change that keeps its size (a slider
// re-colours every button a frame) leaves the row's layout alone.
TEST_F(ControlTest, AButtonInARowFollowsItsSizeAndOnlyThat) {
  struct Row {
    const char* what;
    TarnButton::Params params;
    bool laysOut;
  } rows[] = {
      {"a longer label", {.colors = nightScheme(), .label = "Go further", .onPressed = [] {}}, true},
      {"an icon", {.colors = nightScheme(), .label = "Go", .onPressed = [] {}, .icon = kit_glyph::add()}, true},
      {"another roundness", {.colors = nightScheme().copyWith({.roundness = 1.7}), .label = "Go", .onPressed = [] {}},
       false},
      {"another tint", {.colors = nightScheme().copyWith({.frost = 0.6}), .label = "Go", .onPressed = [] {}}, false},
      {"the day scheme", {.colors = dayScheme(), .label = "Go", .onPressed = [] {}}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    QWidget row;
    auto* line = new QHBoxLayout(&row);
    auto* b = new TarnButton({.colors = nightScheme(), .label = "Go", .onPressed = [] {}});
    line->addWidget(b);
    line->addStretch();
    row.resize(400, 50);
    row.show();
    // Delivers the layout requests from building and showing the row, so they are not counted
    // below.
    QCoreApplication::sendPostedEvents();
    // Counts the layout requests that reach the row. It returns false so that each one still gets
    // through and the layout does its work.
    struct Requests : QObject {
      int n = 0;
      bool eventFilter(QObject*, QEvent* e) override {
        n += e->type() == QEvent::LayoutRequest;
        return false;
      }
    } requests;
    row.installEventFilter(&requests);
    b->setParams(r.params);
    // Layout requests are posted, not sent, so they arrive only when the queue is emptied here.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(requests.n > 0, r.laysOut);
    // Holds in both kinds of case, since the stretch takes up the rest of the row.
    EXPECT_EQ(b->width(), b->sizeHint().width());
  }
}

// fillColor() gives the new target as soon as the parameters change, while the painted pixel eases
// towards it. The pixel is therefore compared at 0, 100 and 200 ms, and once more at 300 to show
// that it has come to rest.
TEST_F(ControlTest, ButtonFillEasesToANewToneOver200Ms) {
  auto* b =
      place(new TarnButton({.colors = nightScheme(), .label = "Go", .onPressed = [] {}, .primary = true}));
  b->resize(b->sizeHint());
  const QRgb enabledFill = b->fillColor();
  b->setParams({.colors = nightScheme(), .label = "Go", .onPressed = nullptr, .primary = true});
  const QRgb disabledFill = b->fillColor();
  ASSERT_NE(enabledFill, disabledFill);
  // Three pixels below the top edge, above the label, where only the fill is painted.
  const QPoint probe(b->width() / 2, 3);
  const QRgb start = grab(b).pixel(probe);
  advance(clock, 100);
  const QRgb midway = grab(b).pixel(probe);
  advance(clock, 100);
  const QRgb end = grab(b).pixel(probe);
  EXPECT_NE(midway, start);
  EXPECT_NE(midway, end);
  advance(clock, 100);
  EXPECT_EQ(grab(b).pixel(probe), end);
}

// The size follows the compact flag alone, and the tooltip doubles as the accessible name. A
// button without a callback takes a click and does nothing.
TEST_F(ControlTest, IconButtonIsASquareOf30Or44) {
  TarnIconButton compact(
      {.icon = kit_glyph::close(), .tooltip = "Close", .onPressed = [] {}, .color = 0xFFFFFFFF});
  TarnIconButton roomy({.icon = kit_glyph::close(), .tooltip = "Close", .compact = false});
  EXPECT_EQ(compact.size(), QSize(30, 30));
  EXPECT_EQ(roomy.size(), QSize(44, 44));
  EXPECT_EQ(compact.toolTip(), "Close");
  EXPECT_EQ(compact.accessibleName(), "Close");
  int presses = 0;
  auto* dead = place(new TarnIconButton({.icon = kit_glyph::close(), .tooltip = "x"}));
  QTest::mouseClick(dead, Qt::LeftButton);
  auto* live =
      place(new TarnIconButton({.icon = kit_glyph::close(), .tooltip = "x", .onPressed = [&] { ++presses; }}),
            QPoint(100, 20));
  QTest::mouseClick(live, Qt::LeftButton);
  EXPECT_EQ(presses, 1);
}

// A menu part needs at least two choices. It narrows the right padding from 14 to 8 with a label;
// a compact button without one goes from 5 to 4.
TEST_F(ControlTest, CoralButtonPaddingsAndMenuPart) {
  struct Case {
    const char* what;
    QString label;
    int choices;
    bool compact;
    bool menu;
    double height, left, right;
  };
  const std::vector<Case> cases = {
      {"label, no choices", "Run", 0, false, false, 34, 14, 14},
      {"one choice shows no menu", "Run", 1, false, false, 34, 14, 14},
      {"empty label is a pill around the glyph", "", 0, false, false, 34, 7, 7},
      {"compact empty label", "", 0, true, false, 30, 5, 5},
      {"two choices with a label", "Run", 2, false, true, 34, 14, 8},
      {"two choices, empty label", "", 2, true, true, 30, 5, 4},
  };
  for (const Case& c : cases) {
    std::vector<CoralButton::Choice> choices;
    for (int i = 0; i < c.choices; ++i) choices.push_back({QStringLiteral("Choice %1").arg(i), [] {}});
    CoralButton b({.label = c.label,
                   .onPressed = [] {},
                   .icon = kit_glyph::play(),
                   .compact = c.compact,
                   .choices = choices,
                   .menuTooltip = "More"});
    EXPECT_EQ(b.hasMenu(), c.menu) << c.what;
    EXPECT_EQ(b.menuButton() != nullptr, c.menu) << c.what;
    EXPECT_EQ(b.buttonHeight(), c.height) << c.what;
    EXPECT_EQ(b.leftPadding(), c.left) << c.what;
    EXPECT_EQ(b.rightPadding(), c.right) << c.what;
    // With neither label nor menu the button is a circle: paddings of 7 on both sides of a 20
    // pixel glyph give the height of 34, and 5 on both sides give 30.
    if (c.label.isEmpty() && !c.menu) {
      EXPECT_EQ(b.width(), static_cast<int>(c.height)) << c.what;
    }
  }
  // A height given outright replaces the usual 34.
  CoralButton tall({.label = "", .onPressed = [] {}, .icon = kit_glyph::play(), .height = 40.0});
  EXPECT_EQ(tall.height(), 40);
}

TEST_F(ControlTest, CoralButtonIsCoralAndItsMenuListsTheChoices) {
  int run = 0, second = 0;
  auto* b = place(new CoralButton({.label = "Run",
                                   .onPressed = [&] { ++run; },
                                   .icon = kit_glyph::play(),
                                   .choices = {{"First", [] {}}, {"Second", [&] { ++second; }}},
                                   .menuTooltip = "Run options"}));
  const QImage img = grab(b);
  // Near the top edge and left of the middle, clear of the label and the menu part.
  EXPECT_EQ(hex(img.pixel(static_cast<int>(b->width() * 0.45), 3)), hex(CoralButton::kCoral));
  // The stadium's ends are round: the corner shows what lies behind.
  EXPECT_FALSE(near(img.pixel(0, 0), CoralButton::kCoral, 40));
  QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(20, b->height() / 2));
  EXPECT_EQ(run, 1);
  QTest::mouseClick(b->menuButton(), Qt::LeftButton, {}, b->menuButton()->rect().center());
  // Still 1: pressing the menu part opens the list and does not run the main action.
  EXPECT_EQ(run, 1);
  ContextMenuPanel* menu = shownMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->rows().size(), 2u);
  EXPECT_EQ(menu->rows()[1].label, "Second");
  // The choices were given without icons, yet the menu rows have one.
  EXPECT_TRUE(menu->rows()[1].icon.has_value());
  QTest::mouseClick(menu->rowWidgets()[1], Qt::LeftButton, {}, QPoint(20, 15));
  EXPECT_EQ(second, 1);
}

// The owner holds the value. Two clicks both report true, because nobody passes the new value back
// and the switch stays off.
TEST_F(ControlTest, SwitchReportsTheOppositeOfItsValueAndNeverFlipsItself) {
  std::vector<bool> reported;
  auto* s = place(new TarnSwitch(
      {.colors = nightScheme(), .value = false, .onChanged = [&](bool v) { reported.push_back(v); }}));
  EXPECT_EQ(s->trackRect().size(), QSizeF(38, 22));
  // The track of 38 by 22 with a padding of 4 on every side.
  EXPECT_EQ(s->size(), QSize(46, 30));
  QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(1, 1));  // the padding counts
  QTest::mouseClick(s, Qt::LeftButton);
  EXPECT_EQ(reported, (std::vector<bool>{true, true}));
  EXPECT_FALSE(s->value());
  s->setFocus();
  QTest::keyClick(s, Qt::Key_Space);
  EXPECT_EQ(reported.size(), 3u);
}

TEST_F(ControlTest, SwitchColoursAndKnob) {
  struct Case {
    const char* what;
    const TarnColors* colors;
    bool value;
    QRgb fill, knob;
  };
  const TarnColors& n = nightScheme();
  const TarnColors& d = dayScheme();
  const std::vector<Case> cases = {
      {"dark on", &n, true, withAlpha(n.accent(), 0.8), 0xFFFFFFFF},
      {"dark off", &n, false, 0x14FFFFFF, 0xFFAEB3BB},
      {"light on", &d, true, withAlpha(d.accent(), 0.9), 0xFFFFFFFF},
      {"light off", &d, false, 0x1F1E2227, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    TarnSwitch s({.colors = *c.colors, .value = c.value, .onChanged = [](bool) {}});
    EXPECT_EQ(hex(s.trackFill()), hex(c.fill)) << c.what;
    EXPECT_EQ(hex(s.knobColor()), hex(c.knob)) << c.what;
    // The border is fully transparent exactly when the switch is on.
    EXPECT_EQ(qAlpha(s.trackBorder()) == 0, c.value) << c.what;
  }
}

TEST_F(ControlTest, SwitchKnobTravelsOver160Ms) {
  auto* s = place(new TarnSwitch({.colors = nightScheme(), .value = false, .onChanged = [](bool) {}}));
  const double left = s->knobCenter().x();
  // The knob's centre sits 10 pixels from the track's end: a gap of 2 and a radius of 8.
  EXPECT_DOUBLE_EQ(left, s->trackRect().left() + 2 + 8);
  s->setParams({.colors = nightScheme(), .value = true, .onChanged = [](bool) {}});
  advance(clock, 80);
  const double mid = s->knobCenter().x();
  // The full way is 38 - 20 = 18 pixels, so an even speed would give 9 at half time; more than 10
  // shows the easing.
  EXPECT_GT(mid, left + 10);  // eased out: past the half way at half time
  advance(clock, 80);
  EXPECT_DOUBLE_EQ(s->knobCenter().x(), s->trackRect().right() - 2 - 8);
}

// Assistive technology sees the switch as a check box whose state follows the value.
TEST_F(ControlTest, SwitchIsAnnouncedAsACheckableToggle) {
  auto* s = place(new TarnSwitch({.colors = nightScheme(), .value = true, .onChanged = [](bool) {}}));
  s->setAccessibleName("Glass");
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(s);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), QAccessible::CheckBox);
  EXPECT_TRUE(a->state().checkable);
  EXPECT_TRUE(a->state().checked);
}

// A click on the selected segment is silent, one on another segment reports its value. As in the
// switch, the selection itself doesn't move until new parameters come.
TEST_F(ControlTest, SegmentedCallsOnlyForUnselectedSegments) {
  std::vector<QVariant> picked;
  TarnSegmented::Params p{.colors = dayScheme(),
                          .value = QString("b"),
                          .options = {{QString("a"), "Alpha"},
                                      {QString("b"), "Beta", kit_glyph::check()},
                                      {QString("c"), "Gamma"}},
                          .onChanged = [&](const QVariant& v) { picked.push_back(v); }};
  auto* s = place(new TarnSegmented(p));
  EXPECT_EQ(s->selectedIndex(), 1);
  const auto rects = s->segmentRects();
  EXPECT_EQ(rects[0].height(), 30);
  EXPECT_EQ(s->height(), 36);
  QTest::mouseClick(s, Qt::LeftButton, {}, rects[1].center().toPoint());
  EXPECT_TRUE(picked.empty());
  QTest::mouseClick(s, Qt::LeftButton, {}, rects[2].center().toPoint());
  ASSERT_EQ(picked.size(), 1u);
  EXPECT_EQ(picked[0].toString(), "c");
  EXPECT_EQ(hex(s->segmentFill(1)), hex(withAlpha(dayScheme().accent(), 0.14)));
  EXPECT_EQ(hex(s->segmentBorder(1)), hex(withAlpha(dayScheme().accent(), 0.35)));
  EXPECT_EQ(qAlpha(s->segmentFill(0)), 0);
  // Keys: focus starts on the selection, Left moves, Space picks.
  s->setFocus();
  // "c" was reported but never set, so the selection is still "b" and Left goes to "a".
  QTest::keyClick(s, Qt::Key_Left);
  QTest::keyClick(s, Qt::Key_Space);
  ASSERT_EQ(picked.size(), 2u);
  EXPECT_EQ(picked[1].toString(), "a");
}

// A missing callback disables just its own side: plus is drawn dim and ignores clicks, while minus
// works as usual. A click on the number does nothing either.
TEST_F(ControlTest, StepperButtonsWithoutCallbacksAreInertAndDim) {
  int down = 0;
  auto* s = place(new TarnStepper({.colors = nightScheme(), .value = "14", .onDecrement = [&] { ++down; }}));
  EXPECT_EQ(s->height(), 34);
  EXPECT_GE(s->valueRect().width(), 40);
  EXPECT_EQ(s->minusColor(), nightScheme().textMuted());
  EXPECT_EQ(s->plusColor(), nightScheme().textDim());
  QTest::mouseClick(s, Qt::LeftButton, {}, s->plusRect().center().toPoint());
  QTest::mouseClick(s, Qt::LeftButton, {}, s->valueRect().center().toPoint());
  EXPECT_EQ(down, 0);
  QTest::mouseClick(s, Qt::LeftButton, {}, s->minusRect().center().toPoint());
  EXPECT_EQ(down, 1);
}

// Follows the row through rest, hover, press and keyboard focus. The target colours change at
// once, while the painted fill takes 120 ms to reach them, so it lies in between at 60.
TEST_F(ControlTest, HoverRowHighlightsAndActsOnClickAndKeys) {
  int taps = 0;
  auto* label = new QLabel("Open folder");
  auto* r = place(new TarnHoverRow({.colors = nightScheme(), .onTap = [&] { ++taps; }}, label));
  r->resize(240, 36);
  EXPECT_EQ(qAlpha(r->targetFill()), 0);
  hover(r);
  EXPECT_TRUE(r->hovered());
  EXPECT_EQ(hex(r->targetFill()), hex(withAlpha(0xFFFFFFFF, 0.06)));
  EXPECT_EQ(hex(r->targetBorder()), hex(withAlpha(0xFFFFFFFF, 0.08)));
  advance(clock, 60);
  const QRgb halfway = r->fill();
  EXPECT_GT(qAlpha(halfway), 0);
  EXPECT_LT(qAlpha(halfway), qAlpha(r->targetFill()));
  advance(clock, 60);
  EXPECT_EQ(r->fill(), r->targetFill());
  QTest::mousePress(r, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(hex(r->targetFill()), hex(withAlpha(0xFFFFFFFF, 0.10)));
  QTest::mouseRelease(r, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(taps, 1);
  // A click focuses without the ring; keyboard focus shows it.
  EXPECT_FALSE(r->focused());
  // The click has left the row focused, and setting focus on a focused widget changes nothing. It
  // must lose the focus first for the Tab reason to count.
  r->clearFocus();
  r->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(hex(r->targetBorder()), hex(withAlpha(nightScheme().accent(), 0.7)));
  QTest::keyClick(r, Qt::Key_Return);
  QTest::keyClick(r, Qt::Key_Space);
  // One click and two keys.
  EXPECT_EQ(taps, 3);
}

// A phone counts as touch-first until a mouse moves over a watched area. The second move is not
// reported again, so the callback runs once.
TEST_F(ControlTest, TouchFirstOnlyOnAPhoneUntilAMouseHovers) {
  // Both settings are global, so they are set to a known state here and put back at the end.
  resetMouseSeenForTest();
  setTouchPlatform(false);
  EXPECT_FALSE(isTouchFirst());
  setTouchPlatform(true);
  EXPECT_TRUE(isTouchFirst());
  int seen = 0, ends = 0;
  auto* area = place(new QWidget);
  area->resize(100, 100);
  new PointerKindWatcher(
      area, [&] { ++seen; }, [&] { ++ends; });
  QTest::mouseMove(area, QPoint(10, 10));
  QTest::mouseMove(area, QPoint(20, 20));
  EXPECT_FALSE(isTouchFirst());
  EXPECT_EQ(seen, 1);
  QTest::mouseClick(area, Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_GE(ends, 1);
  setTouchPlatform(false);
  resetMouseSeenForTest();
}

}  // namespace

namespace {

// Each segment is an accessible child of its own. The same interface is asked again after
// setParams, so it must read the current selection and not one stored when it was made.
TEST_F(ControlTest, EachSegmentIsAnnouncedWithItsSelectedState) {
  auto* s = place(new TarnSegmented({.colors = nightScheme(),
                                     .value = 2,
                                     .options = {{1, "Code"}, {2, "Split"}, {3, "Preview"}},
                                     .onChanged = [](const QVariant&) {}}));
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(s);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->childCount(), 3);
  EXPECT_EQ(a->child(1)->text(QAccessible::Name), "Split");
  EXPECT_TRUE(a->child(1)->state().checked);
  EXPECT_FALSE(a->child(0)->state().checked);
  s->setParams({.colors = nightScheme(),
                .value = 1,
                .options = {{1, "Code"}, {2, "Split"}, {3, "Preview"}},
                .onChanged = [](const QVariant&) {}});
  EXPECT_TRUE(a->child(0)->state().checked);
  EXPECT_EQ(a->indexOfChild(a->child(2)), 2);
}

}  // namespace

namespace {

// Replaces two options with three while the selection is 40 ms into its move. The animation state
// per segment has to follow the new count, or a later tick would reach for segments that are gone.
TEST_F(ControlTest, SegmentedRebuiltWithOtherOptionsWhileAnimatingKeepsTicking) {
  // Builds options with the values 0 to count - 1, so a value is also its index.
  auto params = [](int value, int count) {
    TarnSegmented::Params p{.colors = nightScheme(), .value = value, .onChanged = [](const QVariant&) {}};
    for (int i = 0; i < count; ++i) p.options.push_back({i, QStringLiteral("S%1").arg(i)});
    return p;
  };
  auto* s = place(new TarnSegmented(params(0, 2)));
  s->setParams(params(1, 2));  // the selection starts moving
  advance(clock, 40);
  s->setParams(params(2, 3));  // new options replace the moving ones
  advance(clock, 40);
  advance(clock, 200);
  EXPECT_EQ(s->selectedIndex(), 2);
  EXPECT_EQ(s->segmentRects().size(), 3u);
}

}  // namespace

namespace {

// The reason given with the focus decides the highlight: Tab and Backtab show it, the mouse
// doesn't, though the button holds the focus in each case. The highlight also leaves the switch
// when the focus moves on.
TEST_F(ControlTest, FocusHighlightOnlyForKeyboardFocus) {
  host.activateWindow();
  auto* b = place(new TarnButton({.colors = nightScheme(), .label = "Go", .onPressed = [] {}}));
  b->resize(b->sizeHint());
  auto* s = place(new TarnSwitch({.colors = nightScheme(), .value = true, .onChanged = [](bool) {}}),
                  QPoint(200, 20));
  QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
  b->setFocus(Qt::MouseFocusReason);
  EXPECT_TRUE(b->hasFocus());
  EXPECT_FALSE(showsFocus(b));
  s->setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(showsFocus(s));
  b->setFocus(Qt::BacktabFocusReason);
  EXPECT_TRUE(showsFocus(b));
  EXPECT_FALSE(showsFocus(s));
}

}  // namespace

// Turning a motion back midway must not jump, whether or not the way back mirrors the way out.
TEST(MotionTurn, TurningBackKeepsTheShownValue) {
  struct Case {
    const char* what;
    QEasingCurve out;
    // Without a value the motion returns on the curve it went out with.
    std::optional<QEasingCurve> back;
  };
  const std::vector<Case> cases = {
      {"linear", QEasingCurve::Linear, std::nullopt},
      {"ease-out both ways", easeOutCubic(), std::nullopt},
      {"ease-out, back on ease-in", easeOutCubic(), easeInCubic()},
      {"ease-in, back on ease-out", easeInCubic(), easeOutCubic()},
      {"bezier ease-out both ways", easeOutCurve(), std::nullopt},
  };
  for (const Case& c : cases) {
    ManualClock clock;
    clock.install();
    QWidget widget;
    Motion motion(&widget, 200, c.out);
    motion.animateTo(1);
    clock.advance(80);
    const double shown = motion.value();
    motion.animateTo(0, -1, c.back);
    // The clock has not moved since the turn, so any difference here would be a visible jump.
    EXPECT_NEAR(motion.value(), shown, 1e-9) << c.what;
    clock.advance(1);
    EXPECT_LT(motion.value(), shown) << c.what << ": it heads back";
    // Twice the motion's full length, so it must have ended, exactly at 0 and no longer running.
    clock.advance(400);
    EXPECT_EQ(motion.value(), 0) << c.what;
    EXPECT_FALSE(motion.running()) << c.what;
  }
}
