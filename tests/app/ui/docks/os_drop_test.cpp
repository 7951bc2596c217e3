// Files dropped from the system: finding the zone, building the items, and what groups and the
// explorer do with them.
#include "ui/docks/os_drop.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QLabel>

#include "explorer_support.h"
#include "support/event_loop.h"
#include "ui/docks/pane_drag.h"
#include "ui/docks/pane_group_view.h"
#include "ui/docks/pane_tree_view.h"
#include "ui/kit/buttons.h"
#include "ui/kit/dialog_frame.h"

using testing_support::run;

namespace {

// The four events as the program's drop plug-in sends them.
class FakeDropSource : public QObject {
  Q_OBJECT
 signals:
  // The window comes with each signal, so one source can report drags over several windows and a
  // listener has to compare it with its own.
  void dragEntered(QObject* window, const QPointF& windowPosition);
  void dragMoved(QObject* window, const QPointF& windowPosition);
  void dragLeft(QObject* window);
  void filesDropped(QObject* window, const QVariantList& things, const QPointF& windowPosition);
};

// A 300 by 200 window filled by the outer zone, with the inner zone covering x 100 to 199 and y 50
// to 149. Both zones write what they hear into one list, so a test can check the order between
// them as well as the calls.
struct Zones {
  QWidget window;
  QWidget* outer = new QWidget(&window);
  QWidget* inner = new QWidget(outer);
  QStringList heard;
  bool innerAccepts = true;
  // Declared after the window it points to, so it is destroyed first and never outlives that
  // window.
  OsDropRoot root{&window};
  Zones() {
    window.setGeometry(50, 50, 300, 200);
    outer->setGeometry(0, 0, 300, 200);
    inner->setGeometry(100, 50, 100, 100);
    // Builds the hooks of one zone. Only the inner one gets an accepts hook; the outer leaves it
    // unset, which the tests rely on to mean that it takes any position inside it.
    const auto hooks = [this](const QString& name, bool inner) {
      OsDropZoneHooks h;
      if (inner) h.accepts = [this](QPoint) { return innerAccepts; };
      // A position means the drag is over the zone; nullopt means it has left, was dropped or went
      // elsewhere.
      h.onHover = [this, name](std::optional<QPoint> at) { heard << name + (at ? " over" : " gone"); };
      // This lambda is a plain function that returns a task, not a coroutine. The log entry is
      // written during the call, and the coroutine inside captures nothing, so no suspended frame
      // depends on captures of a lambda that may be gone.
      h.onDrop = [this, name](QList<DroppedItem> items, QPoint) -> QCoro::Task<void> {
        heard << name + " got " + QString::number(items.size());
        return []() -> QCoro::Task<void> { co_return; }();
      };
      return h;
    };
    addOsDropZone(outer, hooks("outer", false));
    addOsDropZone(inner, hooks("inner", true));
    window.show();
    // An ASSERT macro returns from its function with a void expression, which a constructor does
    // not allow, so this is an EXPECT.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, testing_support::kEndStateMs));
  }
};

// One item with bytes and no path, enough for the zones to log "got 1" without touching the disk.
QList<DroppedItem> oneItem() { return droppedItems({{QString(), false, QByteArray("x")}}); }

// The point (150, 100) lies in both zones, so there the answer of the inner one decides; (20, 20)
// lies in the outer alone and (-30, -30) in neither. In each row with a zone, "gone" comes before
// "got": the hover ends before the items are handed over.
TEST(OsDropRoot, InnermostAcceptingZoneTakesHoverAndDrop) {
  struct Row {
    const char* what;
    bool innerAccepts;
    QPointF at;
    QStringList heard;
  } rows[] = {
      {"inside the inner zone", true, {150, 100}, {"inner over", "inner gone", "inner got 1"}},
      {"the inner zone refuses: the outer takes it", false, {150, 100}, {"outer over", "outer gone", "outer got 1"}},
      {"outside the inner zone", true, {20, 20}, {"outer over", "outer gone", "outer got 1"}},
      {"outside every zone", true, {-30, -30}, {}},
  };
  for (const Row& r : rows) {
    // Fresh zones for each row, so the list starts empty and no hover is carried over.
    Zones z;
    z.innerAccepts = r.innerAccepts;
    z.root.hover(r.at);
    run(z.root.drop(oneItem(), r.at));
    EXPECT_EQ(z.heard, r.heard) << r.what;
    // Holds for the row outside every zone too, where no zone was ever current.
    EXPECT_EQ(z.root.currentZone(), nullptr) << r.what;
  }
}

// Drives the root through the signals instead of calling hover(), so the window check in the
// listener is covered as well.
TEST(OsDropRoot, TheOldZoneHearsItIsGoneBeforeTheNewOneHearsAPosition) {
  Zones z;
  FakeDropSource source;
  z.root.listenTo(&source);
  QWidget other;
  emit source.dragEntered(&z.window, QPointF(150, 100));
  emit source.dragMoved(&other, QPointF(20, 20));  // another window's drag: not ours
  emit source.dragMoved(&z.window, QPointF(150, 110));
  emit source.dragMoved(&z.window, QPointF(20, 20));
  emit source.dragLeft(&z.window);
  // Entering and the move to (150, 110) both fall in the inner zone, which gives two "inner over"
  // with no "gone" between them. The move to (20, 20) changes the zone, so the inner one is told
  // first, then the outer.
  EXPECT_EQ(z.heard, (QStringList{"inner over", "inner over", "inner gone", "outer over", "outer gone"}));
  z.heard.clear();
  // An empty drop only clears the hover.
  emit source.dragMoved(&z.window, QPointF(20, 20));
  // Neither "got 0" nor any other drop entry may appear: the drop hook is not called for an empty
  // list.
  run(z.root.drop({}, QPointF(20, 20)));
  EXPECT_EQ(z.heard, (QStringList{"outer over", "outer gone"}));
}

TEST(OsDropRoot, AZoneUnmountedDuringTheDragHearsNothing) {
  Zones z;
  z.root.hover(QPointF(150, 100));
  // The widget takes itself out of its parent when deleted, so the window does not delete it
  // again. The root still had it as the current zone and must forget it, or the next hover would
  // call into a dead widget.
  delete z.inner;
  z.root.hover(QPointF(20, 20));
  EXPECT_EQ(z.heard, (QStringList{"inner over", "outer over"}));
}

// All rows go through one call, so the test also shows that items come back in the order given. A
// folder is recognised from the disk even when its flag is false, and a name that cannot be taken
// from the path becomes "file".
TEST(DroppedItems, NamesFoldersAndBytesInTheSystemsOrder) {
  Folder outside;
  outside.write("r\u00e9sum\u00e9 final.txt", "cv");
  outside.write("dir/inner.txt", "i");
  struct Row {
    const char* what;
    OsDroppedThing thing;
    // Nullopt is expected where the thing had no path; otherwise the path is kept as given,
    // including a closing slash or "..".
    std::optional<QString> path;
    QString name;
    bool folder;
    QByteArray bytes;
  } rows[] = {
      {"a file with blanks and accents", {outside.path("r\u00e9sum\u00e9 final.txt"), false, {}},
       outside.path("r\u00e9sum\u00e9 final.txt"), "r\u00e9sum\u00e9 final.txt", false, "cv"},
      {"a folder the system did not flag", {outside.path("dir"), false, {}}, outside.path("dir"), "dir", true, {}},
      {"a folder path ending in a slash", {outside.path("dir/"), false, {}}, outside.path("dir/"), "dir", true, {}},
      {"a link without a path", {QString(), false, "https://example.org/a"}, std::nullopt, "file", false,
       "https://example.org/a"},
      {"a path ending in ..", {outside.path("dir/.."), false, {}}, outside.path("dir/.."), "file", true, {}},
  };
  QList<OsDroppedThing> things;
  for (const Row& r : rows) things.append(r.thing);
  const QList<DroppedItem> items = droppedItems(things);
  // Stops here on a wrong count, since the loop below indexes the items by row.
  ASSERT_EQ(items.size(), int(std::size(rows)));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    EXPECT_EQ(items[i].sourcePath, r.path) << r.what;
    EXPECT_EQ(items[i].name, r.name) << r.what;
    EXPECT_EQ(items[i].isDir, r.folder) << r.what;
    // Folders have no bytes to compare. For a file with a path the bytes come from the disk, for
    // the link they are the ones it was dropped with.
    if (!r.folder) EXPECT_EQ(run(items[i].bytes()), r.bytes) << r.what;
  }
  // Each map leaves out a key that the other has, so the reader must cope with a missing "bytes"
  // as well as a missing "isDir".
  const QVariantList reported{QVariantMap{{"path", "/a"}, {"isDir", true}},
                              QVariantMap{{"path", ""}, {"bytes", QByteArray("b")}}};
  const QList<OsDroppedThing> read = osDroppedThings(reported);
  ASSERT_EQ(read.size(), 2);
  EXPECT_EQ(read[0].path, "/a");
  EXPECT_TRUE(read[0].isDir);
  EXPECT_EQ(read[1].bytes, "b");
}

