#pragma once
// The maker's web service on the loopback HTTP server: the account calls
// (the browser's sign-in page, session check, token exchange, device code and
// its polls, sign-out) and the release index with its files. Tests change the
// public members to shape its answers and read the requests it got.
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <optional>

#include "http_server.h"

namespace testing_support {

class FakeMakerService {
 public:
  FakeMakerService();

  QString baseUrl() const { return server.baseUrl(); }
  // Answers one request as the service would; a server of a test's own can hand requests on.
  void answer(const HttpRequest& request, HttpResponse& response);
  // The requests that reached `path` (without query), in order.
  QList<HttpRequest> requestsTo(const QByteArray& path) const;
  // 200 with {"token", "user": {"sub", "name"}} of the members below.
  HttpResponse signedInAnswer() const;

  // The account that signs in.
  QString token = QStringLiteral("tesselo-token-1");
  QString sub = QStringLiteral("user-1");
  QString name = QStringLiteral("Ada Lovelace");
  // "/api/me": the user while the bearer is `token`, else 401; set to answer otherwise.
  std::optional<HttpResponse> meAnswer;
  // "/api/auth/token": signedInAnswer() for `code`, else 400 with a message.
  QString code = QStringLiteral("auth-code-1");
  std::optional<HttpResponse> tokenAnswer;
  // "/api/device/code".
  QJsonObject deviceCode{{"user_code", "WDJB-MJHT"},
                         {"verification_uri", "https://tesselo.test/activate"},
                         {"verification_uri_complete", "https://tesselo.test/activate?code=WDJB-MJHT"},
                         {"device_code", QJsonObject{{"id", 7}}}};
  std::optional<HttpResponse> deviceCodeAnswer;
  // "/api/device/token": these in order, then {"error": "authorization_pending"}.
  QList<HttpResponse> deviceTokenAnswers;
  // "/releases/index.json": 404 until a test sets it.
  HttpResponse index{404, {}, {}, {}, 0};
  // Anything else by path.
  QMap<QByteArray, HttpResponse> files;

  HttpServer server;
};

// An index answer of these releases.
HttpResponse releaseIndex(const QList<QJsonObject>& releases);

}  // namespace testing_support
