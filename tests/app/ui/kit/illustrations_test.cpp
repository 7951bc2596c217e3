/*
 * Checks the spot drawings by their sizes, inks and pixels. The draw helper paints a spot straight
 * onto an image, and that picture is the reference for what the SpotIllustration widget shows.
 * Colours reach a drawing through SpotInk::of, so the tests change a scheme and then look at the
 * inks or at the pixels that follow from them. Where the blinking cursor matters, a ManualClock is
 * installed before the view is built and time is moved by hand, which makes the moment of a blink
 * exact.
 */
#include "ui/kit/illustrations.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QSet>

#include "core/clock.h"
#include "kit_support.h"

using namespace kit_test;

namespace {

QImage draw(Spot spot, const TarnColors& colors, double width, bool cursor = true) {
  const QSizeF design = spotDesignSize(spot);
  // The height follows the design's proportions and is rounded up, so a part row at the bottom is
  // not lost.
  QImage image(QSize(int(width), int(std::ceil(width * design.height() / design.width()))),
               QImage::Format_ARGB32);
  // A new QImage holds whatever was in memory, and the tests compare raw pixels, so it has to be
  // cleared first.
  image.fill(Qt::transparent);
  QPainter p(&image);
  paintSpot(p, spot, SpotInk::of(colors), width, cursor);
  return image;
}

// Two proportions occur: 0.7, as in 132 * 0.7 = 92.4, and 0.44, as in 200 * 0.44 = 88.
TEST(SpotSize, KeepsTheDesignProportions) {
  struct Row {
    Spot spot;
    double width, height;
  } rows[] = {{Spot::terminal, 132, 92.4},
              {Spot::settingsAccounts, 200, 88},
              {Spot::folder, 120, 84},
              {Spot::agentSetup, 120, 84},
              {Spot::settingsUpdates, 100, 44}};
  for (const Row& r : rows) {
    SpotIllustration view(r.spot, nightScheme(), r.width);
    // The picture's height keeps its fraction, 92.4 in the first row, while the size hint rounds
    // it to 92.
    EXPECT_NEAR(view.pictureHeight(), r.height, 1e-9) << int(r.spot);
    EXPECT_EQ(view.sizeHint(), QSize(qRound(r.width), qRound(r.height))) << int(r.spot);
  }
}

TEST(SpotDrawings, EveryValueDrawsItsOwnPicture) {
  QSet<QByteArray> seen;
  for (int i = 0; i < kSpotCount; ++i) {
    const Spot spot = Spot(i);
    const QImage image = draw(spot, nightScheme(), spotDesignSize(spot).width());
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) inked += qAlpha(image.pixel(x, y)) > 0;
    }
    // More than an eighth of the pixels must have some ink, so a blank or nearly blank drawing
    // fails even though its bytes are unique.
    EXPECT_GT(inked, image.width() * image.height() / 8) << i;
    // This constructor copies the bytes, so the set can keep them after the image is gone.
    const QByteArray bytes(reinterpret_cast<const char*>(image.constBits()), int(image.sizeInBytes()));
    EXPECT_FALSE(seen.contains(bytes)) << i << " looks like another spot";
    seen.insert(bytes);
  }
}

TEST(SpotInkColours, FollowTheSchemeAndTheAccent) {
  const TarnColors night = nightScheme(), day = dayScheme();
  const SpotInk dark = SpotInk::of(night), light = SpotInk::of(day);
  EXPECT_EQ(dark.coral, 0xFFE0907Eu);
  EXPECT_EQ(light.coral, 0xFFE0907Eu);
  EXPECT_EQ(light.raised, day.popup());
  // An alpha is the share of 255, rounded: 0.55 gives 140.25 and so 140, 0.16 gives 40.8 and so
  // 41.
  EXPECT_EQ(qAlpha(dark.strong), qRound(0.55 * 255));
  EXPECT_EQ(qAlpha(dark.soft), qRound(0.20 * 255));
  EXPECT_EQ(qAlpha(light.soft), qRound(0.16 * 255));
  EXPECT_EQ(qAlpha(light.edge), qRound(0.22 * 255));
  // The well of a dark scheme is the popup colour 18 % of the way to black.
  EXPECT_NEAR(qRed(dark.well), qRed(night.popup()) * 0.82, 1);
  // Paper is opaque: text at 5 % over the popup.
  EXPECT_EQ(qAlpha(dark.paper), 255);
  EXPECT_NE(dark, light);
  const TarnColors green = night.copyWith({.accent = 0xFF22CC66});
  EXPECT_EQ(SpotInk::of(green).accent, 0xFF22CC66u);
  // The accent elements of a drawing take the new accent at once: the output spot's highlight
  // bar is soft, the problems spot's check is accent.
  const QImage a = draw(Spot::problems, night, 120), b = draw(Spot::problems, green, 120);
  EXPECT_NE(a.pixel(80, 66), b.pixel(80, 66));
}

