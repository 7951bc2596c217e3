#pragma once
// The model of one workbench window: its workspace, tabs, docking layout and
// look, and the services of the window. Every screen listens to changed()
// (coalesced to one per loop turn) and acts through the operations; failures
// meant for the user become notices.
#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/insertion_ordered_map.h"
#include "asynckit/async.h"
#include "core/notify.h"
#include "extensions/setup.h"
#include "extensions/vscode_bridge.h"
#include "agents/agent_values.h"
#include "agents/custom_agents.h"
#include "agents/project_facts.h"
#include "agents/prompts.h"
#include "git/git.h"
#include "look/colors.h"
#include "run/run_session.h"
#include "run/variables.h"
#include "state/layout.h"
#include "state/notice.h"
#include "workbench/editor_tab.h"
#include "workbench/file_operations.h"
#include "workbench/workbench_timer.h"
#include "workbench/workspace_search.h"

class AccountService;
class AppState;
class AppLog;
class EditableDocuments;
class FolderToolInstaller;
class JsonLanguageService;
struct DocumentEdits;
class ExtensionHost;
class LanguagePacks;
class GitBackend;
class GitBackends;
class GitHubAccount;
class LspManager;
class QFileSystemWatcher;
class QTimer;
struct RepoRef;
class RunnerService;
class Settings;
class AgentEngine;
class CheckGate;
class CommandRun;
class HttpMcp;
class McpServer;
class Plans;
class PocketInbox;
class ProjectMap;
class ReadinessCheck;
class SafetyNets;
class SecondOpinion;
class UsageBook;
class TaskBoard;
struct AgentTask;
class TerminalManager;
class UpdateService;
class WorkspaceFs;

// What the user chose for the dirty file tabs of a closing window.
enum class UnsavedChoice { save, discard, cancel };

// The views the sidebar can show, in order; each is the layout item "view:" + name.
enum class SideView { explorer, search, git, run, extensions };

// What the window process hands the model besides the extension host and the
// settings. Absent services are simply not told anything.
struct AppStateServices {
  UpdateService* updates = nullptr;
  // Builds the window's language-server manager, once, with the model.
  std::function<std::unique_ptr<LspManager>(AppState&)> lsp;
  TerminalManager* terminals = nullptr;
  GitHubAccount* github = nullptr;
  GitBackends* gitBackends = nullptr;
  // Build the account and the runner services when the model first reads them.
  std::function<std::unique_ptr<AccountService>()> account;
  std::function<std::unique_ptr<RunnerService>(AccountService&)> runners;
  TimerFactory timers;                 // empty: timers on the event loop
  std::function<bool()> platformDark;  // empty: the application palette's brightness
  AppLog* log = nullptr;               // empty: the process's log
};

class AppState : public Notifier {
  Q_OBJECT
 public:
  static constexpr int kLayoutWriteDelayMs = 400;
  static constexpr int kSessionWriteDelayMs = 400;
  static constexpr int kAutoSaveDelayMs = 1000;
  static constexpr int kGitRefreshDelayMs = 600;

  AppState(ExtensionHost& extensions, Settings& settings, AppStateServices services = {},
           QObject* parent = nullptr);
  ~AppState() override;

  // Notices. `toast` guesses the kind from the wording; `notify` logs the
  // notice (source "notice") and posts it.
  using Notifier::notify;
  void toast(const QString& text);
  void notify(const Notice& notice);
  // Takes back the shown notice of that tag (its thing ended).
  void withdrawNotice(const QString& tag);
  // For the VS Code bridge: severity 1 is an error, 2 a warning, anything else
  // info; the source becomes the title.
  void showMessage(const QString& text, int severity, const std::optional<QString>& source = std::nullopt);
  // The user text of a caught error, without its exception-type prefix.
  static QString msg(const QString& errorText);
  static QString msg(const std::exception& error);

  // The other streams; each event reaches the listeners connected when it is
  // delivered, in a later loop turn, in posting order.
  void postPermissionProblem(const QString& reason);
  void postReveal(const QString& path, int line);
  void postFocusRequest(const QString& windowId);

  // Schedules the layout write and notifies; split views call it after a drag.
  void layoutChanged();

