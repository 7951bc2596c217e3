#include "ui/kit/panels.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include "core/clock.h"
#include "kit_support.h"
#include "support/event_loop.h"
#include "ui/kit/kit_paint.h"

using namespace kit_test;

namespace {

TEST(GlassTint, AlphaByDensitySchemeAndFrost) {
  struct Row {
    const char* what;
    bool dark, dense;
    double frost, alpha;
  } rows[] = {
      {"dark, plain", true, false, 1.0, 0.5},
      {"dark, dense", true, true, 1.0, 0.82},
      {"light, plain", false, false, 1.0, 0.55},
      {"light, dense, most frost: 1.19 kept at 0.97", false, true, 1.4, 0.97},
      {"frost above the range counts as 1.4", false, true, 3.0, 0.97},
      {"frost below the range counts as 0.5", true, false, 0.1, 0.25},
  };
  for (const Row& r : rows) EXPECT_NEAR(glassTintAlpha(r.dark, r.dense, r.frost), r.alpha, 1e-9) << r.what;
  EXPECT_EQ(qRed(glassTint(true, false, 1)), 22);
  EXPECT_EQ(qRgb(255, 255, 255) & 0xFFFFFF, glassTint(false, false, 1) & 0xFFFFFF);
}

TEST(GlassBlur, SaturationMatrixKeepsGreyAndScalesColour) {
  QImage grey(4, 4, QImage::Format_ARGB32_Premultiplied);
  grey.fill(qRgb(120, 120, 120));
  applyColorMatrix(grey, saturationMatrix(1.1));
  EXPECT_TRUE(near(grey.pixel(1, 1), qRgb(120, 120, 120), 1));

  QImage red(4, 4, QImage::Format_ARGB32_Premultiplied);
  red.fill(qRgb(200, 100, 100));
  applyColorMatrix(red, saturationMatrix(1.1));
  // Luminance 121.26: each channel moves away from it by a tenth.
  EXPECT_TRUE(near(red.pixel(0, 0), qRgb(208, 98, 98), 1)) << std::hex << red.pixel(0, 0);
  const auto m = saturationMatrix(1.0);
  const std::array<double, 20> identity = {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
  for (int i = 0; i < 20; ++i) EXPECT_NEAR(m[i], identity[i], 1e-12) << i;
}

TEST(GlassBlur, SpreadsAnEdgeAndMirrorsTheBorder) {
  // Left half black, right half white: the blur spreads the edge; the image's own borders stay
  // at their colour because they are mirrored rather than faded to transparent.
  QImage image(160, 40, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::black);
  QPainter(&image).fillRect(80, 0, 80, 40, Qt::white);
  const QImage out = gaussianBlur(image, 20);
  ASSERT_EQ(out.size(), image.size());
  EXPECT_EQ(qAlpha(out.pixel(0, 0)), 255);
  EXPECT_LT(qRed(out.pixel(2, 20)), 20);
  EXPECT_GT(qRed(out.pixel(157, 20)), 235);
  EXPECT_GT(qRed(out.pixel(80, 20)), 90);
  EXPECT_LT(qRed(out.pixel(80, 20)), 165);
  // Twenty pixels from the edge a sigma-20 blur is still far from either side.
  EXPECT_GT(qRed(out.pixel(60, 20)), 30);
  EXPECT_LT(qRed(out.pixel(100, 20)), 225);
}

// Painting band by band over a region is painting once clipped to it: no seam, no row twice,
// none missed, whatever is drawn and at the pixel densities the bands are cut for.
TEST(PaintInBands, IsOnePaintClippedToTheRegion) {
  QImage small(40, 50, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < small.height(); ++y)
    for (int x = 0; x < small.width(); ++x) small.setPixel(x, y, qPremultiply(qRgba(x * 6, y * 5, 90, 120 + y)));
  const QSize size(300, 400);
  struct Draw {
    const char* what;
    std::function<void(QPainter&)> draw;
  } draws[] = {
      {"a picture enlarged smoothly",
       [&](QPainter& p) {
         p.setRenderHint(QPainter::SmoothPixmapTransform);
         p.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), small);
       }},
      {"a translucent fill", [&](QPainter& p) { p.fillRect(QRect(QPoint(0, 0), size), QColor(20, 200, 90, 77)); }},
      {"a gradient",
       [&](QPainter& p) {
         QLinearGradient g(QPointF(100, 0), QPointF(200, 400));
         g.setColorAt(0, QColor(255, 255, 255, 30));
         g.setColorAt(1, QColor(10, 10, 255, 200));
         p.fillRect(QRect(QPoint(0, 0), size), g);
       }},
      {"a picture copied", [&](QPainter& p) { p.drawImage(QPointF(7, 9), small.scaled(280, 380)); }},
  };
  const QRegion regions[] = {
      QRegion(0, 0, 300, 400),
      QRegion(0, 0, 300, 400) - QRegion(20, 20, 260, 360),  // a frame
      QRegion(5, 3, 100, 391) + QRegion(200, 130, 90, 200) + QRegion(0, 399, 300, 1),
  };
  for (double dpr : {1.0, 2.0, 1.5}) {
    for (const Draw& d : draws) {
      for (const QRegion& region : regions) {
        SCOPED_TRACE(std::string(d.what) + " at " + std::to_string(dpr) + ", " +
                     std::to_string(region.rectCount()) + " rectangles");
        auto canvas = [&] {
          QImage image((QSizeF(size) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
          image.setDevicePixelRatio(dpr);
          image.fill(qRgb(30, 60, 90));
          return image;
        };
        QImage once = canvas(), banded = canvas();
        {
          QPainter p(&once);
          p.setClipRegion(region);
          d.draw(p);
        }
        {
          QPainter p(&banded);
          kitdraw::inBands(p, region, [&] { d.draw(p); });
          p.fillRect(QRect(0, 0, 2, 2), Qt::red);  // the clip is off afterwards
        }
        {
          QPainter p(&once);
          p.fillRect(QRect(0, 0, 2, 2), Qt::red);
        }
        EXPECT_EQ(banded, once);
      }
    }
  }
}

// A window with a solid backdrop and one glass panel on it.
struct GlassScene {
  explicit GlassScene(const TarnColors& colors) {
    window.resize(300, 200);
    window.setAutoFillBackground(true);
    QPalette pal;
    pal.setColor(QPalette::Window, QColor(200, 60, 60));
    window.setPalette(pal);
    panel = new GlassPanel(colors, new QLabel("content"), {.radius = 14, .padding = QMargins(10, 10, 10, 10)},
                           &window);
    panel->setGeometry(50, 50, 200, 100);
    window.show();
  }
  void setBackdrop(QRgb color) {
    QPalette pal;
    pal.setColor(QPalette::Window, QColor::fromRgb(color));
    window.setPalette(pal);
  }
  QImage render() {
    QImage image(panel->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    panel->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    image.save("/tmp/uikitb-glass.png");
    return image;
  }
  QWidget window;
  GlassPanel* panel;
};

TEST(GlassPanelCache, RepaintsOverAStillBackdropBlurNothing) {
  GlassScene scene(nightScheme());
  scene.render();
  EXPECT_EQ(scene.panel->blurCount(), 1);
  for (int i = 0; i < 3; ++i) scene.render();
  EXPECT_EQ(scene.panel->blurCount(), 1);

  struct Change {
    const char* what;
    std::function<void()> apply;
  } changes[] = {
      {"the panel moves", [&] { scene.panel->move(60, 50); }},
      {"the panel is resized", [&] { scene.panel->resize(210, 100); }},
      {"the owner says the backdrop changed", [&] { scene.panel->invalidateBackdrop(); }},
      {"the window is resized", [&] { scene.window.resize(320, 200); }},
      {"another scheme", [&] { scene.panel->setColors(dayScheme()); }},
  };
  int expected = 1;
  for (const Change& c : changes) {
    c.apply();
    scene.render();
    EXPECT_EQ(scene.panel->blurCount(), ++expected) << c.what;
    scene.render();
    EXPECT_EQ(scene.panel->blurCount(), expected) << c.what << ", painted again";
  }
}

// A roundness slider re-colours the window a step a frame: each step lays the blur already made
// in the new shape, and the backdrop is grabbed again once, after the steps stop.
TEST(GlassPanelCache, CornerStepsLayTheOldBlurAndGrabOnceTheyStop) {
  const TarnColors square = nightScheme().copyWith({.roundness = 0.0});
  GlassScene scene(square);
  const QImage before = scene.render();
  ASSERT_EQ(scene.panel->blurCount(), 1);
  QImage last;
  for (double roundness : {0.5, 1.0, 1.5, 2.0}) {
    scene.panel->setColors(square.copyWith({.roundness = roundness}));
    last = scene.render();
  }
  EXPECT_EQ(scene.panel->blurCount(), 1) << "a corner step blurred again";
  // The corner follows at once: square, it was glass; rounded by 28, it shows the red behind.
  EXPECT_FALSE(near(before.pixel(1, 1), qRgb(200, 60, 60), 2));
  EXPECT_TRUE(near(last.pixel(1, 1), qRgb(200, 60, 60), 2)) << std::hex << last.pixel(1, 1);
  EXPECT_EQ(last.pixel(100, 50), before.pixel(100, 50)) << "the middle keeps the blur it had";
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        scene.render();
        return scene.panel->blurCount() == 2;
      },
      testing_support::kEndStateMs));
  QTest::qWait(GlassPanel::kSettleMs * 2);
  scene.render();
  EXPECT_EQ(scene.panel->blurCount(), 2) << "one grab after the steps";
  // Anything else than the corners still grabs at once.
  scene.panel->setColors(dayScheme());
  scene.render();
  EXPECT_EQ(scene.panel->blurCount(), 3);
}

