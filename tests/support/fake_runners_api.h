#pragma once
// The maker's runners API on the loopback HTTP server: the user's runners,
// their shares and invites, kept in memory and changed by the calls as the
// service would. A request without the expected bearer token gets 401.
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

#include "http_server.h"

namespace testing_support {

class FakeRunnersApi {
 public:
  FakeRunnersApi();
  QString baseUrl() const { return server.baseUrl(); }

  HttpServer server;
  QString token = QStringLiteral("account-token");
  QList<QJsonObject> runners;
  // Runner id to the people it is shared with ({"sub", "name"}).
  QHash<QString, QList<QJsonObject>> shares;
  // Invite code to the runner record it joins.
  QHash<QString, QJsonObject> invites;
  // Answers the next request instead of the service.
  std::optional<HttpResponse> next;
  // Each request as sent: its method and target ("PATCH /api/runners/a%2Fb").
  QStringList calls;

  static QJsonObject runner(const QString& id, const QString& name, bool online = true, bool owner = true);
  // Answers one request as the service would; a server of a test's own can hand requests on.
  void answer(const HttpRequest& req, HttpResponse& resp);
};

}  // namespace testing_support