  // Tabs. `active` is the index of the tab named by activeId, -1 when none.
  int active() const;
  EditorTab* activeTab() const;
  FileTab* activeFile() const;
  // The open file tab of exactly this path, or null.
  FileTab* fileTabAt(const QString& path) const;
  EditorTab* tabById(const QString& id) const;
  // What a tab strip shows: the title, with the parent folder added when
  // another open file has the same name.
  QString tabLabel(const EditorTab& tab) const;
  // The same for many tabs at once, with fileTitleCounts() read once for them.
  QString tabLabel(const EditorTab& tab, const QHash<QString, int>& fileTitles) const;
  QHash<QString, int> fileTitleCounts() const;
  void activate(int index);
  // Opens a page (any tab but a file); an open tab with the same id is shown instead.
  void openPage(std::unique_ptr<EditorTab> tab);
  void openSettings();
  // False when a dirty file tab was kept; true when it is gone or there was none.
  bool closeTab(int index, bool force = false);
  // Moves the focused group's selection by `delta`, wrapping around.
  void nextTab(int delta);
  // Shows the file's tab, opening it first (its text read through the
  // workspace; nothing without one). With a line, the caret goes there
  // (1-based; column 1 when not given) and the line is revealed. A failed
  // read is toasted unless `quiet`.
  QCoro::Task<void> openFile(QString path, std::optional<int> line = std::nullopt,
                             std::optional<int> column = std::nullopt, bool quiet = false);
  // Opens a path as the workspace: "browser:" + name a scratch workspace, a
  // file its folder and then the file, anything else that folder. Failures
  // of a real path become a notice (or a permission problem); a scratch
  // workspace's go to the caller.
  QCoro::Task<void> openFolderPath(QString path, bool restoreTabs = true);
  QCoro::Task<void> openBrowserWorkspace(bool restoreTabs = true);
  // Swaps the workspace: clean file tabs close, dirty ones stay, the folder
  // session of the new one is restored. Failures go to the caller.
  QCoro::Task<void> openWorkspace(std::shared_ptr<WorkspaceFs> next, bool restoreTabs = true);
  // Drops layout items that name nothing: a closed file, a gone terminal.
  void settleLayout();
  // Whether the workspace becomes the last and a recent folder.
  static bool reopenable(const WorkspaceFs& workspace);
  // The folder a file path opens: the path without its last segment, "/"
  // when nothing is left.
  static QString folderOfFile(const QString& path);
  bool opening() const { return opening_; }

  // The step of opening a file once its text is read: a file tab over the
  // text, with its language and the current look, shown and told to the
  // language servers.
  FileTab& addFileTab(const QString& path, const QString& text);

  // Saving. A tab is written through the workspace it was opened in; a failed
  // write leaves the file as it was and the tab dirty, with a notice. A file
  // changed on disk since it was read is merged into the tab first; when the
  // changes collide nothing is written, and the next save writes the tab.
  QCoro::Task<bool> save(FileTab* tab, bool quiet = false);
  QCoro::Task<void> saveAll();
  // Quietly saves the open tab of the path; true when none is open.
  QCoro::Task<bool> savePath(QString path);
  // The file's text replaces the tab's (an undo step, so nothing typed is
  // gone for good). A failed read goes to the caller.
  QCoro::Task<void> reloadFromDisk(FileTab* tab);
  // After agents changed files: re-reads the clean tabs of workspace-relative
  // paths; dirty tabs are left alone, a missing file reads as empty.
  QCoro::Task<void> reloadTabs(QStringList paths);
  QList<FileTab*> dirtyFiles() const;
  // Whether the window may close. With dirty file tabs, `choice` decides:
  // cancel keeps it, discard lets it go, save lets it go only when every
  // save succeeded. Pending session and layout writes are done first.
  QCoro::Task<bool> readyToClose(UnsavedChoice choice);
  static QString readClipboard();
  static void writeClipboard(const QString& text);
  static void openExternal(const QString& uri);

  // Edits of language servers and the VS Code host, by local file URI: an open
  // tab takes its edits in memory (it becomes dirty), any other file of the
  // workspace on disk. All or nothing: false with nothing changed for a URI
  // outside the workspace, an unreadable file or a document changed since the
  // edits were made; a failed write puts back what was written before it.
  QCoro::Task<bool> applyEdits(QList<DocumentEdits> edits);
  // The tabs and files as workspace edits reach them; lives as long as the model.
  EditableDocuments& editableDocuments();
  // A tab's text replaced in memory, the selection clamped to it; nothing when equal.
  void replaceText(FileTab& tab, const QString& text);
  // After a workspace edit moved or deleted a path: tabs, folders and git follow.
  void followMove(const QString& from, const QString& to);
  void followRemoval(const QString& path);
  // The file of a tab with unsaved text: this file, or one below this folder.
  std::optional<QString> unsavedTextAt(const QString& path) const;

