/*
 * Tests the coroutine helpers: a result that many waiters can share, a pause until a later turn of
 * the event loop, and a way to start a task that nobody awaits. The tests start tasks, check what
 * has happened before the loop runs, then let it turn and check again. Failures of detached tasks
 * are observed through a captured Qt log or through a sink function.
 */
#include "asynckit/async.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <stdexcept>

#include "support/event_loop.h"

using asynckit::SharedCompletion;
using testing_support::run;
using testing_support::waitUntil;

namespace {
// The completion is taken by value, so the coroutine holds its own copy while suspended. The id is
// logged after the wait, so a waiter that gets an exception leaves no entry.
QCoro::Task<int> awaitIt(SharedCompletion<int> c, QList<int>* log, int id) {
  const int v = co_await c.wait();
  log->append(id);
  co_return v;
}

QCoro::Task<void> awaitVoid(SharedCompletion<void> c, int* resumed) {
  co_await c.wait();
  ++*resumed;
}

// Collects the kit's warnings while it lives.
class WarningCapture {
 public:
  WarningCapture() {
    lines().clear();
    previous_ = qInstallMessageHandler(&WarningCapture::handle);
  }
  // Message handlers apply to the whole process, so the previous one is put back.
  ~WarningCapture() { qInstallMessageHandler(previous_); }
  // Static because Qt takes a plain function pointer as handler, which cannot carry an object.
  static QStringList& lines() {
    static QStringList captured;
    return captured;
  }

 private:
  // Keeps warnings of this one category; other messages are dropped while a capture lives.
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg && QLatin1String(context.category) == QLatin1String("velmora.async"))
      lines().append(text);
  }
  QtMessageHandler previous_;
};
}  // namespace

TEST(SharedCompletion, ResumesEveryWaiterInALaterTurn) {
  SharedCompletion<int> c;
  QList<int> log;
  // QCoro tasks start when called, so both are already suspended in wait() when complete() runs.
  auto t1 = awaitIt(c, &log, 1);
  auto t2 = awaitIt(c, &log, 2);
  c.complete(42);
  EXPECT_TRUE(log.isEmpty());  // not resumed inside complete()
  EXPECT_EQ(run(std::move(t1)), 42);
  EXPECT_EQ(run(std::move(t2)), 42);
  EXPECT_EQ(log, (QList<int>{1, 2}));
  // A waiter that comes after completion gets the value at once.
  EXPECT_EQ(run(awaitIt(c, &log, 3)), 42);
  c.complete(7);  // a second completion is ignored
  EXPECT_EQ(run(awaitIt(c, &log, 4)), 42);
}

TEST(SharedCompletion, FailureReachesEveryWaiterInALaterTurn) {
  SharedCompletion<int> c;
  QList<int> log;
  auto t1 = awaitIt(c, &log, 1);
  auto t2 = awaitIt(c, &log, 2);
  c.fail(std::make_exception_ptr(std::runtime_error("boom")));
  c.complete(1);  // too late: the failure stands
  EXPECT_TRUE(c.hasError());
  // The one stored exception is thrown anew in each waiter, including the one below that arrives
  // after the failure.
  EXPECT_THROW(run(std::move(t1)), std::runtime_error);
  EXPECT_THROW(run(std::move(t2)), std::runtime_error);
  EXPECT_THROW(run(awaitIt(c, &log, 3)), std::runtime_error);
  EXPECT_TRUE(log.isEmpty());
}

TEST(SharedCompletion, VoidFormSharesOneResultAcrossCopies) {
  SharedCompletion<void> c;
  SharedCompletion<void> copy = c;
  int resumed = 0;
  auto t1 = awaitVoid(c, &resumed);
  auto t2 = awaitVoid(copy, &resumed);
  // Completing through one copy reaches the waiter on the other, because the copies share their
  // state.
  copy.complete();
  EXPECT_TRUE(c.isDone());
  EXPECT_EQ(resumed, 0);
  EXPECT_TRUE(waitUntil([&] { return resumed == 2; }));
  EXPECT_FALSE(c.hasError());
}

