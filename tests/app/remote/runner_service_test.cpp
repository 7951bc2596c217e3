// The runner list and the runners API, against a fake of the service.
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include "remote_fixture.h"
#include "support/fake_runners_api.h"

using testing_support::FakeRunnersApi;
using testing_support::waitUntil;

namespace {

struct Service : RemoteWorld {
  FakeRunnersApi api;
  std::unique_ptr<RunnerService> runners;
  int notified = 0;
  // The rows and the address must be in place before the RunnerService is made, since a signed-in
  // account gets its list without a further call. Waiting for both rows keeps that first listing
  // apart from the test's own calls, so an answer put into api.next later goes to the call it is
  // meant for.
  explicit Service(AccountStatus status = AccountStatus::signedIn) {
    account.url = api.baseUrl();
    account.set(status);
    api.runners = {FakeRunnersApi::runner("r1", "box"), FakeRunnersApi::runner("r2", "lab", false, false)};
    runners = std::make_unique<RunnerService>(account, settings);
    QObject::connect(runners.get(), &Notifier::changed, [this] { ++notified; });
    // The account counts as changed once the service is made.
    if (status == AccountStatus::signedIn) {
      EXPECT_TRUE(waitUntil([&] { return runners->runners().size() == 2; }));
    }
  }
};

}  // namespace

TEST(RunnerInfo, ReadsARecordAsTheServiceSendsIt) {
  const RunnerInfo own = RunnerInfo::fromJson(FakeRunnersApi::runner("r1", "box"));
  EXPECT_EQ(own.os, "linux");
  EXPECT_EQ(own.arch, "x64");
  EXPECT_TRUE(own.isOwner);
  EXPECT_TRUE(own.shareable);
  EXPECT_TRUE(own.online);
  EXPECT_FALSE(own.docker());
  const RunnerInfo shared = RunnerInfo::fromJson(FakeRunnersApi::runner("r2", "lab", false, false));
  EXPECT_FALSE(shared.isOwner);
  EXPECT_EQ(shared.ownerName, "Ada");
  // Only id and name have to be there; a field left out, such as shares, falls back to a default.
  const RunnerInfo bare = RunnerInfo::fromJson(QJsonObject{{"id", "x"}, {"name", "y"}, {"online", 1}, {"mode", "docker"}});
  EXPECT_FALSE(bare.online);  // only JSON true is online
  EXPECT_TRUE(bare.docker());
  EXPECT_EQ(bare.shares, 0);
  EXPECT_EQ(bare.ownerName, "");
}

TEST(RunnerInfo, RefusesRecordsWithoutTextIdsOrWithWrongTypes) {
  // A field that may be missing must still have the right type when it is there: the bare record
  // above reads without os, but os as a number is refused.
  const QList<QPair<const char*, QJsonObject>> cases{
      {"no id", {{"name", "y"}}},
      {"a numeric id", {{"id", 4}, {"name", "y"}}},
      {"no name", {{"id", "x"}}},
      {"a numeric os", {{"id", "x"}, {"name", "y"}, {"os", 3}}},
  };
  for (const auto& [what, record] : cases) {
    SCOPED_TRACE(what);
    EXPECT_THROW(RunnerInfo::fromJson(record), std::runtime_error);
  }
}

TEST(RunnerService, ListsTheRunnersInTheServicesOrderAndSelectsTheStoredOne) {
  Service s;
  EXPECT_EQ(s.runners->runners()[0].name, "box");
  EXPECT_EQ(s.runners->runners()[1].name, "lab");
  EXPECT_FALSE(s.runners->loading());
  EXPECT_FALSE(s.runners->selected());
  // select stores the id in the settings, and selected() then gives the listed runner with that
  // id. With nothing selected, launcher() gives nothing.
  s.runners->select(QStringLiteral("r2"));
  EXPECT_EQ(s.settings.runTarget(), "r2");
  ASSERT_TRUE(s.runners->selected());
  EXPECT_EQ(s.runners->selected()->name, "lab");
  s.runners->select(std::nullopt);
  EXPECT_EQ(s.settings.runTarget(), "");
  EXPECT_FALSE(s.runners->launcher(std::nullopt));
}

