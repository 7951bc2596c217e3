/*
 * Parses a pattern into a small tree of items, then puts a "+" behind greedy repeats whose
 * following lookahead cannot begin with what they repeat. The parser notes where each quantifier
 * ends; the walk over the tree finds the item after each repeat, compares unit sets and gathers
 * the offsets, and the pattern is rebuilt from them. Sets may be larger than the truth but not
 * smaller, so a doubt leaves a repeat as it was. Syntax the parser does not read gives no tree,
 * and the pattern comes back unchanged.
 */
#include "grammar/possessive_repeats.h"

#include <algorithm>
#include <bitset>
#include <optional>
#include <vector>

namespace {

// UTF-16 code units: those below 256 one by one, the rest as a single "some of them". Every set
// here holds at least the units its item can match, so two sets that do not meet prove that
// the items never match the same unit.
struct UnitSet {
  std::bitset<256> low;
  bool high = false;

  static UnitSet all() {
    UnitSet s;
    s.low.set();
    s.high = true;
    return s;
  }
  static UnitSet of(uint unit) {
    UnitSet s;
    s.add(unit, unit);
    return s;
  }
  void add(uint first, uint last) {
    // A range wholly above 255, such as U+03B1 to U+03C9, skips the loop and only sets high.
    for (uint u = first; u <= std::min(last, 255u); ++u) low.set(u);
    if (last > 255) high = true;
  }
  UnitSet& operator|=(const UnitSet& other) {
    low |= other.low;
    high = high || other.high;
    return *this;
  }
  // Two sets with high set count as meeting even when their units above 255 differ. That can cost
  // an improvement but cannot permit a wrong one.
  bool meets(const UnitSet& other) const { return (low & other.low).any() || (high && other.high); }
  // Exact below 256 only when this set was: callers invert exact sets only.
  UnitSet inverted() const {
    // high is set even when this set has it too: it stands for some units above 255, and the
    // inverse may hold the others.
    UnitSet s;
    s.low = ~low;
    s.high = true;
    return s;
  }
};

UnitSet range(uint first, uint last) {
  UnitSet s;
  s.add(first, last);
  return s;
}

// PCRE2's sets without UCP: ASCII, but for \h and \v, which always know a few more.
UnitSet digits() { return range('0', '9'); }
UnitSet word() {
  UnitSet s = range('a', 'z');
  s |= range('A', 'Z');
  s |= digits();
  s.low.set('_');
  return s;
}
// The operator returns a reference to the temporary, which is copied into the result before the
// temporary ends. Binding such an expression to a reference would leave it dangling.
UnitSet space() { return range(9, 13) |= UnitSet::of(' '); }
UnitSet horizontalSpace() {
  UnitSet s = UnitSet::of(9);
  s |= UnitSet::of(' ');
  s |= UnitSet::of(0xA0);
  s.high = true;
  return s;
}
UnitSet verticalSpace() {
  UnitSet s = range(10, 13);
  s |= UnitSet::of(0x85);
  s.high = true;
  return s;
}

// The set of "\d", "\S" and the like; none for another letter.
std::optional<UnitSet> classEscape(QChar letter) {
  switch (letter.unicode()) {
    case 'd': return digits();
    case 'D': return digits().inverted();
    case 'w': return word();
    case 'W': return word().inverted();
    case 's': return space();
    case 'S': return space().inverted();
    case 'h': return horizontalSpace();
    case 'H': return horizontalSpace().inverted();
    case 'v': return verticalSpace();
    case 'V': return verticalSpace().inverted();
    case 'N': return UnitSet::of('\n').inverted();
    default: return std::nullopt;
  }
}

// "v" is absent because PCRE2 reads "\v" as a set of vertical blanks; classEscape, which the
// callers ask first, takes it.
std::optional<uint> controlEscape(QChar letter) {
  switch (letter.unicode()) {
    case 't': return 9;
    case 'n': return 10;
    case 'r': return 13;
    case 'f': return 12;
    case 'e': return 27;
    case 'a': return 7;
    default: return std::nullopt;
  }
}

// None for a name not listed, which makes the parser give up on the whole pattern rather than work
// with a set that may be too small.
std::optional<UnitSet> posixClass(QStringView name) {
  UnitSet s;
  if (name == u"alpha") {
    s = range('a', 'z') |= range('A', 'Z');
  } else if (name == u"alnum") {
    s = range('a', 'z') |= range('A', 'Z');
    s |= digits();
  } else if (name == u"digit") {
    s = digits();
  } else if (name == u"xdigit") {
    s = digits() |= range('a', 'f');
    s |= range('A', 'F');
  } else if (name == u"upper") {
    s = range('A', 'Z');
  } else if (name == u"lower") {
    s = range('a', 'z');
  } else if (name == u"space") {
    s = space();
  } else if (name == u"blank") {
    s = UnitSet::of(9) |= UnitSet::of(' ');
  } else if (name == u"word") {
    s = word();
  } else if (name == u"punct") {
    s = range('!', '/') |= range(':', '@');
    s |= range('[', '`');
    s |= range('{', '~');
  } else if (name == u"cntrl") {
    s = range(0, 31) |= UnitSet::of(127);
  } else if (name == u"print") {
    s = range(32, 126);
  } else if (name == u"graph") {
    s = range(33, 126);
  } else if (name == u"ascii") {
    s = range(0, 127);
  } else {
    return std::nullopt;
  }
  return s;
}

// The value of a hex digit, -1 for another character.
int hexValue(QChar c) {
  if (c >= u'0' && c <= u'9') return c.unicode() - '0';
  if (c >= u'a' && c <= u'f') return c.unicode() - 'a' + 10;
  if (c >= u'A' && c <= u'F') return c.unicode() - 'A' + 10;
  return -1;
}

// What the start of an item or sequence can be: the units it may begin with, and whether it
// may match nothing (and so let what follows it begin instead).
struct First {
  UnitSet units;
  // True by default: with no units, that describes an empty sequence or a zero-width item, and
  // firstOf returns it for both.
  bool nullable = true;
};

// One item of a sequence together with its quantifier. Without a quantifier min and max stay 1 and
// quantifierEnd stays -1, which is how the walk tells a plain item from a repeat.
struct Node {
  enum class Kind {
    unit,        // one code unit out of `units`
    group,       // a group that consumes: its alternatives
    lookaround,  // zero-width, its alternatives checked only for syntax
    zero,        // an anchor
    any,         // a back-reference: anything, maybe nothing
  };
  Kind kind = Kind::zero;
  UnitSet units;
  bool transparent = false;  // a plain or capturing group: what follows it follows its ends
  bool lookahead = false;    // a positive lookahead
  std::vector<std::vector<Node>> alternatives;
  int min = 1;
  int max = 1;                       // -1: unbounded
  bool greedy = true;                // no "?" or "+" after the quantifier
  qsizetype quantifierEnd = -1;      // where a "+" makes it possessive
  mutable std::optional<First> first;  // of a lookahead's alternatives, once asked
};

using Alternatives = std::vector<std::vector<Node>>;

// Declared ahead because groups nest: a node asks for its alternatives, which ask for their
// sequences, which ask for nodes again.
First firstOf(const Alternatives& alternatives);

First firstOf(const Node& node) {
  switch (node.kind) {
    case Node::Kind::unit: return First{node.units, node.min == 0};
    case Node::Kind::group: {
      First f = firstOf(node.alternatives);
      f.nullable = f.nullable || node.min == 0;
      return f;
    }
    case Node::Kind::any: return First{UnitSet::all(), true};
    // An assertion takes no unit, so what follows it supplies the first one. The condition it adds
    // is ignored, which can only leave the set too large.
    case Node::Kind::lookaround:
    case Node::Kind::zero: return First{};
  }
  return First{UnitSet::all(), true};
}

First firstOf(const std::vector<Node>& sequence) {
  First f;
  for (const Node& node : sequence) {
    const First item = firstOf(node);
    // Units add up until an item that must take one: "\s*=\w" may begin with a blank or "=", and
    // the "\w" no longer counts.
    f.units |= item.units;
    if (!item.nullable) {
      f.nullable = false;
      break;
    }
  }
  return f;
}

First firstOf(const Alternatives& alternatives) {
  // Starts as not nullable, unlike a sequence, since one alternative that can match nothing is
  // enough: "a|" may begin with "a" and is nullable through its empty second alternative.
  First f{UnitSet{}, false};
  for (const std::vector<Node>& sequence : alternatives) {
    const First one = firstOf(sequence);
    f.units |= one.units;
    f.nullable = f.nullable || one.nullable;
  }
  return f;
}

// PCRE2 refuses deeper nesting by default too.
constexpr int kMaxDepth = 250;

// A recursive descent parser with i_ as its one cursor. A false result or failed_ ends the whole
// parse without a tree, so callers need not put the cursor back after a failure.
class Parser {
 public:
  explicit Parser(const QString& s) : s_(s), n_(s.size()) {}

