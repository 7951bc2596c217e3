/*
 * Runs the disk-backed file system against real temporary folders and checks the results with
 * direct Qt or POSIX calls. The tests cover what may be opened as text, which encoding a save
 * uses, file names that are not UTF-8, the order and bounds of listings, and what rename and
 * delete must leave alone. Calls return tasks: run() drives one to its result, while failure()
 * gives the error text of one that is expected to throw.
 */
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file_names.h"
#include "core/user_error.h"
#include "support/event_loop.h"
#include "support/files.h"
#include "workspace/fs_errors.h"
#include "workspace/fs_io.h"

using testing_support::failure;
using testing_support::run;

namespace {

// Gives each test an empty folder of its own, opened as the file system under test.
class IoFsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a null
    // fs_.
    ASSERT_TRUE(tmp_.isValid());
    root_ = tmp_.path();
    fs_ = run(openFolder(root_));
  }
  QString at(const QString& rel) const { return root_ + "/" + rel; }
  void put(const QString& rel, const QByteArray& bytes) { testing_support::writeFile(at(rel), bytes); }
  // Reads past the file system under test, so a check does not depend on the code it checks. The
  // open is tested with EXPECT because the ASSERT macros need a function that returns void.
  QByteArray bytesOf(const QString& rel) const {
    QFile f(at(rel));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << rel.toStdString();
    return f.readAll();
  }
  // The trailing slash marks folders, so one list of strings checks both order and kind.
  QStringList names(const QList<FsEntry>& entries) {
    QStringList out;
    for (const auto& e : entries) out.append(e.name + (e.isDir ? "/" : ""));
    return out;
  }

  QTemporaryDir tmp_;
  QString root_;
  std::shared_ptr<IoFs> fs_;
};

