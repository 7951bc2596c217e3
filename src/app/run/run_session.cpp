/*
 * Drives one run and keeps its record: output arrives in chunks, is cut into lines, and the lines
 * are searched for problems. start resolves the command, launches it, connects its output and
 * waits in follow until finish writes the outcome; a session given its process by attach is fed
 * through log and closed through end instead. Both ways share the lines, the stopwatch and
 * pendingKind_, which marks a last line that may still grow. Coroutines check a guard after each
 * wait because the session may be deleted meanwhile.
 */
#include "run/run_session.h"

#include <QDir>

#include <QPointer>

#include "core/json_writer.h"
#include "core/log.h"
#include "core/user_error.h"
#include "grammar/regex_compat.h"
#include "l10n/l10n.h"
#include "run/variables.h"

QString severityName(ProblemSeverity severity) {
  switch (severity) {
    case ProblemSeverity::error:
      return QStringLiteral("error");
    case ProblemSeverity::warning:
      return QStringLiteral("warning");
    case ProblemSeverity::info:
      return QStringLiteral("info");
    case ProblemSeverity::hint:
      return QStringLiteral("hint");
  }
  return {};
}

// Some tools repeat the code in the text: with code "E12", "unused name (E12)" becomes "unused
// name". Only an exact ending is cut, so a different code in parentheses stays.
QString Problem::bareMessage() const {
  if (!code) return message;
  const QString ending = QStringLiteral(" (") + *code + u')';
  return message.endsWith(ending) ? message.chopped(ending.size()) : message;
}

QString Problem::toJson(int indent) const {
  QList<JsonNode::Member> members{{QStringLiteral("file"), file},
                                  {QStringLiteral("line"), line},
                                  {QStringLiteral("column"), column},
                                  {QStringLiteral("severity"), severityName(severity)},
                                  {QStringLiteral("message"), bareMessage()}};
  // Optional members are left out when unset rather than written as null.
  if (code) members.append({QStringLiteral("code"), *code});
  if (source) members.append({QStringLiteral("source"), *source});
  return writeJson(JsonNode::object(members), {.indent = indent});
}

OutputLine::OutputLine(QString text, OutputKind kind) : text_(std::move(text)), kind_(kind) {
  ansi_.append(text_);
}

void OutputLine::append(const QString& more) {
  text_ += more;
  ansi_.append(more);
}

RunSession::RunSession(std::shared_ptr<Launcher> launcher, RunnerTraits runner, LaunchSpec launch,
                       QString title, Options options, QObject* parent)
    : Notifier(parent),
      launcher_(std::move(launcher)),
      runner_(std::move(runner)),
      launch_(std::move(launch)),
      title_(std::move(title)),
      options_(std::move(options)) {}

RunSession::~RunSession() = default;

// Time held from earlier stretches plus the current one. An invalid clock means nothing is being
// timed, and nanoseconds are divided down to microseconds.
qint64 RunSession::elapsed() const {
  return heldMicros_ + (clock_.isValid() ? clock_.nsecsElapsed() / 1000 : 0);
}

// A clock that already runs is left alone, since a restart would lose the time counted so far.
void RunSession::startStopwatch() {
  if (!clock_.isValid()) clock_.start();
}

namespace {

bool isWorkspace(const std::shared_ptr<Launcher>& launcher) {
  return dynamic_cast<const WorkspaceLauncher*>(launcher.get()) != nullptr;
}

// Quotes a word for display when it is empty or holds white space, quotes, "$", a backtick or a
// backslash. A single quote inside closes the quoting, is escaped and reopens it: it's becomes
// 'it'\''s'.
QString shellWord(const QString& text) {
  static const QRegularExpression plain(QStringLiteral("^[^\\s\"'$`\\\\]+$"));
  if (plain.match(text).hasMatch()) return text;
  QString quoted = text;
  quoted.replace(u'\'', QStringLiteral("'\\''"));
  return u'\'' + quoted + u'\'';
}

}  // namespace