  std::optional<Alternatives> parse() {
    Alternatives top = alternatives(0);
    if (failed_ || i_ != n_) return std::nullopt;
    return top;
  }

 private:
  // Reads alternatives up to the end of the pattern or to a ")", which it leaves for group() to
  // check and consume. It begins with one empty sequence, and each "|" opens another, so "a||b"
  // gives three with an empty one in the middle.
  Alternatives alternatives(int depth) {
    Alternatives alts(1);
    // Bounds the recursion through group(), and with it that of firstOf and collect, which go as
    // deep as the tree.
    if (depth > kMaxDepth) {
      failed_ = true;
      return alts;
    }
    while (i_ < n_ && !failed_) {
      const QChar c = s_[i_];
      if (c == u'|') {
        ++i_;
        alts.emplace_back();
        continue;
      }
      if (c == u')') {
        if (depth == 0) failed_ = true;
        return alts;
      }
      Node node;
      if (!atom(node, depth)) {
        failed_ = true;
        return alts;
      }
      quantifier(node);
      alts.back().push_back(std::move(node));
    }
    if (depth > 0) failed_ = true;  // a group that never closes
    return alts;
  }

  // "{n}", "{n,}", "{n,m}" at i_: its length, 0 when the "{" is a literal.
  qsizetype interval(int* min, int* max) const {
    qsizetype k = i_ + 1;
    // Values are capped at 1 << 20 so that a long row of digits cannot overflow. Later code only
    // compares them with 0, 1 and each other.
    auto number = [&](int* out) {
      const qsizetype from = k;
      qint64 v = 0;
      while (k < n_ && s_[k] >= u'0' && s_[k] <= u'9') v = std::min<qint64>(v * 10 + (s_[k++].unicode() - '0'), 1 << 20);
      *out = int(v);
      return k > from;
    };
    if (!number(min)) return 0;
    *max = *min;
    if (k < n_ && s_[k] == u',') {
      ++k;
      if (!number(max)) *max = -1;
    }
    if (k >= n_ || s_[k] != u'}') return 0;
    return k + 1 - i_;
  }

