/*
 * Draws the kit's marks, empty state and sky background into images or widgets and checks pixels,
 * layout decisions and paint counters. Static painters go through paintOn, whose clear canvas
 * makes alpha a measure of what was inked. The sky is followed along its routes (painted directly,
 * cached in SkyPools, kept by the widget, prepared on a worker, taken as a picture), and counters
 * tell a fresh drawing from a reused one. The file icon theme is shared by the whole process, so
 * the test that changes it has to put it back.
 */
#include "ui/kit/marks.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QThreadPool>
#include <QPainter>
#include <QPushButton>

#include "kit_support.h"
#include "look/file_icons.h"
#include "ui/kit/empty_state.h"

using namespace kit_test;

namespace {

// Runs `body` on a fresh canvas. The fill is needed because a sized QImage starts with undefined
// pixels, and ARGB32 is not premultiplied, so a probe of a half covered pixel still reads the full
// colour.
QImage paintOn(QSize size, const std::function<void(QPainter&)>& body) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  body(p);
  return image;
}

// The last ending decides: page.zb.xml gets the colour of layout.xml. A name without an ending
// (Makefile) shares its grey with a.tsx, which in turn does not take the colour of main.ts.
TEST(FileDotColour, ByEndingInAnyCase) {
  struct Row {
    const char* name;
    QRgb color;
  } rows[] = {
      {"README.MD", 0xFFA8C5A0},       {"page.zb.xml", 0xFF9DB3D6}, {"layout.xml", 0xFF9DB3D6},
      {"app.zorblet", 0xFF8FB4C9},     {"a.tsx", 0xFF8D939C},       {"main.ts", 0xFFD1C48E},
      {"package.json", 0xFFD4A98A},    {"build.sh", 0xFFA9AFB8},    {"Makefile", 0xFF8D939C},
      {"src/widget.DART", 0xFFA7C4D4}, {"x.py", 0xFFD6C39A},        {"index.html", 0xFF9DB3D6},
  };
  for (const Row& r : rows) EXPECT_EQ(FileDot::colorFor(r.name), r.color) << r.name;
}

// Column 4 is the first one wholly inside the square, so pixel (4, 4) would be fully opaque with
// sharp corners; only the rounding can lower its alpha.
TEST(FileDotLook, NineByNineSquareInASixteenSlot) {
  const QImage image =
      paintOn({16, 16}, [](QPainter& p) { FileDot::paint(p, QRectF(0, 0, 16, 16), "notes.md"); });
  EXPECT_EQ(image.pixel(8, 8), 0xFFA8C5A0);
  EXPECT_EQ(image.pixel(4, 8), 0xFFA8C5A0);
  // Centred: 3.5 to 12.5, so the outer columns are half covered.
  EXPECT_NEAR(qAlpha(image.pixel(3, 8)), 128, 2);
  EXPECT_NEAR(qAlpha(image.pixel(12, 8)), 128, 2);
  EXPECT_EQ(qAlpha(image.pixel(2, 8)), 0);
  EXPECT_EQ(qAlpha(image.pixel(13, 8)), 0);
  // Rounded corners.
  EXPECT_LT(qAlpha(image.pixel(4, 4)), 255);
}

// Keeps the current theme alive and restores it when the scope ends, which also covers the early
// return of a failed ASSERT. Without it the tests that run later would see this test's theme.
struct ThemeGuard {
  std::shared_ptr<FileIconTheme> before = currentFileIcons().value();
  ~ThemeGuard() { currentFileIcons().setValue(before); }
};

TEST(FileIconTheme, DotsThemeShowsDotsForFilesAndNothingForFolders) {
  ThemeGuard guard;
  currentFileIcons().setValue(FileIconTheme::minimal());
  ASSERT_TRUE(currentFileIcons().value()->dots);
  const QImage folder =
      paintOn({16, 16}, [](QPainter& p) { FileIcon::paint(p, QRectF(0, 0, 16, 16), "src", true, false); });
  // The canvas began clear, so a single pixel with alpha would mean the folder was drawn. ASSERT
  // stops at the first one instead of reporting up to 256.
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) ASSERT_EQ(qAlpha(folder.pixel(x, y)), 0) << x << "," << y;
  }
  const QImage file = paintOn(
      {16, 16}, [](QPainter& p) { FileIcon::paint(p, QRectF(0, 0, 16, 16), "a.json", false, false); });
  EXPECT_EQ(file.pixel(8, 8), 0xFFD4A98A);
  // A shown icon follows a change of theme.
  currentFileIcons().setValue(FileIconTheme::velmora(true));
  const QImage icon =
      paintOn({16, 16}, [](QPainter& p) { FileIcon::paint(p, QRectF(0, 0, 16, 16), "src", true, false); });
  // Counts pixels with any ink at all. The bound of 20 out of 256 only proves that a folder icon
  // appears, not what it looks like.
  int inked = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) inked += qAlpha(icon.pixel(x, y)) > 0;
  }
  EXPECT_GT(inked, 20);
}

