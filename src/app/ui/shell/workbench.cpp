#include "ui/extensions/extensions_sidebar.h"
#include "ui/extensions/install_flow.h"
#include "ui/extensions/host_status.h"
#include "ui/kit/kit_paint.h"
#include "ui/shell/workbench.h"
#include "look/theme.h"

#include "ui/account/account_ui.h"
#include "ui/agents/plan_cards.h"
#include "ui/agents/agent_status.h"
#include "ui/agents/agent_picker.h"
#include "ui/agents/usage_page.h"
#include "ui/runners/runners_ui.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <QWindow>

#include "asynckit/async.h"
#include "ui/editor/code_editor.h"
#include "state/settings.h"
#include "ui/docks/command_bar.h"
#include "ui/docks/command_palette.h"
#include "ui/docks/menu_bar.h"
#include "ui/docks/output_view.h"
#include "ui/docks/problems_view.h"
#include "ui/docks/run_view.h"
#include "ui/docks/os_drop.h"
#include "ui/docks/pane_tree_view.h"
#include "ui/docks/sidebar.h"
#include "ui/docks/source_control_view.h"
#include "ui/docks/terminal_menus.h"
#include "ui/kit/marks.h"
#include "ui/kit/notification_layer.h"
#include "ui/kit/pointer_kind.h"
#include "ui/kit/surface.h"
#include "ui/pages/error_view.h"
#include "ui/pages/update_card.h"
#include "ui/shell/activity_bar.h"
#include "ui/shell/commands.h"
#include "ui/shell/compact_layout.h"
#include "ui/shell/edit_target.h"
#include "ui/shell/extension_keys.h"
#include "ui/shell/key_map.h"
#include "ui/shell/menu_bar_menus.h"
#include "ui/shell/pane_hooks.h"
#include "ui/shell/run_views_host.h"
#include "ui/shell/screen_host.h"
#include "lsp/lsp_manager.h"
#include "run/run_session.h"
#include "ui/shell/status_bar.h"
#include "ui/shell/wide_layout.h"
#include "ui/shell/pop_out_windows.h"
#include "ui/shell/window_link.h"
#include "update/update_service.h"
#include "workbench/app_state.h"

namespace {
std::optional<bool> desktopOverride;

const QList<std::pair<QString, SideView>>& sideViews() {
  static const QList<std::pair<QString, SideView>> views{{ViewIds::explorer, SideView::explorer},
                                                         {ViewIds::search, SideView::search},
                                                         {ViewIds::git, SideView::git},
                                                         {ViewIds::run, SideView::run},
                                                         {ViewIds::extensions, SideView::extensions}};
  return views;
}
}  // namespace

ScreenLayout Workbench::layoutFor(int width) {
  if (width >= kWideFrom) return ScreenLayout::wide;
  if (width >= kMediumFrom) return ScreenLayout::medium;
  return desktopWindows() ? ScreenLayout::medium : ScreenLayout::compact;
}

bool Workbench::desktopWindows() { return desktopOverride.value_or(true); }

void Workbench::setDesktopWindowsForTest(std::optional<bool> desktop) { desktopOverride = desktop; }

