#include "grammar/regex_compat.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <QHash>
#include <QLoggingCategory>
#include <QRegularExpression>

Q_LOGGING_CATEGORY(regexLog, "velmora.grammar.regex")

namespace {

// Backtracking budget of one search. A downloaded grammar may hold a pattern that backtracks
// without end; past this the search counts as no match instead of hanging the event loop.
constexpr uint32_t kMatchLimit = 1'000'000;
constexpr uint32_t kDepthLimit = 10'000;
constexpr uint32_t kHeapLimitKib = 64 * 1024;

struct EngineContext {
  pcre2_compile_context* compile = nullptr;
  pcre2_match_context* match = nullptr;
  pcre2_jit_stack* jitStack = nullptr;

  EngineContext() {
    compile = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(compile, PCRE2_NEWLINE_ANYCRLF);
    match = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(match, kMatchLimit);
    pcre2_set_depth_limit(match, kDepthLimit);
    pcre2_set_heap_limit(match, kHeapLimitKib);
    jitStack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
    if (jitStack) pcre2_jit_stack_assign(match, nullptr, jitStack);
  }
  ~EngineContext() {
    pcre2_jit_stack_free(jitStack);
    pcre2_match_context_free(match);
    pcre2_compile_context_free(compile);
  }
};

EngineContext& engine() {
  static EngineContext context;
  return context;
}

const QString kLetterSet = QStringLiteral("A-Za-z") + QChar(0x00C0) + u'-' + QChar(0xFFFF);

QString posixClass(QStringView name) {
  static const QHash<QString, QString> table = {
      {QStringLiteral("alpha"), QStringLiteral("A-Za-z")},
      {QStringLiteral("alnum"), QStringLiteral("A-Za-z0-9")},
      {QStringLiteral("digit"), QStringLiteral("0-9")},
      {QStringLiteral("xdigit"), QStringLiteral("0-9A-Fa-f")},
      {QStringLiteral("upper"), QStringLiteral("A-Z")},
      {QStringLiteral("lower"), QStringLiteral("a-z")},
      {QStringLiteral("space"), QStringLiteral("\\s")},
      {QStringLiteral("blank"), QStringLiteral(" \\t")},
      {QStringLiteral("word"), QStringLiteral("\\w")},
      {QStringLiteral("punct"), QStringLiteral("!-\\/:-@\\[-`{-~")},
      {QStringLiteral("cntrl"), QStringLiteral("\\x00-\\x1f")},
      {QStringLiteral("print"), QStringLiteral("\\x20-\\x7e")},
      {QStringLiteral("graph"), QStringLiteral("\\x21-\\x7e")},
  };
  return table.value(name.toString());
}

bool isFlagLetter(QChar c) { return c == u'i' || c == u'm' || c == u'x'; }

// Length of a flag group's letters after "(?": "i", "im-x" and so on, ending before ":" or ")".
// Returns -1 when the text is no flag group.
qsizetype flagGroupLength(const QString& s, qsizetype from, bool* hasI) {
  qsizetype k = from;
  bool i = false;
  while (k < s.size() && isFlagLetter(s[k])) {
    i = i || s[k] == u'i';
    ++k;
  }
  if (k == from) return -1;
  if (k < s.size() && s[k] == u'-') {
    const qsizetype off = ++k;
    while (k < s.size() && isFlagLetter(s[k])) ++k;
    if (k == off) return -1;
  }
  if (k >= s.size() || (s[k] != u':' && s[k] != u')')) return -1;
  *hasI = i;
  return k - from;
}

struct Conversion {
  CompatPattern result;
  // A "[" inside a class was written as a literal: the class the grammar meant is lost.
  bool brokenClass = false;
};

// `forPcre2` keeps atomic groups and possessive quantifiers, which PCRE2 has: without them a
// pattern such as "(?:\w*+|::)++" backtracks exponentially where the grammar meant it linear.
Conversion convert(const QString& original, bool forPcre2) {
  Conversion conv;
  QString s = original;
  bool caseSensitive = true;
  bool extended = false;

  if (s.startsWith(u"(?")) {
    qsizetype k = 2;
    bool i = false, x = false;
    while (k < s.size() && isFlagLetter(s[k])) {
      i = i || s[k] == u'i';
      x = x || s[k] == u'x';
      ++k;
    }
    if (k > 2 && k < s.size() && s[k] == u')') {
      caseSensitive = !i;
      extended = x;
      s = s.mid(k + 1);
    }
  }
  if (extended) s = stripExtended(s);

  QString out;
  out.reserve(s.size() + 16);
  bool inClass = false;
  const qsizetype n = s.size();
  qsizetype i = 0;
  while (i < n) {
    const QChar c = s[i];
    if (c == u'\\' && i + 1 < n) {
      const QChar e = s[i + 1];
      switch (e.unicode()) {
        case 'h':
          out += inClass ? u"0-9A-Fa-f" : u"[0-9A-Fa-f]";
          break;
        case 'H':
          out += inClass ? u"\\W" : u"[^0-9A-Fa-f]";
          break;
        case 'A':
          // Swapped with "^" (below): PCRE2_NOTBOL then stops only the grammar's "\A", on the
          // lines after the document's first.
          out += u'^';
          break;
        case 'Z':
        case 'z':
          out += u'$';
          break;
        case 'p':
        case 'P': {
          if (inClass)
            out += kLetterSet;
          else
            out += (e == u'p' ? QStringLiteral("[") : QStringLiteral("[^")) + kLetterSet + u']';
          const qsizetype close = s.indexOf(u'}', i + 1);
          i = close >= 0 ? close + 1 : i + 2;
          continue;
        }
        default:
          // \G stays: PCRE2 anchors it at the search start, as the grammar means it.
          out += c;
          out += e;
      }
      i += 2;
      continue;
    }
    if (inClass) {
      if (c == u'[') {
        if (i + 1 < n && s[i + 1] == u':') {
          const qsizetype close = s.indexOf(u":]", i + 2);
          if (close >= 0) {
            const QStringView name = QStringView(s).mid(i + 2, close - i - 2);
            const QString text = name.startsWith(u'^') ? QString() : posixClass(name);
            if (!text.isEmpty()) {
              out += text;
              i = close + 2;
              continue;
            }
          }
        }
        out += u"\\[";
        conv.brokenClass = true;
        ++i;
        continue;
      }
      if (c == u']') inClass = false;
      out += c;
      ++i;
      continue;
    }
    if (c == u'[') {
      out += c;
      inClass = true;
      ++i;
      if (i < n && s[i] == u'^') {
        out += u'^';
        ++i;
      }
      if (i < n && s[i] == u']') {
        out += u"\\]";
        ++i;
      }
      continue;
    }
    if (c == u'(' && i + 2 < n && s[i + 1] == u'?') {
      const QChar k = s[i + 2];
      if (k == u'>') {
        out += forPcre2 ? u"(?>" : u"(?:";
        i += 3;
        continue;
      }
      bool hasI = false;
      const qsizetype len = flagGroupLength(s, i + 2, &hasI);
      if (len > 0) {
        if (hasI) caseSensitive = false;
        const qsizetype end = i + 2 + len;
        if (s[end] == u':') out += u"(?:";
        i = end + 1;
        continue;
      }
      if (k == u'#') {
        const qsizetype close = s.indexOf(u')', i);
        if (close < 0) break;
        i = close + 1;
        continue;
      }
    }
    if (c == u'^' && forPcre2) {
      // A line start on every line (see "\A" above).
      out += u"\\A";
      ++i;
      continue;
    }
    if (c == u'+' && i > 0 && endsQuantifier(s, i - 1)) {
      if (forPcre2) out += c;
      ++i;
      continue;
    }
    out += c;
    ++i;
  }
  conv.result.pattern = out;
  conv.result.caseSensitive = caseSensitive;
  return conv;
}

bool isHex(QChar c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// ---- lookbehind spreading -------------------------------------------------------------------

constexpr int kMaxBranches = 128;

struct Spread {
  QStringList variants;
  bool ok = true;
  bool capture = false;
};

// Index just past the group that opens at `open` (a "("), or -1 when it never closes.
qsizetype groupEnd(const QString& s, qsizetype open) {
  int depth = 0;
  bool inClass = false;
  for (qsizetype i = open; i < s.size(); ++i) {
    const QChar c = s[i];
    if (c == u'\\') {
      ++i;
      continue;
    }
    if (inClass) {
      if (c == u']') inClass = false;
      continue;
    }
    if (c == u'[') {
      inClass = true;
      continue;
    }
    if (c == u'(')
      ++depth;
    else if (c == u')' && --depth == 0)
      return i + 1;
  }
  return -1;
}

QStringList product(const QStringList& a, const QStringList& b, bool* ok) {
  QStringList out;
  for (const QString& x : a)
    for (const QString& y : b) {
      if (out.size() >= kMaxBranches) {
        *ok = false;
        return out;
      }
      out << x + y;
    }
  return out;
}

Spread spreadSequence(const QString& s, int repeatBound);

// Parses a quantifier at `i`; sets lo/hi (hi -1 for unbounded) and returns its length, 0 if none.
qsizetype quantifierAt(const QString& s, qsizetype i, int* lo, int* hi) {
  if (i >= s.size()) return 0;
  qsizetype len = 0;
  const QChar c = s[i];
  if (c == u'?') {
    *lo = 0, *hi = 1, len = 1;
  } else if (c == u'*') {
    *lo = 0, *hi = -1, len = 1;
  } else if (c == u'+') {
    *lo = 1, *hi = -1, len = 1;
  } else if (c == u'{') {
    static const QRegularExpression counted(QStringLiteral("^\\{(\\d+)(,(\\d*))?\\}"));
    const auto m = counted.match(QStringView(s).mid(i));
    if (!m.hasMatch()) return 0;
    *lo = m.captured(1).toInt();
    *hi = m.capturedLength(2) == 0 ? *lo : (m.capturedLength(3) == 0 ? -1 : m.captured(3).toInt());
    len = m.capturedLength(0);
  } else {
    return 0;
  }
  // Lazy or possessive makes no difference once every branch has one length.
  if (i + len < s.size() && (s[i + len] == u'?' || s[i + len] == u'+')) ++len;
  return len;
}

// All fixed-length spellings of a sequence with alternatives (the inside of a group). An
// unbounded repeat counts as at most `repeatBound` (0: it has no spelling).
Spread spreadSequence(const QString& s, int repeatBound) {
  Spread result;
  QStringList alternatives;
  QStringList current{QString()};
  qsizetype i = 0;
  while (i < s.size()) {
    const QChar c = s[i];
    if (c == u'|') {
      alternatives << current;
      current = QStringList{QString()};
      ++i;
      continue;
    }
    QStringList item;
    bool atom = true;
    qsizetype next = i + 1;
    if (c == u'\\') {
      if (i + 1 >= s.size()) return Spread{{}, false};
      const QChar e = s[i + 1];
      if (e.isDigit() && e != u'0') return Spread{{}, false};  // a back-reference has no fixed length
      next = i + 2;
      if (e == u'x' && i + 2 < s.size() && s[i + 2] == u'{') {
        const qsizetype close = s.indexOf(u'}', i);
        if (close < 0) return Spread{{}, false};
        next = close + 1;
      } else if (e == u'x') {
        while (next < s.size() && next < i + 4 && isHex(s[next])) ++next;
      }
      item << s.mid(i, next - i);
    } else if (c == u'[') {
      qsizetype k = i + 1;
      if (k < s.size() && s[k] == u'^') ++k;
      for (; k < s.size() && s[k] != u']'; ++k)
        if (s[k] == u'\\') ++k;
      if (k >= s.size()) return Spread{{}, false};
      next = k + 1;
      item << s.mid(i, next - i);
    } else if (c == u'(') {
      next = groupEnd(s, i);
      if (next < 0) return Spread{{}, false};
      const QString group = s.mid(i, next - i);
      const QString inner = group.mid(1, group.size() - 2);
      if (inner.startsWith(u"?=") || inner.startsWith(u"?!") || inner.startsWith(u"?<=") ||
          inner.startsWith(u"?<!")) {
        item << group;  // zero-width: copied as it is
      } else if (inner.startsWith(u"?:")) {
        const Spread sub = spreadSequence(inner.mid(2), repeatBound);
        if (!sub.ok) return Spread{{}, false};
        result.capture = result.capture || sub.capture;
        item = sub.variants;
        atom = false;
      } else if (inner.startsWith(u'?')) {
        return Spread{{}, false};
      } else {
        const Spread sub = spreadSequence(inner, repeatBound);
        if (!sub.ok || sub.variants.size() != 1) return Spread{{}, false};
        result.capture = true;
        item << group;
      }
    } else if (c == u')') {
      return Spread{{}, false};
    } else {
      item << QString(c);
    }

    int lo = 1, hi = 1;
    const qsizetype qlen = quantifierAt(s, next, &lo, &hi);
    if (qlen > 0) {
      if (hi < 0 && repeatBound > 0) hi = std::max(lo, repeatBound);
      if (hi < 0 || hi > kMaxBranches) return Spread{{}, false};
      QStringList repeated;
      for (int count = lo; count <= hi; ++count) {
        if (atom && item.size() == 1) {
          repeated << (count == 0   ? QString()
                       : count == 1 ? item.first()
                                    : item.first() + u'{' + QString::number(count) + u'}');
        } else {
          QStringList power{QString()};
          for (int r = 0; r < count; ++r) {
            power = product(power, item, &result.ok);
            if (!result.ok) return Spread{{}, false};
          }
          repeated << power;
        }
        if (repeated.size() > kMaxBranches) return Spread{{}, false};
      }
      item = repeated;
      next += qlen;
    }
    current = product(current, item, &result.ok);
    if (!result.ok) return Spread{{}, false};
    i = next;
  }
  alternatives << current;
  alternatives.removeDuplicates();
  if (alternatives.size() > kMaxBranches) return Spread{{}, false};
  result.variants = alternatives;
  return result;
}

int compileError(const QString& text, uint32_t options) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.utf16()), PCRE2_SIZE(text.size()),
                                   options, &error, &offset, engine().compile);
  if (code) {
    pcre2_code_free(code);
    return 0;
  }
  return error;
}

