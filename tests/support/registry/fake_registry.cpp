/*
 * Answers requests from two maps that tests fill: searches keyed by decoded query text, and other
 * answers keyed by request path. The handler tries the search path first, then the files, and ends
 * with a 404 page. The constructor redirects the shared Open VSX base address to this server and
 * the destructor restores it, so two of these alive together must be destroyed in reverse order of
 * construction.
 */
#include "support/registry/fake_registry.h"

#include <QJsonDocument>
#include <QUrlQuery>

#include "extensions/registry.h"

namespace testing_support {

FakeRegistry::FakeRegistry()
    : server([this](const HttpRequest& request, HttpResponse& response) {
        const QUrl url = request.url();
        if (url.path() == QStringLiteral("/api/-/search")) {
          // Fully decoded, so that a request with query=a%20b finds the answer put under "a b".
          const QString query = QUrlQuery(url).queryItemValue(QStringLiteral("query"), QUrl::FullyDecoded);
          if (searches_.contains(query)) {
            response = searches_.value(query);
            return;
          }
          // A search that no test prepared gets a valid answer with no results, not an error.
          response.body = R"({"offset":0,"totalSize":0,"extensions":[]})";
          response.headers = {{"Content-Type", "application/json"}};
          return;
        }
        // Cut at the '?', so /x.json?v=1 finds the file put at /x.json. The path itself isn't
        // decoded.
        const QByteArray path = request.target.left(request.target.indexOf('?') < 0 ? request.target.size()
                                                                                  : request.target.indexOf('?'));
        if (files_.contains(path)) {
          response = files_.value(path);
          return;
        }
        response.status = 404;
        response.body = "<html>Not found</html>";
        response.headers = {{"Content-Type", "text/html"}};
      }),
      oldBase_(openVsxBase()) {
  // The initializer list has already copied the old address that this overwrites.
  openVsxBase() = server.baseUrl();
}

FakeRegistry::~FakeRegistry() { openVsxBase() = oldBase_; }

QJsonObject FakeRegistry::openVsxExtension(const QString& space, const QString& name, const QString& version) const {
  // Space a, name b and version 1.0 give /api/a/b/1.0/file/a.b-1.0.vsix.
  const QString file = url(QStringLiteral("/api/%1/%2/%3/file/%1.%2-%3.vsix").arg(space, name, version));
  return QJsonObject{{"namespace", space},
                     {"name", name},
                     {"version", version},
                     {"displayName", name},
                     {"description", "About " + name},
                     {"files", QJsonObject{{"download", file}, {"icon", url("/icons/" + name + ".png")}}}};
}

void FakeRegistry::put(const QByteArray& path, const QByteArray& body, const QByteArray& type, int status,
                       int delayMs) {
  HttpResponse r;
  r.status = status;
  r.body = body;
  r.headers = {{"Content-Type", type}};
  r.delayMs = delayMs;
  // Putting a path again replaces its earlier answer.
  files_.insert(path, r);
}

QByteArray FakeRegistry::registryBody(const QJsonArray& extensions) {
  return QJsonDocument(QJsonObject{{"extensions", extensions}}).toJson(QJsonDocument::Compact);
}

void FakeRegistry::putSearch(const QString& query, const QJsonArray& extensions, int delayMs, int status) {
  HttpResponse r;
  r.status = status;
  r.body = QJsonDocument(QJsonObject{{"offset", 0}, {"totalSize", extensions.size()}, {"extensions", extensions}})
               .toJson(QJsonDocument::Compact);
  r.headers = {{"Content-Type", "application/json"}};
  r.delayMs = delayMs;
  searches_.insert(query, r);
}

QList<QByteArray> FakeRegistry::targets() const {
  QList<QByteArray> out;
  for (const HttpRequest& r : server.requests()) out.append(r.target);
  return out;
}

int FakeRegistry::count(const QByteArray& pathPrefix) const {
  int n = 0;
  // Compares with the raw target, query included, so the prefix /api/ counts searches too.
  for (const HttpRequest& r : server.requests()) n += r.target.startsWith(pathPrefix) ? 1 : 0;
  return n;
}

}  // namespace testing_support
