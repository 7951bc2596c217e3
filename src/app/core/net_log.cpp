/*
 * Sends HTTP requests through Qt's network manager as coroutines and logs how each ended, with
 * address and timing. send() waits for the final head and hands the reply over while its body may
 * still be arriving; request() then collects the whole body, and fetch() passes it to a sink in
 * pieces under size and time limits. getBounded() and download() are fetch() with a sink into
 * memory or a file. The waits look at the reply, then await the next move of a ReplyWatch, and a
 * QPointer tells them whether the reply still exists.
 */
#include "core/net_log.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <memory>

#include <QFile>

#include "core/log.h"
#include "core/net_errors.h"
#include "core/user_error.h"

ReplyWatch::ReplyWatch(QNetworkReply* reply) {
  connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyWatch::wake);
  connect(reply, &QNetworkReply::readyRead, this, &ReplyWatch::wake);
  connect(reply, &QNetworkReply::finished, this, &ReplyWatch::wake);
  // A reply that goes away with its manager must wake the waiter too, which then finds its
  // QPointer null and ends instead of hanging.
  connect(reply, &QObject::destroyed, this, &ReplyWatch::wake);
}

// Merges a burst of signals into one moved(): three in the same loop turn queue a single call.
void ReplyWatch::wake() {
  if (pending_) return;
  pending_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before emitting, so a signal that arrives while moved() is handled queues a new
        // wake instead of being swallowed.
        pending_ = false;
        Q_EMIT moved();
      },
      Qt::QueuedConnection);
}

NextMove::~NextMove() {
  // A timer already queued by await_suspend() shares this flag; false keeps it from resuming a
  // coroutine frame that was destroyed during the wait.
  if (waiting_) *waiting_ = false;  // none in a moved-from one
  QObject::disconnect(connection_);
}

void NextMove::await_suspend(std::coroutine_handle<> waiting) {
  std::shared_ptr<bool> state = waiting_;
  *state = true;
  // Direct: the first move disconnects before a second one can come.
  connection_ = QObject::connect(
      watch_, &ReplyWatch::moved, watch_,
      [this, waiting, state] {
        QObject::disconnect(connection_);
        // Resumes from a later loop turn, not from inside moved(): the coroutine may go on to
        // destroy the watch, which would still be emitting.
        QTimer::singleShot(0, QCoreApplication::instance(), [waiting, state] {
          if (!*state) return;  // the wait went with its coroutine
          *state = false;
          waiting.resume();
        });
      },
      Qt::DirectConnection);
}

namespace {


// describe() leaves out a port equal to this one: 443 on https is dropped, 8443 is kept. With -1
// an explicit port stays.
int defaultPort(const QString& scheme) {
  if (scheme == QLatin1String("http") || scheme == QLatin1String("ws")) return 80;
  if (scheme == QLatin1String("https") || scheme == QLatin1String("wss")) return 443;
  if (scheme == QLatin1String("ftp")) return 21;
  return -1;
}

bool followsRedirects(const QNetworkRequest& request) {
  return request.attribute(QNetworkRequest::RedirectPolicyAttribute).toInt() !=
         QNetworkRequest::ManualRedirectPolicy;
}

// The final head is known: an HTTP status that is not a redirect Qt may
// still follow (its headers can come after the status; a redirect it does not
// follow ends the reply).
bool headKnown(QNetworkReply* reply) {
  // A connection that fails before any status also ends the reply; without this test send() would
  // wait for a status that cannot come.
  if (reply->isFinished()) return true;
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (!status.isValid()) return false;
  const int code = status.toInt();
  const bool redirect =
      code == 301 || code == 302 || code == 303 || code == 305 || code == 307 || code == 308;
  return !(redirect && followsRedirects(reply->request()));
}

// The failure's text from its kind, never Qt's raw error string as such: that
// can carry the whole address with its query.
QString failureText(QNetworkReply* reply, const QString& address) {
  // Several of these texts hold the markers isNetworkError() looks for, such as "Connection
  // refused", so the failure is still recognised where only its text is left.
  switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
      return QStringLiteral("Connection refused");
    case QNetworkReply::RemoteHostClosedError:
      return QStringLiteral("Connection reset: the server closed the connection");
    case QNetworkReply::HostNotFoundError:
      return QStringLiteral("Failed host lookup: '%1'").arg(reply->request().url().host());
    case QNetworkReply::TimeoutError:
      return QStringLiteral("Timed out");
    case QNetworkReply::OperationCanceledError:
      return QStringLiteral("Cancelled or timed out");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
      return QStringLiteral("Network is unreachable");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
      return QStringLiteral("The proxy could not be reached");
    default:
      break;
  }
  QString text = reply->errorString();
  // After a redirect the reply's address differs from the request's, so both are replaced, each in
  // three spellings. An empty form must be skipped: replacing an empty string would insert the
  // address between all characters.
  const QUrl urls[] = {reply->request().url(), reply->url()};
  for (const QUrl& url : urls) {
    for (const QString& form : {url.toString(), url.toDisplayString(), QString::fromLatin1(url.toEncoded())})
      if (!form.isEmpty()) text.replace(form, address);
  }
  return text;
}

