/*
 * Compares the text before and after an edit and acts on two shapes of change: one code unit typed
 * over the old selection, or one removed just before the caret. Everything else goes through as it
 * came. A typed unit is tried as Enter, then as a closer to step over, then as an opener, then as
 * a closer to outdent, and the first rule that applies decides. Nothing is remembered between
 * calls: each decision comes from the two values and the controller's settings.
 */
#include "editor/code_input_formatter.h"

#include <QRegularExpression>
#include <QStringBuilder>

#include "editor/code_controller.h"

namespace {

// "[\w$]" as the editor means it: ASCII letters, digits, "_" and "$".
bool isWordChar(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_' ||
         u == u'$';
}

// Without a line break lastIndexOf gives -1, so the slice starts at 0 and the whole view is the
// line.
QStringView lastLine(QStringView before) { return before.sliced(before.lastIndexOf(u'\n') + 1); }

QStringView trimmedEnd(QStringView s) {
  qsizetype n = s.size();
  while (n > 0 && s[n - 1].isSpace()) --n;
  return s.first(n);
}

// Taking a QString turns a concatenation of views into owned text, so the result does not depend
// on the old value. The composing range stays unset.
EditingValue caretValue(QString text, qsizetype caret) {
  EditingValue v;
  v.text = std::move(text);
  v.selection = TextSelection::caret(caret);
  return v;
}

// A slash before the ">" prevents a match, so neither "<br/>" nor "</p>" counts as opening.
const QRegularExpression& openingTag() {
  static const QRegularExpression re(QStringLiteral("<[A-Za-z][^/>]*>$"));
  return re;
}

const QRegularExpression& namedOpeningTag() {
  static const QRegularExpression re(QStringLiteral("<([A-Za-z][\\w.-]*)[^/>]*>$"));
  return re;
}

}  // namespace

EditingValue CodeInputFormatter::formatEditUpdate(const EditingValue& old, const EditingValue& next) const {
  const qsizetype s = old.selection.start();
  const qsizetype e = old.selection.end();
  const bool composing = next.composing.isValid() && !next.composing.isEmpty();
  // These checks make the slices of the old text below valid. While an input method is composing,
  // its text must stay as it is.
  if (s < 0 || e > old.text.size() || !next.selection.isCollapsed() || composing) return next;
  const bool collapsed = s == e;
  const QList<LanguageConfiguration::Pair>& pairs = controller_.languageConfig().autoClosingPairs();
  const QStringView oldText = old.text;
  const QStringView newText = next.text;
  const qsizetype caret = next.selection.extent;

  // The length equation also puts newText[s] in range. With "b" selected in "ab", typing "x" gives
  // length 2 - 1 + 1 = 2 and caret 2.
  if (newText.size() == oldText.size() - (e - s) + 1 && caret == s + 1) {
    const QChar ch = newText[s];
    // Length and caret can fit by chance; only unchanged text on both sides proves that a single
    // unit was typed.
    if (newText.first(s) != oldText.first(s) || newText.sliced(s + 1) != oldText.sliced(e)) return next;
    const QStringView before = oldText.first(s);
    const QStringView after = oldText.sliced(e);
    const QStringView typed = newText.sliced(s, 1);

    if (ch == u'\n') return newline(before, after);

    // wasAutoClosed holds only for a closer of the pairs.
    if (collapsed && after.startsWith(ch) && wasAutoClosed(before, typed)) return caretValue(old.text, s + 1);

    for (const auto& [open, close] : pairs) {
      if (open != typed) continue;
      // The edit has already replaced the selected text, so it is taken from the old value. It
      // stays selected, one further on: 2..5 becomes 3..6.
      if (!collapsed) {
        const QStringView selected = oldText.sliced(s, e - s);
        EditingValue v;
        v.text = before % typed % selected % close % after;
        v.selection = {s + 1, s + 1 + selected.size()};
        return v;
      }
      const bool nextIsWord = !after.isEmpty() && isWordChar(after.front());
      const bool prevIsWord = !before.isEmpty() && isWordChar(before.back());
      // Before a word nothing is closed. A pair whose two ends are equal also stays single after a
      // word character, as with the apostrophe in "don't".
      if (!nextIsWord && !(close == typed && prevIsWord)) {
        return caretValue(before % typed % close % after, s + 1);
      }
      break;
    }

    if (ch != u'}' && ch != u']' && ch != u')') return next;
    if (!collapsed) return next;
    const QStringView line = lastLine(before);
    if (line.isEmpty() || !line.trimmed().isEmpty()) return next;
    const QString unit = controller_.indentUnit();
    qsizetype cut = 0;
    // One level goes: with a unit of four spaces, eight spaces before "}" become four. A single
    // tab is the fallback; other whitespace stays. The cut never reaches past the line start, as
    // the line itself ends with what is cut.
    if (!unit.isEmpty() && line.endsWith(unit)) {
      cut = unit.size();
    } else if (line.endsWith(u'\t')) {
      cut = 1;
    } else {
      return next;
    }
    const QStringView kept = before.first(before.size() - cut);
    return caretValue(kept % typed % after, kept.size() + 1);
  }

  // The caret moved back by one, which tells Backspace from a forward delete. The upper bound on s
  // guarantees a character after the caret to compare with the closer.
  if (collapsed && newText.size() == oldText.size() - 1 && caret == s - 1 && s >= 1 && s < oldText.size()) {
    const QStringView opener = oldText.sliced(s - 1, 1);
    for (const auto& [open, close] : pairs) {
      if (open != opener) continue;
      if (close.size() == 1 && close[0] == oldText[s] && newText.first(s - 1) == oldText.first(s - 1) &&
          newText.sliced(s - 1) == oldText.sliced(s)) {
        // In "a()b" with the caret at 2, this keeps "a" and "b" and puts the caret at 1.
        return caretValue(oldText.first(s - 1) % oldText.sliced(s + 1), s - 1);
      }
      break;
    }
  }
  return next;
}

