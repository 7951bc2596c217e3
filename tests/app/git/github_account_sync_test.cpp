/*
 * Checks how a GitHub sign-in on one device is reconciled with the copy an account service keeps.
 * Device wires a real SettingsGitHubAccount to temporary settings and to a TestAccountService
 * whose address is a local Relay, which holds at most one token. A test prepares both sides,
 * starts a sync through syncWithAccount or by emitting changed(), then compares the device's
 * token, the relay's copy and the user id stored as the link.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "account/account_service.h"
#include "core/credentials.h"
#include "core/log.h"
#include "core/log_file_io.h"
#include "core/net_log.h"
#include "support/github/fake_github.h"
#include "git/github.h"
#include "state/preference_store.h"
#include "state/settings.h"
#include "support/event_loop.h"
#include "support/http_server.h"
#include "support/print.h"

using namespace git_test;
using testing_support::HttpRequest;
using testing_support::run;
using testing_support::waitUntil;

namespace {

// Tests write the fields directly and nothing is emitted by that, so the account learns of a
// change through changed() or an explicit call.
class TestAccountService : public AccountService {
 public:
  AccountStatus status() const override { return status_; }
  std::optional<QString> userId() const override { return user_; }
  QString serviceUrl() const override { return url_; }
  // Must match the header Relay compares with, or its answers turn into 401.
  HttpHeaders authHeaders() const override { return {{"authorization", "Bearer acct"}}; }
  AccountStatus status_ = AccountStatus::signedOut;
  std::optional<QString> user_;
  QString url_;
};

// The maker's service keeping one GitHub sign-in per user.
struct Relay {
  std::optional<QString> kept;
  bool offline = false;
  QList<QByteArray> methods;
  QList<QJsonObject> bodies;
  // Declared last because the handler uses the members above through this: they exist before the
  // first request and outlive the server. The captured pointer also means a Relay must stay where
  // it was built.
  testing_support::HttpServer server{[this](const HttpRequest& rq, testing_support::HttpResponse& rs) {
    // Noted before the offline check, so a test can wait for a request that is then refused with
    // 503.
    methods.append(rq.method);
    if (offline) return void(rs.status = 503);
    if (rq.headers.value("authorization") != "Bearer acct") return void(rs.status = 401);
    if (rq.method == "GET") {
      if (!kept) return void(rs.status = 404);
      rs.body = QJsonDocument(QJsonObject{{"token", *kept}}).toJson();
    } else if (rq.method == "PUT") {
      const QJsonObject body = QJsonDocument::fromJson(rq.body).object();
      bodies.append(body);
      kept = body["token"].toString();
      rs.status = 204;
    } else if (rq.method == "DELETE") {
      // The status is chosen before the reset; the other way round a successful removal would
      // answer 404.
      rs.status = kept ? 204 : 404;
      kept.reset();
    }
  }};
};

// Members are built in the order they are declared: the store needs the folder, the settings need
// the store and the credentials, and the account needs the settings and the log.
struct Device {
  FakeGitHub& github;
  QTemporaryDir dir;
  PreferenceStore store{dir.filePath("preferences.json")};
  MemoryCredentialStore credentials;
  Settings settings{store, credentials};
  LogFile logFile{[] { return QString(); }};
  AppLog log{logFile};
  SettingsGitHubAccount account{settings, log};
  TestAccountService service;

  Device(FakeGitHub& g, Relay& relay) : github(g) {
    service.url_ = relay.server.baseUrl();
    account.linkTo(&service);  // signed out: nothing happens yet
  }
  void signInToService(const QString& user) {
    service.status_ = AccountStatus::signedIn;
    service.user_ = user;
  }
  bool logged(const QString& text) {
    for (const auto& e : log.entries())
      if (e.message.contains(text)) return true;
    return false;
  }
};

TEST(GitHubAccountSync, SignOutWhileOfflineIsFinishedByTheNextSync) {
  FakeGitHub github;
  Relay relay;
  Device d(github, relay);
  d.signInToService("u1");
  run(d.account.useToken(github.validToken));
  EXPECT_EQ(relay.kept, github.validToken);
  EXPECT_EQ(relay.bodies.last(), (QJsonObject{{"token", github.validToken}, {"login", "octo"}}));
  EXPECT_EQ(d.settings.githubLinkedTo(), "u1");
  EXPECT_TRUE(d.account.keptWithAccount());

  relay.offline = true;
  d.account.signOut();
  // signOut() returns no task to run, so the test waits until the relay has seen the DELETE, which
  // it refuses.
  ASSERT_TRUE(waitUntil([&] { return relay.methods.contains("DELETE"); }));
  EXPECT_FALSE(d.account.signedIn());
  EXPECT_EQ(d.settings.githubUnlinkPending(), "u1");

  relay.offline = false;
  run(d.account.syncWithAccount());
  EXPECT_FALSE(relay.kept);  // removed first
  EXPECT_EQ(d.settings.githubUnlinkPending(), "");
  EXPECT_FALSE(d.account.signedIn());  // and not taken back
}

// The third and fourth rows differ in the stored link alone. With u1 linked, an empty relay means
// the sign-in was removed elsewhere, so the device signs out; without a link the local token is
// uploaded instead.
TEST(GitHubAccountSync, KeptSignInAgainstTheLocalOne) {
  struct Row {
    const char* what;
    std::optional<QString> kept;  // in the relay
    QString local;                // this device's token
    QString linkedTo;
    QString tokenAfter;
    std::optional<QString> keptAfter;
  };
  const QString good = "good-token";
  const std::vector<Row> rows = {
      {"another device's sign-in is taken", good, "", "", good, good},
      {"a different local token is replaced", good, "good-token-2", "", good, good},
      {"removed elsewhere after a link signs out", std::nullopt, good, "u1", "", std::nullopt},
      {"never linked: offered to the account", std::nullopt, good, "", good, good},
      {"a dead kept token is replaced by the local one", "dead", good, "", good, good},
      {"a dead kept token with no local sign-in is removed", "dead", "", "", "", std::nullopt},
  };
  for (const auto& row : rows) {
    FakeGitHub github;
    Relay relay;
    Device d(github, relay);
    if (!row.local.isEmpty()) {
      // The local token is entered while it is the fake's valid one, and before the relay gets its
      // copy and the service signs in, so this step cannot start the exchange under test.
      github.validToken = row.local;
      run(d.account.useToken(row.local));  // the service is signed out: nothing kept yet
    }
    github.validToken = good;
    if (!row.linkedTo.isEmpty()) run(d.settings.setGithubLinkedTo(row.linkedTo));
    relay.kept = row.kept;
    d.signInToService("u1");
    run(d.account.syncWithAccount());
    EXPECT_EQ(d.account.token(), row.tokenAfter) << row.what;
    EXPECT_EQ(relay.kept, row.keptAfter) << row.what;
    if (!row.tokenAfter.isEmpty()) {
      EXPECT_EQ(d.settings.githubLinkedTo(), "u1") << row.what;
    }
  }
}

TEST(GitHubAccountSync, AccountChangesStartOneSyncPerUser) {
  FakeGitHub github;
  Relay relay;
  relay.kept = github.validToken;
  Device d(github, relay);
  d.signInToService("u1");
  emit d.service.changed();
  ASSERT_TRUE(waitUntil([&] { return d.account.signedIn(); }));
  EXPECT_TRUE(d.logged("Signed in to GitHub as octo from the Tesselo account"));
  // Taken as a baseline, so the test does not depend on how many GETs one sync makes.
  const qsizetype gets = relay.methods.count("GET");
  emit d.service.changed();  // the same user: no second sync
  // Gives work queued by the signal a turn before the count is compared.
  QCoreApplication::processEvents();
  EXPECT_EQ(relay.methods.count("GET"), gets);

  d.service.status_ = AccountStatus::signedOut;
  d.service.user_.reset();
  emit d.service.changed();
  // An emptied link puts the device in the never-linked state of the table above, where a local
  // token is offered to an account that keeps none.
  ASSERT_TRUE(waitUntil([&] { return d.settings.githubLinkedTo().isEmpty(); }));
  EXPECT_TRUE(d.account.signedIn());  // the local sign-in stays
  EXPECT_FALSE(d.account.keptWithAccount());
}

}  // namespace
