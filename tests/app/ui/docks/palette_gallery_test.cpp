// Pictures of the palette and the command bar in both schemes, for the eye.
#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "palette_fixture.h"
#include "support/gallery.h"
#include "ui/docks/command_bar.h"

using namespace palette_test;

namespace {

// Adds a backdrop that can be recoloured, so that both schemes are shot in one window with one set
// of labels.
class PaletteGallery : public PaletteFixture {
 public:
  // Something behind the glass: a bar on top and lines of text in the editor's colours.
  void dress(const TarnColors& c) {
    QPalette pal = content->palette();
    pal.setColor(QPalette::Window,
                 QColor::fromRgba(qAlpha(c.editor()) == 255 ? c.editor() : tarn_fallback::editor(c.dark())));
    pal.setColor(QPalette::WindowText, QColor::fromRgba(c.text()));
    content->setPalette(pal);
    // The first call finds no labels here; those made below take their colours from content. Later
    // calls need this loop.
    for (auto* label : content->findChildren<QLabel*>()) label->setPalette(pal);
    // A widget takes one layout only, so a second scheme stops here after recolouring.
    if (content->layout()) return;
    auto* layout = new QVBoxLayout(content);
    // The top margin of 80 leaves room for the command bar, which sits at y 20 to 60.
    layout->setContentsMargins(24, 80, 24, 24);
    for (int i = 0; i < 24; ++i) {
      auto* line =
          new QLabel(QString("%1  const value = compute(item_%1, options); // keep the result").arg(i + 1));
      line->setFont(QFont("JetBrains Mono", 12));
      layout->addWidget(line);
    }
  }
};

}  // namespace

TEST_F(PaletteGallery, PaletteAndCommandBarInBothSchemes) {
  workspace(
      {"src/main.cpp", "src/main.h", "src/palette/command_palette.cpp", "docs/readme.md", "CMakeLists.txt"});
  for (const QString& scheme : {QString("tesselo-night"), QString("tesselo-day")}) {
    testing_support::run(settings.setThemeId(scheme));
    settle();
    const TarnColors colors = app->colors();
    applyTheme(*qApp, TarnThemeData(colors));
    window->setProperty(kTarnColorsProperty, QVariant::fromValue(colors));
    dress(colors);
    gallery::Sheet sheet("palette-" + scheme, colors.dark() ? 0xFF202020 : 0xFFF0F0F0);

    auto cmds =
        commands({"Git: Push", "Go in Terminal", "Run: Start", "File: Save All", "View: Toggle Terminal"});
    // The query ">g" below leaves out "Run: Start", so its F5 can show only once the bar opens
    // with ">". The provider copies cmds, so these edits must come before it.
    cmds[0].shortcut = "Ctrl Shift K";
    cmds[0].icon = "cloud_upload";
    cmds[2].shortcut = "F5";
    auto task = showCommandPalette(
        content, *app, [cmds] { return cmds; }, ">g");
    testing_support::waitUntil([this] { return PaletteOverlay::of(window.get()); });
    // Four steps of 100 ms on the hand-moved clock bring the opening animation to rest before the
    // shot.
    settle();
    sheet.add("commands", gallery::shot(window.get()));
    auto* overlay = PaletteOverlay::of(window.get());
    ASSERT_TRUE(overlay);
    overlay->palette()->setQuery("main");
    settle();
    sheet.add("files", gallery::shot(window.get()));
    QStringList many;
    for (int i = 1; i <= 40; ++i) many.append(QString("Go to symbol %1 in the workspace").arg(i));
    // The old overlay must be gone before the next palette opens, or the wait below would find it
    // and return at once.
    overlay->close();
    settle();
    auto more = commands(many);
    for (auto& c : more) c.shortcut = "Ctrl Alt O";
    auto task2 = showCommandPalette(
        content, *app, [more] { return more; }, ">");
    testing_support::waitUntil([this] { return PaletteOverlay::of(window.get()); });
    settle();
    // The selection starts at 0, so 15 presses reach "Go to symbol 16 in the workspace", far
    // enough down to scroll the list.
    for (int i = 0; i < 15; ++i)
      QTest::keyClick(PaletteOverlay::of(window.get())->palette()->field(), Qt::Key_Down);
    settle();
    sheet.add("scrolled", gallery::shot(window.get()));
    PaletteOverlay::of(window.get())->close();
    settle();

    auto* bar = new CommandBar(
        *app, [cmds] { return cmds; }, [] {}, content);
    bar->setGeometry(280, 20, 440, 40);
    bar->show();
    settle();
    sheet.add("bar closed", gallery::shot(window.get()).copy(0, 0, 1000, 80));
    // The same point in three systems: (10, 10) in the bar is (290, 30) in the window, as the bar
    // starts at (280, 20).
    QEnterEvent enter(QPointF(10, 10), QPointF(290, 30), bar->mapToGlobal(QPointF(10, 10)));
    QApplication::sendEvent(bar, &enter);
    settle();
    sheet.add("bar hovered", gallery::shot(window.get()).copy(0, 0, 1000, 80));
    bar->open(">");
    settle();
    sheet.add("bar open", gallery::shot(window.get()).copy(0, 0, 1000, 400));
    bar->close();
    // content lives on into the next scheme, so a bar left here would show behind that scheme's
    // pictures.
    delete bar;
    sheet.save();
  }
}
