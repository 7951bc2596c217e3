/*
 * Connects the VS Code extension host, a Node.js process, with the app. launchSpec and
 * initializationOptions prepare the process; onRequest and onNotification then turn its messages
 * into prompts, workbench calls or state kept here, such as status items, trees and webviews.
 * State changes emit changed(), after which screens can read commands(), views() and the other
 * getters. Calls the other way go through the `request` and `notify` callbacks, which may be
 * unset. attach() supplies the extension set and workbench, and code here copes with either being
 * null.
 */
#include "extensions/vscode_bridge.h"

#include <QFile>
#include <QJsonArray>
#include <QMetaMethod>
#include <QRegularExpression>
#include <stdexcept>

#include "core/user_error.h"
#include "extensions/extension_host.h"
#include "extensions/node_runtime.h"
#include "extensions/vscode_folders.h"
#include "extensions/vscode_when.h"
#include "l10n/l10n.h"

// The host script is a resource of this static library: linked only when named.
static void initHostScript() { Q_INIT_RESOURCE(vscode); }

VsCodePrompt::~VsCodePrompt() = default;
VsCodeWorkbench::~VsCodeWorkbench() = default;

namespace {

// onNotification catches this and drops the message; in onRequest and treeChildren it leaves
// through the coroutine instead.
[[noreturn]] void wrongField(const QString& key) {
  throw std::runtime_error(QStringLiteral("\"%1\" has the wrong type").arg(key).toStdString());
}

// A value's text form: a text as it is, anything else as its JSON.
QString textForm(const JsonNode& v) {
  if (v.isString()) return v.string();
  // Ids may come as numbers or texts: 7 and "7" both give "7".
  if (v.isNumber() && v.isInteger()) return QString::number(v.toInteger());
  return writeJson(v);
}
// Null is caught here because textForm would turn it into the word "null".
QString textOr(const JsonNode& v, const QString& fallback = {}) { return v.isNull() ? fallback : textForm(v); }

// A text field: absent or null is none, another type fails.
std::optional<QString> textField(const JsonNode& o, const QString& key) {
  const JsonNode& v = o[key];
  if (v.isNull()) return std::nullopt;
  if (!v.isString()) wrongField(key);
  return v.string();
}

// Nothing but a JSON true counts; 1 and "true" do not.
bool literalTrue(const JsonNode& v) { return v.isBool() && v.toBool(); }

// The result refers to `params` or to a shared empty object, so callers that suspend have to copy
// it.
const JsonNode& asObject(const JsonNode& params) {
  static const JsonNode empty = JsonNode::object();
  return params.isObject() ? params : empty;
}

// A list field: absent or null is empty, another type fails.
const QList<JsonNode>& listField(const JsonNode& o, const QString& key) {
  // Static so that a reference can be returned for a missing list. A list that is present is a
  // reference into `o`.
  static const QList<JsonNode> none;
  const JsonNode& v = o[key];
  if (v.isNull()) return none;
  if (!v.isArray()) wrongField(key);
  return v.items();
}

int integerField(const JsonNode& o, const QString& key, int fallback) {
  const JsonNode& v = o[key];
  if (v.isNull()) return fallback;
  if (!v.isNumber()) wrongField(key);
  // Fractions are cut off: 2.9 becomes 2.
  return int(v.toDouble());
}

QJsonObject toQt(const JsonNode& object) { return object.isObject() ? object.toJson().toObject() : QJsonObject(); }

}  // namespace

// ---- Records ----

VsCodeStatusItem VsCodeStatusItem::fromJson(const JsonNode& p) {
  VsCodeStatusItem item;
  item.id = textForm(p["id"]);
  item.text = textOr(p["text"]);
  item.tooltip = textField(p, "tooltip");
  item.command = textField(p, "command");
  // Arguments that are not a list are ignored rather than refused.
  if (p["arguments"].isArray()) item.arguments = p["arguments"];
  item.right = p["alignment"].isString() && p["alignment"].string() == QLatin1String("right");
  // A missing priority counts as 0, while another type refuses the whole item.
  if (!p["priority"].isNull() && !p["priority"].isNumber()) wrongField("priority");
  item.priority = p["priority"].toDouble(0);
  item.severity = textField(p, "severity");
  return item;
}

