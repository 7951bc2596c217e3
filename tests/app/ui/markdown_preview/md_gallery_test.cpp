// Pictures of a real README rendered in both schemes, for the eye.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QScrollBar>

#include "editor/code_controller.h"
#include "look/colors.h"
#include "look/theme.h"
#include "ui/markdown_preview/md_preview.h"
#include "support/gallery.h"

namespace {

// Renders the fixtures' readme in a preview and saves one sheet for each scheme: the top of the
// page, its scrolled end and a narrow layout. The three shots share one view and follow on each
// other, so the narrow one starts from the scrolled page. The text is the same in both rounds, so
// differences between the sheets come from the colours.
TEST(MarkdownGallery, AReadmeInBothSchemes) {
  static const bool fonts = loadApplicationFonts();
  ASSERT_TRUE(fonts);
  QFile file(QStringLiteral(VELMORA_FIXTURES "/markdown/readme.md"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(file.readAll());
  for (const TarnColors* colors : {&nightScheme(), &dayScheme()}) {
    gallery::Sheet sheet(QStringLiteral("markdown-") + colors->id(), colors->dark() ? 0xFF202020 : 0xFFF0F0F0);
    CodeController source(text, SyntaxTheme(), 2);
    MarkdownPreviewParams p;
    p.colors = *colors;
    p.editable = true;
    p.onLink = [](const QString&) {};
    // The schemes' editor is see-through: the window's background shows under the page.
    QWidget window;
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(tarn_fallback::editor(colors->dark())));
    window.setPalette(pal);
    window.setAutoFillBackground(true);
    MarkdownPreview& view = *new MarkdownPreview(&source, p, &window);
    window.resize(820, 1400);
    view.resize(820, 1400);
    window.show();
    QCoreApplication::processEvents();
    // Stops on an empty or barely parsed page, whose pictures would otherwise be saved as if they
    // were good.
    ASSERT_GT(view.blocks().size(), 20);
    sheet.add(QStringLiteral("top"), gallery::shot(&window));
    view.verticalScroll()->setValue(view.verticalScroll()->maximum());
    QCoreApplication::processEvents();
    sheet.add(QStringLiteral("end"), gallery::shot(&window));
    // Both are resized, as no layout here passes the window's size on to the view.
    window.resize(420, 900);
    view.resize(420, 900);
    QCoreApplication::processEvents();
    sheet.add(QStringLiteral("narrow"), gallery::shot(&window));
    sheet.save();
  }
}

}  // namespace
