/*
 * Feeds a table of id pairs to the shared log and checks the level and message its sink receives
 * for each.
 */
#include "viewloom/log/vlm_log.h"

#include <gtest/gtest.h>

using namespace viewloom;

namespace {

TEST(VlmLog, IdsAreCheckedBeforeTheyAreLogged) {
  struct Record {
    QString level, message;
  };
  QList<Record> records;
  VlmLog& log = VlmLog::instance();
  log.configure(LogParams{true});
  log.setSink([&](const QString& level, const QString&, const QString& message, const QVariantMap&) {
    records << Record{level, message};
  });
  struct Row {
    qint64 realId;
    std::optional<qint64> publicId;
    const char* level;
    const char* message;
  };
  // A negative realId is reported as a native error code only beside a valid publicId, as in -2
  // with 3; beside 0 or no publicId it is an invalid id.
  const Row rows[] = {
      {4, 2, "I", "opened"},
      {-3, 0, "E", "opened: invalid view id (realId, publicId; public ids must be >= 1)"},
      {5, 0, "E", "opened: invalid view id (publicId; public ids must be >= 1)"},
      {-2, 3, "E", "opened: native create returned error code"},
      {-3, std::nullopt, "E", "opened: invalid view id (realId; public ids must be >= 1)"},
  };
  for (const Row& r : rows) {
    records.clear();
    log.ids("create", "opened", r.realId, r.publicId);
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].level, QString::fromLatin1(r.level)) << r.message;
    EXPECT_EQ(records[0].message, QString::fromLatin1(r.message));
  }
  log.configure(LogParams{false});
  records.clear();
  log.ids("create", "opened", 4, 2);
  EXPECT_TRUE(records.isEmpty()) << "off writes nothing";
  // The sink captures the local records by reference and the log outlives this test, so detach it
  // before returning.
  log.setSink({});
}

}  // namespace
