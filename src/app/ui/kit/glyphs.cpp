/*
 * Pairs icon names with code points, with a flag that marks some as outlined, and draws them
 * through the kit's shared icon painter. The widget keeps its own copy of a glyph and paints it in
 * its square with the same function that other controls can call directly.
 */
#include "ui/kit/glyphs.h"

#include <QFont>
#include <QPainter>
#include <cmath>

#include "ui/kit/kit_paint.h"

namespace kit_glyph {
namespace {
// The flag is set by hand at each call and not worked out from the name: a name that ends in
// "outline" can still leave it false.
MaterialGlyph g(const char* name, char32_t cp, bool outlined = false) {
  return MaterialGlyph{QString::fromLatin1(name), cp, outlined};
}
}  // namespace
MaterialGlyph close() { return g("close", 0xE5CD); }
MaterialGlyph play() { return g("play_arrow", 0xE037); }
MaterialGlyph expandMore() { return g("expand_more", 0xE5CF); }
MaterialGlyph add() { return g("add", 0xE145); }
MaterialGlyph remove() { return g("remove", 0xE15B); }
MaterialGlyph check() { return g("check", 0xE5CA); }
MaterialGlyph info() { return g("info_outlined", 0xE88E, true); }
MaterialGlyph checkCircle() { return g("check_circle_outlined", 0xE86C, true); }
MaterialGlyph warning() { return g("warning_amber", 0xE002, true); }
MaterialGlyph error() { return g("error_outline", 0xE001); }
MaterialGlyph folder() { return g("folder_outlined", 0xE2C7, true); }
MaterialGlyph file() { return g("insert_drive_file_outlined", 0xE24D, true); }
MaterialGlyph copy() { return g("content_copy", 0xE14D); }
MaterialGlyph trash() { return g("delete_outlined", 0xE872, true); }
MaterialGlyph edit() { return g("edit_outlined", 0xE3C9, true); }
MaterialGlyph search() { return g("search", 0xE8B6); }
MaterialGlyph settings() { return g("settings_outlined", 0xE8B8, true); }
}  // namespace kit_glyph

void paintGlyph(QPainter& p, const MaterialGlyph& glyph, const QRectF& box, double pixelSize, QRgb color) {
  kitdraw::icon(p, box, glyph, pixelSize, color);
}

TarnGlyph::TarnGlyph(MaterialGlyph glyph, double size, QRgb color, int margin, QWidget* parent)
    : QWidget(parent), glyph_(std::move(glyph)), size_(size), color_(color) {
  // Rounding up keeps a fractional size from being cut: 13.5 with a margin of 2 gives 14 + 4, a
  // square of 18.
  const int side = int(std::ceil(size)) + 2 * margin;
  setFixedSize(side, side);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TarnGlyph::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintGlyph(p, glyph_, QRectF(rect()), size_, color_);
}