// A window's first frame shows the glass tinted over what is behind and blurs a turn later; once
// settled it is the picture of a panel that blurred at once.
TEST(GlassPanelCache, AFrameThatMayNotWaitShowsThePlainTintAndTheBlurFollows) {
  struct Paints : QObject {
    QList<int> blursBefore;  // the blur count as each paint began
    GlassPanel* panel = nullptr;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) blursBefore.append(panel->blurCount());
      return false;
    }
  } paints;
  GlassScene scene(nightScheme());
  ASSERT_TRUE(testing_support::waitUntil([&] { return scene.panel->blurCount() == 1; })) << "its first frame";
  paints.panel = scene.panel;
  scene.panel->installEventFilter(&paints);
  scene.panel->blurAfterNextFrame();
  scene.panel->invalidateBackdrop();
  ASSERT_TRUE(testing_support::waitUntil([&] { return scene.panel->blurCount() == 2; })) << "the blur never came";
  ASSERT_GE(paints.blursBefore.size(), 2);
  EXPECT_EQ(paints.blursBefore[1], 1) << "the frame that may not wait blurred";
  scene.panel->removeEventFilter(&paints);

  GlassScene reference(nightScheme());
  EXPECT_EQ(scene.render(), reference.render()) << "settled, the same picture as a blur at once";
  EXPECT_EQ(scene.panel->blurCount(), 2);
  // Only that frame: a later change blurs as it paints.
  scene.panel->invalidateBackdrop();
  scene.render();
  EXPECT_EQ(scene.panel->blurCount(), 3);
}

