// The window's side of the VS Code extensions: their commands in the palette,
// their keybindings, when clauses over the shell's context and the host's keys.
#include <QJsonArray>

#include "asynckit/async.h"
#include "ui/shell/screen_host.h"
#include "workbench/app_state.h"

// Each value goes through QJsonValue, so a bool or a string in the context reaches the clause
// evaluation as a JSON bool or string.
JsonNode whenContextJson(const WhenContext& context) {
  JsonNode out = JsonNode::object();
  for (const auto& [key, value] : context) out.set(key, JsonNode::fromJson(QJsonValue::fromVariant(value)));
  return out;
}

bool ScreenHost::hasCodeExtensions() const { return app_.vscode.hasCode(); }

QList<ExtensionCommandInfo> ScreenHost::extensionCommands() const {
  QList<ExtensionCommandInfo> out;
  // A command without a category gets an empty string here.
  for (const VsCodeCommandEntry& entry : app_.vscode.commands())
    out.append({entry.command.command, entry.command.title, entry.command.category.value_or(QString()),
                entry.command.hidden, entry.command.when});
  return out;
}

QList<ExtensionKeybinding> ScreenHost::extensionKeybindings() const {
  QList<ExtensionKeybinding> out;
  for (const auto& [binding, chord] : app_.vscode.keybindingsFor()) {
    ExtensionKeybinding b;
    b.command = binding.command;
    b.when = binding.when;
    // Without arguments in the binding, b.args keeps its default.
    if (!binding.args.isNull()) b.args = binding.args.toJson();
    // A binding may take several keys in a row; their order is kept because it is the order of
    // typing.
    for (const VsCodeKey& key : chord) b.keys.append(ChordKey{key.key, key.modifiers()});
    out.append(std::move(b));
  }
  return out;
}

// The context is converted again on every call, so a caller testing many clauses pays for it each
// time.
bool ScreenHost::whenHolds(const QString& clause, const WhenContext& context) const {
  return app_.vscode.holds(clause, whenContextJson(context));
}

void ScreenHost::runExtensionCommand(const QString& command, const QJsonArray& args) {
  // Nothing comes back to the caller: the task goes to detach with a text that names it.
  asynckit::detach(app_.runVsCodeCommand(command, JsonNode::fromJson(args)),
                   QStringLiteral("running a VS Code extension command"));
}
