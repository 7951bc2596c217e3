#pragma once
// A side bar over a real window model and a temporary folder, with hand-driven timers, and a
// text dump of the explorer's rows to compare against.
#include <QApplication>
#include <QTest>
#include <memory>

#include "../../workbench/workbench_fixture.h"
#include "../../workbench/workspace_fixture.h"
#include "support/event_loop.h"
#include "ui/docks/explorer_tree.h"
#include "ui/docks/explorer_view.h"
#include "ui/docks/sidebar.h"

// One line per row: two blanks per depth, the name, "/" after a folder; "(empty)" for the line
// of an empty folder, "(name field)" for an inline edit's.
inline QString dumpRows(const ExplorerTree& tree) {
  QStringList out;
  for (const ExplorerRow& row : tree.rows()) {
    const QString indent(row.depth * 2, u' ');
    if (row.kind == ExplorerRow::Kind::empty)
      out << indent + "(empty)";
    else if (row.kind == ExplorerRow::Kind::edit)
      out << indent + "(name field)";
    else
      out << indent + row.entry.name + (row.entry.isDir ? "/" : "");
  }
  return out.join(u'\n');
}

struct ExplorerWindow {
  Workbench w;
  AppState& app = *w.app;
  Folder folder;
  QStringList calls;  // what reached the hooks, in order
  std::unique_ptr<Sidebar> sidebar;

  ExplorerWindow() = default;
  // Opens the folder (after the test wrote its files) and shows the side bar.
  void open() {
    testing_support::run(app.openFolderPath(folder.root));
    show();
  }
  void show(QSize size = QSize(300, 600)) {
    SidebarHooks hooks;
    hooks.onOpenFolder = [this] { calls << "openFolder"; };
    hooks.onOpened = [this] { calls << "opened"; };
    hooks.openFile = [this] { calls << "openFile"; };
    hooks.cloneFromGitHub = [this] { calls << "clone"; };
    hooks.openWindow = [this](const std::optional<QString>& path) {
      calls << "window:" + path.value_or("none");
    };
    hooks.startEdit = [this](ExplorerEditKind kind, const QString& in) {
      calls << QString(kind == ExplorerEditKind::newFile ? "newFile:" : "newFolder:") + in;
    };
    hooks.onMenu = [this](const FsEntry& entry, QPoint) { calls << "menu:" + entry.path; };
    hooks.timers = w.timers.factory();
    sidebar = std::make_unique<Sidebar>(app, SideView::explorer, std::move(hooks));
    sidebar->resize(size);
    sidebar->show();
    settle();
  }
  Explorer& explorer() const { return *sidebar->explorer(); }
  ExplorerTree& tree() const { return *explorer().tree(); }
  void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  }
  int row(const QString& name) const {
    const auto& rows = tree().rows();
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].kind == ExplorerRow::Kind::entry && rows[i].entry.name == name) return int(i);
    return -1;
  }
  // Clicks a row and waits until the model has done what the click asked.
  void click(const QString& name) {
    const int at = row(name);
    ASSERT_GE(at, 0) << name.toStdString();
    QTest::mouseClick(tree().viewport(), Qt::LeftButton, {}, tree().rowRect(at).center());
  }
  bool waitFor(const std::function<bool()>& pred) {
    return testing_support::waitUntil([&] {
      settle();
      return pred();
    });
  }
};
