/*
 * Stands in for the real window so that menu and command code can be tested without one. Queries
 * answer from public fields that a test sets beforehand, and most operations just append one line
 * to a shared list of calls, in the order they were made. Text questions go to a list of their own
 * and are answered at once from a preset value. A test sets the state, triggers the code, then
 * takes the recorded lines, which also empties the list for the next step.
 */
#pragma once
// A window for the shell's commands and keys: plain state to set, and every
// operation written down as one line ("run:test", "save").
#include <QTemporaryDir>

#include "core/credentials.h"
#include "state/preference_store.h"
#include "state/settings.h"
#include "ui/shell/workbench_host.h"

// Recording an operation doesn't change the answers: after a toggle or a save the queries still
// say what the test put in the fields. The exception is setActiveText, which also updates the file
// held here.
class FakeHost : public WorkbenchHost {
 public:
  // These four are declared in the order they depend on each other. The store takes its path from
  // the directory, and the settings take the store and the credentials. Members are built in this
  // order and destroyed in reverse, so the directory outlives the store that was given a path in
  // it.
  QTemporaryDir dir;
  PreferenceStore store{dir.filePath("preferences.json")};
  MemoryCredentialStore credentials;
  // Mutable because settings() is const yet hands out a reference that callers can change.
  mutable Settings prefs{store, credentials};

  std::optional<WorkspaceInfo> open;
  std::optional<ActiveFileInfo> file;
  bool focusedEditor = false;
  int groups = 1;
  bool multi = false;
  bool codeActions = false, renames = false, references = false;
  bool code = false;
  QList<ExtensionCommandInfo> commands;
  QList<ExtensionKeybinding> keybindings;
  // Clauses that hold; every context a clause was asked over.
  QStringList holding;
  // Mutable so that the const whenHolds can record into it.
  mutable QList<WhenContext> askedContexts;
  bool git = false, publishes = false, github = false;
  std::optional<QString> user;
  bool terminal = false;
  QStringList prompts;
  QList<RunnerChoice> runners;
  QList<FormatterInfo> formatters;
  // Holds one entry for each formattersFor call, with an empty optional where the caller gave no
  // language.
  mutable QList<std::optional<QString>> formatterLanguages;
  QList<SnippetInfo> snippets;
  ExpandedSnippet expanded;
  QList<ThemeInfo> themeList;
  // What askText answers; none: cancelled.
  std::optional<QString> answer;
  QStringList asked;

  QStringList calls;

  Settings& settings() const override { return prefs; }
  std::optional<WorkspaceInfo> workspace() const override { return open; }
  std::optional<ActiveFileInfo> activeFile() const override { return file; }
  bool editorFocused(const QString&) const override { return focusedEditor; }
  int editorGroupCount() const override { return groups; }
  bool multiWindow() const override { return multi; }
  // The path is ignored here and in the next two, so one flag answers for every file.
  bool canCodeAction(const QString&) const override { return codeActions; }
  bool canRename(const QString&) const override { return renames; }
  bool canFindReferences(const QString&) const override { return references; }
  bool hasCodeExtensions() const override { return code; }
  QList<ExtensionCommandInfo> extensionCommands() const override { return commands; }
  QList<ExtensionKeybinding> extensionKeybindings() const override { return keybindings; }
  // The clause isn't parsed: it holds only if the very same text is in the holding list. With "a"
  // and "b" listed, "a && b" is still false. The context is recorded but has no effect on the
  // answer.
  bool whenHolds(const QString& clause, const WhenContext& context) const override {
    askedContexts.append(context);
    return holding.contains(clause);
  }
  bool hasGitBackend() const override { return git; }
  bool gitCommitPublishes() const override { return publishes; }
  bool githubSignedIn() const override { return github; }
  std::optional<QString> accountUser() const override { return user; }
  bool terminalActive() const override { return terminal; }
  QStringList promptNames() const override { return prompts; }
  QList<RunnerChoice> runnersForActive() const override { return runners; }
  // The list is the same for every language, so a test checks the requested language through
  // formatterLanguages.
  QList<FormatterInfo> formattersFor(const std::optional<QString>& languageId) const override {
    formatterLanguages.append(languageId);
    return formatters;
  }
  QList<SnippetInfo> snippetsFor(const QString&) const override { return snippets; }
  ExpandedSnippet expandSnippet(const SnippetInfo&) const override { return expanded; }
  QList<ThemeInfo> themes() const override { return themeList; }

