#pragma once
// A window model with its agent components over a real folder, the agents answered by a
// driver that records what it was sent, and a shown window to put the views in.
#include <QApplication>
#include <QCoreApplication>
#include <QWidget>
#include <memory>

#include "../../workbench/workbench_fixture.h"
#include "../../workbench/workspace_fixture.h"
#include "agents/engine.h"
#include "agents/tasks.h"
#include "support/event_loop.h"
#include "ui/kit/menus.h"
#include "workbench/app_state.h"

namespace composer_test {

// What the agents were told, across every session of the window.
struct DriverLog {
  struct Prompt {
    QString session;
    QString message;
    QList<ContextItem> context;
  };
  QList<Prompt> prompts;
  int cancels = 0;
  QStringList models;
};

// Starts at once; a prompt is recorded and, while `hold` is set, waits for a cancel.
class RecordingDriver : public AgentDriver {
 public:
  RecordingDriver(DriverLog& log, AgentSession& session, bool& hold) : log_(log), session_(session), hold_(hold) {}
  QCoro::Task<void> start(AgentHost* host, QString, QList<McpServerRef>) override {
    host_ = host;
    co_return;
  }
  QCoro::Task<void> prompt(QString message, QList<ContextItem> context) override {
    log_.prompts.append({session_.name, message, context});
    if (hold_) co_await cancelled_.wait();
    host_->emit_(TurnEnded{QStringLiteral("end_turn")});
  }
  QCoro::Task<void> cancel() override {
    ++log_.cancels;
    cancelled_.complete();
    co_return;
  }
  QCoro::Task<void> signIn() override { co_return; }
  QCoro::Task<void> setModel(QString model) override {
    log_.models.append(model);
    co_return;
  }

 private:
  DriverLog& log_;
  AgentSession& session_;
  bool& hold_;
  AgentHost* host_ = nullptr;
  asynckit::SharedCompletion<void> cancelled_;
};

struct AgentWindow {
  Folder folder;
  Workbench w;
  AppState& app = *w.app;
  DriverLog log;
  bool hold = false;
  QList<Notice> notices;
  QWidget window;

  explicit AgentWindow(bool open = true) {
    QObject::connect(&app, &AppState::noticePosted, [this](const Notice& n) { notices << n; });
    if (open) testing_support::run(app.openWorkspace(folder.fs()));
    AgentEngine& engine = app.agents();
    engine.setLookup([](QString) -> QCoro::Task<bool> { co_return false; });
    engine.setDriverFactory([this](AgentEngine&, AgentSession& s) {
      return std::make_unique<RecordingDriver>(log, s, hold);
    });
    window.resize(520, 640);
    window.show();
  }
  ~AgentWindow() {
    if (ContextMenuPanel* menu = shownMenu()) menu->close();
    settle();
  }
  AgentEngine& engine() { return app.agents(); }
  // Shows a view in the window, where drops and menus find it.
  template <typename W>
  W& shown(W& view, QSize size = {420, 160}) {
    view.resize(size);
    view.show();
    settle();
    return view;
  }
  TaskBoard& board() { return app.tasks(); }
  static void settle() {
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  QStringList texts() {
    settle();
    QStringList out;
    for (const Notice& n : notices) out << n.text();
    return out;
  }
  FileTab& open(const QString& relative, const QByteArray& text) {
    folder.write(relative, text);
    testing_support::run(app.openFile(folder.path(relative)));
    return *app.activeFile();
  }
  // A card whose session has started and is idle.
  AgentTask& startedTask(const QString& goal) {
    const int before = log.prompts.size();
    AgentTask& task = board().startNew(goal);
    testing_support::waitUntil([&] {
      return log.prompts.size() > before && task.session && task.session->started && !task.session->busy;
    });
    return task;
  }
};

}  // namespace composer_test