Workbench::Workbench(AppState& app, QWidget* parent)
    : QWidget(parent), app_(app), host_(std::make_unique<ScreenHost>(app, *this)) {
  extensionKeys_ = std::make_unique<ExtensionKeys>(*host_);
  menuHooks_.closeItem = [this](const QString& item) { hooks_->closeItem(item); };
  // A page of its own opens in the browser; one that fills a view stays for the views panel.
  connect(&app_.vscode, &VsCodeBridge::webviewOpened, this, [](const VsCodeWebview& page) {
    if (!page.view) AppState::openExternal(page.url.toString(QUrl::FullyEncoded));
  });
  menuHooks_.editorContextItems = [this](const WhenContext& context) {
    QList<ExtensionMenuItem> out;
    for (const VsCodeMenuEntry& entry : app_.vscode.menuItems(QStringLiteral("editor/context"), whenContextJson(context)))
      out.append({entry.command.command, entry.command.title, entry.command.enablement});
    return out;
  };
  menuHooks_.terminalMenu = [this](QWidget* context, std::shared_ptr<TerminalSession> session, QPoint at,
                                   std::vector<MenuEntry> extra) {
    ::showTerminalMenu(context, app_, session, at, std::move(extra));
  };
  menuHooks_.canFindDefinition = [this](const QString& path) { return app_.lsp && app_.lsp->canFindDefinition(path); };
  menuHooks_.canComplete = [this](const QString& path) { return app_.lsp && app_.lsp->canComplete(path); };
  menuHooks_.languageServersRunning = [this] { return app_.lsp && !app_.lsp->running().isEmpty(); };
  menuHooks_.editorAction = [this](const QString& path, EditorAction action) {
    CodeEditor* editor = editorFor(QStringLiteral("file:") + path);
    if (!editor) return false;
    switch (action) {
      case EditorAction::goToDefinition:
        asynckit::detach(editor->goToDefinition(), QStringLiteral("going to a definition"));
        break;
      case EditorAction::showHover:
        asynckit::detach(editor->showHoverAtCaret(), QStringLiteral("showing a hover"));
        break;
      case EditorAction::triggerSuggest:
        editor->triggerCompletion();
        break;
    }
    return true;
  };
  PaneHookOptions hookOptions;
  runViews_ = std::make_unique<RunViewsHost>(app_, *host_);
  hookOptions.views = [this](const QString& viewId, QWidget* parent) { return sideViewBody(viewId, parent); };
  hookOptions.viewActions = [this](const QString& viewId) {
    return viewId == ViewIds::output ? QList<QWidget*>{new OutputActionsBar(*runViews_)} : QList<QWidget*>();
  };
  hookOptions.tabMenu = [this](const QString& item, QPoint at) {
    showTabMenu(app_, *host_, menuHooks_, hooks_->contextFor(item), item, at);
  };
  hookOptions.editorMenu = [this](FileTab& tab) { return editorMenu(app_, *host_, menuHooks_, tab); };
  hookOptions.terminalKey = [this](QKeyEvent* event) { return terminalKey(*event); };
  hookOptions.mainContext = [this] { return this; };
  hookOptions.findOpen = [this] { return findOpen_; };
  hookOptions.closeFind = [this] { setFindOpen(false); };
  hooks_ = std::make_unique<PaneHooks>(app_, *host_, std::move(hookOptions));
  // Pop-out windows share the window's pane host and bodies; each has the key map only.
  popOuts_ = std::make_unique<PopOutWindows>(
      [this](const QString& windowId, QWidget* parent) -> QWidget* {
        PopOutViewParts parts;
        parts.tree = [this](std::function<PaneNodePtr()> root, QWidget* p) {
          return new PaneTreeView(hooks_->paneHost(), app_, std::move(root), p);
        };
        parts.keyFilter = [this](QObject* p) -> QObject* {
          auto* filter = new ShellKeyFilter(
              nullptr, [this] { return focusInOverlay() ? KeyMap{} : workbenchShortcuts(*host_); }, p);
          if (auto* view = qobject_cast<QWidget*>(p)) filter->watchTypedChords(view);
          return filter;
        };
        parts.mainWindow = [this] { return window(); };
        return new PopOutView(app_, windowId, hooks_->paneHost(), WindowSystem::process(), std::move(parts), parent);
      },
      app_);
  popOuts_->setHost(&hooks_->paneHost());
  link_ = std::make_unique<WindowLink>(*popOuts_, app_);
  menuHooks_.peers = [] {
    QList<PeerWindow> out;
    for (const BusView& v : WindowBus::process().peers()) out.append(PeerWindow{v.pid, v.label});
    return out;
  };
  menuHooks_.moveToWindow = [this](const PeerWindow& peer, const QString& item) {
    asynckit::detach(link_->moveTo(BusView{peer.pid, QStringLiteral("main"), {}, 0, peer.label}, item),
                     QStringLiteral("moving a tab to another window"));
  };
  // Files dragged onto the window from the system go to the zone under the pointer.
  osDrops_ = new OsDropRoot(this);
  // Holds the keyboard when nothing else does, but a click on the chrome (the
  // caption's buttons, a bar's free part) leaves it where it is: taking it here
  // left the editor without keys once a question opened from the click closed.
  setFocusPolicy(Qt::TabFocus);
  const TarnColors colors = app_.colors();
  setProperty(kTarnColorsProperty, QVariant::fromValue(colors));

  content_ = new QWidget;
  sky_ = new Sky(colors, content_, this);
  // The window's size is known before the workbench is laid out in it: the glows are drawn
  // meanwhile, not in the first paint.
  if (QWidget* top = window(); top != this) sky_->prepare(top->size());
  incoming_ = new IncomingTabOverlay(QStringLiteral("main"), colors, this);
  layer_ = new NotificationLayer(this, colors, 40);

  // Keys the focused control leaves come up to the screen.
  keyFilter_ = new ShellKeyFilter(
      [this](const QKeyEvent& event) { return !focusInOverlay() && extensionKeys_->handle(event); },
      [this] { return focusInOverlay() ? KeyMap{} : workbenchShortcuts(*host_); }, this);
  installEventFilter(keyFilter_);
  keyFilter_->watchTypedChords(this);
  // The first mouse turns touch sizing off everywhere: draw again.
  new PointerKindWatcher(
      this, [this] { requestRebuild(); }, nullptr);

  editTarget_ = new EditTarget(this, [this](QWidget* now) { return isAncestorOf(now) && !focusInOverlay(); });
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
    // Hiding the focused view (an editor whose tab moved to another group) hands the
    // keyboard down the focus chain, often to the explorer: that is no choice of the user's.
    if (!now)
      keepFocusInWindow(nullptr);
    else if (old && !old->isVisible() && isAncestorOf(old) && isAncestorOf(now))
      keepFocusInWindow(now);
  });
  connect(&app_, &AppState::changed, this, &Workbench::build);
  if (app_.updates) {
    connect(app_.updates, &UpdateService::changed, this, &Workbench::build);
    QPointer<Workbench> self(this);
    app_.updates->setCloser([self]() -> QCoro::Task<bool> {
      // A window already gone asks nobody: the process is ending anyway.
      if (!self) co_return true;
      QCoro::Task<bool> closing = self->closeForUpdate();
      co_return co_await std::move(closing);
    });
  }
  connect(&app_, &AppState::noticePosted, layer_, &NotificationLayer::add);
  connect(&app_, &AppState::noticeWithdrawn, layer_, &NotificationLayer::withdraw);
  connect(&app_, &AppState::permissionProblem, this, [this](const QString& reason) {
    if (isVisible()) asynckit::detach(showPermissionsSetup(this, app_, reason), QStringLiteral("a permission problem"));
  });
  connect(&app_, &AppState::revealRequested, this, [this](const QString& path, int line) {
    // After the frame: a tab that was just opened has its editor by then.
    QTimer::singleShot(0, this, [this, path, line] { reveal(path, line); });
  });
  build();
}

