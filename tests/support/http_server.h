#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests. Each request is handed to the
// handler, which fills in the response; connections close after one exchange
// unless the client asked for keep-alive.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>
#include <functional>

namespace testing_support {

struct HttpRequest {
  QByteArray method;
  QByteArray target;  // path and query as sent
  QHash<QByteArray, QByteArray> headers;  // names lower-cased
  QByteArray body;
  QUrl url() const { return QUrl(QString::fromLatin1(target)); }
};

struct HttpResponse {
  int status = 200;
  QByteArray reason;  // empty: a standard phrase
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
  int delayMs = 0;  // wait before answering
};

class HttpServer : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;
  explicit HttpServer(Handler handler, QObject* parent = nullptr);
  ~HttpServer() override;

  quint16 port() const { return server_.serverPort(); }
  QString baseUrl() const;  // "http://127.0.0.1:<port>"
  const QList<HttpRequest>& requests() const { return requests_; }
  void setHandler(Handler handler) { handler_ = std::move(handler); }

 private:
  void onConnection();
  QTcpServer server_;
  Handler handler_;
  QList<HttpRequest> requests_;
};

}  // namespace testing_support
