/*
 * Turns Markdown into formatted blocks or plain text, and flattens text to one line. For blocks,
 * the text is cut at its fences, the prose between them at blank lines, and what each prose block
 * shows is formatted by one inline scanner. That scanner first builds tables of the places where a
 * marker may close, then asks at each position whether a pattern starts there. The plain-text path
 * uses the same tables and matcher but rewrites the string in passes, so the tables are rebuilt
 * whenever the string changes. Positions and string views hold only for the exact string they were
 * made from.
 */
#include "ui/editor/assist_text.h"

#include <QFont>
#include <QStringBuilder>
#include <vector>

#include "look/theme.h"

namespace {

// ASCII only: an accented letter does not count as a word character, so in "_a_é" the second
// underscore may still close the emphasis.
bool isAsciiWord(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
}

bool isBlank(QChar c) { return c.isSpace(); }

constexpr qsizetype kNone = -1;

// For each position, the first position at or after it where `at` holds; kNone past the last.
// One pass from the right, so every search below costs nothing per opener.
template <typename Pred>
std::vector<qsizetype> nextWhere(QStringView s, Pred at) {
  // The extra last slot stays kNone, so the loop can read next[i + 1] at the last character and a
  // search may start right at the end.
  std::vector<qsizetype> next(s.size() + 1, kNone);
  for (qsizetype i = s.size() - 1; i >= 0; --i) next[i] = at(i) ? i : next[i + 1];
  return next;
}

// Where the inline patterns may close, found once per text. Strong and emphasis close on their
// own line only, code spans and link texts anywhere.
struct Closers {
  // Each table is indexed by the position a search starts from and gives the position of the
  // closer. The pair tables give the first character of the doubled marker.
  std::vector<qsizetype> newline, backtick, starPair, underPair, starEnd, underEnd, bracket, paren;
  // Behind an odd run of backslashes: an escaped character, never a marker.
  std::vector<bool> escaped;