std::pair<QString, QStringList> VsCodeStatusItem::plain() const {
  // "$(sync~spin) Building" gives the text "Building" and the icon "sync"; the spin mark is
  // matched but not reported.
  static const QRegularExpression mark(QStringLiteral("\\$\\(([a-z0-9-]+)(~spin)?\\)"));
  QStringList icons;
  for (auto it = mark.globalMatch(text); it.hasNext();) icons.append(it.next().captured(1));
  return {QString(text).remove(mark).trimmed(), icons};
}

VsCodeTreeItem VsCodeTreeItem::fromJson(const JsonNode& o) {
  VsCodeTreeItem item;
  item.handle = textForm(o["handle"]);
  item.label = textOr(o["label"]);
  item.description = textField(o, "description");
  item.tooltip = textField(o, "tooltip");
  item.collapsible = integerField(o, "collapsible", 0);
  const JsonNode& icon = o["icon"];
  if (!icon.isNull() && !icon.isObject()) wrongField("icon");
  if (icon.isObject()) {
    item.codicon = textField(icon, "codicon");
    item.iconPath = textField(icon, "path");
    // "file" is a fallback, read when the icon has no "path".
    if (!item.iconPath) item.iconPath = textField(icon, "file");
  }
  const JsonNode& command = o["command"];
  if (!command.isNull() && !command.isObject()) wrongField("command");
  // Kept as raw JSON; treeItemClicked picks the command name and arguments out of it.
  if (command.isObject()) item.command = command;
  item.contextValue = textField(o, "contextValue");
  item.resource = textField(o, "resource");
  return item;
}

// ---- The bridge ----

VsCodeBridge::VsCodeBridge(QObject* parent) : QObject(parent) {}
VsCodeBridge::~VsCodeBridge() = default;

void VsCodeBridge::attach(ExtensionHost* host, VsCodeWorkbench* workbench) {
  host_ = host;
  workbench_ = workbench;
  // The cached keybindings derive from the active extensions, so they are dropped here and
  // whenever the host reports a change.
  keybindings_.reset();
  if (host) connect(host, &Notifier::changed, this, [this] { keybindings_.reset(); });
}

// Shared path of the message, pick and input requests. The coroutine holds its own share of the
// prompt, which keeps it alive until the answer arrives. A null completion stands for no answer.
QCoro::Task<JsonNode> VsCodeBridge::ask(std::shared_ptr<VsCodePrompt> prompt) {
  // No window shows prompts (no shell yet, or none any more): nobody will answer.
  if (!isSignalConnected(QMetaMethod::fromSignal(&VsCodeBridge::prompts))) prompt->complete(JsonNode());
  else emit prompts(prompt);
  JsonNode answer = co_await prompt->answer();
  co_return answer;
}

// The other methods go through this list, so a package that is not active, or brings no VS Code
// part, contributes nothing to them.
QList<VsCodePackage> VsCodeBridge::codeExtensions() const {
  QList<VsCodePackage> out;
  if (!host_) return out;
  for (const PackagePtr& p : host_->active())
    if (p->manifest.vscodeContribution) out.append(p);
  return out;
}

bool VsCodeBridge::startsWithWorkspace() const {
  for (const VsCodePackage& p : codeExtensions())
    if (p->manifest.vscodeContribution->startsWithWorkspace()) return true;
  return false;
}

