/*
 * Builds the contents of the File, Edit and View menus from a snapshot of the window. menuBarState
 * reads the model, menuBarMenus adds what the host reports, and together they fix which rows are
 * enabled. The actions keep only a pointer to the host, plus the edit callback for the editing
 * rows, and act on the state they find when clicked. The host must therefore outlive the menus,
 * and the menus have to be built again for labels or enabled flags to follow a change.
 */
#include "ui/shell/menu_bar_menus.h"

#include "asynckit/async.h"
#include "l10n/l10n.h"
#include "state/settings.h"
#include "ui/kit/glyphs.h"
#include "workbench/app_state.h"

// With no focused group, or a focused group that has no active item, focusedItem stays false and
// Open Tab in New Window is disabled.
MenuBarState menuBarState(const AppState& app) {
  MenuBarState s;
  s.activeTab = app.activeTab() != nullptr;
  const PaneGroupPtr focused = app.layout.focusedGroup();
  s.focusedItem = focused && focused->active.has_value();
  return s;
}

namespace {

// Takes the task over by move and does not wait for it, so a menu action returns before the
// setting is written.
void detachSetting(QCoro::Task<void> task) {
  asynckit::detach(std::move(task), QStringLiteral("changing a setting"));
}

// The shortcut is only stored in the entry here. The shell's bindings are listed separately in
// workbenchShortcuts, so a combination changed in one place needs the same change in the other.
// With nullopt the entry carries no combination.
MenuEntry entry(QString label, std::optional<KeyCombo> shortcut, bool enabled, std::function<void()> action,
                std::optional<MaterialGlyph> icon = std::nullopt) {
  MenuEntry e;
  e.label = std::move(label);
  e.action = std::move(action);
  e.shortcut = shortcut;
  e.enabled = enabled;
  e.icon = std::move(icon);
  return e;
}

MaterialGlyph glyph(const char* name, char32_t codePoint) {
  return MaterialGlyph{QString::fromLatin1(name), codePoint};
}

// A combination without Ctrl.
KeyCombo plainKey(Qt::Key key, bool alt, bool shift) { return KeyCombo{key, false, shift, alt, false}; }

}  // namespace

