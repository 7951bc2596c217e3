/*
 * Implements Markdown editing commands as functions from a text and its selection to a new text
 * and selection, leaving the value passed in untouched. Commands first clamp the selection with
 * sel; those that act on whole lines go through mapLines, which widens the selection to full lines
 * and rewrites them one by one, while blocks go through insertBlock, which sets them off with
 * blank lines. Where a command toggles, it reads from the text itself whether the markup is
 * already there, so no state is kept between calls. The remaining functions build code fences,
 * snippets and relative links from strings alone. All offsets count UTF-16 code units.
 */
#include "markdown/md_edit.h"

#include <QHash>
#include <QStringList>
#include <algorithm>

#include "markdown/md_lines.h"
#include "markdown/md_text.h"

using namespace md;

namespace {

EditingValue valueOf(QString text, int start, int end) {
  EditingValue v;
  v.text = std::move(text);
  v.selection = {start, end};
  return v;
}

// Needs at >= 1. size receives the code units to step back by; a lone surrogate is returned as it
// stands with size 1, so a walk still advances.
char32_t codePointBefore(const QString& text, int at, int& size) {
  const QChar c = text[at - 1];
  if (c.isLowSurrogate() && at >= 2 && text[at - 2].isHighSurrogate()) {
    size = 2;
    return QChar::surrogateToUcs4(text[at - 2], c);
  }
  size = 1;
  return c.unicode();
}

// Needs at < text.size(). It mirrors codePointBefore, joining a surrogate pair only when both
// halves are present.
char32_t codePointAt(const QString& text, int at, int& size) {
  const QChar c = text[at];
  if (c.isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate()) {
    size = 2;
    return QChar::surrogateToUcs4(c, text[at + 1]);
  }
  size = 1;
  return c.unicode();
}

// The underscore and hyphen count, so a caret inside well-known selects the whole of it.
bool isWordChar(char32_t c) { return QChar::isLetterOrNumber(c) || c == '_' || c == '-'; }

// Escapes ASCII controls and the characters that would end a link destination or start a query or
// fragment: "a b#1" becomes "a%20b%231". The percent sign is escaped too, so a name that really
// contains %20 still points to itself. Non-ASCII letters stay readable.
QString encodeSegment(QStringView segment) {
  QString out;
  for (QChar c : segment) {
    const char16_t u = c.unicode();
    if (u < 0x20 || u == 0x7F || u == '%' || u == '#' || u == '?' || u == ' ' || u == '(' || u == ')' ||
        u == '<' || u == '>')
      out += u'%' + QStringLiteral("%1").arg(int(u), 2, 16, QChar(u'0')).toUpper();
    else
      out += c;
  }
  return out;
}

// Splits on either slash and resolves dots: "/a/./b/../c" gives a, c. A parent step above the root
// of an absolute path is dropped, whereas a relative path keeps it.
QStringList normalisedSegments(QString path) {
  path.replace(u'\\', u'/');
  QStringList out;
  for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
    if (part == u".") continue;
    if (part == u"..") {
      // A kept ".." must not be cancelled by the next one, so "../../x" keeps both.
      if (!out.isEmpty() && out.last() != u"..")
        out.removeLast();
      else if (!path.startsWith(u'/'))
        out.append(part);
      continue;
    }
    out.append(part);
  }
  return out;
}

}  // namespace

// A negative base or extent means there is no selection and yields a caret at the end of the text.
// Other offsets are cut to the text's size, so callers can index with the result.
MdEdit::Range MdEdit::sel(const EditingValue& value) {
  const int size = int(value.text.size());
  const TextSelection& s = value.selection;
  if (s.base < 0 || s.extent < 0) return {size, size};
  const int a = int(std::min<qsizetype>(s.start(), size));
  const int b = int(std::min<qsizetype>(s.end(), size));
  return {a, b};
}

MdEdit::Range MdEdit::lines(const QString& text, Range selection) {
  // Zero is handled apart because lastIndexOf takes -1 as the last character and would find the
  // start of the wrong line.
  const int start = selection.start == 0 ? 0 : int(text.lastIndexOf(u'\n', selection.start - 1)) + 1;
  int end = selection.end;
  // A selection that ends just after a line feed does not take in the following line: in "a\nb",
  // selecting 0 to 2 covers line a only.
  if (selection.end > selection.start && text[end - 1] == u'\n') --end;
  const qsizetype lf = text.indexOf(u'\n', std::max(end, start));
  return {start, lf < 0 ? int(text.size()) : int(lf)};
}