// One server stands for the code extensions together, so its languages are the union of theirs,
// without repeats. With no such extension there is no server.
std::optional<LanguageServerContribution> VsCodeBridge::server() const {
  const QList<VsCodePackage> code = codeExtensions();
  if (code.isEmpty()) return std::nullopt;
  QStringList languages;
  for (const VsCodePackage& p : code)
    for (const QString& id : p->manifest.vscodeContribution->activationLanguages())
      if (!languages.contains(id)) languages.append(id);
  // "*" covers everything, so ["python", "*"] shrinks to ["*"].
  if (languages.contains(QStringLiteral("*"))) languages = {QStringLiteral("*")};
  const AppLocalizations& l10n = AppLocalizations::current();
  LanguageServerContribution c;
  c.id = kHostId;
  c.extensionId = kHostId;
  c.label = l10n.vsCodeExtensions();
  c.languages = languages;
  // Just the general command name; launchSpec puts in the path of the Node.js it finds or
  // downloads.
  c.command = QStringLiteral("node");
  c.install = l10n.vsCodeExtensionsRunOnNodeJs();
  return c;
}

QCoro::Task<LaunchSpec> VsCodeBridge::launchSpec(std::function<void(const QString&)> progress) {
  // Runs once per process, and has to come before the resource path below is opened.
  static const bool once = (initHostScript(), true);
  Q_UNUSED(once);
  const AppLocalizations& l10n = AppLocalizations::current();
  QFile asset(QStringLiteral(":/assets/vscode/host.js"));
  if (!asset.open(QIODevice::ReadOnly)) throw UserError(l10n.vsCodeExtensionsCantRunHere());
  QCoro::Task<std::optional<QString>> writing = writeHostScript(QString::fromUtf8(asset.readAll()));
  const std::optional<QString> script = co_await std::move(writing);
  if (!script) throw UserError(l10n.vsCodeExtensionsCantRunHere());
  QCoro::Task<std::optional<QString>> finding = findNode();
  std::optional<QString> node = co_await std::move(finding);
  // The download is the fallback when no Node.js is found, and `progress` is told before it
  // starts.
  if (!node) {
    progress(l10n.thereIsNoNodeJsOnThisComputer());
    QCoro::Task<QString> downloading = downloadNode(progress);
    node = co_await std::move(downloading);
  }
  LaunchSpec launch;
  launch.command = *node;
  launch.args = {*script};
  if (workbench_) launch.cwd = workbench_->workspaceRoot();
  co_return launch;
}

JsonNode VsCodeBridge::initializationOptions() const {
  JsonNode extensions = JsonNode::object();
  // A package without a folder on disk is left out, so the host does not hear of it.
  for (const VsCodePackage& p : codeExtensions())
    if (const std::optional<QString> folder = vscodeExtensionFolder(p->id())) extensions.set(p->id(), *folder);
  const std::optional<QString> storage = vscodeStorageFolder();
  JsonNode languages = JsonNode::array();
  // These are the languages of the whole extension host, not just those of the code extensions.
  if (host_)
    for (const LanguageContribution& l : host_->languages()) {
      JsonNode suffixes = JsonNode::array(), names = JsonNode::array();
      for (const QString& e : l.extensions) suffixes.append(e);
      for (const QString& f : l.filenames) names.append(f);
      languages.append(JsonNode::object({{"id", l.id}, {"extensions", suffixes}, {"filenames", names}}));
    }
  // Without a workbench the settings are empty and the theme is light.
  return JsonNode::object({
      {"extensions", extensions},
      {"storage", storage ? JsonNode(*storage) : JsonNode()},
      {"languages", languages},
      {"settings", workbench_ ? workbench_->vscodeSettings() : JsonNode::object()},
      {"theme", workbench_ && workbench_->darkTheme() ? "dark" : "light"},
  });
}

std::optional<QString> VsCodeBridge::path(const JsonNode& value) {
  if (!value.isString()) return std::nullopt;
  const QUrl url(value.string(), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("file")) return std::nullopt;
  return url.toLocalFile();
}

// Drops what the ended process had reported, since nobody would update or remove it any more.
// treeVersions is not reset, so its counts go on from where they were.
void VsCodeBridge::stopped() {
  statusItems_ = {};
  progress_ = {};
  contextKeys = {};
  webviews = {};
  webviewViews.clear();
  treeViews = {};
  emit changed();
}

void VsCodeBridge::tell(const QString& method, const JsonNode& params) const {
  if (notify) notify(method, params);
}