Workbench::~Workbench() {
  link_->dispose();
  popOuts_->dispose();
  disconnect(&app_, nullptr, this, nullptr);
  // Deleting the views moves the focus: nothing may ask this half-destroyed screen to take it.
  disconnect(qApp, &QApplication::focusChanged, this, nullptr);
  if (app_.updates) disconnect(app_.updates, nullptr, this, nullptr);
  removeEventFilter(keyFilter_);
  if (watchedWindow_) watchedWindow_->removeEventFilter(this);
  if (watchedHandle_) watchedHandle_->removeEventFilter(this);
  // An open command bar reaches into its drop-down while that goes: closed first.
  if (commandBar_) commandBar_->close();
  // The views reach the host and the key handlers: they go first.
  delete layer_;
  delete sky_;
}

ShellParts Workbench::parts() {
  ShellParts p;
  p.tree = [this](std::optional<DockSide> side, QWidget* parent) -> QWidget* {
    AppState* app = &app_;
    auto root = [app, side]() -> PaneNodePtr {
      return side ? app->layout.docks[*side].root : app->layout.editor;
    };
    return new PaneTreeView(hooks_->paneHost(), app_, root, parent, PaneTreeOptions{.side = side});
  };
  p.body = [this](const QString& item, QWidget*) -> QWidget* {
    if (item.isEmpty()) return hooks_->emptyEditor();
    const PaneGroupPtr group = app_.layout.groupOf(item);
    return hooks_->paneHost().bodies->take(item, [this, item, group] { return hooks_->body(item, group); });
  };
  p.releaseBody = [this](QWidget* body, QWidget* from) {
    if (auto* hosted = qobject_cast<PaneHosted*>(body))
      hooks_->paneHost().bodies->park(hosted, from);
    else
      delete body;
  };
  p.topBar = [this](QWidget* parent) -> QWidget* {
    auto* bar = new TopBar(app_, *host_, parent);
    bar->setMenuBar([this](bool compact, QWidget* parent) -> QWidget* {
      auto groups = [this] {
        return menuBarMenus(*host_, menuBarState(app_),
                            [this](TextEditCommand command) { editCommand(command); });
      };
      auto* menuBar = new InWindowMenuBar(app_, groups, parent);
      menuBar->setCompact(compact);
      return menuBar;
    });
    auto* commands = new CommandBar(
        app_, [this] { return workbenchCommands(*host_); }, [this] { showFloatingPalette(QString()); });
    commands->setOnOpened([this](const QString& path) { focusOpened(path); });
    bar->setCommandBar(commands, [commands](const QString& hint) { commands->setHint(hint); });
    bar->setFrame(frame_ ? *frame_ : ownFrame());
    bar->setFloatingSide(overlaySide_);
    topBar_ = bar;
    commandBar_ = commands;
    return bar;
  };
  p.activityBar = [this](QWidget* parent) -> QWidget* {
    auto* bar = new ActivityBar(app_, *host_, parent);
    if (app_.account()) bar->setAccountButton(new AccountButton(app_));
    bar->setPaneHost(&hooks_->paneHost());
    ActivitySources sources;
    sources.gitStatus = [this] { return app_.gitStatus; };
    sources.extensionUpdates = [this] { return extensionUpdateCount(app_.extensions); };
    sources.problemCount = [this] { return app_.problemCount(); };
    // Offered while an extension shows a view or holds a page open.
    sources.extensionViewsOffered = [this] { return !app_.vscode.views().isEmpty() || app_.vscode.webviews.size() > 0; };
    bar->setSources(std::move(sources));
    // In the medium layout a view is active while it shows in the floating left dock.
    bar->setIsActive([this](const QString& view) {
      if (shown_ != ScreenLayout::medium) return app_.isViewShowing(view);
      const PaneGroupPtr group = app_.layout.groupOf(view);
      return overlaySide_ == DockSide::left && group && group->active == view;
    });
    return bar;
  };
  p.statusBar = [this](QWidget* parent) -> QWidget* {
    auto* bar = new StatusBar(app_, *host_, parent);
    StatusSources sources;
    sources.onUpdate = [this] { setUpdateCardHidden(false); };
    sources.newestRun = [this]() -> std::optional<NewestRun> {
      // A language server's session runs as long as the window: it is no program of the person's.
      for (auto it = app_.sessions.crbegin(); it != app_.sessions.crend(); ++it)
        if ((*it)->kind() != SessionKind::languageServer) return NewestRun{(*it)->running(), (*it)->exitCode()};
      return std::nullopt;
    };
    sources.problemCount = [this] { return app_.problemCount(); };
    QPointer<StatusBar> shown(bar);
    WorkbenchHost* h = host_.get();
    sources.runTargetMenu = [this, shown, h](QPoint at) {
      if (shown) showRunTargetMenu(shown, app_, at, [h] { h->accountSignIn(false); });
    };
    bar->setSources(std::move(sources));
    // The agents' items in their order: who is at work, the running plan, the nearest limit.
    bar->setAgentItems({new AgentStatusItem(app_), new PlanStatusItem(app_, StatusBar::textFont()),
                        new UsageStatusItem(app_, StatusBar::textFont())});
    bar->setExtensionItems(new VsCodeStatusItems(app_, kitdraw::uiFont(12, QFont::Bold), std::nullopt, false),
                           new VsCodeStatusItems(app_, kitdraw::uiFont(12, QFont::Bold), std::nullopt, true));
    return bar;
  };
  // The rail stands in for the closed agents panel; its tap opens the panel again.
  p.agentRail = [this](QWidget* parent) -> QWidget* {
    AppState* app = &app_;
    return new AgentRail(app_, [app] { app->revealView(ViewIds::agents); }, parent);
  };
  p.sidebar = [this](SideView view, QWidget* parent) -> QWidget* {
    SidebarHooks hooks;
    hooks.onOpenFolder = [this] { host_->openFolder(); };
    hooks.openFile = [this] { host_->openFile(); };
    hooks.openWindow = [this](const std::optional<QString>& path) { host_->openWindow(path); };
    hooks.cloneFromGitHub = [this] { host_->clone(); };
    hooks.extensionEntries = [this](const FsEntry& entry, bool) { return explorerExtensionEntries(entry); };
    // A file opened from the drawer shows at once.
    hooks.onOpened = [this] { closeDrawer(); };
    hooks.otherView = [this, opened = hooks.onOpened, clone = hooks.cloneFromGitHub](SideView v, QWidget* p) {
      return otherSideView(v, opened, clone, p);
    };
    return buildOrError(
        QStringLiteral("sidebar"),
        [&](QWidget* p) -> QWidget* { return new Sidebar(app_, view, std::move(hooks), p); }, parent);
  };
  return p;
}

