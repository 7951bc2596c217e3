// Keystrokes in a workbench window's C++ tab while clangd serves it, started by the window
// from a package that contributes it: each key to its painted frame, with the changes,
// diagnostics, semantic colours and completions flowing. Beside the same keys with no
// server. Each frame is painted for real, offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTest>
#include <algorithm>
#include <memory>
#include <vector>

#include "../support/bench_loop.h"
#include "../support/bench_window.h"
#include "../support/widgets_main.h"
#include "editor/code_controller.h"
#include "ui/editor/code_editor.h"
#include "lsp/lsp_manager.h"
#include "support/event_loop.h"
#include "support/workbench/host_packages.h"
#include "workbench/app_state_lsp.h"

namespace {

QByteArray readAll(const QString& path) {
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  return f.readAll();
}

// About 3,000 lines of C++ whose names clangd resolves across the file.
QByteArray cppSource() {
  QByteArray out = "#include <string>\n#include <vector>\n\n";
  for (int i = 0; i < 150; ++i) {
    const QByteArray n = QByteArray::number(i);
    out += "struct Item" + n + " {\n  int count = " + n + ";\n  std::string name;\n  std::vector<int> values;\n";
    out += "  int total() const {\n    int sum = count;\n    for (int v : values) sum += v;\n    return sum;\n  }\n};\n\n";
    out += "int use" + n + "(const Item" + n + "& item) {\n  Item" + n + " copy = item;\n";
    out += "  copy.values.push_back(" + n + ");\n  return copy.total() + int(copy.name.size());\n}\n\n";
  }
  out += "int main() {\n  Item0 first;\n  return use0(first);\n}\n";
  return out;
}

struct Window : bench::Window {
  CodeEditor* editor = nullptr;
  bool served = false;
  int frames = 0;

  explicit Window(bool clangd) {
    const QString root = dir.filePath("project");
    QDir().mkpath(root);
    QFile source(root + "/main.cpp");
    source.open(QIODevice::WriteOnly);
    source.write(cppSource());
    source.close();
    QFile commands(root + "/compile_commands.json");
    commands.open(QIODevice::WriteOnly);
    commands.write(QString(R"([{"directory": "%1", "file": "main.cpp", "command": "c++ -std=c++17 -c main.cpp"}])")
                       .arg(root)
                       .toUtf8());
    commands.close();
    if (clangd)
      loadPackages(host, {{QString::fromUtf8(readAll(VELMORA_SOURCE_DIR "/tests/fixtures/lsp-packages/servers/velmora-extension.json"))}});
    else
      testing_support::run(host.load(nullptr));
    AppStateServices services;
    if (clangd)
      services.lsp = [](AppState& a) { return makeLanguageServers(a); };
    else
      services.lsp = [this](AppState&) { return std::make_unique<LspManagerRef>(lsp); };
    services.terminals = &terminals;
    makeApp(std::move(services));
    show({1400, 900});
    testing_support::run(app->openFolderPath(root, false));
    testing_support::run(app->openFile(root + "/main.cpp", 1200));
    testing_support::waitUntil([&] { return screen->findChild<CodeEditor*>() != nullptr; });
    editor = screen->findChild<CodeEditor*>();
    if (clangd) served = testing_support::waitUntil([&] { return app->lsp->canComplete(root + "/main.cpp"); }, 60000);
    if (editor) {
      editor->focus();
      QObject::connect(editor, &CodeEditor::painted, [this] { ++frames; });
    }
    // Past the first colouring and clangd's first diagnostics.
    QTest::qWait(1500);
  }
  ~Window() {
    if (app && app->lsp) testing_support::run(app->lsp->stopAll());
  }
};

// Types "copy.values.size(); " and takes it back out, key by key, at a typist's pace.
void typeAndMeasure(benchmark::State& state, bool clangd) {
  if (clangd && QStandardPaths::findExecutable("clangd").isEmpty()) {
    state.SkipWithError("clangd is not installed");
    return;
  }
  Window w(clangd);
  if (!w.editor || (clangd && !w.served)) {
    state.SkipWithError(w.editor ? "clangd did not take the file" : "no editor in the window");
    return;
  }
  QWidget* surface = reinterpret_cast<QWidget*>(w.editor->textArea());
  const QString typed = QStringLiteral("copy.values.size(); ");
  std::vector<double> ms;
  int over = 0;
  w.frames = 0;
  for (auto _ : state) {
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 0; i < typed.size(); ++i) {
        QElapsedTimer t;
        t.start();
        if (pass == 0)
          QTest::keyClick(surface, typed.at(i).toLatin1());
        else
          QTest::keyClick(surface, Qt::Key_Backspace);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
        const double elapsed = t.nsecsElapsed() / 1e6;
        ms.push_back(elapsed);
        if (elapsed > 16) ++over;
        // What the server sends between two keys is handled, and painted, in between.
        QElapsedTimer pace;
        pace.start();
        while (pace.elapsed() < 80) {
          QElapsedTimer frame;
          frame.start();
          QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
          QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
          const double between = frame.nsecsElapsed() / 1e6;
          ms.push_back(between);
          if (between > 16) ++over;
        }
      }
      // Out of the completion list before taking the text back.
      QTest::keyClick(surface, Qt::Key_Escape);
    }
  }
  bench::percentiles(state, std::move(ms));
  state.counters["turns_over_16ms"] = over;
  state.counters["frames"] = w.frames;
}

void BM_KeystrokesWithClangdServing(benchmark::State& state) { typeAndMeasure(state, true); }
void BM_KeystrokesWithNoServer(benchmark::State& state) { typeAndMeasure(state, false); }
BENCHMARK(BM_KeystrokesWithClangdServing)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokesWithNoServer)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::runWidgetBenchmarks(argc, argv); }
