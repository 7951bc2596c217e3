/*
 * Starts programs as child processes and gathers how they ended. Bodies enter one map by name;
 * childBody looks a name up there, and ChildProcess::of launches the running executable again with
 * --child=<name>, so the new process can find the body in its own map. runChild joins both steps,
 * starting and waiting, into one call.
 */
#include "support/child.h"

#include <QCoreApplication>
#include <map>
#include <string>

namespace testing_support {

namespace {
// The map is built on first use, so a registration made during static initialization finds it
// ready, whatever order the source files are initialized in.
std::map<std::string, void (*)()>& registry() {
  static std::map<std::string, void (*)()> bodies;
  return bodies;
}
}  // namespace

bool detail::registerChild(const char* name, void (*body)()) {
  // emplace keeps the first body if a name is registered twice.
  registry().emplace(name, body);
  return true;
}

std::optional<std::function<void()>> childBody(const QString& name) {
  const auto it = registry().find(name.toStdString());
  if (it == registry().end()) return std::nullopt;
  return std::function<void()>(it->second);
}

ChildProcess::ChildProcess(const QString& program, const QStringList& arguments,
                           const QProcessEnvironment& extra) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(extra);
  process_.setProcessEnvironment(env);
  process_.setProcessChannelMode(QProcess::MergedChannels);
  process_.start(program, arguments);
}

std::unique_ptr<ChildProcess> ChildProcess::of(const QString& name, const QProcessEnvironment& extra) {
  return std::make_unique<ChildProcess>(QCoreApplication::applicationFilePath(),
                                        QStringList{"--child=" + name}, extra);
}

ChildProcess::~ChildProcess() {
  if (running()) {
    process_.kill();
    process_.waitForFinished();
  }
}

ChildResult ChildProcess::wait(int timeoutMs) {
  ChildResult r;
  // The state comes first because waitForFinished also returns false for a process that has
  // already ended.
  r.finished = process_.state() == QProcess::NotRunning || process_.waitForFinished(timeoutMs);
  if (!r.finished) {
    process_.kill();
    // kill only requests the end; this wait lets the exit status and last output arrive before
    // they are read.
    process_.waitForFinished();
  }
  r.started = process_.error() != QProcess::FailedToStart;
  r.exitStatus = process_.exitStatus();
  r.exitCode = process_.exitCode();
  r.output = process_.readAll();
  if (!r.started) r.output += process_.errorString().toUtf8();
  return r;
}

ChildResult runChild(const QString& name, const QProcessEnvironment& extra, int timeoutMs) {
  return ChildProcess::of(name, extra)->wait(timeoutMs);
}

QProcessEnvironment envWith(std::initializer_list<std::pair<QString, QString>> values) {
  QProcessEnvironment env;
  for (const auto& [name, value] : values) env.insert(name, value);
  return env;
}

}  // namespace testing_support
