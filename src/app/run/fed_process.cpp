/*
 * Turns output and an exit code handed in by an owner into the signals and awaitable results of a
 * running process. Fed pieces queue in held_ until the first connection to an output signal
 * schedules a flush; once a flush has run, each piece goes out as it is fed. The flush that
 * follows the end of output settles the exit, if it is still open, before it completes the end of
 * output.
 */
#include "run/fed_process.h"

#include <QMetaMethod>
#include <utility>

FedProcess::FedProcess() = default;
FedProcess::~FedProcess() = default;

QCoro::Task<int> FedProcess::exitCode() {
  auto done = exit_;
  co_return co_await done.wait();
}

QCoro::Task<void> FedProcess::outputEnded() {
  auto done = outputDoneSignal_;
  co_await done.wait();
}

void FedProcess::feedStdout(const QByteArray& bytes) { hold({true, false, bytes, {}}); }
void FedProcess::feedStdoutText(const QString& text) { hold({true, true, {}, text}); }
void FedProcess::feedStderr(const QByteArray& bytes) { hold({false, false, bytes, {}}); }
void FedProcess::feedStderrText(const QString& text) { hold({false, true, {}, text}); }

void FedProcess::finishExit(int code) {
  if (exitKnown_) return;
  exitKnown_ = true;
  exit_.complete(code);
}

void FedProcess::endOutput() {
  if (ended_) return;
  ended_ = true;
  if (flushed_ || listening_) flush();
  // Nobody listens: the exit still completes, and the output is held for a late listener.
  if (!listening_) finishExit(-1);
}

void FedProcess::hold(Piece piece) {
  if (ended_) return;
  held_.append(std::move(piece));
  if (flushed_) flush();
}

void FedProcess::connectNotify(const QMetaMethod& signal) {
  if (listening_ || (signal != QMetaMethod::fromSignal(&RunningProcess::stdoutText) &&
                     signal != QMetaMethod::fromSignal(&RunningProcess::stderrText) &&
                     signal != QMetaMethod::fromSignal(&RunningProcess::stdoutBytes)))
    return;
  listening_ = true;
  QMetaObject::invokeMethod(this, &FedProcess::flush, Qt::QueuedConnection);
}

void FedProcess::flush() {
  // A flush queued by connectNotify may run after endOutput() has already handed everything over;
  // outputDone_ turns it into a no-op.
  if (!listening_ || outputDone_) return;
  flushed_ = true;
  // The queue is taken first, so a slot that feeds more output does not change the list being
  // walked.
  const auto pieces = std::exchange(held_, {});
  for (const Piece& p : pieces) {
    if (p.out) {
      if (p.isText) {
        emit stdoutBytes(p.text.toUtf8());
        if (!p.text.isEmpty()) emit stdoutText(p.text);
      } else {
        emit stdoutBytes(p.bytes);
        if (const QString text = outDecoder_.decode(p.bytes); !text.isEmpty()) emit stdoutText(text);
      }
    } else if (p.isText) {
      if (!p.text.isEmpty()) emit stderrText(p.text);
    } else if (const QString text = errDecoder_.decode(p.bytes); !text.isEmpty()) {
      emit stderrText(text);
    }
  }
  if (!ended_) return;
  outputDone_ = true;
  finishExit(-1);
  outputDoneSignal_.complete();
}
