#pragma once
// The async kit shared by the application and both packages: a result that
// several coroutines await, a wait for the next loop turn, and a way to start
// a task that nobody awaits without losing what it throws.
//
// Keeping an object alive across a co_await: after a suspension the object
// that started the coroutine may be gone, so no raw `this` survives one.
// An object owned by a shared_ptr holds itself in the frame:
//
//   QCoro::Task<void> Store::reload() {
//     auto self = shared_from_this();  // alive until the task ends
//     const QByteArray data = co_await readFile(path_);
//     parse(data);
//   }
//
// A QObject that can be deleted meanwhile checks a QPointer after every await:
//
//   QCoro::Task<void> Panel::refresh() {
//     QPointer<Panel> guard(this);
//     const QStringList rows = co_await model_->load();
//     if (!guard) co_return;
//     show(rows);
//   }
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QString>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace asynckit {

namespace detail {
// Resumes a coroutine from the event loop, after the events already queued.
inline void resumeLater(std::coroutine_handle<> h, std::shared_ptr<void> keep = nullptr) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [h, keep = std::move(keep)] { h.resume(); }, Qt::QueuedConnection);
}

struct CompletionStateBase {
  std::vector<std::coroutine_handle<>> waiters;
  std::exception_ptr error;
  bool done = false;

  void resumeAllLater(const std::shared_ptr<CompletionStateBase>& self) {
    auto handles = std::move(waiters);
    waiters.clear();
    // Holding `self` keeps the state alive until every waiter has run.
    for (auto h : handles) resumeLater(h, self);
  }
};

// What both forms share: the state, its queries and failing.
template <typename State>
class CompletionBase {
 public:
  bool isDone() const { return state_->done; }
  bool hasError() const { return state_->done && state_->error; }
  void fail(std::exception_ptr error) {
    if (state_->done) return;
    state_->error = std::move(error);
    state_->done = true;
    state_->resumeAllLater(state_);
  }

 protected:
  std::shared_ptr<State> state_ = std::make_shared<State>();

  void finish() {
    state_->done = true;
    state_->resumeAllLater(state_);
  }
  struct AwaiterBase {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
    void rethrowFailure() const {
      if (state->error) std::rethrow_exception(state->error);
    }
  };
};

template <typename T>
struct ValueState : CompletionStateBase {
  std::optional<T> value;
};

inline const QLoggingCategory& log() {
  static const QLoggingCategory category("velmora.async");
  return category;
}

using FailureSink = void (*)(const QString& what, std::exception_ptr error);
inline FailureSink& failureSink() {
  static FailureSink sink = nullptr;
  return sink;
}

template <typename T>
QCoro::Task<void> runLogged(QCoro::Task<T> task, QString what) {
  std::exception_ptr error;
  try {
    co_await std::move(task);
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) co_return;
  if (FailureSink sink = failureSink()) {
    sink(what, error);
    co_return;
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    qCWarning(log).noquote() << what << "failed:" << e.what();
  } catch (...) {
    qCWarning(log).noquote() << what << "failed";
  }
}
}  // namespace detail

// Where detach() reports what a task threw: the application points it at its
// own log at start, so such failures reach the log file. Without one they go
// to the velmora.async category. Null restores that.
inline void setFailureSink(detail::FailureSink sink) { detail::failureSink() = sink; }

// A result that several coroutines await (opening once, a start in flight).
// Waiters resume in a later loop turn, never inside complete() or fail(), so
// a caller that completes while holding state is not re-entered. Copies share
// one result; the first complete() or fail() wins.
template <typename T>
class SharedCompletion : public detail::CompletionBase<detail::ValueState<T>> {
  using Base = detail::CompletionBase<detail::ValueState<T>>;

 public:
  void complete(T value) {
    if (this->state_->done) return;
    this->state_->value = std::move(value);
    this->finish();
  }

  struct Awaiter : Base::AwaiterBase {
    T await_resume() {
      this->rethrowFailure();
      return *this->state->value;
    }
  };
  // co_await completion.wait(): the value, or the failure rethrown.
  Awaiter wait() const { return Awaiter{{this->state_}}; }
};

template <>
class SharedCompletion<void> : public detail::CompletionBase<detail::CompletionStateBase> {
 public:
  void complete() {
    if (state_->done) return;
    finish();
  }
  struct Awaiter : AwaiterBase {
    void await_resume() { rethrowFailure(); }
  };
  Awaiter wait() const { return Awaiter{{state_}}; }
};

// co_await nextLoopTurn(): resumes after the events already queued.
struct NextLoopTurn {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) { detail::resumeLater(h); }
  void await_resume() const noexcept {}
};
inline NextLoopTurn nextLoopTurn() { return {}; }

// Runs a task that nobody awaits to its end. QCoro drops what such a task
// throws; here it goes to the failure sink, or is logged (category
// velmora.async), with `what`, the words naming the job ("closing a popup"),
// and never reaches the event loop.
template <typename T>
void detach(QCoro::Task<T> task, QString what) {
  detail::runLogged(std::move(task), std::move(what));
}

}  // namespace asynckit
