/*
 * Supplies the pane tree with everything it shows for an item id: title, icon, body widget, header
 * buttons, menu and closing. An id names a view, a terminal session or an editor tab, and most
 * lookups try these kinds in turn. The constructor wires these functions into paneHost_, through
 * which the tree calls them. File editors are also remembered in editors_, and each
 * AppState::changed runs refreshEditors, which places or removes find bars, drops dead entries and
 * pushes changed settings into the living editors.
 */
#include "ui/shell/pane_hooks.h"

#include "ui/account/account_ui.h"
#include "ui/agents/agents_view.h"
#include "ui/agents/review_page.h"
#include "ui/agents/plans_page.h"
#include "ui/agents/prompts_page.h"
#include "ui/agents/task_board_page.h"
#include "ui/agents/usage_page.h"
#include "ui/agents/agent_rules_page.h"
#include "ui/agents/project_map_page.h"
#include "ui/agents/readiness_page.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "agents/engine.h"
#include "asynckit/async.h"
#include "ui/editor/code_editor.h"
#include "l10n/gen/app_localizations.h"
#include "state/settings.h"
#include "ui/pages/settings_page.h"
#include "ui/runners/runners_ui.h"
#include "ui/shell/activity_bar.h"
#include "ui/shell/commands.h"
#include "ui/shell/workbench.h"
#include "terminal/terminal_manager.h"
#include "ui/terminal/terminal_theme.h"
#include "ui/terminal/terminal_view.h"
#include "ui/docks/find_bar.h"
#include "ui/extensions/extension_page.h"
#include "ui/extensions/install_flow.h"
#include "ui/extensions/vscode_views.h"
#include "ui/docks/terminal_menus.h"
#include "ui/docks/pane_drag.h"
#include "ui/docks/terminal_panel.h"
#include "ui/kit/buttons.h"
#include "ui/kit/codicons.h"
#include "ui/kit/dialog_frame.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/marks.h"
#include "ui/pages/diff_page.h"
#include "ui/pages/error_view.h"
#include "ui/markdown/md_view.h"
#include "ui/pages/logs_view.h"
#include "ui/pages/welcome_page.h"
#include "ui/shell/workbench_host.h"
#include "workbench/app_state.h"
#include "workbench/file_assist.h"