constexpr uint32_t kCompileOptions = PCRE2_ALLOW_EMPTY_CLASS | PCRE2_MATCH_UNSET_BACKREF | PCRE2_DUPNAMES;

}  // namespace

struct CompiledPatternData {
  pcre2_code* code = nullptr;
  pcre2_match_data* matchData = nullptr;
  mutable bool limitLogged = false;
  ~CompiledPatternData() {
    pcre2_match_data_free(matchData);
    pcre2_code_free(code);
  }
};

CompiledPattern::~CompiledPattern() = default;

bool endsQuantifier(const QString& source, qsizetype index) {
  if (index < 0 || index >= source.size()) return false;
  const QChar c = source[index];
  if (c != u'*' && c != u'+' && c != u'?' && c != u'}') return false;
  qsizetype backslashes = 0;
  for (qsizetype k = index - 1; k >= 0 && source[k] == u'\\'; --k) ++backslashes;
  if (backslashes % 2 == 1) return false;
  if (c == u'?' && index > 0 && source[index - 1] == u'(') return false;
  if (c != u'}') return true;
  static const QRegularExpression counted(QStringLiteral("\\{\\d+(,\\d*)?\\}$"));
  return counted.match(QStringView(source).left(index + 1)).hasMatch();
}

QString stripExtended(const QString& source) {
  QString out;
  out.reserve(source.size());
  const qsizetype n = source.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = source[i];
    if (c == u'\\' && i + 1 < n) {
      out += c;
      out += source[++i];
    } else if (c == u'[') {
      const qsizetype close = source.indexOf(u']', i + 1);
      const qsizetype end = close < 0 ? n : close + 1;
      out += QStringView(source).mid(i, end - i);
      i = end - 1;
    } else if (c == u'#') {
      const qsizetype lf = source.indexOf(u'\n', i);
      if (lf < 0) break;
      i = lf - 1;
    } else if (c != u' ' && c != u'\t' && c != u'\n' && c != u'\r') {
      out += c;
    }
  }
  return out;
}

