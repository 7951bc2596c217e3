// The review views while agents stream: the file diff of 2,000, 10,000 and 20,000 lines with
// one change on a notify that changes nothing of it, beside recomputing the diff and colouring
// the whole draft as every notify would without the kept diff; a decision on the change to
// the repainted frame; a page of scrolling beside the code editor on the same text; and the
// review page on an engine notify with 50 pending files of 2,000 lines. Scrolling runs back to
// back and paced as a held Page Down. Every frame is painted
// for real, offscreen, with the TypeScript grammar.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <memory>
#include <vector>

#include "../../tests/app/workbench/workbench_fixture.h"
#include "../../tests/app/workbench/workspace_fixture.h"
#include "../support/scrolling.h"
#include "../support/typescript_lines.h"
#include "../support/widgets_main.h"
#include "agents/engine.h"
#include "editor/code_controller.h"
#include "ui/editor/code_editor.h"
#include "look/colors.h"
#include "look/theme.h"
#include "ui/agents/file_diff.h"
#include "ui/agents/review_page.h"
#include "workbench/editor_tab.h"

namespace {

QString typeScript(int lines, int offset = 0) {
  QString out;
  for (int i = 0; i < lines; ++i) {
    out += QString::fromLatin1(kTypeScriptLines[(i + offset) % std::size(kTypeScriptLines)])
               .replace(QLatin1String("%1"), QString::number(i));
    out += u'\n';
  }
  return out;
}

// The draft: one line in the middle changed.
QString changedOne(const QString& base) {
  QStringList lines = base.split(u'\n');
  const int at = int(lines.size()) / 2;
  lines[at] = QStringLiteral("  const agentWasHere = ") + QString::number(at) + QStringLiteral(";");
  return lines.join(u'\n');
}

// A window model over a real folder, with the TypeScript grammar for ".ts".
struct Window {
  Folder folder;
  Workbench w;
  AppState& app = *w.app;
  Window() {
    QFile grammar(QStringLiteral(VELMORA_SOURCE_DIR "/tests/fixtures/grammars/typescript.json"));
    grammar.open(QIODevice::ReadOnly);
    loadPackages(w.host, {{R"({"id":"ts","contributes":{"languages":[{"id":"typescript","extensions":[".ts"]}],
                            "grammars":[{"language":"typescript","scopeName":"source.ts","path":"ts.json"}]}})",
                           {{"ts.json", QString::fromUtf8(grammar.readAll())}}}});
    testing_support::run(app.openWorkspace(folder.fs()));
    app.tasks();
  }
  ProposedFilePtr draft(const QString& path, const QString& base, const QString& draft) {
    folder.write(path, base.toUtf8());
    auto file = std::make_shared<ProposedFile>();
    file->path = path;
    file->base = base;
    file->draft = draft;
    const int n = int(draft.count(u'\n')) + 1;
    for (int i = 0; i < n; ++i) file->lineAuthors.append(QStringLiteral("claude-code"));
    app.agents().drafts().set(path, file);
    return file;
  }
};

using bench::percentiles;

struct Review {
  Window window;
  AgentReviewTab tab{QStringLiteral("src/big.ts"), std::nullopt, QStringLiteral("claude-code")};
  std::unique_ptr<AgentReviewPage> page;
  ProposedFilePtr file;
  explicit Review(int lines) {
    const QString base = typeScript(lines);
    file = window.draft(QStringLiteral("src/big.ts"), base, changedOne(base));
    page = std::make_unique<AgentReviewPage>(window.app, tab);
    page->resize(1200, 800);
    page->show();
    (void)QTest::qWaitForWindowExposed(page.get());
    page->repaint();
  }
  // Shows the change, as the user sees it before deciding.
  void toTheChange() {
    QScrollBar* bar = page->diff()->body()->verticalScrollBar();
    bar->setValue(page->diff()->view()->barTop(0) - 200);
    page->repaint();
  }
};

// An engine notify that changes nothing of the shown file: the page looks again.
void BM_DiffOnAnUnrelatedNotify(benchmark::State& state) {
  Review review(int(state.range(0)));
  review.toTheChange();
  std::vector<double> ms;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    review.window.app.agents().notifyNow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::Timer);
    review.page->refresh();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    const double elapsed = t.nsecsElapsed() / 1e6;
    ms.push_back(elapsed);
    state.SetIterationTime(elapsed / 1e3);
  }
  percentiles(state, std::move(ms));
}

// What each notify would cost if the diff were made anew: the line diff and the whole
// draft coloured (rows not counted).
void BM_DiffRemadeOnEveryNotify(benchmark::State& state) {
  Window window;
  const QString base = typeScript(int(state.range(0)));
  const QString draft = changedOne(base);
  const std::shared_ptr<Grammar> grammar = reviewGrammar(window.app, QStringLiteral("a.ts"));
  QTextCharFormat format;
  for (auto _ : state) {
    QList<DiffLine> lines = diffLines(base, draft);
    QList<StyledSpan> spans = highlightLines(draft, grammar, nightScheme().syntax(), format);
    benchmark::DoNotOptimize(lines.size() + spans.size());
  }
}

