/*
 * Draws a turning three-quarter ring: while the widget is shown, a timer moves the angle on by a
 * step, wrapped at 360, and asks for a repaint.
 */
#include "ui/kit/spinner.h"

#include <QPainter>

TarnSpinner::TarnSpinner(Look look, QWidget* parent) : QWidget(parent), look_(look) {
  if (look_.side > 0) setFixedSize(look_.side, look_.side);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  turn_.setInterval(look_.stepMs);
  connect(&turn_, &QTimer::timeout, this, [this] {
    angle_ = (angle_ + look_.stepDegrees) % 360;
    update();
  });
}

QSize TarnSpinner::sizeHint() const {
  if (look_.side <= 0) return QWidget::sizeHint();
  return {look_.side, look_.side};
}

void TarnSpinner::showEvent(QShowEvent*) { turn_.start(); }
void TarnSpinner::hideEvent(QHideEvent*) { turn_.stop(); }

void TarnSpinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor::fromRgba(look_.color), look_.pen, Qt::SolidLine, Qt::RoundCap));
  const double r = look_.diameter / 2;
  const QRectF box(width() / 2.0 - r, height() / 2.0 - r, look_.diameter, look_.diameter);
  // drawArc counts in sixteenths of a degree, counter-clockwise, so subtracting the growing angle
  // turns the ring clockwise.
  p.drawArc(box, (look_.startDegrees - angle_) * 16, 270 * 16);
}
