// The pocket inbox against the loopback relay and against a scripted client:
// what a window mirrors, the answers it applies (and only its own), the
// other devices' items, the back-off, and stopping with a listing held.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "account/account_service.h"
#include "agents/pocket_inbox.h"
#include "asynckit/async.h"
#include "support/child.h"
#include "support/event_loop.h"
#include "support/fake_agent.h"
#include "support/fake_pocket_relay.h"
#include "tasks_fixture.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

const QString kKey = QStringLiteral("key1");

// A signed-in account whose client reaches the relay.
class RelayAccount : public AccountService {
 public:
  RelayAccount(QString base, QByteArray token) : base_(std::move(base)), token_(std::move(token)) {}
  AccountStatus status() const override { return status_; }
  QString serviceUrl() const override { return base_; }
  HttpHeaders authHeaders() const override { return {{"authorization", "Bearer " + token_}}; }
  LoggingClient* client() override { return &client_; }
  AccountStatus status_ = AccountStatus::signedIn;

 private:
  QString base_;
  QByteArray token_;
  LoggingClient client_{QStringLiteral("account")};
};

// Waits that the test ends by hand, in any order.
struct ManualWaits {
  struct Pending {
    int ms;
    asynckit::SharedCompletion<void> done;
  };
  QList<Pending> pending;
  QList<int> asked;
  PocketInbox::Wait wait() {
    return [this](int ms) -> QCoro::Task<void> {
      asynckit::SharedCompletion<void> done;
      pending.append({ms, done});
      asked.append(ms);
      co_await done.wait();
    };
  }
  int count(int ms) const {
    int n = 0;
    for (const Pending& p : pending) n += p.ms == ms;
    return n;
  }
  // Ends the first wait of that length.
  bool end(int ms) {
    for (qsizetype i = 0; i < pending.size(); ++i)
      if (pending[i].ms == ms) {
        Pending p = pending.takeAt(i);
        p.done.complete();
        return true;
      }
    return false;
  }
};

// A relay client whose listings the test answers.
class ScriptedApi : public PocketApi {
 public:
  QCoro::Task<PocketListing> list(qint64 since) override {
    sinces.append(since);
    if (failLists) throw PocketError("inbox list: 500");
    asynckit::SharedCompletion<PocketListing> next;
    listing = next;
    PocketListing out = co_await next.wait();
    co_return out;
  }
  QCoro::Task<void> put(PocketItem item) override {
    puts.append(item);
    co_return;
  }
  QCoro::Task<void> remove(QString id) override {
    removes.append(id);
    co_return;
  }
  QCoro::Task<bool> answer(QString id, QString option, QString) override {
    answers.append({id, option});
    co_return false;
  }
  void abort() override {
    ++aborts;
    if (!listing.isDone()) listing.fail(std::make_exception_ptr(PocketError("aborted")));
  }
  void reply(QList<PocketItem> items, qint64 version) { listing.complete({std::move(items), version}); }

  bool failLists = false;
  asynckit::SharedCompletion<PocketListing> listing;
  QList<qint64> sinces;
  QList<PocketItem> puts;
  QStringList removes;
  QList<std::pair<QString, QString>> answers;
  int aborts = 0;
};

class PocketTest : public TasksFixture {
 protected:
  PocketTest() { git_fixture::init(folder); }
  ~PocketTest() override {
    if (inbox && inbox->running()) run(inbox->stop());
    // Waits and listings still pending end, so their coroutines finish instead of leaking.
    for (ManualWaits::Pending& p : waits.pending) p.done.complete();
    if (api) api->abort();
    if (inbox) EXPECT_TRUE(waitUntil([&] { return inbox->settled(); }));
    inbox.reset();
  }