// ---- Requests of the host ----

QCoro::Task<JsonNode> VsCodeBridge::onRequest(QString method, JsonNode params) {
  // A copy held in the coroutine frame, so that references into it stay valid across the awaits
  // below.
  const JsonNode p = asObject(params);
  if (method == QLatin1String("window/showMessageRequest")) {
    auto prompt = std::make_shared<VsCodeMessagePrompt>();
    for (const JsonNode& a : listField(p, "actions"))
      if (a.isObject()) prompt->actions.append(textOr(a["title"]));
    prompt->message = textOr(p["message"]);
    // 3 is the Info level of the Language Server Protocol.
    prompt->type = integerField(p, "type", 3);
    prompt->modal = literalTrue(p["velmoraModal"]);
    QCoro::Task<JsonNode> asking = ask(prompt);
    const JsonNode answer = co_await std::move(asking);
    // The protocol wants the chosen action back as an object with its title; a prompt closed
    // without a choice gives null.
    co_return answer.isString() ? JsonNode::object({{"title", answer}}) : JsonNode();
  }
  if (method == QLatin1String("velmora/quickPick")) {
    auto prompt = std::make_shared<VsCodeQuickPick>();
    for (const JsonNode& e : listField(p, "items")) {
      // Entries that are no objects are skipped, but a mistyped "description" or "detail" fails
      // the whole request.
      if (!e.isObject()) continue;
      prompt->items.append(VsCodeQuickPickItem{textOr(e["label"]), textField(e, "description"),
                                               textField(e, "detail"), literalTrue(e["picked"]),
                                               literalTrue(e["separator"])});
    }
    prompt->placeHolder = textField(p, "placeHolder");
    prompt->canPickMany = literalTrue(p["canPickMany"]);
    QCoro::Task<JsonNode> asking = ask(prompt);
    co_return co_await std::move(asking);
  }
  if (method == QLatin1String("velmora/inputBox")) {
    auto prompt = std::make_shared<VsCodeInputBox>();
    prompt->title = textField(p, "title");
    prompt->prompt = textField(p, "prompt");
    prompt->placeHolder = textField(p, "placeHolder");
    prompt->value = textField(p, "value");
    prompt->password = literalTrue(p["password"]);
    QCoro::Task<JsonNode> asking = ask(prompt);
    co_return co_await std::move(asking);
  }
  if (method == QLatin1String("workspace/applyEdit")) {
    const JsonNode& edit = p["edit"];
    if (!edit.isNull() && !edit.isObject()) wrongField("edit");
    const JsonNode e = asObject(edit);
    // A list rather than a map, so files keep the order in which they are first named. Edits for
    // one URI from "changes" and "documentChanges" end up in the same entry.
    QList<std::pair<QString, QList<JsonNode>>> byUri;
    // The returned reference holds only until the next call, which may grow the list. Each loop
    // below finishes with it before asking again.
    const auto listOf = [&](const QString& uri) -> QList<JsonNode>& {
      for (auto& entry : byUri)
        if (entry.first == uri) return entry.second;
      byUri.append({uri, {}});
      return byUri.last().second;
    };
    const JsonNode& changes = e["changes"];
    if (!changes.isNull() && !changes.isObject()) wrongField("changes");
    for (const JsonNode::Member& m : changes.isObject() ? changes.members() : QList<JsonNode::Member>()) {
      QList<JsonNode>& edits = listOf(m.first);
      if (!m.second.isNull() && !m.second.isArray()) wrongField(m.first);
      for (const JsonNode& item : m.second.isArray() ? m.second.items() : QList<JsonNode>())
        if (item.isObject()) edits.append(item);
    }
    for (const JsonNode& change : listField(e, "documentChanges")) {
      // Entries without a text document and edits, such as file creations or renames, are passed
      // over.
      if (!change.isObject() || !change["textDocument"].isObject() || !change["edits"].isArray()) continue;
      QList<JsonNode>& edits = listOf(textForm(change["textDocument"]["uri"]));
      for (const JsonNode& item : change["edits"].items())
        if (item.isObject()) edits.append(item);
    }
    // The edits have only been collected so far, so a mistyped field above fails before any
    // document is touched. An edit that changes nothing counts as applied.
    bool applied = true;
    if (workbench_ && !byUri.isEmpty()) {
      QCoro::Task<bool> applying = workbench_->applyEdits(byUri);
      applied = co_await std::move(applying);
    }
    co_return JsonNode::object({{"applied", applied}});
  }
  if (method == QLatin1String("velmora/save")) {
    const std::optional<QString> file = path(p["uri"]);
    // A document that is no local file cannot be saved here.
    if (!file) co_return false;
    if (!workbench_) co_return true;
    QCoro::Task<bool> saving = workbench_->savePath(*file);
    co_return co_await std::move(saving);
  }
  if (method == QLatin1String("velmora/executeCommand")) {
    // Called for its type check alone: mistyped arguments fail the request, while the command
    // below runs by name only.
    listField(p, "arguments");
    if (!workbench_) co_return false;
    QCoro::Task<bool> running = workbench_->runBuiltinCommand(textForm(p["command"]));
    co_return co_await std::move(running);
  }
  if (method == QLatin1String("velmora/clipboard")) {
    // One method serves both directions: with a text it writes the clipboard, without one it reads
    // it.
    if (p["text"].isString()) {
      if (workbench_) workbench_->writeClipboard(p["text"].string());
      co_return JsonNode();
    }
    co_return workbench_ ? workbench_->readClipboard() : QString();
  }
  // An unknown method is answered with null rather than an error.
  co_return JsonNode();
}

