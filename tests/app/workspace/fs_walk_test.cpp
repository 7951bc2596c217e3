/*
 * Checks that a recursive listing still in progress keeps its file system alive. The stub answers
 * from a table after one turn of the event loop, so the test can drop its own pointer while the
 * walk is suspended.
 */
#include <gtest/gtest.h>

#include <QHash>
#include <memory>

#include "asynckit/async.h"
#include "support/event_loop.h"
#include "workspace/fs.h"

using testing_support::run;

namespace {
// A file system whose listings arrive in a later loop turn, as a remote one's would.
class LateFs : public WorkspaceFs {
 public:
  QHash<QString, QList<FsEntry>> dirs;
  QString id() const override { return QStringLiteral("late"); }
  QString label() const override { return id(); }
  QString root() const override { return QStringLiteral("/"); }
  bool isScratch() const override { return false; }
  QCoro::Task<QList<FsEntry>> doList(QString dir) override {
    co_await asynckit::nextLoopTurn();
    co_return dirs.value(dir);
  }
  QCoro::Task<QString> doReadText(QString) override { co_return {}; }
  QCoro::Task<void> doWriteText(QString, QString) override { co_return; }
  QCoro::Task<QByteArray> doReadBytes(QString) override { co_return {}; }
  QCoro::Task<void> doWriteBytes(QString, QByteArray) override { co_return; }
  QCoro::Task<bool> doExists(QString) override { co_return false; }
  QCoro::Task<void> doCreateDir(QString) override { co_return; }
  QCoro::Task<void> doRename(QString, QString) override { co_return; }
  QCoro::Task<void> doDelete(QString) override { co_return; }
};
}  // namespace

TEST(WorkspaceFsWalk, KeepsTheFileSystemAliveWhileItsOwnerLetsGo) {
  auto fs = std::make_shared<LateFs>();
  fs->dirs.insert("/", {{"/src", "src", true}, {"/a.txt", "a.txt", false}});
  fs->dirs.insert("/src", {{"/src/b.txt", "b.txt", false}});
  std::weak_ptr<LateFs> watch = fs;
  auto walking = fs->allFiles();
  // The walk is suspended in its first doList here, so from now on the object lives only if the
  // walk itself holds it.
  fs.reset();
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(run(std::move(walking)), QStringList({"/src/b.txt", "/a.txt"}));
  EXPECT_TRUE(watch.expired());
}