  void makeInbox(PocketInbox::ApiProvider api) {
    inbox = std::make_unique<PocketInbox>(
        *engine, *board, std::move(api), [] { return QStringLiteral("Laptop"); }, kKey,
        [] { return QStringLiteral("proj"); });
  }
  void overRelay() {
    account = std::make_unique<RelayAccount>(relay.baseUrl(), relay.token);
    makeInbox([this] { return RelayPocketApi::forAccount(*account); });
  }
  void scripted() {
    api = std::make_shared<ScriptedApi>();
    makeInbox([this] { return api; });
    inbox->setWait(waits.wait());
  }

  // A permission request waiting in a session that has no driver.
  std::pair<AgentPermission*, asynckit::SharedCompletion<std::optional<PermissionAnswer>>> ask(
      const QString& command, const QString& title = "Run a command") {
    AgentSession* s = engine->newSession("claude-code", std::nullopt, false, std::nullopt);
    auto item = std::make_shared<AgentPermission>();
    item->command = command;
    item->title = title;
    s->items.append(item);
    asynckit::SharedCompletion<std::optional<PermissionAnswer>> done;
    engine->registerPermission(s, item.get(), done);
    engine->notify();
    return {item.get(), done};
  }
  AgentTask& reviewCard(const QString& title) {
    AgentTask& card = board->create(title, "manual", title);
    card.column = TaskColumn::review;
    board->changed();
    return card;
  }

  testing_support::FakePocketRelay relay;
  std::unique_ptr<RelayAccount> account;
  std::shared_ptr<ScriptedApi> api;
  ManualWaits waits;
  std::unique_ptr<PocketInbox> inbox;
};

QCoro::Task<std::optional<PermissionAnswer>> answerOf(
    asynckit::SharedCompletion<std::optional<PermissionAnswer>> done) {
  co_return co_await done.wait();
}

QJsonObject ownItem(const testing_support::FakePocketRelay& relay) {
  for (const QJsonObject& i : relay.items)
    if (i.value("id").toString().startsWith(kKey + "-")) return i;
  return {};
}

}  // namespace

TEST(PocketItem, ReadsTheRelaysItemsAndRefusesWrongTypes) {
  struct Case {
    const char* what;
    const char* json;
    std::optional<PocketItem> expected;  // none: the listing fails
  };
  PocketItem plain;
  plain.id = "7";
  plain.kind = "null";
  PocketItem full{"a",     "review", "Phone", "p",
                  "Codex", "T",      "d",     {{"accept", "Accept", "primary"}, {"x", "null", ""}},
                  "accept"};
  const QList<Case> cases = {
      {"a number id in its text form, a missing kind as null, empty answer is none",
       R"({"id": 7, "answer": ""})", plain},
      {"every field; an option that is no object is skipped", R"({"id":"a","kind":"review","device":"Phone",
        "project":"p","agent":"Codex","title":"T","detail":"d","options":[{"id":"accept","label":"Accept",
        "tone":"primary"},{"id":"x"},5],"answer":"accept","answered_by":"Phone","created":17})",
       full},
      {"an answer that is a number", R"({"id":"a","answer":3})", std::nullopt},
      {"answered_by that is a list", R"({"id":"a","answered_by":[]})", std::nullopt},
      {"created that is a text", R"({"id":"a","created":"now"})", std::nullopt},
  };
  for (const Case& c : cases) {
    const QJsonValue v = QJsonDocument::fromJson(c.json).object();
    if (c.expected) {
      EXPECT_EQ(PocketItem::fromJson(v), *c.expected) << c.what;
    } else {
      EXPECT_THROW(PocketItem::fromJson(v), PocketError) << c.what;
    }
  }
  PocketItem out = full;
  out.options = PocketItem::reviewOptions();
  EXPECT_EQ(
      out.toJson(),
      R"({"kind":"review","device":"Phone","project":"p","agent":"Codex","title":"T","detail":"d","options":)"
      R"([{"id":"accept","label":"Accept","tone":"primary"},{"id":"reject","label":"Reject","tone":"danger"}]})");
}

