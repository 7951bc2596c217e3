#pragma once
// The drop strips along the left, right and bottom edges of the workbench's
// centre while an in-program drag is under way: dropping a tab or view on one
// docks the item at that side. Outside a drag it is hidden and takes no hits;
// during one only its strips take hits, the rest of the centre lies open below.
#include <QPointer>
#include <QWidget>
#include <optional>

#include "state/layout.h"
#include "ui/docks/pane_drag.h"

class AppState;

class DockEdgeTargets : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kStrip = 20;

  DockEdgeTargets(AppState& app, QWidget* parent);
  ~DockEdgeTargets() override;
  // Lays the overlay over `centre` (the parent's coordinates).
  void place(QRect centre);
  const std::optional<DockSide>& hoveredSide() const { return hovered_; }
  QWidget* strip(DockSide side) const { return strips_[int(side)]; }
  DropHighlight* band() const { return band_; }
  // Where the highlight of a side stands within an overlay of `size`.
  static QRect bandRect(DockSide side, QSize size);

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void dragging(bool on);
  void setHovered(std::optional<DockSide> side);
  void layoutStrips();

  AppState& app_;
  QWidget* strips_[3] = {};
  QPointer<DropHighlight> band_;
  std::optional<DockSide> hovered_;
};