TEST(NextLoopTurn, ResumesAfterTheEventsAlreadyQueued) {
  QList<QString> order;
  // Queued before the task starts, so it is already ahead of the task's continuation in the event
  // queue.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&] { order.append("queued"); }, Qt::QueuedConnection);
  // The list is passed as an argument, not captured: the lambda object is gone after this
  // statement, while parameters live in the coroutine's own frame across the suspension.
  auto task = [](QList<QString>* order) -> QCoro::Task<void> {
    order->append("before");
    co_await asynckit::nextLoopTurn();
    order->append("after");
  }(&order);
  EXPECT_EQ(order, QList<QString>({"before"}));
  EXPECT_TRUE(waitUntil([&] { return order.size() == 3; }));
  EXPECT_EQ(order, QList<QString>({"before", "queued", "after"}));
}

TEST(Detach, LogsWhatATaskNobodyAwaitsThrows) {
  struct Row {
    const char* name;
    std::function<QCoro::Task<void>()> body;
    QString expected;
  };
  const std::vector<Row> rows = {
      {"a std::exception after a suspension",
       []() -> QCoro::Task<void> {
         co_await asynckit::nextLoopTurn();
         throw std::runtime_error("disk full");
       },
       "saving the file failed: disk full"},
      {"anything else, before the first suspension",
       []() -> QCoro::Task<void> {
         // An int has no what(), so the expected message ends without a colon and reason. The
         // co_return after it is never reached, but it makes the lambda a coroutine; otherwise the
         // throw would escape before detach gets a task.
         throw 42;
         co_return;
       },
       "saving the file failed"},
  };
  for (const Row& row : rows) {
    WarningCapture capture;
    asynckit::detach(row.body(), QStringLiteral("saving the file"));
    EXPECT_TRUE(waitUntil([] { return !WarningCapture::lines().isEmpty(); })) << row.name;
    EXPECT_EQ(WarningCapture::lines(), QStringList({row.expected})) << row.name;
  }
}

TEST(Detach, SaysNothingWhenTheTaskSucceeds) {
  WarningCapture capture;
  bool finished = false;
  asynckit::detach(
      [](bool* finished) -> QCoro::Task<int> {
        co_await asynckit::nextLoopTurn();
        *finished = true;
        co_return 1;
      }(&finished),
      QStringLiteral("counting"));
  EXPECT_TRUE(waitUntil([&] { return finished; }));
  // Gives a warning that arrives late the chance to be captured before the check.
  QCoreApplication::processEvents();
  EXPECT_TRUE(WarningCapture::lines().isEmpty());
}

namespace {
// Global because the sink is set as a plain function and cannot capture a local list.
QStringList sunk;
void sinkInto(const QString& what, std::exception_ptr error) {
  try {
    // An exception_ptr gives no direct access to its exception; rethrowing it is the way to reach
    // what().
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    sunk << what + ": " + e.what();
  }
}
}  // namespace

TEST(Detach, HandsFailuresToTheSinkTheApplicationSet) {
  WarningCapture capture;
  sunk.clear();
  asynckit::setFailureSink(&sinkInto);
  asynckit::detach(
      []() -> QCoro::Task<void> {
        co_await asynckit::nextLoopTurn();
        throw std::runtime_error("no space");
      }(),
      QStringLiteral("writing the log"));
  EXPECT_TRUE(waitUntil([] { return !sunk.isEmpty(); }));
  // The sink outlasts a test, so it is cleared before the checks.
  asynckit::setFailureSink(nullptr);
  EXPECT_EQ(sunk, QStringList({"writing the log: no space"}));
  // A failure handed to the sink is not logged as well.
  EXPECT_TRUE(WarningCapture::lines().isEmpty());
}
