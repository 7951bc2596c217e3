// The usage page, the status item and the limit banner over the real usage book and board, the
// limits stored before the book is made, on a hand-driven clock.
#include <gtest/gtest.h>

#include <QLabel>

#include "turns_fixture.h"
#include "agent_picker_fixture.h"
#include "core/clock.h"
#include "ui/agents/agent_parts.h"
#include "ui/agents/agent_picker_parts.h"
#include "ui/agents/usage_page.h"
#include "workbench/editor_tab.h"

namespace {

using testing_support::waitUntil;

// Tuesday 4 March 2025, 09:15 local time.
const QDateTime kNow(QDate(2025, 3, 4), QTime(9, 15, 0));

// The base window is built first and the manual clock is installed in the constructor body, so
// whatever a test makes afterwards reads kNow. A test stores its limits and agent states before it
// makes the page, item or banner, since those are what the widget reads.
struct UsageWindow : PickerWindow {
  ManualClock clock{kNow};
  explicit UsageWindow(bool dark = true) : PickerWindow(dark) { clock.install(); }
  // Stores the limits as the usage book finds them when it is made.
  void limits(const QList<std::tuple<QString, QString, double, std::optional<QDateTime>>>& rows) {
    // Rows that name the same agent are merged into one entry. Three codex rows end as one
    // PlanLimits with three keys, because the entry found so far is copied, extended and set
    // again.
    InsertionOrderedMap<PlanLimits> all;
    for (const auto& [agent, key, used, resetsAt] : rows) {
      // A first row for an agent starts from an empty PlanLimits. Without the lookup, each later
      // row would replace the limits that earlier rows had gathered.
      PlanLimits of = all.find(agent) ? *all.find(agent) : PlanLimits();
      of.set(key, PlanLimit{used, resetsAt, kNow});
      all.set(agent, of);
    }
    w.settings.setAgentLimits(UsageBook::encode(all));
  }
};

// Walks the reset label over its borders. Minutes are cut, not rounded, so 3599 seconds give 59
// min and 30 seconds give 0 min. From exactly 24 hours on, the label turns from a countdown to a
// weekday and a time.
TEST(UsageLabels, ResetsCountDownThenNameTheDay) {
  ManualClock clock{kNow};
  clock.install();
  const struct {
    const char* what;
    // No value stands for a limit without a reset moment, which gives an empty label. It differs
    // from a negative value, a moment already passed, which gives "reset".
    std::optional<qint64> aheadSecs;
    const char* text;
  } cases[] = {
      {"no moment", std::nullopt, ""},
      {"passed", -1, "reset"},
      {"30 seconds", 30, "resets in 0 min"},
      {"59 minutes 59 seconds", 59 * 60 + 59, "resets in 59 min"},
      {"an hour", 3600, "resets in 1 h 0 min"},
      {"90 minutes", 90 * 60, "resets in 1 h 30 min"},
      {"23 h 59 min 59 s", 24 * 3600 - 1, "resets in 23 h 59 min"},
      {"a day", 24 * 3600, "resets Wednesday 09:15"},
      {"two days", 2 * 24 * 3600, "resets Thursday 09:15"},
      {"four days and a bit", 4 * 24 * 3600 + 14 * 3600 + 50 * 60, "resets Sunday 00:05"},
  };
  // The last case crosses midnight: Tuesday 09:15 plus four days is Saturday 09:15, and another 14
  // h 50 min leads to Sunday 00:05. The day must come from the reset moment itself, not from a
  // count of whole days.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<QDateTime> at =
        c.aheadSecs ? std::optional<QDateTime>(kNow.addSecs(*c.aheadSecs)) : std::nullopt;
    EXPECT_EQ(resets(at), QString::fromUtf8(c.text));
  }
}

TEST(UsageLabels, WeekdaysAreEnglishWhateverTheLocale) {
  ManualClock clock{kNow};
  clock.install();
  const QLocale before;
  // The default locale belongs to the whole process, so the label is made while German is set and
  // the old locale is put back before the check. Otherwise later tests would run in German.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  const QString text = resets(kNow.addDays(3));
  QLocale::setDefault(before);
  EXPECT_EQ(text, "resets Friday 09:15");
}

TEST(UsageLabels, PercentagesRoundHalvesAwayFromZero) {
  const struct {
    double used;
    int percent;
  } cases[] = {{0, 0}, {0.004, 0}, {0.005, 1}, {0.125, 13}, {0.845, 85}, {0.85, 85}, {1.04, 104}};
  // A share of 0.005 is half a percent and becomes 1, while 0.004 becomes 0. Nothing is capped at
  // 100, so 1.04 stays 104.
  for (const auto& c : cases) EXPECT_EQ(percentOf(c.used), c.percent) << c.used;
}

