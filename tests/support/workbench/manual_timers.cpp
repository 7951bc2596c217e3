/*
 * Stands in for real one-shot timers: the factory's timers each add an entry to one shared list,
 * and advance() fires the entries in order of due time. The list is shared so that a timer can
 * still remove its entry after ManualTimers has gone, but start() reads the owner's clock through
 * a raw pointer and needs it alive.
 */
#include "manual_timers.h"

#include <limits>

struct ManualTimers::Entry {
  std::function<void()> fire;
  qint64 due = -1;  // -1: not pending
};

class ManualTimers::Timer : public OneShotTimer {
 public:
  Timer(ManualTimers* owner, std::shared_ptr<QList<Entry*>> entries, std::function<void()> fire)
      : owner_(owner), entries_(std::move(entries)) {
    entry_.fire = std::move(fire);
    entries_->append(&entry_);
  }
  ~Timer() override { entries_->removeAll(&entry_); }
  void start(int ms) override { entry_.due = owner_->now_ + ms; }
  void cancel() override { entry_.due = -1; }
  bool pending() const override { return entry_.due >= 0; }

 private:
  ManualTimers* owner_;
  std::shared_ptr<QList<Entry*>> entries_;
  Entry entry_;
};

ManualTimers::ManualTimers() : entries_(std::make_shared<QList<Entry*>>()) {}
ManualTimers::~ManualTimers() = default;

TimerFactory ManualTimers::factory() {
  return
      [this](std::function<void()> fire) { return std::make_unique<Timer>(this, entries_, std::move(fire)); };
}

void ManualTimers::advance(qint64 ms) {
  const qint64 end = now_ + ms;
  for (;;) {
    // Searched afresh after each firing, because a callback may start, cancel, add or destroy
    // timers. On equal due times the strict comparison picks the timer made first.
    Entry* next = nullptr;
    for (Entry* e : *entries_)
      if (e->due >= 0 && e->due <= end && (!next || e->due < next->due)) next = e;
    if (!next) break;
    // The clock is set and the entry disarmed before the call, so a callback can restart its own
    // timer: in advance(100) from 0, a 40 ms timer that does so fires at 40 and 80.
    now_ = next->due;
    next->due = -1;
    next->fire();
  }
  now_ = end;
}

int ManualTimers::pendingCount() const {
  int n = 0;
  for (Entry* e : *entries_) n += e->due >= 0 ? 1 : 0;
  return n;
}
