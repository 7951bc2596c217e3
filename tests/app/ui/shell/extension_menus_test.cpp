// A ported VS Code extension's menus over a file or folder: "editor/title" in the editor's header
// (its "navigation" group as buttons, the rest in the title's layout menu) and "explorer/context"
// in the explorer's entry menu, each under its when clause, run with the resource's URI.
#include <gtest/gtest.h>

#include "screen_fixture.h"
#include "support/workbench/host_packages.h"
#include "ui/docks/explorer_view.h"
#include "ui/docks/pane_header.h"
#include "ui/kit/buttons.h"
#include "ui/kit/menus.h"

namespace {

const QString kMenus = QStringLiteral(R"({"id":"acme.menus","name":"Menus","vscode":{
  "activationEvents":["*"],
  "commands":[{"command":"m.run","title":"Run Here","icon":"play"},{"command":"m.plain","title":"Plain Title"},
              {"command":"m.more","title":"More Thing"},{"command":"m.off","title":"Off Thing","enablement":"acme.never"},
              {"command":"m.file","title":"File Thing"},{"command":"m.folder","title":"Folder Thing"}],
  "menus":{"editor/title":[{"command":"m.run","group":"navigation@1","when":"resourceExtname == .py"},
                           {"command":"m.plain","group":"navigation@2","when":"resourceFilename == a.py"},
                           {"command":"m.more","group":"1_more","when":"resourceExtname == .py"},
                           {"command":"m.off","group":"2_off"}],
           "explorer/context":[{"command":"m.file","group":"7_acme","when":"!explorerResourceIsFolder && resourceExtname == .py"},
                               {"command":"m.folder","group":"8_acme","when":"explorerResourceIsFolder"}]}}})");

QStringList tooltips(const QList<QWidget*>& widgets) {
  QStringList out;
  for (QWidget* w : widgets)
    if (auto* b = qobject_cast<TarnIconButton*>(w)) out << b->params().tooltip;
  return out;
}

QStringList labels(const std::vector<MenuEntry>& entries) {
  QStringList out;
  for (const MenuEntry& e : entries) out << (e.isDivider() ? QStringLiteral("-") : e.label);
  return out;
}

PaneHeader* editorHeader(Workbench& screen) {
  for (PaneHeader* h : screen.findChildren<PaneHeader*>())
    if (h->isVisible() && !h->actions().isEmpty() && h->height() == PaneHeader::kEditorHeight) return h;
  return nullptr;
}

struct MenusWindow : ScreenWindow {
  MenusWindow() {
    loadPackages(host, {TestPackage{kMenus}});
    openFolder({{"b.txt", "b"}, {"sub/c.py", "c"}, {"a.py", "a"}});
  }
  // What the host was asked to run: the command and its arguments.
  QString ran() const {
    return lsp.vscodeCommands.isEmpty() ? QString()
                                        : lsp.vscodeCommands.last().command + u' ' + writeJson(lsp.vscodeCommands.last().arguments);
  }
  QString uri(const QString& name) const {
    return QStringLiteral(R"({"$mid":1,"authority":"","path":"%1","scheme":"file"})").arg(path(name));
  }
};

