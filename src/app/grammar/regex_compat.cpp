#include "grammar/regex_compat.h"

#include "grammar/possessive_repeats.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <QHash>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

Q_LOGGING_CATEGORY(regexLog, "velmora.grammar.regex")

namespace {

// Backtracking budget of one search. A downloaded grammar may hold a pattern that backtracks
// without end; past this the search counts as no match instead of hanging the event loop.
constexpr uint32_t kMatchLimit = 1'000'000;
constexpr uint32_t kDepthLimit = 10'000;
constexpr uint32_t kHeapLimitKib = 64 * 1024;
// The JIT stack is reserved up to its size but taken from the system only as deep as a match uses it.
constexpr size_t kJitStackSize = 1024 * 1024;
constexpr size_t kMaxJitStackSize = 256 * 1024 * 1024;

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
    jitStack = pcre2_jit_stack_create(32 * 1024, kJitStackSize, nullptr);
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

// What a search changes, kept per thread so that lines of different documents can be
// tokenized at once: the match context with its JIT stack, the engine's match storage (sized for
// the pattern with the most groups searched so far) and the tokenizer's memos.
struct ThreadSearch {
  EngineContext context;
  pcre2_match_data* data = nullptr;
  uint32_t pairs = 0;
  // Grown when a match runs out of JIT stack: a group repeated once per character needs stack in
  // proportion to the match, and a long minified line holds matches of many thousand characters.
  pcre2_jit_stack* grownStack = nullptr;
  size_t grownSize = kJitStackSize;
  // Indexed by pattern id, in blocks, so that growing it leaves memos already handed out in place.
  static constexpr size_t kBlock = 256;
  std::vector<std::unique_ptr<CompiledPattern::SearchMemo[]>> memos;

  ~ThreadSearch() {
    pcre2_match_data_free(data);
    pcre2_jit_stack_free(grownStack);
  }
  // A larger stack for the next try, or false when the largest one was not enough.
  bool growStack() {
    if (grownSize >= kMaxJitStackSize) return false;
    const size_t size = std::min(grownSize * 8, kMaxJitStackSize);
    pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, size, nullptr);
    if (!stack) return false;
    pcre2_jit_stack_assign(context.match, nullptr, stack);
    pcre2_jit_stack_free(grownStack);
    grownStack = stack;
    grownSize = size;
    return true;
  }
  pcre2_match_data* dataFor(uint32_t groups) {
    if (groups + 1 > pairs) {
      pcre2_match_data_free(data);
      pairs = std::max<uint32_t>(groups + 1, 2 * pairs);
      data = pcre2_match_data_create(pairs, nullptr);
    }
    return data;
  }
};

ThreadSearch& threadSearch() {
  thread_local ThreadSearch search;
  return search;
}

std::atomic<quint32> nextPatternId{0};

// The process-wide pattern cache and the compiling of patterns.
std::mutex& compileMutex() {
  static std::mutex mutex;
  return mutex;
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

// Removes a flag group that opens the pattern ("(?i)", "(?x)", ...); its flags hold for the
// whole pattern.
QString takeLeadingFlags(const QString& source, bool* caseSensitive, bool* extended) {
  *caseSensitive = true;
  *extended = false;
  if (!source.startsWith(u"(?")) return source;
  qsizetype k = 2;
  bool i = false, x = false;
  while (k < source.size() && isFlagLetter(source[k])) {
    i = i || source[k] == u'i';
    x = x || source[k] == u'x';
    ++k;
  }
  if (k == 2 || k >= source.size() || source[k] != u')') return source;
  *caseSensitive = !i;
  *extended = x;
  return source.mid(k + 1);
}

// The ECMAScript-style translation, in which a flag anywhere counts for the whole pattern.
CompatPattern convert(const QString& original) {
  bool caseSensitive = true;
  bool extended = false;
  QString s = takeLeadingFlags(original, &caseSensitive, &extended);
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
        out += u"(?:";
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
    if (c == u'+' && i > 0 && endsQuantifier(s, i - 1)) {
      ++i;
      continue;
    }
    out += c;
    ++i;
  }
  return CompatPattern{out, caseSensitive};
}

