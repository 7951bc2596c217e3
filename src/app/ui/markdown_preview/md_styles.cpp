#include "ui/markdown_preview/md_styles.h"

#include <algorithm>

#include "markdown/md_document.h"

namespace {

QColor withAlpha(QColor c, double alpha) {
  c.setAlphaF(alpha);
  return c;
}

}  // namespace

QFont MdStyles::makeFont(const QStringList& families, double size, int weight) {
  QFont f;
  f.setFamilies(families);
  f.setPixelSize(std::max(1, int(std::lround(size))));
  f.setWeight(QFont::Weight(weight));
  return f;
}

MdTextStyle MdStyles::body() const {
  return {makeFont({QStringLiteral("NunitoSans")}, fontSize), QColor::fromRgba(colors.text()), fontSize, 1.6};
}

MdTextStyle MdStyles::mute() const {
  MdTextStyle s = body();
  s.color = QColor::fromRgba(colors.muted());
  return s;
}

MdTextStyle MdStyles::code() const {
  const double size = fontSize * 0.86;
  return {makeFont({QStringLiteral("JetBrainsMono"), QStringLiteral("Menlo"), QStringLiteral("Consolas"),
                    QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Roboto Mono"), QStringLiteral("monospace")},
                   size),
          QColor::fromRgba(colors.text()), size, 1.55};
}

MdTextStyle MdStyles::heading(int level) const {
  static constexpr double factors[] = {1.85, 1.5, 1.25, 1.1, 1.0, 0.92};
  const double size = fontSize * factors[std::clamp(level, 1, 6) - 1];
  MdTextStyle s = body();
  s.size = size;
  s.lineHeight = 1.3;
  s.font = makeFont({QStringLiteral("NunitoSans")}, size, level <= 2 ? 900 : 700);
  // Only level 6 itself is muted; levels past it keep the text colour.
  s.color = QColor::fromRgba(level == 6 ? colors.muted() : colors.text());
  return s;
}

QColor mdLinkColor(bool dark) { return QColor::fromRgba(dark ? 0xFF8FB4E8 : 0xFF3F6496); }

MdInlineSpan inlineSpan(const QString& text, const MdTextStyle& base, const MdStyles& styles,
                        const MdInlineOptions& options) {
  MdInlineSpan out;
  out.base = base;
  const bool dark = styles.colors.dark();
  const auto add = [&out](const QString& piece, const QTextCharFormat& format) {
    if (piece.isEmpty()) return;
    out.formats.append({int(out.text.size()), int(piece.size()), format});
    out.text += piece;
  };
  // Setting a font on a format sets a dozen properties, which cost more than the rest of a short
  // span: the plain format of the last base style serves the next span (a table's cells share
  // one), and a run in the base font keeps the plain format's.
  // Kept for the thread's life and never destroyed, so no font is destroyed after the application.
  struct LastPlain {
    std::optional<std::pair<QFont, QColor>> style;
    QTextCharFormat format;
  };
  static thread_local LastPlain* const lastPlain = new LastPlain;
  if (!lastPlain->style || lastPlain->style->first != base.font || lastPlain->style->second != base.color) {
    QTextCharFormat format;
    format.setFont(base.font);
    format.setForeground(base.color);
    lastPlain->style = std::pair(base.font, base.color);
    lastPlain->format = format;
  }
  const QTextCharFormat plain = lastPlain->format;
  for (const MdRun& run : parseInline(text)) {
    if (run.lineBreak) {
      // A hard break: the layout breaks lines at U+2028.
      add(QString(QChar(0x2028)), plain);
      continue;
    }
    if (run.syntax) continue;
    if (run.image) {
      if (options.image)
        if (const auto size = options.image(*run.image, run.text)) {
          // A reserved cell the view paints the picture into: one character whose advance is
          // the picture's width and whose font makes the line as tall as the picture.
          QTextCharFormat cell = plain;
          QFont f = base.font;
          f.setPixelSize(std::max(1, int(std::lround(size->height() / 1.2))));
          cell.setFont(f);
          cell.setFontLetterSpacingType(QFont::AbsoluteSpacing);
          cell.setFontLetterSpacing(size->width());
          cell.setProperty(QTextFormat::UserProperty + 7, *run.image);
          cell.setForeground(Qt::transparent);
          add(QString(QChar(0x200A)), cell);
          continue;
        }
      QTextCharFormat alt = plain;
      alt.setForeground(QColor::fromRgba(styles.colors.muted()));
      add(QString(run.text).replace(QLatin1Char('\n'), QLatin1Char(' ')), alt);
      continue;
    }
    QTextCharFormat f = plain;
    QFont font = base.font;
    if (run.bold) font.setWeight(QFont::Weight(800));
    if (run.italic) font.setItalic(true);
    if (run.strike) {
      font.setStrikeOut(true);
      f.setForeground(QColor::fromRgba(styles.colors.muted()));
    }
    if (run.code) {
      const int weight = font.weight();
      const double size = (base.size > 0 ? base.size : 15) * 0.88;
      font = styles.code().font;
      font.setPixelSize(std::max(1, int(std::lround(size))));
      font.setWeight(QFont::Weight(weight));
      f.setForeground(QColor::fromRgba(styles.colors.text()));
      f.setBackground(QColor::fromRgba(dark ? 0x1FFFFFFF : 0x0F1E2227));
    }
    if (run.bold || run.italic || run.strike || run.code) f.setFont(font);
    std::optional<QString> target = run.href;
    if (!target && run.code && options.codeLink) target = options.codeLink(run.text);
    const int start = int(out.text.size());
    if (target) {
      const QColor link = mdLinkColor(dark);
      f.setForeground(link);
      f.setFontUnderline(true);
      f.setUnderlineColor(withAlpha(link, 0.45));
    }
    add(QString(run.text).replace(QLatin1Char('\n'), QLatin1Char(' ')), f);
    if (target && options.tappableLinks && out.text.size() > start)
      out.links.append({start, int(out.text.size()), *target});
  }
  return out;
}
