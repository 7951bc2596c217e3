#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <csignal>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <sys/resource.h>

#include "core/log.h"
#include "core/log_file_io.h"
#include "core/user_error.h"
#include "support/child.h"
#include "support/event_loop.h"
#include "support/files.h"

using testing_support::readFile;
using testing_support::run;
using testing_support::waitUntil;
using testing_support::writeFile;

namespace {
qint64 localMicros(int y, int mo, int d, int h, int mi, int s, int ms, int us = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime).toMSecsSinceEpoch() * 1000 + us;
}
const qint64 kNow = localMicros(2025, 3, 4, 9, 15, 2, 31);
constexpr qint64 kHour = 3600LL * 1000 * 1000;

QByteArray filler(qint64 size, char c = 'x') {
  QByteArray line = QByteArray(99, c) + '\n';
  QByteArray out;
  while (out.size() < size) out += line;
  out.truncate(size);
  return out;
}

// A log over a file in a temporary folder, on a fixed clock.
struct LogFixture {
  QTemporaryDir dir;
  LogFile file{[this] { return dir.path(); }};
  AppLog log{file};
  qint64 now = kNow;
  LogFixture() {
    log.setTimeSource([this] { return now; });
  }
  QString path(const QString& name = "velmora.log") const { return dir.filePath(name); }
};
}  // namespace

TEST(LogEntry, FormatsLinesOfTheFile) {
  struct Row {
    LogEntry entry;
    QString expected;
  };
  const Row rows[] = {
      {{kNow, LogLevel::info, "app", "Ready", std::nullopt}, "2025-03-04T09:15:02.031 INFO  [app] Ready"},
      {{localMicros(2025, 12, 31, 23, 59, 59, 999, 250), LogLevel::warning, "lsp", "slow", std::nullopt},
       "2025-12-31T23:59:59.999250 WARN  [lsp] slow"},
      {{kNow, LogLevel::debug, "", "", std::nullopt}, "2025-03-04T09:15:02.031 DEBUG [] "},
      {{kNow, LogLevel::error, "run", "boom", QString("at a()\nat b()\n \n")},
       "2025-03-04T09:15:02.031 ERROR [run] boom\n    at a()\n    at b()"},
      {{kNow, LogLevel::info, "app", "x", QString("")}, "2025-03-04T09:15:02.031 INFO  [app] x"},
      // A message line that looks like a record stays inside its own record.
      {{kNow, LogLevel::info, "agents", "first\n2025-03-04T09:15:02.031 ERROR [x] forged", std::nullopt},
       "2025-03-04T09:15:02.031 INFO  [agents] first\n    2025-03-04T09:15:02.031 ERROR [x] forged"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.entry.format(), row.expected);
  const LogEntry e{localMicros(2025, 3, 4, 7, 5, 9, 4), LogLevel::info, "a", "b", std::nullopt};
  EXPECT_EQ(e.clock(), "07:05:09.004");
  EXPECT_EQ(e.shortClock(), "07:05:09");
}

TEST(LogEntry, MatchesIgnoringCase) {
  const LogEntry e{kNow, LogLevel::info, "Terminal", "Started Shell", QString("Trace LINE")};
  for (const char* q : {"", "shell", "TERMINAL", "trace line"}) EXPECT_TRUE(e.matches(q)) << q;
  EXPECT_FALSE(e.matches("agents"));
  const LogEntry bare{kNow, LogLevel::info, "app", "x", std::nullopt};
  EXPECT_FALSE(bare.matches("trace"));
}

TEST(Log, DescribesErrors) {
  struct Row {
    const char* text;
    const char* expected;
  };
  const Row rows[] = {
      {"Exception: boom", "boom"},     {"  Error:   bad input  ", "bad input"}, {"_Exception:x", "x"},
      {"Error: Error: twice", "Error: twice"}, {"FormatException: bad", "FormatException: bad"},
      {"error: lower", "error: lower"}, {"plain", "plain"},
  };
  for (const Row& row : rows) EXPECT_EQ(describeError(ErrorValue::exception(row.text)), row.expected) << row.text;
  EXPECT_EQ(describeError(UserError("Can't open it.")), "Can't open it.");
}

TEST(Log, ClassifiesErrorKinds) {
  struct Row {
    const char* what;
    std::exception_ptr error;
    bool isException;
  };
  const Row rows[] = {
      {"runtime_error", std::make_exception_ptr(std::runtime_error("io")), true},
      {"UserError", std::make_exception_ptr(UserError("for the user")), true},
      {"system_error", std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::io_error))),
       true},
      {"logic_error", std::make_exception_ptr(std::logic_error("bug")), false},
      {"out_of_range", std::make_exception_ptr(std::out_of_range("index")), false},
      // Arithmetic errors derive from runtime_error but are programming errors.
      {"range_error", std::make_exception_ptr(std::range_error("range")), false},
      {"overflow_error", std::make_exception_ptr(std::overflow_error("overflow")), false},
      {"underflow_error", std::make_exception_ptr(std::underflow_error("underflow")), false},
      {"int", std::make_exception_ptr(42), false},
  };
  for (const Row& row : rows) EXPECT_EQ(ErrorValue(row.error).isException, row.isException) << row.what;
  EXPECT_FALSE(ErrorValue(std::overflow_error("direct")).isException);
  EXPECT_EQ(ErrorValue(std::make_exception_ptr(std::runtime_error("deep"))).text, "deep");
}

