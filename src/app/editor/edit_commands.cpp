/*
 * Turns the selection into whole lines, computes the replacement text and the selection to follow,
 * and passes both to the controller. Commenting with a line token, outdenting and indenting a
 * selection rewrite line by line through one shared helper; the other commands build their
 * replacement directly. Offsets are worked out on the unchanged text, so a command reads all it
 * needs before its single replacement.
 */
#include "editor/edit_commands.h"

#include <QStringBuilder>
#include <algorithm>

#include "editor/code_controller.h"

namespace {

// A "\r" left at the end of a line's text is whitespace too, so an empty line of a CR LF document
// counts as blank.
bool isBlank(QStringView line) { return line.trimmed().isEmpty(); }

qsizetype leadingWhitespace(QStringView line) {
  qsizetype n = 0;
  while (n < line.size() && line[n].isSpace()) ++n;
  return n;
}

// Unlike leadingWhitespace this stops at "\r", so copying the indentation of a blank CR LF line
// does not copy part of its break.
qsizetype leadingSpacesAndTabs(QStringView line) {
  qsizetype n = 0;
  while (n < line.size() && (line[n] == u' ' || line[n] == u'\t')) ++n;
  return n;
}

// Where to take `close` off an uncommented block: its first occurrence after which the same
// line holds no other one.
qsizetype closeToRemove(QStringView text, QStringView close) {
  qsizetype at = text.indexOf(close);
  if (at < 0) return -1;
  qsizetype lineEnd = text.indexOf(u'\n', at);
  if (lineEnd < 0) lineEnd = text.size();
  for (qsizetype next = text.indexOf(close, at + 1); next >= 0 && next + close.size() <= lineEnd;
       next = text.indexOf(close, next + 1)) {
    at = next;
  }
  return at;
}

}  // namespace

// A "\r" belongs to the break only when another line follows; at the end of the last line it is
// content.
qsizetype EditCommands::contentEnd(qsizetype line) const {
  const QString& text = controller_.lineText(line);
  const bool crlf = line + 1 < controller_.lineCount() && text.endsWith(u'\r');
  return controller_.lineEnd(line) - (crlf ? 1 : 0);
}

// Callers check that the selection is valid first. In "ab\ncd" the selection 0..3 ends just after
// the break, so the end steps back to 2 and only the first line is taken.
EditCommands::Range EditCommands::lineRange() const {
  const qsizetype s = controller_.selection().start();
  qsizetype e = controller_.selection().end();
  // A selection that ends at the very start of a line does not take that line.
  if (s < e && controller_.charAt(e - 1) == u'\n') --e;
  Range range;
  range.firstLine = controller_.lineAt(s);
  range.lastLine = controller_.lineAt(e);
  range.start = controller_.lineStart(range.firstLine);
  range.end = contentEnd(range.lastLine);
  return range;
}

// Hands each line to f without its break and puts the original break back afterwards, so mixed
// line endings survive.
EditCommands::Edit EditCommands::mapLines(const std::function<QString(QStringView)>& f) const {
  const Range range = lineRange();
  QString out;
  qsizetype firstDelta = 0;
  for (qsizetype line = range.firstLine; line <= range.lastLine; ++line) {
    const QString& text = controller_.lineText(line);
    const qsizetype length = contentEnd(line) - controller_.lineStart(line);
    const QStringView content = QStringView(text).first(length);
    const QString mapped = f(content);
    if (line == range.firstLine) firstDelta = mapped.size() - content.size();
    out += mapped;
    if (line < range.lastLine) out += QStringView(text).sliced(length) % u'\n';  // its own break
  }
  const TextSelection& sel = controller_.selection();
  Edit edit{range.start, range.end, out, {}};
  // A caret covers one line, so that line's change in length is its shift. If a line starts at 10
  // and loses four characters, a caret at 11 would go to 7 and is held at 10. A real selection
  // grows to cover all rewritten lines.
  if (sel.isCollapsed()) {
    edit.selection =
        TextSelection::caret(std::clamp(sel.extent + firstDelta, range.start, range.start + out.size()));
  } else {
    edit.selection = {range.start, range.start + out.size()};
  }
  return edit;
}