bool isHex(QChar c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// ---- translation for PCRE2 ------------------------------------------------------------------
//
// PCRE2 has most of Oniguruma's syntax (atomic groups, possessive quantifiers, scoped flags,
// \p, \g<n>), so this keeps what PCRE2 reads alike and rewrites only what it reads otherwise
// or rejects: classes inside classes, code points above U+FFFF (the pattern sees UTF-16 units),
// repeats of repeats, isolated flags and Oniguruma's own property names.

QString codeUnit(uint unit) { return QStringLiteral("\\x{") + QString::number(unit, 16).toUpper() + u'}'; }

QString unitRange(uint lo, uint hi) {
  return lo == hi ? codeUnit(lo) : u'[' + codeUnit(lo) + u'-' + codeUnit(hi) + u']';
}

// The surrogate pairs of the code points lo..hi (all above U+FFFF), as alternatives.
void appendSurrogateRange(uint lo, uint hi, QStringList& out) {
  uint highLo = 0xD800 + ((lo - 0x10000) >> 10), lowLo = 0xDC00 + ((lo - 0x10000) & 0x3FF);
  uint highHi = 0xD800 + ((hi - 0x10000) >> 10), lowHi = 0xDC00 + ((hi - 0x10000) & 0x3FF);
  if (highLo == highHi) {
    out << codeUnit(highLo) + unitRange(lowLo, lowHi);
    return;
  }
  // Whole blocks of 1,024 go into the middle range; only partial ones need their own branch.
  if (lowLo != 0xDC00) out << codeUnit(highLo++) + unitRange(lowLo, 0xDFFF);
  QString last;
  if (lowHi != 0xDFFF) last = codeUnit(highHi--) + unitRange(0xDC00, lowHi);
  if (highLo <= highHi) out << unitRange(highLo, highHi) + unitRange(0xDC00, 0xDFFF);
  if (!last.isEmpty()) out << last;
}

QString normalizedPropertyName(QStringView name) {
  QString out;
  for (const QChar c : name)
    if (c != u' ' && c != u'_' && c != u'-') out += c.toLower();
  return out;
}

// A property as PCRE2 class items; `negated` when the property is everything but them.
struct PropertyItems {
  QString items;
  bool negated = false;
};

// Oniguruma's POSIX-style property names, which PCRE2 does not know, in Unicode terms.
// Surrogates stay out of the negated sets: here they are halves of characters of the line.
PropertyItems propertyItems(QStringView name) {
  static const QHash<QString, PropertyItems> table = {
      {QStringLiteral("alpha"), {QStringLiteral("\\p{Alphabetic}")}},
      {QStringLiteral("upper"), {QStringLiteral("\\p{Uppercase}")}},
      {QStringLiteral("lower"), {QStringLiteral("\\p{Lowercase}")}},
      {QStringLiteral("digit"), {QStringLiteral("\\p{Nd}")}},
      {QStringLiteral("alnum"), {QStringLiteral("\\p{Alphabetic}\\p{Nd}")}},
      {QStringLiteral("word"), {QStringLiteral("\\p{L}\\p{M}\\p{Nd}\\p{Pc}")}},
      {QStringLiteral("space"), {QStringLiteral("\\p{White_Space}")}},
      {QStringLiteral("blank"), {QStringLiteral("\\p{Zs}\\t")}},
      {QStringLiteral("cntrl"), {QStringLiteral("\\p{Cc}\\p{Cf}\\p{Cn}\\p{Co}")}},
      {QStringLiteral("punct"), {QStringLiteral("\\p{P}")}},
      {QStringLiteral("xdigit"), {QStringLiteral("0-9A-Fa-f")}},
      {QStringLiteral("ascii"), {QStringLiteral("\\x00-\\x7F")}},
      {QStringLiteral("print"), {QStringLiteral("\\p{Cc}\\p{Cn}\\p{Zl}\\p{Zp}"), true}},
      {QStringLiteral("graph"), {QStringLiteral("\\p{White_Space}\\p{Cc}\\p{Cn}"), true}},
      {QStringLiteral("assigned"), {QStringLiteral("\\p{Cn}"), true}},
  };
  const auto it = table.constFind(normalizedPropertyName(name));
  if (it != table.constEnd()) return *it;
  // General categories and scripts: PCRE2 has the same names, also loosely matched.
  return {QStringLiteral("\\p{") + name.toString() + u'}'};
}

bool isSingleProperty(const QString& items) {
  return items.startsWith(u"\\p{") && items.indexOf(u'}') == items.size() - 1;
}

QString negatedProperty(const QString& single) { return QStringLiteral("\\P") + single.mid(2); }

// A class: the union of plain items (kept in one PCRE2 class), surrogate pairs and other
// one-character alternatives (nested classes), or an intersection of such unions ("&&").
struct ClassUnion {
  QString plain;
  QStringList pairs;
  QStringList others;
};

QString unionText(const ClassUnion& u, bool negated) {
  QStringList alternatives = u.pairs + u.others;
  if (!negated) {
    if (alternatives.isEmpty()) return u'[' + u.plain + u']';
    if (!u.plain.isEmpty()) alternatives << u'[' + u.plain + u']';
    return alternatives.size() == 1 ? alternatives.first()
                                    : QStringLiteral("(?:") + alternatives.join(u'|') + u')';
  }
  if (alternatives.isEmpty()) return QStringLiteral("[^") + u.plain + u']';
  QString rest = u.plain.isEmpty() ? QStringLiteral("[\\s\\S]") : QStringLiteral("[^") + u.plain + u']';
  if (!u.pairs.isEmpty()) {
    // Characters above U+FFFF outside the set are taken whole, and a search never starts
    // inside one, as it never does in Oniguruma.
    alternatives << QStringLiteral("[\\x{DC00}-\\x{DFFF}]");
    rest = QStringLiteral("(?:[\\x{D800}-\\x{DBFF}][\\x{DC00}-\\x{DFFF}]|") + rest + u')';
  }
  return QStringLiteral("(?:(?!") + alternatives.join(u'|') + u')' + rest + u')';
}

class PcreTranslator {
 public:
  explicit PcreTranslator(const QString& s) : s_(s), n_(s.size()) {}

  bool broken() const { return broken_; }

  QString run() {
    groups_.push_back(Group{});
    while (i_ < n_) step();
    while (groups_.size() > 1) {
      closePending();
      groups_.pop_back();
    }
    closePending();
    return out_;
  }

 private:
  struct Group {
    int pendingCloses = 0;  // isolated flag groups that end where this group ends
    qsizetype outStart = 0;
  };

  void atom(const QString& text, bool multiUnit = false) {
    atomStart_ = out_.size();
    out_ += text;
    atomIsSequence_ = multiUnit;
    quantified_ = false;
  }

  void noAtom(const QString& text) {
    out_ += text;
    atomStart_ = -1;
    quantified_ = false;
  }

  void closePending() {
    for (int k = 0; k < groups_.back().pendingCloses; ++k) out_ += u')';
    groups_.back().pendingCloses = 0;
  }

  // "{2}", "{2,}", "{2,5}", "{,5}" at i_: its length, 0 when the "{" is a literal there.
  qsizetype intervalAt(qsizetype at, int* lo, int* hi) const {
    if (at >= n_ || s_[at] != u'{') return 0;
    qsizetype k = at + 1;
    auto number = [&](int* value) {
      const qsizetype from = k;
      qint64 v = 0;
      while (k < n_ && s_[k].isDigit() && s_[k].unicode() < 128)
        v = std::min<qint64>(v * 10 + (s_[k++].unicode() - '0'), 100000);
      *value = int(v);
      return k > from;
    };
    const bool hasLo = number(lo);
    if (k < n_ && s_[k] == u'}') {
      if (!hasLo) return 0;
      *hi = *lo;
      return k + 1 - at;
    }
    if (k >= n_ || s_[k] != u',') return 0;
    ++k;
    const bool hasHi = number(hi);
    if (!hasLo && !hasHi) return 0;
    if (!hasLo) *lo = 0;
    if (!hasHi) *hi = -1;
    if (k >= n_ || s_[k] != u'}') return 0;
    return k + 1 - at;
  }

  // Reads a quantifier at i_ and writes it, wrapping the item first when it is itself a
  // repeat (Oniguruma repeats the repeated item, "\s+{0,1}"; PCRE2 rejects that).
  bool quantifier() {
    const QChar c = s_[i_];
    QString text;
    qsizetype len = 0;
    bool possessive = false;
    if (c == u'*' || c == u'+' || c == u'?') {
      text = c;
      len = 1;
    } else {
      int lo = 0, hi = 0;
      len = intervalAt(i_, &lo, &hi);
      if (len == 0) return false;
      if (hi >= 0 && lo > hi) {
        // A reversed interval is Oniguruma's possessive form: "{1,0}" is "{0,1}+".
        std::swap(lo, hi);
        possessive = true;
      }
      text = u'{' + QString::number(lo) +
             (hi == lo ? QString() : u',' + (hi < 0 ? QString() : QString::number(hi))) + u'}';
    }
    if (atomStart_ < 0 && c == u'{') {
      // An interval with nothing to repeat is a literal text for Oniguruma.
      atom(QStringLiteral("\\{"));
      ++i_;
      return true;
    }
    if (atomStart_ < 0) {
      // Nothing to repeat: PCRE2 judges it as Oniguruma does (an error, or a literal "{").
      out_ += QStringView(s_).mid(i_, len);
      i_ += len;
      return true;
    }
    if (quantified_ || atomIsSequence_) {
      out_.insert(atomStart_, u"(?:");
      out_ += u')';
      atomIsSequence_ = false;
    }
    out_ += text;
    i_ += len;
    if (possessive) {
      out_ += u'+';
    } else if (i_ < n_ && (s_[i_] == u'?' || s_[i_] == u'+')) {
      out_ += s_[i_];
      ++i_;
    }
    quantified_ = true;
    return true;
  }

  // One character of a class: its text and code point (-1 for a set such as "\w").
  struct ClassChar {
    QString text;
    qint64 codePoint = -1;
    qsizetype next = 0;
  };

  ClassChar classChar(qsizetype k) const {
    const QChar c = s_[k];
    if (c.isHighSurrogate() && k + 1 < n_ && s_[k + 1].isLowSurrogate())
      return {s_.mid(k, 2), QChar::surrogateToUcs4(c, s_[k + 1]), k + 2};
    if (c != u'\\' || k + 1 >= n_) return {QString(c), c.unicode(), k + 1};
    const QChar e = s_[k + 1];
    if (e == u'x' && k + 2 < n_ && s_[k + 2] == u'{') {
      const qsizetype close = s_.indexOf(u'}', k + 3);
      bool ok = false;
      const uint value = close > 0 ? QStringView(s_).mid(k + 3, close - k - 3).toUInt(&ok, 16) : 0;
      if (ok && value <= 0x10FFFF) return {s_.mid(k, close + 1 - k), value, close + 1};
      return {s_.mid(k, 2), 0, k + 2};
    }
    if (e == u'x') {
      qsizetype m = k + 2;
      while (m < n_ && m < k + 4 && isHex(s_[m])) ++m;
      return {s_.mid(k, m - k), m > k + 2 ? QStringView(s_).mid(k + 2, m - k - 2).toInt(nullptr, 16) : 0, m};
    }
    static const QString sets = QStringLiteral("wWsSdDhHpP");
    static const QHash<QChar, int> controls = {{u't', 9},  {u'n', 10}, {u'v', 11}, {u'f', 12},
                                               {u'r', 13}, {u'a', 7},  {u'e', 27}};
    if (sets.contains(e)) return {s_.mid(k, 2), -1, k + 2};
    // Only the order of a range's ends above U+FFFF matters here; PCRE2 checks the rest.
    return {s_.mid(k, 2), e.isLetterOrNumber() ? controls.value(e, 0) : e.unicode(), k + 2};
  }

  // Parses the class that opens at i_ and returns it written for PCRE2.
  QString characterClass() {
    ++i_;
    bool negated = false;
    if (i_ < n_ && s_[i_] == u'^') {
      negated = true;
      ++i_;
    }
    std::vector<ClassUnion> operands(1);
    if (i_ < n_ && s_[i_] == u']') {
      operands.back().plain += u"\\]";
      ++i_;
    }
    while (true) {
      if (i_ >= n_) {
        broken_ = true;
        return QString();
      }
      ClassUnion& u = operands.back();
      const QChar c = s_[i_];
      if (c == u']') {
        ++i_;
        break;
      }
      if (c == u'&' && i_ + 1 < n_ && s_[i_ + 1] == u'&') {
        operands.emplace_back();
        i_ += 2;
        continue;
      }
      if (c == u'[') {
        if (i_ + 1 < n_ && s_[i_ + 1] == u':') {
          const qsizetype close = s_.indexOf(u":]", i_ + 2);
          if (close >= 0) {
            QStringView name = QStringView(s_).mid(i_ + 2, close - i_ - 2);
            const bool not_ = name.startsWith(u'^');
            const QString text = posixClass(not_ ? name.mid(1) : name);
            if (!text.isEmpty()) {
              if (not_)
                u.others << QStringLiteral("[^") + text + u']';
              else
                u.plain += text;
              i_ = close + 2;
              continue;
            }
          }
        }
        u.others << characterClass();
        continue;
      }
      if (c == u'\\' && i_ + 1 < n_) {
        const QChar e = s_[i_ + 1];
        if (e == u'h') {
          u.plain += u"0-9A-Fa-f";
          i_ += 2;
          continue;
        }
        if (e == u'H') {
          u.others << QStringLiteral("[^0-9A-Fa-f]");
          i_ += 2;
          continue;
        }
        if (e == u'p' || e == u'P') {
          bool not_ = e == u'P';
          const PropertyItems p = property(&not_);
          if (not_ == p.negated)
            u.plain += p.items;
          else if (isSingleProperty(p.items))
            u.plain += negatedProperty(p.items);
          else
            u.others << QStringLiteral("[^") + p.items + u']';
          continue;
        }
      }
      const ClassChar first = classChar(i_);
      i_ = first.next;
      if (first.codePoint >= 0 && i_ + 1 < n_ && s_[i_] == u'-' && s_[i_ + 1] != u']' && s_[i_ + 1] != u'[') {
        const ClassChar last = classChar(i_ + 1);
        if (last.codePoint >= 0) {
          i_ = last.next;
          if (last.codePoint <= 0xFFFF) {
            u.plain += first.text + u'-' + last.text;
          } else if (first.codePoint > last.codePoint) {
            broken_ = true;  // Oniguruma rejects it too
          } else {
            if (first.codePoint <= 0xFFFF) u.plain += first.text + QStringLiteral("-\\x{FFFF}");
            appendSurrogateRange(uint(std::max<qint64>(first.codePoint, 0x10000)), uint(last.codePoint),
                                 u.pairs);
          }
          continue;
        }
      }
      if (first.codePoint > 0xFFFF)
        appendSurrogateRange(uint(first.codePoint), uint(first.codePoint), u.pairs);
      else
        u.plain += first.text;
    }
    if (operands.size() == 1) return unionText(operands.front(), negated);
    // An intersection: every operand holds at the character, the last one takes it.
    QString all;
    for (size_t k = 0; k + 1 < operands.size(); ++k)
      all += QStringLiteral("(?=") + unionText(operands[k], false) + u')';
    all += unionText(operands.back(), false);
    return negated ? QStringLiteral("(?:(?!") + all + QStringLiteral(")[\\s\\S])")
                   : QStringLiteral("(?:") + all + u')';
  }

  // Reads "\p{name}", "\p{^name}" or "\pL" at i_; flips `*negated` for "^".
  PropertyItems property(bool* negated) {
    qsizetype k = i_ + 2;
    QString name;
    if (k < n_ && s_[k] == u'{') {
      const qsizetype close = s_.indexOf(u'}', k);
      if (close < 0) {
        broken_ = true;
        i_ = n_;
        return {};
      }
      name = s_.mid(k + 1, close - k - 1);
      i_ = close + 1;
    } else if (k < n_) {
      name = s_[k];
      i_ = k + 1;
    } else {
      broken_ = true;
      i_ = n_;
      return {};
    }
    if (name.startsWith(u'^')) {
      *negated = !*negated;
      name = name.mid(1);
    }
    return propertyItems(name);
  }

  // Flag letters after "(?" up to ":" or ")" ("i", "im-x"); -1 when it is no flag group.
  qsizetype flagGroup(QString* on, QString* off) const {
    qsizetype k = i_ + 2;
    bool minus = false;
    qsizetype letters = 0;
    for (; k < n_; ++k) {
      const QChar c = s_[k];
      if (isFlagLetter(c)) {
        ++letters;
        // "m" is Oniguruma's dot-all; lines are matched one at a time, so it stays off.
        if (c != u'm') (minus ? off : on)->append(c);
      } else if (c == u'-' && !minus) {
        minus = true;
      } else {
        break;
      }
    }
    if (letters == 0 || k >= n_ || (s_[k] != u':' && s_[k] != u')')) return -1;
    return k;
  }

  void step() {
    const QChar c = s_[i_];
    if (c == u'\\' && i_ + 1 < n_) {
      escape();
      return;
    }
    if (c == u'[') {
      atom(characterClass());
      return;
    }
    if (c == u'(') {
      group();
      return;
    }
    if (c == u')') {
      if (groups_.size() > 1) {
        closePending();
        const qsizetype start = groups_.back().outStart;
        groups_.pop_back();
        out_ += u')';
        atomStart_ = start;
        atomIsSequence_ = false;
        quantified_ = false;
      } else {
        noAtom(QString(c));
      }
      ++i_;
      return;
    }
    if ((c == u'*' || c == u'+' || c == u'?' || c == u'{') && quantifier()) return;
    if (c == u'^') {
      // A line start on every line (see "\A" above).
      noAtom(QStringLiteral("\\A"));
      ++i_;
      return;
    }
    if (c == u'|' || c == u'$') {
      noAtom(QString(c));
      ++i_;
      return;
    }
    if (c.isHighSurrogate() && i_ + 1 < n_ && s_[i_ + 1].isLowSurrogate()) {
      atom(s_.mid(i_, 2), true);
      i_ += 2;
      return;
    }
    atom(QString(c));
    ++i_;
  }

  void escape() {
    const QChar e = s_[i_ + 1];
    switch (e.unicode()) {
      case 'h':
        atom(QStringLiteral("[0-9A-Fa-f]"));
        break;
      case 'H':
        atom(QStringLiteral("[^0-9A-Fa-f]"));
        break;
      case 'A':
        // Swapped with "^" (below): PCRE2_NOTBOL then stops only the grammar's "\A", on the
        // lines after the document's first.
        noAtom(QStringLiteral("^"));
        break;
      case 'Z':
      case 'z':
        noAtom(QStringLiteral("$"));
        break;
      case 'G':
      case 'b':
      case 'B':
        noAtom(s_.mid(i_, 2));
        break;
      case 'p':
      case 'P': {
        bool negated = e == u'P';
        const PropertyItems p = property(&negated);
        if (isSingleProperty(p.items) && !p.negated)
          atom(negated ? negatedProperty(p.items) : p.items);
        else
          atom((negated != p.negated ? QStringLiteral("[^") : QStringLiteral("[")) + p.items + u']');
        return;
      }
      case 'x': {
        const ClassChar ch = classChar(i_);
        i_ = ch.next;
        if (ch.codePoint > 0xFFFF) {
          QStringList pair;
          appendSurrogateRange(uint(ch.codePoint), uint(ch.codePoint), pair);
          atom(pair.first(), true);
        } else {
          atom(ch.text);
        }
        return;
      }
      case 'u': {
        qsizetype m = i_ + 2;
        while (m < n_ && m < i_ + 6 && isHex(s_[m])) ++m;
        const qsizetype len = m == i_ + 6 ? 6 : 2;
        atom(s_.mid(i_, len));
        i_ += len;
        return;
      }
      case 'k':
      case 'g': {
        // A named or numbered back-reference or subroutine call: one item.
        const qsizetype k = i_ + 2;
        if (k < n_ && (s_[k] == u'<' || s_[k] == u'\'')) {
          const qsizetype close = s_.indexOf(s_[k] == u'<' ? u'>' : u'\'', k + 1);
          if (close > 0) {
            atom(s_.mid(i_, close + 1 - i_));
            i_ = close + 1;
            return;
          }
        }
        atom(s_.mid(i_, 2));
        break;
      }
      default:
        atom(s_.mid(i_, 2));
    }
    i_ += 2;
  }

  void group() {
    const qsizetype start = out_.size();
    if (i_ + 2 < n_ && s_[i_ + 1] == u'?') {
      const QChar k = s_[i_ + 2];
      if (k == u'#') {
        const qsizetype close = s_.indexOf(u')', i_);
        i_ = close < 0 ? n_ : close + 1;
        return;
      }
      QString on, off;
      const qsizetype end = flagGroup(&on, &off);
      if (end > 0) {
        const QString flags = on + (off.isEmpty() ? QString() : u'-' + off);
        i_ = end + 1;
        if (s_[end] == u':') {
          groups_.push_back(Group{0, start});
          noAtom(QStringLiteral("(?") + flags + u':');
        } else if (!flags.isEmpty()) {
          // Oniguruma applies an isolated flag up to the end of the enclosing group, over
          // the alternatives after it too: "a(?i)b|c" is "a(?i:b|c)".
          ++groups_.back().pendingCloses;
          noAtom(QStringLiteral("(?") + flags + u':');
        }
        return;
      }
      // The head of the group is copied whole: "(?:", "(?=", "(?<=", "(?<name>", "(?>" ...
      qsizetype head = i_ + 2;
      if (k == u'<' && head + 1 < n_ && (s_[head + 1] == u'=' || s_[head + 1] == u'!')) {
        head += 2;
      } else if (k == u'<' || k == u'\'' || k == u'P') {
        const qsizetype close = s_.indexOf(k == u'\'' ? u'\'' : u'>', head + 1);
        head = close < 0 ? head + 1 : close + 1;
      } else {
        head += 1;
      }
      groups_.push_back(Group{0, start});
      noAtom(s_.mid(i_, head - i_));
      i_ = head;
      return;
    }
    groups_.push_back(Group{0, start});
    noAtom(QStringLiteral("("));
    ++i_;
  }

  const QString& s_;
  const qsizetype n_;
  qsizetype i_ = 0;
  QString out_;
  std::vector<Group> groups_;
  qsizetype atomStart_ = -1;
  bool atomIsSequence_ = false;
  bool quantified_ = false;
  bool broken_ = false;
};

struct Pcre2Translation {
  CompatPattern result;
  bool broken = false;
};

Pcre2Translation translateForPcre2(const QString& original) {
  bool caseSensitive = true;
  bool extended = false;
  QString s = takeLeadingFlags(original, &caseSensitive, &extended);
  if (extended) s = stripExtended(s);
  PcreTranslator translator(s);
  QString out = translator.run();
  return Pcre2Translation{CompatPattern{out, caseSensitive}, translator.broken()};
}

// ---- lookbehind spreading -------------------------------------------------------------------

constexpr int kMaxBranches = 512;

int captureCount(const QString& s) {
  int count = 0;
  bool inClass = false;
  for (qsizetype i = 0; i < s.size(); ++i) {
    const QChar c = s[i];
    if (c == u'\\') {
      ++i;
    } else if (inClass) {
      inClass = c != u']';
    } else if (c == u'[') {
      inClass = true;
    } else if (c == u'(') {
      const QStringView rest = QStringView(s).mid(i + 1);
      if (!rest.startsWith(u'?') ||
          ((rest.startsWith(u"?<") || rest.startsWith(u"?P<") || rest.startsWith(u"?'")) &&
           !rest.startsWith(u"?<=") && !rest.startsWith(u"?<!")))
        ++count;
    }
  }
  return count;
}

bool sameCaptureCount(const QStringList& variants) {
  for (const QString& v : variants)
    if (captureCount(v) != captureCount(variants.first())) return false;
  return true;
}

// The longest spelling of a pattern's lookbehinds kept (in UTF-16 units).
constexpr qsizetype kMaxSpreadText = 64 * 1024;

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
  // The spellings of each alternative; every spelling of one alternative has the same groups.
  std::vector<QStringList> alternatives;
  QStringList current{QString()};
  qsizetype i = 0;
  while (i < s.size()) {
    const QChar c = s[i];
    if (c == u'|') {
      alternatives.push_back(current);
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
        if (!sub.ok) return Spread{{}, false};
        result.capture = true;
        for (const QString& variant : sub.variants) item << u'(' + variant + u')';
      }
    } else if (c == u')') {
      return Spread{{}, false};
    } else {
      item << QString(c);
    }

    int lo = 1, hi = 1;
    const qsizetype qlen = quantifierAt(s, next, &lo, &hi);
    if (qlen > 0) {
      // A repeated or optional group would change the numbering of the groups.
      if (captureCount(item.join(QString())) > 0) return Spread{{}, false};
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
  alternatives.push_back(current);
  // Each spelling carries the groups of the other alternatives as empty ones, so that a group
  // keeps its number in every spelling.
  std::vector<int> groups;
  int total = 0;
  for (const QStringList& alternative : alternatives) {
    groups.push_back(captureCount(alternative.first()));
    total += groups.back();
  }
  QStringList variants;
  int before = 0;
  for (size_t k = 0; k < alternatives.size(); ++k) {
    const QString prefix = QStringLiteral("()").repeated(before);
    const QString suffix = QStringLiteral("()").repeated(total - before - groups[k]);
    for (const QString& v : alternatives[k]) variants << prefix + v + suffix;
    before += groups[k];
  }
  variants.removeDuplicates();
  if (variants.size() > kMaxBranches) return Spread{{}, false};
  result.variants = variants;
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
  pcre2_match_data* matchData = nullptr;  // patterns of one thread only
  mutable std::atomic<bool> limitLogged = false;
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

namespace {

// Where the class opening at `open` ends (one past its "]"), over escapes, POSIX names and
// nested classes; the text's end when it does not close.
qsizetype classEnd(const QString& source, qsizetype open) {
  const qsizetype n = source.size();
  qsizetype depth = 0;
  qsizetype i = open;
  while (i < n) {
    const QChar c = source[i];
    if (c == u'[') {
      const bool posixName = depth > 0 && i + 1 < n && source[i + 1] == u':';
      const qsizetype posix = posixName ? source.indexOf(u":]", i + 2) : -1;
      if (posix >= 0) {
        i = posix + 2;
        continue;
      }
      ++depth;
      ++i;
      if (i < n && source[i] == u'^') ++i;
      if (i < n && source[i] == u']') ++i;  // a "]" first in a class is one of its characters
      continue;
    }
    if (c == u'\\') {
      i += 2;
      continue;
    }
    ++i;
    if (c == u']' && --depth == 0) return i;
  }
  return n;
}

}  // namespace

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
      // Blanks and "#" inside a class are characters of it.
      const qsizetype end = classEnd(source, i);
      out += QStringView(source).mid(i, end - i);
      i = end - 1;
    } else if (c == u'(' && QStringView(source).mid(i + 1, 2) == u"?#") {
      // A comment group ends at its ")", whatever "#" it holds.
      const qsizetype close = source.indexOf(u')', i + 3);
      if (close < 0) break;
      i = close;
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

CompatPattern convertOniguruma(const QString& source) { return convert(source); }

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
        Spread spread = spreadSequence(inner, repeatBound);
        // Nested lookbehinds multiply: a spelling past the bound stays as it was, which
        // PCRE2 then refuses, rather than a pattern of hundreds of megabytes.
        qsizetype spelt = 0;
        for (const QString& v : spread.variants) spelt += v.size() + 12;
        if (spelt > kMaxSpreadText) spread.ok = false;
        if (spread.ok && !(spread.capture && spread.variants.size() > 1)) {
          out += head + spread.variants.join(u'|') + u')';
        } else if (spread.ok && head == u"(?<=" && sameCaptureCount(spread.variants)) {
          // One lookbehind per spelling, in a branch-reset group so that the groups inside
          // keep their numbers: "(?<=(a|bc))" becomes "(?|(?<=(a))|(?<=(bc)))".
          QStringList each;
          for (const QString& variant : spread.variants) each << QStringLiteral("(?<=") + variant + u')';
          out += QStringLiteral("(?|") + each.join(u'|') + u')';
        } else {
          out += head + inner + u')';
        }
        i = end - 1;
        if (out.size() > kMaxSpreadText) return pattern;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::shared_ptr<const CompiledPattern> CompiledPattern::compile(const QString& source,
                                                                const QString& translated, bool caseSensitive,
                                                                bool withVariant) {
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
  if (caseSensitive) text = possessRepeatsBeforeLookaheads(text);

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
  ThreadSearch& search = threadSearch();
  pcre2_match_data* data = search.dataFor(captures);
  if (!data) return nullptr;

  // A search of the empty text surfaces errors that only show when matching.
  static const char16_t empty[1] = {0};
  const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(empty), 0, 0, 0, data, search.context.match);
  if (rc < 0 && rc != PCRE2_ERROR_NOMATCH && rc != PCRE2_ERROR_MATCHLIMIT && rc != PCRE2_ERROR_DEPTHLIMIT &&
      rc != PCRE2_ERROR_HEAPLIMIT)
    return nullptr;
  if (pattern->usesStartAnchor_ && withVariant) {
    // Made now rather than at the first search away from the anchor, so that the pattern never
    // changes once handed out.
    QString without;
    without.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
      if (text[i] == u'\\' && i + 1 < text.size()) {
        if (text[i + 1] == u'G')
          without += u"(?!)";
        else
          without += QStringView(text).mid(i, 2);
        ++i;
      } else {
        without += text[i];
      }
    }
    auto variant = std::const_pointer_cast<CompiledPattern>(compile(source, without, caseSensitive, false));
    // Every "\\G" is gone; an escaped backslash before a "G" is no anchor.
    if (variant) variant->usesStartAnchor_ = false;
    pattern->withoutStartAnchor_ = std::move(variant);
  }
  pattern->id_ = nextPatternId.fetch_add(1, std::memory_order_relaxed);
  return pattern;
}

