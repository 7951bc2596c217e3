#include "core/json_writer.h"

#include <QJsonArray>
#include <QJsonObject>
#include <charconv>
#include <cmath>

JsonNode JsonNode::array(QList<JsonNode> items) {
  JsonNode n;
  n.type_ = Type::Array;
  n.items_ = std::move(items);
  return n;
}

JsonNode JsonNode::object(QList<Member> members) {
  JsonNode n;
  n.type_ = Type::Object;
  n.members_ = std::move(members);
  return n;
}

JsonNode JsonNode::fromJson(const QJsonValue& v) {
  switch (v.type()) {
    case QJsonValue::Bool: return JsonNode(v.toBool());
    case QJsonValue::Double: {
      const double d = v.toDouble();
      if (std::floor(d) == d && std::fabs(d) < 9.007199254740992e15) return JsonNode(qint64(d));
      return JsonNode(d);
    }
    case QJsonValue::String: return JsonNode(v.toString());
    case QJsonValue::Array: {
      JsonNode a = array();
      for (const QJsonValue& item : v.toArray()) a.append(fromJson(item));
      return a;
    }
    case QJsonValue::Object: {
      JsonNode o = object();
      const QJsonObject obj = v.toObject();
      for (auto it = obj.begin(); it != obj.end(); ++it) o.members_.append({it.key(), fromJson(it.value())});
      return o;
    }
    default: return JsonNode();
  }
}

qint64 JsonNode::toInteger(qint64 fallback) const {
  if (type_ != Type::Number) return fallback;
  return integral_ ? int_ : qint64(number_);
}

void JsonNode::set(const QString& key, JsonNode v) {
  if (type_ != Type::Object) {
    *this = object();
  }
  for (auto& m : members_) {
    if (m.first == key) {
      m.second = std::move(v);
      return;
    }
  }
  members_.append({key, std::move(v)});
}

bool JsonNode::contains(const QString& key) const {
  for (const auto& m : members_)
    if (m.first == key) return true;
  return false;
}

const JsonNode& JsonNode::operator[](const QString& key) const {
  static const JsonNode null;
  for (const auto& m : members_)
    if (m.first == key) return m.second;
  return null;
}

void JsonNode::remove(const QString& key) {
  members_.removeIf([&](const Member& m) { return m.first == key; });
}

QJsonValue JsonNode::toJson() const {
  switch (type_) {
    case Type::Null: return QJsonValue(QJsonValue::Null);
    case Type::Bool: return bool_;
    case Type::Number: return integral_ ? QJsonValue(int_) : QJsonValue(number_);
    case Type::String: return string_;
    case Type::Array: {
      QJsonArray a;
      for (const auto& i : items_) a.append(i.toJson());
      return a;
    }
    case Type::Object: {
      QJsonObject o;
      for (const auto& m : members_) o.insert(m.first, m.second.toJson());
      return o;
    }
  }
  return {};
}

bool JsonNode::operator==(const JsonNode& o) const {
  if (type_ != o.type_) return false;
  switch (type_) {
    case Type::Null: return true;
    case Type::Bool: return bool_ == o.bool_;
    case Type::Number: return number_ == o.number_;
    case Type::String: return string_ == o.string_;
    case Type::Array: return items_ == o.items_;
    case Type::Object: return members_ == o.members_;
  }
  return false;
}

