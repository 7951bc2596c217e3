// Random text through the block and inline parsers, checking what the
// preview, the in-place editor and the source mapping rely on: every
// non-blank line in exactly one block, ranges inside the text, inline runs in
// offset order with their markup and code taken verbatim from the text.
#include <QString>
#include <QStringList>
#include <cstdio>
#include <cstdlib>

#include "markdown/md_document.h"
#include "markdown/md_text.h"

namespace {

[[noreturn]] void fail(const char* what, const QString& text) {
  std::fprintf(stderr, "markdown invariant broken: %s\n%s\n", what, qPrintable(text));
  std::abort();
}

// The offsets are relative to the text passed in, so a caller hands over a cell or an item by
// itself. Starting at -1 lets the first run begin at 0, and no two runs may share a start.
void checkRuns(const QString& text) {
  int last = -1;
  for (const MdRun& r : parseInline(text)) {
    if (r.start <= last) fail("runs out of offset order", text);
    // Only markup and code must match the source in length; for other runs just the start is
    // checked.
    if (r.start < 0 || r.start + (r.syntax || r.code ? r.text.size() : 0) > text.size())
      fail("a run outside the text", text);
    if ((r.syntax || r.code) && QStringView(text).mid(r.start, r.text.size()) != r.text)
      fail("markup or code that is not the text's", text);
    // An image may have no text of its own, so it alone may be empty.
    if (r.text.isEmpty() && !r.image) fail("an empty run", text);
    if (r.lineBreak && !r.syntax) fail("a line break that is not markup", text);
    last = r.start;
  }
}

void checkBlocks(const QString& text, int depth) {
  const QStringList lines = text.split(u'\n');
  int next = 0;
  for (const MdBlock& b : parseMarkdown(text)) {
    // This comes first because the checks below index lines with these numbers.
    if (b.startLine < next || b.endLine <= b.startLine || b.endLine > lines.size())
      fail("bad line range", text);
    for (int l = next; l < b.startLine; ++l)
      if (!md::isBlank(lines[l])) fail("a non-blank line in no block", text);
    if (b.start < 0 || b.end > text.size() || b.start > b.end) fail("a range outside the text", text);
    // The join puts line breaks only between lines, so a block's range must stop before its final
    // one.
    if (QStringView(text).mid(b.start, b.end - b.start) !=
        lines.mid(b.startLine, b.endLine - b.startLine).join(u'\n'))
      fail("a range that is not the block's lines", text);
    for (const MdListItem& item : b.items) {
      if (item.line < b.startLine || item.line >= b.endLine) fail("an item outside its list", text);
      // The offset counts in the whole text, not in the item, and points at the single character
      // inside the box. The bounds are tested before that character is read.
      if (item.checkOffset && (*item.checkOffset < b.start || *item.checkOffset >= b.end ||
                               !QStringLiteral(" xX").contains(text[*item.checkOffset])))
        fail("a task box offset off its box", text);
      checkRuns(item.text);
    }
    if (b.kind == MdBlockKind::paragraph || b.kind == MdBlockKind::heading) checkRuns(b.text);
    for (const QString& cell : b.header) checkRuns(cell);
    if (b.kind == MdBlockKind::table) {
      // The body rows read their own source lines, whether shared with the text or copied.
      if (b.rows.size() != b.endLine - b.startLine - 2) fail("a table whose rows are not its lines", text);
      for (qsizetype r = 0; r < b.rows.size(); ++r) {
        QStringView line = lines[b.startLine + 2 + int(r)];
        // The text was split at line feeds only, so a CRLF line still ends in a carriage return.
        if (line.endsWith(u'\r')) line.chop(1);
        if (b.rows.line(r) != line || b.rows[r] != splitTableRow(line)) fail("a table row that is not its line", text);
        for (const QString& cell : b.rows[r]) checkRuns(cell);
      }
    }
    // Blocks at depth 0 to 7 descend into their quotes. The limit matters because each level
    // parses its text again.
    if (b.kind == MdBlockKind::quote && depth < 8) {
      if (b.children() != parseMarkdown(b.text)) fail("a quote's blocks that are not its text's", text);
      checkBlocks(b.text, depth + 1);
    }
    next = b.endLine;
  }
  for (int l = next; l < lines.size(); ++l)
    if (!md::isBlank(lines[l])) fail("a non-blank line after the last block", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  checkBlocks(text, 0);
  // The whole text also goes straight to the inline parser, which thus meets line breaks and block
  // markup.
  checkRuns(text);
  return 0;
}
