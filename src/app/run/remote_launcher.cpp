/*
 * Turns a launch into one POST to a runner and plays the streamed answer back as a process.
 * RemoteLauncher::start sends the request, checks the status and hands the open reply to follow,
 * which passes each arriving piece to RemoteProcess::take; finished lines become output, the run's
 * id or the exit code. Input travels the other way as separate POSTs under that id and waits in a
 * queue until the id is known. Lifetimes are linked: the reading loop refers to the process only
 * weakly, and a reply must go before the client whose manager owns it.
 */
#include "run/remote_launcher.h"

#include <QCoro/QCoroSignal>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QStringDecoder>

#include "core/json_writer.h"
#include "core/user_error.h"
#include "l10n/l10n.h"
#include "run/fed_process.h"

namespace {

// One line of the runner's answer (a message holds a piece of output): a line
// without an end past this ends the answer instead of growing.
constexpr qsizetype kMaxAnswerLine = qsizetype(16) << 20;

// Cuts the answer into lines and interprets them. follow calls take for the pieces and then end or
// fail; after a failure broken_ turns later calls of these three into no-ops.
class RemoteProcess final : public FedProcess {
 public:
  RemoteProcess(std::shared_ptr<LoggingClient> client, QUrl inputBase, HttpHeaders headers)
      : client_(std::move(client)), inputBase_(std::move(inputBase)), headers_(std::move(headers)) {}

  void write(const QString& text) override { send(JsonNode::object({{QStringLiteral("text"), text}})); }
  void closeStdin() override { send(JsonNode::object({{QStringLiteral("close"), true}})); }
  void kill() override { send(JsonNode::object({{QStringLiteral("kill"), true}})); }

  // One piece of the answer's body, as it arrived. Lines are cut as bytes
  // (line ends are ASCII in UTF-8), so a character split between pieces waits whole.
  void take(const QByteArray& bytes) {
    if (broken_) return;
    for (const char c : bytes) {
      // A line may end in LF, CR or CRLF. The LF of a CRLF is swallowed here, and since afterCr_
      // is a field this also works when one piece ends with "\r" and the next begins with "\n".
      if (c == '\n' && afterCr_) {
        afterCr_ = false;
        continue;
      }
      afterCr_ = c == '\r';
      if (c == '\n' || c == '\r') {
        if (!lineOf(std::exchange(pending_, QByteArray()))) return;
        continue;
      }
      if (pending_.size() >= kMaxAnswerLine) {
        fail(QStringLiteral("an answer line is longer than 16 MB"));
        return;
      }
      pending_.append(c);
    }
  }
  void end() {
    if (broken_) return;
    // The last line may come without a line end and still counts. When it is not UTF-8, fail has
    // already ended the output, so endOutput must not run a second time.
    if (!pending_.isEmpty() && !lineOf(std::exchange(pending_, QByteArray()))) return;
    endOutput();
  }
  void fail(const QString& error) {
    if (broken_) return;
    // Set before anything is fed, so a nested call finds the answer already closed and the message
    // appears once.
    broken_ = true;
    feedStderrText(AppLocalizations::current().lostTheConnectionToTheRunner(error));
    endOutput();
  }

 private:
  // False when the bytes are not UTF-8, which ends the answer.
  bool lineOf(const QByteArray& bytes) {
    // Stateless makes a character cut off at the end of the line an error instead of keeping it
    // for the next call. The decoding itself happens on conversion to QString, so hasError is
    // meaningful only after that.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
      fail(QStringLiteral("the answer is not UTF-8"));
      return false;
    }
    line(text);
    return true;
  }
  void line(const QString& text) {
    if (text.trimmed().isEmpty()) return;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // A line that is not a JSON object is passed on as program output: "[1]" parses, yet goes out
    // as text. The line end that take removed is put back as "\n".
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
      feedStdoutText(text + u'\n');
      return;
    }
    // Members in the order the protocol reads them, whatever order they came in.
    const QJsonObject o = doc.object();
    // The id must be stored before the queue is posted, because post reads it. The exchange
    // empties the queue, so a later line with an id does not send the same messages again.
    if (const QJsonValue id = o.value(QStringLiteral("id")); id.isString()) {
      id_ = id.toString();
      for (const JsonNode& message : std::exchange(queue_, {})) post(message);
    }
    if (const QJsonValue out = o.value(QStringLiteral("out")); out.isString()) feedStdoutText(out.toString());
    if (const QJsonValue err = o.value(QStringLiteral("err")); err.isString()) feedStderrText(err.toString());
    if (const QJsonValue exit = o.value(QStringLiteral("exit")); isInteger(exit)) finishExit(int(exit.toInteger()));
  }
  // JSON has one number type, so an integer is told by its value: 3 passes, 3.5 does not because
  // the cast gives 3.
  static bool isInteger(const QJsonValue& v) {
    if (!v.isDouble()) return false;
    const double d = v.toDouble();
    return d == double(qint64(d));
  }
  void send(const JsonNode& message) {
    if (!id_) {
      queue_.append(message);
      return;
    }
    post(message);
  }
  void post(const JsonNode& message) {
    // The id is the runner's text: one path segment, whatever it holds.
    QUrl url = inputBase_;
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(*id_));
    // StrictMode takes the path as already encoded. An id "a/b" arrives here as "a%2Fb" and stays
    // one segment; the default mode would encode the percent sign again.
    url.setPath(url.path(QUrl::FullyEncoded) + encoded, QUrl::StrictMode);
    QNetworkRequest request(url);
    for (const auto& [name, value] : headers_) request.setRawHeader(name, value);
    // Nobody waits for the answer; the reply goes once it has ended.
    asynckit::detach(postIt(client_, request, writeJson(message).toUtf8()), QStringLiteral("sending input to the runner"));
  }
  // Static and with its arguments by value, so a request under way does not depend on the process
  // that sent it. The client lives in the coroutine's frame and outlasts the reply held inside.
  static QCoro::Task<void> postIt(std::shared_ptr<LoggingClient> client, QNetworkRequest request, QByteArray body) {
    try {
      QNetworkReply* reply = co_await client->send(request, "POST", HttpBody(body));
      if (!reply) co_return;
      std::unique_ptr<QNetworkReply, DeleteLater> hold(reply);
      ReplyWatch watch(reply);
      while (!reply->isFinished()) {
        reply->readAll();
        co_await qCoro(&watch, &ReplyWatch::moved);
      }
    } catch (const std::exception&) {
      // A lost input request is not the run's failure.
    }
  }

  std::shared_ptr<LoggingClient> client_;
  QUrl inputBase_;
  HttpHeaders headers_;
  std::optional<QString> id_;
  QList<JsonNode> queue_;
  QByteArray pending_;
  bool afterCr_ = false;
  bool broken_ = false;
};

