/*
 * Evaluates a condition string to true or false in one pass, building no syntax tree. The entry
 * point splits the clause into tokens, and the parser computes values while it descends from ||
 * through && and ! to comparisons and operands. Names are looked up through a callback at the
 * moment they are parsed. A stage that cannot go on throws Failed, which ends as a clause that
 * holds. A parser serves one clause, since its position is never reset.
 */
#include "extensions/vscode_when.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QRegularExpression>

#include "grammar/regex_compat.h"

namespace {

// The text of a str comes without its quotes; that of a re is the flags, a slash, then the
// pattern.
struct _Tok {
  QString kind;  // "str", "re", "word", "op", "(" or ")"
  QString text;
};

struct Failed {};

// Order matters, as opAt takes the first entry that fits: longer operators stand before their own
// prefixes, so !== is not read as != and a stray =.
const QStringList kOps = {"===", "!==", "==", "!=", "=~", "<=", ">=", "&&", "||", "<", ">", "!", "(", ")"};

QString opAt(const QString& s, qsizetype i) {
  for (const QString& op : kOps)
    if (QStringView(s).mid(i).startsWith(op)) return op;
  return {};
}

bool blank(QChar c) { return c == u' ' || c == u'\t' || c == u'\n'; }

QList<_Tok> lex(const QString& s) {
  QList<_Tok> out;
  const qsizetype n = s.size();
  qsizetype i = 0;
  while (i < n) {
    const QChar c = s[i];
    if (blank(c)) {
      ++i;
      continue;
    }
    if (c == u'\'' || c == u'"') {
      const qsizetype close = s.indexOf(c, i + 1);
      if (close < 0) throw Failed{};
      out.append({"str", s.mid(i + 1, close - i - 1)});
      i = close + 1;
      continue;
    }
    // A slash opens a pattern only straight after =~. Elsewhere it is an ordinary character, so
    // src/app stays one word.
    if (c == u'/' && !out.isEmpty() && out.last().kind == u"op" && out.last().text == u"=~") {
      QString body;
      qsizetype j = i + 1;
      while (j < n && s[j] != u'/') {
        if (s[j] == u'\\' && j + 1 < n) body += s[j++];
        body += s[j++];
      }
      if (j < n) ++j;  // the closing "/"
      QString flags;
      while (j < n && s[j] >= u'a' && s[j] <= u'z') flags += s[j++];
      // Flags are only letters a to z, so the first slash parts them from the pattern: /a\/b/i is
      // stored as i/a\/b.
      out.append({"re", flags + u'/' + body});
      i = j;
      continue;
    }
    if (const QString op = opAt(s, i); !op.isEmpty()) {
      out.append({op == u"(" || op == u")" ? op : QStringLiteral("op"), op});
      i += op.size();
      continue;
    }
    qsizetype j = i + 1;
    while (j < n && !blank(s[j]) && s[j] != u'(' && s[j] != u')') {
      const QString op = opAt(s, j);
      // A lone ! inside a word belongs to it: a!b is one word, but a!=b is three tokens.
      if (!op.isEmpty() && op != u"!") break;
      ++j;
    }
    out.append({"word", s.mid(i, j - i)});
    i = j;
  }
  return out;
}

// Arrays and objects count as true even when empty, unlike the empty string and zero.
bool _truthy(const QJsonValue& v) {
  switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
      return false;
    case QJsonValue::Bool:
      return v.toBool();
    case QJsonValue::Double:
      return v.toDouble() != 0;
    case QJsonValue::String:
      return !v.toString().isEmpty();
    default:
      return true;
  }
}

QString textOf(const QJsonValue& v) {
  switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
      return QStringLiteral("null");
    case QJsonValue::Bool:
      return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
      return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QJsonValue::String:
      return v.toString();
    case QJsonValue::Array:
      return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
      return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
  }
  return {};
}

