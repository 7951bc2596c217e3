/*
 * Starts real child processes through the local launcher and compares what they print, the raw
 * bytes they send and the code they end with; the last two tests cover the PATH helper and the
 * scratch folder launcher. A test builds a LaunchSpec with specOf and passes it to runToEnd when
 * just the final result matters. When it has to act on a live process, it calls start itself,
 * unwraps the task and attaches collect before it writes or waits. The programs are ordinary Unix
 * commands such as sh, cat and printf, so these must be on the PATH.
 */
#include "run/launcher.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "run_support.h"
#include "support/env.h"
#include "support/event_loop.h"
#include "support/files.h"
#include "support/print.h"

using run_testing::collect;
using run_testing::runToEnd;
using testing_support::ScopedEnv;

namespace {

LaunchSpec specOf(QString command, QStringList args = {}) {
  LaunchSpec launch;
  launch.command = std::move(command);
  launch.args = std::move(args);
  return launch;
}

TEST(LocalLauncher, EveryArgumentArrivesUnchanged) {
  const QStringList args{"%s|", "a b", "it's", "\"q\"", "$HOME", "`id`", "; exit 3", "back\\slash", "", "*"};
  // printf reuses its format while arguments remain, so each argument comes back followed by a bar
  // and the empty one shows as two bars in a row. mid(1) drops the list's own first element, which
  // would otherwise pass the format twice.
  const auto result = runToEnd(localLauncher(), specOf("printf", QStringList{"%s|"} + args.mid(1)));
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.out, args.mid(1).join(u'|') + u'|');
}

TEST(LocalLauncher, StartsPathsWithSpacesNamesOnPathAndBuiltins) {
  QTemporaryDir dir;
  const QString script = dir.filePath("my tools/say it");
  ASSERT_TRUE(testing_support::writeFile(script, "#!/bin/sh\necho \"said $1\"\n"));
  // The script is started by its path, so its owner needs the execute bit.
  QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::WriteOwner);
  const struct {
    QString command;
    QStringList args;
    QString out;
  } cases[] = {
      {script, {"x y"}, "said x y\n"},
      {"env", {"-u", "X", "sh", "-c", "echo on path"}, "on path\n"},
      {"echo", {"built", "in"}, "built in\n"},
  };
  for (const auto& c : cases) {
    const auto result = runToEnd(localLauncher(), specOf(c.command, c.args));
    EXPECT_EQ(result.out, c.out) << c.command.toStdString();
    EXPECT_EQ(result.code, 0);
  }
}

TEST(LocalLauncher, ForcesColourAndRunsInTheFolder) {
  QTemporaryDir dir;
  LaunchSpec launch = specOf("sh", {"-c", "echo $FORCE_COLOR $CLICOLOR_FORCE $MINE; pwd"});
  // The forced value wins over the spec's own: the child prints 1 where the spec asked for 0,
  // while the unrelated MINE passes through.
  launch.env.insert("FORCE_COLOR", "0");
  launch.env.insert("MINE", "mine");
  // pwd may print the resolved path, so the folder is made canonical first; a temporary folder
  // behind a symbolic link would otherwise not match.
  launch.cwd = QDir(dir.path()).canonicalPath();
  const auto result = runToEnd(localLauncher(), launch);
  EXPECT_EQ(result.out, "1 1 mine\n" + *launch.cwd + "\n");
}

TEST(LocalLauncher, MissingProgramExits127AndMissingFolderFailsToStart) {
  const auto missing = runToEnd(localLauncher(), specOf("no-such-program-velmora"));
  // 127 is the shell's code for a command it cannot find, so a missing program still counts as a
  // run that started and ended.
  EXPECT_EQ(missing.code, 127);
  LaunchSpec launch = specOf("true");
  launch.cwd = "/no/such/folder/velmora";
  // The command exists here and just the folder is missing, so the failure comes out of start
  // itself and there is no process to ask for a code.
  auto starting = localLauncher()->start(launch);
  const QString failure = testing_support::failure(std::move(starting));
  EXPECT_TRUE(failure.startsWith("Couldn't start true: ")) << failure.toStdString();
  EXPECT_TRUE(failure.endsWith(". Is it installed and on your PATH?")) << failure.toStdString();
}

TEST(LocalLauncher, StdinIsWrittenThenClosedAndLaterWritesGoNowhere) {
  LaunchSpec launch = specOf("cat");
  // cat ends when its input does, so runToEnd can return here only if stdin was closed after the
  // text.
  launch.stdin_ = "given\n";
  EXPECT_EQ(runToEnd(localLauncher(), launch).out, "given\n");

  auto starting = localLauncher()->start(specOf("cat"));
  auto process = testing_support::run(std::move(starting));
  auto c = collect(process);
  process->write("one\n");
  process->closeStdin();
  // A write after closeStdin is dropped and a second close does no harm, so cat echoes "one"
  // alone.
  process->write("two\n");
  process->closeStdin();
  ASSERT_TRUE(testing_support::waitUntil([&] { return c->code.has_value(); }));
  EXPECT_EQ(c->out, "one\n");
  process->write("after the end\n");  // ignored
}

