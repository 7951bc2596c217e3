// What a keystroke leaves on screen must equal a paint of the whole view afresh: a view that
// repaints only what an edit damaged must not leave stale colours, text or minimap rows behind.
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>

#include "editor_test_support.h"
#include "ui/editor/line_metrics.h"
#include "ui/editor/minimap.h"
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

// The window as the screen has it (the backing store), without painting anything again.
QImage onScreen(QWidget& window) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
  return window.screen()->grabWindow(window.winId()).toImage();
}

QString sampleText() {
  QStringList lines;
  for (int i = 0; i < 60; ++i) {
    lines << QStringLiteral("const value%1 = load(\"item %1\"); // note %1").arg(i);
    // One line runs on under the scroll bar and the minimap.
    if (i == 7) lines << QStringLiteral("export const long = [%1];").arg(QString(160, u'1'));
  }
  return lines.join(u'\n');
}

void colour(CodeController& controller) {
  controller.setTheme(nightScheme().syntax());
  controller.setGrammar(typescript());
  ASSERT_NE(controller.tokenizer(), nullptr);
}

struct RepaintCase {
  const char* name;
  int line;  // where the caret starts
  int column;
  QString keys;
  int backspaces;
};

class EditorRepaint : public ::testing::TestWithParam<RepaintCase> {};

TEST_P(EditorRepaint, LeavesWhatAFreshPaintWouldShow) {
  const RepaintCase& c = GetParam();
  Fixture f(sampleText(), QSize(900, 500), CodeEditorParams{.colors = nightScheme()});
  colour(f.controller);
  f.controller.setSelection(TextSelection::caret(f.controller.lineStart(c.line) + c.column));
  f.controller.notifyNow();
  f.area()->repaint();
  QTest::qWait(50);  // the minimap colours its rows between frames
  (void)onScreen(f.window);

  for (int i = 0; i < c.backspaces; ++i) QTest::keyClick(f.area(), Qt::Key_Backspace);
  if (!c.keys.isEmpty()) QTest::keyClicks(f.area(), c.keys);
  const QImage incremental = onScreen(f.window);
  // A paint of the whole window afresh, into an image of its own.
  const QImage fresh = f.window.grab().toImage().convertToFormat(incremental.format());
  ASSERT_EQ(incremental.size(), fresh.size());
  EXPECT_TRUE(incremental == fresh) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Keystrokes, EditorRepaint,
    ::testing::Values(
        RepaintCase{"an opened comment recolours the lines below", 3, 0, QStringLiteral("/*"), 0},
        RepaintCase{"a comment opened and closed again", 3, 0, QStringLiteral("/**/"), 0},
        RepaintCase{"typing inside a word", 2, 8, QStringLiteral("xyz"), 0},
        RepaintCase{"a line shortened by backspace", 5, 40, QString(), 6},
        RepaintCase{"typing in a line wider than the view", 8, 30, QStringLiteral("ab"), 0},
        RepaintCase{"a closed string changes its colour back", 10, 6, QStringLiteral("\"\""), 0}),
    [](const auto& info) {
      QString name = QString::fromLatin1(info.param.name);
      name.replace(u' ', u'_');
      return name.toStdString();
    });

