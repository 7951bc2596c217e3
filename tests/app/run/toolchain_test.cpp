/*
 * Checks how version pins, checksum lists and project files are read, then runs tool installs
 * against a local HTTP server. The Installer fixture holds what the server answers, the tool's
 * description and the clock; publish adds a release, and resolve or resolveFailure takes it
 * through listing, download and unpacking to a path, nothing or a message. The server reads the
 * fixture's fields at each request, so a test can change the answers midway. A test that changes
 * the list after a first resolve also moves now_ past the cache lifetime, or the cached list would
 * be used again.
 */
#include "run/toolchain.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include "core/net_log.h"
#include "support/event_loop.h"
#include "support/files.h"
#include "support/http_server.h"
#include "support/print.h"

using testing_support::failure;
using testing_support::HttpServer;
using testing_support::run;

namespace {

TEST(VersionPins, WhichVersionsAPinAllows) {
  // Numbers the pin leaves out are free, and those it gives are compared whole: `1.2` allows 1.2.7
  // but not 1.20.0, whose second number is 20. A pre-release matches only a pin that spells out
  // the same suffix. A leading v on either side and blanks around the pin don't count.
  const struct {
    const char* pin;
    const char* version;
    bool matches;
  } cases[] = {
      {"1.2", "1.2", true},
      {"1.2", "1.2.0", true},
      {"1.2", "1.2.7", true},
      {"1.2", "1.20.0", false},
      {"1.2", "1.3.0", false},
      {"1.2", "1.2.7-beta", false},
      {"1.2", "1", false},
      {"1.2.3", "1.2.3", true},
      {"1.2.3", "v1.2.3", true},
      {"v1.2.3", "1.2.3", true},
      {"1.2.3", "1.2.4", false},
      {"1.2.3", "1.2.3-rc.1", false},
      {"1.2.3-rc.1", "1.2.3-rc.1", true},
      {"1.2.3-rc.1", "1.2.3", false},
      {"1.2.3-rc.1", "1.2.3-rc.2", false},
      {"1", "1.0.0", true},
      {"1", "1.99.3", true},
      {"1", "2.0.0", false},
      {"1", "1.5.0-alpha", false},
      {" 1.2 ", "1.2.1", true},
      {"latest", "1.0.0", false},
      {"1.2", "nightly", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(matchesPin(c.version, c.pin), c.matches) << c.pin << " ~ " << c.version;
  // A pin is exact when it gives three numbers or a pre-release suffix; `1.2` leaves the last
  // number open. Words and four numbers are no pins at all.
  EXPECT_TRUE(isExactPin("1.2.3"));
  EXPECT_TRUE(isExactPin("1.2-beta"));
  EXPECT_FALSE(isExactPin("1.2"));
  EXPECT_FALSE(isVersionPin("latest"));
  EXPECT_FALSE(isVersionPin("1.2.3.4"));
}

ToolRelease release(QString tag, bool pre = false) {
  ToolRelease r;
  r.tag = std::move(tag);
  r.prerelease = pre;
  return r;
}

TEST(VersionPins, PickTheHighestAllowedRelease) {
  // Numbers decide, not the text or the place in the list: 1.10.0 is above 1.4.0 because 10 is
  // above 4, and `nightly` is never picked. A pin that spells out a pre-release picks it although
  // the release is flagged as one.
  const QList<ToolRelease> list{release("nightly"), release("v2.0.0-rc.1", true),
                                release("1.4.0"),   release("v1.10.0"),
                                release("1.10.0"),  release("0.9.0")};
  const struct {
    std::optional<QString> pin;
    const char* tag;  // empty: none
  } cases[] = {
      {std::nullopt, "v1.10.0"},  // pre-releases skipped; the first of equal versions wins
      {QString("1.4"), "1.4.0"}, {QString("2.0.0-rc.1"), "v2.0.0-rc.1"},
      {QString("0"), "0.9.0"},   {QString("3"), ""},
  };
  for (const auto& c : cases) {
    const ToolRelease* picked = pickRelease(list, c.pin);
    // A null result becomes an empty string, which equals the empty tag that stands for none.
    EXPECT_EQ(picked ? picked->tag : QString(), c.tag) << c.pin.value_or("none").toStdString();
  }
}

TEST(Checksums, BothSumToolFormsInAnyCase) {
  const QString upper = QString(64, u'A');
  // Three line forms in one list: two blanks with a CRLF end, a blank and a star before the name,
  // and blanks after the name. The upper-case sum comes back in lower case, so it can be compared
  // with a computed one.
  const QString sums = "0000000000000000000000000000000000000000000000000000000000000000  other.tgz\r\n" +
                       upper + " *tool.tgz\n" + QString(64, u'b') + "  tool.tgz.sig  \n";
  EXPECT_EQ(checksumFor(sums, "tool.tgz"), QString(64, u'a'));
  EXPECT_EQ(checksumFor(sums, "tool.tgz.sig"), QString(64, u'b'));
  // The whole name has to match: `tool` only begins two of the listed names. The next line shows
  // that a sum of the wrong length is no sum, even beside the right name.
  EXPECT_EQ(checksumFor(sums, "tool"), std::nullopt);
  EXPECT_EQ(checksumFor("abc  tool.tgz", "tool.tgz"), std::nullopt);
}

TEST(VersionPins, ReadFromAProjectFile) {
  // Comments and a trailing comma are accepted and blanks around the pin are cut. A word, a bare
  // number, a missing key, a list at the top or an unclosed brace gives no pin instead of an
  // error.
  const struct {
    const char* text;
    std::optional<QString> pin;
  } cases[] = {
      {"{ // the toolchain\n \"zorblet\": \" 1.2 \", }", QString("1.2")},
      {"{\"zorblet\": \"latest\"}", std::nullopt},
      {"{\"zorblet\": 1.2}", std::nullopt},
      {"{\"other\": \"1.2\"}", std::nullopt},
      {"[\"1.2\"]", std::nullopt},
      {"{\"zorblet\": \"1.2\"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(readVersionPin(c.text, "zorblet"), c.pin) << c.text;
}

// One archive member; the defaults make a plain file of mode 0644. A regular file with a `link` is
// written as a hard link to that name, and its data is then ignored.
struct Entry {
  Entry(QByteArray n, QByteArray d, int t = AE_IFREG, QByteArray l = {}, int m = 0644)
      : name(std::move(n)), data(std::move(d)), type(t), link(std::move(l)), mode(m) {}
  QByteArray name;
  QByteArray data;
  int type;
  QByteArray link;  // symbolic link target, or hard link source
  int mode;
};

// A gzipped tar, or a zip, of the entries.
QByteArray archiveOf(const QList<Entry>& entries, bool zip = false) {
  archive* a = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
  }
  // libarchive writes straight into this buffer and counts in `used`, so a finished archive has to
  // fit in 1 MiB. The 16 MiB of zeros packed further down fit because they compress so well.
  QByteArray out(1 << 20, '\0');
  size_t used = 0;
  archive_write_open_memory(a, out.data(), size_t(out.size()), &used);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.constData());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.mode);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.constData());
    if (e.type == AE_IFREG && !e.link.isEmpty()) archive_entry_set_hardlink(entry, e.link.constData());
    // The header announces how many bytes follow. Links and folders have none, so their size must
    // be 0 to agree with the data step below.
    archive_entry_set_size(entry, e.type == AE_IFREG && e.link.isEmpty() ? e.data.size() : 0);
    archive_write_header(a, entry);
    if (e.type == AE_IFREG && e.link.isEmpty())
      archive_write_data(a, e.data.constData(), size_t(e.data.size()));
    archive_entry_free(entry);
  }
  // Closing flushes the compressor and writes the archive's end, so `used` is final only after it
  // and the buffer is cut after that.
  archive_write_close(a);
  archive_write_free(a);
  out.truncate(qsizetype(used));
  return out;
}