QString RunSession::commandLine() const {
  QStringList words{launch_.command};
  words += launch_.args;
  const QString cwd = launch_.cwd.value_or(QString());
  std::optional<RunVariables> vars;
  if (launch_.entry) vars = fileVariables(*launch_.entry, QStringLiteral("/"), QStringLiteral("."));
  QStringList shown;
  for (QString word : std::as_const(words)) {
    if (vars) word = substituteVariables(word, *vars);
    // Shortens paths inside the working folder: with "/w", "/w/a.py" becomes "a.py". The separator
    // check leaves "/wx/a.py" alone, and the size check keeps "/w/" from turning into an empty
    // word. Variables are substituted first, so a path that comes from one is shortened too.
    if (!cwd.isEmpty() && word.size() > cwd.size() + 1 && word.startsWith(cwd) &&
        (word[cwd.size()] == u'/' || word[cwd.size()] == u'\\'))
      word = word.mid(cwd.size() + 1);
    shown << shellWord(word);
  }
  return shown.join(u' ');
}

// Looks for the runner's problem pattern in one line and records at most one problem for it.
// Growing lines come here again with each chunk, so the flags on the line decide whether there is
// anything new to search.
void RunSession::seekProblem(OutputLine& line, bool ended) {
  if (!patternChecked_) {
    // Set even when there is no pattern or it does not compile, so compiling is tried once per
    // session.
    patternChecked_ = true;
    if (runner_.problemPattern) problemRe_ = EcmaPattern::compile(*runner_.problemPattern);
    if (problemRe_) {
      fileGroup_ = problemRe_->groupNumber(QStringLiteral("file"));
      lineGroup_ = problemRe_->groupNumber(QStringLiteral("line"));
      columnGroup_ = problemRe_->groupNumber(QStringLiteral("column"));
    }
  }
  if (!problemRe_ || line.problem()) return;
  if (ended) {
    if (line.searchedWhole()) return;
    line.markSearchedWhole();
  }
  // A growing line is sought in its first part only; once it is settled, more
  // text cannot change that part, and only the line's end searches it whole.
  // Only what is searched is copied out of the line: it may be megabytes long.
  const bool whole = ended || line.plainSize() <= kProblemScan;
  if (!whole && line.scanned()) return;
  const QString text = whole ? line.plain() : line.plain(kProblemScan);
  // The first part counts as done only when more than 4097 characters are settled. With 5000
  // visible and 4097 settled it is searched again at the next chunk; with 4098 it is left until
  // the line ends.
  line.markScanned(!whole && line.settledPlainSize() > kProblemScan + 1);
  const std::optional<RegexMatch> match = problemRe_->firstMatch(text);
  if (!match) return;
  const auto group = [&](int number) {
    return match->matched(number) ? text.mid(match->start(number), match->end(number) - match->start(number))
                                  : QString();
  };
  const QString file = group(fileGroup_);
  // A match without a file or a numeric line is no problem; a missing column merely falls back to
  // 1.
  if (file.isEmpty()) return;
  bool ok = false;
  const int lineNumber = group(lineGroup_).toInt(&ok);
  if (!ok) return;
  const int column = group(columnGroup_).toInt(&ok);
  Problem problem;
  // A compiler names files from the folder it ran in: on this machine that
  // folder is known, and the problem opens the file it means.
  problem.file = file;
  // With the folder "/w", "src/../a.c" becomes "/w/a.c". For a workspace launcher the name stays
  // as the runner gave it.
  if (launch_.cwd && !launch_.cwd->isEmpty() && !file.startsWith(u'/') && !isWorkspace(launcher_))
    problem.file = QDir::cleanPath(QDir(*launch_.cwd).filePath(file));
  problem.line = lineNumber;
  problem.column = ok ? column : 1;
  // The rest of the line is the message, as far as anyone reads one.
  problem.message = line.plain(match->end() + kProblemScan).mid(match->end()).trimmed();
  line.setProblem(problem);
  // This copy stays in the list after trim has dropped the line it came from.
  problems_ << problem;
}

// Gives the open line its final search but leaves pendingKind_ set. finish and sendInput reset it
// themselves, after this call, because without it nothing would be searched.
void RunSession::endOpenLine() {
  if (pendingKind_ && !lines_.empty()) seekProblem(lines_.back(), true);
}

void RunSession::addLine(const QString& text, OutputKind kind, bool ended) {
  // Must come before the new line is added, since it works on the last one.
  endOpenLine();
  lines_.emplace_back(text, kind);
  ++linesAdded_;
  seekProblem(lines_.back(), ended);
}

