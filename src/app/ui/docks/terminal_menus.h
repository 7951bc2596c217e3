#pragma once
// What acts on one terminal tab: its menu, the rename field, the colour and
// icon pickers, and the one clear every button, row and command calls. The
// looks chosen here are stored in the session and saved with the layout.
#include <QPoint>
#include <memory>
#include <vector>

#include "ui/kit/menus.h"

class AppState;
class QWidget;
class TerminalSession;

// The tab menu's rows; `extra` (the window's own rows) stand after the move row.
std::vector<MenuEntry> terminalMenuEntries(QWidget* context, AppState& app,
                                           const std::shared_ptr<TerminalSession>& session, QPoint position,
                                           std::vector<MenuEntry> extra = {});
// `position` is in the coordinates of the window of `context`, as for every popup.
void showTerminalMenu(QWidget* context, AppState& app, const std::shared_ptr<TerminalSession>& session,
                      QPoint position, std::vector<MenuEntry> extra = {});
void showTerminalRename(QWidget* context, AppState& app, const std::shared_ptr<TerminalSession>& session,
                        QPoint position);
void showTerminalColours(QWidget* context, AppState& app, const std::shared_ptr<TerminalSession>& session,
                         QPoint position);
void showTerminalIcons(QWidget* context, AppState& app, const std::shared_ptr<TerminalSession>& session,
                       QPoint position);

// Empties the screen and the scroll-back with the cursor at the top left; a
// live process gets a form feed so that it draws its prompt again. The
// session's view takes the keyboard.
void clearTerminal(const std::shared_ptr<TerminalSession>& session);