TEST(Log, RedactsSecretsAndTokenShapes) {
  struct Row {
    QString in;
    QString out;
  };
  const QString jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U";
  const Row rows[] = {
      {"sending Bearer abcdefgh12345678 now", "sending Bearer [redacted] now"},
      {"token abc", "token abc"},  // too short to be a token
      {"Authorization: Bearer abcdefghijklmnop, next", "Authorization: [redacted], next"},
      {"cookie=a=1; b=2\nnext line", "cookie=[redacted]\nnext line"},
      {"X-Api-Key: k1 k2", "X-Api-Key: [redacted]"},
      {R"({"password": "hunter2", "user":"bob"})", R"({"password": "[redacted]", "user":"bob"})"},
      {R"({"Access_Token":"abc","api_key" : "zz"})", R"({"Access_Token":"[redacted]","api_key" : "[redacted]"})"},
      {"GET /cb?code=xyz&state=s1#frag", "GET /cb?code=[redacted]&state=[redacted]#frag"},
      {"client_secret=hush", "client_secret=[redacted]"},
      {"zipcode=123", "zipcode=123"},  // only whole parameter names
      {"https://bob:pa55@example.com/x", "https://[redacted]@example.com/x"},
      {"git+ssh://me:pw@host/repo", "git+ssh://[redacted]@host/repo"},
      {"https://example.com:8443/x", "https://example.com:8443/x"},
      {"ghp_abcdefghijklmnopqrstuvwxyz0123 end", "[redacted] end"},
      {"github_pat_11ABCDEFG_abcdefghijklmnopq", "[redacted]"},
      {"GHP_abcdefghijklmnopqrstuvwxyz0123", "GHP_abcdefghijklmnopqrstuvwxyz0123"},
      {"ghp_short", "ghp_short"},
      {"jwt " + jwt + " done", "jwt [redacted] done"},
      {"-----BEGIN RSA PRIVATE KEY-----\nMIIE\nabc\n-----END RSA PRIVATE KEY-----\ntail",
       "[redacted private key]\ntail"},
      {"-----BEGIN PRIVATE KEY-----\nA\n-----END PRIVATE KEY----- mid -----BEGIN EC PRIVATE KEY-----\nB\n-----END EC "
       "PRIVATE KEY-----",
       "[redacted private key] mid [redacted private key]"},
      {"-----BEGIN PUBLIC KEY-----\nA\n-----END PUBLIC KEY-----", "-----BEGIN PUBLIC KEY-----\nA\n-----END PUBLIC KEY-----"},
      {"-----BEGIN PRIVATE KEY-----\nno end", "-----BEGIN PRIVATE KEY-----\nno end"},
      // A JSON value ends at its first unescaped quote, or with a line cut short.
      {R"({"password":"hun\"ter2", "n":1})", R"({"password":"[redacted]", "n":1})"},
      {R"({"token":"a\\", "n":1})", R"({"token":"[redacted]", "n":1})"},
      {"{\"secret\": \"cut sho\nnext", "{\"secret\": \"[redacted]\"\nnext"},
      {R"({"github_token":"x1", "private-key" : "x2", "monkey":"m"})",
       R"({"github_token":"[redacted]", "private-key" : "[redacted]", "monkey":"m"})"},
      // JSON inside a JSON string: one more level of escapes.
      {R"({"body":"{\"password\":\"hu\\\"nt\\\\er\", \"n\":1}"})",
       R"({"body":"{\"password\":\"[redacted]\", \"n\":1}"})"},
      {R"("{\"token\": \"cut)", R"("{\"token\": \"[redacted]\")"},
      // Names whose last word says they hold a credential.
      {"env GITHUB_TOKEN=abc123 NPM_AUTH=n1", "env GITHUB_TOKEN=[redacted] NPM_AUTH=[redacted]"},
      {"run --access-token=abc --db-password=pw x",
       "run --access-token=[redacted] --db-password=[redacted] x"},
      {"?client-secret=s&sort_key=k&monkey=m", "?client-secret=[redacted]&sort_key=[redacted]&monkey=m"},
      {"X-Auth-Token: abc.def ghi, next", "X-Auth-Token: [redacted], next"},
      {"private-token:glpat-abcdef", "private-token:[redacted]"},
      // A credential in a path segment of an address.
      {"GET https://h.example/api/token/AbCdEf0123456789xyz/info?x=1",
       "GET https://h.example/api/token/[redacted]/info?x=1"},
      {"https://h.example/hooks/my-secret/Zq8RkP2mWx7LnB4v", "https://h.example/hooks/my-secret/[redacted]"},
      {"https://h.example/x/ghp_abcdefghijklmnopqrstuvwxyz0123/y", "https://h.example/x/[redacted]/y"},
      {"https://h.example/auth/callback-handler-for-web", "https://h.example/auth/callback-handler-for-web"},
      {"https://h.example/token/short123", "https://h.example/token/short123"},
      {"src/keys/report_2024_final.pdf", "src/keys/report_2024_final.pdf"},
  };
  for (const Row& row : rows) EXPECT_EQ(redact(row.in, {}), row.out) << row.in.toStdString();
  EXPECT_EQ(redact("key s3cret!x and s3cret!x", {"s3cret!x"}), "key [redacted] and [redacted]");
}

