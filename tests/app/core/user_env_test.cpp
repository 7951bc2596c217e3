/*
 * Checks program lookup, the copy of the user's environment and the file helpers against real
 * files in temporary folders. Lookup is compared with what a real shell answers for the same PATH;
 * the file tests build their input with touch and symlinks, call a helper through run and then
 * look at the disk. The working folder is shared by the whole process, so tests that change it set
 * it back before the temporary folder goes away.
 */
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/user_env.h"
#include "core/user_env_io.h"
#include "support/env.h"
#include "support/event_loop.h"
#include "support/files.h"

using testing_support::readFile;
using testing_support::run;
using testing_support::ScopedEnv;

namespace {
// Callers count on writeFile to make missing parent folders: a/tool is written before the folder a
// exists. Without the executable flag the file keeps its default permissions, which lookup must
// reject.
void touch(const QString& path, bool executable = false, const QByteArray& text = "x") {
  testing_support::writeFile(path, text);
  if (executable) QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}
// What the shell's `command -v` answers for `name` with `path` as PATH.
std::optional<QString> commandV(const QString& name, const QString& path) {
  QProcess sh;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("PATH", path);
  sh.setProcessEnvironment(env);
  // The name travels as the argument $1 and is not pasted into the script, so the shell does not
  // parse it. The extra "sh" fills $0.
  sh.start("/bin/sh", {"-c", "command -v \"$1\"", "sh", name});
  sh.waitForFinished();
  const QString out = QString::fromLocal8Bit(sh.readAllStandardOutput()).trimmed();
  if (sh.exitCode() != 0 || out.isEmpty()) return std::nullopt;
  return out;
}
}  // namespace

TEST(FindExecutable, AgreesWithCommandV) {
  QTemporaryDir dir;
  const QString a = dir.filePath("a"), b = dir.filePath("b"), c = dir.filePath("c");
  touch(a + "/tool");                 // not executable
  touch(b + "/tool", true);
  ASSERT_TRUE(QDir().mkpath(a + "/both"));  // a folder named like a program
  touch(c + "/both", true);
  touch(a + "/first", true);
  touch(b + "/first", true);
  // Folders are searched in order and only executable files count: tool is skipped in a and found
  // in b, both is a folder in a and found in c, and first is taken from a although b has it too.
  const QString path = QStringList{a, b, c, "/usr/bin", "/bin"}.join(':');
  for (const char* name : {"tool", "both", "first", "sh", "env", "git", "no-such-program-here", "/bin/sh",
                              "/usr/bin/env", "/no/such/file"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(findExecutableOn(name, path), commandV(name, path));
  }
  // This fixed answer guards against both sides of the comparison above failing in the same way.
  EXPECT_EQ(findExecutableOn("tool", path), b + "/tool");
}

TEST(FindExecutable, RunsNothingAndTrustsNoRelativeFolders) {
  QTemporaryDir dir;
  touch(dir.filePath("prog"), true);
  const QString oldCwd = QDir::currentPath();
  // The shell reads an empty PATH entry or a dot as the current folder. Moving to the folder that
  // holds prog means a lookup that did the same would find it.
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  for (const QString& path : {QString(":/usr/bin"), QString(".:/usr/bin"), QString("/usr/bin::")})
    EXPECT_EQ(findExecutableOn("prog", path), std::nullopt) << path.toStdString();
  // If one of these names reached a shell as code, its touch would leave a file called made in the
  // current folder, which is checked after the loop.
  for (const char* name : {"", "./prog", "prog/", "x;touch made", "sh;touch made", "$(touch made)", "`touch made`",
                              "sh && touch made", "sh\ntouch made"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(run(findExecutable(name)), std::nullopt);
  }
  EXPECT_FALSE(QFile::exists(dir.filePath("made")));
  // Going back comes before the temporary folder is deleted, or later tests would run in a folder
  // that no longer exists.
  QDir::setCurrent(oldCwd);
  EXPECT_EQ(run(findExecutable("sh")), commandV("sh", *run(userPath())));
}

TEST(UserEnvironment, IsACopyTakenOnce) {
  const QProcessEnvironment first = run(userEnvironment());
  {
    // The variable appears only after the first call, so finding it would mean the environment had
    // been read again.
    ScopedEnv later{{"VELMORA_SET_LATER", "1"}};
    EXPECT_FALSE(run(userEnvironment()).contains("VELMORA_SET_LATER"));
  }
  EXPECT_EQ(pathKey(), "PATH");
  EXPECT_EQ(run(userPath()), first.value("PATH"));
}

TEST(FileHelpers, FindsFilesAndFolders) {
  QTemporaryDir dir;
  touch(dir.filePath("f"));
  ASSERT_TRUE(QDir().mkdir(dir.filePath("d")));
  // A relative link target is resolved from the link's own folder, so to-d leads to d. Both
  // lookups follow links: to-d counts as a folder, and dangling as neither file nor folder.
  ASSERT_EQ(::symlink("d", QFile::encodeName(dir.filePath("to-d")).constData()), 0);
  ASSERT_EQ(::symlink("nowhere", QFile::encodeName(dir.filePath("dangling")).constData()), 0);
  struct Row {
    const char* name;
    bool file;
    bool folder;
  };
  for (const Row& row : {Row{"f", true, false}, Row{"d", false, true}, Row{"to-d", false, true},
                         Row{"dangling", false, false}, Row{"missing", false, false}, Row{"f/under-a-file", false, false}}) {
    EXPECT_EQ(run(isFile(dir.filePath(row.name))), row.file) << row.name;
    EXPECT_EQ(run(isDirectory(dir.filePath(row.name))), row.folder) << row.name;
  }
  run(makeFolder(dir.filePath("x/y/z")));
  EXPECT_TRUE(QFileInfo(dir.filePath("x/y/z")).isDir());
  run(makeFolder(dir.filePath("x/y/z")));  // already there
  // The parent f is a regular file, so no folder can be made below it and the failure comes out as
  // an exception.
  EXPECT_THROW(run(makeFolder(dir.filePath("f/sub"))), std::runtime_error);
}

TEST(FileHelpers, FreeFolderNamesTheFirstUnusedName) {
  QTemporaryDir dir;
  EXPECT_EQ(run(freeFolder(dir.path(), "demo")), dir.filePath("demo"));
  // The plain name is tried first and the numbers start at 2. With demo a folder and demo-2 a
  // file, the next candidate is demo-3.
  QDir().mkdir(dir.filePath("demo"));
  touch(dir.filePath("demo-2"));  // a file counts as taken too
  ASSERT_EQ(::symlink("nowhere", QFile::encodeName(dir.filePath("demo-3")).constData()), 0);
  // A dangling link leaves the name free, as the lookup follows links.
  EXPECT_EQ(run(freeFolder(dir.path(), "demo")), dir.filePath("demo-3"));
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("demo-4")));
}

