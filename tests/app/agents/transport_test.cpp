/*
 * Runs agents and shell commands as real child processes, and checks the lines, merged output,
 * exit codes and errors that come back. The splitter tests feed raw byte chunks directly, while
 * linesOf starts a child body of this same program and collects what its transport signals until
 * it closes. Longer commands go through CommandRun, whose output can be read during the run and
 * whose result is awaited, including the shortened tail, the time limit and kill. Tests that
 * depend on timing poll a condition with waitUntil.
 */
#include "agents/transport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "core/user_error.h"
#include "support/child.h"
#include "support/event_loop.h"
#include "support/print.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

struct SplitCase {
  const char* name;
  QList<QByteArray> chunks;
  QStringList lines;
};

// GoogleTest finds this by argument lookup, so a failure shows the case's name instead of its raw
// bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class Splitter : public testing::TestWithParam<SplitCase> {};

// One splitter sees every chunk, because a line, a CR LF pair or a UTF-8 character may be cut
// between two of them. finish hands over a last line that had no ending.
TEST_P(Splitter, CutsLines) {
  LineSplitter s;
  QStringList got;
  const auto add = [&](QString l) { got.append(l); };
  for (const QByteArray& c : GetParam().chunks) s.feed(c, add);
  s.finish(add);
  EXPECT_EQ(got, GetParam().lines);
}

// In CrLfAcrossChunks the LF that opens the second chunk belongs to the CR before it, so no empty
// line appears; the empty chunk later on must not make the splitter forget its pending CR. In
// BadBytesReplaced a lone 0xFF becomes one U+FFFD, but C3 and A9 in separate chunks still join
// into one character, so chunks cannot be decoded one by one.
INSTANTIATE_TEST_SUITE_P(Transport, Splitter,
                         testing::Values(SplitCase{"AllEndings", {"a\r\nb\nc"}, {"a", "b", "c"}},
                                         SplitCase{
                                             "CrLfAcrossChunks", {"a\r", "\nb\r", "", "\n"}, {"a", "b"}},
                                         SplitCase{"LoneCr", {"a\rb\r", "c"}, {"a", "b", "c"}},
                                         SplitCase{"EmptyLinesKept", {"\n\r\n"}, {"", ""}},
                                         SplitCase{"LineAcrossChunks", {"ab", "cd", "e\n"}, {"abcde"}},
                                         SplitCase{"BadBytesReplaced",
                                                   {"a\xff"
                                                    "b\n",
                                                    "\xc3", "\xa9\n"},
                                                   {"a\uFFFDb", "\u00e9"}}));

VELMORA_TEST_CHILD(transport_lines) {
  // The c has no line ending, so it can arrive only once the end of the stream is seen.
  std::fputs("a\r\nb\nc", stdout);
  // _Exit does not flush stdio buffers, so without this the output would be lost.
  std::fflush(stdout);
  std::_Exit(0);  // nothing of the test main's report after the last line
}

VELMORA_TEST_CHILD(transport_env) {
  // The leading newline puts the JSON on a line of its own, whatever was printed before it.
  std::printf("\n{\"probe\":\"%s\"}\n", qgetenv("VELMORA_PROBE").constData());
  std::fflush(stdout);
}

// The lines of a child, listened to from the moment it starts: a late listener misses lines.
QStringList linesOf(const QString& child, const QMap<QString, QString>& env) {
  QStringList lines;
  bool closed = false;
  // Kept in a named local because the coroutine reaches its captures through this closure, which
  // must outlive each suspension.
  auto start = [&]() -> QCoro::Task<std::shared_ptr<AgentTransport>> {
    const QStringList args{"--child=" + child};
    auto t = co_await spawnAgent(QCoreApplication::applicationFilePath(), args, QDir::tempPath(), env);
    QObject::connect(t.get(), &AgentTransport::line, [&](const QString& l) { lines.append(l); });
    QObject::connect(t.get(), &AgentTransport::closed, [&] { closed = true; });
    co_return t;
  };
  // Holds the transport while waiting. Declared after lines and closed, it is released before the
  // variables its slots write to.
  const auto t = run(start());
  EXPECT_TRUE(waitUntil([&] { return closed; }));
  return lines;
}