namespace {

MaterialGlyph glyph(const char* name, char32_t cp, bool outlined = false) {
  return MaterialGlyph{QString::fromLatin1(name), cp, outlined};
}

// One view's fixed data. The id is a reference, so it must name a constant that lives as long as
// the table. The label is a member pointer, looked up in the current language at each use; a
// stored text would keep the language of the first call.
struct ViewRow {
  const QString& id;
  QString (AppLocalizations::*label)() const;
  MaterialGlyph icon;
  Spot spot;
};

// The eleven views with the label and icon of their tabs.
const std::vector<ViewRow>& views() {
  // Built once, on the first call. An id that ViewIds::all() contains needs a row here, because
  // viewBody uses the row without testing it.
  static const std::vector<ViewRow> rows = {
      {ViewIds::explorer, &AppLocalizations::explorer, glyph("description_outlined", 0xE873, true),
       Spot::folder},
      {ViewIds::search, &AppLocalizations::search, glyph("search", 0xE8B6), Spot::search},
      {ViewIds::git, &AppLocalizations::sourceControl, glyph("call_split", 0xE0B6), Spot::git},
      {ViewIds::run, &AppLocalizations::run, glyph("play_circle_outline", 0xE038), Spot::run},
      {ViewIds::extensions, &AppLocalizations::extensions, glyph("extension_outlined", 0xE87B, true),
       Spot::extensions},
      {ViewIds::vscode, &AppLocalizations::extensionViews, glyph("view_list_outlined", 0xE8EF, true),
       Spot::extensions},
      {ViewIds::output, &AppLocalizations::output, glyph("notes", 0xE26C), Spot::output},
      {ViewIds::problems, &AppLocalizations::problems, glyph("error_outline", 0xE001), Spot::problems},
      {ViewIds::logs, &AppLocalizations::logs, glyph("receipt_long_outlined", 0xEF6E, true), Spot::output},
      {ViewIds::terminal, &AppLocalizations::terminal, glyph("terminal", 0xEB8E), Spot::terminal},
      {ViewIds::agents, nullptr, glyph("auto_awesome_outlined", 0xE65F, true), Spot::board},
  };
  return rows;
}

// Null tells the caller that the id is no view; info relies on this to move on to terminals and
// tabs.
const ViewRow* viewRow(const QString& id) {
  for (const ViewRow& row : views())
    if (row.id == id) return &row;
  return nullptr;
}

// A null label stands for the one view whose name is not translated.
QString viewLabel(const ViewRow& row) {
  return row.label ? (AppLocalizations::current().*row.label)() : QStringLiteral("Agents");
}

// The glyph and colour are copied into the painter, which therefore keeps the old colour after a
// theme change until info is asked again. The icon's size is the height of the box it is given.
PaneIconPainter glyphIcon(const MaterialGlyph& g, QRgb color) {
  return [g, color](QPainter& p, const QRectF& box) { kitdraw::icon(p, box, g, box.height(), color); };
}

// The icon of a tab that is not a file, by its class.
MaterialGlyph pageIcon(const EditorTab& tab) {
  // The first matching class wins, so a tab class derived from another one listed here would have
  // to be tested before its base. What matches none, the welcome tab included, gets the home icon
  // at the end.
  if (dynamic_cast<const SettingsTab*>(&tab)) return glyph("settings_outlined", 0xE8B8, true);
  if (dynamic_cast<const ExtensionTab*>(&tab)) return glyph("extension_outlined", 0xE87B, true);
  if (dynamic_cast<const DiffTab*>(&tab)) return glyph("difference_outlined", 0xEB7D, true);
  if (dynamic_cast<const TaskBoardTab*>(&tab)) return glyph("view_kanban_outlined", 0xEB7F, true);
  if (dynamic_cast<const UsageTab*>(&tab)) return glyph("speed_outlined", 0xE9E4, true);
  if (dynamic_cast<const ProjectMapTab*>(&tab)) return glyph("account_tree_outlined", 0xE97A, true);
  if (dynamic_cast<const PromptsTab*>(&tab)) return glyph("bookmarks_outlined", 0xE98B, true);
  if (dynamic_cast<const PlansTab*>(&tab)) return glyph("route_outlined", 0xEACD, true);
  if (dynamic_cast<const AgentRulesTab*>(&tab)) return glyph("rule", 0xF1C2);
  if (dynamic_cast<const ReadinessTab*>(&tab)) return glyph("fact_check_outlined", 0xF0C5, true);
  if (dynamic_cast<const AgentReviewTab*>(&tab)) return glyph("rate_review_outlined", 0xE560, true);
  return glyph("home_outlined", 0xE88A, true);
}

// The welcome page with the shell's actions.
QWidget* welcomePage(AppState& app, WorkbenchHost& host, QWidget* parent = nullptr) {
  // The callbacks hold the host's address rather than this function's reference parameter, since
  // the page calls them long after the return.
  WorkbenchHost* h = &host;
  WelcomeHooks hooks;
  hooks.openFile = [h] { h->openFile(); };
  hooks.clone = [h] { h->clone(); };
  hooks.signIn = [h] { h->githubSignIn(); };
  hooks.newWindow = [h] { h->openWindow(std::nullopt); };
  auto* page = new WelcomePage(
      app, [h] { h->openFolder(); }, [h] { h->palette(QStringLiteral(">")); }, std::move(hooks), parent);
  page->setObjectName(QStringLiteral("welcome"));
  return page;
}

// The placeholder of an editor group without items: the welcome page before a
// workspace is open, "No file is open" after; it follows the model by itself.
class EmptyEditorView : public QWidget {
 public:
  EmptyEditorView(AppState& app, WorkbenchHost& host) : app_(app), host_(host) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // With this widget as the context object, the connection ends when the placeholder is
    // destroyed.
    connect(&app, &AppState::changed, this, &EmptyEditorView::refresh);
    refresh();
  }
  bool welcome() const { return welcome_ == 1; }

 private:
  void refresh() {
    // The condition covers both operands of the or: an open workspace or a folder given at start
    // yields 0, and only the lack of both yields 1.
    const int welcome = app_.fs || app_.folderAtStart ? 0 : 1;
    const TarnColors colors = app_.colors();
    // The welcome page follows the colours itself.
    if (welcome == welcome_ && (welcome || colors == colors_)) return;
    // Recorded before the content is built, so that the next change signal is compared with what
    // is shown now.
    welcome_ = welcome;
    colors_ = colors;
    // The old content has to go first, or both widgets would share the layout. Deleting a null
    // pointer is harmless on the first run.
    delete content_;
    if (welcome) {
      content_ = welcomePage(app_, host_, this);
      layout()->addWidget(content_);
      return;
    }
    const AppLocalizations& l = AppLocalizations::current();
    WorkbenchHost* h = &host_;
    EmptyState::Options o;
    o.spot = Spot::editor;
    o.title = l.noFileIsOpen();
    o.message = l.pickAFileInTheExplorer();
    o.actions = {
        new TarnButton({.colors = colors,
                        .label = l.goToFile(),
                        .onPressed = [h] { h->palette(QString()); },
                        .icon = glyph("search", 0xE8B6)}),
        new TarnButton({.colors = colors, .label = l.newFile(), .onPressed = [h] { h->newFile(); }})};
    content_ = new EmptyState(colors, o, this);
    content_->setObjectName(QStringLiteral("noFileIsOpen"));
    layout()->addWidget(content_);
  }

  AppState& app_;
  WorkbenchHost& host_;
  // Neither 0 nor 1 at the start, so the first refresh differs from it and builds the content.
  int welcome_ = -1;
  // The colours the current content was built with; a change rebuilds the "No file is open" form
  // only.
  TarnColors colors_;
  QPointer<QWidget> content_;
};

}  // namespace