TEST(RunnerService, SignedOutTheStoredTargetWaitsUntilSigningInListsItAgain) {
  Service s(AccountStatus::signedOut);
  // The id is stored while signed out, but selected(), launcher() and shell() need a listed runner
  // and give nothing. Signing in fills the list and the id finds its row with no new select;
  // signing out empties the list and leaves the setting alone.
  testing_support::run(s.settings.setRunTarget(QStringLiteral("r1")));
  EXPECT_FALSE(s.runners->selected());
  EXPECT_FALSE(s.runners->launcher(QStringLiteral("w")));
  EXPECT_FALSE(s.runners->shell(QStringLiteral("w")));
  s.account.set(AccountStatus::signedIn);
  ASSERT_TRUE(waitUntil([&] { return s.runners->selected().has_value(); }));
  auto launcher = s.runners->launcher(QStringLiteral("w"));
  ASSERT_TRUE(launcher);
  EXPECT_EQ(launcher->label(), "box");
  EXPECT_EQ(launcher->workspace(), "w");
  const std::optional<RemoteShell> offer = s.runners->shell(std::nullopt);
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->label, "box");
  s.account.set(AccountStatus::signedOut);
  ASSERT_TRUE(waitUntil([&] { return s.runners->runners().isEmpty(); }));
  EXPECT_EQ(s.settings.runTarget(), "r1");
}

TEST(RunnerService, AFailedRefreshKeepsTheRowsAndTellsWhy) {
  Service s;
  // api.next answers one request only, so the second refresh gets the normal list and clears the
  // error. The leading "Exception: " of the message is cut before it is shown.
  s.api.next = testing_support::HttpResponse{500, {}, {}, R"({"message":"Exception: The service is down."})"};
  testing_support::run(s.runners->refresh());
  EXPECT_EQ(s.runners->runners().size(), 2);
  EXPECT_EQ(s.runners->error(), "The service is down.");
  testing_support::run(s.runners->refresh());
  EXPECT_FALSE(s.runners->error());
}

TEST(RunnerService, ARecordThatDoesNotReadFailsTheWholeRefresh) {
  Service s;
  s.api.runners.append(QJsonObject{{"id", "r3"}});
  testing_support::run(s.runners->refresh());
  // Two rows would also fit a refresh that skips the bad record, as r1 and r2 still read; the
  // error is what shows that the refresh failed as a whole.
  EXPECT_EQ(s.runners->runners().size(), 2);
  EXPECT_TRUE(s.runners->error());
}