  // The JSON service for the window's language services: schemas from the
  // active extensions' associations, files read through the open workspace.
  std::unique_ptr<JsonLanguageService> makeJsonService();

  // Tab hand-off between window processes. The map of a tab, none when it
  // cannot move; the receiver's open (true when the tab is now open here,
  // placed in `group` when given); the sender's drop after a yes.
  // `stillWanted`, asked once the file is open, says whether the sender still
  // waits for the answer: when it gave up, the unsaved text stays with it and
  // the file opens as saved. The drop closes the tab only while its text is
  // what travelled in `record` (its "text", else the saved text), so edits made
  // while the receiver took it stay here; true when it closed the tab.
  std::optional<QJsonObject> handoffOf(const QString& id) const;
  QCoro::Task<bool> receiveHandoff(QJsonObject map, PaneGroupPtr group = nullptr,
                                   std::function<bool()> stillWanted = nullptr);
  bool handedOff(const QString& id, const QJsonObject& record);

  // Workspace search: hits stream into searchHits while `searching`; a newer
  // search stops an older one.
  QCoro::Task<void> searchWorkspace(QString query, bool caseSensitive, bool regex);
  QList<SearchHit> searchHits;
  bool searching = false;
  // The search stopped at this many hits; the rest were not looked for.
  static constexpr int kSearchHitLimit = 2000;
  bool searchStopped = false;

  // The explorer's folders and file operations. Without a folder, every
  // expanded folder is listed again and the git status read again.
  QCoro::Task<void> refresh(std::optional<QString> folder = std::nullopt);
  QCoro::Task<void> toggleFolder(QString folder);
  QCoro::Task<void> reveal(QString path);
  QString absPath(const QString& relative) const;
  std::optional<QString> workspaceRoot() const;
  QCoro::Task<QStringList> listRel(QString folder);
  QCoro::Task<void> newFile(QString name, std::optional<QString> inDir = std::nullopt);
  QCoro::Task<void> newFolder(QString name, QString parent);
  QCoro::Task<void> rename(QString path, QString newName);
  bool canMoveInto(const QString& path, const QString& folder) const;
  QCoro::Task<bool> movePath(QString path, QString folder);
  QCoro::Task<void> delete_(QString path);
  bool deletesToTrash() const;
  QCoro::Task<bool> moveToTrash(QString path);
  QCoro::Task<QStringList> importDropped(QList<DroppedItem> items, QString folder);
  QCoro::Task<QString> freeName(QString folder, QString name);
  QSet<QString> expanded;
  QHash<QString, QList<FsEntry>> listings;

  // Layout operations; each ends by scheduling the layout write and notifying.
  void revealView(const QString& id, bool focus = false);
  // Hides the view's dock when the view shows there, else reveals it with focus.
  void toggleView(const QString& id);
  bool isViewShowing(const QString& id) const;
  void closeView(const QString& id);
  // Without a flag: opens a closed or empty dock, closes an open one. An empty
  // dock that opens gets its missing home views back, or closes with a hint.
  void toggleDock(DockSide side, std::optional<bool> open = std::nullopt);
  // Only for a group in a dock.
  void toggleCollapsed(const PaneGroupPtr& group, std::optional<bool> collapsed = std::nullopt);
  void toggleCollapsedFocused();
  // Activates an item in a group, expanding and focusing the group.
  void selectItem(const PaneGroupPtr& group, const QString& id);
  void focusGroup(const PaneGroupPtr& group);
  void moveItem(const QString& id, const PaneGroupPtr& group, DropEdge edge,
                std::optional<int> index = std::nullopt);
  // To a dock, or to the editor area without a side.
  void dockItem(const QString& id, std::optional<DockSide> side);
  void popOutItem(const QString& id);
  void dockWindow(const QString& windowId);
  void joinEditors();
  void splitActive(DropEdge edge);
  // The default layout, keeping the open files and pages in one editor group.
  void resetLayout();
  // Records a pop-out window's size; no notification.
  void windowResized(const QString& windowId, double width, double height);

  // The current colour scheme, recomputed on every read; baseColors is the
  // selected scheme before the user's adjustments.
  TarnColors colors() const;
  // The model's timers, for the views' own waits (a test's hand-driven ones).
  const TimerFactory& timerFactory() const { return timers_; }
  TarnColors baseColors() const;
  bool darkTheme() const { return colors().dark(); }
  // The file-icon themes for the current look (brought up to date first).
  QList<std::shared_ptr<FileIconTheme>> iconThemes();
  // Rebuilds the icon themes when the icon theme, the brightness or the
  // active packages changed, and publishes the selected one once its fonts
  // are loaded. Cheap when nothing changed.
  void syncFileIcons();
  // The key the icon themes were last built for.
  const std::optional<QString>& iconThemeKey() const { return iconThemeKey_; }