std::vector<MenuEntry> Workbench::explorerExtensionEntries(const FsEntry& entry) {
  if (!host_->hasCodeExtensions() || !app_.fs || app_.fs->isScratch()) return {};
  std::optional<QString> language;
  if (!entry.isDir)
    if (const auto found = app_.extensions.languageForPath(entry.path)) language = found->id;
  WhenContext context = resourceWhenContext(*host_, entry.path, language, entry.isDir);
  for (const char* key : {"explorerViewletVisible", "explorerViewletFocus", "filesExplorerFocus"}) context.set(key, true);
  context.set("explorerResourceIsRoot", entry.path == app_.fs->root());
  const QList<ResourceMenuItem> items =
      resourceMenuItems(app_, *host_, QStringLiteral("explorer/context"), context);
  return resourceMenuEntries(*host_, items, entry.path, true);
}

QWidget* Workbench::sideViewBody(const QString& viewId, QWidget* parent) {
  if (viewId == ViewIds::output) return new OutputView(*runViews_, parent);
  if (viewId == ViewIds::problems) return new ProblemsView(*runViews_, parent);
  const auto it = std::find_if(sideViews().begin(), sideViews().end(),
                               [&](const auto& entry) { return entry.first == viewId; });
  if (it == sideViews().end()) return nullptr;
  SidebarHooks hooks;
  hooks.onOpenFolder = [this] { host_->openFolder(); };
  hooks.openFile = [this] { host_->openFile(); };
  hooks.openWindow = [this](const std::optional<QString>& path) { host_->openWindow(path); };
  hooks.cloneFromGitHub = [this] { host_->clone(); };
  hooks.extensionEntries = [this](const FsEntry& entry, bool) { return explorerExtensionEntries(entry); };
  if (it->second == SideView::explorer || it->second == SideView::search || it->second == SideView::git) {
    // A float of the medium layout closes once a file was opened from it.
    hooks.onOpened = [this, viewId] {
      const PaneGroupPtr group = app_.layout.groupOf(viewId);
      const std::optional<DockSide> side = group ? app_.layout.sideOf(group) : std::nullopt;
      if (shown_ == ScreenLayout::medium && side && *side != DockSide::bottom) setOverlaySide(std::nullopt);
    };
  }
  hooks.otherView = [this, opened = hooks.onOpened, clone = hooks.cloneFromGitHub](SideView v, QWidget* p) {
    return otherSideView(v, opened, clone, p);
  };
  return new Sidebar(app_, it->second, std::move(hooks), parent);
}

