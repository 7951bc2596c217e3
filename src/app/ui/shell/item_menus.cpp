/*
 * Builds the context menus for tabs, terminals and code editors, and the extension rows that go
 * with them. The show functions turn a global point into a window point and open what the entry
 * builders return; a tab that belongs to a terminal session is routed to the terminal menu.
 * Labels, enabled states and lists of ids are fixed when the menu is built, whereas the actions
 * run later and therefore capture copies of ids and paths, plus pointers to the app state and
 * host. Optional hooks supply what the host cannot, and a missing hook leads to a fallback, a
 * disabled row or no row.
 */
#include "ui/shell/item_menus.h"

#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include "asynckit/async.h"
#include "l10n/l10n.h"
#include "terminal/terminal_manager.h"
#include "ui/kit/glyphs.h"
#include "ui/shell/commands.h"
#include "ui/shell/screen_host.h"
#include "workbench/app_state.h"
#include "workspace/fs.h"

namespace {

MaterialGlyph glyph(const char* name, char32_t codePoint) {
  return MaterialGlyph{QString::fromLatin1(name), codePoint};
}

MenuEntry entry(QString label, std::function<void()> action, std::optional<MaterialGlyph> icon = std::nullopt,
                std::optional<KeyCombo> shortcut = std::nullopt, bool enabled = true) {
  MenuEntry e;
  e.label = std::move(label);
  e.action = std::move(action);
  e.icon = std::move(icon);
  e.shortcut = shortcut;
  e.enabled = enabled;
  return e;
}

// The fields of KeyCombo run key, Ctrl, Shift, Alt, Meta, so this gives a key without Ctrl or
// Meta.
KeyCombo plainKey(Qt::Key key, bool shift = false, bool alt = false) {
  return KeyCombo{key, false, shift, alt, false};
}

// Without the window's own close (which asks about unsaved changes), an item
// closes only when nothing is lost: a dirty file tab stays open.
void closeKeepingUnsaved(AppState& app, const QString& id) {
  // Ownership is tried in order: terminal session, view, then open tab. The first match closes the
  // item and returns.
  if (app.terminals) {
    if (auto session = app.terminals->byItem(id)) {
      app.terminals->close(session);
      return;
    }
  }
  if (ViewIds::isView(id)) {
    app.closeView(id);
    return;
  }
  // closeTab takes a position, so the id is looked up at the moment of closing; positions stored
  // earlier could have shifted.
  for (int i = 0; i < int(app.tabs.size()); ++i)
    if (app.tabs[size_t(i)]->id() == id) {
      app.closeTab(i);
      return;
    }
  // An id that no terminal, view or tab claims is only a layout entry, so it is removed there and
  // the change announced.
  app.layout.remove(id);
  app.layoutChanged();
}

// Returns the window's own close when the hook is set. The fallback holds a guarded pointer, so a
// menu action that outlives the app state does nothing.
std::function<void(const QString&)> closer(AppState& app, const ItemMenuHooks& hooks) {
  if (hooks.closeItem) return hooks.closeItem;
  QPointer<AppState> guard(&app);
  return [guard](const QString& id) {
    if (guard) closeKeepingUnsaved(*guard, id);
  };
}

// Closes the ids from the last to the first, without waiting for any question to be answered.
void closeAll(const std::function<void(const QString&)>& close, QStringList ids) {
  // The index is signed, so the loop ends at -1 and an empty list closes nothing. The list is a
  // copy, unaffected by what closing does to the group.
  for (qsizetype i = ids.size() - 1; i >= 0; --i) close(ids[i]);
}

void runEditorAction(WorkbenchHost* host, const ItemMenuHooks& hooks, const QString& path,
                     EditorAction action) {
  // The hook can address an editor by path, so it takes precedence over the host, which knows only
  // the active one.
  if (hooks.editorAction) {
    hooks.editorAction(path, action);
    return;
  }
  // The host acts on the active file's editor: any other editor is not reached.
  const auto active = host->activeFile();
  if (active && active->path == path) host->editorAction(action);
}

QPoint windowPoint(QWidget* context, QPoint global) {
  // Without a context widget there is no window to map into, and the point stays global.
  return context && context->window() ? context->window()->mapFromGlobal(global) : global;
}

}  // namespace

QString relativeToWorkspace(const AppState& app, const QString& path) {
  return app.fs ? app.fs->relative(path) : path;
}