CompiledPattern::SearchMemo& CompiledPattern::memo(bool anchored) const {
  std::vector<std::unique_ptr<SearchMemo[]>>& memos = threadSearch().memos;
  const size_t index = 2 * size_t(id_) + (anchored ? 1 : 0);
  const size_t block = index / ThreadSearch::kBlock;
  if (block >= memos.size()) memos.resize(block + 1);
  if (!memos[block]) memos[block] = std::make_unique<SearchMemo[]>(ThreadSearch::kBlock);
  return memos[block][index % ThreadSearch::kBlock];
}

std::optional<RegexMatch> CompiledPattern::firstMatch(const QString& line, qsizetype position,
                                                      bool documentStart) const {
  RegexMatch match;
  if (!firstMatchInto(line, position, documentStart, match)) return std::nullopt;
  return match;
}

bool CompiledPattern::firstMatchInto(const QString& line, qsizetype position, bool documentStart,
                                     RegexMatch& match) const {
  if (position < 0 || position > line.size()) return false;
  ThreadSearch& search = threadSearch();
  pcre2_match_data* data = search.dataFor(uint32_t(groupCount_));
  int rc = 0;
  do {
    rc = pcre2_match(data_->code, reinterpret_cast<PCRE2_SPTR>(line.utf16()), PCRE2_SIZE(line.size()),
                     PCRE2_SIZE(position), documentStart ? 0 : PCRE2_NOTBOL, data, search.context.match);
  } while (rc == PCRE2_ERROR_JIT_STACKLIMIT && search.growStack());
  if (rc < 0) {
    if (rc != PCRE2_ERROR_NOMATCH && !data_->limitLogged.exchange(true)) {
      qCWarning(regexLog).noquote() << "Pattern search gave up (error" << rc
                                    << "), counted as no match:" << source_;
    }
    return false;
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  // The tokenizer searches the same patterns over and over: the offsets keep their storage.
  match.offsets_.assign(size_t(2 * (groupCount_ + 1)), -1);
  // rc counts the groups up to the highest that took part; the rest stay unset.
  const int set = rc == 0 ? groupCount_ + 1 : std::min(rc, groupCount_ + 1);
  for (int g = 0; g < set; ++g) {
    if (ovector[2 * g] == PCRE2_UNSET) continue;
    match.offsets_[size_t(2 * g)] = qsizetype(ovector[2 * g]);
    match.offsets_[size_t(2 * g + 1)] = qsizetype(ovector[2 * g + 1]);
  }
  return true;
}

namespace {
QHash<QString, PatternPtr>& patternCache() {
  static QHash<QString, PatternPtr> cache;
  return cache;
}
}  // namespace

const CompiledPattern* CompiledPattern::withoutStartAnchor() const {
  return usesStartAnchor_ ? withoutStartAnchor_.get() : this;
}

PatternPtr compileOniguruma(const QString& source) {
  std::lock_guard lock(compileMutex());
  QHash<QString, PatternPtr>& cache = patternCache();
  if (auto it = cache.constFind(source); it != cache.constEnd()) return *it;
  const Pcre2Translation translation = translateForPcre2(source);
  PatternPtr pattern;
  if (!translation.broken)
    pattern = CompiledPattern::compile(source, translation.result.pattern, translation.result.caseSensitive);
  cache.insert(source, pattern);
  return pattern;
}

qsizetype compiledPatternCacheSize() {
  std::lock_guard lock(compileMutex());
  return patternCache().size();
}

// ---- ECMAScript patterns --------------------------------------------------------------------

namespace {

// Schema patterns run at every analysis of a document on the UI thread, so their budget is far
// below a grammar's: a catastrophic pattern gives up in well under a millisecond.
constexpr uint32_t kEcmaMatchLimit = 20'000;
constexpr uint32_t kEcmaDepthLimit = 1'000;
constexpr uint32_t kEcmaHeapLimitKib = 4 * 1024;

pcre2_match_context* ecmaMatchContext() {
  static pcre2_match_context* context = [] {
    pcre2_match_context* c = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(c, kEcmaMatchLimit);
    pcre2_set_depth_limit(c, kEcmaDepthLimit);
    pcre2_set_heap_limit(c, kEcmaHeapLimitKib);
    return c;
  }();
  return context;
}

pcre2_compile_context* ecmaCompileContext() {
  static pcre2_compile_context* context = [] {
    pcre2_compile_context* c = pcre2_compile_context_create(nullptr);
    // "." stops at the line terminators ECMAScript knows (but for U+2028 and U+2029).
    pcre2_set_newline(c, PCRE2_NEWLINE_ANYCRLF);
    return c;
  }();
  return context;
}

// ECMAScript's white space, which PCRE2's "\s" (ASCII without UCP) lacks.
const QString kEcmaSpace = QStringLiteral(
    "\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"
    "\\x{FEFF}");

// ECMAScript's General_Category values and aliases by PCRE2's short code.
const QHash<QString, QString>& ecmaCategories() {
  static const QHash<QString, QString> names = [] {
    const char* const rows[][3] = {
        {"C", "Other", nullptr},
        {"Cc", "Control", "cntrl"},
        {"Cf", "Format", nullptr},
        {"Cn", "Unassigned", nullptr},
        {"Co", "Private_Use", nullptr},
        {"Cs", "Surrogate", nullptr},
        {"L", "Letter", nullptr},
        {"LC", "Cased_Letter", nullptr},
        {"Ll", "Lowercase_Letter", nullptr},
        {"Lm", "Modifier_Letter", nullptr},
        {"Lo", "Other_Letter", nullptr},
        {"Lt", "Titlecase_Letter", nullptr},
        {"Lu", "Uppercase_Letter", nullptr},
        {"M", "Mark", "Combining_Mark"},
        {"Mc", "Spacing_Mark", nullptr},
        {"Me", "Enclosing_Mark", nullptr},
        {"Mn", "Nonspacing_Mark", nullptr},
        {"N", "Number", nullptr},
        {"Nd", "Decimal_Number", "digit"},
        {"Nl", "Letter_Number", nullptr},
        {"No", "Other_Number", nullptr},
        {"P", "Punctuation", "punct"},
        {"Pc", "Connector_Punctuation", nullptr},
        {"Pd", "Dash_Punctuation", nullptr},
        {"Pe", "Close_Punctuation", nullptr},
        {"Pf", "Final_Punctuation", nullptr},
        {"Pi", "Initial_Punctuation", nullptr},
        {"Po", "Other_Punctuation", nullptr},
        {"Ps", "Open_Punctuation", nullptr},
        {"S", "Symbol", nullptr},
        {"Sc", "Currency_Symbol", nullptr},
        {"Sk", "Modifier_Symbol", nullptr},
        {"Sm", "Math_Symbol", nullptr},
        {"So", "Other_Symbol", nullptr},
        {"Z", "Separator", nullptr},
        {"Zl", "Line_Separator", nullptr},
        {"Zp", "Paragraph_Separator", nullptr},
        {"Zs", "Space_Separator", nullptr},
    };
    QHash<QString, QString> out;
    for (const auto& row : rows)
      for (const char* name : row)
        if (name) out.insert(QString::fromLatin1(name), QString::fromLatin1(row[0]));
    return out;
  }();
  return names;
}

// ECMAScript's binary properties, names and aliases; PCRE2 reads them alike
// but for the few mapped here.
const QSet<QString>& ecmaBinaryProperties() {
  static const QSet<QString> names = [] {
    QSet<QString> out;
    const QString list = QStringLiteral(
        "ASCII ASCII_Hex_Digit AHex Alphabetic Alpha Any Assigned Bidi_Control Bidi_C Bidi_Mirrored "
        "Bidi_M Case_Ignorable CI Cased Changes_When_Casefolded CWCF Changes_When_Casemapped CWCM "
        "Changes_When_Lowercased CWL Changes_When_NFKC_Casefolded CWKCF Changes_When_Titlecased CWT "
        "Changes_When_Uppercased CWU Dash Default_Ignorable_Code_Point DI Deprecated Dep Diacritic "
        "Dia Emoji Emoji_Component EComp Emoji_Modifier EMod Emoji_Modifier_Base EBase "
        "Emoji_Presentation EPres Extended_Pictographic ExtPict Extender Ext Grapheme_Base Gr_Base "
        "Grapheme_Extend Gr_Ext Hex_Digit Hex IDS_Binary_Operator IDSB IDS_Trinary_Operator IDST "
        "ID_Continue IDC ID_Start IDS Ideographic Ideo Join_Control Join_C Logical_Order_Exception "
        "LOE Lowercase Lower Math Noncharacter_Code_Point NChar Pattern_Syntax Pat_Syn "
        "Pattern_White_Space Pat_WS Quotation_Mark QMark Radical Regional_Indicator RI "
        "Sentence_Terminal STerm Soft_Dotted SD Terminal_Punctuation Term Unified_Ideograph UIdeo "
        "Uppercase Upper Variation_Selector VS White_Space space XID_Continue XIDC XID_Start XIDS");
    for (const QString& name : list.split(u' ')) out.insert(name);
    return out;
  }();
  return names;
}

// "\p{name}" or "\P{name}" as ECMAScript's Unicode mode spells it, in PCRE2's
// spelling; none for a name ECMAScript does not know, which is a syntax error
// there. Names are matched exactly, as ECMAScript matches them, not loosely as
// PCRE2 would.
std::optional<QString> ecmaProperty(QStringView name, bool negated) {
  auto spelt = [](bool negate, const QString& inside) {
    return (negate ? QStringLiteral("\\P{") : QStringLiteral("\\p{")) + inside + u'}';
  };
  const qsizetype equals = name.indexOf(u'=');
  if (equals < 0) {
    const QString lone = name.toString();
    if (const auto it = ecmaCategories().constFind(lone); it != ecmaCategories().constEnd())
      return spelt(negated, *it);
    if (!ecmaBinaryProperties().contains(lone)) return std::nullopt;
    // PCRE2 has no "Assigned": it is every category but Cn.
    if (lone == u"Assigned") return spelt(!negated, QStringLiteral("Cn"));
    return spelt(negated, lone);
  }
  const QStringView key = name.left(equals);
  const QString value = name.mid(equals + 1).toString();
  if (key == u"General_Category" || key == u"gc") {
    const auto it = ecmaCategories().constFind(value);
    if (it == ecmaCategories().constEnd()) return std::nullopt;
    return spelt(negated, *it);
  }
  const bool script = key == u"Script" || key == u"sc";
  const bool extensions = key == u"Script_Extensions" || key == u"scx";
  if (!script && !extensions) return std::nullopt;
  // Script names and codes start with a capital and hold letters and "_".
  const bool plausible = !value.isEmpty() && value[0] >= u'A' && value[0] <= u'Z' &&
                         std::all_of(value.begin(), value.end(), [](QChar c) {
                           return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
                         });
  if (!plausible) return std::nullopt;
  return spelt(negated, (script ? QStringLiteral("sc=") : QStringLiteral("scx=")) + value);
}

// "\s" and "\S" with ECMAScript's white space; in the Unicode form "\u{H...}" as
// PCRE2's "\x{H...}" and property escapes by ecmaProperty, in the plain form
// "\p" and "\P" as the letters they are there; the rest as adaptForPcre2. None
// when the Unicode form names a property ECMAScript does not know.
std::optional<QString> ecmaForPcre2(const QString& source, bool unicode) {
  QString out;
  out.reserve(source.size() + 4);
  const qsizetype n = source.size();
  bool inClass = false;
  for (qsizetype i = 0; i < n; ++i) {
    if (source[i] == u'\\' && i + 1 < n && (source[i + 1] == u'p' || source[i + 1] == u'P')) {
      if (!unicode) {
        out += source[++i];
        continue;
      }
      const qsizetype close = i + 2 < n && source[i + 2] == u'{' ? source.indexOf(u'}', i + 3) : -1;
      if (close < 0) return std::nullopt;
      const std::optional<QString> property =
          ecmaProperty(QStringView(source).mid(i + 3, close - i - 3), source[i + 1] == u'P');
      if (!property) return std::nullopt;
      out += *property;
      i = close;
      continue;
    }
    if (source[i] == u'\\' && i + 1 < n && (source[i + 1] == u's' || (source[i + 1] == u'S' && !inClass))) {
      out += inClass
                 ? kEcmaSpace
                 : (source[i + 1] == u's' ? QStringLiteral("[") : QStringLiteral("[^")) + kEcmaSpace + u']';
      ++i;
      continue;
    }
    if (!inClass && source[i] == u'[')
      inClass = true;
    else if (inClass && source[i] == u']')
      inClass = false;
    if (unicode && source[i] == u'\\' && i + 2 < n && source[i + 1] == u'u' && source[i + 2] == u'{') {
      const qsizetype close = source.indexOf(u'}', i + 3);
      if (close > i + 3) {
        out += QStringLiteral("\\x");
        out += QStringView(source).mid(i + 2, close - i - 1);
        i = close;
        continue;
      }
    }
    if (source[i] == u'\\' && i + 1 < n) {
      out += source[i];
      out += source[++i];
      continue;
    }
    out += source[i];
  }
  return adaptForPcre2(out);
}

pcre2_code* compileEcma(const QString& source, bool unicode, EcmaPattern::Flags flags) {
  // With "m", "$" matches before each line feed as well, as ECMAScript's does.
  const uint32_t options = PCRE2_ALLOW_EMPTY_CLASS | PCRE2_MATCH_UNSET_BACKREF |
                           (flags.multiline ? PCRE2_MULTILINE : PCRE2_DOLLAR_ENDONLY) |
                           (flags.ignoreCase ? PCRE2_CASELESS : 0) | (flags.dotAll ? PCRE2_DOTALL : 0) |
                           (unicode ? PCRE2_UTF | PCRE2_MATCH_INVALID_UTF : 0);
  const std::optional<QString> translated = ecmaForPcre2(source, unicode);
  if (!translated) return nullptr;
  const QString& text = *translated;
  int error = 0;
  PCRE2_SIZE offset = 0;
  auto attempt = [&](const QString& t) {
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(t.utf16()), PCRE2_SIZE(t.size()), options, &error,
                         &offset, ecmaCompileContext());
  };
  pcre2_code* code = attempt(text);
  if (!code && error == PCRE2_ERROR_LOOKBEHIND_NOT_FIXED_LENGTH) {
    // ECMAScript takes any lookbehind; PCRE2 only spelt out in fixed lengths.
    code = attempt(spreadLookbehinds(text));
    if (!code && error == PCRE2_ERROR_LOOKBEHIND_NOT_FIXED_LENGTH)
      code = attempt(spreadLookbehinds(text, kLookbehindRepeatBound));
  }
  return code;
}

// The text of a pattern that is "^" and plain characters, with "$" at its
// end for `whole`; none for any other pattern. Escapes count only for
// characters whose escape is the character in either mode.
std::optional<QString> anchoredLiteral(const QString& source, bool& whole) {
  if (!source.startsWith(u'^')) return std::nullopt;
  static const QString syntax = QStringLiteral("^$\\.*+?()[]{}|/");
  QString text;
  whole = false;
  for (qsizetype i = 1; i < source.size(); ++i) {
    const QChar c = source[i];
    if (c.isSurrogate()) return std::nullopt;
    if (c == u'\\') {
      if (i + 1 >= source.size() || !syntax.contains(source[i + 1])) return std::nullopt;
      text += source[++i];
    } else if (c == u'$' && i + 1 == source.size()) {
      whole = true;
    } else if (syntax.contains(c)) {
      return std::nullopt;
    } else {
      text += c;
    }
  }
  return text;
}

}  // namespace

