/*
 * Drives a notification layer with a hand-advanced clock and checks its state after each step.
 * Tests add notices, move time with advance(), then read entries() for the data (text, count,
 * remaining time, leaving) and toasts() for the matching widgets by the same index. A toast that
 * has been closed stays in entries() marked as leaving until kExitMs has passed, so many checks
 * filter those out first. Enter, exit and fade times need their own clock steps before a click or
 * a geometry check means anything.
 */
#include "ui/kit/notification_layer.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <functional>
#include <vector>

#include "kit_test_support.h"

using namespace kit_test;

namespace {

// GoogleTest builds a new fixture for each test, so the layer starts empty and no count or
// countdown carries over.
class NotificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loadFontsOnce();
    clock.install();
    // The pointer of an earlier test must not rest where the stack appears.
    QTest::mouseMove(&host, QPoint(1, 1));
  }
  // sendEvent delivers before it returns, so the events can live on the stack and the paused state
  // can be read on the next line. The real cursor is not moved.
  void hoverStack(bool in) {
    if (in) {
      QEnterEvent ev(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
      QApplication::sendEvent(&layer, &ev);
    } else {
      QEvent ev(QEvent::Leave);
      QApplication::sendEvent(&layer, &ev);
    }
  }
  // Keeps the order of entries() but drops toasts on their way out, so an index here can differ
  // from one into entries() or toasts().
  std::vector<NotificationLayer::EntryState> live() const {
    std::vector<NotificationLayer::EntryState> out;
    for (const auto& e : layer.entries())
      if (!e.leaving) out.push_back(e);
    return out;
  }
  Notice info(const QString& text) { return Notice(text, std::nullopt, NoticeKind::info); }

  // Members are built in this order, before SetUp installs the clock. The layer takes the host's
  // address, so it comes after the host and is destroyed before it.
  ManualClock clock;
  Host host;
  NotificationLayer layer{&host, nightScheme(), 40};
};

TEST_F(NotificationTest, RepeatsFoldIntoOneToastCountedPlacedLastWithItsCountdownRestarted) {
  layer.add(info("Saved a"));
  layer.add(info("Saved b"));
  advance(clock, 1000);
  layer.add(info("Saved a"));
  advance(clock, 1000);
  layer.add(info("Saved a"));
  // The order is now "Saved b", "Saved a": folding moves the repeated toast to the end. Its
  // countdown is full again although 2000 ms have passed since the first add.
  const auto entries = layer.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].text, "Saved a");
  EXPECT_EQ(entries[1].count, 3);
  EXPECT_EQ(entries[1].remainingMs, info("Saved a").shownFor().count());
  EXPECT_EQ(layer.toasts()[1]->count(), 3);
}

// A download's progress is one toast that says the news in place, and it goes when the download
// ends: a Cancel left on screen after the end would do nothing.
TEST_F(NotificationTest, ATaggedNoticeIsUpdatedInPlaceAndWithdrawnWhenItsThingEnds) {
  layer.add(info("Saved"));
  layer.add(info("Downloading: 1 MB so far.").tagged("download-1"));
  advance(clock, 1000);
  layer.add(info("Downloading: 9 MB so far.").tagged("download-1"));
  layer.add(info("Downloading: 2 MB so far.").tagged("download-2"));
  // Unlike a repeat, a tagged update keeps its place (index 1) and its count of 1, but it too
  // restarts the countdown. A different tag makes a separate toast.
  auto shown = live();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[1].text, "Downloading: 9 MB so far.");
  EXPECT_EQ(shown[1].count, 1);
  EXPECT_EQ(shown[1].remainingMs, info("Downloading: 9 MB so far.").shownFor().count());
  EXPECT_EQ(layer.toasts()[1]->notice().text(), "Downloading: 9 MB so far.");

  layer.withdraw("download-1");
  // An unknown tag must change nothing, so two live toasts remain below.
  layer.withdraw("no-such-tag");
  shown = live();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "Saved");
  EXPECT_EQ(shown[1].text, "Downloading: 2 MB so far.");
  advance(clock, NotificationLayer::kExitMs);
  EXPECT_EQ(layer.entries().size(), 2u);
}

TEST_F(NotificationTest, RepeatOfALeavingToastMakesANewOne) {
  layer.add(info("Copied"));
  advance(clock, 300);
  // The close button ignores the mouse while the pointer is off the toast, so the attribute is
  // cleared by hand for the click.
  layer.toasts()[0]->closeButton()->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  QTest::mouseClick(layer.toasts()[0]->closeButton(), Qt::LeftButton);
  ASSERT_TRUE(layer.entries()[0].leaving);
  // A toast already leaving must not absorb the repeat, or the news would vanish with it. The new
  // entry starts at count 1 beside the old one.
  layer.add(info("Copied"));
  auto entries = layer.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].leaving);
  EXPECT_FALSE(entries[1].leaving);
  EXPECT_EQ(entries[1].count, 1);
  advance(clock, NotificationLayer::kExitMs);
  entries = layer.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_FALSE(entries[0].leaving);
}

