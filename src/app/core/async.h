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
}  // namespace detail

template <typename T>
class SharedCompletion {
  struct State : detail::CompletionStateBase {
    std::optional<T> value;
  };

 public:
  SharedCompletion() : state_(std::make_shared<State>()) {}

  bool isDone() const { return state_->done; }
  bool hasError() const { return state_->done && state_->error; }

  void complete(T value) {
    if (state_->done) return;
    state_->value = std::move(value);
    state_->done = true;
    state_->resumeAllLater(state_);
  }
  void fail(std::exception_ptr error) {
    if (state_->done) return;
    state_->error = std::move(error);
    state_->done = true;
    state_->resumeAllLater(state_);
  }

  struct Awaiter {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
    T await_resume() {
      if (state->error) std::rethrow_exception(state->error);
      return *state->value;
    }
  };
  // co_await completion.wait(): the value, or the failure rethrown.
  Awaiter wait() const { return Awaiter{state_}; }

 private:
  std::shared_ptr<State> state_;
};

template <>
class SharedCompletion<void> {
  using State = detail::CompletionStateBase;

 public:
  SharedCompletion() : state_(std::make_shared<State>()) {}
  bool isDone() const { return state_->done; }
  bool hasError() const { return state_->done && state_->error; }
  void complete() {
    if (state_->done) return;
    state_->done = true;
    state_->resumeAllLater(state_);
  }
  void fail(std::exception_ptr error) {
    if (state_->done) return;
    state_->error = std::move(error);
    state_->done = true;
    state_->resumeAllLater(state_);
  }
  struct Awaiter {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
    void await_resume() {
      if (state->error) std::rethrow_exception(state->error);
    }
  };
  Awaiter wait() const { return Awaiter{state_}; }

 private:
  std::shared_ptr<State> state_;
};
