#pragma once
// The palette's query and selection: the entries follow the query, typing
// selects the first entry again, the arrows move within the list.
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "ui/docks/palette_items.h"

class PaletteState {
 public:
  // The commands and files are those of the moment the palette opened.
  PaletteState(std::vector<Command> commands, QStringList files, QString prefix);

  const QString& query() const { return query_; }
  void setQuery(const QString& query);
  // Recomputed from the query and the window on every call.
  std::vector<Command> items(const PaletteSource& source) const;
  // The selected row, kept inside the list (0 for an empty one).
  int selected(const PaletteSource& source) const;
  // Down (+1) or up (-1), clamped to the first and last rows.
  void move(int step, const PaletteSource& source);
  // What Enter picks; none for an empty list. The caller closes the palette
  // before it runs the entry's action.
  std::optional<Command> submit(const PaletteSource& source) const;

  // For views that keep the entries of their last redraw: the stored index, kept inside a
  // list of `count` entries, and a move within it.
  int index() const { return selected_; }
  void keepInside(int count) { selected_ = clamped(count); }
  void move(int step, int count);
  // The file list arrives after opening (the command bar collects it in the background).
  void setFiles(QStringList files) { files_ = std::move(files); }

 private:
  int clamped(int count) const;

  std::vector<Command> commands_;
  QStringList files_;
  QString query_;
  int selected_ = 0;
};

// What a row shows before its title: the entry's icon, a file's icon for an
// id that is a path, or nothing.
enum class PaletteLeading { icon, fileIcon, none };
PaletteLeading paletteLeading(const Command& command);
