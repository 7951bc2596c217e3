#include "ui/terminal/terminal_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QPainter>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <cmath>

#include "look/theme.h"
#include "support/event_loop.h"
#include "terminal/terminal_manager.h"

namespace {

using testing_support::waitUntil;

TEST(TerminalTheme, SizesColoursAndBackgrounds) {
  EXPECT_EQ(terminalFontSize(14), 12.5);
  EXPECT_EQ(terminalFontSize(8), 9);
  EXPECT_EQ(terminalFontSize(40), 32);
  const QList<QColor> day = ansiPalette(dayScheme());
  ASSERT_EQ(day.size(), 16);
  EXPECT_EQ(day[15], QColor(0x3A, 0x3F, 0x47));
  EXPECT_LT(day[15].lightness(), day[7].lightness());  // bright white is darker than white on day
  EXPECT_EQ(ansiPalette(nightScheme())[1], QColor(0xD7, 0x82, 0x8A));
  // The tab colours and the palette agree.
  EXPECT_EQ(QColor::fromRgb(*TerminalLook::tint(QString("purple"), true)), ansiPalette(nightScheme())[5]);

  struct Case {
    const char* what;
    const TarnColors& scheme;
    QRgb panel;
    QColor background;
  } cases[] = {
      {"opaque enough, dark", nightScheme(), qRgba(100, 200, 40, 242), QColor(75, 150, 30)},
      {"opaque enough, light", dayScheme(), qRgba(100, 200, 40, 242), QColor(139, 214, 94)},
      {"translucent, dark", nightScheme(), qRgba(100, 200, 40, 229), QColor(0x0B, 0x0D, 0x10, 0x8C)},
      {"translucent, light", dayScheme(), qRgba(100, 200, 40, 229), QColor(255, 255, 255, 0xB3)},
  };
  for (const auto& c : cases) {
    TarnColorChanges changes;
    changes.panel = c.panel;
    EXPECT_EQ(terminalBackground(c.scheme.copyWith(changes)), c.background) << c.what;
  }
}

// A terminal on its card in a window painted like the workbench behind it.
struct Window {
  TerminalEmulator emulator{80, 24};
  QWidget window;
  TerminalView* view = new TerminalView(&emulator);
  TerminalSurface* surface = new TerminalSurface(nightScheme(), view, &window);
  Window() {
    loadApplicationFonts();
    window.setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x0E, 0x10, 0x14));  // night glass over a dark desktop
    window.setPalette(palette);
    view->setTheme(terminalThemeFor(nightScheme()));
    view->setFontSize(terminalFontSize(14));
    window.resize(760, 420);
    surface->setGeometry(window.rect());
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, testing_support::kEndStateMs));
  }
};

// Each row the view repaints repaints the card under it, in pieces: what a piece paints is
// the card drawn in one piece (a rounded box with its line, radius 8 at roundness 1), inside,
// on the border and in the corners.
TEST(TerminalSurface, APaintOfPartOfTheCardPaintsTheCardDrawnInOnePiece) {
  const QSize size(300, 160);
  const QColor behind(0x30, 0x80, 0x50);  // seen through a see-through card
  const int m = TerminalSurface::kMargin;
  double scale = 1;
  const auto canvas = [&] {
    QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(behind);
    return image;
  };
  const auto drawn = [&](const TarnColors& colors) {
    QImage image = canvas();
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(colors.line()), 1));
    p.setBrush(terminalBackground(colors));
    const double r = 8 * std::clamp(colors.roundness(), 0.0, 2.0);
    p.drawRoundedRect(QRectF(QPointF(), size).adjusted(m + 0.5, m + 0.5, -m - 0.5, -m - 0.5), r, r);
    return image;
  };
  const auto paint = [&](const TarnColors& colors, const QRegion& region) {
    TerminalSurface surface(colors, new QWidget);
    surface.resize(size);
    QImage image = canvas();
    surface.render(&image, region.boundingRect().topLeft(), region, QWidget::RenderFlags());
    return image;
  };
  struct Case {
    const char* what;
    QRegion region;
  } cases[] = {
      {"a row in the middle, from side to side", QRegion(m + 1, 60, size.width() - 2 * m - 2, 16)},
      {"the first row, between the top corners", QRegion(m + 1, m + 1, size.width() - 2 * m - 2, 16)},
      {"the last row, between the bottom corners", QRegion(m + 1, size.height() - m - 17, size.width() - 2 * m - 2, 16)},
      {"the two first rows, over the top corners", QRegion(0, 0, size.width(), 2 * 16 + m + 1)},
      {"the last row, over the bottom corners", QRegion(0, size.height() - m - 17, size.width(), 17)},
      {"the border and the margin on the left", QRegion(0, 20, m + 2, 100)},
      {"a top left corner", QRegion(m - 1, m - 1, 12, 12)},
      {"a few cells inside", QRegion(40, 40, 30, 30) + QRect(200, 90, 20, 40)},
      {"the whole card", QRegion(0, 0, size.width(), size.height())},
  };
  // See-through cards of both schemes, an opaque one, square and the roundest corners.
  const TarnColors schemes[] = {nightScheme(), dayScheme(), nightScheme().copyWith({.panel = qRgb(30, 33, 40)}),
                                dayScheme().copyWith({.roundness = 2.0}), nightScheme().copyWith({.roundness = 0})};
  // On screens of one and two device pixels to a pixel, and of one and a half.
  for (const double s : {1.0, 2.0, 1.5}) {
    scale = s;
    for (const TarnColors& colors : schemes) {
      const QImage card = drawn(colors);
      for (const Case& c : cases) {
        const QImage part = paint(colors, c.region);
        int wrong = 0;
        QPoint first;
        // The device pixels wholly inside the piece.
        for (const QRect& r : c.region)
          for (int y = int(std::ceil(r.top() * s)); y < int((r.bottom() + 1) * s); ++y)
            for (int x = int(std::ceil(r.left() * s)); x < int((r.right() + 1) * s); ++x)
              if (part.pixel(x, y) != card.pixel(x, y) && wrong++ == 0) first = QPoint(x, y);
        EXPECT_EQ(wrong, 0) << c.what << ", scale " << s << ", dark " << colors.dark() << ", roundness "
                            << colors.roundness() << ", first at " << first.x() << "," << first.y();
      }
    }
  }
}

