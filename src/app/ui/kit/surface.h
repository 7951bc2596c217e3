#pragma once
// The rounded surface under dialogs and menus (TarnSurface) and the overlay layer of a window that
// dialogs, menus and toasts live in. The surface frosts its backdrop with the glass panel's grab.
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QWidget>

#include "look/colors.h"
#include "look/press.h"

// Rounded rectangle with its own radius per corner.
QPainterPath roundedPath(const QRectF& r, const CornerRadii& radii);
inline CornerRadii allCorners(double r) { return CornerRadii{r, r, r, r}; }

// Marks a widget as part of a window's overlay (dialogs, menus, toasts): a backdrop grab leaves
// overlays out, so a surface never blurs itself or another overlay.
void markOverlay(QWidget* w);
bool isOverlay(const QWidget* w);

// The window whose overlay `context` opens things in.
QWidget* overlayWindow(QWidget* context);

// The surface's painting, for widgets that draw it under their own content.
struct SurfaceLook {
  QRgb fill = 0;
  QRgb border = 0;
  QRgb highlight = 0;
  bool glass = false;
};
SurfaceLook surfaceLook(const TarnColors& colors);
// Paints the fill (over `blurred` when given), then border and top highlight via paintSurfaceRim.
// `blurred` is what lies behind, its top-left corner at `blurredAt`.
void paintSurfaceBody(QPainter& p, const QRectF& r, const CornerRadii& radii, const TarnColors& colors,
                      bool elevated, const QImage* blurred = nullptr, QPointF blurredAt = {});
void paintSurfaceRim(QPainter& p, const QRectF& r, const CornerRadii& radii, const TarnColors& colors);
// Room the elevated shadow needs around the shape.
inline constexpr int kSurfaceShadowMargin = 34;

// A surface with a child laid out inside it. With `elevated` the widget is larger than the shape
// by kSurfaceShadowMargin on every side to hold the two drop shadows.
class TarnSurface : public QWidget {
 public:
  TarnSurface(const TarnColors& colors, CornerRadii radii, bool elevated, QWidget* parent = nullptr);
  void setColors(const TarnColors& colors);
  const TarnColors& colors() const { return colors_; }
  CornerRadii radii() const { return radii_; }
  void setRadii(CornerRadii r);
  bool elevated() const { return elevated_; }
  // The shape's rectangle inside the widget.
  QRectF shapeRect() const;
  int margin() const { return elevated_ ? kSurfaceShadowMargin : 0; }
  // Grabs and blurs the backdrop again (glass schemes); done on show, move and resize.
  void refreshBackdrop();
  bool hasBackdrop() const { return !blurred_.isNull(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void moveEvent(QMoveEvent*) override;

 private:
  TarnColors colors_;
  CornerRadii radii_;
  bool elevated_;
  QRect shapeInWindow() const;
  QImage blurred_;
  QRect blurredRect_;
  bool refreshPending_ = false;
};
