#include "lsp/lsp_client.h"

#include <QCoro/QCoroTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QUtf8StringView>
#include <charconv>
#include <chrono>
#include <cmath>

#include "l10n/l10n.h"
#include "run/launcher.h"

LspError::LspError(int code, QString message)
    : std::runtime_error(message.toStdString()), code(code), message(std::move(message)) {}

LspTimeout::LspTimeout(const QString& method, int milliseconds)
    : std::runtime_error(AppLocalizations::current().tookTooLong(method).toStdString()),
      method(method),
      milliseconds(milliseconds) {}

LspStopped::LspStopped() : std::runtime_error(AppLocalizations::current().theLanguageServerHasStopped().toStdString()) {}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The escaped form of one UTF-16 unit: its length, and its text written at `dst`.
inline int escapedLength(char16_t u) {
  if (u >= 0x20 && u < 0x7f) return u == u'"' || u == u'\\' ? 2 : 1;
  switch (u) {
    case u'\n':
    case u'\r':
    case u'\t':
    case u'\b':
    case u'\f':
      return 2;
    default:
      return 6;
  }
}

inline char* writeEscaped(char* dst, char16_t u) {
  if (u >= 0x20 && u < 0x7f) {
    if (u == u'"' || u == u'\\') *dst++ = '\\';
    *dst++ = char(u);
    return dst;
  }
  char short_ = 0;
  switch (u) {
    case u'\n':
      short_ = 'n';
      break;
    case u'\r':
      short_ = 'r';
      break;
    case u'\t':
      short_ = 't';
      break;
    case u'\b':
      short_ = 'b';
      break;
    case u'\f':
      short_ = 'f';
      break;
    default:
      break;
  }
  *dst++ = '\\';
  if (short_) {
    *dst++ = short_;
    return dst;
  }
  // Controls, DEL and everything above ASCII; a character outside the BMP
  // is its two surrogates, each escaped.
  *dst++ = 'u';
  *dst++ = kHex[(u >> 12) & 15];
  *dst++ = kHex[(u >> 8) & 15];
  *dst++ = kHex[(u >> 4) & 15];
  *dst++ = kHex[u & 15];
  return dst;
}

// Measured first, then written in place: one allocation per string.
void encodeString(QByteArray& out, const QString& s) {
  const char16_t* p = reinterpret_cast<const char16_t*>(s.constData());
  const char16_t* end = p + s.size();
  qsizetype length = 2;
  for (const char16_t* q = p; q < end; ++q) length += escapedLength(*q);
  const qsizetype at = out.size();
  out.resize(at + length);
  char* dst = out.data() + at;
  *dst++ = '"';
  for (; p < end; ++p) dst = writeEscaped(dst, *p);
  *dst = '"';
}

void encode(QByteArray& out, const JsonNode& v) {
  switch (v.type()) {
    case JsonNode::Type::Null:
      out.append("null", 4);
      return;
    case JsonNode::Type::Bool:
      if (v.toBool())
        out.append("true", 4);
      else
        out.append("false", 5);
      return;
    case JsonNode::Type::Number: {
      if (v.isInteger()) {
        out.append(QByteArray::number(v.toInteger()));
        return;
      }
      const double d = v.toDouble();
      if (!std::isfinite(d)) {
        out.append("null", 4);
        return;
      }
      char buf[64];
      const auto res = std::to_chars(buf, buf + sizeof buf, d);
      out.append(buf, res.ptr - buf);
      return;
    }
    case JsonNode::Type::String:
      encodeString(out, v.string());
      return;
    case JsonNode::Type::Array: {
      out.append('[');
      bool first = true;
      for (const JsonNode& item : v.items()) {
        if (!first) out.append(',');
        first = false;
        encode(out, item);
      }
      out.append(']');
      return;
    }
    case JsonNode::Type::Object: {
      out.append('{');
      bool first = true;
      for (const auto& [key, value] : v.members()) {
        if (!first) out.append(',');
        first = false;
        encodeString(out, key);
        out.append(':');
        encode(out, value);
      }
      out.append('}');
      return;
    }
  }
}

// The declared body length of a header block: the first "content-length:"
// (any case) followed by blanks and digits. None when there is no such
// line, or when the number is past the bound.
std::optional<qint64> contentLength(QByteArrayView header) {
  static constexpr char kName[] = "content-length:";
  constexpr qsizetype kNameLength = sizeof kName - 1;
  for (qsizetype at = 0; at + kNameLength <= header.size(); ++at) {
    bool same = true;
    for (qsizetype i = 0; i < kNameLength && same; ++i) {
      char c = header[at + i];
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      same = c == kName[i];
    }
    if (!same) continue;
    qsizetype i = at + kNameLength;
    while (i < header.size() && (header[i] == ' ' || header[i] == '\t' || header[i] == '\r' || header[i] == '\n' ||
                                 header[i] == '\f' || header[i] == '\v'))
      ++i;
    if (i >= header.size() || header[i] < '0' || header[i] > '9') continue;
    qint64 n = 0;
    for (; i < header.size() && header[i] >= '0' && header[i] <= '9'; ++i) {
      n = n * 10 + (header[i] - '0');
      if (n > LspFramer::kMaxBody) return std::nullopt;
    }
    return n;
  }
  return std::nullopt;
}

