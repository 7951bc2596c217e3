/*
 * Parses property list text by recursive descent over one string with one shared cursor, pos_.
 * document() passes the prolog and an optional plist wrapper, then value() looks at the next tag
 * name and consumes that element, calling itself for what dicts and arrays hold. The helpers move
 * the cursor as they match, so open() has to come before text() or close() for the same element.
 * Failures leave as PlistError, and there is no backtracking.
 */
#include "extensions/plist.h"

#include <cmath>

namespace {

bool isBlank(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
bool isLetter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

class Plist {
 public:
  explicit Plist(const QString& text) : s_(text), n_(text.size()) {}

  // The wrapper is optional, so a bare <dict> reads as well. Reading stops after the first value.
  JsonNode document() {
    skipProlog();
    if (peekTag() == u"plist") open(QStringLiteral("plist"));
    return value(0);
  }

 private:
  // Referenced, not copied, so the text has to outlive the parser.
  const QString& s_;
  const qsizetype n_;
  qsizetype pos_ = 0;

  [[noreturn]] static void fail(const QString& message) { throw PlistError(message.toStdString()); }

  bool at(QLatin1StringView word) const { return QStringView(s_).mid(pos_).startsWith(word); }

  // Moves past the next `word` from `from`, or to the end when there is none.
  void skipPast(QLatin1StringView word, qsizetype from) {
    // With no terminator the cursor lands on the end, where the calling loops stop instead of
    // spinning.
    const qsizetype i = s_.indexOf(word, from);
    pos_ = i < 0 ? n_ : i + word.size();
  }

  void ws() {
    for (;;) {
      while (pos_ < n_ && isBlank(s_[pos_])) ++pos_;
      if (!at(QLatin1StringView("<!--"))) return;
      // Searching from four characters on keeps the dashes of "<!--" itself from counting as the
      // start of "-->".
      skipPast(QLatin1StringView("-->"), pos_ + 4);
    }
  }

  void skipProlog() {
    for (;;) {
      // Comments have to go first: "<!--" also matches "<!" below, which would end at a ">" inside
      // the comment.
      ws();
      if (at(QLatin1StringView("<?"))) {
        skipPast(QLatin1StringView("?>"), pos_ + 2);
      } else if (at(QLatin1StringView("<!"))) {
        skipPast(QLatin1StringView(">"), pos_ + 2);
      } else {
        return;
      }
    }
  }

  // The name of the start tag at the position, without moving; empty for none.
  QStringView peekTag() {
    // Blanks and comments before the tag are consumed for good; the tag itself stays unread.
    ws();
    if (pos_ >= n_ || s_[pos_] != u'<') return {};
    qsizetype end = pos_ + 1;
    while (end < n_ && isLetter(s_[end])) ++end;
    // Letters only, so an end tag such as </dict> gives an empty name, which is how value()
    // notices that a dict is over.
    return QStringView(s_).mid(pos_ + 1, end - pos_ - 1);
  }

  // True for the bare empty form <name/>.
  bool open(const QString& name) {
    ws();
    const auto expected = [&] { fail(QStringLiteral("Expected <%1> at %2").arg(name).arg(pos_)); };
    if (pos_ >= n_ || s_[pos_] != u'<' || !QStringView(s_).mid(pos_ + 1).startsWith(name)) expected();
    // The name has matched only as a prefix. What follows must be a blank, "/" or ">", so
    // <dictionary> is not taken for <dict>.
    qsizetype i = pos_ + 1 + name.size();
    if (i < n_ && s_[i].isSpace()) {
      // Attributes: everything up to ">", a "/" before it included.
      const qsizetype close = s_.indexOf(u'>', i);
      if (close < 0) expected();
      pos_ = close + 1;
      return false;
    }
    bool empty = false;
    if (i < n_ && s_[i] == u'/') {
      empty = true;
      ++i;
    }
    if (i >= n_ || s_[i] != u'>') expected();
    pos_ = i + 1;
    return empty;
  }

  void close(const QString& name) {
    ws();
    qsizetype i = pos_;
    const bool opens = at(QLatin1StringView("</")) && QStringView(s_).mid(i + 2).startsWith(name);
    if (opens) {
      i += 2 + name.size();
      while (i < n_ && s_[i].isSpace()) ++i;
    }
    if (!opens || i >= n_ || s_[i] != u'>') fail(QStringLiteral("Expected </%1> at %2").arg(name).arg(pos_));
    pos_ = i + 1;
  }

  // Takes everything up to the next literal closing tag, so it has to follow open() directly, and
  // markup in between stays as text.
  QString text(const QString& name) {
    const QString closing = QStringLiteral("</") + name + u'>';
    const qsizetype end = s_.indexOf(closing, pos_);
    if (end < 0) fail(QStringLiteral("Unclosed <%1>").arg(name));
    const QStringView content = QStringView(s_).mid(pos_, end - pos_);
    pos_ = end + closing.size();
    return unescape(content);
  }

  static QString unescape(QStringView content) {
    // A single CDATA section loses its 9 opening and 3 closing characters and gets no entity
    // decoding: "<![CDATA[a&b]]>" is 15 long and yields the 3 characters from index 9.
    if (content.startsWith(u"<![CDATA[") && content.endsWith(u"]]>") && content.size() >= 12)
      return content.mid(9, content.size() - 12).toString();
    if (!content.contains(u'&')) return content.toString();
    QString out;
    out.reserve(content.size());
    const qsizetype n = content.size();
    for (qsizetype i = 0; i < n; ++i) {
      const QChar c = content[i];
      if (c != u'&') {
        out.append(c);
        continue;
      }
      // In "a & b &lt; c" the first "&" pairs with the only ";" and names " b &lt", which is no
      // entity. Just that "&" is copied, so the scan still reaches "&lt;" and the result is "a & b
      // < c".
      const qsizetype semi = content.indexOf(u';', i + 1);
      const QStringView name = semi < 0 ? QStringView() : content.mid(i + 1, semi - i - 1);
      if (const std::optional<QString> decoded = entity(name); decoded && semi >= 0) {
        out.append(*decoded);
        i = semi;
      } else {
        out.append(c);
      }
    }
    return out;
  }

  // The text an entity stands for, none for one that stays as written.
  static std::optional<QString> entity(QStringView name) {
    if (name == u"lt") return QStringLiteral("<");
    if (name == u"gt") return QStringLiteral(">");
    if (name == u"amp") return QStringLiteral("&");
    if (name == u"quot") return QStringLiteral("\"");
    if (name == u"apos") return QStringLiteral("'");
    if (name.size() < 2 || name[0] != u'#') return std::nullopt;
    const bool hex = name[1] == u'x';
    const QStringView digits = name.mid(hex ? 2 : 1);
    if (digits.isEmpty()) return std::nullopt;
    // A sign or a blank among the digits makes this no character reference, so it stays as
    // written.
    for (QChar d : digits) {
      const bool ok = hex ? (d.isDigit() || (d >= u'a' && d <= u'f') || (d >= u'A' && d <= u'F'))
                          : (d >= u'0' && d <= u'9');
      if (!ok) return std::nullopt;
    }
    // A number that names no character (past U+10FFFF, a lone surrogate half)
    // cannot be held in the text: the grammar is refused, not mangled.
    bool ok = false;
    // "&#x41;" reads "41" in base 16, giving 65, the letter A. A number too big for 64 bits clears
    // `ok` and is refused as well.
    const qulonglong code = digits.toULongLong(&ok, hex ? 16 : 10);
    if (!ok || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      throw PlistError(QStringLiteral("&%1; is no character").arg(name).toStdString());
    const char32_t point = char32_t(code);
    return QString::fromUcs4(&point, 1);
  }

  static qint64 integer(const QString& text) {
    bool ok = false;
    const qint64 v = text.toLongLong(&ok, 10);
    if (!ok) fail(QStringLiteral("Invalid integer: %1").arg(text));
    return v;
  }

  static double real(const QString& text) {
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v)) fail(QStringLiteral("Invalid real: %1").arg(text));
    return v;
  }

  JsonNode value(int depth) {
    // The top value is depth 0 and each dict or array adds one, so depth 1000 still reads and 1001
    // fails.
    if (depth > kMaxPlistDepth) fail(QStringLiteral("Nested deeper than %1 levels at %2").arg(kMaxPlistDepth).arg(pos_));
    const QString tag = peekTag().toString();
    if (tag == u"dict") {
      JsonNode map = JsonNode::object();
      // <dict/> has no end tag to look for.
      if (open(tag)) return map;
      for (;;) {
        ws();
        // Whatever is not a key must be the end tag; close() fails on, say, a value without a key.
        if (peekTag() != u"key") {
          close(tag);
          return map;
        }
        open(QStringLiteral("key"));
        const QString key = text(QStringLiteral("key"));
        map.set(key, value(depth + 1));
      }
    }
    if (tag == u"array") {
      JsonNode list = JsonNode::array();
      if (open(tag)) return list;
      for (;;) {
        ws();
        // Checked before value(), which would refuse the end tag as an unexpected element.
        if (at(QLatin1StringView("</array"))) {
          close(tag);
          return list;
        }
        list.append(value(depth + 1));
      }
    }
    // A string keeps its outer blanks, unlike numbers and data, which are trimmed.
    if (tag == u"string") return open(tag) ? JsonNode(QString()) : JsonNode(text(tag));
    if (tag == u"integer") {
      open(tag);
      return JsonNode(integer(text(tag).trimmed()));
    }
    if (tag == u"real") {
      open(tag);
      return JsonNode(real(text(tag).trimmed()));
    }
    if (tag == u"true" || tag == u"false") {
      open(tag);
      return JsonNode(tag == u"true");
    }
    if (tag == u"date") {
      open(tag);
      return JsonNode(text(tag));
    }
    // Stays the encoded text of the element; nothing is decoded.
    if (tag == u"data") {
      open(tag);
      return JsonNode(text(tag).trimmed());
    }
    // An empty name means end of input, stray text or an end tag, and is reported as "null".
    fail(QStringLiteral("Unexpected <%1> at %2").arg(tag.isEmpty() ? QStringLiteral("null") : tag).arg(pos_));
  }
};

}  // namespace

JsonNode parsePlist(const QString& text) { return Plist(text).document(); }