void EditCommands::toggleComment() {
  if (!controller_.selection().isValid()) return;
  const LanguageConfiguration& config = controller_.languageConfig();
  if (const std::optional<QString>& token = config.lineComment()) {
    const Range range = lineRange();
    // One non-blank line without the token is enough to comment all of them, including those that
    // already have it.
    bool allCommented = true;
    qsizetype indent = -1;
    for (qsizetype line = range.firstLine; line <= range.lastLine; ++line) {
      const QString& text = controller_.lineText(line);
      if (isBlank(text)) continue;
      const qsizetype lead = leadingWhitespace(text);
      if (!QStringView(text).sliced(lead).startsWith(*token)) allCommented = false;
      // The smallest indentation sets a common column: lines indented by 4 and 2 both get the
      // token at 2, which never falls inside a line's text.
      indent = indent < 0 ? lead : std::min(indent, lead);
    }
    indent = std::max<qsizetype>(indent, 0);
    apply(mapLines([&](QStringView line) {
      QString out = line.toString();
      if (isBlank(line)) return out;
      if (allCommented) {
        // Tokens are removed only if every non-blank line starts with one after its whitespace, so
        // the first match is the leading one. One following space goes too, matching the one added
        // when commenting.
        const qsizetype at = out.indexOf(*token);
        const qsizetype after = at + token->size();
        return out.remove(at, token->size() + (after < out.size() && out[after] == u' ' ? 1 : 0));
      }
      return out.insert(indent, *token % u' ');
    }));
    return;
  }
  if (!config.blockComment()) return;
  const auto& [open, close] = *config.blockComment();
  const TextSelection& sel = controller_.selection();
  qsizetype from = sel.start();
  qsizetype to = sel.end();
  // Without a selection the block delimiters go around the caret's whole line.
  if (sel.isCollapsed()) {
    const Range range = lineRange();
    from = range.start;
    to = range.end;
  }
  QString body = controller_.textIn(from, to);
  const QStringView trimmed = QStringView(body).trimmed();
  // Both delimiters must fit: "/*/" starts with "/*" and ends with "*/" but wraps nothing.
  if (trimmed.size() >= open.size() + close.size() && trimmed.startsWith(open) && trimmed.endsWith(close)) {
    // Only whitespace can precede this first match, and it is kept. The opener goes before the
    // closer is searched, so the position found fits the shortened body.
    body.remove(body.indexOf(open), open.size());
    const qsizetype at = closeToRemove(body, close);
    if (at >= 0) body.remove(at, close.size());
  } else {
    body = open % body % close;
  }
  // Measured before the body is moved into the edit, because its size cannot be relied on after
  // that.
  const qsizetype end = from + body.size();
  apply(Edit{from, to, std::move(body), {from, end}});
}

void EditCommands::indent() {
  const TextSelection& sel = controller_.selection();
  if (!sel.isValid()) return;
  const QString unit = controller_.indentUnit();
  if (sel.isCollapsed()) {
    // A caret gets the unit where it stands, not at the line start.
    apply(Edit{sel.extent, sel.extent, unit, TextSelection::caret(sel.extent + unit.size())});
    return;
  }
  // Empty lines stay empty, so indenting a block adds no trailing whitespace to them.
  apply(mapLines([&](QStringView line) { return line.isEmpty() ? QString() : unit % line; }));
}

void EditCommands::outdent() {
  if (!controller_.selection().isValid()) return;
  const QString unit = controller_.indentUnit();
  // Removes one unit, else one tab, else the leading spaces. With a unit of four spaces, six
  // become two and two become none.
  apply(mapLines([&](QStringView line) {
    if (line.startsWith(unit)) return line.sliced(unit.size()).toString();
    if (line.startsWith(u'\t')) return line.sliced(1).toString();
    qsizetype spaces = 0;
    while (spaces < line.size() && line[spaces] == u' ') ++spaces;
    return line.sliced(spaces).toString();
  }));
}