// The callbacks stored in paneHost_ capture this, so a copy of them must not be called after this
// object is gone.
PaneHooks::PaneHooks(AppState& app, WorkbenchHost& host, PaneHookOptions options, QObject* parent)
    : QObject(parent), app_(app), host_(host), options_(std::move(options)) {
  paneHost_.app = &app;
  paneHost_.exists = [this](const QString& item) { return exists(item); };
  paneHost_.info = [this](const QString& item) { return info(item); };
  paneHost_.infos = [this](const QStringList& items) {
    // The title counts are taken once for the whole batch and passed to each info call, instead of
    // being worked out again for every file tab.
    const QHash<QString, int> titles = app_.fileTitleCounts();
    QList<PaneTabInfo> out;
    out.reserve(items.size());
    for (const QString& item : items) out.append(info(item, &titles));
    return out;
  };
  paneHost_.body = [this](const QString& item, const PaneGroupPtr& group) { return body(item, group); };
  paneHost_.actions = [this](const QString& item) { return actions(item); };
  // Sums up the title buttons of a file as text: the key differs as soon as a navigation entry's
  // command, title, icon or enabled state does. Control characters part the fields, so that "ab"
  // followed by "c" does not read like "a" followed by "bc". Items that are not files give an
  // empty key.
  paneHost_.actionsKey = [this](const QString& item) {
    QString key;
    if (const auto* file = dynamic_cast<const FileTab*>(app_.tabById(item)))
      for (const ResourceMenuItem& i : titleItems(*file))
        if (i.group == QLatin1String("navigation"))
          key += i.command + u'\x1e' + i.title + u'\x1e' + i.icon.value_or(QString()) + QString::number(i.enabled) + u'\x1f';
    return key;
  };
  // The other groups of "editor/title" go where VS Code puts them: the title's "..." menu.
  paneHost_.itemMenu = [this](const QString& item) {
    const auto* file = dynamic_cast<const FileTab*>(app_.tabById(item));
    if (!file) return std::vector<MenuEntry>();
    QList<ResourceMenuItem> rest = titleItems(*file);
    // The complement of the test in actions: an entry is either a button there or a row here, not
    // both.
    rest.removeIf([](const ResourceMenuItem& i) { return i.group == QLatin1String("navigation"); });
    return resourceMenuEntries(host_, rest, file->path, false);
  };
  paneHost_.closeItem = [this](const QString& item) { closeItem(item); };
  paneHost_.emptyEditor = [this] { return emptyEditor(); };
  paneHost_.tabMenu = options_.tabMenu;
  paneHost_.ownHeader = &PaneHooks::ownHeader;
  paneHost_.multiWindow = [this] { return host_.multiWindow(); };
  paneHost_.openWindow = [this](const QString& folder) { host_.openWindow(folder); };
  // The model has one signal for its changes, so refreshEditors must work out by itself what is
  // different.
  connect(&app, &AppState::changed, this, &PaneHooks::refreshEditors);
}

PaneHooks::~PaneHooks() = default;

// Order does not matter here, as one match is enough. The terminal manager may be absent, and then
// no terminal item exists.
bool PaneHooks::exists(const QString& item) const {
  if (ViewIds::all().contains(item)) return true;
  if (app_.tabById(item)) return true;
  return app_.terminals && app_.terminals->byItem(item);
}

// Tries view, terminal session, then tab. Without fileTitles the label of a file is worked out for
// that file alone; infos passes the shared counts.
PaneTabInfo PaneHooks::info(const QString& item, const QHash<QString, int>* fileTitles) const {
  const TarnColors colors = app_.colors();
  PaneTabInfo out;
  if (const ViewRow* row = viewRow(item)) {
    out.title = viewLabel(*row);
    out.icon = glyphIcon(row->icon, colors.textMuted());
    // The same counts as the activity bar's badges and the status bar.
    if (item == ViewIds::problems)
      out.count = app_.problemCount();
    else if (item == ViewIds::git)
      out.count = app_.gitStatus ? changedPathCount(*app_.gitStatus) : 0;
    else if (item == ViewIds::extensions)
      out.count = extensionUpdateCount(app_.extensions);
    return out;
  }
  if (app_.terminals)
    if (const auto session = app_.terminals->byItem(item)) {
      out.title = session->label();
      // The painter may be kept longer than the session. A weak pointer neither keeps a closed
      // terminal alive nor leaves a dangling one: the icon is then simply not drawn.
      std::weak_ptr<TerminalSession> weak = session;
      out.icon = [weak, colors](QPainter& p, const QRectF& box) {
        if (const auto s = weak.lock()) paintTerminalIcon(p, box, *s, colors, true);
      };
      return out;
    }
  EditorTab* tab = app_.tabById(item);
  if (auto* file = dynamic_cast<FileTab*>(tab)) {
    out.title = fileTitles ? app_.tabLabel(*file, *fileTitles) : app_.tabLabel(*file);
    // Copied so that the painter does not depend on the tab, which can close before the last
    // paint.
    const QString name = file->title();
    out.icon = [name](QPainter& p, const QRectF& box) { FileIcon::paint(p, box, name, false, false); };
    out.dirty = file->dirty();
    return out;
  }
  // An id without a tab, for example from a stored layout, still gets a tab header: the id itself
  // as the title, with the icon that pageIcon falls back to.
  if (!tab) {
    out.title = item;
    out.icon = glyphIcon(pageIcon(WelcomeTab()), colors.textMuted());
    return out;
  }
  out.title = tab->title();
  // Keeps only the part after the last dot: the id "sample.theme" is labelled from "theme".
  if (auto* ext = dynamic_cast<ExtensionTab*>(tab))
    out.title = AppLocalizations::current().extensionLabel2(ext->extensionId.section('.', -1));
  out.icon = glyphIcon(pageIcon(*tab), colors.textMuted());
  return out;
}

