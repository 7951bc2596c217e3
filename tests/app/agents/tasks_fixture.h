#pragma once
// A board over a real project folder: the engine and the board read and write
// its files on disk, and agents are the fake agent run as a real child.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <memory>

#include "agents/engine.h"
#include "agents/tasks.h"
#include "git_fixture.h"
#include "support/files.h"

class TasksFixture : public testing::Test {
 protected:
  TasksFixture() { build(dir.path()); }
  ~TasksFixture() override {
    board.reset();
    engine.reset();
  }

  // (Re)builds engine and board over the folder.
  void build(const QString& root) {
    board.reset();
    engine.reset();
    folder = root;
    AgentEngine::Functions f;
    f.read = [this](QString path) -> QCoro::Task<std::optional<QString>> {
      QFile file(folder + "/" + path);
      if (!file.open(QIODevice::ReadOnly)) co_return std::nullopt;
      co_return QString::fromUtf8(file.readAll());
    };
    f.write = [this](QString path, QString text) -> QCoro::Task<void> {
      git_fixture::write(folder + "/" + path, text.toUtf8());
      co_return;
    };
    f.delete_ = [this](QString path) -> QCoro::Task<void> {
      QFile::remove(folder + "/" + path);
      co_return;
    };
    f.run = [this](QString, QString line) { return CommandRun::start(line, folder); };
    f.mcp = [](QString) -> QCoro::Task<std::optional<McpServerRef>> { co_return std::nullopt; };
    engine = std::make_unique<AgentEngine>(f);
    engine->setRoot(root);
    board = std::make_unique<TaskBoard>(
        *engine,
        [this](QStringList paths, QString message) -> QCoro::Task<void> {
          commits.append({paths, message});
          co_return;
        },
        [this](QString path) -> QCoro::Task<std::optional<QString>> {
          QFile file(folder + "/" + path);
          if (!file.open(QIODevice::ReadOnly)) co_return std::nullopt;
          co_return QString::fromUtf8(file.readAll());
        },
        [this](QString path, QString text) -> QCoro::Task<void> {
          writes.append({path, clock.elapsed()});
          git_fixture::write(folder + "/" + path, text.toUtf8());
          co_return;
        });
    clock.start();
    commits.clear();
    writes.clear();
  }

  // An agent of the catalogue played by the fake agent; each prompt runs its list of steps.
  QString fakeAgent(const QList<QJsonArray>& turns, const QString& name = "Fake") {
    QJsonArray prompts;
    for (const QJsonArray& steps : turns) prompts.append(steps);
    const int n = ++fakes;
    const QString file = logs.filePath(QStringLiteral("scenario-%1.json").arg(n));
    testing_support::writeFile(file, QJsonDocument(QJsonObject{{"prompts", prompts}}).toJson());
    auto info = std::make_shared<AgentInfo>();
    info->id = QStringLiteral("custom:fake%1").arg(n);
    info->name = name;
    info->command = QCoreApplication::applicationFilePath();
    // Sessions in a worktree pass the person's environment only, so the scenario goes as arguments.
    info->args = {"--child=fake_agent", "--scenario=" + file, "--log=" + logs.filePath(QStringLiteral("log-%1").arg(n))};
    info->routing = EditRouting::clientFs;
    info->launch = AgentLaunch::acp;
    engine->agents().append(info);
    return info->id;
  }

  static QJsonObject writeStep(const QString& path, const QString& content) {
    return {{"request", "fs/write_text_file"},
            {"params", QJsonObject{{"sessionId", "fake-1"}, {"path", "$CWD/" + path}, {"content", content}}}};
  }
  static QJsonObject replyStep(const QString& text) { return {{"chunks", 1}, {"text", text}}; }

  QByteArray git(const QString& line) const { return git_fixture::must(folder, line); }
  QStringList refs() const {
    return QString::fromUtf8(git("git for-each-ref --format='%(refname)' refs/velmora/tasks"))
        .split('\n', Qt::SkipEmptyParts);
  }

  QTemporaryDir dir, logs;
  QString folder;
  int fakes = 0;
  std::unique_ptr<AgentEngine> engine;
  std::unique_ptr<TaskBoard> board;
  QList<std::pair<QString, qint64>> writes;  // path, ms since the board was built
  QList<std::pair<QStringList, QString>> commits;
  QElapsedTimer clock;
};
