/*
 * Checks two things: what an extension host offers when no packages are installed, and whether the
 * window model holds the very service objects that the factory built. The second test builds
 * settings, log, host and services by hand, passes them to the model, and then opens a folder
 * holding a fresh git repository. It needs a git executable on the path, and it drives the event
 * loop until the model has found its backend and read a status.
 */
#include "app_services.h"

#include "account/account_service.h"
#include "update/release_updates.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include "core/credentials.h"
#include "core/log.h"
#include "core/log_file_io.h"
#include "extensions/extension_host.h"
#include "git/git_backend.h"
#include "git/github.h"
#include "state/preference_store.h"
#include "state/settings.h"
#include "support/event_loop.h"
#include "support/files.h"
#include "workbench/app_state.h"

namespace {

TEST(ExtensionHost, WithoutPackagesTheBuiltInLooksAndNothingElse) {
  ExtensionHost host;
  const QList<TarnColors> themes = host.themes();
  ASSERT_EQ(themes.size(), 2);
  EXPECT_EQ(themes[0], nightScheme());
  EXPECT_EQ(themes[1], dayScheme());
  EXPECT_TRUE(host.active().isEmpty());
  // The marker suffix shows that each icon theme asks this function for the language: a.py has to
  // come back as a.py-lang, for the theme called none as well.
  const auto byName = [](const QString& name) { return std::optional<QString>(name + "-lang"); };
  for (bool dark : {true, false}) {
    QStringList ids;
    for (const auto& theme : host.iconThemes(dark, byName)) {
      ids.append(theme->id);
      ASSERT_TRUE(theme->languageOf) << theme->id.toStdString();
      EXPECT_EQ(theme->languageOf("a.py"), "a.py-lang");
    }
    EXPECT_EQ(ids, (QStringList{"velmora", "minimal", "none"}));
  }
  EXPECT_FALSE(host.languageForPath("/p/a.py", ""));
  EXPECT_FALSE(host.grammarForLanguage("python"));
}

// The window model over the process's real services finds git in a repository.
TEST(AppServices, TheModelReachesTerminalsGitAndTheSignIn) {
  QTemporaryDir dir;
  const QString repo = dir.filePath("repo");
  QDir().mkpath(repo);
  testing_support::writeFile(repo + "/a.txt", "a\n");
  ASSERT_EQ(QProcess::execute("git", {"-C", repo, "init", "-q"}), 0);
  PreferenceStore store(dir.filePath("preferences.json"));
  MemoryCredentialStore credentials;
  Settings settings(store, credentials);
  LogFile file([] { return QString(); });
  AppLog log(file);
  ExtensionHost host;
  // Declared before the model that uses it. Locals are destroyed in reverse order, so the model
  // goes first and its service pointers stay valid for its whole life.
  std::unique_ptr<AppServices> services = makeAppServices(settings, log);
  AppState app(host, settings, services->forState(log));
  EXPECT_EQ(app.terminals, services->terminals.get());
  EXPECT_EQ(app.github, static_cast<GitHubAccount*>(services->github.get()));
  ASSERT_TRUE(app.account()) << "the account kept in these settings";
  EXPECT_EQ(app.account()->status(), AccountStatus::signedOut);
  EXPECT_EQ(app.updates, static_cast<UpdateService*>(services->updates.get()));
  testing_support::run(app.openFolderPath(repo));
  // An assertion that stops the test, since the next check dereferences the backend.
  ASSERT_TRUE(testing_support::waitUntil([&] { return app.gitBackend != nullptr; }));
  EXPECT_FALSE(app.gitBackend->label().isEmpty());
  // Finding the backend reads the status next: the test ends once that git run is over too.
  EXPECT_TRUE(testing_support::waitUntil([&] { return app.gitStatus.has_value(); }));
}

}  // namespace
