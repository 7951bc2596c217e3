/*
 * Carries many streams over one WebSocket. Opening a stream first brings up the socket or joins an
 * attempt under way, then registers the stream under a new id, sends "open" and waits for the
 * answer. Incoming text frames reach the stream named by "s", binary ones the stream whose id is
 * in their header. Outgoing bytes are cut and queued, and leave as acknowledgements free the
 * window. A stream ends through finish(), which takes it out of the shared map before it reports
 * the exit code and closes both outputs.
 */
#include "remote/relay_connection.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QWebSocket>
#include <QtEndian>
#include <algorithm>
#include <limits>
#include <optional>

#include "account/account_service.h"
#include "core/log.h"
#include "core/user_error.h"
#include "l10n/l10n.h"

namespace {
const QString kRelay = QStringLiteral("relay");
const QString kRunner = QStringLiteral("runner");
constexpr int kPingMs = 25000;
constexpr qint64 kAckCeiling = qint64(1) << 30;

// A whole number of a frame within [low, high]; none for anything else (a
// fraction, 1e300, a text): a cast of such a double is undefined.
std::optional<qint64> wholeIn(const QJsonValue& v, qint64 low, qint64 high) {
  // The default doubles as the mark for "not a whole number", so the smallest qint64 is itself
  // never accepted.
  constexpr qint64 kNone = std::numeric_limits<qint64>::min();
  const qint64 n = v.toInteger(kNone);
  if (n == kNone || n < low || n > high) return std::nullopt;
  return n;
}
}  // namespace

// ---- RelayOutput ----

void RelayOutput::listen(std::function<void(const QByteArray&)> onData, std::function<void()> onDone) {
  onData_ = std::move(onData);
  onDone_ = std::move(onDone);
  listening_ = true;
  // The chunks leave held_ before the first callback, so a cancel() made from one can't clear the
  // list the loop runs over.
  for (const QByteArray& chunk : std::exchange(held_, {}))
    if (onData_) onData_(chunk);
  // A listener that comes after the end still gets its data and then onDone. Emptying onDone_
  // before the call keeps it from running twice.
  if (closed_ && onDone_) std::exchange(onDone_, {})();
}

// Leaves listening_ as it is: after a listener has been cancelled, later chunks are dropped rather
// than held again.
void RelayOutput::cancel() {
  onData_ = {};
  onDone_ = {};
  held_.clear();
}

void RelayOutput::add(const QByteArray& bytes) {
  if (closed_) return;
  if (!listening_) {
    held_.append(bytes);
    return;
  }
  if (onData_) onData_(bytes);
}

void RelayOutput::close() {
  if (closed_) return;
  closed_ = true;
  // Without a listener only the flag is set, and listen() delivers the end later.
  if (listening_ && onDone_) std::exchange(onDone_, {})();
}

// ---- RelayStream ----

RelayStream::RelayStream(RelayConnection* connection, quint32 id) : connection_(connection), id_(id) {}
RelayStream::~RelayStream() = default;

void RelayStream::send(JsonNode frame) {
  if (connection_) connection_->sendFrame(frame);
}

void RelayStream::write(const QByteArray& bytes) {
  if (finished_) return;
  // 150000 bytes become pieces of 65536, 65536 and 18928; an empty array queues nothing.
  for (qsizetype at = 0; at < bytes.size(); at += kPiece) queue_.append(bytes.mid(at, kPiece));
  flush();
}

void RelayStream::closeStdin() {
  send(JsonNode::object({{QStringLiteral("t"), "eof"}, {QStringLiteral("s"), qint64(id_)}}));
}

void RelayStream::signal() {
  send(JsonNode::object({{QStringLiteral("t"), "signal"}, {QStringLiteral("s"), qint64(id_)}, {QStringLiteral("sig"), "kill"}}));
}

void RelayStream::resize(int cols, int rows) {
  send(JsonNode::object({{QStringLiteral("t"), "resize"},
                         {QStringLiteral("s"), qint64(id_)},
                         {QStringLiteral("cols"), cols},
                         {QStringLiteral("rows"), rows}}));
}

void RelayStream::close() {
  if (finished_) return;
  send(JsonNode::object({{QStringLiteral("t"), "close"}, {QStringLiteral("s"), qint64(id_)}}));
  // finish() removes the stream from the map, so an "exit" arriving later finds no stream and is
  // ignored.
  finish(-1);
}

