// What the model does for the VS Code bridge: its settings, the active
// editor told to the host, extension commands run with the editor's state,
// the built-in commands extensions ask for, and the host's output.
#include <QJsonArray>
#include <QPointer>
#include <QUrl>

#include "asynckit/async.h"
#include "core/log.h"
#include "editor/code_controller.h"
#include "editor/line_position.h"
#include "l10n/l10n.h"
#include "lsp/language_servers.h"
#include "lsp/lsp_protocol.h"
#include "lsp/workspace_edit.h"
#include "state/settings.h"
#include "workbench/app_state.h"
#include "workspace/fs.h"

namespace {

// Connects the window model with VS Code extensions in both directions. Requests from the bridge
// arrive at this adapter, which converts their arguments where needed and passes them to AppState;
// attachVsCode creates it and hands it over. The other way, setting changes, the active editor and
// commands to run go out through lsp, with the editor described by vscodeEditorState. Since lsp
// can be null, each use of it is guarded, and without it such calls do nothing or only their local
// part.
class AppStateVsCodeWorkbench final : public VsCodeWorkbench {
 public:
  explicit AppStateVsCodeWorkbench(AppState& app) : app_(app) {}

  std::optional<QString> workspaceRoot() const override {
    // No file system means no root at all, while a scratch one reports "/" in place of its own
    // root.
    if (!app_.fs) return std::nullopt;
    return app_.fs->isScratch() ? QStringLiteral("/") : app_.fs->root();
  }
  JsonNode vscodeSettings() const override { return app_.vscodeSettings(); }
  void setVscodeSetting(const QString& name, const JsonNode& value) override { app_.setVscodeSetting(name, value); }
  bool darkTheme() const override { return app_.darkTheme(); }
  QCoro::Task<bool> applyEdits(QList<std::pair<QString, QList<JsonNode>>> edits) override {
    QList<DocumentEdits> documents;
    for (const auto& [uri, list] : edits) {
      QJsonArray array;
      // The edits keep their order within each document; only their JSON type changes.
      for (const JsonNode& edit : list) array.append(edit.toJson());
      documents.append(DocumentEdits{uri, array, std::nullopt});
    }
    QCoro::Task<bool> applying = app_.applyEdits(std::move(documents));
    co_return co_await std::move(applying);
  }
  QCoro::Task<bool> savePath(QString path) override {
    QCoro::Task<bool> saving = app_.savePath(std::move(path));
    co_return co_await std::move(saving);
  }
  QCoro::Task<bool> runBuiltinCommand(QString command) override {
    QCoro::Task<bool> running = app_.runBuiltinCommand(std::move(command));
    co_return co_await std::move(running);
  }
  void showMessage(const QString& text, int type, const std::optional<QString>& source) override {
    app_.showMessage(text, type, source);
  }
  void output(const QString& channel, const QString& text) override {
    if (app_.lsp) app_.lsp->logToVsCodeHost(channel, text);
  }
  void showOutput() override {
    if (app_.lsp) app_.lsp->showVsCodeHostLog();
  }
  void openFile(const QString& path, std::optional<std::pair<int, int>> at) override {
    // Detached because this call returns nothing to wait on: it comes back before the file is
    // open.
    asynckit::detach(app_.openFile(path, at ? std::optional(at->first) : std::nullopt,
                                   at ? std::optional(at->second) : std::nullopt),
                     QStringLiteral("opening a file for a VS Code extension"));
  }
  // The fully encoded form keeps percent escapes, so %20 does not turn into a space on the way.
  void openExternal(const QUrl& url) override { AppState::openExternal(url.toString(QUrl::FullyEncoded)); }
  void selectInEditor(const QString& path, int line, int column, int endLine, int endColumn) override {
    app_.selectInEditor(path, line, column, endLine, endColumn);
  }
  QString readClipboard() override { return AppState::readClipboard(); }
  void writeClipboard(const QString& text) override { AppState::writeClipboard(text); }
  void logWarning(const QString& tag, const QString& text) override { app_.log().warn(tag, text); }

 private:
  // The model owns this object through vscodeWorkbench_, so the reference holds for as long as the
  // adapter is in use.
  AppState& app_;
};

JsonNode position(const QString& text, qsizetype offset) {
  const LspPosition p = positionOf(text, offset);
  return JsonNode::object({{QStringLiteral("line"), p.line}, {QStringLiteral("character"), p.character}});
}

}  // namespace

void AppState::attachVsCode() {
  // Has to exist before attach, which gets a plain pointer to it; ownership stays here.
  vscodeWorkbench_ = std::make_unique<AppStateVsCodeWorkbench>(*this);
  vscode.attach(&extensions, vscodeWorkbench_.get());
  connect(&vscode, &VsCodeBridge::changed, this, [this] { notify(); });
  // Other implementations of lsp are left as they are and get no bridge.
  if (auto* servers = dynamic_cast<LanguageServers*>(lsp)) servers->setVsCode(&vscode);
}

// Stored text that does not parse, or parses to something other than an object, yields an empty
// object, so callers can rely on getting a map.
JsonNode AppState::vscodeSettings() const {
  const std::optional<JsonNode> parsed = parseJsonOrdered(settings.vscodeSettingsJson());
  return parsed && parsed->isObject() ? *parsed : JsonNode::object();
}

