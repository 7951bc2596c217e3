#pragma once
// Runs a program to its end on the event loop: an argument list (never a shell
// string), optional environment, working folder, input and time limit.
#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>
#include <optional>

struct ProcessSpec {
  QString program;
  QStringList arguments;
  QString workingDirectory;                        // empty: the current one
  std::optional<QProcessEnvironment> environment;  // empty: inherited
  QByteArray input;                                // written to stdin, then closed
  int timeoutMs = -1;                              // -1: no limit; on expiry the process is killed
  bool mergeOutput = false;                        // stderr into stdout
};

struct ProcessResult {
  bool started = false;    // false: the program could not be started (see error)
  bool timedOut = false;
  bool crashed = false;    // ended by a signal
  int exitCode = -1;
  QByteArray stdOut;
  QByteArray stdErr;
  QString error;           // why it did not start or did not end normally
  bool ok() const { return started && !timedOut && !crashed && exitCode == 0; }
};

QCoro::Task<ProcessResult> runProcess(ProcessSpec job);
