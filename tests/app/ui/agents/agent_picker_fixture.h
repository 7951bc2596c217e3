#pragma once
// A window model with its agent components and no folder, the catalogue's states set by hand,
// detection answered by a table, and the notices it posted.
#include <QCoreApplication>
#include <QSet>
#include <QTest>
#include <QWidget>

#include "../../workbench/workbench_fixture.h"
#include "agents/engine.h"
#include "agents/tasks.h"
#include "agents/usage.h"
#include "state/notice.h"
#include "support/event_loop.h"

struct PickerWindow {
  Workbench w;
  AppState& app = *w.app;
  QList<Notice> notices;
  // Programs detection finds.
  QSet<QString> onPath;

  explicit PickerWindow(bool dark = true) {
    w.platformDark = dark;
    testing_support::run(w.settings.setThemeId(dark ? QStringLiteral("tesselo-night") : QStringLiteral("tesselo-day")));
    QObject::connect(&app, &AppState::noticePosted, [this](const Notice& n) { notices << n; });
    engine().setLookup([this](QString command) -> QCoro::Task<bool> { co_return onPath.contains(command); });
  }
  AgentEngine& engine() { return app.agents(); }
  TaskBoard& board() { return app.tasks(); }
  AgentInfo& agent(const QString& id) { return *engine().agent(id); }
  void state(const QString& id, AgentConnection c, std::optional<QString> version = std::nullopt,
             std::optional<QString> account = std::nullopt) {
    AgentInfo& a = agent(id);
    a.connection = c;
    a.version = std::move(version);
    a.account = std::move(account);
  }
  AgentInfo& addCustom(const QString& name, const QString& command) {
    CustomAgent custom{name, command, {}};
    engine().putAgent(custom.toInfo());
    return agent(custom.id());
  }
  QStringList texts() {
    QCoreApplication::processEvents();
    QStringList out;
    for (const Notice& n : notices) out << n.text();
    return out;
  }
  // A task on the board in a column, with tokens and cost, created now.
  AgentTask& task(const QString& title, const QString& agentId, TaskColumn column, qint64 tokens = 0, double cost = 0) {
    AgentTask& t = board().create(title, QStringLiteral("manual"), title, agentId);
    t.column = column;
    t.tokens = tokens;
    t.cost = cost;
    return t;
  }
};

// Clicks a widget in its middle.
inline void tap(QWidget* w) {
  ASSERT_NE(w, nullptr);
  QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}
