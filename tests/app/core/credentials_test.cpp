/*
 * Checks where credentials end up: in the desktop keyring when a session bus is reachable, and in
 * neither files nor log records as readable text. The keyring test reads each change back through
 * a separate program or a fresh store, so the writing store's own copy cannot mask a failed save.
 * The case without a keyring runs in a child process with its own bus address and home folders,
 * and the parent then searches that home for the token.
 */
#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/credentials.h"
#include "core/log.h"
#include "core/log_file_io.h"
#include "support/child.h"
#include "support/event_loop.h"

using testing_support::run;

namespace {
// A random 64-bit number in hex gives each caller its own service name, so entries left by another
// run are not read back.
QString uniqueService() { return QString("VelmoraTest-%1").arg(QRandomGenerator::global()->generate64(), 0, 16); }

// Every file below `root` whose bytes contain `needle`.
QStringList filesHolding(const QString& root, const QByteArray& needle) {
  QStringList hits;
  // Hidden entries are included because the folders a store would write to, such as .config and
  // .local, start with a dot.
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle)) hits << f.fileName();
  }
  return hits;
}
}  // namespace

TEST(KeychainCredentialStore, KeepsValuesInTheSecretService) {
  if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
    GTEST_SKIP() << "needs a session bus with a keyring (scripts/test starts one)";
  const QString service = uniqueService();
  KeychainCredentialStore store(service);
  ASSERT_TRUE(run(store.set("accountToken", "tok-in-keyring-123")));
  EXPECT_EQ(store.get("accountToken"), QString("tok-in-keyring-123"));

  // Another process's view: what the keyring itself holds.
  QProcess lookup;
  // The entry is found by two attribute pairs, server and user. A missing secret-tool fails the
  // wait below, since a process that never started cannot finish.
  lookup.start("secret-tool", {"lookup", "server", service, "user", "accountToken"});
  ASSERT_TRUE(lookup.waitForFinished(10000));
  EXPECT_EQ(lookup.readAllStandardOutput().trimmed(), "tok-in-keyring-123");

  KeychainCredentialStore fresh(service);
  run(fresh.load({"accountToken", "githubToken"}));
  EXPECT_EQ(fresh.get("accountToken"), QString("tok-in-keyring-123"));
  EXPECT_EQ(fresh.get("githubToken"), std::nullopt);

  // After this, another store on the same service must load nothing, which shows the old token
  // left the keyring and not just this store's memory.
  ASSERT_TRUE(run(fresh.set("accountToken", "")));
  KeychainCredentialStore after(service);
  run(after.load({"accountToken"}));
  EXPECT_EQ(after.get("accountToken"), std::nullopt);
}

// Run as a child process without a session bus by the test below.
VELMORA_TEST_CHILD(KeychainWithoutBus) {
  KeychainCredentialStore store(uniqueService());
  EXPECT_FALSE(run(store.set("accountToken", "tok-nowhere-456")));
  EXPECT_EQ(store.get("accountToken"), QString("tok-nowhere-456"));  // this process can still use it
  KeychainCredentialStore fresh(uniqueService());
  run(fresh.load({"accountToken"}));
  EXPECT_EQ(fresh.get("accountToken"), std::nullopt);
}

TEST(KeychainCredentialStore, WithoutAKeyringNothingLandsInTheClear) {
  QTemporaryDir home;
  // The bus address names a socket that does not exist, and the home and XDG folders lie under
  // `home`, so a fallback file written there would be found by the search below.
  const testing_support::ChildResult child = testing_support::runChild(
      "KeychainWithoutBus", testing_support::envWith({
                                {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-bus")},
                                {"HOME", home.path()},
                                {"XDG_CONFIG_HOME", home.filePath(".config")},
                                {"XDG_DATA_HOME", home.filePath(".local/share")},
                                {"XDG_RUNTIME_DIR", home.path()},
                            }));
  const QByteArray& out = child.output;
  EXPECT_TRUE(child.ok()) << out.toStdString();
  // A gtest run that matches no test can also succeed, so the count proves the child did its work.
  EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
  EXPECT_EQ(filesHolding(home.path(), "tok-nowhere-456"), QStringList());
}

TEST(CredentialStore, ItsValuesNeverReachTheLog) {
  for (const bool available : {true, false}) {
    SCOPED_TRACE(available);
    LogFile file([] { return QString(); });  // never opens: records stay in memory
    AppLog log(file);
    {
      auto store = std::make_unique<MemoryCredentialStore>(available);
      // One value is set before redactIn and one after it, because the log must learn of both.
      run(store->set("githubToken", "stored-before-start"));
      store->redactIn(log);
      log.info("app", "sent stored-before-start");
      run(store->set("accountToken", "set-while-running"));
      log.info("app", "sent set-while-running");
    }
    // The store was destroyed at the brace above, so the log has to hide the value without asking
    // it.
    log.warn("app", "the store is gone; set-while-running stays hidden");
    const QList<LogEntry> entries = log.entries();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].message, "sent [redacted]");
    EXPECT_EQ(entries[1].message, "sent [redacted]");
    EXPECT_EQ(entries[2].message, "the store is gone; [redacted] stays hidden");
  }
}