TEST(LocalLauncher, DecodesCharactersSplitAcrossReads) {
  // The euro sign's three bytes leave in two writes; a broken byte stays one
  // replacement character.
  const auto result =
      runToEnd(localLauncher(), specOf("sh", {"-c",
                                              "printf '\\342\\202'; sleep 0.3; printf '\\254\\n'; "
                                              "printf '\\254 \\377!\\n' >&2"}));
  // The pause lets E2 82 arrive without AC, so the decoder has to hold an unfinished character
  // between reads. On stderr the same AC has nothing to complete and becomes a replacement
  // character, as does FF.
  EXPECT_EQ(result.out, QString::fromUtf8("\xe2\x82\xac\n"));
  EXPECT_EQ(result.err, QStringLiteral("\ufffd \ufffd!\n"));
}

TEST(LocalLauncher, StdoutBytesKeepWhatTheProgramWrote) {
  auto starting = localLauncher()->start(specOf("printf", {"a\\377b"}));
  auto process = testing_support::run(std::move(starting));
  QByteArray bytes;
  QObject::connect(process.get(), &RunningProcess::stdoutBytes, [&](const QByteArray& b) { bytes += b; });
  auto c = collect(process);
  ASSERT_TRUE(testing_support::waitUntil([&] { return c->code.has_value(); }));
  // The literal is split because a hex escape takes as many hex digits as follow, and b is one of
  // them.
  EXPECT_EQ(bytes, QByteArray("a\xff"
                              "b"));
  EXPECT_EQ(c->out, QStringLiteral("a\ufffdb"));
}

TEST(WithTarnBin, PutsTheUserToolsFirstOnce) {
  QTemporaryDir home;
  ScopedEnv env{{"HOME", home.path().toUtf8()}, {"PATH", QByteArray("/usr/bin:/bin")}};
  const QString tools = home.filePath(".velmora/bin");
  // Without the folder nothing changes.
  EXPECT_EQ(withTarnBin({}), (QMap<QString, QString>{}));
  ASSERT_TRUE(QDir().mkpath(tools));
  EXPECT_EQ(withTarnBin({}).value("PATH"), tools + ":/usr/bin:/bin");
  const QMap<QString, QString> own{{"PATH", "/opt/x"}, {"A", "1"}};
  // A PATH in the map is used in place of the process's own, and other entries stay as they are.
  EXPECT_EQ(withTarnBin(own), (QMap<QString, QString>{{"PATH", tools + ":/opt/x"}, {"A", "1"}}));
  const QMap<QString, QString> already{{"PATH", "/opt/x:" + tools}};
  // The tools folder counts as present even in last place, so it is neither moved nor added again.
  EXPECT_EQ(withTarnBin(already), already);
  const QMap<QString, QString> empty{{"PATH", ""}};
  // With an empty PATH the folder stands alone, without a colon, since an empty PATH entry means
  // the current folder.
  EXPECT_EQ(withTarnBin(empty).value("PATH"), tools);
}

TEST(ScratchLauncher, WritesTheSnapshotAndResolvesVariablesThere) {
  auto launcher = scratchLauncher("browser:notes");
  EXPECT_TRUE(launcher->folder().endsWith("/browser_notes"));
  LaunchSpec launch =
      specOf("sh", {"-c", "pwd; echo \"$1\"; cat \"$1\"; echo ${fileBasename}", "x", "${file}"});
  // A backslash in a name becomes a folder separator, while a name that climbs out or is absolute
  // is skipped without failing the run.
  launch.files.set("app/main.x", "main text\n");
  launch.files.set("src\\lib.x", "lib\n");
  launch.files.set("../escape.txt", "no");
  launch.files.set("/abs.txt", "no");
  launch.entry = "app/main.x";
  const auto result = runToEnd(launcher, launch);
  const QString folder = QDir(launcher->folder()).canonicalPath();
  // The program runs in the entry's folder. pwd reports the canonical path, but ${file} is built
  // from folder() as it stands, hence the two spellings.
  EXPECT_EQ(result.out, folder + "/app\n" + launcher->folder() + "/app/main.x\nmain text\nmain.x\n");
  EXPECT_EQ(testing_support::readFile(launcher->folder() + "/src/lib.x"), "lib\n");
  EXPECT_FALSE(QFile::exists(launcher->folder() + "/../escape.txt"));
  EXPECT_FALSE(QFile::exists(launcher->folder() + "/abs.txt"));
  EXPECT_FALSE(QFile::exists("/abs.txt"));
  // The scratch folder is this user's alone.
  const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                      QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
  // The check is on the parent of the run's folder: closing that one keeps other users out of what
  // lies beneath it.
  EXPECT_FALSE(QFileInfo(QFileInfo(launcher->folder()).path()).permissions() & others);
}

}  // namespace