EcmaPattern::~EcmaPattern() = default;

std::shared_ptr<const EcmaPattern> EcmaPattern::compile(const QString& source) { return compile(source, Flags{}); }

std::shared_ptr<const EcmaPattern> EcmaPattern::compile(const QString& source, Flags flags) {
  static QHash<QString, std::shared_ptr<const EcmaPattern>> caches[8];
  QHash<QString, std::shared_ptr<const EcmaPattern>>& cache = caches[flags.bits()];
  if (auto it = cache.constFind(source); it != cache.constEnd()) return *it;
  std::shared_ptr<EcmaPattern> pattern;
  for (const bool unicode : {true, false}) {
    pcre2_code* code = compileEcma(source, unicode, flags);
    if (!code) continue;
    pattern.reset(new EcmaPattern);
    pattern->unicode_ = unicode;
    pattern->data_ = std::make_unique<CompiledPatternData>();
    pattern->data_->code = code;
    pattern->jit_ = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
    pattern->data_->matchData = pcre2_match_data_create(1, nullptr);
    bool whole = false;
    if (flags.bits() != 0) {
      // A literal with flags goes to the engine: caseless or per line.
    } else if (std::optional<QString> literal = anchoredLiteral(source, whole)) {
      pattern->literal_ = whole ? Literal::Whole : Literal::Prefix;
      pattern->literalText_ = std::move(*literal);
    }
    break;
  }
  cache.insert(source, pattern);
  return pattern;
}

