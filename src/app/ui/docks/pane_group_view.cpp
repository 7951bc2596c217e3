/*
 * Puts one pane group on screen and keeps it in step with the layout. setGroup() is the way in: it
 * computes the shape, remakes the title when its key changed, picks the header, fetches the body
 * and ends in place(), which does the geometry. Item bodies are borrowed from a shared store and
 * parked there again, so they can outlive the view. Drags from inside the program and files from
 * the system each keep their own zone, and both meet in showPreview().
 */
#include "ui/docks/pane_group_view.h"

#include <QApplication>
#include <QMouseEvent>

#include "ui/docks/pane_drag.h"
#include "ui/docks/os_drop.h"
#include "ui/docks/pane_header.h"
#include "ui/kit/panels.h"
#include "workbench/app_state.h"

namespace {

// Sees every press in the process before its target does and lets it through:
// a press anywhere inside a group, on a control or at the start of a drag,
// focuses the group first.
class GroupPressWatcher : public QObject {
 public:
  // One filter serves the whole process: the first view installs it and later calls return at
  // once. The application object owns it.
  static void install() {
    static GroupPressWatcher* watcher = nullptr;
    if (watcher) return;
    watcher = new GroupPressWatcher(qApp);
    qApp->installEventFilter(watcher);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::MouseButtonPress || !watched->isWidgetType()) return false;
    // Climbs from the pressed widget to the nearest group. Qt passes an ignored press on to the
    // parent widgets, so one click can come through here more than once; pressed() does nothing
    // for a group that already has the focus.
    for (auto* w = static_cast<QWidget*>(watched); w; w = w->parentWidget()) {
      if (auto* group = qobject_cast<PaneGroupView*>(w)) {
        group->pressed();
        break;
      }
      // A dialog's parentWidget() can lie inside a group, so without this stop a press in the
      // dialog would focus that group.
      if (w->isWindow()) break;
    }
    return false;
  }

 private:
  using QObject::QObject;
};

}  // namespace

PaneGroupView::PaneGroupView(PaneHost& host, AppState& app, PaneTreeOptions options, QWidget* parent)
    : QWidget(parent), host_(host), app_(app), options_(options), bodies_(host.bodies) {
  GroupPressWatcher::install();
  // Header, body, placeholder and preview are all children of this box, and it also takes the
  // drops.
  box_ = new QWidget;
  GlassPanel::Options glass;
  glass.radius = 10;
  glass.dense = options_.opaque;
  glass.strong = options_.strong;
  panel_ = new GlassPanel(app.colors(), box_, glass, this);
  preview_ = new DropPreview(box_);

  DropTargetHooks body;
  // Accepting asks only for a position on the body. Whether the layout allows the item there is
  // left to dropZone(): where it does not, no preview shows and the drop changes nothing.
  body.accepts = [this](const PaneDrag& drag, QPoint at) { return drag.opensAsTab() && zoneAt(at).has_value(); };
  body.hover = [this](const PaneDrag& drag, std::optional<QPoint> at) {
    setPaneZone(at ? dropZone(drag.item, *at) : std::nullopt);
  };
  body.drop = [this](const PaneDrag& drag, QPoint at) {
    const std::optional<DropEdge> zone = dropZone(drag.item, at);
    setPaneZone(std::nullopt);
    // The move gets its own copy of the pointer, so group_ may be reassigned while it runs.
    if (zone && group_) app_.moveItem(drag.item, PaneGroupPtr(group_), *zone);
  };
  addDropTarget(box_, std::move(body));

  // Groups of the editor area and of pop-out windows open files dropped from the system.
  if (!options_.side) {
    OsDropZoneHooks files;
    files.onHover = [this](std::optional<QPoint> at) { hoverFiles(at); };
    files.onDrop = [this](QList<DroppedItem> items, QPoint at) -> QCoro::Task<void> {
      // A drop outside the body, such as on the header, counts as the centre. Edge and group id
      // are taken now, because the group may change while the opening still runs.
      const DropEdge edge = zoneAt(at).value_or(DropEdge::center);
      const std::optional<QString> id = group_ ? std::optional<QString>(group_->id) : std::nullopt;
      // Turns null if the view is deleted before the question is asked.
      QPointer<QWidget> context(this);
      auto ask = [context](int files) { return askToOpenDroppedFiles(context.data(), files); };
      return openDropped(app_, std::move(items), id, edge, host_.openWindow, ask);
    };
    addOsDropZone(box_, std::move(files));
  }
}

