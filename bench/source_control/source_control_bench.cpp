// The Source Control view over a status of N changed files (half staged): the rebuild that
// every notification of the window model runs, and a frame of the change list at rest and
// while it scrolls. The rebuild grows with N; a frame must not, since only the rows in view
// are laid out and painted. Then the view after a status of 10,000 untracked files (a
// rebuild and its frame; the goal is one frame, 16 ms), and the diff page of a 100,000-line
// file with one line in a hundred changed: open to its first frame beside `git diff
// --no-index` of the same two texts, and a page of scrolling.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>

#include "../support/bench_model.h"
#include "../support/widgets_main.h"
#include "support/workbench/fake_services.h"
#include "ui/docks/source_control_view.h"
#include "ui/pages/diff_page.h"
#include "workbench/app_state.h"
#include "workspace/fs_io.h"

namespace {

struct Window : bench::Model {
  std::unique_ptr<SourceControlView> view;

  explicit Window(int changes, bool untracked = false) {
    makeApp();
    app->fs = std::make_shared<IoFs>(QStringLiteral("/work/project"));
    app->gitBackend = std::make_shared<FakeGitBackend>(QStringLiteral("git"));
    GitStatus status;
    status.branch = QStringLiteral("main");
    status.changes.reserve(changes);
    for (int i = 0; i < changes; ++i) {
      GitChange c;
      c.path = QStringLiteral("src/module-%1/file-%2.ts").arg(i / 100).arg(i, 6, 10, QChar(u'0'));
      c.kind = untracked || i % 3 == 0 ? ChangeKind::untracked : ChangeKind::modified;
      c.staged = !untracked && i % 2 == 0;
      status.changes.append(c);
    }
    app->gitStatus = std::move(status);
    view = std::make_unique<SourceControlView>(*app);
    view->resize(300, 900);
    view->show();
    QCoreApplication::processEvents();
  }
  void frame(QImage& into) {
    QPainter p(&into);
    view->changeList()->viewport()->render(&p);
  }
};

// What a status refresh costs the view: AppState notifies, the view rebuilds.
void BM_SourceControlRebuild(benchmark::State& state) {
  Window w(int(state.range(0)));
  for (auto _ : state) {
    w.app->notify();
    QCoreApplication::processEvents();
  }
  state.counters["rows"] = double(w.view->changeList()->rows().size());
}
BENCHMARK(BM_SourceControlRebuild)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_SourceControlFrame(benchmark::State& state) {
  Window w(int(state.range(0)));
  QImage image(w.view->changeList()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) w.frame(image);
  state.counters["painted"] = double(w.view->changeList()->paintedRows());
}
BENCHMARK(BM_SourceControlFrame)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// One row further down per frame, through the middle of the list.
void BM_SourceControlScrollFrame(benchmark::State& state) {
  Window w(int(state.range(0)));
  ChangeList* list = w.view->changeList();
  QImage image(list->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  QScrollBar* bar = list->verticalScrollBar();
  bar->setValue(bar->maximum() / 2);
  for (auto _ : state) {
    bar->setValue(bar->value() + list->rowHeight());
    w.frame(image);
  }
}
BENCHMARK(BM_SourceControlScrollFrame)->Arg(1000)->Arg(20000)->Unit(benchmark::kMillisecond);

// A status read that finds 10,000 new untracked files: the model notifies, the view
// rebuilds and paints its first frame.
void BM_SourceControlUntrackedStatus(benchmark::State& state) {
  Window w(0);
  GitStatus status;
  status.branch = QStringLiteral("main");
  for (int i = 0; i < int(state.range(0)); ++i) {
    GitChange c;
    c.path = QStringLiteral("build/out-%1/gen-%2.o").arg(i / 100).arg(i, 6, 10, QChar(u'0'));
    c.kind = ChangeKind::untracked;
    status.changes.append(c);
  }
  QImage image(w.view->changeList()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    state.PauseTiming();
    w.app->gitStatus = GitStatus();
    w.app->notify();
    QCoreApplication::processEvents();
    state.ResumeTiming();
    w.app->gitStatus = status;
    w.app->notify();
    QCoreApplication::processEvents();
    w.frame(image);
  }
  state.counters["rows"] = double(w.view->changeList()->rows().size());
}
BENCHMARK(BM_SourceControlUntrackedStatus)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The committed text of one file, for the diff page.
class CommittedBackend : public FakeGitBackend {
 public:
  explicit CommittedBackend(QString text) : FakeGitBackend(QStringLiteral("git")), text_(std::move(text)) {}
  QCoro::Task<std::optional<QString>> committedText(QString) override {
    std::optional<QString> copy = text_;
    co_return copy;
  }

 private:
  QString text_;
};

// 100,000 lines with one in a hundred changed, spread through the file; the committed text
// and the current one on disk, both also as files for git.
struct LongDiff {
  QTemporaryDir dir;
  QString oldText;
  QString newText;
  LongDiff() {
    QStringList a, b;
    for (int i = 0; i < 100000; ++i) {
      a << QStringLiteral("line %1 of a long generated source file;").arg(i);
      b << (i % 100 == 50 ? QStringLiteral("edited line %1").arg(i) : a.last());
    }
    oldText = a.join('\n') + '\n';
    newText = b.join('\n') + '\n';
    for (const auto& [name, text] : {std::pair(QStringLiteral("old.txt"), oldText), std::pair(QStringLiteral("f.txt"), newText)}) {
      QFile f(dir.filePath(name));
      if (!f.open(QIODevice::WriteOnly)) std::abort();
      f.write(text.toUtf8());
    }
  }
  static const LongDiff& get() {
    static const LongDiff diff;
    return diff;
  }
};

struct DiffWindow : bench::Model {
  DiffTab tab{QStringLiteral("f.txt")};
  DiffWindow() {
    makeApp();
    app->fs = std::make_shared<IoFs>(QDir::cleanPath(LongDiff::get().dir.path()));
    app->gitBackend = std::make_shared<CommittedBackend>(LongDiff::get().oldText);
  }
  // A page opened and shown until its listing paints the first frame.
  std::unique_ptr<DiffPage> open(QImage& image) {
    auto page = std::make_unique<DiffPage>(*app, tab);
    page->resize(1000, 800);
    page->show();
    while (page->shows() == DiffPage::Shows::loading) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    if (image.size() != page->listing()->viewport()->size())
      image = QImage(page->listing()->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    page->listing()->viewport()->render(&p);
    return page;
  }
};

void BM_DiffPageOpen_100kLines1Percent(benchmark::State& state) {
  DiffWindow w;
  QImage image;
  for (auto _ : state) {
    std::unique_ptr<DiffPage> page = w.open(image);
    state.PauseTiming();
    if (page->shows() != DiffPage::Shows::listing) state.SkipWithError("the page did not list the changes");
    page.reset();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DiffPageOpen_100kLines1Percent)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GitDiffNoIndex_100kLines1Percent(benchmark::State& state) {
  const LongDiff& in = LongDiff::get();
  for (auto _ : state) {
    QProcess git;
    git.start("git", {"-c", "core.quotepath=off", "diff", "--no-index", "--no-color", "--",
                      in.dir.filePath("old.txt"), in.dir.filePath("f.txt")});
    git.waitForFinished(-1);
    if (git.exitCode() != 1) state.SkipWithError("git diff did not report a difference");
    benchmark::DoNotOptimize(git.readAllStandardOutput());
  }
}
BENCHMARK(BM_GitDiffNoIndex_100kLines1Percent)->Unit(benchmark::kMillisecond)->UseRealTime();

// A page further down per frame, through the middle of the listing.
void BM_DiffPageScrollPage(benchmark::State& state) {
  DiffWindow w;
  QImage image;
  std::unique_ptr<DiffPage> page = w.open(image);
  DiffListing* listing = page->listing();
  QScrollBar* bar = listing->verticalScrollBar();
  bar->setValue(bar->maximum() / 3);
  for (auto _ : state) {
    bar->setValue(bar->value() + listing->viewport()->height());
    QPainter p(&image);
    listing->viewport()->render(&p);
  }
  state.counters["painted"] = double(listing->paintedLines());
}
BENCHMARK(BM_DiffPageScrollPage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return bench::runWidgetBenchmarks(argc, argv); }
