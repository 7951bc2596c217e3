#pragma once
// A result that several coroutines await (opening once, a start in flight).
// Waiters resume in a later loop turn, never inside complete() itself, so a
// caller that completes while holding state is not re-entered.
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QCoro/QCoroTask>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace detail {
struct CompletionStateBase {
  std::vector<std::coroutine_handle<>> waiters;
  std::exception_ptr error;
  bool done = false;

  void resumeAllLater(const std::shared_ptr<CompletionStateBase>& self) {
    auto handles = std::move(waiters);
    waiters.clear();
    for (auto h : handles) {
      // Holding `self` keeps the state alive until every waiter has run.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [h, self] { h.resume(); }, Qt::QueuedConnection);
    }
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
}  // namespace detail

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