TEST(RunnerService, WhatAFailedCallSays) {
  struct Case {
    const char* what;
    testing_support::HttpResponse answer;
    QString error;
  };
  // The service's own words are shown only when the body is a JSON object with a text message. A
  // number, an HTML page and an array fall back to the status, such as 502 for the page.
  const QList<Case> cases{
      {"a message", {409, {}, {}, R"({"message":"That name is taken."})"}, "That name is taken."},
      {"a message that is not text", {400, {}, {}, R"({"message":5})"}, "The relay answered 400."},
      {"not JSON", {502, {}, {}, "<html>bad gateway</html>"}, "The relay answered 502."},
      {"an array", {500, {}, {}, "[]"}, "The relay answered 500."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Service s;
    s.api.next = c.answer;
    EXPECT_EQ(testing_support::failure(s.runners->rename(s.runners->runners()[0], "new")), c.error);
  }
}

TEST(RunnerService, ARefusedTokenMakesTheAccountCheckAgainFirst) {
  Service s;
  int rechecks = 0;
  s.runners->setAccountRecheck([&]() -> QCoro::Task<void> {
    ++rechecks;
    co_return;
  });
  // The token goes stale after the list is loaded, so the invite is the call that is refused. The
  // recheck has run by the time the failure arrives, and just once.
  s.account.token = QStringLiteral("stale");
  EXPECT_EQ(testing_support::failure(s.runners->invite(s.runners->runners()[0])), "Sign in with Tesselo again.");
  EXPECT_EQ(rechecks, 1);
}

TEST(RunnerService, RunnerIdsGoIntoAddressesAsOneSegment) {
  Service s;
  RunnerInfo odd = s.runners->runners()[0];
  // The slashes become %2F, ? becomes %3F and # becomes %23, so the id cannot add path segments, a
  // query or a fragment. The dots stay, but with no bare slash after them they do not form a
  // parent segment. The preset 204 answers for an id that is not among the fake's rows.
  odd.id = QStringLiteral("../x/y?z#w");
  s.api.next = testing_support::HttpResponse{204, {}, {}, {}};
  testing_support::run(s.runners->rename(odd, "n"));
  EXPECT_TRUE(s.api.calls.contains("PATCH /api/runners/..%2Fx%2Fy%3Fz%23w")) << s.api.calls.join("\n").toStdString();
}

TEST(RunnerService, RemovingTheSelectedRunnerClearsTheTargetAndAnotherLeavesIt) {
  Service s;
  s.runners->select(QStringLiteral("r1"));
  // r2 goes while r1 is the target, so only the list changes. Removing r1 must also clear the
  // target, or the setting would name a runner that is gone.
  testing_support::run(s.runners->remove(s.runners->runners()[1]));
  EXPECT_EQ(s.settings.runTarget(), "r1");
  EXPECT_EQ(s.runners->runners().size(), 1);
  testing_support::run(s.runners->remove(s.runners->runners()[0]));
  EXPECT_EQ(s.settings.runTarget(), "");
  EXPECT_TRUE(s.runners->runners().isEmpty());
  EXPECT_TRUE(s.api.calls.contains("DELETE /api/runners/r2"));
}

TEST(RunnerService, AcceptsAnInviteLinkOrABareCode) {
  // Both texts come down to the code abc: white space around the link is trimmed and its last path
  // segment is used. The joined runner is already in the list when acceptInvite completes.
  for (const QString& text : {QStringLiteral("  https://example.invalid/invite/abc \n"), QStringLiteral("abc")}) {
    SCOPED_TRACE(text.toStdString());
    Service s;
    s.api.invites.insert("abc", FakeRunnersApi::runner("r9", "friend's", true, false));
    const RunnerInfo joined = testing_support::run(s.runners->acceptInvite(text));
    EXPECT_EQ(joined.name, "friend's");
    EXPECT_EQ(joined.ownerName, "Ada");
    EXPECT_EQ(s.runners->runners().size(), 3);
  }
}

TEST(RunnerService, SharesInvitesAndTokensReadTheirAnswers) {
  Service s;
  const RunnerInfo box = s.runners->runners()[0];
  // The slash in u/1 has to be sent as %2F, or the address of the share would have one segment too
  // many.
  s.api.shares.insert("r1", {QJsonObject{{"sub", "u/1"}, {"name", "Bo"}}, QJsonObject{{"sub", "u2"}, {"name", "Cy"}}});
  const QList<RunnerShare> people = testing_support::run(s.runners->shares(box));
  ASSERT_EQ(people.size(), 2);
  EXPECT_EQ(people[0].sub, "u/1");
  EXPECT_EQ(people[1].name, "Cy");
  testing_support::run(s.runners->removeShare(box, "u/1"));
  EXPECT_TRUE(s.api.calls.contains("DELETE /api/runners/r1/shares/u%2F1"));
  EXPECT_EQ(testing_support::run(s.runners->shares(box)).size(), 1);
  EXPECT_EQ(testing_support::run(s.runners->invite(box)), "https://example.invalid/invite/code-r1");
  const AddRunnerToken token = testing_support::run(s.runners->newToken());
  EXPECT_TRUE(token.sh.contains("one-time"));
  EXPECT_TRUE(token.ps1.contains("one-time"));
}

TEST(RunnerService, ARelayStatusTurnsARunnerOfflineWithoutARefresh) {
  Service s;
  s.account.url = s.relay.baseUrl();  // the relay lives elsewhere in this test
  // With the runner off the open gets no answer and stays pending, while its connection carries
  // the status frames. The drop at the end completes it, so no task is left waiting.
  s.relay.runnerOn = false;
  auto pending = start(s.runners->connection().open("r1", "run", JsonNode::object()));
  ASSERT_TRUE(waitUntil([&] { return s.relay.clientConnected(); }));
  const int before = s.notified;
  s.relay.status("r1", false);
  ASSERT_TRUE(waitUntil([&] { return !s.runners->runners()[0].online; }));
  EXPECT_GT(s.notified, before);
  s.relay.status("nobody", true);
  ASSERT_TRUE(waitUntil([&] { return s.notified > before + 1; }));
  s.relay.drop();
  ASSERT_TRUE(waitUntil([&] { return pending.done(); }));
}
