/*
 * Checks how the plan limits that agent sessions report are collected, expired, saved and merged,
 * and how they lead to proposing another agent for a task. Most tests use Window, which joins an
 * engine, a board and a book over a preference file, and push reports in by hand under a manual
 * clock. The book listens to the engine, answers from what it holds in memory, and writes the
 * setting later or when flushed or destroyed. The last tests let fake agents run as child
 * processes, so that reports, cancelling and handing over pass through real sessions.
 */
#include "agents/usage.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/clock.h"
#include "state/preference_store.h"
#include "support/event_loop.h"
#include "support/fake_agent.h"
#include "support/print.h"
#include "tasks_fixture.h"

using git_fixture::write;
using testing_support::run;
using testing_support::waitUntil;

namespace {

// Longest wait, in milliseconds, for a step of a turn played by a child process.
constexpr int kTurnMs = 60000;

// A time in the clock's own zone, as the setting writes it.
const QDateTime kStart(QDate(2025, 3, 4), QTime(9, 15, 2, 31));

// The text of each session/prompt request in a fake agent's log, in the order received. Only the
// last block of a prompt is taken, so blocks sent ahead of it do not show up here.
QStringList prompts(const QString& log) {
  QStringList out;
  for (const QJsonObject& m : fake_agent::received(log))
    if (m.value("method").toString() == "session/prompt")
      out.append(m.value("params").toObject().value("prompt").toArray().last().toObject().value("text").toString());
  return out;
}

// One window's engine, board and book over a shared preference file.
struct Window {
  // The engine and board get stub functions that read nothing and write nothing, so the preference
  // file is all that a Window touches on disk.
  explicit Window(const QString& file) : store(file) {
    store.reload();
    AgentEngine::Functions f;
    f.read = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    f.write = [](QString, QString) -> QCoro::Task<void> { co_return; };
    f.delete_ = [](QString) -> QCoro::Task<void> { co_return; };
    f.mcp = [](QString) -> QCoro::Task<std::optional<McpServerRef>> { co_return std::nullopt; };
    engine = std::make_unique<AgentEngine>(f);
    board = std::make_unique<TaskBoard>(
        *engine, [](QStringList, QString) -> QCoro::Task<void> { co_return; },
        [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
        [](QString, QString) -> QCoro::Task<void> { co_return; });
    book = std::make_unique<UsageBook>(
        *engine, *board,
        [this]() -> std::optional<QString> {
          // Reloaded at every read, because another Window may have written the same file since.
          // Without this a save would merge with old content and lose the other's reports.
          store.reload();
          const std::optional<JsonNode> v = store.value("agentLimits");
          if (!v || !v->isString()) return std::nullopt;
          return v->string();
        },
        [this](QString text) { store.set("agentLimits", JsonNode(text)); });
  }
  // The book refers to the board and the engine, and the board to the engine, so they go in that
  // order. The book can still save while it is destroyed, which needs the store alive.
  ~Window() {
    book.reset();
    board.reset();
    engine.reset();
  }
  // A session of the agent reporting this use of a window; the book hears it at the engine's next notice.
  void report(const QString& agent, const QString& key, double used, std::optional<QDateTime> resets = {}) {
    // A lookup that comes back with another id means the agent is not known yet.
    if (engine->agent(agent)->id != agent) addAgent(agent);
    // An existing session is reused, so a later report adds to or replaces limits beside those set
    // earlier, as one running agent would do.
    AgentSession* s = nullptr;
    for (const auto& session : engine->sessions())
      if (session->agent->id == agent) s = session.get();
    if (!s) s = engine->newSession(agent, std::nullopt, false, std::nullopt);
    s->usage.limits.set(key, {used, resets});
    engine->notify();
    QCoreApplication::processEvents();
    // A second pass handles events that were posted while the first one ran.
    QCoreApplication::processEvents();
  }
  void addAgent(const QString& id, AgentConnection connection = AgentConnection::installed) {
    auto a = std::make_shared<AgentInfo>();
    a->id = id;
    // For the lower-case ids used here the name differs from the id, so the two cannot be mixed up
    // unnoticed.
    a->name = id.toUpper();
    a->connection = connection;
    engine->agents().append(a);
  }
  // Looks at the store without reloading it, so it shows what this window last read or wrote, not
  // what another has written since.
  QString saved() const {
    const std::optional<JsonNode> v = store.value("agentLimits");
    return v ? v->toString() : QString();
  }

  PreferenceStore store;
  std::unique_ptr<AgentEngine> engine;
  std::unique_ptr<TaskBoard> board;
  std::unique_ptr<UsageBook> book;
};

// Time stands still at kStart until a test advances the clock, which makes the "seen" stamps and
// expiry exact. Each test has its own directory, so no setting carries over.
class UsageTest : public testing::Test {
 protected:
  UsageTest() { clock.install(); }
  // Writes through a store of its own, so call it before opening the Windows that should find the
  // text.
  void setting(const QString& text) {
    PreferenceStore s(file());
    s.set("agentLimits", JsonNode(text));
  }
  QString file() const { return dir.filePath("preferences.json"); }