  // Built on first use; null when the process gave no way to build them.
  AccountService* account();
  RunnerService* runners();
  // The workspace's folder name on a runner: the open folder's (or scratch
  // workspace's) name made safe as a folder name there; none without one.
  std::optional<QString> runnerWorkspace() const;
  // Git of the workspace (app_state_git.cpp).
  // Finds the open workspace's source-control backend; nothing without a
  // workspace, and the result is dropped when another one opened meanwhile.
  QCoro::Task<void> loadGit();
  // Reads the backend's status into gitStatus (none without a backend or
  // when the read fails) and notifies. Of overlapping reads the one started
  // last decides, whichever finishes last.
  QCoro::Task<void> refreshGit();
  // refreshGit 600 ms after the last call: after saves and file operations.
  void refreshGitSoon();
  // What gitRun runs: the backend in, a sentence to toast (or none) out.
  using GitOperation = std::function<QCoro::Task<std::optional<QString>>(std::shared_ptr<GitBackend>)>;
  // Runs one operation at a time: false at once without a backend or while
  // another runs. Its sentence or its failure is toasted; afterwards the
  // expanded folders are listed again, clean file tabs follow the disk
  // (closing when their file is gone) and the status is read. True when it
  // ran without error.
  QCoro::Task<bool> gitRun(GitOperation operation);
  // Clones a GitHub repository into a free folder of `into` (else the
  // "cloneFolder" setting, else the projects folder) and opens it: with the
  // git program when there is one, else through the API. False after
  // toasting why it failed.
  QCoro::Task<bool> cloneRepo(RepoRef repo, std::function<void(int done, int total)> onProgress = {},
                              std::optional<QString> into = std::nullopt);
  bool gitBusy = false;

  // Program runs and setup runs (app_state_runs.cpp, app_state_setup.cpp).
  static constexpr int kMaxSessions = 12;
  // Oldest first; runs and setup runs join at the end, language-server
  // sessions at the front. Trimming drops only sessions that have ended, so
  // while every one still runs the list holds more than kMaxSessions.
  QList<std::shared_ptr<RunSession>> sessions;
  // Runs the active file with the runner (else the first of `kind`, else the
  // first of any kind) and finishes when the program has ended; a run that
  // cannot start is a toast and no session.
  QCoro::Task<void> run(std::optional<RunnerContribution> runner = std::nullopt,
                        QString kind = QStringLiteral("run"), QStringList extraArgs = {});
  // The runners for the active file's language, of `kind` when given.
  QList<RunnerContribution> runnersForActive(const std::optional<QString>& kind = std::nullopt) const;
  // The runner a run session was started with (its "Run again").
  std::optional<RunnerContribution> runnerOf(const RunSession& session) const;
  // Drops the sessions that have ended; running ones stay, to be seen and stopped.
  void clearSessions();
  // The problems of the newest run session of kind run, then the language servers'.
  QList<Problem> problems() const;
  // How many `problems()` there are, without building them (the status bar's and badge's count).
  int problemCount() const;
  // Opens a problem's file at its line and column; a relative or missing path is
  // matched against the workspace's files by its ending.
  QCoro::Task<void> openProblem(Problem problem);
  // Stops the newest session.
  void stop();
  // The newest session, or null.
  RunSession* session() const;
  // A session someone else started (a language server): at the front.
  void addSession(std::shared_ptr<RunSession> session);
  // Makes the session the newest and reveals the output view.
  void showSession(RunSession* session);
  // Where programs run now; null when nowhere.
  std::shared_ptr<Launcher> launcher() const;
  // This device's launcher: none without a workspace, the local one for a
  // folder, the scratch one for an in-memory workspace. The runner addressed
  // in the settings takes its place when it is preferred or there is none.
  std::shared_ptr<Launcher> localLauncher() const;
  static QString launcherProblem();
  // Where the language servers run; none when nowhere.
  std::optional<SetupTarget> lspTarget() const;
  // The workspace's files by relative "/" path, open tabs with their
  // unsaved text; bounded in files, per file and in all.
  QCoro::Task<InsertionOrderedMap<QString>> workspaceSnapshot();
  static constexpr int kSnapshotFiles = 400;
  static constexpr qsizetype kSnapshotFileChars = 524288;
  static constexpr qsizetype kSnapshotChars = 4194304;

