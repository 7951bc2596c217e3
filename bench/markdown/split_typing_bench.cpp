// Typing in a Markdown tab's split mode on a 1 MB document: each keystroke reaches the code
// editor and the preview beside it, which re-parses from the changed block, keeps the views of
// unchanged blocks and lays out again. Beside it the editor alone, and cmark parsing and
// rendering the same text (what a preview that renders the whole document per keystroke would
// pay at least). Then a keystroke in the preview's in-place editor on that document, opening
// it to its first frame, the line anchors over 10,000 blocks and the file picker's search test
// over 5,000 paths. Last, a table of 20,000 rows x 10 columns and one of 35,000 x 20: opened to
// the first frame (with the peak memory of the opening) and typed into in its header row, each
// beside the same bytes in a plain-text editor; and the first opened in the in-place grid
// editor by a click on a cell in its middle, and typed into there (its first keystroke, which
// writes the table padded, apart).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <chrono>
#include <malloc.h>

#include "../support/widgets_main.h"
#include "editor/code_controller.h"
#include "ui/editor/code_editor.h"
#include "look/colors.h"
#include "look/theme.h"
#include "ui/markdown_preview/md_live.h"
#include "ui/markdown_preview/md_pickers.h"
#include "ui/markdown_preview/md_preview.h"
#include "ui/markdown_preview/md_table_editor.h"
#include "ui/markdown_preview/split_panes.h"

#include <QKeyEvent>
#include <QRandomGenerator>
#include <QScrollBar>