QWidget* Workbench::otherSideView(SideView view, const std::function<void()>& opened,
                                  const std::function<void()>& clone, QWidget* parent) {
  if (view == SideView::run) return new RunView(*runViews_, parent);
  if (view == SideView::extensions) {
    ExtensionsSidebarHooks hooks;
    // The host's dialog at the time of asking: tests put theirs in after the views are built.
    hooks.picker = [this](QWidget* context, const PathRequest& request, std::function<void(const PickedPath&)> then) {
      if (const PathPicker& picker = host_->pathPicker()) picker(context, request, std::move(then));
    };
    return new ExtensionsSidebar(app_, std::move(hooks), parent);
  }
  if (view != SideView::git) return nullptr;
  SourceControlHooks git;
  git.onOpened = opened;
  git.cloneFromGitHub = clone;
  git.signInToGitHub = [this] { host_->githubSignIn(); };
  return new SourceControlView(app_, std::move(git), parent);
}

TopBarFrame Workbench::ownFrame() {
  TopBarFrame frame;
  frame.startDrag = [this] {
    if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
  };
  frame.zoom = [this] {
    QWidget* top = window();
    if (top->isMaximized())
      top->showNormal();
    else
      top->showMaximized();
  };
  return frame;
}

void Workbench::setTopBarFrame(TopBarFrame frame) {
  frame_ = frame;
  if (topBar_) topBar_->setFrame(std::move(frame));
}

