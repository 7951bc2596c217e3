// The busy ring: it turns only while it shows, its gap stands where it is told, and the glyph
// widget keeps the square its callers lay out around.
#include "ui/kit/spinner.h"

#include <gtest/gtest.h>

#include <QImage>
#include <functional>

#include "kit_support.h"
#include "support/event_loop.h"
#include "ui/kit/glyphs.h"

using testing_support::waitUntil;

namespace {

// Paints the widget on a transparent image. DrawChildren without DrawWindowBackground leaves the
// background out, so a pixel with alpha was really drawn. The widget need not be shown, but its
// size must be set, since the image takes it.
QImage picture(QWidget& w) {
  QImage image(w.size(), QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// Asks for more than half opacity, so a faint antialiased edge does not count as drawn.
bool inked(const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)) > 128; }

TEST(TarnSpinner, TurnsOnlyWhileItShows) {
  struct Case {
    const char* what;
    std::function<void(QWidget& parent, TarnSpinner& ring)> step;
    bool turning;
  };
  // The state is read right after each step with no event loop in between, so the ring must start
  // and stop within the show and hide calls themselves. A hidden parent stops it even though the
  // ring was never hidden itself.
  const Case cases[] = {
      {"made in a parent that never showed", [](QWidget&, TarnSpinner&) {}, false},
      {"shown with its parent", [](QWidget& parent, TarnSpinner&) { parent.show(); }, true},
      {"hidden itself", [](QWidget& parent, TarnSpinner& ring) { parent.show(), ring.hide(); }, false},
      {"its parent hidden", [](QWidget& parent, TarnSpinner&) { parent.show(), parent.hide(); }, false},
      {"shown again after a hide",
       [](QWidget& parent, TarnSpinner&) { parent.show(), parent.hide(), parent.show(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QWidget parent;
    auto* ring = new TarnSpinner({.color = 0xFF3080F0}, &parent);
    c.step(parent, *ring);
    EXPECT_EQ(ring->turning(), c.turning);
  }
}

TEST(TarnSpinner, ItsArcMovesOnEachStep) {
  QWidget parent;
  // A 1 ms step makes the change come quickly. The parent owns the ring and is sized to its 20
  // pixel side.
  auto* ring =
      new TarnSpinner({.color = 0xFF3080F0, .side = 20, .diameter = 16, .pen = 2, .stepMs = 1}, &parent);
  parent.resize(20, 20);
  parent.show();
  const QImage first = picture(*ring);
  EXPECT_TRUE(waitUntil([&] { return picture(*ring) != first; }));
}

TEST(TarnSpinner, TheGapStandsAtItsStartAngle) {
  // The arc runs 270 degrees counter-clockwise from its start: the quarter before the start
  // is empty. Probes sit on the ring's middle line, 45 degrees into each quarter.
  struct Case {
    const char* what;
    int startDegrees;
    bool topLeft, topRight, bottomLeft, bottomRight;
  };
  // From 0 the arc covers 0 to 270 degrees, leaving 270 to 360, the lower right. From 180 it runs
  // to 450, which is 90 after a full turn, leaving 90 to 180, the upper left.
  const Case cases[] = {
      {"from three o'clock: the gap below right", 0, true, true, true, false},
      {"from nine o'clock: the gap above left", 180, false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TarnSpinner ring(
        {.color = 0xFF3080F0, .side = 40, .diameter = 32, .pen = 3, .startDegrees = c.startDegrees});
    const QImage image = picture(ring);
    // 11.3 is rounded to 11, which puts a probe about 15.6 from the centre. The 3 pixel pen covers
    // 14.5 to 17.5, so the rounding still lands on the line.
    const int near = 20 - 11, far = 20 + 11;  // 16 / sqrt(2) from the centre
    EXPECT_EQ(inked(image, near, near), c.topLeft);
    EXPECT_EQ(inked(image, far, near), c.topRight);
    EXPECT_EQ(inked(image, near, far), c.bottomLeft);
    EXPECT_EQ(inked(image, far, far), c.bottomRight);
    EXPECT_FALSE(inked(image, 20, 20)) << "a ring, not a disc";
  }
}

TEST(TarnSpinner, WithoutASideTheRingIsCentredInWhatItIsGiven) {
  // With side 0 the size comes from resize: 200 by 60 has its centre at (100, 30), and a radius of
  // 10 puts the probes at (90, 30) and (100, 20).
  TarnSpinner ring({.color = 0xFF3080F0, .side = 0, .diameter = 20, .pen = 2});
  ring.resize(200, 60);
  const QImage image = picture(ring);
  EXPECT_TRUE(inked(image, 100 - 10, 30)) << "the left of the ring, at the middle";
  EXPECT_TRUE(inked(image, 100, 30 - 10)) << "its top";
  EXPECT_FALSE(inked(image, 10, 30));
}

TEST(TarnGlyph, KeepsTheSquareOfItsSizeRoundedUpAndItsMargins) {
  struct Case {
    const char* what;
    double size;
    int margin;
    int side;
  };
  // The side is the size rounded up plus the margin twice: 15.2 gives 16 + 0, and 14 with margin 1
  // gives 14 + 2.
  const Case cases[] = {
      {"a whole size, no margin", 16, 0, 16},
      {"a fractional size is rounded up", 15.2, 0, 16},
      {"a margin on each side", 14, 1, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TarnGlyph glyph(kit_glyph::check(), c.size, 0xFF000000, c.margin);
    // Equal minimum and maximum sizes keep a layout from stretching or squeezing the glyph.
    EXPECT_EQ(glyph.minimumSize(), QSize(c.side, c.side));
    EXPECT_EQ(glyph.maximumSize(), QSize(c.side, c.side));
    EXPECT_EQ(glyph.sizeHint(), QSize(c.side, c.side));
  }
}

TEST(TarnGlyph, DrawsItsGlyphInItsColour) {
  kit_test::loadFonts();
  TarnGlyph glyph(kit_glyph::check(), 18, 0xFFE04030, 1);
  const QImage image = picture(glyph);
  // One fully opaque pixel of the exact colour is enough; edge pixels are blended and may differ,
  // so they are not compared.
  bool tinted = false;
  for (int y = 0; y < image.height() && !tinted; ++y)
    for (int x = 0; x < image.width() && !tinted; ++x)
      tinted = qAlpha(image.pixel(x, y)) == 255 && (image.pixel(x, y) & 0xFFFFFF) == 0xE04030;
  EXPECT_TRUE(tinted);
  EXPECT_TRUE(glyph.testAttribute(Qt::WA_TransparentForMouseEvents)) << "a click falls to the row it sits in";
}

}  // namespace
