// One keystroke in the active editor of a workbench window with 20 file tabs
// open: from the key press until the repaint it causes is done.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QWindow>
#include <memory>

#include "core/credentials.h"
#include "ui/editor/code_editor.h"
#include "state/preference_store.h"
#include "state/settings.h"
#include "support/workbench/fake_services.h"
#include "support/workbench/manual_timers.h"
#include "ui/shell/workbench.h"
#include "workbench/app_state.h"
#include "workbench/editor_tab.h"

namespace {

// Counts the paints of a widget and of everything inside it.
class Paints : public QObject {
 public:
  explicit Paints(QWidget* root) : root_(root) { qApp->installEventFilter(this); }
  ~Paints() override { qApp->removeEventFilter(this); }
  int count = 0;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint && root_ && o->isWidgetType()) {
      auto* w = static_cast<QWidget*>(o);
      if (w == root_ || root_->isAncestorOf(w)) ++count;
    }
    return false;
  }

 private:
  QPointer<QWidget> root_;
};

struct Window {
  QTemporaryDir dir;
  PreferenceStore store{dir.filePath("preferences.json")};
  MemoryCredentialStore credentials;
  Settings settings{store, credentials};
  ExtensionHost host;
  FakeLspManager lsp;
  FakeTerminalManager terminals;
  ManualTimers timers;
  std::unique_ptr<AppState> app;
  std::unique_ptr<Workbench> screen;

  explicit Window(int tabs) {
    AppStateServices services;
    services.lsp = [this](AppState&) { return std::make_unique<LspManagerRef>(lsp); };
    services.terminals = &terminals;
    services.timers = timers.factory();
    services.platformDark = [] { return true; };
    app = std::make_unique<AppState>(host, settings, std::move(services));
    QString text;
    for (int line = 0; line < 200; ++line)
      text += QStringLiteral("    int value%1 = compute(%1);\n").arg(line);
    for (int i = 0; i < tabs; ++i)
      app->addFileTab(QStringLiteral("/work/project/src/file%1.cpp").arg(i), text);
    screen = std::make_unique<Workbench>(*app);
    screen->resize(1280, 720);
    screen->show();
    // On a real display the window must be mapped and active before keys count.
    QDeadlineTimer mapped(5000);
    while (!(screen->windowHandle() && screen->windowHandle()->isExposed()) && !mapped.hasExpired())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    screen->activateWindow();
    settle();
  }
  static void settle() {
    for (int i = 0; i < 6; ++i) QCoreApplication::processEvents();
  }
};

void BM_KeystrokeRepaintWith20Tabs(benchmark::State& state) {
  Window w(20);
  const QString id = w.app->activeTab()->id();
  QWidget* editor = w.screen->editorFor(id);
  if (!editor) {
    state.SkipWithError("no live editor for the active tab");
    return;
  }
  editor->setFocus();
  Window::settle();
  QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : editor;
  Paints paints(editor);
  FileTab* tab = w.app->activeFile();
  const quint64 revisionBefore = tab->controller->revision();
  for (auto _ : state) {
    const int before = paints.count;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QCoreApplication::sendEvent(target, &release);
    QDeadlineTimer deadline(5000);
    while (paints.count == before) {
      if (deadline.hasExpired()) {
        state.SkipWithError("the keystroke painted nothing");
        return;
      }
      QCoreApplication::processEvents();
    }
  }
  // The keys must have typed: a repaint of something else proves nothing.
  if (tab->controller->revision() == revisionBefore) state.SkipWithError("the keystrokes typed nothing");
}
BENCHMARK(BM_KeystrokeRepaintWith20Tabs)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Velmora");
  QCoreApplication::setApplicationName("Velmora");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