  void palette(const QString& prefix) override { calls << "palette:" + prefix; }
  // Answers before it returns, so what follows the question has already run when the caller goes
  // on. Without an answer the continuation is never called. The question goes to the asked list
  // and not to calls, so take() doesn't return it.
  void askText(const QString& title, const QString& action, const QString& hint,
               std::function<void(const QString&)> then) override {
    asked << title + "|" + action + "|" + hint;
    if (answer) then(*answer);
  }
  void toast(const QString& text) override { calls << "toast:" + text; }
  // Enum values are written as their number, so tests build the expected line with int() on the
  // enumerator.
  void openPage(PageKind page) override { calls << "page:" + QString::number(int(page)); }
  void runPrompt(const QString& name) override { calls << "prompt:" + name; }
  // With kind "test" and arguments "-v" and "x" the line is "run:test[-v|x]". Without kind or
  // arguments it is "run:", the same as for an empty kind.
  void run(const std::optional<QString>& kind, const QStringList& extraArgs) override {
    calls << "run:" + kind.value_or("") + (extraArgs.isEmpty() ? "" : "[" + extraArgs.join("|") + "]");
  }
  void runRunner(const QString& id) override { calls << "runner:" + id; }
  void stop() override { calls << "stop"; }
  // No id and an empty id give the same line, "format:".
  void format(const std::optional<QString>& id) override { calls << "format:" + id.value_or(""); }
  void editorAction(EditorAction a) override { calls << "editor:" + QString::number(int(a)); }
  void editLines(LineEdit e) override { calls << "lines:" + QString::number(int(e)); }
  // Just the caret is recorded. The text goes into the held file, if there is one, so a later
  // activeFile() returns the edited text and several edits in a row build on each other.
  void setActiveText(const QString& text, int caret) override {
    calls << "text:" + QString::number(caret);
    if (file) file->text = text;
  }
  void focusEditor(const QString& path) override { calls << "focus:" + path; }
  void restartLanguageServers() override { calls << "restartServers"; }
  void save() override { calls << "save"; }
  void saveAll() override { calls << "saveAll"; }
  void newFile() override { calls << "newFile"; }
  void openFile() override { calls << "openFile"; }
  void openFolder() override { calls << "openFolder"; }
  void openFolderPath(const QString& id) override { calls << "openFolderPath:" + id; }
  void openScratchWorkspace() override { calls << "scratch"; }
  void clone() override { calls << "clone"; }
  void runExtensionCommand(const QString& command, const QJsonArray& args) override {
    // A URI argument is recorded by its path.
    const QJsonValue first = args.isEmpty() ? QJsonValue() : args.first();
    // Only the first argument is recorded. A number, or an object without a path, gives an empty
    // string, so the line then ends in a colon, while a call without arguments has no colon after
    // the command.
    calls << "ext:" + command + (args.isEmpty() ? "" : ":" + (first.isObject() ? first["path"].toString() : first.toString()));
  }
  void quickFix(const QString& path) override { calls << "quickFix:" + path; }
  void sourceAction(const QString& path, const QString& kind) override {
    calls << "source:" + path + ":" + kind;
  }
  void renameSymbol(const QString& path) override { calls << "rename:" + path; }
  void findReferences(const QString& path) override { calls << "references:" + path; }
  void gitPull() override { calls << "gitPull"; }
  void gitPush() override { calls << "gitPush"; }
  void gitRefresh() override { calls << "gitRefresh"; }
  void githubSignIn() override { calls << "githubSignIn"; }
  void githubSignOut() override { calls << "githubSignOut"; }
  // The QString is needed because the literal and the conditional are both plain character
  // pointers, which can't be added.
  void accountSignIn(bool code) override { calls << QString("signIn:") + (code ? "code" : "browser"); }
  void accountSignOut() override { calls << "signOut"; }
  void addRunner() override { calls << "addRunner"; }
  void useInvite() override { calls << "useInvite"; }
  void installExtension() override { calls << "installExtension"; }
  void checkForUpdates() override { calls << "checkForUpdates"; }
  // Reads the field declared just below, which a member function's body may do. Empty unless a
  // test sets it.
  std::optional<UpdateInfo> installableUpdate() const override { return update; }
  void installUpdate() override { calls << "installUpdate"; }
  std::optional<UpdateInfo> update;
  void copyLogs() override { calls << "copyLogs"; }
  void closeActiveTab() override { calls << "close"; }
  void nextTab(int delta) override { calls << "nextTab:" + QString::number(delta); }
  void focusEditorGroup(int index) override { calls << "focusGroup:" + QString::number(index); }
  // No path is recorded as "window:empty".
  void openWindow(const std::optional<QString>& path) override {
    calls << "window:" + path.value_or("empty");
  }
  void toggleView(const QString& id) override { calls << "toggleView:" + id; }
  void toggleSide(DockSide side) override { calls << "toggleSide:" + dockSideName(side); }
  void toggleCollapsedFocused() override { calls << "collapse"; }
  // A reveal that also takes focus ends in ":focus", so tests can tell the two apart.
  void revealView(const QString& id, bool focus) override {
    calls << "reveal:" + id + (focus ? ":focus" : "");
  }
  void splitActive(DropEdge edge) override { calls << "split:" + QString::number(int(edge)); }
  void joinEditors() override { calls << "join"; }
  // No side means the editor area, recorded as "moveTo:editor".
  void moveActiveItem(const std::optional<DockSide>& side) override {
    calls << "moveTo:" + (side ? dockSideName(*side) : QString("editor"));
  }
  void popOutActiveItem() override { calls << "popOut"; }
  void dockAllWindows() override { calls << "dockWindows"; }
  void resetLayout() override { calls << "resetLayout"; }
  void toggleTerminal() override { calls << "toggleTerminal"; }
  void newTerminal() override { calls << "newTerminal"; }
  void killTerminal() override { calls << "killTerminal"; }
  void clearTerminal() override { calls << "clearTerminal"; }
  void setFindOpen(bool open) override { calls << QString("find:") + (open ? "open" : "closed"); }

  // Takes what was recorded since the last call.
  QStringList take() { return std::exchange(calls, {}); }
};
