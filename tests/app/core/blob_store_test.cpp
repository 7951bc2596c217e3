/*
 * Tests a store that keeps each key's text in a file of its own, named by percent-encoding the key
 * and adding .json. The tests cover the name mapping in both directions, reading, writing,
 * deleting and listing, and which files in the folder count as keys. Others cover failed writes,
 * and the opening of a named store, which also clears out old temporary files. The last test lets
 * two child processes overwrite one key while the parent reads it, so each read must give a whole
 * value.
 */
#include "core/blob_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "core/blob_store_io.h"
#include "support/child.h"
#include "support/env.h"
#include "support/event_loop.h"
#include "support/files.h"

using testing_support::ChildProcess;
using testing_support::readFile;
using testing_support::run;
using testing_support::writeFile;

namespace {
// Sets the modification time of a file or folder `seconds` back.
void ageBy(const QString& path, int seconds) {
  const timespec when{time(nullptr) - seconds, 0};
  const timespec times[2] = {when, when};
  // Works on folders as well as files, which the stale-file test relies on. A failed assertion
  // here leaves this helper only, not the calling test.
  ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << path.toStdString();
}
// The value a writer process puts under the shared key in round `i`: long
// enough that a torn write would show.
QString writerValue(char who, int i) { return QString(100000, QChar(who)) + QString::number(i); }
}  // namespace

TEST(BlobStore, KeysMapToFileNamesAndBack) {
  struct Row {
    QString key;
    QString file;
  };
  // Letters, digits and - _ . ! ~ * ' ( ) stay as they are; other characters become the uppercase
  // hex of their UTF-8 bytes, so a space is %20 and the two bytes c3 bc are %C3%BC. The suffix is
  // added even to a key that ends in .json, so that taking one suffix off gives the key back.
  const Row rows[] = {
      {"a b/c", "a%20b%2Fc.json"},
      {"x.json", "x.json.json"},
      {"_setup", "_setup.json"},
      {"A-z_0.9!~*'()", "A-z_0.9!~*'().json"},
      {"100%", "100%25.json"},
      {"a+b", "a%2Bb.json"},
      {"_index https://h/x?y=1", "_index%20https%3A%2F%2Fh%2Fx%3Fy%3D1.json"},
      {QString::fromUtf8("gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80"), "gr%C3%BC%C3%9F%20%F0%9F%98%80.json"},
  };
  QTemporaryDir dir;
  FolderBlobStore store(dir.path());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key.toStdString());
    EXPECT_EQ(blobFileName(row.key), row.file);
    run(store.write(row.key, "v:" + row.key));
    EXPECT_TRUE(QFile::exists(dir.filePath(row.file)));
    EXPECT_EQ(run(store.read(row.key)), "v:" + row.key);
  }
  // The order of the listing is not part of the check, so both sides are sorted.
  QStringList keys = run(store.keys());
  QStringList expected;
  for (const Row& row : rows) expected << row.key;
  keys.sort();
  expected.sort();
  EXPECT_EQ(keys, expected);
}

TEST(BlobStore, FileNamesMatchEncodeUriComponent) {
  if (QStandardPaths::findExecutable("node").isEmpty()) GTEST_SKIP() << "needs node";
  // Random keys over ASCII, Latin, CJK and characters outside the BMP.
  QRandomGenerator rng(1234);
  // Fixed edge cases: the empty key, and text that already looks encoded, where %25 must become
  // %2525 to decode back to itself.
  QStringList keys{"", "!~*'()-._", "%25", "+ +", "a/b\\c", "?#&=:;,@$"};
  const char32_t ranges[][2] = {{0x20, 0x7e}, {0xa0, 0x17f}, {0x4e00, 0x4e40}, {0x1f600, 0x1f640}};
  for (int i = 0; i < 300; ++i) {
    QString key;
    const int length = 1 + int(rng.bounded(12));
    for (int j = 0; j < length; ++j) {
      const auto& r = ranges[rng.bounded(4)];
      // bounded() leaves out its upper limit, so the added 1 lets the last character of a range be
      // drawn: 0x20 to 0x7e gives 95 choices.
      const char32_t c = r[0] + char32_t(rng.bounded(quint32(r[1] - r[0] + 1)));
      key += QString::fromUcs4(&c, 1);
    }
    keys << key;
  }
  QJsonArray input;
  for (const QString& k : keys) input.append(k);
  QProcess node;
  // One node process encodes the whole list, passed as a JSON array on standard input, instead of
  // one process per key.
  node.start("node", {"-e",
                      "let s='';process.stdin.on('data',d=>s+=d).on('end',()=>"
                      "process.stdout.write(JSON.stringify(JSON.parse(s).map(encodeURIComponent))))"});
  ASSERT_TRUE(node.waitForStarted());
  node.write(QJsonDocument(input).toJson(QJsonDocument::Compact));
  // The script answers on the end of its input, so without this it would wait until the timeout.
  node.closeWriteChannel();
  ASSERT_TRUE(node.waitForFinished(30000));
  const QJsonArray expected = QJsonDocument::fromJson(node.readAllStandardOutput()).array();
  // Output that is not a JSON array parses to an empty one, so this also catches a failed script
  // before the loop indexes into the result.
  ASSERT_EQ(expected.size(), keys.size());
  for (qsizetype i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(blobFileName(keys[i]), expected[i].toString() + ".json") << keys[i].toStdString();
    EXPECT_EQ(blobKeyOf(blobFileName(keys[i])), keys[i]);
  }
}

