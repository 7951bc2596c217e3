/*
 * Checks that both kinds of file system refuse a path containing a NUL character and change
 * nothing in doing so. A table holds one coroutine per call, and each runs in a newly built
 * workspace whose full content is compared before and after. The paths are chosen so that cutting
 * them at the NUL would give a name on which the call could succeed, which makes a missing check
 * visible.
 */
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <functional>

#include "core/blob_store.h"
#include "support/event_loop.h"
#include "workspace/fs.h"
#include "workspace/fs_io.h"
#include "support/stores/memory_store.h"

using testing_support::failure;
using testing_support::run;

// A path with a NUL in it must never reach the system, which would cut it
// there and act on the file before the NUL.

namespace {

// "keep.txt" holding "keep", "secret.txt" holding "secret" and a folder "d",
// in a real folder or in a scratch workspace.
struct Workspace {
  QTemporaryDir dir;
  std::shared_ptr<WorkspaceFs> fs;
  // Set only for the scratch kind, where it is the same object as fs. It gives access to encode()
  // and putAll(), and being null marks the disk kind.
  std::shared_ptr<MemoryFs> memory;

  explicit Workspace(bool onDisk) {
    if (onDisk) {
      auto io = run(openFolder(dir.path()));
      fs = io;
    } else {
      memory = run(MemoryFs::openIn("nul", std::make_shared<MemoryStore>(), false));
      fs = memory;
    }
    run(fs->writeText(at("keep.txt"), "keep"));
    run(fs->writeText(at("secret.txt"), "secret"));
    run(fs->createDir(at("d")));
  }
  // Joins by the file system's own path rules, so the same rows work for a real folder and for a
  // scratch workspace.
  QString at(const QString& name) const { return fs->paths().join(fs->root(), name); }
  // Every entry with its content, to show that nothing changed.
  QString snapshot() const {
    if (memory) return memory->encode();
    QStringList out;
    // Hidden entries are included, so a leftover temporary file with a leading dot would show as a
    // change.
    QDirIterator it(dir.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QFile f(it.next());
      // An entry that cannot be opened for reading, such as the folder "d", is recorded with "/"
      // in place of content.
      out << it.filePath() + "=" +
                 (f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString("/"));
    }
    // QDirIterator promises no order, so two snapshots are comparable only after sorting.
    out.sort();
    return out.join('\n');
  }
};

// The NUL is added as a QChar because a "\0" inside a plain literal would end the string there.
QString withNul(const QString& before, const QString& after) { return before + QChar(0) + after; }

}  // namespace

// The parameter picks the kind: true for a real folder, false for a scratch workspace.
class NulPath : public ::testing::TestWithParam<bool> {};

TEST_P(NulPath, EveryCallRefusesAPathHoldingANul) {
  struct Row {
    const char* call;
    std::function<QCoro::Task<void>(WorkspaceFs&, const Workspace&)> run;
  };
  // Paths and texts are named before each co_await: GCC 12 mishandles
  // temporaries inside one.
  const Row rows[] = {
      {"list",
       [](WorkspaceFs& fs, const Workspace& w) -> QCoro::Task<void> {
         // Cut at the NUL this is the existing folder "d", which would list without complaint.
         const QString path = withNul(w.at("d"), "/x");
         const QList<FsEntry> entries = co_await fs.list(path);
         // Reached only if the call returned instead of throwing; the message then shows what it
         // gave back.
         ADD_FAILURE() << "listed " << entries.size();
       }},
      {"readText",
       [](WorkspaceFs& fs, const Workspace& w) -> QCoro::Task<void> {
         const QString path = withNul(w.at("secret.txt"), ".md");
         const QString text = co_await fs.readText(path);
         ADD_FAILURE() << "read " << text.toStdString();
       }},
      {"readBytes",
       [](WorkspaceFs& fs, const Workspace& w) -> QCoro::Task<void> {
         const QString path = withNul(w.at("secret.txt"), ".md");
         const QByteArray bytes = co_await fs.readBytes(path);
         ADD_FAILURE() << "read " << bytes.toStdString();
       }},
      {"writeText",
       [](WorkspaceFs& fs, const Workspace& w) -> QCoro::Task<void> {
         const QString path = withNul(w.at("keep.txt"), ".bak"), text = "overwritten";
         co_await fs.writeText(path, text);
       }},
      {"writeBytes",
       [](WorkspaceFs& fs, const Workspace& w) -> QCoro::Task<void> {
         const QString path = withNul(w.at("keep.txt"), ".bak");
         const QByteArray bytes = "overwritten";
         co_await fs.writeBytes(path, bytes);
       }},
      {"exists",
       [](WorkspaceFs& fs, const Workspace& w) -> QCoro::Task<void> {
         // The part before the NUL names an existing file, so a cut path would answer true.
         const QString path = withNul(w.at("keep.txt"), "/junk");
         const bool there = co_await fs.exists(path);
         ADD_FAILURE() << "answered " << there;
       }},
      {"createDir",
       [](WorkspaceFs& fs, const Workspace& w) -> QCoro::Task<void> {
         // "made" does not exist yet: a cut path would create it, and the snapshot would show the
         // new folder.
         const QString path = withNul(w.at("made"), "/junk");
         co_await fs.createDir(path);
       }},
      {"rename from",
       [](WorkspaceFs& fs, const Workspace& w) -> QCoro::Task<void> {
         const QString from = withNul(w.at("keep.txt"), "/junk"), to = w.at("moved.txt");
         co_await fs.rename(from, to);
       }},
      {"rename to",
       [](WorkspaceFs& fs, const Workspace& w) -> QCoro::Task<void> {
         const QString from = w.at("keep.txt"), to = withNul(w.at("moved.txt"), "/junk");
         co_await fs.rename(from, to);
       }},
      {"rename onto itself",
       [](WorkspaceFs& fs, const Workspace& w) -> QCoro::Task<void> {
         // With equal paths a rename has nothing to do, but that shortcut must not come before the
         // check for a NUL.
         const QString path = withNul(w.at("keep.txt"), "/junk");
         co_await fs.rename(path, path);
       }},
      {"delete",
       [](WorkspaceFs& fs, const Workspace& w) -> QCoro::Task<void> {
         const QString path = withNul(w.at("keep.txt"), "/junk");
         co_await fs.delete_(path);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.call);
    Workspace w(GetParam());
    const QString before = w.snapshot();
    // The coroutine keeps references to w and its file system, so it has to finish while w lives;
    // failure() runs it to its end within this statement.
    EXPECT_TRUE(failure(row.run(*w.fs, w)).contains("NUL"));
    EXPECT_EQ(w.snapshot(), before);
  }
}

// The generator replaces the index in the test name, so a failing run reads .../IoFs or
// .../MemoryFs.
INSTANTIATE_TEST_SUITE_P(BothKinds, NulPath, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "IoFs" : "MemoryFs"; });

TEST(NulPaths, OpeningAFolderOrStoringManyFilesRefusesThem) {
  QTemporaryDir dir;
  // Cut at the NUL the path would be the temporary folder, which exists and would open.
  EXPECT_TRUE(failure(openFolder(withNul(dir.path(), "/elsewhere"))).contains("NUL"));

  Workspace w(false);
  const QString before = w.snapshot();
  // The valid file comes first, so storing entries one by one as they are checked would leave
  // /fine.txt behind.
  QList<QPair<QString, QString>> files{{"/fine.txt", "a"}, {withNul("/keep.txt", ".bak"), "b"}};
  EXPECT_TRUE(failure(w.memory->putAll(files)).contains("NUL"));
  EXPECT_EQ(w.snapshot(), before);  // not even the valid one
}
