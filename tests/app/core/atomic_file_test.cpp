/*
 * Tests that a file is replaced as a whole or left as it was. The first test covers a successful
 * replacement and a missing parent folder. The second starts the child defined here, which writes
 * under a file-size limit passed through environment variables and prints the error; the parent
 * then checks that text and the untouched file.
 */
#include "core/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "support/child.h"

TEST(AtomicFile, ReplacesContentAndKeepsPermissions) {
  QTemporaryDir dir;
  const QString path = dir.filePath("f.sh");
  ASSERT_TRUE(writeFileAtomic(path, "one"));
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  ASSERT_TRUE(writeFileAtomic(path, "two"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "two");
  // The mask 0x7000 keeps just the three owner bits (0x4000 read, 0x2000 write, 0x1000 execute),
  // so group and other bits play no part in the comparison.
  EXPECT_EQ(QFile::permissions(path) & 0x7000, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);  // no temporary left
  QString error;
  EXPECT_FALSE(writeFileAtomic(dir.filePath("missing/x"), "x", &error));
  EXPECT_FALSE(error.isEmpty());
}

// Run as a child process by the test below: writes under a file-size limit
// (as a full disk would refuse) and prints the error.
VELMORA_TEST_CHILD(AtomicWriteUnderASizeLimit) {
  const QString path = qEnvironmentVariable("VELMORA_ATOMIC_CHILD");
  std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
  const rlim_t limit = qEnvironmentVariableIntValue("VELMORA_ATOMIC_LIMIT");
  const rlimit r{limit, limit};
  // The limit holds for the whole process and the hard limit is lowered too, so an ordinary
  // process could not raise it again. That is why this needs a process of its own.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &r), 0);
  QString error;
  EXPECT_FALSE(
      writeFileAtomic(path, QByteArray(qEnvironmentVariableIntValue("VELMORA_ATOMIC_SIZE"), 'x'), &error));
  std::printf("error: %s\n", qPrintable(error));
}

TEST(AtomicFile, ReportsWhyAWriteFailed) {
  struct Row {
    int limit;
    int size;  // below and above the device's write buffer
  };
  // With 100 bytes the data fits the buffer, so the refusal can surface only when it is flushed;
  // 200000 bytes overflow it and meet the limit during the write itself. Both paths must report
  // the same reason.
  const Row rows[] = {{10, 100}, {1000, 200000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    QTemporaryDir dir;
    const QString path = dir.filePath("f.json");
    // Written by the parent, where no limit applies, so there is old content to lose.
    ASSERT_TRUE(writeFileAtomic(path, "old"));
    const testing_support::ChildResult child = testing_support::runChild(
        "AtomicWriteUnderASizeLimit", testing_support::envWith({{"VELMORA_ATOMIC_CHILD", path},
                                                                {"VELMORA_ATOMIC_LIMIT", QString::number(row.limit)},
                                                                {"VELMORA_ATOMIC_SIZE", QString::number(row.size)}}));
    const QString output = QString::fromLocal8Bit(child.output);
    EXPECT_TRUE(child.ok()) << output.toStdString();
    EXPECT_TRUE(output.contains("error: " + QString::fromLocal8Bit(std::strerror(EFBIG))))
        << output.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "old");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"f.json"});
  }
}
