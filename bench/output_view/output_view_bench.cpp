// `seq 1 1000000` from a real run into the output view, beside a QPlainTextEdit that keeps
// 20,000 blocks and takes the same program's output as it comes: the time until the last
// line is on screen, and the longest the event loop went without turning (a 1 ms timer's
// largest gap); and the problems view taking a list of 20,000 diagnostics and
// painting it. Then one line of 10 MB (`head -c 10000000 /dev/zero | tr '\0' x; echo`) beside
// the same x's as lines of 99 (`| fold -w 99`), both into the output view. Run under a
// display or with QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/notify.h"
#include "run/launcher.h"
#include "ui/docks/output_view.h"
#include "ui/docks/problems_view.h"
#include "ui/docks/run_model.h"

namespace {

// Stands in for the application around the two views: the views read sessions and problems from a
// stub model, and its notifier tells them when to look again. For a run, a coroutine starts the
// process and sets a flag at its end, while `drive` turns the event loop, polls that flag and
// takes the times. The flag, the model and the widget are locals of the measuring function, so the
// loop has to go on until the coroutine has finished with them. `main` takes the two sides of each
// comparison in turns and reports medians.
class Model : public RunViewModel {
 public:
  Notifier changes;
  QList<std::shared_ptr<RunSession>> list;
  Notifier& notifier() override { return changes; }
  TarnColors colors() const override { return nightScheme(); }
  double outputFontSize() const override { return 12; }
  QList<std::shared_ptr<RunSession>> sessions() const override { return list; }
  std::optional<RunnerContribution> runnerOf(const RunSession&) const override { return std::nullopt; }
  void run(const std::optional<RunnerContribution>&) override {}
  void stop() override {}
  void clearSessions() override {}
  void showSession(const std::shared_ptr<RunSession>&) override {}
  void openProblem(const Problem&) override {}
  QList<Problem> problemList;
  QList<Problem> problems() const override { return problemList; }
  bool languageServersRunning() const override { return false; }
  std::optional<RunActiveFile> activeFile() const override { return std::nullopt; }
  QList<RunnerContribution> runnersForActive() const override { return {}; }
  std::optional<QString> launcherLabel() const override { return QStringLiteral("this computer"); }
  void revealView(const QString&) override {}
  void openFile() override {}
};

// Coroutines of their own: a lambda's captures die with the temporary closure.
QCoro::Task<void> runSession(std::shared_ptr<RunSession> session, bool* ended) {
  co_await session->start();
  *ended = true;
}

// Declared ahead because `plain` starts it before its definition further down.
QCoro::Task<void> runInto(QPlainTextEdit* edit, LaunchSpec launch, bool* ended);

// Goes through `sh -c` because the commands are pipelines. The text is read as Latin-1.
LaunchSpec script(const char* text) {
  LaunchSpec launch;
  launch.command = QStringLiteral("sh");
  launch.args = {QStringLiteral("-c"), QString::fromLatin1(text)};
  return launch;
}

// The doubled backslash leaves `\0` for `tr`, which turns each zero byte into an x. The closing
// `echo` supplies the newline that ends the line.
LaunchSpec longLine() { return script("head -c 10000000 /dev/zero | tr '\\0' x; echo"); }
// 10,000,000 / 99 gives 101,010 full lines and a last one of 10 x's, which has no newline after
// it.
LaunchSpec shortLines() { return script("head -c 10000000 /dev/zero | tr '\\0' x | fold -w 99"); }

// `SEQ_N` in the environment replaces the count of a million, for a shorter or longer run.
LaunchSpec seq() {
  LaunchSpec launch;
  launch.command = QStringLiteral("seq");
  launch.args = {QStringLiteral("1"), qEnvironmentVariable("SEQ_N", QStringLiteral("1000000"))};
  return launch;
}

struct Outcome {
  double ms = 0;
  double stallMs = 0;
};

// Runs the loop until `done`, with a 1 ms ticker measuring the gaps between turns.
template <typename Done>
Outcome drive(Done done) {
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.nsecsElapsed();
  qint64 worst = 0;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  // A tick that comes late shows how long the loop was held up: ticks at 3 ms and 45 ms make a gap
  // of 42 ms. The ticks also wake the waiting loop below, so that `done` is asked again even when
  // no other event comes.
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    worst = std::max(worst, now - last);
    last = now;
  });
  ticker.start(1);
  while (!done()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  // One more turn for events still queued when `done` came true; its time is part of the total.
  QApplication::processEvents();
  return {clock.nsecsElapsed() / 1e6, worst / 1e6};
}

Outcome ours(LaunchSpec launch = seq(), int leastRows = 1000) {
  Model model;
  OutputView view(model);
  view.resize(900, 420);
  view.show();
  QApplication::processEvents();
  auto session = std::make_shared<RunSession>(localLauncher(), RunnerTraits{}, std::move(launch), QStringLiteral("seq"));
  // Passes the session's changes on to the model's notifier, connected before the run starts so
  // that its first change is forwarded too.
  QObject::connect(session.get(), &Notifier::changed, &model.changes, &Notifier::notify);
  model.list = {session};
  bool ended = false;
  auto task = runSession(session, &ended);
  // The end of the process is not enough: a notification may still be pending then, and stopping
  // there would leave the last output out of the time.
  Outcome o = drive([&] { return ended && !model.changes.notifyPending(); });
  view.repaint();
  // Too few rows give a warning on stderr, and the figures are returned all the same.
  if (view.list()->rowCount() < leastRows) std::fprintf(stderr, "ours: only %d rows\n", view.list()->rowCount());
  return o;
}

