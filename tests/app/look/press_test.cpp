/*
 * Steps press effects along a manual clock and checks when they show, fade and go, and which
 * pixels they paint. The fixture installs the clock first, puts effects on the one layer of an
 * unshown widget, then moves the clock and ticks the layer as one step. Removal callbacks add to a
 * shared counter, which is how a test sees that an effect left exactly once.
 */
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <gtest/gtest.h>

#include "core/clock.h"
#include "look/press.h"

namespace {

class PressTest : public ::testing::Test {
 protected:
  void SetUp() override { clock.install(); }

  // Only an empty box and an invalid colour are filled in, so a test can pass its own; layer and
  // onRemoved are overwritten whatever the caller set.
  TarnPress* press(PressParams p = {}) {
    p.layer = layer;
    if (p.box.isEmpty()) p.box = QRectF(0, 0, 40, 24);
    if (!p.color.isValid()) p.color = QColor(255, 0, 0, 200);
    p.onRemoved = [this] { ++removed; };
    return TarnPress::create(std::move(p));
  }

  // Moving the clock alone is not enough: the tick makes the layer look at the new time and drop
  // finished effects.
  void advance(qint64 ms) {
    clock.advance(ms);
    layer->tick();
  }

  QImage paint() const {
    QImage image(40, 24, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    layer->paint(p);
    return image;
  }

  ManualClock clock;
  QWidget surface;
  // Members are initialised in declaration order, so surface has to stay above this line.
  PressLayer* layer = PressLayer::of(&surface);
  int removed = 0;
};

TEST_F(PressTest, QuickTapRunsTheWholePressInThenFades) {
  TarnPress* e = press();
  EXPECT_EQ(e->opacity(), 0.0);
  e->confirm();
  EXPECT_TRUE(e->leaving());
  advance(35);
  EXPECT_GT(e->opacity(), 0.0);
  EXPECT_LT(e->opacity(), 1.0);
  // Confirmed halfway through the press-in (35 of 70 ms), the effect is leaving but must finish
  // pressing in before it fades.
  EXPECT_FALSE(e->out().started());
  advance(35);  // 70 ms: pressed in fully, the fade starts now
  EXPECT_TRUE(e->in().completed());
  EXPECT_TRUE(e->out().started());
  EXPECT_DOUBLE_EQ(e->opacity(), 1.0);
  advance(130);
  EXPECT_GT(e->opacity(), 0.0);
  EXPECT_LT(e->opacity(), 1.0);
  EXPECT_EQ(layer->effects().size(), 1u);
  // 130 + 129 = 259 ms, one short of the whole fade, so the effect is still listed.
  advance(129);
  EXPECT_EQ(layer->effects().size(), 1u);
  advance(1);  // 260 ms of fade
  EXPECT_TRUE(layer->effects().empty());
  EXPECT_EQ(removed, 1);
}

TEST_F(PressTest, HeldPressWaitsAndConfirmActsOnce) {
  TarnPress* e = press();
  advance(500);
  EXPECT_DOUBLE_EQ(e->opacity(), 1.0);
  EXPECT_FALSE(e->out().started());
  e->confirm();
  EXPECT_TRUE(e->out().started());  // pressed in already: fades at once
  advance(100);
  const double midway = e->out().value();
  e->confirm();
  // Ticks at an unchanged time: had the second confirm restarted the fade, its value would differ
  // from midway here.
  advance(0);
  EXPECT_DOUBLE_EQ(e->out().value(), midway);
  advance(160);
  EXPECT_TRUE(layer->effects().empty());
  EXPECT_EQ(removed, 1);
}

TEST_F(PressTest, DisposedEarlyNeverFades) {
  TarnPress* e = press();
  e->confirm();
  advance(20);
  e->dispose();
  EXPECT_TRUE(layer->effects().empty());
  advance(100);
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(qAlpha(paint().pixel(20, 12)), 0);
}

TEST_F(PressTest, Shapes) {
  struct Row {
    const char* name;
    bool contained;
    std::optional<CornerRadii> radii;
    std::optional<double> radius;
    QPoint inside, outside;
  };
  const Row rows[] = {
      // Not contained, no radius: a circle of half the shorter side (12) around the centre.
      {"circle", false, std::nullopt, std::nullopt, QPoint(9, 12), QPoint(6, 12)},
      {"circle corner", false, std::nullopt, std::nullopt, QPoint(20, 1), QPoint(1, 1)},
      {"circle of radius 5", false, std::nullopt, 5.0, QPoint(16, 12), QPoint(13, 12)},
      {"rounded", true, CornerRadii{8, 8, 8, 8}, std::nullopt, QPoint(8, 1), QPoint(0, 0)},
      {"rectangle", true, std::nullopt, std::nullopt, QPoint(0, 0), QPoint(-1, -1)},
  };
  for (const Row& r : rows) {
    PressParams p;
    p.contained = r.contained;
    p.radii = r.radii;
    p.radius = r.radius;
    TarnPress* e = press(p);
    advance(TarnPress::kInMs);
    const QImage image = paint();
    EXPECT_EQ(qAlpha(image.pixel(r.inside)), 200) << r.name;
    // The rectangle row's outside point (-1, -1) is not on the image, and reading it would be
    // invalid.
    if (image.rect().contains(r.outside)) {
      EXPECT_EQ(qAlpha(image.pixel(r.outside)), 0) << r.name;
    }
    // Removes this row's effect so that it cannot paint into the next row's image.
    e->dispose();
  }
}

TEST_F(PressTest, PaintsWithTheColourScaledByProgress) {
  press();
  EXPECT_EQ(qAlpha(paint().pixel(20, 12)), 0);  // t = 0 paints nothing
  advance(35);
  const int half = qAlpha(paint().pixel(20, 12));
  EXPECT_GT(half, 0);
  EXPECT_LT(half, 200);
  advance(35);
  EXPECT_EQ(qAlpha(paint().pixel(20, 12)), 200);
}

TEST_F(PressTest, AreaFromCallback) {
  PressParams p;
  // A 10 by 10 area gives a circle of radius 5 around (15, 9), which takes in pixel (12, 6).
  p.rectCallback = [] { return QRectF(10, 4, 10, 10); };
  press(p);
  advance(TarnPress::kInMs);
  const QImage image = paint();
  EXPECT_EQ(qAlpha(image.pixel(12, 6)), 200);
  EXPECT_EQ(qAlpha(image.pixel(2, 2)), 0);
}

}  // namespace

namespace {

// A press that is never released goes away with its control.
TEST(PressLayerLifetime, DisposingTheControlRemovesItsEffects) {
  ManualClock clock;
  clock.install();
  int removed = 0;
  auto* surface = new QWidget;
  PressParams p;
  p.layer = PressLayer::of(surface);
  p.box = QRectF(0, 0, 40, 24);
  p.color = Qt::red;
  p.onRemoved = [&] { ++removed; };
  TarnPress::create(p);
  // One press stays held and the other is confirmed, but no time passes, so deleting the control
  // has to remove both.
  TarnPress::create(p)->confirm();
  EXPECT_EQ(PressLayer::of(surface), p.layer);  // one layer per control
  delete surface;
  EXPECT_EQ(removed, 2);
}

}  // namespace
