#pragma once
// Pieces the extension pages and the views panel share: a turning progress ring and the labels
// they are written with.
#include <QList>
#include <QRgb>
#include <QTimer>
#include <QWidget>

class QLabel;
class QFont;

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
