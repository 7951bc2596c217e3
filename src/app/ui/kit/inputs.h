#pragma once
// The number stepper and the clickable list row.
#include <QMargins>
#include <QWidget>
#include <functional>

#include "look/colors.h"
#include "ui/kit/motion.h"

class TarnIconButton;

// Minus, the value, plus: the owner passes the text and decides in its callbacks.
class TarnStepper : public QWidget {
  Q_OBJECT
 public:
  struct Params {
    TarnColors colors = TarnColors();
    QString value = {};
    std::function<void()> onDecrement = nullptr;  // none: that button is inert
    std::function<void()> onIncrement = nullptr;
  };
  explicit TarnStepper(Params params, QWidget* parent = nullptr);
  void setParams(Params params);
  int buttonSide() const;
  QRectF minusRect() const;
  QRectF plusRect() const;
  QRectF valueRect() const;
  QRgb minusColor() const;
  QRgb plusColor() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void leaveEvent(QEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void focusInEvent(QFocusEvent*) override { update(); }
  void focusOutEvent(QFocusEvent*) override { update(); }

 private:
  int partAt(QPointF pos) const;  // -1 minus, 1 plus, 0 elsewhere
  Params params_;
  int hover_ = 0;
  int pressed_ = 0;
};

// A row of content that highlights under the pointer and under keyboard focus and calls onTap
// when clicked or activated with Enter or Space.
class TarnHoverRow : public QWidget {
  Q_OBJECT
 public:
  struct Params {
    TarnColors colors = TarnColors();
    std::function<void()> onTap = nullptr;
    QMargins padding = QMargins(14, 8, 14, 8);
  };
  // `child` is laid out inside the padding.
  TarnHoverRow(Params params, QWidget* child, QWidget* parent = nullptr);
  void setParams(Params params);
  bool hovered() const { return hovered_; }
  bool pressed() const { return pressed_; }
  bool focused() const { return focused_; }
  // At rest for the current flags (the animation eases towards these).
  QRgb targetFill() const;
  QRgb targetBorder() const;
  QRgb fill() const { return fill_.value(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;

 private:
  void refresh();
  Params params_;
  QWidget* child_;
  bool hovered_ = false;
  bool pressed_ = false;
  bool focused_ = false;
  ColorMotion fill_;
  ColorMotion border_;
};
