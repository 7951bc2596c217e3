/*
 * Speaks a stream protocol over one WebSocket client and runs the jobs it asks for. Text frames
 * are JSON and control a stream; binary frames carry a 4-byte big-endian stream id, a channel byte
 * and the payload. open() enters a Run in runs_ and either scripts its output or starts a process.
 * Output passes through queueOut() to pump(), which sends as much as the window allows and goes on
 * when an acknowledgement arrives. Once the output is drained and the run has ended, pump() sends
 * the exit frame and drops the run.
 */
#include "fake_relay.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTimer>
#include <QtEndian>
#include <csignal>

namespace testing_support {

namespace {
// kPiece is the largest payload pump() sends in one frame, and kWindow caps the cost of
// unacknowledged frames, each counted as its payload plus 64. A full piece costs 65600, so three
// fit (196800) and a fourth would make 262400, over the 262144 allowed.
constexpr int kPiece = 65536;
constexpr qint64 kWindow = 262144;

// The run variables as the runner knows them, in its copy of the workspace.
QHash<QString, QString> variables(const QString& folder, const QString& entry) {
  QHash<QString, QString> v{{QStringLiteral("workspaceFolder"), folder},
                            {QStringLiteral("workspaceFolderBasename"), QFileInfo(folder).fileName()},
                            {QStringLiteral("pathSeparator"), QStringLiteral("/")}};
  // Without an entry the file variables stay undefined: resolve() then leaves ${file} as written,
  // and open() falls back to the workspace folder as the working directory.
  if (entry.isEmpty()) return v;
  const QFileInfo file(QDir(folder).filePath(entry));
  const QString base = file.fileName();
  // The name is cut at its first dot: "a.test.js" gives "a" and ".test.js". A leading dot doesn't
  // count, so ".profile" has no extension.
  const qsizetype dot = base.indexOf(u'.');
  v.insert(QStringLiteral("file"), file.filePath());
  v.insert(QStringLiteral("fileDirname"), file.path());
  v.insert(QStringLiteral("fileBasename"), base);
  v.insert(QStringLiteral("fileBasenameNoExtension"), dot > 0 ? base.left(dot) : base);
  v.insert(QStringLiteral("fileExtname"), dot > 0 ? base.mid(dot) : QString());
  v.insert(QStringLiteral("relativeFile"), entry);
  return v;
}

// Puts in ${name} and ${env:NAME}; an unknown name stays as written.
QString resolve(const QString& text, const QHash<QString, QString>& vars) {
  // Group 1 is the name and group 2 the part after a colon. The text is gone through once, so a
  // reference inside a substituted value isn't resolved again. An unset environment variable
  // becomes empty text.
  static const QRegularExpression reference(QStringLiteral("\\$\\{([A-Za-z]+)(?::([^}]*))?\\}"));
  QString out;
  qsizetype last = 0;
  for (auto it = reference.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    out += QStringView(text).mid(last, m.capturedStart() - last);
    last = m.capturedEnd();
    if (m.captured(1) == QLatin1String("env")) out += qEnvironmentVariable(m.captured(2).toUtf8().constData());
    else out += vars.value(m.captured(1), m.captured(0));
  }
  return out + text.mid(last);
}
}  // namespace

// State of one stream. exited means that no more output will be added, while done means that the
// exit frame has gone out; the two differ as long as the window holds output back. process stays
// null for canned and generated runs.
struct FakeRelay::Run {
  quint32 id = 0;
  std::unique_ptr<QProcess> process;
  QList<QPair<quint8, QByteArray>> queue;
  qint64 unacked = 0;
  bool exited = false;
  int code = -1;
  bool done = false;
  qint64 toGenerate = 0;
};

FakeRelay::FakeRelay(QObject* parent)
    : QObject(parent), server_(QStringLiteral("fake relay"), QWebSocketServer::NonSecureMode) {
  server_.listen(QHostAddress::LocalHost, 0);
  connect(&server_, &QWebSocketServer::newConnection, this, &FakeRelay::onConnection);
}

FakeRelay::~FakeRelay() {
  for (auto& [id, run] : runs_)
    if (run->process) {
      // The signals are cut first, so that the end of the killed process doesn't call back into an
      // object being destroyed.
      run->process->disconnect(this);
      run->process->kill();
      run->process->waitForFinished(3000);
    }
  if (client_) client_->abort();
  server_.close();
}

QString FakeRelay::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }

QString FakeRelay::workspaceFolder(const QString& name) const {
  return root_.filePath(QStringLiteral("workspaces/") + (name.isEmpty() ? QStringLiteral("default") : name));
}

QList<QJsonObject> FakeRelay::framesOf(const QString& type) const {
  QList<QJsonObject> out;
  for (const QJsonObject& f : texts)
    if (f.value(QStringLiteral("t")).toString() == type) out.append(f);
  return out;
}

