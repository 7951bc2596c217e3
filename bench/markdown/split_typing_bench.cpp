// Typing in a Markdown tab's split mode on a 1 MB document: each keystroke reaches the code
// editor and the preview beside it, which re-parses, keeps the views of unchanged blocks and
// lays out again. Beside it the editor alone, and cmark parsing and rendering the same text
// (what a preview that renders the whole document per keystroke would pay at least).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <chrono>

#include "editor/code_controller.h"
#include "editor_view/code_editor.h"
#include "look/colors.h"
#include "look/theme.h"
#include "markdown_view/md_preview.h"
#include "markdown_view/split_panes.h"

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

void typeInto(benchmark::State& state, CodeController& controller) {
  qsizetype at = controller.text().indexOf(QLatin1String("\n\n"), controller.length() / 2);
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    controller.replace(at, at, QStringLiteral("a"));
    ++at;
    settle();
    state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
  }
}

void BM_KeystrokeSplit(benchmark::State& state) {
  CodeController controller(document(), SyntaxTheme(), 2);
  auto* editor = new CodeEditor(&controller, nullptr, CodeEditorParams{.wordWrap = true, .minimap = false});
  MarkdownPreviewParams p;
  p.colors = nightScheme();
  p.editable = true;
  auto* preview = new MarkdownPreview(&controller, p);
  SplitPanes panes(editor, preview, 0.5, nullptr, nightScheme());
  panes.resize(1400, 900);
  panes.show();
  settle();
  state.counters["blocks"] = double(preview->blocks().size());
  typeInto(state, controller);
  state.counters["views made"] = double(preview->viewsMade());
}
BENCHMARK(BM_KeystrokeSplit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_KeystrokeEditorAlone(benchmark::State& state) {
  CodeController controller(document(), SyntaxTheme(), 2);
  CodeEditor editor(&controller, nullptr, CodeEditorParams{.wordWrap = true, .minimap = false});
  editor.resize(697, 900);
  editor.show();
  settle();
  typeInto(state, controller);
}
BENCHMARK(BM_KeystrokeEditorAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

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

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  loadApplicationFonts();
  applyTheme(app, nightScheme().toThemeData());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