bool PaneHooks::ownHeader(const QString& item) {
  return item == ViewIds::explorer || item == ViewIds::search || item == ViewIds::git ||
         item == ViewIds::run || item == ViewIds::extensions || item == ViewIds::agents;
}

// Made without a parent, so whoever receives the widget has to place it in a tree or delete it.
QWidget* PaneHooks::placeholder(const QString& title, Spot spot) {
  EmptyState::Options o;
  o.spot = spot;
  o.title = title;
  auto* view = new EmptyState(app_.colors(), o);
  view->setObjectName(QStringLiteral("placeholder"));
  return view;
}

QWidget* PaneHooks::viewBody(const QString& item) {
  // The options may supply a body for any view and come before the built-in ones; a null result
  // means that they have none for this id.
  if (options_.views)
    if (QWidget* made = options_.views(item, nullptr)) return made;
  if (item == ViewIds::logs) return new LogsView(app_.colors());
  if (item == ViewIds::vscode) return new VsCodeViewsPanel(app_);
  if (item == ViewIds::agents) return new AgentsView(app_, false, nullptr);
  // Its tabs drag like any pane tab: into a group, or back along the strip.
  if (item == ViewIds::terminal && app_.terminals)
    return new TerminalPanel(app_, options_.terminalKey, nullptr, [this](QWidget* tab, const QString& id) {
      paneDraggable(paneHost_, id, tab);
      return tab;
    });
  // Reached by views without a body of their own. The row is not tested for null: makeBody calls
  // this only for ids in ViewIds::all(), and each of those must have a row in views().
  const ViewRow* row = viewRow(item);
  return placeholder(viewLabel(*row), row->spot);
}

// Shows one session that stands as an item of its own in a group, rather than the whole terminal
// view.
QWidget* PaneHooks::terminalBody(const std::shared_ptr<TerminalSession>& session) {
  return new TerminalPanel(app_, options_.terminalKey, session);
}

QWidget* PaneHooks::body(const QString& item, const PaneGroupPtr& group) {
  // A body whose build throws shows the error view in its place, and the rest of the window
  // goes on; the throw never reaches the refresh of the tree that asked.
  return buildOrError(
      item, [&](QWidget*) { return makeBody(item, group); }, nullptr);
}

// Goes from view to terminal to tab. Each branch returns a new widget without a parent, and body
// wraps the call to catch what a constructor throws.
QWidget* PaneHooks::makeBody(const QString& item, const PaneGroupPtr&) {
  if (ViewIds::all().contains(item)) return viewBody(item);
  // A session that has no terminal object falls through; as it is usually no tab either, it ends
  // at the placeholder below.
  if (app_.terminals)
    if (const auto session = app_.terminals->byItem(item); session && session->terminal)
      return terminalBody(session);
  EditorTab* tab = app_.tabById(item);
  if (auto* file = dynamic_cast<FileTab*>(tab)) return fileEditor(*file);
  if (auto* diff = dynamic_cast<DiffTab*>(tab)) return new DiffPage(app_, *diff);
  if (dynamic_cast<WelcomeTab*>(tab)) return welcomePage(app_, host_);
  if (dynamic_cast<SettingsTab*>(tab)) {
    SettingsPageActions actions;
    // The page's callbacks take the host and the model by pointer, so they do not depend on this
    // object.
    WorkbenchHost* h = &host_;
    // The callback done runs as soon as githubSignIn returns, whatever came of it.
    actions.signInToGitHub = [h](std::function<void()> done) {
      h->githubSignIn();
      if (done) done();
    };
    actions.desktopWindows = [] { return Workbench::desktopWindows(); };
    AppState* app = &app_;
    // Left unset without an account service, which is how the page can tell that it has no account
    // view to show.
    if (app_.account()) actions.accountView = [app]() -> QWidget* { return new AccountSettings(*app); };
    actions.runnersView = [app]() -> QWidget* { return new RunnersSettings(*app); };
    auto* page = new SettingsPage(app_, std::move(actions));
    return page;
  }
  if (auto* review = dynamic_cast<AgentReviewTab*>(tab)) return new AgentReviewPage(app_, *review);
  if (dynamic_cast<PlansTab*>(tab)) return new PlansPage(app_);
  if (dynamic_cast<PromptsTab*>(tab)) return new PromptsPage(app_);
  if (dynamic_cast<TaskBoardTab*>(tab)) return new TaskBoardPage(app_);
  if (dynamic_cast<UsageTab*>(tab)) return new UsagePage(app_);
  if (auto* ext = dynamic_cast<ExtensionTab*>(tab)) return new ExtensionPage(app_, ext->extensionId);
  if (dynamic_cast<ProjectMapTab*>(tab)) return new ProjectMapPage(app_);
  if (dynamic_cast<ReadinessTab*>(tab)) return new ReadinessPage(app_);
  if (dynamic_cast<AgentRulesTab*>(tab)) return new AgentRulesPage(app_);
  // A tab of no known kind (a stale layout item) shows its title.
  return placeholder(tab ? info(item).title : AppLocalizations::current().welcome(), Spot::editor);
}