  explicit Closers(QStringView s) {
    const qsizetype n = s.size();
    escaped.assign(n + 1, false);
    // Each flag depends on the one before it, so the loop must run left to right. In two
    // backslashes followed by a star, the second backslash is escaped and the star is not, so the
    // star still counts as a marker.
    for (qsizetype i = 1; i < n; ++i) escaped[i] = s[i - 1] == u'\\' && !escaped[i - 1];
    // An escaped character reads as a backslash here, which none of the tests below looks for, so
    // it never enters a table.
    const auto ch = [&](qsizetype i) { return escaped[i] ? QChar(u'\\') : s[i]; };
    const auto wordAfter = [&](qsizetype i) { return i + 1 < n && isAsciiWord(s[i + 1]); };
    newline = nextWhere(s, [&](qsizetype i) { return ch(i) == u'\n'; });
    backtick = nextWhere(s, [&](qsizetype i) { return ch(i) == u'`'; });
    starPair = nextWhere(s, [&](qsizetype i) { return ch(i) == u'*' && i + 1 < n && s[i + 1] == u'*'; });
    underPair = nextWhere(s, [&](qsizetype i) { return ch(i) == u'_' && i + 1 < n && s[i + 1] == u'_'; });
    starEnd = nextWhere(s, [&](qsizetype i) { return ch(i) == u'*' && !wordAfter(i); });
    // An underscore before a word character cannot close, which keeps names whole: in "_a_b_" the
    // one at 2 is passed over, the one at 4 closes, and "a_b" is shown.
    underEnd = nextWhere(s, [&](qsizetype i) { return ch(i) == u'_' && !wordAfter(i); });
    bracket = nextWhere(s, [&](qsizetype i) { return ch(i) == u']'; });
    paren = nextWhere(s, [&](qsizetype i) { return ch(i) == u')'; });
  }
  // Callers start up to three places past an opener, which may lie beyond the table; that reads as
  // no closer.
  static qsizetype at(const std::vector<qsizetype>& v, qsizetype i) {
    return i < qsizetype(v.size()) ? v[i] : kNone;
  }
  // The closer `c` (from `from` on) when no line break comes before it.
  qsizetype onLine(const std::vector<qsizetype>& v, qsizetype from) const {
    const qsizetype c = at(v, from);
    if (c == kNone) return kNone;
    const qsizetype nl = at(newline, from);
    return nl != kNone && nl < c ? kNone : c;
  }
};

enum class Inline { code, strong, emphasis, link };

// Offsets are half-open. For "**ab**" the match is 0 to 6 and the inner part 2 to 4; for a link,
// the stretch from innerEnd to end also takes in the target.
struct InlineMatch {
  Inline kind;
  qsizetype start, end;            // the whole match
  qsizetype innerStart, innerEnd;  // what is shown
};

// The inline alternatives at one place, in their order; none when nothing matches there.
enum : unsigned { kCode = 1, kStrong = 2, kStarEmphasis = 4, kUnderEmphasis = 8, kLink = 16, kAll = 31 };

// Tests one position with table lookups alone, so a failed opener costs constant time. The order
// matters: strong is tried before emphasis, as "**" would otherwise be taken as an emphasis
// opener. `kinds` lets a caller look for some patterns only; `i` must lie inside `s`, and `c` must
// be built from the same `s`.
std::optional<InlineMatch> matchAt(QStringView s, qsizetype i, const Closers& c, unsigned kinds = kAll) {
  const qsizetype n = s.size();
  const QChar ch = s[i];
  if (c.escaped[i] && ch != u'`') return std::nullopt;
  if (ch == u'`' && (kinds & kCode)) {
    const qsizetype j = Closers::at(c.backtick, i + 1);
    // Two backticks in a row enclose nothing and do not match. In "``a``" the match therefore
    // starts at the second backtick, and the outer two stay plain text.
    if (j != kNone && j > i + 1) return InlineMatch{Inline::code, i, j + 1, i + 1, j};
  }
  if ((ch == u'*' || ch == u'_') && i + 1 < n && s[i + 1] == ch && (kinds & kStrong)) {
    // Starting at i + 3 demands at least one inner character. In "**a**" the search starts at 3
    // and finds the pair there, giving the inner range 2 to 3.
    const qsizetype j = c.onLine(ch == u'*' ? c.starPair : c.underPair, i + 3);
    if (j != kNone) return InlineMatch{Inline::strong, i, j + 2, i + 2, j};
  }
  if ((ch == u'*' && (kinds & kStarEmphasis)) || (ch == u'_' && (kinds & kUnderEmphasis))) {
    const bool after = i + 1 < n && !isBlank(s[i + 1]);
    // A marker inside a word does not open, so "snake_case" stays as it is. A star right after
    // another star does not open either.
    const bool before = i == 0 || !(isAsciiWord(s[i - 1]) || (ch == u'*' && s[i - 1] == u'*'));
    if (after && before) {
      const qsizetype j = c.onLine(ch == u'*' ? c.starEnd : c.underEnd, i + 2);
      if (j != kNone) return InlineMatch{Inline::emphasis, i, j + 1, i + 1, j};
    }
  }
  if (ch == u'[' && (kinds & kLink)) {
    // The first unescaped "]" ends the text and the first unescaped ")" ends the target; nested
    // brackets are not balanced.
    const qsizetype j = Closers::at(c.bracket, i + 1);
    if (j != kNone && j + 1 < n && s[j + 1] == u'(') {
      const qsizetype k = Closers::at(c.paren, j + 2);
      if (k != kNone) return InlineMatch{Inline::link, i, k + 1, i + 1, j};
    }
  }
  return std::nullopt;
}

// A run of two or more white space characters becomes one space, while a single one is kept as it
// is, even a tab.
QString collapseBlanks(QStringView s) {
  QString out;
  out.reserve(s.size());
  qsizetype i = 0;
  while (i < s.size()) {
    if (isBlank(s[i])) {
      qsizetype j = i;
      while (j < s.size() && isBlank(s[j])) ++j;
      if (j - i >= 2)
        out += u' ';
      else
        out += s[i];
      i = j;
    } else {
      out += s[i++];
    }
  }
  return out;
}

QStringView trimmed(QStringView s) { return s.trimmed(); }

// "-", "*", "+" or digits with "." or ")", then white space: the marker's end and its text.
std::optional<std::pair<QString, qsizetype>> listMarker(QStringView line) {
  qsizetype i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  if (i >= line.size()) return std::nullopt;
  QString marker;
  if (line[i] == u'-' || line[i] == u'*' || line[i] == u'+') {
    marker = QStringLiteral("•");
    ++i;
  } else {
    const qsizetype d = i;
    while (i < line.size() && line[i] >= u'0' && line[i] <= u'9') ++i;
    if (i == d || i >= line.size() || (line[i] != u'.' && line[i] != u')')) return std::nullopt;
    ++i;
    marker = line.sliced(d, i - d).toString();
  }
  const qsizetype textStart = i;
  while (i < line.size() && isBlank(line[i])) ++i;
  // Without white space after the marker it is no list item, so "-x" and "1.5" are refused. For
  // "12. x" the result is the marker "12." and the text offset 4.
  if (i == textStart) return std::nullopt;
  return std::pair{marker, i};
}

// Expects a trimmed block. Every character must be the same, so "- - -" is not a rule.
bool isRule(QStringView block) {
  if (block.size() < 3) return false;
  const QChar c = block[0];
  if (c != u'-' && c != u'*' && c != u'_') return false;
  for (QChar x : block)
    if (x != c) return false;
  return true;
}

QTextCharFormat bodyStyle(const TarnColors& colors) {
  QTextCharFormat f;
  f.setForeground(QColor::fromRgba(colors.subtext()));
  setFormatPixelSize(f, 13);
  f.setProperty(QTextFormat::LineHeight, 145.0);
  return f;
}

QTextCharFormat codeStyle(const TarnColors& colors) {
  QTextCharFormat f;
  f.setForeground(QColor::fromRgba(colors.text()));
  setFormatPixelSize(f, 12.5);
  f.setFontFamilies(codeFamilies());
  return f;
}

// Splits at every line that starts with optional white space and three backticks; the fence
// marker goes, the rest of its line stays with the piece after it.
std::vector<QStringView> fencePieces(QStringView text) {
  // Pieces alternate: even indexes are prose, odd ones code. Text that opens with a fence gets an
  // empty first piece, which keeps this order, and a fence that is never closed makes the rest of
  // the text code.
  std::vector<QStringView> pieces;
  qsizetype pieceStart = 0;
  qsizetype lineStart = 0;
  while (lineStart <= text.size()) {
    qsizetype i = lineStart;
    while (i < text.size() && text[i] != u'\n' && isBlank(text[i])) ++i;
    if (i + 2 < text.size() && text[i] == u'`' && text[i + 1] == u'`' && text[i + 2] == u'`') {
      pieces.push_back(text.sliced(pieceStart, lineStart - pieceStart));
      pieceStart = i + 3;
    }
    const qsizetype nl = text.indexOf(u'\n', i);
    if (nl < 0) break;
    lineStart = nl + 1;
  }
  pieces.push_back(text.sliced(pieceStart));
  return pieces;
}

// Blocks of prose: split at lines that hold only white space.
std::vector<QStringView> proseBlocks(QStringView prose) {
  std::vector<QStringView> blocks;
  qsizetype blockStart = 0;
  qsizetype lineStart = 0;
  while (lineStart < prose.size()) {
    qsizetype nl = prose.indexOf(u'\n', lineStart);
    const qsizetype lineEnd = nl < 0 ? prose.size() : nl;
    // The first line and a last line without a line break never split. The caller trims each block
    // and drops empty ones, which also takes care of the line break left at the start of the next
    // block and of several blank lines in a row.
    const bool blank = lineStart > 0 && nl >= 0 && trimmed(prose.sliced(lineStart, lineEnd - lineStart)).isEmpty();
    if (blank) {
      blocks.push_back(prose.sliced(blockStart, lineStart - blockStart));
      blockStart = lineEnd;
    }
    if (nl < 0) break;
    lineStart = nl + 1;
  }
  blocks.push_back(prose.sliced(blockStart));
  return blocks;
}

}  // namespace

