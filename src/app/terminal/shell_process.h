#pragma once
// What a terminal tab talks to: a running program with a terminal. Local shells
// run in a pseudo terminal (shell_process_io.h); remote runners offer their own.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>

class ShellProcess {
 public:
  virtual ~ShellProcess();
  // Everything the process writes to its terminal, in order, to one listener;
  // onDone once when the output has ended.
  virtual void listen(std::function<void(const QByteArray&)> onData, std::function<void()> onDone = {}) = 0;
  // Stops the listener; later output is dropped.
  virtual void cancelOutput() = 0;
  // Holds the listener's output back, and lets it flow again; a process
  // without flow control ignores both.
  virtual void pauseOutput() {}
  virtual void resumeOutput() {}
  // Completes once with the process's exit code (128 + n for a signal n).
  virtual QCoro::Task<int> exitCode() = 0;
  // What the process is, for log lines: the program's path, or a runner's name.
  virtual QString title() const = 0;
  // Input, as UTF-8; failures are ignored.
  virtual void write(const QString& text) = 0;
  // The terminal size in cells; ignored for values of 0 or less.
  virtual void resize(int columns, int rows) = 0;
  // Ends the process and releases its terminal; later calls do nothing.
  virtual QCoro::Task<void> close() = 0;
};