// Null when the item has no editor, or when its editor has been deleted but the entry is not yet
// dropped by refreshEditors.
CodeEditor* PaneHooks::editorFor(const QString& item) const { return editors_.value(item); }

namespace {

// Keeps a find bar at the top right of the editor it stands over; narrow windows stretch it
// across the editor.
class FindBarPlace : public QObject {
 public:
  // A child of the bar, so it goes with the bar, and Qt then takes its event filter off the
  // editor.
  FindBarPlace(FindBar* bar, CodeEditor* editor) : QObject(bar), bar_(bar), editor_(editor) {
    editor->installEventFilter(this);
    place();
  }

 protected:
  // Returns false in every case: it only watches the editor's events and must not swallow them.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == editor_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) place();
    return false;
  }

 private:
  void place() {
    if (!editor_) return;
    constexpr int kInset = 16;
    // The window decides, not the editor: in a window under 600 wide, an editor of 400 gets a bar
    // of 400 - 32 = 368, placed at x = 400 - 368 - 16 = 16. In a wider window the bar keeps its
    // fixed width, and x stops at 0 when the editor is narrower than that.
    const bool narrow = editor_->window()->width() < 600;
    const int w = narrow ? std::max(0, editor_->width() - 2 * kInset) : FindBar::kWidth;
    bar_->setFixedWidth(w);
    // The height is worked out after the width is fixed, since it can depend on it.
    bar_->adjustSize();
    bar_->move(std::max(0, editor_->width() - w - kInset), 8);
    bar_->raise();
  }

  // A plain pointer is enough for the bar, which is this object's parent; the editor is guarded
  // separately.
  FindBar* bar_;
  QPointer<CodeEditor> editor_;
};

// Works out the complete parameters anew from settings, agents and window width. fileEditor uses
// them to create an editor and refreshEditors to compare with what the editor has. The widget
// given here only serves to find the window.
CodeEditorParams editorParams(AppState& app, FileTab& tab, const PaneHookOptions& options,
                              const QWidget* editor) {
  const bool markdown =
      isMarkdownPath(tab.path, tab.language ? std::optional(tab.language->id) : std::nullopt);
  const QWidget* window = editor ? editor->window() : nullptr;
  // A window that is missing or not visible yet counts as wide, because its width says nothing so
  // far. From 600 up the minimap may show; at 599 it is dropped.
  const bool wide = !window || !window->isVisible() || window->width() >= 600;
  CodeEditorParams p;
  p.colors = app.colors();
  p.fontSize = app.settings.fontSize();
  p.lineHeight = app.settings.lineHeight();
  p.wordWrap = app.settings.wordWrap() || markdown;
  p.minimap = !markdown && app.settings.minimap() && wide;
  // Where agents are at work in this file; an engine not made yet has no one at work.
  if (app.hasAgents()) {
    AgentEngine& engine = app.agents();
    for (const PresenceMark& m : engine.presencesFor(engine.rel(tab.path), p.colors.dark())) {
      // Turns the engine's pair into the editor's own type and keeps an absent range absent.
      const auto lines = [](const std::optional<LineRange>& r) {
        return r ? std::optional(EditorPresence::Lines{r->first, r->second}) : std::nullopt;
      };
      EditorPresence e;
      e.name = m.name;
      e.color = m.color;
      // The painter holds its own QImage, which shares the pixel data, so the presence mark it
      // came from may go away.
      const QImage mark = m.mark;
      if (!mark.isNull()) e.mark = [mark](QPainter& painter, const QRectF& box) { painter.drawImage(box, mark); };
      e.line = m.line;
      e.column = m.column;
      // An empty activity is left unset rather than passed on as an empty text.
      if (!m.activity.isEmpty()) e.activity = m.activity;
      e.readRange = lines(m.readRange);
      e.editedRange = lines(m.editedRange);
      e.claimedRange = lines(m.claimedRange);
      p.presences.push_back(std::move(e));
    }
  }
  if (options.editorMenu) {
    const auto menu = options.editorMenu;
    // The pointer to the tab lives in the editor's parameters. fileEditor deletes the editor
    // together with the tab's controller, which keeps the pointer from being used later.
    FileTab* t = &tab;
    p.menuEntries = [menu, t] { return menu(*t); };
  }
  return p;
}