// ---- Notifications of the host ----

void VsCodeBridge::onNotification(const QString& method, const JsonNode& params) {
  // Each branch reads the fields that can fail before it changes state, so a dropped notification
  // leaves nothing half done.
  const JsonNode p = asObject(params);
  try {
    if (method == QLatin1String("window/showMessage")) {
      if (workbench_) workbench_->showMessage(textOr(p["message"]), integerField(p, "type", 3), std::nullopt);
    } else if (method == QLatin1String("velmora/statusBar")) {
      VsCodeStatusItem item = VsCodeStatusItem::fromJson(p);
      // Copied first because the item is moved into the map below, where its own id could no
      // longer be read.
      const QString id = item.id;
      // An item that is not visible is removed rather than kept hidden; the host sends it again in
      // full to show it.
      if (literalTrue(p["visible"])) statusItems_.set(id, std::move(item));
      else statusItems_.remove(id);
      emit changed();
    } else if (method == QLatin1String("velmora/progress")) {
      const QString id = textForm(p["id"]);
      // The same message starts a progress entry, changes its title and, with "done", ends it.
      if (literalTrue(p["done"])) progress_.remove(id);
      else progress_.set(id, textOr(p["title"]));
      emit changed();
    } else if (method == QLatin1String("velmora/output")) {
      if (workbench_) workbench_->output(textForm(p["channel"]), textOr(p["text"]));
    } else if (method == QLatin1String("velmora/showOutput")) {
      if (workbench_) workbench_->showOutput();
    } else if (method == QLatin1String("velmora/openFile")) {
      const std::optional<QString> file = path(p["uri"]);
      if (!file || !workbench_) return;
      const JsonNode& selection = p["selection"];
      std::optional<std::pair<int, int>> at;
      if (selection.isObject() && selection["start"].isObject())
        at = std::pair{integerField(selection["start"], "line", 0) + 1,
                       integerField(selection["start"], "character", 0) + 1};
      workbench_->openFile(*file, at);
    } else if (method == QLatin1String("velmora/reveal")) {
      const std::optional<QString> file = path(p["uri"]);
      const JsonNode& start = p["range"]["start"];
      // Unlike openFile, this does nothing without a start position, as there would be nothing to
      // reveal.
      if (!file || !start.isObject() || !workbench_) return;
      workbench_->openFile(*file, std::pair{integerField(start, "line", 0) + 1, integerField(start, "character", 0) + 1});
    } else if (method == QLatin1String("velmora/openExternal")) {
      const QUrl url(textForm(p["uri"]), QUrl::StrictMode);
      const QString scheme = url.scheme();
      // Other schemes, such as "file", are dropped without a message.
      if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http") &&
                             scheme != QLatin1String("mailto")))
        return;
      if (workbench_) workbench_->openExternal(url);
    } else if (method == QLatin1String("velmora/setSelections")) {
      const std::optional<QString> file = path(p["uri"]);
      const QList<JsonNode>& selections = listField(p, "selections");
      if (!file || selections.isEmpty()) return;
      // The editor takes one selection, so the rest of the list is ignored. It runs from anchor to
      // active, and its numbers are passed on counting from 0, as they came.
      const JsonNode& first = selections.first();
      if (!first.isObject()) return;
      const JsonNode& anchor = first["anchor"];
      const JsonNode& active = first["active"];
      if (!anchor.isObject() || !active.isObject()) return;
      const int line = integerField(anchor, "line", 0), column = integerField(anchor, "character", 0);
      const int endLine = integerField(active, "line", 0), endColumn = integerField(active, "character", 0);
      if (workbench_) workbench_->selectInEditor(*file, line, column, endLine, endColumn);
    } else if (method == QLatin1String("velmora/context")) {
      // Used by holds() for the conditions on menus and views, so a change here can show or hide
      // entries.
      contextKeys.set(textForm(p["key"]), p["value"]);
      emit changed();
    } else if (method == QLatin1String("velmora/treeChanged")) {
      const QString view = textForm(p["view"]);
      // A counter per view, going from 0 to 1 on the first change. A screen can tell from a new
      // number that the children it holds are out of date.
      treeVersions.set(view, (treeVersions.find(view) ? *treeVersions.find(view) : 0) + 1);
      emit changed();
    } else if (method == QLatin1String("velmora/treeView")) {
      const QString view = textForm(p["view"]);
      // Starts from what is already known and replaces just the keys that were sent: a title
      // followed later by a message leaves both in place.
      JsonNode entry = treeViews.find(view) ? *treeViews.find(view) : JsonNode::object();
      for (const char* key : {"message", "title", "description"})
        if (p.contains(QLatin1String(key))) entry.set(QLatin1String(key), p[QLatin1String(key)]);
      treeViews.set(view, entry);
      emit changed();
    } else if (method == QLatin1String("velmora/viewsChanged")) {
      QStringList views;
      for (const JsonNode& v : listField(p, "webviewViews")) views.append(textForm(v));
      webviewViews = views;
      emit changed();
    } else if (method == QLatin1String("velmora/webview")) {
      const QUrl url(textForm(p["url"]), QUrl::StrictMode);
      // A page is accepted only from this computer's loopback address over plain http; other
      // addresses are ignored.
      if (!url.isValid() || url.scheme() != QLatin1String("http") || url.host() != QLatin1String("127.0.0.1")) return;
      VsCodeWebview page{textForm(p["id"]), textOr(p["title"]), url, textField(p, "view")};
      // Read before the page is stored, since afterwards the id would be known in every case.
      const bool known = webviews.contains(page.id);
      webviews.set(page.id, page);
      // A new page is announced even if marked as an update. A known one is announced again only
      // when it is not marked so.
      if (!known || !literalTrue(p["update"])) emit webviewOpened(page);
      emit changed();
    } else if (method == QLatin1String("velmora/webviewClosed")) {
      // A page that closeWebview has already dropped causes no second signal.
      if (webviews.remove(textForm(p["id"]))) emit changed();
    } else if (method == QLatin1String("velmora/updateSetting")) {
      if (workbench_) workbench_->setVscodeSetting(textForm(p["key"]), p["value"]);
    } else if (method == QLatin1String("velmora/activated")) {
      const QString id = textForm(p["id"]);
      // A null or missing error means the extension started. Otherwise the failure is logged and
      // shown at level 1, the protocol's Error; changed() follows either way.
      if (!p["error"].isNull() && workbench_) {
        const QString error = textForm(p["error"]);
        workbench_->logWarning(QStringLiteral("vscode"), id + QStringLiteral(" failed to start: ") + error);
        workbench_->showMessage(AppLocalizations::current().couldntStartExtension(id, error), 1, id);
      }
      emit changed();
    }
  } catch (const std::runtime_error&) {
    // A field of the wrong type: the notification is dropped whole.
  }
}