// Keeps the order in which the entries arrive, which matters because resourceMenuEntries compares
// only neighbouring groups to place dividers.
QList<ResourceMenuItem> resourceMenuItems(const AppState& app, const WorkbenchHost& host, const QString& menu,
                                          const WhenContext& context) {
  QList<ResourceMenuItem> out;
  for (const VsCodeMenuEntry& e : app.vscode.menuItems(menu, whenContextJson(context))) {
    ResourceMenuItem item;
    item.command = e.command.command;
    item.title = e.command.title;
    // Drops the order suffix: "navigation@2" becomes "navigation", a name without "@" stays whole,
    // and a missing group becomes empty.
    item.group = e.item.group.value_or(QString()).section(u'@', 0, 0);
    item.icon = e.command.icon;
    const std::optional<QString>& enablement = e.command.enablement;
    // A missing or blank enablement clause means enabled; otherwise the host evaluates it in the
    // same context as the menu.
    item.enabled = !enablement || enablement->trimmed().isEmpty() || host.whenHolds(*enablement, context);
    out.append(std::move(item));
  }
  return out;
}

QJsonArray resourceCommandArgs(const QString& path, bool withSelection) {
  // VS Code's marshalled form of a URI, which the host makes a Uri again.
  const QJsonObject uri{{"$mid", 1}, {"scheme", "file"}, {"authority", ""}, {"path", path}};
  QJsonArray args{uri};
  // The selection is a nested list after the URI: [uri] without it, [uri, [uri]] with it.
  if (withSelection) args.append(QJsonArray{uri});
  return args;
}

std::vector<MenuEntry> resourceMenuEntries(WorkbenchHost& host, const QList<ResourceMenuItem>& items,
                                           const QString& path, bool withSelection) {
  std::vector<MenuEntry> out;
  WorkbenchHost* h = &host;
  // Built once and copied into each action, so the rows do not depend on the caller's path or item
  // list after the menu is built.
  const QJsonArray args = resourceCommandArgs(path, withSelection);
  for (qsizetype i = 0; i < items.size(); ++i) {
    const ResourceMenuItem& item = items[i];
    // A divider goes in only where the group changes: groups a, a, b give one divider, before b,
    // and none at the top.
    if (i > 0 && item.group != items[i - 1].group) out.push_back(MenuEntry::divider());
    out.push_back(entry(
        item.title, [h, command = item.command, args] { h->runExtensionCommand(command, args); }, std::nullopt,
        extensionKeyOf(host, item.command), item.enabled));
  }
  return out;
}

std::optional<KeyCombo> extensionKeyOf(const WorkbenchHost& host, const QString& command) {
  for (const ExtensionKeybinding& kb : host.extensionKeybindings()) {
    // Chords are skipped because a menu row shows one key combination. The first match is taken
    // without looking at its when clause, so the key is a label and not a promise that it fires
    // now.
    if (kb.command != command || kb.keys.size() != 1) continue;
    const ChordKey& k = kb.keys.first();
    return KeyCombo{Qt::Key(k.key), bool(k.modifiers & Qt::ControlModifier),
                    bool(k.modifiers & Qt::ShiftModifier), bool(k.modifiers & Qt::AltModifier),
                    bool(k.modifiers & Qt::MetaModifier)};
  }
  return std::nullopt;
}

