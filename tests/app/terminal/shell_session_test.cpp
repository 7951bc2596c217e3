// Real programs in real pseudo terminals, read back through the emulator.
#include <gtest/gtest.h>

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "support/event_loop.h"
#include "support/files.h"
#include "terminal/terminal_manager.h"

namespace {

using testing_support::run;
using testing_support::waitUntil;

// The longest a wait may last before the test fails.
constexpr int kWaitMs = testing_support::kEndStateMs;

// A tab running `program` with `args`, started as the manager starts a tab.
struct Tab {
  std::shared_ptr<TerminalSession> session;
  int changes = 0;
  bool ended = false;

  // The pairs in `env` are added to the program's environment, and without `cwd` the session gets
  // no folder of its own.
  Tab(const QString& program, QStringList args, QList<QPair<QString, QString>> env = {},
      std::optional<QString> cwd = {}) {
    session = std::make_shared<TerminalSession>(1, program, std::move(cwd));
    // A fixed prompt gives waitFor("ready>") something to look for. Bash is started with --norc,
    // so no ~/.bashrc can set another one.
    env.append({QStringLiteral("PS1"), QStringLiteral("ready> ")});
    // The start is detached, so the constructor returns before the program is up: a test has to
    // wait for text, `ended` or an error first. Both callbacks hold the address of this Tab, which
    // must outlive them.
    asynckit::detach(session->start([this] { ++changes; }, [this] { ended = true; }, program, std::move(args),
                                    std::move(env), std::nullopt, nullptr),
                     QStringLiteral("test tab"));
  }
  ~Tab() {
    // A failed ASSERT leaves the test with the program still running, so the session is ended here
    // while the counters its callbacks write to still exist.
    if (!session->disposed) run(session->dispose());
  }
  TerminalEmulator& term() { return *session->terminal; }
  QString text() { return term().bufferText(); }
  // Matches anywhere in the buffer, the echoed command line included. To wait for a command's
  // output, compare whole lines instead.
  bool waitFor(const QString& needle, int ms = kWaitMs) {
    return waitUntil([&] { return text().contains(needle); }, ms);
  }
  // Goes through the emulator's key handling as typing does, and returns without waiting for the
  // program.
  void type(const QString& line) {
    term().textInput(line);
    term().keyInput(TerminalKey::enter);
  }
};

TEST(ShellSession, BashRunsATypedCommandAndItsOutputIsInTheBufferText) {
  Tab tab(QStringLiteral("bash"), {"--norc", "-i"});
  ASSERT_TRUE(tab.waitFor("ready>")) << tab.text().toStdString();
  tab.type(QStringLiteral("echo $((6 * 7))"));
  ASSERT_TRUE(waitUntil([&] { return tab.text().split('\n').contains("42"); }, kWaitMs))
      << tab.text().toStdString();
  tab.type(QStringLiteral("exit 3"));
  ASSERT_TRUE(waitUntil([&] { return tab.ended; }, kWaitMs));
  EXPECT_EQ(tab.session->exitCode, 3);
}

TEST(ShellSession, PrintfOutputKeepsItsColoursAndWideCharacters) {
  // The doubled backslashes leave printf with octal escapes, which every POSIX sh understands:
  // \344\270\255 is U+4E2D, \360\237\230\200 is U+1F600 and \314\201 is the combining acute
  // U+0301.
  Tab tab(QStringLiteral("sh"),
          {"-c", "printf '\\033[31mred\\033[0m \\344\\270\\255\\360\\237\\230\\200e\\314\\201!\\n'"});
  // The exit may come before the last output: wait for the end of the line.
  ASSERT_TRUE(tab.waitFor("!")) << tab.text().toStdString();
  const TerminalScreen& s = tab.term().screen();
  EXPECT_EQ(TerminalScreen::rowText(s.row(0), 0, s.columns()), u"red \u4e2d\U0001F600e\u0301!"_qs);
  EXPECT_EQ(s.row(0).cells[0].fg, TerminalColor::index(1));
  // "red " fills columns 0 to 3, the two wide characters take 4-5 and 6-7, and so the e lands in
  // column 8.
  EXPECT_TRUE(s.row(0).cells[4].attrs & TerminalAttr::wide);
  EXPECT_TRUE(s.row(0).cells[6].attrs & TerminalAttr::wide);
  EXPECT_EQ(s.row(0).cells[8].ch, U'e');
  // The pointer is null for a cell without marks, so this must stop the test before the next line
  // reads through it.
  ASSERT_NE(s.row(0).marksAt(8), nullptr);
  EXPECT_EQ(*s.row(0).marksAt(8), U"\u0301");
}

struct FullScreen {
  const char* program;
  QStringList args;
  // Text from far down the first page, so that seeing it means the page has been drawn.
  QString shown;
  QString quit;
};

class FullScreenProgram : public testing::TestWithParam<FullScreen> {};

TEST_P(FullScreenProgram, UsesTheAlternateScreenAndGivesThePrimaryBack) {
  const FullScreen& p = GetParam();
  if (QStandardPaths::findExecutable(p.program).isEmpty()) GTEST_SKIP() << p.program << " is not installed";
  QTemporaryDir dir;
  QByteArray lines;
  for (int i = 1; i <= 200; ++i) lines += "page line " + QByteArray::number(i) + "\n";
  const QString file = dir.filePath("text.txt");
  ASSERT_TRUE(testing_support::writeFile(file, lines));
  Tab tab(QStringLiteral("bash"), {"--norc", "-i"});
  ASSERT_TRUE(tab.waitFor("ready>"));
  tab.type(QStringLiteral("echo before"));
  // The echoed "ready> echo before" contains the word too; only a line that equals it is output.
  ASSERT_TRUE(waitUntil([&] { return tab.text().split('\n').contains("before"); }, kWaitMs));
  const QString primary = tab.text();
  tab.type(QString::fromLatin1(p.program) + ' ' + p.args.join(' ') + ' ' + file);
  // The switch of screens comes before the page is drawn. Waiting for both keeps the quit keys
  // from being sent too early.
  ASSERT_TRUE(
      waitUntil([&] { return tab.term().screen().altScreen() && tab.text().contains(p.shown); }, kWaitMs))
      << tab.text().toStdString();
  EXPECT_EQ(tab.term().screen().scrollbackCount(), 0);
  // No Enter is added: less quits on the bare key, and vim's string carries its own \r.
  tab.term().textInput(p.quit);
  ASSERT_TRUE(waitUntil([&] { return !tab.term().screen().altScreen(); }, kWaitMs));
  tab.type(QStringLiteral("echo after"));
  ASSERT_TRUE(waitUntil([&] { return tab.text().split('\n').contains("after"); }, kWaitMs));
  // The snapshot can end in a prompt and blank rows, where the next command is then typed, so only
  // its trimmed part has to come back unchanged.
  EXPECT_TRUE(tab.text().startsWith(primary.trimmed())) << tab.text().toStdString();
  EXPECT_FALSE(tab.text().contains("page line 2\n"));
}

// vim runs without a vimrc (-u NONE) and without a swap file (-n), so the user's setup has no part
// in the result.
INSTANTIATE_TEST_SUITE_P(Programs, FullScreenProgram,
                         testing::Values(FullScreen{"less", {}, "page line 23", "q"},
                                         FullScreen{
                                             "vim", {"-u", "NONE", "-N", "-n"}, "page line 20", "\x1b:q!\r"}),
                         [](const auto& info) { return std::string(info.param.program); });

TEST(ShellSession, ResizeWhileOutputFlowsReachesTheProgram) {
  Tab tab(QStringLiteral("bash"), {"--norc", "-i"});
  ASSERT_TRUE(tab.waitFor("ready>"));
  tab.type(QStringLiteral("for i in $(seq 1 20000); do echo \"row $i\"; done; echo flowed"));
  int resizes = 0;
  // Resize on every turn of the loop until the output has all arrived.
  ASSERT_TRUE(waitUntil(
      [&] {
        // Columns run through 60 to 99 and rows through 10 to 29: turn 25 asks for 85 by 15.
        tab.term().resize(60 + resizes % 40, 10 + resizes % 20);
        ++resizes;
        return tab.text().split('\n').contains("flowed");
      },
      60000));
  // More than one turn means the output was still arriving when the resizing began.
  EXPECT_GT(resizes, 1);
  // Both numbers lie just outside what the loop could reach, so "30 100" can only come from this
  // resize. stty prints rows first.
  tab.term().resize(100, 30);
  tab.type(QStringLiteral("stty size"));
  ASSERT_TRUE(waitUntil([&] { return tab.text().split('\n').contains("30 100"); }, kWaitMs));
  // Trimmed to the limit; growing the screen took some lines back from it.
  EXPECT_LE(tab.term().screen().scrollbackCount(), 10000);
  // A screen of 30 rows can take back 30 lines at most.
  EXPECT_GE(tab.term().screen().scrollbackCount(), 10000 - 30);
  EXPECT_TRUE(tab.text().contains("row 20000\n"));
}

struct StartCase {
  const char* what;
  ShellStart start;
  QString expected;
};

TEST(ShellSession, StartGivesTheTerminalEnvironmentFolderAndSize) {
  QTemporaryDir dir;
  const QString home = QDir::homePath();
  // A folder that does not exist falls back to the home folder. The last case asks for 0 columns
  // and 5000 rows and gets 1 and 1000; the blanks around its program name are dropped, as the
  // title shows.
  const StartCase cases[] = {
      {"defaults",
       {"sh", dir.path(), {}, QStringList{"-c", "echo $TERM $COLORTERM $TERM_PROGRAM; pwd; stty size"}},
       "xterm-256color truecolor Velmora\n" + dir.path() + "\n24 80"},
      {"an own TERM", {"sh", std::nullopt, {{"TERM", "dumb"}}, QStringList{"-c", "echo $TERM"}}, "dumb"},
      {"a missing folder", {"sh", "/no/such/folder", {}, QStringList{"-c", "pwd"}}, home},
      {"a size past the limits",
       {" sh ", std::nullopt, {}, QStringList{"-c", "stty size"}, 0, 5000},
       "1000 1"},
  };
  for (const auto& c : cases) {
    std::shared_ptr<ShellProcess> shell = run(startShell(c.start));
    QByteArray out;
    bool done = false;
    // Both callbacks write to locals of this pass, so the shell is waited for and closed before
    // they go out of scope.
    shell->listen([&](const QByteArray& b) { out += b; }, [&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }, kWaitMs)) << c.what;
    // The pseudo terminal turns each \n of the program into \r\n.
    EXPECT_EQ(QString::fromUtf8(out).replace("\r\n", "\n").trimmed(), c.expected) << c.what;
    EXPECT_EQ(shell->title(), "sh") << c.what;
    run(shell->close());
  }
}

