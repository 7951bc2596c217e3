/*
 * Checks which errors count as permission failures, and that revealing a file asks the desktop's
 * file manager over D-Bus to show it. The second test plays the file manager itself: it exports a
 * fake object under the well-known name on the session bus, calls reveal and compares the URIs the
 * fake collected. The fake lives in the test's own process, so the event loop has to turn for the
 * call to reach it.
 */
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>
#include <stdexcept>
#include <system_error>

#include "platform/permissions.h"
#include "platform/reveal.h"
#include "support/event_loop.h"

using testing_support::run;

TEST(Permissions, RecognisesPermissionFailuresByTheirText) {
  struct Row {
    const char* text;
    bool expected;
  };
  // Case counts: "Permission denied" matches and "permission denied" does not.
  const Row rows[] = {
      {"Cannot open /x: Permission denied", true},
      {"rename failed: Operation not permitted", true},
      {"open /x: EACCES", true},
      {"EPERM: not allowed", true},
      {"missing ENTITLEMENT for folder", true},
      {"cannot open: permission denied", false},
      {"No such file or directory", false},
      {"", false},
  };
  for (const Row& row : rows) EXPECT_EQ(Permissions::isPermissionError(QString(row.text)), row.expected) << row.text;
  EXPECT_TRUE(Permissions::isPermissionError(std::runtime_error("write: Permission denied")));
  EXPECT_TRUE(Permissions::isPermissionError(std::system_error(std::make_error_code(std::errc::permission_denied))));
}

namespace {
// Stands in for the desktop's file manager on the test's session bus.
class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
 public:
  QStringList shown;
 public slots:
  // The slot's name and argument types make up the D-Bus method, so they must stay as the
  // interface defines them, the unused second string included.
  void ShowItems(const QStringList& uris, const QString&) { shown += uris; }
};
}  // namespace

TEST(Reveal, AsksTheFileManagerToShowTheItem) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) GTEST_SKIP() << "needs a session bus (scripts/test starts one)";
  FakeFileManager fake;
  ASSERT_TRUE(bus.registerObject("/org/freedesktop/FileManager1", &fake, QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(bus.registerService("org.freedesktop.FileManager1"));
  QTemporaryDir dir;
  // The space and the # force percent-encoding, as in a%20b%23c.txt; a bare # would start a URL
  // fragment and cut the name short.
  const QString path = dir.filePath("a b#c.txt");
  QFile(path).open(QIODevice::WriteOnly);
  EXPECT_TRUE(run(reveal(path)));
  EXPECT_EQ(fake.shown, QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)});
  EXPECT_EQ(QUrl(fake.shown.value(0)).toLocalFile(), path);
  bus.unregisterService("org.freedesktop.FileManager1");
  bus.unregisterObject("/org/freedesktop/FileManager1");
}

#include "platform_test.moc"