Outcome plain() {
  QPlainTextEdit edit;
  edit.setReadOnly(true);
  // Once the limit is reached, Qt drops blocks from the top as new ones are added, so the document
  // stays bounded through the million lines.
  edit.setMaximumBlockCount(20000);
  edit.setLineWrapMode(QPlainTextEdit::NoWrap);
  edit.resize(900, 420);
  edit.show();
  QApplication::processEvents();
  bool ended = false;
  auto task = runInto(&edit, seq(), &ended);
  Outcome o = drive([&] { return ended; });
  edit.repaint();
  return o;
}

QCoro::Task<void> runInto(QPlainTextEdit* edit, LaunchSpec launch, bool* ended) {
  std::shared_ptr<RunningProcess> process = co_await localLauncher()->start(std::move(launch));
  // With `edit` as the context object, the connection ends when the widget is destroyed.
  QObject::connect(process.get(), &RunningProcess::stdoutText, edit, [edit](const QString& text) {
    // A cursor of its own appends at the end wherever the widget's cursor stands; `moveCursor`
    // then scrolls the view to the new text.
    QTextCursor cursor(edit->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    edit->moveCursor(QTextCursor::End);
  });
  // Waits for the end of the output as well as the exit code, so that `ended` is not set on the
  // exit alone.
  co_await process->outputEnded();
  co_await process->exitCode();
  *ended = true;
}

// One refresh of the problems view over 20,000 problems, painted: the time of the turn.
double problemsRefresh(int round) {
  Model model;
  ProblemsView view(model);
  view.resize(900, 420);
  view.show();
  QApplication::processEvents();
  for (int i = 0; i < 20000; ++i) {
    Problem p;
    // Spreads the problems over 300 files, 66 or 67 in each.
    p.file = QStringLiteral("/work/project/src/file%1.cpp").arg(i % 300);
    p.line = i + 1 + round;
    p.column = 5;
    p.message = QStringLiteral("use of undeclared identifier 'name%1' (undeclared_var_use)").arg(i);
    p.source = QStringLiteral("clang");
    model.problemList.append(p);
  }
  // Started after the list is built, so the clock covers the notification and the paint but not
  // the making of the problems.
  QElapsedTimer clock;
  clock.start();
  model.changes.notifyNow();
  view.repaint();
  return clock.nsecsElapsed() / 1e6;
}

// Sorts its own copy, so the caller's order stays. An even count gives the upper of the two middle
// values: of four, the third smallest. The vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::vector<double> oursMs, oursStall, plainMs, plainStall;
  // Unbuffered, so a round's line appears as soon as it is done, even through a pipe.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // Read after `QApplication` is built, which takes Qt's own options such as `-platform` out of
  // `argv`.
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  for (int round = 0; round < rounds; ++round) {
    const Outcome a = ours();
    const Outcome b = plain();
    oursMs.push_back(a.ms);
    oursStall.push_back(a.stallMs);
    plainMs.push_back(b.ms);
    plainStall.push_back(b.stallMs);
    std::printf("round %d: output view %.0f ms (longest loop gap %.1f ms) | QPlainTextEdit %.0f ms (%.1f ms)\n",
                round + 1, a.ms, a.stallMs, b.ms, b.stallMs);
  }
  std::vector<double> refreshes;
  for (int round = 0; round < 9; ++round) refreshes.push_back(problemsRefresh(round));
  std::printf("problems view, refresh and paint of 20,000 problems: median %.2f ms, worst %.2f ms\n",
              median(refreshes), *std::max_element(refreshes.begin(), refreshes.end()));
  std::printf("median: output view %.0f ms, gap %.1f ms | QPlainTextEdit %.0f ms, gap %.1f ms\n", median(oursMs),
              median(oursStall), median(plainMs), median(plainStall));
  std::vector<double> longMs, longStall, shortMs, shortStall;
  // Half the rounds, but at least one: the default 5 gives 2, and the median of two is the larger.
  for (int round = 0; round < std::max(1, rounds / 2); ++round) {
    const Outcome a = ours(longLine(), 2);
    const Outcome b = ours(shortLines(), 1000);
    longMs.push_back(a.ms);
    longStall.push_back(a.stallMs);
    shortMs.push_back(b.ms);
    shortStall.push_back(b.stallMs);
    std::printf("round %d: one 10 MB line %.0f ms (longest loop gap %.1f ms) | 10 MB as lines of 99 %.0f ms (%.1f ms)\n",
                round + 1, a.ms, a.stallMs, b.ms, b.stallMs);
  }
  std::printf("median: one 10 MB line %.0f ms, gap %.1f ms | lines of 99 %.0f ms, gap %.1f ms\n", median(longMs),
              median(longStall), median(shortMs), median(shortStall));
  return 0;
}
