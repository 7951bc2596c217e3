/*
 * Matches key presses against the keybindings of extensions and runs the bound command, including
 * chords typed key by key. While a chord is pending, handle narrows the recorded candidates with
 * each further key; otherwise it looks for bindings whose first key and when clause fit. The
 * pending list, the index of the next key and the start time form one state and must change
 * together.
 */
#include "ui/shell/extension_keys.h"

#include <QHash>
#include <QKeyEvent>
#include <QKeySequence>

#include "ui/shell/commands.h"
#include "ui/shell/key_map.h"

namespace {

// With Shift held Qt names the symbol typed, a binding the key under it
// (US layout): Shift+= arrives as Key_Plus, Shift+1 as Key_Exclam.
int unshifted(int key) {
  static const QHash<int, int> table = {
      {Qt::Key_Plus, Qt::Key_Equal},        {Qt::Key_Exclam, Qt::Key_1},         {Qt::Key_At, Qt::Key_2},
      {Qt::Key_NumberSign, Qt::Key_3},      {Qt::Key_Dollar, Qt::Key_4},         {Qt::Key_Percent, Qt::Key_5},
      {Qt::Key_AsciiCircum, Qt::Key_6},     {Qt::Key_Ampersand, Qt::Key_7},      {Qt::Key_Asterisk, Qt::Key_8},
      {Qt::Key_ParenLeft, Qt::Key_9},       {Qt::Key_ParenRight, Qt::Key_0},     {Qt::Key_Underscore, Qt::Key_Minus},
      {Qt::Key_BraceLeft, Qt::Key_BracketLeft}, {Qt::Key_BraceRight, Qt::Key_BracketRight},
      {Qt::Key_Bar, Qt::Key_Backslash},     {Qt::Key_Colon, Qt::Key_Semicolon},  {Qt::Key_QuoteDbl, Qt::Key_Apostrophe},
      {Qt::Key_Less, Qt::Key_Comma},        {Qt::Key_Greater, Qt::Key_Period},   {Qt::Key_Question, Qt::Key_Slash},
      {Qt::Key_AsciiTilde, Qt::Key_QuoteLeft},
  };
  // Zero stands for a key with no entry in the table.
  return table.value(key, 0);
}

}  // namespace

bool chordKeyMatches(const ChordKey& key, const QKeyEvent& event) {
  // Modifiers must be equal, not merely included: Ctrl+Shift+K does not trigger a binding for
  // Ctrl+K.
  if (heldModifiers(event) != key.modifiers) return false;
  if (event.key() == key.key) return true;
  if ((key.modifiers & Qt::ShiftModifier) && unshifted(event.key()) == key.key) return true;
  // Below 0x80 a key's label is its own character: no need to build the two texts.
  if (event.key() < 0x80 && key.key < 0x80) return QChar(event.key()).toLower() == QChar(key.key).toLower();
  const QString a = QKeySequence(event.key()).toString(QKeySequence::PortableText);
  const QString b = QKeySequence(key.key).toString(QKeySequence::PortableText);
  // Two keys without a portable name would compare equal, so an empty text counts as no match.
  return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

ExtensionKeys::ExtensionKeys(WorkbenchHost& host, std::function<qint64()> nowMs)
    : host_(host), nowMs_(std::move(nowMs)) {
  clock_.start();
  // The default reads this object's own clock through this, which a copied object would still
  // point back to.
  if (!nowMs_) nowMs_ = [this] { return clock_.elapsed(); };
}

void ExtensionKeys::runBinding(const ExtensionKeybinding& binding) {
  QJsonArray args;
  // A binding without arguments passes an empty array, not an array holding a null.
  if (binding.args) args.append(*binding.args);
  host_.runExtensionCommand(binding.command, args);
}

bool ExtensionKeys::handle(const QKeyEvent& event) {
  // Auto-repeat is ignored, or holding down the first key of a chord would count as its second.
  if (event.type() != QEvent::KeyPress || event.isAutoRepeat()) return false;
  // A chord that was pending stays recorded while no code extension is active.
  if (!host_.hasCodeExtensions()) return false;
  const qint64 now = nowMs_();

  // The window runs from the first key and is not renewed: a chord begun at 1000 ms goes on at
  // 5999 but has expired at 6000.
  if (!pending_.isEmpty() && now - chordStart_ < kChordWindowMs) {
    QList<ExtensionKeybinding> going;
    for (const auto& b : pending_)
      if (b.keys.size() > chordIndex_ && chordKeyMatches(b.keys[chordIndex_], event)) going.append(b);
    const int next = chordIndex_ + 1;
    // Cleared before any command runs, so the command finds no chord pending.
    pending_.clear();
    for (const auto& b : going) {
      // A completed chord wins at once over longer ones that share its keys.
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

  // An expired chord is dropped here, and the current key is then tried as a fresh first key.
  pending_.clear();
  const WhenContext context = whenContext(host_, std::nullopt);
  QList<ExtensionKeybinding> first;
  for (const auto& b : host_.extensionKeybindings()) {
    if (b.keys.isEmpty() || !chordKeyMatches(b.keys.first(), event)) continue;
    // The when clause is tested only on the first key; later keys of the chord do not evaluate it
    // again. A blank clause counts as holding.
    if (b.when && !b.when->trimmed().isEmpty() && !host_.whenHolds(*b.when, context)) continue;
    first.append(b);
  }
  if (first.isEmpty()) return false;
  // A single-key binding beats every chord that starts with the same key, wherever it stands in
  // the list.
  for (const auto& b : first) {
    if (b.keys.size() == 1) {
      runBinding(b);
      return true;
    }
  }
  pending_ = first;
  // keys[0] has just matched, so the next press is compared with keys[1].
  chordIndex_ = 1;
  chordStart_ = now;
  return true;
}