TEST(Transport, SpawnedAgentYieldsItsLinesThenTheEnd) {
  const QStringList lines = linesOf("transport_lines", {});
  // The test main's own report lines come before the body's output.
  ASSERT_GE(lines.size(), 3);
  EXPECT_EQ(lines.mid(lines.size() - 3), QStringList({"a", "b", "c"})) << lines.join('|').toStdString();
}

TEST(Transport, AgentVariablesWinOverTheUsersForThatProcess) {
  // Set in this process, so the child would inherit "user" if the passed map did not win.
  qputenv("VELMORA_PROBE", "user");
  EXPECT_TRUE(linesOf("transport_env", {{"VELMORA_PROBE", "agent"}}).contains("{\"probe\":\"agent\"}"));
  EXPECT_EQ(qgetenv("VELMORA_PROBE"), "user");
}

TEST(Transport, MissingCommandFailsWithoutStarting) {
  EXPECT_EQ(testing_support::failure(spawnAgent("no-such-agent-here", {}, QDir::tempPath(), {})),
            "no-such-agent-here isn't installed, or isn't on your PATH");
}

TEST(Transport, RunMergesBothStreamsInOrderWithTheExitCode) {
  // The pause keeps "three" on stdout clearly after "two" on stderr. The exit code 3 comes back in
  // the result beside the output.
  const CommandResult r =
      run(runAgentCommand("echo one; echo two >&2; sleep 0.1; echo three; exit 3", QDir::tempPath()));
  EXPECT_EQ(r.output, "one\ntwo\nthree\n");
  EXPECT_EQ(r.exitCode, 3);
}

TEST(Transport, OutputThatIsNotUtf8IsDecodedWithReplacement) {
  // Octal 351 is the byte E9, which is invalid before a space and becomes U+FFFD. 303 and 251 are
  // C3 A9, one character written by two printf calls.
  const CommandResult r =
      run(runAgentCommand("printf 'caf\\351 \\303'; printf '\\251\\n'", QDir::tempPath()));
  EXPECT_EQ(r.output, QString::fromUtf8("caf\uFFFD \u00e9\n"));
  EXPECT_EQ(r.exitCode, 0);
}

struct TailCase {
  const char* what;
  const char* command;
  qint64 total;  // characters the command prints
};

void PrintTo(const TailCase& c, std::ostream* os) { *os << c.what; }

class OutputTail : public testing::TestWithParam<TailCase> {};

// The header's two numbers must account for what is missing: dropped characters plus the kept tail
// equal the total printed.
TEST_P(OutputTail, KeepsTheLastPartAfterALineSayingWhatWasDropped) {
  auto cmd = CommandRun::start(GetParam().command, QDir::tempPath());
  const CommandResult r = run(cmd->result());
  EXPECT_TRUE(cmd->truncated());
  EXPECT_EQ(r.output, cmd->output());
  static const QRegularExpression header(
      "^\\[(\\d+) earlier lines of output \\((\\d+) characters\\) were dropped; the last ones "
      "follow\\.\\]\n");
  const QRegularExpressionMatch m = header.match(r.output);
  ASSERT_TRUE(m.hasMatch()) << r.output.left(200).toStdString();
  const QString tail = r.output.mid(m.capturedLength());
  EXPECT_LE(tail.size(), CommandRun::kOutputTail);
  // Cutting at a line start may leave the tail a little short of the cap, but by 15 characters at
  // most.
  EXPECT_GT(tail.size(), CommandRun::kOutputTail - 16);
  EXPECT_EQ(m.captured(2).toLongLong() + tail.size(), GetParam().total);
  // Line n of seq is the number n, so the first kept number is the dropped count plus one. The
  // single long line has no newline to cut at and skips these checks.
  if (tail.contains('\n')) {
    // Whole lines only: the first kept line follows the last dropped one.
    EXPECT_EQ(tail.section('\n', 0, 0).toLongLong(), m.captured(1).toLongLong() + 1);
    EXPECT_TRUE(tail.endsWith("\n300000\n"));
  }
}