  void quantifier(Node& node) {
    if (i_ >= n_) return;
    const QChar c = s_[i_];
    int min = 1, max = 1;
    qsizetype len = 0;
    if (c == u'*') {
      min = 0, max = -1, len = 1;
    } else if (c == u'+') {
      min = 1, max = -1, len = 1;
    } else if (c == u'?') {
      min = 0, max = 1, len = 1;
    } else if (c == u'{') {
      len = interval(&min, &max);
    }
    // No quantifier, or a "{" that is a literal; the cursor has not moved, so the next item starts
    // there.
    if (len == 0) return;
    i_ += len;
    node.min = min;
    node.max = max;
    // Taken before a "?" or "+" suffix is skipped. For "\s*(?=\()" it is 3, the offset just behind
    // the "*".
    node.quantifierEnd = i_;
    if (i_ < n_ && (s_[i_] == u'+' || s_[i_] == u'?')) {
      // A possessive "+" clears greedy as well as a lazy "?" does: such a repeat has nothing to
      // gain, and must not get a second "+".
      node.greedy = false;
      ++i_;
    }
    // A repeat of a repeat is an error to PCRE2; leave such a pattern alone.
    if (i_ < n_ && (s_[i_] == u'*' || s_[i_] == u'+' || s_[i_] == u'?')) failed_ = true;
  }

