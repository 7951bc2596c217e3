/*
 * Places a window of a given size inside a display's work area. The display comes from the
 * injected resolver if one is set, otherwise from the cursor's position, and the alignment is then
 * applied to each axis separately.
 */
#include "viewloom/utils/window_position_calculator.h"

#include <algorithm>

namespace viewloom {

WindowPositionCalculator& WindowPositionCalculator::instance() {
  static WindowPositionCalculator c;
  return c;
}

WindowPositionCalculator::WindowPositionCalculator(DisplayResolver resolver) : resolver_(std::move(resolver)) {}

Display WindowPositionCalculator::displayUnderCursorOrPrimary(ScreenRetriever& r) {
  const Display primary = r.getPrimaryDisplay();
  const QList<Display> all = r.getAllDisplays();
  // One look at the pointer: each waits for the display server.
  const ScreenRetriever::CursorPoints cursor = r.getCursorPoints();
  return DisplayMatcher::pick(all, primary, cursor.logical, cursor.physical);
}

QPointF WindowPositionCalculator::calcWindowPosition(QSizeF size, Alignment alignment) const {
  const Display d = resolver_ ? resolver_() : displayUnderCursorOrPrimary(ScreenRetriever::instance());
  // Without a visible size the full display size stands in for the work area.
  const double w = d.visibleSize ? d.visibleSize->width() : d.size.width();
  const double h = d.visibleSize ? d.visibleSize->height() : d.size.height();
  const QPointF origin = d.visiblePosition.value_or(QPointF(0, 0));
  return calcPosition(origin.x(), origin.y(), size, h, w, alignment);
}

// Height comes before width in the parameters, the reverse of QSizeF.
QPointF WindowPositionCalculator::calcPosition(double x0, double y0, QSizeF size, double H, double W,
                                               Alignment a) {
  const double w = size.width(), h = size.height();
  auto axis = [](double origin, double extent, double len, double align) {
    if (align == -1) return origin;
    if (align == 0) return (origin + extent / 2) - len / 2;
    if (align == 1) return (origin + extent) - len;
    // Alignment runs from -1 at the near edge to 1 at the far edge: with origin 0, extent 1000,
    // length 200 and align 0.5, b is 400 and the result 600.
    const double b = (extent - len) / 2;
    return origin + (b + align * b);
  };
  // A window larger than the work area keeps its top-left corner inside it, so
  // its title strip stays reachable.
  const double x = std::max(axis(x0, W, w, a.x), x0);
  const double y = std::max(axis(y0, H, h, a.y), y0);
  return QPointF(x, y);
}

}  // namespace viewloom