void RelayStream::onData(quint8 channel, const QByteArray& payload) {
  // Channel 2 is the error output; every other number goes to the standard output.
  if (channel == 2) stderr_.add(payload);
  else stdout_.add(payload);
  // The count is the payload plus kOverhead, the same sum flush() charges for a sent piece: 1000
  // bytes are acknowledged as 1064.
  send(JsonNode::object({{QStringLiteral("t"), "ack"},
                         {QStringLiteral("s"), qint64(id_)},
                         {QStringLiteral("n"), qint64(payload.size()) + kOverhead}}));
}

void RelayStream::onControl(const QJsonObject& frame) {
  const QString type = frame.value(QStringLiteral("t")).toString();
  if (type == QLatin1String("opened")) {
    // The completion is settled once, so a repeated "opened" does nothing.
    if (!openedDone_) {
      openedDone_ = true;
      opened.complete();
    }
  } else if (type == QLatin1String("exit")) {
    const QJsonValue code = frame.value(QStringLiteral("code"));
    // A missing or fractional code, or one outside int, ends the stream with -1.
    finish(int(wholeIn(code, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()).value_or(-1)));
  } else if (type == QLatin1String("error")) {
    const QJsonValue text = frame.value(QStringLiteral("error"));
    fail(text.isString() ? text.toString() : AppLocalizations::current().theRunnerStopped());
  } else if (type == QLatin1String("ack")) {
    const QJsonValue n = frame.value(QStringLiteral("n"));
    const qint64 freed = wholeIn(n, 0, std::numeric_limits<qint64>::max()).value_or(0);
    // An acknowledgement beyond what is outstanding stops at 0 instead of building up credit, so
    // no more than kWindow is ever in flight. One without a valid count frees nothing.
    unacked_ = std::clamp<qint64>(unacked_ - freed, 0, kAckCeiling);
    flush();
  }
}

void RelayStream::flush() {
  while (!queue_.isEmpty() && !finished_) {
    const qsizetype size = queue_.first().size();
    // A full piece costs 65600, so three take 196800 and a fourth would reach 262400, over the
    // 262144 allowed. Stopping at the first piece that doesn't fit keeps the bytes in order; the
    // next "ack" calls this again.
    if (unacked_ + size + kOverhead > kWindow) return;
    const QByteArray piece = queue_.takeFirst();
    unacked_ += size + kOverhead;
    if (connection_) connection_->sendData(id_, piece);
  }
}

void RelayStream::fail(const QString& message) {
  if (connection_) connection_->log_.error(kRunner, message);
  // Before the stream has opened, the message goes to whoever awaits opened. Afterwards it is only
  // logged, and the listener sees the end with code -1.
  if (!openedDone_) {
    openedDone_ = true;
    opened.fail(std::make_exception_ptr(UserError(message)));
  }
  finish(-1);
}

void RelayStream::finish(int code) {
  if (finished_) return;
  // Set before anything is reported, so a callback that calls close() or write() returns at once.
  // code_ is likewise in place before exit completes.
  finished_ = true;
  code_ = code;
  queue_.clear();
  // Keeps the stream alive until its end has been handed on.
  const std::shared_ptr<RelayStream> keep = shared_from_this();
  if (connection_) {
    connection_->log_.debug(kRunner, QStringLiteral("Stream %1 ended with code %2").arg(id_).arg(code));
    // This may drop the last other reference to the stream, which is why keep is taken above.
    connection_->forget(id_);
  }
  exit.complete(code);
  stdout_.close();
  stderr_.close();
}

// ---- RelayConnection ----

RelayConnection::RelayConnection(AccountService& account, QObject* parent)
    : RelayConnection(account, AppLog::instance(), parent) {}

RelayConnection::RelayConnection(AccountService& account, AppLog& log, QObject* parent)
    : QObject(parent), account_(account), log_(log) {
  ping_.setInterval(kPingMs);
  connect(&ping_, &QTimer::timeout, this, [this] {
    if (channel_) channel_->ping();
  });
}

RelayConnection::~RelayConnection() {
  ping_.stop();
  if (channel_) {
    // Cut off first, so that the signals abort() may cause can't call onClosed() on an object
    // being destroyed.
    channel_->disconnect(this);
    channel_->abort();
    delete channel_;
    channel_ = nullptr;
  }
  // What waits on a stream still open learns it ended, rather than waiting for ever.
  const auto open = std::exchange(streams_, {});
  for (const auto& [id, stream] : open) {
    // With the pointer cleared, fail() and finish() don't reach back for the log or the map of the
    // dying connection.
    stream->connection_ = nullptr;
    stream->fail(AppLocalizations::current().lostTheConnectionToTheRelay());
  }
}

