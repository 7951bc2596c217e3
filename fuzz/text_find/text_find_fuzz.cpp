// Typed find queries over texts. The first byte chooses the flags (pattern or literal, case
// kept or not); the rest, as UTF-8, is the query up to the first NUL and the text after it.
// Checked: matches are non-empty, in order, apart and inside the text; a literal query's
// matches are the query's text; the capped list is the uncapped one's start.
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "grammar/text_find.h"

namespace {

[[noreturn]] void fail(const char* what, const QString& query, const QString& text) {
  std::fprintf(stderr, "find invariant broken: %s\nquery: %s\ntext: %s\n", what, qPrintable(query),
               qPrintable(text.left(400)));
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool regex = data[0] & 1;
  const bool matchCase = data[0] & 2;
  const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
  const qsizetype split = rest.indexOf('\0');
  const QString query = QString::fromUtf8(split < 0 ? rest : rest.left(split));
  const QString text = split < 0 ? QStringLiteral("a\r\nb\rc\nab") : QString::fromUtf8(rest.mid(split + 1));
  const auto find = TextFind::compile(query, regex, matchCase);
  if (!find) {
    if (!regex && !query.isEmpty()) fail("a literal query did not compile", query, text);
    return 0;
  }
  const auto all = find->matches(text);
  if (!all) return 0;  // ran over the budget
  qsizetype last = 0;
  for (const FindSpan& s : *all) {
    if (s.start < last || s.end <= s.start || s.end > text.size()) fail("a match out of order or place", query, text);
    if (!regex && matchCase && QStringView(text).mid(s.start, s.end - s.start) != query)
      fail("a literal match that is not the query", query, text);
    if (!regex && !matchCase && s.end - s.start != query.size()) fail("a literal match of another length", query, text);
    last = s.end;
  }
  const auto capped = find->matches(text, 3);
  if (capped) {
    if (capped->size() != std::min<qsizetype>(all->size(), 4)) fail("the cap kept the wrong count", query, text);
    for (qsizetype i = 0; i < capped->size(); ++i)
      if ((*capped)[i] != (*all)[i]) fail("the capped list is not the start of the whole", query, text);
  }
  return 0;
}