// Found by type among a window's widgets, which are mostly not panels.
TEST(GlassPanelCache, AWindowsBackdropsAreThoseOfItsPanelsOnly) {
  GlassScene scene(nightScheme());
  new QLabel("beside", &scene.window);
  scene.render();
  ASSERT_EQ(scene.panel->blurCount(), 1);
  EXPECT_EQ(scene.window.findChildren<GlassPanel*>(), QList<GlassPanel*>{scene.panel});
  GlassPanel::invalidateBackdrops(&scene.window);
  scene.render();
  EXPECT_EQ(scene.panel->blurCount(), 2);
}

// The panel as the window's backing store holds it: what the incremental repaints left there.
QImage panelOnScreen(GlassScene& scene) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
  const QImage window = scene.window.screen()->grabWindow(scene.window.winId()).toImage();
  const double dpr = scene.window.devicePixelRatioF();
  const QRect at(scene.panel->geometry().topLeft() * dpr, scene.panel->size() * dpr);
  return window.copy(at).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// That frame on screen: what is behind the panel with the tint laid over it in the panel's shape,
// outside the shape what is behind as it is.
TEST(GlassPanelCache, TheFrameThatMayNotWaitShowsWhatIsBehindTinted) {
  for (const TarnColors& colors : {nightScheme(), dayScheme()}) {
    GlassScene scene(colors);
    ASSERT_TRUE(testing_support::waitUntil([&] { return scene.panel->blurCount() == 1; }))
        << "its first frame";
    auto* label = scene.panel->findChild<QLabel*>();
    QImage expected = grabBehind(scene.panel, scene.panel->geometry());
    {
      QPainter p(&expected);
      p.setClipPath(kitdraw::rounded(scene.panel->rect(), scene.panel->cornerRadius()));
      p.fillRect(scene.panel->rect(), QColor::fromRgba(glassTint(colors.dark(), false, colors.frost())));
    }
    expected = expected.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    scene.panel->blurAfterNextFrame();
    scene.panel->invalidateBackdrop();
    const QImage shown = panelOnScreen(scene);
    ASSERT_EQ(scene.panel->blurCount(), 1) << "that frame blurred";
    ASSERT_EQ(shown.size(), expected.size());
    // Leaving out what lies over the glass: the rim along the edges and corners, and the label.
    const int corner = int(std::ceil(scene.panel->cornerRadius())) + 2;
    const QRect inner = scene.panel->rect().adjusted(2, 2, -2, -2);
    int differ = 0;
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x) {
        const bool inCorner =
            (x < corner || x >= shown.width() - corner) && (y < corner || y >= shown.height() - corner);
        if (inCorner || !inner.contains(x, y) || label->geometry().contains(x, y)) continue;
        if (shown.pixel(x, y) != expected.pixel(x, y)) ++differ;
      }
    EXPECT_EQ(differ, 0) << (colors.dark() ? "night" : "day");
    ASSERT_TRUE(testing_support::waitUntil([&] { return scene.panel->blurCount() == 2; }))
        << "the blur never came";
    GlassScene reference(colors);
    EXPECT_EQ(scene.render(), reference.render()) << "settled, the same picture as a blur at once";
  }
}

