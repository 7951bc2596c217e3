#pragma once
// The HTTP client that all network code uses: every request goes through one
// QNetworkAccessManager and leaves one log line with the method, the address
// without its query, the status and the time it took. HTTP statuses are never
// failures here; a transport failure is logged and reaches the caller.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QPair>
#include <QString>
#include <QUrl>
#include <coroutine>
#include <functional>
#include <memory>
#include <variant>

class AppLog;

// Wakes a coroutine waiting on a reply whenever it moves on: its head, bytes,
// its end, its deletion. Waiters check the reply again after each wake.
// `moved` comes at most once a loop turn, from the loop: a signal awaiter
// resumes through a queued call, and a second emission before that call ran
// would queue another one for an awaiter that is gone by then.
class ReplyWatch : public QObject {
  Q_OBJECT
 public:
  explicit ReplyWatch(QNetworkReply* reply);
 Q_SIGNALS:
  void moved();

 private:
  void wake();
  bool pending_ = false;
};

// Waits for the watch's next move and resumes the coroutine in a later loop
// turn, once, however often the watch moves meanwhile. Awaiting the signal
// through qCoro queues one resumption per emission: a reply that moves twice
// in one turn (its last bytes, then its end) would have the second one resume
// a wait that is already over.
class NextMove {
 public:
  explicit NextMove(ReplyWatch& watch) : watch_(&watch) {}
  NextMove(NextMove&&) = default;  // only before it waits: the wait holds `this`
  NextMove& operator=(NextMove&&) = delete;
  ~NextMove();
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiting);
  void await_resume() noexcept { *waiting_ = false; }

 private:
  ReplyWatch* watch_;
  std::shared_ptr<bool> waiting_ = std::make_shared<bool>(false);
  QMetaObject::Connection connection_;
};
inline NextMove nextMove(ReplyWatch& watch) { return NextMove(watch); }

// Deletes a reply in a later loop turn: it may still be delivering a signal.
struct DeleteLater {
  void operator()(QObject* o) const {
    if (o) o->deleteLater();
  }
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;
using FormFields = QList<QPair<QString, QString>>;

// A request body: raw bytes, text (UTF-8), or form fields sent form-encoded.
class HttpBody {
 public:
  HttpBody() = default;
  HttpBody(QByteArray bytes) : value_(std::move(bytes)) {}         // NOLINT
  HttpBody(QString text) : value_(std::move(text)) {}              // NOLINT
  HttpBody(const char* text) : value_(QString::fromUtf8(text)) {}  // NOLINT
  HttpBody(FormFields fields) : value_(std::move(fields)) {}       // NOLINT

  bool isEmpty() const { return std::holds_alternative<std::monostate>(value_); }
  QByteArray bytes() const;
  // The content type used when the request names none.
  QByteArray defaultContentType() const;

 private:
  std::variant<std::monostate, QByteArray, QString, FormFields> value_;
};

// A whole answer.
struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // names in lower case
  QByteArray body;
  QString text() const { return QString::fromUtf8(body); }
  // The first header of that name (any case), empty when absent.
  QByteArray header(const QByteArray& name) const;
};

// Ends a bounded fetch from outside: its caller's Cancel button.
class FetchControl {
 public:
  void cancel();
  bool cancelled() const { return cancelled_; }

 private:
  friend class LoggingClient;
  bool cancelled_ = false;
  QPointer<QNetworkReply> reply_;
};

// What one fetch may take: at most `maxBytes` of body, `idleMs` without a byte
// moving, `totalMs` in all (0: no bound). `progress` hears the bytes so far and
// the length the server announced (0: unknown).
struct FetchBounds {
  qint64 maxBytes = qint64(16) << 20;
  int idleMs = 30000;
  int totalMs = 0;
  std::function<void(qint64 received, qint64 total)> progress;
  std::shared_ptr<FetchControl> control;
};

class LoggingClient : public QObject {
  Q_OBJECT
 public:
  // Logs to AppLog::instance().
  explicit LoggingClient(QString source, QObject* parent = nullptr);
  LoggingClient(QString source, AppLog& log, QObject* parent = nullptr);

  const QString& source() const { return source_; }
  QNetworkAccessManager& inner() { return manager_; }

  // "GET https://host:8443/path": scheme, host, a port other than the
  // scheme's default, and path; never query, fragment or user information.
  static QString describe(const QByteArray& method, const QUrl& url);

  // Sends the request and resolves when the response head has arrived; the
  // body is still streaming. The reply belongs to the caller (deleteLater),
  // and lives no longer than this client. A GET or HEAD follows redirects
  // unless the request says otherwise; other methods return the 3xx answer.
  QCoro::Task<QNetworkReply*> send(QNetworkRequest request, QByteArray method = "GET", HttpBody body = {});

  // Whole answers, each through send.
  QCoro::Task<HttpResponse> get(const QUrl& url, const HttpHeaders& headers = {});
  QCoro::Task<HttpResponse> post(const QUrl& url, const HttpHeaders& headers = {}, HttpBody body = {});
  QCoro::Task<HttpResponse> put(const QUrl& url, const HttpHeaders& headers = {}, HttpBody body = {});
  QCoro::Task<HttpResponse> patch(const QUrl& url, const HttpHeaders& headers = {}, HttpBody body = {});
  QCoro::Task<HttpResponse> delete_(const QUrl& url, const HttpHeaders& headers = {}, HttpBody body = {});
  QCoro::Task<HttpResponse> request(QByteArray method, QUrl url, HttpHeaders headers = {},
                                    HttpBody body = {});

  // A GET whose body stays within `bounds`: a longer, slower or cancelled one
  // ends in a UserError that says which, an announced length over the cap
  // before a byte of it is read.
  QCoro::Task<HttpResponse> getBounded(QUrl url, FetchBounds bounds, HttpHeaders headers = {});
  // The same, the body streamed into the file `path` (the answer's body stays
  // empty); a failed download removes what it wrote.
  QCoro::Task<HttpResponse> download(QUrl url, QString path, FetchBounds bounds, HttpHeaders headers = {});

 private:
  QCoro::Task<HttpResponse> fetch(QUrl url, HttpHeaders headers, FetchBounds bounds,
                                  std::function<bool(const QByteArray&)> sink);
  QString source_;
  AppLog& log_;
  QNetworkAccessManager manager_;
};
