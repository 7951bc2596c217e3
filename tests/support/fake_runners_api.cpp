/*
 * Plays a small REST service over in-memory lists. The server hands each request to answer(),
 * which logs it, lets a scripted answer go first, checks the bearer token and then tries the
 * routes from top to bottom by path segments and method. Changes go straight into the public
 * members, so later requests and the test see them. A request that fits no route gets 404.
 */
#include "fake_runners_api.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

namespace testing_support {

namespace {
QByteArray json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }
}  // namespace

FakeRunnersApi::FakeRunnersApi() : server([this](const HttpRequest& req, HttpResponse& resp) { answer(req, resp); }) {}

QJsonObject FakeRunnersApi::runner(const QString& id, const QString& name, bool online, bool owner) {
  QJsonObject r{{"id", id}, {"name", name}, {"os", "linux"}, {"arch", "x64"}, {"mode", "direct"},
                {"shareable", owner}, {"online", online}, {"role", owner ? "owner" : "guest"},
                {"shares", 0}, {"last_seen", 1700000000}};
  // Only a guest's record names an owner; an owner's own record lacks the key.
  if (!owner) r.insert("owner", QJsonObject{{"name", "Ada"}});
  return r;
}

void FakeRunnersApi::answer(const HttpRequest& req, HttpResponse& resp) {
  // Segments are read encoded and decoded one by one, so an encoded "/" stays in its segment.
  const QString rawPath = QString::fromLatin1(req.target.left(req.target.indexOf('?') < 0 ? req.target.size()
                                                                                          : req.target.indexOf('?')));
  QStringList parts = rawPath.split(u'/');
  // Decoding follows the split: "/api/runners/a%2Fb" gives "", "api", "runners" and "a/b".
  for (QString& p : parts) p = QUrl::fromPercentEncoding(p.toLatin1());
  // Logged before any check, so refused and scripted requests are in calls too.
  calls.append(QString::fromLatin1(req.method + " " + req.target));
  if (next) {
    // The exchange empties next, so it serves one request. It comes before the token check and
    // therefore also answers requests without a valid bearer.
    resp = *std::exchange(next, std::nullopt);
    return;
  }
  if (req.headers.value("authorization") != "Bearer " + token.toUtf8()) {
    resp.status = 401;
    resp.body = R"({"message":"Not signed in"})";
    return;
  }
  const QString method = QString::fromLatin1(req.method);
  parts.removeFirst();  // before the leading "/"
  // The pointer leads into runners and is valid only until that list changes.
  auto find = [this](const QString& id) -> QJsonObject* {
    for (QJsonObject& r : runners)
      if (r.value("id").toString() == id) return &r;
    return nullptr;
  };
  if (parts == QStringList{"api", "runners"} && method == "GET") {
    QJsonArray list;
    for (const QJsonObject& r : runners) list.append(r);
    resp.body = json({{"runners", list}});
    return;
  }
  // This must stay ahead of the routes by runner id, which would take "tokens" for an id and
  // answer "No such runner."
  if (parts == QStringList{"api", "runners", "tokens"} && method == "POST") {
    resp.body = json({{"token", "one-time"},
                      {"install", QJsonObject{{"sh", "curl -fsSL https://example.invalid/i.sh | sh -s one-time"},
                                              {"ps1", "iwr https://example.invalid/i.ps1 | iex # one-time"}}},
                      {"expires_at", 1700003600}});
    return;
  }
  if (parts.size() == 4 && parts[0] == "api" && parts[1] == "invites" && parts[3] == "accept" && method == "POST") {
    if (!invites.contains(parts[2])) {
      resp.status = 404;
      resp.body = R"({"message":"That invite has been used or has expired."})";
      return;
    }
    // take() removes the code, so accepting the same invite again gets the 404 above.
    const QJsonObject joined = invites.take(parts[2]);
    runners.append(joined);
    resp.body = json(joined);
    return;
  }
  if (parts.size() >= 3 && parts[0] == "api" && parts[1] == "runners") {
    QJsonObject* r = find(parts[2]);
    // An unknown runner gets this 404 whatever the method or the rest of the path.
    if (!r) {
      resp.status = 404;
      resp.body = R"({"message":"No such runner."})";
      return;
    }
    if (parts.size() == 3 && method == "PATCH") {
      r->insert("name", QJsonDocument::fromJson(req.body).object().value("name"));
      resp.status = 204;
      return;
    }
    if (parts.size() == 3 && method == "DELETE") {
      // The entry is matched by address. Once it is removed, r must not be read any more. The
      // runner's entry in shares stays.
      for (qsizetype i = 0; i < runners.size(); ++i)
        if (&runners[i] == r) runners.removeAt(i);
      resp.status = 204;
      return;
    }
    if (parts.size() == 4 && parts[3] == "shares" && method == "GET") {
      QJsonArray list;
      for (const QJsonObject& user : shares.value(parts[2])) list.append(QJsonObject{{"user", user}, {"created_at", 1700000000}});
      resp.body = json({{"shares", list}});
      return;
    }
    if (parts.size() == 5 && parts[3] == "shares" && method == "DELETE") {
      QList<QJsonObject>& list = shares[parts[2]];
      for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i].value("sub").toString() == parts[4]) list.removeAt(i);
      // The count in the runner's record is kept in step with the list. A person who isn't in the
      // list still gets 204, with the count unchanged by the call.
      r->insert("shares", int(list.size()));
      resp.status = 204;
      return;
    }
    if (parts.size() == 4 && parts[3] == "invites" && method == "POST") {
      // The code is made from the runner's id, "code-lab" for "lab", and isn't entered in invites;
      // a test that wants it accepted has to add it there.
      resp.body = json({{"url", "https://example.invalid/invite/code-" + parts[2]}});
      return;
    }
  }
  resp.status = 404;
  resp.body = R"({"message":"Not found."})";
}

}  // namespace testing_support