// A label across the panel, over its left and right edges.
QLabel* edgeLabel(GlassScene& scene, const QString& text) {
  auto* label = new QLabel(text, scene.panel);
  label->setGeometry(0, 40, scene.panel->width(), 20);
  label->show();
  return label;
}

QImage freshPanelOnScreen(const TarnColors& colors, QRgb backdrop, const QString& text, const QString& edge) {
  GlassScene fresh(colors);
  fresh.setBackdrop(backdrop);
  static_cast<QLabel*>(fresh.panel->child())->setText(text);
  edgeLabel(fresh, edge);
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&fresh.window, testing_support::kEndStateMs));
  return panelOnScreen(fresh);
}

int differingPixels(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return a.width() * a.height() + 1;
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) n += near(a.pixel(x, y), b.pixel(x, y), 1) ? 0 : 1;
  return n;
}

// A slider re-colours the window a step a frame, and a panel repaints only what a step moved:
// what the screen holds after the steps, and again once the backdrop was grabbed anew after
// them, is what a panel painted afresh in the last colours shows over the backdrop of then.
TEST(GlassPanelCache, SliderStepsLeaveWhatAFreshPanelShows) {
  const TarnColors start = nightScheme().copyWith({.frost = 1.0, .glow = 1.0, .roundness = 0.7});
  const QRgb red = qRgb(200, 60, 60), blue = qRgb(40, 80, 200);
  struct Step {
    TarnColors colors;
    QRgb backdrop;  // the glow repaints what lies behind
    QString text = QStringLiteral("content");
    QString edge = QStringLiteral("edge");
  };
  struct Row {
    const char* what;
    std::vector<Step> steps;
  } rows[] = {
      {"corners rounder",
       {{start.copyWith({.roundness = 1.0}), red},
        {start.copyWith({.roundness = 1.5}), red},
        {start.copyWith({.roundness = 2.0}), red}}},
      {"corners square",
       {{start.copyWith({.roundness = 0.3}), red}, {start.copyWith({.roundness = 0.0}), red}}},
      {"more frost", {{start.copyWith({.frost = 1.2}), red}, {start.copyWith({.frost = 1.4}), red}}},
      {"less frost", {{start.copyWith({.frost = 0.6}), red}}},
      {"frost and corners at once", {{start.copyWith({.frost = 0.8, .roundness = 1.6}), red}}},
      {"the glow changes what is behind", {{start.copyWith({.glow = 1.5}), blue}}},
      {"a control inside repaints after a corner step",
       {{start.copyWith({.roundness = 1.2}), red}, {start.copyWith({.roundness = 1.2}), red, "other"}}},
      {"a control over the edges repaints after a corner step",
       {{start.copyWith({.roundness = 1.2}), red},
        {start.copyWith({.roundness = 1.2}), red, "content", "moved"}}},
  };
  for (const Row& r : rows) {
    GlassScene scene(start);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&scene.window, testing_support::kEndStateMs)) << r.what;
    testing_support::waitUntil([&] { return scene.panel->blurCount() == 1; });
    auto* label = static_cast<QLabel*>(scene.panel->child());
    QLabel* edge = edgeLabel(scene, QStringLiteral("edge"));
    for (const Step& step : r.steps) {
      // Only what the step changes, so that nothing else repaints the whole panel.
      if (step.backdrop != scene.window.palette().color(QPalette::Window).rgb())
        scene.setBackdrop(step.backdrop);
      scene.panel->setColors(step.colors);
      if (step.text != label->text()) label->setText(step.text);
      if (step.edge != edge->text()) edge->setText(step.edge);
      panelOnScreen(scene);
    }
    EXPECT_EQ(scene.panel->blurCount(), 1) << r.what << ": a step blurred again";
    const Step& last = r.steps.back();
    // The glow's step keeps the old blur until the steps stop; the others show at once.
    if (last.backdrop == red) {
      EXPECT_EQ(
          differingPixels(panelOnScreen(scene), freshPanelOnScreen(last.colors, red, last.text, last.edge)),
          0)
          << r.what << ", during the steps";
    }
    ASSERT_TRUE(testing_support::waitUntil([&] {
      panelOnScreen(scene);
      return scene.panel->blurCount() == 2;
    })) << r.what
        << ": no grab after the steps";
    EXPECT_EQ(differingPixels(panelOnScreen(scene),
                              freshPanelOnScreen(last.colors, last.backdrop, last.text, last.edge)),
              0)
        << r.what << ", once the steps stopped";
  }
}