// A header of height 36 covers rows 0..35, so the body starts at 35 + 1 = 36. When the header is
// taller than the view the height becomes 0, and paneZoneAt() then finds no zone.
QRect PaneGroupView::bodyRect() const {
  int top = 0;
  if (QWidget* h = header()) top = h->geometry().bottom() + 1;
  return QRect(0, top, width(), std::max(0, height() - top));
}

std::optional<DropEdge> PaneGroupView::zoneAt(QPoint globalPos) const {
  const QRect body = bodyRect();
  const QPointF local = QPointF(mapFromGlobal(globalPos)) - QPointF(body.topLeft());
  return paneZoneAt(body.size(), local);
}

// Hover and drop both go through here, so the previewed zone follows the same rule as the move.
std::optional<DropEdge> PaneGroupView::dropZone(const QString& item, QPoint globalPos) const {
  const std::optional<DropEdge> zone = zoneAt(globalPos);
  if (!zone || !group_ || !app_.layout.canDrop(item, group_, *zone)) return std::nullopt;
  return zone;
}

void PaneGroupView::setPaneZone(std::optional<DropEdge> zone) {
  if (zone == paneZone_) return;
  paneZone_ = zone;
  showPreview();
}

void PaneGroupView::hoverFiles(std::optional<QPoint> globalPos) {
  const std::optional<DropEdge> zone = globalPos ? zoneAt(*globalPos) : std::nullopt;
  if (zone == fileZone_) return;
  fileZone_ = zone;
  showPreview();
}

void PaneGroupView::showPreview() {
  // A pane drag takes precedence over files.
  const std::optional<DropEdge> shown = paneZone_ ? paneZone_ : fileZone_;
  preview_->showZone(shown, bodyRect(), app_.colors());
}

// Runs before QWidget's destructor deletes the child widgets, so the borrowed body can be handed
// back first.
PaneGroupView::~PaneGroupView() { releaseBody(); }

QWidget* PaneGroupView::header() const {
  // isHidden() tells whether the header itself was hidden. isVisible() would also be false while
  // the view or its window is not shown yet, and the layout would then leave no room for the
  // header.
  if (tabHeader_ && !tabHeader_->isHidden()) return tabHeader_;
  if (titleBar_ && !titleBar_->isHidden()) return titleBar_;
  return nullptr;
}

QWidget* PaneGroupView::body() const {
  // A body that has since moved to another parent no longer counts as this view's own.
  if (body_ && body_->parentWidget() == box_) return body_;
  if (empty_ && !empty_->isHidden()) return empty_;
  return nullptr;
}

void PaneGroupView::releaseBody() {
  if (body_ && bodies_) bodies_->park(body_, box_);
  body_ = nullptr;
}

void PaneGroupView::pressed() {
  if (group_ && app_.layout.focused != group_->id) app_.focusGroup(group_);
}

void PaneGroupView::setGroup(const PaneGroupPtr& group, const TarnColors& colors) {
  group_ = group;
  shape_ = paneGroupShape(
      *group, options_.side, app_.layout.focused, host_.exists,
      host_.ownHeader ? host_.ownHeader : [](const QString&) { return false; });
  if (!(panel_->colors() == colors)) panel_->setColors(colors);

  const bool sideDock = options_.side == DockSide::left || options_.side == DockSide::right;
  QPointer<PaneTitleBar> staleBar;
  if (sideDock && shape_.shown) {
    const PaneTabInfo info = host_.info ? host_.info(*shape_.shown) : PaneTabInfo{*shape_.shown};
    // Holds what the title is made from. While it stays the same, a refresh keeps the present bar
    // and its buttons.
    const QString key = QStringList{group->id,
                                    *shape_.shown,
                                    info.title,
                                    shape_.visible.join('\n'),
                                    shape_.folded ? "folded" : "open",
                                    shape_.viewDrawsTitle ? "own" : "bar",
                                    colors.id(),
                                    QString::number(group->collapsed)}
                            .join('\t');
    if (key != titleKey_) {
      titleKey_ = key;
      title_ = makePaneTitle(host_, app_, *options_.side, group, shape_, colors, collapse_);
      // The old bar goes once the new one has taken the collapse button over.
      staleBar = titleBar_;
      titleBar_ = nullptr;
    }
  } else {
    // Clearing the key as well makes the next shown item build a fresh title.
    title_ = nullptr;
    titleKey_.clear();
  }

  switch (shape_.header) {
    case PaneHeaderKind::tabStrip:
      if (!tabHeader_) tabHeader_ = new PaneHeader(host_, app_, options_.side, box_);
      tabHeader_->setGroup(group, shape_, colors);
      tabHeader_->show();
      if (titleBar_) titleBar_->hide();
      break;
    case PaneHeaderKind::titleBar:
      if (tabHeader_) tabHeader_->hide();
      showTitleBar(colors);
      break;
    case PaneHeaderKind::none:
      if (tabHeader_) tabHeader_->hide();
      if (titleBar_) titleBar_->hide();
      break;
  }
  showBody();
  // By now the new title has gone to the new bar or, when the view draws it, to the body through
  // setTitle().
  delete staleBar.data();
  place();
}