// Whether the body was cut short. Qt reports a status of 400 or more as an
// error code too (content codes, server codes; 407 as a proxy code): that is
// no failure. Below 400 any error is one (a reset, a body that does not
// decompress), and so is a connection or proxy failure after any head.
bool bodyFailed(QNetworkReply* reply) {
  const QNetworkReply::NetworkError error = reply->error();
  if (error == QNetworkReply::NoError) return false;
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status < 400) return true;
  if (status == 407 && error == QNetworkReply::ProxyAuthenticationRequiredError) return false;
  // Qt numbers connection and proxy errors below 200, content and server errors above. A plain 404
  // carries ContentNotFoundError, 203, and passes; a 404 whose connection then broke carries
  // RemoteHostClosedError, 2, and counts as cut short.
  return int(error) < 200;
}

}  // namespace

QByteArray HttpBody::bytes() const {
  if (auto* b = std::get_if<QByteArray>(&value_)) return *b;
  if (auto* t = std::get_if<QString>(&value_)) return t->toUtf8();
  if (auto* f = std::get_if<FormFields>(&value_)) {
    QByteArray out;
    // A real plus becomes %2B first, so a + in the output can only mean a blank: "a b+c" gives
    // a+b%2Bc.
    const auto encode = [](const QString& s) { return s.toUtf8().toPercentEncoding().replace("%20", "+"); };
    for (const auto& [name, value] : *f) {
      if (!out.isEmpty()) out += '&';
      out += encode(name) + '=' + encode(value);
    }
    return out;
  }
  return {};
}

QByteArray HttpBody::defaultContentType() const {
  if (std::holds_alternative<QString>(value_)) return "text/plain; charset=utf-8";
  if (std::holds_alternative<FormFields>(value_)) return "application/x-www-form-urlencoded; charset=utf-8";
  return "application/octet-stream";
}

// Relies on the stored names being lower case, as request() and fetch() store them. A repeated
// header gives its first value; a missing one looks the same as an empty one.
QByteArray HttpResponse::header(const QByteArray& name) const {
  const QByteArray lower = name.toLower();
  for (const auto& [k, v] : headers)
    if (k == lower) return v;
  return {};
}

LoggingClient::LoggingClient(QString source, QObject* parent)
    : LoggingClient(std::move(source), AppLog::instance(), parent) {}

// The log is held by reference and must outlive the client and any send() still waiting, which
// keeps a pointer to it. The manager goes with the client and takes its replies along; the waits
// then find a null reply and throw.
LoggingClient::LoggingClient(QString source, AppLog& log, QObject* parent)
    : QObject(parent), source_(std::move(source)), log_(log), manager_(this) {}

// Built from parts so that user info, query and fragment stay out of the log. An IPv6 host gets
// brackets, as its colons would otherwise run into the port.
QString LoggingClient::describe(const QByteArray& method, const QUrl& url) {
  QString address;
  if (!url.authority().isEmpty()) {
    const QString host = url.host(QUrl::FullyEncoded);
    address = url.scheme() + QLatin1String("://") + (host.contains(u':') ? u'[' + host + u']' : host);
    const int port = url.port();
    if (port >= 0 && port != defaultPort(url.scheme())) address += u':' + QString::number(port);
  }
  address += url.path(QUrl::FullyEncoded);
  return QString::fromLatin1(method) + u' ' + address;
}

