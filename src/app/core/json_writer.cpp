/*
 * Parses JSON text into JsonNode trees and writes them back, keeping the order of object members.
 * JsonParser descends recursively and fills the nodes' lists directly; write() walks a finished
 * tree the same way and appends to one string. An object is a list of members, joined from
 * kIndexFrom members on by a hash index from name to place. Code that changes the list has to keep
 * that index in step, through slotOf(), reindex() or foldRepeatedNames().
 */
#include "core/json_writer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <charconv>
#include <cmath>

JsonNode JsonNode::array(QList<JsonNode> items) {
  JsonNode n;
  n.type_ = Type::Array;
  // An empty array gets no Data; readers then see the shared empty one from cd().
  if (!items.isEmpty()) n.d().items = std::move(items);
  return n;
}

JsonNode JsonNode::object(QList<Member> members) {
  JsonNode n;
  n.type_ = Type::Object;
  if (!members.isEmpty()) {
    n.d().members = std::move(members);
    // Repeated names stay in the list here, and lookups find the first of them.
    n.reindex();
  }
  return n;
}

JsonNode JsonNode::fromJson(const QJsonValue& v) {
  switch (v.type()) {
    case QJsonValue::Bool:
      return JsonNode(v.toBool());
    case QJsonValue::Double: {
      const double d = v.toDouble();
      // Whole values below 2^53 become integers, so 3.0 turns into 3. From 2^53 on a double no
      // longer tells neighbouring integers apart, so the value stays a double.
      if (std::floor(d) == d && std::fabs(d) < 9.007199254740992e15) return JsonNode(qint64(d));
      return JsonNode(d);
    }
    case QJsonValue::String:
      return JsonNode(v.toString());
    case QJsonValue::Array: {
      JsonNode a = array();
      for (const QJsonValue& item : v.toArray()) a.append(fromJson(item));
      return a;
    }
    case QJsonValue::Object: {
      JsonNode o = object();
      const QJsonObject obj = v.toObject();
      QList<Member>& members = o.d().members;
      members.reserve(obj.size());
      for (auto it = obj.begin(); it != obj.end(); ++it) members.append({it.key(), fromJson(it.value())});
      // The members went straight into the list, past set(), so the index has to be built now.
      // QJsonObject names are unique, which leaves nothing to fold.
      o.reindex();
      return o;
    }
    default:
      // Null and undefined both end up as a null node.
      return JsonNode();
  }
}

const JsonNode::Data& JsonNode::cd() const {
  // Lets the const readers work on a node without Data, and without creating it.
  static const Data empty;
  return d_ ? *d_ : empty;
}

JsonNode::Data& JsonNode::d() {
  if (!d_) d_ = new Data;
  return *d_;
}

const QList<JsonNode>& JsonNode::items() const { return cd().items; }
const QList<JsonNode::Member>& JsonNode::members() const { return cd().members; }
int JsonNode::size() const {
  return type_ == Type::Array ? int(cd().items.size()) : int(cd().members.size());
}

qint64 JsonNode::toInteger(qint64 fallback) const {
  if (type_ != Type::Number) return fallback;
  // Returned without passing through a double, which would round large integers.
  if (integral_) return int_;
  // Outside the range (or NaN) the conversion would be undefined.
  if (!(std::fabs(number_) < 9.2e18)) return fallback;
  // Cuts off the fraction: 2.9 gives 2 and -2.9 gives -2.
  return qint64(number_);
}

void JsonNode::append(JsonNode v) { d().items.append(std::move(v)); }

qsizetype JsonNode::indexOf(const QString& key) const {
  const Data& data = cd();
  // Short lists are scanned and have no index; kIndexFrom must mean the same here as in the
  // methods that build it.
  if (data.members.size() < kIndexFrom) {
    for (qsizetype i = 0; i < data.members.size(); ++i)
      if (data.members[i].first == key) return i;
    return -1;
  }
  // The index stores place + 1, so that 0 can mean "absent": the first member is stored as 1, and
  // a missing hash gives -1 here.
  const qsizetype at = data.index.value(qHash(key), 0) - 1;
  // Two names can share a hash, so the name itself is compared before the place is believed.
  if (at >= 0 && data.members[at].first == key) return at;
  return data.collisions.isEmpty() ? -1 : data.collisions.value(key, 0) - 1;
}

