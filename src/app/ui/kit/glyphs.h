#pragma once
// The Material glyphs the kit's controls draw, drawing one centred in a box, and the widget
// that shows one in a row of labels.
#include <QRectF>
#include <QRgb>
#include <QWidget>

#include "look/file_icons.h"

class QPainter;

namespace kit_glyph {
MaterialGlyph close();
MaterialGlyph play();
MaterialGlyph expandMore();
MaterialGlyph add();
MaterialGlyph remove();
MaterialGlyph check();
MaterialGlyph info();         // outlined circle
MaterialGlyph checkCircle();  // outlined circle
MaterialGlyph warning();
MaterialGlyph error();  // outlined circle
MaterialGlyph folder();
MaterialGlyph file();
MaterialGlyph copy();
MaterialGlyph trash();
MaterialGlyph edit();
MaterialGlyph search();
MaterialGlyph settings();
}  // namespace kit_glyph

// Draws `glyph` at `pixelSize`, centred in `box`, in `color`.
void paintGlyph(QPainter& p, const MaterialGlyph& glyph, const QRectF& box, double pixelSize, QRgb color);

// One glyph at a size in a colour, centred in a fixed square: the size rounded up, and
// `margin` on each side. The pointer passes through it to what it sits in.
class TarnGlyph : public QWidget {
  Q_OBJECT
 public:
  TarnGlyph(MaterialGlyph glyph, double size, QRgb color, int margin = 0, QWidget* parent = nullptr);
  const MaterialGlyph& glyph() const { return glyph_; }
  QRgb color() const { return color_; }
  QSize sizeHint() const override { return minimumSize(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  MaterialGlyph glyph_;
  double size_;
  QRgb color_;
};