// The total for seq counts digits plus a newline per number: 18 + 270 + 3600 + 45000 + 540000 +
// 1400007 = 1988895.
INSTANTIATE_TEST_SUITE_P(Transport, OutputTail,
                         testing::Values(TailCase{"many lines", "seq 1 300000", 1988895},
                                         TailCase{"one long line", "head -c 3000000 /dev/zero | tr '\\0' y",
                                                  3000000}));

// Signal 0 only probes for existence. A killed process not yet reaped still answers it, so state Z
// in /proc also counts as gone.
bool gone(qint64 pid) {
  if (::kill(pid_t(pid), 0) != 0) return true;
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray s = stat.readAll();
  // The process name stands in parentheses and may hold spaces or a ')' itself, so the state is
  // taken two characters after the last one.
  return s.mid(s.lastIndexOf(')') + 2, 1) == "Z";
}

TEST(Transport, TimeOutEndsEveryProcessTheCommandStarted) {
  // The background sleep writes its pid first, so the test can look for it afterwards.
  auto cmd = CommandRun::start("sleep 30 & echo $!; sleep 30; wait", QDir::tempPath(), 1500);
  const CommandResult r = run(cmd->result());
  EXPECT_EQ(r.exitCode, 124);
  // The limit of 1500 ms is reported in whole seconds, hence 1.
  EXPECT_TRUE(r.output.endsWith("\nStopped after 1 s.")) << r.output.toStdString();
  const qint64 pid = r.output.section('\n', 0, 0).toLongLong();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(waitUntil([&] { return gone(pid); }));
}

TEST(Transport, KillEndsTheGroupAlsoWhenItIgnoresTerm) {
  auto polite = CommandRun::start("sleep 30", QDir::tempPath());
  auto stubborn = CommandRun::start("trap '' TERM; echo ready; sleep 30 & wait; sleep 30", QDir::tempPath());
  // Killing before the trap is set would let TERM end the shell, and the test would prove nothing.
  // The sleeps inherit the ignored signal, so TERM alone would leave the group running for up to a
  // minute.
  ASSERT_TRUE(waitUntil([&] { return stubborn->output().contains("ready"); }));
  polite->kill();
  stubborn->kill();
  EXPECT_TRUE(waitUntil([&] { return !polite->running() && !stubborn->running(); }));
}

TEST(Transport, FilesByAbsolutePath) {
  QTemporaryDir dir;
  const QString path = dir.filePath("a/b/c.txt");
  // A missing file reads as no value, not as an error. The write below has to create a/b first.
  EXPECT_EQ(run(readFileAbs(path)), std::nullopt);
  run(writeFileAbs(path, QString::fromUtf8("h\u00e9\n")));
  EXPECT_EQ(run(readFileAbs(path)), QString::fromUtf8("h\u00e9\n"));
}

TEST(Transport, ShellQuoteKeepsEachArgumentOneWord) {
  // printf repeats its format for each argument, so every argument ends in one bar; an unquoted "a
  // b" would print as a|b|.
  const QString line = "printf '%s|' " + shellQuote("a b") + ' ' + shellQuote("x;echo no") + ' ' +
                       shellQuote("$(echo no)") + ' ' + shellQuote("it's");
  EXPECT_EQ(run(runAgentCommand(line, QDir::tempPath())).output, "a b|x;echo no|$(echo no)|it's|");
}

}  // namespace
