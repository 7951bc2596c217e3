#pragma once
// The workbench's side of the VS Code extension host: whether the host is
// wanted and how it starts, the host's requests and notifications, the state
// it pushes (status items, progress, context keys, trees, webviews) and what
// the extensions contribute to palette, menus, views and keys.
//
// Questions to the user are prompts on the `prompts` stream; whoever shows one
// answers it once. The window's own pickers (quick fixes, references, rename)
// ask the same way.
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "asynckit/async.h"
#include "core/insertion_ordered_map.h"
#include "core/json_writer.h"
#include "extensions/contributions.h"
#include "extensions/vscode_contribution.h"
#include "extensions/vscode_keys.h"
#include "run/launcher.h"

class ExtensionHost;
struct ExtensionPackage;
using VsCodePackage = std::shared_ptr<const ExtensionPackage>;

// One question; its answer is null when it was dismissed or nobody showed it.
class VsCodePrompt {
 public:
  virtual ~VsCodePrompt();
  // The first answer stands; later ones change nothing.
  void complete(JsonNode answer) { completer_.complete(std::move(answer)); }
  bool answered() const { return completer_.isDone(); }
  asynckit::SharedCompletion<JsonNode>::Awaiter answer() const { return completer_.wait(); }

 private:
  asynckit::SharedCompletion<JsonNode> completer_;
};

// Answered with the chosen button's title.
class VsCodeMessagePrompt : public VsCodePrompt {
 public:
  QString message;
  int type = 3;  // 1 error, 2 warning, anything else information
  QStringList actions;
  bool modal = false;
};

struct VsCodeQuickPickItem {
  QString label;
  std::optional<QString> description;
  std::optional<QString> detail;
  bool picked = false;     // ticked at first in a multiple choice
  bool separator = false;  // a divider, never a choice
};

// Answered with the chosen item's index in `items`, or with the ascending
// indices of all ticked items for a multiple choice.
class VsCodeQuickPick : public VsCodePrompt {
 public:
  QList<VsCodeQuickPickItem> items;
  std::optional<QString> placeHolder;
  bool canPickMany = false;
};

// Answered with the text entered.
class VsCodeInputBox : public VsCodePrompt {
 public:
  std::optional<QString> title;
  std::optional<QString> prompt;
  std::optional<QString> placeHolder;
  std::optional<QString> value;
  bool password = false;
};


// What the bridge asks of the window's workbench, which ranks above it.
class VsCodeWorkbench {
 public:
  virtual ~VsCodeWorkbench();
  // The folder of a real workspace, "/" for a scratch one, none without one.
  virtual std::optional<QString> workspaceRoot() const = 0;
  // The VS Code settings map (an object).
  virtual JsonNode vscodeSettings() const = 0;
  virtual void setVscodeSetting(const QString& name, const JsonNode& value) = 0;  // null removes it
  virtual bool darkTheme() const = 0;
  // Text edits by file URI, in order; whether all were applied.
  virtual QCoro::Task<bool> applyEdits(QList<std::pair<QString, QList<JsonNode>>> edits) = 0;
  virtual QCoro::Task<bool> savePath(QString path) = 0;
  virtual QCoro::Task<bool> runBuiltinCommand(QString command) = 0;
  // 1 error, 2 warning, else information.
  virtual void showMessage(const QString& text, int type, const std::optional<QString>& source) = 0;
  virtual void output(const QString& channel, const QString& text) = 0;
  virtual void showOutput() = 0;
  // 1-based line and column; none opens at the remembered place.
  virtual void openFile(const QString& path, std::optional<std::pair<int, int>> at) = 0;
  virtual void openExternal(const QUrl& url) = 0;
  // 0-based positions.
  virtual void selectInEditor(const QString& path, int line, int column, int endLine, int endColumn) = 0;
  virtual QString readClipboard() = 0;
  virtual void writeClipboard(const QString& text) = 0;
  virtual void logWarning(const QString& tag, const QString& text) = 0;
};

// A status-bar item the host pushed.
struct VsCodeStatusItem {
  QString id;
  QString text;
  std::optional<QString> tooltip;
  std::optional<QString> command;
  std::optional<JsonNode> arguments;  // a list
  bool right = false;
  double priority = 0;
  std::optional<QString> severity;

  // Throws std::runtime_error for a field of the wrong type.
  static VsCodeStatusItem fromJson(const JsonNode& params);
  // The text without its icon marks, trimmed, and the icon names in order.
  std::pair<QString, QStringList> plain() const;
};

// A page the host serves on 127.0.0.1.
struct VsCodeWebview {
  QString id;
  QString title;
  QUrl url;
  std::optional<QString> view;  // the view it fills, none for a page of its own
};

