#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests. Each request is handed to the
// handler, which fills in the response; connections close after one exchange
// unless the client asked for keep-alive.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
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

// An answer whose body goes out piece by piece (chunked), while the server
// goes on answering other connections. Held by the server's connection; a
// handler keeps a QPointer to it.
class HttpStream : public QObject {
  Q_OBJECT
 public:
  explicit HttpStream(QTcpSocket* socket);
  // The head; the first write sends a 200 head when none was sent.
  void begin(int status = 200, const QList<QPair<QByteArray, QByteArray>>& headers = {});
  void write(const QByteArray& bytes);
  void end();
  // Closes the connection before the body's end.
  void abort();
  qint64 pendingBytes() const;

 private:
  QTcpSocket* socket_;
  bool begun_ = false;
  bool ended_ = false;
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
  // Asked first for each request; true when it answers through the stream.
  using StreamHandler = std::function<bool(const HttpRequest&, HttpStream*)>;
  void setStreamHandler(StreamHandler handler) { streamHandler_ = std::move(handler); }

 private:
  void onConnection();
  QTcpServer server_;
  Handler handler_;
  StreamHandler streamHandler_;
  QList<HttpRequest> requests_;
};

}  // namespace testing_support
