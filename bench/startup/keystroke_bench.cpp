// One keystroke in the active editor of a workbench window with 20 file tabs
// open: from the key press until the repaint it causes is done.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QPointer>
#include <memory>

#include "../support/bench_loop.h"
#include "../support/bench_window.h"
#include "../support/widgets_main.h"
#include "ui/editor/code_editor.h"
#include "workbench/editor_tab.h"

namespace {

// Counts the paints of a widget and of everything inside it.
class Paints : public QObject {
 public:
  // The filter sits on the application because one on the root alone would miss the paints
  // delivered to its children.
  explicit Paints(QWidget* root) : root_(root) { qApp->installEventFilter(this); }
  ~Paints() override { qApp->removeEventFilter(this); }
  int count = 0;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Paint && root_ && o->isWidgetType()) {
      auto* w = static_cast<QWidget*>(o);
      if (w == root_ || root_->isAncestorOf(w)) ++count;
    }
    // False lets the paint go on to its widget; the filter only counts.
    return false;
  }

 private:
  // Turns null if the widget is destroyed, and the filter then counts nothing instead of following
  // a dead pointer.
  QPointer<QWidget> root_;
};

struct Window : bench::Window {
  explicit Window(int tabs) {
    makeApp();
    QString text;
    for (int line = 0; line < 200; ++line)
      text += QStringLiteral("    int value%1 = compute(%1);\n").arg(line);
    for (int i = 0; i < tabs; ++i)
      app->addFileTab(QStringLiteral("/work/project/src/file%1.cpp").arg(i), text);
    show({1280, 720});
    settle();
  }
  static void settle() { bench::drainEvents(6); }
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
  // Focus may rest on another widget than the editor itself, and keys go to whichever holds it;
  // without a focus widget the editor gets them directly.
  QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : editor;
  Paints paints(editor);
  FileTab* tab = w.app->activeFile();
  const quint64 revisionBefore = tab->controller->revision();
  for (auto _ : state) {
    // Read before the press, so that a paint made while sendEvent is still running counts too.
    const int before = paints.count;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QCoreApplication::sendEvent(target, &release);
    QDeadlineTimer deadline(5000);
    // sendEvent returns once the key is handled, but a repaint asked for with update() is only
    // posted, so the event loop has to turn until the count moves. The first paint in the editor
    // or a child ends the step; after five seconds without one the benchmark stops with an error.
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

int main(int argc, char** argv) { return bench::runWidgetBenchmarks(argc, argv, {.onDisplay = true}); }
