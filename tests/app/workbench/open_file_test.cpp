/*
 * Opens files through AppState over a real temporary folder and checks the tab, the caret, the
 * notices and what the language servers are told. openFile makes a file's tab on the first call
 * and shows it again on a later one, and the layout operations open a file that has no tab before
 * placing it. Signals and placing can finish after the call returns, so the tests wait for a
 * condition before they compare.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "support/event_loop.h"
#include "workbench_fixture.h"
#include "workspace/fs_io.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

// A model over a real folder holding a.c ("one\ntwo\nthree").
struct OpenFixture {
  // root comes first so that the folder outlives the window, and app must follow w because it's
  // bound to what w holds.
  QTemporaryDir root;
  Workbench w;
  AppState& app = *w.app;
  QStringList notices;
  OpenFixture() {
    QFile f(root.filePath("a.c"));
    f.open(QIODevice::WriteOnly);
    f.write("one\ntwo\nthree");
    f.close();
    // Set directly, without openWorkspace. The root and path() both go through cleanPath, so paths
    // compare equal as strings.
    app.fs = std::make_shared<IoFs>(QDir::cleanPath(root.path()));
    QObject::connect(&app, &AppState::noticePosted, [this](const Notice& n) { notices << n.text(); });
  }
  QString path(const QString& name) const { return QDir::cleanPath(root.filePath(name)); }
};

TEST(OpenFile, ReadsTheFileOnceAndShowsItsTabAfterwards) {
  OpenFixture f;
  run(f.app.openFile(f.path("a.c")));
  ASSERT_EQ(f.app.tabs.size(), 1u);
  FileTab* tab = f.app.activeFile();
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->controller->text(), "one\ntwo\nthree");
  EXPECT_FALSE(tab->dirty());
  ASSERT_EQ(f.w.lsp.openedFiles.size(), 1);
  EXPECT_EQ(f.w.lsp.openedFiles[0].path, f.path("a.c"));

  // Makes another tab active, so that the second openFile has to switch back to the same tab
  // object without telling the server again.
  f.app.openSettings();
  run(f.app.openFile(f.path("a.c")));
  EXPECT_EQ(f.app.tabs.size(), 2u);
  EXPECT_EQ(f.app.activeFile(), tab);
  EXPECT_EQ(f.w.lsp.openedFiles.size(), 1);
}

TEST(OpenFile, ALinePlacesTheCaretAndIsRevealed) {
  struct Row {
    std::optional<int> line, column;
    qsizetype caret;
  };
  const Row rows[] = {
      {2, std::nullopt, 4},  // column 1
      {2, 3, 6},
      {2, 99, 7},  // clamped to the line's end
      {9, 1, 13},  // past the last line: the end
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << *row.line << ":" << row.column.value_or(0));
    OpenFixture f;
    QList<std::pair<QString, int>> reveals;
    QObject::connect(&f.app, &AppState::revealRequested, [&](const QString& p, int line) {
      reveals.append({p, line});
    });
    run(f.app.openFile(f.path("a.c"), row.line, row.column));
    ASSERT_NE(f.app.activeFile(), nullptr);
    EXPECT_EQ(f.app.activeFile()->controller->selection(), (TextSelection{row.caret, row.caret}));
    ASSERT_TRUE(waitUntil([&] { return !reveals.isEmpty(); }));
    EXPECT_EQ(reveals, (QList<std::pair<QString, int>>{{f.path("a.c"), *row.line}}));
  }
}

TEST(OpenFile, AFailedReadIsToldUnlessQuietAndNothingOpensWithoutAWorkspace) {
  OpenFixture f;
  // The last argument makes this attempt quiet, so of the two failures only the second may post a
  // notice.
  run(f.app.openFile(f.path("missing.c"), std::nullopt, std::nullopt, true));
  run(f.app.openFile(f.path("missing.c")));
  EXPECT_TRUE(f.app.tabs.empty());
  ASSERT_TRUE(waitUntil([&] { return !f.notices.isEmpty(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(f.notices.size(), 1);
  EXPECT_FALSE(f.notices.first().startsWith("Exception"));

  f.app.fs.reset();
  run(f.app.openFile(f.path("a.c")));
  EXPECT_TRUE(f.app.tabs.empty());
}

// A file item dragged from the explorer has no tab yet: it is opened, then placed.
TEST(OpenFile, PlacingAFileWithoutATabOpensItFirst) {
  struct Row {
    const char* what;
    std::function<void(AppState&, const QString&)> place;
    std::function<bool(AppState&, const QString&)> placed;
  };
  const Row rows[] = {
      {"moved beside the editor group",
       [](AppState& app, const QString& id) { app.moveItem(id, app.layout.editorTarget(), DropEdge::right); },
       [](AppState& app, const QString& id) {
         return app.layout.isEditorGroup(app.layout.groupOf(id)) && app.layout.editorGroups().size() == 2;
       }},
      {"docked to the right", [](AppState& app, const QString& id) { app.dockItem(id, DockSide::right); },
       [](AppState& app, const QString& id) {
         return app.layout.sideOf(app.layout.groupOf(id)) == DockSide::right;
       }},
      {"popped out", [](AppState& app, const QString& id) { app.popOutItem(id); },
       [](AppState& app, const QString& id) { return bool(app.layout.windowOf(app.layout.groupOf(id))); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    OpenFixture f;
    const QString id = "file:" + f.path("a.c");
    f.app.openSettings();  // the editor group is not empty
    row.place(f.app, id);
    // place can return before the file is read, so both the tab and its position are awaited.
    // Checking the tab first keeps placed from looking up an item that isn't there yet.
    ASSERT_TRUE(waitUntil([&] { return f.app.tabById(id) && row.placed(f.app, id); }));
    EXPECT_EQ(f.app.activeId, id);
  }
}

}  // namespace
