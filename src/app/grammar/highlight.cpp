/*
 * Tokenizes the lines of a text together and turns each line's tokens into child spans, filling
 * the gaps between them with the base format in the theme's foreground. highlightText flattens the
 * lines highlightLines returns under one root, with a newline span between them.
 */
#include "grammar/highlight.h"

#include "grammar/textmate.h"

namespace {

SyntaxStyle withForeground(const QTextCharFormat& base, const QColor& colour) {
  auto style = std::make_shared<QTextCharFormat>(base);
  style->setForeground(colour);
  return style;
}

}  // namespace

QList<StyledSpan> highlightLines(const QString& text, const std::shared_ptr<Grammar>& grammar,
                                 const SyntaxTheme& theme, const QTextCharFormat& base) {
  const SyntaxStyle lineStyle = withForeground(base, theme.foreground());
  const QStringList lines = text.split(u'\n');
  QList<StyledSpan> out;
  out.reserve(lines.size());
  if (!grammar) {
    for (const QString& line : lines) out.append(StyledSpan{line, lineStyle, {}});
    return out;
  }
  SyntaxStyleCache cache;
  DocumentTokenizer tokenizer(grammar);
  const QList<QList<Token>> tokens = tokenizer.tokenize(lines);
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString& line = lines[i];
    StyledSpan span{QString(), lineStyle, {}};
    qsizetype at = 0;
    for (const Token& token : tokens[i]) {
      // Offsets are cut to the line's length: a token from 3 to 6 on a line of 5 units colours 3
      // to 5.
      const qsizetype start = std::min(token.start, line.size());
      const qsizetype end = std::min(token.end, line.size());
      if (start > at) span.children.append(StyledSpan{line.mid(at, start - at), lineStyle, {}});
      if (end > start) {
        span.children.append(StyledSpan{
            line.mid(start, end - start), theme.styleFor(token.scopes.toList(), *lineStyle, cache), {}});
      }
      // Never moves back, so a token that ends before an earlier one cannot make the next gap
      // repeat text.
      at = std::max(at, end);
    }
    if (at < line.size()) span.children.append(StyledSpan{line.mid(at), lineStyle, {}});
    out.append(std::move(span));
  }
  return out;
}

StyledSpan highlightText(const QString& text, const std::shared_ptr<Grammar>& grammar,
                         const SyntaxTheme& theme, const QTextCharFormat& base) {
  const SyntaxStyle rootStyle = withForeground(base, theme.foreground());
  // Without a grammar highlightLines keeps the text in each line's own span, while the loop below
  // copies only children, so this case is answered first.
  if (!grammar) return StyledSpan{text, rootStyle, {}};
  StyledSpan root{QString(), rootStyle, {}};
  const QList<StyledSpan> lines = highlightLines(text, grammar, theme, base);
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (i > 0) root.children.append(StyledSpan{QStringLiteral("\n"), rootStyle, {}});
    root.children.append(lines[i].children);
  }
  return root;
}