// One window holds an agent with cost but no limits, one with limits but no task, and one that
// isn't installed. The rows come in the order Claude, codex, gemini, and their contents show which
// of limits, cost and tokens is used.
TEST(UsagePage, AgentRowsShowLimitsOrCost) {
  UsageWindow win;
  // The limits are stored in a different order from the bars expected below: the 5-hour bar comes
  // first, then the weekly one, then the key without a name of its own.
  win.limits({{"codex", "seven_day", 0.30, kNow.addDays(2)},
              {"codex", "custom_window", 0.10, std::nullopt},
              {"codex", "five_hour", 0.87, kNow.addSecs(90 * 60)},
              {"gemini", "five_hour", 1.04, kNow.addSecs(30)},
              {"gemini", "seven_day", 0.5, kNow.addSecs(-60)}});
  win.state("claude-code", AgentConnection::installed, std::nullopt, "Max plan");
  win.state("codex", AgentConnection::signedOut);
  win.task("Claude's", "claude-code", TaskColumn::done, 12345, 0.5);
  UsagePage page(win.app);
  ASSERT_EQ(page.agentRows().size(), 3);  // gemini is not installed but has a live limit

  // Without a limit, the row falls back to the cost of the week's work. The task's 12345 tokens
  // are shortened to 12k and its 0.5 becomes $0.50.
  AgentUsageRow* claude = page.agentRows()[0];
  EXPECT_EQ(claude->account(), "Max plan");
  EXPECT_EQ(claude->tokens(), "about 12k tokens this week");
  EXPECT_EQ(claude->plain(), "$0.50 this week");
  EXPECT_TRUE(claude->bars().isEmpty());

  AgentUsageRow* codex = page.agentRows()[1];
  EXPECT_EQ(codex->account(), "Signed in in its CLI");
  // No task belongs to codex here, so its token and cost texts stay empty even though it has bars.
  EXPECT_EQ(codex->tokens(), "");
  EXPECT_EQ(codex->plain(), "");
  ASSERT_EQ(codex->bars().size(), 3);
  EXPECT_EQ(codex->bars()[0].label, "5-hour limit");
  EXPECT_EQ(codex->bars()[0].text, "87%  resets in 1 h 30 min");
  EXPECT_TRUE(codex->bars()[0].near);
  EXPECT_EQ(codex->bars()[1].label, "weekly limit");
  EXPECT_EQ(codex->bars()[1].text, "30%  resets Thursday 09:15");
  EXPECT_FALSE(codex->bars()[1].near);
  // A key with no special label is shown as it is, followed by "limit". This one has no reset
  // moment either, so its text ends after the percentage.
  EXPECT_EQ(codex->bars()[2].label, "custom_window limit");
  EXPECT_EQ(codex->bars()[2].text, "10%");

  AgentUsageRow* gemini = page.agentRows()[2];
  EXPECT_EQ(gemini->account(), "Not installed");
  ASSERT_EQ(gemini->bars().size(), 1);  // the weekly one has reset
  EXPECT_EQ(gemini->bars()[0].text, "104%  resets in 0 min");
  // The text keeps the true 104%, but the bar's fill stops at 1.0 so that it can't run past its
  // full width.
  EXPECT_DOUBLE_EQ(gemini->bars()[0].fill, 1.0);
}

// An installed agent is enough for a row, so the empty state is absent. The line about missing
// work shows at the same time, because it depends on tasks and not on agents.
TEST(UsagePage, AnAgentWithoutLimitsOrCostSaysItsCliHasNotReported) {
  UsageWindow win;
  win.state("codex", AgentConnection::installed);
  UsagePage page(win.app);
  ASSERT_EQ(page.agentRows().size(), 1);
  EXPECT_EQ(page.agentRows()[0]->plain(), "Its CLI hasn't reported a plan limit yet.");
  EXPECT_EQ(page.emptyState(), nullptr);
  EXPECT_TRUE(page.noWorkLine());
}

TEST(UsagePage, WithoutAgentsItOffersTheSetup) {
  UsageWindow win;
  UsagePage page(win.app);
  EXPECT_TRUE(page.agentRows().isEmpty());
  ASSERT_NE(page.emptyState(), nullptr);
  page.resize(800, 700);
  page.show();
  Pill* setUp = nullptr;
  // The pill is looked up by its label among the page's children. If the label changes, the
  // pointer stays null and the test stops at the next check instead of tapping nothing.
  for (Pill* p : page.findChildren<Pill*>())
    if (p->label() == "Set up an agent") setUp = p;
  ASSERT_NE(setUp, nullptr);
  EXPECT_TRUE(setUp->primary());
  // The tap is held back until the pill is visible, because showing the page and laying out its
  // children may take some turns of the event loop.
  ASSERT_TRUE(waitUntil([&] { return setUp->isVisible(); }));
  tap(setUp);
  ASSERT_NE(win.app.activeTab(), nullptr);
  EXPECT_EQ(win.app.activeTab()->id(), "settings");
}

