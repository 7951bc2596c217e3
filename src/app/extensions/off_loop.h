#pragma once
// File work that would stall the window (unpacking thousands of files) runs
// on a pool thread; the coroutine resumes on the loop when it is done.
#include <QCoro/QCoroFuture>
#include <QPromise>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <optional>

#include "core/user_error.h"

// Throws UserError with the text of what `work` threw.
inline QCoro::Task<void> offLoop(std::function<void()> work) {
  const auto promise = std::make_shared<QPromise<std::optional<QString>>>();
  QFuture<std::optional<QString>> done = promise->future();
  promise->start();
  QThreadPool::globalInstance()->start([promise, work = std::move(work)] {
    std::optional<QString> failure;
    try {
      work();
    } catch (const std::exception& e) {
      failure = QString::fromUtf8(e.what());
    } catch (...) {
      failure = QStringLiteral("the file work failed");
    }
    promise->addResult(failure);
    promise->finish();
  });
  const std::optional<QString> failed = co_await done;
  if (failed) throw UserError(*failed);
}