// The rows pin both sides of each limit. Side by side needs a bounded height below 320 and enough
// width (459 is too little, 500 is enough); the picture then needs a height of 120, while a
// stacked layout needs more than 250 and gets it at 260.
TEST(EmptyStateLayoutRules, SideBySideAndPictureBySpace) {
  struct Row {
    const char* what;
    double w;
    std::optional<double> h;
    bool side, picture;
  } rows[] = {
      {"500 by 300", 500, 300, true, true},
      {"500 by 100: side by side without the picture", 500, 100, true, false},
      {"500 by 119", 500, 119, true, false},
      {"500 by 120", 500, 120, true, true},
      {"500 by 320 is tall enough to stack", 500, 320, false, true},
      {"400 by 250 stacks without the picture", 400, 250, false, false},
      {"400 by 260", 400, 260, false, true},
      {"459 by 200 is too narrow to sit side by side", 459, 200, false, false},
      {"unbounded height always shows the picture", 900, std::nullopt, false, true},
  };
  for (const Row& r : rows) {
    const EmptyStateLayout l = emptyStateLayout(r.w, r.h);
    EXPECT_EQ(l.side, r.side) << r.what;
    EXPECT_EQ(l.showPicture, r.picture) << r.what;
    // The size follows the arrangement alone, so it is 120 or 132 even in rows where the picture
    // is not shown.
    EXPECT_EQ(l.pictureSize, r.side ? 120 : 132) << r.what;
  }
}

