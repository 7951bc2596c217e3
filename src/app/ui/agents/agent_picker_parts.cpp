/*
 * Paints the small fixed pieces that agent rows are put together from. Each widget copies its
 * colours when it is made, so a new colour scheme needs new widgets. The text line and the plus
 * tile let mouse events through, which leaves the tap to the row beneath them.
 */
#include "ui/agents/agent_picker_parts.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "agents/agent_marks.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/surface.h"

LineText::LineText(QString text, QFont font, QRgb color, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), font_(std::move(font)), color_(color) {
  setFont(font_);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setAccessibleName(text_);
}

// Cut anew for the current width at each call, so a resize needs no stored state; text_ stays
// whole.
QString LineText::shown() const {
  return QFontMetricsF(font_).elidedText(text_, Qt::ElideRight, contentsRect().width());
}

QSize LineText::sizeHint() const {
  const QFontMetricsF m(font_);
  const QMargins pad = contentsMargins();
  return {int(std::ceil(m.horizontalAdvance(text_))) + 1 + pad.left() + pad.right(),
          int(std::ceil(m.height())) + pad.top() + pad.bottom()};
}

// Width 0 lets a layout squeeze the line instead of widening the row.
QSize LineText::minimumSizeHint() const { return {0, sizeHint().height()}; }

void LineText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font_);
  p.setPen(QColor::fromRgba(color_));
  p.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, shown());
}

PlusTile::PlusTile(const TarnColors& colors, int side, QWidget* parent) : QWidget(parent), colors_(colors) {
  setFixedSize(side, side);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PlusTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset keeps the one-pixel border inside the widget.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const QPainterPath shape = roundedPath(box, allCorners(colors_.controlRadius(0.27 * width())));
  p.fillPath(shape, QColor::fromRgba(colors_.dark() ? 0x0FFFFFFF : 0x0A1E2227));
  p.setPen(QPen(QColor::fromRgba(colors_.dark() ? 0x24FFFFFF : 0x261E2227), 1));
  p.drawPath(shape);
  kitdraw::icon(p, QRectF(rect()), MaterialGlyph{QStringLiteral("add"), 0xe145}, 0.6 * width(), colors_.textMuted());
}

FooterStrip::FooterStrip(const TarnColors& colors, QWidget* parent) : QWidget(parent), colors_(colors) {}

void FooterStrip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgba(colors_.dark() ? 0x08FFFFFF : 0x061E2227));
  p.fillRect(QRect(0, 0, width(), 1), QColor::fromRgba(colors_.line()));
}