TEST(BlobStore, MissingKeysAndRemoval) {
  QTemporaryDir dir;
  FolderBlobStore store(dir.path());
  // A missing key reads as no value, and deleting one is not an error.
  EXPECT_EQ(run(store.read("never")), std::nullopt);
  run(store.delete_("never"));
  run(store.write("k", "one"));
  run(store.write("k", "two"));
  EXPECT_EQ(run(store.read("k")), "two");
  EXPECT_EQ(readFile(dir.filePath("k.json")), "two");  // the bare text, nothing else
  run(store.delete_("k"));
  EXPECT_EQ(run(store.read("k")), std::nullopt);
  EXPECT_TRUE(run(store.keys()).isEmpty());
}

TEST(BlobStore, StoresTextAsUtf8AndRefusesOtherBytes) {
  QTemporaryDir dir;
  FolderBlobStore store(dir.path());
  const QString text = QString::fromUtf8("{\"name\":\"caf\xc3\xa9 \xe2\x86\x92\"}");
  run(store.write("k", text));
  EXPECT_EQ(readFile(dir.filePath("k.json")), text.toUtf8());
  // The byte ff never occurs in UTF-8. Reading throws instead of giving no value, so a damaged
  // file is not mistaken for a missing key.
  writeFile(dir.filePath("bad.json"), QByteArray("ab\xff\xfe", 4));
  EXPECT_THROW(run(store.read("bad")), std::runtime_error);
}

TEST(BlobStore, IgnoresTemporaryAndStrayFiles) {
  QTemporaryDir dir;
  FolderBlobStore store(dir.path());
  run(store.write("good", "1"));
  writeFile(dir.filePath("k.json.tmp"), "half");
  writeFile(dir.filePath("k.json.0123456789abcdef.tmp"), "half");
  writeFile(dir.filePath("100%.json"), "stray");   // not percent-encoding
  writeFile(dir.filePath("a%2fb.json"), "stray");  // not the form we write
  writeFile(dir.filePath("%FF.json"), "stray");    // not UTF-8
  writeFile(dir.filePath("notes.txt"), "other");
  ASSERT_TRUE(QDir(dir.path()).mkdir("sub.json"));  // folders are not keys
  // A file counts only if its name decodes to a key that encodes back to the same name: a%2fb
  // decodes to a/b, which is written as a%2Fb.
  EXPECT_EQ(run(store.keys()), QStringList{"good"});
  // Leftover temporary files for this same key must not get in the way of a new write.
  run(store.write("k", "whole"));
  EXPECT_EQ(run(store.read("k")), "whole");
  QStringList keys = run(store.keys());
  keys.sort();
  EXPECT_EQ(keys, (QStringList{"good", "k"}));
}

TEST(BlobStore, FailedWritesReportAndLeaveNoTemporaryFile) {
  QTemporaryDir dir;
  FolderBlobStore store(dir.path());
  ASSERT_TRUE(QDir(dir.path()).mkpath("blocked.json/inside"));  // the rename cannot replace a folder
  const QString tooLong(300, QChar('n'));                       // the file name cannot be created
  for (const QString& key : {QString("blocked"), tooLong}) {
    SCOPED_TRACE(key.left(20).toStdString());
    EXPECT_THROW(run(store.write(key, "value")), std::runtime_error);
  }
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
  EXPECT_TRUE(run(store.keys()).isEmpty());
}

TEST(BlobStore, OpenStoreMakesTheFolderAndRefusesPathNames) {
  QTemporaryDir home;
  // Has to be set before the store is opened, because the folder is derived from it.
  testing_support::ScopedEnv env{{"XDG_DATA_HOME", QFile::encodeName(home.path())}};
  auto a = run(openStore("extensions"));
  auto b = run(openStore("extensions"));
  const QString folder = home.path() + "/Velmora/Velmora/extensions";
  EXPECT_TRUE(QFileInfo(folder).isDir());
  run(a->write("x", "from a"));
  EXPECT_EQ(run(b->read("x")), "from a");  // no cache between objects
  for (const QString& name : {QString("../escape"), QString("a/b"), QString(".."), QString("")}) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_THROW(run(openStore(name)), std::runtime_error);
  }
  // From the Velmora/Velmora folder, ../escape would lead to Velmora/escape, so this shows that
  // the refusal came before any folder was made.
  EXPECT_FALSE(QFileInfo::exists(home.path() + "/Velmora/escape"));
}