// Rewrites the whole map with one entry changed; a null value removes the entry. The servers get
// the new map at once, without waiting for the detached store to finish.
void AppState::setVscodeSetting(const QString& name, const JsonNode& value) {
  JsonNode map = vscodeSettings();
  if (value.isNull()) map.remove(name);
  else map.set(name, value);
  asynckit::detach(settings.setVscodeSettingsJson(writeJson(map)), QStringLiteral("storing a VS Code setting"));
  if (lsp) lsp->vscodeSettingsChanged(map);
}

JsonNode AppState::vscodeEditorState(const FileTab& tab) const {
  const QString text = tab.controller->text();
  const TextSelection s = tab.controller->selection();
  // Negative offsets mean no selection yet: base -1 becomes 0, and a negative extent falls back to
  // base, which gives a caret at the start.
  const qsizetype base = std::max<qsizetype>(s.base, 0);
  const qsizetype extent = s.extent < 0 ? base : s.extent;
  return JsonNode::object({
      {QStringLiteral("path"), tab.path},
      {QStringLiteral("selections"),
       JsonNode::array({JsonNode::object({{QStringLiteral("anchor"), position(text, base)},
                                          {QStringLiteral("active"), position(text, extent)}})})},
      {QStringLiteral("tabSize"), JsonNode(qint64(settings.tabSize()))},
      {QStringLiteral("insertSpaces"), true},
  });
}

// Sends only when the active path differs from the last one told, so edits and caret moves in the
// same file send nothing from here.
void AppState::tellVsCodeEditor() {
  if (!lsp) return;
  FileTab* file = activeFile();
  const std::optional<QString> path = file ? std::optional(file->path) : std::nullopt;
  // The outer optional is empty until something has been told, the inner one when no file is
  // active. That way the first call gets through even without a file.
  if (toldEditorPath_ && *toldEditorPath_ == path) return;
  toldEditorPath_ = path;
  lsp->vscodeEditorChanged(file && file->controller ? std::optional(vscodeEditorState(*file)) : std::nullopt);
}

QCoro::Task<void> AppState::runVsCodeCommand(QString command, JsonNode args) {
  QPointer<AppState> self(this);
  if (!lsp) co_return;
  FileTab* file = activeFile();
  // Captured before the wait, so the command gets the editor as it was when started, whatever
  // happens to the tab later.
  const std::optional<JsonNode> editor =
      file && file->controller ? std::optional(vscodeEditorState(*file)) : std::nullopt;
  try {
    QCoro::Task<JsonNode> running = lsp->runVsCodeCommand(command, std::move(args), editor);
    co_await std::move(running);
  } catch (const std::exception& e) {
    // The window may have gone while the command ran; the log and the toast both belong to it.
    if (!self) co_return;
    log_.warn(QStringLiteral("vscode"), QStringLiteral("Command ") + command + QStringLiteral(" failed"), ErrorValue(e));
    toast(AppLocalizations::current().commandFailed(command, msg(e)));
  }
}

// The result says whether the command is known here, not whether it did anything: saving with no
// active file still gives true. False is left for names that match none of the cases.
QCoro::Task<bool> AppState::runBuiltinCommand(QString command) {
  QPointer<AppState> self(this);
  if (command == QLatin1String("workbench.action.files.save")) {
    if (FileTab* file = activeFile()) {
      QCoro::Task<bool> saving = save(file);
      // The outcome of the save is dropped, so a save that returns false also ends in true.
      co_await std::move(saving);
    }
    co_return true;
  }
  if (command == QLatin1String("workbench.action.files.saveAll")) {
    QCoro::Task<void> saving = saveAll();
    co_await std::move(saving);
    co_return true;
  }
  if (command == QLatin1String("editor.action.formatDocument")) {
    if (FileTab* file = activeFile()) {
      QCoro::Task<void> formatting = format(file);
      co_await std::move(formatting);
    }
    co_return true;
  }
  if (command == QLatin1String("workbench.action.openSettings") ||
      command == QLatin1String("workbench.action.openGlobalSettings")) {
    openSettings();
    co_return true;
  }
  if (command == QLatin1String("workbench.action.reloadWindow") ||
      command == QLatin1String("workbench.action.restartExtensionHost")) {
    // Not awaited, so the answer goes back before the restart is done.
    asynckit::detach(restartLanguageServers(), QStringLiteral("restarting the language servers"));
    co_return true;
  }
  if (command == QLatin1String("workbench.action.closeActiveEditor")) {
    // Closes without force, so a file with unsaved changes stays open, and so does an active tab
    // that is not a file.
    if (activeFile()) closeTab(active());
    co_return true;
  }
  if (command == QLatin1String("workbench.action.output.toggleOutput") ||
      command == QLatin1String("workbench.panel.output.focus")) {
    if (lsp) lsp->showVsCodeHostLog();
    co_return true;
  }
  co_return false;
}

// Works only on a file that is already open, and neither shows its tab nor scrolls to the place.
void AppState::selectInEditor(const QString& path, int line, int column, int endLine, int endColumn) {
  FileTab* tab = fileTabAt(path);
  if (!tab || !tab->controller) return;
  const QString text = tab->controller->text();
  const qsizetype from = offsetOfLine(text, line + 1, column + 1);
  const qsizetype to = offsetOfLine(text, endLine + 1, endColumn + 1);
  tab->controller->setSelection(TextSelection{from, to});
}
