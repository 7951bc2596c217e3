/*
 * Holds the query and a stored index that may lie past the end of the current list; selected, move
 * and submit clamp it before use. The calls that take a PaletteSource rebuild the entries each
 * time, while move with a count avoids that work.
 */
#include "ui/docks/palette_state.h"

#include <algorithm>

PaletteState::PaletteState(std::vector<Command> commands, QStringList files, QString prefix)
    : commands_(std::move(commands)), files_(std::move(files)), query_(std::move(prefix)) {}

void PaletteState::setQuery(const QString& query) {
  if (query == query_) return;
  query_ = query;
  selected_ = 0;
}

std::vector<Command> PaletteState::items(const PaletteSource& source) const {
  return paletteItems(commands_, files_, query_, source);
}

int PaletteState::clamped(int count) const { return count == 0 ? 0 : std::min(selected_, count - 1); }

int PaletteState::selected(const PaletteSource& source) const { return clamped(int(items(source).size())); }

void PaletteState::move(int step, const PaletteSource& source) { move(step, int(items(source).size())); }

void PaletteState::move(int step, int count) {
  // The step starts from the clamped row: a stored 9 in a list of 3 counts as 2, so a step of -1
  // gives 1.
  selected_ = count == 0 ? 0 : std::clamp(clamped(count) + step, 0, count - 1);
}

std::optional<Command> PaletteState::submit(const PaletteSource& source) const {
  const auto list = items(source);
  if (list.empty()) return std::nullopt;
  return list[size_t(clamped(int(list.size())))];
}

PaletteLeading paletteLeading(const Command& command) {
  if (!command.icon.isEmpty()) return PaletteLeading::icon;
  if (command.id.contains('/') || command.id.contains('\\')) return PaletteLeading::fileIcon;
  return PaletteLeading::none;
}
