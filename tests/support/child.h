#pragma once
// Child processes of a test: a test executable started with --child=<name> runs
// the body registered under that name (VELMORA_TEST_CHILD) instead of its
// tests, so the body is no test of its own and never shows in a run.
#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace testing_support {

// How a child process ended.
struct ChildResult {
  bool started = false;
  bool finished = false;  // false: it did not end in time and was killed
  QProcess::ExitStatus exitStatus = QProcess::NormalExit;
  int exitCode = -1;
  QByteArray output;  // standard output and error, merged
  bool ok() const { return started && finished && exitStatus == QProcess::NormalExit && exitCode == 0; }
};

// A program run as a child process with the test's environment plus `extra`.
class ChildProcess {
 public:
  ChildProcess(const QString& program, const QStringList& arguments, const QProcessEnvironment& extra = {});
  // This test executable as the child body `name`.
  static std::unique_ptr<ChildProcess> of(const QString& name, const QProcessEnvironment& extra = {});
  ~ChildProcess();

  bool running() const { return process_.state() != QProcess::NotRunning; }
  // Waits for the end; a child still running after `timeoutMs` is killed.
  ChildResult wait(int timeoutMs = 60000);

 private:
  QProcess process_;
};

// Runs a child body to its end.
ChildResult runChild(const QString& name, const QProcessEnvironment& extra = {}, int timeoutMs = 60000);

// The environment `values` adds, for ChildProcess and runChild.
QProcessEnvironment envWith(std::initializer_list<std::pair<QString, QString>> values);

namespace detail {
bool registerChild(const char* name, void (*body)());
}

// The body that --child=<name> names, when the executable has one; run by the test main.
std::optional<std::function<void()>> childBody(const QString& name);

}  // namespace testing_support

// Defines the child body `name`. It may use GoogleTest's assertions: the child
// runs it as its only test and its exit code says whether it passed.
#define VELMORA_TEST_CHILD(name)                                             \
  static void velmoraChild_##name();                                         \
  [[maybe_unused]] static const bool velmoraChildRegistered_##name =         \
      ::testing_support::detail::registerChild(#name, &velmoraChild_##name); \
  static void velmoraChild_##name()