TEST_F(NotificationTest, FifthNoticePushesTheFirstOutSoFourStayVisible) {
  for (int i = 1; i <= 4; ++i) layer.add(info(QStringLiteral("n%1").arg(i)));
  EXPECT_EQ(live().size(), 4u);
  layer.add(info("n5"));
  // The limit of four counts live toasts only, so five entries exist until n1 has finished
  // leaving.
  const auto entries = layer.entries();
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_TRUE(entries[0].leaving);
  EXPECT_EQ(entries[0].text, "n1");
  EXPECT_EQ(live().size(), 4u);
  advance(clock, NotificationLayer::kExitMs + 10);
  EXPECT_EQ(layer.entries().size(), 4u);
}

TEST_F(NotificationTest, ToastsCloseAfterTheirNoticesTime) {
  struct Case {
    const char* what;
    Notice notice;
    qint64 ms;
  };
  const std::vector<Case> cases = {
      {"error of 200 characters with an action",
       Notice(QString(200, QLatin1Char('x')), std::nullopt, NoticeKind::error, NoticeAction("Retry", [] {})),
       18000},
      {"success of 40 characters", Notice(QString(40, QLatin1Char('y')), std::nullopt, NoticeKind::success),
       6800},
      {"warning", Notice("Careful", std::nullopt, NoticeKind::warning), 7000 + 7 * 45},
  };
  // All cases share one layer, so each must end with it empty; otherwise the next notice would not
  // be alone.
  for (const Case& c : cases) {
    layer.add(c.notice);
    // Tests both sides of the deadline: the 40-character success is still up at 6799 ms and
    // leaving at 6800.
    advance(clock, c.ms - 1);
    EXPECT_FALSE(layer.entries().back().leaving) << c.what;
    advance(clock, 1);
    EXPECT_TRUE(layer.entries().back().leaving) << c.what;
    advance(clock, NotificationLayer::kExitMs + 10);
    EXPECT_TRUE(layer.entries().empty()) << c.what;
  }
}

TEST_F(NotificationTest, PointerOnTheStackPausesEveryCountdownAndLeavingGivesAtLeastTwoSeconds) {
  layer.add(info("first"));  // 5 s + 5 × 45 ms
  advance(clock, 4000);
  hoverStack(true);
  EXPECT_TRUE(layer.paused());
  // A notice added during the pause must not start counting either; it keeps its full time until
  // the pointer leaves.
  layer.add(info("second"));
  auto entries = layer.entries();
  EXPECT_FALSE(entries[0].counting);
  EXPECT_FALSE(entries[1].counting);
  EXPECT_EQ(entries[0].remainingMs, 1225);
  advance(clock, 60000);
  EXPECT_EQ(live().size(), 2u);
  hoverStack(false);
  // "first" had 5225 − 4000 = 1225 ms left, below the floor, so it gets 2000. "second" has 5000 +
  // 6 × 45 = 5270 and is left as it was.
  entries = layer.entries();
  EXPECT_EQ(entries[0].remainingMs, 2000);  // raised to the floor
  EXPECT_EQ(entries[1].remainingMs, info("second").shownFor().count());
  advance(clock, 1999);
  EXPECT_EQ(live().size(), 2u);
  advance(clock, 1);
  EXPECT_EQ(live().size(), 1u);
  // Entering twice changes nothing.
  hoverStack(true);
  // back() is "second", with 5270 − 2000 = 3270 ms left.
  const qint64 before = layer.entries().back().remainingMs;
  hoverStack(true);
  EXPECT_EQ(layer.entries().back().remainingMs, before);
}

TEST_F(NotificationTest, ActionRunsItsCallbackThenTheToastLeaves) {
  int runs = 0;
  layer.add(
      Notice("Update ready", QString("Velmora"), NoticeKind::info, NoticeAction("Restart", [&] { ++runs; })));
  // Lets the toast finish entering before its button is clicked.
  advance(clock, NotificationLayer::kEnterMs);
  QWidget* action = layer.toasts()[0]->actionButton();
  ASSERT_NE(action, nullptr);
  QTest::mouseClick(action, Qt::LeftButton, {}, action->rect().center());
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(layer.entries()[0].leaving);
}

