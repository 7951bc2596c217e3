/*
 * Exercises the update path end to end: reading the release index, choosing a release, checking
 * its signed record, downloading the installer and handing over to a script. A local fake server
 * supplies the index and files, and an openssl key pair made for the test supplies the signatures.
 * Feed puts a release on that server and runs a check, after which install() works on what the
 * check found. Updates replaces the steps that would touch the desktop (opening a page, starting
 * the script, closing the window, running at exit) with recorders. The server address, publisher
 * key and TMPDIR are process-wide, so the fixtures depend on the order in which they are built.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include "account/account_service.h"
#include "asynckit/async.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/log_file_io.h"
#include "support/event_loop.h"
#include "support/fake_maker_service.h"
#include "support/stream_server.h"
#include "core/net_log.h"
#include "update/installer_io.h"
#include "update/release_updates.h"

using testing_support::FakeMakerService;
using testing_support::Outcome;
using testing_support::releaseIndex;
using testing_support::run;
using testing_support::track;
using testing_support::waitUntil;

namespace {

// Publisher registers this name with the build along with its public key, and Feed::serve offers
// the installer under it unless a test passes another name.
const QString kAsset = QStringLiteral("velmora-linux-x64.run");

// The version is inserted last, so it wins over a "version" key in more. An empty version still
// makes an entry, which the check is expected to skip.
QJsonObject release(const QString& version, QJsonObject more = {}) {
  more.insert("version", version);
  return more;
}
QJsonObject asset(const QString& name, const QString& url, qint64 size = 0) {
  QJsonObject a{{"name", name}, {"url", url}};
  if (size) a.insert("size", size);
  return a;
}

// Runs one shell line and returns its standard output. A non-zero exit marks the test as failed
// but doesn't stop it, since gtest's ASSERT macros can't be used in a function that returns a
// value. The command gets 30 seconds to finish.
QString sh(const QString& command) {
  QProcess p;
  p.start("sh", {"-c", command});
  p.waitForFinished(30000);
  EXPECT_EQ(p.exitCode(), 0) << command.toStdString() << p.readAllStandardError().toStdString();
  return QString::fromUtf8(p.readAllStandardOutput());
}

// A publisher key pair of the test's own and the release files it signs.
struct Publisher {
  // Holds the private key and the scratch files for signing, and is removed with the Publisher.
  // The public key handed to UpdateBuild isn't taken back then, so the Publisher built last
  // decides which signatures count.
  QTemporaryDir dir;
  Publisher() {
    sh("cd " + dir.path() + " && openssl ecparam -name prime256v1 -genkey -noout -out key.pem 2>/dev/null"
                            " && openssl ec -in key.pem -pubout -out pub.pem 2>/dev/null");
    QFile pub(dir.filePath("pub.pem"));
    pub.open(QIODevice::ReadOnly);
    UpdateBuild::set(kAsset, pub.readAll());
  }
  // Returns the raw ECDSA signature over the SHA-256 of the bytes. The input must be closed before
  // openssl runs, or buffered bytes might not be on disk yet. Each call overwrites file and
  // file.sig, so the result is read back at once.
  QByteArray sign(const QByteArray& bytes) const {
    QFile f(dir.filePath("file"));
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    f.close();
    sh("cd " + dir.path() + " && openssl dgst -sha256 -sign key.pem -out file.sig file");
    QFile s(dir.filePath("file.sig"));
    s.open(QIODevice::ReadOnly);
    return s.readAll();
  }
  // The signature file of a release: the record of its version and installer, signed.
  QByteArray signRelease(const QString& version, const QString& name, const QByteArray& installer,
                         qint64 size = -1) const {
    // The signature covers every byte of the record, including the line feed after the sha256
    // line, so the signature line can simply be appended. A negative size means the length of
    // installer. Changing the order or spelling of these lines changes what is signed.
    const QByteArray record = QByteArray(kSignedReleaseHeader) + "\nversion " + version.toUtf8() + "\nname " +
                              name.toUtf8() + "\nsize " + QByteArray::number(size < 0 ? installer.size() : size) +
                              "\nsha256 " + QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex() +
                              "\n";
    return record + "signature " + sign(record).toBase64() + "\n";
  }
};

// One update service with everything it talks to. The server, the folder and the log are declared
// before the service, so they outlive it when the members are destroyed in reverse order. The
// callbacks capture this, so an Updates must stay where it was built, and because the server
// address and TMPDIR belong to the process, two of them must not live at the same time.
struct Updates {
  FakeMakerService maker;
  QTemporaryDir tmp;
  LogFile logFile{[] { return QString(); }};
  AppLog log{logFile};
  std::unique_ptr<ReleaseUpdateService> service;
  int notified = 0;
  QList<QUrl> pages;
  QList<HandOver> started;
  std::function<void()> atExit;
  int closes = 0;
  bool keepWindow = false;

  explicit Updates(const QString& current = "0.1.17") {
    TesseloHost::set(maker.baseUrl());
    // The update folders land here, where the test can look at them.
    qputenv("TMPDIR", tmp.path().toUtf8());
    service = std::make_unique<ReleaseUpdateService>(current, log);
    QObject::connect(service.get(), &Notifier::changed, [this] { ++notified; });
    service->setPageOpener([this](const QUrl& url) { pages.append(url); });
    // Records the hand-over and reports success without starting a process. The test of the script
    // takes the recorded value and starts it itself.
    service->setStarter([this](const HandOver& h) {
      started.append(h);
      return true;
    });
    // Keeps the last step instead of running it as the process ends. A test calls atExit() to play
    // that moment, and an empty atExit shows that no hand-over was arranged.
    service->setAtExit([this](std::function<void()> last) { atExit = std::move(last); });
    // Answers whether the window closed: with keepWindow set it returns false, as if the user had
    // kept the window open. The count shows whether the install got as far as asking.
    service->setCloser([this]() -> QCoro::Task<bool> {
      ++closes;
      co_return !keepWindow;
    });
  }
  ~Updates() { qunsetenv("TMPDIR"); }
  QStringList updateFolders() const {
    return QDir(tmp.path()).entryList({"velmora-update-*"}, QDir::Dirs);
  }
  // Delivers notifications that are still queued, in three rounds because handling one event can
  // post another. It doesn't wait for events that have yet to arrive, so it is no substitute for
  // waitUntil.
  void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }
};

TEST(UpdateCheck, TheNewestReleaseOfTheIndex) {
  const QJsonArray someAssets{asset("notes.txt", "notes.txt"), asset("Velmora-Linux-X64.run", "files/v.run", 9),
                              asset("Velmora-Linux-X64.run.sig", "files/v.run.sig")};
  struct Case {
    const char* what;
    QString current;
    QList<QJsonObject> releases;
    bool prereleases;
    UpdateStage stage;
    QString version;  // of latest; empty: none
  };
  // latest() and the result of check() answer different questions. With 0.1.17 running and listed,
  // latest() is 0.1.17 while check() returns nothing, because only a newer release counts as
  // found. With just 2.0.0-beta.1 listed and prereleases unwanted, latest() is empty too, yet the
  // check still succeeds and sets lastCheck().
  const QList<Case> cases = {
      {"a newer patch", "0.1.17", {release("0.1.18"), release("0.1.16")}, false, UpdateStage::available, "0.1.18"},
      {"the running version", "0.1.17", {release("0.1.17")}, false, UpdateStage::upToDate, "0.1.17"},
      {"only a marked prerelease is newer", "0.1.17",
       {release("0.1.17"), release("0.2.0", {{"prerelease", true}})}, false, UpdateStage::upToDate, "0.1.17"},
      {"a marked prerelease when wanted", "0.1.17", {release("0.1.17"), release("0.2.0", {{"prerelease", true}})},
       true, UpdateStage::available, "0.2.0"},
      {"a dash makes a prerelease", "0.1.17", {release("2.0.0-beta.1")}, false, UpdateStage::upToDate, ""},
      {"entries without a version are skipped", "0.1.17", {release(""), QJsonObject{{"notes", "x"}}}, false,
       UpdateStage::upToDate, ""},
      {"no releases", "0.1.17", {}, false, UpdateStage::upToDate, ""},
  };
  for (const Case& c : cases) {
    // A fresh service and server for each case keep the request count at exactly one and stop an
    // earlier result from showing through.
    Updates u(c.current);
    u.maker.index = releaseIndex(c.releases);
    const std::optional<UpdateInfo> found = run(u.service->check(c.prereleases));
    EXPECT_EQ(u.service->stage(), c.stage) << c.what;
    EXPECT_EQ(u.service->latest() ? u.service->latest()->version : QString(), c.version) << c.what;
    EXPECT_EQ(found.has_value(), c.stage == UpdateStage::available) << c.what;
    EXPECT_FALSE(u.service->error()) << c.what;
    EXPECT_TRUE(u.service->lastCheck()) << c.what;
    const auto asked = u.maker.requestsTo("/releases/index.json");
    ASSERT_EQ(asked.size(), 1) << c.what;
    EXPECT_EQ(asked.first().headers.value("cache-control"), "no-cache") << c.what;
    EXPECT_EQ(asked.first().headers.value("accept"), "application/json") << c.what;
  }
}

TEST(UpdateCheck, WhatTheNewestReleaseOffers) {
  Updates u;
  const QJsonArray assets{asset("notes.txt", "notes.txt"), asset("Velmora-Linux-X64.run", "files/v.run", 9),
                          asset("Velmora-Linux-X64.run.sig", "https://cdn.test/v.run.sig")};
  // Two entries share the newest version: the first one wins whole, so the notes are "first" and
  // the second entry's page isn't borrowed. Without a page of its own the release gets the site's
  // download address. The relative installer url is resolved against the index, while the absolute
  // signature url stays as it is.
  u.maker.index = releaseIndex({release("0.2.0", {{"notes", "first"}, {"assets", assets}}),
                                release("0.2.0", {{"notes", "second"}, {"page", "https://tesselo.test/r"}}),
                                release("0.1.0", {{"page", "https://tesselo.test/old"}})});
  run(u.service->check(false));
  const std::optional<ReleaseInfo> r = u.service->latestRelease();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tag, "v0.2.0");
  EXPECT_EQ(r->notes, "first");
  EXPECT_EQ(r->page, QUrl(u.maker.baseUrl() + "/#download"));
  ASSERT_TRUE(r->installer);
  EXPECT_EQ(r->installer->name, "Velmora-Linux-X64.run");
  EXPECT_EQ(r->installer->url, QUrl(u.maker.baseUrl() + "/releases/files/v.run"));
  EXPECT_EQ(r->installer->size, 9);
  ASSERT_TRUE(r->signature);
  EXPECT_EQ(r->signature->url, QUrl("https://cdn.test/v.run.sig"));

  // A newer release that lists only an installer for another platform is still the latest release,
  // but it has no installer to offer.
  u.maker.index = releaseIndex({release("0.3.0", {{"assets", QJsonArray{asset("velmora-setup.exe", "s.exe")}}})});
  run(u.service->check(false));
  EXPECT_FALSE(u.service->latestRelease()->installer);
  EXPECT_FALSE(u.service->latest()->installerName);
}

TEST(UpdateCheck, FailuresOfACheckTheUserAskedFor) {
  struct Case {
    const char* what;
    std::function<void(Updates&)> shape;
    QString error;
  };
  const QList<Case> cases = {
      {"no index yet", [](Updates&) {}, "No releases have been published yet."},
      {"a server error", [](Updates& u) { u.maker.index = {500, {}, {}, "oops", 0}; },
       "The update check didn't work (HTTP 500). Try again later."},
      {"not JSON", [](Updates& u) { u.maker.index = {200, {}, {}, "<html>", 0}; },
       "The update check didn't work. Try again later."},
      {"JSON but no object", [](Updates& u) { u.maker.index = {200, {}, {}, "[1]", 0}; },
       "The update check didn't work. Try again later."},
      {"an asset without a name", [](Updates& u) {
         u.maker.index = releaseIndex({release("0.2.0", {{"assets", QJsonArray{QJsonObject{{"url", "x"}}}}})});
       }, "The update check didn't work. Try again later."},
      {"the server is gone", [](Updates&) {
         // Runs after the constructor of Updates has set the fake server's address, so it
         // overrides it for this case. The next case's Updates sets a working address again.
         TesseloHost::set("http://127.0.0.1:1");
       }, "Couldn't reach the update server. Check your connection and try again."},
      // A stalled server ends the check instead of holding it at checking for good.
      {"the server never answers", [](Updates& u) {
         // The answer is held back for 60 seconds while the check may wait 300 ms, so the case can
         // only end through the timeout.
         u.maker.index = releaseIndex({release("0.2.0")});
         u.maker.index.delayMs = 60000;
         u.service->setIndexTimeout(300);
       }, "Couldn't reach the update server. Check your connection and try again."},
  };
  for (const Case& c : cases) {
    Updates u;
    c.shape(u);
    auto outcome = std::make_shared<Outcome>();
    // The service is passed as a parameter, not captured: the lambda is a temporary that is gone
    // once this statement ends, while the coroutine goes on and keeps its own copy of its
    // parameters. The check is started but not awaited, so that the next line can still see the
    // stage at checking.
    asynckit::detach(track([](ReleaseUpdateService* s) -> QCoro::Task<void> { co_await s->check(false); }(
                               u.service.get()),
                           outcome),
                     "check");
    EXPECT_EQ(u.service->stage(), UpdateStage::checking) << c.what;
    ASSERT_TRUE(waitUntil([&] { return outcome->done; })) << c.what;
    EXPECT_EQ(u.service->stage(), UpdateStage::failed) << c.what;
    EXPECT_EQ(u.service->error().value_or(""), c.error) << c.what;
    EXPECT_FALSE(u.service->lastCheck()) << c.what;
  }
}

TEST(UpdateCheck, ABackgroundFailureOnlyLogs) {
  Updates u;
  u.maker.index = {500, {}, {}, {}, 0};
  // Notifications left over from the set-up are delivered before the count is taken, and late ones
  // from the check before it is compared. Otherwise a stray one could be blamed on the check, or
  // one from the check be missed.
  u.settle();
  const int before = u.notified;
  EXPECT_FALSE(run(u.service->check(true, false)));
  u.settle();
  EXPECT_EQ(u.service->stage(), UpdateStage::idle);
  EXPECT_FALSE(u.service->error());
  EXPECT_EQ(u.notified, before);
  bool logged = false;
  for (const LogEntry& e : u.log.entries()) logged = logged || e.message.contains("Couldn't check for updates");
  EXPECT_TRUE(logged);
}

TEST(UpdateCheck, AutoChecksRunWhenOnAndTheLastSuccessIsFourHoursOld) {
  // Installed before the service is built, so that lastCheck() and the four-hour rule both go by
  // the time the test sets.
  ManualClock clock;
  clock.install();
  Updates u;
  bool on = false;
  const auto start = [&] { u.service->startAutoChecks([&] { return on; }, [] { return false; }); };
  // Gives a request that shouldn't happen the chance to reach the server before counting, since a
  // count taken at once would be 0 either way. The count covers the whole test, not just the
  // latest start.
  const auto asked = [&] {
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return u.maker.requestsTo("/releases/index.json").size();
  };
  start();
  EXPECT_EQ(asked(), 0) << "switched off";
  on = true;
  u.maker.index = {500, {}, {}, {}, 0};
  start();
  // A failed background check leaves the stage at idle, so the log entry is the sign that it has
  // ended.
  ASSERT_TRUE(waitUntil([&] {
    for (const LogEntry& e : u.log.entries())
      if (e.message.contains("Couldn't check for updates")) return true;
    return false;
  }));
  EXPECT_EQ(asked(), 1);
  EXPECT_FALSE(u.service->lastCheck()) << "a failure leaves the mark";
  u.maker.index = releaseIndex({release("0.2.0")});
  start();
  ASSERT_TRUE(waitUntil([&] { return u.service->stage() == UpdateStage::available; }));
  // The limit is 4 * 3600 * 1000 = 14,400,000 ms. One second short of it, a start asks nothing and
  // the count stays at 2; the next second reaches the limit exactly, which already counts as due,
  // and the count goes to 3.
  clock.advance(4 * 3600 * 1000 - 1000);
  start();
  EXPECT_EQ(asked(), 2) << "less than four hours after the success";
  clock.advance(1000);
  start();
  ASSERT_TRUE(waitUntil([&] { return u.service->lastCheck() == clock.now(); }));
  EXPECT_EQ(asked(), 3);
}

// The release files a test serves: an installer that writes a marker, signed or not.
struct Feed {
  Publisher publisher;
  QByteArray installer = "#!/bin/sh\necho installed > \"$VELMORA_TEST_MARKER\"\n";
  // Publishes version 0.2.0 and runs the check, so the service already holds the release when this
  // returns. Files changed afterwards affect only the install, while a changed index needs another
  // check. The signature bytes are served as given, valid or not. A failed ASSERT here leaves only
  // this function, not the test that called it.
  void serve(Updates& u, const QByteArray& signature, const QString& name = kAsset) {
    u.maker.files.insert("/releases/files/v.run", {200, {}, {}, installer, 0});
    u.maker.files.insert("/releases/files/v.run.sig", {200, {}, {}, signature, 0});
    u.maker.index = releaseIndex({release("0.2.0", {{"assets", QJsonArray{asset(name, "files/v.run"),
                                                                          asset(name + ".sig", "files/v.run.sig")}}})});
    run(u.service->check(false));
    ASSERT_EQ(u.service->stage(), UpdateStage::available);
  }
};

TEST(UpdateInstall, AVerifiedInstallerHandsOverAsTheProcessEnds) {
  Feed feed;
  Updates u;
  feed.serve(u, feed.publisher.signRelease("0.2.0", kAsset, feed.installer));
  QList<double> progress;
  QObject::connect(u.service.get(), &Notifier::changed, [&] { progress.append(u.service->progress()); });
  run(u.service->install());
  EXPECT_EQ(u.service->stage(), UpdateStage::ready);
  EXPECT_FALSE(u.service->error());
  EXPECT_EQ(u.closes, 1);
  EXPECT_TRUE(u.started.isEmpty()) << "the script starts only as the process ends";
  ASSERT_TRUE(u.atExit);
  u.atExit();
  ASSERT_EQ(u.started.size(), 1);
  const HandOver h = u.started.first();
  ASSERT_EQ(h.arguments.size(), 3);
  // The script's arguments are, in order, the pid to wait for, the installer to run and the
  // program to start again.
  EXPECT_EQ(h.arguments[0], QString::number(QCoreApplication::applicationPid()));
  EXPECT_EQ(h.arguments[2], QCoreApplication::applicationFilePath());
  const QFileInfo installer(h.arguments[1]);
  EXPECT_EQ(installer.fileName(), kAsset);
  EXPECT_EQ(installer.absolutePath(), QFileInfo(h.script).absolutePath());
  EXPECT_TRUE(installer.absolutePath().startsWith(u.tmp.path() + "/velmora-update-"));
  // Qt's permission flags use one hex digit for each class of user, and 0x0077 covers the group
  // and all others. A result of 0 means neither may read, write or enter the folder.
  EXPECT_EQ(QFileInfo(installer.absolutePath()).permissions() & 0x0077, 0) << "the folder is the user's alone";
  QFile written(installer.filePath());
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll(), feed.installer);
  EXPECT_TRUE(installer.isExecutable());
  // The last change may still be on its way when the install is over.
  u.settle();
  ASSERT_FALSE(progress.isEmpty());
  EXPECT_DOUBLE_EQ(progress.last(), 1.0);
}

TEST(UpdateInstall, KeepingTheWindowOpenStartsNoScript) {
  Feed feed;
  Updates u;
  u.keepWindow = true;
  feed.serve(u, feed.publisher.signRelease("0.2.0", kAsset, feed.installer));
  // A refused close isn't an error: the stage returns to available instead of failed, and nothing
  // is left to run at exit.
  run(u.service->install());
  EXPECT_EQ(u.closes, 1);
  EXPECT_FALSE(u.atExit);
  EXPECT_TRUE(u.started.isEmpty());
  EXPECT_EQ(u.service->stage(), UpdateStage::available);
}

TEST(UpdateInstall, InstallsThatFailBeforeAnythingRuns) {
  struct Case {
    const char* what;
    std::function<void(Feed&, Updates&)> shape;
    QString error;
    // Tells which check stopped the install. The signed record is fetched and judged first, so a
    // wrong key, version or name must leave the installer unrequested. Only a wrong hash, an
    // oversized body or a missing file can show up once the download has been asked for.
    bool downloaded;  // whether the installer was asked for
  };
  const QList<Case> cases = {
      {"a signature of other bytes", [](Feed& f, Updates& u) {
         QByteArray other = f.installer;
         // Turns "#!/bin/sh" into "#!/Xin/sh". The length stays the same, so the size check passes
         // and only the hash gives the difference away.
         other[3] = 'X';
         f.serve(u, f.publisher.signRelease("0.2.0", kAsset, other));
       }, "The downloaded update isn't signed by Velmora's publisher, so it wasn't installed.", true},
      {"a signature by another key", [](Feed& f, Updates& u) {
         const QByteArray signature = Publisher().signRelease("0.2.0", kAsset, f.installer);  // sets its own key...
         UpdateBuild::set(kAsset, QByteArray());
         f.serve(u, signature);
         Publisher mine;  // ...and a third one is the publisher now
       }, "The downloaded update isn't signed by Velmora's publisher, so it wasn't installed.", false},
      {"a bare signature of the installer's bytes", [](Feed& f, Updates& u) { f.serve(u, f.publisher.sign(f.installer)); },
       "The downloaded update isn't signed by Velmora's publisher, so it wasn't installed.", false},
      {"an old installer offered as a newer version", [](Feed& f, Updates& u) {
         f.serve(u, f.publisher.signRelease("0.1.3", kAsset, f.installer));
       }, "The update's signature is for version 0.1.3, not the offered 0.2.0, so it wasn't installed.", false},
      {"a record that names another file", [](Feed& f, Updates& u) {
         f.serve(u, f.publisher.signRelease("0.2.0", "other.run", f.installer));
       }, "The downloaded update isn't signed by Velmora's publisher, so it wasn't installed.", false},
      {"a body longer than its signed size", [](Feed& f, Updates& u) {
         // The record allows 10 bytes while the server sends the whole script. The message gives
         // the limit as 1 KB, so small sizes are rounded up.
         f.serve(u, f.publisher.signRelease("0.2.0", kAsset, f.installer.left(10), 10));
       }, "is larger than 1 KB, so the download was stopped.", true},
      {"the installer is gone", [](Feed& f, Updates& u) {
         f.serve(u, f.publisher.signRelease("0.2.0", kAsset, f.installer));
         u.maker.files.remove("/releases/files/v.run");
       }, "Download failed with HTTP 404.", true},
      {"a name with a folder part", [](Feed& f, Updates& u) {
         // The index and the signed record agree on the name, so it is the plain-name rule that
         // refuses it and not a mismatch between the two.
         f.serve(u, f.publisher.signRelease("0.2.0", "../" + kAsset, f.installer), "../" + kAsset);
       }, "The update's file name \"../velmora-linux-x64.run\" isn't a plain file name, so it wasn't downloaded.",
       false},
      {"no signature listed", [](Feed& f, Updates& u) {
         f.serve(u, {});
         // serve() lists a signature, so the index is replaced by one without it, and a second
         // check makes the service take up the new list.
         u.maker.index = releaseIndex({release("0.2.0", {{"assets", QJsonArray{asset(kAsset, "files/v.run")}}})});
         run(u.service->check(false));
       }, "The update has no signature, so it wasn't downloaded.", false},
  };
  for (const Case& c : cases) {
    Feed feed;
    Updates u;
    c.shape(feed, u);
    run(u.service->install());
    EXPECT_EQ(u.service->stage(), UpdateStage::failed) << c.what;
    EXPECT_TRUE(u.service->error().value_or("").endsWith(c.error)) << c.what << ": "
                                                                   << u.service->error().value_or("").toStdString();
    EXPECT_EQ(u.maker.requestsTo("/releases/files/v.run").size(), c.downloaded ? 1 : 0) << c.what;
    EXPECT_EQ(u.closes, 0) << c.what;
    EXPECT_FALSE(u.atExit) << c.what;
    // Passes whether or not the install leaves its folder behind. What matters is that neither the
    // script nor the installer is there under its final name, ready to be run.
    for (const QString& folder : u.updateFolders()) {
      const QDir dir(u.tmp.filePath(folder));
      EXPECT_FALSE(dir.exists("update.sh")) << c.what;
      EXPECT_FALSE(dir.exists(kAsset)) << c.what;
    }
  }
}

TEST(UpdateInstall, AReleaseWithoutInstallerOpensItsPage) {
  Updates u;
  u.maker.index = releaseIndex({release("0.2.0", {{"page", "https://tesselo.test/r"}})});
  run(u.service->check(false));
  run(u.service->install());
  EXPECT_EQ(u.pages, QList<QUrl>{QUrl("https://tesselo.test/r")});
  EXPECT_EQ(u.service->stage(), UpdateStage::ready);
  EXPECT_EQ(u.closes, 0);
  EXPECT_FALSE(u.atExit);
}

TEST(UpdateInstall, StreamedDownloads) {
  struct Case {
    const char* what;
    testing_support::StreamServer::Options options;
    qint64 signedSize;
    QString error;  // empty: installed
  };
  // 3 MiB is 3,145,728 bytes. A signed size of one byte less must already stop the download, and
  // its limit is still shown as 3 MB. The endless case offers 1 TiB without a content length, so
  // it can only be stopped by counting what arrives.
  const qint64 size = 3 * 1024 * 1024;
  const QList<Case> cases = {
      {"with a content length", {size, true, -1}, size, ""},
      {"without a content length", {size, false, -1}, size, ""},
      // A server that stops sending fails the install instead of holding it at downloading.
      {"a stalled download", {size, true, 1024 * 1024}, size,
       "The download stopped arriving. Check your connection and try again."},
      {"a length over the signed size", {size, true, -1}, size - 1, "is larger than 3 MB, so the download was stopped."},
      {"an endless body", {qint64(1) << 40, false, -1}, size, "is larger than 3 MB, so the download was stopped."},
  };
  QByteArray body(size, Qt::Uninitialized);
  // The server generates its bytes with the same function, so the hash signed from this copy
  // matches what is streamed.
  for (qint64 i = 0; i < size; ++i) body[i] = testing_support::StreamServer::byteAt(i);
  for (const Case& c : cases) {
    Publisher publisher;
    Updates u;
    testing_support::StreamServer stream(c.options);
    // Short only where the server stalls: a busy machine may pause a healthy one that long.
    u.service->setInstallTimes({c.options.stallAfter >= 0 ? 500 : 10000});
    u.maker.files.insert("/releases/v.run.sig",
                         {200, {}, {}, publisher.signRelease("0.2.0", kAsset, body.left(c.signedSize), c.signedSize), 0});
    QJsonObject installer = asset(kAsset, stream.url("/v.run"));
    u.maker.index = releaseIndex({release("0.2.0", {{"assets", QJsonArray{installer, asset(kAsset + ".sig", "v.run.sig")}}})});
    run(u.service->check(false));
    QList<double> seen;
    // Collects progress only while downloading, so values from other stages can't disturb the
    // checks below: the fraction must not fall, and must not pass 1.0 even when the body is longer
    // than signed.
    QObject::connect(u.service.get(), &Notifier::changed, [&] {
      if (u.service->stage() == UpdateStage::downloading) seen.append(u.service->progress());
    });
    auto outcome = std::make_shared<Outcome>();
    asynckit::detach(track(u.service->install(), outcome), "install");
    ASSERT_TRUE(waitUntil([&] { return outcome->done; })) << c.what;
    if (c.error.isEmpty()) {
      EXPECT_EQ(u.service->stage(), UpdateStage::ready) << c.what;
      EXPECT_FALSE(u.service->error()) << c.what << ": " << u.service->error().value_or("").toStdString();
      // The first notification is the start at 0; the progress is against the signed size.
      EXPECT_GT(seen.size(), 1) << c.what;
      EXPECT_DOUBLE_EQ(u.service->progress(), 1.0) << c.what;
    } else {
      EXPECT_EQ(u.service->stage(), UpdateStage::failed) << c.what;
      EXPECT_TRUE(u.service->error().value_or("").endsWith(c.error))
          << c.what << ": " << u.service->error().value_or("").toStdString();
      for (const double fraction : seen) EXPECT_LE(fraction, 1.0) << c.what;
    }
    for (int i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]) << c.what;
  }
}

// The installer's own check refuses a signed version that is not newer than the running one,
// whatever the index said, before anything is downloaded.
TEST(UpdateInstall, ASignedVersionNotNewerThanTheRunningOneIsRefused) {
  Feed feed;
  Updates u;
  feed.serve(u, feed.publisher.signRelease("0.2.0", kAsset, feed.installer));
  // Built by hand and given straight to prepareInstall, because the service's own check wouldn't
  // offer 0.2.0 to a program that is already at that version.
  const ReleaseInfo info = [&] {
    ReleaseInfo r;
    r.tag = "v0.2.0";
    r.installer = ReleaseAsset{kAsset, QUrl(u.maker.baseUrl() + "/releases/files/v.run"), 0};
    r.signature = ReleaseAsset{kAsset + ".sig", QUrl(u.maker.baseUrl() + "/releases/files/v.run.sig"), 0};
    return r;
  }();
  LoggingClient client("test", u.log);
  // 0.10.1 is newer than 0.2.0 because 10 is greater than 2. Compared as text it would sort first,
  // and the older version would be let through.
  for (const QString running : {"0.2.0", "0.10.1"}) {
    EXPECT_EQ(testing_support::failure(prepareInstall(info, running, client, {}, {})),
              "The offered update 0.2.0 isn't newer than this version (" + running + "), so it wasn't installed.")
        << running.toStdString();
  }
  EXPECT_TRUE(u.maker.requestsTo("/releases/files/v.run").isEmpty());
}

// The script itself, under sh: it waits for the pid, installs, restarts.
TEST(UpdateHandOver, TheScriptWaitsForTheProcessThenInstallsAndRestarts) {
  Feed feed;
  Updates u;
  feed.serve(u, feed.publisher.signRelease("0.2.0", kAsset, feed.installer));
  run(u.service->install());
  ASSERT_TRUE(u.atExit);
  u.atExit();
  ASSERT_EQ(u.started.size(), 1);
  HandOver h = u.started.first();

  QTemporaryDir work;
  const QString installed = work.filePath("installed");
  const QString restarted = work.filePath("restarted");
  const QString program = work.filePath("program");
  QFile p(program);
  ASSERT_TRUE(p.open(QIODevice::WriteOnly));
  // The program notes whether the installer ran before it.
  p.write(("#!/bin/sh\n[ -f '" + installed + "' ] && echo after > '" + restarted + "'\n").toUtf8());
  p.close();
  p.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  // Plays the program being replaced. It must outlast the 1.5 second wait below, or the script
  // would be right to install early.
  QProcess old;
  old.start("sleep", {"30"});
  ASSERT_TRUE(old.waitForStarted());
  // The installer from the real install is kept, while the pid and the program to restart are
  // swapped for ones the test controls.
  h.arguments = {QString::number(old.processId()), h.arguments[1], program};
  // The script inherits the environment as it starts and passes it on to the installer, which
  // writes to this path. The variable can be unset right after the start, since the running script
  // has its own copy.
  qputenv("VELMORA_TEST_MARKER", installed.toUtf8());
  ASSERT_TRUE(startHandOver(h));
  qunsetenv("VELMORA_TEST_MARKER");
  // Whatever the script does while the old process lives, it does within a second or two.
  QProcess::execute("sleep", {"1.5"});
  EXPECT_FALSE(QFile::exists(installed));
  old.kill();
  // Also collects the killed child. Until that is done, the system keeps its pid, and a script
  // waiting for the pid to vanish could go on waiting.
  old.waitForFinished();
  // The shell makes the file before it writes the line: wait for the line.
  const auto written = [&] {
    QFile r(restarted);
    return r.open(QIODevice::ReadOnly) ? r.readAll() : QByteArray();
  };
  EXPECT_TRUE(waitUntil([&] { return written() == "after\n"; })) << written().toStdString();
}

TEST(UpdateInstall, PlainFileNames) {
  struct Case {
    const char* what;
    QString name;
    bool plain;
  };
  // Refuses names that mean something in a path or on a command line, whatever the platform: a
  // backslash or colon is legal in a Linux file name but is turned down here too. A leading dash
  // matters because a command could take the name for an option.
  const QList<Case> cases = {
      {"a file name", "velmora-linux-x64.run", true},
      {"a folder part", "a/b.run", false},
      {"a parent", "..", false},
      {"a backslash", "a\\b.run", false},
      {"a drive colon", "C:b.run", false},
      {"a quote", "a\"b.run", false},
      {"a percent", "a%PATH%.run", false},
      {"an option", "-rf", false},
      {"a line feed", "a\nb", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isPlainFileName(c.name), c.plain) << c.what;
}

}  // namespace
