#pragma once
// What the palette lists for a query: commands after ">", a jump to a line
// after ":", otherwise the best workspace files.
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "ui/docks/command.h"

// The little of the window the palette reads, taken anew for every query.
struct PaletteSource {
  struct ActiveFile {
    QString path;
    QString text;
  };
  // None without a workspace.
  struct Workspace {
    // Relative paths are taken from the root on a real folder, else from "/".
    bool realFolder = false;
    QString root;
  };
  std::optional<Workspace> workspace;
  std::optional<ActiveFile> activeFile;
  // Opens a file, with a 1-based line when given.
  std::function<void(const QString& path, std::optional<int> line)> openFile;
};

inline constexpr int kPaletteFileRows = 60;
// How many of the workspace's files the palette and the command bar find by name: every file of
// any real project (the walk's default stops at 5,000), bounded only against a runaway tree.
inline constexpr int kPaletteFileLimit = 250000;

std::vector<Command> paletteItems(const std::vector<Command>& commands, const QStringList& files,
                                  const QString& query, const PaletteSource& source);
// Whether every unit of `query` occurs in `text` in order; exact comparison.
bool paletteFuzzy(QStringView text, QStringView query);
// "Commands", "Go to line" or "Files".
QString paletteMode(const QString& query);