void EditCommands::moveLines(int direction) {
  const TextSelection& sel = controller_.selection();
  if (!sel.isValid()) return;
  const Range range = lineRange();
  const QString block = controller_.textIn(range.start, range.end);
  if (direction < 0) {
    if (range.firstLine == 0) return;
    // The line above swaps places with the block and takes its own line break along.
    const qsizetype aboveStart = controller_.lineStart(range.firstLine - 1);
    const qsizetype aboveEnd = contentEnd(range.firstLine - 1);
    const QString above = controller_.textIn(aboveStart, aboveEnd);
    // The break stays between the swapped parts, so a last line without one causes no trouble.
    // Moving "bb" up in "a\nbb" gives "bb\na", and the selection shifts back by 1 + 1 = 2.
    const QString lineBreak = controller_.textIn(aboveEnd, range.start);
    const qsizetype shift = above.size() + lineBreak.size();
    apply(Edit{aboveStart, range.end, block % lineBreak % above, {sel.base - shift, sel.extent - shift}});
    return;
  }
  // Nothing lies below the last line to swap with.
  if (range.lastLine + 1 >= controller_.lineCount()) return;
  const qsizetype belowStart = controller_.lineStart(range.lastLine + 1);
  const qsizetype belowEnd = contentEnd(range.lastLine + 1);
  const QString below = controller_.textIn(belowStart, belowEnd);
  const QString lineBreak = controller_.textIn(range.end, belowStart);
  const qsizetype shift = below.size() + lineBreak.size();
  apply(Edit{range.start, belowEnd, below % lineBreak % block, {sel.base + shift, sel.extent + shift}});
}

void EditCommands::duplicateLines() {
  const TextSelection& sel = controller_.selection();
  if (!sel.isValid()) return;
  const Range range = lineRange();
  // The break comes first, so this also works on a last line that has none. For "ab" and "\n" the
  // copy has length 3, and a caret at 1 moves to 4, the same place in the copy.
  const QString copy = controller_.lineBreak() % controller_.textIn(range.start, range.end);
  apply(Edit{range.end, range.end, copy, {sel.base + copy.size(), sel.extent + copy.size()}});
}

void EditCommands::deleteLines() {
  if (!controller_.selection().isValid()) return;
  const Range range = lineRange();
  qsizetype from = range.start;
  qsizetype to = range.end;
  // Take the line break after the lines, or on the last line the one before them.
  if (range.lastLine + 1 < controller_.lineCount()) {
    to = controller_.lineStart(range.lastLine + 1);
  } else if (range.firstLine > 0) {
    // Starting at the content end takes a whole "\r\n": deleting "b" from "a\r\nb" leaves "a". If
    // the block is the entire document, neither branch runs and the text becomes empty.
    from = contentEnd(range.firstLine - 1);
  }
  apply(Edit{from, to, QString(), TextSelection::caret(from)});
}

void EditCommands::insertLineBelow() {
  if (!controller_.selection().isValid()) return;
  const Range range = lineRange();
  const QString& last = controller_.lineText(range.lastLine);
  // The new line takes the indentation of the last selected line, and the caret goes after it.
  const QString inserted = controller_.lineBreak() % QStringView(last).first(leadingSpacesAndTabs(last));
  apply(Edit{range.end, range.end, inserted, TextSelection::caret(range.end + inserted.size())});
}

// The replaced range refers to the text before the edit, the selection to the text after it.
void EditCommands::apply(Edit edit) {
  // One replacement is one undo step; the controller moves marks from the first changed character.
  controller_.replace(edit.from, edit.to, edit.text, EditKind::Command, edit.selection);
}