// Takes only text that is a number from end to end, so 12px gives none, as does hex too large for
// 64 bits.
std::optional<double> number(const QString& text) {
  static const QRegularExpression decimal(QStringLiteral(R"(^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$)"));
  static const QRegularExpression hex(QStringLiteral(R"(^0[xX][0-9a-fA-F]+$)"));
  if (decimal.match(text).hasMatch()) return text.toDouble();
  if (hex.match(text).hasMatch()) {
    bool ok = false;
    const qulonglong v = text.mid(2).toULongLong(&ok, 16);
    if (ok) return double(v);
  }
  return std::nullopt;
}

// The type of left picks the rule. An unset key equals only undefined, so k != 'x' holds while k
// is unset. A number compares by value, so 4 equals '4.0', whereas the string "4" does not.
bool looselyEqual(const QJsonValue& left, const QJsonValue& literal) {
  const QString text = textOf(literal);
  if (left.isNull() || left.isUndefined()) return text == u"undefined";
  if (left.isBool()) return text == (left.toBool() ? u"true" : u"false");
  if (left.isDouble()) {
    const std::optional<double> n = number(text);
    return n && *n == left.toDouble();
  }
  return textOf(left) == text;
}

class _Parser {
 public:
  _Parser(QList<_Tok> tokens, std::function<QJsonValue(const QString&)> resolve)
      : tokens(std::move(tokens)), resolve(std::move(resolve)) {}

  QJsonValue parse() {
    QJsonValue v = orExpr();
    // Leftover tokens fail the clause: in "a b" the comparison stops before b, and a alone must
    // not decide the answer.
    if (pos != tokens.size()) throw Failed{};
    return v;
  }

 private:
  const _Tok* peek(qsizetype ahead = 0) const {
    return pos + ahead < tokens.size() ? &tokens[pos + ahead] : nullptr;
  }
  bool isOp(const char* op) const {
    const _Tok* t = peek();
    return t && t->kind == u"op" && t->text == QLatin1String(op);
  }

  QJsonValue orExpr() {
    QJsonValue v = andExpr();
    while (isOp("||")) {
      ++pos;
      // Parsed before the values are combined, since skipping it would leave its tokens unread. A
      // right side that cannot be parsed therefore fails the clause even when the left is already
      // true.
      const QJsonValue right = andExpr();
      v = _truthy(v) || _truthy(right);
    }
    return v;
  }
  QJsonValue andExpr() {
    QJsonValue v = unary();
    while (isOp("&&")) {
      ++pos;
      const QJsonValue right = unary();
      v = _truthy(v) && _truthy(right);
    }
    return v;
  }
  // Each "!" and "(" is one level of descent: a clause nested deeper than
  // any real one fails instead of running off the stack.
  static constexpr int kMaxDepth = 64;
  struct Descent {
    explicit Descent(int& depth) : depth(depth) {
      // With 63 "!" before a name the depth reaches 64 and passes; one more throws.
      if (++depth > kMaxDepth) throw Failed{};
    }
    ~Descent() { --depth; }
    int& depth;
  };

