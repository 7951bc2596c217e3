// Feeds random text to the popups' markdown and checks what their views rely on: every styled
// text is covered by its ranges exactly once, in order; flattening never makes a text longer;
// a label made one line keeps its length and holds no line break.
#include <cstdio>
#include <cstdlib>

#include "ui/editor/assist_text.h"
#include "look/theme.h"

// The font lookup needs the application's fonts; the fuzzer only needs a name.
QString reportedFontFamily(const QString& ourName) { return ourName; }

namespace {

void fail(const char* what, const QString& text) {
  std::fprintf(stderr, "assist markdown invariant broken: %s\n%s\n", what, qPrintable(text));
  std::abort();
}

void checkCovered(const RichText& t, const QString& input) {
  int at = 0;
  for (const QTextLayout::FormatRange& r : t.formats) {
    if (r.start != at || r.length <= 0) fail("ranges leave a gap or overlap", input);
    at += r.length;
  }
  if (at != t.text.size()) fail("ranges do not reach the text's end", input);
}

RichText plainCode(const QString& code, const QTextCharFormat& style) {
  RichText t;
  t.append(code, style);
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  const TarnColors colors;
  for (const std::optional<int> limit : {std::optional<int>(), std::optional<int>(2)}) {
    for (const AssistBlock& b : markdownBlocks(text, colors, plainCode, limit)) checkCovered(b.text, text);
  }
  checkCovered(inlineMarkdown(text, QTextCharFormat(), colors), text);
  if (plainMarkdown(text).size() > text.size()) fail("flattening made the text longer", text);
  if (unescapeMarkdown(text).size() > text.size()) fail("unescaping made the text longer", text);
  const QString line = oneLine(text);
  if (line.size() != text.size() || line.contains(u'\n')) fail("one line changed its length or broke", text);
  return 0;
}
