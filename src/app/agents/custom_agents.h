#pragma once
// Agents of the person's own: any program that speaks the Agent Client
// Protocol, given by a name, a command line and environment variables. The
// setting keeps names and command lines; the environment's values can be API
// keys, so they live in the credential store and the setting names only the
// variables.
#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

#include "agents/agent_values.h"
#include "core/json_writer.h"

class CredentialStore;
class Settings;

struct CustomAgent {
  QString name;
  QString command;
  QMap<QString, QString> env;

  // "custom:" and the lower-case name, each run of other characters than a-z
  // and 0-9 made one "-".
  QString id() const;
  // The setting's entry: "name", "command" and, with an environment, "envKeys"
  // (the variables' names; never their values).
  JsonNode toJson() const;
  // None for an unusable entry. The values come from the credential store,
  // except those of an "env" object an older setting may still hold.
  static std::optional<CustomAgent> fromJson(const JsonNode& value);
  static QList<CustomAgent> decode(const std::optional<QString>& text);
  static QString encode(const QList<CustomAgent>& agents);
  AgentInfo toInfo() const;

  bool operator==(const CustomAgent&) const = default;
};

// The words of a command line: blanks separate, single or double quotes
// group, no escapes; an empty pair of quotes is an empty word.
QStringList splitCommand(const QString& text);
// KEY=value lines; lines without "=" or without a key are skipped.
QMap<QString, QString> parseEnvLines(const QString& text);

// The stored custom agents, their environment kept in the credential store.
class CustomAgentBook {
 public:
  CustomAgentBook(Settings& settings, CredentialStore& credentials)
      : settings_(settings), credentials_(credentials) {}

  // The agents of the setting with their environment values.
  QCoro::Task<QList<CustomAgent>> load();
  // Replaces an agent of the same id, which moves to the end.
  QCoro::Task<QList<CustomAgent>> add(CustomAgent agent);
  QCoro::Task<QList<CustomAgent>> remove(QString id);

  static QString credentialName(const QString& id, const QString& variable);

 private:
  QCoro::Task<void> forget(const CustomAgent& agent, const QMap<QString, QString>& keep);
  QCoro::Task<QList<CustomAgent>> store(QList<CustomAgent> agents);

  Settings& settings_;
  CredentialStore& credentials_;
};
