/*
 * Checks that terminal escape sequences turn into styled spans and plain text. parseAnsi and
 * stripAnsi take a whole text in one go, while AnsiLineParser takes it in pieces and must agree
 * with them after each append. describe turns spans into one short string, so the tests compare
 * strings, and the one-go functions serve as the reference for the parser.
 */
#include "run/ansi.h"

#include <gtest/gtest.h>

#include "support/print.h"

namespace {

// One span as "text|style", where style lists p<n>, #rrggbb, b, i, u.
QString describe(const QList<AnsiSpan>& spans) {
  QStringList out;
  for (const AnsiSpan& s : spans) {
    QStringList style;
    if (s.paletteIndex) style << QStringLiteral("p%1").arg(*s.paletteIndex);
    if (s.rgb) style << QColor(*s.rgb).name();
    if (s.bold) style << "b";
    if (s.italic) style << "i";
    if (s.underline) style << "u";
    out << s.text + u'|' + style.join(u',');
  }
  return out.join(QStringLiteral(" / "));
}

TEST(ParseAnsi, StylesFromSgr) {
  // 196 - 16 = 180 = 5*36, so the cube colour is full red; grey 244 is 8 + 10*(244 - 232) = 128,
  // or #80. A direct colour part wraps at 256: 300 becomes 44, or #2c. The parameters of 48 and 58
  // are skipped with them, so the 1 in 48;5;1;32 does not switch on bold.
  const struct {
    const char* text;
    const char* spans;
  } cases[] = {
      {"plain", "plain|"},
      {"\x1b[31mred\x1b[0m back", "red|p1 /  back|"},
      {"\x1b[1;3;4mall\x1b[22;23;24moff", "all|b,i,u / off|"},
      {"\x1b[92mbright", "bright|p10"},
      {"\x1b[38;5;9mlow", "low|p9"},
      {"\x1b[38;5;196mcube", "cube|#ff0000"},
      {"\x1b[38;5;244mgrey", "grey|#808080"},
      {"\x1b[38;5;300mnone", "none|"},
      {"\x1b[38;2;300;0;0mwrap", "wrap|#2c0000"},
      {"\x1b[31;38;2;1;2mshort", "short|p1,b"},  // incomplete 38;2: 1 and 2 read alone (2 is nothing)
      {"\x1b[31m\x1b[39mreset", "reset|"},
      {"\x1b[1m\x1b[mempty", "empty|"},
      {"\x1b[48;5;1;32mbg", "bg|p2"},
      {"\x1b[58;2;1;2;3;4mul", "ul|u"},
      {"\x1b[31;;mx", "x|p1"},
      // Cursor moves and titles are dropped; a bare escape stays as text.
      {"a\x1b[2Kb\x1b]0;title\x07"
       "c",
       "abc|"},
      {"a\x1b(b", "a\x1b(b|"},
      {"a\x1b[12", "a\x1b[12|"},
      {"a\x1b]0;never closed \x1b[31mred",
       "a\x1b]0;never closed |"
       " / red|p1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(describe(parseAnsi(c.text)), c.spans) << QString(c.text).toStdString();
}

TEST(StripAnsi, RemovesEverySequence) {
  EXPECT_EQ(stripAnsi("\x1b[1;31mfile.c:3:\x1b[0m oops\x1b]8;;x\x07!"), "file.c:3: oops!");
  EXPECT_EQ(stripAnsi("\x1b[?25lhidden\x1b[?25h"), "hidden");
}

TEST(Xterm256, CubeAndGreys) {
  // Numbers below 16 have no fixed colour here; they stay palette indexes, like p9 above.
  EXPECT_FALSE(xterm256(15));
  EXPECT_EQ(*xterm256(16), qRgb(0, 0, 0));
  EXPECT_EQ(*xterm256(231), qRgb(255, 255, 255));
  // 67 - 16 = 51 = 1*36 + 2*6 + 3, and the cube steps 1, 2 and 3 are 95, 135 and 175.
  EXPECT_EQ(*xterm256(67), qRgb(95, 135, 175));
  EXPECT_EQ(*xterm256(232), qRgb(8, 8, 8));
  EXPECT_EQ(*xterm256(255), qRgb(238, 238, 238));
  EXPECT_FALSE(xterm256(256));
}

// However a text is cut, feeding the pieces gives what one parse gives.
TEST(AnsiLineParser, AnyChunkingEqualsOneParse) {
  const char* texts[] = {
      "\x1b[32m[#####     ] 50%\r\x1b[32m[##########] 100%\x1b[0m done",
      "x\x1b]0;title\x07y\x1b[1mz\x1b[0m",
      "a\x1b]0;open \x1b[31mred\x1b[0m",
      "\x1b\x1b[31m\x1b[\x1b[4mq",
      "tail\x1b[",
  };
  for (const char* raw : texts) {
    const QString text = QString::fromUtf8(raw);
    const QString whole = describe(parseAnsi(text));
    const QString plain = stripAnsi(text);
    // Two cuts make three pieces, empty ones included, so a sequence is split at each of its
    // characters and also into three parts. An unfinished one shows as text until a later piece
    // completes it.
    for (qsizetype cut = 0; cut <= text.size(); ++cut) {
      for (qsizetype cut2 = cut; cut2 <= text.size(); ++cut2) {
        AnsiLineParser parser;
        parser.append(QStringView(text).left(cut));
        parser.append(QStringView(text).mid(cut, cut2 - cut));
        // Midway the spans are those of the text so far.
        EXPECT_EQ(describe(parser.spans()), describe(parseAnsi(text.left(cut2))));
        parser.append(QStringView(text).mid(cut2));
        ASSERT_EQ(describe(parser.spans()), whole) << raw << " cut at " << cut << "," << cut2;
        ASSERT_EQ(parser.plain(), plain);
      }
    }
  }
}

// A view of a long line asks for its first characters only; they are those of the whole
// parse, also while an unfinished sequence waits at the end.
TEST(AnsiLineParser, FirstCharactersEqualTheWholeParseCut) {
  const char* texts[] = {
      "\x1b[32mgreen\x1b[0m plain \x1b[1mbold",
      "a\x1b]0;open \x1b[31mred\x1b[0m",
      "\x1b\x1b[31m\x1b[\x1b[4mq",
      "tail\x1b[",
  };
  const auto cut = [](QList<AnsiSpan> spans, qsizetype limit) {
    QList<AnsiSpan> out;
    for (AnsiSpan& span : spans) {
      // Stopping at 0 keeps an empty span out of the list when the limit falls on the end of a
      // span.
      if (limit <= 0) break;
      span.text = span.text.left(limit);
      limit -= span.text.size();
      out << span;
    }
    return out;
  };
  for (const char* raw : texts) {
    const QString text = QString::fromUtf8(raw);
    for (qsizetype at = 0; at <= text.size(); ++at) {
      AnsiLineParser parser;
      parser.append(QStringView(text).left(at));
      const QString plain = stripAnsi(text.left(at));
      ASSERT_EQ(parser.plainSize(), plain.size()) << raw << " at " << at;
      // Runs one past the end, so a limit larger than the text is covered too.
      for (qsizetype limit = 0; limit <= plain.size() + 1; ++limit) {
        ASSERT_EQ(describe(parser.spans(limit)), describe(cut(parseAnsi(text.left(at)), limit)))
            << raw << " at " << at << " limit " << limit;
        ASSERT_EQ(parser.plain(limit), plain.left(limit));
      }
    }
  }
}

}  // namespace
