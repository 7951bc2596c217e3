/*
 * Turns the layout's node tree into widgets and keeps them in step with it. A change signal
 * reaches refresh(), which marks a hidden tree stale or runs reconcile(); that walks the nodes
 * through build(), reuses views by key and drops the views no node claimed. A split view places
 * its children and dividers from the result of layoutSplit(), and a divider drag lays the split
 * out again and notifies the app. Lookups go through catchUp() first, so they do not answer from a
 * stale tree.
 */
#include "ui/docks/pane_tree_view.h"

#include <QSet>

#include "ui/kit/panels.h"
#include "workbench/app_state.h"

// ---- split ----

PaneSplitView::PaneSplitView(AppState& app, PaneTreeOptions options, QWidget* parent)
    : QWidget(parent), app_(app), options_(options) {}

void PaneSplitView::setSplit(const PaneSplitPtr& split, const QList<QWidget*>& children,
                             const TarnColors& colors) {
  split_ = split;
  children_.clear();
  for (QWidget* child : children) {
    reparentKeepingFocus(child, this);
    children_.append(child);
  }
  const SplitterAxis axis = split->axis == SplitAxis::row ? SplitterAxis::horizontal : SplitterAxis::vertical;
  // One divider between each two neighbours: 3 children need 2, while 1 or 0 children need none.
  const int wanted = std::max(0, int(children.size()) - 1);
  // Axis and colors are handed over when a divider is made, so a change of either makes them all
  // anew. colors_ must still hold the previous colors here, which is why it is assigned only
  // afterwards.
  if (!dividers_.isEmpty() && (dividers_.first()->axis() != axis || !(colors_ == colors))) {
    qDeleteAll(dividers_);
    dividers_.clear();
  }
  colors_ = colors;
  while (dividers_.size() > wanted) delete dividers_.takeLast();
  while (dividers_.size() < wanted) {
    // The lambda below keeps this index for the divider's whole life. That works because dividers
    // leave only from the end or all at once, so the remaining ones never shift.
    const int index = int(dividers_.size());
    auto* divider = new Splitter(axis, colors, this);
    connect(divider, &Splitter::dragged, this, [this, index](double delta) { dragged(index, delta); });
    // Nothing is saved while dragging; the end of the drag schedules the write.
    connect(divider, &Splitter::dragEnded, this, [this] { app_.layoutChanged(); });
    dividers_.append(divider);
  }
  relayout();
}

void PaneSplitView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void PaneSplitView::relayout() {
  // A resize can arrive before the first setSplit().
  if (!split_) return;
  const bool row = split_->axis == SplitAxis::row;
  // Only column splits of a dock fold their collapsed children.
  QList<std::optional<double>> collapsed;
  if (!row && options_.side)
    for (const auto& child : split_->children) collapsed.append(collapsedHeight(child));
  const double extent = row ? width() : height();
  placement_ = layoutSplit(split_->weights, extent, collapsed);
  for (int i = 0; i < children_.size() && i < placement_.extents.size(); ++i) {
    QWidget* child = children_[i];
    if (!child) continue;
    // Both edges are rounded and the size is their difference, so rounding errors do not add up
    // along the split. Offset 100.4 with extent 50.3 gives 100 to 151, a size of 51.
    const int at = int(std::round(placement_.offsets[i]));
    const int end = int(std::round(placement_.offsets[i] + placement_.extents[i]));
    child->setGeometry(row ? QRect(at, 0, end - at, height()) : QRect(0, at, width(), end - at));
  }
  for (int i = 0; i < dividers_.size(); ++i) {
    Splitter* divider = dividers_[i];
    const bool shown = placement_.dividers.value(i);
    divider->setVisible(shown);
    if (!shown) continue;
    const int at = int(std::round(placement_.offsets[i] + placement_.extents[i]));
    divider->setGeometry(row ? QRect(at, 0, int(kSplitGap), height())
                             : QRect(0, at, width(), int(kSplitGap)));
    // A child re-parented into the split lands on top of its siblings, so the divider is lifted
    // above it again.
    divider->raise();
  }
}

void PaneSplitView::dragged(int index, double delta) {
  if (!split_ || !dragDivider(split_->weights, index, delta, placement_)) return;
  relayout();
  // Every view of the window repaints with the new weights.
  app_.notify();
}

// ---- tree ----