// Assembles the tab menu from the item's group and window. The closing and splitting rows are
// present for every item, disabled where they would have no effect on a lone tab; the window, peer
// and file rows are added only when they apply.
std::vector<MenuEntry> tabMenuEntries(AppState& app, WorkbenchHost& host, const ItemMenuHooks& hooks,
                                      const QString& item) {
  const PaneGroupPtr group = app.layout.groupOf(item);
  // An item that no group holds gives an empty list, which showTabMenu takes as a reason to open
  // nothing.
  if (!group) return {};
  const AppLocalizations& l = AppLocalizations::current();
  // A copy of the group's items as they stand now; the closing rows work from it even if tabs are
  // added while the menu is open.
  const QStringList items = group->items;
  const qsizetype index = items.indexOf(item);
  const PopOutWindowPtr window = app.layout.windowOf(group);
  const bool multi = host.multiWindow();
  const bool several = items.size() >= 2;
  // Null for a tab that is not a file and for an item without a tab; the path rows at the end
  // depend on it.
  const auto* file = dynamic_cast<const FileTab*>(app.tabById(item));
  const auto close = closer(app, hooks);
  AppState* const a = &app;

  // With items a, b, c and the menu on b, others is a, c and after is c. On the last tab, mid
  // starts past the end and after is empty, which disables its row.
  QStringList others = items, after = items.mid(index + 1), saved;
  others.removeAll(item);
  // Views and files with unsaved changes are left out. An item that is neither, such as a tab that
  // is not a file, counts as saved.
  for (const QString& id : items) {
    if (ViewIds::isView(id)) continue;
    const auto* f = dynamic_cast<const FileTab*>(app.tabById(id));
    if (f && f->dirty()) continue;
    saved << id;
  }
  // The group is looked up again when a move runs: the layout may have changed meanwhile.
  const auto moveTo = [a, item](DropEdge edge) {
    // The outer call fixes the edge while the menu is built; this inner function runs on the click
    // and does nothing if the item has left the layout.
    return [a, item, edge] {
      if (const PaneGroupPtr g = a->layout.groupOf(item)) a->moveItem(item, g, edge);
    };
  };

  std::vector<MenuEntry> out = {
      entry(
          l.close(), [close, item] { close(item); }, kit_glyph::close(), menuKey(Qt::Key_W)),
      entry(
          l.closeOthers(), [close, others] { closeAll(close, others); }, std::nullopt, std::nullopt, several),
      entry(
          l.closeToTheRight(), [close, after] { closeAll(close, after); }, std::nullopt, std::nullopt,
          !after.isEmpty()),
      entry(l.closeSaved(), [close, saved] { closeAll(close, saved); }),
      entry(l.closeAll(), [close, items] { closeAll(close, items); }),
      MenuEntry::divider(),
      entry(l.splitRight2(), moveTo(DropEdge::right), glyph("vertical_split", 0xE949), std::nullopt, several),
      entry(l.splitDown2(), moveTo(DropEdge::bottom), glyph("horizontal_split", 0xE947), std::nullopt,
            several),
  };
  if (multi) {
    out.push_back(MenuEntry::divider());
    const bool windowHoldsMore = window && WorkbenchLayout::groupsIn(window->root).size() > 1;
    // Offered from the main window, or from a popped-out one only if something else would stay
    // behind: another group, or another tab in this group. A lone item would just swap one window
    // for another.
    if (!window || windowHoldsMore || several)
      out.push_back(entry(
          l.openInNewWindow2(), [a, item] { a->popOutItem(item); }, glyph("open_in_new", 0xE89E)));
    if (window)
      out.push_back(entry(
          l.moveToMainWindow(),
          [a, item] {
            // A view goes back to its home side; other items name no side and leave the choice to
            // dockItem.
            a->dockItem(item,
                        ViewIds::isView(item) ? std::optional<DockSide>(ViewIds::home(item)) : std::nullopt);
          },
          glyph("move_down", 0xEB61)));
  }
  const QList<PeerWindow> peers = hooks.peers ? hooks.peers() : QList<PeerWindow>();
  // Needs three things: another window to go to, a hook that does the move, and an item for which
  // the app can produce a handoff.
  if (!peers.isEmpty() && hooks.moveToWindow && app.handoffOf(item)) {
    out.push_back(MenuEntry::divider());
    // Each row copies its peer and the hook, since the list of peers is gone by the time a row is
    // clicked.
    for (const PeerWindow& peer : peers)
      out.push_back(entry(
          l.moveToWindow(peer.label.isEmpty() ? l.emptyWindow() : peer.label),
          [move = hooks.moveToWindow, peer, item] { move(peer, item); }, glyph("desktop_windows", 0xE30C)));
  }
  if (file) {
    // The path is copied so that the actions hold no pointer to the tab, which may be closed
    // before they run.
    const QString path = file->path;
    const QString relative = relativeToWorkspace(app, path);
    WorkbenchHost* const h = &host;
    out.push_back(MenuEntry::divider());
    out.push_back(entry(
        l.copyPath(), [path] { AppState::writeClipboard(path); }, kit_glyph::copy()));
    out.push_back(entry(
        l.copyRelativePath(), [relative] { AppState::writeClipboard(relative); }, glyph("copy_all", 0xE2EC)));
    out.push_back(entry(
        l.revealInExplorer(),
        [a, h, path] {
          asynckit::detach(a->reveal(path), QStringLiteral("revealing a file in the explorer"));
          // toggleView would hide an explorer that is already showing, hence the check. The reveal
          // is detached, so this does not wait for it to finish.
          if (!a->isViewShowing(ViewIds::explorer)) h->toggleView(ViewIds::explorer);
        },
        glyph("account_tree", 0xE97A)));
  }
  return out;
}

