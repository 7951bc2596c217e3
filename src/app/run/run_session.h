#pragma once
// One run in the Output view: the command line, the program's output as
// styled lines, the problems found in them, input, stop, and the outcome.
#include <QElapsedTimer>
#include <QJsonObject>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "core/notify.h"
#include "run/ansi.h"
#include "run/launcher.h"

class EcmaPattern;

enum class SessionKind { run, setup, languageServer };
enum class OutputKind { command, stdout_, stderr_, info, error, input, exit };
enum class ProblemSeverity { error, warning, info, hint };

QString severityName(ProblemSeverity severity);

// One diagnostic of a run or of a language service.
struct Problem {
  QString file;
  int line = 1;    // 1-based
  int column = 1;  // 1-based
  QString message;
  ProblemSeverity severity = ProblemSeverity::error;
  std::optional<QString> source;
  std::optional<QString> code;

  // The message without a trailing " (code)".
  QString bareMessage() const;
  // The members in the order a copied problem shows them.
  QString toJson(int indent = 2) const;
  bool operator==(const Problem&) const = default;
};

class OutputLine {
 public:
  OutputLine(QString text, OutputKind kind);

  const QString& text() const { return text_; }
  OutputKind kind() const { return kind_; }
  QList<AnsiSpan> spans(qsizetype limit = std::numeric_limits<qsizetype>::max()) const {
    return ansi_.spans(limit);
  }
  QString plain(qsizetype limit = std::numeric_limits<qsizetype>::max()) const { return ansi_.plain(limit); }
  qsizetype plainSize() const { return ansi_.plainSize(); }
  const std::optional<Problem>& problem() const { return problem_; }

  // Only the new characters are parsed.
  void append(const QString& more);
  void setProblem(Problem problem) { problem_ = std::move(problem); }
  // Visible characters that no later append can change.
  qsizetype settledPlainSize() const { return ansi_.settledPlainSize(); }
  bool scanned() const { return scanned_; }
  void markScanned(bool settled) { scanned_ = settled; }
  // Searched whole after it ended.
  bool searchedWhole() const { return searchedWhole_; }
  void markSearchedWhole() { searchedWhole_ = true; }

 private:
  QString text_;
  OutputKind kind_;
  AnsiLineParser ansi_;
  std::optional<Problem> problem_;
  bool scanned_ = false;  // searched with its settled first characters
  bool searchedWhole_ = false;
};

// What a session reads of the runner that it runs.
struct RunnerTraits {
  std::optional<QString> problemPattern;  // named groups file, line, column
  std::optional<QString> install;         // how to install the program
};

struct RunSessionOptions {
  using Progress = std::function<void(const QString&)>;
  // Installs or finds the program; a path replaces the launch's command.
  using ResolveCommand = std::function<QCoro::Task<std::optional<QString>>(Progress)>;
  SessionKind kind = SessionKind::run;
  std::function<void(std::optional<int>)> onDone;
  std::function<void()> onRerun;
  ResolveCommand resolveCommand;
};

class RunSession : public Notifier {
  Q_OBJECT
 public:
  static constexpr int kMaxLines = 20000;
  // While a line grows, problems are sought in this many visible characters
  // of it at each chunk, so that a line that keeps growing (a progress bar)
  // costs linear time; once it ends it is searched whole, once.
  static constexpr qsizetype kProblemScan = 4096;
  using Progress = RunSessionOptions::Progress;
  using ResolveCommand = RunSessionOptions::ResolveCommand;

  using Options = RunSessionOptions;

  RunSession(std::shared_ptr<Launcher> launcher, RunnerTraits runner, LaunchSpec launch, QString title,
             Options options = {}, QObject* parent = nullptr);
  ~RunSession() override;

  // Runs the program; resolves when the session has finished.
  QCoro::Task<void> start();
  void stop();
  void sendInput(const QString& text);
  void endInput();

  // For a session whose process someone else starts (a language server).
  void attach(std::shared_ptr<RunningProcess> process);
  void log(const QString& text, OutputKind kind);
  void end(std::optional<int> exitCode, std::optional<QString> error = std::nullopt);

  const std::shared_ptr<Launcher>& launcher() const { return launcher_; }
  const RunnerTraits& runner() const { return runner_; }
  const LaunchSpec& launch() const { return launch_; }
  const QString& title() const { return title_; }
  SessionKind kind() const { return options_.kind; }
  const std::function<void()>& onRerun() const { return options_.onRerun; }
  const std::deque<OutputLine>& lines() const { return lines_; }
  const QList<Problem>& problems() const { return problems_; }
  const std::shared_ptr<RunningProcess>& process() const { return process_; }
  std::optional<int> exitCode() const { return exitCode_; }
  bool running() const { return running_; }
  // The last line has no line break yet (a prompt, a progress bar).
  bool lastLineOpen() const { return pendingKind_.has_value() && !lines_.empty(); }
  // Every line the session has ever added, those trimmed from the front included.
  qint64 linesAdded() const { return linesAdded_; }
  // Microseconds the run has taken so far.
  qint64 elapsed() const;
  QString commandLine() const;

 private:
  // `ended` false for a line of output that may grow yet.
  void addLine(const QString& text, OutputKind kind, bool ended = true);
  // The open last line takes no more text.
  void endOpenLine();
  void chunk(const QString& text, OutputKind kind);
  // `ended`: the line takes no more text, and is searched whole.
  void seekProblem(OutputLine& line, bool ended = false);
  void trim();
  void startStopwatch();
  void connectProcess();
  void finish(std::optional<int> exitCode, std::optional<QString> error);
  QCoro::Task<void> follow(std::shared_ptr<RunningProcess> process);

  std::shared_ptr<Launcher> launcher_;
  RunnerTraits runner_;
  LaunchSpec launch_;
  QString title_;
  Options options_;
  std::deque<OutputLine> lines_;
  QList<Problem> problems_;
  std::shared_ptr<RunningProcess> process_;
  std::optional<int> exitCode_;
  bool running_ = false;
  qint64 linesAdded_ = 0;
  bool stopAsked_ = false;  // by stop() while the program was being started
  QElapsedTimer clock_;
  qint64 heldMicros_ = 0;  // time of earlier runs of an attached session
  std::optional<OutputKind> pendingKind_;
  // The runner's pattern, an ECMAScript one, with the numbers of its groups
  // "file", "line" and "column" (-1 for one it lacks).
  std::shared_ptr<const EcmaPattern> problemRe_;
  int fileGroup_ = -1;
  int lineGroup_ = -1;
  int columnGroup_ = -1;
  bool patternChecked_ = false;
};