void parseBody(QByteArrayView body, QList<JsonNode>& out) {
  // Malformed UTF-8 becomes U+FFFD here, as in any decoded text.
  std::optional<JsonNode> message = parseJsonOrdered(QString::fromUtf8(body.data(), body.size()));
  if (message && message->isObject()) out.append(std::move(*message));
}

}  // namespace

QByteArray lspEncode(const JsonNode& message) {
  QByteArray out;
  encode(out, message);
  return out;
}

QByteArray lspFrame(const JsonNode& message) {
  const QByteArray body = lspEncode(message);
  QByteArray frame;
  frame.reserve(body.size() + 32);
  frame.append("Content-Length: ");
  frame.append(QByteArray::number(body.size()));
  frame.append("\r\n\r\n");
  frame.append(body);
  return frame;
}

QList<JsonNode> LspFramer::add(const QByteArray& bytes) {
  // Appending to an empty buffer shares the chunk instead of copying it.
  if (buffer_.isEmpty())
    buffer_ = bytes;
  else
    buffer_.append(bytes);
  QList<JsonNode> out;
  for (;;) {
    if (headerEnd_ >= 0) {
      if (buffer_.size() - headerEnd_ < bodyLength_) break;
      parseBody(QByteArrayView(buffer_).sliced(headerEnd_, bodyLength_), out);
      pos_ = scanFrom_ = headerEnd_ + bodyLength_;
      headerEnd_ = -1;
      continue;
    }
    const qsizetype sep = buffer_.indexOf("\r\n\r\n", scanFrom_);
    if (sep < 0) {
      scanFrom_ = std::max(pos_, buffer_.size() - 3);
      if (buffer_.size() - pos_ > kMaxHeader) pos_ = scanFrom_;
      break;
    }
    const std::optional<qint64> length = contentLength(QByteArrayView(buffer_).sliced(pos_, sep - pos_));
    pos_ = scanFrom_ = sep + 4;
    if (length) {
      headerEnd_ = pos_;
      bodyLength_ = *length;
      // A large body arriving in small chunks grows the buffer once.
      if (buffer_.size() < headerEnd_ + bodyLength_) buffer_.reserve(headerEnd_ + bodyLength_);
    }
  }
  // Consumed bytes go once they are the larger part, so each byte moves a
  // bounded number of times however small the chunks are.
  if (pos_ == buffer_.size()) {
    buffer_.clear();
    pos_ = scanFrom_ = 0;
    if (headerEnd_ >= 0) headerEnd_ = 0;
  } else if (pos_ > 4096 && pos_ > buffer_.size() - pos_) {
    buffer_.remove(0, pos_);
    scanFrom_ -= pos_;
    if (headerEnd_ >= 0) headerEnd_ -= pos_;
    pos_ = 0;
  }
  return out;
}

LspClient::LspClient(std::shared_ptr<RunningProcess> process, NotificationHandler onNotification,
                     RequestHandler onRequest, QObject* parent)
    : QObject(parent),
      process_(std::move(process)),
      onNotification_(std::move(onNotification)),
      onRequest_(std::move(onRequest)) {
  sub_ = connect(process_.get(), &RunningProcess::stdoutBytes, this, &LspClient::received);
  auto watch = [](QPointer<LspClient> self, std::shared_ptr<RunningProcess> process) -> QCoro::Task<void> {
    QCoro::Task<void> ended = process->outputEnded();
    co_await std::move(ended);
    if (self) self->outputClosed();
  };
  asynckit::detach(watch(QPointer<LspClient>(this), process_), QStringLiteral("following a language server"));
}

LspClient::~LspClient() {
  for (Pending& p : pending_) p.done.fail(std::make_exception_ptr(LspStopped()));
}

void LspClient::send(const JsonNode& message) {
  try {
    process_->write(QString::fromLatin1(lspFrame(message)));
  } catch (...) {
    // Lost: a request then ends by its time-out.
  }
}

