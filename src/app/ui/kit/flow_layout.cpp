/*
 * Wraps items into lines in one walk that serves both to measure and to place. The height for a
 * width comes from the same walk as the real geometry, with placing switched off, so the two agree
 * on where lines break. The layout owns its items from the moment they are added until they are
 * taken out or it is destroyed.
 */
#include "ui/kit/flow_layout.h"

#include <QWidget>
#include <algorithm>

FlowLayout::FlowLayout(QWidget* parent, int hSpacing, int vSpacing, Qt::Alignment align)
    : QLayout(parent), h_(hSpacing), v_(vSpacing), align_(align) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::setGeometry(const QRect& r) {
  QLayout::setGeometry(r);
  arrange(r, true);
}

QSize FlowLayout::sizeHint() const {
  int w = 0, h = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize s = item->sizeHint();
    w += s.width() + (w ? h_ : 0);
    h = std::max(h, s.height());
  }
  return {w, h};
}

QSize FlowLayout::minimumSize() const {
  QSize s(0, 0);
  for (QLayoutItem* item : items_)
    if (!item->isEmpty()) s = s.expandedTo(item->minimumSize());
  return s;
}

int FlowLayout::arrange(const QRect& r, bool place) const {
  struct Placed {
    QLayoutItem* item;
    QSize size;
    int x;
  };
  const int width = std::max(1, r.width());
  const bool atEnd = align_ & Qt::AlignRight;
  const bool centred = align_ & Qt::AlignVCenter;
  QList<Placed> line;
  int x = 0, y = r.y(), height = 0;
  // Lines are measured first: an item's place on its line needs the line's height and width.
  const auto flush = [&] {
    if (place) {
      // x still counts the gap after the line's last item, so it is taken off: two items 40 wide
      // with a gap of 8 leave x at 96, the line is 88 wide, and in a row of 100 it shifts by 12.
      const int shift = atEnd ? std::max(0, r.width() - (x - h_)) : 0;
      for (const Placed& p : line) {
        const int down = centred ? (height - p.size.height()) / 2 : 0;
        p.item->setGeometry(QRect(QPoint(r.x() + shift + p.x, y + down), p.size));
      }
    }
    line.clear();
  };
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    QSize s = item->sizeHint();
    s.setWidth(std::min(s.width(), width));
    if (item->hasHeightForWidth()) s.setHeight(item->heightForWidth(s.width()));
    // The first item on a line never wraps, so one as wide as the row leaves no empty line before
    // it.
    if (x > 0 && x + s.width() > r.width()) {
      flush();
      x = 0;
      y += height + v_;
      height = 0;
    }
    line.append({item, s, x});
    x += s.width() + h_;
    height = std::max(height, s.height());
  }
  flush();
  return y + height - r.y();
}

QWidget* flowRow(int hSpacing, int vSpacing, const QList<QWidget*>& items, Qt::Alignment align, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* flow = new FlowLayout(row, hSpacing, vSpacing, align);
  for (QWidget* item : items) flow->addWidget(item);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  row->setSizePolicy(policy);
  return row;
}