TEST(BlobStore, OpeningRemovesStaleTemporaryFilesOfItsOwnWritesOnly) {
  QTemporaryDir home;
  testing_support::ScopedEnv env{{"XDG_DATA_HOME", QFile::encodeName(home.path())}};
  const QString folder = home.path() + "/Velmora/Velmora/extensions";
  ASSERT_TRUE(QDir().mkpath(folder));
  struct Row {
    const char* name;
    int ageSeconds;
    bool kept;
  };
  // To be removed, a file must be old and its name must be a valid key file name, a dot, 16
  // lowercase hex digits and .tmp. Ages of 120 and 10 seconds lie on either side of the age limit.
  // The kept rows from k.json.tmp on are all old, so only their names can save them.
  const Row rows[] = {
      {"k.json.0123456789abcdef.tmp", 120, false},  // left by a killed writer
      {"a%20b%2Fc.json.fedcba9876543210.tmp", 3600, false},
      {"k.json.1111111111111111.tmp", 10, true},  // a writer may still be on it
      {"k.json", 3600, true},                     // a value
      {"k.json.tmp", 3600, true},                 // not a name our writes use
      {"k.json.0123456789ABCDEF.tmp", 3600, true},
      {"k.json.0123456789abcde.tmp", 3600, true},
      {"k.json.0123456789abcdef.tmp.bak", 3600, true},
      {"notes.0123456789abcdef.tmp", 3600, true},
      {"100%.json.0123456789abcdef.tmp", 3600, true},  // names no key
  };
  for (const Row& row : rows) {
    writeFile(folder + "/" + row.name, "x");
    // Set after the write, which would itself reset the modification time to now.
    ageBy(folder + "/" + row.name, row.ageSeconds);
  }
  ASSERT_TRUE(QDir(folder).mkdir("d.json.0123456789abcdef.tmp"));  // folders are never ours
  ageBy(folder + "/d.json.0123456789abcdef.tmp", 3600);

  // The clearing is part of opening, so its result can be checked as soon as this returns.
  auto store = run(openStore("extensions"));
  for (const Row& row : rows) EXPECT_EQ(QFileInfo::exists(folder + "/" + row.name), row.kept) << row.name;
  EXPECT_TRUE(QFileInfo(folder + "/d.json.0123456789abcdef.tmp").isDir());
  EXPECT_EQ(run(store->read("k")), "x");
}

// A writer process of the test below: writes one key many times.
VELMORA_TEST_CHILD(BlobStoreWriter) {
  const QString folder = qEnvironmentVariable("VELMORA_BLOB_WRITER_DIR");
  const char who = qEnvironmentVariable("VELMORA_BLOB_WRITER_ID").toLatin1().at(0);
  FolderBlobStore store(folder);
  // The rounds run from 0 to 299; the parent's checks depend on that count and on the key name.
  for (int i = 0; i < 300; ++i) run(store.write("shared", writerValue(who, i)));
}

TEST(BlobStore, ConcurrentWritersLeaveOneWholeValue) {
  QTemporaryDir dir;
  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (char who : {'a', 'b'}) {
    // Separate processes share nothing but the folder, so a lock held inside one process could not
    // make this pass.
    writers.push_back(ChildProcess::of("BlobStoreWriter", testing_support::envWith({
                                                              {"VELMORA_BLOB_WRITER_DIR", dir.path()},
                                                              {"VELMORA_BLOB_WRITER_ID", QString(QChar(who))},
                                                          })));
  }
  FolderBlobStore store(dir.path());
  // Accepts 100000 copies of one letter followed by a round number from 0 to 299. The shortest
  // whole value has 100001 characters, so a cut one fails on its length or its number, and a mix
  // of both writers fails in the loop.
  auto whole = [](const QString& v) {
    if (v.size() < 100001) return false;
    const QChar c = v.at(0);
    for (qsizetype i = 0; i < 100000; ++i)
      if (v.at(i) != c) return false;
    bool ok = false;
    const int round = v.mid(100000).toInt(&ok);
    return ok && round >= 0 && round < 300;
  };
  int reads = 0;
  while (std::any_of(writers.begin(), writers.end(), [](auto& p) { return p->running(); })) {
    // Before the first write lands the key is missing, which is no error here.
    if (auto v = run(store.read("shared"))) {
      ASSERT_TRUE(whole(*v)) << "torn value of " << v->size() << " characters";
      ++reads;
    }
    QCoreApplication::processEvents();
  }
  for (auto& p : writers) {
    const auto result = p->wait();
    EXPECT_TRUE(result.ok()) << result.output.toStdString();
  }
  const auto last = run(store.read("shared"));
  ASSERT_TRUE(last.has_value());
  // Each writer ends with round 299, so whichever write came last overall must be the final one of
  // its writer; an earlier round would mean that a finished write was lost.
  EXPECT_TRUE(*last == writerValue('a', 299) || *last == writerValue('b', 299));
  EXPECT_EQ(run(store.keys()), QStringList{"shared"});
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"shared.json"});  // no temporary left behind
}
