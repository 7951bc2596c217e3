// The extension badge: stored and listed icons, the tile, and the caches behind them.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>

#include "extensions/binary_files.h"
#include "extensions_fixture.h"
#include "support/gallery.h"

namespace {

// Encodes a filled square as PNG in memory, through a QBuffer that has to be open for writing
// before the image can be saved into it. PNG keeps colours exactly, so two colours give two
// different byte strings, which the cache test at the end relies on.
QByteArray pngBytes(QRgb color, int side = 8) {
  QImage image(side, side, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

const QByteArray kSvg = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect width='10' height='10' fill='#3080f0'/></svg>";

TEST(ExtensionBadge, StoredIconsAndTheTile) {
  // Binary files are stored in encoded form, SVG files as plain text. The picture that linked.svg
  // points to, icon.png, is not a path in this package.
  const PackageFiles files{{"media/ICON.PNG", encodeBinaryFile(pngBytes(0xFFFF0000))},
                           {"icon.svg", QString::fromUtf8(kSvg)},
                           {"broken.png", encodeBinaryFile("not a png")},
                           {"icon.gif", encodeBinaryFile("GIF89a")},
                           {"blank.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>"},
                           {"linked.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'>"
                                          "<image href='icon.png' width='10' height='10'/></svg>"}};
  // The icon is a path into the files above. No icon and an empty path are separate cases with the
  // same outcome, no picture.
  struct Case {
    const char* what;
    std::optional<QString> icon;
    bool picture;
  } cases[] = {
      {"a PNG ending in capitals", "media/ICON.PNG", true},
      {"an SVG as text", "icon.svg", true},
      {"no such file", "missing.png", false},
      {"an unreadable PNG", "broken.png", false},
      {"another kind", "icon.gif", false},
      {"an SVG that draws nothing", "blank.svg", false},
      {"an SVG of a picture it cannot reach", "linked.svg", false},
      {"no icon", std::nullopt, false},
      {"an empty icon", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A stored icon is decoded without a fetch, so the picture can be checked right after
    // construction, with no turn of the event loop.
    ExtensionBadge badge("Demo", 0xFF336699, c.icon, files, 36);
    EXPECT_EQ(badge.picture().has_value(), c.picture);
  }
  // The tile in place of an icon that cannot show carries the name's first letters.
  ExtensionBadge blank("Demo", 0xFF6AA0FF, "blank.svg", files, 64);
  // The colour given here has a gray value of 156, so it cannot pass for ink under the limit of
  // 60. A transparent black pixel has gray 0, which is why the count asks for full opacity too.
  const QImage drawn = gallery::shot(&blank);
  int ink = 0;
  for (int y = 0; y < drawn.height(); ++y)
    for (int x = 0; x < drawn.width(); ++x)
      if (qGray(drawn.pixel(x, y)) < 60 && qAlpha(drawn.pixel(x, y)) == 255) ++ink;
  EXPECT_GT(ink, 40);
  EXPECT_EQ(ExtensionBadge("X", 0, std::nullopt, std::nullopt, 36).label(), "X");
  EXPECT_EQ(ExtensionBadge("Demo", 0, std::nullopt, std::nullopt, 36).label(), "De");
}

TEST(ExtensionBadge, AListedIconIsFetchedOnceForAllBadges) {
  ExtensionsWindow w;
  w.registry.put("/icons/a.svg", kSvg, "image/svg+xml");
  // One byte above the limit, the smallest body that is too large.
  w.registry.put("/icons/big.png", QByteArray(BadgeIcons::kMaxBytes + 1, 'x'), "image/png");
  const QString svg = w.registry.url("/icons/a.svg?v=2");
  // Both badges are made before a reply can arrive, so the second has to join the fetch under way.
  // They share one download but draw it at their own sizes, 36 and 64.
  ExtensionBadge first("A", 0, svg, std::nullopt, 36);
  ExtensionBadge second("A", 0, svg, std::nullopt, 64);
  EXPECT_FALSE(first.picture());  // the tile while it loads
  w.waitFor([&] { return first.picture().has_value(); });
  EXPECT_TRUE(second.picture().has_value());
  EXPECT_EQ(second.picture()->width(), 64);
  EXPECT_EQ(w.registry.count("/icons/a.svg"), 1);
  EXPECT_EQ(BadgeIcons::instance().fetches(), 1);

  struct Case {
    const char* what;
    QString address;
    // One request for an address that is tried and fails, none for one turned down by its scheme
    // or its ending.
    int requests;
  } cases[] = {
      {"over 2 MiB", w.registry.url("/icons/big.png"), 1},
      {"not found", w.registry.url("/icons/none.png"), 1},
      {"a file address", "file:///etc/icon.png", 0},
      {"a resource address", "qrc:/icons/icon.png", 0},
      {"another kind", w.registry.url("/icons/a.gif"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = int(w.registry.targets().size());
    // The spy has to be in place before the badge starts its fetch. The signal comes for failed
    // fetches as well, so it can end the wait below.
    QSignalSpy arrived(&BadgeIcons::instance(), &BadgeIcons::arrived);
    ExtensionBadge badge("A", 0, c.address, std::nullopt, 36);
    EXPECT_FALSE(badge.picture());
    if (c.requests) w.waitFor([&] { return arrived.size() == 1; });
    // With no request expected there is no signal to wait for; these turns of the event loop let
    // an unwanted request show itself before the count.
    w.settle();
    EXPECT_EQ(int(w.registry.targets().size()), before + c.requests);
    EXPECT_FALSE(badge.picture());
  }
}

TEST(ExtensionBadge, TheSixtyFifthStoredIconDropsTheFirst) {
  // The number becomes the red channel, so 0 to 64 give 65 different texts and no two share a
  // cache entry.
  const auto text = [](int i) { return encodeBinaryFile(pngBytes(qRgba(i, 0, 0, 255), 2)); };
  // The counter belongs to the whole process and may have moved in earlier tests, so the checks
  // compare differences.
  const int start = memoryIconDecodes();
  for (int i = 0; i < 65; ++i) ASSERT_TRUE(memoryIcon(text(i)));
  EXPECT_EQ(memoryIconDecodes() - start, 65);
  // Text 64 went in last and is still held, so the count stays at 65. Text 0 was pushed out by the
  // 65th icon and is decoded again, which makes 66. Asking for text 0 first would itself change
  // what the cache holds.
  memoryIcon(text(64));
  EXPECT_EQ(memoryIconDecodes() - start, 65);
  memoryIcon(text(0));
  EXPECT_EQ(memoryIconDecodes() - start, 66);
}

}  // namespace
