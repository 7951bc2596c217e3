// The conversation's heavy entries: a command card holding 100,000 output lines, built and
// painted inside a scrolling list, beside a QPlainTextEdit holding the same lines; and a reply
// that streams, one chunk of about 70 characters at a time onto 5 KB and onto 50 KB, to the
// repainted frame with the list at its newest line; and a long reply built and painted, as
// selecting its card does, beside a QPlainTextEdit of the same text. In the agents panel
// itself: 10,000 tool calls arriving one a loop turn, with the longest turn, beside a
// QPlainTextEdit taking the same lines; and a card with a 10 MB reply selected again after
// another, beside a stack of two QPlainTextEdits switching to the one with the same text.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <memory>

#include "../../tests/app/workbench/workbench_fixture.h"
#include "../../tests/app/workbench/workspace_fixture.h"
#include "agents/agent_model.h"
#include "agents/engine.h"
#include "agents/tasks.h"
#include "support/event_loop.h"
#include "ui/agents/agents_view.h"
#include "ui/agents/conversation_cards.h"
#include "ui/agents/reply.h"

namespace {

QStringList outputLines(int n) {
  QStringList out;
  out.reserve(n);
  for (int i = 0; i < n; ++i)
    out.append(i % 7 == 0 ? QStringLiteral("ok %1 - parser handles case %1").arg(i)
                          : QStringLiteral("  test %1 ... passed in 0.%2 s").arg(i).arg(i % 97));
  return out;
}

// What a list of the conversation holds: a view in a scroll area of the panel's size.
QScrollArea* inList(QWidget* view) {
  auto* area = new QScrollArea;
  area->setWidgetResizable(true);
  area->setWidget(view);
  area->resize(380, 700);
  return area;
}

double builtAndPainted(const std::function<QWidget*()>& make) {
  QElapsedTimer t;
  t.start();
  std::unique_ptr<QScrollArea> area(inList(make()));
  area->show();
  (void)QTest::qWaitForWindowExposed(area.get());
  area->repaint();
  return t.nsecsElapsed() / 1e6;
}

void BM_CommandCardOf100000Lines(benchmark::State& state) {
  Workbench w;
  auto command = std::make_shared<AgentCommand>();
  command->command = QStringLiteral("make test");
  command->output = outputLines(100000);
  command->exitCode = 0;
  for (auto _ : state) {
    const double ms = builtAndPainted([&] { return new CommandCard(*w.app, command); });
    state.SetIterationTime(ms / 1e3);
  }
}

void BM_PlainTextEditOf100000Lines(benchmark::State& state) {
  const QString text = outputLines(100000).join(u'\n');
  for (auto _ : state) {
    const double ms = builtAndPainted([&] {
      auto* edit = new QPlainTextEdit;
      edit->setReadOnly(true);
      edit->setPlainText(text);
      return edit;
    });
    state.SetIterationTime(ms / 1e3);
  }
}

// One chunk more of a reply already `state.range(0)` bytes long, to the repainted frame.
void BM_ReplyChunk(benchmark::State& state) {
  Workbench w;
  const QString paragraph = QStringLiteral(
      "The tokenizer copied each line twice; `next_token` now slices the buffer instead, and the tests pass.\n\n");
  QString text;
  while (text.size() < state.range(0)) text += paragraph;
  auto* reply = new Reply(*w.app, text, 13.5);
  std::unique_ptr<QScrollArea> area(inList(reply));
  area->show();
  (void)QTest::qWaitForWindowExposed(area.get());
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
  area->repaint();
  const QString chunk = QStringLiteral("More words stream in from the agent, one small piece after the other, ");
  for (auto _ : state) {
    QElapsedTimer t;
    t.start();
    text += chunk;
    reply->setText(text);
    // The controller notifies and the preview rebuilds on the next loop turns.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    // The conversation stays at its newest line, where the reply grows.
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    area->repaint();
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
  }
}

}  // namespace

QString longReply(qsizetype bytes) {
  const QString paragraph = QStringLiteral(
      "The tokenizer copied each line twice; `next_token` now slices the buffer instead, and the tests pass.\n\n");
  QString text;
  text.reserve(bytes + paragraph.size());
  while (text.size() < bytes) text += paragraph;
  return text;
}

// A reply of `state.range(0)` bytes built and painted, as selecting its card does.
void BM_ReplyBuilt(benchmark::State& state) {
  Workbench w;
  const QString text = longReply(state.range(0));
  for (auto _ : state) {
    const double ms = builtAndPainted([&] { return new Reply(*w.app, text, 13.5); });
    state.SetIterationTime(ms / 1e3);
  }
}

void BM_PlainTextEditOfReply(benchmark::State& state) {
  const QString text = longReply(state.range(0));
  for (auto _ : state) {
    const double ms = builtAndPainted([&] {
      auto* edit = new QPlainTextEdit;
      edit->setReadOnly(true);
      edit->setPlainText(text);
      return edit;
    });
    state.SetIterationTime(ms / 1e3);
  }
}