TEST(FileHelpers, CopyInSkipsClutterAndNeverEntersLinks) {
  QTemporaryDir dir;
  const QString src = dir.filePath("src");
  touch(src + "/a.txt", false, "A");
  touch(src + "/Thumbs.db");
  touch(src + "/.DS_Store");
  touch(src + "/sub/Icon\r");
  touch(src + "/sub/b.txt", false, "B");
  ASSERT_EQ(::symlink("..", QFile::encodeName(src + "/sub/up").constData()), 0);  // would recurse without end
  ASSERT_EQ(::mkfifo(QFile::encodeName(src + "/pipe").constData(), 0600), 0);      // would block
  const QString dst = dir.filePath("out/copy");
  EXPECT_TRUE(run(copyIn(src, dst)));
  QStringList got;
  // Hidden and System make the listing show dot files, pipes and dangling links as well, so
  // anything wrongly copied turns up in got. Links are listed but not entered, since
  // FollowSymlinks is not set.
  QDirIterator it(dst, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) got << QDir(dst).relativeFilePath(it.next());
  got.sort();
  EXPECT_EQ(got, (QStringList{"a.txt", "sub", "sub/b.txt", "sub/up"}));
  // The link keeps its relative target "..", so the copied one leads to the copy's own top folder
  // and not back to src.
  EXPECT_EQ(QFile::symLinkTarget(dst + "/sub/up"), QFileInfo(dst).absoluteFilePath());
  EXPECT_EQ(readFile(dst + "/sub/b.txt"), "B");

  // A single file is copied whatever its name, replacing what is there.
  touch(dir.filePath("target/Thumbs.db"), false, "old");
  EXPECT_TRUE(run(copyIn(src + "/Thumbs.db", dir.filePath("target/Thumbs.db"))));
  EXPECT_EQ(readFile(dir.filePath("target/Thumbs.db")), "x");
  // A copy that opened its target for writing first would empty the source here.
  EXPECT_TRUE(run(copyIn(src + "/a.txt", src + "/a.txt")));  // onto itself: still there
  EXPECT_EQ(readFile(src + "/a.txt"), "A");
  EXPECT_FALSE(run(copyIn(dir.filePath("missing"), dir.filePath("t"))));
  // Copying into a folder below the source would keep meeting its own output. The call is refused,
  // and no part of the target path is left behind.
  EXPECT_FALSE(run(copyIn(src, src + "/inside/copy")));  // a folder into itself
  EXPECT_FALSE(QFileInfo::exists(src + "/inside"));
}