// Zooming and undoing repaint what they changed: after each step the screen shows what a
// paint of the whole view afresh shows, the gutter's numbers beside their rows.
TEST(EditorRepaint, ZoomAndUndoLeaveWhatAFreshPaintWouldShow) {
  Fixture f(sampleText(), QSize(900, 500), CodeEditorParams{.colors = nightScheme()});
  colour(f.controller);
  f.controller.setSelection(TextSelection::caret(f.controller.lineStart(4) + 10));
  f.controller.notifyNow();
  f.area()->repaint();
  (void)onScreen(f.window);
  const auto zoom = [&](double size) {
    return [&f, size] {
      CodeEditorParams p = f.editor->params();
      p.fontSize = size;
      f.editor->setParams(std::move(p));
    };
  };
  struct Step {
    const char* what;
    std::function<void()> act;
  };
  const Step steps[] = {
      {"zoom in", zoom(15)},
      {"zoom in again", zoom(16)},
      {"zoom out", zoom(15)},
      {"reset the zoom", zoom(14)},
      {"paste three lines",
       [&] {
         QGuiApplication::clipboard()->setText(QStringLiteral("first()\nsecond()\nthird()"));
         QTest::keyClick(f.area(), Qt::Key_V, Qt::ControlModifier);
       }},
      {"undo the paste", [&] { QTest::keyClick(f.area(), Qt::Key_Z, Qt::ControlModifier); }},
      {"redo the paste",
       [&] { QTest::keyClick(f.area(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); }},
  };
  for (const Step& step : steps) {
    step.act();
    const QImage incremental = onScreen(f.window);
    const QImage fresh = f.window.grab().toImage().convertToFormat(incremental.format());
    ASSERT_EQ(incremental.size(), fresh.size()) << step.what;
    EXPECT_TRUE(incremental == fresh) << step.what;
  }
}

// The minimap colours rows whose tokens are not at hand between frames; an edit that recolours
// the rows below it must reach the picture it keeps, as a minimap drawn afresh shows them.
TEST(EditorRepaint, MinimapRowsTakeTheColoursAnEditGaveThem) {
  Fixture f(sampleText(), QSize(900, 500), CodeEditorParams{.colors = nightScheme()});
  colour(f.controller);
  auto* minimap = f.editor->findChild<Minimap*>();
  ASSERT_NE(minimap, nullptr);
  f.controller.setSelection(TextSelection::caret(f.controller.lineStart(3)));
  f.controller.notifyNow();
  f.window.repaint();
  const auto allColoured = [&] {
    for (qsizetype i = 0; i < f.controller.lineCount(); ++i)
      if (!f.controller.lineTokensReady(i)) return false;
    return true;
  };
  ASSERT_TRUE(testing_support::waitUntil([&] { return bool(allColoured()); }));
  f.window.repaint();
  QTest::keyClicks(f.area(), QStringLiteral("/*"));

  QWidget other;
  other.resize(f.window.size());
  auto* fresh = new CodeEditor(&f.controller, nullptr, CodeEditorParams{.colors = nightScheme()}, &other);
  fresh->resize(f.editor->size());
  other.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, testing_support::kEndStateMs));
  auto* freshMinimap = fresh->findChild<Minimap*>();
  ASSERT_NE(freshMinimap, nullptr);
  // Both colour their rows between frames; they must settle on the same picture.
  ASSERT_TRUE(testing_support::waitUntil(
      [&] { return minimap->grab().toImage() == freshMinimap->grab().toImage(); }));
}

// The minimap on its own, told of edits as the view tells it: what it keeps of its picture must
// end as a minimap drawn afresh draws the text.
struct MinimapEditCase {
  const char* name;
  std::function<void(CodeController&, Minimap&)> edit;
};

void PrintTo(const MinimapEditCase& c, std::ostream* os) { *os << c.name; }

class MinimapEdits : public ::testing::TestWithParam<MinimapEditCase> {};

TEST_P(MinimapEdits, EndAsAFreshMinimapDrawsThem) {
  CodeController controller(sampleText(), plainTheme(), 2);
  colour(controller);
  for (qsizetype i = 0; i < controller.lineCount(); ++i) (void)controller.lineTokens(i);
  QScrollBar scroll(Qt::Vertical);
  const RowMap rows = RowMap::uniform(controller.lineCount());
  const auto made = [&] {
    auto m = std::make_unique<Minimap>(&controller, &scroll);
    m->resize(Minimap::kWidth, 500);
    m->setFrame(nightScheme(), 20, rows, -1, 500);
    return m;
  };
  const std::unique_ptr<Minimap> kept = made();
  (void)kept->grab();
  GetParam().edit(controller, *kept);
  const std::unique_ptr<Minimap> fresh = made();
  EXPECT_TRUE(testing_support::waitUntil([&] { return kept->grab().toImage() == fresh->grab().toImage(); }))
      << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Edits, MinimapEdits,
    ::testing::Values(
        // The view's damage reaches a line the band's edge cuts, and the grammar has gone on
        // below it: that line's colours say nothing of the lines after it.
        MinimapEditCase{"a comment opened over lines the grammar went on through",
                        [](CodeController& c, Minimap& m) {
                          const quint64 from = c.revision();
                          c.replace(c.lineStart(3), c.lineStart(3), QStringLiteral("/*"));
                          (void)c.lineTokens(40);
                          m.linesEdited(3, 24, from, c.revision());
                        }},
        // The view repaints the whole page for an edit that scrolled it and says nothing.
        MinimapEditCase{"an edit it was not told of before one it was", [](CodeController& c, Minimap& m) {
                          c.replace(c.lineStart(10), c.lineStart(10) + 5, QStringLiteral("let"));
                          const quint64 from = c.revision();
                          c.replace(c.lineStart(20), c.lineStart(20) + 5, QStringLiteral("var"));
                          m.linesEdited(20, 20, from, c.revision());
                        }}));

