#include "error_capture.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QThread>
#include <cstdio>
#include <cstdlib>

#include "asynckit/async.h"
#include "core/log.h"
#include "core/log_file_io.h"
#include "core/user_error.h"
#include "ui/pages/error_view.h"

namespace {
AppLog* target = nullptr;
LogFile* targetFile = nullptr;
QtMessageHandler previousMessageHandler = nullptr;
ViewErrorHook previousViewHook;
std::terminate_handler previousTerminate = nullptr;
bool reportingFlag = false;
bool installed = false;
// The log itself may print while it records; that print is not recorded again.
thread_local bool inHandler = false;

// Qt's own categories name the source; messages without one are debug prints.
QString sourceOf(const QMessageLogContext& context) {
  const QString category = QString::fromUtf8(context.category ? context.category : "");
  return category.isEmpty() || category == QLatin1String("default") ? QStringLiteral("debug") : category;
}

[[noreturn]] void onTerminate() {
  if (target) {
    const std::exception_ptr error = std::current_exception();
    if (error)
      target->error(QStringLiteral("app"), QStringLiteral("Uncaught error"), ErrorValue(error));
    else
      target->error(QStringLiteral("app"), QStringLiteral("Terminated"));
  }
  // No later flush comes: the process ends here.
  if (targetFile) targetFile->flushNow();
  if (previousTerminate) previousTerminate();
  std::abort();
}
}  // namespace

namespace error_capture {

bool reporting() { return reportingFlag; }

void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // The log lives on the main thread; other threads' messages only pass on.
  const bool mainThread =
      QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
  if (target && mainThread && !inHandler && !reportingFlag && !message.isEmpty()) {
    inHandler = true;
    const QString source = sourceOf(context);
    switch (type) {
      case QtDebugMsg:
      case QtInfoMsg:
        target->debug(source, message);
        break;
      case QtWarningMsg:
        target->warn(source, message);
        break;
      case QtCriticalMsg:
      case QtFatalMsg:
        target->error(source, message);
        break;
    }
    inHandler = false;
  }
  // Qt ends the process after a fatal message: nothing later writes the file.
  if (type == QtFatalMsg && targetFile && mainThread) targetFile->flushNow();
  if (previousMessageHandler) previousMessageHandler(type, context, message);
}

void onViewError(const ViewErrorRecord& record) {
  if (target) target->error(record.component, record.error, std::nullopt, record.stack);
  if (!previousViewHook) return;
  reportingFlag = true;
  try {
    previousViewHook(record);
  } catch (...) {
    reportingFlag = false;
    throw;
  }
  reportingFlag = false;
}

void onUncaught(const QString& what, std::exception_ptr error) {
  if (!target) return;
  ErrorValue value(error);
  value.text = what + QStringLiteral(": ") + value.text;
  target->error(QStringLiteral("app"), QStringLiteral("Uncaught error"), value);
}

}  // namespace error_capture

void captureErrors(AppLog& log, LogFile* file) {
  target = &log;
  targetFile = file;
  if (installed) return;
  installed = true;
  previousMessageHandler = qInstallMessageHandler(&error_capture::onMessage);
  previousViewHook = setViewErrorHook(&error_capture::onViewError);
  asynckit::setFailureSink(&error_capture::onUncaught);
  previousTerminate = std::set_terminate(&onTerminate);
}