  // Reads one item without its quantifier and leaves i_ behind it. False means the item is not
  // understood, and the whole pattern is then given up.
  bool atom(Node& node, int depth) {
    const QChar c = s_[i_];
    switch (c.unicode()) {
      case '\\': return escape(node);
      case '[': return characterClass(node);
      case '(': return group(node, depth);
      case '.':
        node.kind = Node::Kind::unit;
        // Depending on its newline setting PCRE2 keeps "." from matching "\r" too. Leaving "\r" in
        // makes the set larger, which is the harmless direction.
        node.units = UnitSet::of('\n').inverted();
        ++i_;
        return true;
      case '^':
      case '$':
        node.kind = Node::Kind::zero;
        ++i_;
        return true;
      case '*':
      case '+':
      // quantifier() consumes those that follow an item, so one met here, as in "a|+", has nothing
      // to repeat.
      case '?': return false;
      case '{': {
        int min = 0, max = 0;
        if (interval(&min, &max) > 0) return false;
        break;
      }
      default: break;
    }
    node.kind = Node::Kind::unit;
    // Holds exactly this unit, which is why the pattern must be case-sensitive: a caseless "a"
    // would also match "A", and the set would be too small. A character above U+FFFF becomes two
    // items, one for each surrogate, and a quantifier behind it belongs to the second.
    node.units = UnitSet::of(c.unicode());
    ++i_;
    return true;
  }

  // "\x{HHHH}" or "\xHH" at i_ (on the "\"): its unit, and i_ past it.
  std::optional<uint> hexEscape() {
    qsizetype k = i_ + 2;
    uint value = 0;
    if (k < n_ && s_[k] == u'{') {
      ++k;
      // Eight digits are the most a uint holds. A ninth stands where the "}" is expected, so the
      // escape is refused.
      const qsizetype from = k;
      while (k < n_ && hexValue(s_[k]) >= 0 && k - from < 8) value = value * 16 + uint(hexValue(s_[k++]));
      if (k == from || k >= n_ || s_[k] != u'}' || value > 0xFFFF) return std::nullopt;
      i_ = k + 1;
      return value;
    }
    // Up to two digits, and none at all gives 0, as PCRE2 reads a bare "\x".
    const qsizetype from = k;
    while (k < n_ && k - from < 2 && hexValue(s_[k]) >= 0) value = value * 16 + uint(hexValue(s_[k++]));
    i_ = k;
    return value;
  }

  bool escape(Node& node) {
    if (i_ + 1 >= n_) return false;
    const QChar e = s_[i_ + 1];
    node.kind = Node::Kind::unit;
    if (const auto set = classEscape(e)) {
      node.units = *set;
      i_ += 2;
      return true;
    }
    if (const auto unit = controlEscape(e)) {
      node.units = UnitSet::of(*unit);
      i_ += 2;
      return true;
    }
    switch (e.unicode()) {
      case 'b':
      case 'B':
      case 'A':
      case 'z':
      case 'Z':
      case 'G':
        node.kind = Node::Kind::zero;
        i_ += 2;
        return true;
      case 'x': {
        const auto unit = hexEscape();
        if (!unit) return false;
        node.units = UnitSet::of(*unit);
        return true;
      }
      case 'p':
      case 'P': return skipProperty(node);
      case 'k': {
        // A named back-reference: "\k<name>", "\k'name'", "\k{name}".
        if (i_ + 2 >= n_) return false;
        const QChar open = s_[i_ + 2];
        const QChar close = open == u'<' ? u'>' : open == u'{' ? u'}' : open == u'\'' ? u'\'' : QChar();
        if (close.isNull()) return false;
        const qsizetype end = s_.indexOf(close, i_ + 3);
        if (end < 0) return false;
        node.kind = Node::Kind::any;
        i_ = end + 1;
        return true;
      }
      default: break;
    }
    // With too few groups PCRE2 may read "\12" as an octal character instead. The kind chosen here
    // covers both readings, as it claims nothing about what is matched.
    if (e >= u'1' && e <= u'9') {
      node.kind = Node::Kind::any;
      i_ += 2;
      while (i_ < n_ && s_[i_] >= u'0' && s_[i_] <= u'9') ++i_;
      return true;
    }
    // Other letters and digits mean something else (or are errors); other marks stand for
    // themselves.
    if (e.unicode() < 128 && e.isLetterOrNumber()) return false;
    node.units = UnitSet::of(e.unicode());
    i_ += 2;
    return true;
  }