TEST(ShellSession, ExitCodesAndASecondCloseDoNothingMore) {
  struct Case {
    const char* what;
    QString script;
    // Death by a signal is reported as 128 plus its number, so signal 9 gives 137.
    int code;
  } cases[] = {{"a code", "exit 5", 5}, {"signal 9", "kill -9 $$", 137}};
  for (const auto& c : cases) {
    std::shared_ptr<ShellProcess> shell =
        run(startShell({"sh", std::nullopt, {}, QStringList{"-c", c.script}}));
    EXPECT_EQ(run(shell->exitCode()), c.code) << c.what;
    run(shell->close());
    run(shell->close());
    // With the shell closed, a write and even a resize to 0 columns must simply return.
    shell->write("ignored");
    shell->resize(0, 20);
  }
}

TEST(ShellSession, AMissingProgramFailsTheStartInTheTab) {
  Tab tab(QStringLiteral("/no/such/shell"), {});
  ASSERT_TRUE(waitUntil([&] { return tab.session->error.has_value(); }, kWaitMs));
  // Only the beginning is compared, because the reason after the colon is the system's own
  // wording.
  EXPECT_TRUE(tab.text().startsWith("Couldn't start /no/such/shell: ")) << tab.text().toStdString();
}

TEST(ShellSession, DefaultShellAndItsArguments) {
  EXPECT_FALSE(defaultShell().isEmpty());
  // The choice goes by the last part of the path, after either kind of slash, with or without
  // .exe.
  const struct {
    QString shell;
    QStringList args;
  } cases[] = {{"pwsh", {"-NoLogo"}},
               {"C:\\Program Files\\PowerShell\\7\\pwsh.exe", {"-NoLogo"}},
               {"/opt/microsoft/powershell/7/pwsh", {"-NoLogo"}},
               {"/usr/bin/bash", {}},
               {"cmd.exe", {}}};
  for (const auto& c : cases) EXPECT_EQ(argsFor(c.shell), c.args) << c.shell.toStdString();
}

}  // namespace
