/*
 * Runs a real AppState on a temporary project folder, with the account, runners, timers and system
 * colour scheme under the test's control. A test makes cards through the board, or a session whose
 * transcript it fills, then builds widgets over them and reads files or notices back. Much of the
 * app's work goes through the event loop, so the helpers pump events before they answer.
 */
#pragma once
// One window model over a real project folder with fake services, for the conversation
// cards: sessions and their transcript entries are made through the real engine and board.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <memory>

#include "agents/engine.h"
#include "agents/tasks.h"
#include "core/credentials.h"
#include "look/theme.h"
#include "state/notice.h"
#include "state/preference_store.h"
#include "state/settings.h"
#include "support/event_loop.h"
#include "support/files.h"
#include "support/workbench/fake_services.h"
#include "support/workbench/manual_timers.h"
#include "workbench/app_state.h"
#include "workspace/fs_io.h"

struct CardsWindow {
  // Members are built in this order and destroyed in reverse: the store needs the folder, the
  // settings need the store and the credentials, and the app needs them all.
  QTemporaryDir prefs;
  PreferenceStore store{prefs.filePath("preferences.json")};
  MemoryCredentialStore credentials;
  Settings settings{store, credentials};
  ExtensionHost extensions{QString()};  // no built-in packages
  // Not owned; null until the app asks for its runner service.
  FakeRunnerService* runners = nullptr;
  ManualTimers timers;
  bool dark = true;
  std::unique_ptr<AppState> app;
  QTemporaryDir folder;
  QString root = QDir::cleanPath(folder.path());
  QList<Notice> notices;

  explicit CardsWindow(bool darkScheme = true, bool open = true) : dark(darkScheme) {
    // Static, so the fonts are loaded once per process.
    static const bool fonts = loadApplicationFonts();
    (void)fonts;
    AppStateServices services;
    services.account = [] { return std::make_unique<FakeAccountService>(); };
    services.runners = [this](AccountService& account) {
      auto built = std::make_unique<FakeRunnerService>(account, settings);
      runners = built.get();
      return built;
    };
    services.timers = timers.factory();
    services.platformDark = [this] { return dark; };
    // Makes the app take its scheme from `dark`, through platformDark.
    testing_support::run(settings.setFollowSystemTheme(true));
    app = std::make_unique<AppState>(extensions, settings, std::move(services));
    QObject::connect(app.get(), &AppState::noticePosted, [this](const Notice& n) { notices << n; });
    if (open) testing_support::run(app->openWorkspace(std::make_shared<IoFs>(root)));
  }
  ~CardsWindow() {
    // `notices` is declared after `app` and so dies first; without this a late notice would be
    // appended to a destroyed list. The events then run while the app still lives.
    QObject::disconnect(app.get(), nullptr, nullptr, nullptr);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  CardsWindow(const CardsWindow&) = delete;
  CardsWindow& operator=(const CardsWindow&) = delete;

  AgentEngine& engine() { return app->agents(); }
  // The board once it read the project's (empty) tasks file.
  TaskBoard& board() {
    TaskBoard& b = app->tasks();
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(testing_support::waitUntil([&] { return b.loaded(); }));
    settle();
    return b;
  }
  AgentTask& card(const QString& title, TaskColumn column, const QString& agentId = QStringLiteral("claude-code")) {
    AgentTask& t = board().create(title, QStringLiteral("manual"), title, agentId);
    t.column = column;
    return t;
  }
  QString path(const QString& relative) const { return root + u'/' + relative; }
  void write(const QString& relative, const QByteArray& bytes) const {
    testing_support::writeFile(path(relative), bytes);
  }
  QByteArray read(const QString& relative) const { return testing_support::readFile(path(relative)); }

  // A session of the agent, not started, with a transcript the test fills.
  AgentSession* session(const QString& agentId = QStringLiteral("claude-code")) {
    return engine().newSession(agentId, std::nullopt, false, std::nullopt);
  }
  template <typename T>
  std::shared_ptr<T> add(AgentSession* s, std::shared_ptr<T> item) {
    // The caller keeps the same object, so it can change the entry after adding it.
    s->items.append(item);
    return item;
  }
  // Gives every notice since the window was made, not just the new ones.
  QStringList toasts() {
    settle();
    QStringList out;
    for (const Notice& n : notices) out << n.text();
    return out;
  }
  static void settle() {
    // Several rounds, as handling one event may post another.
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
  }
};