// Calls map once per line, in order, with the line and its index; list relies on that order for
// numbering. Splitting even an empty text gives one element, so first() has something to return.
template <typename F>
EditingValue MdEdit::mapLines(const EditingValue& value, F&& map) {
  const Range s = sel(value);
  const Range r = lines(value.text, s);
  const QStringList old = value.text.mid(r.start, r.end - r.start).split(u'\n');
  QStringList mapped;
  mapped.reserve(old.size());
  for (int i = 0; i < old.size(); ++i) mapped.append(map(old[i], i));
  const QString joined = mapped.join(u'\n');
  QString text = value.text.left(r.start) + joined + value.text.mid(r.end);
  // A caret moves by the change in its line's length, as the edits are made at the front of the
  // line, and is clamped to that line. Removing "- " with the caret at column 1 would give -1, so
  // it lands at column 0. A real selection grows to the rewritten lines instead.
  if (s.start == s.end) {
    const int moved = s.start + int(mapped.first().size() - old.first().size());
    const int caret = std::clamp(moved, r.start, r.start + int(mapped.first().size()));
    return valueOf(std::move(text), caret, caret);
  }
  return valueOf(std::move(text), r.start, r.start + int(joined.size()));
}

// Returns an empty range at offset when no word character touches it on either side.
MdEdit::Range MdEdit::wordAt(const QString& text, int offset) {
  int a = offset, b = offset, size = 0;
  while (a > 0 && isWordChar(codePointBefore(text, a, size))) a -= size;
  while (b < text.size() && isWordChar(codePointAt(text, b, size))) b += size;
  return {a, b};
}

bool MdEdit::partOfLonger(const QString& text, int at, const QString& marker) {
  const QChar ch = marker[0];
  return (at > 0 && text[at - 1] == ch) || (at + 1 < text.size() && text[at + 1] == ch);
}

// Toggles the marker around the selection, or around the word at a caret. With "**" and the caret
// in "x ab", the word 2 to 4 becomes "x **ab**" with 4 to 6 selected; calling it again finds the
// markers outside the selection and restores the text.
EditingValue MdEdit::wrap(const EditingValue& value, const QString& marker) {
  const QString& text = value.text;
  Range s = sel(value);
  const int m = int(marker.size());
  if (s.start == s.end) {
    const Range word = wordAt(text, s.start);
    if (word.end > word.start) s = word;
  }
  const QString selected = text.mid(s.start, s.end - s.start);
  // The length test stops one run from serving as both opening and closing marker, as "***" would
  // for "**".
  if (selected.size() >= 2 * m && selected.startsWith(marker) && selected.endsWith(marker)) {
    const QString inner = selected.mid(m, selected.size() - 2 * m);
    return valueOf(text.left(s.start) + inner + text.mid(s.end), s.start, s.start + int(inner.size()));
  }
  // A one-character marker counts only when it stands alone: with ab selected in "**ab**", the
  // inner asterisks belong to the bold markers, so "*" is added to give "***ab***".
  const bool outside =
      s.start >= m && QStringView(text).mid(s.start - m, m) == marker &&
      QStringView(text).mid(s.end, m) == marker &&
      (m != 1 || (!partOfLonger(text, s.start - m, marker) && !partOfLonger(text, s.end, marker)));
  if (outside) {
    return valueOf(text.left(s.start - m) + selected + text.mid(s.end + m), s.start - m, s.end - m);
  }
  return valueOf(text.left(s.start) + marker + selected + marker + text.mid(s.end), s.start + m, s.end + m);
}

// Asking for the level a line already has, or for 0 or less, strips the heading: "## a" with level
// 2 becomes "a", with level 3 "### a". The prefix pair holds the number of characters to cut and
// the level.
EditingValue MdEdit::heading(const EditingValue& value, int level) {
  return mapLines(value, [level](const QString& line, int) {
    const auto prefix = headingPrefix(line);
    const QString content = prefix ? line.mid(prefix->first) : line;
    const int current = prefix ? prefix->second : 0;
    if (level <= 0 || level == current) return content;
    return QString(std::min(level, 6), u'#') + u' ' + content;
  });
}

