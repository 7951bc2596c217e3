// Rows shaped ahead on the shaping thread and drawn through this thread's fonts look as rows
// shaped here do, and never show what a line was before an edit or a zoom.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "editor_test_support.h"
#include "grammar/textmate.h"
#include "support/event_loop.h"

namespace {

using namespace editor_test;

std::shared_ptr<Grammar> typescript() {
  static std::shared_ptr<GrammarRegistry> registry = GrammarRegistry::create();
  QFile f(QStringLiteral(VELMORA_FIXTURES "/grammars/typescript.json"));
  if (!f.open(QIODevice::ReadOnly)) return nullptr;
  return registry->add(QStringLiteral("source.ts"), QJsonDocument::fromJson(f.readAll()).object());
}

void colour(CodeController& controller, const TarnColors& scheme = nightScheme()) {
  controller.setTheme(scheme.syntax());
  controller.setGrammar(typescript());
  ASSERT_NE(controller.tokenizer(), nullptr);
}

constexpr QSize kSize(700, 400);
constexpr int kPage = 400 / 20;

QString repeated(const QString& line, int count) {
  QStringList lines;
  for (int i = 0; i < count; ++i) lines << QString(line).replace(QLatin1String("%1"), QString::number(i));
  return lines.join(u'\n');
}

// Shown at the top until the shaping thread has the page below in hand (its rows taken); the
// test then scrolls a page down, to a frame drawn from those rows.
void shapeThePageBelow(Fixture& f, const char* what) {
  f.area()->repaint();
  ASSERT_TRUE(testing_support::waitUntil([&] {
    const int h = f.editor->verticalScroll()->pageStep();
    // The lines wholly below the view, down to a page below it.
    for (int line = int(f.editor->lineAtOffset(h)) + 1; line < int(f.editor->lineAtOffset(2 * h)); ++line)
      if (!f.controller.lineTokensReady(line) || !f.editor->shapedAheadReady(line)) {
        f.area()->repaint();
        return false;
      }
    return !f.editor->shapingAhead();
  })) << what;
}

// The text area drawn as on the window's backing store, in its opaque format: rows copied from
// the shaping thread's pictures only land on a device of the format they were drawn in.
QImage drawn(QWidget* area) {
  const double dpr = area->devicePixelRatioF();
  QImage image((QSizeF(area->size()) * dpr).toSize(), QImage::Format_RGB32);
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::black);
  area->render(&image);
  return image;
}

// What a view scrolled there at once shows, every row shaped on this thread, once coloured (the
// text area alone: the minimap colours its rows apart).
// Whether rows were copied from pictures in the view's frame.
bool expectLikeAFreshView(Fixture& f, const QString& what) {
  const qint64 pictures = f.editor->rowsDrawnFromPictures();
  const QImage shown = drawn(f.area());
  const bool pictured = f.editor->rowsDrawnFromPictures() > pictures;
  Fixture other(f.controller.text(), kSize, f.editor->params());
  colour(other.controller, f.editor->params().colors);
  other.controller.setTabSize(f.controller.tabSize());
  other.editor->verticalScroll()->setValue(f.editor->verticalScroll()->value());
  other.controller.setSelection(f.controller.selection());
  other.controller.notifyNow();
  EXPECT_TRUE(testing_support::waitUntil([&] { return shown == drawn(other.area()); })) << what.toStdString();
  return pictured;
}

