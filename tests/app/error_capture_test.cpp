/*
 * Checks that Qt messages, failed views, detached tasks and a dying process all reach the log
 * through captureErrors, and that the hooks in place before it still run. Recording handlers go in
 * once per process and write to one shared record. Each Capture then hands its own log to
 * captureErrors and clears that record, so a row creates its Capture before it sets flags or
 * prints. The endings that kill the process run in a child, and the parent reads the log file it
 * leaves.
 */
#include "error_capture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <stdexcept>

#include "asynckit/async.h"
#include "core/log.h"
#include "core/log_file_io.h"
#include "support/child.h"
#include "support/event_loop.h"
#include "support/files.h"
#include "ui/pages/error_view.h"

namespace {

Q_LOGGING_CATEGORY(xcbCategory, "qt.qpa.xcb")

// What reached the handlers that were there before the capture.
struct Before {
  QStringList messages;
  QList<ViewErrorRecord> views;
  bool viewHookThrows = false;
  bool viewHookPrints = false;
};
Before& before() {
  static Before b;
  return b;
}

// The handlers of the process before the capture: they record, so the tests
// see that each hook passes on to the one it replaced.
void installOnce(AppLog& log) {
  // The static guard runs this once per process. Installing the recorders again for a second
  // Capture would replace the hooks that captureErrors had put in front of them.
  static const bool installed = [] {
    qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& m) { before().messages.append(m); });
    setViewErrorHook([](const ViewErrorRecord& r) {
      before().views.append(r);
      if (before().viewHookPrints) qDebug("report of %s", qPrintable(r.error));
      if (before().viewHookThrows) throw std::runtime_error("the old hook broke");
    });
    return true;
  }();
  (void)installed;
  captureErrors(log);
  // Drops what earlier rows recorded and puts both flags back to false, so a flag set before this
  // point is lost.
  before() = Before();
}

struct Capture {
  // Must stay declared before log, whose initializer uses it: members are built in declaration
  // order.
  LogFile file{[] { return QString(); }};
  AppLog log{file};
  Capture() { installOnce(log); }
  QStringList lines() const {
    QStringList out;
    for (const LogEntry& e : log.entries())
      out.append(logLevelLabel(e.level).trimmed() + " [" + e.source + "] " + e.message);
    return out;
  }
};

TEST(ErrorCapture, QtMessagesAreLoggedAndPassedOn) {
  struct Row {
    const char* what;
    std::function<void()> print;
    QStringList logged;
    QStringList passedOn;
  };
  const Row rows[] = {
      {"a debug print", [] { qDebug("hello"); }, {"DEBUG [debug] hello"}, {"hello"}},
      {"an info print", [] { qInfo("fyi"); }, {"DEBUG [debug] fyi"}, {"fyi"}},
      {"a warning of a Qt category",
       [] { qCWarning(xcbCategory, "no display"); },
       {"WARN [qt.qpa.xcb] no display"},
       {"no display"}},
      {"a critical message", [] { qCritical("broken"); }, {"ERROR [debug] broken"}, {"broken"}},
      {"an empty print is passed on only", [] { qDebug("%s", ""); }, {}, {""}},
  };
  // A fresh Capture per row lets whole lists be compared. The empty print, for example, must leave
  // no log line but one empty string in the record.
  for (const Row& r : rows) {
    Capture c;
    r.print();
    EXPECT_EQ(c.lines(), r.logged) << r.what;
    EXPECT_EQ(before().messages, r.passedOn) << r.what;
  }
}

