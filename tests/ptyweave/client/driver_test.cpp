// Finding and binding the library: every failure is an error, and nothing failed is kept.
#include <gtest/gtest.h>

#include "ptyweave/client/internal/ffi_driver.h"
#include "session_fixture.h"

using namespace ptyweave_test;
using testing_support::run;

namespace {
// Sets PTYWEAVE_LIBRARY for one test and puts back the built library afterwards.
struct LibraryVariable {
  explicit LibraryVariable(const QByteArray& value) { qputenv("PTYWEAVE_LIBRARY", value); }
  // Runs on an early exit from a failed ASSERT too. It sets a fixed path, not the value found at
  // construction, so nesting two of these does not bring back the outer value.
  ~LibraryVariable() { qputenv("PTYWEAVE_LIBRARY", PTYWEAVE_TEST_LIBRARY); }
};

// Turns the outcome into one string, so a row expects success and failure the same way: the
// exception's message, or "started". Closing happens inside the try, so an error from close() is
// returned as well.
QString spawnError(FfiPtyDriver& driver, PtySpawnOptions o = options("/bin/true", {})) {
  try {
    auto session = run(driver.spawn(std::move(o)));
    run(session->close());
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
  return QStringLiteral("started");
}
}  // namespace

TEST(FfiPtyDriverBinding, FailuresReachTheCallerAndAreNotCached) {
  const QByteArray missing = "/nonexistent/libptyweave.so.1";
  struct Row {
    const char* what;
    QByteArray variable;
    QStringList bundled;
    // Run in order on one driver, so a later attempt shows whether an earlier failure was kept.
    std::vector<std::pair<QByteArray, QString>> attempts;  // variable for this attempt, error start
  };
  // In the second row both attempts name the same library, yet the error moves from initializing
  // to binding: a cached failure would repeat the first message.
  const Row rows[] = {
      {"unloadable library, then the right one",
       missing,
       {},
       {{missing, "Couldn't open the PTY library named by PTYWEAVE_LIBRARY"},
        {PTYWEAVE_TEST_LIBRARY, "started"}}},
      {"host link refused once, then a missing function",
       PTYWEAVE_TEST_REFUSING_LIBRARY,
       {},
       {{PTYWEAVE_TEST_REFUSING_LIBRARY, "Failed to initialize native PTY bindings"},
        {PTYWEAVE_TEST_REFUSING_LIBRARY, "Couldn't bind pty_session_try_write"}}},
      {"empty variable: the shipped copy",
       "",
       {QString::fromLatin1(missing), QStringLiteral(PTYWEAVE_TEST_LIBRARY)},
       {{"", "started"}}},
      {"empty variable and no shipped copy",
       "",
       {QString::fromLatin1(missing)},
       {{"", "Couldn't find the PTY library"}}},
  };
  // Loaded here as well, to reach the function that resets its refusals.
  QLibrary refusing(QStringLiteral(PTYWEAVE_TEST_REFUSING_LIBRARY));
  auto resetRefusals = reinterpret_cast<void (*)()>(refusing.resolve("refusing_reset"));
  ASSERT_TRUE(resetRefusals) << refusing.errorString().toStdString();
  for (const Row& row : rows) {
    // Refusals outlive a driver, so each row starts them afresh.
    resetRefusals();
    LibraryVariable variable(row.variable);
    FfiPtyDriver driver(row.bundled);
    for (const auto& [value, expected] : row.attempts) {
      qputenv("PTYWEAVE_LIBRARY", value);
      const QString error = spawnError(driver);
      EXPECT_TRUE(error.startsWith(expected)) << row.what << ": " << error.toStdString();
    }
  }
}

TEST(FfiPtyDriverBinding, InvalidOptionsFailBeforeTheLibraryIsOpened) {
  // If the library were opened first, this path would give the "Couldn't open" error instead of
  // the argument error.
  LibraryVariable variable("/nonexistent/libptyweave.so.1");
  FfiPtyDriver driver(QStringList{});
  PtySpawnOptions o = options("", {});
  EXPECT_EQ(spawnError(driver, o), QStringLiteral("Invalid argument (executable): cannot be empty: "));
}

TEST(FfiPtyDriverBinding, OnlyTheLibrarysExportsAreLookedUp) {
  NativeLibrary library(QStringList{});
  try {
    // A real function of the C library, so a plain symbol search could find it; the name itself
    // has to be refused.
    library.lookup("dlopen");
    // Without this, a lookup that threw nothing would pass.
    ADD_FAILURE() << "looked up";
  } catch (const PtyInvalidArgument& e) {
    EXPECT_EQ(e.name(), QStringLiteral("symbolName"));
    EXPECT_EQ(e.message(), QStringLiteral("is not exported by ptyweave"));
    EXPECT_EQ(e.value(), QStringLiteral("dlopen"));
  }
}