CompatPattern convertOniguruma(const QString& source) { return convert(source, false).result; }

QString adaptForPcre2(const QString& pattern) {
  if (!pattern.contains(u"\\u")) return pattern;
  QString out;
  out.reserve(pattern.size() + 4);
  const qsizetype n = pattern.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = pattern[i];
    if (c != u'\\' || i + 1 >= n) {
      out += c;
      continue;
    }
    const QChar e = pattern[i + 1];
    if (e != u'u') {
      out += c;
      out += e;
      ++i;
      continue;
    }
    bool four = i + 5 < n;
    for (qsizetype k = i + 2; four && k < i + 6; ++k) four = isHex(pattern[k]);
    if (four) {
      out += QStringLiteral("\\x{") + pattern.mid(i + 2, 4) + u'}';
      i += 5;
    } else {
      out += u'u';
      ++i;
    }
  }
  return out;
}

QString spreadLookbehinds(const QString& pattern, int repeatBound) {
  QString out;
  const qsizetype n = pattern.size();
  bool inClass = false;
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = pattern[i];
    if (c == u'\\' && i + 1 < n) {
      out += c;
      out += pattern[++i];
      continue;
    }
    if (inClass) {
      inClass = c != u']';
      out += c;
      continue;
    }
    if (c == u'[') {
      inClass = true;
      out += c;
      continue;
    }
    const QStringView rest = QStringView(pattern).mid(i);
    if (c == u'(' && (rest.startsWith(u"(?<=") || rest.startsWith(u"(?<!"))) {
      const qsizetype end = groupEnd(pattern, i);
      if (end > 0) {
        const QString head = pattern.mid(i, 4);
        const QString inner = spreadLookbehinds(pattern.mid(i + 4, end - i - 5), repeatBound);
        const Spread spread = spreadSequence(inner, repeatBound);
        if (spread.ok && !(spread.capture && spread.variants.size() > 1)) {
          out += head + spread.variants.join(u'|') + u')';
        } else {
          out += head + inner + u')';
        }
        i = end - 1;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::shared_ptr<const CompiledPattern> CompiledPattern::compile(const QString& source,
                                                                const QString& translated,
                                                                bool caseSensitive) {
  const uint32_t options = kCompileOptions | (caseSensitive ? 0 : PCRE2_CASELESS);
  QString text = adaptForPcre2(translated);
  if (compileError(text, options) == PCRE2_ERROR_LOOKBEHIND_NOT_FIXED_LENGTH) {
    // Exact spellings first; only a pattern that still has an unbounded lookbehind gets its
    // repeats there bounded, which is the one way PCRE2 takes it at all.
    const QString exact = spreadLookbehinds(text);
    text = compileError(exact, options) == PCRE2_ERROR_LOOKBEHIND_NOT_FIXED_LENGTH
               ? spreadLookbehinds(text, kLookbehindRepeatBound)
               : exact;
  }

  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.utf16()), PCRE2_SIZE(text.size()),
                                   options, &error, &offset, engine().compile);
  if (!code) return nullptr;

  std::shared_ptr<CompiledPattern> pattern(new CompiledPattern);
  pattern->source_ = source;
  pattern->translated_ = text;
  pattern->data_ = std::make_unique<CompiledPatternData>();
  pattern->data_->code = code;
  // Without JIT the interpreter runs the same pattern, only slower.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  uint32_t captures = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &captures);
  pattern->groupCount_ = int(captures);
  pattern->usesStartAnchor_ = text.contains(u"\\G");
  pattern->caseSensitive_ = caseSensitive;
  pattern->data_->matchData = pcre2_match_data_create_from_pattern(code, nullptr);
  if (!pattern->data_->matchData) return nullptr;

  // A search of the empty text surfaces errors that only show when matching.
  static const char16_t empty[1] = {0};
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(empty), 0, 0, 0, pattern->data_->matchData,
                             engine().match);
  if (rc < 0 && rc != PCRE2_ERROR_NOMATCH && rc != PCRE2_ERROR_MATCHLIMIT && rc != PCRE2_ERROR_DEPTHLIMIT &&
      rc != PCRE2_ERROR_HEAPLIMIT)
    return nullptr;
  return pattern;
}