  QJsonValue unary() {
    const Descent descent(depth);
    if (isOp("!")) {
      ++pos;
      // Covers the whole comparison to its right: !a == b negates a == b, while !a && b negates
      // only a.
      return !_truthy(unary());
    }
    return comparison();
  }
  // A bare word here stands for its own text and is not looked up as a key; digits stay text too.
  QJsonValue literal() {
    const _Tok* t = peek();
    if (!t || (t->kind != u"str" && t->kind != u"word")) throw Failed{};
    ++pos;
    if (t->kind == u"word" && t->text == u"true") return true;
    if (t->kind == u"word" && t->text == u"false") return false;
    return t->text;
  }
  QJsonValue comparison() {
    const QJsonValue left = primary();
    const _Tok* t = peek();
    if (!t) return left;
    if (t->kind == u"op") {
      const QString op = t->text;
      if (op == u"==" || op == u"===" || op == u"!=" || op == u"!==") {
        ++pos;
        const bool equal = looselyEqual(left, literal());
        return op.startsWith(u'!') ? !equal : equal;
      }
      if (op == u"<" || op == u">" || op == u"<=" || op == u">=") {
        ++pos;
        // Both sides go through text, so a stored string "12" compares as 12. If either is no
        // number, as with an unset key, all four operators give false.
        const std::optional<double> a = number(textOf(left));
        const std::optional<double> b = number(textOf(literal()));
        if (!a || !b) return false;
        if (op == u"<") return *a < *b;
        if (op == u">") return *a > *b;
        if (op == u"<=") return *a <= *b;
        return *a >= *b;
      }
      if (op == u"=~") {
        ++pos;
        const _Tok* re = peek();
        if (!re || re->kind != u"re") throw Failed{};
        ++pos;
        const qsizetype slash = re->text.indexOf(u'/');
        const QString flags = re->text.left(slash);
        EcmaPattern::Flags f;
        f.ignoreCase = flags.contains(u'i');
        f.multiline = flags.contains(u'm');
        f.dotAll = flags.contains(u's');
        // Compiled before left is checked, so an invalid pattern fails the clause even when the
        // key is unset.
        const std::shared_ptr<const EcmaPattern> pattern = EcmaPattern::compile(re->text.mid(slash + 1), f);
        if (!pattern) throw Failed{};
        if (left.isNull() || left.isUndefined()) return false;
        const EcmaPattern::Verdict verdict = pattern->search(textOf(left));
        // A search that gives up is an evaluation that failed: the clause holds.
        if (verdict == EcmaPattern::Verdict::GaveUp) throw Failed{};
        return verdict == EcmaPattern::Verdict::Match;
      }
      // An operator such as && belongs to a caller further up, so it stays unread.
      return left;
    }
    if (t->kind == u"word" && (t->text == u"in" || (t->text == u"not" && peek(1) && peek(1)->text == u"in"))) {
      const bool negated = t->text == u"not";
      pos += negated ? 2 : 1;
      // The word after "in" names a key, quoted or not, whose value is the container. Anything but
      // an array or object contains nothing, so "x not in list" is true while list is unset.
      const QJsonValue container = resolve(textOf(literal()));
      const QString key = textOf(left);
      bool found = false;
      if (container.isArray()) {
        for (const QJsonValue& item : container.toArray())
          if (textOf(item) == key) {
            found = true;
            break;
          }
      } else if (container.isObject()) {
        found = container.toObject().contains(key);
      }
      return negated ? !found : found;
    }
    return left;
  }
  QJsonValue primary() {
    const _Tok* t = peek();
    if (!t) throw Failed{};
    if (t->kind == u"(") {
      ++pos;
      QJsonValue v = orExpr();
      if (!peek() || peek()->kind != u")") throw Failed{};
      ++pos;
      return v;
    }
    if (t->kind == u"str") {
      ++pos;
      return t->text;
    }
    if (t->kind != u"word") throw Failed{};
    ++pos;
    if (t->text == u"true") return true;
    if (t->text == u"false") return false;
    // Tried before the lookup, so a bare 12 is the number and not a key of that name.
    if (const std::optional<double> n = number(t->text)) return *n;
    return resolve(t->text);
  }

  QList<_Tok> tokens;
  std::function<QJsonValue(const QString&)> resolve;
  qsizetype pos = 0;
  int depth = 0;
};

}  // namespace

bool whenHolds(const std::optional<QString>& when, const QJsonObject& context,
               const std::function<QJsonValue(const QString&)>& config) {
  if (!when || when->trimmed().isEmpty()) return true;
  const auto resolve = [&](const QString& name) -> QJsonValue {
    // The context wins over settings, even when it holds null for the name.
    if (const auto it = context.constFind(name); it != context.constEnd()) return *it;
    // config.editor.tabSize is asked for as editor.tabSize, 7 being the length of the prefix.
    if (name.startsWith(QLatin1String("config.")) && config) return config(name.mid(7));
    return QJsonValue::Null;
  };
  try {
    _Parser parser(lex(*when), resolve);
    return _truthy(parser.parse());
  } catch (...) {
    // Exceptions thrown by the config callback end here too, not only Failed.
    return true;
  }
}
