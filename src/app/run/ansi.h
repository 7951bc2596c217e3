#pragma once
// Colours and styles of program output: escape sequences cut a text into
// styled spans. Control sequences (ESC [ params letter) and operating-system
// commands (ESC ] ... BEL) are recognised; only SGR ("m") changes the style.
#include <QColor>
#include <QList>
#include <QString>
#include <limits>
#include <optional>

struct AnsiSpan {
  QString text;
  std::optional<QRgb> rgb;          // opaque, 8 bits per channel
  std::optional<int> paletteIndex;  // 0..15 of the colour scheme
  bool bold = false;
  bool italic = false;
  bool underline = false;

  bool sameStyle(const AnsiSpan& other) const {
    return rgb == other.rgb && paletteIndex == other.paletteIndex && bold == other.bold &&
           italic == other.italic && underline == other.underline;
  }
  bool operator==(const AnsiSpan&) const = default;
};

QList<AnsiSpan> parseAnsi(const QString& text);
QString stripAnsi(const QString& text);
// Entry n of the 256-colour table for n from 16 to 255; nothing otherwise.
std::optional<QRgb> xterm256(int n);

// The spans of a text that only ever grows at its end (a line redrawn with
// "\r", a prompt answered later), parsed once: each append reads only the new
// characters and the unfinished sequence that may precede them. spans() and
// plain() always equal parseAnsi and stripAnsi of everything appended.
class AnsiLineParser {
 public:
  void append(QStringView text);
  // The spans of the first `limit` visible characters: a view of a long line
  // copies only what it shows.
  QList<AnsiSpan> spans(qsizetype limit = std::numeric_limits<qsizetype>::max()) const;
  // The visible text, escape sequences removed, up to `limit` characters.
  QString plain(qsizetype limit = std::numeric_limits<qsizetype>::max()) const;
  qsizetype plainSize() const;
  qsizetype settledPlainSize() const { return plain_.size(); }

 private:
  void addText(QStringView text);
  // A parser of the unfinished tail alone, read as text up to its next escape.
  AnsiLineParser tailParser() const;
  QList<AnsiSpan> done_;  // spans before tail_
  AnsiSpan style_;        // the current style; its text unused
  // Text from an escape character that may still become a sequence.
  QString tail_;
  QString plain_;  // stripped text before tail_
};