// Tasks 1 to 32 use 100 to 3200 tokens. Sorted with the biggest first and cut at thirty rows, the
// list runs from Task 32 down to Task 3, and Tasks 2 and 1 drop out.
TEST(UsagePage, TaskRowsAreTheWeeksThirtyBiggest) {
  UsageWindow win;
  win.state("codex", AgentConnection::installed);
  AgentTask& old = win.task("Last week", "codex", TaskColumn::done, 99999);
  // This task has by far the most tokens, so it would head the list if its age of eight days were
  // not checked. The date is set before the page is made.
  old.created = kNow.addDays(-8);
  win.task("No tokens", "codex", TaskColumn::todo, 0);
  for (int i = 1; i <= 32; ++i) win.task(QStringLiteral("Task %1").arg(i), "codex", TaskColumn::working, i * 100);
  UsagePage page(win.app);
  ASSERT_EQ(page.taskRows().size(), 30);
  EXPECT_FALSE(page.noWorkLine());
  EXPECT_EQ(win.board().byId(page.taskRows().first().first)->title, "Task 32");
  EXPECT_EQ(win.board().byId(page.taskRows().last().first)->title, "Task 3");
}

// The column decides first: outside the done column the text names the state, even with one of two
// files accepted. In the done column the share of accepted files counts, with 50% still good and
// 33% bad.
TEST(UsagePage, OutcomesOfTaskRows) {
  UsageWindow win;
  const struct {
    const char* what;
    TaskColumn column;
    int changed, accepted;
    bool rejected;
    const char* text;
    UsageOutcome::Tone tone;
  } cases[] = {
      {"most accepted", TaskColumn::done, 4, 3, false, "75% accepted", UsageOutcome::Tone::good},
      {"half accepted", TaskColumn::done, 2, 1, false, "50% accepted", UsageOutcome::Tone::good},
      {"a third accepted", TaskColumn::done, 3, 1, false, "33% accepted", UsageOutcome::Tone::bad},
      {"rejected", TaskColumn::done, 3, 3, true, "0% accepted", UsageOutcome::Tone::bad},
      {"finished without changes", TaskColumn::done, 0, 0, false, "no file changes", UsageOutcome::Tone::muted},
      {"waiting", TaskColumn::todo, 0, 0, false, "to do", UsageOutcome::Tone::muted},
      {"working", TaskColumn::working, 2, 0, false, "working", UsageOutcome::Tone::muted},
      {"in review", TaskColumn::review, 2, 1, false, "needs review", UsageOutcome::Tone::muted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AgentTask& t = win.task(c.what, "codex", c.column, 500);
    t.filesChanged = c.changed;
    t.filesAccepted = c.accepted;
    // A rejection outweighs the file counts. The case with three of three files accepted still
    // reads 0% accepted once this moment is set.
    if (c.rejected) t.rejectedAt = kNow;
    std::optional<TaskUsage> usage;
    // Tasks of earlier cases stay on the same board, so the entry is found by the task's address.
    // It is looked up after the fields are set, and copied out for use after the loop.
    for (const TaskUsage& u : win.app.usage().byTask())
      if (u.task == &t) usage = u;
    ASSERT_TRUE(usage);
    const UsageOutcome outcome = usageOutcome(*usage);
    EXPECT_EQ(outcome.text, c.text);
    EXPECT_EQ(outcome.tone, c.tone);
  }
}

TEST(UsagePage, ATaskRowSelectsTheTaskAndShowsTheAgents) {
  UsageWindow win;
  AgentTask& t = win.task("Pick me", "codex", TaskColumn::review, 2000);
  UsagePage page(win.app);
  page.resize(800, 700);
  page.show();
  ASSERT_EQ(page.taskRows().size(), 1);
  // Each entry of taskRows pairs the task's id with its row widget. The tap goes to the widget,
  // and the selection is then read from the board, not from the page.
  tap(page.taskRows()[0].second);
  EXPECT_EQ(win.board().selected(), &t);
  EXPECT_TRUE(win.app.isViewShowing(ViewIds::agents));
}

// The task is added after the page was built without work, so it can appear only through a
// rebuild. The test waits for the row because the rebuild may come in a later turn of the event
// loop.
TEST(UsagePage, RebuildsOnceWhenItsModelsNotify) {
  UsageWindow win;
  win.state("codex", AgentConnection::installed);
  UsagePage page(win.app);
  EXPECT_TRUE(page.noWorkLine());
  win.task("New work", "codex", TaskColumn::working, 700);
  win.engine().notify();
  ASSERT_TRUE(waitUntil([&] { return page.taskRows().size() == 1; }));
}

TEST(UsagePage, OutsideTextsAreShownAsText) {
  UsageWindow win;
  // The text holds an image tag, a bold tag and U+202E, the character that turns the reading
  // direction around. It stands in both places where outside text enters the page: the account and
  // a task title.
  const QString hostile = QString::fromUtf8("<img src=http://example.invalid/x.png><b>bold</b> \u202Egnp.exe");
  win.state("codex", AgentConnection::installed, std::nullopt, hostile);
  win.task(hostile, "codex", TaskColumn::working, 1200);
  UsagePage page(win.app);
  page.resize(760, 600);
  page.show();
  // A QLabel guesses its format by default and would render such tags as rich text. For that
  // reason the format is checked on every label found, whatever its text.
  for (QLabel* label : page.findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
  QStringList lines;
  for (QWidget* w : page.findChildren<QWidget*>())
    if (auto* line = dynamic_cast<LineText*>(w)) lines << line->text();
  EXPECT_EQ(lines.count(hostile), 2) << lines.join("|").toStdString();  // the account and the task title
}

TEST(UsagePage, FollowsANewScheme) {
  UsageWindow win;
  win.state("codex", AgentConnection::installed);
  UsagePage page(win.app);
  // A QPointer turns null when its widget is destroyed. Waiting for that shows that the row was
  // replaced under the new theme and not merely repainted, and the size check then shows that a
  // new one took its place.
  QPointer<AgentUsageRow> before = page.agentRows().value(0);
  ASSERT_TRUE(before);
  testing_support::run(win.w.settings.setThemeId(QStringLiteral("tesselo-day")));
  win.app.notify();
  ASSERT_TRUE(waitUntil([&] { return !before; }));
  ASSERT_EQ(page.agentRows().size(), 1);
}

// Expired limits don't count, even at 95%. Among the rest the highest share wins. In the tie at
// 0.6 codex is stored first but Claude Code is shown, so the order of storing does not decide.
TEST(UsageStatusItem, ShowsTheTightestLimitOfAnyAgent) {
  const struct {
    const char* what;
    QList<std::tuple<QString, QString, double, std::optional<QDateTime>>> limits;
    std::optional<QString> agent;
    const char* text;
    bool near;
    const char* tooltip;
  } cases[] = {
      {"no limit", {}, std::nullopt, "", false, ""},
      {"only expired ones", {{"codex", "five_hour", 0.95, kNow.addSecs(-1)}}, std::nullopt, "", false, ""},
      {"the higher of two agents",
       {{"claude-code", "seven_day", 0.40, std::nullopt}, {"codex", "five_hour", 0.90, kNow.addSecs(600)}},
       "codex", "90%", true, "Codex: 90% of its 5-hour limit, resets in 10 min"},
      {"a tie goes to the earlier agent",
       {{"codex", "five_hour", 0.6, std::nullopt}, {"claude-code", "spend_limit", 0.6, std::nullopt}}, "claude-code",
       "60%", false, "Claude Code: 60% of its spend limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case gets a window of its own, because the usage book takes in the stored limits when
    // it is made.
    UsageWindow win;
    win.limits(c.limits);
    UsageStatusItem item(win.app, QFont());
    EXPECT_EQ(item.agentId(), c.agent);
    EXPECT_EQ(item.text(), QString::fromUtf8(c.text));
    EXPECT_EQ(item.near(), c.near);
    EXPECT_EQ(item.toolTip(), QString::fromUtf8(c.tooltip));
    // Compares two truths: the item has zero width exactly when it has no agent to show, so it
    // takes no room in the status bar.
    EXPECT_EQ(item.sizeHint().width() == 0, !c.agent);
  }
}

// Here the limit is stored before any agents exist. The item must stay empty and must not create
// the agents itself, which the check of hasAgents after its construction shows.
TEST(UsageStatusItem, WaitsForTheAgentsAndOpensTheUsagePage) {
  Workbench w;
  w.settings.setAgentLimits(UsageBook::encode([] {
    InsertionOrderedMap<PlanLimits> all;
    PlanLimits of;
    of.set("five_hour", PlanLimit{0.5, std::nullopt, Clock::now()});
    all.set("codex", of);
    return all;
  }()));
  UsageStatusItem item(*w.app, QFont());
  EXPECT_FALSE(w.app->hasAgents());
  EXPECT_FALSE(item.agentId());
  // Made, they notify soon (detection does as a folder opens).
  w.app->agents().notify();
  // The item was made earlier and is not touched in between, so it can pick up codex only by
  // reacting to the agents' notice.
  ASSERT_TRUE(waitUntil([&] { return item.agentId() == QString("codex"); }));
  item.resize(item.sizeHint());
  item.show();
  tap(&item);
  ASSERT_NE(w.app->activeTab(), nullptr);
  EXPECT_EQ(w.app->activeTab()->id(), "agent-usage");
}

// Each of the last three cases breaks one condition of the first: the task is done, the share is
// 0.84, or no second agent is installed. One broken condition is enough to hide the banner.
TEST(LimitBanner, ShowsOnlyNearALimitWithAnotherAgentToSwitchTo) {
  const struct {
    const char* what;
    TaskColumn column;
    double used;
    bool otherInstalled;
    bool shown;
  } cases[] = {
      {"near, another agent free", TaskColumn::working, 0.9, true, true},
      {"near, in the done column", TaskColumn::done, 0.99, true, false},
      {"below the threshold", TaskColumn::working, 0.84, true, false},
      {"no other agent found", TaskColumn::working, 0.9, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UsageWindow win;
    win.limits({{"claude-code", "five_hour", c.used, kNow.addSecs(3600)}});
    win.state("claude-code", AgentConnection::connected);
    if (c.otherInstalled) win.state("codex", AgentConnection::installed);
    AgentTask& t = win.task("Long one", "claude-code", c.column);
    LimitBanner banner(win.app, t.id);
    EXPECT_EQ(banner.shown(), c.shown);
    // A hidden banner must give up its space as well. Both the hint and the maximum height are 0,
    // so a layout can't leave a gap where it would stand.
    if (!c.shown) {
      EXPECT_EQ(banner.sizeHint().height(), 0);
      EXPECT_EQ(banner.maximumHeight(), 0);
      continue;
    }
    EXPECT_EQ(banner.text(),
              "Claude Code is at 90% of its 5-hour limit. Finish this task on Codex? It carries on from the changes so far.");
    EXPECT_EQ(banner.keepPill()->label(), "Keep Claude Code");
    EXPECT_TRUE(banner.keepPill()->quiet());
    EXPECT_EQ(banner.switchPill()->label(), "Switch to Codex");
    EXPECT_TRUE(banner.switchPill()->primary());
  }
}

TEST(LimitBanner, KeepHidesItForThisTaskAndSwitchHandsOver) {
  UsageWindow win;
  win.limits({{"claude-code", "five_hour", 0.95, std::nullopt}});
  win.state("claude-code", AgentConnection::connected);
  win.state("codex", AgentConnection::installed);
  // The handed-over card starts its agent: one that fails to start at once, so no start stays
  // waiting on a command-line tool when the test ends.
  win.agent("codex").launch = AgentLaunch::acp;
  win.agent("codex").command = QStringLiteral("/nonexistent/velmora-test-agent");
  AgentTask& kept = win.task("Kept", "claude-code", TaskColumn::working);
  AgentTask& moved = win.task("Moved", "claude-code", TaskColumn::working);
  {
    // This banner lives only in the inner block. The new one made for the same task afterwards is
    // hidden too, so the choice to keep the agent outlasts the widget. The second task, on the
    // same agent, still gets its banner.
    LimitBanner banner(win.app, kept.id);
    banner.resize(500, banner.sizeHint().height());
    banner.show();
    tap(banner.keepPill());
  }
  EXPECT_FALSE(LimitBanner(win.app, kept.id).shown());
  LimitBanner banner(win.app, moved.id);
  ASSERT_TRUE(banner.shown());
  // QWidget returns -1 from heightForWidth when the height doesn't depend on the width. In that
  // case the hint's height is used, so that the pill has a real area to tap.
  banner.resize(500, banner.heightForWidth(500) > 0 ? banner.heightForWidth(500) : banner.sizeHint().height());
  banner.show();
  tap(banner.switchPill());
  ASSERT_TRUE(waitUntil([&] { return moved.agent == "codex"; }));
  settleTurns(win.app);
}

TEST(LimitBanner, AnUnknownTaskShowsNothing) {
  UsageWindow win;
  EXPECT_FALSE(LimitBanner(win.app, "nope").shown());
}

}  // namespace