// A window model over a folder (or a scratch workspace) with its editor area on screen.
struct GroupDrops : ::testing::Test {
  // Members are destroyed from the last to the first: the drop root goes before the editor it
  // points to, and the editor before the app and host it was built from.
  ExplorerWindow x;
  PaneHost host;
  QStringList windowsOpened;
  std::unique_ptr<PaneTreeView> editor;
  std::unique_ptr<OsDropRoot> root;

  // Called once the test has opened its workspace, if it needs one, and before firstGroup(),
  // bodyAt() or root are used, since those need the editor built here.
  void showEditor() {
    host.app = &x.app;
    host.exists = [this](const QString& item) { return x.app.tabById(item) != nullptr; };
    host.body = [](const QString& item, const PaneGroupPtr&) -> QWidget* { return new QLabel(item); };
    host.openWindow = [this](const QString& folder) { windowsOpened << folder; };
    // The view gets a function and not the layout itself, so it can ask for the current one after
    // a drop has split a group.
    editor = std::make_unique<PaneTreeView>(host, x.app, [this] { return x.app.layout.editor; });
    editor->resize(800, 500);
    editor->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get(), testing_support::kEndStateMs));
    root = std::make_unique<OsDropRoot>(editor.get());
    x.settle();
  }
  PaneGroupView* firstGroup() { return editor->groupView(x.app.layout.editorGroups().first()->id); }
  // Turns fractions of the group's body into a position in the editor, which is the widget the
  // root was built on. With a body 400 px wide, fx 0.9 lands 360 px from its left edge.
  QPointF bodyAt(PaneGroupView* g, double fx, double fy) {
    const QRect body = g->bodyRect();
    return QPointF(g->mapTo(editor.get(), body.topLeft() + QPoint(int(body.width() * fx), int(body.height() * fy))));
  }
};

