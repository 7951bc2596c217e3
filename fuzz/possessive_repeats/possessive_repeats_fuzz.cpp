// Random patterns and texts through the possessive rewrite of grammar patterns. The input, as
// UTF-8, is a pattern in PCRE2's syntax up to the first NUL and the text after it. Checked:
// where the pattern compiles the rewrite compiles too, and from every position of the text both
// find the same first match with the same groups (positions where either runs out of its
// budget aside); the rewrite of the rewrite changes nothing more.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "grammar/possessive_repeats.h"

namespace {

[[noreturn]] void fail(const char* what, const QString& pattern, const QString& rewritten, const QString& text,
                       qsizetype from = -1) {
  std::fprintf(stderr, "possessive rewrite broken: %s\npattern: %s\nrewrite: %s\ntext: %s\nfrom: %lld\n", what,
               qPrintable(pattern), qPrintable(rewritten), qPrintable(text.left(400)), static_cast<long long>(from));
  std::abort();
}

// Compiled as the grammar engine compiles its patterns.
pcre2_code* compile(const QString& pattern) {
  static pcre2_compile_context* context = [] {
    pcre2_compile_context* c = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(c, PCRE2_NEWLINE_ANYCRLF);
    return c;
  }();
  int error = 0;
  PCRE2_SIZE offset = 0;
  return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.utf16()), PCRE2_SIZE(pattern.size()),
                       PCRE2_ALLOW_EMPTY_CLASS | PCRE2_MATCH_UNSET_BACKREF | PCRE2_DUPNAMES, &error, &offset,
                       context);
}

// The first match from `from` with every group; {-2} for none, empty when over the budget.
std::vector<qsizetype> search(pcre2_code* code, const QString& text, qsizetype from) {
  static pcre2_match_context* context = [] {
    pcre2_match_context* c = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(c, 20000);
    pcre2_set_depth_limit(c, 2000);
    return c;
  }();
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.utf16()), PCRE2_SIZE(text.size()),
                             PCRE2_SIZE(from), 0, data, context);
  std::vector<qsizetype> out;
  if (rc >= 0) {
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    for (uint32_t g = 0; g < 2 * pcre2_get_ovector_count(data); ++g)
      out.push_back(ovector[g] == PCRE2_UNSET ? -1 : qsizetype(ovector[g]));
  } else if (rc == PCRE2_ERROR_NOMATCH) {
    out.push_back(-2);
  }
  pcre2_match_data_free(data);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
  const qsizetype split = input.indexOf('\0');
  const QString pattern = QString::fromUtf8(split < 0 ? input : input.left(split));
  const QString text = split < 0 ? QStringLiteral("  ab(c) = x1 ") : QString::fromUtf8(input.mid(split + 1)).left(64);
  const QString rewritten = possessRepeatsBeforeLookaheads(pattern);
  if (rewritten == pattern) return 0;
  if (possessRepeatsBeforeLookaheads(rewritten) != rewritten) fail("a second rewrite changed more", pattern, rewritten, text);
  pcre2_code* before = compile(pattern);
  if (!before) return 0;
  pcre2_code* after = compile(rewritten);
  if (!after) fail("the rewrite does not compile", pattern, rewritten, text);
  for (qsizetype from = 0; from <= text.size(); ++from) {
    const std::vector<qsizetype> expected = search(before, text, from);
    if (expected.empty()) continue;
    const std::vector<qsizetype> found = search(after, text, from);
    if (!found.empty() && found != expected) fail("another match", pattern, rewritten, text, from);
  }
  pcre2_code_free(after);
  pcre2_code_free(before);
  return 0;
}