QList<MenuGroup> menuBarMenus(WorkbenchHost& host, const MenuBarState& state,
                              std::function<void(TextEditCommand)> edit) {
  const AppLocalizations& l = AppLocalizations::current();
  // The actions outlive this call, so they capture this pointer by value rather than a reference
  // to a local.
  WorkbenchHost* const h = &host;
  // Read once for all rows below: it decides whether file rows are enabled, not what they do
  // later.
  const bool file = host.activeFile().has_value();
  // Close Tab also works on pages such as the settings, so it needs any active tab, while Save
  // needs a file.
  const bool tab = state.activeTab || file;
  const bool severalGroups = host.editorGroupCount() > 1;
  const bool multi = host.multiWindow();
  const MenuEntry divider = MenuEntry::divider();
  const auto always = true;
  // Each action gets its own copy of the callback, and an empty one is tested at the click,
  // because calling an empty std::function throws.
  const auto editing = [edit](TextEditCommand c) {
    return [edit, c] {
      if (edit) edit(c);
    };
  };
  // The enabled flag may be older than the click: the file can have been closed since the menu was
  // built, so the host is asked again before running.
  const auto onFile = [h](std::function<void()> run) {
    return [h, run] {
      if (h->activeFile()) run();
    };
  };

  MenuGroup fileMenu{l.file(), {}};
  // The flags of menuKey read alt, then shift, as the key map shows: menuKey(Qt::Key_S, true) is
  // the Alt twin that saves all, and menuKey(Qt::Key_N, false, true) is the Shift twin that opens
  // a window.
  fileMenu.entries = {
      entry(l.newFile2(), menuKey(Qt::Key_N), always, [h] { h->newFile(); }),
      entry(l.newWindow(), menuKey(Qt::Key_N, false, true), always, [h] { h->openWindow(std::nullopt); }),
      divider,
      entry(l.openFile2(), std::nullopt, always, [h] { h->openFile(); }),
      entry(l.openFolder2(), menuKey(Qt::Key_O), always, [h] { h->openFolder(); }),
      entry(l.cloneFromGithub2(), std::nullopt, always, [h] { h->clone(); }),
      entry(l.openScratchWorkspace(), std::nullopt, always, [h] { h->openScratchWorkspace(); }),
      divider,
      entry(l.save(), menuKey(Qt::Key_S), file, onFile([h] { h->save(); })),
      entry(l.saveAll(), menuKey(Qt::Key_S, true), always, [h] { h->saveAll(); }),
      divider,
      entry(l.closeTab(), menuKey(Qt::Key_W), tab, [h] { h->closeActiveTab(); }),
      divider,
      entry(l.settings(), menuKey(Qt::Key_Comma), always, [h] { h->openPage(PageKind::settings); }),
  };

  MenuGroup editMenu{l.edit(), {}};
  // plainKey takes alt before shift, while KeyCombo is filled with shift before alt. Word wrap's
  // plainKey(Qt::Key_Z, true, false) is thus Alt+Z; swapping the flags would show Shift+Z.
  editMenu.entries = {
      entry(l.undo(), menuKey(Qt::Key_Z), always, editing(TextEditCommand::undo)),
      entry(l.redo(), menuKey(Qt::Key_Z, false, true), always, editing(TextEditCommand::redo)),
      divider,
      entry(l.cut(), menuKey(Qt::Key_X), always, editing(TextEditCommand::cut)),
      entry(l.copy(), menuKey(Qt::Key_C), always, editing(TextEditCommand::copy)),
      entry(l.paste(), menuKey(Qt::Key_V), always, editing(TextEditCommand::paste)),
      entry(l.selectAll(), menuKey(Qt::Key_A), always, editing(TextEditCommand::selectAll)),
      divider,
      entry(
          l.find(), menuKey(Qt::Key_F), file, [h] { h->setFindOpen(true); }, kit_glyph::search()),
      // The replace row lives inside the find bar: Replace opens the find bar as Find does.
      entry(l.replace(), menuKey(Qt::Key_H), file, [h] { h->setFindOpen(true); }),
      entry(l.findInFiles(), menuKey(Qt::Key_F, false, true), always,
            [h] { h->toggleView(ViewIds::search); }),
      entry(
          l.goToLine3(), menuKey(Qt::Key_G), file, [h] { h->palette(QStringLiteral(":")); },
          glyph("format_list_numbered", 0xE242)),
      divider,
      entry(
          l.toggleLineComment(), menuKey(Qt::Key_Slash), file, [h] { h->editLines(LineEdit::toggleComment); },
          glyph("code", 0xE86F)),
      entry(l.duplicateLine(), plainKey(Qt::Key_Down, true, true), file,
            [h] { h->editLines(LineEdit::duplicate); }),
      entry(l.deleteLine(), menuKey(Qt::Key_K, false, true), file, [h] { h->editLines(LineEdit::delete_); }),
      entry(l.formatDocument(), plainKey(Qt::Key_F, true, true), file, onFile([h] { h->format(); })),
  };

  // A step is added to the size at the moment of the click, so from 14 two clicks on Zoom In give
  // 15 and then 16. No step means a reset to 14, the same value the key map uses for its 0 key.
  const auto fontSize = [h](std::optional<double> step) {
    return [h, step] {
      Settings& s = h->settings();
      detachSetting(s.setFontSize(step ? s.fontSize() + *step : 14.0));
    };
  };
  MenuGroup viewMenu{l.view(), {}};
  // Explorer, Search, Source Control and Extensions toggle their view, so a second click can undo
  // the first. Output, Problems and Logs go through revealView instead.
  viewMenu.entries = {
      entry(
          l.commandPalette(), menuKey(Qt::Key_P, false, true), always,
          [h] { h->palette(QStringLiteral(">")); }, glyph("keyboard_command_key", 0xEAE7)),
      entry(l.goToFile(), menuKey(Qt::Key_P), always, [h] { h->palette(QString()); }),
      divider,
      entry(l.explorer(), menuKey(Qt::Key_E, false, true), always, [h] { h->toggleView(ViewIds::explorer); }),
      entry(l.search(), menuKey(Qt::Key_F, false, true), always, [h] { h->toggleView(ViewIds::search); }),
      entry(l.sourceControl(), menuKey(Qt::Key_G, false, true), always, [h] { h->toggleView(ViewIds::git); }),
      entry(l.extensions(), menuKey(Qt::Key_X, false, true), always,
            [h] { h->toggleView(ViewIds::extensions); }),
      entry(l.output(), std::nullopt, always, [h] { h->revealView(ViewIds::output, true); }),
      entry(l.problems(), std::nullopt, always, [h] { h->revealView(ViewIds::problems, true); }),
      entry(l.logs(), std::nullopt, always, [h] { h->revealView(ViewIds::logs, true); }),
      divider,
      entry(l.toggleLeftPanel(), menuKey(Qt::Key_B), always, [h] { h->toggleSide(DockSide::left); }),
      entry(l.toggleBottomPanel(), menuKey(Qt::Key_J), always, [h] { h->toggleSide(DockSide::bottom); }),
      entry(l.collapseOrExpandPanel(), menuKey(Qt::Key_J, false, true), always,
            [h] { h->toggleCollapsedFocused(); }),
      entry(l.toggleRightPanel(), menuKey(Qt::Key_B, true), always, [h] { h->toggleSide(DockSide::right); }),
      entry(l.splitEditorRight(), menuKey(Qt::Key_Backslash), always,
            [h] { h->splitActive(DropEdge::right); }),
      entry(l.splitEditorDown(), std::nullopt, always, [h] { h->splitActive(DropEdge::bottom); }),
      entry(l.joinAllEditors2(), std::nullopt, severalGroups, [h] { h->joinEditors(); }),
  };
  // This row is left out, not just disabled, where the host has no support for several windows.
  if (multi)
    viewMenu.entries.push_back(
        entry(l.openTabInNewWindow(), std::nullopt, state.focusedItem, [h] { h->popOutActiveItem(); }));
  // Kept as a second list so that the optional row above lands between Join All Editors and Reset
  // Layout; rows added to the first list would come before it.
  const std::vector<MenuEntry> rest = {
      entry(l.resetLayout2(), std::nullopt, always, [h] { h->resetLayout(); }),
      entry(l.terminal(), menuKey(Qt::Key_QuoteLeft), always, [h] { h->toggleTerminal(); }),
      entry(l.newTerminal2(), menuKey(Qt::Key_QuoteLeft, false, true), always, [h] { h->newTerminal(); }),
      entry(l.toggleWordWrap(), plainKey(Qt::Key_Z, true, false), always,
            [h] { detachSetting(h->settings().setWordWrap(!h->settings().wordWrap())); }),
      entry(l.toggleMinimap(), std::nullopt, always,
            [h] { detachSetting(h->settings().setMinimap(!h->settings().minimap())); }),
      divider,
      entry(l.zoomIn(), menuKey(Qt::Key_Equal), always, fontSize(1.0)),
      entry(l.zoomOut(), menuKey(Qt::Key_Minus), always, fontSize(-1.0)),
      entry(l.resetZoom(), menuKey(Qt::Key_0), always, fontSize(std::nullopt)),
      divider,
      entry(l.nextTab(), menuKey(Qt::Key_Tab), always, [h] { h->nextTab(1); }),
      entry(l.previousTab(), menuKey(Qt::Key_Tab, false, true), always, [h] { h->nextTab(-1); }),
  };
  viewMenu.entries.insert(viewMenu.entries.end(), rest.begin(), rest.end());
  return {fileMenu, editMenu, viewMenu};
}