// Markers are removed only if every non-blank line is already an item of the same kind; otherwise
// all are set to that kind, so "- a" becomes "1. a" when ordered. With nothing but blank lines,
// remove stays false.
EditingValue MdEdit::list(const EditingValue& value, bool ordered, bool task) {
  const Range r = lines(value.text, sel(value));
  const QStringList old = value.text.mid(r.start, r.end - r.start).split(u'\n');
  bool remove = false;
  for (const QString& line : old) {
    if (isBlank(line)) continue;
    const auto prefix = listPrefix(line);
    if (!prefix || prefix->numbered != ordered || prefix->task != task) {
      remove = false;
      break;
    }
    remove = true;
  }
  int number = 0;
  return mapLines(value, [&](const QString& line, int index) -> QString {
    QString indent, rest;
    if (const auto prefix = listPrefix(line)) {
      indent = line.left(prefix->indent);
      rest = line.mid(prefix->end);
    } else {
      int i = 0;
      while (i < line.size() && isJsSpace(line[i].unicode())) ++i;
      indent = line.left(i);
      rest = line.mid(i);
    }
    if (remove) return indent + rest;
    // Blank lines after the first stay bare and use up no number: a, blank, b become "1. a",
    // blank, "2. b". A blank first line does get a marker, so a list can be started on an empty
    // line.
    if (index > 0 && isBlank(line)) return line;
    const QString marker = ordered ? QString::number(++number) + u'.' : QStringLiteral("-");
    return indent + marker + u' ' + (task ? QStringLiteral("[ ] ") : QString()) + rest;
  });
}

EditingValue MdEdit::quote(const EditingValue& value) {
  const Range r = lines(value.text, sel(value));
  const QStringList old = value.text.mid(r.start, r.end - r.start).split(u'\n');
  const bool remove = std::all_of(old.begin(), old.end(), [](const QString& line) {
    return isBlank(line) || trimmedLeft(line).startsWith(u'>');
  });
  return mapLines(value, [remove](const QString& line, int) -> QString {
    // Blank lines are marked as well, since a bare one would split the quote in two.
    if (!remove) return QStringLiteral("> ") + line;
    const int indent = int(line.size() - trimmedLeft(line).size());
    if (indent >= line.size() || line[indent] != u'>') return line;
    // Takes off one level, with at most one space after it: "> > a" becomes "> a".
    const int cut = indent + 1 < line.size() && line[indent + 1] == u' ' ? 2 : 1;
    return line.left(indent) + line.mid(indent + cut);
  });
}

// Replaces the selection with the block and adds only the line feeds still lacking for a blank
// line on either side; at the end of the text a single one follows. caretInBlock counts from the
// block's start and defaults to its end. A rule put between ab and cd gives "ab\n\n---\n\ncd" with
// the caret at 2 + 2 + 3 = 7.
EditingValue MdEdit::insertBlock(const EditingValue& value, const QString& block,
                                 std::optional<int> caretInBlock, int selectLength) {
  const Range s = sel(value);
  const QString before = value.text.left(s.start);
  const QString after = value.text.mid(s.end);
  QString lead;
  if (s.start == 0 || before.endsWith(u"\n\n"))
    lead = QString();
  else if (before.endsWith(u'\n'))
    lead = QStringLiteral("\n");
  else
    lead = QStringLiteral("\n\n");
  QString trail;
  if (after.isEmpty())
    trail = QStringLiteral("\n");
  else if (after.startsWith(u"\n\n"))
    trail = QString();
  else if (after.startsWith(u'\n'))
    trail = QStringLiteral("\n");
  else
    trail = QStringLiteral("\n\n");
  const int start = s.start + int(lead.size()) + caretInBlock.value_or(int(block.size()));
  return valueOf(before + lead + block + trail + after, start, start + selectLength);
}

EditingValue MdEdit::rule(const EditingValue& value) { return insertBlock(value, QStringLiteral("---")); }

EditingValue MdEdit::codeBlock(const EditingValue& value) {
  const Range s = sel(value);
  // Offset 3 is right after the opening backticks, where the language is typed.
  if (s.start == s.end) return insertBlock(value, QStringLiteral("```\n\n```"), 3);
  QString code = value.text.mid(s.start, s.end - s.start);
  // The template adds its own line feed, so keeping this one would leave an empty line before the
  // closing fence.
  if (code.endsWith(u'\n')) code.chop(1);
  const QString fence = fenceFor(code);
  return insertBlock(value, fence + u'\n' + code + u'\n' + fence, int(fence.size()));
}

// Dashes and blanks are as long as their column's label, so the bars line up in the source. The
// caret offset 2 skips the leading bar and space, which leaves the first label selected for typing
// over.
EditingValue MdEdit::table(const EditingValue& value, const QString& columnLabel) {
  QStringList header, divider, blank;
  for (int column = 1; column <= 3; ++column) {
    const QString cell = columnLabel + u' ' + QString::number(column);
    header.append(cell);
    divider.append(QString(cell.size(), u'-'));
    blank.append(QString(cell.size(), u' '));
  }
  auto row = [](const QStringList& cells) {
    return QStringLiteral("| ") + cells.join(QStringLiteral(" | ")) + QStringLiteral(" |");
  };
  const QString block = QStringList{row(header), row(divider), row(blank), row(blank)}.join(u'\n');
  return insertBlock(value, block, 2, int(header.first().size()));
}