struct VsCodeTreeItem {
  QString handle;
  QString label;
  std::optional<QString> description;
  std::optional<QString> tooltip;
  int collapsible = 0;  // 0 a leaf, 1 collapsed, 2 expanded
  std::optional<QString> codicon;
  std::optional<QString> iconPath;
  std::optional<JsonNode> command;  // {command, arguments}
  std::optional<QString> contextValue;
  std::optional<QString> resource;

  // Throws std::runtime_error for a field of the wrong type.
  static VsCodeTreeItem fromJson(const JsonNode& object);
};

struct VsCodeCommandEntry {
  VsCodeCommand command;
  VsCodePackage package;
};
struct VsCodeMenuEntry {
  VsCodeMenuItem item;
  VsCodeCommand command;
  VsCodePackage package;
};
struct VsCodeViewEntry {
  VsCodeView view;
  QString containerTitle;
  VsCodePackage package;
};

class VsCodeBridge : public QObject {
  Q_OBJECT
 public:
  using Request = std::function<QCoro::Task<JsonNode>(QString method, JsonNode params)>;
  using Notify = std::function<void(const QString& method, const JsonNode& params)>;
  static inline const QString kHostId = QStringLiteral("velmora.vscode-host");

  explicit VsCodeBridge(QObject* parent = nullptr);
  ~VsCodeBridge() override;

  // The window's model attaches itself; without it the bridge knows no code
  // extensions and its workbench operations do nothing.
  void attach(ExtensionHost* host, VsCodeWorkbench* workbench);

  // Puts the prompt on the stream and waits for its answer; with nobody
  // listening it is answered null at once. No time-out: the user decides.
  QCoro::Task<JsonNode> ask(std::shared_ptr<VsCodePrompt> prompt);

  // ---- The host and its start ----
  // The active packages with a "vscode" section, in the host's order.
  QList<VsCodePackage> codeExtensions() const;
  bool hasCode() const { return !codeExtensions().isEmpty(); }
  bool startsWithWorkspace() const;
  // The host's server record; none without code extensions.
  std::optional<LanguageServerContribution> server() const;
  // Throws UserError when the host cannot start here.
  QCoro::Task<LaunchSpec> launchSpec(std::function<void(const QString&)> progress);
  JsonNode initializationOptions() const;
  // The local path of a "file:" URI; none for anything else.
  static std::optional<QString> path(const JsonNode& value);
  // The host's process ended: what it pushed goes.
  void stopped();

  // Installed by the language services.
  Request request;
  Notify notify;

  // ---- What the host asks and tells ----
  // Throws for a request whose fields have the wrong type.
  QCoro::Task<JsonNode> onRequest(QString method, JsonNode params);
  void onNotification(const QString& method, const JsonNode& params);

  // ---- What it pushed ----
  InsertionOrderedMap<JsonNode> contextKeys;
  InsertionOrderedMap<int> treeVersions;
  InsertionOrderedMap<JsonNode> treeViews;  // view id -> {message, title, description}
  QStringList webviewViews;
  InsertionOrderedMap<VsCodeWebview> webviews;

  // ---- For the screens ----
  QList<VsCodeCommandEntry> commands() const;
  // The entries of a menu whose clause holds, sorted by group.
  QList<VsCodeMenuEntry> menuItems(const QString& menu, const JsonNode& context) const;
  QList<VsCodeViewEntry> views() const;
  // The clause over the caller's keys overlaid with the host's; "config." names read the settings.
  bool holds(const std::optional<QString>& when, const JsonNode& context = JsonNode::object()) const;
  QList<VsCodeStatusItem> statusItems() const;
  QStringList progress() const;
  // Every binding of the code extensions whose text (`linux`, else `key`) gives a chord.
  QList<std::pair<VsCodeKeybinding, QList<VsCodeKey>>> keybindingsFor() const;
  QCoro::Task<QList<VsCodeTreeItem>> treeChildren(QString view, std::optional<QString> handle);
  QCoro::Task<void> treeCommand(QString view, QString command, std::optional<QString> handle);
  QCoro::Task<void> treeItemClicked(QString view, VsCodeTreeItem item);
  void treeExpanded(const QString& view, const QString& handle, bool expanded);
  QCoro::Task<bool> openWebviewView(QString view);
  void closeWebview(const QString& id);

 signals:
  void prompts(std::shared_ptr<VsCodePrompt> prompt);
  void webviewOpened(const VsCodeWebview& webview);
  // What the bridge holds changed.
  void changed();

 private:
  void tell(const QString& method, const JsonNode& params) const;

  ExtensionHost* host_ = nullptr;
  VsCodeWorkbench* workbench_ = nullptr;
  // keybindingsFor runs on every key-down: kept until the active packages change.
  mutable std::optional<QList<std::pair<VsCodeKeybinding, QList<VsCodeKey>>>> keybindings_;
  InsertionOrderedMap<VsCodeStatusItem> statusItems_;
  InsertionOrderedMap<QString> progress_;
};
