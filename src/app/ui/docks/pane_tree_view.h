#pragma once
// One pane tree on screen (the editor area, a dock, a pop-out window): splits
// laid out by hand with 6 px dividers, and a group view per pane group. On
// every change of the window model the tree is reconciled with the layout:
// group views are kept by group id and split views by "split:" + the id of
// their first group, so a view is moved to its new place, never made again.
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "look/colors.h"
#include "state/layout.h"
#include "ui/docks/pane_group_view.h"
#include "ui/docks/pane_host.h"
#include "ui/docks/split_layout.h"

class AppState;
class Splitter;

class PaneSplitView : public QWidget {
  Q_OBJECT
 public:
  PaneSplitView(AppState& app, PaneTreeOptions options, QWidget* parent = nullptr);
  // The split and one view per child, in order; the views become children.
  void setSplit(const PaneSplitPtr& split, const QList<QWidget*>& children, const TarnColors& colors);
  const PaneSplitPtr& split() const { return split_; }
  const QList<QPointer<QWidget>>& children() const { return children_; }
  // The divider after child i (hidden where a folded child stands beside it).
  Splitter* divider(int i) const { return dividers_.value(i); }
  const SplitPlacement& placement() const { return placement_; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void relayout();
  void dragged(int index, double delta);

  AppState& app_;
  PaneTreeOptions options_;
  PaneSplitPtr split_;
  QList<QPointer<QWidget>> children_;
  QList<Splitter*> dividers_;
  SplitPlacement placement_;
  TarnColors colors_;
};

class PaneTreeView : public QWidget {
  Q_OBJECT
 public:
  // `root` gives the tree's root node as the layout holds it now (it may be
  // replaced between refreshes); none shows nothing.
  PaneTreeView(PaneHost& host, AppState& app, std::function<PaneNodePtr()> root, QWidget* parent = nullptr,
               PaneTreeOptions options = {});
  // Reconciles the views with the layout now (it also runs on every change);
  // a hidden tree does it once it is shown or asked for a view.
  void refresh();
  const PaneTreeOptions& options() const { return options_; }
  // The view of a group, by its id; none when the tree does not show it.
  PaneGroupView* groupView(const QString& groupId) const;
  // The view of a split, by its key ("split:" + its first group's id).
  PaneSplitView* splitView(const QString& key) const;
  // The view of the root node.
  QWidget* rootView() const;

 protected:
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  void reconcile();
  void catchUp() const;
  QWidget* build(const PaneNodePtr& node, QWidget* parent, const TarnColors& colors, QSet<QString>& used);

  PaneHost& host_;
  AppState& app_;
  std::function<PaneNodePtr()> root_;
  PaneTreeOptions options_;
  QHash<QString, QPointer<QWidget>> views_;
  QPointer<QWidget> rootView_;
  bool stale_ = false;
};
