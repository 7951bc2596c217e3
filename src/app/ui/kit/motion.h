#pragma once
// Animations of the kit's controls, read against the program's clock (core/clock.h) so that
// tests move time with ManualClock, and the one frame driver that repaints them.
#include <QEasingCurve>
#include <QObject>
#include <QPointer>
#include <QRgb>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Drives every running kit animation once per frame (16 ms) and wakes waiting deadlines.
// Tests advance the clock and call tickAll() instead of waiting.
class FrameTicker : public QObject {
  Q_OBJECT
 public:
  static FrameTicker* instance();
  // Advances everything registered to the clock's time.
  static void tickAll();

  // Runs `onTick` every frame while it returns true; stops when it returns false or `owner` goes.
  void run(QObject* owner, std::function<bool()> onTick);
  // Calls tickAll() when the clock reaches `atMs` (at the latest; it may tick sooner).
  void wakeAt(qint64 atMs);
  // The clock time of the next wake, 0 when none is pending.
  qint64 pendingWakeMs() const { return wake_.isActive() ? wakeAtMs_ : 0; }

 signals:
  // After every tick: deadlines are checked here.
  void ticked();

 private:
  FrameTicker();
  void tick();
  struct Client {
    QPointer<QObject> owner;
    std::function<bool()> onTick;
  };
  std::vector<Client> clients_;
  QTimer frame_;
  QTimer wake_;
  qint64 wakeAtMs_ = 0;
};

// A value running from 0 to 1 (or back) over a duration on an easing curve; reversing midway
// starts from where it stands. The widget given is repainted on every frame while it runs.
class Motion {
 public:
  explicit Motion(QWidget* widget, int durationMs = 200, QEasingCurve curve = QEasingCurve::Linear,
                  double start = 0);
  Motion(const Motion&) = delete;
  Motion& operator=(const Motion&) = delete;
  // Runs towards `target` (0 or 1) over the duration (or `durationMs` when given).
  void animateTo(double target, int durationMs = -1, std::optional<QEasingCurve> curve = std::nullopt);
  void jumpTo(double target);
  // The linear progress and the eased value at the clock's time.
  double progress() const;
  double value() const;
  double target() const { return target_; }
  bool running() const;
  void setOnFinished(std::function<void()> f) { onFinished_ = std::move(f); }
  // Called on every frame while it runs (and once at its end).
  void setOnTick(std::function<void()> f) { onTick_ = std::move(f); }

 private:
  bool tick();
  void ensureTicking();
  // The frame driver holds only a weak reference: a motion may go before its widget.
  std::shared_ptr<Motion*> self_ = std::make_shared<Motion*>(this);
  QPointer<QWidget> widget_;
  bool ticking_ = false;
  int durationMs_;
  int runMs_ = 0;
  QEasingCurve curve_;
  QEasingCurve runCurve_;
  double from_ = 0;
  double target_ = 0;
  qint64 startMs_ = 0;
  bool finishedReported_ = true;
  std::function<void()> onFinished_;
  std::function<void()> onTick_;
};

// A colour that eases from its previous value to a new one.
class ColorMotion {
 public:
  ColorMotion(QWidget* widget, int durationMs, QEasingCurve curve = QEasingCurve::Linear);
  // Sets the colour to reach; the first call sets it at once.
  void setTarget(QRgb color);
  QRgb value() const;
  QRgb target() const { return to_; }

 private:
  Motion motion_;
  QRgb from_ = 0;
  QRgb to_ = 0;
  bool set_ = false;
};

// Linear blend of two ARGB colours.
QRgb blendRgba(QRgb from, QRgb to, double t);

// Ease-out cubic and ease-in cubic as the kit's motions use them.
QEasingCurve easeOutCubic();
QEasingCurve easeInCubic();
// The toolkit's plain ease-out (a quick start, a long settle).
QEasingCurve easeOutCurve();