void FakeRelay::onConnection() {
  while (QWebSocket* socket = server_.nextPendingConnection()) {
    ++connections_;
    authorizations.append(socket->request().rawHeader("authorization"));
    if (socket->requestUrl().path() != QLatin1String("/relay/client")) {
      socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
      socket->deleteLater();
      continue;
    }
    // Only the newest client gets frames. Runs aren't tied to a socket and stay in runs_ when the
    // client changes.
    if (client_) client_->deleteLater();
    client_ = socket;
    connect(socket, &QWebSocket::textMessageReceived, this, &FakeRelay::onText);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &FakeRelay::onBinary);
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
  }
}

void FakeRelay::sendText(const QJsonObject& frame) {
  if (client_) client_->sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

void FakeRelay::sendBinary(const QByteArray& frame) {
  if (client_) client_->sendBinaryMessage(frame);
}

void FakeRelay::sendData(quint32 stream, quint8 channel, const QByteArray& payload) {
  QByteArray frame(5, '\0');
  qToBigEndian<quint32>(stream, frame.data());
  frame[4] = char(channel);
  sendBinary(frame + payload);
}

void FakeRelay::status(const QString& runner, bool online) {
  sendText(QJsonObject{{"t", "status"}, {"runner", runner}, {"online", online}});
}

void FakeRelay::drop() {
  if (client_) client_->abort();
}

void FakeRelay::onText(const QString& text) {
  const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
  texts.append(frame);
  if (!runnerOn) return;
  const QString type = frame.value("t").toString();
  const auto id = quint32(frame.value("s").toInteger());
  if (type == QLatin1String("open")) {
    open(frame);
    return;
  }
  const auto it = runs_.find(id);
  if (it == runs_.end()) return;
  // The copy keeps the Run alive for the rest of this call even when its map entry is erased.
  const std::shared_ptr<Run> run = it->second;
  if (type == QLatin1String("ack")) {
    const qint64 n = frame.value("n").toInteger();
    // The run is looked up again by id because a delayed acknowledgement can arrive after the run
    // has ended.
    auto apply = [this, id, n] {
      const auto found = runs_.find(id);
      if (found == runs_.end()) return;
      found->second->unacked = std::max<qint64>(0, found->second->unacked - n);
      pump(id);
    };
    if (ackDelayMs > 0) QTimer::singleShot(ackDelayMs, this, apply);
    else apply();
  } else if (type == QLatin1String("eof")) {
    if (run->process) run->process->closeWriteChannel();
  } else if (type == QLatin1String("signal")) {
    // processId() is 0 when nothing runs, and kill() with 0 would hit the test's own process
    // group. The handlers stay connected, so this end is still reported to the client, unlike that
    // of a "close".
    if (run->process && run->process->state() != QProcess::NotRunning)
      ::kill(pid_t(run->process->processId()), SIGKILL);
  } else if (type == QLatin1String("close")) {
    if (run->process) {
      run->process->disconnect(this);
      run->process->kill();
      run->process->waitForFinished(3000);
    }
    runs_.erase(id);
  }
}

void FakeRelay::onBinary(const QByteArray& frame) {
  binaries.append(frame);
  if (!runnerOn || frame.size() < 5) return;
  const auto id = qFromBigEndian<quint32>(frame.constData());
  const auto it = runs_.find(id);
  if (it == runs_.end()) return;
  const QByteArray payload = frame.mid(5);
  if (it->second->process) it->second->process->write(payload);
  // The acknowledged amount uses the same count as pump(), payload plus 64: 10 bytes are
  // acknowledged as 74.
  if (ackInput) sendText(QJsonObject{{"t", "ack"}, {"s", qint64(id)}, {"n", qint64(payload.size()) + 64}});
}

void FakeRelay::open(const QJsonObject& frame) {
  const auto id = quint32(frame.value("s").toInteger());
  const QString runner = frame.value("runner").toString();
  if (refusing.contains(runner)) {
    sendText(QJsonObject{{"t", "error"}, {"s", qint64(id)}, {"error", refusing.value(runner)}});
    return;
  }
  const QJsonObject job = frame.value("spec").toObject();
  auto run = std::make_shared<Run>();
  run->id = id;
  // The run is entered before any output is made, since queueOut(), ended() and pump() ignore an
  // id they don't find.
  runs_[id] = run;
  const QString folder = workspaceFolder(job.value("workspace").toString());
  QDir().mkpath(folder);
  sendText(QJsonObject{{"t", "opened"}, {"s", qint64(id)}});
  if (canned)
    if (std::optional<Canned> answer = canned(job)) {
      // queueOut() sends what fits while exited is still false. The later pump() ends the run,
      // also when the output is empty and queueOut() did nothing.
      queueOut(id, 1, answer->out);
      run->exited = true;
      run->code = answer->code;
      pump(id);
      return;
    }
  if (generated)
    if (std::optional<qint64> total = generated(job)) {
      // The run counts as exited from the start, but pump() holds the exit frame back until
      // toGenerate reaches 0.
      run->toGenerate = *total;
      run->exited = true;
      run->code = 0;
      pump(id);
      return;
    }
  const QJsonObject files = job.value("files").toObject();
  for (auto it = files.begin(); it != files.end(); ++it) {
    const QString path = QDir(folder).filePath(it.key());
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(it.value().toString().toUtf8());
  }
  run->process = std::make_unique<QProcess>();
  QProcess& p = *run->process;
  const QString entry = job.value("entry").toString();
  const QHash<QString, QString> vars = variables(folder, entry);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  const QJsonObject extra = job.value("env").toObject();
  // ${env:NAME} reads this test process's environment, so one extra variable can't refer to
  // another.
  for (auto it = extra.begin(); it != extra.end(); ++it) env.insert(it.key(), resolve(it.value().toString(), vars));
  p.setProcessEnvironment(env);
  // Without a cwd a run of a file starts in that file's folder.
  const QString cwd = job.contains("cwd") ? resolve(job.value("cwd").toString(), vars)
                                          : vars.value(QStringLiteral("fileDirname"), folder);
  p.setWorkingDirectory(QDir(folder).filePath(cwd));
  connect(&p, &QProcess::readyReadStandardOutput, this, [this, id, &p] { queueOut(id, 1, p.readAllStandardOutput()); });
  connect(&p, &QProcess::readyReadStandardError, this, [this, id, &p] { queueOut(id, 2, p.readAllStandardError()); });
  connect(&p, &QProcess::finished, this, [this, id, &p](int code, QProcess::ExitStatus status) {
    // What is left in the pipes is queued before ended(), so the exit frame follows the last
    // output. After a crash exit the code is the signal number on Unix: SIGKILL gives 128 + 9 =
    // 137.
    queueOut(id, 1, p.readAllStandardOutput());
    queueOut(id, 2, p.readAllStandardError());
    ended(id, status == QProcess::CrashExit ? 128 + code : code);
  });
  // pty.spawn() returns a wait status with the exit code in its high byte, hence the shift: 768 >>
  // 8 is 3.
  if (frame.value("kind").toString() == QLatin1String("shell")) {
    // A real terminal: the shell runs in a pseudo terminal of its own.
    p.start(QStringLiteral("python3"),
            {QStringLiteral("-c"), QStringLiteral("import pty,sys; sys.exit(pty.spawn(['sh']) >> 8)")});
    return;
  }
  QStringList args;
  for (const QJsonValue& a : job.value("args").toArray()) args.append(resolve(a.toString(), vars));
  p.start(resolve(job.value("command").toString(), vars), args);
  // The input channel stays open after this text; a command that reads to the end of its input
  // waits for the client's "eof".
  if (job.contains("stdin")) p.write(job.value("stdin").toString().toUtf8());
}

void FakeRelay::queueOut(quint32 id, quint8 channel, const QByteArray& bytes) {
  const auto it = runs_.find(id);
  if (it == runs_.end() || bytes.isEmpty()) return;
  // 150000 bytes become pieces of 65536, 65536 and 18928.
  for (qsizetype at = 0; at < bytes.size(); at += kPiece) it->second->queue.append({channel, bytes.mid(at, kPiece)});
  pump(id);
}

void FakeRelay::ended(quint32 id, int code) {
  const auto it = runs_.find(id);
  if (it == runs_.end()) return;
  it->second->exited = true;
  it->second->code = code;
  pump(id);
}

void FakeRelay::pump(quint32 id) {
  const auto it = runs_.find(id);
  if (it == runs_.end()) return;
  const std::shared_ptr<Run> run = it->second;
  while (!run->queue.isEmpty() || run->toGenerate > 0) {
    if (run->queue.isEmpty()) {
      static const QByteArray piece = QByteArray("y\n").repeated(kPiece / 2);
      const qint64 n = std::min<qint64>(kPiece, run->toGenerate);
      run->toGenerate -= n;
      run->queue.append({1, piece.left(n)});
    }
    const qint64 cost = run->queue.first().second.size() + 64;
    // The piece stays at the front of the queue, and the next acknowledgement calls pump() again.
    if (run->unacked + cost > kWindow) return;
    const auto [channel, piece] = run->queue.takeFirst();
    run->unacked += cost;
    sendData(id, channel, piece);
  }
  // This is reached only with the queue empty and nothing left to generate, so no output can
  // follow the exit frame.
  if (run->exited && !run->done) {
    run->done = true;
    sendText(QJsonObject{{"t", "exit"}, {"s", qint64(id)}, {"code", run->code}});
    if (run->process) run->process->disconnect(this);
    // The process object may be in its own signal; let it go later.
    QProcess* process = run->process.release();
    if (process) process->deleteLater();
    runs_.erase(id);
  }
}

}  // namespace testing_support