  // Where setup scripts run now.
  SetupTarget setupTarget() const;
  // Runs one setup script as a session; `onFinished` hears whether it exited with 0.
  QCoro::Task<void> runSetup(PackagePtr package, SetupScript script, SetupTarget target,
                             std::function<void(bool)> onFinished = {});
  // Formats a file tab with `using`, else the first formatter for its
  // language. A result that arrives after the tab's text changed is dropped
  // (and logged): the typing is kept. Quiet about a missing formatter when `saving`.
  QCoro::Task<void> format(FileTab* tab, bool saving = false,
                           std::optional<FormatterContribution> using_ = std::nullopt);
  // The ${...} variables of a tab's file; empty without a workspace.
  RunVariables vars(const FileTab& tab) const;
  // The executable of the active tool contribution with that command,
  // installed when needed; none when there is none or anything fails.
  QCoro::Task<std::optional<QString>> toolPathFor(QString command, QString path);
  QCoro::Task<std::optional<QString>> toolPath(ToolContribution tool, QString path,
                                               std::function<void(const QString&)> onProgress);
  // The pin of the tool's version file nearest to the path, looking no
  // higher than the workspace root.
  QCoro::Task<std::optional<QString>> versionPin(ToolContribution tool, QString path);
  // Made on first use when nobody set one.
  std::unique_ptr<FolderToolInstaller> toolInstaller;
  // The language packs of the active tools, each laid over the extension
  // that declared its tool, in the version pinned at the workspace root;
  // a pack that cannot be loaded drops its overlay and posts a notice.
  QCoro::Task<void> refreshLanguagePacks();
  // Made with the model; tests may put their own in before a workspace opens.
  std::unique_ptr<LanguagePacks> languagePacks;
  // The placeholder values of prompt templates, with the context items.
  QCoro::Task<std::pair<PromptVars, QList<ContextItem>>> promptVars();
  // The same with the check commands at hand.
  std::pair<PromptVars, QList<ContextItem>> promptVarsWith(const ProjectCommands& commands) const;
  // Starts the card of a template (a built-in or project one of that name
  // when only the name is given) and reveals the agents view.
  QCoro::Task<AgentTask*> runPrompt(PromptTemplate prompt);
  // Checks for a release now and toasts the outcome.
  QCoro::Task<void> checkForUpdates();
  // The language servers' diagnostics of the path (of every path without
  // one) changed: the editors of those files show them anew.
  void diagnosticsChanged(const std::optional<QString>& path);
  // Stops every language server and tells them of the open files again.
  QCoro::Task<void> restartLanguageServers();
  // What the active extensions contribute as language servers: one entry per
  // server contribution ("id@version") and per package with VS Code code.
  // A change of it restarts the servers.
  QString languageServerKey() const;

  // The editor commands over the language servers. Each ends when done and
  // speaks to the user only through toasts and the bridge's prompts.
  QCoro::Task<void> findReferences(FileTab* tab);
  QCoro::Task<void> renameSymbol(FileTab* tab);
  // `kind` is "source.organizeImports" or "source.fixAll" (or one below them).
  QCoro::Task<void> sourceAction(FileTab* tab, QString kind);
  // The actions over `at`, else over the selection.
  QCoro::Task<void> quickFix(FileTab* tab, std::optional<qsizetype> at = std::nullopt);
  // The tab's selection; (0, 0) when it has none.
  static std::pair<qsizetype, qsizetype> selectionOf(const FileTab& tab);
  // The log the model writes to.
  AppLog& log() const { return log_; }

  // The agent components (app_state_agents.cpp). Each is made on its first
  // read, with what it needs made before it, and kept for the life of the
  // window; none of them reaches files, terminals or git but through what
  // the model hands it.
  AgentEngine& agents();
  bool hasAgents() const { return agents_ != nullptr; }
  TaskBoard& tasks();
  SafetyNets& safetyNets();
  CheckGate& gate();
  Plans& plans();
  PromptLibrary& prompts();
  ProjectMap& projectMap();
  SecondOpinion& second();
  UsageBook& usage();
  ReadinessCheck& readiness();
  // Mirrors waiting permissions and cards in review to the account's relay.
  PocketInbox& pocket();
  // The MCP server agent sessions reach; null until the first one asked.
  McpServer* mcp() const;
  // How the server starts; a seam for tests.
  std::function<QCoro::Task<std::unique_ptr<HttpMcp>>(std::shared_ptr<class TarnMcp>)> mcpStarter;
  // The project's commands as the checks run them: detected from the
  // project, with the rules' "format", "lint" and "test" entries over them.
  QCoro::Task<ProjectCommands> agentCheckCommands();
  // The safety-net card of a folder ("" the whole project), selected, with
  // the agents view shown.
  QCoro::Task<AgentTask*> addSafetyNet(QString path);
  // The project's package name for the project map: from "pubspec.yaml",
  // else from "go.mod"; none without either or without a match.
  QCoro::Task<std::optional<QString>> projectName();
  // Shows the one review tab, pointed at the path and the card.
  void openReview(std::optional<QString> path = std::nullopt, std::optional<QString> taskId = std::nullopt);