// Unlike the tab menu, rows that do not apply are left out instead of disabled, because these
// entries are added to the terminal's own menu. A session that no group holds gets no split rows.
std::vector<MenuEntry> terminalMenuExtras(AppState& app, WorkbenchHost& host, const QString& item) {
  const AppLocalizations& l = AppLocalizations::current();
  const PaneGroupPtr group = app.layout.groupOf(item);
  const PopOutWindowPtr window = group ? app.layout.windowOf(group) : nullptr;
  const bool groupHoldsMore = group && group->items.size() > 1;
  AppState* const a = &app;
  std::vector<MenuEntry> out;
  if (groupHoldsMore) {
    const auto moveTo = [a, item](DropEdge edge) {
      return [a, item, edge] {
        // The group is fetched on the click, as the layout may have changed since the menu was
        // built.
        if (const PaneGroupPtr g = a->layout.groupOf(item)) a->moveItem(item, g, edge);
      };
    };
    out.push_back(entry(l.splitRight2(), moveTo(DropEdge::right), glyph("vertical_split", 0xE949)));
    out.push_back(entry(l.splitDown2(), moveTo(DropEdge::bottom), glyph("horizontal_split", 0xE947)));
  }
  const bool windowHoldsMore = window && WorkbenchLayout::groupsIn(window->root).size() > 1;
  // The same rule as for tabs: a terminal alone in its popped-out window has nothing to gain from
  // a new one.
  if (host.multiWindow() && (!window || windowHoldsMore || groupHoldsMore))
    out.push_back(entry(
        l.openInNewWindow2(), [a, item] { a->popOutItem(item); }, glyph("open_in_new", 0xE89E)));
  if (window)
    out.push_back(entry(
        l.moveToMainWindow(), [a, item] { a->dockItem(item, std::nullopt); }, glyph("move_down", 0xEB61)));
  return out;
}

void showTerminalMenu(AppState& app, WorkbenchHost& host, const ItemMenuHooks& hooks, QWidget* context,
                      std::shared_ptr<TerminalSession> session, QPoint position) {
  if (!session) return;
  // Built while session is still held here, because the hook call below moves it away.
  std::vector<MenuEntry> extra = terminalMenuExtras(app, host, session->item());
  const QPoint at = windowPoint(context, position);
  if (hooks.terminalMenu) {
    hooks.terminalMenu(context, std::move(session), at, std::move(extra));
    return;
  }
  // Without the terminal's own menu the window's entries still show.
  showTarnContextMenu(context, at, std::move(extra), app.colors());
}

void showTabMenu(AppState& app, WorkbenchHost& host, const ItemMenuHooks& hooks, QWidget* context,
                 const QString& item, QPoint position) {
  // Terminals are checked first, since their items would otherwise get the ordinary tab entries.
  if (app.terminals) {
    if (auto session = app.terminals->byItem(item)) {
      showTerminalMenu(app, host, hooks, context, std::move(session), position);
      return;
    }
  }
  std::vector<MenuEntry> entries = tabMenuEntries(app, host, hooks, item);
  if (entries.empty()) return;
  showTarnContextMenu(context, windowPoint(context, position), std::move(entries), app.colors());
}

