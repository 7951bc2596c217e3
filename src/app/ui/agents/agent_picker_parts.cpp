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

QString LineText::shown() const {
  return QFontMetricsF(font_).elidedText(text_, Qt::ElideRight, contentsRect().width());
}

QSize LineText::sizeHint() const {
  const QFontMetricsF m(font_);
  const QMargins pad = contentsMargins();
  return {int(std::ceil(m.horizontalAdvance(text_))) + 1 + pad.left() + pad.right(),
          int(std::ceil(m.height())) + pad.top() + pad.bottom()};
}

QSize LineText::minimumSizeHint() const { return {0, sizeHint().height()}; }

void LineText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font_);
  p.setPen(QColor::fromRgba(color_));
  p.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, shown());
}

GlyphText::GlyphText(MaterialGlyph glyph, double size, QRgb color, QWidget* parent)
    : QWidget(parent), glyph_(std::move(glyph)), size_(size), color_(color) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(sizeHint());
}

QSize GlyphText::sizeHint() const {
  const int side = int(std::ceil(size_)) + 2;
  return {side, side};
}

void GlyphText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  kitdraw::icon(p, QRectF(rect()), glyph_, size_, color_);
}

PlusTile::PlusTile(const TarnColors& colors, int side, QWidget* parent) : QWidget(parent), colors_(colors) {
  setFixedSize(side, side);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PlusTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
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


WrapRow::WrapRow(const QList<QWidget*>& items, int gap, QWidget* parent) : QWidget(parent), items_(items), gap_(gap) {
  for (QWidget* w : items_) w->setParent(this);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

QList<QRect> WrapRow::places(int width) const {
  // Lines filled left to right, then each shifted to end at the right edge.
  QList<QRect> out;
  QList<int> lineStart{0};
  int x = 0, y = 0, lineHeight = 0;
  for (QWidget* w : items_) {
    const QSize s = w->sizeHint();
    if (x > 0 && x + s.width() > width) {
      y += lineHeight + gap_;
      x = 0;
      lineHeight = 0;
      lineStart << int(out.size());
    }
    out << QRect(QPoint(x, y), s);
    x += s.width() + gap_;
    lineHeight = std::max(lineHeight, s.height());
  }
  lineStart << int(out.size());
  for (int l = 0; l + 1 < lineStart.size(); ++l) {
    if (lineStart[l] == lineStart[l + 1]) continue;
    const int right = out[lineStart[l + 1] - 1].right() + 1;
    const int shift = std::max(0, width - right);
    for (int i = lineStart[l]; i < lineStart[l + 1]; ++i) out[i].translate(shift, 0);
  }
  return out;
}

int WrapRow::heightForWidth(int width) const {
  int bottom = 0;
  for (const QRect& r : places(width)) bottom = std::max(bottom, r.bottom() + 1);
  return bottom;
}

QSize WrapRow::sizeHint() const {
  int w = 0, h = 0;
  for (QWidget* item : items_) {
    w += item->sizeHint().width() + (w ? gap_ : 0);
    h = std::max(h, item->sizeHint().height());
  }
  return {w, h};
}

QSize WrapRow::minimumSizeHint() const {
  int w = 0;
  for (QWidget* item : items_) w = std::max(w, item->sizeHint().width());
  return {w, heightForWidth(w)};
}

void WrapRow::resizeEvent(QResizeEvent*) {
  const QList<QRect> at = places(width());
  for (int i = 0; i < items_.size(); ++i) items_[i]->setGeometry(at[i]);
}