// The range must be recorded before the text grows, since its start is the current length.
// Skipping empty pieces avoids ranges of length zero.
void RichText::append(const QString& piece, const QTextCharFormat& format) {
  if (piece.isEmpty()) return;
  formats.append({static_cast<int>(text.size()), static_cast<int>(piece.size()), format});
  text += piece;
}

// Undoes setFormatPixelSize: 13 pixels are stored as 9.75 points and read back as 13. The result
// is 0 when the format carries no size, which callers must handle.
double formatPixelSize(const QTextCharFormat& format) {
  if (format.hasProperty(QTextFormat::FontPointSize)) return format.fontPointSize() * 96.0 / 72.0;
  if (format.hasProperty(QTextFormat::FontPixelSize)) return format.intProperty(QTextFormat::FontPixelSize);
  return 0;
}

void setFormatPixelSize(QTextCharFormat& format, double px) {
  // Point sizes keep fractions; the popups lay out at 96 dots per inch, as the editor does.
  format.setFontPointSize(px * 72.0 / 96.0);
}

QStringList codeFamilies() {
  return {reportedFontFamily(QStringLiteral("JetBrainsMono")), QStringLiteral("Menlo"), QStringLiteral("Consolas"),
          QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Roboto Mono"), QStringLiteral("monospace")};
}

QString unescapeMarkdown(QStringView text) {
  static const QString kEscapable = QStringLiteral("\\`*_{}[]()#+-.!$");
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'\\' && i + 1 < text.size() && kEscapable.contains(text[i + 1])) {
      // Stepping over the escaped character keeps it from starting an escape itself. A backslash
      // before a character outside the set stays, as in "C:\dir".
      out += text[++i];
    } else {
      out += text[i];
    }
  }
  return out;
}