  // Moves past "\pL" or "\p{...}" without looking the property up. The item counts as matching
  // everything, which meets every set that is not empty, so a repeat of it stays as it is unless
  // the lookahead can match nothing at all.
  bool skipProperty(Node& node) {
    node.kind = Node::Kind::unit;
    node.units = UnitSet::all();
    qsizetype k = i_ + 2;
    if (k >= n_) return false;
    if (s_[k] == u'{') {
      const qsizetype end = s_.indexOf(u'}', k);
      if (end < 0) return false;
      i_ = end + 1;
    } else {
      i_ = k + 1;
    }
    return true;
  }

  bool characterClass(Node& node) {
    qsizetype k = i_ + 1;
    const bool negated = k < n_ && s_[k] == u'^';
    if (negated) ++k;
    UnitSet set;
    // Cleared by a property, whose units are never added to the set. The set is then too small to
    // use, and the class counts as everything, negated or not.
    bool exact = true;
    for (;;) {
      if (k >= n_) return false;
      const QChar c = s_[k];
      // With PCRE2_ALLOW_EMPTY_CLASS a "]" right at the start closes the class as well.
      if (c == u']') {
        ++k;
        break;
      }
      std::optional<uint> unit;
      if (c == u'[' && k + 1 < n_ && s_[k + 1] == u':') {
        const qsizetype end = s_.indexOf(QStringLiteral(":]"), k + 2);
        if (end < 0) return false;
        QStringView name = QStringView(s_).mid(k + 2, end - k - 2);
        const bool inverted = name.startsWith(u'^');
        if (inverted) name = name.mid(1);
        const auto posix = posixClass(name);
        if (!posix) return false;
        set |= inverted ? posix->inverted() : *posix;
        k = end + 2;
        continue;
      }
      if (c == u'\\') {
        if (k + 1 >= n_) return false;
        const QChar e = s_[k + 1];
        // PCRE2 does not accept "\N" in a class. Kept out here, it reaches the check for other
        // letters below, which refuses the pattern.
        if (const auto escaped = classEscape(e); escaped && e != u'N') {
          // A set cannot start a range, so the range check is skipped and a "-" after it is read
          // in the next round as a unit.
          set |= *escaped;
          k += 2;
          continue;
        }
        if (e == u'p' || e == u'P') {
          // skipProperty moves i_, so the cursor is lent to it: k takes over the position behind
          // the escape, and i_ goes back to the "[" until the class is complete.
          const qsizetype save = i_;
          i_ = k;
          Node ignored;
          const bool ok = skipProperty(ignored);
          k = i_;
          i_ = save;
          if (!ok) return false;
          exact = false;
          continue;
        }
        if (e == u'x') {
          const qsizetype save = i_;
          i_ = k;
          const auto value = hexEscape();
          k = i_;
          i_ = save;
          if (!value) return false;
          unit = *value;
        } else if (const auto control = controlEscape(e)) {
          unit = *control;
          k += 2;
        } else if (e == u'b') {
          // Inside a class "\b" is the backspace, not the word boundary that escape() makes of it.
          unit = 8;
          k += 2;
        } else if (e.unicode() < 128 && e.isLetterOrNumber()) {
          return false;
        } else {
          unit = e.unicode();
          k += 2;
        }
      } else {
        unit = c.unicode();
        ++k;
      }
      // "a-z": a range, unless the "-" ends the class.
      if (k + 1 < n_ && s_[k] == u'-' && s_[k + 1] != u']') {
        const qsizetype save = i_;
        qsizetype to = k + 1;
        std::optional<uint> end;
        if (s_[to] == u'\\' && to + 1 < n_) {
          const QChar e = s_[to + 1];
          if (e == u'x') {
            i_ = to;
            end = hexEscape();
            to = i_;
            i_ = save;
          } else if (const auto control = controlEscape(e)) {
            end = *control;
            to += 2;
          } else if (!(e.unicode() < 128 && e.isLetterOrNumber())) {
            end = e.unicode();
            to += 2;
          }
        } else if (s_[to] != u'[') {
          end = s_[to].unicode();
          ++to;
        }
        // There is no end when the range runs into something other than one unit, as in "[a-\d]".
        // A reversed range such as "z-a" is an error to PCRE2. Both give up the pattern.
        if (!end || *end < *unit) return false;
        set.add(*unit, *end);
        k = to;
        continue;
      }
      set.add(*unit, *unit);
    }
    node.kind = Node::Kind::unit;
    if (!exact)
      node.units = UnitSet::all();
    else
      node.units = negated ? set.inverted() : set;
    i_ = k;
    return true;
  }

