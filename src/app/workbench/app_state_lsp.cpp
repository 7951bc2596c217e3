#include "workbench/app_state_lsp.h"

#include <QDir>

#include "core/user_error.h"
#include "extensions/extension_host.h"
#include "l10n/l10n.h"
#include "lsp/language_servers.h"
#include "run/launcher.h"
#include "run/run_session.h"
#include "workbench/app_state.h"
#include "workspace/fs.h"

namespace {

// The window as its language servers see it: where they run, the session
// list their logs join, the workspace snapshot and tool paths, all the model's.
class AppStateLspWindow final : public LspWindow {
 public:
  explicit AppStateLspWindow(AppState& app) : app_(app) {}

  std::optional<LspWorkspace> workspace() const override {
    if (!app_.fs) return std::nullopt;
    if (app_.fs->isScratch()) {
      const auto* memory = dynamic_cast<const MemoryFs*>(app_.fs.get());
      return LspWorkspace{std::nullopt, memory ? memory->name() : app_.fs->label()};
    }
    return LspWorkspace{app_.fs->root(), QDir(app_.fs->root()).dirName()};
  }

  std::optional<SetupTarget> lspTarget() override { return app_.lspTarget(); }
  void addSession(std::shared_ptr<RunSession> session) override { app_.addSession(std::move(session)); }
  void showSession(const std::shared_ptr<RunSession>& session) override { app_.showSession(session.get()); }
  QCoro::Task<InsertionOrderedMap<QString>> workspaceSnapshot() override {
    QCoro::Task<InsertionOrderedMap<QString>> taking = app_.workspaceSnapshot();
    co_return co_await std::move(taking);
  }
  QCoro::Task<std::optional<QString>> toolPathFor(QString command, QString path) override {
    QCoro::Task<std::optional<QString>> finding = app_.toolPathFor(std::move(command), std::move(path));
    co_return co_await std::move(finding);
  }

  void diagnosticsChanged(const std::optional<QString>& path) override { app_.diagnosticsChanged(path); }

  QList<LanguageServerContribution> languageServersFor(const QString& languageId) const override {
    return app_.extensions.languageServersFor(languageId);
  }
  std::optional<QString> languageForPath(const QString& path) const override {
    const auto language = app_.extensions.languageForPath(path);
    return language ? std::optional<QString>(language->id) : std::nullopt;
  }
  QList<JsonSchemaAssociation> jsonSchemas() const override { return app_.extensions.jsonSchemas(); }
  QCoro::Task<QString> readFile(QString path) override {
    const std::shared_ptr<WorkspaceFs> fs = app_.fs;
    if (!fs) throw UserError(AppLocalizations::current().noFolderIsOpen());
    QCoro::Task<QString> reading = fs->readText(path);
    co_return co_await std::move(reading);
  }
  AppLog& log() override { return app_.log(); }

 private:
  AppState& app_;
};

}  // namespace

std::unique_ptr<LspManager> makeLanguageServers(AppState& app) {
  // JSON documents are checked by the built-in service, over the extensions' schemas.
  auto servers = std::make_unique<LanguageServers>(std::make_unique<AppStateLspWindow>(app),
                                                   [&app](LanguageServers&) { return app.makeJsonService(); });
  QObject::connect(servers.get(), &Notifier::changed, &app, [&app] { app.notify(); });
  return servers;
}