// Formats one level only: the inner text of a match is not scanned again, so a code span within
// strong text keeps its backticks. Characters that match nothing gather in a plain run, which is
// written in the root format when the next match or the end comes.
RichText inlineMarkdown(const QString& text, const QTextCharFormat& root, const TarnColors& colors) {
  RichText out;
  out.text.reserve(text.size());
  const Closers closers(text);
  const double rootSize = formatPixelSize(root);
  qsizetype plainStart = 0;
  const auto flushPlain = [&](qsizetype end) {
    if (end > plainStart) out.append(unescapeMarkdown(QStringView(text).sliced(plainStart, end - plainStart)), root);
  };
  qsizetype i = 0;
  while (i < text.size()) {
    const std::optional<InlineMatch> m = matchAt(text, i, closers);
    if (!m) {
      ++i;
      continue;
    }
    flushPlain(m->start);
    const QStringView inner = QStringView(text).sliced(m->innerStart, m->innerEnd - m->innerStart);
    QTextCharFormat f = root;
    switch (m->kind) {
      case Inline::code:
        f.setFontFamilies(codeFamilies());
        setFormatPixelSize(f, rootSize > 0 ? rootSize - 0.5 : 12.5);
        f.setForeground(QColor::fromRgba(colors.text()));
        f.setBackground(QColor::fromRgba(colors.dark() ? 0x14FFFFFF : 0x0C081932));
        // Backslashes in code are literal, so this is the one kind whose inner text is not
        // unescaped.
        out.append(inner.toString(), f);
        break;
      case Inline::strong:
        f.setFontWeight(700);
        f.setForeground(QColor::fromRgba(colors.text()));
        out.append(unescapeMarkdown(inner), f);
        break;
      case Inline::emphasis:
        f.setFontItalic(true);
        out.append(unescapeMarkdown(inner), f);
        break;
      case Inline::link:
        f.setForeground(QColor::fromRgba(colors.accent()));
        out.append(unescapeMarkdown(inner), f);
        break;
    }
    i = plainStart = m->end;
  }
  flushPlain(text.size());
  return out;
}

