/*
 * Turns the text of a key binding into Qt key codes and four modifier flags. parseChord splits the
 * text at white space and hands each stroke to parse, which looks up named keys in a shared table
 * and works out letters and digits itself. Text with an unknown part gives no value at all, never
 * a partial binding.
 */
#include "extensions/vscode_keys.h"

#include <QHash>

namespace {

const QHash<QString, int>& keys() {
  // Built on the first call and kept. The names are lower case because parse lowers its text
  // before looking them up.
  static const QHash<QString, int> table = [] {
    QHash<QString, int> t;
    // Qt numbers the function keys in a row, so "f5" is Qt::Key_F1 + 4.
    for (int i = 1; i <= 19; ++i) t.insert(QStringLiteral("f%1").arg(i), Qt::Key_F1 + i - 1);
    // This is the main Enter key; Qt reports the keypad's as Key_Enter.
    t.insert("enter", Qt::Key_Return);
    t.insert("escape", Qt::Key_Escape);
    t.insert("tab", Qt::Key_Tab);
    t.insert("space", Qt::Key_Space);
    t.insert("backspace", Qt::Key_Backspace);
    t.insert("delete", Qt::Key_Delete);
    t.insert("insert", Qt::Key_Insert);
    t.insert("home", Qt::Key_Home);
    t.insert("end", Qt::Key_End);
    t.insert("pageup", Qt::Key_PageUp);
    t.insert("pagedown", Qt::Key_PageDown);
    t.insert("up", Qt::Key_Up);
    t.insert("down", Qt::Key_Down);
    t.insert("left", Qt::Key_Left);
    t.insert("right", Qt::Key_Right);
    t.insert(".", Qt::Key_Period);
    t.insert(",", Qt::Key_Comma);
    t.insert(";", Qt::Key_Semicolon);
    t.insert("'", Qt::Key_Apostrophe);
    t.insert("/", Qt::Key_Slash);
    t.insert("[", Qt::Key_BracketLeft);
    t.insert("]", Qt::Key_BracketRight);
    t.insert("-", Qt::Key_Minus);
    t.insert("=", Qt::Key_Equal);
    t.insert("`", Qt::Key_QuoteLeft);
    t.insert("\\", Qt::Key_Backslash);
    t.insert("+", Qt::Key_Plus);
    // Qt tells the keypad apart by a modifier only: the symbol is the key.
    t.insert("numpad_add", Qt::Key_Plus);
    t.insert("numpad_subtract", Qt::Key_Minus);
    return t;
  }();
  return table;
}

}  // namespace

std::optional<VsCodeKey> VsCodeKey::parse(const QString& text) {
  // "Ctrl+Shift+P" becomes "ctrl", "shift" and "p". Modifiers may come in any order, and of
  // several key names the last one wins.
  const QStringList parts = text.trimmed().toLower().split(u'+');
  VsCodeKey out;
  bool named = false;
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const QString& part = parts[i];
    if (part.isEmpty()) {
      // "ctrl++" and "+" end in the plus key.
      if (i == parts.size() - 1) {
        out.key = Qt::Key_Plus;
        named = true;
      }
      continue;
    }
    if (part == QLatin1String("ctrl")) out.ctrl = true;
    else if (part == QLatin1String("shift")) out.shift = true;
    else if (part == QLatin1String("alt") || part == QLatin1String("option")) out.alt = true;
    else if (part == QLatin1String("cmd") || part == QLatin1String("meta") || part == QLatin1String("win")) out.meta = true;
    else if (keys().contains(part)) {
      out.key = keys().value(part);
      named = true;
    } else if (part.size() == 1 && ((part[0] >= u'a' && part[0] <= u'z') || (part[0] >= u'0' && part[0] <= u'9'))) {
      // Qt's codes for letters and digits are their upper-case character codes, so "p" gives 0x50,
      // which is Qt::Key_P.
      out.key = part[0].toUpper().unicode();
      named = true;
    } else {
      return std::nullopt;
    }
  }
  // Modifiers alone, as in "ctrl+shift", are no stroke.
  if (!named) return std::nullopt;
  return out;
}

std::optional<QList<VsCodeKey>> VsCodeKey::parseChord(const QString& text) {
  // The shell parses every binding on each key-down: split by hand, no pattern.
  QList<VsCodeKey> out;
  const qsizetype n = text.size();
  // "ctrl+k ctrl+c" gives two keys in the order typed. The index moves only at the end of the
  // body, to just past the stroke read.
  for (qsizetype i = 0; i < n;) {
    while (i < n && text[i].isSpace()) ++i;
    qsizetype end = i;
    while (end < n && !text[end].isSpace()) ++end;
    if (end == i) break;
    const std::optional<VsCodeKey> key = parse(text.mid(i, end - i));
    // One bad stroke rejects the whole chord; a shortened one would fire on other keys than the
    // binding names.
    if (!key) return std::nullopt;
    out.append(*key);
    i = end;
  }
  if (out.isEmpty()) return std::nullopt;
  return out;
}

Qt::KeyboardModifiers VsCodeKey::modifiers() const {
  Qt::KeyboardModifiers m;
  if (ctrl) m |= Qt::ControlModifier;
  if (shift) m |= Qt::ShiftModifier;
  if (alt) m |= Qt::AltModifier;
  if (meta) m |= Qt::MetaModifier;
  return m;
}