TEST(TerminalView, FitsTheEmulatorToItsSizeAndRepaintsOnlyDamagedRows) {
  Window w;
  ASSERT_TRUE(
      waitUntil([&] { return w.emulator.columns() == int(w.view->width() / w.view->cellSize().width()); }));
  EXPECT_EQ(w.emulator.rows(), int(w.view->height() / w.view->cellSize().height()));
  w.emulator.write(QByteArrayView("one\r\ntwo\r\nthree"));
  ASSERT_TRUE(waitUntil([&] { return w.view->paintedRows() > 0; }));
  QApplication::processEvents();
  w.emulator.write(QByteArrayView("\x1b[2;5Hx"));  // cursor from row 2 to row 1
  ASSERT_TRUE(waitUntil([&] { return w.view->paintedRows() == 2; })) << w.view->paintedRows();
}

// A view made for a terminal that moves to another pane has a small made-up size
// until it is laid out: fitting the screen to it would cut every line there.
TEST(TerminalView, AViewNotShownYetLeavesTheScreenItsSize) {
  TerminalEmulator emulator{80, 24};
  emulator.write(QStringLiteral("root@host:/project# echo long line\r\n"));
  QWidget window;
  auto* view = new TerminalView(&emulator, &window);
  view->resize(100, 30);
  EXPECT_EQ(emulator.columns(), 80);
  window.resize(900, 400);
  view->setGeometry(0, 0, 900, 400);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testing_support::kEndStateMs));
  EXPECT_GT(emulator.columns(), 80) << "fitted once shown";
  const TerminalRow& row = emulator.screen().row(0);
  EXPECT_TRUE(TerminalScreen::rowText(row, 0, emulator.columns()).startsWith("root@host:/project# echo long line"));

  // A shown view that a layout takes through a small size on the way keeps the lines too.
  const int settled = emulator.columns();
  view->setGeometry(0, 0, 100, 30);
  view->setGeometry(0, 0, 900, 400);
  QApplication::processEvents();
  EXPECT_EQ(emulator.columns(), settled);
  EXPECT_TRUE(TerminalScreen::rowText(emulator.screen().row(0), 0, emulator.columns())
                  .startsWith("root@host:/project# echo long line"));
}