TEST(PocketListingRead, MissingPartsCountAsNoneAndWrongTypesFail) {
  struct Case {
    const char* what;
    const char* body;
    int items;  // -1: fails
    qint64 version;
  };
  const QList<Case> cases = {
      {"empty object", "{}", 0, 0},
      {"items that are no objects are skipped, version truncated",
       R"({"items":[1,{"id":"a"}],"version":4.7})", 1, 4},
      {"items of the wrong type", R"({"items":{"id":"a"}})", -1, 0},
      {"version of the wrong type", R"({"version":"3"})", -1, 0},
      {"no JSON", "<html>", -1, 0},
      {"a list, not an object", "[]", -1, 0},
  };
  for (const Case& c : cases) {
    if (c.items < 0) {
      EXPECT_THROW(RelayPocketApi::parseListing(c.body), PocketError) << c.what;
      continue;
    }
    const PocketListing l = RelayPocketApi::parseListing(c.body);
    EXPECT_EQ(l.items.size(), c.items) << c.what;
    EXPECT_EQ(l.version, c.version) << c.what;
  }
}

TEST_F(PocketTest, TheRelayClientPutsListsAnswersAndRemovesWithTheAccountsBearer) {
  account = std::make_unique<RelayAccount>(relay.baseUrl(), relay.token);
  std::shared_ptr<PocketApi> client = RelayPocketApi::forAccount(*account);
  ASSERT_TRUE(client);
  PocketItem item{
      "k-1/x y", "permission", "Laptop", "proj", "Claude", "T", "d", PocketItem::permissionOptions(), {}};
  run(client->put(item));
  ASSERT_EQ(relay.items.size(), 1);
  EXPECT_EQ(relay.items[0].value("id").toString(), "k-1/x y");
  EXPECT_EQ(relay.requestsWith("PUT").value(0).target, "/api/agent-inbox/k-1%2Fx%20y");
  EXPECT_EQ(relay.requestsWith("PUT").value(0).headers.value("content-type"), "application/json");

  const PocketListing l = run(client->list(0));
  EXPECT_EQ(l.version, 1);
  ASSERT_EQ(l.items.size(), 1);
  EXPECT_EQ(l.items[0].options, PocketItem::permissionOptions());
  EXPECT_EQ(relay.requestsWith("GET").value(0).target, "/api/agent-inbox?since=0&wait=25");

  EXPECT_TRUE(run(client->answer("k-1/x y", "deny", "Phone")));
  EXPECT_EQ(relay.items[0].value("answer").toString(), "deny");
  EXPECT_FALSE(run(client->answer("gone", "deny", "Phone")));
  run(client->remove("k-1/x y"));
  EXPECT_TRUE(relay.items.isEmpty());

  relay.listAnswer = testing_support::HttpResponse{500, {}, {}, "oops", 0};
  EXPECT_EQ(testing_support::failure(client->list(3)), "inbox list: 500");
  relay.listAnswer = testing_support::HttpResponse{200, {}, {}, R"({"items":[{"id":"a","answer":true}]})", 0};
  EXPECT_EQ(testing_support::failure(client->list(3)), "inbox item: answer is not a text");
  relay.putStatus = 503;
  EXPECT_EQ(testing_support::failure(client->put(item)), "inbox put: 503");

  account->status_ = AccountStatus::signedOut;
  EXPECT_FALSE(RelayPocketApi::forAccount(*account));
}

