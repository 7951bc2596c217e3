#pragma once
// What the commands, the key map and the extension key handler need of their
// window: the model's state as plain values, and its operations. The workbench
// screen answers it from its AppState and services; a service the window has
// not got answers as absent (no capability, not signed in, nothing listed).
// Operations start their work and return: anything asynchronous runs on
// detached, reporting its own failures.
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>

#include "core/insertion_ordered_map.h"
#include "state/layout.h"
#include "update/update_service.h"

class Settings;

// The when-clause context: text keys in insertion order, values true/false,
// whole numbers or texts.
using WhenContext = InsertionOrderedMap<QVariant>;

struct ActiveFileInfo {
  QString path;
  std::optional<QString> languageId;
  QString text;
  // Negative when the editor has no selection.
  int selectionStart = -1;
  int selectionEnd = -1;
};

struct WorkspaceInfo {
  bool realFolder = false;  // a folder on disk, not a scratch workspace
  QString root;
};

struct RunnerChoice {
  QString id;
  QString label;
  QString kind;
};

struct FormatterInfo {
  QString id;
  QString label;
};

struct SnippetInfo {
  QString name;
  QString prefix;  // several prefixes joined with ", "
  QString body;    // several lines joined with line feeds
};

// A snippet's text with its tab stops filled in, and where the caret goes in it.
struct ExpandedSnippet {
  QString text;
  int caret = 0;
};

struct ThemeInfo {
  QString id;
  QString label;
};

struct ExtensionCommandInfo {
  QString command;
  QString title;
  QString category;
  bool hidden = false;
  std::optional<QString> when;
};

// One key of an extension keybinding: a key and exactly these modifiers.
struct ChordKey {
  int key = 0;
  Qt::KeyboardModifiers modifiers;
};

struct ExtensionKeybinding {
  QString command;
  std::optional<QString> when;
  std::optional<QJsonValue> args;
  QList<ChordKey> keys;  // at least one
};

enum class PageKind { projectMap, prompts, settings, welcome };
enum class EditorAction { goToDefinition, triggerSuggest, showHover };
enum class LineEdit { toggleComment, duplicate, delete_ };

class WorkbenchHost {
 public:
  virtual ~WorkbenchHost() = default;

  // State.
  virtual Settings& settings() const = 0;
  virtual std::optional<WorkspaceInfo> workspace() const = 0;
  virtual std::optional<ActiveFileInfo> activeFile() const = 0;
  // Whether the editor of the file has the keyboard focus.
  virtual bool editorFocused(const QString& path) const = 0;
  virtual int editorGroupCount() const = 0;
  virtual bool multiWindow() const = 0;
  // Language-server capabilities for a file.
  virtual bool canCodeAction(const QString& path) const = 0;
  virtual bool canRename(const QString& path) const = 0;
  virtual bool canFindReferences(const QString& path) const = 0;
  // Active extensions with VS Code code, their commands and keybindings, and
  // their when clauses over a context (the host's own keys laid over it,
  // "config." names from the VS Code settings).
  virtual bool hasCodeExtensions() const = 0;
  virtual QList<ExtensionCommandInfo> extensionCommands() const = 0;
  virtual QList<ExtensionKeybinding> extensionKeybindings() const = 0;
  virtual bool whenHolds(const QString& clause, const WhenContext& context) const = 0;
  virtual bool hasGitBackend() const = 0;
  virtual bool gitCommitPublishes() const = 0;
  virtual bool githubSignedIn() const = 0;
  // The signed-in user of the account; none when signed out.
  virtual std::optional<QString> accountUser() const = 0;
  // Whether a terminal session is the active one.
  virtual bool terminalActive() const = 0;
  virtual QStringList promptNames() const = 0;
  virtual QList<RunnerChoice> runnersForActive() const = 0;
  virtual QList<FormatterInfo> formattersFor(const std::optional<QString>& languageId) const = 0;
  virtual QList<SnippetInfo> snippetsFor(const QString& languageId) const = 0;
  virtual ExpandedSnippet expandSnippet(const SnippetInfo& snippet) const = 0;
  virtual QList<ThemeInfo> themes() const = 0;