TEST(ErrorCapture, AFailedViewIsLoggedOnceAndTheOldHookStillHearsOfIt) {
  struct Row {
    const char* what;
    bool oldHookPrints;
    bool oldHookThrows;
  };
  const Row rows[] = {
      {"a quiet old hook", false, false},
      {"what the old hook prints is not logged again", true, false},
      {"an old hook that throws leaves the capture working", true, true},
  };
  for (const Row& r : rows) {
    Capture c;
    before().viewHookPrints = r.oldHookPrints;
    before().viewHookThrows = r.oldHookThrows;
    QWidget parent;
    QWidget* view = buildOrError(
        "sidebar", [](QWidget*) -> QWidget* { throw std::logic_error("no rows"); }, &parent);
    EXPECT_TRUE(qobject_cast<ErrorView*>(view)) << r.what;
    // Comparing the whole list also shows that "report of no rows", which the old hook prints in
    // the last two rows, stays out of the log.
    EXPECT_EQ(c.lines(), QStringList{"ERROR [sidebar] no rows"}) << r.what;
    ASSERT_EQ(before().views.size(), 1) << r.what;
    EXPECT_EQ(before().views[0].component, "sidebar") << r.what;
    // The flag has to be down again even in the row where the old hook left by an exception.
    EXPECT_FALSE(error_capture::reporting()) << r.what;
    // After the old hook, prints are logged again.
    qDebug("later");
    EXPECT_EQ(c.lines().last(), "DEBUG [debug] later") << r.what;
  }
}

QCoro::Task<void> failsLater() {
  // The throw comes after this suspension, so the error surfaces from the event loop and not
  // inside the call to detach.
  co_await asynckit::nextLoopTurn();
  throw std::runtime_error("the disk is full");
}

TEST(ErrorCapture, ATaskNobodyAwaitedIsAnUncaughtError) {
  Capture c;
  asynckit::detach(failsLater(), "saving the layout");
  // Stops the test here if no error arrives, because last() below needs a non-empty list.
  ASSERT_TRUE(testing_support::waitUntil([&] { return c.log.errorCount() == 1; }));
  const LogEntry e = c.log.entries().last();
  EXPECT_EQ(e.source, "app");
  EXPECT_EQ(e.message, "Uncaught error: saving the layout: the disk is full");
}

// Ends the process the way an exception that escapes everything does.
[[noreturn]] void terminateWhileThrowing() {
  try {
    throw std::runtime_error("nobody catches this");
  } catch (...) {
    // Called inside the catch block, where the exception is still the current one, so a terminate
    // handler can get at its text.
    std::terminate();
  }
}

// Ends the process with the capture on a real log file: by a terminate with an
// exception in flight, or by a fatal Qt message.
VELMORA_TEST_CHILD(EndWithCapture) {
  const QString folder = qEnvironmentVariable("CAPTURE_LOG_FOLDER");
  LogFile file([folder] { return folder; });
  AppLog log(file);
  testing_support::run(log.openFile());
  captureErrors(log, &file);
  // qFatal does not return; with another value of CAPTURE_END the process goes on to the terminate
  // below.
  if (qEnvironmentVariable("CAPTURE_END") == "fatal") qFatal("the GPU is gone");
  terminateWhileThrowing();
}

TEST(ErrorCapture, TheEndOfTheProcessIsOnDiskBeforeItEnds) {
  struct Row {
    const char* end;
    QByteArray logged;
  };
  const Row rows[] = {
      {"terminate", "[app] Uncaught error: nobody catches this"},
      {"fatal", "[debug] the GPU is gone"},
  };
  for (const Row& r : rows) {
    QTemporaryDir dir;
    const testing_support::ChildResult result = testing_support::runChild(
        "EndWithCapture",
        testing_support::envWith({{"CAPTURE_LOG_FOLDER", dir.path()}, {"CAPTURE_END", r.end}}));
    EXPECT_TRUE(result.finished) << r.end;
    EXPECT_FALSE(result.ok()) << r.end;
    // The child is gone by now, so whatever is found here had left its buffers before the process
    // ended.
    const QByteArray text = testing_support::readFile(dir.filePath("velmora.log"));
    EXPECT_TRUE(text.contains(r.logged)) << r.end << ": " << text.toStdString();
  }
}

}  // namespace