// The mark is left out because a stored function cannot be compared, so a new picture alone does
// not count as a change. Passing both ends makes lists of different length unequal.
bool samePresences(const std::vector<EditorPresence>& a, const std::vector<EditorPresence>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const EditorPresence& x, const EditorPresence& y) {
    return x.name == y.name && x.color == y.color && x.line == y.line && x.column == y.column &&
           x.activity == y.activity && x.readRange == y.readRange && x.editedRange == y.editedRange &&
           x.claimedRange == y.claimedRange;
  });
}

// The menu callback is not compared, for the same reason as the mark. A field added to the
// parameters has to be added here too, or refreshEditors will not notice when it changes.
bool sameLook(const CodeEditorParams& a, const CodeEditorParams& b) {
  return a.colors == b.colors && a.fontSize == b.fontSize && a.lineHeight == b.lineHeight &&
         a.wordWrap == b.wordWrap && a.minimap == b.minimap && samePresences(a.presences, b.presences);
}

}  // namespace

QWidget* PaneHooks::fileEditor(FileTab& tab) {
  // The editor's questions go to the window's language servers; the assist
  // lives as long as the editor.
  auto* assist = new FileAssist(app_, tab);
  // Not placed yet: the main window's width decides the minimap until it is.
  auto* editor = new CodeEditor(tab.controller.get(), assist,
                                editorParams(app_, tab, options_, options_.mainContext ? options_.mainContext() : nullptr));
  // The destroyed signal comes after the editor's own destructor has run, so the editor can still
  // use the assist while it shuts down.
  connect(editor, &QObject::destroyed, [assist] { delete assist; });
  editor->setObjectName(tab.id());
  // The editor draws its tab's document: it goes the moment the tab does.
  connect(tab.controller.get(), &QObject::destroyed, editor, [editor] { delete editor; });
  // Must come before refreshFindBar, which looks the editor up by id; a body built after the find
  // bar was opened thus gets its bar at once.
  editors_.insert(tab.id(), editor);
  refreshFindBar(tab.id());
  // Markdown files show their editor (wrapping, no minimap) beside the rendered preview.
  if (isMarkdownPath(tab.path, tab.language ? std::optional(tab.language->id) : std::nullopt))
    return new MarkdownWorkspace(app_, tab, editor);
  return editor;
}