  // Custom agents and agent rules (app_state_agent_rules.cpp).
  // The stored ones, without their environment values.
  QList<CustomAgent> customAgents() const;
  QCoro::Task<AgentInfo> addCustomAgent(CustomAgent agent);
  QCoro::Task<void> removeCustomAgent(QString id);
  QCoro::Task<void> installAgent(AgentInfo info);
  // Runs an install plan's command line in a folder; a seam for tests, which
  // must not reach the vendors' servers.
  std::function<QCoro::Task<CommandResult>(QString command, QString folder)> installRunner;
  QCoro::Task<void> loadAgentRules();
  QCoro::Task<void> saveAgentRules();
  // Takes the project's rules file as it stands now for this workspace, so
  // that its allow list and checks hold from now on.
  QCoro::Task<void> confirmAgentRules();
  QCoro::Task<AgentTask*> applyAgentRulesToClis();
  // The rules in force come from the project file (or were saved to it).
  bool hasAgentRulesFile = false;
  // The project file's allow list and checks wait for the user's yes: a
  // cloned repository's author must not choose what runs unasked.
  bool agentRulesUnconfirmed = false;
  static const QString kAgentRulesFile;

  // VS Code extensions. The settings they read are one JSON object stored as
  // text; one that does not read as an object counts as empty.
  JsonNode vscodeSettings() const;
  // A null value removes the name; the host is sent the whole map.
  void setVscodeSetting(const QString& name, const JsonNode& value);
  // Runs an extension command with the active file's editor state; a failure is toasted.
  QCoro::Task<void> runVsCodeCommand(QString command, JsonNode args = JsonNode::array());
  // A VS Code built-in command an extension asked for; false for one this workbench does not know.
  QCoro::Task<bool> runBuiltinCommand(QString command);
  // {"path", "selections", "tabSize", "insertSpaces"} of a file tab.
  JsonNode vscodeEditorState(const FileTab& tab) const;
  // Zero-based positions; nothing when the path is not open.
  void selectInEditor(const QString& path, int line, int column, int endLine, int endColumn);
  // How agents start: the stored launch, else the engine's once there is one.
  AgentLaunch agentLaunch() const;
  // Each stores its setting and notifies; the launch also goes to the engine
  // when there is one.
  void setAgentLaunch(AgentLaunch launch);
  void setAgentChecks(bool on);
  void setPocketApprovals(bool on);

  // Owns what `lsp` points at; declared first so it is made before `lsp` is
  // set, and ended last, when nothing of the model reaches it any more.
 private:
  std::unique_ptr<LspManager> ownedLsp_;

 public:
  Settings& settings;
  ExtensionHost& extensions;
  UpdateService* const updates;
  LspManager* const lsp;
  // Questions to the user; the shell shows them while it stands.
  VsCodeBridge vscode;
  TerminalManager* const terminals;
  GitHubAccount* const github;
  // The open workspace; none before the first one opens.
  std::shared_ptr<WorkspaceFs> fs;
  // Set while the folder the start opens is on its way: the views wait for it
  // rather than show (and build) what a window without a folder shows.
  bool folderAtStart = false;
  WorkbenchLayout layout;
  SideView sideView = SideView::explorer;
  std::vector<std::unique_ptr<EditorTab>> tabs;  // in opening order
  std::optional<QString> activeId;
  // The selected remote runner last seen.
  std::optional<QString> runnerId;
  std::shared_ptr<GitBackend> gitBackend;
  // The last status read from gitBackend.
  std::optional<GitStatus> gitStatus;

 signals:
  void noticePosted(const Notice& notice);
  void noticeWithdrawn(const QString& tag);
  void permissionProblem(const QString& reason);
  void revealRequested(const QString& path, int line);
  void focusRequested(const QString& windowId);
  // The session list changed, or one of its sessions did.
  void sessionsChanged();

