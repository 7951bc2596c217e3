#pragma once
// The keybindings of VS Code extensions, chords of several keys included: the
// handler that sees each unconsumed key-down before the workbench key map.
#include <QElapsedTimer>
#include <functional>
#include <utility>

#include "ui/shell/workbench_host.h"

class QKeyEvent;

// The key is the event's key (or names the same key, ignoring case) and the
// held Ctrl, Shift, Alt and Meta are exactly the key's modifiers.
bool chordKeyMatches(const ChordKey& key, const QKeyEvent& event);

class ExtensionKeys {
 public:
  static constexpr qint64 kChordWindowMs = 5000;
  // `nowMs` is a monotonic clock in milliseconds; empty: the process's.
  explicit ExtensionKeys(WorkbenchHost& host, std::function<qint64()> nowMs = {});
  ExtensionKeys(const ExtensionKeys&) = delete;
  ExtensionKeys& operator=(const ExtensionKeys&) = delete;

  // True when the key was taken (a binding ran, a chord started, went on or ended).
  bool handle(const QKeyEvent& event);
  bool chordPending() const { return !pending_.isEmpty(); }

 private:
  void runBinding(const ExtensionKeybinding& binding);

  WorkbenchHost& host_;
  std::function<qint64()> nowMs_;
  QElapsedTimer clock_;
  QList<ExtensionKeybinding> pending_;
  int chordIndex_ = 0;
  qint64 chordStart_ = 0;
};
