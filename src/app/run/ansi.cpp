/*
 * Turns text with terminal escape sequences into styled spans and plain text, in chunks of any
 * size. append() looks for escape characters and lets scanSequence() judge each one: a sequence
 * ending in "m" changes the running style through applySgr(), other whole sequences are dropped,
 * and the text between goes to both the spans and the plain copy. A sequence cut off by the end of
 * a chunk waits in tail_ and is scanned again with the next chunk. Until then spans(), plain() and
 * plainSize() show it as text through a temporary parser, leaving the real state unchanged.
 */
#include "run/ansi.h"

#include <QStringList>

namespace {

constexpr QChar kEsc(0x1B);
constexpr QChar kBel(0x07);

bool isParam(QChar c) { return (c >= u'0' && c <= u'9') || c == u';' || c == u'?'; }
bool isLetter(QChar c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

enum class Scan { text, sequence, unfinished };

// What starts at text[at], an escape character: a whole sequence (its length
// in `length`, its final letter in `final`), a prefix that more text could
// complete, or plain text.
Scan scanSequence(QStringView text, qsizetype at, qsizetype& length, QChar& final) {
  const qsizetype n = text.size();
  if (at + 1 >= n) return Scan::unfinished;
  const QChar kind = text[at + 1];
  if (kind == u'[') {
    qsizetype i = at + 2;
    while (i < n && isParam(text[i])) ++i;
    if (i >= n) return Scan::unfinished;
    // A character that is neither parameter nor letter, such as a space, means this is no
    // sequence, and the escape is kept as text.
    if (!isLetter(text[i])) return Scan::text;
    length = i + 1 - at;
    final = text[i];
    return Scan::sequence;
  }
  if (kind == u']') {
    const qsizetype bell = text.indexOf(kBel, at + 2);
    if (bell < 0) return Scan::unfinished;
    length = bell + 1 - at;
    final = QChar();
    return Scan::sequence;
  }
  return Scan::text;
}

void applySgr(QStringView params, AnsiSpan& style) {
  QList<int> values;
  for (const auto part : params.split(u';', Qt::SkipEmptyParts)) {
    bool ok = false;
    const int v = part.toInt(&ok);
    if (ok) values << v;
  }
  // A bare ESC[m resets the style, just like ESC[0m.
  if (values.isEmpty()) values << 0;
  // Palette index and rgb exclude each other: wherever one is set, the other is cleared.
  const auto setPalette = [&](int index) {
    style.paletteIndex = index;
    style.rgb.reset();
  };
  for (qsizetype i = 0; i < values.size(); ++i) {
    const int p = values[i];
    const qsizetype left = values.size() - i - 1;
    if (p == 0) {
      style = AnsiSpan();
    } else if (p == 1) {
      style.bold = true;
    } else if (p == 22) {
      style.bold = false;
    } else if (p == 3) {
      style.italic = true;
    } else if (p == 23) {
      style.italic = false;
    } else if (p == 4) {
      style.underline = true;
    } else if (p == 24) {
      style.underline = false;
    } else if (p >= 30 && p <= 37) {
      setPalette(p - 30);
    } else if (p >= 90 && p <= 97) {
      // Bright colours follow the eight basic ones in the palette: 91 gives 9.
      setPalette(p - 82);
    } else if (p == 39) {
      style.rgb.reset();
      style.paletteIndex.reset();
    } else if (p == 38 && left >= 2 && values[i + 1] == 5) {
      const int n = values[i + 2];
      if (n >= 0 && n <= 15) {
        setPalette(n);
      } else {
        style.paletteIndex.reset();
        // Indexes from 16 up have fixed colours; one above 255 has none and falls back to the
        // default colour.
        style.rgb = n > 15 ? xterm256(n) : std::nullopt;
      }
      i += 2;
    } else if (p == 38 && left >= 4 && values[i + 1] == 2) {
      style.rgb = qRgb(values[i + 2] & 0xFF, values[i + 3] & 0xFF, values[i + 4] & 0xFF);
      style.paletteIndex.reset();
      i += 4;
    } else if ((p == 48 || p == 58) && left >= 1 && values[i + 1] == 5) {
      // These colours are not kept, but their operands must be skipped: in 48;5;1 the 1 would
      // otherwise turn on bold.
      i += 2;
    } else if ((p == 48 || p == 58) && left >= 1 && values[i + 1] == 2) {
      i += 4;
    }
  }
}

void addSpan(QList<AnsiSpan>& spans, const AnsiSpan& style, QStringView text) {
  if (text.isEmpty()) return;
  // Text that continues in the same style joins the last span, so chunk borders do not split
  // spans.
  if (!spans.isEmpty() && spans.last().sameStyle(style)) {
    spans.last().text += text;
    return;
  }
  AnsiSpan span = style;
  span.text = text.toString();
  spans << span;
}

}  // namespace

std::optional<QRgb> xterm256(int n) {
  if (n >= 16 && n <= 231) {
    // The colour cube counts in base 6: 208 gives v = 192, so the levels 5, 2 and 0, which are
    // 255, 135 and 0.
    const int v = n - 16;
    const auto level = [](int k) { return k == 0 ? 0 : 55 + 40 * k; };
    return qRgb(level(v / 36), level(v / 6 % 6), level(v % 6));
  }
  if (n >= 232 && n <= 255) {
    const int grey = 8 + 10 * (n - 232);
    return qRgb(grey, grey, grey);
  }
  return std::nullopt;
}

void AnsiLineParser::addText(QStringView text) {
  addSpan(done_, style_, text);
  plain_ += text;
}

void AnsiLineParser::append(QStringView text) {
  QString work;
  QStringView view = text;
  if (!tail_.isEmpty()) {
    // The tail begins with its escape character, so joining the texts lets the sequence be scanned
    // from its start: "ESC[3" and then "1m" read as ESC[31m.
    work = tail_;
    work += text;
    tail_.clear();
    view = work;
  }
  qsizetype at = 0;
  const qsizetype n = view.size();
  while (at < n) {
    const qsizetype esc = view.indexOf(kEsc, at);
    if (esc < 0) {
      addText(view.mid(at));
      return;
    }
    addText(view.mid(at, esc - at));
    qsizetype length = 0;
    QChar final;
    switch (scanSequence(view, esc, length, final)) {
      case Scan::text:
        // Only the escape itself is taken as text; what follows it is scanned as usual.
        addText(view.mid(esc, 1));
        at = esc + 1;
        break;
      case Scan::unfinished:
        // A later chunk decides; until then it reads as text.
        tail_ = view.mid(esc).toString();
        return;
      case Scan::sequence:
        // Leaves out the escape, the bracket and the letter: ESC[31m has length 5 and passes the
        // two characters "31".
        if (final == u'm') applySgr(view.mid(esc + 2, length - 3), style_);
        at = esc + length;
        break;
    }
  }
}

AnsiLineParser AnsiLineParser::tailParser() const {
  // The unfinished tail is text of its own until more arrives; an OSC or a
  // CSI that never completes can still hold an escape sequence further on.
  AnsiLineParser rest;
  rest.style_ = style_;
  QStringView tail = tail_;
  // Taking the escape as text leaves a shorter rest, so the nested parsers that spans() and
  // plain() may create come to an end.
  rest.addText(tail.left(1));
  rest.append(tail.mid(1));
  return rest;
}

QList<AnsiSpan> AnsiLineParser::spans(qsizetype limit) const {
  QList<AnsiSpan> out;
  qsizetype room = limit;
  for (const AnsiSpan& span : done_) {
    if (room <= 0) return out;
    if (span.text.size() > room) {
      // Only the shown part is copied: the rest of a long line stays where it is.
      out << span;
      out.last().text = span.text.left(room);
      return out;
    }
    out << span;
    room -= span.text.size();
  }
  if (tail_.isEmpty() || room <= 0) return out;
  // Goes through addSpan so that tail text in the running style joins the last finished span.
  for (const AnsiSpan& span : tailParser().spans(room)) addSpan(out, span, span.text);
  return out;
}

QString AnsiLineParser::plain(qsizetype limit) const {
  if (plain_.size() >= limit || tail_.isEmpty()) return plain_.left(limit);
  return plain_ + tailParser().plain(limit - plain_.size());
}

qsizetype AnsiLineParser::plainSize() const {
  return tail_.isEmpty() ? plain_.size() : plain_.size() + tailParser().plainSize();
}

QList<AnsiSpan> parseAnsi(const QString& text) {
  AnsiLineParser parser;
  parser.append(text);
  return parser.spans();
}

QString stripAnsi(const QString& text) {
  AnsiLineParser parser;
  parser.append(text);
  return parser.plain();
}