 private:
  // Makes the tab the active one, placing it in the editor target when it
  // stands nowhere. Does not notify.
  void show(EditorTab& tab, bool focus = true);
  void onEdit(FileTab& tab);
  // Tells the agents where the person typed.
  void reportTyping(FileTab& tab, bool dirty);
  void autoSaveNow();
  // Whether a path is the folder or lies inside it.
  static bool isUnder(const QString& path, const QString& folder);
  // Whether a path, once normalised, lies below the workspace root; toasts the refusal when not.
  bool keepsInside(const QString& path);
  void pathMoved(const QString& from, const QString& to);
  void removed(const QString& path);
  QCoro::Task<void> refreshQuietly(QString folder);
  // The file system on disk of a tab's file; none for a scratch workspace.
  std::shared_ptr<WorkspaceFs> diskOf(const FileTab& tab) const;
  // Watches the files of the open tabs and their folders, and the folders the explorer shows.
  void syncDiskWatch();
  QCoro::Task<void> checkDisk();
  // Lists again the shown folders that changed on disk.
  QCoro::Task<void> relistChangedFolders();
  // Brings a tab up to the text its file has on disk: a clean tab takes it, a
  // dirty one merges it with its changes. False when the changes collide: the
  // tab keeps its text against the new saved text, and the user is told.
  bool takeDiskText(FileTab& tab, const QString& disk);
  void openInLanguageServers(FileTab& tab);
  void attachVsCode();
  // Tells the VS Code host when another file (or none) became the active tab.
  void tellVsCodeEditor();
  std::unique_ptr<VsCodeWorkbench> vscodeWorkbench_;
  std::optional<std::optional<QString>> toldEditorPath_;
  // The tab's diagnostics from the language servers, hints left out.
  void showDiagnostics(FileTab& tab);
  // For a file item without a tab: opens the file and runs `then` once its
  // tab exists, and gives true. False for anything else: go on at once.
  bool openFirst(const QString& id, std::function<void()> then);
  bool platformIsDark() const;
  // Chooses a file tab's language and gives its editor grammar, language
  // configuration and syntax colours.
  void applyLanguage(FileTab& tab);
  void onSettings();
  void onExtensions();
  QCoro::Task<void> publishIcons(QString key, std::shared_ptr<FileIconTheme> theme);
  int indexOf(const QString& id) const;
  // Where each tab id was at the last look-up; a hit is checked against `tabs`, a miss reads them again.
  mutable QHash<QString, int> tabIndex_;
  // A newly selected runner holds the workspace's git and language servers.
  void onRunners();

  // Runs `emitIt` in a later loop turn; queued calls keep their order.
  void later(std::function<void()> emitIt);
  // The open workspace's folder session (its open files, the active one and
  // the layout), written 400 ms after the last request, or at once.
  void rememberTabs();
  void saveSessionNow();
  // The stored layout, written 400 ms after the last change.
  void saveLayout();
  QString encodeLayout();
  void writeLayout();

  // Agent components.
  void buildChecks();
  // What a workspace open tells the components already made.
  void agentsFollowWorkspace();
  // The workspace path of a relative path an agent component named; throws
  // for one that leaves the workspace.
  QString agentPath(const QString& relative) const;
  QCoro::Task<std::optional<QString>> agentRead(QString path);
  QCoro::Task<void> agentWrite(QString path, QString text);
  QCoro::Task<void> agentDelete(QString path);
  std::shared_ptr<CommandRun> agentRun(QString agentId, QString line);
  QCoro::Task<std::optional<McpServerRef>> agentMcp(QString session);
  QCoro::Task<ProjectFacts> scanProject();
  // The rules file's confirmations live per workspace, as hashes of its text.
  static QString rulesHash(const QString& text);
  bool rulesConfirmed(const QString& text) const;
  void rememberRulesConfirmed(const QString& text);
  // One question for all the project's files wait on: the rules, the nets, the plans' checks, the cards' markers.
  void askTrust();
  std::unique_ptr<AgentEngine> agents_;
  std::unique_ptr<TaskBoard> tasks_;
  std::unique_ptr<SafetyNets> safetyNets_;
  std::unique_ptr<CheckGate> gate_;
  std::unique_ptr<Plans> plans_;
  std::unique_ptr<PromptLibrary> prompts_;
  std::unique_ptr<ProjectMap> projectMap_;
  std::unique_ptr<HttpMcp> mcp_;
  // The start of the MCP server that overlapping calls share.
  std::shared_ptr<asynckit::SharedCompletion<void>> mcpStarting_;
  std::unique_ptr<SecondOpinion> second_;
  std::unique_ptr<UsageBook> usage_;
  std::unique_ptr<ReadinessCheck> readiness_;
  std::unique_ptr<PocketInbox> pocket_;
  // Starts or stops the pocket inbox from the approvals setting and the account.
  void pocketFollow();
  // True while an agent's write is applied to an open tab.
  bool agentWriting_ = false;
  // The last load found the rules file unreadable: a save keeps it aside first.
  bool agentRulesBroken_ = false;
  bool agentRulesHeldBack_ = false;
  bool trustAskPending_ = false;
  QString trustAsked_;