QCoro::Task<QNetworkReply*> LoggingClient::send(QNetworkRequest request, QByteArray method, HttpBody body) {
  // Copies: the client may be gone when the answer comes.
  const QString source = source_;
  AppLog* log = &log_;
  const QString description = describe(method, request.url());
  QElapsedTimer timer;
  timer.start();

  // GET and HEAD follow redirects except from https down to http; with other methods a 302 comes
  // back to the caller as the answer. A policy the caller has set stands.
  if (!request.attribute(QNetworkRequest::RedirectPolicyAttribute).isValid()) {
    const bool safe = method == "GET" || method == "HEAD";
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute,
        safe ? QNetworkRequest::NoLessSafeRedirectPolicy : QNetworkRequest::ManualRedirectPolicy);
  }
  if (!body.isEmpty() && !request.header(QNetworkRequest::ContentTypeHeader).isValid())
    request.setHeader(QNetworkRequest::ContentTypeHeader, body.defaultContentType());

  QPointer<QNetworkReply> reply;
  if (method == "GET" && body.isEmpty())
    reply = manager_.get(request);
  else if (method == "HEAD")
    reply = manager_.head(request);
  else
    reply = manager_.sendCustomRequest(request, method, body.bytes());

  {
    ReplyWatch watch(reply);
    while (reply && !headKnown(reply)) co_await nextMove(watch);
  }
  const qint64 elapsed = timer.elapsed();
  const QVariant status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute) : QVariant();
  if (!status.isValid()) {
    const QString address = description.section(u' ', 1);
    const NetworkError failure = reply ? NetworkError(reply->error(), failureText(reply, address))
                                       : NetworkError(QNetworkReply::OperationCanceledError,
                                                      QStringLiteral("The request was cancelled"));
    if (reply) reply->deleteLater();
    log->error(source,
               description + QLatin1String(" failed after ") + QString::number(elapsed) + QLatin1String("ms"),
               ErrorValue(failure));
    throw failure;
  }

  const int code = status.toInt();
  const QString line = description + QStringLiteral(" \u2192 ") + QString::number(code) +
                       QLatin1String(" (") + QString::number(elapsed) + QLatin1String("ms)");
  // The gateway codes must be tested before 500 and above, or a 503 would be logged as an error
  // instead of a warning.
  if (code == 502 || code == 503 || code == 504)
    log->warn(source, line + QLatin1String(", server unreachable for now"));
  else if (code >= 500)
    log->error(source, line);
  else if (code < 400)
    log->debug(source, line);
  else
    log->warn(source, line);
  co_return reply.data();
}

QCoro::Task<HttpResponse> LoggingClient::request(QByteArray method, QUrl url, HttpHeaders headers,
                                                 HttpBody body) {
  QNetworkRequest req(url);
  for (const auto& [name, value] : headers) req.setRawHeader(name, value);
  QPointer<QNetworkReply> reply = co_await send(req, method, std::move(body));
  std::unique_ptr<QNetworkReply, DeleteLater> owner(reply.data());
  {
    ReplyWatch watch(reply);
    while (reply && !reply->isFinished()) co_await nextMove(watch);
  }
  if (!reply) {
    // Without the release the unique_ptr would pass a dangling pointer to its deleter.
    owner.release();  // already gone with its manager
    throw NetworkError(QNetworkReply::OperationCanceledError, QStringLiteral("The request was cancelled"));
  }
  // A 404 or 500 with a complete body gets past this and is returned, so callers must look at the
  // status themselves.
  if (bodyFailed(reply))
    throw NetworkError(reply->error(), failureText(reply, describe(method, url).section(u' ', 1)));
  HttpResponse response;
  response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  for (const auto& [name, value] : reply->rawHeaderPairs()) response.headers.append({name.toLower(), value});
  response.body = reply->readAll();
  co_return response;
}

