/*
 * Runs GitHub API calls and the device sign-in against local HTTP servers and checks what comes
 * out: values, sentences for people, request headers and stored tokens. Creating a FakeGitHub is
 * enough to lead relative API paths and sign-in requests to it, so it has to exist before the
 * first call. The sign-in tests put it together with an Account, whose waits move a manual clock
 * instead of sleeping. A test queues the token answers first, then calls startSignIn for a code
 * and finishSignIn to poll with that code, and last reads the requests, the waits and the saved
 * credentials.
 */
#include "git/github.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/clock.h"
#include "core/credentials.h"
#include "core/log.h"
#include "core/log_file_io.h"
#include "core/net_log.h"
#include "support/github/fake_github.h"
#include "state/preference_store.h"
#include "state/settings.h"
#include "support/event_loop.h"
#include "support/files.h"
#include "support/http_server.h"
#include "support/print.h"

using namespace git_test;
using testing_support::failure;
using testing_support::HttpRequest;
using testing_support::run;

namespace {

TEST(GitHubApiTest, AnswersBecomeValuesOrSentences) {
  struct Row {
    // Names the row in a failure message, since the checks below run in a loop.
    const char* what;
    int status;
    QByteArray body;
    QByteArray rateRemaining;
    // Decides more than a header: the two 404 rows differ only here, and a signed-out user is told
    // to sign in while a signed-in one is told the account can't see it.
    QString token;
    QString error;  // empty: no failure
    std::optional<int> code;
  };
  const std::vector<Row> rows = {
      {"empty 204", 204, "", "", "", "", std::nullopt},
      {"200 not JSON", 200, "<html>", "", "", "", std::nullopt},
      {"401", 401, R"({"message":"Bad credentials"})", "", "t",
       "GitHub didn't accept the sign-in. Sign in to GitHub again.", 401},
      {"403 limit", 403, R"({"message":"API rate limit exceeded"})", "0", "",
       "GitHub's request limit is used up for now. Sign in to GitHub to get a higher limit.", 403},
      {"403 other", 403, R"({"message":"Resource not accessible"})", "12", "t", "Resource not accessible",
       403},
      {"404 signed out", 404, "", "", "", "Not found. If it's a private repository, sign in to GitHub first.",
       404},
      {"404 signed in", 404, "", "", "t", "Not found, or this GitHub account can't see it.", 404},
      {"422", 422, R"({"message":"Reference already exists"})", "", "t", "Reference already exists", 422},
      {"500 without message", 500, "oops", "", "t", "GitHub answered 500.", 500},
  };
  for (const auto& row : rows) {
    testing_support::HttpServer server([&](const HttpRequest&, testing_support::HttpResponse& r) {
      r.status = row.status;
      r.body = row.body;
      // Rows without a count leave the header out altogether, so they also cover answers that say
      // nothing about the limit.
      if (!row.rateRemaining.isEmpty()) r.headers.append(qMakePair(QByteArray("x-ratelimit-remaining"), row.rateRemaining));
    });
    LoggingClient client("github");
    GitHubApi api(row.token, &client);
    try {
      const QJsonValue v = run(api.getJson(server.baseUrl() + "/x"));
      // Reached only when the call returned, so a row that expected a sentence fails here. The
      // opposite case, a throw from a row without one, fails in the catch, where the message is
      // compared with an empty string.
      EXPECT_TRUE(row.error.isEmpty()) << row.what;
      // Neither an empty body nor one that isn't JSON counts as a failure when the status is a
      // success; both come out as no value.
      EXPECT_TRUE(v.isNull() || v.isUndefined()) << row.what;
    } catch (const GitHubException& e) {
      EXPECT_EQ(e.message(), row.error) << row.what;
      EXPECT_EQ(e.statusCode(), row.code) << row.what;
    }
  }
}

TEST(GitHubApiTest, HeadersAndAddresses) {
  FakeGitHub fake;
  LoggingClient client("github");
  GitHubApi signedIn("tok", &client);
  run(signedIn.getJson("/repos/o/r"));
  GitHubApi signedOut("", &client);
  run(signedOut.getJson(fake.base() + "/api/repos/o/r"));  // a whole address is taken as it is
  // An assertion that stops the test, because the lines below index into the list.
  ASSERT_EQ(fake.requests().size(), 2);
  const auto& first = fake.requests()[0];
  EXPECT_EQ(first.target, "/api/repos/o/r");
  EXPECT_EQ(first.headers.value("accept"), "application/vnd.github+json");
  EXPECT_EQ(first.headers.value("x-github-api-version"), "2022-11-28");
  EXPECT_EQ(first.headers.value("authorization"), "Bearer tok");
  // The relative path gained its /api from the base address, and the whole address already had it.
  // A base put in front of both would show up here as a different target.
  EXPECT_EQ(fake.requests()[1].target, "/api/repos/o/r");
  // An empty token must drop the header, not send "Bearer " with nothing after it.
  EXPECT_FALSE(fake.requests()[1].headers.contains("authorization"));
}

TEST(GitHubApiTest, BlobsThroughTheApiOrTheRawHost) {
  FakeGitHub fake;
  // The path holds a blank, a # and a ?, the characters that change the meaning of an address when
  // they aren't escaped.
  const QString commit = fake.commitFiles("main", {{"dir one/a#b?.txt", "bytes"}});
  const QString sha = FakeGitHub::blobSha("bytes");
  LoggingClient client("github");
  const RepoRef repo{"o", "r", std::nullopt};

  GitHubApi withToken("tok", &client);
  EXPECT_EQ(run(withToken.blob(repo, sha, commit, "dir one/a#b?.txt")), "bytes");
  EXPECT_EQ(fake.requests().last().headers.value("accept"), "application/vnd.github.raw");
  // With a token the blob is asked for by its hash, so neither the commit nor the path shows up in
  // the target.
  EXPECT_EQ(fake.requests().last().target, "/api/repos/o/r/git/blobs/" + sha.toLatin1());

  GitHubApi without("", &client);
  EXPECT_EQ(run(without.blob(repo, sha, commit, "dir one/a#b?.txt")), "bytes");
  const auto& raw = fake.requests().last();
  // The slash stays a separator while the blank, # and ? become %20, %23 and %3F. Unescaped, the #
  // would start a fragment and the server would be asked for "a" alone.
  EXPECT_EQ(raw.target, "/raw/o/r/" + commit.toLatin1() + "/dir%20one/a%23b%3F.txt");
  EXPECT_FALSE(raw.headers.contains("authorization"));

  // The hash still names a real blob, but without a token the file is found by commit and path, so
  // a path the commit lacks gives a 404.
  EXPECT_EQ(failure(without.blob(repo, sha, commit, "missing.txt")), "Couldn't download missing.txt (404).");
}

// A sign-in over settings in a temporary folder, its token in a memory store,
// with waits that move a manual clock.
struct Account {
  // Members are built in the order they are declared and later ones take earlier ones: prefs needs
  // dir, store needs prefs, settings needs store and credentials, account needs settings and log.
  // Keep that order when adding one.
  QTemporaryDir dir;
  QString prefs = dir.filePath("preferences.json");
  PreferenceStore store{prefs};
  MemoryCredentialStore credentials;
  Settings settings{store, credentials};
  LogFile logFile{[] { return QString(); }};
  AppLog log{logFile};
  SettingsGitHubAccount account{settings, log};
  ManualClock clock;
  // The seconds of each wait, in the order asked for, so a test can check the pace of the polling.
  QList<int> waits;
  Account() {
    clock.install();
    account.setWait([this](std::chrono::seconds s) -> QCoro::Task<void> {
      waits.append(int(s.count()));
      // Time has to pass on the clock as well, or a code that is never approved would never
      // expire. The wait comes in seconds and the clock is moved in milliseconds, hence the
      // factor.
      clock.advance(s.count() * 1000);
      co_return;
    });
  }
  // Searches the log messages and the raw bytes of the preferences file. The credential store
  // isn't searched, because that is where the token belongs.
  bool tokenLeaked(const QString& token) {
    for (const auto& e : log.entries())
      if (e.message.contains(token)) return true;
    return testing_support::readFile(prefs).contains(token.toUtf8());
  }
};

TEST(GitHubSignIn, DeviceFlowPollsUntilApproved) {
  FakeGitHub fake;
  // The answers are used up in order, one to a poll, so their number also sets how many polls the
  // sign-in makes.
  fake.tokenAnswers = {QJsonObject{{"error", "authorization_pending"}}, QJsonObject{{"error", "slow_down"}},
                       QJsonObject{{"error", "slow_down"}, {"interval", 12}},
                       QJsonObject{{"access_token", fake.validToken}}};
  Account a;
  const DeviceCode code = run(a.account.startSignIn());
  EXPECT_EQ(code.userCode, "ABCD-1234");
  EXPECT_EQ(code.verificationUri, "https://example.test/device");
  EXPECT_EQ(code.interval, 5);
  const auto start = fake.requestsTo("POST", "/login/device/code");
  ASSERT_EQ(start.size(), 1);
  EXPECT_EQ(start[0].headers.value("accept"), "application/json");
  EXPECT_TRUE(start[0].body.contains(QByteArray("client_id=") + Settings::kGitHubClientId)) << start[0].body.toStdString();
  // Form encoding allows a blank to be written as %20 or as +, so both spellings pass.
  EXPECT_TRUE(start[0].body.contains("scope=repo%20read%3Auser") ||
              start[0].body.contains("scope=repo+read%3Auser"))
      << start[0].body.toStdString();

  // Pending keeps the wait at 5. The first slow_down names no interval and raises it to 10; the
  // second names 12, which replaces the 10 and isn't added to it.
  EXPECT_TRUE(run(a.account.finishSignIn(code, {})));
  EXPECT_EQ(a.waits, (QList<int>{5, 5, 10, 12}));  // slow down: +5, then the interval given
  const auto polls = fake.requestsTo("POST", "/login/oauth/access_token");
  ASSERT_EQ(polls.size(), 4);
  EXPECT_TRUE(polls[0].body.contains("device_code=dev-1"));
  EXPECT_TRUE(polls[0].body.contains("grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code"));

  EXPECT_TRUE(a.account.signedIn());
  EXPECT_EQ(a.account.login(), "octo");
  EXPECT_EQ(a.account.authorName(), "octo");  // no profile name
  // Without an address in the profile, one is made from the numeric id and the login: 42 and octo.
  EXPECT_EQ(a.account.authorEmail(), "42+octo@users.noreply.github.com");
  EXPECT_EQ(a.credentials.saved().value("githubToken"), fake.validToken);
  EXPECT_FALSE(a.tokenLeaked(fake.validToken));
}

// An interval of 0 (or one no number of seconds can be) would poll without a pause.
TEST(GitHubSignIn, AnIntervalOfNothingIsFiveSeconds) {
  struct Row {
    const char* what;
    QJsonValue interval;
    // Null stands for a slow_down that names no interval.
    QJsonValue slowDown;
    QList<int> waits;
  };
  // An interval that can't be used falls back to 5, and a slow_down with one that can't be used
  // adds 5, which gives 5, 5, 10. A day is cut to 600 seconds, and the slow_down in that row can't
  // raise it further.
  const Row rows[] = {
      {"0, then a slow-down to 0", 0, 0, {5, 5, 10}},
      {"a fraction, then one past 64 bits", 0.25, 1e300, {5, 5, 10}},
      {"a day, then none", 86400, QJsonValue(), {600, 600, 600}},
  };
  for (const Row& r : rows) {
    FakeGitHub fake;
    fake.deviceCode.insert("interval", r.interval);
    // Long enough for the last row, which waits 1800 seconds before its token comes.
    fake.deviceCode.insert("expires_in", 86400);
    QJsonObject slow{{"error", "slow_down"}};
    // Leaves the key out for a null, so that row tests a missing interval and not a null one.
    if (!r.slowDown.isNull()) slow.insert("interval", r.slowDown);
    fake.tokenAnswers = {QJsonObject{{"error", "authorization_pending"}}, slow,
                         QJsonObject{{"access_token", fake.validToken}}};
    Account a;
    const DeviceCode code = run(a.account.startSignIn());
    EXPECT_TRUE(run(a.account.finishSignIn(code, {}))) << r.what;
    EXPECT_EQ(a.waits, r.waits) << r.what;
  }
}

// The person's own OAuth client, from the setting, in both requests of the grant.
TEST(GitHubSignIn, TheClientIdComesFromTheSettings) {
  FakeGitHub fake;
  fake.tokenAnswers = {QJsonObject{{"access_token", fake.validToken}}};
  Account a;
  run(a.settings.setGithubClientId("  Iv1OwnClient0000001 "));
  const DeviceCode code = run(a.account.startSignIn());
  EXPECT_TRUE(run(a.account.finishSignIn(code, {})));
  const auto start = fake.requestsTo("POST", "/login/device/code");
  const auto polls = fake.requestsTo("POST", "/login/oauth/access_token");
  ASSERT_EQ(start.size(), 1);
  ASSERT_EQ(polls.size(), 1);
  // The & pins the end of the value: the blanks typed around the id must be gone, not encoded
  // behind it.
  EXPECT_TRUE(start[0].body.contains("client_id=Iv1OwnClient0000001&")) << start[0].body.toStdString();
  EXPECT_TRUE(polls[0].body.contains("client_id=Iv1OwnClient0000001&")) << polls[0].body.toStdString();
}

TEST(GitHubSignIn, AttemptsThatEndWithoutASignIn) {
  struct Row {
    const char* what;
    QJsonObject deviceCode;
    QList<QJsonObject> answers;
    enum { never, duringWait, duringPoll } cancelled;
    // How many times the token was asked for, which shows that the sign-in stopped at the right
    // moment and not just that it failed.
    int polls;
  };
  // Has no expires_in, so the 900 seconds in the row below are what the code falls back to.
  const QJsonObject noExpiry{{"device_code", "d"}, {"user_code", "U"}, {"interval", 300}};
  const std::vector<Row> rows = {
      {"denied", {}, {QJsonObject{{"error", "access_denied"}}}, Row::never, 1},
      {"expired token", {}, {QJsonObject{{"error", "expired_token"}}}, Row::never, 1},
      // 900 seconds at 300 a poll: the fourth round finds the time up before asking.
      {"expires after 900 s", noExpiry, {QJsonObject{{"error", "authorization_pending"}}}, Row::never, 3},
      {"closed during the wait", {}, {}, Row::duringWait, 0},
      // The grant that comes back is dropped: the user has left.
      {"closed while a poll travels", {}, {QJsonObject{{"access_token", "good-token"}}}, Row::duringPoll, 1},
  };
  for (const auto& row : rows) {
    FakeGitHub fake;
    if (!row.deviceCode.isEmpty()) fake.deviceCode = row.deviceCode;
    fake.tokenAnswers = row.answers;
    Account a;
    const DeviceCode code = run(a.account.startSignIn());
    SignInCancel cancel;
    // Set only after startSignIn has its answer; earlier, the request for the code would already
    // cancel the attempt.
    if (row.cancelled == Row::duringPoll)
      fake.override = [cancel](const HttpRequest&, testing_support::HttpResponse&) mutable {
        // This completes the lambda's copy while finishSignIn holds another, so the test relies on
        // copies sharing one state.
        cancel.complete();
        // False lets the fake go on to its usual answer, so the token does arrive after the
        // cancel.
        return false;
      };
    if (row.cancelled == Row::duringWait)
      a.account.setWait([cancel](std::chrono::seconds) mutable -> QCoro::Task<void> {
        cancel.complete();
        co_return;
      });
    // Denied, expired and cancelled attempts return false; they don't throw. The test after this
    // one has the answers that do.
    EXPECT_FALSE(run(a.account.finishSignIn(code, cancel))) << row.what;
    EXPECT_EQ(fake.requestsTo("POST", "/login/oauth/access_token").size(), row.polls) << row.what;
    EXPECT_FALSE(a.account.signedIn()) << row.what;
  }
}

TEST(GitHubSignIn, RefusalsThrowTheirSentence) {
  FakeGitHub fake;
  Account a;
  fake.tokenAnswers = {QJsonObject{{"error", "unsupported_grant_type"}, {"error_description", "Bad grant."}}};
  const DeviceCode code = run(a.account.startSignIn());
  EXPECT_EQ(failure(a.account.finishSignIn(code, {})), "Bad grant.");
  fake.tokenAnswers = {QJsonObject{{"error", "weird"}}};
  // An unknown error without a description gets the general sentence, where the one above passed
  // on GitHub's own words.
  EXPECT_EQ(failure(a.account.finishSignIn(code, {})), "GitHub sign-in failed.");
  fake.deviceCode = QJsonObject{{"error", "unauthorized_client"}};
  EXPECT_EQ(failure(a.account.startSignIn()), "GitHub didn't give a sign-in code.");
  fake.override = [](const HttpRequest&, testing_support::HttpResponse& r) {
    r.status = 502;
    r.body = "bad gateway";
    // True means the response is already filled in and the fake adds nothing to it.
    return true;
  };
  EXPECT_EQ(failure(a.account.startSignIn()), "GitHub answered 502.");
}

TEST(GitHubSignIn, PastedTokenAndSignOut) {
  FakeGitHub fake;
  fake.profile = QJsonObject{{"login", "octo"}, {"id", 42}, {"name", "Octo Cat"}, {"email", "o@example.com"}};
  Account a;
  EXPECT_EQ(failure(a.account.useToken("wrong")),
            "GitHub didn't accept the sign-in. Sign in to GitHub again.");
  EXPECT_FALSE(a.account.signedIn());
  // The token is tried before it is kept, so a refused one leaves nothing behind in the
  // credentials.
  EXPECT_TRUE(a.credentials.saved().value("githubToken").isEmpty());

  // Pasted text often brings blanks and a line break; the next check shows they are stripped
  // before the token is kept.
  run(a.account.useToken("  " + fake.validToken + "\n"));
  EXPECT_EQ(a.account.token(), fake.validToken);
  EXPECT_EQ(a.account.authorName(), "Octo Cat");
  EXPECT_EQ(a.account.authorEmail(), "o@example.com");
  EXPECT_EQ(a.account.api().token(), fake.validToken);
  EXPECT_FALSE(a.tokenLeaked(fake.validToken));

  a.account.signOut();
  // signOut isn't awaited, so the event loop has to turn until the change shows.
  EXPECT_TRUE(testing_support::waitUntil([&] { return !a.account.signedIn(); }));
  EXPECT_EQ(a.account.login(), "");
  EXPECT_EQ(a.account.api().token(), "");
  // The stored token may go later than the signed-in state, so it gets a wait of its own.
  EXPECT_TRUE(
      testing_support::waitUntil([&] { return a.credentials.saved().value("githubToken").isEmpty(); }));
}

}  // namespace
