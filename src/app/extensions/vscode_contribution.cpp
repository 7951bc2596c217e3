/*
 * Reads the "vscode" section of an extension manifest into typed records and answers a few
 * questions about them. VsCodeContribution::fromJson walks the section key by key and hands list
 * elements to the records' own parsers. A list key or text field of the wrong type throws
 * ManifestError, while a list element of the wrong shape is skipped. hasText checks the
 * identifying field beforehand, so the record parsers read "command" or "id" without testing it
 * again.
 */
#include "extensions/vscode_contribution.h"

#include "extensions/contributions.h"

namespace {

[[noreturn]] void wrongType(const QString& key, const char* what) {
  throw ManifestError(QStringLiteral("\"vscode\".%1 must be %2.").arg(key, QLatin1String(what)).toStdString());
}

// A text field: absent or null is none, another type fails the manifest.
std::optional<QString> text(const JsonNode& object, const QString& key) {
  const JsonNode& v = object[key];
  if (v.isNull()) return std::nullopt;
  if (!v.isString()) wrongType(key, "a text");
  return v.string();
}

// A list key: absent or null is empty, a value that is no list fails the manifest.
const QList<JsonNode>& list(const JsonNode& object, const QString& key) {
  // Static because the function returns a reference, which must outlive the call.
  static const QList<JsonNode> none;
  const JsonNode& v = object[key];
  if (v.isNull()) return none;
  if (!v.isArray()) wrongType(key, "a list");
  return v.items();
}

bool hasText(const JsonNode& element, const char* key) {
  return element.isObject() && element[QLatin1String(key)].isString();
}

}  // namespace

VsCodeCommand VsCodeCommand::fromJson(const JsonNode& o) {
  VsCodeCommand c;
  c.command = o["command"].string();
  c.title = text(o, "title").value_or(c.command);
  c.category = text(o, "category");
  c.when = text(o, "when");
  c.enablement = text(o, "enablement");
  c.icon = text(o, "icon");
  // Unlike the text fields, a value that is no boolean counts as false and does not fail the
  // manifest.
  c.hidden = o["hidden"].isBool() && o["hidden"].toBool();
  return c;
}

// Optional fields are written only when set, so fromJson reads them back as absent. The title is
// always written, even where it was filled in from the command.
JsonNode VsCodeCommand::toJson() const {
  JsonNode out = JsonNode::object({{"command", command}, {"title", title}});
  if (category) out.set("category", *category);
  if (hidden) out.set("hidden", true);
  if (when) out.set("when", *when);
  if (enablement) out.set("enablement", *enablement);
  if (icon) out.set("icon", *icon);
  return out;
}

VsCodeMenuItem VsCodeMenuItem::fromJson(const JsonNode& o) {
  return VsCodeMenuItem{o["command"].string(), text(o, "when"), text(o, "group")};
}

VsCodeKeybinding VsCodeKeybinding::fromJson(const JsonNode& o) {
  VsCodeKeybinding k;
  k.command = o["command"].string();
  k.key = text(o, "key").value_or(QString());
  k.mac = text(o, "mac");
  k.linux = text(o, "linux");
  k.win = text(o, "win");
  k.when = text(o, "when");
  k.args = o["args"];
  return k;
}

VsCodeView VsCodeView::fromJson(const JsonNode& o) {
  VsCodeView v;
  v.id = o["id"].string();
  v.name = text(o, "name").value_or(v.id);
  v.container = text(o, "container");
  v.when = text(o, "when");
  v.webview = o["type"].isString() && o["type"].string() == QLatin1String("webview");
  return v;
}

VsCodeContribution VsCodeContribution::fromJson(const JsonNode& o) {
  VsCodeContribution c;
  // The results are dropped: these two calls only make a wrongly typed "id" or "main" fail the
  // manifest.
  text(o, "id");
  text(o, "main");
  for (const JsonNode& e : list(o, "activationEvents"))
    if (e.isString()) c.activationEvents.append(e.string());
  for (const JsonNode& e : list(o, "commands"))
    if (hasText(e, "command")) c.commands.append(VsCodeCommand::fromJson(e));
  for (const JsonNode& e : list(o, "languages"))
    if (e.isString()) c.languages.append(e.string());
  for (const JsonNode& e : list(o, "keybindings"))
    if (hasText(e, "command")) c.keybindings.append(VsCodeKeybinding::fromJson(e));
  const JsonNode& menus = o["menus"];
  if (!menus.isNull() && !menus.isObject()) wrongType("menus", "an object");
  for (const JsonNode::Member& m : menus.isObject() ? menus.members() : QList<JsonNode::Member>()) {
    if (!m.second.isArray()) continue;
    QList<VsCodeMenuItem> items;
    for (const JsonNode& e : m.second.items())
      if (hasText(e, "command")) items.append(VsCodeMenuItem::fromJson(e));
    // A menu left without valid items is still recorded, so menu() returns an empty list for it
    // and not null.
    c.menus.append({m.first, items});
  }
  for (const JsonNode& e : list(o, "views"))
    if (hasText(e, "id")) c.views.append(VsCodeView::fromJson(e));
  for (const JsonNode& e : list(o, "viewsContainers"))
    if (hasText(e, "id")) c.viewsContainers.append({e["id"].string(), text(e, "title").value_or(e["id"].string())});
  return c;
}

// Keeps first-seen order without duplicates: events "onLanguage:python" and "*" with languages
// "python" and "rust" give python, *, rust.
QStringList VsCodeContribution::activationLanguages() const {
  QStringList out;
  const auto add = [&](const QString& id) {
    if (!out.contains(id)) out.append(id);
  };
  for (const QString& event : activationEvents) {
    // 11 is the length of "onLanguage:". The bare "onLanguage" has no colon, fails this test and
    // becomes the wildcard below.
    if (event.startsWith(QLatin1String("onLanguage:"))) add(event.mid(11));
    else if (event == QLatin1String("*") || event == QLatin1String("onStartupFinished") ||
             event == QLatin1String("onLanguage"))
      add(QStringLiteral("*"));
  }
  for (const QString& id : languages) add(id);
  return out;
}

// A "workspaceContains:" event counts whatever its pattern; no files are looked at here.
bool VsCodeContribution::startsWithWorkspace() const {
  for (const QString& event : activationEvents)
    if (event == QLatin1String("*") || event == QLatin1String("onStartupFinished") ||
        event.startsWith(QLatin1String("workspaceContains:")))
      return true;
  return false;
}

// The pointer leads into `menus`, so it holds only while this contribution lives and that list is
// unchanged. Null means the menu was not declared.
const QList<VsCodeMenuItem>* VsCodeContribution::menu(const QString& id) const {
  for (const auto& [name, items] : menus)
    if (name == id) return &items;
  return nullptr;
}
