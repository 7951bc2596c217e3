/*
 * Answers HTTP requests as a web service with browser sign-in, device sign-in, a release index and
 * downloadable files. The server passes each request to answer, which chooses a branch by path,
 * and for some routes by method, and fills in the response. Tests steer it through its members and
 * read back the traffic with requestsTo.
 */
#include "fake_maker_service.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

namespace testing_support {

namespace {
QByteArray json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }
// The query is cut off, so /api/auth/start?port=5000 is matched as /api/auth/start.
QByteArray pathOf(const HttpRequest& request) { return request.target.split('?').value(0); }
}  // namespace

FakeMakerService::FakeMakerService()
    : server([this](const HttpRequest& rq, HttpResponse& rs) { answer(rq, rs); }) {}

void FakeMakerService::answer(const HttpRequest& rq, HttpResponse& rs) {
  const QByteArray path = pathOf(rq);
  const QJsonObject body = QJsonDocument::fromJson(rq.body).object();
  if (path == "/api/me") {
    // A prepared answer comes before the token check, so a test can force a failure even with the
    // right token.
    if (meAnswer) rs = *meAnswer;
    else if (rq.headers.value("authorization") != "Bearer " + token.toUtf8()) rs.status = 401;
    else rs.body = json({{"sub", sub}, {"name", name}});
  } else if (path == "/api/auth/start") {
    // The sign-in page of a user who is already signed in on the web: straight
    // back to the program's loopback callback with the code and the state.
    const QUrlQuery query(rq.url());
    QUrl back(QStringLiteral("http://127.0.0.1/callback"));
    // With port=5000 the redirect goes to port 5000 on this machine. The state is returned
    // unchanged, so the program can match the callback to its own request.
    back.setPort(query.queryItemValue(QStringLiteral("port")).toInt());
    back.setQuery(QUrlQuery{{QStringLiteral("code"), code},
                            {QStringLiteral("state"), query.queryItemValue(QStringLiteral("state"))}});
    rs = {302, {}, {{"Location", back.toEncoded()}}, {}, 0};
  } else if (path == "/api/auth/token" && rq.method == "POST") {
    if (tokenAnswer) rs = *tokenAnswer;
    else if (body.value("code").toString() == code && !body.value("code_verifier").toString().isEmpty())
      rs = signedInAnswer();
    else rs = {400, {}, {}, json({{"message", "That code isn't valid."}}), 0};
  } else if (path == "/api/device/code" && rq.method == "POST") {
    if (deviceCodeAnswer) rs = *deviceCodeAnswer;
    else rs.body = json(deviceCode);
  } else if (path == "/api/device/token" && rq.method == "POST") {
    // Queued answers are used up in order: with two queued, the first two polls get them and the
    // third gets authorization_pending.
    if (!deviceTokenAnswers.isEmpty()) rs = deviceTokenAnswers.takeFirst();
    else rs = {400, {}, {}, json({{"error", "authorization_pending"}}), 0};
  } else if (path == "/api/auth/logout" && rq.method == "POST") {
    rs.status = 204;
  } else if (path == "/releases/index.json") {
    rs = index;
  } else if (files.contains(path)) {
    // Reached only when no branch above matched; files are keyed by path without the query.
    rs = files.value(path);
  } else {
    rs.status = 404;
  }
}

QList<HttpRequest> FakeMakerService::requestsTo(const QByteArray& path) const {
  QList<HttpRequest> out;
  for (const HttpRequest& request : server.requests())
    if (pathOf(request) == path) out.append(request);
  return out;
}

HttpResponse FakeMakerService::signedInAnswer() const {
  // The same token, sub and name serve /api/me, so both answers agree while the members stay
  // unchanged.
  return {200, {}, {}, json({{"token", token}, {"user", QJsonObject{{"sub", sub}, {"name", name}}}}), 0};
}

HttpResponse releaseIndex(const QList<QJsonObject>& releases) {
  QJsonArray list;
  for (const QJsonObject& r : releases) list.append(r);
  return {200, {}, {}, json({{"releases", list}}), 0};
}

}  // namespace testing_support
