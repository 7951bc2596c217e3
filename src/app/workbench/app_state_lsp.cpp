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

// What the model has today. The window's run target, its session list and
// its workspace snapshot are being added to AppState beside this work; until
// they land here, servers run on this computer (a scratch copy for an
// in-memory workspace), their sessions are kept here and a scratch copy holds
// no files. Each such member says so.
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

  // Awaiting the model's lspTarget: the selected runner is not consulted yet.
  std::optional<SetupTarget> lspTarget() override {
    if (!app_.fs) return std::nullopt;
    if (const auto* memory = dynamic_cast<const MemoryFs*>(app_.fs.get()))
      return SetupTarget{QStringLiteral("local"), scratchLauncher(memory->name())->label(), QStringLiteral("linux"),
                         scratchLauncher(memory->name()), std::nullopt};
    return SetupTarget{QStringLiteral("local"), localLauncher()->label(), QStringLiteral("linux"), localLauncher(),
                       std::nullopt};
  }

  // Awaiting the model's sessions: kept here, newest first, so the servers'
  // logs live as long as the window.
  void addSession(std::shared_ptr<RunSession> session) override { sessions_.prepend(std::move(session)); }
  void showSession(const std::shared_ptr<RunSession>&) override {}

  // Awaiting the model's workspace snapshot.
  QCoro::Task<InsertionOrderedMap<QString>> workspaceSnapshot() override { co_return InsertionOrderedMap<QString>(); }
  // Awaiting the model's tool lookup.
  QCoro::Task<std::optional<QString>> toolPathFor(QString, QString) override { co_return std::nullopt; }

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
  QList<std::shared_ptr<RunSession>> sessions_;
};

}  // namespace

std::unique_ptr<LspManager> makeLanguageServers(AppState& app) {
  auto servers = std::make_unique<LanguageServers>(std::make_unique<AppStateLspWindow>(app));
  QObject::connect(servers.get(), &Notifier::changed, &app, [&app] { app.notify(); });
  return servers;
}
