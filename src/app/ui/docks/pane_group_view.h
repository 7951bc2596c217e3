#pragma once
// One pane group on screen: its header (tab strip, side-dock title bar or
// none) over the body of its shown item, on a glass panel. A press anywhere in
// it focuses the group. The view lives as long as its group keeps its id; the
// tree that holds it sets the group again on every refresh.
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "look/colors.h"
#include "state/layout.h"
#include "ui/docks/pane_group_shape.h"
#include "ui/docks/pane_host.h"

class AppState;
class DropPreview;
class GlassPanel;
class PaneCollapseButton;
class PaneHeader;
class PaneHosted;
class PaneTitleBar;
struct PaneTitle;

// How a tree is shown: the dock that holds it (none for the editor area and
// pop-out windows), and the glass of docks that float over other content.
struct PaneTreeOptions {
  std::optional<DockSide> side = std::nullopt;
  bool opaque = false;  // the denser tint
  bool strong = false;  // the stronger blur
};

class PaneGroupView : public QWidget {
  Q_OBJECT
 public:
  PaneGroupView(PaneHost& host, AppState& app, PaneTreeOptions options, QWidget* parent = nullptr);
  ~PaneGroupView() override;

  void setGroup(const PaneGroupPtr& group, const TarnColors& colors);
  const PaneGroupPtr& group() const { return group_; }
  const PaneGroupShape& shape() const { return shape_; }
  // The header shown now: a PaneHeader, a PaneTitleBar or none.
  QWidget* header() const;
  PaneHeader* tabHeader() const { return tabHeader_; }
  PaneTitleBar* titleBar() const { return titleBar_; }
  // The body shown now: an item's carrier, the empty-editor placeholder, or none.
  QWidget* body() const;
  PaneHosted* itemBody() const { return body_; }
  GlassPanel* panel() const { return panel_; }
  // Gives the item's body back to the window's keeping; the view shows none.
  void releaseBody();
  // A press inside the group: focuses it.
  void pressed();

  // Drops on the body: the body's box in this view's coordinates, the zone a
  // drop at a global position lands in (none outside the body), and that zone
  // when the layout allows the item there.
  QRect bodyRect() const;
  std::optional<DropEdge> zoneAt(QPoint globalPos) const;
  std::optional<DropEdge> dropZone(const QString& item, QPoint globalPos) const;
  // The zone under an in-program drag, and the one under files dragged from the system.
  const std::optional<DropEdge>& paneZone() const { return paneZone_; }
  const std::optional<DropEdge>& fileZone() const { return fileZone_; }
  // Files from the system over a global position, or gone (none).
  void hoverFiles(std::optional<QPoint> globalPos);
  DropPreview* preview() const { return preview_; }

 protected:
  void resizeEvent(QResizeEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  void showTitleBar(const TarnColors& colors);
  void showBody();
  void showPreview();
  void setPaneZone(std::optional<DropEdge> zone);

  PaneHost& host_;
  AppState& app_;
  PaneTreeOptions options_;
  std::shared_ptr<PaneBodies> bodies_;
  PaneGroupPtr group_;
  PaneGroupShape shape_;
  GlassPanel* panel_;
  QWidget* box_;
  PaneHeader* tabHeader_ = nullptr;
  PaneTitleBar* titleBar_ = nullptr;
  // What the title bar or pane title was made from; made again when it changes.
  QString titleKey_;
  std::shared_ptr<const PaneTitle> title_;
  std::shared_ptr<QPointer<PaneCollapseButton>> collapse_ = std::make_shared<QPointer<PaneCollapseButton>>();
  QPointer<PaneHosted> body_;
  QPointer<QWidget> empty_;
  DropPreview* preview_ = nullptr;
  std::optional<DropEdge> paneZone_;
  std::optional<DropEdge> fileZone_;
};
