#include "ui/shell/extension_keys.h"

#include <QKeyEvent>
#include <QKeySequence>

#include "ui/shell/commands.h"
#include "ui/shell/key_map.h"

bool chordKeyMatches(const ChordKey& key, const QKeyEvent& event) {
  if (heldModifiers(event) != key.modifiers) return false;
  if (event.key() == key.key) return true;
  const QString a = QKeySequence(event.key()).toString(QKeySequence::PortableText);
  const QString b = QKeySequence(key.key).toString(QKeySequence::PortableText);
  return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

ExtensionKeys::ExtensionKeys(WorkbenchHost& host, std::function<qint64()> nowMs)
    : host_(host), nowMs_(std::move(nowMs)) {
  clock_.start();
  if (!nowMs_) nowMs_ = [this] { return clock_.elapsed(); };
}

void ExtensionKeys::runBinding(const ExtensionKeybinding& binding) {
  QJsonArray args;
  if (binding.args) args.append(*binding.args);
  host_.runExtensionCommand(binding.command, args);
}

bool ExtensionKeys::handle(const QKeyEvent& event) {
  if (event.type() != QEvent::KeyPress || event.isAutoRepeat()) return false;
  // A chord that was pending stays recorded while no code extension is active.
  if (!host_.hasCodeExtensions()) return false;
  const qint64 now = nowMs_();

  if (!pending_.isEmpty() && now - chordStart_ < kChordWindowMs) {
    QList<ExtensionKeybinding> going;
    for (const auto& b : pending_)
      if (b.keys.size() > chordIndex_ && chordKeyMatches(b.keys[chordIndex_], event)) going.append(b);
    const int next = chordIndex_ + 1;
    pending_.clear();
    for (const auto& b : going) {
      if (b.keys.size() == next) {
        runBinding(b);
        return true;
      }
    }
    if (!going.isEmpty()) {
      pending_ = going;
      chordIndex_ = next;
    }
    // A key that goes on with no chord still ends it, and is consumed.
    return true;
  }

  pending_.clear();
  const WhenContext context = whenContext(host_, std::nullopt);
  QList<ExtensionKeybinding> first;
  for (const auto& b : host_.extensionKeybindings()) {
    if (b.keys.isEmpty() || !chordKeyMatches(b.keys.first(), event)) continue;
    if (b.when && !b.when->trimmed().isEmpty() && !host_.whenHolds(*b.when, context)) continue;
    first.append(b);
  }
  if (first.isEmpty()) return false;
  for (const auto& b : first) {
    if (b.keys.size() == 1) {
      runBinding(b);
      return true;
    }
  }
  pending_ = first;
  chordIndex_ = 1;
  chordStart_ = now;
  return true;
}
