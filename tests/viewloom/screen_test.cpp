/*
 * Tests how displays are read from the native library, how the one under the cursor is chosen, and
 * how a window is placed on it. Matching and placement are pure calculations, fed with displays
 * built by hand. The retriever tests run the same queries against three libraries: a fake whose
 * JSON replies the test sets, a path that does not exist, and the real plugin, whose answers are
 * compared with Qt's own screens. Failed queries are expected as exceptions with a fixed text for
 * each kind of query.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QJsonDocument>
#include <QScreen>

#include "fake_library.h"
#include "viewloom/screen_retriever/screen_retriever.h"
#include "viewloom/utils/window_position_calculator.h"

using namespace viewloom;

namespace {

// The size is always the full logical size. A work area replaces only the visible position and
// adds a visible size; without one the visible size stays unset and the position is the logical
// corner.
viewloom::Display display(QRectF logical, std::optional<QRectF> physical, std::optional<QRectF> work = std::nullopt) {
  viewloom::Display d;
  d.id = QStringLiteral("d");
  d.size = logical.size();
  d.visiblePosition = logical.topLeft();
  if (work) {
    d.visiblePosition = work->topLeft();
    d.visibleSize = work->size();
  }
  d.physicalBounds = physical;
  return d;
}

TEST(DisplayMatcher, PicksTheDisplayUnderTheCursor) {
  const viewloom::Display left = display(QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1080));
  viewloom::Display right = display(QRectF(1920, 0, 1920, 1080), QRectF(1920, 0, 1920, 1080));
  right.id = QStringLiteral("right");
  const QPointF cursor(2500, 400);
  // The cursor at x = 2500 lies within 1920 to 3840, so the right display scores the full 110. The
  // left one is 580 px away and can earn no more than the 55 given for nearness.
  EXPECT_EQ(DisplayMatcher::pick({left, right}, left, cursor, cursor).id, QStringLiteral("right"));
  EXPECT_DOUBLE_EQ(DisplayMatcher::scoreOf(right, cursor, cursor), 110);
  EXPECT_LE(DisplayMatcher::scoreOf(left, cursor, cursor), 55);
  // With no displays to choose from, the second argument is the answer.
  EXPECT_EQ(DisplayMatcher::pick({}, right, cursor, cursor).id, QStringLiteral("right"));
}

TEST(DisplayMatcher, EdgesAndDistances) {
  struct Row {
    const char* name;
    viewloom::Display d;
    QPointF cursor;
    double score;
  };
  const Row rows[] = {
      // x = right is outside, but the gap is 0, so nearness gives the full weight.
      {"on the right edge", display(QRectF(0, 0, 100, 100), QRectF(0, 0, 100, 100)), QPointF(100, 50), 40 + 15},
      {"500 px right, no physical bounds", display(QRectF(0, 0, 100, 100), std::nullopt), QPointF(600, 50), 7.5},
      {"inside both", display(QRectF(0, 0, 100, 100), QRectF(0, 0, 100, 100)), QPointF(0, 0), 110},
  };
  for (const Row& r : rows) EXPECT_DOUBLE_EQ(DisplayMatcher::scoreOf(r.d, r.cursor, r.cursor), r.score) << r.name;
}

TEST(WindowPositionCalculator, CentresInTheWorkAreaAndKeepsTheCornerInside) {
  struct Row {
    const char* name;
    viewloom::Display d;
    QSizeF size;
    QPointF expected;
  };
  // Has neither a visible size nor a position, so placement must fall back to the full size and
  // the origin.
  viewloom::Display noWork;
  noWork.id = "n";
  noWork.size = QSizeF(1000, 800);
  // Half the free space is added to the work area's corner: 100 + (1000 - 400) / 2 = 400 and 40 +
  // (600 - 200) / 2 = 240. In the last row centring would give (0, -10), left of and above the
  // work area, so the corner (50, 30) is used instead.
  const Row rows[] = {
      {"work area 1920x1040", display(QRectF(0, 0, 1920, 1080), std::nullopt, QRectF(0, 0, 1920, 1040)),
       QSizeF(800, 600), QPointF(560, 220)},
      {"work area off the origin", display(QRectF(0, 0, 1920, 1080), std::nullopt, QRectF(100, 40, 1000, 600)),
       QSizeF(400, 200), QPointF(400, 240)},
      {"no visible size or position", noWork, QSizeF(200, 100), QPointF(400, 350)},
      {"larger than the work area", display(QRectF(0, 0, 800, 600), std::nullopt, QRectF(50, 30, 800, 560)),
       QSizeF(900, 640), QPointF(50, 30)},
  };
  for (const Row& r : rows) {
    WindowPositionCalculator calc([d = r.d] { return d; });
    EXPECT_EQ(calc.calcWindowPosition(r.size), r.expected) << r.name;
  }
}

TEST(WindowPositionCalculator, OtherAlignments) {
  struct Row {
    Alignment a;
    QPointF expected;
  };
  // Alignment runs from -1 to 1 across the free space, here 1120 by 440: 0.5 gives 1120 * 0.75 =
  // 840 and -0.5 gives 440 * 0.25 = 110. Note that calcPosition takes the height, 1040, before the
  // width.
  const Row rows[] = {{{-1, -1}, {0, 0}}, {{1, 1}, {1120, 440}}, {{1, -1}, {1120, 0}}, {{0.5, -0.5}, {840, 110}}};
  for (const Row& r : rows)
    EXPECT_EQ(WindowPositionCalculator::calcPosition(0, 0, QSizeF(800, 600), 1040, 1920, r.a), r.expected);
}

TEST(ScreenRetriever, DisplayJsonFromTheLibrary) {
  FakeLibrary fake;
  auto setDisplays = fake.call<void (*)(const char*, const char*)>("fake_set_displays");
  auto ffi = ScreenFfi::open(QStringLiteral(VIEWLOOM_FAKE_PATH));
  ScreenRetriever r(*ffi);
  const char* one =
      R"({"id":"a","name":null,"size":{"width":1920,"height":1080},)"
      R"("visiblePosition":{"dx":0,"dy":40},"visibleSize":{"width":1920,"height":1040},)"
      R"("physicalBounds":{"x":0,"y":0,"width":3840},"scaleFactor":2})";
  // The first argument is the reply for all displays, the second the one for the primary display.
  setDisplays((QByteArray("{\"displays\":[") + one + "]}").constData(), one);
  const QList<viewloom::Display> all = r.getAllDisplays();
  ASSERT_EQ(all.size(), 1);
  EXPECT_EQ(all[0].id, QStringLiteral("a"));
  EXPECT_FALSE(all[0].name.has_value());
  EXPECT_FALSE(all[0].physicalBounds.has_value()) << "a rectangle without height is none";
  EXPECT_EQ(all[0].visibleSize, QSizeF(1920, 1040));
  // The bounds join the visible position (0, 40) with the full height of 1080, not the visible
  // height of 1040.
  EXPECT_EQ(all[0].logicalBounds(), QRectF(0, 40, 1920, 1080));
  EXPECT_EQ(r.getPrimaryDisplay().scaleFactor, 2.0);

  struct Row {
    const char* json;
    const char* error;
  };
  const Row failing[] = {
      {R"({"displays":[]})", "Unable to get all displays."},
      {R"({"displays":null})", "Unable to get all displays."},
      {"", "Unable to get all displays."},
  };
  for (const Row& row : failing) {
    setDisplays(row.json, one);
    try {
      r.getAllDisplays();
      // Without this, a query that returned normally would let the row pass unnoticed.
      ADD_FAILURE() << row.json;
    } catch (const ScreenError& e) {
      EXPECT_STREQ(e.what(), row.error) << row.json;
    }
  }
  // A reply that arrives but holds a bad display gives another exception type than a failed query.
  // Here the id is a number, where the accepted reply had a string.
  setDisplays(R"({"displays":[{"id":3,"size":{"width":1,"height":1}}]})", one);
  EXPECT_THROW(r.getAllDisplays(), std::invalid_argument);
  // This library has no cursor function: the screen side becomes unsupported.
  EXPECT_THROW(r.getCursorScreenPoint(), ScreenError);
  EXPECT_TRUE(ffi->unsupported());
  // The malformed reply is still set and would give invalid_argument, so a ScreenError shows that
  // one missing function now blocks the other queries too. This state stays with ffi, so these
  // checks must come last.
  EXPECT_THROW(r.getAllDisplays(), ScreenError);
}

TEST(ScreenRetriever, WithoutTheLibraryEveryQueryFails) {
  // Opening a missing library still yields a usable object; the failure shows only when a query is
  // made.
  auto ffi = ScreenFfi::open(QStringLiteral("/nonexistent/libviewloom_plugin.so"));
  ScreenRetriever r(*ffi);
  struct Row {
    std::function<void()> query;
    const char* error;
  };
  const Row rows[] = {
      {[&] { r.getCursorScreenPoint(); }, "Unable to get cursor screen point."},
      {[&] { r.getCursorPhysicalPoint(); }, "Unable to get cursor screen point."},
      {[&] { r.getCursorPoints(); }, "Unable to get cursor screen point."},
      {[&] { r.getAllDisplays(); }, "Unable to get all displays."},
      {[&] { r.getPrimaryDisplay(); }, "Unable to get primary display."},
  };
  for (const Row& row : rows) {
    try {
      row.query();
      ADD_FAILURE() << row.error;
    } catch (const ScreenError& e) {
      EXPECT_STREQ(e.what(), row.error);
    }
  }
}

TEST(ScreenRetriever, OurLibraryDescribesQtScreens) {
  auto ffi = ScreenFfi::open(QStringLiteral(VIEWLOOM_PLUGIN_PATH));
  ScreenRetriever r(*ffi);
  QScreen* s = QGuiApplication::primaryScreen();
  // Stops the test here when there is no screen, as the lines below dereference the pointer.
  ASSERT_NE(s, nullptr);
  const viewloom::Display primary = r.getPrimaryDisplay();
  EXPECT_EQ(primary.id, s->name());
  EXPECT_EQ(primary.size, QSizeF(s->geometry().size()));
  EXPECT_EQ(primary.visibleSize, QSizeF(s->availableGeometry().size()));
  EXPECT_EQ(r.getAllDisplays().size(), QGuiApplication::screens().size());
  EXPECT_NO_THROW(r.getCursorScreenPoint());
  const ScreenRetriever::CursorPoints both = r.getCursorPoints();
  // The cursor is read anew by each call, so these comparisons hold only while the pointer stays
  // still.
  EXPECT_EQ(both.physical, r.getCursorPhysicalPoint());
  EXPECT_EQ(both.logical, r.getCursorScreenPoint());
}

}  // namespace