// Between frames the view lays out the page below it: scrolling there shapes nothing new and
// draws what a view scrolled there at once draws. Without the minimap (too narrow for one),
// only that work colours lines out of view.
TEST(EditorRepaint, APageScrolledToAfterAPauseIsReadyAndDrawnAlike) {
  QStringList lines;
  for (int i = 0; i < 200; ++i) lines << QStringLiteral("let item%1 = `text ${i}`; /* note %1 */").arg(i);
  const QString text = lines.join(u'\n');
  Fixture f(text, QSize(400, 400), CodeEditorParams{.colors = nightScheme()});
  colour(f.controller);
  f.area()->repaint();
  const qsizetype pageBelow = 2 * 400 / 20 + 1;  // past the last line the page below shows
  const qint64 firstFrame = f.editor->layoutsMade();
  // The lines whose colours come after the view has prepared the page below are prepared at its
  // next frame: one frame once they are all in.
  // Asking whether it is still to come takes in what the tokenizer's thread has done, as the
  // view does between frames.
  ASSERT_TRUE(testing_support::waitUntil(
      [&] { return !f.controller.lineTokensPending(pageBelow) && f.controller.lineTokensReady(pageBelow); }));
  f.area()->repaint();
  // The layouts made between frames done: the shaping thread has nothing in hand and two looks
  // in a row find no new one.
  qint64 made = -1;
  ASSERT_TRUE(testing_support::waitUntil([&] {
    const qint64 now = f.editor->layoutsMade();
    const bool settled = now == made && !f.editor->shapingAhead();
    made = now;
    return settled;
  }));
  EXPECT_GT(made, firstFrame);
  QScrollBar* bar = f.editor->verticalScroll();
  bar->setValue(bar->pageStep());
  const QImage scrolled = f.editor->grab().toImage();
  EXPECT_EQ(f.editor->layoutsMade(), made);

  // A view scrolled there at once draws the page plain until the tokenizer's thread is there.
  Fixture other(text, QSize(400, 400), CodeEditorParams{.colors = nightScheme()});
  colour(other.controller);
  other.editor->verticalScroll()->setValue(other.editor->verticalScroll()->pageStep());
  other.controller.setSelection(f.controller.selection());
  other.controller.notifyNow();
  EXPECT_TRUE(testing_support::waitUntil([&] { return scrolled == other.editor->grab().toImage(); }));
}

// A paint of two rows far apart (an edit's row and the strip under a scroll bar that changed)
// draws those two rows, not every row between them.
TEST(EditorRepaint, TwoRowsFarApartArePaintedAlone) {
  Fixture f(sampleText(), QSize(900, 500), CodeEditorParams{.colors = nightScheme()});
  colour(f.controller);
  f.area()->repaint();
  const double rh = f.editor->lineHeight();
  const auto inside = [&](int line) {
    return QRectF(0, kContentTopPadding + line * rh + 1, f.area()->width(), rh - 2).toAlignedRect();
  };
  f.area()->repaint(QRegion(inside(2)) + QRegion(inside(15)));
  std::vector<int> numbers;
  for (const auto& [number, color] : f.editor->paintedNumbers()) numbers.push_back(number);
  EXPECT_EQ(numbers, (std::vector<int>{3, 16}));
}

