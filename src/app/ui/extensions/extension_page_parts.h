#pragma once
// Pieces the extension pages and the views panel share: a row that wraps its items, a turning
// progress ring, and the labels they are written with.
#include <QLayout>
#include <QList>
#include <QRgb>
#include <QTimer>
#include <QWidget>

class QLabel;
class QFont;

// Lays its items out in lines, wrapping when the width runs out.
class FlowRow : public QLayout {
 public:
  FlowRow(QWidget* parent, int hSpacing, int vSpacing);
  ~FlowRow() override;
  void addItem(QLayoutItem* item) override { items_.append(item); }
  int count() const override { return int(items_.size()); }
  QLayoutItem* itemAt(int i) const override;
  QLayoutItem* takeAt(int i) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  void setGeometry(const QRect& r) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;

 private:
  int arrange(const QRect& r, bool place) const;
  QList<QLayoutItem*> items_;
  int h_, v_;
};

// A widget whose children wrap in lines `h` px apart, lines `v` px apart.
QWidget* flowRow(int h, int v, const QList<QWidget*>& items, QWidget* parent = nullptr);

// A small turning ring, for work under way.
class ProgressRing : public QWidget {
 public:
  ProgressRing(int side, double stroke, QRgb color, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {side_, side_}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  int side_;
  double stroke_;
  QRgb color_;
  int angle_ = 0;
  QTimer turn_;
};

// A plain label; `selectable` lets the mouse select its text. Wraps unless `oneLine`.
QLabel* pageLabel(const QString& text, const QFont& font, QRgb color, bool selectable = false, bool oneLine = false,
                  QWidget* parent = nullptr);
// The font of the page texts at a size and weight.
QFont pageFont(double px, int weight = 400);
