// Renders every panel, mark, placeholder and spot in both schemes and in each state they have,
// to PNG files for the eye, and probes the fills and sizes of the pictures.
#include "support/gallery.h"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <QtMath>

#include "core/clock.h"
#include "kit_support.h"
#include "support/event_loop.h"
#include "ui/kit/buttons.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/illustrations.h"
#include "ui/kit/marks.h"
#include "ui/kit/panels.h"

using namespace kit_test;

namespace {

struct Scheme {
  // Becomes part of the sheet's name, so it must differ between schemes or one sheet would take
  // another's name.
  const char* name;
  TarnColors colors;
};

// Both schemes come in an opaque form too, because panels and skies are checked against other
// colours when there is no glass.
std::vector<Scheme> schemes() {
  return {{"night", nightScheme()},
          {"day", dayScheme()},
          {"night-opaque", opaque(nightScheme())},
          {"day-opaque", opaque(dayScheme())}};
}

// A pane's colour as a glass window shows it: transparent fields stand on the opaque fallback.
QRgb solid(const TarnColors& c, QRgb field) {
  // Anything short of full alpha counts as see-through and gives the sidebar's fallback, whichever
  // field was passed; only the scheme being dark or light picks its colour.
  return qAlpha(field) == 255 ? field : tarn_fallback::sidebar(c.dark());
}

QImage onColour(const QImage& image, QRgb background) {
  QImage out(image.size(), QImage::Format_ARGB32);
  out.fill(background);
  // The painter is a temporary that ends with this statement, so nothing is still painting on the
  // image when it is returned.
  QPainter(&out).drawImage(0, 0, image);
  return out;
}

QLabel* text(const QString& s, QRgb color, int px = 13) {
  auto* l = new QLabel(s);
  QFont f = l->font();
  // Pixels and not points, so the size in the pictures does not change with the screen's
  // resolution.
  f.setPixelSize(px);
  l->setFont(f);
  // HexArgb puts the alpha first, as in #AARRGGBB, and style sheets read it that way, so a
  // see-through text colour keeps its alpha.
  l->setStyleSheet(
      QStringLiteral("color:%1;background:transparent;").arg(QColor::fromRgba(color).name(QColor::HexArgb)));
  return l;
}

TEST(KitGallery, PanelsAndChrome) {
  loadFonts();
  // Fades follow this clock, so a state is pictured at an exact moment and not after a real wait.
  // It is installed before the first animated widget is built.
  ManualClock clock;
  clock.install();
  for (const Scheme& s : schemes()) {
    const TarnColors& c = s.colors;
    gallery::Sheet sheet(QStringLiteral("panels-%1").arg(s.name), c.dark() ? 0xFF202020 : 0xFFE8E8E8);

    // Glass panels over a sky, plain and strong/dense.
    for (const auto& [label, strong, dense] :
         {std::tuple{"glass", false, false}, std::tuple{"glass strong dense", true, true}}) {
      auto* skyChild = new QWidget;
      Sky sky(c, skyChild);
      sky.resize(360, 200);
      // Starts at x 20, left of the panel's edge at 60, and runs on behind it, so the sheet shows
      // the same text bare and through the glass.
      auto* stripe = text("BEHIND THE GLASS PANEL", 0xFFE0907E, 22);
      stripe->setParent(skyChild);
      stripe->move(20, 80);
      auto* content = new QWidget;
      auto* v = new QVBoxLayout(content);
      v->setContentsMargins(0, 0, 0, 0);
      v->addWidget(text("Saved main.cpp", c.text()));
      v->addWidget(text("2 files changed", c.textMuted(), 12));
      auto* panel = new GlassPanel(
          c, content, {.radius = 14, .padding = QMargins(16, 12, 16, 12), .strong = strong, .dense = dense},
          skyChild);
      panel->setGeometry(60, 60, 240, 80);
      sky.show();
      const QImage image = gallery::shot(&sky);
      sheet.add(label, image);
      // The probed pixel is 200 right and 40 down inside the 240 by 80 panel, past the ends of the
      // two short lines of text, so it shows the fill and not a letter.
      if (!c.glass()) {
        // The opaque form: the popup colour inside, whatever lies behind.
        EXPECT_EQ(image.pixel(60 + 200, 60 + 40), c.popup()) << s.name;
      } else {
        EXPECT_NE(image.pixel(60 + 200, 60 + 40), c.popup()) << s.name;
      }
      // The rounded corner: the pixel at the very corner is the sky's, not the panel's.
      EXPECT_NE(image.pixel(60, 60), image.pixel(60 + 14, 60 + 14)) << s.name;
    }

    // Splitters at rest, hovered and dragged.
    for (const auto& [label, hover, drag] :
         {std::tuple{"splitter rest", false, false}, std::tuple{"splitter hovered", true, false},
          std::tuple{"splitter dragged", false, true}}) {
      QWidget box;
      box.setAutoFillBackground(true);
      QPalette pal;
      pal.setColor(QPalette::Window, QColor::fromRgba(solid(c, c.panel())));
      box.setPalette(pal);
      auto* row = new QHBoxLayout(&box);
      row->setContentsMargins(0, 0, 0, 0);
      row->setSpacing(0);
      row->addWidget(text("left pane", c.text()), 1);
      auto* split = new Splitter(SplitterAxis::horizontal, c);
      row->addWidget(split);
      row->addWidget(text("right pane", c.text()), 1);
      box.resize(200, 80);
      box.show();
      if (hover) enter(split);
      // (3, 3) is on the middle of the 6 wide splitter. The button stays down while the picture is
      // taken and is released at the end of the loop, before the box goes.
      if (drag) press(split, {3, 3});
      // Runs the whole fade, so the picture shows its end and not a step on the way.
      clock.advance(Splitter::kFadeMs);
      const QImage image = gallery::shot(&box);
      sheet.add(label, image);
      // The middle column is compared with column 0 of the same splitter: when lit, the line
      // covers the middle but leaves the edge, and at rest the two are alike.
      const QRgb mid = image.pixel(split->x() + 3, 40);
      if (hover || drag) {
        EXPECT_TRUE(near(mid, QColor::fromRgba(withAlpha(c.accent(), 0.7)).rgba(), 255)) << s.name;
        EXPECT_NE(mid, image.pixel(split->x() + 0, 40)) << s.name << " " << label;
      } else {
        EXPECT_EQ(mid, image.pixel(split->x() + 0, 40)) << s.name;
      }
      EXPECT_EQ(split->width(), 6);
      if (drag) release(split, {3, 3});
    }

    // The tab close overlay hidden, half way, shown, and on the hovered button.
    for (const auto& [label, advance, hoverButton] :
         {std::tuple{"tab at rest", 0, false}, std::tuple{"tab fading in", 40, false},
          std::tuple{"tab hovered", 200, false}, std::tuple{"close hovered", 200, true}}) {
      QWidget tab;
      tab.setAutoFillBackground(true);
      QPalette pal;
      pal.setColor(QPalette::Window, QColor::fromRgba(c.dark() ? 0xFF1B1E24 : 0xFFF2F3F5));
      tab.setPalette(pal);
      auto* row = new QHBoxLayout(&tab);
      row->setContentsMargins(10, 0, 0, 0);
      auto* overlay = new TabCloseOverlay(
          text("application_window.cpp", c.text()),
          {.color = c.textMuted(), .iconSize = 14, .rightInset = 6, .tooltip = "Close Tab"});
      row->addWidget(overlay);
      tab.resize(170, 32);
      tab.show();
      // At 0 the button is not wanted at all. The other rows want it and differ in how far the
      // fade gets: 40 ms stops it part way, 200 ms is for the full picture.
      overlay->setWanted(advance > 0);
      clock.advance(advance);
      // Runs the event loop until the button's visibility fits the row. If it never does, the test
      // stops, as hovering a missing button would prove nothing.
      ASSERT_TRUE(
          testing_support::waitUntil([&] { return overlay->button()->isVisible() == (advance > 0); }));
      // This is real time, during which the manual clock stands still, so the row at 40 ms stays
      // part way through its fade.
      QTest::qWait(40);
      if (hoverButton) enter(overlay->button());
      sheet.add(label, gallery::shot(&tab));
      // Lets what is left of a fade run out before the tab is destroyed.
      clock.advance(200);
    }

    // Pane headers with and without their bottom line.
    for (bool divider : {true, false}) {
      QWidget pane;
      pane.setAutoFillBackground(true);
      QPalette pal;
      pal.setColor(QPalette::Window, QColor::fromRgba(solid(c, c.sidebar())));
      pane.setPalette(pal);
      auto* col = new QVBoxLayout(&pane);
      col->setContentsMargins(0, 0, 0, 0);
      col->addWidget(paneTitleBar(c, paneTitleText("Explorer", c),
                                  {new TarnIconButton({.icon = kit_glyph::add(),
                                                       .tooltip = "New File",
                                                       .onPressed = [] {},
                                                       .color = c.textMuted(),
                                                       .colors = c}),
                                   new TarnIconButton({.icon = kit_glyph::settings(),
                                                       .tooltip = "Settings",
                                                       .onPressed = [] {},
                                                       .color = c.textMuted(),
                                                       .colors = c})},
                                  divider));
      // Takes the spare height, so the header keeps to the top and the rows below it show the bare
      // pane.
      col->addStretch(1);
      pane.resize(320, 60);
      pane.show();
      const QImage image = gallery::shot(&pane);
      sheet.add(divider ? "pane header" : "pane header no divider", image);
      // Row 45 is bare pane below the header and row 37 is where its bottom line is drawn. Without
      // the line both have the pane's colour, so the two differ exactly when the divider is on.
      EXPECT_EQ(image.pixel(160, 37) != image.pixel(160, 45), divider) << s.name;
    }
    std::printf("sheet: %s\n", qPrintable(sheet.save()));
  }
}

TEST(KitGallery, MarksIconsAndPlaceholders) {
  loadFonts();
  for (const Scheme& s : schemes()) {
    const TarnColors& c = s.colors;
    // Stock buttons stand in for the kit's own in the placeholders.
    applyTheme(*qApp, TarnThemeData(c));
    const QRgb back = c.dark() ? 0xFF16181C : 0xFFF7F7F8;
    gallery::Sheet sheet(QStringLiteral("marks-%1").arg(s.name), back);

    // File icons of the built-in theme and dots.
    QWidget icons;
    // The layout makes the icons children of the local widget, which frees them at the end of the
    // round.
    auto* row = new QHBoxLayout(&icons);
    // The same folder name comes twice, closed and expanded, to show both forms of its icon.
    for (const auto& [name, folder, expanded] :
         {std::tuple{"src", true, false}, std::tuple{"src", true, true}, std::tuple{"main.cpp", false, false},
          std::tuple{"package.json", false, false}, std::tuple{"README.md", false, false},
          std::tuple{"script.sh", false, false}}) {
      row->addWidget(new FileIcon(name, folder, expanded, 18));
    }
    for (const char* name : {"a.json", "b.md", "c.py", "d.ts", "e.sh", "f.txt"})
      row->addWidget(new FileDot(name));
    row->addWidget(new EmptyFolderMark(c));
    icons.resize(340, 30);
    sheet.add("icons dots mark", onColour(gallery::shot(&icons), back));

    TarnMark mark(48, c.text());
    sheet.add("mark 48", onColour(gallery::shot(&mark), back));
    TarnWordmark word(28, c.text());
    const QImage wordImage = onColour(gallery::shot(&word), back);
    sheet.add("wordmark 28", wordImage);
    // 28 * 1.3 is 36.4, rounded up to 37 so that the last part row is not cut off.
    EXPECT_EQ(word.height(), qCeil(28 * 1.3));

    // Only a glass sky with no glow has a flat base colour in its middle to check; with glow it is
    // drawn for the eye alone. Without glass the middle keeps the sidebar's colour at 0, 1 and 2
    // alike.
    for (double glow : {0.0, 1.0, 2.0}) {
      Sky sky(c.copyWith({.glow = glow}), new QWidget);
      sky.resize(320, 200);
      const QImage image = gallery::shot(&sky);
      sheet.add(QStringLiteral("sky glow %1").arg(glow), image);
      if (!c.glass()) {
        // Full alpha is put in because the pixel read back is opaque, whatever alpha the scheme's
        // colour has.
        EXPECT_EQ(image.pixel(160, 100), c.sidebar() | 0xFF000000) << s.name;
      } else if (glow == 0) {
        EXPECT_EQ(image.pixel(160, 100), c.dark() ? 0xFF0E1014u : 0xFFF4F5F7u) << s.name;
      }
    }

    // Placeholders: side by side with actions, stacked, stacked without the picture.
    for (const auto& [label, w, h, top] :
         {std::tuple{"empty side", 520, 240, false}, std::tuple{"empty stacked", 320, 420, false},
          std::tuple{"empty small", 320, 200, true}}) {
      QWidget box;
      box.setAutoFillBackground(true);
      QPalette pal;
      pal.setColor(QPalette::Window, QColor::fromRgba(back));
      box.setPalette(pal);
      auto* col = new QVBoxLayout(&box);
      col->setContentsMargins(0, 0, 0, 0);
      auto* state = new EmptyState(
          c, {.spot = Spot::folder,
              .title = "No folder open",
              .message = "Open a folder to see its files here, or clone a repository.",
              .actions = {new TarnButton(
                              {.colors = c, .label = "Open Folder", .onPressed = [] {}, .primary = true}),
                          new TarnButton({.colors = c, .label = "Clone Repository", .onPressed = [] {}})},
              .top = top});
      col->addWidget(state);
      // The room given picks the arrangement: 520 by 240 sets the picture beside the text, 320 by
      // 420 stacks them, and 320 by 200 with `top` set goes without the picture.
      box.resize(w, h);
      box.show();
      // Layout changes arrive as posted events; handling them here lets the placeholder settle at
      // its new size before the picture is taken.
      QApplication::processEvents();
      sheet.add(label, gallery::shot(&box));
    }
    std::printf("sheet: %s\n", qPrintable(sheet.save()));
  }
}

TEST(KitGallery, SpotIllustrations) {
  for (const Scheme& s : schemes()) {
    const TarnColors& c = s.colors;
    // The popup colour is made opaque, since the drawings are laid on it as a solid ground.
    const QRgb back = c.popup() | 0xFF000000;
    gallery::Sheet sheet(QStringLiteral("spots-%1").arg(s.name), back);
    for (int i = 0; i < kSpotCount; ++i) {
      // Relies on the spots being numbered from 0 without gaps; a value outside that run would be
      // missing from the sheet.
      const Spot spot = Spot(i);
      // One and a half times the design width, so the drawings are seen scaled and not at the size
      // they were made for.
      const double width = spotDesignSize(spot).width() * 1.5;
      SpotIllustration view(spot, c, width);
      const QImage image = onColour(gallery::shot(&view), back);
      sheet.add(QStringLiteral("spot %1").arg(i), image);
      // The scaled width can have a fraction, and the view rounds it to the nearest pixel.
      EXPECT_EQ(image.width(), qRound(width));
    }
    std::printf("sheet: %s\n", qPrintable(sheet.save()));
  }
}

}  // namespace