namespace {

// The agents panel over a real project folder, with cards whose sessions the bench fills.
struct Panel {
  Folder folder;
  Workbench w;
  std::unique_ptr<AgentsView> view;
  Panel() {
    testing_support::run(w.app->openWorkspace(folder.fs()));
    (void)testing_support::waitUntil([&] { return w.app->tasks().loaded(); });
    view = std::make_unique<AgentsView>(*w.app, false, nullptr);
    view->resize(380, 800);
    view->show();
    (void)QTest::qWaitForWindowExposed(view.get());
    settle();
  }
  void settle() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
  }
  AgentTask& card(const QString& title, QList<AgentItemPtr> items, bool busy) {
    AgentEngine& engine = w.app->agents();
    AgentTask& t = w.app->tasks().create(title, QStringLiteral("manual"), title);
    AgentSession* s = engine.newSession(QStringLiteral("claude-code"), std::nullopt, false, std::nullopt);
    s->items = std::move(items);
    s->busy = busy;
    for (const auto& kept : engine.sessions())
      if (kept.get() == s) t.session = kept;
    t.column = TaskColumn::working;
    return t;
  }
};

// One loop turn as a stream delivers it: the event, the notify, the frame.
double turn(const std::function<void()>& event) {
  QElapsedTimer t;
  t.start();
  event();
  QCoreApplication::processEvents();
  return t.nsecsElapsed() / 1e6;
}

void BM_ToolCallsArriveInThePanel(benchmark::State& state) {
  const int calls = int(state.range(0));
  for (auto _ : state) {
    Panel p;
    AgentTask& task = p.card(QStringLiteral("Many calls"), {}, true);
    p.w.app->tasks().select(task);
    p.settle();
    AgentSession* s = task.session.get();
    QElapsedTimer all;
    all.start();
    double longest = 0;
    for (int i = 0; i < calls; ++i) {
      longest = std::max(longest, turn([&] {
        auto step = std::make_shared<AgentStep>();
        step->toolId = QString::number(i);
        step->icon = QStringLiteral("document");
        step->text = QStringLiteral("Read src/module_%1.py").arg(i);
        s->items.append(step);
        s->status = step->text;
        p.w.app->agents().notify();
      }));
    }
    state.SetIterationTime(all.nsecsElapsed() / 1e9);
    state.counters["longest_turn_ms"] = longest;
  }
}

void BM_PlainTextEditTakesTheSameLines(benchmark::State& state) {
  const int calls = int(state.range(0));
  for (auto _ : state) {
    QPlainTextEdit edit;
    edit.setReadOnly(true);
    edit.resize(380, 800);
    edit.show();
    (void)QTest::qWaitForWindowExposed(&edit);
    QElapsedTimer all;
    all.start();
    double longest = 0;
    for (int i = 0; i < calls; ++i)
      longest = std::max(longest, turn([&] { edit.appendPlainText(QStringLiteral("Read src/module_%1.py").arg(i)); }));
    state.SetIterationTime(all.nsecsElapsed() / 1e9);
    state.counters["longest_turn_ms"] = longest;
  }
}

// Selecting the card of a long reply again, after another card, to the painted frame.
void BM_ReplyCardSelectedAgain(benchmark::State& state) {
  Panel p;
  auto reply = std::make_shared<AgentReply>();
  reply->text = longReply(state.range(0));
  AgentTask& other = p.card(QStringLiteral("Other"), {}, false);
  AgentTask& big = p.card(QStringLiteral("Long reply"), {reply}, false);
  TaskBoard& board = p.w.app->tasks();
  board.select(big);
  p.settle();
  for (auto _ : state) {
    board.select(other);
    p.settle();
    QElapsedTimer t;
    t.start();
    board.select(big);
    p.settle();
    p.view->repaint();
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
  }
}

void BM_PlainTextEditShownAgain(benchmark::State& state) {
  QStackedWidget stack;
  auto* other = new QPlainTextEdit;
  auto* big = new QPlainTextEdit;
  big->setReadOnly(true);
  big->setPlainText(longReply(state.range(0)));
  stack.addWidget(other);
  stack.addWidget(big);
  stack.resize(380, 800);
  stack.show();
  (void)QTest::qWaitForWindowExposed(&stack);
  for (auto _ : state) {
    stack.setCurrentWidget(other);
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    QElapsedTimer t;
    t.start();
    stack.setCurrentWidget(big);
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    stack.repaint();
    state.SetIterationTime(t.nsecsElapsed() / 1e9);
  }
}

}  // namespace

BENCHMARK(BM_ToolCallsArriveInThePanel)->Arg(2'000)->Arg(10'000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PlainTextEditTakesTheSameLines)->Arg(2'000)->Arg(10'000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReplyCardSelectedAgain)->Arg(10'000'000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainTextEditShownAgain)->Arg(10'000'000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReplyBuilt)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PlainTextEditOfReply)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CommandCardOf100000Lines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainTextEditOf100000Lines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReplyChunk)->Arg(5000)->Arg(50000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);