// The widget tree is the only record of the bar, so there is no pointer to keep in step. The
// search stops at direct children, where refreshFindBar puts it.
FindBar* PaneHooks::findBarFor(const QString& item) const {
  const CodeEditor* editor = editors_.value(item);
  return editor ? editor->findChild<FindBar*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// Brings one editor in line with the wanted state. Only the active item may have a bar: with find
// open, going from one file to another removes the bar of the first and makes a new one for the
// second as both are refreshed.
void PaneHooks::refreshFindBar(const QString& item) {
  // Guarded because the bar's callbacks below keep a copy and may run after the editor has been
  // deleted.
  QPointer<CodeEditor> editor = editors_.value(item);
  auto* file = dynamic_cast<FileTab*>(app_.tabById(item));
  if (!editor || !file) return;
  const bool wanted = options_.findOpen && options_.findOpen() && app_.activeId == item;
  FindBar* shown = findBarFor(item);
  // When the state already fits, the bar is left as it is, along with what has been typed into it.
  if (wanted == bool(shown)) return;
  if (!wanted) {
    // It may be the bar whose own key closed it.
    shown->setParent(nullptr);
    shown->deleteLater();
    return;
  }
  auto* bar = new FindBar(
      *file, app_.colors(),
      [this, editor] {
        // The guard is tested after closeFind, which runs outside code that could also remove the
        // editor.
        if (options_.closeFind) options_.closeFind();
        if (editor) editor->focus();
      },
      [editor](int line) {
        if (editor) editor->revealLine(line);
      },
      editor);
  // Owned by the bar passed as its parent, so the pointer need not be kept.
  new FindBarPlace(bar, editor);
  bar->show();
}

// Runs on every model change in two passes: find bars first, then cleaning up and look. The bars
// come first so that the second pass deals only with editors and their parameters.
void PaneHooks::refreshEditors() {
  for (auto it = editors_.begin(); it != editors_.end(); ++it) refreshFindBar(it.key());
  for (auto it = editors_.begin(); it != editors_.end();) {
    auto* file = dynamic_cast<FileTab*>(app_.tabById(it.key()));
    // An entry goes when its editor was deleted or its tab is no longer a file tab. erase returns
    // the next position, so the loop must not advance as well.
    if (!it.value() || !file) {
      it = editors_.erase(it);
      continue;
    }
    CodeEditorParams p = editorParams(app_, *file, options_, it.value());
    // Equal looks are skipped, so a model change that does not concern the editor costs it no
    // update.
    if (!sameLook(p, it.value()->params())) it.value()->setParams(std::move(p));
    ++it;
  }
}

// Builds fresh header buttons for an item: those of the options for a view, else the built-in ones
// for logs, terminals and files. Other items have none. The buttons may outlive what they act on,
// so their callbacks hold ids, weak pointers or long-lived services, not tabs.
QList<QWidget*> PaneHooks::actions(const QString& item) {
  const TarnColors colors = app_.colors();
  const AppLocalizations& l = AppLocalizations::current();
  const QRgb muted = colors.textMuted();
  // An empty list means that the options have nothing for this view, and the built-in cases below
  // still get their turn.
  if (options_.viewActions && ViewIds::all().contains(item))
    if (QList<QWidget*> made = options_.viewActions(item); !made.isEmpty()) return made;
  if (item == ViewIds::logs) {
    AppState* a = &app_;
    return logsActions(colors, [a](const QString& text) { a->toast(text); });
  }
  if (app_.terminals)
    if (const auto session = app_.terminals->byItem(item)) {
      // Both buttons lock this at the click, so they do nothing once the session is gone and do
      // not keep it alive.
      std::weak_ptr<TerminalSession> weak = session;
      TerminalManager* terminals = app_.terminals;
      auto* clear = new TarnIconButton({.icon = glyph("cleaning_services_outlined", 0xF0FF, true),
                                        .tooltip = l.clearTerminal(),
                                        .onPressed =
                                            [weak] {
                                              if (const auto s = weak.lock()) clearTerminal(s);
                                            },
                                        .color = muted,
                                        .colors = colors});
      auto* kill = new TarnIconButton({.icon = glyph("delete_outline", 0xE92E),
                                       .tooltip = l.killTerminal(),
                                       .onPressed =
                                           [weak, terminals] {
                                             if (const auto s = weak.lock()) terminals->close(s);
                                           },
                                       .color = muted,
                                       .colors = colors});
      return {clear, kill};
    }
  auto* file = dynamic_cast<FileTab*>(app_.tabById(item));
  if (!file) return {};
  AppState* a = &app_;
  WorkbenchHost* h = &host_;
  // The id is kept instead of the tab pointer, which would dangle if the tab closed before its
  // button.
  const QString id = item;
  // Formatting and running act on the active file: the tab becomes active first.
  const auto activate = [a, id] {
    for (int i = 0; i < int(a->tabs.size()); ++i)
      if (a->tabs[size_t(i)]->id() == id) {
        if (a->active() != i) a->activate(i);
        return true;
      }
    return false;
  };
  QList<QWidget*> out;
  // An extension's "navigation" entries stand as buttons, as VS Code shows them in the title.
  const QJsonArray resource = resourceCommandArgs(file->path, false);
  for (const ResourceMenuItem& i : titleItems(*file)) {
    if (i.group != QLatin1String("navigation")) continue;
    // An entry with no icon, or with one that codiconIcon does not know, gets the "more_horiz"
    // glyph, so the button is not left blank.
    const std::optional<MaterialGlyph> icon = i.icon ? codiconIcon(*i.icon) : std::nullopt;
    // A disabled entry gets an empty callback but keeps its place and tooltip. The command is
    // copied, because the list being looped over is a temporary.
    auto* button = new TarnIconButton({.icon = icon.value_or(glyph("more_horiz", 0xE5D3)),
                                       .tooltip = i.title,
                                       .onPressed = i.enabled ? std::function<void()>([h, command = i.command, resource] {
                                         h->runExtensionCommand(command, resource);
                                       })
                                                              : std::function<void()>(),
                                       .color = muted,
                                       .colors = colors});
    button->setAccessibleName(i.title);
    out.append(button);
  }
  out.append(new TarnIconButton({.icon = glyph("format_align_left", 0xE236),
                                 .tooltip = l.formatDocumentShiftAltF(),
                                 .onPressed =
                                     [activate, h] {
                                       if (activate()) h->format();
                                     },
                                 .color = muted,
                                 .colors = colors}));
  // Runners are known for the active file only.
  const QList<RunnerChoice> runners =
      app_.activeTab() == file ? host_.runnersForActive() : QList<RunnerChoice>();
  // No runner means no button at all, so the tab of an inactive file has no Run button until it
  // becomes active and its actions are built again.
  if (!runners.isEmpty()) {
    CoralButton::Params run;
    run.label = l.run();
    run.onPressed = [activate, h] {
      if (activate()) h->run();
    };
    run.icon = glyph("play_arrow_rounded", 0xE037);
    run.tooltip = l.runFileF5();
    run.compact = true;
    run.menuTooltip = l.chooseRunner();
    run.colors = colors;
    for (const RunnerChoice& r : runners) {
      // A copy for the callback, which runs long after the list of runners is gone.
      const QString runner = r.id;
      run.choices.push_back({r.label, [activate, h, runner] {
                               if (activate()) h->runRunner(runner);
                             }});
    }
    out.append(new CoralButton(run));
  }
  return out;
}

// The one source of "editor/title" entries for the header buttons, the title menu and the actions
// key, so these three agree on what applies to a file.
QList<ResourceMenuItem> PaneHooks::titleItems(const FileTab& file) const {
  // Leaves early so that no context is built when there are no code extensions to ask.
  if (!host_.hasCodeExtensions()) return {};
  const std::optional<QString> language = file.language ? std::optional<QString>(file.language->id) : std::nullopt;
  WhenContext context = resourceWhenContext(host_, file.path, language, false);
  // The title's editor is the group's, active or not.
  if (language) context.set("editorLangId", *language);
  // Set by hand because this is asked for files that are shown but not active.
  context.set("editorIsOpen", true);
  return resourceMenuItems(app_, host_, QStringLiteral("editor/title"), context);
}

QWidget* PaneHooks::emptyEditor() { return new EmptyEditorView(app_, host_); }

// Tries terminal, view, then tab; an id that matches none is ignored.
void PaneHooks::closeItem(const QString& item) {
  if (app_.terminals)
    if (const auto session = app_.terminals->byItem(item)) {
      app_.terminals->close(session);
      return;
    }
  if (ViewIds::isView(item)) {
    app_.closeView(item);
    return;
  }
  for (int i = 0; i < int(app_.tabs.size()); ++i)
    if (app_.tabs[size_t(i)]->id() == item) {
      // closeTab may wait for an answer in a dialog, so it is started and left to run. The loop
      // ends here at once, since closing changes the list it walks.
      asynckit::detach(closeTab(i), QStringLiteral("closing a tab"));
      return;
    }
}

// Gives the dialog of closeTab its window, so that the question appears where the file is shown.
QWidget* PaneHooks::contextFor(const QString& item) const {
  // The window that shows the item; the main window when none does.
  if (const PaneHosted* body = paneHost_.bodies->find(item))
    if (QWidget* window = body->window(); window && window->isVisible() && window != body) return window;
  return options_.mainContext ? options_.mainContext() : nullptr;
}

// Closes at once when the model allows it, else asks whether to save, discard or cancel. Around
// each wait the tab, its index and this object may disappear, so all that is needed later is
// copied first and looked up again.
QCoro::Task<void> PaneHooks::closeTab(int index) {
  // False means that the model refused and the tab is still at this index, which the next line
  // relies on.
  if (app_.closeTab(index)) co_return;
  auto* file = dynamic_cast<FileTab*>(app_.tabs[size_t(index)].get());
  if (!file) co_return;
  // Copies, because the tab may be closed in another way while the question is open.
  const QString id = file->id();
  const QString name = file->title();
  const TarnColors colors = app_.colors();
  const AppLocalizations& l = AppLocalizations::current();
  DialogBuilder builder = [=, &l](DialogRoute* route) -> QWidget* {
    // The route can be gone before a button is pressed, so the answer is only given while it
    // exists.
    QPointer<DialogRoute> guard(route);
    // Keeps the bare character pointer, so it must be called with string literals, which last as
    // long as the program.
    const auto answer = [guard](const char* what) {
      return [guard, what] {
        if (guard) guard->pop(QString::fromLatin1(what));
      };
    };
    TarnDialog::Params d;
    d.title = l.saveChangesTo(name);
    d.colors = colors;
    d.body = dialogTextLabel(l.yourChangesWillBeLostIf(), tarnDialogText(colors));
    d.width = 440;
    d.footerLeading =
        new TarnButton({.colors = colors, .label = l.dontSave(), .onPressed = answer("discard")});
    d.actions = {
        new TarnButton({.colors = colors, .label = l.cancel(), .onPressed = answer("cancel")}),
        new TarnButton({.colors = colors, .label = l.save(), .onPressed = answer("save"), .primary = true})};
    return new TarnDialog(d);
  };
  // Tested after each wait. The model is reached through a local pointer, as reading app_ would go
  // through this object.
  QPointer<PaneHooks> self(this);
  AppState* app = &app_;
  QWidget* context = contextFor(id);
  QCoro::Task<std::optional<QString>> asking = showTarnDialog<QString>(context, builder, colors);
  const std::optional<QString> answer = co_await std::move(asking);
  // A dialog closed without a choice gives no answer and counts as cancel: the tab and its changes
  // stay.
  if (!self || !answer || *answer == QStringLiteral("cancel")) co_return;
  // Tabs may have moved or closed while the dialog was open: find it again.
  const auto indexOf = [app, id] {
    for (int i = 0; i < int(app->tabs.size()); ++i)
      if (app->tabs[size_t(i)]->id() == id) return i;
    return -1;
  };
  if (*answer == QStringLiteral("save")) {
    const int at = indexOf();
    // Looked up and cast again, since the pointer from before the dialog may be stale.
    auto* tab = at >= 0 ? dynamic_cast<FileTab*>(app->tabs[size_t(at)].get()) : nullptr;
    if (!tab) co_return;
    QCoro::Task<bool> saving = app->save(tab);
    const bool saved = co_await std::move(saving);
    // A failed save keeps the tab and its changes; the failure was reported.
    if (!saved || !self) co_return;
  }
  // Searched for once more, because the save was another wait during which tabs could move. Index
  // 2 before it may be index 1 now.
  const int at = indexOf();
  // Both "discard" and a finished save end here. The true closes without the refusal that led to
  // the question; without it, discarding would leave the tab open.
  if (at >= 0) app->closeTab(at, true);
}