// This and the four below pass on request()'s task without being coroutines themselves. request()
// takes its arguments by value, so the caller's url and headers need not outlive the call.
QCoro::Task<HttpResponse> LoggingClient::get(const QUrl& url, const HttpHeaders& headers) {
  return request("GET", url, headers, {});
}
QCoro::Task<HttpResponse> LoggingClient::post(const QUrl& url, const HttpHeaders& headers, HttpBody body) {
  return request("POST", url, headers, std::move(body));
}
QCoro::Task<HttpResponse> LoggingClient::put(const QUrl& url, const HttpHeaders& headers, HttpBody body) {
  return request("PUT", url, headers, std::move(body));
}
QCoro::Task<HttpResponse> LoggingClient::patch(const QUrl& url, const HttpHeaders& headers, HttpBody body) {
  return request("PATCH", url, headers, std::move(body));
}
QCoro::Task<HttpResponse> LoggingClient::delete_(const QUrl& url, const HttpHeaders& headers, HttpBody body) {
  return request("DELETE", url, headers, std::move(body));
}


// The flag is set before the abort, so that fetch(), woken by it, reports a cancelled download and
// not a stalled one. While send() still waits for the head there is no reply to abort yet; fetch()
// looks at the flag once the head is there.
void FetchControl::cancel() {
  cancelled_ = true;
  if (reply_) reply_->abort();
}

// The sink gets the body in pieces and returns false to stop the download; the returned response
// has status and headers but an empty body.
QCoro::Task<HttpResponse> LoggingClient::fetch(QUrl url, HttpHeaders headers, FetchBounds bounds,
                                               std::function<bool(const QByteArray&)> sink) {
  const QString address = describe("GET", url).section(u' ', 1);
  const auto sizeText = [](qint64 n) {
    if (n >= (1 << 20)) return QString::number((n + (1 << 20) - 1) >> 20) + QStringLiteral(" MB");
    return QString::number((n + 1023) >> 10) + QStringLiteral(" KB");
  };
  const auto tooLarge = [&] {
    return UserError(QStringLiteral("%1 is larger than %2, so the download was stopped.")
                         .arg(address, sizeText(bounds.maxBytes)));
  };
  const auto cancelled = [] { return UserError(QStringLiteral("The download was cancelled.")); };
  if (bounds.control && bounds.control->cancelled()) throw cancelled();
  QElapsedTimer started;
  started.start();
  QNetworkRequest request(url);
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);
  // Qt's transfer time-out counts from the last bytes that moved.
  if (bounds.idleMs > 0) request.setTransferTimeout(bounds.idleMs);
  QCoro::Task<QNetworkReply*> sending = send(request, "GET");
  QNetworkReply* sent = co_await std::move(sending);
  std::unique_ptr<QNetworkReply, DeleteLater> owner(sent);
  QPointer<QNetworkReply> reply(sent);
  // What Qt holds beside us stays small: the cap counts what we took.
  sent->setReadBufferSize(256 * 1024);
  if (bounds.control) {
    bounds.control->reply_ = reply;
    if (bounds.control->cancelled()) {
      sent->abort();
      throw cancelled();
    }
  }
  // Shared: the timer may outlive this frame by a loop turn.
  auto overTime = std::make_shared<bool>(false);
  if (bounds.totalMs > 0) {
    // Measured from the request's start; the head's wait counts too.
    const qint64 left = std::max<qint64>(1, bounds.totalMs - started.elapsed());
    // The reply is the timer's context, so a deleted reply takes the timer along and the captured
    // pointer is valid whenever it fires.
    QTimer::singleShot(left, sent, [sent, overTime] {
      *overTime = true;
      sent->abort();
    });
  }
  HttpResponse response;
  response.status = sent->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  for (const auto& [name, value] : sent->rawHeaderPairs()) response.headers.append({name.toLower(), value});
  const QVariant length = sent->header(QNetworkRequest::ContentLengthHeader);
  // 0 stands for an unknown length: the early size check then passes, and the progress callback
  // gets 0 as its total.
  const qint64 total = length.isValid() ? length.toLongLong() : 0;
  // The page of a refusal is read only as far as the cap, and never fails on it:
  // the caller reports the status.
  const bool success = response.status >= 200 && response.status < 300;
  const qint64 cap = success ? bounds.maxBytes : std::min<qint64>(bounds.maxBytes, 64 * 1024);
  if (success && total > bounds.maxBytes) {
    sent->abort();
    throw tooLarge();
  }
  qint64 received = 0;
  {
    ReplyWatch watch(sent);
    while (true) {
      if (!reply) {
        owner.release();  // already gone with its manager
        throw NetworkError(QNetworkReply::OperationCanceledError, QStringLiteral("The request was cancelled"));
      }
      while (reply->bytesAvailable() > 0) {
        // Asks for one byte more than still fits, to tell a body of exactly the cap from a longer
        // one. With cap 100 and received 90 it reads up to 11 bytes; all 11 make received 101,
        // which is over.
        const QByteArray piece = reply->read(std::min<qint64>(256 * 1024, cap + 1 - received));
        received += piece.size();
        if (received > cap && !success) {
          // Keeps what fits; the reply is over.
          sink(piece.first(piece.size() - (received - cap)));
          reply->abort();
          co_return response;
        }
        if (received > cap) {
          reply->abort();
          throw tooLarge();
        }
        if (!sink(piece)) {
          reply->abort();
          throw UserError(QStringLiteral("Couldn't write the download from %1.").arg(address));
        }
        if (bounds.progress) bounds.progress(received, total);
      }
      // Tested after the buffer is drained, as a finished reply can still hold bytes, and before
      // the wait, as no further move may come.
      if (reply->isFinished()) break;
      co_await nextMove(watch);
    }
  }
  // A cancel, the total limit and the idle limit all abort the reply with OperationCanceledError,
  // so the two flags are asked first and the bare code is left for the idle limit.
  if (bounds.control && bounds.control->cancelled()) throw cancelled();
  if (*overTime)
    throw UserError(QStringLiteral("The download from %1 took longer than %2 s, so it was stopped.")
                        .arg(address)
                        .arg(bounds.totalMs / 1000));
  if (reply->error() == QNetworkReply::OperationCanceledError)
    throw UserError(QStringLiteral("The download stopped arriving. Check your connection and try again."));
  if (bodyFailed(reply)) throw UserError(QStringLiteral("The download was cut off. Check your connection and try again."));
  co_return response;
}

