#pragma once
// The side bar: one side view (the explorer, or a view of another area) over the sidebar
// colour, and the title row every side view puts on top of itself, which becomes the pane's
// own title bar when a dock pane lets the view draw it.
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "look/colors.h"
#include "ui/kit/menus.h"
#include "workbench/app_state.h"
#include "workbench/workbench_timer.h"
#include "workspace/fs.h"

class Explorer;
class PaneHosted;

// The title row of a side view. Inside a pane that hands down its title it is the pane's title
// bar (title, own actions, then the pane's); inside a pane that draws its own tab strip it is
// only the actions (no space at all without any); outside any pane it is a row with the title
// in bold and the actions. The form follows the widget's place, so it may change when the
// header is put into a pane after it was built.
class SidebarHeader : public QWidget {
  Q_OBJECT
 public:
  enum class Form { paneTitle, actionsOnly, none, standalone };
  static constexpr int kActionsHeight = 34;
  static constexpr int kStandaloneHeight = 40;

  // The header owns the actions.
  SidebarHeader(QString title, const TarnColors& colors, QList<QWidget*> actions, QWidget* parent = nullptr);
  Form form() const { return form_; }
  const QString& title() const { return title_; }
  QList<QWidget*> actions() const;

 protected:
  bool event(QEvent* event) override;

 private:
  void place();

  QString title_;
  TarnColors colors_;
  QList<QPointer<QWidget>> actions_;
  Form form_ = Form::standalone;
  QPointer<PaneHosted> host_;
  const void* builtFor_ = nullptr;  // the pane title the current row was built from
  bool placed_ = false;
  QWidget* row_ = nullptr;
};

// The kinds of the explorer's inline edits, in the order of their names.
enum class ExplorerEditKind { newFile, newFolder, rename };

// One inline edit: the folder the name is typed in (the one that receives a new entry, or the
// renamed entry's folder) and, for a rename, the entry.
struct ExplorerEdit {
  ExplorerEditKind kind = ExplorerEditKind::newFile;
  QString dir;
  std::optional<FsEntry> entry;
};

// What a side bar reaches outside the docks: the workbench's actions, and the explorer's
// editing and menu (kept apart from the tree). Empty hooks leave their controls without action.
struct SidebarHooks {
  std::function<void()> onOpenFolder;
  // After a side view opened a file, so a drawer or a floating dock can close.
  std::function<void()> onOpened;
  std::function<void()> openFile;
  std::function<void()> cloneFromGitHub;
  // A new window on a folder, or with none.
  std::function<void(const std::optional<QString>& path)> openWindow;
  // Told when the explorer starts an inline edit or opens an entry's menu (it runs both itself).
  std::function<void(ExplorerEditKind kind, const QString& folder)> startEdit;
  std::function<void(const FsEntry& entry, QPoint globalPos)> onMenu;
  // Rows the window adds to an entry's menu (the extensions' "explorer/context").
  std::function<std::vector<MenuEntry>(const FsEntry& entry, bool isRoot)> extensionEntries;
  // The side views of other areas (search, source control, run, extensions); none shows the
  // bare side bar.
  std::function<QWidget*(SideView view, QWidget* parent)> otherView;
  // Empty: the explorer's waits (hover expansion, long press) run on the event loop.
  TimerFactory timers;
};

// One side view over the sidebar colour. It never switches by itself: whoever shows a side view
// builds a side bar for it.
class Sidebar : public QWidget {
  Q_OBJECT
 public:
  Sidebar(AppState& app, SideView view, SidebarHooks hooks, QWidget* parent = nullptr);
  SideView view() const { return view_; }
  // The view shown; null when no area gave one.
  QWidget* body() const { return body_; }
  Explorer* explorer() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AppState& app_;
  SideView view_;
  QWidget* body_ = nullptr;
  QRgb background_ = 0;
};