  // Reads a group from its "(" to its ")". The head decides two things for the later walk: whether
  // the group consumes or only looks around, and whether an item at its end may be paired with
  // what follows the group.
  bool group(Node& node, int depth) {
    const QStringView rest = QStringView(s_).mid(i_);
    qsizetype head = 1;
    node.kind = Node::Kind::group;
    if (rest.startsWith(u"(?")) {
      if (rest.startsWith(u"(?:")) {
        node.transparent = true;
        head = 3;
      } else if (rest.startsWith(u"(?=") || rest.startsWith(u"(?!")) {
        node.kind = Node::Kind::lookaround;
        // Only the positive form qualifies. "a*(?!b)" on "aab" has to give one "a" back to match
        // at the start, so a possessive repeat there would change the result.
        node.lookahead = rest[2] == u'=';
        head = 3;
      } else if (rest.startsWith(u"(?<=") || rest.startsWith(u"(?<!")) {
        // Tested before the named form, since "(?<=" and "(?<!" begin with "(?<" as well.
        node.kind = Node::Kind::lookaround;
        head = 4;
      } else if (rest.startsWith(u"(?>") || rest.startsWith(u"(?|")) {
        // Atomic and branch-reset groups are not marked transparent, so a repeat at their very end
        // is left alone; repeats before a lookahead inside them are still found.
        head = 3;
      } else if (rest.startsWith(u"(?<") || rest.startsWith(u"(?'") || rest.startsWith(u"(?P<")) {
        const qsizetype open = rest.startsWith(u"(?P<") ? 3 : 2;
        const QChar close = rest[open] == u'\'' ? u'\'' : u'>';
        qsizetype k = open + 1;
        while (k < rest.size() && (rest[k].isLetterOrNumber() || rest[k] == u'_')) ++k;
        if (k == open + 1 || k >= rest.size() || rest[k] != close) return false;
        node.transparent = true;
        head = k + 1;
      } else {
        // Flags, conditions, recursion, comments and callouts.
        return false;
      }
    } else if (rest.startsWith(u"(*")) {
      return false;
    } else {
      node.transparent = true;
    }
    i_ += head;
    node.alternatives = alternatives(depth + 1);
    if (failed_ || i_ >= n_ || s_[i_] != u')') return false;
    ++i_;
    return true;
  }