TEST(ExtensionMenus, EditorTitleEntriesStandInTheHeaderAndItsMenu) {
  MenusWindow win;
  Workbench& screen = win.show(1280, 720);
  PaneHeader* header = nullptr;
  ASSERT_TRUE(testing_support::waitUntil([&] {
    win.settle();
    return (header = editorHeader(screen)) && tooltips(header->actions()).contains("Run Here");
  }));
  // The navigation group in its order, before the header's own buttons; only where its clause holds.
  EXPECT_EQ(tooltips(header->actions()).mid(0, 3), (QStringList{"Run Here", "Plain Title", "Format document (Shift+Alt+F)"}));
  for (QWidget* w : header->actions())
    if (auto* b = qobject_cast<TarnIconButton*>(w); b && b->params().tooltip == "Run Here")
      QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
  ASSERT_TRUE(testing_support::waitUntil([&] { return !win.ran().isEmpty(); }));
  EXPECT_EQ(win.ran(), "m.run [" + win.uri("a.py") + "]");

  // The other groups open first in the title's menu, a divider between groups; a command its
  // enablement turns off stays, greyed.
  QTest::mouseClick(header->layoutButton(), Qt::LeftButton, {}, header->layoutButton()->rect().center());
  ContextMenuPanel* menu = shownMenu();
  ASSERT_NE(menu, nullptr);
  QStringList rows;
  MenuRow* more = nullptr;
  for (MenuRow* row : menu->rowWidgets()) {
    if (!row) continue;
    rows << (row->entry().isDivider() || row->entry().label.isEmpty() ? QStringLiteral("-")
                                                                        : row->entry().label + (row->entry().enabled ? "" : " (off)"));
    if (row->entry().label == "More Thing") more = row;
  }
  EXPECT_EQ(rows.mid(0, 5), (QStringList{"More Thing", "-", "Off Thing (off)", "-", "Split right"}))
      << rows.join('|').toStdString();
  ASSERT_NE(more, nullptr);
  QTest::mouseClick(more, Qt::LeftButton, {}, more->rect().center());
  ASSERT_TRUE(testing_support::waitUntil([&] { return win.ran().startsWith("m.more"); }));
  EXPECT_EQ(win.ran(), "m.more [" + win.uri("a.py") + "]");

  // Another file: its own clauses, its buttons made again.
  win.app->activate(0);
  ASSERT_TRUE(testing_support::waitUntil([&] {
    win.settle();
    return (header = editorHeader(screen)) && !tooltips(header->actions()).contains("Run Here");
  }));
  EXPECT_EQ(tooltips(header->actions()).value(0), "Format document (Shift+Alt+F)");
}

TEST(ExtensionMenus, ExplorerContextEntriesFollowTheEntryAndRunOnItsUri) {
  MenusWindow win;
  Workbench& screen = win.show(1280, 720);
  Explorer* explorer = nullptr;
  ASSERT_TRUE(testing_support::waitUntil([&] {
    win.settle();
    return (explorer = screen.findChild<Explorer*>()) != nullptr;
  }));
  struct Row {
    const char* what;
    FsEntry entry;
    QStringList rows;  // what the menu shows between Copy Relative Path and Rename
    QString command;
  } rows[] = {
      {"a Python file", {win.path("sub/c.py"), "c.py", false}, {"Copy Relative Path", "-", "File Thing", "-", "Rename…"}, "m.file"},
      {"a folder", {win.path("sub"), "sub", true}, {"Copy Relative Path", "-", "Folder Thing", "-", "Rename…"}, "m.folder"},
      {"a file no clause holds for", {win.path("b.txt"), "b.txt", false}, {"Copy Relative Path", "-", "Rename…"}, ""},
  };
  for (const Row& r : rows) {
    const std::vector<MenuEntry> entries = explorer->menuEntries(r.entry, false);
    const QStringList shown = labels(entries);
    const qsizetype at = shown.indexOf("Copy Relative Path");
    ASSERT_GE(at, 0) << r.what;
    EXPECT_EQ(shown.mid(at, r.rows.size()), r.rows) << r.what;
    if (r.command.isEmpty()) continue;
    for (const MenuEntry& e : entries)
      if (!e.isDivider() && e.label == r.rows[2]) e.action();
    ASSERT_TRUE(testing_support::waitUntil([&] { return win.ran().startsWith(r.command); })) << r.what;
    // The resource and the selection it is part of, as VS Code's explorer passes them.
    const QString uri = QStringLiteral(R"({"$mid":1,"authority":"","path":"%1","scheme":"file"})").arg(r.entry.path);
    EXPECT_EQ(win.ran(), r.command + " [" + uri + ",[" + uri + "]]") << r.what;
  }
}

}  // namespace
