#pragma once
// The context menus of the items a window shows: a tab or view of a pane
// group, a terminal session, and a file's code editor. Each is built when it
// opens, from the window's state of that moment.
#include <QJsonArray>
#include <QList>
#include <QPoint>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/kit/menus.h"
#include "ui/shell/workbench_host.h"

class AppState;
class FileTab;
class QWidget;
class TerminalSession;

// The main window of another running Velmora process, as last seen.
struct PeerWindow {
  qint64 pid = 0;
  QString label;  // its folder's name; empty for a window without one
};

// A command an extension contributes to the editor's context menu.
struct ExtensionMenuItem {
  QString command;
  QString title;
  std::optional<QString> enablement;  // none: always enabled
};

// What the menus need of the window that the commands' host does not give.
// An unset hook is a service the window has not got: its rows are left out
// or disabled.
struct ItemMenuHooks {
  // Closes an item as its tab's close button does (asking before dropping unsaved changes).
  std::function<void(const QString& item)> closeItem;
  // The other windows the item can move to, and the move itself.
  std::function<QList<PeerWindow>()> peers;
  std::function<void(const PeerWindow& peer, const QString& item)> moveToWindow;
  // The terminal's own menu at a window point, with the window's entries after its move entry.
  std::function<void(QWidget* context, std::shared_ptr<TerminalSession> session, QPoint position,
                     std::vector<MenuEntry> extra)>
      terminalMenu;
  // Language services of a file beyond the host's.
  std::function<bool(const QString& path)> canFindDefinition;
  std::function<bool(const QString& path)> canComplete;
  std::function<bool()> languageServersRunning;
  // Runs a language action in the editor of the path; false when that editor is not built.
  std::function<bool(const QString& path, EditorAction action)> editorAction;
  // The extensions' entries for the editor's context menu in a context.
  std::function<QList<ExtensionMenuItem>(const WhenContext& context)> editorContextItems;
};

// The tab menu of an item at a global point, in the window of `context` (a
// terminal session gets the terminal menu). Nothing opens for an item that no
// group holds.
void showTabMenu(AppState& app, WorkbenchHost& host, const ItemMenuHooks& hooks, QWidget* context,
                 const QString& item, QPoint position);
// The terminal menu of a session at a global point, in the window of `context`.
void showTerminalMenu(AppState& app, WorkbenchHost& host, const ItemMenuHooks& hooks, QWidget* context,
                      std::shared_ptr<TerminalSession> session, QPoint position);

// The entries each menu shows; the show functions open these.
std::vector<MenuEntry> tabMenuEntries(AppState& app, WorkbenchHost& host, const ItemMenuHooks& hooks,
                                      const QString& item);
std::vector<MenuEntry> terminalMenuExtras(AppState& app, WorkbenchHost& host, const QString& item);
// The entries a file tab's code editor shows after its editing rows.
std::vector<MenuEntry> editorMenu(AppState& app, WorkbenchHost& host, const ItemMenuHooks& hooks,
                                  const FileTab& tab);

// One entry of an extension menu over a file or folder ("editor/title", "explorer/context").
struct ResourceMenuItem {
  QString command;
  QString title;
  QString group;                // without its "@order"; empty for none
  std::optional<QString> icon;  // a codicon name
  bool enabled = true;
};
// The entries of `menu` whose when clause holds in `context`, in their groups' order.
QList<ResourceMenuItem> resourceMenuItems(const AppState& app, const WorkbenchHost& host, const QString& menu,
                                          const WhenContext& context);
// Menu rows of `items`, a divider between groups; each runs its command with `path`'s URI (and,
// for the explorer, the list of the selected ones), as VS Code's window passes them.
std::vector<MenuEntry> resourceMenuEntries(WorkbenchHost& host, const QList<ResourceMenuItem>& items,
                                           const QString& path, bool withSelection);
// The arguments `resourceMenuEntries` runs a command with.
QJsonArray resourceCommandArgs(const QString& path, bool withSelection);

// The key of an extension command: its first keybinding of a single key.
std::optional<KeyCombo> extensionKeyOf(const WorkbenchHost& host, const QString& command);
// The path relative to the open workspace's root; the path itself without a workspace.
QString relativeToWorkspace(const AppState& app, const QString& path);