PaneTreeView::PaneTreeView(PaneHost& host, AppState& app, std::function<PaneNodePtr()> root, QWidget* parent,
                           PaneTreeOptions options)
    : QWidget(parent), host_(host), app_(app), root_(std::move(root)), options_(options) {
  connect(&app, &AppState::changed, this, &PaneTreeView::refresh);
  // A widget that was not shown yet counts as hidden, so this normally only marks the tree stale;
  // the first show or lookup builds the views.
  refresh();
}

// Lets the const lookups run a pending reconcile, so asking for a view may create, move or remove
// views.
void PaneTreeView::catchUp() const {
  if (stale_) const_cast<PaneTreeView*>(this)->reconcile();
}

PaneGroupView* PaneTreeView::groupView(const QString& groupId) const {
  catchUp();
  // views_ holds groups and splits alike; the cast gives null for an unknown id and also for a
  // view of the other kind.
  return qobject_cast<PaneGroupView*>(views_.value(groupId).data());
}

PaneSplitView* PaneTreeView::splitView(const QString& key) const {
  catchUp();
  return qobject_cast<PaneSplitView*>(views_.value(key).data());
}

QWidget* PaneTreeView::rootView() const {
  catchUp();
  return rootView_;
}

QWidget* PaneTreeView::build(const PaneNodePtr& node, QWidget* parent, const TarnColors& colors,
                             QSet<QString>& used) {
  const QString key = paneChildKey(node);
  // Every visited key is recorded, since reconcile() removes the views whose keys are not in this
  // set.
  used.insert(key);
  QWidget* view = views_.value(key);
  if (auto group = std::dynamic_pointer_cast<PaneGroup>(node)) {
    auto* groupView = qobject_cast<PaneGroupView*>(view);
    if (!groupView) {
      groupView = new PaneGroupView(host_, app_, options_, parent);
      views_.insert(key, groupView);
    }
    reparentKeepingFocus(groupView, parent);
    groupView->setGroup(group, colors);
    return groupView;
  }
  auto split = std::dynamic_pointer_cast<PaneSplit>(node);
  auto* splitView = qobject_cast<PaneSplitView*>(view);
  if (!splitView) {
    splitView = new PaneSplitView(app_, options_, parent);
    views_.insert(key, splitView);
  }
  // The split gets its place before its children are built, so they can be created or moved
  // directly under it.
  reparentKeepingFocus(splitView, parent);
  QList<QWidget*> children;
  for (const auto& child : split->children) children.append(build(child, splitView, colors, used));
  splitView->setSplit(split, children, colors);
  return splitView;
}

void PaneTreeView::refresh() {
  // A hidden dock's views wait for it to show: a change costs it nothing meanwhile.
  if (isHidden()) {
    stale_ = true;
    return;
  }
  reconcile();
}

void PaneTreeView::showEvent(QShowEvent*) { catchUp(); }

void PaneTreeView::reconcile() {
  // Cleared before building, so that a lookup made during the build does not start a second
  // reconcile.
  stale_ = false;
  const PaneNodePtr root = root_ ? root_() : nullptr;
  const TarnColors colors = app_.colors();
  QSet<QString> used;
  rootView_ = root ? build(root, this, colors, used) : nullptr;
  // Views of nodes that left this tree go; an item's body goes back to the window's keeping.
  QList<QPointer<QWidget>> gone;
  for (auto it = views_.begin(); it != views_.end();) {
    if (used.contains(it.key()) && it.value()) {
      ++it;
      continue;
    }
    // Has to come before the deletion below, or the body would be destroyed along with the group
    // view that holds it.
    if (auto* group = qobject_cast<PaneGroupView*>(it.value().data())) group->releaseBody();
    gone.append(it.value());
    it = views_.erase(it);
  }
  for (const auto& view : gone)
    if (view) {
      // deleteLater() waits for the event loop, so the view is hidden now. Views still in use were
      // already moved to their new parents by build(), so a removed split takes none of them with
      // it.
      view->hide();
      view->deleteLater();
    }
  if (rootView_) {
    rootView_->setGeometry(rect());
    rootView_->show();
  }
  // Runs last, once the groups that left have released their bodies. Without an `exists` hook no
  // body is pruned.
  if (host_.exists) host_.bodies->prune(host_.exists);
}

void PaneTreeView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (rootView_) rootView_->setGeometry(rect());
}