// Accept on the change's bar to the page showing the file decided, repainted.
void BM_HunkDecisionToFrame(benchmark::State& state) {
  Review review(int(state.range(0)));
  const QString base = review.file->base, draft = review.file->draft;
  std::vector<double> ms;
  for (auto _ : state) {
    state.PauseTiming();
    review.file->base = base;
    review.file->draft = draft;
    review.file->state = ChangeState::pending;
    review.file->undo.reset();
    review.window.folder.write(QStringLiteral("src/big.ts"), base.toUtf8());
    if (!review.window.app.agents().drafts().find(review.file->path))
      review.window.app.agents().drafts().set(review.file->path, review.file);
    review.page->refresh();
    review.toTheChange();
    state.ResumeTiming();
    QElapsedTimer t;
    t.start();
    review.page->diff()->view()->press(0, QStringLiteral("Accept"));
    while (review.file->state == ChangeState::pending) QCoreApplication::processEvents();
    review.page->refresh();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    const double elapsed = t.nsecsElapsed() / 1e6;
    ms.push_back(elapsed);
    state.SetIterationTime(elapsed / 1e3);
  }
  percentiles(state, std::move(ms));
}

// A page of scrolling, the diff beside the code editor on the draft.
struct Scrolled {
  virtual ~Scrolled() = default;
  virtual QScrollBar* bar() = 0;
  virtual QWidget* surface() = 0;
};
struct DiffScroll : Scrolled {
  Review review;
  explicit DiffScroll(int lines) : review(lines) {}
  QScrollBar* bar() override { return review.page->diff()->body()->verticalScrollBar(); }
  QWidget* surface() override { return review.page->diff()->body()->viewport(); }
};
struct EditorScroll : Scrolled {
  Window window;
  CodeController controller;
  QWidget frame;
  CodeEditor* editor;
  explicit EditorScroll(int lines) : controller(changedOne(typeScript(lines)), nightScheme().syntax(), 2) {
    controller.setGrammar(reviewGrammar(window.app, QStringLiteral("a.ts")));
    frame.resize(1200, 800);
    editor = new CodeEditor(&controller, nullptr, CodeEditorParams{.colors = nightScheme(), .minimap = false}, &frame);
    editor->resize(1200, 800);
    frame.show();
    (void)QTest::qWaitForWindowExposed(&frame);
  }
  QScrollBar* bar() override { return editor->verticalScroll(); }
  QWidget* surface() override { return reinterpret_cast<QWidget*>(editor->textArea()); }
};

// `paceMs` 0 leaves no time between frames; otherwise the loop runs until that long after each
// frame began, as between the repeats of a held Page Down, and only the frame is timed.
template <typename V, int paceMs = 0>
void BM_PageOfScrolling(benchmark::State& state) {
  V view(int(state.range(0)));
  view.surface()->repaint();
  QScrollBar* bar = view.bar();
  bar->setValue(bar->maximum() / 3);
  view.surface()->repaint();
  percentiles(state, bench::pagesOfScrolling(state, bar, paceMs));
}

// The review page with 50 pending files of 2,000 lines on an engine notify.
void BM_ReviewPageOnANotifyWith50Files(benchmark::State& state) {
  Window window;
  for (int i = 0; i < 50; ++i) {
    const QString base = typeScript(2000, i);
    window.draft(QStringLiteral("src/f%1.ts").arg(i, 2, 10, QChar(u'0')), base, changedOne(base));
  }
  AgentReviewTab tab{QStringLiteral("src/f00.ts"), std::nullopt, QStringLiteral("claude-code")};
  AgentReviewPage page(window.app, tab);
  page.resize(1200, 800);
  page.show();
  (void)QTest::qWaitForWindowExposed(&page);
  page.repaint();
  std::vector<double> ms;
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    window.app.agents().notifyNow();
    page.refresh();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    const double elapsed = t.nsecsElapsed() / 1e6;
    ms.push_back(elapsed);
    state.SetIterationTime(elapsed / 1e3);
  }
  percentiles(state, std::move(ms));
}

BENCHMARK(BM_DiffOnAnUnrelatedNotify)->Arg(2000)->Arg(10000)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_DiffRemadeOnEveryNotify)->Arg(2000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HunkDecisionToFrame)->Arg(2000)->Arg(10000)->Arg(20000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK_TEMPLATE(BM_PageOfScrolling, DiffScroll)->Name("PageOfScrolling/FileDiff")->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK_TEMPLATE(BM_PageOfScrolling, EditorScroll)->Name("PageOfScrolling/CodeEditor")->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK_TEMPLATE(BM_PageOfScrolling, DiffScroll, 40)->Name("PageOfScrolling/FileDiff/paced")->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK_TEMPLATE(BM_PageOfScrolling, EditorScroll, 40)->Name("PageOfScrolling/CodeEditor/paced")->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_ReviewPageOnANotifyWith50Files)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
  return bench::runWidgetBenchmarks(argc, argv, {.look = bench::WidgetsMain::Look::night});
}