TEST_F(PocketTest, AllowFromAnotherDeviceFulfilsTheFakesRequestOnce) {
  const QJsonObject toolCall{
      {"toolCallId", "c1"},
      {"title", "Run make"},
      {"kind", "execute"},
      {"rawInput", QJsonObject{{"command", "make deploy TOKEN=ghp_abcdefghijklmnopqrstuvwxyz0123456789"}}}};
  const QJsonArray options{QJsonObject{{"optionId", "y"}, {"kind", "allow_once"}},
                           QJsonObject{{"optionId", "always"}, {"kind", "allow_always"}},
                           QJsonObject{{"optionId", "n"}, {"kind", "reject_once"}}};
  const QString agent = fakeAgent({QJsonArray{QJsonObject{
      {"request", "session/request_permission"},
      {"params", QJsonObject{{"sessionId", "fake-1"}, {"toolCall", toolCall}, {"options", options}}}}}});
  engine->setRules(AgentRules::defaults());
  AgentSession* s = engine->newSession(agent, std::nullopt, false, std::nullopt);
  auto outcome = std::make_shared<testing_support::Outcome>();
  auto turn = testing_support::track(engine->sendTo(s, "go", {}), outcome);
  overRelay();
  inbox->start();

  ASSERT_TRUE(waitUntil([&] { return !ownItem(relay).isEmpty(); }));
  const QJsonObject put = ownItem(relay);
  EXPECT_EQ(put.value("kind").toString(), "permission");
  EXPECT_EQ(put.value("agent").toString(), "Fake");
  EXPECT_EQ(put.value("device").toString(), "Laptop");
  const QByteArray stored = QJsonDocument(put).toJson();
  EXPECT_FALSE(stored.contains("ghp_")) << stored.toStdString();
  EXPECT_FALSE(stored.contains(relay.token)) << stored.toStdString();
  EXPECT_TRUE(put.value("detail").toString().startsWith("make deploy TOKEN=")) << stored.toStdString();

  ASSERT_TRUE(relay.answer(put.value("id").toString(), "allow"));
  ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
  EXPECT_EQ(outcome->errorText(), "");
  const QJsonObject chosen = fake_agent::answerTo(fake_agent::received(logs.filePath("log-1")), 1000)
                                 .value("result")
                                 .toObject()
                                 .value("outcome")
                                 .toObject();
  EXPECT_EQ(chosen.value("optionId").toString(), "y");
  // The applied item leaves the relay, and nothing of this window is listed as another device's.
  EXPECT_TRUE(waitUntil([&] { return ownItem(relay).isEmpty(); }));
  EXPECT_TRUE(inbox->items().isEmpty());
}

TEST_F(PocketTest, AnswersMapToThePermissionsAnswers) {
  struct Case {
    const char* what;
    QString answer;
    PermissionAnswer expected;
  };
  const QList<Case> cases = {{"allow", "allow", PermissionAnswer::allowOnce},
                             {"always", "always", PermissionAnswer::allowAlways},
                             {"deny", "deny", PermissionAnswer::deny},
                             {"any other text denies", "Allow", PermissionAnswer::deny}};
  scripted();
  inbox->start();
  for (const Case& c : cases) {
    auto [permission, done] = ask("ls");
    ASSERT_TRUE(waitUntil([&] { return waits.count(PocketInbox::kSyncDelayMs) == 1; })) << c.what;
    waits.end(PocketInbox::kSyncDelayMs);
    ASSERT_TRUE(waitUntil([&] { return !inbox->mine().isEmpty(); })) << c.what;
    const QString id = inbox->mine().value(0);
    PocketItem answered{id, "permission", "", "", "", "", "", {}, c.answer};
    run(inbox->apply({answered}));
    ASSERT_TRUE(done.isDone()) << c.what;
    EXPECT_EQ(run(answerOf(done)), c.expected) << c.what;
    EXPECT_TRUE(inbox->mine().isEmpty()) << c.what;
    EXPECT_EQ(api->removes.last(), id) << c.what;
  }
}

