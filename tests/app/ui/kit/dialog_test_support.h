#pragma once
// Running a dialog's task while the test clicks and types into it.
#include <QCoro/QCoroTask>
#include <memory>
#include <optional>

#include "support/event_loop.h"
#include "ui/kit/dialog_frame.h"

namespace kit_test {

template <typename T>
struct Outcome {
  std::optional<T> value;
  bool done = false;
};

template <typename T>
QCoro::Task<void> collect(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out) {
  T value = co_await std::move(task);
  out->value = std::move(value);
  out->done = true;
}

// Starts `task`; the outcome fills in when it ends.
template <typename T>
struct Running {
  explicit Running(QCoro::Task<T> task)
      : out(std::make_shared<Outcome<T>>()), driver(collect(std::move(task), out)) {}
  // Waits for the end and gives the answer.
  T result() {
    EXPECT_TRUE(testing_support::waitUntil([this] { return out->done; })) << "the dialog did not answer";
    return out->done ? *out->value : T{};
  }
  bool done() const { return out->done; }
  std::shared_ptr<Outcome<T>> out;
  QCoro::Task<void> driver;
};

inline DialogRoute* topRoute(QWidget* window) {
  DialogRoute* top = nullptr;
  for (DialogRoute* r : window->findChildren<DialogRoute*>(Qt::FindDirectChildrenOnly))
    if (r->isVisible() && !r->closing()) top = r;
  return top;
}

// Waits until the route's transition is over, so geometry is final.
inline void waitShown(DialogRoute* r) {
  testing_support::waitUntil([r] { return r->page() && r->page()->geometry() == r->pageRect(); });
}

}  // namespace kit_test