// Typing keeps the formats of the lines it leaves alone and makes those of the lines whose
// tokens it changed again: every row then looks as in a view made afresh on the text.
TEST(EditorRepaint, TypedEditsLeaveEveryRowColouredAsAFreshViewColoursIt) {
  for (const char* keys : {"/*", "/**/", "\"", "x"}) {
    Fixture f(sampleText(), QSize(900, 500), CodeEditorParams{.colors = nightScheme()});
    colour(f.controller);
    f.controller.setSelection(TextSelection::caret(f.controller.lineStart(3)));
    f.controller.notifyNow();
    (void)onScreen(f.window);
    QTest::keyClicks(f.area(), QString::fromLatin1(keys));
    (void)onScreen(f.window);

    QWidget other;
    other.resize(f.window.size());
    auto* fresh = new CodeEditor(&f.controller, nullptr, f.editor->params(), &other);
    fresh->resize(f.editor->size());
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, testing_support::kEndStateMs));
    fresh->verticalScroll()->setValue(f.editor->verticalScroll()->value());
    fresh->horizontalScroll()->setValue(f.editor->horizontalScroll()->value());
    // No caret in either picture.
    fresh->textArea()->clearFocus();
    f.area()->clearFocus();
    EXPECT_TRUE(testing_support::waitUntil([&] {
      return f.editor->textArea()->grab().toImage() == fresh->textArea()->grab().toImage();
    })) << keys;
  }
}

// A page far below the tokenized lines is drawn at once, plain, without running the grammar on
// the window's thread over the lines above it, and drawn again in its colours once the
// tokenizer's thread is there; an edit meanwhile (a comment opened above the page or on it)
// leaves on screen what a view of the edited text shows when coloured from the top.
TEST(EditorRepaint, APageFarBelowIsDrawnPlainThenInItsColours) {
  constexpr int kTarget = 5000;
  struct Case {
    const char* what;
    int line;  // where the edit goes, -1 for none
    const char* insert;
  };
  const Case cases[] = {
      {"no edit", -1, ""},
      {"a comment opened just above the page", kTarget - 3, "/*"},
      {"a comment opened far above the page", 10, "/*"},
      {"a comment opened on the page", kTarget + 2, "/*"},
  };
  QStringList lines;
  for (int i = 0; i < 6000; ++i) lines << QStringLiteral("let item%1 = `text ${i}`; /* note %1 */").arg(i);
  const QString text = lines.join(u'\n');
  // Too narrow for a minimap, which colours its rows apart.
  const QSize size(460, 300);
  for (const Case& c : cases) {
    Fixture f(text, size, CodeEditorParams{.colors = nightScheme()});
    colour(f.controller);
    const int top = int(f.editor->topOfLine(kTarget));
    f.editor->verticalScroll()->setValue(top);
    (void)onScreen(f.window);
    EXPECT_LT(f.controller.tokenizer()->linesTokenizedIncrementally(), 100) << c.what;
    EXPECT_GT(f.editor->rowsDrawnPlain(), 0) << c.what;
    if (c.line >= 0) {
      const qsizetype at = f.controller.lineStart(c.line);
      f.controller.replace(at, at, QString::fromLatin1(c.insert));
      f.controller.notifyNow();
    }

    // Coloured from the top before its first paint.
    Fixture other(f.controller.text(), size, CodeEditorParams{.colors = nightScheme()});
    colour(other.controller);
    other.editor->verticalScroll()->setValue(top);
    for (qsizetype i = 0; i <= kTarget + 20; ++i) (void)other.controller.lineTokens(i);
    other.controller.setSelection(f.controller.selection());
    other.controller.notifyNow();
    const QImage coloured = other.window.grab().toImage();
    EXPECT_TRUE(testing_support::waitUntil([&] {
      const QImage shown = onScreen(f.window);
      return shown == coloured.convertToFormat(shown.format());
    })) << c.what;
  }
}

}  // namespace
