/*
 * Exercises the workbench's central model through a fixture that supplies an in-memory store,
 * settings, captured log lines and hand-driven timers. A test acts on the model, then turns the
 * event loop or advances the timers, and reads the result from signals, log or store. The order
 * matters because notices and change notifications arrive in a later loop turn and layout and
 * session writes wait for a delay, so several tests first assert that nothing has happened yet.
 * The cases run from reading a stored layout, through notices, error texts and secret redaction,
 * to the delayed writes.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <stdexcept>

#include "support/event_loop.h"
#include "workbench_fixture.h"
#include "workspace/fs_io.h"

using testing_support::run;

TEST(AppState, OverAnEmptyStoreHasTheDefaults) {
  Workbench w;
  AppState& app = *w.app;
  EXPECT_EQ(app.sideView, SideView::explorer);
  EXPECT_EQ(app.fs, nullptr);
  EXPECT_EQ(layoutShape(app.layout), layoutShape(WorkbenchLayout::defaults()));
  // An absent layout is no fault, so unlike a broken one it leaves no log line.
  EXPECT_TRUE(w.logFrom("layout").isEmpty());
}

TEST(AppState, ABrokenStoredLayoutGivesTheDefaultsAndALogLine) {
  // Four ways to be unusable: the stored string is not JSON, its docks are a number, it holds an
  // array instead of an object, or the layout is a nested object where an encoded string is
  // expected.
  const char* broken[] = {R"({"layout":"{not json"})", R"({"layout":"{\"docks\":5}"})",
                          R"({"layout":"[1,2]"})", R"({"layout":{"docks":{}}})"};
  for (const char* prefs : broken) {
    SCOPED_TRACE(prefs);
    Workbench w{QByteArray(prefs)};
    EXPECT_EQ(layoutShape(w.app->layout), layoutShape(WorkbenchLayout::defaults()));
    const auto lines = w.logFrom("layout");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].level, LogLevel::warning);
  }
}

TEST(AppState, AStoredLayoutIsRead) {
  // Differs from the defaults in two places, a closed dock and an extra tab, so a silent fall back
  // to the defaults could not pass.
  auto saved = WorkbenchLayout::defaults();
  saved.docks[DockSide::left].open = false;
  saved.add(saved.editorGroups().first(), "welcome");
  // The layout is stored as a string that itself contains JSON, so it is encoded twice.
  JsonNode prefs = JsonNode::object({{"layout", JsonNode(saved.encode())}});
  Workbench w{writeJson(prefs).toUtf8()};
  EXPECT_EQ(w.app->layout.encode(), saved.encode());
  EXPECT_TRUE(w.logFrom("layout").isEmpty());
}

TEST(AppState, ShowMessageMapsSeverityAndSource) {
  struct Row {
    int severity;
    std::optional<QString> source;
    NoticeKind kind;
    LogLevel level;
    QString logged;
  };
  // Severity 1 is an error and 2 a warning, while 0 and 3 both become info. A source becomes the
  // notice's title and is put before the logged text with a colon, as in "clangd: Build broke".
  const Row rows[] = {
      {1, std::nullopt, NoticeKind::error, LogLevel::error, "Build broke"},
      {2, QString("clangd"), NoticeKind::warning, LogLevel::warning, "clangd: Build broke"},
      {0, std::nullopt, NoticeKind::info, LogLevel::info, "Build broke"},
      {3, QString("host"), NoticeKind::info, LogLevel::info, "host: Build broke"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.severity);
    // A fresh model for each row keeps the notice log at exactly one line.
    Workbench w;
    std::vector<Notice> got;
    QObject::connect(w.app.get(), &AppState::noticePosted, [&](const Notice& n) { got.push_back(n); });
    w.app->showMessage("Build broke", row.severity, row.source);
    EXPECT_TRUE(got.empty());  // delivered in a later loop turn
    QCoreApplication::processEvents();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind(), row.kind);
    EXPECT_EQ(got[0].title(), row.source);
    const auto lines = w.logFrom("notice");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].level, row.level);
    EXPECT_EQ(lines[0].message, row.logged);
  }
}

// The log has no level of its own for success here, so the kind is flattened to info.
TEST(AppState, ASuccessNoticeIsLoggedAsInfo) {
  Workbench w;
  w.app->notify(Notice("Saved", std::nullopt, NoticeKind::success));
  const auto lines = w.logFrom("notice");
  ASSERT_EQ(lines.size(), 1);
  EXPECT_EQ(lines[0].level, LogLevel::info);
}

TEST(AppState, StreamsDeliverLaterInPostingOrderToWhoListensThen) {
  Workbench w;
  AppState& app = *w.app;
  QStringList seen;
  app.toast("first");
  // Connected after posting but before delivery: still hears it.
  QObject::connect(&app, &AppState::noticePosted, [&](const Notice& n) { seen << "notice " + n.text(); });
  QObject::connect(&app, &AppState::focusRequested, [&](const QString& id) { seen << "focus " + id; });
  QObject::connect(&app, &AppState::revealRequested,
                   [&](const QString& p, int line) { seen << QString("reveal %1:%2").arg(p).arg(line); });
  QObject::connect(&app, &AppState::permissionProblem, [&](const QString& r) { seen << "denied " + r; });
  app.postFocusRequest("w1");
  app.postReveal("/a.c", 12);
  app.postPermissionProblem("no access");
  app.toast("second");
  EXPECT_TRUE(seen.isEmpty());
  QCoreApplication::processEvents();
  // The two notices enclose the three other signals, so delivery must keep one order across all
  // four streams and not one per signal.
  EXPECT_EQ(seen,
            QStringList({"notice first", "focus w1", "reveal /a.c:12", "denied no access", "notice second"}));
}

TEST(AppState, MsgDropsTheExceptionPrefix) {
  struct Row {
    const char* in;
    const char* out;
  };
  // The first word ending in "Exception: " is cut wherever it stands, together with its front
  // part, so "FormatException: " goes whole. In the last row "Bad: " stays, the first "Exception:
  // " goes and the second one is kept.
  const Row rows[] = {
      {"FormatException: Unexpected character", "Unexpected character"},
      {"Exception: disk full", "disk full"},
      {"disk full", "disk full"},
      {"Bad: Exception: twice Exception: x", "Bad: twice Exception: x"},
  };
  for (const Row& row : rows) EXPECT_EQ(AppState::msg(QString(row.in)), row.out) << row.in;
  EXPECT_EQ(AppState::msg(std::runtime_error("Exception: gone")), "gone");
}

TEST(AppState, SecretsTheModelHoldsAreRedactedFromTheLog) {
  Workbench w;
  run(w.settings.setAccountToken("acct-secret-123"));
  run(w.settings.setRemoteRunnerToken("runner-secret-456"));
  // A token set after the model was built is read afresh.
  run(w.settings.setGitHub("gh-secret-789", "octo", 1, "Octo", "o@example.com"));
  w.app->toast("tokens acct-secret-123 runner-secret-456 gh-secret-789 in a sentence");
  const auto lines = w.logFrom("notice");
  ASSERT_EQ(lines.size(), 1);
  for (const char* secret : {"acct-secret-123", "runner-secret-456", "gh-secret-789"})
    EXPECT_FALSE(lines[0].message.contains(secret)) << lines[0].message.toStdString();
  // Only the secrets are removed; the rest of the message must still be readable.
  EXPECT_TRUE(lines[0].message.contains("in a sentence"));
}

TEST(AppState, WhatTheLogAlreadyKeptOutStaysOut) {
  Workbench w;
  // The fixture has already built a model. It is dropped so that the credentials register their
  // redaction first and the new model is built on top of it, which would expose a model that
  // replaces the earlier redaction instead of adding to it.
  w.app.reset();
  w.credentials.redactIn(AppLog::instance());  // as the process start does
  w.build();
  run(w.settings.setAccountPending("pending-verifier-321"));
  w.app->toast("verifier pending-verifier-321 leaked");
  const auto lines = w.logFrom("notice");
  ASSERT_EQ(lines.size(), 1);
  EXPECT_FALSE(lines[0].message.contains("pending-verifier-321")) << lines[0].message.toStdString();
}

TEST(AppState, TenLayoutChangesGiveOneWriteAfterTheLast) {
  Workbench w;
  AppState& app = *w.app;
  // Changes come at 0, 10, ... 90 ms and the loop ends at 100 ms, with a final size of 109.
  for (int i = 0; i < 10; ++i) {
    app.layout.docks[DockSide::bottom].size = 100 + i;
    app.layoutChanged();
    w.timers.advance(10);
  }
  // The last change came 10 ms ago.
  w.timers.advance(AppState::kLayoutWriteDelayMs - 11);
  EXPECT_EQ(w.storedLayout(), std::nullopt);
  w.timers.advance(1);
  ASSERT_TRUE(w.storedLayout());
  EXPECT_EQ(*w.storedLayout(), app.layout.encode());
  EXPECT_EQ(w.timers.pendingCount(), 0);  // nothing else scheduled: one write
  EXPECT_EQ(w.settledChanges(), 1);       // and one notification for the whole burst
}

TEST(AppState, TheWrittenLayoutKeepsTheTerminals) {
  Workbench w;
  // The terminals are given to the fixture and not to the model's layout, so the write has to pick
  // them up itself.
  w.terminals.records = {JsonNode::object({{"key", JsonNode("t1")}, {"name", JsonNode("bash")}})};
  w.app->layoutChanged();
  w.timers.advance(AppState::kLayoutWriteDelayMs);
  ASSERT_TRUE(w.storedLayout());
  EXPECT_EQ(WorkbenchLayout::decode(w.storedLayout()).terminals, w.terminals.records);
}

TEST(AppState, AChangeOfTheGitHubSignInNotifiesOnce) {
  Workbench w;
  // Settling first takes in whatever start-up still had to announce, so the differences below
  // count only the sign-in changes.
  const int before = w.settledChanges();
  w.github.setSignedIn(true);
  EXPECT_EQ(w.settledChanges(), before + 1);
  w.github.signOut();
  EXPECT_EQ(w.settledChanges(), before + 2);
}

TEST(AppState, TheFolderSessionFollowsTheTabsOfTheWorkspace) {
  Workbench w;
  AppState& app = *w.app;
  app.fs = std::make_shared<IoFs>("/x/proj");
  app.addFileTab("/x/proj/src/a.c", "");
  // Shares the text "/x/proj" with the root, so a plain prefix comparison without the separator
  // would wrongly take it in.
  app.addFileTab("/x/proj2/b.c", "");  // beside the root, not under it
  app.addFileTab("/x/proj/README.md", "");
  // Tab 1 is the file beside the root, which makes the session's active file empty further down.
  app.activate(1);
  w.timers.advance(AppState::kSessionWriteDelayMs - 1);
  EXPECT_EQ(w.settings.sessionFor("/x/proj", "/x/proj"), std::nullopt);
  w.timers.advance(1);
  // The timer only starts the write; the stored session appears some loop turns later.
  testing_support::waitUntil([&] { return w.settings.sessionFor("/x/proj", "/x/proj").has_value(); });
  const auto session = w.settings.sessionFor("/x/proj", "/x/proj");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->files, QStringList({"/x/proj/src/a.c", "/x/proj/README.md"}));
  EXPECT_EQ(session->active, std::nullopt);  // the active file lies outside
  ASSERT_TRUE(session->layout);
  EXPECT_EQ(*session->layout, app.layout.encode());
  app.activate(2);
  w.timers.advance(AppState::kSessionWriteDelayMs);
  // A session is already stored, so waiting for its mere presence would return at once with the
  // old one. The active file is what the second write adds.
  testing_support::waitUntil([&] { return w.settings.sessionFor("/x/proj", "/x/proj")->active.has_value(); });
  EXPECT_EQ(w.settings.sessionFor("/x/proj", "/x/proj")->active, "/x/proj/README.md");
}

TEST(AppState, NoFolderSessionWithoutAWorkspace) {
  Workbench w;
  w.app->addFileTab("/x/a.c", "");
  w.timers.advance(AppState::kSessionWriteDelayMs);
  // Gives a write started by the timer its loop turn, so that its absence from the store means
  // something.
  QCoreApplication::processEvents();
  EXPECT_FALSE(w.store.contains("folderSessions"));
}
