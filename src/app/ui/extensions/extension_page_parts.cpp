#include "ui/extensions/extension_page_parts.h"

#include <QLabel>
#include <QPainter>

#include "ui/kit/kit_paint.h"

ProgressRing::ProgressRing(int side, double stroke, QRgb color, QWidget* parent)
    : QWidget(parent), side_(side), stroke_(stroke), color_(color) {
  setFixedSize(side, side);
  turn_.setInterval(16);
  connect(&turn_, &QTimer::timeout, this, [this] {
    angle_ = (angle_ + 12) % 360;
    update();
  });
}

void ProgressRing::showEvent(QShowEvent*) { turn_.start(); }
void ProgressRing::hideEvent(QHideEvent*) { turn_.stop(); }

void ProgressRing::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(QColor::fromRgba(color_), stroke_);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  const double inset = stroke_ / 2 + 0.5;
  p.drawArc(QRectF(rect()).adjusted(inset, inset, -inset, -inset), -angle_ * 16, 270 * 16);
}

QFont pageFont(double px, int weight) { return kitdraw::font(QStringLiteral("NunitoSans"), px, weight); }

QLabel* pageLabel(const QString& text, const QFont& font, QRgb color, bool selectable, bool oneLine, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  label->setWordWrap(!oneLine);
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgba(color));
  pal.setColor(QPalette::Text, QColor::fromRgba(color));
  label->setPalette(pal);
  if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}
