#pragma once
// A window with a folder open and a task board filled by hand, for the board views' tests:
// cards are made through the board and then set to the state a test needs.
#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include "support/files.h"
#include "turns_fixture.h"
#include "../../workbench/workbench_fixture.h"
#include "../../workbench/workspace_fixture.h"
#include "agents/engine.h"
#include "agents/pocket_inbox.h"
#include "agents/tasks.h"
#include "support/event_loop.h"
#include "ui/kit/drag_controller.h"
#include "workbench/app_state.h"

struct BoardWindow {
  Folder folder;
  Workbench w;
  AppState& app = *w.app;
  QStringList toasts;

  ~BoardWindow() { settleTurns(app); }
  explicit BoardWindow(bool dark = true, bool open = true) {
    if (!dark) {
      w.platformDark = false;
      testing_support::run(w.settings.setFollowSystemTheme(true));
    }
    QObject::connect(&app, &AppState::noticePosted, [this](const Notice& n) { toasts << n.text(); });
    if (open) testing_support::run(app.openWorkspace(folder.fs()));
  }
  QString agentId(int i = 0) const { return app.agents().agents().at(i)->id; }
  QString agentName(int i = 0) const { return app.agents().agents().at(i)->name; }
  AgentTask& add(const QString& title, TaskColumn column, const QString& source = QStringLiteral("manual"),
                 TaskPlace place = TaskPlace::live, int agent = 0) {
    AgentTask& t = app.tasks().create(title, source, title, agentId(agent), {}, place);
    t.column = column;
    app.tasks().changed();
    return t;
  }
  std::shared_ptr<AgentTask> keep(AgentTask& t) const { return app.tasks().keep(t); }
  // An agent of the catalogue played by the fake agent as a real child, whose turns answer a
  // line and end; its index in the catalogue.
  int fakeAgent() {
    const QString scenario = logs.filePath(QStringLiteral("scenario.json"));
    QJsonArray prompts;
    for (int i = 0; i < 4; ++i)
      prompts.append(QJsonArray{QJsonObject{{"chunks", 1}, {"text", "On it."}}});
    testing_support::writeFile(scenario, QJsonDocument(QJsonObject{{"prompts", prompts}}).toJson());
    auto info = std::make_shared<AgentInfo>();
    info->id = QStringLiteral("custom:fake");
    info->name = QStringLiteral("Fake");
    info->command = QCoreApplication::applicationFilePath();
    info->args = {"--child=fake_agent", "--scenario=" + scenario, "--log=" + logs.filePath(QStringLiteral("log"))};
    info->routing = EditRouting::clientFs;
    info->launch = AgentLaunch::acp;
    info->connection = AgentConnection::installed;
    app.agents().agents().append(info);
    return int(app.agents().agents().size()) - 1;
  }
  QTemporaryDir logs;
  void settle() {
    for (int i = 0; i < 6; ++i) QCoreApplication::processEvents();
  }
  // Shown, and placed where the window system put it: drags find their targets by screen position.
  void showPlaced(QWidget* w) {
    w->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w, testing_support::kEndStateMs));
    settle();
  }
  void waiting(QList<PocketItem> items) { testing_support::run(app.pocket().apply(std::move(items))); }
};

inline PocketItem pocketItem(const QString& id, const QString& kind, const QString& title) {
  PocketItem item;
  item.id = id;
  item.kind = kind;
  item.device = QStringLiteral("Pixel 8");
  item.project = QStringLiteral("shop");
  item.agent = QStringLiteral("Claude Code");
  item.title = title;
  item.options = kind == QLatin1String("review") ? PocketItem::reviewOptions() : PocketItem::permissionOptions();
  return item;
}

// The pointer's own way through a drag: press on the source, move past the start distance,
// then move to and release over whatever `target()` gives once the drag has begun (a board
// may rebuild under it as it starts).
inline void sendMouse(QWidget* w, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
  const QPoint global = w->mapToGlobal(local);
  QMouseEvent e(type, QPointF(local), QPointF(global),
                type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

inline void startDrag(QWidget* source) {
  const QPoint from = source->rect().center();
  sendMouse(source, QEvent::MouseButtonPress, from, Qt::LeftButton);
  sendMouse(source, QEvent::MouseMove, from + QPoint(12, 0), Qt::LeftButton);
}

// Moves the dragged pointer over the target, once the window system has placed the windows
// where the widgets think they are (a busy machine places a new window a few turns late).
inline void hoverOver(QWidget* target) {
  const QPoint at = target->rect().center();
  testing_support::waitUntil([&] {
    QWidget* window = target->window();
    const QPoint global = target->mapToGlobal(at);
    if (!window->geometry().contains(global)) return false;
    QWidget* under = window->childAt(window->mapFromGlobal(global));
    return under && (under == target || target->isAncestorOf(under));
  });
  sendMouse(target, QEvent::MouseMove, at, Qt::LeftButton);
}

inline void dropOn(QWidget* target) {
  hoverOver(target);
  sendMouse(target, QEvent::MouseButtonRelease, target->rect().center(), Qt::NoButton);
}
