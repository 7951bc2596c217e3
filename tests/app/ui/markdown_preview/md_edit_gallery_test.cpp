// Pictures of editing in place, the table grid and the two pickers, in both schemes, for the eye.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QTest>

#include "editor/code_controller.h"
#include "look/colors.h"
#include "look/theme.h"
#include "ui/markdown_preview/md_pickers.h"
#include "ui/markdown_preview/md_preview.h"
#include "support/gallery.h"
#include "ui/kit/dialog_frame.h"

namespace {

// Renders this small document in an editable preview and saves a sheet of pictures for each of the
// two schemes: the page at rest, a paragraph, a table and a code block under edit, then the file
// picker and the line picker. Checks between the shots make sure that the intended state is on
// screen. The steps build on each other: an editAt moves the edit to the next block, editing stops
// before the pickers open, and a picker is dismissed and waited out before the next step.
const char* const kReadme =
    "# Velmora notes\n\nA paragraph with **bold**, *italic*, `code` and a [link](other.md).\n\n"
    "![logo](logo.png) ![badge](badge.svg)\n\n"
    "- [x] parse blocks\n- [ ] edit tables\n\n"
    "| Name | Qty | Note |\n| :--- | --: | :-: |\n| Apple | 3 | *fresh* |\n| Pear \\| green | 12 | `ripe` |\n\n"
    "```python\ndef greet(name):\n    return f\"hi {name}\"\n```\n\nThe end.\n";

QByteArray pngBytes() {
  QImage png(120, 40, QImage::Format_ARGB32);
  png.fill(QColor(0x3F, 0x64, 0x96));
  // The painter is a temporary that ends with this statement, so it has let go of the image before
  // the image is saved.
  QPainter(&png).fillRect(10, 10, 40, 20, Qt::white);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  png.save(&buffer, "PNG");
  return bytes;
}

TEST(MarkdownEditGallery, EditingTablesAndPickersInBothSchemes) {
  // Static, so the fonts are loaded once in the process even if the test is repeated.
  static const bool fonts = loadApplicationFonts();
  ASSERT_TRUE(fonts);
  for (const TarnColors* colors : {&nightScheme(), &dayScheme()}) {
    gallery::Sheet sheet(QStringLiteral("markdown-edit-") + colors->id(), colors->dark() ? 0xFF202020 : 0xFFF0F0F0);
    // Declared before the window: the preview, a child of the window, is then deleted before the
    // document it points to.
    CodeController source(QString::fromUtf8(kReadme), SyntaxTheme(), 2);
    MarkdownPreviewParams p;
    p.colors = *colors;
    p.editable = true;
    p.onLink = [](const QString&) {};
    // A coroutine that takes src by value, as a reference could dangle once it is suspended. Names
    // other than the two images give no value.
    p.loadImage = [](QString src) -> QCoro::Task<std::optional<QByteArray>> {
      if (src == "logo.png") co_return pngBytes();
      if (src == "badge.svg")
        co_return QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='90' height='20'><rect width='90' "
                             "height='20' rx='4' fill='#4c1'/><text x='10' y='14' font-size='11'>passing</text></svg>");
      co_return std::nullopt;
    };
    QWidget window;
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(tarn_fallback::editor(colors->dark())));
    window.setPalette(pal);
    window.setAutoFillBackground(true);
    MarkdownPreview& view = *new MarkdownPreview(&source, p, &window);
    window.resize(820, 1000);
    view.resize(820, 1000);
    window.show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    sheet.add(QStringLiteral("rendered"), gallery::shot(&window));

    // The offset is looked up in the source, so the document above can change as long as the first
    // "bold" stays in the paragraph.
    view.editAt(int(source.text().indexOf("bold")));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    ASSERT_TRUE(view.editing());
    sheet.add(QStringLiteral("paragraph in place"), gallery::shot(&window));