namespace {

// The Markdown documentation on this machine, repeated to 1 MB.
const QString& document() {
  static const QString text = [] {
    QByteArray all;
    QDirIterator it("/usr/share/doc", {"*.md", "*.markdown"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QFile f(it.next());
      if (f.open(QIODevice::ReadOnly)) all += f.readAll() + "\n\n";
    }
    if (all.isEmpty()) all = "# Title\n\nSome *text* with `code` and [a link](x.md).\n\n- item\n- [ ] task\n\n";
    QByteArray out;
    while (out.size() < 1024 * 1024) out += all;
    out.truncate(1024 * 1024);
    return QString::fromUtf8(out);
  }();
  return text;
}

void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Types "a" at `at`, one keystroke an iteration, each timed to the settled frame.
void typeAt(benchmark::State& state, CodeController& controller, qsizetype at) {
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    controller.replace(at, at, QStringLiteral("a"));
    ++at;
    settle();
    state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
  }
}

void typeInto(benchmark::State& state, CodeController& controller) {
  typeAt(state, controller, controller.text().indexOf(QLatin1String("\n\n"), controller.length() / 2));
}

// The code editor beside the preview, as a Markdown tab's split mode shows them.
struct Split {
  CodeEditor* editor;
  MarkdownPreview* preview;
  SplitPanes panes;
  static MarkdownPreviewParams params() {
    MarkdownPreviewParams p;
    p.colors = nightScheme();
    p.editable = true;
    return p;
  }
  explicit Split(CodeController& controller)
      : editor(new CodeEditor(&controller, nullptr, CodeEditorParams{.wordWrap = true, .minimap = false})),
        preview(new MarkdownPreview(&controller, params())),
        panes(editor, preview, 0.5, nullptr, nightScheme()) {
    panes.resize(1400, 900);
    panes.show();
    settle();
  }
};

// The code editor alone, as wide as its pane in the split.
struct Alone {
  CodeEditor editor;
  explicit Alone(CodeController& controller)
      : editor(&controller, nullptr, CodeEditorParams{.wordWrap = true, .minimap = false}) {
    editor.resize(697, 900);
    editor.show();
    settle();
  }
};

void BM_KeystrokeSplit(benchmark::State& state) {
  CodeController controller(document(), SyntaxTheme(), 2);
  Split split(controller);
  state.counters["blocks"] = double(split.preview->blocks().size());
  typeInto(state, controller);
  state.counters["views made"] = double(split.preview->viewsMade());
}
BENCHMARK(BM_KeystrokeSplit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_KeystrokeEditorAlone(benchmark::State& state) {
  CodeController controller(document(), SyntaxTheme(), 2);
  Alone alone(controller);
  typeInto(state, controller);
}
BENCHMARK(BM_KeystrokeEditorAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// One line of 100,000 "> " (a quote nested deeper than the parser follows, the rest plain
// text), typed into at its end and in view in both panes, beside the same line in the editor
// alone.
const QString& quoteLine() {
  static const QString text = QStringLiteral("> ").repeated(100000) + u'\n';
  return text;
}

void BM_KeystrokeSplitQuoteLine(benchmark::State& state) {
  CodeController controller(quoteLine(), SyntaxTheme(), 2);
  Split split(controller);
  typeAt(state, controller, controller.lineEnd(0));
}
BENCHMARK(BM_KeystrokeSplitQuoteLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_KeystrokeEditorAloneQuoteLine(benchmark::State& state) {
  CodeController controller(quoteLine(), SyntaxTheme(), 2);
  Alone alone(controller);
  typeAt(state, controller, controller.lineEnd(0));
}
BENCHMARK(BM_KeystrokeEditorAloneQuoteLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// A minified file's one line of 200,000 "xy", wrapped, typed into at its start: within the
// part of the line that is drawn, so that part is laid out again at each keystroke.
void BM_KeystrokeEditorAloneMinifiedLineStart(benchmark::State& state) {
  CodeController controller(QStringLiteral("xy").repeated(200000) + u'\n', SyntaxTheme(), 2);
  Alone alone(controller);
  typeAt(state, controller, 0);
}
BENCHMARK(BM_KeystrokeEditorAloneMinifiedLineStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The same two with the typed line in view: the editor scrolled to it and the preview to its
// block, as the split view's scroll sync puts them, so the preview lays the block out anew.
qsizetype typedLine(CodeController& controller) {
  return controller.lineAt(controller.text().indexOf(QLatin1String("\n\n"), controller.length() / 2));
}

void BM_KeystrokeSplitInView(benchmark::State& state) {
  CodeController controller(document(), SyntaxTheme(), 2);
  Split split(controller);
  CodeEditor* editor = split.editor;
  MarkdownPreview* preview = split.preview;
  const qsizetype line = typedLine(controller);
  editor->verticalScroll()->setValue(int(editor->topOfLine(double(line))));
  preview->verticalScroll()->setValue(int(preview->columnTop() + preview->offsetForLine(double(line))));
  settle();
  typeInto(state, controller);
  state.counters["blocks"] = double(preview->blocks().size());
  state.counters["views made"] = double(preview->viewsMade());
}
BENCHMARK(BM_KeystrokeSplitInView)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_KeystrokeEditorAloneInView(benchmark::State& state) {
  CodeController controller(document(), SyntaxTheme(), 2);
  Alone alone(controller);
  CodeEditor& editor = alone.editor;
  editor.verticalScroll()->setValue(int(editor.topOfLine(double(typedLine(controller)))));
  settle();
  typeInto(state, controller);
}
BENCHMARK(BM_KeystrokeEditorAloneInView)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_CmarkRenderSameDocument(benchmark::State& state) {
  const QString cmark = QStandardPaths::findExecutable(QStringLiteral("cmark"));
  if (cmark.isEmpty()) {
    state.SkipWithError("cmark is not installed");
    return;
  }
  const QByteArray bytes = document().toUtf8();
  for (auto _ : state) {
    QProcess p;
    p.start(cmark, {});
    p.waitForStarted();
    QElapsedTimer t;
    t.start();
    p.write(bytes);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
  }
}
BENCHMARK(BM_CmarkRenderSameDocument)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_KeystrokeInPlace(benchmark::State& state) {
  CodeController controller(document(), SyntaxTheme(), 2);
  MarkdownPreviewParams p;
  p.colors = nightScheme();
  p.editable = true;
  MarkdownPreview preview(&controller, p);
  preview.resize(900, 900);
  preview.show();
  settle();
  // A paragraph in the middle of the document.
  const int middle = int(preview.blocks().size() / 2);
  int index = middle;
  while (index < preview.blocks().size() && preview.blocks()[index].kind != MdBlockKind::paragraph) ++index;
  preview.editAt(preview.blocks()[index].start);
  settle();
  MdLiveField* field = preview.editorField();
  if (!field) {
    state.SkipWithError("no in-place editor");
    return;
  }
  field->setFocus();
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(field, &press);
    settle();
    state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
  }
  state.counters["blocks"] = double(preview.blocks().size());
}
BENCHMARK(BM_KeystrokeInPlace)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_OpenToFirstFrame(benchmark::State& state) {
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    CodeController controller(document(), SyntaxTheme(), 2);
    MarkdownPreviewParams p;
    p.colors = nightScheme();
    p.editable = true;
    MarkdownPreview preview(&controller, p);
    preview.resize(900, 900);
    preview.show();
    QCoreApplication::processEvents();
    (void)preview.grab(QRect(0, 0, 900, 900));
    state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
  }
}
BENCHMARK(BM_OpenToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A jump from the top to the middle of the opened document (a link at a line, the editor's
// find, the scroll sync) to the next frame: the blocks there are laid out on the way.
void BM_JumpToTheMiddle(benchmark::State& state) {
  for (auto _ : state) {
    CodeController controller(document(), SyntaxTheme(), 2);
    MarkdownPreviewParams p;
    p.colors = nightScheme();
    p.editable = true;
    MarkdownPreview preview(&controller, p);
    preview.resize(900, 900);
    preview.show();
    QCoreApplication::processEvents();
    (void)preview.grab(QRect(0, 0, 900, 900));
    const double line = double(controller.lineCount() / 2);
    QElapsedTimer t;
    t.start();
    preview.verticalScroll()->setValue(int(preview.columnTop() + preview.offsetForLine(line)));
    QCoreApplication::processEvents();
    (void)preview.grab(QRect(0, 0, 900, 900));
    state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
  }
}
BENCHMARK(BM_JumpToTheMiddle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_OffsetForLine10000Blocks(benchmark::State& state) {
  QString text;
  for (int i = 0; i < 10000; ++i) text += QStringLiteral("Paragraph %1 of the document.\n\n").arg(i);
  CodeController controller(text, SyntaxTheme(), 2);
  MarkdownPreviewParams p;
  p.colors = nightScheme();
  p.editable = true;
  MarkdownPreview preview(&controller, p);
  preview.resize(900, 900);
  preview.show();
  settle();
  QRandomGenerator rng(7);
  double sum = 0;
  for (auto _ : state) sum += preview.offsetForLine(rng.bounded(20000.0));
  benchmark::DoNotOptimize(sum);
  state.counters["blocks"] = double(preview.blocks().size());
}
BENCHMARK(BM_OffsetForLine10000Blocks)->Unit(benchmark::kMillisecond);

void BM_PathMatches5000(benchmark::State& state) {
  QStringList paths;
  QRandomGenerator rng(3);
  const QStringList parts{"src", "app", "ui", "markdown", "tests", "lib", "docs", "assets", "core", "view"};
  for (int i = 0; i < 5000; ++i) {
    QStringList segs;
    for (int k = 0; k < 1 + int(rng.bounded(4)); ++k) segs << parts[int(rng.bounded(int(parts.size())))];
    segs << QStringLiteral("file_%1.md").arg(i);
    paths << segs.join('/');
  }
  const QStringList queries{"mark", "src/view", "ui/fl12", "docs/", "xyz"};
  for (auto _ : state) {
    int hits = 0;
    for (const QString& q : queries)
      for (const QString& path : paths) hits += pathMatches(path, q);
    benchmark::DoNotOptimize(hits);
  }
  state.counters["paths"] = 5000;
  state.counters["queries"] = double(queries.size());
}
BENCHMARK(BM_PathMatches5000)->Unit(benchmark::kMillisecond);

// A table of `rows` rows of `columns` cells of a short word and a number.
QString tableText(int rows, int columns) {
  static const QStringList words{"alpha", "b",  "gamma", "delta", "eps",    "zeta",    "eta",
                                 "theta", "io", "kappa", "mu",    "lambda", "omicron", "sigma"};
  QRandomGenerator rng(11);
  QString out;
  const auto row = [&](auto cell) {
    for (int c = 0; c < columns; ++c) out += QStringLiteral("| ") + cell(c) + u' ';
    out += QStringLiteral("|\n");
  };
  row([](int c) { return QStringLiteral("Col %1").arg(c); });
  row([](int) { return QStringLiteral("---"); });
  for (int r = 0; r < rows; ++r)
    row([&](int) { return words[int(rng.bounded(int(words.size())))] + QString::number(rng.bounded(100)); });
  return out;
}

const QString& tableOf(const benchmark::State& state) {
  static QHash<int, QString> made;
  const int key = int(state.range(0)) * 100 + int(state.range(1));
  auto it = made.find(key);
  if (it == made.end()) it = made.insert(key, tableText(int(state.range(0)), int(state.range(1))));
  return *it;
}

qint64 procStatus(const char* field) {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(field))
      return line.mid(qstrlen(field) + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
  return 0;
}

// The peak resident size while `open` runs, above what was resident before it (the heap's free
// pages are given back and the kernel's high-water mark is reset first).
template <typename Open>
double peakMegabytes(Open open) {
  malloc_trim(0);
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  if (clear.open(QIODevice::WriteOnly)) clear.write("5");
  clear.close();
  const qint64 before = procStatus("VmRSS:");
  open();
  return double(procStatus("VmHWM:") - before) / 1e6;
}

// Opening the table as a Markdown tab's preview shows it, to its first frame.
void BM_TableOpenPreview(benchmark::State& state) {
  const QString& text = tableOf(state);
  double peak = 0;
  for (auto _ : state) {
    QElapsedTimer t;
    peak = std::max(peak, peakMegabytes([&] {
      t.start();
      CodeController controller(text, SyntaxTheme(), 2);
      MarkdownPreview preview(&controller, Split::params());
      preview.resize(900, 900);
      preview.show();
      QCoreApplication::processEvents();
      (void)preview.grab(QRect(0, 0, 900, 900));
      state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    }));
  }
  state.counters["MB"] = double(text.toUtf8().size()) / 1e6;
  state.counters["peak MB"] = peak;
}
BENCHMARK(BM_TableOpenPreview)
    ->Args({20000, 10})
    ->Args({35000, 20})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The same bytes opened in a plain-text editor as a tab shows it.
void BM_TableOpenPlainText(benchmark::State& state) {
  const QString& text = tableOf(state);
  double peak = 0;
  for (auto _ : state) {
    QElapsedTimer t;
    peak = std::max(peak, peakMegabytes([&] {
      t.start();
      CodeController controller(text, SyntaxTheme(), 2);
      CodeEditor editor(&controller, nullptr, CodeEditorParams{});
      editor.resize(900, 900);
      editor.show();
      QCoreApplication::processEvents();
      (void)editor.grab(QRect(0, 0, 900, 900));
      state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    }));
  }
  state.counters["peak MB"] = peak;
}
BENCHMARK(BM_TableOpenPlainText)
    ->Args({20000, 10})
    ->Args({35000, 20})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A keystroke in the first header cell, the table in view in both panes of the split.
void BM_KeystrokeSplitTableHeader(benchmark::State& state) {
  CodeController controller(tableOf(state), SyntaxTheme(), 2);
  Split split(controller);
  typeAt(state, controller, 2);
  state.counters["views made"] = double(split.preview->viewsMade());
}
BENCHMARK(BM_KeystrokeSplitTableHeader)
    ->Args({20000, 10})
    ->Args({35000, 20})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

void BM_KeystrokeEditorAloneTableHeader(benchmark::State& state) {
  CodeController controller(tableOf(state), SyntaxTheme(), 2);
  Alone alone(controller);
  typeAt(state, controller, 2);
}
BENCHMARK(BM_KeystrokeEditorAloneTableHeader)
    ->Args({20000, 10})
    ->Args({35000, 20})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// A click on a cell in the middle of the table opens the in-place grid editor on the whole table,
// to its first frame; beside it the plain-text tab's opening of the same bytes above.
void BM_TableGridOpen(benchmark::State& state) {
  CodeController controller(tableOf(state), SyntaxTheme(), 2);
  MarkdownPreview preview(&controller, Split::params());
  preview.resize(900, 900);
  preview.show();
  settle();
  const qsizetype at = controller.text().indexOf(u'|', controller.length() / 2) + 2;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    preview.editAt(int(at));
    QCoreApplication::processEvents();
    (void)preview.grab(QRect(0, 0, 900, 900));
    state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    if (!preview.tableEditor()) {
      state.SkipWithError("no grid editor");
      return;
    }
    preview.stopEditing(true);
    settle();
  }
}
BENCHMARK(BM_TableGridOpen)->Args({20000, 10})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A click on a cell in the middle of the table: the grid editor's field, or none (the
// benchmark then stops with an error).
QWidget* openGridMidTable(benchmark::State& state, const CodeController& controller, MarkdownPreview& preview) {
  preview.editAt(int(controller.text().indexOf(u'|', controller.length() / 2) + 2));
  settle();
  MdTableEditor* grid = preview.tableEditor();
  if (!grid || !grid->field()) {
    state.SkipWithError("no grid editor");
    return nullptr;
  }
  return grid->field();
}

// A keystroke in that cell of the grid editor, to the settled frame; beside it a keystroke in the
// header row of the plain-text editor above.
void BM_TableGridKeystroke(benchmark::State& state) {
  CodeController controller(tableOf(state), SyntaxTheme(), 2);
  MarkdownPreview preview(&controller, Split::params());
  preview.resize(900, 900);
  preview.show();
  settle();
  QWidget* field = openGridMidTable(state, controller, preview);
  if (!field) return;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(field, &press);
    settle();
    state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
  }
  if (MdTableEditor* grid = preview.tableEditor()) state.counters["rows"] = double(grid->rows());
}
BENCHMARK(BM_TableGridKeystroke)->Args({20000, 10})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The first keystroke in a cell of the grid editor, as the tab's split shows it (the code editor
// beside the preview), to the settled frame: the first change writes the whole table anew in its
// padded form, so the document takes a replace of the table's size. Each iteration opens the
// grid again on the unpadded table.
void BM_TableGridFirstKeystroke(benchmark::State& state) {
  for (auto _ : state) {
    CodeController controller(tableOf(state), SyntaxTheme(), 2);
    Split split(controller);
    QWidget* field = openGridMidTable(state, controller, *split.preview);
    if (!field) return;
    QElapsedTimer t;
    t.start();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(field, &press);
    settle();
    state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
  }
}
BENCHMARK(BM_TableGridFirstKeystroke)->Args({20000, 10})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The same cell typed into and erased in turn, so that it stays narrower than its column: the
// written table changes in that row alone.
void BM_TableGridKeystrokeInItsColumn(benchmark::State& state) {
  CodeController controller(tableOf(state), SyntaxTheme(), 2);
  MarkdownPreview preview(&controller, Split::params());
  preview.resize(900, 900);
  preview.show();
  settle();
  QWidget* field = openGridMidTable(state, controller, preview);
  if (!field) return;
  bool erase = false;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    QKeyEvent press(QEvent::KeyPress, erase ? Qt::Key_Backspace : Qt::Key_A, Qt::NoModifier,
                    erase ? QString() : QStringLiteral("a"));
    QCoreApplication::sendEvent(field, &press);
    settle();
    state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    erase = !erase;
  }
}
BENCHMARK(BM_TableGridKeystrokeInItsColumn)
    ->Args({20000, 10})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  return bench::runWidgetBenchmarks(argc, argv, {.look = bench::WidgetsMain::Look::night});
}