// Gives the index slot that belongs to `key`, creating it with 0 when the name is new. The first
// name with a given hash uses `index`; later names with that hash go to `collisions` under their
// full text. The caller must fill a new slot with place + 1 before the next lookup, and filled
// slots must point at members already in their final place.
qsizetype& JsonNode::slotOf(const QString& key) {
  Data& data = d();
  qsizetype& slot = data.index[qHash(key)];
  if (slot == 0 || data.members[slot - 1].first == key) return slot;
  return data.collisions[key];
}

void JsonNode::reindex() {
  Data& data = d();
  data.index.clear();
  data.collisions.clear();
  // Both tables stay empty for a short list, which indexOf() scans instead.
  if (data.members.size() < kIndexFrom) return;
  data.index.reserve(data.members.size());
  for (qsizetype i = 0; i < data.members.size(); ++i) {
    qsizetype& slot = slotOf(data.members[i].first);
    if (slot == 0) slot = i + 1;  // a repeated name is found at its first place
  }
}

// Merges repeated names after parsing and, for a long list, builds the index in the same pass.
void JsonNode::foldRepeatedNames() {
  Data& data = d();
  QList<Member>& members = data.members;
  data.index.clear();
  data.collisions.clear();
  // A repeated name keeps its first place and takes the last value.
  if (members.size() < kIndexFrom) {
    // For a:1, b:2, a:3 the entry at i = 2 finds first = 0, hands over its 3 and is removed,
    // leaving a:3, b:2. `i` stays put then, as the next entry has moved into its place.
    for (qsizetype i = 1; i < members.size();) {
      qsizetype first = 0;
      while (first < i && members[first].first != members[i].first) ++first;
      if (first == i) {
        ++i;
        continue;
      }
      members[first].second = std::move(members[i].second);
      members.removeAt(i);
    }
    return;
  }
  data.index.reserve(members.size());
  // The front `kept` entries are final and the rest is still to be read. With a, b, a, c the
  // second a gives its value to place 0, and c moves from place 3 to 2 and gets slot 3.
  qsizetype kept = 0;
  for (qsizetype i = 0; i < members.size(); ++i) {
    qsizetype& slot = slotOf(members[i].first);
    if (slot > 0) {
      members[slot - 1].second = std::move(members[i].second);
      continue;
    }
    // Skipped while nothing has been dropped, as the entry would be moved onto itself.
    if (kept != i) members[kept] = std::move(members[i]);
    slot = ++kept;
  }
  if (kept == members.size()) return;
  members.erase(members.begin() + kept, members.end());
  // Folding can shrink the list below the limit, where no index is kept; set() builds a new one if
  // the list grows back.
  if (members.size() < kIndexFrom) {
    data.index.clear();
    data.collisions.clear();
  }
}

// Replaces the value in place or appends a new member. A node of another type first becomes an
// empty object and loses its old content.
void JsonNode::set(const QString& key, JsonNode v) {
  if (type_ != Type::Object) {
    *this = object();
  }
  Data& data = d();
  if (data.members.size() >= kIndexFrom) {
    // One lookup for both outcomes: a slot just made holds 0.
    qsizetype& slot = slotOf(key);
    if (slot > 0) {
      data.members[slot - 1].second = std::move(v);
    } else {
      data.members.append({key, std::move(v)});
      // The size after the append is the new place + 1. `slot` is still valid, since the append
      // touches the list and not the index.
      slot = data.members.size();
    }
    return;
  }
  const qsizetype at = indexOf(key);
  if (at >= 0) {
    data.members[at].second = std::move(v);
    return;
  }
  data.members.append({key, std::move(v)});
  // The append that reaches the limit indexes the whole list at once; later calls take the branch
  // above.
  if (data.members.size() == kIndexFrom) reindex();
}

