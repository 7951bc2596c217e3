#pragma once
// Helpers for running coroutines and waiting on the event loop inside tests.
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QString>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>

namespace testing_support {

// How long a test waits for an end state: one a sanitizer build on a busy
// eight-core machine reaches. A wait ends as soon as its state holds, so a
// passing test never pays for it; what is timed is measured in bench/.
inline constexpr int kEndStateMs = 60000;

// Runs the event loop until pred() holds or the timeout passes; returns pred().
// A short timeout is for waits that expect nothing to happen. An end state that
// never came names its wait, so a failure's log shows which one gave up.
inline bool waitUntil(const std::function<bool()>& pred, int timeoutMs = kEndStateMs,
                      std::source_location where = std::source_location::current()) {
  QDeadlineTimer deadline(timeoutMs);
  while (!pred()) {
    if (deadline.hasExpired()) {
      if (pred()) return true;
      if (timeoutMs >= kEndStateMs)
        std::fprintf(stderr, "waitUntil: no end state after %d ms at %s:%u\n", timeoutMs, where.file_name(),
                     unsigned(where.line()));
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
  }
  return true;
}

namespace detail {
template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::optional<T>* out, std::exception_ptr* error, bool* done,
                        QEventLoop* loop) {
  try {
    out->emplace(co_await std::move(task));
  } catch (...) {
    *error = std::current_exception();
  }
  *done = true;
  loop->quit();
}
inline QCoro::Task<void> driveVoid(QCoro::Task<void> task, std::exception_ptr* error, bool* done, QEventLoop* loop) {
  try {
    co_await std::move(task);
  } catch (...) {
    *error = std::current_exception();
  }
  *done = true;
  loop->quit();
}
}  // namespace detail

// Runs a task to completion on a nested event loop and returns its result; a
// failure inside the task is rethrown here (QCoro::waitFor hangs on one).
template <typename T>
T run(QCoro::Task<T>&& task) {
  QEventLoop loop;
  std::optional<T> out;
  std::exception_ptr error;
  bool done = false;
  auto driver = detail::drive<T>(std::move(task), &out, &error, &done, &loop);
  if (!done) loop.exec();
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}
inline void run(QCoro::Task<void>&& task) {
  QEventLoop loop;
  std::exception_ptr error;
  bool done = false;
  auto driver = detail::driveVoid(std::move(task), &error, &done, &loop);
  if (!done) loop.exec();
  if (error) std::rethrow_exception(error);
}

// The message of the failure of `task`, or "" when it succeeded. A UserError's
// what() is its sentence.
template <typename T>
QString failure(QCoro::Task<T>&& task) {
  try {
    run(std::move(task));
  } catch (const std::exception& e) {
    return QString::fromStdString(e.what());
  }
  return {};
}

// A task's outcome, for tasks that are left running while the test looks.
struct Outcome {
  bool done = false;
  std::exception_ptr error;
  QString errorText() const {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
      return QString::fromUtf8(e.what());
    }
    return {};
  }
};

inline QCoro::Task<void> track(QCoro::Task<void> task, std::shared_ptr<Outcome> outcome) {
  try {
    co_await std::move(task);
  } catch (...) {
    outcome->error = std::current_exception();
  }
  outcome->done = true;
}

}  // namespace testing_support