QCoro::Task<JsonNode> LspClient::request(QString method, std::optional<JsonNode> params, int timeoutMs) {
  if (closed_) throw LspStopped();
  const qint64 id = nextId_++;
  Pending pending;
  pending.timer = new QTimer(this);
  pending.timer->setSingleShot(true);
  pending.timer->setTimerType(Qt::PreciseTimer);
  connect(pending.timer, &QTimer::timeout, this, [this, id, method, timeoutMs] { timedOut(id, method, timeoutMs); });
  pending_.insert(id, pending);
  JsonNode message = JsonNode::object({{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                       {QStringLiteral("id"), id},
                                       {QStringLiteral("method"), method}});
  if (params) message.set(QStringLiteral("params"), *params);
  send(message);
  pending.timer->start(timeoutMs);
  const asynckit::SharedCompletion<JsonNode> done = pending.done;
  co_return co_await done.wait();
}

void LspClient::notify(const QString& method, std::optional<JsonNode> params) {
  if (closed_) return;
  JsonNode message =
      JsonNode::object({{QStringLiteral("jsonrpc"), QStringLiteral("2.0")}, {QStringLiteral("method"), method}});
  if (params) message.set(QStringLiteral("params"), *params);
  send(message);
}

void LspClient::timedOut(qint64 id, const QString& method, int timeoutMs) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  Pending pending = *it;
  pending_.erase(it);
  pending.timer->stop();
  pending.timer->deleteLater();
  notify(QStringLiteral("$/cancelRequest"), JsonNode::object({{QStringLiteral("id"), id}}));
  pending.done.fail(std::make_exception_ptr(LspTimeout(method, timeoutMs)));
}

void LspClient::received(const QByteArray& bytes) {
  const QList<JsonNode> messages = framer_.add(bytes);
  QPointer<LspClient> self(this);
  for (const JsonNode& message : messages) {
    handle(message);
    if (!self) return;
  }
}

void LspClient::handle(const JsonNode& message) {
  const JsonNode& method = message[QStringLiteral("method")];
  const JsonNode& id = message[QStringLiteral("id")];
  const bool hasId = !id.isNull();
  if (method.isString() && !hasId) {
    if (onNotification_) onNotification_(method.string(), message[QStringLiteral("params")]);
    return;
  }
  if (method.isString()) {
    asynckit::detach(answer(QPointer<LspClient>(this), onRequest_, id, method.string(), message[QStringLiteral("params")]),
                     QStringLiteral("answering a language server"));
    return;
  }
  if (!id.isNumber()) return;
  auto it = pending_.find(id.toInteger());
  if (it == pending_.end()) return;
  Pending pending = *it;
  pending_.erase(it);
  pending.timer->stop();
  pending.timer->deleteLater();
  const JsonNode& error = message[QStringLiteral("error")];
  if (error.isObject()) {
    const JsonNode& text = error[QStringLiteral("message")];
    const QString messageText = !error.contains(QStringLiteral("message")) ? QStringLiteral("error")
                                : text.isString()                          ? text.string()
                                                                           : writeJson(text);
    pending.done.fail(
        std::make_exception_ptr(LspError(int(error[QStringLiteral("code")].toInteger(0)), messageText)));
    return;
  }
  pending.done.complete(message[QStringLiteral("result")]);
}

QCoro::Task<void> LspClient::answer(QPointer<LspClient> self, RequestHandler handler, JsonNode id, QString method,
                                    JsonNode params) {
  const JsonNode idNode = id;
  JsonNode reply;
  try {
    if (!handler) throw std::runtime_error("no handler");
    QCoro::Task<JsonNode> answering = handler(method, params);
    JsonNode result = co_await std::move(answering);
    reply = JsonNode::object({{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                              {QStringLiteral("id"), idNode},
                              {QStringLiteral("result"), std::move(result)}});
  } catch (const std::exception& e) {
    reply = JsonNode::object(
        {{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
         {QStringLiteral("id"), idNode},
         {QStringLiteral("error"), JsonNode::object({{QStringLiteral("code"), -32603},
                                                     {QStringLiteral("message"), QString::fromUtf8(e.what())}})}});
  }
  // The answer goes out even after shutdown began: the other side asked.
  if (self) self->send(reply);
}

void LspClient::outputClosed() {
  closed_ = true;
  const auto pending = std::exchange(pending_, {});
  for (const Pending& p : pending) {
    p.timer->stop();
    p.timer->deleteLater();
    auto done = p.done;
    done.fail(std::make_exception_ptr(LspStopped()));
  }
}

void LspClient::disconnectOutput() { disconnect(sub_); }

QCoro::Task<void> LspClient::shutdown() {
  QPointer<LspClient> self(this);
  const std::shared_ptr<RunningProcess> process = process_;
  if (!closed_) {
    bool answered = false;
    try {
      QCoro::Task<JsonNode> asking = request(QStringLiteral("shutdown"), std::nullopt, kShutdownTimeoutMs);
      co_await std::move(asking);
      answered = true;
    } catch (...) {
    }
    if (self && answered) self->notify(QStringLiteral("exit"));
  }
  if (self) self->closed_ = true;
  co_await QCoro::sleepFor(std::chrono::milliseconds(kKillDelayMs));
  process->kill();
  if (self) self->disconnectOutput();
}