QUrl RelayConnection::uri() const {
  QUrl url(account_.serviceUrl());
  // Any scheme but https gives an unencrypted ws address. Host and port are kept, while path,
  // query and fragment are replaced below.
  url.setScheme(url.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
  url.setPath(QStringLiteral("/relay/client"));
  url.setQuery(QString());
  url.setFragment(QString());
  return url;
}

QCoro::Task<void> RelayConnection::ensure() {
  if (channel_) co_return;
  if (connecting_) {
    // The waiter needs its own copy, since connecting_ is reset before the result is handed out.
    auto pending = *connecting_;
    co_await pending.wait();
    co_return;
  }
  asynckit::SharedCompletion<void> pending;
  // Set before the first suspension, so a second open() joins this attempt instead of starting
  // another socket.
  connecting_ = pending;
  const QUrl endpoint = uri();
  const QString host = endpoint.host();
  log_.debug(kRelay, QStringLiteral("Connecting to ") + host);
  QNetworkRequest request(endpoint);
  // Only the authorization header is taken over, whatever its case; other account headers are not
  // sent.
  for (const auto& [name, value] : account_.authHeaders())
    if (name.toLower() == "authorization") request.setRawHeader("authorization", value);
  auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
  QPointer<RelayConnection> self(this);
  // Until it is ready, the socket's end or error decides the pending connect.
  auto settled = std::make_shared<bool>(false);
  auto refuse = [this, socket, pending, settled, host](const QString& reason) mutable {
    // The error and disconnected handlers each hold a copy of this lambda but share the flag, so
    // only the first report counts.
    if (*settled) return;
    *settled = true;
    log_.error(kRelay, QStringLiteral("Couldn't connect to the relay at ") + host,
               ErrorValue::exception(reason));
    // Cleared before the failure goes out, so a retry starts a new attempt rather than joining the
    // failed one.
    connecting_.reset();
    socket->disconnect(this);
    // Deletion is deferred because this runs inside one of the socket's own signals.
    socket->deleteLater();
    pending.fail(std::make_exception_ptr(UserError(reason)));
  };
  connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [socket, refuse](QAbstractSocket::SocketError) mutable {
    refuse(socket->errorString());
  });
  connect(socket, &QWebSocket::disconnected, this, [socket, refuse]() mutable {
    refuse(socket->errorString().isEmpty() ? QStringLiteral("The relay closed the connection") : socket->errorString());
  });
  connect(socket, &QWebSocket::connected, this, [this, socket, pending, settled, host]() mutable {
    if (*settled) return;
    *settled = true;
    // Drops the handlers of the connecting phase before the lasting ones are attached.
    socket->disconnect(this);
    // Must be set before pending completes, as open() checks channel_ when it resumes.
    channel_ = socket;
    log_.info(kRelay, QStringLiteral("Connected to the relay at ") + host);
    connect(socket, &QWebSocket::textMessageReceived, this, &RelayConnection::onText);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &RelayConnection::onBinary);
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, socket](QAbstractSocket::SocketError) {
      // An error is often followed by "disconnected". The first of them clears channel_, so the
      // second is not handled again.
      if (socket != channel_) return;
      log_.error(kRelay, QStringLiteral("The relay connection failed"), ErrorValue::exception(socket->errorString()));
      onClosed();
    });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
      if (socket == channel_) onClosed();
    });
    ping_.start();
    connecting_.reset();
    pending.complete();
  });
  socket->open(request);
  co_await pending.wait();
}

QCoro::Task<std::shared_ptr<RelayStream>> RelayConnection::open(QString runner, QString kind, JsonNode job,
                                                                 std::optional<int> cols, std::optional<int> rows) {
  QPointer<RelayConnection> self(this);
  co_await ensure();
  // While this was suspended the connection may have been deleted or the socket lost again, so
  // both are checked before any member is used.
  if (!self || !channel_) throw UserError(AppLocalizations::current().lostTheConnectionToTheRelay());
  const quint32 id = nextId_++;
  auto stream = std::make_shared<RelayStream>(this, id);
  // Registered before the frame is sent, so that the answer finds its stream.
  streams_.emplace(id, stream);
  JsonNode frame = JsonNode::object({{QStringLiteral("t"), "open"},
                                     {QStringLiteral("s"), qint64(id)},
                                     {QStringLiteral("runner"), runner},
                                     {QStringLiteral("kind"), kind},
                                     {QStringLiteral("spec"), job}});
  if (cols) frame.set(QStringLiteral("cols"), *cols);
  if (rows) frame.set(QStringLiteral("rows"), *rows);
  sendFrame(frame);
  log_.info(kRunner, QStringLiteral("Opening a ") + kind + QStringLiteral(" on runner ") + runner);
  auto opened = stream->opened;
  // Throws when an "error" frame or a lost connection comes before "opened".
  co_await opened.wait();
  co_return stream;
}

