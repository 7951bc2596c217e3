/*
 * Checks the temporary home that the test run lives in: where the user folders point, who may
 * enter them, and when they are removed. Removal happens as a process ends, so it is watched from
 * outside: one test starts this same program again with a filter, another forks a child that exits
 * at once.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/child.h"
#include "support/files.h"

namespace {
// The folder that holds the run's HOME and XDG folders.
QString runRoot() { return QFileInfo(qEnvironmentVariable("HOME")).absolutePath(); }
}  // namespace

TEST(TestHome, EveryUserFolderIsInsideOnePrivateTemporaryFolder) {
  const QString root = runRoot();
  EXPECT_TRUE(root.startsWith(QDir::tempPath() + "/velmora-test-")) << root.toStdString();
  struct stat info {};
  ASSERT_EQ(stat(QFile::encodeName(root).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  for (const char* variable : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    SCOPED_TRACE(variable);
    const QFileInfo folder(qEnvironmentVariable(variable));
    EXPECT_TRUE(folder.isDir());
    EXPECT_EQ(folder.absolutePath(), root);
  }
  for (const auto location : {QStandardPaths::AppDataLocation, QStandardPaths::AppConfigLocation,
                              QStandardPaths::CacheLocation, QStandardPaths::DocumentsLocation}) {
    EXPECT_TRUE(QStandardPaths::writableLocation(location).startsWith(root + "/"));
  }
  // The user database gives the account's real home whatever HOME says, so this shows that the run
  // is not inside it.
  if (const passwd* user = getpwuid(getuid())) {
    EXPECT_FALSE(root.startsWith(QString::fromLocal8Bit(user->pw_dir) + "/"));
  }
}

// A test may lock a folder of the home; the run still removes the home (below).
TEST(TestHome, MayHoldAFolderATestMadeReadOnly) {
  const QString inside = qEnvironmentVariable("XDG_DATA_HOME") + "/locked";
  ASSERT_TRUE(testing_support::writeFile(inside + "/file", "x"));
  // Without write permission on the folder, an ordinary user cannot delete the file in it, so the
  // cleanup has to restore the permission first.
  ASSERT_TRUE(QFile::setPermissions(inside, QFile::ReadOwner | QFile::ExeOwner));
}

TEST(TestHome, IsRemovedWhenTheRunEnds) {
  QTemporaryDir temp;
  // The child gets an empty TMPDIR of its own, so whatever it leaves behind shows up in the
  // listing below.
  testing_support::ChildProcess run(QCoreApplication::applicationFilePath(),
                                    {"--gtest_filter=TestHome.MayHoldAFolderATestMadeReadOnly"},
                                    testing_support::envWith({{"TMPDIR", temp.path()}}));
  const testing_support::ChildResult r = run.wait();
  ASSERT_TRUE(r.ok()) << r.output.toStdString();
  // A filter that matches no test can also end in success, so the count is checked too.
  EXPECT_TRUE(r.output.contains("[  PASSED  ] 1 test")) << r.output.toStdString();
  EXPECT_EQ(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList());
}

TEST(TestHome, AForkedChildThatExitsLeavesItInPlace) {
  const pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) std::exit(0);  // runs the static destructors, the home's among them
  int status = 0;
  // Waiting first makes sure the child's destructors have run before the folder is looked for.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_TRUE(QFileInfo(qEnvironmentVariable("HOME")).isDir());
}
