#pragma once
// The busy ring: an arc with a quarter gap that turns while it shows. Its timer runs only
// while the ring is visible, so a page that keeps one for later wakes nothing.
#include <QRgb>
#include <QTimer>
#include <QWidget>

class TarnSpinner : public QWidget {
  Q_OBJECT
 public:
  struct Look {
    QRgb color = 0;
    // The square the ring keeps; 0 lets the widget take what its layout gives, the ring
    // centred in it.
    int side = 14;
    // The ring's diameter at the middle of its stroke.
    double diameter = 10;
    double pen = 1.6;
    // It turns by `stepDegrees` every `stepMs`.
    int stepDegrees = 12;
    int stepMs = 16;
    // Where the arc begins before the first step, counter-clockwise from three o'clock.
    int startDegrees = 0;
  };
  explicit TarnSpinner(Look look, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  bool turning() const { return turn_.isActive(); }
  const Look& look() const { return look_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  Look look_;
  int angle_ = 0;
  QTimer turn_;
};