// Drops the oldest lines beyond the limit. addLine does not do this, so callers trim after adding.
// linesAdded_ is not reduced: the difference to lines_.size() is the number of lines dropped.
void RunSession::trim() {
  while (lines_.size() > size_t(kMaxLines)) lines_.pop_front();
}

// Cuts a chunk into lines and remembers whether the last is open. "a\nb" adds "a" as ended and "b"
// as open; a following "c\n" of the same kind makes it "bc" and ends it.
void RunSession::chunk(const QString& text, OutputKind kind) {
  QString normal = text;
  normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  const QStringList pieces = normal.split(u'\n');
  for (qsizetype i = 0; i < pieces.size(); ++i) {
    const QString& piece = pieces[i];
    // Only a line of this kind continues: a remark added meanwhile ends it.
    const bool ended = i < pieces.size() - 1;
    if (i == 0 && pendingKind_ == kind && !lines_.empty() && lines_.back().kind() == kind) {
      OutputLine& last = lines_.back();
      last.append(piece);
      seekProblem(last, ended);
      continue;
    }
    // Text that ends in a line break leaves an empty last piece, which is not a line. Empty pieces
    // before it are real blank lines and are kept.
    if (i == pieces.size() - 1 && piece.isEmpty()) continue;
    addLine(piece, kind, ended);
  }
  if (pieces.last().isEmpty())
    pendingKind_.reset();
  else
    pendingKind_ = kind;
  trim();
  notify();
}

void RunSession::connectProcess() {
  RunningProcess* process = process_.get();
  connect(process, &RunningProcess::stdoutText, this,
          [this](const QString& text) { chunk(text, OutputKind::stdout_); });
  connect(process, &RunningProcess::stderrText, this,
          [this](const QString& text) { chunk(text, OutputKind::stderr_); });
}

QCoro::Task<void> RunSession::start() {
  QPointer<RunSession> guard(this);
  running_ = true;
  // Cleared so that a stop of an earlier run does not kill this one.
  stopAsked_ = false;
  startStopwatch();
  addLine(commandLine(), OutputKind::command);
  const bool workspace = isWorkspace(launcher_);
  const QString label = launcher_->label();
  if (workspace) addLine(AppLocalizations::current().runningOn(label), OutputKind::info);
  if (options_.kind == SessionKind::run)
    AppLog::instance().info(
        QStringLiteral("run"),
        QStringLiteral("Running ") + title_ + (workspace ? QStringLiteral(" on ") + label : QString()));
  notify();

  std::shared_ptr<RunningProcess> process;
  std::optional<QString> failure;
  try {
    if (options_.resolveCommand) {
      Progress progress = [guard](const QString& text) {
        if (!guard) return;
        guard->addLine(text, OutputKind::info);
        guard->trim();
        guard->notify();
      };
      auto resolving = options_.resolveCommand(progress);
      const std::optional<QString> path = co_await std::move(resolving);
      if (!guard) co_return;
      if (path) launch_ = launch_.withCommand(*path);
    }
    // Local copies keep the launcher and its input alive even if the session is deleted while the
    // program starts. launch_ stays intact for the messages in finish.
    std::shared_ptr<Launcher> launcher = launcher_;
    LaunchSpec launch = launch_;
    auto starting = launcher->start(std::move(launch));
    process = co_await std::move(starting);
  } catch (const std::exception& e) {
    QString text = errorText(e);
    const qsizetype at = text.indexOf(QStringLiteral("Exception: "));
    // Removes the 11 characters of "Exception: ", so "Exception: no such file" reads "no such
    // file".
    if (at >= 0) text.remove(at, 11);
    failure = text;
  }
  if (!guard) co_return;
  if (failure) {
    finish(std::nullopt, failure);
    if (runner_.install) {
      addLine(*runner_.install, OutputKind::info);
      notify();
    }
    co_return;
  }
  process_ = process;
  connectProcess();
  // Stopped while it was being started: it ends now rather than running on.
  if (stopAsked_) process->kill();
  auto following = follow(process);
  co_await std::move(following);
}

// Waits for the exit code first and then, within a limit, for the rest of the output, so that late
// text still lands above the exit line. The process is held by value across both waits.
QCoro::Task<void> RunSession::follow(std::shared_ptr<RunningProcess> process) {
  QPointer<RunSession> guard(this);
  auto exiting = process->exitCode();
  const int code = co_await std::move(exiting);
  if (!guard) co_return;
  auto draining = outputEndsWithin(process, 2000);
  co_await std::move(draining);
  if (!guard) co_return;
  finish(code, std::nullopt);
}

