/*
 * Turns a pane drag over the centre's edges into a docked item. The drag controller's signal shows
 * and hides the overlay, the strips' hooks report hovering and drops, and both go through
 * setHovered, which keeps the highlight band in step with hovered_. The band is a sibling of the
 * overlay, so its rectangle is shifted by the overlay's position.
 */
#include "ui/docks/dock_edge_targets.h"

#include <algorithm>

#include "ui/docks/pane_drag.h"
#include "workbench/app_state.h"

DockEdgeTargets::DockEdgeTargets(AppState& app, QWidget* parent) : QWidget(parent), app_(app) {
  setObjectName(QStringLiteral("dock-edge-targets"));
  // The band stands beside the overlay, so that the overlay's mask can stay the strips.
  band_ = new DropHighlight(app_.colors(), parent);
  band_->hide();
  for (DockSide side : kDockSides) {
    auto* strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("dock-strip-") + dockSideName(side));
    DropTargetHooks hooks;
    hooks.accepts = [this, side](const PaneDrag& drag, QPoint) {
      return drag.opensAsTab() && app_.layout.canDock(drag.item, side);
    };
    // A strip clears the highlight only while it is still the hovered one, so a late leave from
    // the left strip cannot undo an enter already reported by the bottom one.
    hooks.hover = [this, side](const PaneDrag&, std::optional<QPoint> at) {
      if (at)
        setHovered(side);
      else if (hovered_ == side)
        setHovered(std::nullopt);
    };
    hooks.drop = [this, side](const PaneDrag& drag, QPoint) {
      setHovered(std::nullopt);
      DragController::current().setPaneDragging(false);
      app_.dockItem(drag.item, side);
    };
    addDropTarget(strip, std::move(hooks));
    strips_[int(side)] = strip;
  }
  connect(&DragController::current(), &DragController::paneDraggingChanged, this, &DockEdgeTargets::dragging);
  dragging(DragController::current().paneDragging());
}

// The parent may have deleted the band first; the QPointer is null then and the delete does
// nothing.
DockEdgeTargets::~DockEdgeTargets() { delete band_.data(); }

void DockEdgeTargets::place(QRect centre) {
  setGeometry(centre);
  // A move without a new size brings no resizeEvent, so the band is shifted here too.
  if (hovered_) band_->setGeometry(bandRect(*hovered_, size()).translated(pos()));
  if (isVisible()) raise();
}

void DockEdgeTargets::resizeEvent(QResizeEvent*) { layoutStrips(); }

void DockEdgeTargets::layoutStrips() {
  const int w = width(), h = height();
  strips_[int(DockSide::left)]->setGeometry(0, 0, kStrip, std::max(0, h - kStrip));
  strips_[int(DockSide::right)]->setGeometry(w - kStrip, 0, kStrip, std::max(0, h - kStrip));
  strips_[int(DockSide::bottom)]->setGeometry(kStrip, h - kStrip, std::max(0, w - 2 * kStrip), kStrip);
  // Only the strips take hits; what lies between them stays reachable below.
  QRegion hits;
  for (QWidget* s : strips_) hits += s->geometry();
  // An empty region would remove the mask and let the whole overlay take hits, so one pixel is
  // kept while the strips have no area.
  setMask(hits.isEmpty() ? QRegion(0, 0, 1, 1) : hits);
  if (hovered_) band_->setGeometry(bandRect(*hovered_, size()).translated(pos()));
}

QRect DockEdgeTargets::bandRect(DockSide side, QSize size) {
  if (side == DockSide::bottom) {
    const int h = std::clamp(int(size.height() * 0.35), 120, 300);
    return QRect(0, size.height() - h, size.width(), h);
  }
  // A width of 1200 gives 360, cut to 320; a width of 400 gives 120, raised to 160.
  const int w = std::clamp(int(size.width() * 0.3), 160, 320);
  return side == DockSide::left ? QRect(0, 0, w, size.height()) : QRect(size.width() - w, 0, w, size.height());
}

void DockEdgeTargets::dragging(bool on) {
  if (!on) setHovered(std::nullopt);
  setVisible(on);
  if (on) raise();
}

void DockEdgeTargets::setHovered(std::optional<DockSide> side) {
  if (side == hovered_) return;
  hovered_ = side;
  if (!side) {
    band_->hide();
    return;
  }
  band_->setColors(app_.colors());
  band_->setGeometry(bandRect(*side, size()).translated(pos()));
  band_->show();
  band_->raise();
}
