#include "ui/extensions/extension_page_parts.h"

#include <QLabel>
#include <QPainter>

#include "ui/kit/kit_paint.h"

FlowRow::FlowRow(QWidget* parent, int hSpacing, int vSpacing) : QLayout(parent), h_(hSpacing), v_(vSpacing) {
  setContentsMargins(0, 0, 0, 0);
}

FlowRow::~FlowRow() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

QLayoutItem* FlowRow::itemAt(int i) const { return i >= 0 && i < items_.size() ? items_[i] : nullptr; }
QLayoutItem* FlowRow::takeAt(int i) { return i >= 0 && i < items_.size() ? items_.takeAt(i) : nullptr; }

void FlowRow::setGeometry(const QRect& r) {
  QLayout::setGeometry(r);
  arrange(r, true);
}

QSize FlowRow::sizeHint() const {
  int w = 0, h = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    w += item->sizeHint().width() + (w ? h_ : 0);
    h = std::max(h, item->sizeHint().height());
  }
  return {w, h};
}

QSize FlowRow::minimumSize() const {
  QSize s;
  for (QLayoutItem* item : items_) s = s.expandedTo(item->minimumSize());
  return s;
}

int FlowRow::arrange(const QRect& r, bool place) const {
  int x = r.x(), y = r.y(), line = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    QSize s = item->sizeHint();
    if (item->hasHeightForWidth()) s.setHeight(item->heightForWidth(std::min(s.width(), r.width())));
    s.setWidth(std::min(s.width(), std::max(1, r.width())));
    if (x > r.x() && x + s.width() > r.right() + 1) {
      x = r.x();
      y += line + v_;
      line = 0;
    }
    if (place) item->setGeometry(QRect(QPoint(x, y), s));
    x += s.width() + h_;
    line = std::max(line, s.height());
  }
  return y + line - r.y();
}

QWidget* flowRow(int h, int v, const QList<QWidget*>& items, QWidget* parent) {
  auto* w = new QWidget(parent);
  auto* l = new FlowRow(w, h, v);
  for (QWidget* item : items) l->addWidget(item);
  QSizePolicy p(QSizePolicy::Preferred, QSizePolicy::Preferred);
  p.setHeightForWidth(true);
  w->setSizePolicy(p);
  return w;
}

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