// Walks one widget through three sizes: 500 by 300 sits side by side, 300 by 400 stacks with the
// picture, and 300 by 200 stacks without it because 200 is under the height a stacked picture
// needs.
TEST(EmptyStateWidget, FollowsItsSizeAndStretchesStackedActions) {
  auto* a = new QPushButton("Open folder");
  auto* b = new QPushButton("Clone a repository from somewhere");
  EmptyState state(nightScheme(),
                   {.spot = Spot::folder, .title = "No folder", .message = "Open one.", .actions = {a, b}});
  state.resize(500, 300);
  state.show();
  EXPECT_TRUE(state.currentLayout().side);
  ASSERT_NE(state.picture(), nullptr);
  EXPECT_EQ(state.picture()->pictureWidth(), 120);
  EXPECT_EQ(state.titleLabel()->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
  state.resize(300, 400);
  // Pending layout events have to run before the buttons' widths and the picture are read for the
  // new size.
  QApplication::processEvents();
  EXPECT_FALSE(state.currentLayout().side);
  // The picture is asked for again after each resize instead of keeping the pointer, since it can
  // be gone, as the last step shows.
  ASSERT_NE(state.picture(), nullptr);
  EXPECT_EQ(state.picture()->pictureWidth(), 132);
  EXPECT_EQ(state.titleLabel()->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  // Stacked actions share one width, at most 260.
  EXPECT_EQ(a->width(), b->width());
  EXPECT_LE(a->width(), 260);
  state.resize(300, 200);
  QApplication::processEvents();
  EXPECT_EQ(state.picture(), nullptr);
}

// At size 40 the expected numbers are 1.3 times the size for the mark (52), 0.45 for the gap (18)
// and -0.035 for the letter spacing (-1.4). The spacing has a tolerance of 1/64 because QFont
// keeps it in fixed point with that step.
TEST(Wordmark, MarkGapAndWordScaleWithTheSize) {
  kit_test::loadFonts();
  TarnWordmark mark(40, 0xFFFFFFFF);
  EXPECT_DOUBLE_EQ(mark.markSide(), 52);
  EXPECT_DOUBLE_EQ(mark.gap(), 18);
  EXPECT_NEAR(mark.wordFont().letterSpacing(), -1.4, 1.0 / 64);
  EXPECT_EQ(mark.wordFont().pixelSize(), 40);
  EXPECT_EQ(mark.wordFont().weight(), 900);
  EXPECT_EQ(mark.word(), "Velmora");
}

TEST(TarnMarkLook, ChevronWaveAndDot) {
  const QImage image = paintOn({88, 88}, [](QPainter& p) { TarnMark::paint(p, 88, 0xFFFFFFFF); });
  // The chevron's middle joint at (56, 60) shifted by (-19.5, -18); the dot at (92, 36) at 0.55.
  EXPECT_EQ(qAlpha(image.pixel(36, 42)), 255);
  // An opacity of 0.55 gives 0.55 * 255 = 140.25, hence 140 with a little room for rounding.
  EXPECT_NEAR(qAlpha(image.pixel(72, 18)), 140, 3);
  EXPECT_EQ(qAlpha(image.pixel(5, 80)), 0);
}

// The last row's corner is 0 because only the flat rows read that field.
TEST(SkyLook, BaseGlowsAndTheOpaqueForm) {
  struct Row {
    const char* what;
    TarnColors colors;
    QRgb corner;  // bottom right: where no glow reaches far
    bool flat;
  } rows[] = {
      {"no glow: only the base", nightScheme().copyWith({.glow = 0.0}), 0xFF0E1014, true},
      {"light, no glow", dayScheme().copyWith({.glow = 0.0}), 0xFFF4F5F7, true},
      {"glass off: the sidebar colour", opaque(nightScheme()), opaque(nightScheme()).sidebar(), true},
      {"glow on: coloured glows over the base", nightScheme(), 0, false},
  };
  for (const Row& r : rows) {
    // New pools for each row, so the count belongs to that row alone: a flat background leaves
    // them untouched, and a glowing one fills them once.
    SkyPools pools;
    const QImage image = paintOn({400, 300}, [&](QPainter& p) {
      Sky::paintBackground(p, {400, 300}, r.colors, &pools);
    });
    if (r.flat) {
      EXPECT_EQ(image.pixel(399, 299), r.corner) << r.what;
      EXPECT_EQ(image.pixel(300, 50), r.corner) << r.what;
      EXPECT_EQ(pools.paintCount(), 0) << r.what;
    } else {
      EXPECT_NE(image.pixel(312, 54), 0xFF0E1014u) << r.what;
      EXPECT_EQ(pools.paintCount(), 1) << r.what;
    }
  }
}

// The second call repeats the first and is served from the cache. Then the flag, the number and
// the size change one at a time, each costing one paint: 1 + 3 = 4.
TEST(SkyPoolsCache, PaintsAgainOnlyWhenItsInputsChange) {
  SkyPools pools;
  QImage image(200, 100, QImage::Format_ARGB32);
  QPainter p(&image);
  pools.paint(p, {200, 100}, true, 1);
  pools.paint(p, {200, 100}, true, 1);
  EXPECT_EQ(pools.paintCount(), 1);
  pools.paint(p, {200, 100}, false, 1);
  pools.paint(p, {200, 100}, false, 1.5);
  pools.paint(p, {300, 100}, false, 1.5);
  EXPECT_EQ(pools.paintCount(), 4);
}

// Each grab renders the widget again, so two grabs with one background paint show that the kept
// background was reused.
TEST(SkyWidget, KeepsItsBackgroundUntilSizeOrSchemeChange) {
  Sky sky(nightScheme(), new QLabel("child"));
  sky.resize(320, 200);
  sky.show();
  sky.grab();
  sky.grab();
  EXPECT_EQ(sky.backgroundPaints(), 1);
  sky.setColors(dayScheme());
  sky.grab();
  EXPECT_EQ(sky.backgroundPaints(), 2);
  EXPECT_EQ(sky.child()->parentWidget(), &sky);
}

TEST(SkyWidget, RepaintsItsBackgroundOnlyWhenWhatItDrawsChanges) {
  // A slider drag changes the scheme at every step; most steps change nothing the sky draws.
  const TarnColors night = nightScheme();
  struct Row {
    const char* what;
    TarnColors colors;
    // Total after both grabs: 1 means the first background was kept, 2 means the new scheme forced
    // another.
    int paints;
  };
  const Row rows[] = {
      {"roundness only", night.customised(std::nullopt, true, 1.0, night.glow(), 1.6), 1},
      {"accent only", night.customised(0xFFD9A08A, true, 1.0, night.glow(), night.roundness()), 1},
      {"glow", night.customised(std::nullopt, true, 1.0, 0.2, night.roundness()), 2},
      {"glass off", night.customised(std::nullopt, false, 1.0, night.glow(), night.roundness()), 2},
      {"another scheme", dayScheme(), 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Sky sky(night, new QLabel("child"));
    sky.resize(320, 200);
    sky.show();
    // This grab draws the first background under the night scheme. Without it nothing would be
    // kept yet, and a count of 1 would prove nothing about the change.
    sky.grab();
    sky.setColors(r.colors);
    sky.grab();
    EXPECT_EQ(sky.backgroundPaints(), r.paints);
  }
}

// A background drawn ahead on a worker is the one the widget draws itself, and one for another
// size or scheme is never shown.
TEST(SkyWidget, ABackgroundPreparedAheadIsTheSameAndOnlyForItsSizeAndScheme) {
  const TarnColors night = nightScheme();
  // The reference: a sky that never prepared anything, so its picture comes from the widget's own
  // drawing.
  const auto drawn = [](const TarnColors& colors, const QSize& size) {
    Sky sky(colors, nullptr);
    sky.resize(size);
    return sky.grab().toImage();
  };
  struct Row {
    const char* what;
    QSize prepared;
    TarnColors shown;
    bool waitForWorker;  // the worker is done before the paint, or may still be queued
  };
  const Row rows[] = {
      {"its size, drawn before the paint", {320, 200}, night, true},
      {"its size, the paint may come first", {320, 200}, night, false},
      {"another size", {300, 200}, night, true},
      {"the scheme changed meanwhile", {320, 200}, dayScheme(), true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Sky sky(night, nullptr);
    sky.prepare(r.prepared);
    // Waiting makes sure the prepared picture exists before the paint. The row that skips this
    // leaves the order open, and the result must be the same either way.
    if (r.waitForWorker) QThreadPool::globalInstance()->waitForDone();
    // The scheme is set after prepare, so in the last row the worker's picture belongs to the
    // night scheme and must not appear under the day one.
    sky.setColors(r.shown);
    sky.resize(320, 200);
    EXPECT_EQ(sky.grab().toImage(), drawn(r.shown, {320, 200}));
    EXPECT_EQ(sky.backgroundPaints(), 1);
  }
}

// The picture windows share is what the background paints, and a request draws anew only for a
// size, density or scheme it has not kept.
TEST(SkyPicture, IsTheBackgroundAndIsDrawnOncePerSizeAndScheme) {
  const TarnColors night = nightScheme();
  struct Row {
    const char* what;
    QSize size;
    double dpr;
    TarnColors colors;
    int drawn;  // pictures drawn by this request
  };
  // The order of the rows matters, since each one finds the pictures kept by those before it. The
  // accent row returns to 400 by 300 after two pictures at 420 and still draws none.
  const Row rows[] = {
      {"a first size", {400, 300}, 1, night, 1},
      {"the same again", {400, 300}, 1, night, 0},
      {"another size", {420, 300}, 1, night, 1},
      {"a denser screen", {420, 300}, 2, night, 1},
      {"the accent differs: the same picture", {400, 300}, 1,
       night.customised(0xFFD9A08A, true, 1.0, night.glow(), night.roundness()), 0},
      {"the glow differs", {400, 300}, 1, night.customised(std::nullopt, true, 1.0, 0.2, night.roundness()), 1},
      {"light", {400, 300}, 1, dayScheme(), 1},
      {"glass off", {400, 300}, 1, opaque(night), 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The counter is static and includes pictures drawn by earlier rows and tests, so only the
    // difference counts.
    const int before = Sky::picturesDrawn();
    const QImage picture = Sky::picture(r.size, r.dpr, r.colors);
    EXPECT_EQ(Sky::picturesDrawn() - before, r.drawn);
    // Sized in device pixels: 420 by 300 at a density of 2 gives 840 by 600. The format has to
    // match too, because QImage equality compares it along with size and pixels.
    QImage painted(r.size * r.dpr, QImage::Format_ARGB32_Premultiplied);
    painted.setDevicePixelRatio(r.dpr);
    painted.fill(Qt::transparent);
    {
      // The inner scope ends the painter before the image is compared.
      QPainter p(&painted);
      Sky::paintBackground(p, r.size, r.colors, nullptr);
    }
    EXPECT_EQ(picture, painted);
  }
}

TEST(EmptyFolderMarkLook, DashedBoxAndPlusInTheAccent) {
  const QImage image = paintOn({14, 14}, [](QPainter& p) {
    EmptyFolderMark::paint(p, {14, 14}, 0xFF3366FF);
  });
  // The plus crosses the centre.
  EXPECT_GT(qAlpha(image.pixel(7, 7)), 100);
  // Blue is the channel to check because it is at full value in the accent: it stays 0xFF however
  // thinly the pixel is covered, while the other two could shift by rounding.
  EXPECT_EQ(qBlue(image.pixel(7, 7)), 0xFF);
  // The corners of the drawing stay empty: the box starts at 0.17 of the width.
  EXPECT_EQ(qAlpha(image.pixel(0, 7)), 0);
}

}  // namespace
