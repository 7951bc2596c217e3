#pragma once
// A view standing on frosted glass: what lies behind it in the window, blurred, clipped to a
// rounded rectangle. The palette and the command bar's drop-down stand on it; the view itself
// paints its translucent face and border over the blur.
#include <QImage>
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include "look/colors.h"

class FrostedPanel : public QWidget {
 public:
  FrostedPanel(QWidget* panel, double radius, QWidget* parent = nullptr);

  QWidget* panel() const { return panel_; }
  double radius() const { return radius_; }
  // Room around the panel that one grab covers, so that a panel that slides or grows within
  // it reuses the picture instead of blurring again.
  void setReach(QMargins reach);
  // What lies behind changed; the next paint grabs it again.
  void invalidateBackdrop();
  // How often the backdrop has been grabbed and blurred.
  int blurCount() const { return blurCount_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QRect rectInWindow() const;
  void refresh();

  QPointer<QWidget> panel_;
  double radius_;
  QMargins reach_;
  QPointer<QWidget> window_;
  QImage frosted_;
  QRect frostedRect_;  // window coordinates of the picture
  bool stale_ = true;
  int blurCount_ = 0;
};

// The panel clipped to a rounded rectangle of `radius` over a blurred backdrop.
FrostedPanel* frostedPanel(QWidget* panel, double radius, QWidget* parent = nullptr);

// The face under the palette's content, the command bar's list and the find bar: translucent over
// the frosted backdrop, with a hairline border.
void paintFrostedFace(QPainter& p, const QRectF& r, double radius, const TarnColors& colors);
