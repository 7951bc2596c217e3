// Explorer rows dragged with the mouse: into folders of the tree, and onto pane groups.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>

#include "explorer_support.h"
#include "ui/docks/pane_drag.h"
#include "ui/docks/pane_group_view.h"
#include "ui/docks/pane_tree_view.h"

namespace {

// Sends a mouse event to a widget at a global point, as the window system would.
void send(QWidget* to, QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
  // The local position is mapped from the global one, so a point beyond the receiving widget gives
  // a local position outside its rect. That lets a drag go on being sent to the tree after the
  // pointer has left it. A move names no changing button and reports the held ones in `buttons`.
  QMouseEvent e(type, QPointF(to->mapFromGlobal(global)), QPointF(global),
                type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(to, &e);
}

// Sets an explorer and a separate editor pane tree side by side over the same app. `editor` is
// declared last so that it is destroyed first, before the host and the app it was built from.
struct ExplorerDragTest : ::testing::Test {
  ExplorerWindow x;
  PaneHost host;
  std::unique_ptr<PaneTreeView> editor;

  void SetUp() override {
    x.folder.write("top.txt", "t");
    x.folder.write("b/y.c", "y");
    x.folder.write("c/z.c", "z");
    x.open();
    host.app = &x.app;
    host.exists = [this](const QString& item) { return x.app.tabById(item) != nullptr; };
    // A label with the item's id stands in for real content, so a drop is judged by the layout
    // alone.
    host.body = [](const QString& item, const PaneGroupPtr&) -> QWidget* { return new QLabel(item); };
    editor = std::make_unique<PaneTreeView>(host, x.app, [this] { return x.app.layout.editor; });
    editor->resize(600, 400);
    // The gap keeps the editor clear of the tree, so a drop point in one never lies over the
    // other.
    editor->move(x.sidebar->geometry().right() + 50, x.sidebar->y());
    editor->show();
    x.settle();
  }
  QPoint rowCentre(const QString& name) {
    const int at = x.row(name);
    EXPECT_GE(at, 0) << name.toStdString();
    return x.tree().viewport()->mapToGlobal(x.tree().rowRect(at).center());
  }
  // `fx` and `fy` are fractions of the group's body: 0.5 and 0.5 on a 600 by 300 body give the
  // offset (300, 150), its centre.
  QPoint editorBody(double fx, double fy) {
    PaneGroupView* g = editor->groupView(x.app.layout.editorGroups().first()->id);
    const QRect body = g->bodyRect();
    return g->mapToGlobal(body.topLeft() + QPoint(int(body.width() * fx), int(body.height() * fy)));
  }
  // Presses a row, drags it to a point (checking `during` there) and lets go.
  void dragRow(const QString& name, QPoint to, const std::function<void()>& during = nullptr) {
    QWidget* vp = x.tree().viewport();
    const QPoint from = rowCentre(name);
    send(vp, QEvent::MouseButtonPress, from, Qt::LeftButton);
    // The first move goes two pixels past the slop so that it starts the drag; the second one then
    // carries it to the target.
    send(vp, QEvent::MouseMove, from + QPoint(0, ExplorerTree::kLongPressSlop + 2), Qt::LeftButton);
    ASSERT_TRUE(DragController::current().paneDragging()) << name.toStdString();
    send(vp, QEvent::MouseMove, to, Qt::LeftButton);
    // Must run before the release, because the drop target is cleared once the drag has ended.
    if (during) during();
    send(vp, QEvent::MouseButtonRelease, to, Qt::NoButton);
    x.settle();
  }
};

TEST_F(ExplorerDragTest, AFileRowDraggedOntoAFolderRowMovesIntoIt) {
  dragRow("top.txt", rowCentre("b"), [&] { EXPECT_EQ(x.tree().dropTarget(), x.folder.path("b")); });
  ASSERT_TRUE(x.waitFor([&] { return QFileInfo::exists(x.folder.path("b/top.txt")); }));
  EXPECT_EQ(x.tree().dropTarget(), std::nullopt);
  EXPECT_TRUE(x.calls.isEmpty()) << "the drag neither opened the file nor showed a menu: "
                                 << x.calls.join(',').toStdString();
}

TEST_F(ExplorerDragTest, RowsOntoAnEditorGroup) {
  struct Row {
    const char* what;
    QString name;
    bool opens;
  } rows[] = {
      {"a file opens as a tab in the group", "top.txt", true},
      {"a folder is refused by panes", "c", false},
  };
  for (const Row& r : rows) {
    const QString path = x.folder.path(r.name);
    const QString item = QFileInfo(path).isDir() ? "folder:" + path : "file:" + path;
    // `opens` is checked twice: a group is hovered during the drag only for an item it takes, and
    // the layout holds the tab afterwards only in that case.
    dragRow(r.name, editorBody(0.5, 0.5), [&] {
      EXPECT_EQ(DragController::current().hovered() != nullptr, r.opens) << r.what;
    });
    if (r.opens)
      ASSERT_TRUE(x.waitFor([&] { return x.app.layout.editorGroups().first()->items.contains(item); })) << r.what;
    else
      EXPECT_EQ(x.app.layout.groupOf(item), nullptr) << r.what;
  }
}

TEST_F(ExplorerDragTest, TheRootRowDoesNotDrag) {
  QWidget* vp = x.tree().viewport();
  // Row 0 is the root of the tree.
  const QPoint from = vp->mapToGlobal(x.tree().rowRect(0).center());
  send(vp, QEvent::MouseButtonPress, from, Qt::LeftButton);
  send(vp, QEvent::MouseMove, from + QPoint(0, 40), Qt::LeftButton);
  EXPECT_FALSE(DragController::current().paneDragging());
  send(vp, QEvent::MouseButtonRelease, from + QPoint(0, 40), Qt::NoButton);
}

}  // namespace