// At 0.9 of the width the drop asks for a split to the right. The first file makes the new group
// and the second must join it instead of splitting again.
TEST_F(GroupDrops, TwoFilesOnTheRightQuarterSplitOnceAndStayTogether) {
  Folder outside;
  outside.write("one.txt", "1");
  outside.write("two.txt", "2");
  x.folder.write("keep.txt", "k");
  x.open();
  run(x.app.openFile(x.folder.path("keep.txt")));
  showEditor();
  PaneGroupView* g = firstGroup();
  const QPointF at = bodyAt(g, 0.9, 0.5);
  root->hover(at);
  EXPECT_EQ(g->fileZone(), DropEdge::right);
  EXPECT_TRUE(g->preview()->isVisible()) << "the file zone shows in the preview";
  run(root->drop(droppedItems({{outside.path("one.txt"), false, {}}, {outside.path("two.txt"), false, {}}}), at));
  x.settle();
  // The drop ends the hover, so the group no longer marks a zone.
  EXPECT_EQ(g->fileZone(), std::nullopt);
  const auto groups = x.app.layout.editorGroups();
  ASSERT_EQ(groups.size(), 2);
  EXPECT_EQ(groups[0]->items, QStringList{"file:" + x.folder.path("keep.txt")});
  // Outside the workspace, the files open where they lie.
  EXPECT_EQ(groups[1]->items, (QStringList{"file:" + outside.path("one.txt"), "file:" + outside.path("two.txt")}));
}