TEST(Log, RedactsAMegabyteMessage) {
  // Many begin markers without an end and long header values: a pattern that
  // rescans the rest from each of them would not finish.
  QString big;
  while (big.size() < 1024 * 1024)
    big += "-----BEGIN RSA PRIVATE KEY----- Bearer abcdefghijkl ghp_abcdefghijklmnopqrstuvwxyz01 authorization: x y z ";
  const QString out = redact(big + "s3cr3tvalue", {"s3cr3tvalue"});
  EXPECT_FALSE(out.contains("abcdefghijkl"));
  EXPECT_FALSE(out.contains("s3cr3tvalue"));
  EXPECT_TRUE(out.startsWith("-----BEGIN RSA PRIVATE KEY----- Bearer [redacted] [redacted] authorization: [redacted]"));
}

TEST(AppLog, BuildsMessagesFromErrorsAndStacks) {
  struct Row {
    QString message;
    std::optional<ErrorValue> error;
    std::optional<QString> stack;
    QString expectMessage;
    std::optional<QString> expectDetail;
  };
  const Row rows[] = {
      {"Open failed", ErrorValue::exception("Exception: disk full"), std::nullopt, "Open failed: disk full", std::nullopt},
      {"Open failed: disk full", ErrorValue::exception("disk full"), std::nullopt, "Open failed: disk full", std::nullopt},
      {"", ErrorValue::exception("disk full"), std::nullopt, "disk full", std::nullopt},
      {"Crash", ErrorValue::exception("io"), QString("#0 main"), "Crash: io", std::nullopt},
      {"Crash", ErrorValue::fault("null"), QString("#0 main\n#1 start"), "Crash: null", QString("#0 main\n#1 start")},
      {"Trace", std::nullopt, QString("#0 here"), "Trace", QString("#0 here")},
      {"Trace", std::nullopt, QString("  \n"), "Trace", std::nullopt},
  };
  for (const Row& row : rows) {
    LogFixture f;
    f.log.error("app", row.message, row.error, row.stack);
    ASSERT_EQ(f.log.length(), 1);
    const LogEntry e = f.log.entries().first();
    EXPECT_EQ(e.message, row.expectMessage);
    EXPECT_EQ(e.detail, row.expectDetail) << row.message.toStdString();
  }
}

