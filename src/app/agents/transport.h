#pragma once
// Process plumbing under the agent runtime: an agent program as a child with
// a line link to it, command lines run for agents in their own process group,
// and files by absolute path.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QMap>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "agents/agent_values.h"
#include "asynckit/async.h"

// Cuts bytes into lines at LF, CR or CR LF; only new bytes are scanned, and a
// CR at the end of a chunk waits to see whether an LF follows. Lines are
// decoded as UTF-8, bad bytes becoming U+FFFD.
class LineSplitter {
 public:
  void feed(const QByteArray& chunk, const std::function<void(QString)>& emitLine);
  // The rest, when the stream ends without a final line break.
  void finish(const std::function<void(QString)>& emitLine);

 private:
  QByteArray buffer_;
  bool skipLineFeed_ = false;
};

// A line link to one running agent process.
class AgentTransport : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  ~AgentTransport() override;
  // Writes the text and a line feed to the process's input, in order.
  virtual void send(const QString& line) = 0;

 signals:
  void line(const QString& text);
  // Standard output ended; emitted once.
  void closed();
};

class ProcessTransport : public AgentTransport {
  Q_OBJECT
 public:
  explicit ProcessTransport(QObject* parent = nullptr);
  ~ProcessTransport() override;
  void send(const QString& line) override;
  QProcess& process() { return process_; }
  void attach();

 private:
  QProcess process_;
  LineSplitter splitter_;
  bool closed_ = false;
};

// Starts `command` (looked up on the user's PATH) with the user's environment
// and `env` over it. Throws UserError when the command is not found.
QCoro::Task<std::shared_ptr<AgentTransport>> spawnAgent(QString command, QStringList args, QString cwd,
                                                        QMap<QString, QString> env);

// One command line run through `sh -c` in a process group of its own, so that
// a time-out or a kill ends everything it started.
class CommandRun : public QObject {
  Q_OBJECT
 public:
  static std::shared_ptr<CommandRun> start(const QString& line, const QString& cwd,
                                           std::optional<int> timeoutMs = std::nullopt);
  ~CommandRun() override;

  const QString& line() const { return line_; }
  // stdout and stderr so far in arrival order: past kOutputTail characters
  // only the tail is kept, after a line that says how much went before it.
  QString output() const;
  bool truncated() const;
  std::optional<int> exitCode() const { return exitCode_; }
  bool running() const { return !exitCode_; }
  // SIGTERM to the group, SIGKILL after a grace of two seconds.
  void kill();
  // Waits for the end.
  QCoro::Task<CommandResult> result();

  static constexpr int kKillGraceMs = 2000;
  static constexpr qsizetype kOutputTail = 256 * 1024;

 signals:
  void outputAdded();
  void finished();

 private:
  CommandRun() = default;
  void end(int code);
  void signalGroup(int signal);
  void append(const QString& text);

  QString line_;
  QProcess process_;
  QStringDecoder decoder_{QStringDecoder::Utf8};
  // Up to twice the tail, so that dropping the front is paid for rarely.
  QString output_;
  qint64 droppedChars_ = 0;
  qint64 droppedLines_ = 0;
  std::optional<int> exitCode_;
  qint64 group_ = 0;
  bool timedOut_ = false;
  QTimer timeout_;
  QTimer grace_;
  asynckit::SharedCompletion<CommandResult> done_;
};

QCoro::Task<CommandResult> runAgentCommand(QString command, QString cwd,
                                           std::optional<int> timeoutMs = std::nullopt);
// An argument written so that sh passes it on as one word.
QString shellQuote(const QString& argument);

QCoro::Task<bool> commandExists(QString command);
// None when the file does not exist; throws when it exists but cannot be read.
QCoro::Task<std::optional<QString>> readFileAbs(QString path);
// Makes missing parent folders; throws on failure.
QCoro::Task<void> writeFileAbs(QString path, QString text);