// Builds the rows in fixed blocks: running and language actions, prompts, extension entries, then
// editing and navigation. Language rows stay visible when their service is unavailable and are
// merely disabled, so the layout of the menu stays steady.
std::vector<MenuEntry> editorMenu(AppState& app, WorkbenchHost& host, const ItemMenuHooks& hooks,
                                  const FileTab& tab) {
  const AppLocalizations& l = AppLocalizations::current();
  // Copied from the tab, as are the hooks in the closures below, so that no action refers to a tab
  // or hook set that may be gone when it runs.
  const QString path = tab.path;
  WorkbenchHost* const h = &host;
  // Binds an action to this file now and resolves the editor on the click, through the hook or,
  // failing that, the active file.
  const auto action = [h, hooks, path](EditorAction a) {
    return [h, hooks, path, a] { runEditorAction(h, hooks, path, a); };
  };
  // An unset hook counts as a no, which disables the row instead of calling an empty function.
  const auto ask = [path](const std::function<bool(const QString&)>& f) { return f && f(path); };

  std::vector<MenuEntry> out = {
      entry(
          l.runFile(), [h] { h->run(); }, kit_glyph::play(), plainKey(Qt::Key_F5)),
      entry(
          l.formatDocument(), [h] { h->format(); }, glyph("format_align_left", 0xE236),
          plainKey(Qt::Key_F, true, true)),
      MenuEntry::divider(),
      entry(l.goToDefinition(), action(EditorAction::goToDefinition), glyph("north_east", 0xF1E1),
            plainKey(Qt::Key_F12), ask(hooks.canFindDefinition)),
      entry(l.showHover(), action(EditorAction::showHover), kit_glyph::info(), std::nullopt,
            hooks.languageServersRunning && hooks.languageServersRunning()),
      entry(l.triggerSuggest(), action(EditorAction::triggerSuggest), glyph("auto_awesome", 0xE65F),
            menuKey(Qt::Key_Space), ask(hooks.canComplete)),
      entry(
          l.quickFix(), [h, path] { h->quickFix(path); }, glyph("lightbulb", 0xE0F0), menuKey(Qt::Key_Period),
          host.canCodeAction(path)),
      entry(
          l.renameSymbol(), [h, path] { h->renameSymbol(path); }, glyph("drive_file_rename_outline", 0xE9A2),
          plainKey(Qt::Key_F2), host.canRename(path)),
      entry(
          l.findAllReferences(), [h, path] { h->findReferences(path); }, glyph("manage_search", 0xF02F),
          plainKey(Qt::Key_F12, true), host.canFindReferences(path)),
  };
  // Prompt rows appear only with an open workspace. At most five are listed by name, and the last
  // row opens the page with the rest; with no prompts that row still shows.
  if (app.fs) {
    out.push_back(MenuEntry::divider());
    const QStringList prompts = host.promptNames().mid(0, 5);
    for (const QString& name : prompts)
      out.push_back(entry(
          QStringLiteral("Ask: ") + name, [h, name] { h->runPrompt(name); },
          glyph("chat_bubble_outline", 0xE0CB)));
    out.push_back(entry(
        QStringLiteral("More prompts\u2026"), [h] { h->openPage(PageKind::prompts); },
        glyph("more_horiz", 0xE5D3)));
  }
  if (hooks.editorContextItems) {
    // One context serves both the hook that picks the items and the enablement clauses, so the two
    // judge the same state.
    const WhenContext context = whenContext(host, true);
    const QList<ExtensionMenuItem> items = hooks.editorContextItems(context);
    // The divider waits for the list, so that an empty one does not leave two dividers in a row.
    if (!items.isEmpty()) out.push_back(MenuEntry::divider());
    // As VS Code runs them: with the editor's file as the first argument.
    const QJsonArray args = resourceCommandArgs(path, false);
    for (const ExtensionMenuItem& item : items) {
      // Enablement decides only whether the row can be clicked; an item whose clause fails is
      // still listed.
      const bool enabled = !item.enablement || item.enablement->trimmed().isEmpty() ||
                           host.whenHolds(*item.enablement, context);
      out.push_back(entry(
          item.title, [h, command = item.command, args] { h->runExtensionCommand(command, args); }, std::nullopt,
          extensionKeyOf(host, item.command), enabled));
    }
  }
  // From here on the rows depend on neither hooks nor workspace and are present in every editor
  // menu.
  out.push_back(MenuEntry::divider());
  out.push_back(entry(
      l.toggleLineComment(), [h] { h->editLines(LineEdit::toggleComment); }, glyph("code", 0xE86F),
      menuKey(Qt::Key_Slash)));
  out.push_back(entry(
      l.find(), [h] { h->setFindOpen(true); }, kit_glyph::search(), menuKey(Qt::Key_F)));
  // Go to line and the command palette open the same palette; the leading ":" or ">" is what tells
  // them apart.
  out.push_back(entry(
      l.goToLine3(), [h] { h->palette(QStringLiteral(":")); }, glyph("format_list_numbered", 0xE242),
      menuKey(Qt::Key_G)));
  out.push_back(MenuEntry::divider());
  out.push_back(entry(
      l.commandPalette(), [h] { h->palette(QStringLiteral(">")); }, glyph("keyboard_command_key", 0xEAE7),
      menuKey(Qt::Key_P, false, true)));
  return out;
}
