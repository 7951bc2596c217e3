/*
 * Lays two widgets out with a draggable divider between them, side by side when the width reaches
 * kSideBySideFrom and stacked below that. Resizes and new fractions all pass through relayout(),
 * which places the panes and records the first one's size in firstSize_. A drag starts from that
 * size and only reports a new fraction through onChanged_; the panes move once the owner hands it
 * back to setFraction().
 */
#include "ui/markdown_preview/split_panes.h"

#include <QPainter>
#include <algorithm>

#include "ui/kit/panels.h"

SplitPanes::SplitPanes(QWidget* first, QWidget* second, double fraction, std::function<void(double)> onChanged,
                       TarnColors colors, QWidget* parent)
    : QWidget(parent), first_(first), second_(second), fraction_(fraction), onChanged_(std::move(onChanged)),
      colors_(std::move(colors)) {
  if (first_) first_->setParent(this);
  if (second_) second_->setParent(this);
  handle_ = new Splitter(SplitterAxis::horizontal, colors_, this);
  connect(handle_, &Splitter::dragged, this, &SplitPanes::dragged);
  relayout();
}

double SplitPanes::firstSize(double extent, double fraction, double minPane) {
  const double usable = std::max(0.0, extent - kDivider);
  // When both minimums don't fit, each pane gets half: with 300 usable and a minimum of 200, both
  // bounds become 150, which also keeps the clamp's bounds in order.
  const double lower = std::min(minPane, usable / 2);
  return std::clamp(fraction * usable, lower, usable - lower);
}

void SplitPanes::setFraction(double fraction) {
  fraction_ = fraction;
  relayout();
}

void SplitPanes::setColors(const TarnColors& colors) {
  colors_ = colors;
  handle_->setColors(colors);
  update();
}

void SplitPanes::release() {
  // Without a parent the panes outlive this widget, and the caller owns them from here on.
  if (first_) first_->setParent(nullptr);
  if (second_) second_->setParent(nullptr);
  first_ = nullptr;
  second_ = nullptr;
}

void SplitPanes::resizeEvent(QResizeEvent*) { relayout(); }

void SplitPanes::paintEvent(QPaintEvent*) {
  if (line_.isEmpty()) return;
  QPainter p(this);
  p.fillRect(line_, QColor::fromRgba(colors_.line()));
}

void SplitPanes::relayout() {
  const bool side = width() >= kSideBySideFrom;
  // An axis is fixed when its handle is built here, so a change of direction needs a new handle,
  // connected again.
  if (side != sideBySide_ || handle_->axis() != (side ? SplitterAxis::horizontal : SplitterAxis::vertical)) {
    sideBySide_ = side;
    delete handle_;
    handle_ = new Splitter(side ? SplitterAxis::horizontal : SplitterAxis::vertical, colors_, this);
    connect(handle_, &Splitter::dragged, this, &SplitPanes::dragged);
  }
  const double extent = side ? width() : height();
  // Too small for a divider: the first pane takes everything, and the empty line_ stops painting.
  if (extent < kDivider) {
    if (first_) {
      first_->setGeometry(rect());
      first_->show();
    }
    if (second_) second_->hide();
    handle_->hide();
    line_ = QRectF();
    firstSize_ = extent;
    return;
  }
  firstSize_ = firstSize(extent, fraction_, side ? 200 : 120);
  const int a = int(std::lround(firstSize_));
  if (side) {
    if (first_) first_->setGeometry(0, 0, a, height());
    line_ = QRectF(a, 0, 1, height());
    handle_->setGeometry(a + 1, 0, 5, height());
    if (second_) second_->setGeometry(a + 6, 0, std::max(0, width() - a - 6), height());
  } else {
    if (first_) first_->setGeometry(0, 0, width(), a);
    line_ = QRectF(0, a, width(), 1);
    handle_->setGeometry(0, a + 1, width(), 5);
    if (second_) second_->setGeometry(0, a + 6, width(), std::max(0, height() - a - 6));
  }
  // Reparenting and the collapsed layout both hide widgets.
  for (QWidget* w : {first_.data(), second_.data(), static_cast<QWidget*>(handle_)})
    if (w) w->show();
  handle_->raise();
  update();
}

void SplitPanes::dragged(double delta) {
  const double usable = (sideBySide_ ? width() : height()) - kDivider;
  if (usable <= 0) return;
  // With 1000 usable, a first pane of 500 dragged by 400 gives 0.9, held to 0.8.
  const double next = std::clamp((firstSize_ + delta) / usable, 0.2, 0.8);
  if (onChanged_) onChanged_(next);
}