// `maxParagraphs` counts prose blocks: a paragraph, a heading or a whole list is one each, while
// rules and fenced code are free. Once the limit stops the prose, later fenced code is still
// added.
std::vector<AssistBlock> markdownBlocks(const QString& text, const TarnColors& colors,
                                        const CodeHighlighter& highlight, std::optional<int> maxParagraphs) {
  std::vector<AssistBlock> blocks;
  const QTextCharFormat body = bodyStyle(colors);
  QTextCharFormat heading = body;
  heading.setForeground(QColor::fromRgba(colors.text()));
  heading.setFontWeight(700);
  int counted = 0;
  bool limited = false;
  const std::vector<QStringView> pieces = fencePieces(text);
  for (size_t p = 0; p < pieces.size(); ++p) {
    const QStringView piece = pieces[p];
    if (p % 2 == 1) {
      const qsizetype nl = piece.indexOf(u'\n');
      // The rest of the fence line, such as a language name, is dropped. A piece without a line
      // break holds no code and gives no block.
      QStringView code = nl < 0 ? QStringView() : piece.sliced(nl + 1);
      // Only the end is trimmed, as white space at the start is the first line's indentation.
      qsizetype end = code.size();
      while (end > 0 && isBlank(code[end - 1])) --end;
      code = code.first(end);
      if (code.isEmpty()) continue;
      AssistBlock b;
      b.kind = AssistBlock::Kind::code;
      b.text = highlight ? highlight(code.toString(), codeStyle(colors)) : RichText{};
      if (!highlight) b.text.append(code.toString(), codeStyle(colors));
      b.marginTop = b.marginBottom = 4;
      blocks.push_back(std::move(b));
      continue;
    }
    if (limited) continue;
    for (QStringView raw : proseBlocks(piece)) {
      const QStringView block = trimmed(raw);
      if (block.isEmpty()) continue;
      if (isRule(block)) {
        AssistBlock b;
        b.kind = AssistBlock::Kind::rule;
        blocks.push_back(std::move(b));
        continue;
      }
      if (maxParagraphs && counted >= *maxParagraphs) {
        limited = true;
        break;
      }
      ++counted;
      const bool oneLine = !block.contains(u'\n');
      if (oneLine && block.startsWith(u'#')) {
        qsizetype h = 0;
        while (h < block.size() && block[h] == u'#') ++h;
        qsizetype t = h;
        while (t < block.size() && isBlank(block[t])) ++t;
        // White space must follow one to six marks, so "#include" falls through and becomes a
        // paragraph.
        if (h <= 6 && t > h) {
          AssistBlock b;
          b.kind = AssistBlock::Kind::heading;
          b.text = inlineMarkdown(block.sliced(t).toString(), heading, colors);
          b.marginTop = 4;
          b.marginBottom = 2;
          blocks.push_back(std::move(b));
          continue;
        }
      }
      const QList<QStringView> lines = block.split(u'\n');
      // The block is trimmed, so its first line cannot start with two spaces and must carry a
      // marker. Later lines may be indented continuations, which become items with an empty
      // marker.
      const bool list = std::all_of(lines.begin(), lines.end(), [](QStringView line) {
        return listMarker(line).has_value() || line.startsWith(QStringLiteral("  "));
      });
      if (list) {
        for (QStringView line : lines) {
          AssistBlock b;
          b.kind = AssistBlock::Kind::listItem;
          if (const auto m = listMarker(line)) {
            b.marker = m->first;
            b.text = inlineMarkdown(line.sliced(m->second).toString(), body, colors);
          } else {
            b.text = inlineMarkdown(trimmed(line).toString(), body, colors);
          }
          b.marginTop = 2;
          blocks.push_back(std::move(b));
        }
        continue;
      }
      QString joined;
      joined.reserve(block.size());
      for (qsizetype k = 0; k < lines.size(); ++k) {
        if (k) joined += u' ';
        joined += lines[k];
      }
      AssistBlock b;
      b.kind = AssistBlock::Kind::paragraph;
      b.text = inlineMarkdown(collapseBlanks(joined), body, colors);
      b.marginTop = b.marginBottom = 3;
      blocks.push_back(std::move(b));
    }
  }
  return blocks;
}

