#pragma once
// The record of one started server, shared by the manager's source files.
#include <QHash>
#include <QStringList>
#include <QTimer>

#include "lsp/language_servers.h"
#include "run/run_session.h"

struct LanguageServers::Server {
  LanguageServerContribution contribution;
  std::shared_ptr<RunSession> session;
  std::shared_ptr<RunningProcess> process;
  std::unique_ptr<LspClient> client;
  asynckit::SharedCompletion<bool> ready;
  bool isReady = false;
  JsonNode capabilities = JsonNode::object();
  std::optional<QString> root;
  bool windows = false;
  bool remote = false;
  QString command;  // for the target
  QHash<QString, int> versions;
  QHash<QString, QTimer*> timers;
  QHash<QString, std::function<QString()>> texts;
  QHash<QString, QString> sentTexts;  // what the server was last told of each document
  QStringList openOrder;
  // Documents that asked for this server, open in it or not: what a restart reopens.
  QList<std::pair<QString, std::function<QString()>>> asked;
  // The folder line of the wrapper, while it is awaited.
  bool awaitingRoot = false;
  QString rootBuffer;
  asynckit::SharedCompletion<std::optional<QString>> rootFound;

  bool has(const QString& capability) const {
    const JsonNode& v = capabilities[capability];
    return (v.isBool() && v.toBool()) || v.isObject();
  }
  bool live() const { return client && !client->closed(); }
};
