/*
 * Starts a program, waits until it runs or fails to start, feeds it its input and suspends until
 * it ends. Meanwhile slots on the event loop append output to the result in the coroutine frame.
 * Failures to start, crashes and time-outs come back in the result's fields.
 */
#include "core/process_runner.h"

#include "asynckit/async.h"

#include <QProcess>
#include <QTimer>
#include <QCoro/QCoroProcess>
#include <QCoro/QCoroSignal>
#include <memory>

QCoro::Task<ProcessResult> runProcess(ProcessSpec job) {
  ProcessResult result;
  // Declared after result, so it is destroyed first, while the result its slots write to still
  // exists.
  auto process = std::make_unique<QProcess>();
  process->setProgram(job.program);
  process->setArguments(job.arguments);
  if (!job.workingDirectory.isEmpty()) process->setWorkingDirectory(job.workingDirectory);
  if (job.environment) process->setProcessEnvironment(*job.environment);
  process->setProcessChannelMode(job.mergeOutput ? QProcess::MergedChannels : QProcess::SeparateChannels);

  // Output is gathered as it arrives: a single read at the end may get only a chunk.
  QProcess* p = process.get();
  QObject::connect(p, &QProcess::readyReadStandardOutput, p, [p, &result] { result.stdOut += p->readAllStandardOutput(); });
  QObject::connect(p, &QProcess::readyReadStandardError, p, [p, &result] { result.stdErr += p->readAllStandardError(); });

  // Started or failed to start, whichever comes first (qCoro's start() waits
  // out its whole time limit when the program is missing).
  asynckit::SharedCompletion<bool> startup;
  QObject::connect(p, &QProcess::started, p, [startup]() mutable { startup.complete(true); });
  QObject::connect(p, &QProcess::errorOccurred, p, [startup](QProcess::ProcessError e) mutable {
    if (e == QProcess::FailedToStart) startup.complete(false);
  });
  p->start();
  const bool started = co_await startup.wait();
  if (!started) {
    result.error = p->errorString();
    co_return result;
  }
  result.started = true;
  if (!job.input.isEmpty()) p->write(job.input);
  // A program that reads stdin to its end would otherwise wait forever; bytes already written are
  // still delivered first.
  p->closeWriteChannel();

  bool timedOut = false;
  QTimer limit;
  // 0 is a limit too: the timer then fires as soon as the loop runs.
  if (job.timeoutMs >= 0) {
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, p, [p, &timedOut] {
      timedOut = true;
      p->kill();
    });
    limit.start(job.timeoutMs);
  }
  // The wait itself has no limit: on expiry the timer kills the process, and that ends it.
  if (p->state() != QProcess::NotRunning) co_await qCoro(p).waitForFinished(-1);
  limit.stop();
  result.stdOut += p->readAllStandardOutput();
  result.stdErr += p->readAllStandardError();
  result.timedOut = timedOut;
  // A killed process also reports CrashExit, so a time-out is ruled out first.
  result.crashed = !timedOut && p->exitStatus() == QProcess::CrashExit;
  result.exitCode = p->exitCode();
  if (timedOut) result.error = QStringLiteral("timed out after %1 ms").arg(job.timeoutMs);
  else if (result.crashed) result.error = p->errorString();
  co_return result;
}
