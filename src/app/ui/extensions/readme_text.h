#pragma once
// An extension's README as the registry page shows it: a small line reader of fenced code,
// headings, list items, quotes and paragraphs with inline code, bold text and link texts.
// It is not the Markdown view's engine: everything else stays literal, and nothing reacts to
// clicks. All of it is selectable text.
#include <QList>
#include <QString>
#include <QWidget>

#include "look/colors.h"

struct ReadmeSpan {
  enum class Kind { plain, code, bold, link };
  Kind kind = Kind::plain;
  QString text = {};  // a link's text only; its address is dropped
  bool operator==(const ReadmeSpan&) const = default;
};

struct ReadmeBlock {
  enum class Kind { code, heading, item, quote, paragraph };
  Kind kind = Kind::paragraph;
  QString text = {};
  int level = 0;      // a heading's: the position of the first blank, -1 without one
  QString marker = {};  // an item's: its number and period, else "•"
  int indent = 0;     // an item's left inset in px
  int spaceAbove = 0;
  int spaceBelow = 0;
  bool operator==(const ReadmeBlock&) const = default;
};

// The blocks of a README, in order.
QList<ReadmeBlock> readmeBlocks(const QString& text);
// The inline markup of one block's text.
QList<ReadmeSpan> readmeInline(const QString& text);
// A heading's size in px by its level.
double readmeHeadingSize(int level);

class MarkdownText : public QWidget {
 public:
  MarkdownText(const QString& text, const TarnColors& colors, QWidget* parent = nullptr);
  const QList<ReadmeBlock>& blocks() const { return blocks_; }

 private:
  QList<ReadmeBlock> blocks_;
};
