#include "ui/docks/search_toggle.h"

#include <QPainter>

#include "ui/kit/kit_paint.h"
#include "ui/kit/motion.h"

SearchToggle::SearchToggle(QString label, QString tooltip, bool value, std::function<void()> onTap,
                           const TarnColors& colors, QWidget* parent)
    : QPushButton(std::move(label), parent), colors_(colors) {
  setCheckable(true);
  setChecked(value);
  on_ = std::make_unique<Motion>(this, kChangeMs, QEasingCurve::OutCubic, value ? 1 : 0);
  hover_ = std::make_unique<Motion>(this, kChangeMs, QEasingCurve::OutCubic, 0);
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

SearchToggle::~SearchToggle() = default;

void SearchToggle::setValue(bool value) {
  setChecked(value);
  // Only a change the user can see runs its course.
  if (isVisible())
    on_->animateTo(value ? 1 : 0);
  else
    on_->jumpTo(value ? 1 : 0);
  update();
}

void SearchToggle::enterEvent(QEnterEvent*) {
  hovered_ = true;
  hover_->animateTo(1);
  update();
}

void SearchToggle::leaveEvent(QEvent*) {
  hovered_ = false;
  hover_->animateTo(0);
  update();
}

void SearchToggle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double radius = colors_.controlRadius(6);
  const double on = on_->value();
  const double hover = hover_->value() * (1 - on);
  // Off: a light fill under the pointer; on: filled and bordered in the accent colour.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(withAlpha(colors_.text(), 0.08 * hover)));
  p.drawPath(kitdraw::rounded(box, radius));
  if (on > 0) {
    p.setPen(QPen(QColor::fromRgba(withAlpha(colors_.accent(), on)), 1));
    p.setBrush(QColor::fromRgba(withAlpha(colors_.accent(), 0.35 * on)));
    p.drawPath(kitdraw::rounded(box, radius));
  }
  p.setFont(kitdraw::uiFont(12, QFont::Bold));
  p.setPen(QColor::fromRgba(isChecked() || hovered_ ? colors_.text() : colors_.muted()));
  p.drawText(rect(), Qt::AlignCenter, text());
}