// Closes the run in one of three ways: an error, an exit code, or neither, which is logged as
// stopped.
void RunSession::finish(std::optional<int> exitCode, std::optional<QString> error) {
  // The time must be read before the clock is invalidated, or the current stretch would be lost.
  heldMicros_ = elapsed();
  clock_.invalidate();
  const qint64 ms = heldMicros_ / 1000;
  if (options_.kind == SessionKind::run) {
    AppLog& log = AppLog::instance();
    if (error) {
      log.error(QStringLiteral("run"), title_ + QStringLiteral(" couldn't run"),
                ErrorValue::exception(*error));
    } else if (exitCode) {
      const QString text =
          QStringLiteral("%1 exited with code %2 after %3ms").arg(title_).arg(*exitCode).arg(ms);
      if (*exitCode != 0)
        log.warn(QStringLiteral("run"), text);
      else
        log.info(QStringLiteral("run"), text);
    } else {
      log.info(QStringLiteral("run"), QStringLiteral("%1 was stopped after %2ms").arg(title_).arg(ms));
    }
  }
  running_ = false;
  exitCode_ = exitCode;
  endOpenLine();
  pendingKind_.reset();
  const AppLocalizations& l10n = AppLocalizations::current();
  if (error) {
    addLine(*error, OutputKind::error);
  } else if (exitCode == 127 && isWorkspace(launcher_)) {
    addLine(l10n.isntInstalledOnOrIsntOn(launch_.command, launcher_->label()), OutputKind::error);
    if (runner_.install) {
      QString hint = *runner_.install;
      static const QRegularExpression lead(QStringLiteral("^Install [^:]+:\\s*"));
      // The sentence added next has its own introduction, so "Install X: use the package" is cut
      // to "use the package".
      hint.remove(lead);
      addLine(l10n.toInstallItThere(hint), OutputKind::info);
    }
    if (launch_.command == QLatin1String("zorblet"))
      addLine(l10n.dockerRunnersIncludeZorbletFromVelmora(), OutputKind::info);
  } else {
    addLine(exitCode ? QString::number(*exitCode) : QStringLiteral("null"), OutputKind::exit);
  }
  trim();
  notify();
  // Called last, when the state and lines are complete. An error reports no code even if one was
  // passed in.
  if (options_.onDone) options_.onDone(error ? std::nullopt : exitCode);
}

// Only asks for the end: running_ stays true until finish. While start is still waiting for a
// process, stopAsked_ carries the request to it.
void RunSession::stop() {
  if (!running_) return;
  stopAsked_ = true;
  if (process_) process_->kill();
  addLine(AppLocalizations::current().stopping(), OutputKind::info);
  trim();
  notify();
}

void RunSession::sendInput(const QString& text) {
  if (!running_ || !process_) return;
  process_->write(text + u'\n');
  if (pendingKind_ && !lines_.empty()) {
    // An answer typed at a prompt joins the prompt's line, so "Name? " becomes "Name? Ann". The
    // line is then closed, and the next output starts a new one.
    lines_.back().append(text);
    endOpenLine();
    pendingKind_.reset();
  } else {
    addLine(text, OutputKind::input);
    trim();
  }
  notify();
}

void RunSession::endInput() {
  if (process_) process_->closeStdin();
}

// Neither connects the output nor waits for the exit, unlike start. The stopwatch continues on top
// of the time held from earlier runs.
void RunSession::attach(std::shared_ptr<RunningProcess> process) {
  process_ = std::move(process);
  if (!running_) {
    running_ = true;
    startStopwatch();
  }
  notify();
}

void RunSession::log(const QString& text, OutputKind kind) {
  // Program output may stop in the middle of a line, so it goes through chunk; other kinds are
  // added as one finished line.
  if (kind == OutputKind::stdout_ || kind == OutputKind::stderr_) {
    chunk(text, kind);
    return;
  }
  addLine(text, kind);
  trim();
  notify();
}

void RunSession::end(std::optional<int> exitCode, std::optional<QString> error) {
  // A second end without an error adds no second outcome. An error is recorded even when nothing
  // was running.
  if (!running_ && !error) return;
  finish(exitCode, std::move(error));
}