bool CodeInputFormatter::wasAutoClosed(QStringView before, QStringView closer) const {
  const QStringView line = lastLine(before);
  // Every opener of this closer counts, not only the first: TypeScript pairs "${" and "{"
  // both with "}", and a brace closed after "{" must be stepped over too.
  for (const auto& [open, close] : controller_.languageConfig().autoClosingPairs()) {
    if (close != closer) continue;
    // Different ends need just one opener earlier on the line. Equal ends need an odd count: after
    // one quote the next is stepped over, after two it is not.
    if (open != close ? line.contains(open) : line.count(open) % 2 == 1) return true;
  }
  return false;
}

EditingValue CodeInputFormatter::newline(QStringView before, QStringView after) const {
  const QString lineBreak = controller_.lineBreak();
  const QStringView line = lastLine(before);
  qsizetype indentLength = 0;
  while (indentLength < line.size() && (line[indentLength] == u' ' || line[indentLength] == u'\t')) {
    ++indentLength;
  }
  const QStringView indent = line.first(indentLength);
  const QStringView trimmed = trimmedEnd(line);
  const QString unit = controller_.indentUnit();
  const auto& pattern = controller_.languageConfig().increaseIndentPattern();

  // Trailing whitespace is ignored for brackets and tags, while the configured pattern sees the
  // line up to the caret untrimmed.
  const bool opens = trimmed.endsWith(u'{') || trimmed.endsWith(u'[') || trimmed.endsWith(u'(') ||
                     (pattern && pattern->matches(line.toString())) || openingTag().match(trimmed).hasMatch();
  const bool between = (trimmed.endsWith(u'{') && after.startsWith(u'}')) ||
                       (trimmed.endsWith(u'[') && after.startsWith(u']')) ||
                       (trimmed.endsWith(u'(') && after.startsWith(u')')) ||
                       (after.startsWith(u"</") && namedOpeningTag().match(trimmed).hasMatch());
  if (between) {
    // The caret goes to the end of the indented middle line. For "{}" with "\n" and a unit of two
    // spaces that is 1 + 1 + 0 + 2 = 4, and the closer lands on a third line.
    const qsizetype caret = before.size() + lineBreak.size() + indent.size() + unit.size();
    return caretValue(before % lineBreak % indent % unit % lineBreak % indent % after, caret);
  }
  const QString inserted = lineBreak % indent % (opens ? QStringView(unit) : QStringView());
  return caretValue(before % inserted % after, before.size() + inserted.size());
}
