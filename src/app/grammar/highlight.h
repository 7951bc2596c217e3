#pragma once
// Highlighting of read-only code, outside an editor, into styled spans.

#include <QList>
#include <QString>
#include <QTextCharFormat>
#include <memory>

#include "core/syntax_theme.h"

class Grammar;

// A run of styled text; a span's children follow its own text.
struct StyledSpan {
  QString text;
  SyntaxStyle style;
  QList<StyledSpan> children;
};

// Colours read-only code outside an editor: no diagnostics, semantic spans or overlays. Each
// call has its own tokenizer and style cache. `grammar` may be null.
StyledSpan highlightText(const QString& text, const std::shared_ptr<Grammar>& grammar,
                         const SyntaxTheme& theme, const QTextCharFormat& base);
// One span per line of the text (split at "\n").
QList<StyledSpan> highlightLines(const QString& text, const std::shared_ptr<Grammar>& grammar,
                                 const SyntaxTheme& theme, const QTextCharFormat& base);