void PaneGroupView::showTitleBar(const TarnColors& colors) {
  // Builds a bar only when setGroup() has dropped the old one; otherwise the existing bar is just
  // shown again.
  if (!titleBar_ && title_ && shape_.shown) {
    const QString item = *shape_.shown;
    const PaneTabInfo info = host_.info ? host_.info(item) : PaneTabInfo{item};
    QList<QWidget*> actions = host_.actions ? host_.actions(item) : QList<QWidget*>();
    actions += title_->actions();
    QWidget* text = title_->wrap(paneTitleText(info.title, colors));
    titleBar_ = new PaneTitleBar(colors, text, actions, !shape_.folded, box_);
    titleBar_->installEventFilter(this);
  }
  if (titleBar_) titleBar_->show();
}

void PaneGroupView::showBody() {
  if (shape_.body == PaneBodyKind::item && shape_.shown) {
    const QString item = *shape_.shown;
    const PaneGroupPtr group = group_;
    PaneHost* host = &host_;
    // The callback makes the body for an item that has none in the store. It holds copies and the
    // host's address, not this view.
    PaneHosted* hosted = bodies_->take(
        item, [host, item, group]() -> QWidget* { return host->body ? host->body(item, group) : nullptr; });
    if (body_ && body_ != hosted) bodies_->park(body_, box_);
    reparentKeepingFocus(hosted, box_);
    hosted->setTitle(shape_.viewDrawsTitle ? title_ : nullptr);
    body_ = hosted;
  } else {
    releaseBody();
  }
  if (shape_.body == PaneBodyKind::emptyEditor) {
    // The placeholder is made on first need and then hidden and shown. If the host returns null,
    // the next refresh asks again.
    if (!empty_ && host_.emptyEditor) {
      empty_ = host_.emptyEditor();
      if (empty_) empty_->setParent(box_);
    }
    if (empty_) empty_->show();
  } else if (empty_) {
    empty_->hide();
  }
}

bool PaneGroupView::eventFilter(QObject* watched, QEvent* event) {
  // A tap on a folded group's title bar that no control took unfolds the group.
  if (watched == titleBar_ && shape_.folded && group_ && event->type() == QEvent::MouseButtonRelease) {
    auto* e = static_cast<QMouseEvent*>(event);
    // A release outside the bar cancels the tap.
    if (e->button() == Qt::LeftButton && titleBar_->rect().contains(e->position().toPoint())) {
      app_.toggleCollapsed(group_, false);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void PaneGroupView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void PaneGroupView::place() {
  panel_->setGeometry(rect());
  box_->resize(size());
  int top = 0;
  if (QWidget* h = header()) {
    // A fixed height, as PaneHeader sets, also sets the minimum height and is used here; a header
    // without one gets its size hint.
    const int height = h->minimumHeight() > 0 ? h->minimumHeight() : h->sizeHint().height();
    h->setGeometry(0, 0, width(), height);
    top = height;
  }
  const QRect below(0, top, width(), std::max(0, height() - top));
  if (QWidget* b = body()) b->setGeometry(below);
  // Comes after the header has its geometry, since bodyRect() reads it. The call also raises the
  // preview above a body that was just put in.
  if (preview_->isVisible()) showPreview();
}