bool JsonNode::contains(const QString& key) const { return indexOf(key) >= 0; }

const JsonNode& JsonNode::operator[](const QString& key) const {
  // A missing name reads as null, so contains() is needed to tell it from a stored null.
  static const JsonNode null{};
  const qsizetype at = indexOf(key);
  return at >= 0 ? cd().members[at].second : null;
}

void JsonNode::remove(const QString& key) {
  if (indexOf(key) < 0) return;
  d().members.removeIf([&](const Member& m) { return m.first == key; });
  // The members behind the removed one have moved forward, so their stored places are out of date.
  reindex();
}

QJsonValue JsonNode::toJson() const {
  switch (type_) {
    case Type::Null:
      return QJsonValue(QJsonValue::Null);
    case Type::Bool:
      return bool_;
    case Type::Number:
      return integral_ ? QJsonValue(int_) : QJsonValue(number_);
    case Type::String:
      return string_;
    case Type::Array: {
      QJsonArray a;
      for (const auto& i : items()) a.append(i.toJson());
      return a;
    }
    case Type::Object: {
      QJsonObject o;
      // QJsonObject sorts its names, so the member order is lost here; of a repeated name the last
      // value remains.
      for (const auto& m : members()) o.insert(m.first, m.second.toJson());
      return o;
    }
  }
  return {};
}

bool JsonNode::operator==(const JsonNode& o) const {
  if (type_ != o.type_) return false;
  switch (type_) {
    case Type::Null:
      return true;
    case Type::Bool:
      return bool_ == o.bool_;
    case Type::Number:
      // Compared as doubles, so the integer 1 equals the float 1.0.
      return toDouble() == o.toDouble();
    case Type::String:
      return string_ == o.string_;
    case Type::Array:
      return items() == o.items();
    case Type::Object:
      // Lists are compared in order: the same members in another order make a different object.
      return members() == o.members();
  }
  return false;
}

QString jsonQuote(const QString& s, bool asciiOnly) {
  QString out;
  out.reserve(s.size() + 2);
  out += u'"';
  for (qsizetype i = 0; i < s.size(); ++i) {
    const QChar c = s[i];
    const ushort u = c.unicode();
    // A surrogate without its partner has no UTF-8 form: written as is it
    // would read back as U+FFFD, so it is escaped.
    const bool lone = (c.isHighSurrogate() && !(i + 1 < s.size() && s[i + 1].isLowSurrogate())) ||
                      (c.isLowSurrogate() && !(i > 0 && s[i - 1].isHighSurrogate()));
    switch (u) {
      case '"':
        out += QLatin1String("\\\"");
        break;
      case '\\':
        out += QLatin1String("\\\\");
        break;
      case '\n':
        out += QLatin1String("\\n");
        break;
      case '\r':
        out += QLatin1String("\\r");
        break;
      case '\t':
        out += QLatin1String("\\t");
        break;
      case '\b':
        out += QLatin1String("\\b");
        break;
      case '\f':
        out += QLatin1String("\\f");
        break;
      default:
        if (u < 0x20 || lone || (asciiOnly && u > 0x7e)) {
          out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        } else {
          out += c;
        }
    }
  }
  out += u'"';
  return out;
}

