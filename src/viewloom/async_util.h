#pragma once
// One-shot results on the event loop. Waiters resume in a later loop turn,
// never inside complete(), so a completing caller is not re-entered.
#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

namespace viewloom {

template <typename T>
class Completer {
  struct State {
    std::optional<T> value;
    std::vector<std::coroutine_handle<>> waiters;
  };

 public:
  Completer() : state_(std::make_shared<State>()) {}
  bool isCompleted() const { return state_->value.has_value(); }
  void complete(T value) {
    if (state_->value) return;
    state_->value = std::move(value);
    auto handles = std::move(state_->waiters);
    state_->waiters.clear();
    for (auto h : handles) {
      auto keep = state_;
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [h, keep] { h.resume(); }, Qt::QueuedConnection);
    }
  }
  struct Awaiter {
    std::shared_ptr<State> state;
    bool await_ready() const noexcept { return state->value.has_value(); }
    void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
    T await_resume() { return *state->value; }
  };
  Awaiter wait() const { return Awaiter{state_}; }

 private:
  std::shared_ptr<State> state_;
};

// co_await nextLoopTurn(): resumes after the events already queued.
struct NextLoopTurn {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
  }
  void await_resume() const noexcept {}
};
inline NextLoopTurn nextLoopTurn() { return {}; }

}  // namespace viewloom