  // Operations on the window.
  virtual void palette(const QString& prefix) = 0;
  // A one-field text dialog; `then` runs with the answer, not when cancelled.
  virtual void askText(const QString& title, const QString& action, const QString& hint,
                       std::function<void(const QString&)> then) = 0;
  virtual void toast(const QString& text) = 0;
  virtual void openPage(PageKind page) = 0;
  virtual void runPrompt(const QString& name) = 0;
  // With a kind ("test") the first runner of that kind, else of kind "run".
  virtual void run(const std::optional<QString>& kind = std::nullopt, const QStringList& extraArgs = {}) = 0;
  virtual void runRunner(const QString& runnerId) = 0;
  virtual void stop() = 0;
  // The active file with its first formatter (else the language server), or the given one.
  virtual void format(const std::optional<QString>& formatterId = std::nullopt) = 0;
  virtual void editorAction(EditorAction action) = 0;
  virtual void editLines(LineEdit edit) = 0;
  // Replaces the active file's text and puts the caret at `caret`, as one edit.
  virtual void setActiveText(const QString& text, int caret) = 0;
  virtual void focusEditor(const QString& path) = 0;
  virtual void restartLanguageServers() = 0;
  virtual void save() = 0;
  virtual void saveAll() = 0;
  virtual void newFile() = 0;
  virtual void openFile() = 0;
  virtual void openFolder() = 0;
  virtual void openFolderPath(const QString& folderId) = 0;
  virtual void openScratchWorkspace() = 0;
  virtual void clone() = 0;
  virtual void runExtensionCommand(const QString& command, const QJsonArray& args) = 0;
  // On the file tab of the path.
  virtual void quickFix(const QString& path) = 0;
  virtual void sourceAction(const QString& path, const QString& kind) = 0;
  virtual void renameSymbol(const QString& path) = 0;
  virtual void findReferences(const QString& path) = 0;
  virtual void gitPull() = 0;
  virtual void gitPush() = 0;
  virtual void gitRefresh() = 0;
  virtual void githubSignIn() = 0;
  virtual void githubSignOut() = 0;
  virtual void accountSignIn(bool withCode) = 0;
  virtual void accountSignOut() = 0;
  virtual void addRunner() = 0;
  virtual void useInvite() = 0;
  virtual void installExtension() = 0;
  virtual void checkForUpdates() = 0;
  // A newer release is known and can be installed (or its page opened).
  virtual std::optional<UpdateInfo> installableUpdate() const = 0;
  virtual void installUpdate() = 0;
  virtual void copyLogs() = 0;
  virtual void closeActiveTab() = 0;
  virtual void nextTab(int delta) = 0;
  // The editor area's groups, depth first.
  virtual void focusEditorGroup(int index) = 0;
  virtual void openWindow(const std::optional<QString>& path) = 0;
  virtual void toggleView(const QString& viewId) = 0;
  virtual void toggleSide(DockSide side) = 0;
  virtual void toggleCollapsedFocused() = 0;
  virtual void revealView(const QString& viewId, bool focus) = 0;
  virtual void splitActive(DropEdge edge) = 0;
  virtual void joinEditors() = 0;
  // The focused group's active item to a dock, or back into the editor area.
  virtual void moveActiveItem(const std::optional<DockSide>& side) = 0;
  virtual void popOutActiveItem() = 0;
  virtual void dockAllWindows() = 0;
  virtual void resetLayout() = 0;
  virtual void toggleTerminal() = 0;
  virtual void newTerminal() = 0;
  virtual void killTerminal() = 0;
  virtual void clearTerminal() = 0;
  virtual void setFindOpen(bool open) = 0;
};