namespace {

QString numberText(double d) {
  // JSON has no form for NaN or infinity.
  if (!std::isfinite(d)) return QStringLiteral("null");
  char buf[64];
  // Gives the shortest digits that read back as the same double, whatever the locale; 0.1 stays
  // 0.1.
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  return QString::fromLatin1(buf, int(res.ptr - buf));
}

// Appends `v` to `out`. `depth` is the level of the value itself: its children are indented one
// level deeper, and its closing bracket returns to `depth`.
void write(const JsonNode& v, QString& out, const JsonWriteOptions& opt, bool ascii, int depth) {
  const auto newline = [&](int level) {
    if (opt.indent <= 0) return;
    out += u'\n';
    out += QString(level * opt.indent, u' ');
  };
  switch (v.type()) {
    case JsonNode::Type::Null:
      out += QLatin1String("null");
      break;
    case JsonNode::Type::Bool:
      out += v.toBool() ? QLatin1String("true") : QLatin1String("false");
      break;
    case JsonNode::Type::Number: {
      const double d = v.toDouble();
      const qint64 i = v.toInteger();
      // A whole float such as 2.0 is written "2.0" with pointInFloats and "2" without. 2.5 is cut
      // to 2, differs from `d` and goes to numberText(), as do NaN and values beyond the integer
      // range.
      if (double(i) == d && opt.pointInFloats && !v.isInteger())
        out += QString::number(i) + QStringLiteral(".0");
      else if (double(i) == d)
        out += QString::number(i);
      else
        out += numberText(d);
      break;
    }
    case JsonNode::Type::String:
      out += jsonQuote(v.toString(), ascii);
      break;
    case JsonNode::Type::Array: {
      // Handled apart so that an empty array stays "[]" on one line even with indentation.
      if (v.items().isEmpty()) {
        out += QLatin1String("[]");
        break;
      }
      out += u'[';
      bool first = true;
      for (const auto& item : v.items()) {
        if (!first) out += u',';
        first = false;
        newline(depth + 1);
        write(item, out, opt, ascii, depth + 1);
      }
      newline(depth);
      out += u']';
      break;
    }
    case JsonNode::Type::Object: {
      if (v.members().isEmpty()) {
        out += QLatin1String("{}");
        break;
      }
      out += u'{';
      bool first = true;
      for (const auto& m : v.members()) {
        if (!first) out += u',';
        first = false;
        newline(depth + 1);
        out += jsonQuote(m.first, ascii);
        out += opt.indent > 0 ? QLatin1String(": ") : QLatin1String(":");
        write(m.second, out, opt, ascii, depth + 1);
      }
      newline(depth);
      out += u'}';
      break;
    }
  }
}

}  // namespace

// Builds each value in place, in the slot of its parent, so that large files
// are not copied node by node on the way up.
class JsonParser {
 public:
  // Keeps a reference, so the text must outlive the parser.
  explicit JsonParser(const QString& t) : s_(t) {}

  // Accepts one value with white space around it. On failure the half-built tree is dropped, and
  // the message gives the place in UTF-16 units, not bytes.
  std::optional<JsonNode> parseDocument(QString* error) {
    std::optional<JsonNode> v(std::in_place);
    skipWs();
    bool ok = value(*v, 0);
    if (ok) {
      skipWs();
      if (pos_ != s_.size()) {
        ok = false;
        err_ = QStringLiteral("unexpected text after the value");
      }
    }
    if (ok) return v;
    if (error) *error = QStringLiteral("%1 at offset %2").arg(err_).arg(pos_);
    return std::nullopt;
  }

 private:
  // Bounds the recursion between value(), arrayValue() and objectValue(), so deeply nested input
  // ends in an error instead of using up the stack.
  static constexpr int kMaxDepth = 512;

  void skipWs() {
    while (pos_ < s_.size()) {
      const QChar c = s_[pos_];
      if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r')
        ++pos_;
      else
        break;
    }
  }

  bool literal(QLatin1String word) {
    // mid() stops at the end of the text, so a cut-off "tru" simply does not match; pos_ moves on
    // a match alone.
    if (QStringView(s_).mid(pos_, word.size()) == word) {
      pos_ += word.size();
      return true;
    }
    return false;
  }

  bool fail(const char* what) {
    err_ = QString::fromLatin1(what);
    return false;
  }