// The hook only records the folder, so the test can tell a request for a new window from a change
// of this one: the root of the open workspace has to stay.
TEST_F(GroupDrops, AFolderOpensANewWindowWhileAFolderIsOpen) {
  Folder other;
  other.write("f.txt", "f");
  x.open();
  showEditor();
  run(root->drop(droppedItems({{other.root, false, {}}}), bodyAt(firstGroup(), 0.5, 0.5)));
  EXPECT_EQ(windowsOpened, QStringList{other.root});
  EXPECT_EQ(x.app.fs->root(), x.folder.root);
}

TEST_F(GroupDrops, WithoutAWorkspaceAFolderOpensInThisWindow) {
  showEditor();
  run(root->drop(droppedItems({{x.folder.root, false, {}}}), bodyAt(firstGroup(), 0.5, 0.5)));
  // No workspace was opened before the drop, so this file system can only come from it; the
  // assertion guards the next line, which uses it.
  ASSERT_TRUE(x.app.fs);
  EXPECT_EQ(x.app.fs->root(), x.folder.root);
  EXPECT_TRUE(windowsOpened.isEmpty());
}

TEST_F(GroupDrops, AScratchWorkspaceImportsTheFileIntoItsRootAndOpensTheCopy) {
  Folder outside;
  outside.write("notes.md", "# hi");
  run(x.app.openWorkspace(scratchWith("drop", {})));
  showEditor();
  run(root->drop(droppedItems({{outside.path("notes.md"), false, {}}, {outside.path("missing.md"), false, {}}}),
                 bodyAt(firstGroup(), 0.5, 0.5)));
  x.settle();
  // Paths in the scratch workspace start at its own root, so the imported copy is /notes.md and
  // its tab is named after that, not after the place it came from.
  EXPECT_EQ(run(x.app.fs->readText("/notes.md")), "# hi");
  EXPECT_EQ(x.app.layout.editorGroups().first()->items, QStringList{"file:/notes.md"})
      << "the missing file is skipped";
}

// The open dialog of the window: its title, and its button of that label.
TarnDialog* openDialog(QWidget* window) {
  // A closed dialog can still be a child of the window until it is deleted, so only a visible one
  // counts.
  for (TarnDialog* d : window->findChildren<TarnDialog*>())
    if (d->isVisible()) return d;
  return nullptr;
}
TarnButton* buttonOf(TarnDialog* dialog, const QString& label) {
  for (TarnButton* b : dialog->findChildren<TarnButton*>())
    if (b->isVisible() && b->params().label == label) return b;
  return nullptr;
}

