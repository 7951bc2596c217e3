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

void escapeUnit(QByteArray& out, char16_t u) {
  const char buf[6] = {'\\', 'u', kHex[(u >> 12) & 15], kHex[(u >> 8) & 15], kHex[(u >> 4) & 15], kHex[u & 15]};
  out.append(buf, 6);
}

void encodeString(QByteArray& out, const QString& s) {
  out.append('"');
  const char16_t* p = reinterpret_cast<const char16_t*>(s.constData());
  const char16_t* end = p + s.size();
  while (p < end) {
    // Runs of plain ASCII go in one append.
    const char16_t* run = p;
    while (p < end && *p >= 0x20 && *p < 0x7f && *p != u'"' && *p != u'\\') ++p;
    if (p > run) {
      const qsizetype n = p - run;
      const qsizetype at = out.size();
      out.resize(at + n);
      char* dst = out.data() + at;
      for (qsizetype i = 0; i < n; ++i) dst[i] = char(run[i]);
    }
    if (p == end) break;
    const char16_t u = *p++;
    switch (u) {
      case u'"':
        out.append("\\\"", 2);
        break;
      case u'\\':
        out.append("\\\\", 2);
        break;
      case u'\n':
        out.append("\\n", 2);
        break;
      case u'\r':
        out.append("\\r", 2);
        break;
      case u'\t':
        out.append("\\t", 2);
        break;
      case u'\b':
        out.append("\\b", 2);
        break;
      case u'\f':
        out.append("\\f", 2);
        break;
      default:
        // Control characters, DEL and everything above ASCII; a character
        // outside the BMP is its two surrogates, each escaped.
        escapeUnit(out, u);
    }
  }
  out.append('"');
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

void parseBody(QByteArrayView body, QList<QJsonObject>& out) {
  QJsonParseError error;
  QJsonDocument doc;
  if (QUtf8StringView(body.data(), body.size()).isValidUtf8()) {
    doc = QJsonDocument::fromJson(QByteArray::fromRawData(body.data(), body.size()), &error);
  } else {
    // Malformed sequences become U+FFFD, as for any decoded text.
    doc = QJsonDocument::fromJson(QString::fromUtf8(body.data(), body.size()).toUtf8(), &error);
  }
  if (doc.isObject()) out.append(doc.object());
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

QList<QJsonObject> LspFramer::add(const QByteArray& bytes) {
  buffer_.append(bytes);
  QList<QJsonObject> out;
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

QCoro::Task<QJsonValue> LspClient::request(QString method, std::optional<JsonNode> params, int timeoutMs) {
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
  const asynckit::SharedCompletion<QJsonValue> done = pending.done;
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
  const QList<QJsonObject> messages = framer_.add(bytes);
  QPointer<LspClient> self(this);
  for (const QJsonObject& message : messages) {
    handle(message);
    if (!self) return;
  }
}

void LspClient::handle(const QJsonObject& message) {
  const QJsonValue method = message.value(QLatin1String("method"));
  const QJsonValue id = message.value(QLatin1String("id"));
  const bool hasId = !id.isUndefined() && !id.isNull();
  if (method.isString() && !hasId) {
    QJsonValue params = message.value(QLatin1String("params"));
    if (params.isUndefined()) params = QJsonValue::Null;
    if (onNotification_) onNotification_(method.toString(), params);
    return;
  }
  if (method.isString()) {
    QJsonValue params = message.value(QLatin1String("params"));
    if (params.isUndefined()) params = QJsonValue::Null;
    asynckit::detach(answer(QPointer<LspClient>(this), onRequest_, id, method.toString(), params),
                     QStringLiteral("answering a language server"));
    return;
  }
  if (!id.isDouble()) return;
  auto it = pending_.find(id.toInteger());
  if (it == pending_.end()) return;
  Pending pending = *it;
  pending_.erase(it);
  pending.timer->stop();
  pending.timer->deleteLater();
  const QJsonValue error = message.value(QLatin1String("error"));
  if (error.isObject()) {
    const QJsonObject e = error.toObject();
    const QJsonValue code = e.value(QLatin1String("code"));
    const QJsonValue text = e.value(QLatin1String("message"));
    const QString messageText = text.isUndefined() ? QStringLiteral("error")
                                : text.isString()  ? text.toString()
                                                   : QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(
                                                                           QJsonDocument::Compact))
                                                         .mid(1)
                                                         .chopped(1);
    pending.done.fail(std::make_exception_ptr(LspError(int(code.toInteger(0)), messageText)));
    return;
  }
  const QJsonValue result = message.value(QLatin1String("result"));
  pending.done.complete(result.isUndefined() ? QJsonValue(QJsonValue::Null) : result);
}

QCoro::Task<void> LspClient::answer(QPointer<LspClient> self, RequestHandler handler, QJsonValue id, QString method,
                                    QJsonValue params) {
  const JsonNode idNode = JsonNode::fromJson(id);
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
      QCoro::Task<QJsonValue> asking = request(QStringLiteral("shutdown"), std::nullopt, kShutdownTimeoutMs);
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