QCoro::Task<HttpResponse> LoggingClient::getBounded(QUrl url, FetchBounds bounds, HttpHeaders headers) {
  // Shared with the sink, which moves into fetch(). The bytes collected here stay within
  // bounds.maxBytes and become the response's body at the end.
  auto body = std::make_shared<QByteArray>();
  std::function<bool(const QByteArray&)> sink = [body](const QByteArray& piece) {
    body->append(piece);
    return true;
  };
  QCoro::Task<HttpResponse> fetching = fetch(std::move(url), std::move(headers), std::move(bounds), std::move(sink));
  HttpResponse response = co_await std::move(fetching);
  response.body = *body;
  co_return response;
}

// A file already at the path is emptied before the request starts, and removed when the download
// throws. A refusal such as 404 does not throw: the file then holds its page, up to 64 KiB, so
// callers must check the status.
QCoro::Task<HttpResponse> LoggingClient::download(QUrl url, QString path, FetchBounds bounds, HttpHeaders headers) {
  auto file = std::make_shared<QFile>(path);
  if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw UserError(QStringLiteral("Couldn't write the download to %1.").arg(path));
  std::function<bool(const QByteArray&)> sink = [file](const QByteArray& piece) {
    return file->write(piece) == piece.size();
  };
  std::exception_ptr failure;
  HttpResponse response;
  try {
    QCoro::Task<HttpResponse> fetching = fetch(std::move(url), std::move(headers), std::move(bounds), std::move(sink));
    response = co_await std::move(fetching);
    // QFile buffers what write() takes, so a full disk may only show at this flush.
    if (!file->flush()) throw UserError(QStringLiteral("Couldn't write the download to %1.").arg(path));
  } catch (...) {
    // Kept for later, so that success and failure both pass the close and a partial file is
    // removed after it.
    failure = std::current_exception();
  }
  file->close();
  if (failure) {
    file->remove();
    std::rethrow_exception(failure);
  }
  co_return response;
}
