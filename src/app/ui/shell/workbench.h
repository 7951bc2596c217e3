#pragma once
// The screen of a workbench window: it picks the layout from the window's
// width, stacks it over the window background under the toasts, routes the
// keys that the focused control leaves (extension keybindings, then the key
// map), shows reveals in live editors and permission problems as toasts, and
// holds the window's own state that outlives a build (the floating side dock,
// the find bar flag, the hidden update card, the editors by item id).
#include <QCoro/QCoroTask>
#include <QHash>
#include <QKeySequence>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "state/layout.h"
#include "ui/shell/item_menus.h"
#include "ui/shell/menu_bar_menus.h"
#include "ui/shell/side_toggles.h"
#include "ui/shell/top_bar.h"

class AppState;
class RunViewsHost;
enum class SideView;
class CodeEditor;
class CommandBar;
class CompactLayout;
class EditTarget;
class ExtensionKeys;
class NotificationLayer;
class OsDropRoot;
class PaneHooks;
class QKeyEvent;
class QWindow;
class ScreenHost;
class ShellKeyFilter;
class Sky;
class WideLayout;
class PopOutWindows;
class WindowLink;
class IncomingTabOverlay;
struct ShellParts;
struct FsEntry;

class Workbench : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWideFrom = 900;
  static constexpr int kMediumFrom = 600;

  explicit Workbench(AppState& app, QWidget* parent = nullptr);
  ~Workbench() override;

  // The layout for a width in logical pixels. A desktop window never takes
  // the compact layout, however narrow; that one is for phones and tablets.
  static ScreenLayout layoutFor(int width);
  // True on Linux. Tests set false to reach the compact layout; none restores.
  static bool desktopWindows();
  static void setDesktopWindowsForTest(std::optional<bool> desktop);
  // The layout for this screen's width now.
  ScreenLayout layoutNow() const { return layoutFor(width()); }
  // The layout the last build showed.
  ScreenLayout shownLayout() const { return shown_; }

  AppState& app() const { return app_; }
  ScreenHost& host() const { return *host_; }
  // The side and view toggles as the layout of this moment shows docks.
  SideToggles toggles();
  NotificationLayer* notifications() const { return layer_; }
  // The layout on screen: one of the two, the other none.
  WideLayout* wideLayout() const { return wide_; }
  CompactLayout* compactLayout() const { return compact_; }

  // The side dock that floats over the editor in the medium layout.
  std::optional<DockSide> overlaySide() const { return overlaySide_; }
  void setOverlaySide(std::optional<DockSide> side);
  bool findOpen() const { return findOpen_; }
  void setFindOpen(bool open);
  bool updateCardHidden() const { return updateCardHidden_; }
  void setUpdateCardHidden(bool hidden);
  // Whether the update card shows: not hidden here, and the update service
  // knows a release that is available, downloading, ready or failed.
  bool updateCardWanted() const;
  // The card on the notification layer, none while it is not wanted.
  QWidget* updateCard() const { return updateCard_; }
  // The toasts' distance from the bottom edge.
  int toastOffset() const;
  // The on-screen keyboard's height: always 0 on the desktop; tests set it.
  int keyboardInset() const { return keyboardInset_; }
  void setKeyboardInsetForTest(int px);
  // Raised by one on every build.
  int rebuilds() const { return rebuilds_; }

  // What the pane trees ask about items, shared by every tree of the window.
  PaneHooks& paneHooks() const { return *hooks_; }
  // The process's pop-out windows and its link to the other windows, started after the first frame.
  PopOutWindows& popOuts() const { return *popOuts_; }
  WindowLink& windowLink() const { return *link_; }
  OsDropRoot* osDropRoot() const { return osDrops_; }
  // The live editor of an item ("file:" + path), none before it is shown.
  CodeEditor* editorFor(const QString& id) const;

  // The key hook of terminal views: runs the workbench key that takes the
  // event, true when one did; the terminal keeps the others.
  bool terminalKey(const QKeyEvent& event);

  // The compact layout's side drawer.
  void openDrawer();
  void closeDrawer();

  // The text field, editor or terminal of this window that last had the
  // keyboard focus; menus take the focus, so their edit rows act on this.
  QWidget* editTarget() const;
  // Undo, redo, cut, copy, paste or select all on the edit target, one loop
  // turn later.
  void editCommand(TextEditCommand command);

  // The command palette with a prefix (">" for commands, "" for files): in
  // the top bar's command bar when the setting puts search there.
  void showPalette(const QString& prefix);
  // The palette dialog over the window, whatever the setting.
  void showFloatingPalette(const QString& prefix);
  // The top bar's command bar, while the wide or medium layout shows it.
  CommandBar* commandBar() const;
  TopBar* topBar() const { return topBar_; }

  // What the top bar asks of the window frame (moves, zoom, caption
  // buttons); without one the bar moves and zooms the window itself.
  void setTopBarFrame(TopBarFrame frame);

  // Whether the window may close: with changed files it asks (save, don't
  // save, cancel) and saves when told; pending writes are done first. A
  // close of the window runs this before it lets the window go.
  QCoro::Task<bool> prepareClose();
  // The same question, then the window closes without asking again; false
  // when the user kept it open.
  QCoro::Task<bool> closeForUpdate();

 public slots:
  // Redraws the screen in a later loop turn; requests in one turn coalesce.
  void requestRebuild();

 signals:
  void rebuilt();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void followEditorWidth();
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Puts the update card on the layer while it is wanted, and takes it off after.
  void syncUpdateCard();
  void build();
  void place();
  // The incoming-tab overlay and the notification layer are the topmost widgets, in that order.
  bool overlaysOnTop() const;
  // What the layouts are built from.
  ShellParts parts();
  // Entering the compact layout closes the bottom dock, once per layout.
  void closePanelOnEntry(ScreenLayout layout);
  void reveal(const QString& path, int line);
  // The body of a side view in a dock or the drawer.
  // The side views of other areas (source control, run) for the side bar.
  QWidget* otherSideView(SideView view, const std::function<void()>& opened, const std::function<void()>& clone,
                         QWidget* parent);
  QWidget* sideViewBody(const QString& viewId, QWidget* parent);
  // The extensions' "explorer/context" rows for an explorer entry.
  std::vector<MenuEntry> explorerExtensionEntries(const FsEntry& entry);
  TopBarFrame ownFrame();
  // Gives the keyboard to the editor of a file the palette or the command bar opened.
  void focusOpened(const QString& path);
  void keepFocusInWindow(QWidget* passedTo);
  // A key pressed inside a dialog, menu or toast stays there.
  static bool focusInOverlay();
  // Holds a window close until prepareClose answered; true when it held it.
  bool holdClose(QCloseEvent* event);

  AppState& app_;
  std::unique_ptr<ScreenHost> host_;
  std::unique_ptr<ExtensionKeys> extensionKeys_;
  std::unique_ptr<PaneHooks> hooks_;
  std::unique_ptr<RunViewsHost> runViews_;
  OsDropRoot* osDrops_ = nullptr;
  ShellKeyFilter* keyFilter_ = nullptr;
  Sky* sky_ = nullptr;
  QWidget* content_ = nullptr;
  WideLayout* wide_ = nullptr;
  CompactLayout* compact_ = nullptr;
  NotificationLayer* layer_ = nullptr;
  QPointer<QWidget> updateCard_;
  std::optional<DockSide> overlaySide_;
  bool findOpen_ = false;
  bool updateCardHidden_ = false;
  int keyboardInset_ = 0;
  int rebuilds_ = 0;
  bool rebuildPending_ = false;
  ScreenLayout shown_ = ScreenLayout::medium;
  bool wasCompact_ = false;
  // The layout for which the bottom dock was last closed on entering the
  // compact layout, known by its trees: a reset or a folder session brings new ones.
  std::weak_ptr<PaneNode> panelClosedEditor_;
  std::weak_ptr<PaneNode> panelClosedBottom_;
  bool shownOnce_ = false;
  bool focusCheckPending_ = false;
  QPointer<QWidget> focusPassedTo_;
  bool closing_ = false;
  bool closeAllowed_ = false;
  QPointer<QWidget> watchedWindow_;
  QPointer<QWindow> watchedHandle_;
  EditTarget* editTarget_ = nullptr;
  ItemMenuHooks menuHooks_;
  std::optional<bool> wideEditors_;  // the window's width the editors last followed
  std::optional<TopBarFrame> frame_;
  std::unique_ptr<PopOutWindows> popOuts_;
  std::unique_ptr<WindowLink> link_;
  IncomingTabOverlay* incoming_ = nullptr;
  QPointer<TopBar> topBar_;
  QPointer<CommandBar> commandBar_;
};