TEST(FileHelpers, MoveToTrashTakesAwkwardNamesAsData) {
  QTemporaryDir home;
  // XDG_DATA_HOME decides where the Trash lies, so the entries land in data/Trash under the
  // temporary home: the moved file in files and its record in info.
  ScopedEnv env{{"XDG_DATA_HOME", QFile::encodeName(home.filePath("data"))}};
  ASSERT_TRUE(QDir().mkpath(home.filePath("data")));
  QTemporaryDir dir(home.filePath("work-XXXXXX"));  // same file system as the Trash
  for (const QString& name : {QString("it's; rm -rf x"), QString("$(touch made) `x`"), QString("plain")}) {
    SCOPED_TRACE(name.toStdString());
    const QString path = dir.filePath(name);
    touch(path);
    EXPECT_TRUE(run(moveToTrash(path)));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(QFileInfo::exists(home.filePath("data/Trash/files/" + name)));
    EXPECT_TRUE(QFileInfo::exists(home.filePath("data/Trash/info/" + name + ".trashinfo")));
  }
  ASSERT_TRUE(QDir().mkpath(dir.filePath("folder/inner")));
  EXPECT_TRUE(run(moveToTrash(dir.filePath("folder"))));
  EXPECT_TRUE(QFileInfo(home.filePath("data/Trash/files/folder/inner")).isDir());
  // A path that does not exist counts as moved, so callers need not check for it first.
  EXPECT_TRUE(run(moveToTrash(dir.filePath("never-there"))));
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("made")));
}

// With no Trash to be had (its data folder is a file), Qt answers true and leaves the entry
// under the working folder: that is a failed move, and the entry stays where it was.
TEST(FileHelpers, AMoveToATrashThatCannotBeMadeFailsAndKeepsTheEntry) {
  QTemporaryDir home;
  touch(home.filePath("data"));
  ScopedEnv env{{"XDG_DATA_HOME", QFile::encodeName(home.filePath("data"))}};
  QTemporaryDir work(home.filePath("work-XXXXXX"));
  const QString before = QDir::currentPath();
  // The working folder is new and empty, so the empty listing at the end shows that nothing was
  // dropped there.
  ASSERT_TRUE(QDir::setCurrent(work.path()));
  const QString path = home.filePath("notes.txt");
  touch(path);
  const bool moved = run(moveToTrash(path));
  QDir::setCurrent(before);
  EXPECT_FALSE(moved);
  EXPECT_TRUE(QFileInfo::exists(path));
  EXPECT_EQ(QDir(work.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());
}

TEST(FileHelpers, GitAndTheProjectsFolder) {
  const bool git = QProcess::execute("git", {"--version"}) == 0;
  // The expected answer comes from running git itself, so the test holds with or without git
  // installed. The second call must repeat the first answer.
  EXPECT_EQ(run(hasGitProgram()), git);
  EXPECT_EQ(run(hasGitProgram()), git);

  QTemporaryDir home;
  ScopedEnv env{
      {"HOME", QFile::encodeName(home.path())},
      {"XDG_CONFIG_HOME", QFile::encodeName(home.filePath(".config"))}};  // no user-dirs of the real user
  // The call also creates the folder, as the last check needs it on disk. With HOME replaced, that
  // happens in the temporary home.
  const auto folder = run(defaultProjectsFolder());
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(*folder, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Velmora Projects");
  EXPECT_TRUE(folder->startsWith(home.path()));
  EXPECT_TRUE(QFileInfo(*folder).isDir());
}
