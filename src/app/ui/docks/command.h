#pragma once
// One entry of the command palette and the command bar: the workbench's
// commands, and the file and go-to-line entries the palette makes itself.
#include <QString>
#include <functional>

struct Command {
  QString id;
  QString title;
  // Picking the entry; anything it starts runs on without being awaited.
  std::function<void()> action;
  // Display text, keys separated by single blanks ("Shift Alt F"); empty for none.
  QString shortcut;
  // A Material Icons name; empty for none.
  QString icon;
};
