#pragma once
// The whole WorkbenchHost of a window: what its AppState answers by itself,
// plus what needs the screen (dialogs in its window, the side toggles of the
// layout on screen, the find bar, the editors) or a service of the window.
// A service the window has not got answers as absent: no capability, nothing
// listed, and its operations do nothing.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <optional>
#include <functional>
#include <memory>

#include "ui/git/github_dialog_parts.h"
#include "ui/kit/path_picker.h"
#include "ui/shell/app_state_host.h"

class QWidget;
class Workbench;
class CodeEditor;

class ScreenHost : public AppStateHost {
 public:
  // What a folder or file dialog handed back, and the dialog itself (ui/kit/path_picker.h).
  using Picked = PickedPath;
  using PathPicker = ::PathPicker;
  // Starts another window process on a path, or an empty window.
  using WindowLauncher = std::function<void(const std::optional<QString>& path)>;

  ScreenHost(AppState& app, Workbench& screen);
  ~ScreenHost() override;

  // Tests put their own in; the defaults are a file dialog and a detached start of this program.
  void setPathPicker(PathPicker picker) { picker_ = std::move(picker); }
  const PathPicker& pathPicker() const { return picker_; }
  void setWindowLauncher(WindowLauncher launcher) { launcher_ = std::move(launcher); }
  // The browser and the folder picker of the GitHub dialogs; the defaults are the system's.
  void setGitHubDialogServices(GitHubDialogServices services) { gitHubDialogs_ = std::move(services); }

  bool editorFocused(const QString& path) const override;
  // Pop-outs exist while the multi-window layer runs the application.
  bool multiWindow() const override;
  bool canCodeAction(const QString& path) const override;
  bool canRename(const QString& path) const override;
  bool canFindReferences(const QString& path) const override;
  bool hasCodeExtensions() const override;
  QList<ExtensionCommandInfo> extensionCommands() const override;
  QList<ExtensionKeybinding> extensionKeybindings() const override;
  bool whenHolds(const QString& clause, const WhenContext& context) const override;
  std::optional<QString> accountUser() const override;
  bool terminalActive() const override;
  QStringList promptNames() const override;
  QList<RunnerChoice> runnersForActive() const override;
  QList<FormatterInfo> formattersFor(const std::optional<QString>& languageId) const override;
  QList<SnippetInfo> snippetsFor(const QString& languageId) const override;
  ExpandedSnippet expandSnippet(const SnippetInfo& snippet) const override;

  void palette(const QString& prefix) override;
  void askText(const QString& title, const QString& action, const QString& hint,
               std::function<void(const QString&)> then) override;
  void runPrompt(const QString& name) override;
  void run(const std::optional<QString>& kind = std::nullopt, const QStringList& extraArgs = {}) override;
  void runRunner(const QString& runnerId) override;
  void stop() override;
  void format(const std::optional<QString>& formatterId = std::nullopt) override;
  void editorAction(EditorAction action) override;
  void editLines(LineEdit edit) override;
  void focusEditor(const QString& path) override;
  void restartLanguageServers() override;
  void openFile() override;
  void openFolder() override;
  void clone() override;
  void runExtensionCommand(const QString& command, const QJsonArray& args) override;
  void quickFix(const QString& path) override;
  void sourceAction(const QString& path, const QString& kind) override;
  void renameSymbol(const QString& path) override;
  void findReferences(const QString& path) override;
  void gitPull() override;
  void gitPush() override;
  void gitRefresh() override;
  void githubSignIn() override;
  void githubSignOut() override;
  void accountSignIn(bool withCode) override;
  void accountSignOut() override;
  void addRunner() override;
  void useInvite() override;
  void installExtension() override;
  void checkForUpdates() override;
  std::optional<UpdateInfo> installableUpdate() const override;
  void installUpdate() override;
  void closeActiveTab() override;
  void openWindow(const std::optional<QString>& path) override;
  void toggleView(const QString& viewId) override;
  void toggleSide(DockSide side) override;
  void toggleTerminal() override;
  void newTerminal() override;
  void killTerminal() override;
  void clearTerminal() override;
  void setFindOpen(bool open) override;

  // Closes the tab at an index of the model's tabs; a changed file asks
  // first (save, don't save, cancel) in the window that shows it.
  void closeTab(int index);

 private:
  CodeEditor* activeEditor() const;

  Workbench& screen_;
  PathPicker picker_;
  WindowLauncher launcher_;
  GitHubDialogServices gitHubDialogs_;
  // Cleared when the host goes: answers that arrive later are dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The question before a window with changed files closes: their names, the
// warning and the three answers.
enum class SaveAnswer { save, discard, cancel };
QCoro::Task<SaveAnswer> askToSave(QWidget* context, QString names);

// The shell's when-clause context as the JSON the bridge evaluates.
JsonNode whenContextJson(const WhenContext& context);

// The first free name for a copy in a folder of `taken` names: the name itself, then with "-2",
// "-3"... before its last "." (after the whole name when it has no "." past its first character).
QString numberedCopyName(const QString& name, int counter);