SideToggles Workbench::toggles() {
  return SideToggles(
      app_, shown_, overlaySide_, [this] { openDrawer(); }, [this] { requestRebuild(); });
}

void Workbench::requestRebuild() {
  // The whole window redraws, the pane trees too.
  app_.notify();
}

void Workbench::setOverlaySide(std::optional<DockSide> side) {
  if (overlaySide_ == side) return;
  overlaySide_ = side;
  requestRebuild();
}

void Workbench::setFindOpen(bool open) {
  findOpen_ = open;
  requestRebuild();
}

void Workbench::setUpdateCardHidden(bool hidden) {
  updateCardHidden_ = hidden;
  requestRebuild();
}

bool Workbench::updateCardWanted() const {
  if (updateCardHidden_ || !app_.updates || !app_.updates->latest()) return false;
  switch (app_.updates->stage()) {
    case UpdateStage::available:
    case UpdateStage::downloading:
    case UpdateStage::ready:
    case UpdateStage::failed:
      return true;
    default:
      return false;
  }
}

void Workbench::syncUpdateCard() {
  const bool wanted = updateCardWanted();
  if (wanted == bool(updateCard_)) return;
  if (wanted) {
    updateCard_ = new UpdateCard(app_, [this] { setUpdateCardHidden(true); });
    layer_->setUpdateCard(updateCard_);
  } else {
    layer_->setUpdateCard(nullptr);
    delete updateCard_;
  }
}

int Workbench::toastOffset() const {
  if (shown_ != ScreenLayout::compact) return 40;
  // Clear of the navigation bar, or of the keyboard that replaces it.
  return keyboardInset_ > 0 ? 60 : 84;
}

void Workbench::setKeyboardInsetForTest(int px) {
  keyboardInset_ = px;
  build();
}

CodeEditor* Workbench::editorFor(const QString& id) const { return hooks_->editorFor(id); }

bool Workbench::terminalKey(const QKeyEvent& event) { return runShortcut(workbenchShortcuts(*host_), event); }

void Workbench::openDrawer() {
  if (compact_ && shown_ == ScreenLayout::compact) compact_->setDrawerOpen(true);
}

void Workbench::closeDrawer() {
  if (compact_) compact_->setDrawerOpen(false);
}

CommandBar* Workbench::commandBar() const { return commandBar_; }

void Workbench::showPalette(const QString& prefix) {
  if (app_.settings.searchInTopBar() && commandBar_ && commandBar_->isVisible()) {
    commandBar_->open(prefix);
    return;
  }
  showFloatingPalette(prefix);
}

void Workbench::showFloatingPalette(const QString& prefix) {
  CommandsProvider commands = [this] { return workbenchCommands(*host_); };
  asynckit::detach(showCommandPalette(this, app_, std::move(commands), prefix,
                                      [this](const QString& path) { focusOpened(path); }),
                   QStringLiteral("showing the command palette"));
}

void Workbench::focusOpened(const QString& path) {
  // After the frame, as a reveal: the tab that was just opened has its editor by then.
  QTimer::singleShot(0, this, [this, path] {
    CodeEditor* editor = editorFor(QStringLiteral("file:") + path);
    if (editor && editor->isVisible()) editor->focus();
  });
}

void Workbench::keepFocusInWindow(QWidget* passedTo) {
  // A focused view that goes (a closed tab, a dialog's field, an editor moved to another
  // group) leaves the window without a focus widget, and then keys reach no handler at all:
  // the active tab's editor takes the keyboard, else the screen, as when first shown, unless
  // something else took it meanwhile.
  focusPassedTo_ = passedTo;
  if (focusCheckPending_) return;
  focusCheckPending_ = true;
  QTimer::singleShot(0, this, [this] {
    focusCheckPending_ = false;
    QWidget* top = window();
    QWidget* now = QApplication::focusWidget();
    // Something took the keyboard meanwhile: a click, a dialog, a view that asked for it.
    if ((now && now != focusPassedTo_) || !isVisible() || !top->isActiveWindow()) return;
    if (const auto* tab = app_.activeTab())
      if (CodeEditor* editor = editorFor(tab->id()); editor && editor->isVisible()) {
        editor->focus();
        return;
      }
    if (!now) setFocus(Qt::OtherFocusReason);
  });
}