TEST_F(GroupDrops, ManyFilesAskFirstWithTheirCount) {
  Folder outside;
  QList<OsDroppedThing> many;
  for (int i = 0; i < 25; ++i) {
    outside.write(QStringLiteral("f%1.txt").arg(i), "x");
    many.append({outside.path(QStringLiteral("f%1.txt").arg(i)), false, {}});
  }
  outside.write("dir/inner.txt", "i");
  // Taken from the constant, so the row stays exactly on the bound when the bound changes, as long
  // as it is below 25.
  const QList<OsDroppedThing> fewFiles = many.mid(0, kDropFilesWithoutAsking);
  QList<OsDroppedThing> fewFilesAndAFolder = fewFiles;
  // One thing more than the bound but no more files than it, so no question may come; the folder
  // goes to a new window.
  fewFilesAndAFolder.append({outside.path("dir"), false, {}});
  struct Row {
    const char* what;
    QList<OsDroppedThing> things;
    std::optional<QString> answer;  // the button pressed; none: no question comes
    int tabs;
    QStringList windows;
  } rows[] = {
      {"25 files, then Open", many, "Open", 25, {}},
      {"25 files, then Cancel", many, "Cancel", 0, {}},
      {"as many files as the bound", fewFiles, std::nullopt, kDropFilesWithoutAsking, {}},
      {"a folder is not counted", fewFilesAndAFolder, std::nullopt, kDropFilesWithoutAsking, {outside.path("dir")}},
  };
  x.open();
  showEditor();
  for (const Row& r : rows) {
    // The rows share one window, so the record is emptied before each of them.
    windowsOpened.clear();
    // A QCoro task starts running when it is called. It is kept here and not waited for, because
    // it cannot finish before the dialog is answered below.
    QCoro::Task<void> dropping = root->drop(droppedItems(r.things), bodyAt(firstGroup(), 0.5, 0.5));
    if (r.answer) {
      TarnDialog* dialog = nullptr;
      ASSERT_TRUE(x.waitFor([&] { return (dialog = openDialog(editor.get())) != nullptr; })) << r.what;
      // Dialog text comes wrapped for its line height.
      EXPECT_TRUE(dialog->titleLabel()->text().contains(QStringLiteral(">Open %1 files?<").arg(r.things.size())))
          << r.what << ": " << dialog->titleLabel()->text().toStdString();
      EXPECT_TRUE(x.app.tabs.empty()) << r.what << ": nothing opens before the answer";
      TarnButton* button = buttonOf(dialog, *r.answer);
      ASSERT_NE(button, nullptr) << r.what;
      QTest::mouseClick(button, Qt::LeftButton);
    }
    // Waits for the rest of the drop: after the answer, or at once in the rows without a question.
    run(std::move(dropping));
    x.settle();
    EXPECT_EQ(int(x.app.tabs.size()), r.tabs) << r.what;
    EXPECT_EQ(windowsOpened, r.windows) << r.what;
    if (!r.answer) EXPECT_EQ(openDialog(editor.get()), nullptr) << r.what;
    while (!x.app.tabs.empty()) x.app.closeTab(0, true);
    // Lets the views catch up with the closed tabs, so the next row counts from zero.
    x.settle();
  }
}

TEST_F(GroupDrops, FilesOnAnExplorerFolderRowAreCopiedIntoIt) {
  Folder outside;
  outside.write("a b.txt", "ab");
  outside.write("\u65e5\u672c.txt", "jp");
  x.folder.write("sub/old.txt", "o");
  x.open();
  // A root of its own over the sidebar; the fixture's editor and root are not built in this test.
  OsDropRoot explorerRoot(x.sidebar.get());
  ExplorerTree& tree = x.tree();
  const int row = x.row("sub");
  ASSERT_GE(row, 0);
  // The row's centre is known in the tree's viewport and has to be mapped to the sidebar, whose
  // coordinates this root expects.
  const QPointF at = QPointF(tree.viewport()->mapTo(x.sidebar.get(), tree.rowRect(row).center()));
  explorerRoot.hover(at);
  EXPECT_EQ(tree.dropTarget(), x.folder.path("sub"));
  run(explorerRoot.drop(
      droppedItems({{outside.path("a b.txt"), false, {}}, {outside.path("\u65e5\u672c.txt"), false, {}}}), at));
  // Waits for the last file in the list; both names, one with a blank and one outside Latin
  // script, must arrive unchanged.
  ASSERT_TRUE(x.waitFor([&] { return QFileInfo::exists(x.folder.path("sub/\u65e5\u672c.txt")); }));
  EXPECT_EQ(x.folder.read("sub/a b.txt"), "ab");
  EXPECT_EQ(tree.dropTarget(), std::nullopt);
}

}  // namespace

#include "os_drop_test.moc"