// ---- For the screens ----

QList<VsCodeCommandEntry> VsCodeBridge::commands() const {
  QList<VsCodeCommandEntry> out;
  for (const VsCodePackage& p : codeExtensions())
    for (const VsCodeCommand& c : p->manifest.vscodeContribution->commands)
      if (!c.hidden) out.append({c, p});
  return out;
}

// A missing or blank condition holds. Otherwise it is judged on the caller's context, the host's
// context keys and the settings.
bool VsCodeBridge::holds(const std::optional<QString>& when, const JsonNode& context) const {
  if (!when || when->trimmed().isEmpty()) return true;
  QJsonObject keys = toQt(context);
  // Inserted second, so a key set by the host replaces one of the same name in the caller's
  // context.
  for (const auto& [key, value] : contextKeys) keys.insert(key, value.toJson());
  const JsonNode settings = workbench_ ? workbench_->vscodeSettings() : JsonNode::object();
  return whenHolds(when, keys, [&settings](const QString& name) { return settings[name].toJson(); });
}

QList<VsCodeMenuEntry> VsCodeBridge::menuItems(const QString& menu, const JsonNode& context) const {
  QList<VsCodeMenuEntry> out;
  for (const VsCodePackage& p : codeExtensions()) {
    const VsCodeContribution& c = *p->manifest.vscodeContribution;
    // Null when the package adds nothing to this menu.
    const QList<VsCodeMenuItem>* items = c.menu(menu);
    for (const VsCodeMenuItem& item : items ? *items : QList<VsCodeMenuItem>()) {
      if (!holds(item.when, context)) continue;
      VsCodeCommand command;
      // An item may name a command its package does not declare; the command id then doubles as
      // the title.
      command.command = command.title = item.command;
      for (const VsCodeCommand& declared : c.commands)
        if (declared.command == item.command) {
          command = declared;
          break;
        }
      out.append({item, command, p});
    }
  }
  // Groups compare as plain text and a missing one counts as "z", so "navigation" comes before
  // items without a group. The stable sort keeps package and declaration order within a group.
  std::stable_sort(out.begin(), out.end(), [](const VsCodeMenuEntry& a, const VsCodeMenuEntry& b) {
    return a.item.group.value_or(QStringLiteral("z")) < b.item.group.value_or(QStringLiteral("z"));
  });
  return out;
}

