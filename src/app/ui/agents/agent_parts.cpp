#include "ui/agents/agent_parts.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "ui/kit/kit_paint.h"
#include "ui/kit/surface.h"

namespace {

constexpr int kExtraBold = 800;

QRgb faintLine(const TarnColors& c) { return c.dark() ? 0x24FFFFFF : 0x261E2227; }
QRgb faintFill(const TarnColors& c) { return c.dark() ? 0x0AFFFFFF : 0x08101418; }
QRgb rgb(QRgb c) { return qRgb(qRed(c), qGreen(c), qBlue(c)); }


}  // namespace

QString tokensLabel(qint64 count) {
  if (count < 1000) return QString::number(count) + QStringLiteral(" tokens");
  const double thousands = double(count) / 1000;
  return QString::number(thousands, 'f', count < 10000 ? 1 : 0) + QStringLiteral("k tokens");
}

QString money(double amount) { return QStringLiteral("$") + QString::number(amount, 'f', 2); }

QString failureText(const QString& message) {
  static const QString prefix = QStringLiteral("Exception: ");
  return message.startsWith(prefix) ? message.mid(prefix.size()) : message;
}

QString lineCountsHtml(const TarnColors& colors, int added, int removed) {
  const QRgb minus = removed > 0 ? colors.error() : colors.textDim();
  return QStringLiteral("<span style=\"font-family:'JetBrainsMono'\"><span style=\"color:%1\">+%2</span> "
                        "<span style=\"color:%3\">\u2212%4</span></span>")
      .arg(QColor::fromRgba(colors.green()).name(), QString::number(added), QColor::fromRgba(minus).name(),
           QString::number(removed));
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

// ---- card

Card::Card(const TarnColors& colors, QWidget* child, bool highlighted, QWidget* parent)
    : QWidget(parent), colors_(colors), child_(child), highlighted_(highlighted) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);
  if (child_) layout->addWidget(child_);
}

QRgb Card::borderColor() const { return highlighted_ ? withAlpha(rgb(colors_.accent()), 0.45) : faintLine(colors_); }

QRgb Card::fillColor() const { return faintFill(colors_); }

void Card::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const QPainterPath shape = roundedPath(box, allCorners(radius()));
  p.fillPath(shape, QColor::fromRgba(fillColor()));
  p.setPen(QPen(QColor::fromRgba(borderColor()), 1));
  p.drawPath(shape);
}

void Card::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The child's corners would cover the border's curve.
  if (!child_ || child_->size().isEmpty()) return;
  const double r = std::max(0.0, radius() - 1);
  if (r <= 0) {
    child_->clearMask();
    return;
  }
  const QPainterPath inner = roundedPath(QRectF(QPointF(0, 0), QSizeF(child_->size())), allCorners(r));
  child_->setMask(QRegion(inner.toFillPolygon().toPolygon()));
}

// ---- pill

Pill::Pill(const TarnColors& colors, QString label, std::function<void()> action, bool primary, bool quiet,
           QWidget* parent)
    : KitPressable(parent),
      colors_(colors),
      label_(std::move(label)),
      action_(std::move(action)),
      primary_(primary),
      quiet_(quiet) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(acts() ? Qt::PointingHandCursor : Qt::ArrowCursor);
  setAccessibleName(label_);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Pill::setLabel(QString label) {
  if (label == label_) return;
  label_ = std::move(label);
  setAccessibleName(label_);
  updateGeometry();
  update();
}

QRgb Pill::labelColor() const {
  if (primary_) return colors_.dark() ? colors_.text() : colors_.accent();
  if (quiet_) return colors_.textDim();
  return colors_.text();
}

QRgb Pill::fillColor() const { return primary_ ? withAlpha(rgb(colors_.accent()), 0.16) : 0; }

QRgb Pill::borderColor() const {
  if (primary_) return withAlpha(rgb(colors_.accent()), 0.5);
  if (quiet_) return 0;
  return faintLine(colors_);
}

QSize Pill::sizeHint() const {
  const double w = 12 + QFontMetricsF(kitdraw::uiFont(12, kExtraBold)).horizontalAdvance(label_) + 12;
  return {int(std::ceil(w)), 26};
}

void Pill::activate() {
  // The action may drop this pill (a rebuild on the model's notify); hold a copy.
  auto action = action_;
  if (action) action();
}

QPainterPath Pill::inkShape() const { return roundedPath(QRectF(rect()), allCorners(radius())); }

QRgb Pill::inkColor() const { return withAlpha(colors_.text(), colors_.dark() ? 0.1 : 0.08); }

void Pill::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const QPainterPath shape = roundedPath(box, allCorners(radius()));
  if (qAlpha(fillColor())) p.fillPath(shape, QColor::fromRgba(fillColor()));
  if (qAlpha(borderColor())) {
    p.setPen(QPen(QColor::fromRgba(borderColor()), 1));
    p.drawPath(shape);
  }
  paintInk(p);
  p.setPen(QColor::fromRgba(labelColor()));
  p.setFont(kitdraw::uiFont(12, kExtraBold));
  p.drawText(QRectF(rect()), Qt::AlignCenter, label_);
}