    view.editAt(int(source.text().indexOf("Apple")));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    // For a table the preview opens a grid in place of the live text field.
    ASSERT_NE(view.tableEditor(), nullptr);
    sheet.add(QStringLiteral("table grid"), gallery::shot(&window));

    view.editAt(int(source.text().indexOf("def greet")));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    sheet.add(QStringLiteral("code in place"), gallery::shot(&window));
    view.stopEditing(true);

    // The pickers over the window, answered by closing them.
    std::function<QCoro::Task<QStringList>()> files = []() -> QCoro::Task<QStringList> {
      co_return QStringList{"README.md", "docs/intro.md", "docs/setup guide.md", "src/main.py", "src/ui/view.cpp"};
    };
    // QCoro tasks start at once, so the dialog opens without being awaited. The result is not
    // read.
    QCoro::Task<std::optional<QString>> file =
        pickProjectFile(&view, *colors, files, QStringLiteral("Search the project and link to a file."),
                        QStringLiteral("Add reference"));
    // The dialog fades in over 150 ms; the picture is of its end.
    QTest::qWait(DialogRoute::kOpenMs + 100);
    EXPECT_NE(window.findChild<MdFilePicker*>(), nullptr);
    EXPECT_NE(window.findChild<DialogRoute*>(), nullptr);
    // Five files are offered and three rows are expected, the number of .md names among them.
    if (auto* fp = window.findChild<MdFilePicker*>()) EXPECT_EQ(fp->rows().size(), 3);
    sheet.add(QStringLiteral("file picker"), gallery::shot(&window));
    if (auto* route = window.findChild<DialogRoute*>()) route->dismiss();
    // Gives the closing dialog time to go, so that the next findChild does not come upon its
    // route.
    QTest::qWait(DialogRoute::kOpenMs + 100);

    QCoro::Task<std::optional<std::pair<int, int>>> lines =
        pickLines(&view, *colors, nullptr, QStringLiteral("src/main.py"),
                  QStringLiteral("import sys\r\n\r\ndef main():\r\n    print(sys.argv)\r\n\r\nmain()\r\n"), 14);
    QTest::qWait(DialogRoute::kOpenMs + 100);
    if (auto* picker = window.findChild<MdLinePicker*>()) {
      const int y = 6 + 2 * picker->rowHeight() + 4;
      QMouseEvent press(QEvent::MouseButtonPress, QPointF(60, y), picker->viewport()->mapToGlobal(QPointF(60, y)),
                        Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
      // At a release the button is already up, so the set of held buttons is empty.
      QMouseEvent release(QEvent::MouseButtonRelease, QPointF(60, y),
                          picker->viewport()->mapToGlobal(QPointF(60, y)), Qt::LeftButton, Qt::NoButton,
                          Qt::NoModifier);
      // Sent to the viewport, since a scroll area gets its mouse events there.
      QCoreApplication::sendEvent(picker->viewport(), &press);
      QCoreApplication::sendEvent(picker->viewport(), &release);
      const int y2 = 6 + 3 * picker->rowHeight() + 4;
      QMouseEvent press2(QEvent::MouseButtonPress, QPointF(60, y2), picker->viewport()->mapToGlobal(QPointF(60, y2)),
                         Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
      QMouseEvent release2(QEvent::MouseButtonRelease, QPointF(60, y2),
                           picker->viewport()->mapToGlobal(QPointF(60, y2)), Qt::LeftButton, Qt::NoButton,
                           Qt::NoModifier);
      QCoreApplication::sendEvent(picker->viewport(), &press2);
      QCoreApplication::sendEvent(picker->viewport(), &release2);
      EXPECT_EQ(picker->range(), (std::pair{3, 4}));
    }
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    sheet.add(QStringLiteral("line picker"), gallery::shot(&window));
    // Closed while the window and the preview under the dialog still exist.
    if (auto* route = window.findChild<DialogRoute*>()) route->dismiss();
    QTest::qWait(DialogRoute::kOpenMs + 100);
    sheet.save();
  }
}

}  // namespace