QString jsonQuote(const QString& s, bool asciiOnly) {
  QString out;
  out.reserve(s.size() + 2);
  out += u'"';
  for (QChar c : s) {
    const ushort u = c.unicode();
    switch (u) {
      case '"': out += QLatin1String("\\\""); break;
      case '\\': out += QLatin1String("\\\\"); break;
      case '\n': out += QLatin1String("\\n"); break;
      case '\r': out += QLatin1String("\\r"); break;
      case '\t': out += QLatin1String("\\t"); break;
      case '\b': out += QLatin1String("\\b"); break;
      case '\f': out += QLatin1String("\\f"); break;
      default:
        if (u < 0x20 || (asciiOnly && u > 0x7e)) {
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
  if (!std::isfinite(d)) return QStringLiteral("null");
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  return QString::fromLatin1(buf, int(res.ptr - buf));
}

void write(const JsonNode& v, QString& out, const JsonWriteOptions& opt, bool ascii, int depth) {
  const auto newline = [&](int level) {
    if (opt.indent <= 0) return;
    out += u'\n';
    out += QString(level * opt.indent, u' ');
  };
  switch (v.type()) {
    case JsonNode::Type::Null: out += QLatin1String("null"); break;
    case JsonNode::Type::Bool: out += v.toBool() ? QLatin1String("true") : QLatin1String("false"); break;
    case JsonNode::Type::Number: {
      const double d = v.toDouble();
      const qint64 i = v.toInteger();
      if (double(i) == d) out += QString::number(i);
      else out += numberText(d);
      break;
    }
    case JsonNode::Type::String: out += jsonQuote(v.toString(), ascii); break;
    case JsonNode::Type::Array: {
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

class Parser {
 public:
  explicit Parser(const QString& t) : s_(t) {}

  std::optional<JsonNode> parseDocument(QString* error) {
    skipWs();
    auto v = value(0);
    if (v) {
      skipWs();
      if (pos_ != s_.size()) {
        v.reset();
        err_ = QStringLiteral("unexpected text after the value");
      }
    }
    if (!v && error) *error = QStringLiteral("%1 at offset %2").arg(err_).arg(pos_);
    return v;
  }

 private:
  static constexpr int kMaxDepth = 512;

  void skipWs() {
    while (pos_ < s_.size()) {
      const QChar c = s_[pos_];
      if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') ++pos_;
      else break;
    }
  }

  bool literal(QLatin1String word) {
    if (QStringView(s_).mid(pos_, word.size()) == word) {
      pos_ += word.size();
      return true;
    }
    return false;
  }

  std::optional<JsonNode> fail(const char* what) {
    err_ = QString::fromLatin1(what);
    return std::nullopt;
  }

  std::optional<JsonNode> value(int depth) {
    if (depth > kMaxDepth) return fail("nesting too deep");
    if (pos_ >= s_.size()) return fail("unexpected end");
    const QChar c = s_[pos_];
    if (c == u'{') return objectValue(depth);
    if (c == u'[') return arrayValue(depth);
    if (c == u'"') {
      auto str = string();
      if (!str) return std::nullopt;
      return JsonNode(*str);
    }
    if (literal(QLatin1String("true"))) return JsonNode(true);
    if (literal(QLatin1String("false"))) return JsonNode(false);
    if (literal(QLatin1String("null"))) return JsonNode();
    if (c == u'-' || (c >= u'0' && c <= u'9')) return number();
    return fail("unexpected character");
  }

  std::optional<JsonNode> number() {
    const qsizetype start = pos_;
    if (s_[pos_] == u'-') ++pos_;
    const auto digits = [&] {
      const qsizetype b = pos_;
      while (pos_ < s_.size() && s_[pos_] >= u'0' && s_[pos_] <= u'9') ++pos_;
      return pos_ - b;
    };
    const qsizetype intStart = pos_;
    if (digits() == 0) return fail("bad number");
    if (s_[intStart] == u'0' && pos_ - intStart > 1) return fail("leading zero");
    bool integral = true;
    if (pos_ < s_.size() && s_[pos_] == u'.') {
      ++pos_;
      integral = false;
      if (digits() == 0) return fail("bad number");
    }
    if (pos_ < s_.size() && (s_[pos_] == u'e' || s_[pos_] == u'E')) {
      ++pos_;
      integral = false;
      if (pos_ < s_.size() && (s_[pos_] == u'+' || s_[pos_] == u'-')) ++pos_;
      if (digits() == 0) return fail("bad number");
    }
    const QString text = s_.mid(start, pos_ - start);
    if (integral) {
      bool ok = false;
      const qint64 i = text.toLongLong(&ok);
      if (ok) return JsonNode(i);
    }
    return JsonNode(text.toDouble());
  }

  std::optional<QString> string() {
    ++pos_;  // opening quote
    QString out;
    while (pos_ < s_.size()) {
      const QChar c = s_[pos_++];
      if (c == u'"') return out;
      if (c.unicode() < 0x20) {
        err_ = QStringLiteral("control character in string");
        return std::nullopt;
      }
      if (c != u'\\') {
        out += c;
        continue;
      }
      if (pos_ >= s_.size()) break;
      const QChar e = s_[pos_++];
      switch (e.unicode()) {
        case '"': out += u'"'; break;
        case '\\': out += u'\\'; break;
        case '/': out += u'/'; break;
        case 'b': out += u'\b'; break;
        case 'f': out += u'\f'; break;
        case 'n': out += u'\n'; break;
        case 'r': out += u'\r'; break;
        case 't': out += u'\t'; break;
        case 'u': {
          if (pos_ + 4 > s_.size()) {
            err_ = QStringLiteral("bad escape");
            return std::nullopt;
          }
          bool ok = false;
          const ushort code = s_.mid(pos_, 4).toUShort(&ok, 16);
          if (!ok) {
            err_ = QStringLiteral("bad escape");
            return std::nullopt;
          }
          pos_ += 4;
          out += QChar(code);
          break;
        }
        default: err_ = QStringLiteral("bad escape"); return std::nullopt;
      }
    }
    err_ = QStringLiteral("unterminated string");
    return std::nullopt;
  }

  std::optional<JsonNode> arrayValue(int depth) {
    ++pos_;
    JsonNode a = JsonNode::array();
    skipWs();
    if (pos_ < s_.size() && s_[pos_] == u']') {
      ++pos_;
      return a;
    }
    while (true) {
      skipWs();
      auto v = value(depth + 1);
      if (!v) return std::nullopt;
      a.append(std::move(*v));
      skipWs();
      if (pos_ >= s_.size()) return fail("unexpected end");
      if (s_[pos_] == u',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == u']') {
        ++pos_;
        return a;
      }
      return fail("expected , or ]");
    }
  }

  std::optional<JsonNode> objectValue(int depth) {
    ++pos_;
    JsonNode o = JsonNode::object();
    skipWs();
    if (pos_ < s_.size() && s_[pos_] == u'}') {
      ++pos_;
      return o;
    }
    while (true) {
      skipWs();
      if (pos_ >= s_.size() || s_[pos_] != u'"') return fail("expected a member name");
      auto key = string();
      if (!key) return std::nullopt;
      skipWs();
      if (pos_ >= s_.size() || s_[pos_] != u':') return fail("expected :");
      ++pos_;
      skipWs();
      auto v = value(depth + 1);
      if (!v) return std::nullopt;
      o.set(*key, std::move(*v));  // a repeated name keeps its first place, last value
      skipWs();
      if (pos_ >= s_.size()) return fail("unexpected end");
      if (s_[pos_] == u',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == u'}') {
        ++pos_;
        return o;
      }
      return fail("expected , or }");
    }
  }

  const QString& s_;
  qsizetype pos_ = 0;
  QString err_;
};

}  // namespace

QString writeJson(const JsonNode& v, JsonWriteOptions options) {
  QString out;
  write(v, out, options, false, 0);
  return out;
}

QString writeJsonAscii(const JsonNode& v, JsonWriteOptions options) {
  QString out;
  write(v, out, options, true, 0);
  return out;
}

std::optional<JsonNode> parseJsonOrdered(const QString& text, QString* error) {
  Parser p(text);
  return p.parseDocument(error);
}