std::optional<RegexMatch> CompiledPattern::firstMatch(const QString& line, qsizetype position,
                                                      bool documentStart) const {
  if (position < 0 || position > line.size()) return std::nullopt;
  const int rc = pcre2_match(data_->code, reinterpret_cast<PCRE2_SPTR>(line.utf16()), PCRE2_SIZE(line.size()),
                             PCRE2_SIZE(position), documentStart ? 0 : PCRE2_NOTBOL, data_->matchData,
                             engine().match);
  if (rc < 0) {
    if (rc != PCRE2_ERROR_NOMATCH && !data_->limitLogged) {
      data_->limitLogged = true;
      qCWarning(regexLog).noquote() << "Pattern search gave up (error" << rc
                                    << "), counted as no match:" << source_;
    }
    return std::nullopt;
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_->matchData);
  RegexMatch match;
  match.offsets_.resize(size_t(2 * (groupCount_ + 1)), -1);
  // rc counts the groups up to the highest that took part; the rest stay unset.
  const int set = rc == 0 ? groupCount_ + 1 : std::min(rc, groupCount_ + 1);
  for (int g = 0; g < set; ++g) {
    if (ovector[2 * g] == PCRE2_UNSET) continue;
    match.offsets_[size_t(2 * g)] = qsizetype(ovector[2 * g]);
    match.offsets_[size_t(2 * g + 1)] = qsizetype(ovector[2 * g + 1]);
  }
  return match;
}