TEST(ShapingAhead, RowsShapedAheadLookAsRowsShapedHere) {
  struct Case {
    const char* what;
    QString line;
    bool wrap = false;
    TarnColors scheme = nightScheme();
    // Copied from the shaping thread's pictures; not a line whose ink reaches past its row (the
    // Arabic font's) or one wider than a picture is made for.
    bool pictured = true;
  };
  const Case cases[] = {
      {"code with italic comments and strings", QStringLiteral("const item%1 = load(\"x\", 2); // note %1")},
      {"CJK", QStringLiteral("let 名前%1 = '漢字かな交じり文'; /* 注釈 */")},
      {"emoji", QStringLiteral("const face%1 = '😀🎉👍🏽'; // ok")},
      {"right to left", QStringLiteral("const s%1 = 'שלום עולם مرحبا بالعالم'; // bidi"), false,
       nightScheme(), false},
      {"tabs", QStringLiteral("\tlet\tx%1 =\t1;\t// tab")},
      {"wrapped rows",
       QStringLiteral("export const list%1 = [") + QString(40, u'7') +
           QStringLiteral(", 'a b c d e f g h', 42, 43, 44, 45, 46];"),
       true},
      {"a line cut at its bound", QStringLiteral("let long%1 = '") + QString(5200, u'x') + u'\'', false,
       nightScheme(), false},
      {"code in the day scheme", QStringLiteral("const item%1 = load(\"x\", 2); // note %1"), false,
       dayScheme()},
  };
  for (const Case& c : cases) {
    Fixture f(repeated(c.line, 200), kSize, CodeEditorParams{.colors = c.scheme, .wordWrap = c.wrap});
    colour(f.controller, c.scheme);
    shapeThePageBelow(f, c.what);
    const qint64 before = f.editor->rowsDrawnShapedAhead();
    f.editor->verticalScroll()->setValue(f.editor->verticalScroll()->pageStep());
    f.area()->repaint();
    EXPECT_GT(f.editor->rowsDrawnShapedAhead(), before) << c.what;
    EXPECT_EQ(expectLikeAFreshView(f, QString::fromUtf8(c.what)), c.pictured) << c.what;
  }
}

// Rows shaped ahead from a line as it was are shaped again here: the frame shows the text,
// fonts and size the view has now.
TEST(ShapingAhead, AnEditOrAZoomAfterShapingDrawsTheLinesAsTheyAreNow) {
  struct Case {
    const char* what;
    std::function<void(Fixture&)> change;
    bool pictured = false;  // rows below still copied from their pictures
  };
  const Case cases[] = {
      {"a line's text changed, its length and colours kept",
       [](Fixture& f) {
         const qsizetype at = f.controller.lineStart(kPage + 3) + f.controller.lineText(kPage + 3).indexOf(u'x');
         f.controller.replace(at, at + 1, QStringLiteral("y"));
         f.controller.notifyNow();
       },
       true},
      {"a comment opened above turns the rows below italic",
       [](Fixture& f) {
         const qsizetype at = f.controller.lineStart(kPage - 2);
         f.controller.replace(at, at, QStringLiteral("/*"));
         f.controller.notifyNow();
       }},
      {"the tab width changed",
       [](Fixture& f) {
         f.controller.setTabSize(6);
         f.controller.notifyNow();
       }},
      {"the font grown",
       [](Fixture& f) {
         CodeEditorParams p = f.editor->params();
         p.fontSize = 17;
         f.editor->setParams(std::move(p));
       }},
      // The rows below were drawn into pictures in the night scheme's colours.
      {"the scheme switched",
       [](Fixture& f) {
         CodeEditorParams p = f.editor->params();
         p.colors = dayScheme();
         f.editor->setParams(std::move(p));
         f.controller.setTheme(dayScheme().syntax());
         f.controller.notifyNow();
       }},
      // Its line's band lies under the row.
      {"the caret put on a row below",
       [](Fixture& f) {
         f.controller.setSelection(TextSelection::caret(f.controller.lineStart(kPage + 5) + 13));
         f.controller.notifyNow();
       },
       true},
  };
  for (const Case& c : cases) {
    Fixture f(repeated(QStringLiteral("const item%1 =\tload(\"x\", 2); // note %1"), 200), kSize,
              CodeEditorParams{.colors = nightScheme()});
    colour(f.controller);
    shapeThePageBelow(f, c.what);
    c.change(f);
    f.editor->verticalScroll()->setValue(f.editor->verticalScroll()->pageStep());
    f.area()->repaint();
    const bool pictured = expectLikeAFreshView(f, QString::fromUtf8(c.what));
    if (c.pictured) EXPECT_TRUE(pictured) << c.what;
  }
}

}  // namespace