// The rim lies over the content: a repaint of a piece of the content (a terminal row, a
// caret) draws the rim as a paint of the whole panel draws it there, and none away from it.
// The rim is the rounded shape's stroke and the highlight along the top, pixel for pixel, at
// every size and roundness the straight edges leave room for and at the smallest.
TEST(GlassPanelLook, APaintOfPartOfThePanelDrawsTheRimAsTheWholePaintDoes) {
  GlassScene scene(nightScheme().copyWith({.roundness = 1.5}));
  const QImage whole = scene.render();
  const QSize size = scene.panel->size();
  // The panel without its rim: the whole paint has it on the edges, and nothing of it inside.
  QWidget* rim = nullptr;
  for (QWidget* w : scene.panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (w->testAttribute(Qt::WA_TransparentForMouseEvents)) rim = w;
  ASSERT_TRUE(rim);
  rim->hide();
  const QImage bare = scene.render();
  rim->show();
  EXPECT_NE(whole.pixel(100, 0), bare.pixel(100, 0)) << "the top highlight";
  EXPECT_NE(whole.pixel(0, 50), bare.pixel(0, 50)) << "the left edge";
  EXPECT_EQ(whole.pixel(100, 50), bare.pixel(100, 50)) << "the middle";
  struct Case {
    const char* what;
    QRegion region;
  } cases[] = {
      {"a row from side to side", QRegion(0, 40, size.width(), 16)},
      {"a row inside the sides", QRegion(4, 40, size.width() - 8, 16)},
      {"the top edge with its highlight", QRegion(30, 0, 100, 3)},
      {"the bottom edge", QRegion(30, size.height() - 3, 100, 3)},
      {"a top right corner", QRegion(size.width() - 24, 0, 24, 24)},
      {"a bottom left corner, inside the straight edges", QRegion(2, size.height() - 24, 22, 22)},
      {"the middle", QRegion(60, 40, 40, 20)},
  };
  for (const Case& c : cases) {
    QImage part(size, QImage::Format_ARGB32_Premultiplied);
    part.fill(Qt::transparent);
    scene.panel->render(&part, c.region.boundingRect().topLeft(), c.region, QWidget::DrawChildren);
    int wrong = 0;
    QPoint first;
    for (const QRect& r : c.region)
      for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
          if (part.pixel(x, y) != whole.pixel(x, y) && wrong++ == 0) first = QPoint(x, y);
    EXPECT_EQ(wrong, 0) << c.what << ", first at " << first.x() << "," << first.y();
  }
}

// The rim is drawn in pieces (its bends copied from pictures of them, its straight sides in short
// fills): the picture is the rounded stroke and highlight drawn whole over the panel, at any
// radius and size, but for the rounding of laying the stroke and highlight on at once.
TEST(GlassPanelLook, TheRimInPiecesIsTheRimDrawnWhole) {
  struct Row {
    const char* what;
    TarnColors colors;
    QSize size;
    // Painted like this first: the pictures of the bends follow a change.
    std::optional<TarnColors> before = std::nullopt;
    QSize sizeBefore = {};
  } rows[] = {
      {"square corners", nightScheme().copyWith({.roundness = 0.0}), {200, 400}},
      {"the usual corners, tall", nightScheme(), {200, 400}},
      {"a tall panel", nightScheme(), {280, 650}},
      {"a wide one", dayScheme(), {884, 120}},
      {"the roundest corners", nightScheme().copyWith({.roundness = 2.0}), {200, 400}},
      {"day, rounder", dayScheme().copyWith({.roundness = 1.5}), {260, 300}},
      {"smaller than its corners", nightScheme().copyWith({.roundness = 2.0}), {40, 30}},
      {"a fractional radius", dayScheme().copyWith({.roundness = 0.73}), {120, 150}},
      {"after a roundness step", nightScheme().copyWith({.roundness = 1.5}), {200, 300},
       nightScheme().copyWith({.roundness = 0.5})},
      {"after another scheme", dayScheme(), {200, 300}, nightScheme()},
      {"after a resize", nightScheme(), {200, 300}, std::nullopt, {260, 200}},
  };
  for (const Row& r : rows) {
    GlassScene scene(r.before.value_or(r.colors));
    scene.window.resize(r.size.expandedTo(r.sizeBefore) + QSize(100, 100));
    if (r.before || r.sizeBefore.isValid()) {
      scene.panel->resize(r.sizeBefore.isValid() ? r.sizeBefore : r.size);
      scene.render();
      scene.panel->setColors(r.colors);
    }
    scene.panel->resize(r.size);
    const QImage drawn = scene.render();
    QWidget* rim = nullptr;
    for (QWidget* w : scene.panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (w->testAttribute(Qt::WA_TransparentForMouseEvents)) rim = w;
    ASSERT_TRUE(rim);
    rim->hide();
    QImage whole = scene.render();
    rim->show();
    {
      const bool dark = r.colors.dark();
      const double radius = scene.panel->cornerRadius();
      const QRectF box(QPointF(0, 0), QSizeF(r.size));
      QPainter p(&whole);
      p.setRenderHint(QPainter::Antialiasing);
      p.setClipPath(kitdraw::rounded(box, radius));
      p.setPen(QPen(QColor::fromRgba(dark ? 0x12FFFFFF : 0x121E2227), 1));
      p.drawPath(kitdraw::rounded(box.adjusted(0.5, 0.5, -0.5, -0.5), radius));
      const double inset = radius * 0.6;
      p.fillRect(QRectF(inset, 0, r.size.width() - 2 * inset, 1),
                 QColor::fromRgba(dark ? 0x14FFFFFF : 0x99FFFFFF));
    }
    int wrong = 0;
    QPoint first;
    for (int y = 0; y < r.size.height(); ++y)
      for (int x = 0; x < r.size.width(); ++x)
        if (!near(drawn.pixel(x, y), whole.pixel(x, y), 1) && wrong++ == 0) first = QPoint(x, y);
    EXPECT_EQ(wrong, 0) << r.what << ", first at " << first.x() << "," << first.y() << ": " << std::hex
                        << drawn.pixel(first) << " against " << whole.pixel(first);
  }
}

TEST(GlassPanelLook, GlassOffIsAnOpaquePopupBoxWhateverTheFlags) {
  const TarnColors colors = opaque(nightScheme());
  for (bool strong : {false, true}) {
    for (bool dense : {false, true}) {
      QWidget window;
      window.resize(300, 200);
      auto* panel =
          new GlassPanel(colors, nullptr, {.radius = 14, .strong = strong, .dense = dense}, &window);
      panel->setGeometry(50, 50, 200, 100);
      window.show();
      QImage image(panel->size(), QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      panel->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
      EXPECT_EQ(image.pixel(100, 50), colors.popup()) << strong << dense;
      EXPECT_NE(image.pixel(100, 0), colors.popup()) << "the border";
      // Outside the rounded corner nothing is drawn.
      EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0);
      EXPECT_EQ(panel->blurCount(), 0);
    }
  }
}

TEST(GlassPanelLook, GlassTintsTheBlurredBackdropInsideTheRoundedShape) {
  GlassScene scene(nightScheme());
  const QImage image = scene.render();
  // The corner outside the radius shows the backdrop as it is.
  EXPECT_TRUE(near(image.pixel(0, 0), qRgb(200, 60, 60), 2)) << std::hex << image.pixel(0, 0);
  // Inside: the saturated red under the dark tint at alpha 0.5 and the faint sheen.
  const QRgb inside = image.pixel(180, 60);
  EXPECT_GT(qRed(inside), 100);
  EXPECT_LT(qRed(inside), 140);
  EXPECT_LT(qGreen(inside), 50);
  EXPECT_DOUBLE_EQ(scene.panel->cornerRadius(), 14);
  scene.panel->setColors(nightScheme().copyWith({.roundness = 3.0}));
  EXPECT_DOUBLE_EQ(scene.panel->cornerRadius(), 28);
}

TEST(SplitterDrag, ReportsMovementAlongItsAxisOnly) {
  struct Row {
    const char* what;
    SplitterAxis axis;
    QPointF step;
    double delta;
  } rows[] = {
      {"side by side, dragged right", SplitterAxis::horizontal, {12, 0}, 12},
      {"side by side, dragged down: nothing", SplitterAxis::horizontal, {0, 15}, 0},
      {"one above the other, dragged up", SplitterAxis::vertical, {0, -9}, -9},
      {"one above the other, dragged sideways: nothing", SplitterAxis::vertical, {20, 0}, 0},
  };
  for (const Row& r : rows) {
    Splitter s(r.axis, nightScheme());
    s.resize(r.axis == SplitterAxis::horizontal ? QSize(6, 200) : QSize(200, 6));
    QSignalSpy moved(&s, &Splitter::dragged);
    const QPointF start(100, 100);
    press(&s, {3, 3}, start);
    EXPECT_TRUE(s.dragging()) << r.what;
    moveTo(&s, {3, 3}, start + r.step);
    moveTo(&s, {3, 3}, start + 2 * r.step);
    double total = 0;
    for (const auto& args : moved) total += args.at(0).toDouble();
    EXPECT_DOUBLE_EQ(total, 2 * r.delta) << r.what;
    EXPECT_EQ(moved.size(), r.delta == 0 ? 0 : 2) << r.what;
    release(&s, {3, 3}, start + 2 * r.step);
  }
}

TEST(SplitterBar, ShowsWhileHoveredOrDraggedAndFadesIn120Ms) {
  ManualClock clock;
  clock.install();
  Splitter s(SplitterAxis::horizontal, nightScheme());
  EXPECT_EQ(s.width(), 6);
  EXPECT_DOUBLE_EQ(s.barOpacity(), 0);
  enter(&s);
  clock.advance(60);
  EXPECT_NEAR(s.barOpacity(), 0.5, 1e-9);
  clock.advance(60);
  EXPECT_DOUBLE_EQ(s.barOpacity(), 1);
  press(&s, {3, 3});
  leave(&s);  // dragging keeps the bar
  clock.advance(200);
  EXPECT_DOUBLE_EQ(s.barOpacity(), 1);
  // Nobody listens for the end of the drag: the bar still goes.
  release(&s, {3, 3});
  EXPECT_FALSE(s.dragging());
  clock.advance(120);
  EXPECT_DOUBLE_EQ(s.barOpacity(), 0);
}

TEST(TabFade, StopsOfTheMask) {
  struct Row {
    const char* what;
    double width, t;
    TabFadeStops stops;
  } rows[] = {
      // a = 100 - 6 - 20 = 74: opaque to 64, falling to 1 - t at 74.
      {"wide tab", 100, 0.5, {0.64, 0.74, 0.5}},
      {"narrower than inset + button + 10: fade starts at the left edge", 30, 1, {0, 4.0 / 30, 0}},
      {"no wider than inset + button: everything at 1 - t", 26, 0.25, {0, 0, 0.75}},
      {"narrower still", 10, 0.25, {0, 0, 0.75}},
  };
  for (const Row& r : rows) {
    const TabFadeStops s = tabFadeStops(r.width, 6, 20, r.t);
    EXPECT_NEAR(s.fadeStart, r.stops.fadeStart, 1e-9) << r.what;
    EXPECT_NEAR(s.fadeEnd, r.stops.fadeEnd, 1e-9) << r.what;
    EXPECT_NEAR(s.endAlpha, r.stops.endAlpha, 1e-9) << r.what;
  }
}

TEST(TabCloseOverlayFade, KeepsTheButtonUntilTheFadeEnds) {
  ManualClock clock;
  clock.install();
  TabCloseOverlay overlay(new QLabel("main.cpp"), {.iconSize = 14, .rightInset = 6, .tooltip = "Close"});
  overlay.resize(120, 28);
  overlay.show();
  EXPECT_FALSE(overlay.buttonShown());
  EXPECT_FALSE(overlay.button()->isVisible());
  overlay.setWanted(true);
  clock.advance(60);
  // Ease-out: past half way at half the time.
  EXPECT_NEAR(overlay.fade(), 1 - 0.125, 1e-9);
  clock.advance(60);
  EXPECT_DOUBLE_EQ(overlay.fade(), 1);
  overlay.setWanted(false);
  clock.advance(100);
  EXPECT_GT(overlay.fade(), 0);
  QTest::qWait(50);  // a few frames of the fade
  EXPECT_TRUE(overlay.buttonShown());
  EXPECT_TRUE(overlay.button()->isVisible());
  clock.advance(20);
  EXPECT_FALSE(overlay.buttonShown());
  EXPECT_TRUE(testing_support::waitUntil([&] { return !overlay.button()->isVisible(); }));
}

TEST(TabCloseOverlayFade, TurningBackStartsFromTheCurrentValue) {
  ManualClock clock;
  clock.install();
  TabCloseOverlay overlay(new QLabel("a"), {});
  overlay.setWanted(true);
  clock.advance(60);
  const double mid = overlay.fade();
  overlay.setWanted(false);
  EXPECT_DOUBLE_EQ(overlay.fade(), mid);
}

TEST(TabCloseButton, ClickAndKeysClose) {
  ManualClock clock;
  clock.install();
  TabCloseOverlay overlay(new QLabel("main.cpp"), {.iconSize = 13, .rightInset = 3, .tooltip = "Close Tab"});
  overlay.resize(100, 24);
  overlay.show();
  overlay.setWanted(true);
  clock.advance(200);
  ASSERT_TRUE(testing_support::waitUntil([&] { return overlay.button()->isVisible(); }));
  QSignalSpy closed(&overlay, &TabCloseOverlay::closeRequested);
  QWidget* button = overlay.button();
  EXPECT_EQ(button->size(), QSize(19, 19));
  EXPECT_EQ(button->geometry().right(), 100 - 3 - 1);
  EXPECT_EQ(button->toolTip(), "Close Tab");
  EXPECT_EQ(button->accessibleName(), "Close Tab");
  click(button, {9, 9});
  EXPECT_EQ(closed.size(), 1);
  // A press that ends outside the button does not close.
  press(button, {9, 9});
  release(button, {40, 9});
  EXPECT_EQ(closed.size(), 1);
  QTest::keyClick(button, Qt::Key_Space);
  QTest::keyClick(button, Qt::Key_Return);
  EXPECT_EQ(closed.size(), 3);
}

TEST(TabCloseOverlayTouch, ButtonStandsBesideTheContentAlways) {
  TabCloseOverlay overlay(new QLabel("main.cpp"), {.iconSize = 14, .rightInset = 6, .touchFirst = true});
  overlay.resize(140, 28);
  overlay.show();
  EXPECT_TRUE(overlay.buttonShown());
  EXPECT_TRUE(overlay.button()->isVisible());
  EXPECT_LE(overlay.child()->geometry().right(), overlay.button()->geometry().left());
  EXPECT_EQ(overlay.button()->geometry().right(), 140 - 6 - 1);
}

TEST(TabCloseOverlayTouch, TakesTouchFirstFromThePlatformUnlessTold) {
  struct Case {
    const char* what;
    bool phone;
    bool beside;
  };
  for (const Case& c : std::vector<Case>{{"desktop", false, false}, {"phone, no mouse yet", true, true}}) {
    resetMouseSeenForTest();
    setTouchPlatform(c.phone);
    TabCloseOverlay overlay(new QLabel("main.cpp"), {.iconSize = 14});
    setTouchPlatform(false);
    overlay.resize(140, 28);
    overlay.show();
    EXPECT_EQ(overlay.buttonShown(), c.beside) << c.what;
  }
}

TEST(PaneHostedCarrier, FoundFromInsideAndTellsOnlyOfAnotherTitle) {
  auto title = std::make_shared<const PaneTitle>();
  auto* inner = new QLabel("body");
  auto* holder = new QWidget;
  auto* row = new QHBoxLayout(holder);
  row->addWidget(inner);
  PaneHosted hosted(title, holder);
  EXPECT_EQ(PaneHosted::maybeOf(inner), &hosted);
  EXPECT_EQ(PaneHosted::maybeOf(&hosted), &hosted);
  QLabel outside("x");
  EXPECT_EQ(PaneHosted::maybeOf(&outside), nullptr);
  QSignalSpy changed(&hosted, &PaneHosted::titleChanged);
  hosted.setTitle(title);
  EXPECT_EQ(changed.size(), 0);
  hosted.setTitle(std::make_shared<const PaneTitle>());
  EXPECT_EQ(changed.size(), 1);
}

TEST(PaneTitleBarLayout, HeightDividerAndActionsKeptInView) {
  const TarnColors colors = opaque(nightScheme());
  for (bool divider : {true, false}) {
    QList<QWidget*> actions;
    for (int i = 0; i < 12; ++i) {
      auto* a = new QLabel(QString("action%1").arg(i));
      a->setFixedWidth(40);
      actions.append(a);
    }
    QWidget* last = actions.last();
    std::unique_ptr<PaneTitleBar> bar(
        paneTitleBar(colors, paneTitleText("Explorer", colors), actions, divider));
    bar->resize(300, 38);
    bar->show();
    QApplication::processEvents();
    EXPECT_EQ(bar->height(), 38);
    QImage image(bar->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    bar->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(image.pixel(150, 37) == qPremultiply(colors.line()), divider) << divider;
    // Twelve actions do not fit: the row starts at its end, so the last stays in view.
    const QRect shown = last->geometry().translated(last->parentWidget()->mapTo(bar.get(), QPoint(0, 0)));
    EXPECT_LE(shown.right(), bar->width() - 4) << divider;
    EXPECT_GE(shown.left(), bar->width() / 3) << divider;
  }
}

TEST(PaneTitleTextLook, UpperCaseAndElided) {
  PaneTitleText text("Open editors", nightScheme());
  EXPECT_EQ(text.text(), "OPEN EDITORS");
  EXPECT_EQ(text.textFont().weight(), 800);
  EXPECT_NEAR(text.textFont().letterSpacing(), 0.6, 1.0 / 64);  // Qt keeps it in 1/64 units
  EXPECT_EQ(text.minimumSizeHint().width(), 0);
}

}  // namespace
