/*
 * Keeps JSON items and a version counter behind one HTTP path and serves list, put, delete and
 * answer requests on it. The stream handler parks a listing that has nothing new in held_, and the
 * plain handler answers what the stream handler declines. A parked listing ends when changed()
 * raises the version or when its timer runs out, whichever comes first. Code here that alters the
 * items finishes with changed(); a direct edit of the public members wakes no parked listing.
 */
#include "fake_pocket_relay.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QUrlQuery>

namespace testing_support {

namespace {
const QByteArray kInbox = "/api/agent-inbox";

}  // namespace

FakePocketRelay::FakePocketRelay()
    : server([this](const HttpRequest& r, HttpResponse& out) {
        if (!authorized(r)) {
          out.status = 401;
          return;
        }
        const QString path = r.url().path(QUrl::FullyDecoded);
        if (r.method == "GET" && path == QLatin1String(kInbox)) {
          if (listAnswer) {
            out = *listAnswer;
            return;
          }
          out.body = listing();
          return;
        }
        if (!path.startsWith(QLatin1String(kInbox) + u'/')) {
          out.status = 404;
          return;
        }
        // The id is one encoded path segment; a "/" in it arrives as %2F.
        const QString raw =
            QString::fromLatin1(r.url().path(QUrl::FullyEncoded).toLatin1()).mid(kInbox.size() + 1);
        // The cut at "/" comes before the decoding, so an encoded slash can't split the id:
        // "a%2Fb/answer" gives the id "a/b" and isAnswer true.
        const QString id = QUrl::fromPercentEncoding(raw.section(u'/', 0, 0).toLatin1());
        const bool isAnswer = raw.section(u'/', 1) == QLatin1String("answer");
        if (r.method == "PUT") {
          if (putStatus) {
            out.status = *putStatus;
            return;
          }
          QJsonObject item = QJsonDocument::fromJson(r.body).object();
          item.insert("id", id);
          // A put replaces the whole item in its old place, so an earlier answer is lost unless
          // the new body repeats it.
          for (QJsonObject& old : items)
            if (old.value("id").toString() == id) {
              old = item;
              changed();
              return;
            }
          items.append(item);
          changed();
        } else if (r.method == "DELETE") {
          for (qsizetype i = 0; i < items.size(); ++i)
            if (items[i].value("id").toString() == id) {
              items.removeAt(i);
              changed();
              break;
            }
        } else if (r.method == "POST" && isAnswer) {
          const QJsonObject body = QJsonDocument::fromJson(r.body).object();
          if (!answer(id, body.value("option").toString(), body.value("device").toString())) out.status = 404;
        } else {
          out.status = 405;
        }
      }) {
  server.setStreamHandler([this](const HttpRequest& r, HttpStream* stream) {
    // A scripted or unauthorized listing is declined here, which leaves the fixed answer or the
    // 401 to the plain handler.
    if (r.method != "GET" || r.url().path() != QLatin1String(kInbox) || listAnswer || !authorized(r))
      return false;
    const qint64 since = QUrlQuery(r.url()).queryItemValue("since").toLongLong();
    // This tests for a difference, not for a smaller number: after resetTo() a client can be ahead
    // of the version and must still hear at once. A missing "since" reads as 0, so it is held
    // while the version is 0.
    if (version != since && !endless) return false;
    QPointer<HttpStream> guard(stream);
    held_.append(guard);
    if (!endless)
      QTimer::singleShot(holdMs, stream, [this, guard] {
        // changed() may have answered this stream already; it may be begun only while it is still
        // in held_, or it would be answered twice.
        if (!guard || !held_.contains(guard)) return;
        held_.removeAll(guard);
        guard->begin(200, {{"Content-Type", "application/json"}});
        guard->write(listing());
        guard->end();
      });
    return true;
  });
}

bool FakePocketRelay::authorized(const HttpRequest& r) const {
  return r.headers.value("authorization") == "Bearer " + token;
}

QByteArray FakePocketRelay::listing() const {
  QJsonArray list;
  for (const QJsonObject& i : items) list.append(i);
  return QJsonDocument(QJsonObject{{"items", list}, {"version", version}}).toJson(QJsonDocument::Compact);
}

void FakePocketRelay::changed() {
  ++version;
  if (endless) return;
  // The list is emptied before the first write, so the timers of these streams no longer find them
  // in held_.
  const QList<QPointer<HttpStream>> waiting = std::exchange(held_, {});
  for (const QPointer<HttpStream>& s : waiting) {
    if (!s) continue;
    s->begin(200, {{"Content-Type", "application/json"}});
    s->write(listing());
    s->end();
  }
}

// The pointer leads into items, so it holds only until that list next changes.
const QJsonObject* FakePocketRelay::item(const QString& id) const {
  for (const QJsonObject& i : items)
    if (i.value("id").toString() == id) return &i;
  return nullptr;
}

bool FakePocketRelay::answer(const QString& id, const QString& option, const QString& device) {
  for (QJsonObject& i : items)
    if (i.value("id").toString() == id) {
      i.insert("answer", option);
      i.insert("answered_by", device);
      changed();
      return true;
    }
  return false;
}

void FakePocketRelay::putForeign(const QString& id, const QString& title) {
  items.append(QJsonObject{{"id", id},
                           {"kind", "permission"},
                           {"device", "Other laptop"},
                           {"project", "elsewhere"},
                           {"agent", "Codex"},
                           {"title", title},
                           {"detail", ""},
                           {"options", QJsonArray{QJsonObject{{"id", "allow"}, {"label", "Allow"}}}},
                           {"answer", QJsonValue::Null},
                           {"created", 1700000000}});
  changed();
}

void FakePocketRelay::resetTo(qint64 lower) {
  items.clear();
  // changed() adds one: for lower = 3 this sets 2, and the store ends up empty at version 3.
  version = lower - 1;
  changed();
}

int FakePocketRelay::held() const {
  int n = 0;
  // A stream that was destroyed while parked leaves a null pointer in the list, which must not
  // count.
  for (const QPointer<HttpStream>& s : held_) n += s ? 1 : 0;
  return n;
}

QList<HttpRequest> FakePocketRelay::requestsWith(const QByteArray& method) const {
  QList<HttpRequest> out;
  for (const HttpRequest& r : server.requests())
    if (r.method == method) out.append(r);
  return out;
}

}  // namespace testing_support