QString sha256(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

const QByteArray kTool = "#!/bin/sh\necho tool\n";

// Serves a release list and its assets on the loopback server.
class Installer : public ::testing::Test {
 protected:
  // The server comes first because makeInstaller needs its base address, and the client before the
  // installer, which gets a bare pointer to it. The handler looks up list_, listStatus_ and files_
  // when a request arrives, not now.
  void SetUp() override {
    server_ = std::make_unique<HttpServer>(
        [this](const testing_support::HttpRequest& request, testing_support::HttpResponse& response) {
          const QString path = request.url().path();
          if (path == "/repos/acme/zorblet/releases") {
            response.status = listStatus_;
            response.body = QJsonDocument(list_).toJson();
          } else if (files_.contains(path)) {
            response.body = files_.value(path);
          } else {
            response.status = 404;
          }
        });
    tool_.command = "zorblet";
    tool_.label = "Zorblet";
    tool_.github = "acme/zorblet";
    tool_.assets.insert("linux-test", "zorblet.tar.gz");
    tool_.binary = "bin/zorblet";
    tool_.checksums = "SHA256SUMS";
    client_ = std::make_unique<LoggingClient>("toolchain");
    installer_ = makeInstaller();
  }

  // Builds an installer on the fixture's folder, client and clock. A test may pass its own unpack
  // step; the real one is the default. `http` has to be allowed here since the local server's
  // addresses use it.
  std::unique_ptr<FolderToolInstaller> makeInstaller(
      std::function<bool(const QByteArray&, const QString&, QString*, qint64)> unpack = unpackArchive) {
    FolderToolInstaller::Options options;
    options.unpack = std::move(unpack);
    options.supportFolder = [this]() -> QCoro::Task<QString> { co_return support_.path(); };
    options.client = client_.get();
    options.apiBase = QUrl(server_->baseUrl());
    options.platform = "linux-test";
    options.schemes = {"http"};
    // Reads now_ at each call, so a test can move time forward for an installer that already
    // exists.
    options.now = [this] { return now_; };
    return std::make_unique<FolderToolInstaller>(std::move(options));
  }

  // A release whose asset is `archive`, listed with `sum` (its own when empty).
  void publish(const QString& tag, const QByteArray& archive, QString sum = {}, bool pre = false) {
    // Tag `v1.2.0` puts its two files under `/dl/v1.2.0/` and appends one row to list_. Earlier
    // rows stay until a test empties the list. A `sum` that isn't the archive's own makes the
    // checksum step fail.
    const QString base = "/dl/" + tag + "/";
    files_.insert(base + "zorblet.tar.gz", archive);
    files_.insert(base + "SHA256SUMS",
                  ((sum.isEmpty() ? sha256(archive) : sum) + "  zorblet.tar.gz\n").toUtf8());
    QJsonArray assets;
    for (const char* name : {"zorblet.tar.gz", "SHA256SUMS"})
      assets.append(QJsonObject{{"name", name}, {"browser_download_url", server_->baseUrl() + base + name}});
    list_.append(QJsonObject{{"tag_name", tag}, {"prerelease", pre}, {"assets", assets}});
  }

  // Turns the event loop until the installer is done. No value means that there is nothing to run;
  // a refusal with a message goes through resolveFailure instead.
  std::optional<QString> resolve(std::optional<QString> pin = std::nullopt) {
    return run(installer_->resolve(
        tool_, [this](const QString& text) { progress_ << text; }, pin));
  }
  QString resolveFailure(std::optional<QString> pin = std::nullopt) {
    return failure(installer_->resolve(tool_, {}, pin));
  }
  // Counts only requests for the release list, so a test can tell a refetched list from downloads
  // of assets. Each comparison adds 0 or 1.
  int listRequests() const {
    int n = 0;
    for (const auto& r : server_->requests()) n += r.url().path().endsWith("/releases");
    return n;
  }
  QString toolFolder() const { return support_.filePath("zorblet"); }
  // Names of unfinished install folders. A tool folder that doesn't exist gives an empty list too,
  // so tests that expect none needn't create it.
  QStringList leftovers() const {
    return QDir(toolFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).filter(".partial-");
  }

  // Members are destroyed in reverse order: the installer goes before the client it points to, and
  // the temporary folder goes last.
  QTemporaryDir support_;
  std::unique_ptr<HttpServer> server_;
  std::unique_ptr<LoggingClient> client_;
  std::unique_ptr<FolderToolInstaller> installer_;
  ToolSpec tool_;
  QJsonArray list_;
  int listStatus_ = 200;
  QHash<QString, QByteArray> files_;
  QStringList progress_;
  // Fixed when the fixture is made; it moves only when a test adds to it, so the age of a cached
  // list doesn't depend on how long the test takes.
  QDateTime now_ = QDateTime::currentDateTime();
};

TEST_F(Installer, InstallsTheNewestReleaseOnceAndReusesIt) {
  // The higher version is flagged as a pre-release, so 1.2.0 is the newest that counts. Its folder
  // drops the v of the tag, while the marker file inside keeps the tag as published.
  publish("v1.2.0", archiveOf({{"bin/zorblet", kTool, AE_IFREG, {}, 0755}}));
  publish("v1.3.0-rc.1", archiveOf({{"bin/zorblet", "rc"}}), {}, true);
  const auto path = resolve();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, toolFolder() + "/1.2.0/bin/zorblet");
  EXPECT_EQ(testing_support::readFile(*path), kTool);
  EXPECT_TRUE(QFileInfo(*path).isExecutable());
  EXPECT_EQ(testing_support::readFile(toolFolder() + "/1.2.0/.velmora-complete"), "v1.2.0");
  EXPECT_EQ(progress_, QStringList{"Downloading Zorblet 1.2.0…"});
  EXPECT_TRUE(leftovers().isEmpty());

  // The cached list serves for 12 hours; an installed version downloads nothing.
  const qsizetype requests = server_->requests().size();
  EXPECT_EQ(resolve(), path);
  EXPECT_EQ(server_->requests().size(), requests);
  // An exact pin that is installed needs no network at all, even with a stale list.
  now_ = now_.addSecs(FolderToolInstaller::kCacheSeconds + 1);
  EXPECT_EQ(resolve(QString("1.2.0")), path);
  EXPECT_EQ(server_->requests().size(), requests);
  // Without a pin the stale list has to be fetched again, which makes two list requests in all;
  // the version found is the installed one, so the path is the same.
  EXPECT_EQ(resolve(), path);
  EXPECT_EQ(listRequests(), 2);
}

