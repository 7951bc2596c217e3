#pragma once
// The on/off switch and the segmented choice. Neither changes its own value: the owner gets the
// wish through the callback and rebuilds the control with the new value.
#include <QVariant>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "look/colors.h"
#include "look/file_icons.h"
#include "ui/kit/motion.h"

class TarnSwitch : public QWidget {
  Q_OBJECT
 public:
  struct Params {
    TarnColors colors = TarnColors();
    bool value = false;
    std::function<void(bool)> onChanged = nullptr;
  };
  explicit TarnSwitch(Params params, QWidget* parent = nullptr);
  void setParams(Params params);
  bool value() const { return params_.value; }
  // The track's rectangle inside the widget (38 × 22 after the padding).
  QRectF trackRect() const;
  QRgb trackFill() const;
  QRgb trackBorder() const;
  QRgb knobColor() const;
  // The knob's centre at the clock's time.
  QPointF knobCenter() const;
  int padding() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void focusInEvent(QFocusEvent*) override { update(); }
  void focusOutEvent(QFocusEvent*) override { update(); }

 private:
  void toggle();
  Params params_;
  Motion position_;
  ColorMotion fill_;
  ColorMotion border_;
  bool pressed_ = false;
  bool hovered_ = false;
};

class TarnSegmented : public QWidget {
  Q_OBJECT
 public:
  struct Option {
    QVariant value = {};
    QString label = {};
    std::optional<MaterialGlyph> icon = std::nullopt;
  };
  struct Params {
    TarnColors colors = TarnColors();
    QVariant value = {};
    std::vector<Option> options = {};
    std::function<void(const QVariant&)> onChanged = nullptr;
  };
  explicit TarnSegmented(Params params, QWidget* parent = nullptr);
  void setParams(Params params);
  const Params& params() const { return params_; }
  int selectedIndex() const;
  // Each segment's rectangle, in order.
  std::vector<QRectF> segmentRects() const;
  int segmentHeight() const;
  QRgb segmentFill(int index) const;  // at rest, for the current value
  QRgb segmentBorder(int index) const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void leaveEvent(QEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override { update(); }

 private:
  int segmentAt(QPointF pos) const;
  void pick(int index);
  double segmentWidth(int index) const;
  Params params_;
  std::vector<std::unique_ptr<Motion>> selection_;  // per segment, 1 when selected
  int hover_ = -1;
  int pressed_ = -1;
  int focus_ = -1;
};