QList<VsCodeViewEntry> VsCodeBridge::views() const {
  QList<VsCodeViewEntry> out;
  for (const VsCodePackage& p : codeExtensions()) {
    const VsCodeContribution& c = *p->manifest.vscodeContribution;
    for (const VsCodeView& view : c.views) {
      if (!holds(view.when)) continue;
      // The extension's name is the title unless the view names one of its package's containers.
      QString title = p->manifest.name;
      for (const auto& [id, containerTitle] : c.viewsContainers)
        if (view.container && id == *view.container) {
          title = containerTitle;
          break;
        }
      out.append({view, title, p});
    }
  }
  return out;
}

QList<VsCodeStatusItem> VsCodeBridge::statusItems() const {
  QList<VsCodeStatusItem> out;
  // An item with blank text stays stored but is not listed.
  for (const auto& [id, item] : statusItems_)
    if (!item.text.trimmed().isEmpty()) out.append(item);
  // Left items come first, and within a side the higher priority: left 10, left 5, right 100 is
  // the resulting order. Equal ones keep their stored order.
  std::stable_sort(out.begin(), out.end(), [](const VsCodeStatusItem& a, const VsCodeStatusItem& b) {
    if (a.right != b.right) return !a.right;
    return a.priority > b.priority;
  });
  return out;
}