TEST_F(Installer, PinsChooseTheReleaseOrFail) {
  publish("1.2.0", archiveOf({{"bin/zorblet", "one-two"}}));
  publish("1.3.0", archiveOf({{"bin/zorblet", "one-three"}}));
  EXPECT_EQ(testing_support::readFile(resolve(QString("1.2")).value_or("")), "one-two");
  EXPECT_EQ(testing_support::readFile(resolve().value_or("")), "one-three");
  // The list could be read and holds no 2.x, so this is a failure with a message. When the list
  // can't be had, the same pin gives no value instead.
  EXPECT_EQ(resolveFailure(QString("2")), "No Zorblet release matches \"2\".");
}

TEST_F(Installer, ChecksumFailureInstallsNothing) {
  // The sum has the right length but belongs to no archive here, so the mismatch is what fails and
  // not the form of the line.
  publish("1.0.0", archiveOf({{"bin/zorblet", kTool}}), QString(64, u'0'));
  EXPECT_EQ(resolveFailure(), "zorblet.tar.gz didn't match its checksum, so it wasn't used. Try again.");
  EXPECT_FALSE(QFileInfo::exists(toolFolder() + "/1.0.0"));
  EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(Installer, ChecksumListMustNameTheAsset) {
  publish("1.0.0", archiveOf({{"bin/zorblet", kTool}}));
  // Replaces the list that publish wrote with a well-formed line for another file, so only the
  // missing name can be the cause.
  files_["/dl/1.0.0/SHA256SUMS"] = (sha256("x") + "  other.tar.gz\n").toUtf8();
  EXPECT_EQ(resolveFailure(), "SHA256SUMS in Zorblet 1.0.0 doesn't list zorblet.tar.gz.");
}

TEST_F(Installer, ArchiveEntriesStayInsideTheToolFolder) {
  QTemporaryDir outside;
  const QByteArray out = QFile::encodeName(outside.path());
  // The entries try to leave the version folder by `..`, by an absolute name, through a symbolic
  // link made one entry earlier and by a hard link to a file outside. They are left out one by
  // one: the install goes on and the proper program and the link beside it arrive.
  const QByteArray hostile = archiveOf({
      {"../escaped", "x"},
      {"bin/../../escaped2", "x"},
      {out + "/absolute", "x"},
      {"link-out", {}, AE_IFLNK, out},
      {"link-out/through", "x"},
      {"link-up", {}, AE_IFLNK, ".."},
      {"hard", {}, AE_IFREG, out + "/victim"},
      {"bin/zorblet", kTool, AE_IFREG, {}, 04755},
      {"bin/same", {}, AE_IFLNK, "zorblet"},
  });
  // Has to exist before the unpacking, or the hard link to it would fail for want of a source and
  // prove nothing.
  ASSERT_TRUE(testing_support::writeFile(outside.filePath("victim"), "keep"));
  publish("1.0.0", hostile);
  const auto path = resolve();
  ASSERT_TRUE(path);
  const QString version = toolFolder() + "/1.0.0";
  EXPECT_FALSE(QFileInfo::exists(toolFolder() + "/escaped"));
  EXPECT_FALSE(QFileInfo::exists(toolFolder() + "/escaped2"));
  EXPECT_EQ(QDir(outside.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"victim"});
  // Asks only that the name is no link, not that it is absent: `link-out/through` may leave a real
  // folder of that name.
  EXPECT_FALSE(QFileInfo(version + "/link-out").isSymLink());
  EXPECT_FALSE(QFileInfo(version + "/link-up").isSymLink());
  EXPECT_FALSE(QFileInfo::exists(version + "/hard"));
  EXPECT_EQ(testing_support::readFile(version + "/bin/same"), kTool);  // a link within stays
  // The permissions stay, the set-user-id bit does not.
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(*path).constData(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
}

// Any local user could change a program unpacked writable for everyone.
TEST_F(Installer, NoEntryIsWritableByOthers) {
  struct Row {
    const char* what;
    Entry entry;
    mode_t mode;
  };
  // The expected modes are the archive's with the write bits of group and others (022) cleared:
  // 0777 becomes 0755, and 0666 and 0664 become 0644. All rows go into one archive, whose first
  // row is the program that resolve needs to succeed.
  const QList<Row> rows = {
      {"program open to all", {"bin/zorblet", kTool, AE_IFREG, {}, 0777}, 0755},
      {"data open to all", {"share/data", "d", AE_IFREG, {}, 0666}, 0644},
      {"folder open to all", {"open", {}, AE_IFDIR, {}, 0777}, 0755},
      {"group may write", {"share/group", "g", AE_IFREG, {}, 0664}, 0644},
  };
  QList<Entry> entries;
  for (const Row& row : rows) entries << row.entry;
  publish("1.0.0", archiveOf(entries));
  ASSERT_TRUE(resolve());
  for (const Row& row : rows) {
    struct stat info {};
    const QByteArray path = QFile::encodeName(toolFolder() + "/1.0.0/") + row.entry.name;
    ASSERT_EQ(::stat(path.constData(), &info), 0) << row.what;
    EXPECT_EQ(info.st_mode & 07777, row.mode) << row.what;
  }
}

// Adds up the files at every depth, hidden ones too, so that nothing an unpacking wrote escapes
// the comparison with its limit.
qint64 bytesUnder(const QString& folder) {
  qint64 total = 0;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) total += QFileInfo(it.next()).size();
  return total;
}

// A small archive of zeros would write a thousand times its size.
TEST_F(Installer, ArchiveBombsAreRefused) {
  const QByteArray zeros(16 << 20, '\0');
  for (const bool zip : {false, true}) {
    const char* what = zip ? "zip" : "gzipped tar";
    const QByteArray bomb = archiveOf({{"bin/zorblet", kTool, AE_IFREG, {}, 0755}, {"zeros", zeros}}, zip);
    // Makes sure that the archive is a bomb at all: 16 MiB are 16777216 bytes, so the packed form
    // must stay below 167773 bytes.
    ASSERT_LT(bomb.size() * 100, zeros.size()) << what;
    QTemporaryDir into;
    QString error;
    // The limit is worked out from the packed size, so the same zeros would be allowed more room
    // if they came in a larger archive.
    const qint64 limit = unpackLimit(bomb.size());
    EXPECT_FALSE(unpackArchive(bomb, into.path(), &error, limit)) << what;
    EXPECT_TRUE(error.startsWith("its files would take more than ")) << what << ": " << error.toStdString();
    // Files written before the limit was met may remain after the direct call, but together they
    // stay within it. Through the installer, below, even those are gone.
    EXPECT_LE(bytesUnder(into.path()), limit) << what;
  }
  publish("1.0.0", archiveOf({{"bin/zorblet", kTool, AE_IFREG, {}, 0755}, {"zeros", zeros}}));
  const QString refused = resolveFailure();
  EXPECT_TRUE(refused.startsWith("zorblet.tar.gz: its files would take more than ")) << refused.toStdString();
  EXPECT_FALSE(QFileInfo::exists(toolFolder() + "/1.0.0"));
  EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(Installer, UnpacksOffTheEventLoopsThread) {
  QThread* where = nullptr;
  // Notes the thread that unpacks and then does the real work, so the install still has to
  // succeed. The write is over before resolve returns, so reading `where` afterwards needs no
  // lock.
  installer_ = makeInstaller([&](const QByteArray& a, const QString& f, QString* e, qint64 limit) {
    where = QThread::currentThread();
    return unpackArchive(a, f, e, limit);
  });
  publish("1.0.0", archiveOf({{"bin/zorblet", kTool, AE_IFREG, {}, 0755}}));
  ASSERT_TRUE(resolve());
  // Without this, a step that was never called would leave null, which also differs from the
  // current thread.
  ASSERT_NE(where, nullptr);
  EXPECT_NE(where, QThread::currentThread());
}

TEST_F(Installer, MissingExecutableAndOtherAssetKinds) {
  publish("1.0.0", archiveOf({{"bin/other", kTool}}));
  EXPECT_EQ(resolveFailure(), "zorblet.tar.gz has no zorblet in it.");
  EXPECT_TRUE(leftovers().isEmpty());

  // A bare program is the executable itself; a zip is unpacked.
  list_ = {};
  // Neither release below carries a checksum file, so the tool must not ask for one. With no
  // `binary` given, the program is looked for, and stored, under the command's name:
  // `zorblet-linux` ends up as `2.0.0/zorblet`.
  tool_.checksums.reset();
  tool_.binary.reset();
  tool_.assets["linux-test"] = "zorblet-linux";
  files_.insert("/dl/2.0.0/zorblet-linux", kTool);
  files_.insert("/dl/3.0.0/zorblet.zip", archiveOf({{"zorblet", "zipped"}}, true));
  list_.append(QJsonObject{
      {"tag_name", "2.0.0"},
      {"assets",
       QJsonArray{QJsonObject{{"name", "zorblet-linux"},
                              {"browser_download_url", server_->baseUrl() + "/dl/2.0.0/zorblet-linux"}}}}});
  // The list with 1.0.0 was cached by the failed attempt above; once it is too old, the new list
  // is fetched.
  now_ = now_.addSecs(FolderToolInstaller::kCacheSeconds + 1);
  const auto bare = resolve();
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, toolFolder() + "/2.0.0/zorblet");
  EXPECT_TRUE(QFileInfo(*bare).isExecutable());

  tool_.assets["linux-test"] = "zorblet.zip";
  list_.append(QJsonObject{
      {"tag_name", "3.0.0"},
      {"assets",
       QJsonArray{QJsonObject{{"name", "zorblet.zip"},
                              {"browser_download_url", server_->baseUrl() + "/dl/3.0.0/zorblet.zip"}}}}});
  // The cached list knows only 2.0.0. After a new fetch 3.0.0 is the highest, and its asset is the
  // zip.
  now_ = now_.addSecs(FolderToolInstaller::kCacheSeconds + 1);
  EXPECT_EQ(testing_support::readFile(resolve().value_or("")), "zipped");
}

TEST_F(Installer, OfflineFallsBackToTheBestInstalledVersion) {
  publish("1.2.0", archiveOf({{"bin/zorblet", "a"}}));
  ASSERT_TRUE(resolve());
  // Leaves only 1.5.0 in the list, so 1.2.0 can later be found on disk alone.
  list_ = {};
  publish("1.5.0", archiveOf({{"bin/zorblet", "b"}}));
  now_ = now_.addSecs(FolderToolInstaller::kCacheSeconds + 1);
  ASSERT_TRUE(resolve());
  now_ = now_.addSecs(FolderToolInstaller::kCacheSeconds + 1);
  // The cache is stale again and the server now refuses the list, which leaves the installed
  // versions: the highest without a pin, 1.2.0 for pin `1.2`, and no value for a pin that none of
  // them meets.
  listStatus_ = 500;
  EXPECT_EQ(resolve(), toolFolder() + "/1.5.0/bin/zorblet");
  EXPECT_EQ(resolve(QString("1.2")), toolFolder() + "/1.2.0/bin/zorblet");
  EXPECT_EQ(resolve(QString("2")), std::nullopt);
}

TEST_F(Installer, CacheOfAnotherRepositoryIsReplaced) {
  publish("1.0.0", archiveOf({{"bin/zorblet", kTool}}));
  // The cache is fresh by its time and offers a higher version, so only the differing repository
  // can make the installer drop it. Had it been used, 9.0.0 would have been chosen and no list
  // requested.
  ASSERT_TRUE(testing_support::writeFile(
      toolFolder() + "/releases.json",
      QJsonDocument(QJsonObject{{"github", "other/repo"},
                                {"fetchedAt", now_.toString(Qt::ISODateWithMs)},
                                {"releases", QJsonArray{QJsonObject{{"tag", "9.0.0"}}}}})
          .toJson()));
  EXPECT_EQ(resolve(), toolFolder() + "/1.0.0/bin/zorblet");
  EXPECT_EQ(listRequests(), 1);
  const QJsonObject cache =
      testing_support::parseJson(testing_support::readFile(toolFolder() + "/releases.json"));
  EXPECT_EQ(cache["github"].toString(), "acme/zorblet");
  EXPECT_EQ(cache["releases"].toArray().first()["tag"].toString(), "1.0.0");
}

TEST_F(Installer, NoBuildForThisPlatformOrAnAddressOfAnotherScheme) {
  publish("1.0.0", archiveOf({{"bin/zorblet", kTool}}));
  // With no asset for `linux-test` the answer is known before any request, hence the count of 0
  // below.
  tool_.assets = {{"linux-other", "zorblet.tar.gz"}};
  EXPECT_EQ(resolve(), std::nullopt);
  EXPECT_EQ(listRequests(), 0);
  tool_.assets = {{"linux-test", "zorblet.tar.gz"}};
  // The same list through an installer that takes only https.
  FolderToolInstaller::Options options;
  // Built by hand because makeInstaller sets `schemes` to `http`; here it keeps its default, and
  // the asset's `http` address is turned down.
  options.supportFolder = [this]() -> QCoro::Task<QString> { co_return support_.path(); };
  options.client = client_.get();
  options.apiBase = QUrl(server_->baseUrl());
  options.platform = "linux-test";
  options.now = [this] { return now_; };
  installer_ = std::make_unique<FolderToolInstaller>(std::move(options));
  EXPECT_EQ(resolve(), std::nullopt);
  EXPECT_FALSE(QFileInfo::exists(toolFolder() + "/1.0.0"));
}

}  // namespace