  QTemporaryDir dir;
  ManualClock clock{kStart};
};

TEST(UsageText, WindowLabels) {
  struct Case {
    const char* what;
    QString key, label;
  };
  // The first three keys have labels of their own; "plan" shows the fallback, the key followed by
  // "limit".
  for (const Case& c : {Case{"five hours", "five_hour", "5-hour limit"}, Case{"a week", "seven_day", "weekly limit"},
                        Case{"spending", "spend_limit", "spend limit"}, Case{"other", "plan", "plan limit"}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(windowLabel(c.key), c.label);
  }
}

TEST_F(UsageTest, ReadingTheSetting) {
  struct Case {
    const char* what;
    QString text;
    QString kept;  // the setting as the book would write it back
  };
  const QString seen = "\"seen\":\"2025-03-04T09:00:00.000\"";
  // Each text is decoded and encoded again, so one string shows both what was kept and its order.
  // The clock reads 09:15:02.031: a limit that reset at .030 is dropped, while one resetting at
  // exactly .031 stays. An agent left with no limits disappears too, and broken input gives an
  // empty object instead of an error.
  for (const Case& c : {
           Case{"empty", "", "{}"},
           Case{"not JSON", "{\"a\":", "{}"},
           Case{"not an object", "[1]", "{}"},
           Case{"entries in their order, a non-numeric use dropped",
                "{\"b\":{\"x\":{\"used\":0.5," + seen + "},\"y\":{\"used\":\"0.9\"}},\"a\":{\"z\":{\"used\":1," + seen +
                    "}},\"c\":3}",
                "{\"b\":{\"x\":{\"used\":0.5," + seen + "}},\"a\":{\"z\":{\"used\":1," + seen + "}}}"},
           Case{"an expired limit dropped, and its agent with it",
                "{\"a\":{\"x\":{\"used\":0.5,\"resetsAt\":\"2025-03-04T09:15:02.030\"," + seen +
                    "}},\"b\":{\"y\":{\"used\":0.5,\"resetsAt\":\"2025-03-04T09:15:02.031\"," + seen + "}}}",
                "{\"b\":{\"y\":{\"used\":0.5,\"resetsAt\":\"2025-03-04T09:15:02.031\"," + seen + "}}}"},
           Case{"a missing or unreadable seen is now, a UTC time keeps its zone",
                "{\"a\":{\"x\":{\"used\":0.25,\"resetsAt\":\"2030-01-01T00:00:00.5Z\",\"seen\":7}}}",
                "{\"a\":{\"x\":{\"used\":0.25,\"resetsAt\":\"2030-01-01T00:00:00.500Z\",\"seen\":"
                "\"2025-03-04T09:15:02.031\"}}}"},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(UsageBook::encode(UsageBook::decode(c.text)), c.kept);
  }
  EXPECT_EQ(UsageBook::encode(UsageBook::decode(std::nullopt)), "{}");
}

// Two limits tie at 0.5, and the one reported first is the tightest. Half used is far from the
// 0.85 at which near answers, and an agent nobody has reported on gives no value.
TEST_F(UsageTest, TightestNearAndExpiryWhileRunning) {
  Window w(file());
  w.report("a", "five_hour", 0.5);
  w.report("a", "seven_day", 0.5, kStart.addSecs(60));
  w.report("a", "spend_limit", 0.2);
  EXPECT_EQ(w.book->limitsOf("a").keys(), (QStringList{"five_hour", "seven_day", "spend_limit"}));
  EXPECT_EQ(w.book->tightest("a")->first, "five_hour");
  EXPECT_EQ(w.book->near("a"), std::nullopt);
  EXPECT_EQ(w.book->tightest("nobody"), std::nullopt);
  EXPECT_TRUE(w.book->savePending());

  // One second past the reset of seven_day, which was set 60 seconds after the start.
  clock.advance(61 * 1000);
  EXPECT_EQ(w.book->limitsOf("a").keys(), (QStringList{"five_hour", "spend_limit"}));
  w.book->flush();
  // The expired limit is hidden from limitsOf but is still written. Decoding drops it when the
  // setting is next read.
  EXPECT_TRUE(w.saved().contains("seven_day")) << w.saved().toStdString();
  // A report equal to the stored one is not taken in again.
  clock.advance(1000);
  w.report("a", "spend_limit", 0.2);
  // The flush above settled the earlier changes, so a pending save could only come from this
  // report. It repeats the same use a second later, and a newer time alone is not worth a write.
  EXPECT_FALSE(w.book->savePending());
  // A report whose timer has not fired is written when the window closes.
  w.report("b", "plan", 0.1);
  // Destroying the book writes what is pending at once, with no flush and no wait for the timer.
  w.book.reset();
  EXPECT_TRUE(w.saved().contains("\"b\":{\"plan\"")) << w.saved().toStdString();
}

TEST_F(UsageTest, ProposingAnotherAgent) {
  struct Case {
    const char* what;
    QList<std::pair<QString, double>> uses;  // agent -> its tightest use
    QString proposed;
  };
  // A proposal needs the task's own agent at 0.85 or more, and goes to the installed agent with
  // the lowest use, itself below 0.85. With a at 0.85 and b at 0.1, c wins because no limits count
  // as no use. With b at 0.85 and c at 0.9 nobody is left, and "missing" is not offered although
  // it has no limits either, since it is not installed.
  for (const Case& c : {
           Case{"the task's agent is not near", {{"a", 0.849}}, ""},
           Case{"an agent without limits has all the room", {{"a", 0.85}, {"b", 0.1}}, "c"},
           Case{"an agent at the limit never qualifies", {{"a", 0.9}, {"b", 0.85}, {"c", 0.9}}, ""},
           Case{"just below the limit qualifies", {{"a", 0.9}, {"b", 0.849}, {"c", 0.95}}, "b"},
           Case{"ties go to the first", {{"a", 0.9}, {"b", 0.3}, {"c", 0.3}}, "b"},
       }) {
    SCOPED_TRACE(c.what);
    QTemporaryDir own;
    Window w(own.filePath("p.json"));
    // The order of adding matters: it decides the tie between b and c at 0.3.
    for (const QString& id : QStringList{"a", "b", "c"}) w.addAgent(id);
    w.addAgent("missing", AgentConnection::notInstalled);
    for (const auto& [agent, used] : c.uses) w.report(agent, "five_hour", used);
    AgentTask& task = w.board->create("Work", "manual", "Work", QString("a"));
    const std::shared_ptr<AgentInfo> to = w.book->switchTo(task);
    EXPECT_EQ(to ? to->id : QString(), c.proposed);
    if (to) {
      // Keeping the task on its agent silences the proposal for that task, even though the agent
      // is still near its limit.
      w.book->keepOn(task);
      EXPECT_EQ(w.book->switchTo(task), nullptr);
    }
  }
}

// Both windows start from the same saved 0.2. When two saves at 09:15:04.031 it still holds that
// old value for claude-code, so it has to read the setting again and keep, for each agent and
// limit, the report seen last: the 0.6 that one wrote a second earlier.
TEST_F(UsageTest, WindowsSharingTheSettingKeepTheNewerReportOfEach) {
  setting("{\"claude-code\":{\"five_hour\":{\"used\":0.2,\"seen\":\"2025-03-04T08:00:00.000\"}}}");
  Window one(file()), two(file());
  clock.advance(1000);
  one.report("claude-code", "five_hour", 0.6);
  one.book->flush();
  clock.advance(1000);
  two.report("codex", "seven_day", 0.3);
  two.book->flush();
  const QString both =
      "{\"claude-code\":{\"five_hour\":{\"used\":0.6,\"seen\":\"2025-03-04T09:15:03.031\"}},"
      "\"codex\":{\"seven_day\":{\"used\":0.3,\"seen\":\"2025-03-04T09:15:04.031\"}}}";
  EXPECT_EQ(two.saved(), both);
  // A window's own newer report wins over what another wrote before it.
  clock.advance(1000);
  // Now both hold something the other lacks. one writes gemini while it knows no more than 0.6 for
  // claude-code; two then saves its newer 0.7 and must keep the gemini entry it finds in the file.
  two.report("claude-code", "five_hour", 0.7);
  one.report("gemini", "plan", 0.1);
  one.book->flush();
  two.book->flush();
  EXPECT_EQ(two.saved(),
            "{\"claude-code\":{\"five_hour\":{\"used\":0.7,\"seen\":\"2025-03-04T09:15:05.031\"}},"
            "\"codex\":{\"seven_day\":{\"used\":0.3,\"seen\":\"2025-03-04T09:15:04.031\"}},"
            "\"gemini\":{\"plan\":{\"used\":0.1,\"seen\":\"2025-03-04T09:15:05.031\"}}}");
}

TEST_F(UsageTest, ASettingThatCannotBeReadOrWrittenIsLoggedAndNotWrittenOver) {
  struct Case {
    const char* what;
    bool loadFails, saveFails;
    int saves;
  };
  // If the setting cannot be read again, nothing is saved, because writing blind could replace
  // what another window stored; hence zero saves. If only the write fails, it is tried once. In
  // both cases flush does not throw and the report stays available in memory.
  for (const Case& c : {Case{"re-reading fails", true, false, 0}, Case{"writing fails", false, true, 1}}) {
    SCOPED_TRACE(c.what);
    Window w(file());
    int loads = 0, saves = 0;
    w.book = std::make_unique<UsageBook>(
        *w.engine, *w.board,
        [&]() -> std::optional<QString> {
          // The first read, at construction, fails too: the book starts empty.
          if (c.loadFails || loads++ == 0) throw std::runtime_error("unreadable");
          return std::nullopt;
        },
        [&](QString) {
          ++saves;
          if (c.saveFails) throw std::runtime_error("disk full");
        });
    w.report("a", "five_hour", 0.5);
    EXPECT_NO_THROW(w.book->flush());
    EXPECT_EQ(saves, c.saves);
    EXPECT_EQ(w.book->limitsOf("a").size(), 1);
  }
}

// The first task is created one millisecond before the others, and the clock then moves by exactly
// one week. The others sit right on the edge and still count; the first is just outside, so its
// 999 tokens must not show anywhere.
TEST_F(UsageTest, TheWeeksTasksAndAgents) {
  Window w(file());
  AgentTask& old = w.board->create("Old", "manual", "Old", QString("a"));
  old.tokens = 999;
  clock.advance(1);
  AgentTask& edge = w.board->create("Edge", "manual", "Edge", QString("b"));
  edge.tokens = 10;
  edge.cost = 0.5;
  AgentTask& rejected = w.board->create("Rejected", "manual", "Rejected", QString("a"));
  rejected.tokens = 30;
  rejected.cost = 0.25;
  rejected.column = TaskColumn::done;
  rejected.filesChanged = 2;
  // The rejection makes the accept rate 0, whatever the file counts say.
  rejected.rejectedAt = kStart;
  AgentTask& half = w.board->create("Half", "manual", "Half", QString("a"));
  half.tokens = 20;
  half.column = TaskColumn::done;
  half.filesChanged = 4;
  half.filesAccepted = 2;
  AgentTask& idle = w.board->create("Idle", "manual", "Idle", QString("c"));
  clock.advance(UsageBook::kWeekSecs * 1000);

  QStringList order;
  QList<std::optional<double>> rates;
  for (const TaskUsage& row : w.book->byTask()) {
    order.append(row.task->id);
    rates.append(row.acceptRate);
  }
  // Sorted by tokens, 30, 20, 10. The idle task used none and gets no row.
  EXPECT_EQ(order, (QStringList{rejected.id, half.id, edge.id}));
  // Two of four files accepted give 0.5. The last task is not done, so it has no rate yet, which
  // is different from 0.
  EXPECT_EQ(rates, (QList<std::optional<double>>{0.0, 0.5, std::nullopt}));
  const auto agents = w.book->byAgent();
  // Agents come in the order of their first task within the week: b, then a, then c. Counting the
  // old task would have put a first. An agent whose tasks used nothing is still listed.
  EXPECT_EQ(agents.keys(), (QStringList{"b", "a", "c"}));
  // 30 + 20 tokens, and 0.25 from the one task that has a cost.
  EXPECT_EQ(*agents.find("a"), (std::pair<qint64, double>{50, 0.25}));
  EXPECT_EQ(*agents.find("c"), (std::pair<qint64, double>{0, 0.0}));
  (void)idle;
}

// Agents played by the fake agent as real children.
class UsageWithAgentsTest : public TasksFixture {
 protected:
  UsageWithAgentsTest() {
    // Written before the repository is set up, so an agent's later write to a.txt edits an
    // existing file, while b.txt and c.txt are new.
    write(dir.filePath("a.txt"), "one\n");
    git_fixture::init(dir.path());
    // The setting is a plain member here, so a test can look at the saved text without a
    // preference file.
    book = std::make_unique<UsageBook>(
        *engine, *board, [this]() { return setting; }, [this](QString text) { setting = text; });
    run(board->load());
  }
  // The book may save on its way out, so it goes while the setting, the board and the engine still
  // exist.
  ~UsageWithAgentsTest() override { book.reset(); }

  // One scripted step that sends a usage update. The rate limit inside _meta is what becomes a
  // plan limit: rateLimitType is the key it is listed under, and resetsAt is in seconds since the
  // epoch.
  static QJsonObject usageStep(double utilization, qint64 resetsAt) {
    return {{"update", QJsonObject{{"sessionUpdate", "usage_update"},
                                   {"used", 1000},
                                   {"size", 200000},
                                   {"cost", QJsonObject{{"amount", 0.5}, {"currency", "USD"}}},
                                   {"_meta", QJsonObject{{"_claude/rateLimit",
                                                          QJsonObject{{"utilization", utilization},
                                                                      {"rateLimitType", "five_hour"},
                                                                      {"resetsAt", double(resetsAt)}}}}}}}};
  }

  std::optional<QString> setting;
  std::unique_ptr<UsageBook> book;
};

TEST_F(UsageWithAgentsTest, TheAgentsRateLimitReportsMakeItNearAtEightyFivePercent) {
  // An hour ahead of the real time, so the limit does not expire during the test.
  const qint64 resets = QDateTime::currentSecsSinceEpoch() + 3600;
  // Each inner array is one turn, so the second report is sent only when the task is started
  // again.
  const QString agent = fakeAgent({QJsonArray{usageStep(0.849, resets)}, QJsonArray{usageStep(0.85, resets)}});
  AgentTask& task = board->create("Work", "manual", "Work", agent);
  run(board->start(task));
  ASSERT_TRUE(waitUntil([&] { return book->limitsOf(agent).size() == 1; }, kTurnMs));
  // Copied, since the second turn replaces the stored limit.
  const PlanLimit first = *book->limitsOf(agent).find("five_hour");
  EXPECT_EQ(first.used, 0.849);
  EXPECT_EQ(first.resetsAt, QDateTime::fromSecsSinceEpoch(resets));
  EXPECT_EQ(book->near(agent), std::nullopt);

  run(board->start(task, QString("more")));
  ASSERT_TRUE(waitUntil([&] { return book->near(agent).has_value(); }, kTurnMs));
  EXPECT_EQ(book->near(agent)->first, "five_hour");
  EXPECT_EQ(book->near(agent)->second.used, 0.85);
  // Saves now instead of waiting for the book's timer.
  book->flush();
  ASSERT_TRUE(setting);
  const auto stored = UsageBook::decode(setting);
  EXPECT_EQ(stored.find(agent)->find("five_hour")->used, 0.85);
}

TEST_F(UsageWithAgentsTest, HandingOverABusyCardCancelsItsTurnAndTheNewAgentCarriesOn) {
  const qint64 resets = QDateTime::currentSecsSinceEpoch() + 3600;
  // The first agent reports 0.9, writes two files and then holds its turn open until it is
  // cancelled, so the card is surely busy when it is handed over. The second agent holds its turn
  // open in the same way.
  const QString tired = fakeAgent({QJsonArray{usageStep(0.9, resets), writeStep("a.txt", "half\n"),
                                              writeStep("b.txt", "b\n"), QJsonObject{{"waitCancel", true}}}},
                                  "Tired");
  const QString fresh =
      fakeAgent({QJsonArray{writeStep("c.txt", "c\n"), QJsonObject{{"waitCancel", true}}}}, "Fresh");
  (*std::find_if(engine->agents().begin(), engine->agents().end(), [&](auto& a) { return a->id == fresh; }))
      ->connection = AgentConnection::installed;
  AgentTask& task = board->create("Finish the job", "manual", "Finish", tired);
  auto started = std::make_shared<testing_support::Outcome>();
  // Tracked, not awaited: this turn ends only when it is cancelled, and the test has to act in the
  // meantime.
  auto running = testing_support::track(board->start(task), started);
  ASSERT_TRUE(waitUntil([&] { return engine->drafts().contains("b.txt") && book->near(tired); }, kTurnMs));
  ASSERT_TRUE(task.session->busy);
  // Turning down b.txt before the handover shows that the new agent hears only of changes still
  // waiting for review.
  run(engine->decide(*engine->drafts().find("b.txt"), ChangeState::rejected));
  ASSERT_EQ(book->switchTo(task) ? book->switchTo(task)->id : QString(), fresh);
  // Keeps the old session alive after the task has moved to a new one, so that the end of its turn
  // can still be seen.
  const std::shared_ptr<AgentSession> before = task.session;

  auto handed = std::make_shared<testing_support::Outcome>();
  auto handing = testing_support::track(book->handOver(task, fresh), handed);
  // The draft of c.txt proves that the new agent's turn is under way while handOver is still
  // running.
  ASSERT_TRUE(waitUntil([&] { return engine->drafts().contains("c.txt"); }, kTurnMs));
  EXPECT_EQ(task.agent, fresh);
  ASSERT_TRUE(task.session);
  EXPECT_NE(task.session, before);
  ASSERT_TRUE(waitUntil([&] { return !before->busy; }, kTurnMs));
  // The cancelled turn's end does not move the card the new agent works on.
  EXPECT_EQ(task.column, TaskColumn::working);
  // The new turn waits for a cancel too, and handOver finishes only after it gets one.
  run(engine->cancel(task.session.get()));
  ASSERT_TRUE(waitUntil([&] { return handed->done; }, kTurnMs));
  EXPECT_EQ(handed->errorText(), "");
  EXPECT_FALSE(fake_agent::request(fake_agent::received(logs.filePath("log-1")), "session/cancel").isEmpty());
  QStringList proposed;
  for (const ProposedFilePtr& f : task.proposed) proposed.append(f->path);
  // What the first agent had proposed by the handover, the rejected b.txt included.
  EXPECT_EQ(proposed, (QStringList{"a.txt", "b.txt"}));
  // Exactly one prompt reaches the new agent. It names the first agent, repeats the task and lists
  // a.txt alone, because b.txt was rejected.
  EXPECT_EQ(prompts(logs.filePath("log-2")),
            QStringList{"Tired started this task and stopped near its plan's limit; carry on from where it got to."
                        "\n\nThe task:\nFinish the job\n\nIts changes so far, waiting for review: a.txt. Read them "
                        "first and build on them.\n\nFinish the task, then stop."});
  ASSERT_TRUE(waitUntil([&] { return started->done && task.column == TaskColumn::review; }, kTurnMs));
  // The remaining changes come from both agents, one file each; the rejected b.txt is not among
  // them.
  EXPECT_EQ(run(board->changedFiles(task)), (QStringList{"a.txt", "c.txt"}));
}

}  // namespace