TEST(TerminalView, KeysGoToTheProgramAndShortcutsToTheView) {
  Window w;
  QByteArray sent;
  w.emulator.onOutput = [&](const QByteArray& b) { sent += b; };
  w.emulator.write(QByteArrayView("copy me"));
  bool hooked = false;
  w.view->keyHook = [&](QKeyEvent* e) { return hooked = e->key() == Qt::Key_F5; };
  QTest::keyClick(w.view, Qt::Key_F5);
  EXPECT_TRUE(hooked);
  QTest::keyClicks(w.view, "ls");
  QTest::keyClick(w.view, Qt::Key_Return);
  QTest::keyClick(w.view, Qt::Key_C, Qt::ControlModifier);
  QTest::keyClick(w.view, Qt::Key_Up);
  EXPECT_EQ(sent, "ls\r\x03\x1b[A");
  QTest::keyClick(w.view, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(w.view, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(QApplication::clipboard()->text().startsWith("copy me"));
  sent.clear();
  QApplication::clipboard()->setText("pasted");
  QTest::keyClick(w.view, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(sent, "pasted");
}

// Every key belongs to the program or to the hook: neither its shortcut check nor its release
// goes on up through the widgets around the view (a panel is many of them deep).
TEST(TerminalView, KeysStopAtTheView) {
  Window w;
  QByteArray sent;
  w.emulator.onOutput = [&](const QByteArray& b) { sent += b; };
  w.view->keyHook = [](QKeyEvent* e) { return e->key() == Qt::Key_F5; };
  struct Counter : QObject {
    QList<QEvent::Type> seen;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease || e->type() == QEvent::ShortcutOverride)
        seen.append(e->type());
      return false;
    }
  } around;
  w.surface->installEventFilter(&around);
  w.window.installEventFilter(&around);
  w.window.activateWindow();
  w.view->setFocus();
  ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == w.view; }));
  struct Case {
    const char* what;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QByteArray program;
  } cases[] = {
      {"a letter", Qt::Key_X, {}, "x"},
      {"Ctrl+C without a selection", Qt::Key_C, Qt::ControlModifier, "\x03"},
      {"a key the hook takes", Qt::Key_F5, {}, ""},
      {"Shift alone", Qt::Key_Shift, Qt::ShiftModifier, ""},
  };
  for (const Case& c : cases) {
    sent.clear();
    around.seen.clear();
    QTest::keyClick(w.window.windowHandle(), c.key, c.modifiers);
    EXPECT_EQ(sent, c.program) << c.what;
    EXPECT_TRUE(around.seen.isEmpty()) << c.what << ": " << around.seen.size() << " key events went up, the first "
                                       << (around.seen.isEmpty() ? 0 : int(around.seen.first()));
  }
}

TEST(TerminalView, ShowsARealShellInAWindow) {
  Window w;
  auto session = std::make_shared<TerminalSession>(1, "bash");
  session->terminal.reset();  // the window's emulator serves the tab
  TerminalEmulator* shown = &w.emulator;
  std::unique_ptr<TerminalEmulator> borrowed(shown);
  session->terminal = std::move(borrowed);
  // The window owns the emulator: the tab gives it back however the test ends.
  struct GiveBack {
    std::shared_ptr<TerminalSession> s;
    ~GiveBack() {
      testing_support::run(s->dispose());
      s->terminal.release();
    }
  } giveBack{session};
  const QRegularExpression outputLine("red green blue.*");  // indexOf matches whole lines
  asynckit::detach(session->start({}, {}, "bash", QStringList{"--norc", "-i"},
                                  {{"PS1", "\\[\\e[32m\\]ready>\\[\\e[0m\\] "}}, std::nullopt, nullptr),
                   "shell");
  ASSERT_TRUE(waitUntil([&] { return shown->bufferText().contains("ready>"); }));
  shown->textInput(
      "printf '\\e[1;31mred \\e[32mgreen \\e[34mblue\\e[0m \\xe4\\xb8\\xad\\xe6\\x96\\x87 "
      "\\xf0\\x9f\\x98\\x80 e\\xcc\\x81 "
      "\\e[7mreverse\\e[0m\\n'");
  shown->keyInput(TerminalKey::enter);
  ASSERT_TRUE(waitUntil([&] { return shown->bufferText().split('\n').indexOf(outputLine) >= 0; }))
      << shown->bufferText().toStdString();
  shown->screen().select({shown->screen().absoluteLine(0), 0}, {shown->screen().absoluteLine(0), 6});
  w.window.update();
  const QImage image = w.window.grab().toImage();
  const QString path = QDir(QStringLiteral(VELMORA_SOURCE_DIR)).filePath("build/terminal_view.png");
  image.save(path);
  // Red text on the output row: some pixel there is clearly red.
  const int outputRow = int(shown->bufferText().split('\n').indexOf(outputLine));
  ASSERT_GE(outputRow, 0);
  const int y0 = int(TerminalSurface::kMargin + 1 + w.view->cellSize().height() * outputRow);
  bool red = false;
  for (int y = y0; y < y0 + int(w.view->cellSize().height()); ++y)
    for (int x = 0; x < int(4 * w.view->cellSize().width()) + 10; ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 150 && c.green() < 140 && c.blue() < 150) red = true;
    }
  EXPECT_TRUE(red) << "see " << path.toStdString();
}

}  // namespace