// Every streamed chunk notifies the engine; a wait that started over at each
// one would keep a waiting permission from the phone while an agent streams.
TEST_F(PocketTest, ABurstOfChangesSyncsOnceAtMostTheDelayAfterItsFirst) {
  scripted();
  inbox->start();
  ASSERT_EQ(waits.count(PocketInbox::kSyncDelayMs), 1);
  ask("make test");
  for (int i = 0; i < 20; ++i) {
    engine->notify();
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(waits.count(PocketInbox::kSyncDelayMs), 1);
  EXPECT_EQ(waits.asked.count(PocketInbox::kSyncDelayMs), 1);
  ASSERT_TRUE(waits.end(PocketInbox::kSyncDelayMs));
  ASSERT_TRUE(waitUntil([&] { return api->puts.size() == 1; }));
  EXPECT_EQ(api->puts[0].detail, "make test");
  // The next change starts the next wait.
  engine->notify();
  ASSERT_TRUE(waitUntil([&] { return waits.count(PocketInbox::kSyncDelayMs) == 1; }));
}

TEST_F(PocketTest, FailedListingsBackOffDoublingToSixtySecondsAndASuccessStartsOver) {
  scripted();
  api->failLists = true;
  inbox->start();
  QList<int> backOffs;
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(waitUntil([&] {
      for (const auto& p : waits.pending)
        if (p.ms != PocketInbox::kSyncDelayMs) return true;
      return false;
    }));
    for (const auto& p : waits.pending)
      if (p.ms != PocketInbox::kSyncDelayMs) backOffs.append(p.ms);
    waits.end(backOffs.last());
  }
  EXPECT_EQ(backOffs, QList<int>({1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000}));
  api->failLists = false;
  ASSERT_TRUE(waitUntil([&] { return !api->listing.isDone() && api->sinces.size() == 9; }));
  api->reply({}, 1);
  ASSERT_TRUE(waitUntil([&] { return api->sinces.size() == 10; }));
  api->failLists = true;
  api->reply({}, 1);
  ASSERT_TRUE(waitUntil([&] { return waits.count(1000) == 1; }));
}

TEST_F(PocketTest, ALowerVersionPutsEveryItemAnewAndAppliesNothing) {
  scripted();
  inbox->start();
  auto [permission, done] = ask("ls");
  waits.end(PocketInbox::kSyncDelayMs);
  ASSERT_TRUE(waitUntil([&] { return api->puts.size() == 1; }));
  const QString id = inbox->mine().value(0);
  run(inbox->received({}, 9));
  EXPECT_EQ(inbox->version(), 9);
  PocketItem foreign{"other-1", "permission", "Phone", "", "", "", "", {}, {}};
  PocketItem answered{id, "permission", "", "", "", "", "", {}, "allow"};
  run(inbox->received({answered, foreign}, 2));
  EXPECT_EQ(inbox->version(), 2);
  ASSERT_EQ(api->puts.size(), 2);
  EXPECT_EQ(api->puts[1].id, id);
  EXPECT_FALSE(done.isDone());
  EXPECT_TRUE(inbox->items().isEmpty());
}

TEST_F(PocketTest, OnlyOtherDevicesOpenItemsAreListedAndAnsweringDropsOneAtOnce) {
  scripted();
  inbox->start();
  const QList<PocketItem> listed = {
      {kKey + "-x-p1", "permission", "", "", "", "", "", {}, {}},
      {kKey + "-x-abc-t1", "review", "", "", "", "", "", {}, {}},
      {"other-1", "permission", "Phone", "", "", "", "", {}, {}},
      {"other-2", "permission", "Phone", "", "", "", "", {}, "allow"},
  };
  run(inbox->apply(listed));
  ASSERT_EQ(inbox->items().size(), 1);
  EXPECT_EQ(inbox->items()[0].id, "other-1");
  // The relay refuses, yet the item is gone from the list.
  EXPECT_FALSE(run(inbox->answer(inbox->items()[0], "allow")));
  EXPECT_EQ(api->answers.value(0), std::make_pair(QString("other-1"), QString("allow")));
  EXPECT_TRUE(inbox->items().isEmpty());
}

