#pragma once
// A window model over a real project folder for the plans and prompts pages: plan files on disk,
// cards on the real board, and agents played by the fake agent as a real child process.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include "../../workbench/workbench_fixture.h"
#include "../../workbench/workspace_fixture.h"
#include "agents/engine.h"
#include "agents/plans.h"
#include "agents/tasks.h"
#include "look/theme.h"
#include "support/event_loop.h"
#include "support/fake_agent.h"
#include "turns_fixture.h"
#include "support/files.h"
#include "ui/agents/agent_parts.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_paint.h"

namespace plans_test {

using testing_support::run;
using testing_support::waitUntil;

struct Project {
  Folder folder;
  Workbench w;
  AppState& app = *w.app;
  QTemporaryDir logs;
  QList<Notice> notices;
  int fakes = 0;

  ~Project() { settleTurns(app); }
  explicit Project(bool open = true) {
    QObject::connect(&app, &AppState::noticePosted, [this](const Notice& n) { notices << n; });
    if (open) run(app.openWorkspace(folder.fs()));
  }
  QStringList texts() {
    QCoreApplication::processEvents();
    QStringList out;
    for (const Notice& n : notices) out << n.text();
    return out;
  }

  // A plan file, read back by the plans.
  const MigrationPlan& plan(const QString& name, const QString& text) {
    folder.write(".velmora/plans/" + name, text.toUtf8());
    run(app.plans().load());
    const MigrationPlan* p = app.plans().byPath(".velmora/plans/" + name);
    EXPECT_NE(p, nullptr) << name.toStdString();
    return *p;
  }
  // A card of a plan's step, placed in a column without starting it.
  AgentTask& card(const QString& path, int index, TaskColumn column, const QString& agent = "claude-code") {
    const MigrationPlan* p = app.plans().byPath(path);
    EXPECT_NE(p, nullptr);
    AgentTask& task = app.tasks().create("goal", Plans::source(*p, index), p->steps[index].text, agent);
    task.column = column;
    app.tasks().changed();
    return task;
  }
  void failCheck(AgentTask& task, const QString& detail) {
    task.badges.set("done check", TaskBadge{BadgeState::fail, detail});
    app.tasks().changed();
  }

  // An agent of the catalogue played by the fake agent, made the active one; each prompt
  // answers with a line of text, or, when `holds`, keeps its turn open until it is cancelled.
  QString fakeAgent(const QString& name = "Fake", bool holds = false) {
    const int n = ++fakes;
    const QString scenario = logs.filePath(QStringLiteral("scenario-%1.json").arg(n));
    QJsonArray prompts;
    for (int i = 0; i < 4; ++i)
      prompts.append(holds ? QJsonArray{QJsonObject{{"chunks", 1}, {"text", "On it."}}, QJsonObject{{"waitCancel", true}}}
                           : QJsonArray{QJsonObject{{"chunks", 1}, {"text", "On it."}}});
    testing_support::writeFile(scenario, QJsonDocument(QJsonObject{{"prompts", prompts}}).toJson());
    auto info = std::make_shared<AgentInfo>();
    info->id = QStringLiteral("custom:fake%1").arg(n);
    info->name = name;
    info->command = QCoreApplication::applicationFilePath();
    info->args = {"--child=fake_agent", "--scenario=" + scenario, "--log=" + log(n)};
    info->routing = EditRouting::clientFs;
    info->launch = AgentLaunch::acp;
    info->connection = AgentConnection::installed;
    app.agents().agents().append(info);
    app.agents().select(info->id);
    return info->id;
  }
  QString log(int n) const { return logs.filePath(QStringLiteral("log-%1").arg(n)); }
  // The prompt texts the fake agent of that number was sent.
  QStringList prompted(int n) const {
    QStringList out;
    // Reading through the fake's own helper also links its child body into this executable.
    for (const QJsonObject& message : fake_agent::received(log(n))) {
      if (message.value("method") != "session/prompt") continue;
      for (const QJsonValue& block : message.value("params").toObject().value("prompt").toArray())
        out << block.toObject().value("text").toString();
    }
    return out;
  }
};

// Finds the first child of a type whose text-like property equals `text`.
template <typename T>
T* withLabel(QWidget* root, const QString& label) {
  for (T* w : root->findChildren<T*>())
    if (w->label() == label) return w;
  return nullptr;
}

inline QStringList pillLabels(QWidget* root) {
  QStringList out;
  for (Pill* p : root->findChildren<Pill*>()) out << p->label();
  return out;
}

inline void click(QWidget* w) {
  ASSERT_NE(w, nullptr);
  QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// Lets the coalesced refreshes of the views run.
inline void settle() {
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

}  // namespace plans_test
