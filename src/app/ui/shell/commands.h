#pragma once
// The workbench's commands, as the palette and the command bar list them:
// the fixed ones and the families generated from the window's data, built
// anew on every call; and the helpers the families share with the keys.
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "ui/docks/command.h"
#include "ui/shell/workbench_host.h"

// In list order; a command whose service or capability is missing is left out.
std::vector<Command> workbenchCommands(WorkbenchHost& host);

// Words of an argument text: a run between double quotes (without them), or
// else a run of anything but white space, quotes inside it kept.
QStringList splitArgs(const QString& text);

// A scratch workspace's name, else the folder's own name (at "/" or "\").
QString recentLabel(const QString& folderId);

// The when-clause context of the window. `focused` stands in for whether the
// active file's editor has the focus; without it the editor is asked.
WhenContext whenContext(const WorkbenchHost& host, std::optional<bool> focused);
// The window's context with one file's or folder's keys ("resource...") in place of the active
// editor's, as a menu over that resource sees it.
WhenContext resourceWhenContext(const WorkbenchHost& host, const QString& path,
                                const std::optional<QString>& languageId, bool isFolder);

struct SnippetEdit {
  QString text;
  int caret = 0;
};
// The document with an expanded snippet in place of the selection (at the end
// without one), its later lines indented like the line it starts on.
SnippetEdit snippetInsertion(const QString& text, int selectionStart, int selectionEnd,
                             const ExpandedSnippet& snippet);
// Expands the snippet into the active file and gives its editor the focus.
void insertSnippet(WorkbenchHost& host, const SnippetInfo& snippet);
