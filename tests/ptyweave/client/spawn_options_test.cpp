// Validation of what is asked for, and the child's environment.
#include <gtest/gtest.h>

#include "ptyweave/client/pty_exception.h"
#include "ptyweave/client/pty_spawn_options.h"

using namespace ptyweave;

namespace {
// Joins name, message and value into one string, so a row checks all three at once; options that
// pass give "ok". Only PtyInvalidArgument is caught here, so an exception of another type escapes
// and fails the test.
QString firstProblem(const PtySpawnOptions& options) {
  try {
    options.validate();
  } catch (const PtyInvalidArgument& e) {
    return e.name() + QStringLiteral(" | ") + e.message() + QStringLiteral(" | ") + e.value();
  }
  return QStringLiteral("ok");
}

// The base of each row. The first row leaves it unchanged and expects "ok", so a problem reported
// by a later row comes from that row's own change.
PtySpawnOptions valid() {
  PtySpawnOptions o;
  o.executable = QStringLiteral("/bin/sh");
  return o;
}
}  // namespace

// Rows with more than one fault pin the order of the checks: the expected string names the fault
// that has to be found first.
TEST(PtySpawnOptionsValidate, StopsAtTheFirstProblemInOrder) {
  // The NUL sits in the middle, and QString compares by length, so a value cut off at the NUL
  // would not match what the rows expect.
  const QString nul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
  struct Row {
    const char* what;
    std::function<void(PtySpawnOptions&)> change;
    QString expected;
  };
  const auto env = [](PtyEnvironmentEntries overrides, QSet<QString> removed = {}) {
    return std::make_shared<PtyInheritedEnvironment>(std::move(overrides), std::move(removed));
  };
  const Row rows[] = {
      {"valid", [](PtySpawnOptions&) {}, "ok"},
      {"empty executable wins over the rest",
       [&](PtySpawnOptions& o) {
         o.executable.clear();
         // These two faults would be reported as "arguments" or "columns" if the executable were
         // not checked first.
         o.arguments = {nul};
         o.size.columns = 0;
       },
       "executable | cannot be empty | "},
      {"NUL in executable", [&](PtySpawnOptions& o) { o.executable = nul; },
       "executable | cannot contain NUL bytes | " + nul},
      {"NUL in the second argument",
       [&](PtySpawnOptions& o) {
         // The first argument is good, so the check has to go past it to find the second.
         o.arguments = {"x", nul};
       },
       "arguments | cannot contain NUL bytes | " + nul},
      {"NUL in folder", [&](PtySpawnOptions& o) { o.workingDirectory = nul; },
       "workingDirectory | cannot contain NUL bytes | " + nul},
      {"empty folder passes", [](PtySpawnOptions& o) { o.workingDirectory = QString(); }, "ok"},
      {"columns before rows",
       [](PtySpawnOptions& o) {
         // Both values are 0 and break the same rule, so only the name in the result tells which
         // was checked first.
         o.size.columns = 0;
         o.size.rows = 0;
       },
       "columns | must be between 1 and 32767 | 0"},
      {"rows 32768", [](PtySpawnOptions& o) { o.size.rows = 32768; },
       "rows | must be between 1 and 32767 | 32768"},
      {"largest and smallest pass",
       [](PtySpawnOptions& o) {
         // Both ends of the range in one row: one more column or one less row would be refused.
         o.size.columns = 32767;
         o.size.rows = 1;
       },
       "ok"},
      {"size before environment",
       [&](PtySpawnOptions& o) {
         o.size.rows = -1;
         o.environment = env({{"", "v"}});
       },
       "rows | must be between 1 and 32767 | -1"},
      {"empty name",
       [&](PtySpawnOptions& o) {
         o.environment = env({{"", "v"}});
       },
       "environment key | must not be empty | "},
      {"name with =",
       [&](PtySpawnOptions& o) {
         o.environment = env({{"A=B", "v"}});
       },
       "environment key | must not contain = or NUL bytes | A=B"},
      {"value with NUL",
       [&](PtySpawnOptions& o) {
         // The good entry comes first, so the check must go on after it, and the message must name
         // BAD as the owner of the value.
         o.environment = env({{"GOOD", "v"}, {"BAD", nul}});
       },
       "environment value for BAD | must not contain NUL bytes | " + nul},
      {"name checked before its value",
       [&](PtySpawnOptions& o) {
         o.environment = env({{nul, nul}});
       },
       "environment key | must not contain = or NUL bytes | " + nul},
      {"removed names too", [&](PtySpawnOptions& o) { o.environment = env({}, {"X=Y"}); },
       "environment key | must not contain = or NUL bytes | X=Y"},
  };
  for (const Row& row : rows) {
    // Fresh options for each row, so that one row's fault cannot leak into the next.
    PtySpawnOptions o = valid();
    row.change(o);
    EXPECT_EQ(firstProblem(o), row.expected) << row.what;
  }
}

