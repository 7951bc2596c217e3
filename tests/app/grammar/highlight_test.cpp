/*
 * Checks how highlightText and highlightLines turn source text into StyledSpan trees. A one-rule
 * grammar marks the word "if" as a keyword and a SyntaxTheme gives that scope a colour, so the
 * expected children can be written out by hand through describe. Without a grammar the text stays
 * whole in the span itself; with one it moves into the children.
 */
#include "grammar/highlight.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include "grammar/textmate.h"
#include "support/print.h"

namespace {

const QColor kDefault = QColor::fromRgba(0xFFDCE1EA);
const QColor kRed = QColor::fromRgba(0xFFAA0000);

std::shared_ptr<Grammar> keywordGrammar() {
  return std::make_shared<Grammar>(
      QJsonDocument::fromJson(
          R"({"scopeName":"source.t","patterns":[{"match":"\\bif\\b","name":"keyword"}]})")
          .object());
}

// Each child as "text@colour" (or "text" in the default colour).
QStringList describe(const StyledSpan& span) {
  QStringList out;
  for (const StyledSpan& child : span.children) {
    const QColor colour = child.style->foreground().color();
    // A child in the theme's default colour prints as bare text, whether or not a token covered
    // it; name() leaves out alpha, so kRed reads "#aa0000".
    out << (colour == kDefault ? child.text : child.text + u'@' + colour.name());
  }
  return out;
}

TEST(HighlightText, WithoutGrammarIsOneSpanInTheDefaultColour) {
  QTextCharFormat base;
  // A foreground that differs from the theme's default, to show that the default replaces the base
  // colour.
  base.setForeground(kRed);
  const SyntaxTheme theme({{"keyword", kRed, false, false}}, kDefault);
  const StyledSpan span = highlightText(QStringLiteral("if a\nb"), nullptr, theme, base);
  EXPECT_EQ(span.text, QStringLiteral("if a\nb"));
  EXPECT_TRUE(span.children.isEmpty());
  EXPECT_EQ(span.style->foreground().color(), kDefault);
}

TEST(HighlightText, ColoursTokensAndJoinsLinesWithBreaks) {
  const SyntaxTheme theme({{"keyword", kRed, false, false}}, kDefault);
  struct Row {
    const char* text;
    QStringList children;
  };
  const Row rows[] = {
      {"if a\nb if", {"if@#aa0000", " a", "\n", "b ", "if@#aa0000"}},
      // An empty line adds nothing but the breaks around it.
      {"a\n\nif", {"a", "\n", "\n", "if@#aa0000"}},
      {"", {}},
  };
  for (const Row& row : rows) {
    const StyledSpan span =
        highlightText(QString::fromUtf8(row.text), keywordGrammar(), theme, QTextCharFormat());
    // With a grammar the parent carries no text of its own, or the line would appear twice.
    EXPECT_TRUE(span.text.isEmpty()) << row.text;
    EXPECT_EQ(describe(span), row.children) << row.text;
  }
}

TEST(HighlightLines, OneSpanPerLineWithTheLinesOwnChildren) {
  const SyntaxTheme theme({{"keyword", kRed, false, true}}, kDefault);
  const QList<StyledSpan> lines =
      highlightLines(QStringLiteral("x if\r\n\nif"), keywordGrammar(), theme, QTextCharFormat());
  // Only "\n" separates lines: "x if\r", "" and "if" make three, and the indexing below relies on
  // that.
  ASSERT_EQ(lines.size(), 3);
  // The carriage return stays text of its line, in the line's style.
  EXPECT_EQ(describe(lines[0]), (QStringList{"x ", "if@#aa0000", "\r"}));
  // The keyword entry sets its last flag in this test alone, and this weight is its effect.
  EXPECT_EQ(lines[0].children[1].style->fontWeight(), 600);
  EXPECT_TRUE(lines[1].children.isEmpty());
  EXPECT_EQ(describe(lines[2]), QStringList{"if@#aa0000"});

  const QList<StyledSpan> plain = highlightLines(QStringLiteral("a\nb"), nullptr, theme, QTextCharFormat());
  ASSERT_EQ(plain.size(), 2);
  EXPECT_EQ(plain[1].text, QStringLiteral("b"));
}

}  // namespace
