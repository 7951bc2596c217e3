#pragma once
// What goes wrong anywhere in the process reaches the log: Qt's messages, a
// view whose build threw, tasks that nobody awaited, and a terminate. Each
// hook keeps the one it replaces and passes on to it.
#include <QString>
#include <QtGlobal>
#include <exception>

class AppLog;
class LogFile;
struct ViewErrorRecord;

// Installs the hooks into `log` for the rest of the process; a terminate also
// writes out what `file` (the log's file) still holds. A second call moves
// them to another log (tests).
void captureErrors(AppLog& log, LogFile* file = nullptr);

// The hooks themselves, for the tests that call them directly.
namespace error_capture {
void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);
void onViewError(const ViewErrorRecord& record);
void onUncaught(const QString& what, std::exception_ptr error);
// True while the previous view-error hook runs: what it prints is not logged again.
bool reporting();
}  // namespace error_capture