namespace {

// The text with each lone surrogate as U+FFFD: PCRE2 never matches a unit of
// broken UTF-16, while ECMAScript's Unicode mode takes it as a character.
QString withoutLoneSurrogates(const QString& text) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    const bool pair = c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
    if (pair) {
      ++i;
      continue;
    }
    if (c.isSurrogate()) {
      if (out.isEmpty()) out = text;
      out[i] = QChar::ReplacementCharacter;
    }
  }
  return out.isEmpty() ? text : out;
}

}  // namespace

EcmaPattern::Verdict EcmaPattern::search(const QString& text) const {
  if (literal_ != Literal::None) {
    const qsizetype n = literalText_.size();
    const bool found =
        (literal_ == Literal::Whole ? text.size() == n : text.size() >= n) &&
        std::memcmp(literalText_.constData(), text.constData(), size_t(n) * sizeof(QChar)) == 0;
    return found ? Verdict::Match : Verdict::NoMatch;
  }
  const char16_t* units = reinterpret_cast<const char16_t*>(text.constData());
  const bool surrogates =
      unicode_ && std::any_of(units, units + text.size(), [](char16_t c) { return (c & 0xF800) == 0xD800; });
  const QString subject = surrogates ? withoutLoneSurrogates(text) : text;
  const auto match = jit_ ? pcre2_jit_match : pcre2_match;
  const int rc = match(data_->code, reinterpret_cast<PCRE2_SPTR>(subject.utf16()), PCRE2_SIZE(subject.size()),
                       0, 0, data_->matchData, ecmaMatchContext());
  // A pair of match data too small for the groups still answers with 0: a match.
  if (rc >= 0) return Verdict::Match;
  if (rc == PCRE2_ERROR_NOMATCH) return Verdict::NoMatch;
  return Verdict::GaveUp;
}

