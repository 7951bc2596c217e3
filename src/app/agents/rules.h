#pragma once
// The project's standing answers for agents: commands that run without
// asking, always ask or never run; files hidden from agents or read-only; and
// the project's own check commands.
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

#include "agents/agent_values.h"
#include "core/json_writer.h"

class AgentRules {
 public:
  AgentRules() = default;
  AgentRules(QStringList allow, QStringList ask, QStringList deny, QStringList hidden, QStringList readOnly,
             QList<std::pair<QString, QString>> checks = {});

  // Throws std::runtime_error on invalid JSON or a rule key that is not a list.
  static AgentRules parse(const QString& text);
  static AgentRules defaults();
  QString toJson() const;

  const QStringList& allow() const { return allow_; }
  const QStringList& ask() const { return ask_; }
  const QStringList& deny() const { return deny_; }
  const QStringList& hidden() const { return hidden_; }
  const QStringList& readOnly() const { return readOnly_; }
  const QList<std::pair<QString, QString>>& checks() const { return checks_; }

  // `path` is workspace-relative with "/" separators.
  bool mayRead(const QString& path) const;
  bool mayWrite(const QString& path) const;
  // Where a file named in a command line lands: its workspace-relative path,
  // or none when that is outside the project.
  using Placer = std::function<std::optional<QString>(const QString& name)>;
  // The line is judged command by command as sh will split it; without a
  // placer, relative names that stay below the working folder are inside.
  std::optional<RuleAnswer> forCommand(const QString& command, const Placer& place = {}) const;

  JsonNode claudePermissions() const;
  JsonNode geminiSettings() const;

  static bool globMatch(const QString& glob, const QString& path);
  static bool commandMatch(const QString& pattern, const QString& command);

 private:
  void compile();

  QStringList allow_, ask_, deny_, hidden_, readOnly_;
  QList<std::pair<QString, QString>> checks_;
  QList<QRegularExpression> allowRe_, askRe_, denyRe_, hiddenRe_, readOnlyRe_;
};

// `extra` merged deeply into `base`; keys keep the base's order.
JsonNode mergeSettings(const JsonNode& base, const JsonNode& extra);
