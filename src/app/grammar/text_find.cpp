#include "grammar/text_find.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <QElapsedTimer>
#include <QHash>
#include <vector>

#include "grammar/regex_compat.h"

namespace {

// One call may backtrack this much before the search gives up; the whole search also stops at
// TextFind::kBudgetMs.
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kDepthLimit = 10'000;
constexpr uint32_t kHeapLimitKib = 64 * 1024;

// ECMAScript's line terminators, which "^", "$" and "." see with the "m" flag and no "s" flag.
const QString kTerminators = QStringLiteral("\\n\\r\\x{2028}\\x{2029}");

// The units that share a case key, for keys that more than one unit has.
const QHash<char16_t, std::vector<char16_t>>& caseGroups() {
  static const QHash<char16_t, std::vector<char16_t>> groups = [] {
    QHash<char16_t, std::vector<char16_t>> all;
    for (uint32_t u = 128; u < 0x10000; ++u) {
      if (u >= 0xD800 && u <= 0xDFFF) continue;
      all[findCaseKey(char16_t(u))].push_back(char16_t(u));
    }
    QHash<char16_t, std::vector<char16_t>> shared;
    for (auto it = all.begin(); it != all.end(); ++it)
      if (it.value().size() > 1) shared.insert(it.key(), it.value());
    return shared;
  }();
  return groups;
}

// The other units that a non-ASCII unit matches without regard to case. PCRE2 folds ASCII
// itself; beyond ASCII it folds nothing without UTF mode.
const std::vector<char16_t>* caseVariants(char16_t unit) {
  if (unit < 128) return nullptr;
  const auto& groups = caseGroups();
  const auto it = groups.constFind(findCaseKey(unit));
  return it == groups.constEnd() ? nullptr : &it.value();
}

QString hexUnit(char16_t unit) { return QStringLiteral("\\x{%1}").arg(uint(unit), 0, 16); }

bool isHex(QChar c) { return c.isDigit() || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// The escapes ECMAScript's non-Unicode mode gives a meaning; any other escaped letter is the
// letter itself, where PCRE2 would read "\K", "\A", "\Z", "\h" or "\R" as something else.
bool meaningfulEscape(QChar c) { return QStringView(u"dDwWsSbBfnrtvcxuk").contains(c); }

// Spells ECMAScript's "gm" (and "i") reading of a pattern for PCRE2 without the multi-line
// option, so line ends are ECMAScript's whatever PCRE2's newline setting: "^" after any line
// terminator (also between CR and LF), "$" before one, "." any unit but them; without regard to
// case, non-ASCII letters also match their case variants.
QString spellForPcre2(const QString& source, bool caseless) {
  QString out;
  out.reserve(source.size() + 16);
  const qsizetype n = source.size();
  bool inClass = false;
  auto variantsInClass = [&](char16_t unit) {
    if (!caseless) return;
    if (const auto* vs = caseVariants(unit))
      for (char16_t v : *vs)
        if (v != unit) out += hexUnit(v);
  };
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = source[i];
    if (c == u'\\' && i + 1 < n) {
      const QChar next = source[i + 1];
      if (next.isLetter() && next.unicode() < 128 && !meaningfulEscape(next)) {
        out += next;
      } else if (next == u'x' && !(i + 3 < n && isHex(source[i + 2]) && isHex(source[i + 3]))) {
        out += u'x';
      } else {
        out += c;
        out += next;
      }
      ++i;
      continue;
    }
    if (inClass) {
      if (c == u']') {
        inClass = false;
        out += c;
        continue;
      }
      // A range of plain characters: its case variants outside it join the class.
      if (caseless && i + 2 < n && source[i + 1] == u'-' && source[i + 2] != u']' && source[i + 2] != u'\\') {
        const char16_t from = c.unicode();
        const char16_t to = source[i + 2].unicode();
        out += c;
        out += u'-';
        out += source[i + 2];
        if (from <= to && to - from < 0x4000)
          for (uint32_t m = from; m <= to; ++m)
            if (const auto* vs = caseVariants(char16_t(m)))
              for (char16_t v : *vs)
                if (v < from || v > to) out += hexUnit(v);
        i += 2;
        continue;
      }
      out += c;
      variantsInClass(c.unicode());
      continue;
    }
    if (c == u'[') {
      inClass = true;
      out += c;
      if (i + 1 < n && source[i + 1] == u'^') out += source[++i];
      // ECMAScript's "[]" and "[^]": the "]" closes the class (PCRE2 reads it alike with
      // PCRE2_ALLOW_EMPTY_CLASS).
      continue;
    }
    if (c == u'^') {
      out += QStringLiteral("(?<![^") + kTerminators + QStringLiteral("])");
    } else if (c == u'$') {
      out += QStringLiteral("(?![^") + kTerminators + QStringLiteral("])");
    } else if (c == u'.') {
      out += QStringLiteral("[^") + kTerminators + u']';
    } else if (caseless && caseVariants(c.unicode())) {
      out += u'[';
      for (char16_t v : *caseVariants(c.unicode())) out += hexUnit(v);
      out += u']';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

struct TextFindData {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* jitStack = nullptr;
  bool jit = false;
  ~TextFindData() {
    pcre2_jit_stack_free(jitStack);
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }
};

TextFind::~TextFind() = default;
TextFind::TextFind(TextFind&&) noexcept = default;
TextFind& TextFind::operator=(TextFind&&) noexcept = default;

char16_t findCaseKey(char16_t unit) {
  if (unit < 128) return unit >= u'a' && unit <= u'z' ? char16_t(unit - 32) : unit;
  if (unit >= 0xD800 && unit <= 0xDFFF) return unit;
  const QString upper = QString(QChar(unit)).toUpper();
  if (upper.size() != 1 || upper[0].unicode() < 128) return unit;
  return upper[0].unicode();
}

QString escapeForFind(const QString& text) {
  static const QString syntax = QStringLiteral("\\^$.*+?()[]{}|/");
  QString out;
  out.reserve(text.size() * 2);
  for (const QChar c : text) {
    if (syntax.contains(c)) out += u'\\';
    out += c;
  }
  return out;
}

std::optional<TextFind> TextFind::compile(const QString& query, bool regex, bool matchCase) {
  if (query.isEmpty()) return std::nullopt;
  const QString source = regex ? query : escapeForFind(query);
  const std::optional<QString> spelt = ecmaSourceForPcre2(spellForPcre2(source, !matchCase), false);
  if (!spelt) return std::nullopt;
  static pcre2_compile_context* compileContext = [] {
    pcre2_compile_context* c = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(c, PCRE2_NEWLINE_ANYCRLF);
    return c;
  }();
  const uint32_t options =
      PCRE2_ALLOW_EMPTY_CLASS | PCRE2_MATCH_UNSET_BACKREF | (matchCase ? 0 : PCRE2_CASELESS);
  int error = 0;
  PCRE2_SIZE offset = 0;
  auto attempt = [&](const QString& t) {
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(t.utf16()), PCRE2_SIZE(t.size()), options, &error,
                         &offset, compileContext);
  };
  QString text = *spelt;
  pcre2_code* code = attempt(text);
  if (!code && error == PCRE2_ERROR_LOOKBEHIND_NOT_FIXED_LENGTH) {
    // ECMAScript takes any lookbehind; PCRE2 only spelt out in fixed lengths.
    text = spreadLookbehinds(*spelt);
    code = attempt(text);
    if (!code && error == PCRE2_ERROR_LOOKBEHIND_NOT_FIXED_LENGTH) {
      text = spreadLookbehinds(*spelt, kLookbehindRepeatBound);
      code = attempt(text);
    }
  }
  if (!code) return std::nullopt;
  TextFind out;
  out.translated_ = text;
  out.data_ = std::make_unique<TextFindData>();
  out.data_->code = code;
  out.data_->jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
  out.data_->context = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(out.data_->context, kMatchLimit);
  pcre2_set_depth_limit(out.data_->context, kDepthLimit);
  pcre2_set_heap_limit(out.data_->context, kHeapLimitKib);
  if (out.data_->jit) {
    out.data_->jitStack = pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr);
    if (out.data_->jitStack) pcre2_jit_stack_assign(out.data_->context, nullptr, out.data_->jitStack);
  }
  return out;
}

std::optional<QList<FindSpan>> TextFind::matches(const QString& text, std::optional<qsizetype> cap) const {
  QList<FindSpan> out;
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(data_->code, nullptr);
  const auto subject = reinterpret_cast<PCRE2_SPTR>(text.utf16());
  const auto length = PCRE2_SIZE(text.size());
  QElapsedTimer clock;
  clock.start();
  bool failed = false;
  PCRE2_SIZE offset = 0;
  for (int round = 0; offset <= length; ++round) {
    const int rc = data_->jit ? pcre2_jit_match(data_->code, subject, length, offset, 0, md, data_->context)
                              : pcre2_match(data_->code, subject, length, offset, 0, md, data_->context);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) {
      failed = true;
      break;
    }
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    const PCRE2_SIZE start = ov[0];
    const PCRE2_SIZE end = ov[1];
    if (end <= start) {
      // An empty match is skipped, and the search goes on one unit further.
      offset = std::max(start, offset) + 1;
    } else {
      out.append({qsizetype(start), qsizetype(end)});
      if (cap && out.size() > *cap) break;
      offset = end;
    }
    if ((round & 1023) == 1023 && clock.elapsed() > kBudgetMs) {
      failed = true;
      break;
    }
  }
  pcre2_match_data_free(md);
  if (failed) return std::nullopt;
  return out;
}
