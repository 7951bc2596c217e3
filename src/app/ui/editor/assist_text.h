#pragma once
// The small markdown of the editor's popups: hover texts, completion documentation and
// signature documentation. Not the Markdown area's parser: a few blocks (paragraphs, headings,
// lists, rules, fenced code) and inline code, bold, italic and link text. Every function is
// pure and takes time linear in its input, since the texts come from language servers.
#include <QList>
#include <QString>
#include <QTextCharFormat>
#include <QTextLayout>
#include <functional>
#include <optional>
#include <vector>

#include "look/colors.h"

// A text with its formats; every character is covered by exactly one range.
struct RichText {
  QString text;
  QList<QTextLayout::FormatRange> formats;

  void append(const QString& piece, const QTextCharFormat& format);
  bool operator==(const RichText&) const = default;
};

// Colours a code snippet in a base style (the editor's grammar and theme).
using CodeHighlighter = std::function<RichText(const QString& code, const QTextCharFormat& style)>;

struct AssistBlock {
  enum class Kind { paragraph, heading, listItem, rule, code };
  Kind kind = Kind::paragraph;
  RichText text;   // empty for a rule
  QString marker;  // list items: "•", "3." or "2)", empty for a continuation line
  double marginTop = 0;
  double marginBottom = 0;
};

// The pixel size a format asks for (0 when it names none); sizes here are fractional.
double formatPixelSize(const QTextCharFormat& format);
void setFormatPixelSize(QTextCharFormat& format, double px);
// The code font's families: JetBrains Mono and its fallbacks.
QStringList codeFamilies();

// The blocks of a markdown text, top to bottom. With `maxParagraphs`, prose after that many
// counted blocks is dropped (rules do not count; fenced code after them is still shown).
std::vector<AssistBlock> markdownBlocks(const QString& text, const TarnColors& colors,
                                        const CodeHighlighter& highlight,
                                        std::optional<int> maxParagraphs = std::nullopt);
// One paragraph as styled text over `root`.
RichText inlineMarkdown(const QString& text, const QTextCharFormat& root, const TarnColors& colors);
// Markdown backslash escapes removed.
QString unescapeMarkdown(QStringView text);
// Markdown flattened to plain text.
QString plainMarkdown(const QString& text);
// A label from outside drawn on one line: line breaks become blanks and bidi controls
// zero-width spaces, so that no answer can reorder or split the row it stands in. The length
// stays, so ranges into the label still hold.
QString oneLine(const QString& text);