QCoro::Task<void> RelayConnection::close() {
  QWebSocket* socket = std::exchange(channel_, nullptr);
  ping_.stop();
  if (!socket) co_return;
  log_.info(kRelay, QStringLiteral("Closed the relay connection"));
  // Without this the socket's end would also run onClosed().
  socket->disconnect(this);
  socket->close();
  socket->deleteLater();
  // The socket's end as it would come: every stream still open is lost.
  const QString lost = AppLocalizations::current().lostTheConnectionToTheRelay();
  // Each fail() erases its stream from streams_ through forget(), so the loop must run over a map
  // of its own.
  const auto open = std::exchange(streams_, {});
  for (const auto& [id, stream] : open) stream->fail(lost);
  co_return;
}

void RelayConnection::sendFrame(const JsonNode& frame) {
  if (!channel_) return;
  channel_->sendTextMessage(writeJson(frame));
}

void RelayConnection::sendData(quint32 id, const QByteArray& bytes) {
  if (!channel_) return;
  // The header is the id in four big-endian bytes and a channel byte of 0: stream 258 starts with
  // 00 00 01 02 00.
  QByteArray frame(5, '\0');
  qToBigEndian<quint32>(id, frame.data());
  frame[4] = 0;
  frame += bytes;
  channel_->sendBinaryMessage(frame);
}

void RelayConnection::onText(const QString& text) {
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
  if (!doc.isObject()) return;
  const QJsonObject frame = doc.object();
  if (frame.value(QStringLiteral("t")).toString() == QLatin1String("status")) {
    const QString runner = frame.value(QStringLiteral("runner")).toString();
    // Anything but a JSON true, a missing value included, counts as offline.
    const bool online = frame.value(QStringLiteral("online")) == QJsonValue(true);
    log_.debug(kRelay, QStringLiteral("Runner ") + runner + QStringLiteral(" is ") +
                           (online ? QStringLiteral("online") : QStringLiteral("offline")));
    emit runnerStatus(runner, online);
    return;
  }
  const QJsonValue s = frame.value(QStringLiteral("s"));
  // An invalid id becomes 0, which finds nothing because ids are handed out from 1.
  const auto it = streams_.find(quint32(wholeIn(s, 1, std::numeric_limits<quint32>::max()).value_or(0)));
  if (it == streams_.end()) return;
  // The copy keeps the stream alive when the frame ends it and its map entry is erased.
  const std::shared_ptr<RelayStream> stream = it->second;
  stream->onControl(frame);
}

void RelayConnection::onBinary(const QByteArray& bytes) {
  // Too short for the five header bytes. Exactly five is a valid frame with an empty payload,
  // acknowledged as 64.
  if (bytes.size() < 5) return;
  const auto id = qFromBigEndian<quint32>(bytes.constData());
  const auto it = streams_.find(id);
  if (it == streams_.end()) return;
  const std::shared_ptr<RelayStream> stream = it->second;
  stream->onData(quint8(bytes[4]), bytes.mid(5));
}

void RelayConnection::onClosed() {
  // Cleared first, so nothing is sent on the lost socket while the streams are failed and the next
  // open() connects anew.
  QWebSocket* socket = std::exchange(channel_, nullptr);
  ping_.stop();
  if (socket) {
    const QString count = streams_.empty() ? QString() : QStringLiteral(" (%1 open)").arg(streams_.size());
    log_.warn(kRelay, QStringLiteral("Disconnected from the relay") + count);
    socket->disconnect(this);
    socket->deleteLater();
  }
  const QString lost = AppLocalizations::current().lostTheConnectionToTheRelay();
  // A stream opened in reaction to the loss lands in the emptied map and isn't failed with the old
  // ones.
  const auto open = std::exchange(streams_, {});
  for (const auto& [id, stream] : open) stream->fail(lost);
}

void RelayConnection::forget(quint32 id) { streams_.erase(id); }