TEST_F(NotificationTest, CloseButtonShowsOnlyWhileThePointerIsOnTheToast) {
  layer.add(info("hello"));
  advance(clock, NotificationLayer::kEnterMs);
  NoticeToast* t = layer.toasts()[0];
  EXPECT_FALSE(t->closeVisible());
  EXPECT_TRUE(t->closeButton()->testAttribute(Qt::WA_TransparentForMouseEvents));
  hover(t);
  // The button needs 120 ms after the hover to count as visible; it accepts the mouse from then
  // on.
  advance(clock, 120);
  EXPECT_TRUE(t->closeVisible());
  EXPECT_FALSE(t->closeButton()->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(t->closeButton()->accessibleName(), "Close");
}

// The stack moves under a still pointer when a toast comes or goes: the close button then shows
// on the toast under the pointer, not on the one the pointer first rested on.
TEST_F(NotificationTest, TheCloseButtonFollowsAStillPointerAsTheStackMoves) {
  struct Case {
    const char* what;
    // The layer is a parameter because each case runs on its own new stack.
    std::function<void(NotificationLayer&)> move;
    qint64 ms;
  } const cases[] = {
      {"a new toast pushes the stack up", [&](NotificationLayer& l) { l.add(info("fourth")); },
       NotificationLayer::kEnterMs},
      {"the toast below leaves and the stack drops", [](NotificationLayer& l) { l.withdraw("last"); },
       NotificationLayer::kExitMs},
  };
  for (const Case& c : cases) {
    NotificationLayer stack(&host, nightScheme(), 40);
    stack.add(info("first"));
    stack.add(info("second"));
    stack.add(info("third").tagged("last"));
    advance(clock, NotificationLayer::kEnterMs);
    NoticeToast* rested = stack.toasts()[1];
    // Taken in global coordinates before the move, so it stays a fixed point while the toasts
    // shift.
    const QPoint pointer = rested->mapToGlobal(rested->rect().center());
    // No mouse event is sent after the stack moves, so the cursor's real position has to be right
    // as well.
    QCursor::setPos(pointer);
    hover(rested);
    advance(clock, 120);
    ASSERT_TRUE(rested->closeVisible()) << c.what;

    c.move(stack);
    advance(clock, c.ms);
    advance(clock, 120);
    // Maps the toast's position at the time of the call, so after the move it tells where the
    // toast is now.
    const auto under = [&](NoticeToast* t) {
      return QRect(t->mapToGlobal(QPoint(0, 0)), t->size()).contains(pointer);
    };
    // If the rested toast were still under the pointer, the checks below would prove nothing.
    ASSERT_FALSE(under(rested)) << c.what << ": the stack did not move";
    int shown = 0;
    for (NoticeToast* t : stack.toasts()) {
      EXPECT_EQ(t->closeVisible(), under(t)) << c.what << ": " << t->notice().text().toStdString();
      shown += t->closeVisible();
    }
    // Rules out a pointer resting between toasts, where every comparison above would hold with no
    // button shown.
    EXPECT_EQ(shown, 1) << c.what;
  }
}

TEST_F(NotificationTest, EmptyLayerShowsNothingAndTheStackSitsBottomRight) {
  EXPECT_FALSE(layer.isVisible());
  layer.add(info("hello"));
  advance(clock, NotificationLayer::kEnterMs);
  EXPECT_TRUE(layer.isVisible());
  // QRect::right() and bottom() are the last pixel inside, hence the + 1. The 40 is the value
  // given to the layer's constructor.
  EXPECT_EQ(layer.geometry().right() + 1, 800 - 6);
  EXPECT_EQ(layer.geometry().bottom() + 1, 600 - 40);
  EXPECT_EQ(layer.width(), 388);
  // A narrow window narrows the column, never below 200.
  host.resize(300, 600);
  // The width follows within the resize, with no clock step: 300 − 28 = 272, while 150 − 28 = 122
  // is raised to 200.
  EXPECT_EQ(layer.width(), 272);
  host.resize(150, 600);
  EXPECT_EQ(layer.width(), 200);
}

TEST_F(NotificationTest, KindIconsTakeTheirColours) {
  const TarnColors& n = nightScheme();
  struct Case {
    NoticeKind kind;
    QRgb color;
  };
  for (const Case& c : std::vector<Case>{{NoticeKind::info, n.textDim()},
                                         {NoticeKind::success, n.green()},
                                         {NoticeKind::warning, 0xFFD9BC85},
                                         {NoticeKind::error, n.error()}}) {
    // The number makes each text different, so nothing folds and back() is the toast just added.
    layer.add(Notice(QStringLiteral("kind %1").arg(static_cast<int>(c.kind)), std::nullopt, c.kind));
    EXPECT_EQ(hex(layer.toasts().back()->kindColor()), hex(c.color));
  }
}

}  // namespace

namespace {

TEST_F(NotificationTest, AfterOneToastClosesTheNextDeadlineStillWakesTheLayer) {
  const Notice shortOne = info("short");
  const Notice longOne("a longer error", std::nullopt, NoticeKind::error);
  // Both notices are added at this instant, so each deadline is this time plus its own duration.
  const qint64 start = Clock::nowMs();
  layer.add(shortOne);
  layer.add(longOne);
  advance(clock, shortOne.shownFor().count());
  ASSERT_TRUE(layer.entries()[0].leaving);
  // Without a wake for it the long toast would stay until something else ticked.
  EXPECT_EQ(FrameTicker::instance()->pendingWakeMs(), start + longOne.shownFor().count());
}

}  // namespace
