#pragma once
// Dragging tabs and views between pane groups: the chip a drag shows, the two
// sources (a tab or pane title, an explorer row), where on a group's body a
// drop lands, and the preview of that place.
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QWidget>
#include <optional>

#include "look/colors.h"
#include "state/layout.h"
#include "ui/docks/pane_host.h"
#include "ui/kit/drag_controller.h"
#include "ui/kit/motion.h"

// The picture that follows the pointer: the item's icon and title on a rounded plate.
QPixmap paneDragChip(const PaneTabInfo& info, const TarnColors& colors, qreal ratio = 1);

// Makes `child` (a tab, a pane title, an activity-bar button) drag `item`.
void paneDraggable(PaneHost& host, const QString& item, QWidget* child);
// Starts the drag of an explorer row now (the row list decides when a press became a drag).
void startFileDrag(const QString& path, bool isFolder, const QString& name, QWidget* source,
                   const TarnColors& colors);

// Where on a box of `size` a drop at `local` lands: the nearest edge within a
// quarter of the box (left, right, top, bottom win ties in that order), else
// the centre; none outside the box.
std::optional<DropEdge> paneZoneAt(QSize size, QPointF local);

// The accent rectangle that marks where a drop goes.
void paintDropHighlight(QPainter& p, const QRectF& box, const TarnColors& colors);

// The part of a box a drop on `edge` fills: all of it, or the half at that edge.
QRect dropPreviewRect(QRect box, DropEdge edge);

// The preview over a group's body; it ignores the pointer and slides between zones over 120 ms.
class DropPreview : public QWidget {
 public:
  static constexpr int kSlideMs = 120;
  explicit DropPreview(QWidget* parent = nullptr);
  // Shows the zone of `edge` within `box` (the parent's coordinates); none hides it.
  void showZone(std::optional<DropEdge> edge, QRect box, const TarnColors& colors);
  std::optional<DropEdge> zone() const { return zone_; }
  // Where the preview settles.
  QRect target() const { return target_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::optional<DropEdge> zone_;
  QRect from_, target_;
  TarnColors colors_;
  Motion slide_;
};

// A widget that only paints the highlight, ignoring the pointer (the dock bands, the activity bar).
class DropHighlight : public QWidget {
 public:
  DropHighlight(const TarnColors& colors, QWidget* parent = nullptr);
  void setColors(const TarnColors& colors);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TarnColors colors_;
};
