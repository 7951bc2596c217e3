// The explorer over one expanded folder of N entries (listed in the model, so no disk is read):
// the rebuild that every change of the window model runs, and a frame of the list at rest and
// while it scrolls. The rebuild grows with N; a frame must not, since only the rows in view
// are laid out and painted.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>

#include "../support/bench_model.h"
#include "../support/widgets_main.h"
#include "ui/docks/explorer_tree.h"
#include "workbench/app_state.h"
#include "workspace/fs_io.h"

namespace {

struct Window : bench::Model {
  std::unique_ptr<ExplorerTree> tree;

  explicit Window(int entries) {
    makeApp();
    const QString root = QStringLiteral("/work/project");
    app->fs = std::make_shared<IoFs>(root);
    QList<FsEntry> top{{root + "/node_modules", "node_modules", true}, {root + "/src", "src", true}};
    QList<FsEntry> many;
    many.reserve(entries);
    for (int i = 0; i < entries; ++i) {
      const QString name = QStringLiteral("module-%1.js").arg(i, 6, 10, QChar(u'0'));
      many.append({root + "/node_modules/" + name, name, false});
    }
    app->listings.insert(root, top);
    app->listings.insert(root + "/node_modules", many);
    app->expanded = {root, root + "/node_modules"};
    tree = std::make_unique<ExplorerTree>(*app, ExplorerTreeHooks{}, timers.factory());
    tree->resize(300, 800);
    tree->show();
    QCoreApplication::processEvents();
  }
  void frame(QImage& into) {
    QPainter p(&into);
    tree->viewport()->render(&p);
  }
};

void BM_ExplorerRefresh(benchmark::State& state) {
  Window w(int(state.range(0)));
  for (auto _ : state) w.tree->refresh();
  state.counters["rows"] = double(w.tree->rows().size());
}
BENCHMARK(BM_ExplorerRefresh)->Arg(5000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_ExplorerFrame(benchmark::State& state) {
  Window w(int(state.range(0)));
  QImage image(w.tree->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) w.frame(image);
  state.counters["painted"] = double(w.tree->paintedRows());
}
BENCHMARK(BM_ExplorerFrame)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

// One row further down per frame, through the middle of the list.
void BM_ExplorerScrollFrame(benchmark::State& state) {
  Window w(int(state.range(0)));
  QImage image(w.tree->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  QScrollBar* bar = w.tree->verticalScrollBar();
  bar->setValue(bar->maximum() / 2);
  for (auto _ : state) {
    bar->setValue(bar->value() + w.tree->rowHeight());
    w.frame(image);
  }
}
BENCHMARK(BM_ExplorerScrollFrame)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench::runWidgetBenchmarks(argc, argv); }