// A selected address becomes the destination, with the caret between the empty brackets. Other
// text becomes the label, with the placeholder selected: for ab at offset 0, "[ab](" is 5 long, so
// 5 to 8 is selected.
EditingValue MdEdit::link(const EditingValue& value) {
  const Range s = sel(value);
  const QString selected = value.text.mid(s.start, s.end - s.start);
  const QString head = value.text.left(s.start), tail = value.text.mid(s.end);
  const bool address = isLinkAddress(selected);
  if (address)
    return valueOf(head + QStringLiteral("[](") + selected + u')' + tail, s.start + 1, s.start + 1);
  const int url = s.start + 1 + int(selected.size()) + 2;
  return valueOf(head + u'[' + selected + QStringLiteral("](url)") + tail, url, url + 3);
}

EditingValue MdEdit::insert(const EditingValue& value, const QString& text) {
  const Range s = sel(value);
  const int caret = s.start + int(text.size());
  return valueOf(value.text.left(s.start) + text + value.text.mid(s.end), caret, caret);
}

QString MdEdit::snippet(const QString& code, int first, const QString& link, const QString& label,
                        const QString& language, int last) {
  const QString ref =
      first == last ? QStringLiteral("L%1").arg(first) : QStringLiteral("L%1-L%2").arg(first).arg(last);
  QString body = code;
  if (body.endsWith(u'\n')) body.chop(1);
  const QString fence = fenceFor(code);
  return u'[' + label + u'#' + ref + QStringLiteral("](") + link + u'#' + ref + QStringLiteral(")\n\n") +
         fence + language + u'\n' + body + u'\n' + fence;
}

// The fence must be longer than any backtick run in the code, or that run could close the block
// early: a run of 3 gives 4, while runs of 0 to 2 give the minimum of 3.
QString MdEdit::fenceFor(const QString& code) {
  int longest = 0, run = 0;
  for (QChar c : code) {
    run = c == u'`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return QString(longest < 3 ? 3 : longest + 1, u'`');
}

// Tries the whole file name first, then extensions that serve as language names themselves, then
// the mapped ones, and falls back to languageId. Lowercasing comes before the lookups, so
// "src/Main.PY" gives python.
QString MdEdit::fenceLanguage(const QString& path, const QString& languageId) {
  QString name = path;
  name.replace(u'\\', u'/');
  name = name.mid(name.lastIndexOf(u'/') + 1).toLower();
  if (name == u"dockerfile" || name == u"makefile") return name;
  const qsizetype dot = name.lastIndexOf(u'.');
  const QString ext = dot < 0 ? QString() : name.mid(dot + 1);
  static const QStringList own = {"dart",  "zorblet", "js",    "jsx",    "ts",   "tsx",    "go",   "java",
                                  "swift", "c",       "cpp",   "php",    "bash", "zsh",    "json", "jsonc",
                                  "yaml",  "toml",    "xml",   "html",   "css",  "scss",   "sql",  "markdown",
                                  "lua",   "r",       "scala", "groovy", "vue",  "svelte", "ini"};
  if (!ext.isEmpty() && own.contains(ext)) return ext;
  static const QHash<QString, QString> mapped = {{"zb", "zorblet"},  {"mjs", "js"},         {"cjs", "js"},
                                                 {"py", "python"},   {"rb", "ruby"},        {"rs", "rust"},
                                                 {"kt", "kotlin"},   {"kts", "kotlin"},     {"h", "c"},
                                                 {"cc", "cpp"},      {"hpp", "cpp"},        {"cs", "csharp"},
                                                 {"sh", "bash"},     {"ps1", "powershell"}, {"yml", "yaml"},
                                                 {"md", "markdown"}, {"gradle", "groovy"},  {"txt", "text"}};
  if (const auto it = mapped.find(ext); it != mapped.end()) return *it;
  return languageId;
}

// Both paths must start from the same base. From "docs/a/x.md" to "docs/img/p 1.png" the shared
// part is docs, so one step up from a gives "../img/p%201.png". Segments are compared
// case-sensitively and before escaping.
QString MdEdit::relativeLink(const QString& document, const QString& target) {
  QStringList from = normalisedSegments(document);
  if (!from.isEmpty()) from.removeLast();  // the document's folder
  const QStringList to = normalisedSegments(target);
  int common = 0;
  while (common < from.size() && common < to.size() && from[common] == to[common]) ++common;
  QStringList parts;
  for (int i = common; i < from.size(); ++i) parts.append(QStringLiteral(".."));
  for (int i = common; i < to.size(); ++i) parts.append(encodeSegment(to[i]));
  return parts.join(u'/');
}
