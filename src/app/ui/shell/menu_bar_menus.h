#pragma once
// The window's File, Edit and View menus, built afresh each time they are
// read: every enabled flag is the window's state of that moment. Each entry
// runs the same operation as its command.
#include <QList>
#include <functional>

#include "ui/docks/menu_bar.h"
#include "ui/shell/workbench_host.h"

class AppState;

// The standard editing commands the Edit menu sends to the text field or
// terminal that last had the keyboard focus.
enum class TextEditCommand { undo, redo, cut, copy, paste, selectAll };

// What the menus read of the window besides the host.
struct MenuBarState {
  bool activeTab = false;    // any tab is active, a file or a page
  bool focusedItem = false;  // the focused group shows an item
};
MenuBarState menuBarState(const AppState& app);

// File, Edit and View. `edit` performs the editing rows; without one they do nothing.
QList<MenuGroup> menuBarMenus(WorkbenchHost& host, const MenuBarState& state,
                              std::function<void(TextEditCommand)> edit);