// Feeds the answer's body to the process until it ends or breaks.
// The client goes last: its manager owns the reply.
QCoro::Task<void> follow(std::shared_ptr<LoggingClient> client, std::unique_ptr<QNetworkReply, DeleteLater> reply,
                         std::weak_ptr<RemoteProcess> target) {
  // Locals of a coroutine are destroyed before its parameters, so this reference would go before
  // reply does. That is why both exits reset reply by hand.
  const std::shared_ptr<LoggingClient> keep = std::move(client);
  ReplyWatch watch(reply.get());
  while (true) {
    const QByteArray bytes = reply->readAll();
    auto process = target.lock();
    if (!process) {
      reply->abort();
      reply.reset();  // before the client, whose manager owns it
      co_return;
    }
    if (!bytes.isEmpty()) process->take(bytes);
    if (reply->isFinished() && reply->bytesAvailable() == 0) {
      if (reply->error() != QNetworkReply::NoError) process->fail(reply->errorString());
      else process->end();
      reply.reset();
      co_return;
    }
    // Holding the strong reference across the wait would keep the process alive from here. Without
    // it, once the last outside owner lets go, the next lock fails and the request is aborted.
    process.reset();
    co_await qCoro(&watch, &ReplyWatch::moved);
  }
}

}  // namespace

RemoteLauncher::RemoteLauncher(QString baseUrl, QString token)
    : base_(std::move(baseUrl)), token_(std::move(token)), client_(std::make_shared<LoggingClient>(QStringLiteral("run"))) {}

RemoteLauncher::~RemoteLauncher() = default;

QString RemoteLauncher::label() const {
  // Text can parse and still have no host: "box:8080" reads as a scheme and a path, so it is shown
  // whole.
  const QUrl url(base_, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return base_;
  return url.host();
}

QUrl RemoteLauncher::address(const QString& path) const {
  return QUrl(base_.endsWith(u'/') ? base_ + path : base_ + u'/' + path);
}

HttpHeaders RemoteLauncher::headers() const {
  return {{"content-type", "application/json"}, {"authorization", "Bearer " + token_.toUtf8()}};
}

QCoro::Task<std::shared_ptr<RunningProcess>> RemoteLauncher::start(LaunchSpec launch) {
  const auto& l10n = AppLocalizations::current();
  JsonNode env = JsonNode::object();
  for (auto it = launch.env.cbegin(); it != launch.env.cend(); ++it) env.set(it.key(), it.value());
  JsonNode files = JsonNode::object();
  for (const auto& [path, text] : launch.files) files.set(path, text);
  QList<JsonNode> args;
  for (const QString& a : launch.args) args.append(a);
  JsonNode body = JsonNode::object({{QStringLiteral("command"), launch.command},
                                    {QStringLiteral("args"), JsonNode::array(args)},
                                    {QStringLiteral("env"), env},
                                    {QStringLiteral("files"), files},
                                    {QStringLiteral("entry"), launch.entry ? JsonNode(*launch.entry) : JsonNode()}});
  if (launch.cwd) body.set(QStringLiteral("cwd"), *launch.cwd);
  if (launch.stdin_) body.set(QStringLiteral("stdin"), *launch.stdin_);

  QNetworkRequest request(address(QStringLiteral("run")));
  for (const auto& [name, value] : headers()) request.setRawHeader(name, value);
  std::shared_ptr<LoggingClient> client = client_;
  const QByteArray payload = writeJson(body).toUtf8();
  QNetworkReply* sent = co_await client->send(request, "POST", HttpBody(payload));
  // Declared after client, so that when an error is thrown below the reply is destroyed first.
  std::unique_ptr<QNetworkReply, DeleteLater> reply(sent);
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status == 401) throw UserError(l10n.theRunnerRefusedTheTokenCheck());
  if (status != 200) {
    // The runner's explanation is in the body, which may still be arriving; it is collected up to
    // the end for the error message.
    QByteArray whole = reply->readAll();
    ReplyWatch watch(reply.get());
    while (!reply->isFinished()) {
      co_await qCoro(&watch, &ReplyWatch::moved);
      whole += reply->readAll();
    }
    whole += reply->readAll();
    throw UserError(l10n.theRunnerAnswered(status, QString::fromUtf8(whole)));
  }
  // The caller gets the owning reference and follow only a weak one, so dropping the returned
  // process ends the reading.
  auto process = std::make_shared<RemoteProcess>(client, address(QStringLiteral("input/")), headers());
  asynckit::detach(follow(client, std::move(reply), process), QStringLiteral("reading a remote run"));
  co_return process;
}
