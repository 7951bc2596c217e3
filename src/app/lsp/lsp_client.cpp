/*
 * Bytes from the process's standard output pass through the framer and reach handle, which tells
 * notifications, requests to be answered and answers to our own requests apart. A request of ours
 * waits in pending_ under its id until an answer, its time-out, the end of the output or the
 * destructor settles it. Code that settles one request takes its entry out of pending_ first, so
 * no completion is settled twice. closed_ turns true when the output ends or shutdown gets past
 * its farewell; after that request throws and notify does nothing.
 */
#include "lsp/lsp_client.h"

#include <QCoro/QCoroTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <chrono>

#include "l10n/l10n.h"
#include "run/launcher.h"

// The base class is initialised before the members, so the text is converted for what() before it
// is moved from.
LspError::LspError(int code, QString message)
    : std::runtime_error(message.toStdString()), code(code), message(std::move(message)) {}

LspTimeout::LspTimeout(const QString& method, int milliseconds)
    : std::runtime_error(AppLocalizations::current().tookTooLong(method).toStdString()),
      method(method),
      milliseconds(milliseconds) {}

LspStopped::LspStopped() : std::runtime_error(AppLocalizations::current().theLanguageServerHasStopped().toStdString()) {}

LspClient::LspClient(std::shared_ptr<RunningProcess> process, NotificationHandler onNotification,
                     RequestHandler onRequest, QObject* parent)
    : QObject(parent),
      process_(std::move(process)),
      onNotification_(std::move(onNotification)),
      onRequest_(std::move(onRequest)) {
  // Runs only while part of a message is buffered. The test in the slot covers a time-out that
  // fires when nothing is left to wait for.
  messageTimer_ = new QTimer(this);
  messageTimer_->setSingleShot(true);
  connect(messageTimer_, &QTimer::timeout, this, [this] {
    if (!closed_ && framer_.pending() > 0) emit messageStalled();
  });
  sub_ = connect(process_.get(), &RunningProcess::stdoutBytes, this, &LspClient::received);
  // The client and the process are parameters, not captures: a coroutine copies its parameters
  // into its frame, while captures would die with the lambda object. The QPointer keeps the
  // watcher from touching a client destroyed before the output ended.
  auto watch = [](QPointer<LspClient> self, std::shared_ptr<RunningProcess> process) -> QCoro::Task<void> {
    QCoro::Task<void> ended = process->outputEnded();
    co_await std::move(ended);
    if (self) self->outputClosed();
  };
  asynckit::detach(watch(QPointer<LspClient>(this), process_), QStringLiteral("following a language server"));
}

// Requests still waiting fail here instead of hanging for good. Their timers are children of this
// object and are deleted with it.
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
  // Qt's default coarse timers may be off by about 5 percent, which is 150 ms on the 3000 ms of a
  // shutdown request.
  pending.timer->setTimerType(Qt::PreciseTimer);
  connect(pending.timer, &QTimer::timeout, this, [this, id, method, timeoutMs] { timedOut(id, method, timeoutMs); });
  // The entry is in place before the message is sent, so an answer finds it however soon it comes.
  pending_.insert(id, pending);
  JsonNode message = JsonNode::object({{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                       {QStringLiteral("id"), id},
                                       {QStringLiteral("method"), method}});
  if (params) message.set(QStringLiteral("params"), *params);
  send(message);
  pending.timer->start(timeoutMs);
  // This copy lives in the coroutine frame. The entry in pending_ is erased before it is settled,
  // and the client itself may be gone by the time the wait ends, so nothing after this line may
  // use a member.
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

// Once the entry is out, a late answer with this id finds nothing in handle and is dropped. The
// server is told to give up before the caller hears of the failure.
void LspClient::timedOut(qint64 id, const QString& method, int timeoutMs) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  Pending pending = *it;
  pending_.erase(it);
  pending.timer->stop();
  // This runs inside the timer's own signal, so the timer must not be deleted outright.
  pending.timer->deleteLater();
  notify(QStringLiteral("$/cancelRequest"), JsonNode::object({{QStringLiteral("id"), id}}));
  pending.done.fail(std::make_exception_ptr(LspTimeout(method, timeoutMs)));
}

void LspClient::received(const QByteArray& bytes) {
  const QList<JsonNode> messages = framer_.add(bytes);
  // Each message has the time-out from its first byte: the clock starts again
  // only when one came whole.
  if (framer_.pending() == 0)
    messageTimer_->stop();
  else if (!messages.isEmpty() || !messageTimer_->isActive())
    messageTimer_->start(messageTimeoutMs_);
  // A handler may destroy this client. The list of messages is local, so only the guard has to be
  // tested before the loop goes on.
  QPointer<LspClient> self(this);
  for (const JsonNode& message : messages) {
    handle(message);
    if (!self) return;
  }
}

// A method without an id is a notification, a method with an id is a request of the other side,
// and an id alone is an answer to us.
void LspClient::handle(const JsonNode& message) {
  const JsonNode& method = message[QStringLiteral("method")];
  const JsonNode& id = message[QStringLiteral("id")];
  const bool hasId = !id.isNull();
  if (method.isString() && !hasId) {
    if (onNotification_) onNotification_(method.string(), message[QStringLiteral("params")]);
    return;
  }
  // Requests are answered in a detached coroutine, so a slow handler does not hold up the messages
  // behind it, and answers may leave in another order than the requests came. Notifications run in
  // place and keep their order.
  if (method.isString()) {
    asynckit::detach(answer(QPointer<LspClient>(this), onRequest_, id, method.string(), message[QStringLiteral("params")]),
                     QStringLiteral("answering a language server"));
    return;
  }
  // The ids given out by request are numbers, so an answer with another kind of id matches
  // nothing.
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

// Static, with arguments taken by value, because the handler may finish after the client and the
// message are gone. A missing handler takes the same path as one that throws, so the server still
// gets an error answer.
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
  // Set before any request fails, so a caller that reacts by asking again gets LspStopped at once.
  // The exchange below empties pending_, which lets the loop walk a copy that nobody else can
  // change.
  closed_ = true;
  messageTimer_->stop();
  const auto pending = std::exchange(pending_, {});
  for (const Pending& p : pending) {
    p.timer->stop();
    p.timer->deleteLater();
    auto done = p.done;
    done.fail(std::make_exception_ptr(LspStopped()));
  }
}

void LspClient::disconnectOutput() { disconnect(sub_); }

// Waits up to 3000 ms for the answer and then 300 ms more for the program to end by itself before
// it is killed. The local shared pointer keeps the process reachable if the client is destroyed
// during either wait.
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
  // Comes after "exit", since notify sends nothing once closed_ is set. The output stays connected
  // until after the kill, so messages that arrive in the delay are still handled.
  if (self) self->closed_ = true;
  co_await QCoro::sleepFor(std::chrono::milliseconds(kKillDelayMs));
  process->kill();
  if (self) self->disconnectOutput();
}
