/*
 * Makes the small widgets the extension pages are written with: a spinner that fits its square,
 * the page font, and labels coloured through their palette.
 */
#include "ui/extensions/extension_page_parts.h"

#include <QLabel>
#include <QPainter>

#include "ui/kit/kit_paint.h"
#include "ui/kit/spinner.h"

TarnSpinner* progressRing(int side, QRgb color, QWidget* parent) {
  // Half the stroke and half a pixel stay free on each side: side 16 gives inset 1.3 and diameter
  // 13.4.
  constexpr double pen = 1.6, inset = pen / 2 + 0.5;
  return new TarnSpinner({.color = color, .side = side, .diameter = side - 2 * inset, .pen = pen}, parent);
}

QFont pageFont(double px, int weight) { return kitdraw::font(QStringLiteral("NunitoSans"), px, weight); }

QLabel* pageLabel(const QString& text, const QFont& font, QRgb color, bool selectable, bool oneLine, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  // Otherwise QLabel guesses, and a description holding tags would be drawn as markup.
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  label->setWordWrap(!oneLine);
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgba(color));
  pal.setColor(QPalette::Text, QColor::fromRgba(color));
  label->setPalette(pal);
  if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}
