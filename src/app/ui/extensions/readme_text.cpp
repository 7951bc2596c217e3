/*
 * Turns README source into widgets in two passes. readmeBlocks() cuts the source into blocks line
 * by line and settles their spacing; readmeInline() then splits one block's text into styled
 * spans. MarkdownText keeps the block list and builds one widget per block in a column, sending
 * everything but fenced code and item markers through inlineHtml(). The labels show rich text, so
 * README text has to be HTML-escaped before it goes into one.
 */
#include "ui/extensions/readme_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "ui/kit/kit_paint.h"

namespace {

// Built on the first call and kept. The kit's own code family comes first, the others are
// fallbacks in order of preference.
const QStringList& codeFamilies() {
  static const QStringList families = {kitdraw::codeFont(12).family(), QStringLiteral("Menlo"),
                                       QStringLiteral("Consolas"),     QStringLiteral("DejaVu Sans Mono"),
                                       QStringLiteral("Roboto Mono"),  QStringLiteral("monospace")};
  return families;
}

// CSS wants the alpha from 0 to 1, QRgb holds 0 to 255: an alpha of 51 is written as 0.2.
QString css(QRgb c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c)).arg(qAlpha(c) / 255.0);
}

// Each name gets single quotes because some hold blanks and the list is placed inside a
// double-quoted style attribute.
QString familyCss() {
  QStringList quoted;
  for (const QString& f : codeFamilies()) quoted << u'\'' + f + u'\'';
  return quoted.join(u',');
}

// The inline markup as rich text over a base size.
QString inlineHtml(const QString& text, double baseSize, const TarnColors& c) {
  QString html;
  for (const ReadmeSpan& span : readmeInline(text)) {
    // Escaped before any markup is put around it: a tag typed in the README shows as letters and
    // cannot open a tag in the label.
    const QString escaped = span.text.toHtmlEscaped();
    switch (span.kind) {
      case ReadmeSpan::Kind::plain:
        html += escaped;
        break;
      case ReadmeSpan::Kind::code:
        // The last arg() fills its three places in one pass, so a "%1" or "%3" inside the README's
        // code is not taken for a place marker. The size follows the text around it: 12.5 in body
        // text of 14, 20.5 in a heading of 22.
        html += QStringLiteral("<span style=\"font-family:%1; font-size:%2px; color:%3; background-color:%4\">%5</span>")
                    .arg(familyCss())
                    .arg(baseSize - 1.5)
                    .arg(css(c.text()), css(withAlpha(c.text(), 0.06)), escaped);
        break;
      case ReadmeSpan::Kind::bold:
        html += QStringLiteral("<span style=\"font-weight:700\">%1</span>").arg(escaped);
        break;
      case ReadmeSpan::Kind::link:
        html += QStringLiteral("<span style=\"color:%1\">%2</span>").arg(css(c.accent()), escaped);
        break;
    }
  }
  return html;
}

// `html` must arrive escaped. It goes in with the last arg() call, after the line height, so
// percent signs in it stay as they are. The "%1%" is a place marker and a literal percent sign:
// 155 gives "line-height:155%".
QLabel* textLabel(const QString& html, const QFont& font, QRgb color, int lineHeightPercent, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::RichText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setFont(font);
  label->setText(QStringLiteral("<div style=\"line-height:%1%; color:%2\">%3</div>")
                     .arg(lineHeightPercent)
                     .arg(css(color), html));
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

// The fenced code's box: full width, rounded, edged, shaded by the scheme.
class CodeBox : public QWidget {
 public:
  CodeBox(const QString& code, const TarnColors& colors, QWidget* parent) : QWidget(parent), colors_(colors) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    QFont font = kitdraw::codeFont(12.5);
    font.setFamilies(codeFamilies());
    auto* label = new QLabel(this);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setFont(font);
    // With white-space:pre the code keeps its line breaks and runs of blanks, which rich text
    // would otherwise fold into single blanks.
    label->setText(QStringLiteral("<div style=\"line-height:150%; color:%1; white-space:pre\">%2</div>")
                       .arg(css(colors.text()), code.toHtmlEscaped()));
    layout->addWidget(label);
    label_ = label;
  }
  QLabel* label() const { return label_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(colors_.line()), 1));
    // The first byte is the alpha: 0x33 is 20 % black over a dark scheme, 0x66 is 40 % white over
    // a light one.
    p.setBrush(QColor::fromRgba(colors_.dark() ? 0x33000000 : 0x66FFFFFF));
    // The half pixel puts the 1 px pen on pixel centres, so the edge is sharp and none of it falls
    // outside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }

 private:
  // A copy, because painting goes on after the constructor's reference may have ended.
  TarnColors colors_;
  QLabel* label_ = nullptr;
};