  // A reference, so the string must outlive the parser. The tree may outlive both, as it holds
  // offsets and sets but no views of the text.
  const QString& s_;
  const qsizetype n_;
  qsizetype i_ = 0;
  bool failed_ = false;
};

// The groups around a sequence, innermost last: which sequence holds each and where.
struct Enclosing {
  const std::vector<Node>* sequence;
  size_t index;
};

// The item that follows `sequence[index]`, past the ends of plain groups; none past anything
// else (a repeated group, a lookaround's end, the pattern's end).
const Node* follower(const std::vector<Node>* sequence, size_t index, const std::vector<Enclosing>& up) {
  size_t level = up.size();
  size_t next = index + 1;
  // Climbs while the item is the last of its sequence. In "(\s*)(?=\()" the repeat ends its group,
  // the group is item 0 of the outer sequence, and the lookahead at index 1 is the answer. The
  // other alternatives of a group are passed over, since they never follow this one.
  while (next == sequence->size()) {
    if (level == 0) return nullptr;
    const Enclosing& around = up[--level];
    const Node& group = (*around.sequence)[around.index];
    // After a repeated group its own start may come next, so one following item would not tell the
    // whole story.
    if (group.kind != Node::Kind::group || !group.transparent || group.min != 1 || group.max != 1) return nullptr;
    sequence = around.sequence;
    next = around.index + 1;
  }
  return &(*sequence)[next];
}

// Gathers the offsets that take a "+", in groups and lookarounds alike. `up` holds pointers into
// the tree and mirrors the path down to the current sequence, so each push needs its pop before
// the loop goes on.
void collect(const Alternatives& alternatives, std::vector<Enclosing>& up, std::vector<qsizetype>& at) {
  for (const std::vector<Node>& sequence : alternatives) {
    for (size_t k = 0; k < sequence.size(); ++k) {
      const Node& node = sequence[k];
      if (node.kind == Node::Kind::group || node.kind == Node::Kind::lookaround) {
        up.push_back(Enclosing{&sequence, k});
        collect(node.alternatives, up, at);
        up.pop_back();
        continue;
      }
      // Only a greedy repeat of a single unit qualifies. "a{3}" has equal bounds and nothing to
      // give back, and a repeated group may give back more than one unit at a time.
      if (node.kind != Node::Kind::unit || !node.greedy || node.quantifierEnd < 0 || node.min == node.max) continue;
      const Node* next = follower(&sequence, k, up);
      // A quantified lookahead such as "(?=x)?" may be skipped, and then it refuses nothing.
      if (!next || next->kind != Node::Kind::lookaround || !next->lookahead || next->min != 1 || next->max != 1)
        continue;
      // Worked out once and kept, as several repeats can share a lookahead: in "(?:\s*|\w*)(?=x)"
      // both alternatives lead to it.
      if (!next->first) next->first = firstOf(next->alternatives);
      // Giving units back would place the lookahead on a unit the repeat had matched. If it must
      // begin with a unit outside that set, no shorter repeat can succeed: in "\s*(?=\()" no blank
      // is a "(", so offset 3 is noted. "\s*(?=\(|$)" stays as it is, because "$" needs no unit
      // and makes the lookahead nullable.
      if (!next->first->nullable && !node.units.meets(next->first->units)) at.push_back(node.quantifierEnd);
    }
  }
}

}  // namespace

QString possessRepeatsBeforeLookaheads(const QString& pattern) {
  if (!pattern.contains(u"(?=")) return pattern;
  const std::optional<Alternatives> tree = Parser(pattern).parse();
  if (!tree) return pattern;
  std::vector<Enclosing> up;
  std::vector<qsizetype> at;
  collect(*tree, up, at);
  if (at.empty()) return pattern;
  // The loop below copies the stretch between one cut and the next, so the offsets must ascend.
  std::sort(at.begin(), at.end());
  QString out;
  out.reserve(pattern.size() + qsizetype(at.size()));
  qsizetype from = 0;
  for (const qsizetype cut : at) {
    // Offsets refer to the original pattern, so pieces are copied from it; inserting in place
    // would shift the later cuts. "\s*(?=\()" with a cut at 3 becomes "\s*", "+" and "(?=\()".
    out += QStringView(pattern).mid(from, cut - from);
    out += u'+';
    from = cut;
  }
  out += QStringView(pattern).mid(from);
  return out;
}
