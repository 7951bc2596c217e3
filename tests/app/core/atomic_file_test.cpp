#include "core/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(AtomicFile, ReplacesContentAndKeepsPermissions) {
  QTemporaryDir dir;
  const QString path = dir.filePath("f.sh");
  ASSERT_TRUE(writeFileAtomic(path, "one"));
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  ASSERT_TRUE(writeFileAtomic(path, "two"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), "two");
  EXPECT_EQ(QFile::permissions(path) & 0x7000, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);  // no temporary left
  QString error;
  EXPECT_FALSE(writeFileAtomic(dir.filePath("missing/x"), "x", &error));
  EXPECT_FALSE(error.isEmpty());
}