// A quote line: the accent bar at its left, the text 12 px beside it.
class QuoteLine : public QWidget {
 public:
  QuoteLine(QWidget* text, const TarnColors& colors, QWidget* parent) : QWidget(parent), colors_(colors) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(3 + 12, 0, 0, 0);
    // Adding it to the layout makes `text` a child of this widget, whatever parent it was created
    // with.
    layout->addWidget(text);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(QRect(0, 0, 3, height()), QColor::fromRgba(withAlpha(colors_.accent(), 0.5)));
  }

 private:
  TarnColors colors_;
};

}  // namespace

// Level 3 and deeper share the size 15, as does a level of -1.
double readmeHeadingSize(int level) {
  if (level == 1) return 22;
  if (level == 2) return 18;
  return 15;
}

// Tests each trimmed line in a fixed order: fence, heading, item, quote, plain text. Plain lines
// gather in `paragraph` until a blank line or another block ends them. The lines "a", "b", "" and
// "- c" give the paragraph "a b" and the item "c" with the marker "•".
QList<ReadmeBlock> readmeBlocks(const QString& source) {
  static const QRegularExpression heading(QStringLiteral("^#{1,6}\\s"));
  // The blank after the marker is required: a line starting with "**Note**" is no item, and
  // neither is a lone "-", which has lost its blank to trimming and is read as paragraph text.
  static const QRegularExpression item(QStringLiteral("^([-*+]|\\d+\\.)\\s"));
  static const QRegularExpression itemParts(QStringLiteral("^([-*+]|\\d+\\.)\\s+(.*)$"));
  static const QRegularExpression quote(QStringLiteral("^>\\s?"));
  const QStringList lines = QString(source).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(u'\n');
  QList<ReadmeBlock> blocks;
  QStringList paragraph;
  // Has to run before any other block is appended, or the paragraph gathered so far would land
  // behind it. With nothing gathered it adds nothing.
  auto flush = [&] {
    if (paragraph.isEmpty()) return;
    blocks.append({.kind = ReadmeBlock::Kind::paragraph, .text = paragraph.join(u' '), .spaceBelow = 12});
    paragraph.clear();
  };
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString& line = lines[i];
    const QString t = line.trimmed();
    if (t.startsWith(QLatin1String("```"))) {
      flush();
      QStringList code;
      // Lines inside the fence are taken untrimmed, so indentation survives, and none of them is
      // tested for other markup. Whatever follows the opening backticks is dropped. A fence that
      // is never closed takes the rest of the README.
      qsizetype j = i + 1;
      while (j < lines.size() && !lines[j].trimmed().startsWith(QLatin1String("```"))) code << lines[j++];
      i = j;  // the closing line, or past the end
      blocks.append({.kind = ReadmeBlock::Kind::code, .text = code.join(u'\n'), .spaceBelow = 12});
    } else if (heading.match(t).hasMatch()) {
      flush();
      // The index of the first blank equals the number of hashes: "## Use" gives level 2 and the
      // text "Use".
      const int blank = int(t.indexOf(u' '));
      blocks.append({.kind = ReadmeBlock::Kind::heading,
                     .text = t.mid(blank + 1),
                     .level = blank,
                     .spaceAbove = blocks.isEmpty() ? 0 : 8,
                     .spaceBelow = 8});
    } else if (item.match(t).hasMatch()) {
      flush();
      const QRegularExpressionMatch parts = itemParts.match(t);
      const QString marker = parts.captured(1);
      // Counted on the untrimmed line, one per whitespace character: two blanks give an indent of
      // 6 * 2 + 4 = 16 px, none gives 4 px.
      int leading = 0;
      while (leading < line.size() && line[leading].isSpace()) ++leading;
      // A blank line behind the item widens the space below it from 4 to 12 px, so loosely written
      // lists stay loose.
      const bool gap = i + 1 < lines.size() && lines[i + 1].trimmed().isEmpty();
      blocks.append({.kind = ReadmeBlock::Kind::item,
                     .text = parts.captured(2),
                     .marker = marker.endsWith(u'.') ? marker : QStringLiteral("•"),
                     .indent = 6 * leading + 4,
                     .spaceBelow = 4 + (gap ? 8 : 0)});
    } else if (t.startsWith(u'>')) {
      flush();
      // Each quoted line becomes a block of its own. The pattern is anchored, so one level is
      // removed: ">> a" leaves "> a".
      blocks.append({.kind = ReadmeBlock::Kind::quote, .text = QString(t).remove(quote), .spaceBelow = 12});
    } else if (!t.isEmpty()) {
      paragraph << t;
    } else {
      flush();
    }
  }
  flush();
  return blocks;
}

