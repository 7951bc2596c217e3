#pragma once
// The text styles of rendered Markdown, and the inline renderer that turns a block's text into
// laid-out runs: emphasis, code spans, links and image fallbacks.
#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QTextLayout>
#include <functional>
#include <optional>

#include "look/colors.h"

struct MdTextStyle {
  QFont font;
  QColor color;
  double size = 15;
  double lineHeight = 1.6;
};

struct MdStyles {
  MdStyles(TarnColors colors, double fontSize) : colors(std::move(colors)), fontSize(fontSize) {}
  TarnColors colors;
  double fontSize;

  MdTextStyle body() const;
  MdTextStyle mute() const;
  MdTextStyle code() const;
  MdTextStyle heading(int level) const;
  static QFont makeFont(const QStringList& families, double size, int weight = QFont::Normal);
};

// The link colour of the scheme, and the fills behind code.
QColor mdLinkColor(bool dark);

struct MdLinkSpan {
  int start = 0;
  int end = 0;
  QString target;
};

// One styled paragraph of rendered text: its characters, their formats and the links in it.
struct MdInlineSpan {
  QString text;
  MdTextStyle base;
  QList<QTextLayout::FormatRange> formats;
  // Only when a link handler is given: the tappable ranges.
  QList<MdLinkSpan> links;
};

using MdCodeLink = std::function<std::optional<QString>(const QString& code)>;
// What an image run shows instead of its alt text: a size to reserve (none: the fallback).
using MdImageFor = std::function<std::optional<QSizeF>(const QString& source, const QString& alt)>;

struct MdInlineOptions {
  bool tappableLinks = false;
  MdImageFor image = nullptr;
  MdCodeLink codeLink = nullptr;
};

MdInlineSpan inlineSpan(const QString& text, const MdTextStyle& base, const MdStyles& styles,
                        const MdInlineOptions& options = {});
