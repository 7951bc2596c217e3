#pragma once
// The extension registry and Open VSX on 127.0.0.1, in one server: the
// registry file at /extensions/registry.json, any file put at a path, the Open
// VSX search at /api/-/search and one extension at /api/<namespace>/<name>.
// Construction points openVsxBase() at it; destruction puts the old one back.
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>

#include "support/http_server.h"

namespace testing_support {

class FakeRegistry {
 public:
  FakeRegistry();
  ~FakeRegistry();
  FakeRegistry(const FakeRegistry&) = delete;
  FakeRegistry& operator=(const FakeRegistry&) = delete;

  QString registryUrl() const { return server.baseUrl() + QStringLiteral("/extensions/registry.json"); }
  QString url(const QString& path) const { return server.baseUrl() + path; }
  // An Open VSX extension object whose download lies on this server.
  QJsonObject openVsxExtension(const QString& space, const QString& name, const QString& version) const;

  void put(const QByteArray& path, const QByteArray& body, const QByteArray& type = "application/json",
           int status = 200, int delayMs = 0);
  void putRegistry(const QJsonArray& extensions) { put("/extensions/registry.json", registryBody(extensions)); }
  static QByteArray registryBody(const QJsonArray& extensions);
  // The answer to a search for `query`, after `delayMs`.
  void putSearch(const QString& query, const QJsonArray& extensions, int delayMs = 0, int status = 200);

  // Paths asked for, in order, with their queries.
  QList<QByteArray> targets() const;
  int count(const QByteArray& pathPrefix) const;

  HttpServer server;

 private:
  QMap<QByteArray, HttpResponse> files_;
  QMap<QString, HttpResponse> searches_;
  QString oldBase_;
};

}  // namespace testing_support