// The order of the passes matters, as each works on the result of the one before.
QString plainMarkdown(const QString& input) {
  QString s;
  s.reserve(input.size());
  // 1. Links become their text (a text of at least one character).
  {
    const Closers c(input);
    qsizetype i = 0;
    while (i < input.size()) {
      if (input[i] == u'[') {
        const qsizetype j = Closers::at(c.bracket, i + 1);
        if (j != kNone && j > i + 1 && j + 1 < input.size() && input[j + 1] == u'(') {
          const qsizetype k = Closers::at(c.paren, j + 2);
          if (k != kNone) {
            s += QStringView(input).sliced(i + 1, j - i - 1);
            i = k + 1;
            continue;
          }
        }
      }
      s += input[i++];
    }
  }
  // 2. and 3. Rule lines are emptied, heading marks at line starts go.
  {
    QString out;
    out.reserve(s.size());
    qsizetype lineStart = 0;
    while (lineStart <= s.size()) {
      const qsizetype nl = s.indexOf(u'\n', lineStart);
      const qsizetype end = nl < 0 ? s.size() : nl;
      QStringView line = QStringView(s).sliced(lineStart, end - lineStart);
      const QStringView t = line.trimmed();
      const bool rule = t.size() >= 3 && (t[0] == u'-' || t[0] == u'*') &&
                        std::all_of(t.begin(), t.end(), [&](QChar x) { return x == t[0]; });
      if (rule) {
        // Only the line's content goes; its line break stays. Left in place, a lone "***" would be
        // read in the emphasis pass as one star between two others, and a star would remain.
        line = QStringView();
      } else if (line.startsWith(u'#')) {
        qsizetype h = 0;
        while (h < line.size() && line[h] == u'#') ++h;
        qsizetype w = h;
        while (w < line.size() && isBlank(line[w])) ++w;
        if (h <= 6 && w > h) line = line.sliced(w);
      }
      out += line;
      if (nl < 0) break;
      out += u'\n';
      lineStart = nl + 1;
    }
    s = std::move(out);
  }
  // 4. and 5. Strong text (either marker), then emphasis with "*", become their inner text.
  for (int pass = 0; pass < 2; ++pass) {
    // Strong text has to go first. With emphasis first, "**a**" would match from 0 to 4 and come
    // out as "*a*".
    const Closers c(s);
    QString out;
    out.reserve(s.size());
    qsizetype i = 0;
    while (i < s.size()) {
      const QChar ch = s[i];
      if (ch == u'*' || ch == u'_') {
        // Underscore emphasis is in neither mask, so "_x_" keeps its underscores.
        const std::optional<InlineMatch> m = matchAt(s, i, c, pass == 0 ? kStrong : kStarEmphasis);
        if (m) {
          out += QStringView(s).sliced(m->innerStart, m->innerEnd - m->innerStart);
          i = m->end;
          continue;
        }
      }
      out += s[i++];
    }
    s = std::move(out);
  }
  // 6. Backticks go.
  s.remove(u'`');
  // 7. Runs of three or more line breaks become two.
  {
    QString out;
    out.reserve(s.size());
    qsizetype run = 0;
    for (QChar ch : s) {
      if (ch == u'\n') {
        if (++run <= 2) out += ch;
      } else {
        run = 0;
        out += ch;
      }
    }
    s = std::move(out);
  }
  // 8. The escapes of "_" and "*".
  s.replace(QStringLiteral("\\_"), QStringLiteral("_"));
  // These escapes go last because the matcher needs the backslashes to tell literal markers apart:
  // "\*a\*" passes through both rounds unmatched and ends as "*a*".
  s.replace(QStringLiteral("\\*"), QStringLiteral("*"));
  return s;
}

// Replaces one UTF-16 unit by exactly one other, so "\r\n" becomes two spaces. Direction controls
// are replaced because they could reorder the text as drawn.
QString oneLine(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar ch : text) {
    const char16_t u = ch.unicode();
    if (u == u'\n' || u == u'\r' || u == u'\t' || u == 0x2028 || u == 0x2029 || u == 0x0B || u == 0x0C ||
        u == 0x85) {
      out += u' ';
    } else if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F ||
               u == 0x061C) {
      out += QChar(0x200B);  // same length, so ranges into the label still hold
    } else {
      out += ch;
    }
  }
  return out;
}
