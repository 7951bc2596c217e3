// Test main shared by every test executable: an offscreen application so that
// widget, timer and socket tests all run on a real event loop, and a home of
// the run's own so that no test reaches a real user's files. Tests of widgets
// get a QApplication; the others a QGuiApplication, so they need no Qt Widgets.
#ifdef VELMORA_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#endif
#include <QDir>
#include <QElapsedTimer>
#include <QDirIterator>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>

#include "support/child.h"

namespace {

// HOME and the XDG base folders inside one temporary folder, made 0700 and
// removed with everything in it when the run ends.
class IsolatedHome {
 public:
  IsolatedHome() : root_(QDir::tempPath() + "/velmora-test-XXXXXX") {
    if (!root_.isValid()) {
      std::fprintf(stderr, "cannot make a temporary home: %s\n", qPrintable(root_.errorString()));
      std::exit(2);
    }
    const std::pair<const char*, const char*> folders[] = {{"HOME", "home"},
                                                           {"XDG_DATA_HOME", "data"},
                                                           {"XDG_CONFIG_HOME", "config"},
                                                           {"XDG_CACHE_HOME", "cache"}};
    for (const auto& [variable, name] : folders) makeFolder(variable, name);
    // Without one Qt makes a runtime folder in /tmp. One that is set stays: a
    // keyring started for the tests may live there.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) makeFolder("XDG_RUNTIME_DIR", "runtime");
  }
  ~IsolatedHome() {
    // A forked child that calls exit() must not take its parent's home along.
    if (getpid() != owner_) {
      root_.setAutoRemove(false);
      return;
    }
    // A test may leave a folder read-only; it must still go.
    QDirIterator it(root_.path(), QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString dir = it.next();
      QFile::setPermissions(dir,
                            QFile::permissions(dir) | QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
  }

 private:
  void makeFolder(const char* variable, const char* name) {
    const QString path = root_.filePath(name);
    QDir().mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv(variable, QFile::encodeName(path));
  }

  pid_t owner_ = getpid();
  QTemporaryDir root_;
};

// Static, so that a test ending the process with exit() still removes it.
std::optional<IsolatedHome> isolatedHome;

// The value of the flag --<name>=..., if given.
std::optional<QString> flag(int argc, char** argv, const QString& name) {
  const QString lead = "--" + name + "=";
  for (int i = 1; i < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    if (arg.startsWith(lead)) return arg.mid(lead.size());
  }
  return std::nullopt;
}

// After each test the loop turns that its last objects posted run, as the
// program's loop would run them: a coroutine waiting on a shell, process or
// reply that the test's end closed resumes and frees itself, and deferred
// deletions happen, instead of standing as leaks at exit.
class DrainAfterEachTest : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override {
    QElapsedTimer clock;
    clock.start();
    // Processes that were killed end a moment later: give them a little time.
    while (clock.elapsed() < 50) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
  }
};

class ChildTest : public ::testing::Test {
 public:
  explicit ChildTest(std::function<void()> body) : body_(std::move(body)) {}
  void TestBody() override { body_(); }

 private:
  std::function<void()> body_;
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Tests run the application as one window: pop-outs dock back (the window
  // area reads this name; support links nothing of the application).
  qputenv("VELMORA_SINGLE_WINDOW", "1");
  // A child (ours or a death test's) lives in the folders its parent test
  // gives it; every other run gets a home of its own.
  const std::optional<QString> child = flag(argc, argv, "child");
  if (!child && !flag(argc, argv, "gtest_internal_run_death_test")) isolatedHome.emplace();
  ::testing::InitGoogleTest(&argc, argv);
  TestApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Velmora");
  QCoreApplication::setApplicationName("Velmora");
  if (child) {
    auto body = testing_support::childBody(*child);
    if (!body) {
      std::fprintf(stderr, "no child body named %s\n", qPrintable(*child));
      return 2;
    }
    const std::string name = child->toStdString();
    ::testing::RegisterTest("Child", name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                            [body = *body]() -> ::testing::Test* { return new ChildTest(body); });
    GTEST_FLAG_SET(filter, "Child." + name);
  }
  ::testing::UnitTest::GetInstance()->listeners().Append(new DrainAfterEachTest);
  return RUN_ALL_TESTS();
}
