#pragma once
// The maker's relay inbox on the loopback HTTP server: items created or
// replaced by id, a version that grows with every change, listings held
// until a change or the wait, and answers posted by another device. Tests
// shape its answers through the public members and read what it stores.
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <optional>

#include "http_server.h"

namespace testing_support {

class FakePocketRelay {
 public:
  FakePocketRelay();

  QString baseUrl() const { return server.baseUrl(); }
  // Requests with another bearer get 401.
  QByteArray token = "relay-token";
  // How long a listing with nothing new is held (the client asks for 25 s).
  int holdMs = 25000;
  // Listings are held and never answered.
  bool endless = false;
  // Every listing gets this at once instead (an error status, a body of the wrong shape).
  std::optional<HttpResponse> listAnswer;
  // Puts get this status instead of storing.
  std::optional<int> putStatus;

  qint64 version = 0;
  QList<QJsonObject> items;  // each with its "id", in the order first put

  const QJsonObject* item(const QString& id) const;
  // Another device answers the item; false when there is none.
  bool answer(const QString& id, const QString& option, const QString& device = "Phone");
  // Another device's open item.
  void putForeign(const QString& id, const QString& title);
  // The store starts over at a lower version, as after a restart of the relay.
  void resetTo(qint64 lower);
  // Listings held right now, connection still open.
  int held() const;
  QList<HttpRequest> requestsWith(const QByteArray& method) const;

  HttpServer server;

 private:
  void changed();
  QByteArray listing() const;
  bool authorized(const HttpRequest& r) const;
  QList<QPointer<HttpStream>> held_;
};

}  // namespace testing_support