QStringList VsCodeBridge::progress() const {
  QStringList out;
  for (const auto& [id, title] : progress_) out.append(title);
  return out;
}

QCoro::Task<QList<VsCodeTreeItem>> VsCodeBridge::treeChildren(QString view, std::optional<QString> handle) {
  // With no request channel, as when no host process is connected, the tree is simply empty.
  if (!request) co_return {};
  JsonNode params = JsonNode::object({{"view", view}});
  if (handle) params.set("handle", *handle);
  QCoro::Task<JsonNode> asking = request(QStringLiteral("velmora/treeChildren"), params);
  const JsonNode answer = co_await std::move(asking);
  QList<VsCodeTreeItem> out;
  // An answer that is no object counts as no children, but a mistyped field in an item throws to
  // the caller.
  if (!answer.isObject()) co_return out;
  for (const JsonNode& e : listField(answer, "items"))
    if (e.isObject()) out.append(VsCodeTreeItem::fromJson(e));
  co_return out;
}

QCoro::Task<void> VsCodeBridge::treeCommand(QString view, QString command, std::optional<QString> handle) {
  if (!request) co_return;
  JsonNode params = JsonNode::object({{"view", view}, {"command", command}});
  if (handle) params.set("handle", *handle);
  QCoro::Task<JsonNode> asking = request(QStringLiteral("velmora/treeCommand"), params);
  co_await std::move(asking);
}

QCoro::Task<void> VsCodeBridge::treeItemClicked(QString view, VsCodeTreeItem item) {
  // The selection is reported even when the item has no command to run.
  tell(QStringLiteral("velmora/treeSelected"), JsonNode::object({{"view", view}, {"handle", item.handle}}));
  if (!item.command || !request) co_return;
  // Refers into `item`, which the coroutine owns by value. Missing arguments are sent as an empty
  // list.
  const JsonNode& args = (*item.command)["arguments"];
  QCoro::Task<JsonNode> asking =
      request(QStringLiteral("workspace/executeCommand"),
              JsonNode::object({{"command", (*item.command)["command"]},
                                {"arguments", args.isNull() ? JsonNode::array() : args}}));
  co_await std::move(asking);
}

void VsCodeBridge::treeExpanded(const QString& view, const QString& handle, bool expanded) {
  tell(QStringLiteral("velmora/treeExpanded"),
       JsonNode::object({{"view", view}, {"handle", handle}, {"expanded", expanded}}));
}

QCoro::Task<bool> VsCodeBridge::openWebviewView(QString view) {
  if (!request) co_return false;
  QCoro::Task<JsonNode> asking = request(QStringLiteral("velmora/openWebviewView"), JsonNode::object({{"view", view}}));
  const JsonNode answer = co_await std::move(asking);
  // Anything but a plain true, null included, means the view did not open.
  co_return literalTrue(answer);
}

void VsCodeBridge::closeWebview(const QString& id) {
  // Dropped here first, without waiting for the host. The host is told even if the id was not
  // known.
  if (webviews.remove(id)) emit changed();
  tell(QStringLiteral("velmora/webviewClosed"), JsonNode::object({{"id", id}}));
}

QList<std::pair<VsCodeKeybinding, QList<VsCodeKey>>> VsCodeBridge::keybindingsFor() const {
  // Parsed once and kept until attach() or a change of the extension host clears it.
  if (keybindings_) return *keybindings_;
  QList<std::pair<VsCodeKeybinding, QList<VsCodeKey>>> out;
  // A binding's Linux form takes precedence over its general key, and a chord that cannot be
  // parsed leaves the binding out.
  for (const VsCodePackage& p : codeExtensions())
    for (const VsCodeKeybinding& binding : p->manifest.vscodeContribution->keybindings)
      if (std::optional<QList<VsCodeKey>> chord = VsCodeKey::parseChord(binding.linux.value_or(binding.key)))
        out.append({binding, *chord});
  keybindings_ = out;
  return out;
}