  // Parses the value at pos_ into `out`, a null node.
  bool value(JsonNode& out, int depth) {
    if (depth > kMaxDepth) return fail("nesting too deep");
    if (pos_ >= s_.size()) return fail("unexpected end");
    const QChar c = s_[pos_];
    if (c == u'{') return objectValue(out, depth);
    if (c == u'[') return arrayValue(out, depth);
    if (c == u'"') {
      out.type_ = JsonNode::Type::String;
      return string(out.string_);
    }
    if (c == u'-' || (c >= u'0' && c <= u'9')) return number(out);
    if (c == u't' && literal(QLatin1String("true"))) {
      out = JsonNode(true);
      return true;
    }
    if (c == u'f' && literal(QLatin1String("false"))) {
      out = JsonNode(false);
      return true;
    }
    // `out` is null already, so nothing needs storing.
    if (c == u'n' && literal(QLatin1String("null"))) return true;
    return fail("unexpected character");
  }

  bool number(JsonNode& out) {
    const qsizetype start = pos_;
    if (s_[pos_] == u'-') ++pos_;
    const auto digits = [&] {
      const qsizetype b = pos_;
      while (pos_ < s_.size() && s_[pos_] >= u'0' && s_[pos_] <= u'9') ++pos_;
      return pos_ - b;
    };
    const qsizetype intStart = pos_;
    if (digits() == 0) return fail("bad number");
    // "0", "-0" and "0.5" pass, "01" and "-01" do not; intStart lies behind the minus sign.
    if (s_[intStart] == u'0' && pos_ - intStart > 1) return fail("leading zero");
    bool integral = true;
    if (pos_ < s_.size() && s_[pos_] == u'.') {
      ++pos_;
      // A point or an exponent makes the number a float even when its value is whole, as in 1e2.
      integral = false;
      if (digits() == 0) return fail("bad number");
    }
    if (pos_ < s_.size() && (s_[pos_] == u'e' || s_[pos_] == u'E')) {
      ++pos_;
      integral = false;
      if (pos_ < s_.size() && (s_[pos_] == u'+' || s_[pos_] == u'-')) ++pos_;
      if (digits() == 0) return fail("bad number");
    }
    // Qt's conversions go through the locale machinery, several times slower
    // than from_chars on the ASCII copy.
    const QStringView text = QStringView(s_).mid(start, pos_ - start);
    char ascii[64];
    if (text.size() < qsizetype(sizeof ascii)) {
      // The scan above let through digits, signs, points and exponents only, so the narrowing
      // loses nothing.
      for (qsizetype i = 0; i < text.size(); ++i) ascii[i] = char(text[i].unicode());
      const char* const end = ascii + text.size();
      if (integral) {
        qint64 i = 0;
        const auto r = std::from_chars(ascii, end, i);
        // An integer too large for qint64, such as 9223372036854775808, fails here and is read as
        // a double below.
        if (r.ec == std::errc() && r.ptr == end) {
          out = JsonNode(i);
          return true;
        }
      }
      double d = 0;
      const auto r = std::from_chars(ascii, end, d);
      if (r.ec == std::errc() && r.ptr == end) {
        out = JsonNode(d);
        return true;
      }
    }
    if (integral) {
      bool ok = false;
      const qint64 i = text.toLongLong(&ok);
      if (ok) {
        out = JsonNode(i);
        return true;
      }
    }
    // Reached by numbers of 64 or more characters and by those out of range for from_chars, such
    // as 1e400.
    out = JsonNode(text.toDouble());
    return true;
  }