// The view keeps its drawing between repaints: what it shows follows a new accent and the
// cursor's blink all the same.
TEST(SpotView, ShowsTheDrawingOfItsInksAndCursor) {
  ManualClock clock;
  clock.install();
  const TarnColors night = nightScheme(), green = night.copyWith({.accent = 0xFF22CC66});
  SpotIllustration view(Spot::terminal, night, 120);
  auto shown = [&] {
    QImage image(view.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Leaves out the widget's background, so the image stays see-through where nothing is drawn,
    // as it does in draw().
    view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
  };
  auto differing = [](const QImage& a, const QImage& b) {
    int n = 0;
    // The view and the reference round their heights differently and may be a row apart, so only
    // the part they share is compared.
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
      for (int x = 0; x < std::min(a.width(), b.width()); ++x) n += near(a.pixel(x, y), b.pixel(x, y), 2) ? 0 : 1;
    return n;
  };
  // One view goes through all the rows, and each starts from the colours and the time the last one
  // left, so their order matters.
  struct Row {
    const char* what;
    std::function<void()> change;
    // What the reference is drawn with. The corners row has plain green here, as a new roundness
    // must not change this drawing.
    TarnColors colors;
    bool cursor;
  } rows[] = {
      {"as built", [] {}, night, true},
      {"a new accent", [&] { view.setColors(green); }, green, true},
      {"the cursor blinks off", [&] { clock.advance(600); }, green, false},
      {"the corners only", [&] { view.setColors(green.copyWith({.roundness = 1.8})); }, green, false},
      {"back to the first accent, cursor on", [&] {
         view.setColors(night);
         // The clock now stands at 1200 ms, past the second blink at 1100, so the cursor is on
         // again; at 600 it was past the first, at 550.
         clock.advance(600);
       }, night, true},
  };
  for (const Row& r : rows) {
    r.change();
    EXPECT_EQ(differing(shown(), draw(Spot::terminal, r.colors, 120, r.cursor)), 0) << r.what;
  }
}

TEST(SpotTerminalCursor, BlinksOnTheClockUnlessAnimationsAreOff) {
  ManualClock clock;
  clock.install();
  {
    SpotIllustration view(Spot::terminal, nightScheme(), 120);
    EXPECT_TRUE(view.animating());
    EXPECT_TRUE(view.cursorShown());
    // 549 is the last millisecond of the first phase; the next one hides the cursor, and 550 more
    // bring it back.
    clock.advance(549);
    EXPECT_TRUE(view.cursorShown());
    clock.advance(1);
    EXPECT_FALSE(view.cursorShown());
    clock.advance(550);
    EXPECT_TRUE(view.cursorShown());
  }
  {
    SpotIllustration other(Spot::output, nightScheme(), 120);
    EXPECT_FALSE(other.animating());
  }
  // The switch is shared by all views and counts when a view is built: it is off again before the
  // checks, yet this view keeps still. Putting it back at once keeps it from later views.
  SpotIllustration::setAnimationsDisabled(true);
  SpotIllustration steady(Spot::terminal, nightScheme(), 120);
  SpotIllustration::setAnimationsDisabled(false);
  EXPECT_FALSE(steady.animating());
  // Past the 550 ms at which an animated view would have hidden its cursor.
  clock.advance(700);
  EXPECT_TRUE(steady.cursorShown());
  // The cursor is the only difference between the two phases.
  const QImage on = draw(Spot::terminal, nightScheme(), 120, true),
               off = draw(Spot::terminal, nightScheme(), 120, false);
  // (35, 41) lies on the cursor and changes with it; (60, 57) lies elsewhere in the drawing and
  // must not.
  EXPECT_NE(on.pixel(35, 41), off.pixel(35, 41));
  EXPECT_EQ(on.pixel(60, 57), off.pixel(60, 57));
}

}  // namespace