TEST_F(IoFsTest, ReadTextRefusesBigAndBinaryFiles) {
  struct Row {
    const char* name;
    QByteArray bytes;
    QString expect;  // text, or the refusal
    bool refused;
  };
  // Only the position of the zero byte differs: index 7999 is the last that marks a file as
  // binary, and at index 8000 it is read as text. The search thus covers the first 8000 bytes.
  QByteArray zeroAt7999(9000, 'a'), zeroAt8000(9000, 'a');
  zeroAt7999[7999] = '\0';
  zeroAt8000[8000] = '\0';
  // The limit is inclusive: 8 * 1024 * 1024 = 8388608 bytes still open, one more is refused. In
  // latin.txt the lone byte E9 is not valid UTF-8, so the file is read as Latin-1 and gives the
  // same text as the bytes C3 A9 would in UTF-8.
  const Row rows[] = {
      {"exact.txt", QByteArray(8388608, 'a'), QString(8388608, 'a'), false},
      {"over.txt", QByteArray(8388609, 'a'), "over.txt is over 8 MB, too big to open in the editor.", true},
      {"z7999.bin", zeroAt7999, "z7999.bin looks like a binary file.", true},
      {"z8000.txt", zeroAt8000, QString::fromLatin1(zeroAt8000), false},
      {"latin.txt", "caf\xe9", QString::fromUtf8("caf\xc3\xa9"), false},
      {"utf8.txt", "caf\xc3\xa9 \xe2\x82\xac", QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac"), false},
      // A byte-order mark is kept, so that saving does not drop it.
      {"bom.txt", "\xef\xbb\xbfx", QString(QChar(0xFEFF)) + "x", false},
      {"empty.txt", "", "", false},
  };
  for (const auto& r : rows) {
    put(r.name, r.bytes);
    if (r.refused) {
      EXPECT_EQ(failure(fs_->readText(at(r.name))), r.expect) << r.name;
    } else {
      EXPECT_EQ(run(fs_->readText(at(r.name))), r.expect) << r.name;
    }
  }
}

TEST_F(IoFsTest, ReadTextChecksTheSizeBeforeReading) {
  // A sparse 4 GiB file would exhaust memory if it were read first.
  {
    QFile f(at("huge.log"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The shift is done in 64 bits because 4 << 30 does not fit an int. The inner block closes the
    // file before it is read.
    ASSERT_TRUE(f.resize(qint64(4) << 30));
  }
  EXPECT_EQ(failure(fs_->readText(at("huge.log"))), "huge.log is over 8 MB, too big to open in the editor.");
}

TEST_F(IoFsTest, ReadRefusesWhatIsNotARegularFile) {
  // Opening a pipe without a writer would block, and /dev/zero never ends, so the kind of file has
  // to be checked before any read. The link shows that the check looks at the target.
  ASSERT_EQ(::mkfifo(QFile::encodeName(at("pipe")).constData(), 0600), 0);
  ASSERT_TRUE(QFile::link("/dev/zero", at("zero")));
  for (const char* name : {"pipe", "zero"}) {
    EXPECT_TRUE(failure(fs_->readText(at(name))).endsWith(": not a regular file")) << name;
    EXPECT_TRUE(failure(fs_->readBytes(at(name))).endsWith(": not a regular file")) << name;
  }
  QDir().mkdir(at("folder"));
  EXPECT_FALSE(failure(fs_->readText(at("folder"))).isEmpty());
  EXPECT_TRUE(failure(fs_->readText(at("missing"))).contains("No such file or directory"));
}

TEST_F(IoFsTest, Latin1FilesAreWrittenBackAsLatin1) {
  put("l.txt", "caf\xe9\n");
  // This read is what tells the file system that the file is Latin-1; the write below relies on it
  // and stores the added U+00E8 as the single byte E8.
  QString text = run(fs_->readText(at("l.txt")));
  run(fs_->writeText(at("l.txt"), text + QString::fromUtf8("cr\xc3\xa8me")));
  EXPECT_EQ(bytesOf("l.txt"), "caf\xe9\ncr\xe8me");
  // A character Latin-1 cannot hold: the file becomes UTF-8.
  text = run(fs_->readText(at("l.txt")));
  // The euro sign, U+20AC, lies beyond Latin-1's last character, U+00FF. The whole file is
  // converted, not just the new character: the earlier E9 becomes C3 A9.
  run(fs_->writeText(at("l.txt"), text + QString::fromUtf8("\xe2\x82\xac")));
  EXPECT_EQ(bytesOf("l.txt"), "caf\xc3\xa9\ncr\xc3\xa8me\xe2\x82\xac");
  // Files read as UTF-8, and new files, are written as UTF-8.
  run(fs_->writeText(at("new/deep/n.txt"), QString::fromUtf8("\xc3\xa9")));
  EXPECT_EQ(bytesOf("new/deep/n.txt"), "\xc3\xa9");
  // The encoding follows a renamed file.
  put("m.txt", "\xe9");
  run(fs_->readText(at("m.txt")));
  run(fs_->rename(at("m.txt"), at("m2.txt")));
  // Nothing has been read under the name m2.txt, so the Latin-1 result, one byte per character,
  // can only come from what was remembered for m.txt.
  run(fs_->writeText(at("m2.txt"), QString::fromUtf8("\xc3\xa9\xc3\xa9")));
  EXPECT_EQ(bytesOf("m2.txt"), "\xe9\xe9");
}

TEST_F(IoFsTest, WritesKeepTheModeAndFollowLinks) {
  put("script.sh", "old");
  // The mode has execute bits, which a newly created file would not normally get, so a save that
  // loses the old mode shows up.
  ASSERT_EQ(::chmod(QFile::encodeName(at("script.sh")).constData(), 0750), 0);
  run(fs_->writeText(at("script.sh"), "new"));
  struct stat st;
  ASSERT_EQ(::stat(QFile::encodeName(at("script.sh")).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  EXPECT_EQ(bytesOf("script.sh"), "new");

  put("target.txt", "t");
  ASSERT_TRUE(QFile::link(at("target.txt"), at("link.txt")));
  // The bytes must land in the target while the link stays a link. Putting a new file in place at
  // the given path would replace the link and leave target.txt unchanged.
  run(fs_->writeBytes(at("link.txt"), "via link"));
  EXPECT_EQ(bytesOf("target.txt"), "via link");
  EXPECT_TRUE(QFileInfo(at("link.txt")).isSymLink());
}

TEST_F(IoFsTest, AFailedWriteLeavesTheOldContent) {
  put("keep.txt", "old content");
  // Exceeding the file size limit raises this signal, which by default ends the process. With it
  // ignored, the write call fails with an error instead.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  // Lowering just the soft limit lets the process raise it again afterwards. The 100000 bytes
  // written below exceed 4096, so the save fails after it may already have written a part.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const QString error = failure(fs_->writeBytes(at("keep.txt"), QByteArray(100000, 'x')));
  ::setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_FALSE(error.isEmpty());
  EXPECT_EQ(bytesOf("keep.txt"), "old content");
}

// Names by their bytes, as another program makes them: Qt's paths are text.
bool putRaw(const QByteArray& path, const QByteArray& data) {
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  // A short write counts as a failure too.
  const bool ok = ::write(fd, data.constData(), size_t(data.size())) == data.size();
  ::close(fd);
  return ok;
}

// Returns at most 4096 bytes, enough for the short texts used here. A file that cannot be opened
// gives an empty result, so comparing with a non-empty text also catches a missing file.
QByteArray getRaw(const QByteArray& path) {
  QByteArray data(4096, '\0');
  const int fd = ::open(path.constData(), O_RDONLY);
  const ssize_t n = fd < 0 ? 0 : ::read(fd, data.data(), size_t(data.size()));
  if (fd >= 0) ::close(fd);
  data.truncate(std::max<ssize_t>(n, 0));
  return data;
}

// Names that are not UTF-8, which QFile reads alike ("bad" U+FFFD ".txt"), stay
// the files they are from the listing to every read, write, rename and delete.
TEST_F(IoFsTest, NamesThatAreNotUtf8StayTheirOwnFiles) {
  struct Row {
    const char* what;
    QByteArray name;  // below the root
    QByteArray text;
  };
  // The bytes FF and FE never occur in UTF-8, and EF BF BD is the encoding of U+FFFD itself.
  // Decoded loosely, the first three names would be one and the same text.
  const Row rows[] = {
      {"a Latin-1 byte", "bad\xff.txt", "alpha\n"},
      {"another byte that shows alike", "bad\xfe.txt", "beta\n"},
      {"a real U+FFFD that shows alike", "bad\xef\xbf\xbd.txt", "gamma\n"},
      {"in a folder whose name is not UTF-8", "d\xe9j\xe0/f\xfc", "delta\n"},
  };
  const QByteArray root = QFile::encodeName(root_);
  ASSERT_EQ(::mkdir(QByteArray(root + "/d\xe9j\xe0").constData(), 0755), 0);
  for (const Row& row : rows) ASSERT_TRUE(putRaw(root + '/' + row.name, row.text)) << row.what;
  // Gets a mode of its own, so that the check after the saves can tell whether it was kept.
  const QByteArray beta = root + "/bad\xfe.txt";
  ASSERT_EQ(::chmod(beta.constData(), 0640), 0);

  QStringList listed;
  for (const FsEntry& e : run(fs_->list(root_))) listed << e.path;
  for (const FsEntry& e : run(fs_->list(root_ + '/' + nameFromBytes("d\xe9j\xe0")))) listed << e.path;
  // Four entries in the root, three files and the folder, plus the one file inside that folder.
  EXPECT_EQ(listed.size(), 5);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const QString path = root_ + '/' + nameFromBytes(row.name);
    EXPECT_TRUE(listed.contains(path));
    EXPECT_EQ(run(fs_->readText(path)), QString::fromUtf8(row.text));
    EXPECT_TRUE(run(fs_->exists(path)));
  }
  // A set drops duplicates, so equal sizes mean that the five paths differ from one another as
  // text, even where the names look alike.
  EXPECT_EQ(QSet<QString>(listed.begin(), listed.end()).size(), listed.size());

  // A save writes the very file it read, keeping its mode, and no other.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    run(fs_->writeText(root_ + '/' + nameFromBytes(row.name), "saved " + QString::fromUtf8(row.text)));
    EXPECT_EQ(getRaw(root + '/' + row.name), "saved " + row.text);
  }
  struct stat st;
  ASSERT_EQ(::stat(beta.constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(run(fs_->list(root_)).size(), 4) << "no temporary file is left";

  run(fs_->rename(at(nameFromBytes("bad\xff.txt")), at("renamed.txt")));
  EXPECT_EQ(bytesOf("renamed.txt"), "saved alpha\n");
  run(fs_->delete_(at(nameFromBytes("bad\xfe.txt"))));
  EXPECT_FALSE(run(fs_->exists(at(nameFromBytes("bad\xfe.txt")))));
  // Its two lookalikes have just been renamed and deleted; this file must still be there with its
  // own text.
  EXPECT_EQ(getRaw(root + "/bad\xef\xbf\xbd.txt"), "saved gamma\n");
  run(fs_->delete_(at(nameFromBytes("d\xe9j\xe0"))));
  // What remains is renamed.txt and the file with the real U+FFFD in its name.
  EXPECT_EQ(run(fs_->list(root_)).size(), 2);
}

TEST_F(IoFsTest, ListsFoldersFirstAndLinksAsEntries) {
  QDir().mkpath(at("b"));
  put("a.txt", "");
  put("B.txt", "");
  QTemporaryDir outside;
  ASSERT_TRUE(QFile::link(outside.path(), at("c-link")));
  const auto entries = run(fs_->list(root_));
  // Case is ignored in the order: by character code, B.txt would come before a.txt. The link leads
  // to a folder but has no slash, so it is listed as a non-folder.
  EXPECT_EQ(names(entries), QStringList({"b/", "a.txt", "B.txt", "c-link"}));
  EXPECT_EQ(entries.first().path, at("b"));
  // Listing a missing folder gives an empty list, not an error.
  EXPECT_TRUE(run(fs_->list(at("missing"))).isEmpty());
}

TEST_F(IoFsTest, AllFilesWalksDepthFirstWithinBounds) {
  put("top.txt", "");
  put("src/main.c", "");
  put("src/lib/util.c", "");
  // This folder is skipped, while Node_Modules below is walked: the match is case-sensitive. The
  // files under build and .git are left out as well.
  put("node_modules/x/index.js", "");
  put("Node_Modules/kept.js", "");
  put("build/out.o", "");
  put(".git/HEAD", "");
  put("docs/.DS_Store", "");
  put("docs/._notes", "");
  // With the carriage return the name is left out of the walk; the plain Icon below is an ordinary
  // file and stays.
  put("docs/Icon\r", "");
  put("docs/Icon", "");
  QTemporaryDir outside;
  // Both temporary folders have the same parent, so going up one level from the root reaches the
  // outside folder.
  put("../" + QFileInfo(outside.path()).fileName() + "/far.txt", "");
  ASSERT_TRUE(QFile::link(outside.path(), at("linked")));
  const auto files = run(fs_->allFiles());
  QStringList rel;
  for (const auto& f : files) rel.append(fs_->relative(f));
  // Subfolders are walked before the files beside them, hence top.txt at the end. The link is
  // reported as one entry and not entered, so far.txt does not appear.
  EXPECT_EQ(rel, QStringList({"docs/Icon", "Node_Modules/kept.js", "src/lib/util.c", "src/main.c", "linked",
                              "top.txt"}));
}

TEST_F(IoFsTest, AllFilesStopsAtLimitAndDepth) {
  for (int i = 0; i < 10; ++i) put(QString("f%1.txt").arg(i), "");
  EXPECT_EQ(run(fs_->allFiles(3)), QStringList({at("f0.txt"), at("f1.txt"), at("f2.txt")}));

  QTemporaryDir deep;
  QString path = deep.path();
  // Builds a chain of 15 folders, with at0.txt in the root and at14.txt at the bottom.
  for (int d = 0; d <= 14; ++d) {
    QDir().mkpath(path);
    QFile f(path + QString("/at%1.txt").arg(d));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    path += QString("/d%1").arg(d + 1);
  }
  auto deepFs = run(openFolder(deep.path()));
  QStringList got;
  for (const auto& f : run(deepFs->allFiles())) got.append(QFileInfo(f).fileName());
  QStringList expect;
  // The walk goes down to level 12, so at13.txt and at14.txt are absent. The deepest file comes
  // first because a subfolder is finished before the files next to it.
  for (int d = 12; d >= 0; --d) expect.append(QString("at%1.txt").arg(d));
  EXPECT_EQ(got, expect);
}

TEST_F(IoFsTest, RenameNeverReplaces) {
  put("a.txt", "a");
  put("b.txt", "b");
  QDir().mkpath(at("empty"));
  put("dir/x.txt", "x");
  EXPECT_EQ(failure(fs_->rename(at("a.txt"), at("b.txt"))), "b.txt already exists.");
  // POSIX rename() would silently replace an empty folder, just as it replaces a file, so a bare
  // call to it would not pass here.
  EXPECT_EQ(failure(fs_->rename(at("dir"), at("empty"))), "empty already exists.");
  EXPECT_EQ(bytesOf("a.txt"), "a");
  EXPECT_EQ(bytesOf("b.txt"), "b");
  EXPECT_EQ(bytesOf("dir/x.txt"), "x");

  run(fs_->rename(at("dir"), at("moved")));
  EXPECT_EQ(bytesOf("moved/x.txt"), "x");
  EXPECT_FALSE(run(fs_->exists(at("dir"))));
  // Source and target are the same entry, which counts as success and not as a name already taken.
  run(fs_->rename(at("a.txt"), at("a.txt")));
  EXPECT_EQ(bytesOf("a.txt"), "a");
  EXPECT_TRUE(failure(fs_->rename(at("nothing"), at("n2"))).contains("No such file or directory"));
}

TEST_F(IoFsTest, DeleteRemovesLinksNotTheirTargets) {
  QTemporaryDir outside;
  QFile precious(outside.path() + "/precious.txt");
  ASSERT_TRUE(precious.open(QIODevice::WriteOnly));
  precious.close();
  put("tree/sub/f.txt", "");
  // A recursive delete that followed this link would empty the outside folder and remove
  // precious.txt.
  ASSERT_TRUE(QFile::link(outside.path(), at("tree/out")));
  ASSERT_TRUE(QFile::link(outside.path(), at("direct")));
  run(fs_->delete_(at("direct")));
  // Looks at the link itself; exists() would follow it to the outside folder.
  EXPECT_FALSE(QFileInfo(at("direct")).isSymLink());
  run(fs_->delete_(at("tree")));
  EXPECT_FALSE(QFileInfo::exists(at("tree")));
  EXPECT_TRUE(QFileInfo::exists(outside.path() + "/precious.txt"));
  // Deleting something that is not there is not an error.
  run(fs_->delete_(at("never-was")));
  put("plain.txt", "");
  run(fs_->delete_(at("plain.txt")));
  EXPECT_FALSE(run(fs_->exists(at("plain.txt"))));
}

TEST_F(IoFsTest, CreateDirAndExists) {
  run(fs_->createDir(at("x/y/z")));
  EXPECT_TRUE(QFileInfo(at("x/y/z")).isDir());
  EXPECT_TRUE(run(fs_->exists(at("x/y"))));
  put("file", "");
  EXPECT_FALSE(failure(fs_->createDir(at("file/sub"))).isEmpty());
  // Links are followed: a dangling one is nothing.
  ASSERT_TRUE(QFile::link(at("gone"), at("dangling")));
  EXPECT_FALSE(run(fs_->exists(at("dangling"))));
}

TEST(OpenFolder, NormalisesTheRootAndRefusesMissingFolders) {
  QTemporaryDir tmp;
  QDir().mkpath(tmp.path() + "/proj");
  // The parent step and the trailing slash are both resolved, so one folder has one root, and
  // therefore one id, however it was written.
  auto fs = run(openFolder(tmp.path() + "/proj/../proj/"));
  EXPECT_EQ(fs->root(), tmp.path() + "/proj");
  EXPECT_EQ(fs->id(), fs->root());
  EXPECT_EQ(fs->label(), "proj");
  EXPECT_FALSE(fs->isScratch());
  EXPECT_EQ(fs->relative(tmp.path() + "/proj/src/main.c"), "src/main.c");

  const QString missing = tmp.path() + "/nope/";
  // A try block instead of EXPECT_THROW, because the sentence is checked too. It quotes the path
  // as it was passed in, trailing slash included.
  try {
    run(openFolder(missing));
    ADD_FAILURE() << "opened a missing folder";
  } catch (const UserError& e) {
    EXPECT_EQ(e.sentence(), missing + " doesn't exist.");
  }
  QFile f(tmp.path() + "/file.txt");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  EXPECT_THROW(run(openFolder(tmp.path() + "/file.txt")), UserError);
}

}  // namespace