TEST_F(PocketTest, ReviewCardsCarryTheirChangesAndBadgesAndABusyOneIsTakenBack) {
  scripted();
  AgentTask& one = reviewCard("One file");
  auto pending = std::make_shared<ProposedFile>();
  pending->path = "a.txt";
  auto done = std::make_shared<ProposedFile>();
  done->path = "b.txt";
  done->state = ChangeState::accepted;
  one.proposed = {pending, done};
  one.badges.set("tests", {BadgeState::fail, ""});
  one.badges.set("lint", {BadgeState::pass, ""});
  AgentTask& two = reviewCard("Two files");
  auto second = std::make_shared<ProposedFile>();
  second->path = "c.txt";
  two.proposed = {pending, second};
  AgentTask& tree = reviewCard("In a worktree");
  tree.place = TaskPlace::worktree;
  tree.badges.set("checks", {BadgeState::running, ""});
  AgentTask& none = reviewCard("Nothing");
  inbox->start();
  waits.end(PocketInbox::kSyncDelayMs);
  ASSERT_TRUE(waitUntil([&] { return api->puts.size() == 4; }));
  struct Case {
    const char* what;
    QString title;
    QString detail;
  };
  const QList<Case> cases = {
      {"one pending of two drafts, badges in order", "One file",
       "1 file changed · tests failed · lint passed"},
      {"two pending", "Two files", "2 files changed"},
      {"a worktree card without drafts", "In a worktree", "Changes in a worktree · checks running"},
      {"nothing at all", "Nothing", ""}};
  for (qsizetype i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(api->puts[i].title, cases[i].title) << cases[i].what;
    EXPECT_EQ(api->puts[i].detail, cases[i].detail) << cases[i].what;
    EXPECT_EQ(api->puts[i].kind, "review") << cases[i].what;
    EXPECT_EQ(api->puts[i].options, PocketItem::reviewOptions()) << cases[i].what;
  }
  EXPECT_TRUE(api->puts[0].id.startsWith(kKey + "-" + PocketInbox::processTag() + "-"));
  EXPECT_TRUE(api->puts[0].id.endsWith("-" + one.id));

  // Its agent works again: the card is taken off the relay at the next sync.
  none.session = std::shared_ptr<AgentSession>(
      engine->newSession("claude-code", std::nullopt, false, std::nullopt), [](AgentSession*) {});
  none.session->busy = true;
  board->changed();
  ASSERT_TRUE(waitUntil([&] { return waits.count(PocketInbox::kSyncDelayMs) == 1; }));
  waits.end(PocketInbox::kSyncDelayMs);
  ASSERT_TRUE(waitUntil([&] { return api->removes.size() == 1; }));
  EXPECT_TRUE(api->removes[0].endsWith("-" + none.id));
  EXPECT_EQ(api->puts.size(), 4);
}

TEST_F(PocketTest, StopAbortsTheHeldListingAndDropsOneThatEndsLater) {
  scripted();
  AgentTask& card = reviewCard("Held");
  inbox->start();
  waits.end(PocketInbox::kSyncDelayMs);
  ASSERT_TRUE(waitUntil([&] { return api->puts.size() == 1 && api->sinces.size() == 1; }));
  const QString id = api->puts[0].id;
  // A client that cannot abort: its listing ends after the stop with an accept.
  asynckit::SharedCompletion<PocketListing> held = api->listing;
  api->listing = {};
  run(inbox->stop());
  EXPECT_EQ(api->aborts, 1);
  EXPECT_EQ(api->removes, QStringList{id});
  held.complete({{{id, "review", "", "", "", "", "", {}, "accept"}}, 5});
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(card.column, TaskColumn::review);
  EXPECT_EQ(inbox->version(), 0);
  EXPECT_EQ(api->sinces.size(), 1);

  // A restart puts the card again under the same id.
  inbox->start();
  waits.end(PocketInbox::kSyncDelayMs);
  ASSERT_TRUE(waitUntil([&] { return api->puts.size() == 2; }));
  EXPECT_EQ(api->puts[1].id, id);
}

TEST_F(PocketTest, StopEndsAListingTheRelayHoldsForEver) {
  relay.endless = true;
  overRelay();
  inbox->start();
  ASSERT_TRUE(waitUntil([&] { return relay.held() == 1; }));
  run(inbox->stop());
  EXPECT_TRUE(waitUntil([&] { return relay.held() == 0; }));
  EXPECT_EQ(relay.requestsWith("GET").size(), 1);
}