// Takes the leftmost match of the three forms, emits the plain text before it and goes on behind
// it: "Run `x` or **y**" gives plain "Run ", code "x", plain " or " and bold "y". Forms do not
// nest; backticks inside bold text stay literal.
QList<ReadmeSpan> readmeInline(const QString& text) {
  struct Form {
    QRegularExpression pattern;
    ReadmeSpan::Kind kind;
  };
  // Tried in this order where several match at the same place.
  static const Form forms[] = {
      {QRegularExpression(QStringLiteral("`([^`]+)`")), ReadmeSpan::Kind::code},
      {QRegularExpression(QStringLiteral("\\*\\*([^*]+)\\*\\*")), ReadmeSpan::Kind::bold},
      {QRegularExpression(QStringLiteral("\\[([^\\]]+)\\]\\([^)]+\\)")), ReadmeSpan::Kind::link},
  };
  QList<ReadmeSpan> spans;
  qsizetype at = 0;
  while (at < text.size()) {
    QRegularExpressionMatch best;
    ReadmeSpan::Kind kind = ReadmeSpan::Kind::plain;
    for (const Form& form : forms) {
      const QRegularExpressionMatch m = form.pattern.match(text, at);
      if (m.hasMatch() && (!best.hasMatch() || m.capturedStart() < best.capturedStart())) {
        best = m;
        kind = form.kind;
      }
    }
    if (!best.hasMatch()) break;
    if (best.capturedStart() > at) spans.append({ReadmeSpan::Kind::plain, text.mid(at, best.capturedStart() - at)});
    spans.append({kind, best.captured(1)});
    // Every pattern needs at least one character between its marks, so a match is never empty and
    // `at` moves forward each round.
    at = best.capturedEnd();
  }
  if (at < text.size()) spans.append({ReadmeSpan::Kind::plain, text.mid(at)});
  return spans;
}

// Colours are written into the labels here, so a new colour scheme needs a new MarkdownText.
MarkdownText::MarkdownText(const QString& text, const TarnColors& c, QWidget* parent)
    : QWidget(parent), blocks_(readmeBlocks(text)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const QFont body = kitdraw::font(QStringLiteral("NunitoSans"), 14);
  for (const ReadmeBlock& b : blocks_) {
    // The layout's own spacing is 0, so the spaces of neighbours add up: a heading after a
    // paragraph stands 12 + 8 = 20 px below it.
    if (b.spaceAbove) column->addSpacing(b.spaceAbove);
    QWidget* made = nullptr;
    switch (b.kind) {
      case ReadmeBlock::Kind::code:
        made = new CodeBox(b.text, c, this);
        break;
      case ReadmeBlock::Kind::heading: {
        // The same size goes to the font and to inlineHtml(), which derives the size of inline
        // code from it.
        const double size = readmeHeadingSize(b.level);
        made = textLabel(inlineHtml(b.text, size, c), kitdraw::font(QStringLiteral("NunitoSans"), size, 800), c.text(),
                         125, this);
        break;
      }
      case ReadmeBlock::Kind::item: {
        made = new QWidget(this);
        auto* row = new QHBoxLayout(made);
        row->setContentsMargins(b.indent, 0, 0, 0);
        row->setSpacing(0);
        QLabel* marker = textLabel(b.marker.toHtmlEscaped(), body, c.muted(), 155, made);
        // A fixed marker column lines up the texts of one level, whether "•" or "1." stands before
        // them: with an indent of 4 they start at 24 px.
        marker->setFixedWidth(20);
        row->addWidget(marker, 0, Qt::AlignTop);
        row->addWidget(textLabel(inlineHtml(b.text, 14, c), body, c.subtext(), 155, made), 1);
        break;
      }
      case ReadmeBlock::Kind::quote:
        made = new QuoteLine(textLabel(inlineHtml(b.text, 14, c), body, c.subtext(), 155, this), c, this);
        break;
      case ReadmeBlock::Kind::paragraph:
        made = textLabel(inlineHtml(b.text, 14, c), body, c.subtext(), 155, this);
        break;
    }
    made->setObjectName(QStringLiteral("readmeBlock"));
    column->addWidget(made);
    if (b.spaceBelow) column->addSpacing(b.spaceBelow);
  }
}