  // Program runs.
  void appendSession(std::shared_ptr<RunSession> session);
  void watchSession(RunSession& session);
  void trimSessions(const RunSession* added);
  void sessionsMoved();
  QHash<const RunSession*, RunnerContribution> sessionRunners_;
  // The runner addressed by the settings, or null; kept while its address and
  // token stay, so what holds it (a run, the status bar) holds a live one.
  std::shared_ptr<Launcher> remoteLauncher() const;
  mutable std::shared_ptr<Launcher> remote_;
  mutable std::pair<QString, QString> remoteKey_;

  GitBackends* const gitBackends_;
  std::function<std::unique_ptr<AccountService>()> makeAccount_;
  std::function<std::unique_ptr<RunnerService>(AccountService&)> makeRunners_;
  std::unique_ptr<AccountService> account_;
  std::unique_ptr<RunnerService> runners_;
  std::unique_ptr<EditableDocuments> documents_;
  AppLog& log_;
  std::function<QStringList()> previousSecrets_;
  TimerFactory timers_;
  std::function<bool()> platformDark_;
  std::unique_ptr<OneShotTimer> layoutTimer_;
  std::unique_ptr<OneShotTimer> sessionTimer_;
  std::unique_ptr<OneShotTimer> saveTimer_;
  std::unique_ptr<OneShotTimer> gitTimer_;
  // Each status read takes a number; only the newest one's answer is kept.
  quint64 gitReadGeneration_ = 0;
  // Tabs edited since the auto-save last ran, by id.
  QSet<QString> autoSavePending_;
  QFileSystemWatcher* diskWatcher_ = nullptr;
  QTimer* diskTimer_ = nullptr;
  QSet<QString> diskPending_;
  QSet<QString> foldersPending_;
  bool diskChecking_ = false;
  // Paths being written by a save, with the number of saves under way.
  QHash<QString, int> saving_;
  bool opening_ = false;
  // Each open and each search takes a number; an older one that sees a newer
  // number stops at its next step.
  quint64 openGeneration_ = 0;
  quint64 searchGeneration_ = 0;
  std::optional<bool> toldDark_;
  std::optional<QString> iconThemeKey_;
  // The language-server key the servers were last started for.
  QString serverKey_;
  QList<std::shared_ptr<FileIconTheme>> iconThemes_;

  // The window's terminals (app_state_terminals.cpp).
 public:
  using TerminalSessionPtr = std::shared_ptr<class TerminalSession>;
  // New terminals start in the workspace's folder (the home folder for a
  // scratch workspace or none) with the shell setting.
  std::optional<QString> terminalFolder() const;
  void newTerminal();
  void openTerminalAt(const QString& folder);
  // Reveals the terminal view with focus, first making a terminal when
  // `create` is set and there is none.
  void showTerminal(bool create = true);
  // Closes the terminal view's dock while it shows there; a view showing in
  // the editor area or a pop-out window stays.
  void toggleTerminal();
  // Takes a terminal placed in a group back into the terminal view, in front
  // of `before` or at the end.
  void returnTerminal(const TerminalSessionPtr& session, const TerminalSessionPtr& before = nullptr);
  // Makes the session the active one and shows it where it stands.
  void showTerminalSession(const TerminalSessionPtr& session);
  // Starts an agent's command-line tool in a terminal tab of its own; the
  // launch's variables go over the user's environment in that tab only.
  QCoro::Task<std::shared_ptr<class CliTerminal>> openCliTerminal(struct AgentInfo agent, struct CliLaunch launch,
                                                                  QString folder);

 private:
  // The layout's saved tabs started again (kept or reused by key).
  void restoreTerminals();
  // Drops layout items of sessions that are gone; true when any was.
  bool dropClosedTerminals();
  // The manager's listener: gone items dropped, a changed saved list written.
  void terminalsChanged();
  // The JSON text of the saved terminal list last seen.
  QString terminalsKey_;
};
