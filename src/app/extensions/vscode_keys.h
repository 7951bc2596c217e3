#pragma once
// VS Code key texts ("ctrl+shift+p", chords as "ctrl+k ctrl+c") as Qt keys
// with the modifiers that must be held.
#include <QList>
#include <QString>
#include <Qt>
#include <optional>

struct VsCodeKey {
  int key = 0;  // a Qt::Key
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;  // the Super key

  static std::optional<VsCodeKey> parse(const QString& text);
  // None when no piece is left or any piece names no key.
  static std::optional<QList<VsCodeKey>> parseChord(const QString& text);
  Qt::KeyboardModifiers modifiers() const;
  bool operator==(const VsCodeKey&) const = default;
};
