#include "ui/docks/search_toggle.h"

#include <QPainter>

#include "ui/kit/kit_paint.h"

SearchToggle::SearchToggle(QString label, QString tooltip, bool value, std::function<void()> onTap,
                           const TarnColors& colors, QWidget* parent)
    : QPushButton(std::move(label), parent), colors_(colors) {
  setCheckable(true);
  setChecked(value);
  setToolTip(tooltip);
  setAccessibleName(tooltip);
  setCursor(Qt::PointingHandCursor);
  // A tap leaves the keyboard where it was: in the search field.
  setFocusPolicy(Qt::NoFocus);
  setFixedSize(sizeHint());
  // The owner decides the new state; the button shows whatever it is given.
  connect(this, &QPushButton::clicked, this, [onTap = std::move(onTap)] {
    if (onTap) onTap();
  });
}

void SearchToggle::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void SearchToggle::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void SearchToggle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double radius = colors_.controlRadius(6);
  if (isChecked()) {
    p.setPen(QPen(QColor::fromRgba(colors_.accent()), 1));
    p.setBrush(QColor::fromRgba(withAlpha(colors_.accent(), 0.35)));
  } else {
    p.setPen(Qt::NoPen);
    p.setBrush(hovered_ ? QColor::fromRgba(withAlpha(colors_.text(), 0.08)) : QColor(Qt::transparent));
  }
  p.drawPath(kitdraw::rounded(box, radius));
  p.setFont(kitdraw::uiFont(12, QFont::Bold));
  p.setPen(QColor::fromRgba(isChecked() || hovered_ ? colors_.text() : colors_.muted()));
  p.drawText(rect(), Qt::AlignCenter, text());
}
