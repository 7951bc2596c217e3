#pragma once
// A layout that sets its items side by side at their own size and wraps onto a further line
// when the width runs out.
#include <QLayout>
#include <QList>

class QWidget;

// `align` places each line: Qt::AlignLeft or Qt::AlignRight across, and each item on its line
// Qt::AlignTop or Qt::AlignVCenter. Hidden items take no room. An item wider than the row is
// narrowed to it; one whose height follows its width gets the height for the width it has.
class FlowLayout : public QLayout {
 public:
  FlowLayout(QWidget* parent, int hSpacing, int vSpacing, Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop);
  ~FlowLayout() override;
  void addItem(QLayoutItem* item) override { items_.append(item); }
  int count() const override { return int(items_.size()); }
  QLayoutItem* itemAt(int i) const override { return i >= 0 && i < items_.size() ? items_[i] : nullptr; }
  QLayoutItem* takeAt(int i) override { return i >= 0 && i < items_.size() ? items_.takeAt(i) : nullptr; }
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& r) override;
  // All items on one line.
  QSize sizeHint() const override;
  // The largest item's.
  QSize minimumSize() const override;

 private:
  int arrange(const QRect& r, bool place) const;
  QList<QLayoutItem*> items_;
  int h_, v_;
  Qt::Alignment align_;
};

// A widget of `items` in a FlowLayout, its height following its width.
QWidget* flowRow(int hSpacing, int vSpacing, const QList<QWidget*>& items,
                 Qt::Alignment align = Qt::AlignLeft | Qt::AlignTop, QWidget* parent = nullptr);
