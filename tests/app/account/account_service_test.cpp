/*
 * Drives the account service against a fake HTTP service through its whole life: restoring,
 * checking and ending a session, and signing in by browser callback, device code or link. Account
 * joins settings over a temporary folder and an in-memory credential store to the service under
 * test. The browser tests start the sign-in as a detached task, wait until the opener has recorded
 * a URL, then answer its loopback callback with curl. The host is set through a static call, so an
 * Account points it at its own fake before making the service. Tests about long waits run on a
 * manual clock.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrlQuery>

#include "account/account_platform_io.h"
#include "asynckit/async.h"
#include "account/settings_account.h"
#include "core/clock.h"
#include "core/credentials.h"
#include "core/log.h"
#include "core/log_file_io.h"
#include "state/preference_store.h"
#include "state/settings.h"
#include "support/event_loop.h"
#include "support/fake_maker_service.h"

using testing_support::FakeMakerService;
using testing_support::Outcome;
using testing_support::run;
using testing_support::track;
using testing_support::waitUntil;

namespace {

QByteArray json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }
testing_support::HttpResponse answer(int status, const QJsonObject& body) { return {status, {}, {}, json(body), 0}; }

// One window's settings and its account over the fake service.
struct Account {
  // The order of the members matters: settings is built from store and credentials, and log from
  // logFile, so each has to come after what it takes.
  FakeMakerService maker;
  QTemporaryDir dir;
  PreferenceStore store{dir.filePath("preferences.json")};
  MemoryCredentialStore credentials;
  Settings settings{store, credentials};
  LogFile logFile{[] { return QString(); }};
  AppLog log{logFile};
  std::unique_ptr<SettingsAccountService> service;
  QList<QUrl> opened;

  explicit Account(const QString& token = {}, const QString& sub = {}, const QString& name = {}) {
    // The host and the saved session are put in place before make, so the service finds both when
    // it is constructed.
    TesseloHost::set(maker.baseUrl());
    run(settings.setAccountToken(token));
    run(settings.setAccountSub(sub));
    run(settings.setAccountName(name));
    make();
  }
  // Replaces the service over the same settings, much as a restart of the program would. Tests
  // call it again after changing the host, or to see what a new start restores. The opener records
  // the URL instead of launching a browser, and reports success.
  void make() {
    service = std::make_unique<SettingsAccountService>(settings, log);
    service->setOpener([this](const QUrl& url) {
      opened.append(url);
      return true;
    });
  }
  // Starts the task without waiting for its end, so the test can play the browser while the
  // sign-in is still waiting. The shared Outcome tells later whether it is done.
  std::shared_ptr<Outcome> start(QCoro::Task<void> task) {
    auto outcome = std::make_shared<Outcome>();
    asynckit::detach(track(std::move(task), outcome), QStringLiteral("test"));
    return outcome;
  }
  // Takes the value of the first header without looking at its name; no headers give an empty
  // string.
  QString bearer() const {
    const HttpHeaders h = service->authHeaders();
    return h.isEmpty() ? QString() : QString::fromUtf8(h.first().second);
  }
};

// curl playing the browser at the loopback callback: status, headers and page.
struct Curl {
  int status = 0;
  QString headers;
  QString body;
};
// Waits with waitUntil and not with a blocking call, because the callback server runs in this same
// process and needs the event loop to answer curl.
Curl curl(const QString& url) {
  QProcess p;
  p.start("curl", {"-s", "-i", "--max-time", "10", url});
  EXPECT_TRUE(waitUntil([&] { return p.state() == QProcess::NotRunning; }));
  const QString out = QString::fromUtf8(p.readAllStandardOutput());
  Curl c;
  // The first blank line ends the headers. They are lowercased so that a test can match them
  // whatever their case, and the second word of a first line such as "http/1.1 200 ok" is the
  // status. No output at all gives status 0.
  const int split = out.indexOf("\r\n\r\n");
  c.headers = out.left(split).toLower();
  c.body = out.mid(split + 4);
  c.status = c.headers.section(' ', 1, 1).toInt();
  return c;
}

// The service picks the port and passes it on in the start URL, so the callback address has to be
// built from there.
QString callback(const QUrl& start, const QString& query) {
  const QString port = QUrlQuery(start).queryItemValue("port");
  return "http://127.0.0.1:" + port + "/callback?" + query;
}

// This fixed pair checks codeChallenge on its own, because the browser test further down uses the
// same function to compare the verifier it received with the challenge it saw.
TEST(AccountSignIn, TheChallengeIsTheS256OfTheVerifier) {
  EXPECT_EQ(SettingsAccountService::codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// Construction alone decides the state, and no request may be sent for it. A token with a name is
// enough for signedIn, a token alone gives unknown, and a name without a token counts for nothing.
TEST(AccountSession, RestoresWhatTheSettingsHold) {
  struct Case {
    const char* what;
    QString token, name;
    AccountStatus status;
    bool user;
  };
  const QList<Case> cases = {
      {"no token", "", "Ada", AccountStatus::signedOut, false},
      {"token and name: signed in at once", "t", "Ada", AccountStatus::signedIn, true},
      {"token without a name waits for the check", "t", "", AccountStatus::unknown, false},
  };
  for (const Case& c : cases) {
    Account a(c.token, "user-1", c.name);
    EXPECT_EQ(a.service->status(), c.status) << c.what;
    EXPECT_EQ(a.service->user().has_value(), c.user) << c.what;
    EXPECT_TRUE(a.maker.server.requests().isEmpty()) << c.what;
  }
}

// The keyring may answer after the window made its account: the saved session
// then arrives as a change of the settings, and is checked once it is there.
TEST(AccountSession, ASessionTheKeyringGivesLaterIsRestoredAndChecked) {
  Account a;
  run(a.settings.setAccountName("Ada"));
  run(a.settings.setAccountSub("user-1"));
  ASSERT_EQ(a.service->status(), AccountStatus::signedOut);
  // Name and sub alone left the account signed out; saving the token is what sets off the check.
  // The saved "Ada" then gives way to the name that the service answers.
  run(a.settings.setAccountToken("tesselo-token-1"));
  ASSERT_TRUE(waitUntil([&] { return a.maker.requestsTo("/api/me").size() == 1; }));
  ASSERT_TRUE(waitUntil([&] { return a.service->user() && a.service->user()->name == "Ada Lovelace"; }));
  EXPECT_EQ(a.service->status(), AccountStatus::signedIn);
  EXPECT_EQ(a.bearer(), "Bearer tesselo-token-1");
}

// Three kinds of failure have to stay apart. A 401 wipes token, sub and name; an unreachable
// service keeps the token even when there is no name to show; an error such as 500 leaves the
// session as it was.
TEST(AccountSession, RefreshKeepsOrEndsTheSessionByTheAnswer) {
  struct Case {
    const char* what;
    QString token, name;
    std::optional<int> status;  // none: the service is unreachable
    AccountStatus after;
    QString userName;  // empty: no user
    bool tokenKept;
  };
  const QList<Case> cases = {
      {"200 takes the service's user", "tesselo-token-1", "Old", 200, AccountStatus::signedIn, "Ada Lovelace", true},
      {"a name-less session learns its user", "tesselo-token-1", "", 200, AccountStatus::signedIn, "Ada Lovelace", true},
      {"401 forgets everything", "stale", "Ada", 401, AccountStatus::signedOut, "", false},
      {"offline keeps a restored session", "t", "Ada", std::nullopt, AccountStatus::signedIn, "Ada", true},
      {"offline without a name is signed out", "t", "", std::nullopt, AccountStatus::signedOut, "", true},
      {"a server error changes nothing", "t", "Ada", 500, AccountStatus::signedIn, "Ada", true},
  };
  for (const Case& c : cases) {
    Account a(c.token, "user-1", c.name);
    if (!c.status) {
      // Nothing is expected to listen on port 1, so connections fail. The service is made anew to
      // start with this host in place.
      TesseloHost::set("http://127.0.0.1:1");
      a.make();
    } else if (*c.status != 200 && *c.status != 401) {
      // For 200 and 401 no answer is forced: the fake itself accepts tesselo-token-1 and refuses
      // the token "stale".
      a.maker.meAnswer = answer(*c.status, {});
    }
    run(a.service->refresh());
    EXPECT_EQ(a.service->status(), c.after) << c.what;
    EXPECT_EQ(a.service->user() ? a.service->user()->name : QString(), c.userName) << c.what;
    EXPECT_EQ(!a.settings.accountToken().isEmpty(), c.tokenKept) << c.what;
    if (!c.tokenKept && c.status) {
      EXPECT_EQ(a.settings.accountSub(), "") << c.what;
      EXPECT_EQ(a.settings.accountName(), "") << c.what;
    }
    if (c.status == 401) {
      EXPECT_TRUE(a.service->authHeaders().isEmpty()) << c.what;
    }
  }
}

// The browser's side played by curl: an idle connection first, a callback of
// another sign-in, then the right one.
TEST(AccountSignIn, TheBrowserSignInEndsAtTheMatchingCallback) {
  Account a;
  EXPECT_TRUE(a.service->authHeaders().isEmpty());
  auto outcome = a.start(a.service->signIn());
  // The opened URL carries the port, state and challenge that the rest of the test needs, so
  // nothing can go on before the opener has run.
  ASSERT_TRUE(waitUntil([&] { return !a.opened.isEmpty(); }));
  EXPECT_EQ(a.service->status(), AccountStatus::signingIn);
  const QUrl start = a.opened.first();
  EXPECT_EQ(start.toString(QUrl::RemoveQuery), a.maker.baseUrl() + "/api/auth/start");
  const QUrlQuery query(start);
  EXPECT_EQ(query.queryItemValue("purpose"), "app");
  EXPECT_EQ(query.queryItemValue("code_challenge_method"), "S256");
  const QString state = query.queryItemValue("state");
  EXPECT_EQ(state.size(), 22);
  // A SHA-256 hash has 256 bits; at 6 bits a character, base64url without padding needs 42.7, so
  // 43 characters.
  EXPECT_EQ(query.queryItemValue("code_challenge").size(), 43);

  // This connection sends nothing and stays open, as a browser's early connection may. The
  // callbacks below have to be served while it is there.
  QTcpSocket idle;
  idle.connectToHost("127.0.0.1", query.queryItemValue("port").toUShort());
  ASSERT_TRUE(waitUntil([&] { return idle.state() == QAbstractSocket::ConnectedState; }));

  // The code is the right one and the state alone differs, so the 404 comes from the state. The
  // wait has to survive it, or the matching callback below would find no server.
  const Curl wrong = curl(callback(start, "state=other&code=auth-code-1"));
  EXPECT_EQ(wrong.status, 404);
  EXPECT_TRUE(wrong.body.contains("Sign-in didn't finish"));
  EXPECT_EQ(a.service->status(), AccountStatus::signingIn);

  const Curl right = curl(callback(start, "state=" + state + "&code=auth-code-1"));
  EXPECT_EQ(right.status, 200);
  EXPECT_TRUE(right.headers.contains("cache-control: no-store"));
  EXPECT_TRUE(right.headers.contains("content-type: text/html"));
  EXPECT_TRUE(right.body.contains("Signed in to Velmora"));

  ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
  EXPECT_EQ(a.service->status(), AccountStatus::signedIn);
  EXPECT_EQ(a.service->user(), (TesseloUser{"user-1", "Ada Lovelace"}));
  EXPECT_FALSE(a.service->error());
  EXPECT_EQ(a.bearer(), "Bearer tesselo-token-1");
  EXPECT_EQ(a.credentials.saved().value("accountToken"), "tesselo-token-1");
  EXPECT_EQ(a.settings.accountName(), "Ada Lovelace");
  // The verifier sent with the code is the one the challenge was made of.
  const auto exchanges = a.maker.requestsTo("/api/auth/token");
  // Exactly one exchange shows that the callback with the other state never got as far as the
  // token request.
  ASSERT_EQ(exchanges.size(), 1);
  const QJsonObject body = QJsonDocument::fromJson(exchanges.first().body).object();
  EXPECT_EQ(body.value("code").toString(), "auth-code-1");
  EXPECT_EQ(SettingsAccountService::codeChallenge(body.value("code_verifier").toString()),
            query.queryItemValue("code_challenge"));
  // The server is gone once the wait ended.
  QTcpSocket late;
  // connectToHost takes the socket out of UnconnectedState, so finding it back there means that
  // the port no longer accepts connections.
  late.connectToHost("127.0.0.1", query.queryItemValue("port").toUShort());
  EXPECT_TRUE(waitUntil([&] { return late.state() == QAbstractSocket::UnconnectedState; }));
}

// Each case lets a sign-in reach the browser, acts on it and expects to end signed out. Refusing
// or cancelling leaves no error text, while a failed code exchange does: the service's own message
// if there is one, otherwise a text with the status.
TEST(AccountSignIn, BrowserSignInsThatEndWithoutAToken) {
  struct Case {
    const char* what;
    std::function<void(Account&, const QUrl& start)> act;
    QString error;  // empty: none shown
  };
  const QList<Case> cases = {
      {"the browser refused the sign-in", [](Account&, const QUrl& start) {
         const QString state = QUrlQuery(start).queryItemValue("state");
         // The page still answers 200, because the state matches and the callback does belong to
         // this sign-in, even though it brings an error.
         EXPECT_EQ(curl(callback(start, "state=" + state + "&error=access_denied")).status, 200);
       }, ""},
      {"cancelled while waiting", [](Account& a, const QUrl&) { a.service->cancel(); }, ""},
      {"the service refused the code", [](Account& a, const QUrl& start) {
         // Changes the code that the fake accepts, so the auth-code-1 sent below is refused.
         a.maker.code = "another";
         const QString state = QUrlQuery(start).queryItemValue("state");
         curl(callback(start, "state=" + state + "&code=auth-code-1"));
       }, "That code isn't valid."},
      {"the service answered without a message", [](Account& a, const QUrl& start) {
         // The body is plain text and not JSON, so it holds no message to show and the error falls
         // back to the status.
         a.maker.tokenAnswer = testing_support::HttpResponse{502, {}, {}, "bad gateway", 0};
         const QString state = QUrlQuery(start).queryItemValue("state");
         curl(callback(start, "state=" + state + "&code=auth-code-1"));
       }, "The relay answered 502."},
  };
  for (const Case& c : cases) {
    Account a;
    QElapsedTimer clock;
    auto outcome = a.start(a.service->signIn());
    ASSERT_TRUE(waitUntil([&] { return !a.opened.isEmpty(); })) << c.what;
    // Started only now, so that the time taken to reach the browser does not count towards the
    // limit for cancelling.
    clock.start();
    c.act(a, a.opened.first());
    ASSERT_TRUE(waitUntil([&] { return outcome->done; })) << c.what;
    EXPECT_EQ(a.service->status(), AccountStatus::signedOut) << c.what;
    EXPECT_EQ(a.service->error().value_or(""), c.error) << c.what;
    EXPECT_TRUE(a.service->authHeaders().isEmpty()) << c.what;
    // The wait looks at the cancel flag every half second.
    if (QString(c.what).startsWith("cancelled")) {
      // With a look every 500 ms the cancel should be seen within half a second; 1500 leaves room
      // for a slow machine.
      EXPECT_LT(clock.elapsed(), 1500) << c.what;
    }
  }
}

TEST(AccountSignIn, ABrowserThatDoesNotOpenFailsTheSignIn) {
  Account a;
  a.service->setOpener([](const QUrl&) { return false; });
  // run can wait for the end here, since a browser that fails to open leaves no callback for the
  // test to play.
  run(a.service->signIn());
  EXPECT_EQ(a.service->status(), AccountStatus::signedOut);
  EXPECT_EQ(a.service->error().value_or(""), "Couldn't open your browser.");
}

TEST(AccountSignIn, TheBrowserWaitTimesOutOnTheProgramsClock) {
  ManualClock clock;
  // Installed before the account exists, so that the sign-in measures its time on this clock from
  // the start.
  clock.install();
  Account a;
  // The 300 seconds in the middle are the limit under test: at 299 the sign-in must still be
  // waiting, and one more second reaches 300 and ends it.
  a.service->setLoopbackTimes({std::chrono::milliseconds(20), std::chrono::seconds(300), std::chrono::milliseconds(10000)});
  auto outcome = a.start(a.service->signIn());
  ASSERT_TRUE(waitUntil([&] { return !a.opened.isEmpty(); }));
  clock.advance(299 * 1000);
  // Gives the sign-in a chance to see the advanced clock. Without these turns of the event loop,
  // done would be false merely because nothing had run.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 30);
  EXPECT_FALSE(outcome->done);
  clock.advance(1000);
  ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
  EXPECT_EQ(a.service->status(), AccountStatus::signedOut);
  EXPECT_EQ(a.service->error().value_or(""), "Sign-in timed out. Try again.");
}

// A token answer that does not check stores nothing: no token keeps signing
// requests for a session the views show as signed out.
TEST(AccountSignIn, AnUnreadableTokenAnswerStoresNothing) {
  struct Case {
    const char* what;
    QJsonObject body;
  };
  const QList<Case> cases = {
      {"no user", {{"token", "tesselo-token-1"}}},
      {"user without a name", {{"token", "tesselo-token-1"}, {"user", QJsonObject{{"sub", "u"}}}}},
      {"a token that is no text", {{"token", 5}, {"user", QJsonObject{{"sub", "u"}, {"name", "Ada"}}}}},
  };
  for (const Case& c : cases) {
    Account a;
    // The status is 200, so only the shape of the body can make the sign-in fail.
    a.maker.tokenAnswer = answer(200, c.body);
    auto outcome = a.start(a.service->signIn());
    ASSERT_TRUE(waitUntil([&] { return !a.opened.isEmpty(); })) << c.what;
    const QString state = QUrlQuery(a.opened.first()).queryItemValue("state");
    curl(callback(a.opened.first(), "state=" + state + "&code=auth-code-1"));
    ASSERT_TRUE(waitUntil([&] { return outcome->done; })) << c.what;
    EXPECT_EQ(a.service->status(), AccountStatus::signedOut) << c.what;
    EXPECT_TRUE(a.service->error()) << c.what;
    EXPECT_TRUE(a.service->authHeaders().isEmpty()) << c.what;
    EXPECT_EQ(a.settings.accountToken(), "") << c.what;
    // The next start does not come back signed in.
    a.make();
    // Had tesselo-token-1 been saved, the fake would accept it here and the account would come
    // back signed in.
    run(a.service->refresh());
    EXPECT_EQ(a.service->status(), AccountStatus::signedOut) << c.what;
  }
}

// The device sign-in with its waits counted on a manual clock.
struct DeviceRun {
  ManualClock clock;
  Account a;
  QList<int> waits;
  std::function<void(int poll)> beforePoll;
  DeviceRun() {
    clock.install();
    // Stands in for the real wait: it notes the seconds and moves the clock on by as much, so ten
    // minutes pass without delay. beforePoll then gets the number of waits so far, which is 1
    // ahead of the first poll, because the service waits before it asks.
    a.service->setWait([this](std::chrono::seconds s) -> QCoro::Task<void> {
      waits.append(int(s.count()));
      clock.advance(s.count() * 1000);
      if (beforePoll) beforePoll(waits.size());
      // Returns nothing, but makes the lambda a coroutine, without which it would have to return a
      // Task by itself.
      co_return;
    });
  }
};

// The list of waits is the main check. A wait comes before each poll, so two pending answers
// followed by the token make three waits, {5, 5, 5}.
TEST(AccountDeviceSignIn, PollsAtTheIntervalUntilTheAnswer) {
  const auto pending = answer(400, {{"error", "authorization_pending"}});
  const auto slow = answer(400, {{"error", "slow_down"}});
  struct Case {
    const char* what;
    QJsonObject extra;  // added to the device code answer
    QList<testing_support::HttpResponse> polls;
    bool approve;  // after the polls above, the token
    QList<int> waits;
    AccountStatus status;
    QString error;
  };
  // Two slow_down answers raise the interval from 5 to 10 and then 15, and the pending answer
  // after them keeps it at 15. The ten-minute case sets expires_in to 3600 because its two waits
  // add up to 1200 seconds, past the default limit. With expires_in 12 the clock stands at 10
  // after two waits, so a third begins, and at 15 the limit has passed.
  const QList<Case> cases = {
      {"five seconds without an interval", {}, {pending, pending}, true, {5, 5, 5}, AccountStatus::signedIn, ""},
      {"the service's interval", {{"interval", 2}}, {pending}, true, {2, 2}, AccountStatus::signedIn, ""},
      {"an interval of 0 is five seconds", {{"interval", 0}}, {pending}, true, {5, 5}, AccountStatus::signedIn, ""},
      {"an interval past 64 bits is five seconds", {{"interval", 1e300}}, {pending}, true, {5, 5},
       AccountStatus::signedIn, ""},
      {"an interval over ten minutes is ten minutes", {{"interval", 86400}, {"expires_in", 3600}}, {pending}, true,
       {600, 600},
       AccountStatus::signedIn, ""},
      {"each slow_down adds five seconds", {}, {slow, slow, pending}, true, {5, 10, 15, 15},
       AccountStatus::signedIn, ""},
      {"expired_token ends it", {}, {pending, answer(400, {{"error", "expired_token"}})}, false, {5, 5},
       AccountStatus::signedOut, "The code expired. Try again."},
      {"access_denied ends it", {}, {answer(400, {{"error", "access_denied"}})}, false, {5},
       AccountStatus::signedOut, "Sign-in was denied."},
      {"the time runs out at expires_in", {{"expires_in", 12}, {"interval", 5}}, {}, false, {5, 5, 5},
       AccountStatus::signedOut, "The code expired. Try again."},
  };
  for (const Case& c : cases) {
    DeviceRun d;
    QJsonObject code = d.a.maker.deviceCode;
    // insert replaces a key that is already there, so a case can override the fake's own values as
    // well as add new ones.
    for (auto it = c.extra.begin(); it != c.extra.end(); ++it) code.insert(it.key(), it.value());
    d.a.maker.deviceCode = code;
    d.a.maker.deviceTokenAnswers = c.polls;
    // Appended last, so that the case's own answers are used up before the token is given.
    if (c.approve) d.a.maker.deviceTokenAnswers.append(d.a.maker.signedInAnswer());
    run(d.a.service->signInWithCode());
    EXPECT_EQ(d.waits, c.waits) << c.what;
    EXPECT_EQ(d.a.service->status(), c.status) << c.what;
    EXPECT_EQ(d.a.service->error().value_or(""), c.error) << c.what;
    // However the sign-in ended, no code may be left on show.
    EXPECT_FALSE(d.a.service->pending()) << c.what;
    // The device code is a JSON object here, not a text, and each poll has to send it back just as
    // it was received.
    for (const auto& poll : d.a.maker.requestsTo("/api/device/token"))
      EXPECT_EQ(QJsonDocument::fromJson(poll.body).object().value("device_code"), QJsonObject({{"id", 7}}))
          << c.what;
  }
}

TEST(AccountDeviceSignIn, WithoutExpiryItStopsAfterTenMinutes) {
  DeviceRun d;
  run(d.a.service->signInWithCode());
  // 120 waits of 5 seconds make the 600 seconds that apply when the service names no expiry.
  EXPECT_EQ(d.waits.size(), 120);
  EXPECT_EQ(d.a.service->error().value_or(""), "The code expired. Try again.");
}

TEST(AccountDeviceSignIn, TheCodeShowsWhileItWaitsAndCancelEndsItQuietly) {
  DeviceRun d;
  std::optional<ApprovalCode> shown;
  // The code is copied during the run, because pending is empty again once the sign-in has ended.
  // Cancelling at the second wait comes before the second poll, which is why a single token
  // request is expected below.
  d.beforePoll = [&](int poll) {
    if (poll == 1) shown = d.a.service->pending();
    if (poll == 2) d.a.service->cancel();
  };
  run(d.a.service->signInWithCode());
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->userCode, "WDJB-MJHT");
  EXPECT_EQ(shown->verificationUriComplete, "https://tesselo.test/activate?code=WDJB-MJHT");
  EXPECT_EQ(d.a.service->status(), AccountStatus::signedOut);
  EXPECT_FALSE(d.a.service->error());
  EXPECT_EQ(d.a.maker.requestsTo("/api/device/token").size(), 1);
  const QJsonObject asked = QJsonDocument::fromJson(d.a.maker.requestsTo("/api/device/code").first().body).object();
  EXPECT_EQ(asked.value("purpose").toString(), "app");
  EXPECT_EQ(asked.value("name").toString(), "Velmora on " + deviceName());
}

TEST(AccountSession, SignOutForgetsTheSessionAlsoWhenTheServiceIsGone) {
  // The local session has to go in both runs; the request can be checked only where the fake is
  // there to receive it.
  for (const bool reachable : {true, false}) {
    Account a("tesselo-token-1", "user-1", "Ada");
    if (!reachable) {
      TesseloHost::set("http://127.0.0.1:1");
      a.make();
    }
    run(a.service->signOut());
    EXPECT_EQ(a.service->status(), AccountStatus::signedOut) << reachable;
    EXPECT_TRUE(a.service->authHeaders().isEmpty()) << reachable;
    EXPECT_EQ(a.settings.accountName(), "") << reachable;
    if (reachable) {
      const auto told = a.maker.requestsTo("/api/auth/logout");
      ASSERT_EQ(told.size(), 1);
      // The logout request carries the very token that is being forgotten, so the header has to be
      // taken before the settings are cleared.
      EXPECT_EQ(told.first().headers.value("authorization"), "Bearer tesselo-token-1");
    }
  }
}

// handleAuthLink tells whether the link is a sign-in link at all, not whether the sign-in worked:
// a link with another state returns true and still leaves an error.
TEST(AccountSignIn, SignInLinks) {
  struct Case {
    const char* what;
    QString link;
    // What the settings keep of an unfinished sign-in; in "s v" the first part is the state that
    // the link has to bring.
    QString pending;
    bool isSignInLink;
    AccountStatus status;
    QString error;
  };
  const QList<Case> cases = {
      {"another scheme", "http://127.0.0.1/activate/app?state=s", "s v", false, AccountStatus::signedOut, ""},
      {"another host", "https://elsewhere.test/activate/app?state=s", "s v", false, AccountStatus::signedOut, ""},
      {"no pending sign-in", "velmora://auth?state=s&code=auth-code-1", "", true, AccountStatus::signedOut, ""},
      {"the state of another sign-in", "velmora://auth?state=x&code=auth-code-1", "s v", true,
       AccountStatus::signedOut, "That sign-in link is from another sign-in. Try again."},
      {"refused in the browser", "velmora://auth?state=s&error=access_denied", "s v", true, AccountStatus::signedOut,
       ""},
      {"the matching link", "velmora://auth?state=s&code=auth-code-1", "s v", true, AccountStatus::signedIn, ""},
  };
  for (const Case& c : cases) {
    Account a;
    run(a.settings.setAccountPending(c.pending));
    EXPECT_EQ(a.service->handleAuthLink(QUrl(c.link)), c.isSignInLink) << c.what;
    // handleAuthLink may return while the code is still being exchanged, so the result can be read
    // only once signingIn is over.
    ASSERT_TRUE(waitUntil([&] { return a.service->status() != AccountStatus::signingIn; })) << c.what;
    EXPECT_EQ(a.service->status(), c.status) << c.what;
    EXPECT_EQ(a.service->error().value_or(""), c.error) << c.what;
    // A sign-in link uses up the saved sign-in whatever comes of it, even when the state is wrong,
    // so a later link cannot complete it.
    if (c.isSignInLink && !c.pending.isEmpty()) {
      EXPECT_EQ(a.settings.accountPending(), "") << c.what;
    }
  }
}

}  // namespace