namespace {
QHash<QString, PatternPtr>& patternCache() {
  static QHash<QString, PatternPtr> cache;
  return cache;
}
}  // namespace

const CompiledPattern* CompiledPattern::withoutStartAnchor() const {
  if (!usesStartAnchor_) return this;
  if (!withoutStartAnchor_) {
    QString text;
    text.reserve(translated_.size());
    for (qsizetype i = 0; i < translated_.size(); ++i) {
      if (translated_[i] == u'\\' && i + 1 < translated_.size()) {
        if (translated_[i + 1] == u'G')
          text += u"(?!)";
        else
          text += QStringView(translated_).mid(i, 2);
        ++i;
      } else {
        text += translated_[i];
      }
    }
    withoutStartAnchor_ = compile(source_, text, caseSensitive_);
  }
  return withoutStartAnchor_->get();
}

PatternPtr compileOniguruma(const QString& source) {
  QHash<QString, PatternPtr>& cache = patternCache();
  if (auto it = cache.constFind(source); it != cache.constEnd()) return *it;
  const Conversion conv = convert(source, true);
  PatternPtr pattern;
  if (!conv.brokenClass)
    pattern = CompiledPattern::compile(source, conv.result.pattern, conv.result.caseSensitive);
  cache.insert(source, pattern);
  return pattern;
}

qsizetype compiledPatternCacheSize() { return patternCache().size(); }