  bool string(QString& out) {
    ++pos_;  // opening quote
    const QChar* const data = s_.constData();
    bool escaped = false;
    while (pos_ < s_.size()) {
      // Take the run up to the next quote, escape or control character whole.
      const qsizetype run = pos_;
      while (pos_ < s_.size()) {
        const ushort u = data[pos_].unicode();
        if (u == '"' || u == '\\' || u < 0x20) break;
        ++pos_;
      }
      if (pos_ >= s_.size()) break;
      // Once an escape was seen, `out` already holds the start of the string and has to be
      // appended to, not replaced.
      if (!escaped && data[pos_] == u'"') {
        out = s_.mid(run, pos_ - run);  // no escapes: one copy
        ++pos_;
        return true;
      }
      out.append(data + run, pos_ - run);
      // The run stopped at a quote, a control character or a backslash, so these are the cases
      // left to tell apart.
      const QChar c = data[pos_++];
      if (c == u'"') return true;
      if (c.unicode() < 0x20) return fail("control character in string");
      if (pos_ >= s_.size()) break;  // c is the backslash
      escaped = true;
      const QChar e = data[pos_++];
      switch (e.unicode()) {
        case '"':
          out += u'"';
          break;
        case '\\':
          out += u'\\';
          break;
        case '/':
          out += u'/';
          break;
        case 'b':
          out += u'\b';
          break;
        case 'f':
          out += u'\f';
          break;
        case 'n':
          out += u'\n';
          break;
        case 'r':
          out += u'\r';
          break;
        case 't':
          out += u'\t';
          break;
        case 'u': {
          if (pos_ + 4 > s_.size()) return fail("bad escape");
          bool ok = false;
          const ushort code = QStringView(s_).mid(pos_, 4).toUShort(&ok, 16);
          if (!ok) return fail("bad escape");
          pos_ += 4;
          // Adds one UTF-16 unit. The two escapes of a surrogate pair join up in the string, and a
          // lone surrogate is kept as it is.
          out += QChar(code);
          break;
        }
        default:
          return fail("bad escape");
      }
    }
    return fail("unterminated string");
  }

  bool arrayValue(JsonNode& out, int depth) {
    ++pos_;
    out.type_ = JsonNode::Type::Array;
    skipWs();
    // An empty array is recognised here alone; after a comma a value must follow, so "[1,]" fails.
    if (pos_ < s_.size() && s_[pos_] == u']') {
      ++pos_;
      return true;
    }
    while (true) {
      skipWs();
      QList<JsonNode>& items = out.d().items;
      items.emplace_back();
      // Parsed inside the list's last element. Nested values grow their own lists, so the
      // reference holds until the next element is added.
      if (!value(items.back(), depth + 1)) return false;
      skipWs();
      if (pos_ >= s_.size()) return fail("unexpected end");
      if (s_[pos_] == u',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == u']') {
        ++pos_;
        return true;
      }
      return fail("expected , or ]");
    }
  }

  bool objectValue(JsonNode& out, int depth) {
    ++pos_;
    out.type_ = JsonNode::Type::Object;
    skipWs();
    if (pos_ < s_.size() && s_[pos_] == u'}') {
      ++pos_;
      return true;
    }
    while (true) {
      skipWs();
      // This also refuses a comma before the closing brace, as in {"a":1,}.
      if (pos_ >= s_.size() || s_[pos_] != u'"') return fail("expected a member name");
      JsonNode::Member& member = out.d().members.emplace_back();
      if (!string(member.first)) return false;
      skipWs();
      if (pos_ >= s_.size() || s_[pos_] != u':') return fail("expected :");
      ++pos_;
      skipWs();
      if (!value(member.second, depth + 1)) return false;
      skipWs();
      if (pos_ >= s_.size()) return fail("unexpected end");
      if (s_[pos_] == u',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == u'}') {
        ++pos_;
        // Until here the list may hold a name twice and has no index. Doing both once at the end
        // spares a lookup for every member read.
        out.foldRepeatedNames();
        return true;
      }
      return fail("expected , or }");
    }
  }

  const QString& s_;
  qsizetype pos_ = 0;
  QString err_;
};

QString writeJson(const JsonNode& v, JsonWriteOptions options) {
  QString out;
  // Text beyond ASCII stays readable as it is; writeJsonAscii() differs in escaping it.
  write(v, out, options, false, 0);
  return out;
}

QString writeJsonAscii(const JsonNode& v, JsonWriteOptions options) {
  QString out;
  write(v, out, options, true, 0);
  return out;
}

std::optional<JsonNode> parseJsonOrdered(const QString& text, QString* error) {
  JsonParser p(text);
  return p.parseDocument(error);
}
