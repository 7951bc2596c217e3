#pragma once
// The engine over a project folder whose files live in memory; one of them
// may be an open editor buffer, which every read and write then goes through.
#include <gtest/gtest.h>

#include <QHash>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "agents/engine.h"
#include "core/syntax_theme.h"
#include "editor/code_controller.h"

// An agent's command and what the person's rules make of it on every route
// (asked for, run without asking, reported by a command-line tool).
struct RouteCase {
  const char* what;
  QString command;
  QStringList args;
  std::optional<RuleAnswer> answer;
  QString line() const;
};
// The defaults with "echo *" allowed and "ls*" and "cat seed.txt" denied.
AgentRules routeRules();
// `outside` is a file outside the project that a copy would make.
QList<RouteCase> routeCases(const QString& outside);

class EngineFixture : public testing::Test {
 protected:
  EngineFixture();

  void openBuffer(const QString& path, const QString& text);
  // A session of the agent with a host of its own and no driver behind it.
  AgentSession* writer(const QString& agentId);
  AgentHost& hostOf(const AgentSession* session);
  QString text(const QString& path) const;

  template <typename T>
  static QList<T*> items(const AgentSession* s) {
    QList<T*> out;
    for (const AgentItemPtr& i : s->items)
      if (auto* t = dynamic_cast<T*>(i.get())) out.append(t);
    return out;
  }

  QTemporaryDir dir;
  QHash<QString, QString> disk;
  QStringList writes;
  QString bufferPath;
  std::unique_ptr<CodeController> buffer;
  std::unique_ptr<AgentEngine> engine;
  std::vector<std::pair<const AgentSession*, std::unique_ptr<AgentHost>>> hosts;
};
