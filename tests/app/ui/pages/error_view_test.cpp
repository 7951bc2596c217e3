/*
 * Checks the view that stands in for a part that could not be built: what it shows, that the error
 * stays plain text, that a theme does not recolour it, and that buildOrError makes it and tells
 * the hook. The look of the text is read back from the text document as runs and compared with
 * expected runs. The stack given and the stack expected come from the same helper, so the cut to
 * eight lines is one range checked against another.
 */
#include "ui/pages/error_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTextBlock>
#include <QTextEdit>
#include <stdexcept>

#include "look/theme.h"
#include "support/gallery.h"

namespace {

// The runs of the view's text: each with its text, size, weight and colour.
struct TextRun {
  QString text;
  double points;
  int weight;
  QRgb color;
  bool operator==(const TextRun&) const = default;
};

// Neighbouring fragments stay apart only if size or colour differs; weight does not count for the
// join. Joined texts get a line feed between them, so a stack spread over several blocks comes
// back as one run that can equal lines(1, 8). An empty block has no fragments and leaves no trace.
QList<TextRun> runsOf(const ErrorView& view) {
  QList<TextRun> out;
  for (QTextBlock b = view.text()->document()->begin(); b.isValid(); b = b.next()) {
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment f = it.fragment();
      const QTextCharFormat c = f.charFormat();
      const TextRun run{f.text(), c.fontPointSize(), c.fontWeight(), c.foreground().color().rgba()};
      // A run spans blocks: fragments of one format are joined again.
      if (!out.isEmpty() && out.last().points == run.points && out.last().color == run.color)
        out.last().text += "\n" + run.text;
      else
        out.append(run);
    }
  }
  return out;
}

// Both ends are included: lines(1, 3) is "#1 frame\n#2 frame\n#3 frame", with no line feed at the
// end.
QString lines(int from, int to) {
  QStringList out;
  for (int i = from; i <= to; ++i) out.append(QStringLiteral("#%1 frame").arg(i));
  return out.join('\n');
}

TEST(ErrorView, ShowsTheTitleTheErrorAndAtMostEightStackLines) {
  struct Row {
    const char* what;
    std::optional<QString> stack;
    QString shownStack;  // empty: no third run
  };
  const Row rows[] = {
      {"no stack: two runs only", std::nullopt, ""},
      {"a short stack in full", lines(1, 3), lines(1, 3)},
      {"a long stack cut to eight lines", lines(1, 12), lines(1, 8)},
  };
  for (const Row& r : rows) {
    ErrorView view({"index out of range", r.stack, "editor"});
    QList<TextRun> expected{{"This view hit an error", 15, 700, 0xFFE7E9EC},
                            {"index out of range", 13, 400, 0xFFE0907A}};
    if (!r.shownStack.isEmpty()) expected.append({r.shownStack, 11, 400, 0xFF9AA0A8});
    const QList<TextRun> runs = runsOf(view);
    // The next two checks index the list, so a shorter one must stop the test here.
    ASSERT_GE(runs.size(), 2) << r.what;
    EXPECT_EQ(runs[0], expected[0]) << r.what;
    EXPECT_EQ(runs[1], expected[1]) << r.what;
    // Also compares the number of runs, so without a stack a stray third run fails.
    EXPECT_EQ(runs, expected) << r.what;
    EXPECT_EQ(view.text()->toPlainText(), ErrorView::textOf(view.record())) << r.what;
  }
}

TEST(ErrorView, TheErrorTextIsNeverMarkup) {
  ErrorView view({"<b>bold</b> &amp; <img src=x>", std::nullopt, "editor"});
  // Read as HTML, the tags would be gone from the plain text and "&amp;" would have become "&".
  EXPECT_TRUE(view.text()->toPlainText().contains("<b>bold</b> &amp; <img src=x>"));
}

TEST(ErrorView, KeepsItsOwnColoursUnderAnyTheme) {
  // The day theme: a light palette and the theme's style sheet.
  applyTheme(*qApp, dayScheme().toThemeData());
  ErrorView view({"failed", std::nullopt, "editor"});
  view.resize(400, 200);
  const QImage shot = gallery::shot(&view);
  // Two opposite corners of the 400 by 200 view, where the background should show and not the
  // text.
  EXPECT_EQ(shot.pixel(2, 2), ErrorView::kBackground);
  EXPECT_EQ(shot.pixel(390, 190), ErrorView::kBackground);
  EXPECT_EQ(view.layoutDirection(), Qt::LeftToRight);
  EXPECT_TRUE(view.text()->isReadOnly());
  EXPECT_TRUE(view.text()->textInteractionFlags() & Qt::TextSelectableByMouse);
  gallery::Sheet sheet("error_view", 0xFF000000);
  ErrorView withStack({"std::out_of_range: index 7 of 3", lines(1, 12), "editor"});
  withStack.resize(480, 320);
  sheet.add("with a stack", gallery::shot(&withStack));
  sheet.save();
}

TEST(BuildOrError, AThrowingFactoryGivesTheErrorViewAndTheHookHearsOfIt) {
  QList<ViewErrorRecord> heard;
  // The setter returns the hook that was there, which is kept to be put back.
  const ViewErrorHook before = setViewErrorHook([&](const ViewErrorRecord& r) { heard.append(r); });
  QWidget parent;
  QWidget* ok = buildOrError(
      "logs", [](QWidget* p) { return new QWidget(p); }, &parent);
  QWidget* failed = buildOrError(
      "logs", [](QWidget*) -> QWidget* { throw std::runtime_error("no log file"); }, &parent);
  // Put back before the first ASSERT, which may leave the test early: the hook refers to the local
  // `heard`.
  setViewErrorHook(before);
  EXPECT_FALSE(qobject_cast<ErrorView*>(ok));
  auto* view = qobject_cast<ErrorView*>(failed);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->parentWidget(), &parent);
  // Exactly one record for two builds, so the factory that worked reported nothing.
  ASSERT_EQ(heard.size(), 1);
  EXPECT_EQ(heard[0].error, "no log file");
  EXPECT_EQ(heard[0].component, "logs");
}

}  // namespace