TEST_F(PocketTest, AnAcceptFromThePhoneAcceptsTheCardOverTheRelay) {
  overRelay();
  AgentTask& card = reviewCard("Ship it");
  inbox->start();
  ASSERT_TRUE(waitUntil([&] { return !ownItem(relay).isEmpty(); }));
  EXPECT_EQ(ownItem(relay).value("title").toString(), "Ship it");
  ASSERT_TRUE(relay.answer(ownItem(relay).value("id").toString(), "accept"));
  ASSERT_TRUE(waitUntil([&] { return card.column == TaskColumn::done; }));
  EXPECT_TRUE(waitUntil([&] { return relay.items.isEmpty(); }));
}

// A second window process of the same installation: same key, its own request.
VELMORA_TEST_CHILD(pocket_window) {
  const QString base = qEnvironmentVariable("POCKET_RELAY");
  QTemporaryDir dir;
  AgentEngine::Functions f;
  f.read = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
  f.write = [](QString, QString) -> QCoro::Task<void> { co_return; };
  f.delete_ = [](QString) -> QCoro::Task<void> { co_return; };
  f.run = [&](QString, QString line) { return CommandRun::start(line, dir.path()); };
  f.mcp = [](QString) -> QCoro::Task<std::optional<McpServerRef>> { co_return std::nullopt; };
  AgentEngine engine(f);
  engine.setRoot(dir.path());
  TaskBoard board(
      engine, [](QStringList, QString) -> QCoro::Task<void> { co_return; },
      [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
      [](QString, QString) -> QCoro::Task<void> { co_return; });
  RelayAccount account(base, "relay-token");
  PocketInbox inbox(
      engine, board, [&] { return RelayPocketApi::forAccount(account); },
      [] { return QStringLiteral("Desk"); }, kKey, [] { return QStringLiteral("proj"); });
  AgentSession* s = engine.newSession("claude-code", std::nullopt, false, std::nullopt);
  auto item = std::make_shared<AgentPermission>();
  item->command = "child command";
  s->items.append(item);
  asynckit::SharedCompletion<std::optional<PermissionAnswer>> done;
  engine.registerPermission(s, item.get(), done);
  inbox.start();
  ASSERT_TRUE(waitUntil([&] { return done.isDone(); }));
  EXPECT_EQ(run(answerOf(done)), PermissionAnswer::deny);
  run(inbox.stop());
  EXPECT_TRUE(waitUntil([&] { return inbox.settled(); }));
}

TEST_F(PocketTest, ASecondWindowProcessWithTheSameKeyAppliesOnlyItsOwnItems) {
  overRelay();
  auto [permission, done] = ask("parent command");
  inbox->start();
  auto child = testing_support::ChildProcess::of(
      "pocket_window", testing_support::envWith({{"POCKET_RELAY", relay.baseUrl()}}));
  const auto idOf = [&](const QString& detail) {
    for (const QJsonObject& i : relay.items)
      if (i.value("detail").toString() == detail) return i.value("id").toString();
    return QString();
  };
  ASSERT_TRUE(
      waitUntil([&] { return !idOf("parent command").isEmpty() && !idOf("child command").isEmpty(); }));
  EXPECT_NE(idOf("parent command"), idOf("child command"));
  ASSERT_TRUE(relay.answer(idOf("parent command"), "allow"));
  ASSERT_TRUE(waitUntil([&] { return done.isDone(); }));
  EXPECT_EQ(run(answerOf(done)), PermissionAnswer::allowOnce);
  // The child is still waiting for its own: the allow was not its to apply.
  ASSERT_FALSE(idOf("child command").isEmpty());
  EXPECT_FALSE(relay.item(idOf("child command"))->contains("answer"));
  ASSERT_TRUE(relay.answer(idOf("child command"), "deny"));
  // The relay lives in this process: keep serving until the child ends.
  EXPECT_TRUE(waitUntil([&] { return !child->running(); }));
  const testing_support::ChildResult result = child->wait(30000);
  EXPECT_TRUE(result.ok()) << result.output.toStdString();
}