std::optional<RegexMatch> EcmaPattern::firstMatch(const QString& text) const {
  const char16_t* units = reinterpret_cast<const char16_t*>(text.constData());
  const bool surrogates =
      unicode_ && std::any_of(units, units + text.size(), [](char16_t c) { return (c & 0xF800) == 0xD800; });
  // The same length: offsets into it are offsets into `text`.
  const QString subject = surrogates ? withoutLoneSurrogates(text) : text;
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(data_->code, nullptr), &pcre2_match_data_free);
  if (!data) return std::nullopt;
  const auto match = jit_ ? pcre2_jit_match : pcre2_match;
  const int rc = match(data_->code, reinterpret_cast<PCRE2_SPTR>(subject.utf16()), PCRE2_SIZE(subject.size()), 0,
                       0, data.get(), ecmaMatchContext());
  if (rc < 0) return std::nullopt;
  uint32_t groups = 0;
  pcre2_pattern_info(data_->code, PCRE2_INFO_CAPTURECOUNT, &groups);
  const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data.get());
  RegexMatch out;
  out.offsets_.resize(2 * (size_t(groups) + 1), -1);
  for (uint32_t g = 0; g <= groups && int(g) < rc; ++g) {
    if (offsets[2 * g] == PCRE2_UNSET) continue;
    out.offsets_[2 * g] = qsizetype(offsets[2 * g]);
    out.offsets_[2 * g + 1] = qsizetype(offsets[2 * g + 1]);
  }
  return out;
}

int EcmaPattern::groupNumber(const QString& name) const {
  const int n = pcre2_substring_number_from_name(data_->code, reinterpret_cast<PCRE2_SPTR>(name.utf16()));
  return n > 0 ? n : -1;
}

std::optional<QString> ecmaSourceForPcre2(const QString& source, bool unicode) {
  return ecmaForPcre2(source, unicode);
}