TEST(PtyEnvironmentBuild, KeepsCaseOverridesAndRemovesExactlyAndSortsByName) {
  // "=ignored" has an empty name and "junk" has no equals sign; no expected block holds them.
  // "EMPTY=" is kept, with an empty value.
  const QList<QByteArray> base = {"Path=/inherited", "b=lower", "HOME=/home/u", "http_proxy=http://p:1",
                                  "A=first",         "EMPTY=",  "=ignored",     "junk"};
  // Bytes that are not UTF-8, in a value and in a name, pass untouched.
  const QList<QByteArray> latin1 = {"LATIN=caf\xe9", "N\xe4ME=x\xff\xfe", "OK=caf\xc3\xa9"};
  struct Row {
    const char* what;
    QList<QByteArray> base;
    PtyInheritedEnvironment environment;
    PtyEnvironmentBlock expected;
  };
  // Byte order puts capitals first, so "PATH" comes before "Path" and "Path" before "b". When "b"
  // is overridden twice, the later "newer" stays. Removing "PATH" and "B" leaves "Path" and "b"
  // alone, and HOME, both removed and overridden, ends as "/h".
  const Row rows[] = {
      {"inherited as is, sorted by byte order",
       base,
       {},
       {{"A", "first"},
        {"EMPTY", ""},
        {"HOME", "/home/u"},
        {"Path", "/inherited"},
        {"b", "lower"},
        {"http_proxy", "http://p:1"}}},
      {"PATH and Path are two variables; an override replaces its exact name",
       base,
       PtyInheritedEnvironment({{"PATH", "/override"}, {"b", "new"}, {"b", "newer"}}),
       {{"A", "first"},
        {"EMPTY", ""},
        {"HOME", "/home/u"},
        {"PATH", "/override"},
        {"Path", "/inherited"},
        {"b", "newer"},
        {"http_proxy", "http://p:1"}}},
      {"removal by exact name; an override wins over a removal",
       base,
       PtyInheritedEnvironment({{"HOME", "/h"}}, {"http_proxy", "HOME", "PATH", "B"}),
       {{"A", "first"}, {"EMPTY", ""}, {"HOME", "/h"}, {"Path", "/inherited"}, {"b", "lower"}}},
      {"inherited bytes that are not UTF-8 stay as they were",
       latin1,
       {},
       {{"LATIN", "caf\xe9"}, {"N\xe4ME", "x\xff\xfe"}, {"OK", "caf\xc3\xa9"}}},
      {"an override is encoded as UTF-8",
       latin1,
       PtyInheritedEnvironment({{"LATIN", QStringLiteral("caf\u00e9")}}),
       {{"LATIN", "caf\xc3\xa9"}, {"N\xe4ME", "x\xff\xfe"}, {"OK", "caf\xc3\xa9"}}},
  };
  for (const Row& row : rows) EXPECT_EQ(row.environment.resolveOver(row.base), row.expected) << row.what;
}

// The session tests compare these whole strings too, so a change of wording here has to be made
// there as well.
TEST(PtyExceptionText, IsTheTypeNameAndTheMessage) {
  EXPECT_STREQ(PtyIoException(QStringLiteral("Writing to PTY failed")).what(),
               "PtyIoException: Writing to PTY failed");
  EXPECT_STREQ(PtyClosedException().what(), "PtyClosedException: PTY session is closed");
  EXPECT_FALSE(PtyClosedException().nativeError());
  EXPECT_EQ(toString(PtyErrorDomain::win32), QStringLiteral("PtyErrorDomain.win32"));
  EXPECT_EQ(toString(PtyErrorKind::workingDirectoryFailed),
            QStringLiteral("PtyErrorKind.workingDirectoryFailed"));
}
