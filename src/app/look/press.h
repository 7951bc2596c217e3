#pragma once
// The press effect of buttons and rows: its timing, its drawing and the widget that carries it.
#include <QColor>
#include <QObject>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>
#include <QRectF>
#include <QTimer>
#include <QTransform>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPainter;
class QWidget;
class TarnPress;

// A time-driven 0 → 1 run of a fixed duration, read against Clock::nowMs() so tests can
// move time with ManualClock.
class PressAnimation {
 public:
  explicit PressAnimation(int durationMs) : durationMs_(durationMs) {}
  void start(qint64 nowMs);
  // Runs to the end from where it is; a finished run stays finished.
  void forward(qint64 nowMs);
  void stop() { running_ = false; }
  bool started() const { return started_; }
  bool running() const { return running_; }
  bool completed() const { return value_ >= 1.0; }
  double value() const { return value_; }
  // Advances to `nowMs`; true when the run has just completed.
  bool tick(qint64 nowMs);
  int durationMs() const { return durationMs_; }

 private:
  int durationMs_;
  qint64 startMs_ = 0;
  double from_ = 0;
  double value_ = 0;
  bool started_ = false;
  bool running_ = false;
};

// The surface that paints every press effect of one control and drives their animations.
class PressLayer : public QObject {
  Q_OBJECT
 public:
  explicit PressLayer(QWidget* surface);
  ~PressLayer() override;

  QWidget* surface() const { return surface_; }
  const std::vector<std::unique_ptr<TarnPress>>& effects() const { return effects_; }
  // Paints the effects in registration order.
  void paint(QPainter& p, const QTransform& transform = {}) const;
  // Advances every animation to the clock's time and repaints the surface.
  void tick();
  // Disposes every effect (the control went away or was disabled).
  void disposeAll();

  // The layer of a control, made on first use.
  static PressLayer* of(QWidget* surface);
  static PressLayer* find(const QWidget* surface);

 private:
  friend class TarnPress;
  void add(std::unique_ptr<TarnPress> effect);
  void remove(TarnPress* effect);
  void schedule();

  QPointer<QWidget> surface_;
  std::vector<std::unique_ptr<TarnPress>> effects_;
  std::vector<std::unique_ptr<TarnPress>> retired_;
  QTimer frame_;
};

struct CornerRadii {
  double topLeft = 0, topRight = 0, bottomRight = 0, bottomLeft = 0;
  bool isZero() const { return topLeft == 0 && topRight == 0 && bottomRight == 0 && bottomLeft == 0; }
};

// What a control hands to the press-effect factory.
struct PressParams {
  PressLayer* layer = nullptr;
  QRectF box;  // the control's box, in the layer's coordinates
  std::function<void()> onRemoved;
  QColor color;
  Qt::LayoutDirection direction = Qt::LeftToRight;
  bool contained = true;
  std::function<QRectF()> rectCallback;
  std::optional<CornerRadii> radii;
  std::function<QPainterPath(const QRectF&, Qt::LayoutDirection)> customBorder;
  std::optional<double> radius;
};

// One press effect: fades in over the whole shape in 70 ms and, once released, out in 260 ms.
class TarnPress {
 public:
  static constexpr int kInMs = 70;
  static constexpr int kOutMs = 260;

  // The press-effect factory: makes the effect, starts it and registers it with the layer.
  static TarnPress* create(PressParams params);
  ~TarnPress();

  // The press was completed; starts leaving (only the first call acts).
  void confirm();
  void dispose();
  void paintFeature(QPainter& p, const QTransform& transform) const;

  // ease-out(in) × (1 − ease-in(out)).
  double opacity() const;
  bool leaving() const { return leaving_; }
  bool disposed() const { return disposed_; }
  const PressAnimation& in() const { return in_; }
  const PressAnimation& out() const { return out_; }

 private:
  explicit TarnPress(PressParams params);
  friend class PressLayer;
  void tick(qint64 nowMs);
  void inFinished();

  PressParams params_;
  PressAnimation in_{kInMs};
  PressAnimation out_{kOutMs};
  bool leaving_ = false;
  bool disposed_ = false;
  bool awaitingIn_ = false;
};

// Press feedback for stock buttons: a press starts an effect on the button's layer, a release
// confirms it, leaving or disabling disposes it. TarnStyle paints the layer.
class PressFilter : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  static PressFilter* instance();
  bool eventFilter(QObject* watched, QEvent* event) override;
};