QWidget* Workbench::editTarget() const { return editTarget_->target(); }

void Workbench::editCommand(TextEditCommand command) { editTarget_->invoke(command); }

bool Workbench::focusInOverlay() {
  for (const QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
    if (isOverlay(w)) return true;
  return false;
}

void Workbench::build() {
  ++rebuilds_;
  const TarnColors colors = app_.colors();
  setProperty(kTarnColorsProperty, QVariant::fromValue(colors));
  followSchemeBackground(this, colors);
  app_.syncFileIcons();
  const ScreenLayout layout = layoutNow();
  // A float of the medium layout does not survive widening.
  if (layout == ScreenLayout::wide) overlaySide_.reset();
  closePanelOnEntry(layout);
  shown_ = layout;
  sky_->setColors(colors);
  incoming_->setColors(colors);
  layer_->setColors(colors);
  layer_->setBottomOffset(toastOffset());
  syncUpdateCard();
  // Only the layout on screen lives: its pane trees are the only ones that
  // hold the window's item bodies.
  if (layout == ScreenLayout::compact) {
    delete wide_;
    wide_ = nullptr;
    if (!compact_) {
      compact_ = new CompactLayout(app_, *this, parts(), content_);
      compact_->show();
    }
    compact_->refresh();
  } else {
    delete compact_;
    compact_ = nullptr;
    if (!wide_) {
      wide_ = new WideLayout(app_, *this, parts(), content_);
      wide_->show();
    }
    wide_->setMedium(layout == ScreenLayout::medium);
    if (topBar_) topBar_->setFloatingSide(overlaySide_);
    wide_->refresh();
  }
  place();
  emit rebuilt();
}

void Workbench::closePanelOnEntry(ScreenLayout layout) {
  const bool compact = layout == ScreenLayout::compact;
  if (compact) {
    Dock& bottom = app_.layout.docks[DockSide::bottom];
    // A layout counts as replaced when neither of its trees is the one seen before.
    const bool replaced =
        panelClosedEditor_.lock() != app_.layout.editor && panelClosedBottom_.lock() != bottom.root;
    if (!wasCompact_ || replaced) {
      panelClosedEditor_ = app_.layout.editor;
      panelClosedBottom_ = bottom.root;
      if (bottom.open) {
        bottom.open = false;
        QPointer<AppState> app(&app_);
        QTimer::singleShot(0, &app_, [app] {
          if (app) app->layoutChanged();
        });
      }
    }
  }
  wasCompact_ = compact;
}

void Workbench::place() {
  sky_->setGeometry(rect());
  content_->setGeometry(rect());
  if (wide_) wide_->setGeometry(rect());
  if (compact_) compact_->setGeometry(rect());
  incoming_->setGeometry(rect());
  // The layer places itself as a column at the bottom right: made as large as
  // the window it would hold its card at the top left and take the pointer
  // from everything beneath.
  layer_->setBottomOffset(toastOffset());
  // A raise repaints all the raised widget covers, here the whole window, even when the order
  // stays: only when a widget came above them since.
  if (!overlaysOnTop()) {
    incoming_->raise();
    layer_->raise();
  }
}

bool Workbench::overlaysOnTop() const {
  QList<const QWidget*> top;
  const QObjectList& kids = children();
  for (auto it = kids.crbegin(); it != kids.crend() && top.size() < 2; ++it)
    if (auto* w = qobject_cast<const QWidget*>(*it)) top.append(w);
  return top == QList<const QWidget*>{layer_, incoming_};
}

void Workbench::resizeEvent(QResizeEvent*) {
  if (layoutFor(width()) != shown_)
    build();
  else
    place();
  followEditorWidth();
}

void Workbench::followEditorWidth() {
  // Editors show their minimap only in a window at least 600 wide.
  const QWidget* top = window();
  const bool wide = top->width() >= 600;
  if (top->isVisible() && wideEditors_ != wide) {
    wideEditors_ = wide;
    hooks_->refreshEditors();
  }
}

void Workbench::showEvent(QShowEvent*) {
  followEditorWidth();
  if (!shownOnce_) {
    shownOnce_ = true;
    setFocus(Qt::OtherFocusReason);
    // After the first frame: the pop-out windows, then the link to the other windows.
    QTimer::singleShot(0, this, [this] {
      popOuts_->start();
      asynckit::detach(link_->start(), QStringLiteral("linking the window"));
    });
  }
  QWidget* top = window();
  if (top != this && top != watchedWindow_) {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = top;
    top->installEventFilter(this);
  }
  // The native window hears of a close (the window manager's, or a widget's
  // close of a top-level window) before anything that filters the widget's
  // events for the whole application, as the multi-window layer does.
  QWindow* handle = top->windowHandle();
  if (handle && handle != watchedHandle_) {
    if (watchedHandle_) watchedHandle_->removeEventFilter(this);
    watchedHandle_ = handle;
    handle->installEventFilter(this);
  }
}

void Workbench::reveal(const QString& path, int line) {
  // Only an editor that was built and still lives; nothing is opened for it.
  CodeEditor* editor = editorFor(QStringLiteral("file:") + path);
  if (!editor) return;
  editor->revealLine(line);
  editor->focus();
}

QCoro::Task<bool> Workbench::prepareClose() {
  QPointer<Workbench> self(this);
  QPointer<AppState> app(&app_);
  const QList<FileTab*> dirty = app_.dirtyFiles();
  UnsavedChoice choice = UnsavedChoice::discard;
  if (!dirty.isEmpty()) {
    QStringList names;
    for (const FileTab* tab : dirty) names.append(tab->title());
    // A pop-out may stand over this window: the question comes up in front.
    if (!popOuts_->openWindows().isEmpty()) popOuts_->system().focusMain();
    QCoro::Task<SaveAnswer> asking = askToSave(this, names.join(QStringLiteral(", ")));
    const SaveAnswer answer = co_await std::move(asking);
    if (!self || !app) co_return false;
    choice = answer == SaveAnswer::save      ? UnsavedChoice::save
             : answer == SaveAnswer::discard ? UnsavedChoice::discard
                                             : UnsavedChoice::cancel;
  }
  QCoro::Task<bool> ready = app->readyToClose(choice);
  const bool ok = co_await std::move(ready);
  if (!ok || !self) co_return false;
  // Leaving: the other windows stop seeing this one, and the session keeps its folder.
  QCoro::Task<void> leaving = self->link_->requestExit();
  co_await std::move(leaving);
  co_return bool(self);
}

bool Workbench::holdClose(QCloseEvent* event) {
  if (closeAllowed_) return false;
  // The first request waits for the answer; the window closes again once it is yes.
  event->ignore();
  if (closing_) return true;
  closing_ = true;
  auto closing = [](QPointer<Workbench> self) -> QCoro::Task<void> {
    QCoro::Task<bool> preparing = self->prepareClose();
    const bool ok = co_await std::move(preparing);
    if (!self) co_return;
    self->closing_ = false;
    if (!ok) co_return;
    // Out of the close that was held: Qt drops a close inside a close.
    QPointer<QWidget> top(self->window());
    QTimer::singleShot(0, top, [self, top] {
      if (!self || !top) return;
      // Only this close goes through unasked; a later request asks again.
      self->closeAllowed_ = true;
      top->close();
      if (self) self->closeAllowed_ = false;
    });
  };
  asynckit::detach(closing(QPointer<Workbench>(this)), QStringLiteral("closing the window"));
  return true;
}

QCoro::Task<bool> Workbench::closeForUpdate() {
  QPointer<Workbench> self(this);
  if (closing_) co_return false;
  closing_ = true;
  QCoro::Task<bool> preparing = prepareClose();
  const bool ok = co_await std::move(preparing);
  if (!self) co_return ok;
  closing_ = false;
  if (!ok) co_return false;
  QPointer<QWidget> top(window());
  QTimer::singleShot(0, top, [self, top] {
    if (!self || !top) return;
    self->closeAllowed_ = true;
    top->close();
    if (self) self->closeAllowed_ = false;
  });
  co_return true;
}

void Workbench::closeEvent(QCloseEvent* event) {
  if (!holdClose(event)) QWidget::closeEvent(event);
}

bool Workbench::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Close && watched && (watched == watchedWindow_ || watched == watchedHandle_))
    return holdClose(static_cast<QCloseEvent*>(event));
  return QWidget::eventFilter(watched, event);
}