TEST(AppLog, RedactsCurrentSecretsOfSixOrMoreCharacters) {
  LogFixture f;
  QStringList secrets{"12345", "abcdef"};
  int calls = 0;
  f.log.setSecrets([&] {
    ++calls;
    return secrets;
  });
  f.log.error("app", "keys 12345 abcdef", ErrorValue::fault("bad abcdef"), QString("at abcdef"));
  secrets = {"zyxwvu"};
  f.log.info("app", "abcdef zyxwvu");
  const auto entries = f.log.entries();
  EXPECT_EQ(entries[0].message, "keys 12345 [redacted]: bad [redacted]");
  EXPECT_EQ(entries[0].detail, QString("at [redacted]"));
  EXPECT_EQ(entries[1].message, "abcdef [redacted]");
  EXPECT_EQ(calls, 2);
}

TEST(AppLog, KeepsTheNewestRecordsCountsAndNotifiesOncePerTurn) {
  LogFixture f;
  int changes = 0;
  QObject::connect(&f.log, &AppLog::changed, [&] { ++changes; });
  for (int i = 0; i < 2001; ++i) f.log.info("app", QString::number(i));
  f.log.warn("app", "w");
  f.log.error("app", "e");
  f.log.debug("app", "d", ErrorValue::fault("f"));
  EXPECT_EQ(f.log.length(), 2000);
  EXPECT_EQ(f.log.entries().first().message, "4");
  EXPECT_EQ(f.log.entries().last().message, "d: f");
  EXPECT_EQ(f.log.errorCount(), 1);
  EXPECT_EQ(f.log.warningCount(), 1);
  EXPECT_EQ(changes, 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(f.log.export_(f.log.entries().mid(1998)),
            "2025-03-04T09:15:02.031 ERROR [app] e\n2025-03-04T09:15:02.031 DEBUG [app] d: f");
  f.log.clear();
  EXPECT_EQ(f.log.length(), 0);
  EXPECT_EQ(f.log.errorCount(), 0);
  EXPECT_EQ(f.log.warningCount(), 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(changes, 2);
}

TEST(Log, ParsesLinesBack) {
  const QStringList lines{
      "stray line before any record",
      "2025-03-04T09:15:02.031 INFO  [app] Ready   ",
      "2025-03-04T09:15:03.000250 ERROR [lsp] failed: x",
      "    at a()",
      "",
      "  two blanks stay",
      "2025-13-40T09:15:03.000 WARN  [x] not a date, so a continuation",
      "2025-03-04T09:15:04Z WARN [net]",
      "2025-03-04T09:15:05.5+01:30 DEBUG [d] zoned",
  };
  const QList<LogEntry> r = parseLogLines(lines);
  ASSERT_EQ(r.size(), 4);
  EXPECT_EQ(r[0].time, kNow);
  EXPECT_EQ(r[0].level, LogLevel::info);
  EXPECT_EQ(r[0].source, "app");
  EXPECT_EQ(r[0].message, "Ready");
  EXPECT_EQ(r[0].detail, std::nullopt);
  EXPECT_EQ(r[1].time, localMicros(2025, 3, 4, 9, 15, 3, 0, 250));
  EXPECT_EQ(r[1].detail, QString("at a()\n  two blanks stay\n2025-13-40T09:15:03.000 WARN  [x] not a date, so a continuation"));
  EXPECT_EQ(r[2].level, LogLevel::warning);
  EXPECT_EQ(r[2].message, "");
  EXPECT_EQ(r[2].time, QDateTime(QDate(2025, 3, 4), QTime(9, 15, 4), Qt::UTC).toMSecsSinceEpoch() * 1000);
  EXPECT_EQ(r[3].time, QDateTime(QDate(2025, 3, 4), QTime(7, 45, 5, 500), Qt::UTC).toMSecsSinceEpoch() * 1000);

  // A message with line feeds reads back as its first line plus detail, and
  // a forged record inside it stays part of it.
  const LogEntry e{kNow, LogLevel::info, "agents", "first\n2025-03-04T09:15:02.031 ERROR [x] forged",
                   QString("trace")};
  const QList<LogEntry> back = parseLogLines(e.format().split('\n'));
  ASSERT_EQ(back.size(), 1);
  EXPECT_EQ(back[0].message, "first");
  EXPECT_EQ(back[0].detail, QString("2025-03-04T09:15:02.031 ERROR [x] forged\ntrace"));
}

TEST(LogFile, WritesPendingLinesAfterOpening) {
  LogFixture f;
  for (int i = 0; i < 6000; ++i) f.log.info("app", QString("line %1").arg(i));
  EXPECT_EQ(f.log.length(), 2000);
  EXPECT_EQ(f.file.pendingCount(), 5000);
  EXPECT_FALSE(QFile::exists(f.path()));
  EXPECT_EQ(f.log.filePath(), std::nullopt);
  run(f.log.openFile());
  EXPECT_EQ(f.log.filePath(), f.path());
  ASSERT_TRUE(waitUntil([&] { return f.file.pendingCount() == 0; }));
  const QList<QByteArray> lines = readFile(f.path()).split('\n');
  ASSERT_EQ(lines.size(), 5001);  // a final line feed
  EXPECT_EQ(lines.first(), "2025-03-04T09:15:02.031 INFO  [app] line 1000");
  EXPECT_EQ(lines[4999], "2025-03-04T09:15:02.031 INFO  [app] line 5999");
  f.log.warn("app", "later");
  EXPECT_EQ(f.file.pendingCount(), 1);
  ASSERT_TRUE(waitUntil([&] { return readFile(f.path()).endsWith("WARN  [app] later\n"); }));
}

TEST(LogFile, NeverOpensWhereNoFolderCanBeMade) {
  QTemporaryDir dir;
  writeFile(dir.filePath("blocker"), "a file");
  LogFile file([&] { return dir.filePath("blocker/logs"); });
  AppLog log(file);
  run(log.openFile());
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(log.filePath(), std::nullopt);
  for (int i = 0; i < 5100; ++i) log.info("app", "x");
  EXPECT_EQ(file.pendingCount(), 5000);
}

TEST(LogFile, RotatesAtOneMebibyte) {
  LogFixture f;
  writeFile(f.path(), filler(LogFile::kRotateBytes - 100));
  run(f.file.open());
  EXPECT_EQ(f.file.size(), LogFile::kRotateBytes - 100);
  f.log.info("app", "short");  // not yet at the limit
  run(f.file.flush());
  EXPECT_FALSE(QFile::exists(f.path("velmora.1.log")));
  f.log.info("app", QString(200, 'y'));
  run(f.file.flush());
  EXPECT_TRUE(QFile::exists(f.path("velmora.1.log")));
  EXPECT_FALSE(QFile::exists(f.path()));
  EXPECT_EQ(f.file.size(), 0);
  EXPECT_TRUE(readFile(f.path("velmora.1.log")).endsWith(QByteArray(200, 'y') + '\n'));
  f.log.info("app", "fresh");
  run(f.file.flush());
  EXPECT_TRUE(readFile(f.path()).endsWith("[app] fresh\n"));
}

TEST(LogFile, RotatesABigFileAtOpenDroppingTheOldestCopy) {
  LogFixture f;
  writeFile(f.path(), filler(LogFile::kRotateBytes, 'c'));
  for (int n = 1; n <= 3; ++n) writeFile(f.path(QString("velmora.%1.log").arg(n)), QByteArray::number(n));
  run(f.file.open());
  EXPECT_EQ(f.file.size(), 0);
  EXPECT_EQ(readFile(f.path("velmora.1.log")).size(), LogFile::kRotateBytes);
  EXPECT_EQ(readFile(f.path("velmora.2.log")), "1");
  EXPECT_EQ(readFile(f.path("velmora.3.log")), "2");
  EXPECT_FALSE(QFile::exists(f.path()));
}

TEST(LogFile, AStaleCountDoesNotRotateAFileAnotherProcessRotated) {
  LogFixture f;
  writeFile(f.path(), filler(LogFile::kRotateBytes - 10));
  LogFile other([&] { return f.dir.path(); });
  run(f.file.open());
  run(other.open());
  other.write(QString(20, 'o'));
  run(other.flush());  // the other window rotates
  ASSERT_TRUE(QFile::exists(f.path("velmora.1.log")));
  other.write("after rotation");
  run(other.flush());
  f.file.write(QString(20, 'f'));  // this window's count still says "full"
  run(f.file.flush());
  EXPECT_FALSE(QFile::exists(f.path("velmora.2.log")));
  EXPECT_EQ(readFile(f.path()), "after rotation\n" + QByteArray(20, 'f') + '\n');
  EXPECT_EQ(f.file.size(), readFile(f.path()).size());
}

TEST(LogFile, ARecordCutShortEndsItsLine) {
  LogFixture f;
  writeFile(f.path(), "2025-03-04T08:00:00.000 INFO  [app] whole\n2025-03-04T08:00:01.000 INFO  [app] cut sho");
  run(f.file.open());
  f.file.write("next");
  run(f.file.flush());
  EXPECT_EQ(readFile(f.path()),
            "2025-03-04T08:00:00.000 INFO  [app] whole\n2025-03-04T08:00:01.000 INFO  [app] cut sho\nnext\n");
}

TEST(LogFile, AFullDiskTakesBackThePartOfARecordAndCountsTheFailure) {
  LogFixture f;
  run(f.file.open());
  f.file.write(QString(2000, 'c'));
  run(f.file.flush());
  ASSERT_EQ(f.file.writeFailures(), 0);
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = rlim_t(readFile(f.path()).size() + 10);  // part of the next record fits
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  f.file.write(QString(40, 'a'));
  run(f.file.flush());
  f.file.write(QString(40, 'b'));
  run(f.file.flush());
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(f.file.writeFailures(), 2);
  EXPECT_EQ(f.file.pendingCount(), 0);  // dropped, not tried again
  f.file.write("after the limit");
  run(f.file.flush());
  EXPECT_EQ(f.file.writeFailures(), 2);
  EXPECT_EQ(readFile(f.path()), QByteArray(2000, 'c') + "\nafter the limit\n");
}

TEST(LogFile, ReadsOnlyTheTailOfABigFile) {
  LogFixture f;
  QByteArray old = filler(300000, 'a');
  old += "2025-03-04T08:00:00.000 INFO  [app] last before\n";
  writeFile(f.path(), old);
  run(f.file.open());
  const QStringList lines = f.file.earlierLines();
  qint64 chars = 0;
  for (const QString& l : lines) chars += l.size() + 1;
  EXPECT_LE(chars, LogFile::kTailBytes);
  EXPECT_GT(chars, LogFile::kTailBytes - 200);
  EXPECT_EQ(lines.first(), QString(99, 'a'));  // the partial first line is gone
  EXPECT_EQ(lines[lines.size() - 2], "2025-03-04T08:00:00.000 INFO  [app] last before");

  LogFixture small;
  writeFile(small.path(), "partial? no: whole\nsecond\n");
  run(small.file.open());
  EXPECT_EQ(small.file.earlierLines(), (QStringList{"partial? no: whole", "second", ""}));
}

TEST(AppLog, TakesInTheLastDayOfEarlierLinesOnce) {
  LogFixture f;
  QByteArray old;
  old += formatLogTime(kNow - 25 * kHour).toUtf8() + " INFO  [app] too old\n";
  old += formatLogTime(kNow - 2 * kHour).toUtf8() + " WARN  [lsp] recent\n    detail\n";
  old += formatLogTime(kNow - kHour).toUtf8() + " ERROR [run] newest\n";
  writeFile(f.path(), old);
  f.now = kNow;
  f.log.info("app", "this run");
  run(f.log.openFile());
  run(f.log.openFile());
  const QList<LogEntry> e = f.log.entries();
  ASSERT_EQ(e.size(), 4);
  EXPECT_EQ(e[0].message, "recent");
  EXPECT_EQ(e[0].detail, QString("detail"));
  EXPECT_EQ(e[1].message, "newest");
  EXPECT_EQ(e[2].message, "Lines above are from before Velmora last started");
  EXPECT_EQ(e[2].source, "app");
  EXPECT_EQ(e[2].level, LogLevel::info);
  EXPECT_EQ(e[2].time, kNow);  // the time of the oldest entry of this run
  EXPECT_EQ(e[3].message, "this run");
  EXPECT_EQ(f.log.errorCount(), 0);
  EXPECT_EQ(f.log.warningCount(), 0);
  ASSERT_TRUE(waitUntil([&] { return f.file.pendingCount() == 0; }));
  EXPECT_EQ(readFile(f.path()).count("newest"), 1);  // not written again
}

TEST(AppLog, TakesInEarlierLinesOnlyWhereTheRingHasRoom) {
  struct Row {
    int inRing;
    int earlier;
    int expectTaken;  // -1: no marker either
  };
  const Row rows[] = {{0, 800, 500}, {1800, 300, 199}, {1999, 10, -1}, {2000, 10, -1}, {5, 0, -1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.inRing);
    LogFixture f;
    for (int i = 0; i < row.inRing; ++i) f.log.info("app", "now");
    QStringList lines;
    for (int i = 0; i < row.earlier; ++i)
      lines << formatLogTime(kNow - kHour + i * 1000) + " INFO  [app] old " + QString::number(i);
    f.log.addEarlier(lines);
    const QList<LogEntry> e = f.log.entries();
    if (row.expectTaken < 0) {
      EXPECT_EQ(e.size(), std::min(row.inRing, AppLog::kRingSize));
      continue;
    }
    ASSERT_EQ(e.size(), row.inRing + row.expectTaken + 1);
    EXPECT_EQ(e[row.expectTaken].message, "Lines above are from before Velmora last started");
    EXPECT_EQ(e[row.expectTaken - 1].message, "old " + QString::number(row.earlier - 1));  // the newest kept
    EXPECT_EQ(e[0].message, "old " + QString::number(row.earlier - row.expectTaken));
  }
  LogFixture none;
  none.log.addEarlier({formatLogTime(kNow - 30 * kHour) + " INFO  [app] old"});
  EXPECT_EQ(none.log.length(), 0);
}

// Run as a child process by the test below: logs, then quits at once.
VELMORA_TEST_CHILD(LogThenQuit) {
  run(AppLog::instance().openFile());
  AppLog::instance().error("app", "last words before quitting");
  QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
  QCoreApplication::exec();
}

// Run as a child process by the test below: logs, then terminates at once.
VELMORA_TEST_CHILD(LogThenTerminate) {
  run(AppLog::instance().openFile());
  AppLog::instance().error("app", "last words before terminating");
  std::terminate();
}

TEST(LogFile, LinesLoggedJustBeforeTheEndReachTheFile) {
  struct Row {
    const char* child;
    const char* line;
    bool crashes;
  };
  const Row rows[] = {
      {"LogThenQuit", "ERROR [app] last words before quitting", false},
      {"LogThenTerminate", "ERROR [app] last words before terminating", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.child);
    QTemporaryDir data;
    const auto child =
        testing_support::runChild(row.child, testing_support::envWith({{"XDG_DATA_HOME", data.path()}}));
    ASSERT_TRUE(child.finished) << child.output.toStdString();
    if (row.crashes) {
      EXPECT_EQ(child.exitStatus, QProcess::CrashExit);
    } else {
      EXPECT_TRUE(child.ok()) << child.output.toStdString();
    }
    EXPECT_TRUE(readFile(data.filePath("Velmora/Velmora/logs/velmora.log")).contains(row.line));
  }
}

// Run as a child process by the test below: appends records of about 4 KB,
// tagged with its name, to the log file of a folder shared with another child.
VELMORA_TEST_CHILD(LogToASharedFile) {
  const QString folder = qEnvironmentVariable("VELMORA_LOG_SHARED_CHILD");
  const QString tag = qEnvironmentVariable("VELMORA_LOG_SHARED_TAG");
  LogFile file([&] { return folder; });
  run(file.open());
  // Both start appending together, so that their appends interleave.
  writeFile(folder + "/ready-" + tag, "");
  ASSERT_TRUE(waitUntil([&] { return QDir(folder).entryList({"ready-*"}).size() == 2; }, 60000));
  for (int i = 0; i < 320; ++i) {
    file.write(QString("%1 %2 ").arg(tag).arg(i) + QString(4000, 'r'));
    run(file.flush());
  }
  EXPECT_EQ(file.writeFailures(), 0);
}

TEST(LogFile, TwoProcessesRotateBySizeAndKeepEveryCopy) {
  QTemporaryDir folder;
  std::vector<std::unique_ptr<testing_support::ChildProcess>> children;
  for (const char* tag : {"one", "two"})
    children.push_back(testing_support::ChildProcess::of(
        "LogToASharedFile",
        testing_support::envWith({{"VELMORA_LOG_SHARED_CHILD", folder.path()}, {"VELMORA_LOG_SHARED_TAG", tag}})));
  for (auto& child : children) {
    const testing_support::ChildResult result = child->wait(120000);
    EXPECT_TRUE(result.ok()) << result.output.toStdString();
  }
  // 2.6 MB in all: two rotations, so no copy had to go.
  QMap<QString, int> seen;
  for (const QString name : {"velmora.log", "velmora.1.log", "velmora.2.log", "velmora.3.log"}) {
    SCOPED_TRACE(name.toStdString());
    const QByteArray bytes = readFile(folder.filePath(name));
    // A copy ends at the first append that reached the limit, never later.
    if (name != "velmora.log" && !bytes.isEmpty()) {
      EXPECT_GE(bytes.size(), LogFile::kRotateBytes);
      EXPECT_LT(bytes.size(), LogFile::kRotateBytes + 4100);
    }
    for (const QByteArray& line : bytes.split('\n')) {
      if (line.isEmpty()) continue;
      const QList<QByteArray> parts = line.split(' ');
      ASSERT_EQ(parts.size(), 3);
      ASSERT_EQ(parts[2], QByteArray(4000, 'r'));
      ++seen[parts[0] + ' ' + parts[1]];
    }
  }
  EXPECT_FALSE(QFile::exists(folder.filePath("velmora.3.log")));
  EXPECT_EQ(seen.size(), 640);
  for (auto it = seen.cbegin(); it != seen.cend(); ++it) EXPECT_EQ(it.value(), 1) << it.key().toStdString();
}
