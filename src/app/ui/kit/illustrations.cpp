/*
 * Draws small vector pictures in fixed design units and scales them to the width asked for. A
 * colour scheme is first reduced to a small set of inks; a thin layer of shape helpers then paints
 * one picture from hard-coded coordinates, back to front. The widget keeps the last result as an
 * image and draws it again only when the inks, the cursor or the pixel size change. For the one
 * animated picture, the clock alone decides whether the cursor shows, and a timer only wakes the
 * widget to look again. The switch that turns animation off is shared by all the widgets.
 */
#include "ui/kit/illustrations.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "core/clock.h"

QSizeF spotDesignSize(Spot spot) {
  // This rests on the order of the enum: everything from settingsAccounts on gets the wide box. A
  // new spot drawn in the 120 by 84 box must be declared before it.
  return int(spot) >= int(Spot::settingsAccounts) ? QSizeF(200, 88) : QSizeF(120, 84);
}

namespace {

// Lays `top` over `base` and returns an opaque colour; the alpha of `top` multiplies `alpha`, and
// that of `base` is ignored. Opaque white at 0.05 over black gives 255 * 0.05 = 12.75, so 13 in
// each channel.
QRgb over(QRgb top, double alpha, QRgb base) {
  const double a = alpha * qAlpha(top) / 255.0;
  auto mix = [&](int t, int b) { return int(std::lround(t * a + b * (1 - a))); };
  return qRgb(mix(qRed(top), qRed(base)), mix(qGreen(top), qGreen(base)), mix(qBlue(top), qBlue(base)));
}

// Moves each channel, alpha included, the share `t` of the way from `a` to `b`: a channel of 40
// taken 0.18 of the way to 0 becomes 32.8, rounded to 33.
QRgb lerp(QRgb a, QRgb b, double t) {
  auto mix = [&](int x, int y) { return int(std::lround(x + (y - x) * t)); };
  return qRgba(mix(qRed(a), qRed(b)), mix(qGreen(a), qGreen(b)), mix(qBlue(a), qBlue(b)),
               mix(qAlpha(a), qAlpha(b)));
}

}  // namespace

SpotInk SpotInk::of(const TarnColors& c) {
  const QRgb popup = c.popup(), text = c.text();
  // The surface inks are mixed into the popup colour beforehand, so that a card hides what was
  // drawn under it. The line inks keep an alpha instead and take on the tone of whichever surface
  // they cross. The two schemes differ in direction: in the dark one raised surfaces are mixed
  // furthest towards the text colour, in the light one they are the plain popup colour and the
  // others are tinted.
  SpotInk ink{};
  if (c.dark()) {
    ink.well = lerp(popup, qRgba(0, 0, 0, 255), 0.18);
    ink.paper = over(text, 0.05, popup);
    ink.raised = over(text, 0.09, popup);
    ink.faint = over(text, 0.03, popup);
    ink.edge = withAlpha(lerp(text, c.accent(), 0.5), 0.24);
    ink.soft = withAlpha(text, 0.20);
  } else {
    ink.well = over(text, 0.10, popup);
    ink.paper = over(text, 0.03, popup);
    ink.raised = popup;
    ink.faint = over(text, 0.06, popup);
    ink.edge = withAlpha(text, 0.22);
    ink.soft = withAlpha(text, 0.16);
  }
  ink.strong = withAlpha(text, 0.55);
  ink.accent = c.accent();
  // The one ink that does not depend on the scheme.
  ink.coral = 0xFFE0907E;
  return ink;
}

namespace {

// The painting primitives of the drawings, in design units.
class SpotPainter {
 public:
  // Keeps references to both the painter and the inks, so they must outlive this object.
  SpotPainter(QPainter& p, const SpotInk& ink) : p_(p), ink_(ink) {}

  QPen stroke(QRgb color, double width) const {
    return QPen(QColor::fromRgba(color), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  }
  void fill(const QPainterPath& path, QRgb color) {
    p_.setPen(Qt::NoPen);
    p_.setBrush(QColor::fromRgba(color));
    p_.drawPath(path);
  }
  // Every shape has a hairline outline in `edge`.
  void shape(const QPainterPath& path, QRgb color) {
    // The outline goes on after the fill and is centred on the path, so half of its width lies
    // outside the shape and half over the fill.
    fill(path, color);
    p_.setBrush(Qt::NoBrush);
    p_.setPen(stroke(ink_.edge, 1));
    p_.drawPath(path);
  }
  static QPainterPath rect(double x, double y, double w, double h, double r) {
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, w, h), r, r);
    return path;
  }
  void card(QRgb color, double x, double y, double w, double h, double r) {
    shape(rect(x, y, w, h, r), color);
  }
  void circle(double cx, double cy, double r, QRgb color) {
    QPainterPath path;
    path.addEllipse(QPointF(cx, cy), r, r);
    shape(path, color);
  }
  void dot(double cx, double cy, double r, QRgb color) {
    QPainterPath path;
    path.addEllipse(QPointF(cx, cy), r, r);
    fill(path, color);
  }
  void line(std::initializer_list<QPointF> points, QRgb color, double width) {
    QPainterPath path;
    bool first = true;
    for (const QPointF& pt : points) {
      if (first) {
        path.moveTo(pt);
      } else {
        path.lineTo(pt);
      }
      first = false;
    }
    strokePath(path, color, width);
  }
  void strokePath(const QPainterPath& path, QRgb color, double width) {
    p_.setBrush(Qt::NoBrush);
    p_.setPen(stroke(color, width));
    p_.drawPath(path);
  }
  // Round caps add half the thickness at each end: a bar from 52 to 64 covers 50 to 66. Leave
  // those 2 units free when placing one near an edge.
  void bar(QRgb color, double x1, double y, double x2) { line({{x1, y}, {x2, y}}, color, 4); }
  void window(double x, double y, double w, double h) {
    card(ink_.paper, x, y, w, h, 6);
    // The rule stops half a unit short of each side, where the inner edge of the 1-wide outline
    // lies.
    line({{x + 0.5, y + 14}, {x + w - 0.5, y + 14}}, ink_.edge, 1);
    bar(ink_.soft, x + 10, y + 7, x + 27);
  }
  // The outline cut into pieces 3 long, one every 6, from the outline's start.
  void dashed(QRgb color, double x, double y, double w, double h) {
    // A 32 by 40 box with corners of 3 has an outline of about 138.8, which gives 24 pieces; the
    // last starts at 138 and is cut off at the end of the outline.
    const QPainterPath outline = rect(x, y, w, h, 3);
    const double length = outline.length();
    for (double d = 0; d < length; d += 6) {
      const double end = std::min(d + 3, length);
      QPainterPath piece;
      const int steps = 6;
      for (int i = 0; i <= steps; ++i) {
        // Each piece is followed in six short steps so that it bends round the corners. The length
        // has to be turned into the path's own percentage first, because that does not grow evenly
        // with length along a curve.
        const QPointF pt = outline.pointAtPercent(outline.percentAtLength(d + (end - d) * i / steps));
        if (i == 0) {
          piece.moveTo(pt);
        } else {
          piece.lineTo(pt);
        }
      }
      strokePath(piece, color, 1);
    }
  }
  void magnifier(double cx, double cy) {
    // The handle starts about 16.4 from the centre on the lower right diagonal, and its round cap
    // reaches back to 14.8, just inside the lens radius of 15. The lens is drawn afterwards and
    // covers that end, so no gap shows between them.
    line({{cx + 11.6065, cy + 11.6065}, {cx + 20.6065, cy + 20.6065}}, ink_.edge, 3.2);
    circle(cx, cy, 15, ink_.raised);
  }
  void triangle(QPointF a, QPointF b, QPointF c, QRgb color) {
    QPainterPath path;
    path.moveTo(a);
    path.lineTo(b);
    path.lineTo(c);
    path.closeSubpath();
    fill(path, color);
  }
  void play() {
    circle(54, 62, 8, ink_.raised);
    triangle({51.648, 58.64}, {57.36, 62}, {51.648, 65.36}, ink_.coral);
  }
  // A circular arc of `radius` from the path's current point to `to`, turning clockwise on
  // screen, the shorter way.
  static void arcTo(QPainterPath& path, QPointF to, double radius) {
    const QPointF from = path.currentPosition();
    const QPointF chord = to - from;
    const double len = std::hypot(chord.x(), chord.y());
    // Two equal points have no direction, and the division below would be by zero.
    if (len == 0) return;
    const double half = len / 2;
    // Distance from the middle of the chord to the centre. The clamp keeps the root real when the
    // chord is longer than the diameter.
    const double h = std::sqrt(std::max(radius * radius - half * half, 0.0));
    const QPointF u = chord / len;
    // With y pointing down, this normal lies to the right of the direction of travel, which makes
    // the turn clockwise. From (14, 24) to (18, 20) with radius 4 the middle is (16, 22), the
    // offset (2, 2) and the centre (18, 24).
    const QPointF centre = (from + to) / 2 + QPointF(-u.y(), u.x()) * h;
    auto angle = [&](QPointF pt) {
      // Qt counts arc angles counterclockwise from three o'clock, hence the negated y.
      return std::atan2(-(pt.y() - centre.y()), pt.x() - centre.x()) * 180 / M_PI;
    };
    // Clockwise is negative here, so the sweep is brought above -360 and to at most 0. In the
    // example above it runs from 180 to 90, a sweep of -90; should atan2 give -180 for the start,
    // the difference of 270 comes down to the same -90.
    double sweep = angle(to) - angle(from);
    while (sweep > 0) sweep -= 360;
    while (sweep <= -360) sweep += 360;
    path.arcTo(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), angle(from), sweep);
  }
  // Drawn before whatever stands in the folder, while folderFront comes after it and hides the
  // lower part; the contents go between the two calls.
  void folderBack() {
    QPainterPath path;
    path.moveTo(14, 24);
    arcTo(path, {18, 20}, 4);
    path.lineTo(42, 20);
    path.lineTo(48, 26);
    path.lineTo(102, 26);
    arcTo(path, {106, 30}, 4);
    path.lineTo(106, 72);
    path.lineTo(14, 72);
    path.closeSubpath();
    shape(path, ink_.well);
  }
  void folderFront() {
    QPainterPath path;
    // The front is wider at the top than at the bottom, 9 to 111 against 13 to 107, so it seems to
    // lean towards the viewer.
    path.moveTo(12, 38);
    path.lineTo(108, 38);
    arcTo(path, {111, 41.4}, 3);
    path.lineTo(107, 74);
    arcTo(path, {103, 77.5}, 4);
    path.lineTo(17, 77.5);
    arcTo(path, {13, 74}, 4);
    path.lineTo(9, 41.4);
    arcTo(path, {12, 38}, 3);
    path.closeSubpath();
    shape(path, ink_.paper);
  }
  void plus(double cx, double cy, double arm, QRgb color, double width) {
    line({{cx - arm, cy}, {cx + arm, cy}}, color, width);
    line({{cx, cy - arm}, {cx, cy + arm}}, color, width);
  }

  QPainter& p_;
  const SpotInk& ink_;
};

// Within each case the order of calls is the stacking order: a later shape covers an earlier one,
// so moving a line can hide a part. Coordinates are in the box that spotDesignSize gives for the
// spot, and only the terminal case reads `cursorOn`.
void drawSpot(SpotPainter& s, Spot spot, bool cursorOn) {
  const SpotInk& k = s.ink_;
  switch (spot) {
    case Spot::folder:
      s.folderBack();
      // Both sheets reach down to 55, behind the front that starts at 38. The lowest bar, at 35
      // and 4 thick, ends at 37 and so stays in view.
      s.card(k.faint, 28, 15, 46, 40, 3);
      s.card(k.raised, 44, 9, 48, 46, 3);
      s.bar(k.accent, 52, 19, 64);
      s.bar(k.strong, 68, 19, 82);
      s.bar(k.strong, 52, 27, 76);
      s.bar(k.strong, 58, 35, 78);
      s.folderFront();
      break;
    case Spot::search: {
      s.card(k.raised, 18, 8, 62, 68, 5);
      s.bar(k.strong, 28, 20, 50);
      s.bar(k.soft, 28, 30, 70);
      // The tinted strip runs from 35 to 45, centred on the accent bar at 40 that is drawn over
      // it.
      s.fill(SpotPainter::rect(24, 35, 34, 10, 3), withAlpha(k.accent, 0.16));
      s.bar(k.accent, 28, 40, 54);
      s.bar(k.soft, 28, 50, 64);
      s.bar(k.soft, 28, 60, 46);
      s.magnifier(84, 50);
      s.bar(k.soft, 78, 50, 90);
      break;
    }
    case Spot::git: {
      s.card(k.paper, 14, 10, 92, 64, 6);
      // The trunk and the branch are drawn before the commits, whose circles then cover the line
      // ends.
      s.line({{36, 22}, {36, 62}}, k.edge, 1.6);
      QPainterPath branch;
      branch.moveTo(36, 30);
      branch.cubicTo(36, 42, 62, 36, 62, 50);
      s.strokePath(branch, k.accent, 1.6);
      s.circle(36, 22, 4.5, k.raised);
      s.circle(36, 42, 4.5, k.raised);
      s.circle(36, 62, 4.5, k.raised);
      s.dot(62, 50, 4.5, k.accent);
      s.bar(k.soft, 74, 24, 94);
      s.bar(k.strong, 74, 44, 90);
      s.bar(k.soft, 74, 56, 86);
      break;
    }
    case Spot::extensions:
      s.card(k.paper, 12, 14, 74, 52, 6);
      s.card(k.raised, 22, 24, 18, 18, 4);
      s.line({{27, 33}, {35, 33}}, k.accent, 1.6);
      s.line({{31, 29}, {31, 37}}, k.accent, 1.6);
      s.bar(k.strong, 48, 28, 74);
      s.bar(k.soft, 48, 37, 66);
      s.bar(k.soft, 22, 54, 64);
      s.magnifier(86, 58);
      s.line({{80, 58}, {92, 58}}, k.accent, 1.6);
      break;
    case Spot::terminal:
      s.card(k.paper, 12, 12, 96, 62, 6);
      s.line({{12.5, 25}, {107.5, 25}}, k.edge, 1);
      s.bar(k.soft, 21, 18.5, 39);
      s.line({{22, 36}, {28, 41}, {22, 46}}, k.accent, 1.6);
      if (cursorOn) s.line({{35, 36.5}, {35, 45.5}}, k.accent, 1.8);
      s.bar(k.soft, 22, 57, 62);
      s.bar(k.soft, 22, 65, 46);
      break;
    case Spot::output:
      s.card(k.paper, 14, 12, 84, 60, 6);
      s.bar(k.soft, 24, 26, 60);
      s.bar(k.soft, 24, 36, 74);
      s.bar(k.soft, 24, 46, 52);
      s.bar(k.soft, 24, 56, 66);
      s.circle(96, 62, 13, k.raised);
      s.triangle({92, 56}, {102, 62}, {92, 68}, k.coral);
      break;
    case Spot::problems:
      s.card(k.raised, 34, 8, 50, 64, 5);
      s.bar(k.strong, 44, 22, 66);
      s.bar(k.soft, 44, 31, 74);
      s.bar(k.soft, 44, 40, 68);
      s.bar(k.soft, 44, 49, 72);
      s.circle(82, 62, 14, k.paper);
      s.line({{75.5, 62}, {80, 66.5}, {88.5, 57.5}}, k.accent, 1.9);
      break;
    case Spot::editor:
      s.card(k.paper, 10, 10, 100, 64, 6);
      s.line({{40, 10.5}, {40, 73.5}}, k.edge, 1);
      s.bar(k.soft, 17, 22, 31);
      s.fill(SpotPainter::rect(14, 27, 23, 10, 3), withAlpha(k.accent, 0.16));
      s.bar(k.accent, 17, 32, 33);
      s.bar(k.soft, 17, 42, 29);
      s.bar(k.soft, 17, 52, 32);
      s.bar(k.soft, 17, 62, 27);
      s.card(k.raised, 52, 19, 48, 46, 4);
      s.bar(k.accent, 60, 30, 67);
      s.bar(k.strong, 71, 30, 88);
      s.bar(k.soft, 60, 39, 84);
      s.bar(k.soft, 66, 48, 92);
      s.bar(k.soft, 60, 57, 76);
      break;
    case Spot::run:
      s.card(k.raised, 16, 8, 58, 62, 5);
      s.bar(k.accent, 26, 20, 38);
      s.bar(k.strong, 42, 20, 60);
      s.bar(k.soft, 26, 30, 56);
      s.bar(k.soft, 32, 40, 62);
      // This card overlaps the lower right of the code sheet, so it has to follow the sheet's
      // bars.
      s.card(k.paper, 40, 48, 68, 28, 6);
      // The button has fixed coordinates chosen for this card: its centre at 62 is the middle of a
      // card that spans 48 to 76.
      s.play();
      s.bar(k.strong, 68, 58, 96);
      s.bar(k.soft, 68, 67, 86);
      break;
    case Spot::emptyFolder:
      s.folderBack();
      // Filled without an outline, since the dashed line takes its place.
      s.fill(SpotPainter::rect(44, 6, 32, 40, 3), k.well);
      s.dashed(k.accent, 44, 6, 32, 40);
      // The plus is centred in the part of the slot that shows: 6 to 38, where the front begins,
      // has its middle at 22, while the whole slot down to 46 would put it at 26.
      s.plus(60, 22, 6, k.accent, 1.6);
      s.folderFront();
      break;
    case Spot::board:
      // Columns 30 wide at steps of 35 leave gaps of 5. The small cards below are placed by hand,
      // 4 in from a column's left edge, so moving a column means moving them too.
      for (double x : {10.0, 45.0, 80.0}) {
        s.card(k.paper, x, 10, 30, 64, 5);
        s.bar(k.soft, x + 6, 19, x + 16);
      }
      s.card(k.raised, 14, 27, 22, 16, 3);
      s.bar(k.strong, 19, 35, 31);
      s.card(k.raised, 14, 47, 22, 16, 3);
      s.bar(k.strong, 19, 55, 28);
      s.card(k.raised, 49, 27, 22, 16, 3);
      s.bar(k.accent, 54, 35, 66);
      s.dashed(k.edge, 84, 27, 22, 16);
      break;
    case Spot::plans:
      s.card(k.raised, 24, 8, 72, 68, 6);
      for (double y : {24.0, 40.0, 56.0}) s.circle(37, y, 5, k.paper);
      // Only the first two rows get a tick; the third keeps an empty circle and an accent bar.
      for (double y : {24.0, 40.0}) s.line({{34.5, y}, {36.4, y + 2}, {39.8, y - 2}}, k.strong, 1.3);
      s.bar(k.soft, 48, 24, 76);
      s.bar(k.soft, 48, 40, 70);
      s.bar(k.accent, 48, 56, 82);
      break;
    case Spot::usage:
      s.card(k.paper, 14, 12, 92, 60, 6);
      s.bar(k.strong, 24, 24, 48);
      s.card(k.raised, 24, 31, 72, 8, 4);
      // The fill lies 2 inside the track on each side, so a full one would be 68 wide; 32 is a
      // little under half. The amounts are part of the picture and show no real figures.
      s.fill(SpotPainter::rect(26, 33, 32, 4, 2), k.accent);
      s.bar(k.soft, 24, 50, 40);
      s.card(k.raised, 24, 57, 72, 8, 4);
      s.fill(SpotPainter::rect(26, 59, 12, 4, 2), k.strong);
      break;
    case Spot::clean:
      s.card(k.paper, 14, 10, 80, 64, 6);
      s.line({{34, 22}, {34, 62}}, k.edge, 1.6);
      for (double y : {22.0, 42.0, 62.0}) s.circle(34, y, 4.5, k.raised);
      s.bar(k.soft, 46, 22, 70);
      s.bar(k.soft, 46, 42, 64);
      s.bar(k.strong, 46, 62, 58);
      s.circle(92, 58, 14, k.raised);
      s.line({{85.5, 58}, {90, 62.5}, {98.5, 53.5}}, k.accent, 1.9);
      break;
    case Spot::agentSetup: {
      s.card(k.paper, 8, 13, 46, 42, 5);
      s.bar(k.soft, 16, 20, 27);
      s.line({{8.5, 26}, {53.5, 26}}, k.edge, 1);
      s.line({{17, 34}, {23, 39}, {17, 44}}, k.strong, 1.6);
      s.line({{30, 34.5}, {30, 43.5}}, k.strong, 1.8);
      s.card(k.raised, 71, 31, 41, 40, 5);
      s.bar(k.strong, 79, 40, 94);
      s.bar(k.soft, 84, 48, 103);
      s.bar(k.soft, 84, 55, 98);
      s.bar(k.strong, 79, 62, 90);
      // The connector runs from the right edge of the first card, 8 + 46 = 54, to the left edge of
      // the second at 71.
      s.line({{54, 43}, {62, 43}, {62, 51}, {71, 51}}, k.edge, 1);
      // A four-pointed star centred on (62, 47), the middle of the connector's upright part. It is
      // drawn last, so that it covers the line.
      QPainterPath sparkle;
      sparkle.moveTo(62, 39);
      sparkle.quadTo(63, 46, 69, 47);
      sparkle.quadTo(63, 48, 62, 55);
      sparkle.quadTo(61, 48, 55, 47);
      sparkle.quadTo(61, 46, 62, 39);
      sparkle.closeSubpath();
      s.shape(sparkle, k.accent);
      break;
    }
    case Spot::settingsAccounts: {
      s.card(k.raised, 32, 12, 118, 61, 6);
      s.card(k.paper, 41, 23, 35, 39, 4);
      s.circle(58.5, 36, 6, k.raised);
      QPainterPath shoulders;
      shoulders.moveTo(47, 55);
      shoulders.cubicTo(47, 41, 70, 41, 70, 55);
      shoulders.closeSubpath();
      s.shape(shoulders, k.raised);
      s.bar(k.strong, 85, 31, 133);
      s.bar(k.soft, 85, 41, 115);
      s.bar(k.soft, 85, 53, 105);
      s.circle(137, 62, 12, k.raised);
      QPainterPath ring;
      ring.addEllipse(QPointF(137, 62), 6, 6);
      s.strokePath(ring, k.accent, 1);
      // Starts at 149, the right edge of the disc (137 + 12), so the line seems to grow out of it.
      s.line({{149, 62}, {175, 62}, {175, 68}}, k.accent, 1);
      s.line({{168, 62}, {168, 67}}, k.accent, 1);
      break;
    }
    case Spot::settingsAppearance:
      s.window(28, 10, 112, 59);
      s.bar(k.strong, 39, 36, 65);
      s.bar(k.soft, 39, 46, 77);
      s.card(k.raised, 84, 38, 88, 39, 5);
      // Three swatches 20 wide with gaps of 6 fill the panel and leave 8 at either side: 84 + 8 =
      // 92, and 144 + 20 + 8 = 172.
      s.card(k.well, 92, 46, 20, 23, 3);
      s.card(k.paper, 118, 46, 20, 23, 3);
      s.card(k.accent, 144, 46, 20, 23, 3);
      break;
    case Spot::settingsEditor:
      s.window(31, 9, 138, 70);
      s.line({{52, 24}, {52, 78}}, k.edge, 1);
      s.bar(k.strong, 63, 35, 81);
      s.bar(k.soft, 89, 35, 130);
      s.bar(k.strong, 72, 46, 102);
      s.bar(k.soft, 110, 46, 144);
      s.bar(k.soft, 72, 57, 97);
      s.bar(k.strong, 63, 68, 78);
      s.line({{104, 52}, {104, 62}}, k.accent, 1);
      break;
    case Spot::settingsRunners: {
      // Drawn first: the card that follows ends at 95 and covers the first two units, while the
      // far end meets the other card's edge at 136.
      s.line({{93, 46}, {113, 46}, {113, 55}, {136, 55}}, k.accent, 1);
      s.card(k.raised, 19, 18, 76, 48, 4);
      s.card(k.paper, 25, 24, 64, 35, 2);
      s.bar(k.strong, 32, 34, 50);
      s.bar(k.soft, 32, 44, 66);
      QPainterPath base;
      base.moveTo(19, 66);
      base.lineTo(95, 66);
      base.lineTo(103, 72);
      base.quadTo(103, 74, 99, 74);
      base.lineTo(15, 74);
      base.quadTo(11, 74, 11, 72);
      base.closeSubpath();
      s.shape(base, k.raised);
      s.card(k.raised, 136, 12, 48, 61, 5);
      for (double y : {22.0, 38.0, 54.0}) {
        s.card(k.paper, 142, y, 36, 10, 2);
        s.line({{148, y + 5}, {158, y + 5}}, k.strong, 1);
      }
      break;
    }
    case Spot::settingsTerminal:
      s.window(31, 10, 138, 68);
      s.bar(k.soft, 44, 36, 87);
      s.bar(k.soft, 44, 46, 113);
      s.line({{44, 56}, {51, 62}, {44, 68}}, k.accent, 1);
      s.line({{58, 67}, {68, 67}}, k.strong, 1);
      break;
    case Spot::settingsExtensions: {
      QPainterPath page;
      page.moveTo(33, 14);
      page.lineTo(115, 14);
      page.quadTo(120, 14, 120, 19);
      page.lineTo(120, 36);
      // This notch and the tab on the piece below are the same curve 16 units apart, the tab
      // traced the other way. Change both together, or the piece no longer matches the gap.
      page.cubicTo(104, 30, 104, 58, 120, 52);
      page.lineTo(120, 69);
      page.quadTo(120, 74, 115, 74);
      page.lineTo(33, 74);
      page.quadTo(28, 74, 28, 69);
      page.lineTo(28, 19);
      page.quadTo(28, 14, 33, 14);
      page.closeSubpath();
      s.shape(page, k.paper);
      s.bar(k.strong, 40, 30, 77);
      s.bar(k.soft, 40, 42, 91);
      s.bar(k.soft, 40, 54, 65);
      QPainterPath piece;
      piece.moveTo(136, 28);
      piece.lineTo(149, 28);
      piece.cubicTo(144, 14, 168, 14, 163, 28);
      piece.lineTo(174, 28);
      piece.lineTo(174, 60);
      piece.lineTo(136, 60);
      piece.lineTo(136, 52);
      piece.cubicTo(120, 58, 120, 30, 136, 36);
      piece.closeSubpath();
      s.shape(piece, k.raised);
      s.line({{161, 44}, {146, 44}, {150, 40}}, k.accent, 1);
      s.line({{146, 44}, {150, 48}}, k.accent, 1);
      break;
    }
    case Spot::settingsPermissions: {
      QPainterPath back;
      back.moveTo(32, 65);
      back.lineTo(32, 24);
      back.quadTo(32, 20, 36, 20);
      back.lineTo(67, 20);
      back.lineTo(75, 27);
      back.lineTo(138, 27);
      back.quadTo(142, 27, 142, 31);
      back.lineTo(142, 65);
      back.closeSubpath();
      s.shape(back, k.well);
      // The front overlaps the back from 34 to 65, and the shield drawn after both covers their
      // right end.
      s.card(k.paper, 30, 34, 114, 36, 4);
      QPainterPath shield;
      shield.moveTo(141, 13);
      shield.quadTo(149, 20, 165, 24);
      shield.lineTo(164, 44);
      shield.quadTo(162, 63, 141, 76);
      shield.quadTo(120, 63, 118, 44);
      shield.lineTo(117, 24);
      shield.quadTo(133, 20, 141, 13);
      shield.closeSubpath();
      s.shape(shield, k.raised);
      s.line({{131, 43}, {138, 50}, {152, 35}}, k.accent, 1);
      break;
    }
    case Spot::settingsUpdates:
    // Any value without a case of its own also gets this picture, which is laid out for the 200 by
    // 88 box.
    default: {
      QPainterPath box;
      box.moveTo(44, 26);
      box.lineTo(93, 10);
      box.lineTo(142, 26);
      box.lineTo(142, 61);
      box.lineTo(93, 79);
      box.lineTo(44, 61);
      box.closeSubpath();
      s.shape(box, k.raised);
      s.line({{44, 26}, {93, 43}, {142, 26}}, k.edge, 1);
      s.line({{93, 43}, {93, 78.5}}, k.edge, 1);
      // The band joins the midpoints of two opposite lid edges, (68.5, 18) and (117.5, 34.5), then
      // hangs a little way down the side. If the corners of the box move, these points must
      // follow.
      s.line({{68.5, 18}, {117.5, 34.5}, {117.5, 43}}, k.edge, 1);
      s.circle(149, 54, 17, k.paper);
      s.line({{149, 44}, {149, 63}}, k.accent, 1);
      s.line({{142, 56}, {149, 63}, {156, 56}}, k.accent, 1);
      break;
    }
  }
}

bool& animationsOff() {
  // A local static gives one flag for the whole program, created on first use, so it does not
  // depend on the order in which globals are set up.
  static bool off = false;
  return off;
}

}  // namespace

void paintSpot(QPainter& p, Spot spot, const SpotInk& ink, double width, bool cursorOn) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // One factor for both axes keeps the proportions: a width of 132 for a 120 by 84 spot gives 1.1
  // and a height of 92.4. The picture starts at the painter's current origin, and the state is
  // restored afterwards for the caller.
  const double scale = width / spotDesignSize(spot).width();
  p.scale(scale, scale);
  SpotPainter s(p, ink);
  drawSpot(s, spot, cursorOn);
  p.restore();
}

SpotIllustration::SpotIllustration(Spot spot, const TarnColors& colors, double size, QWidget* parent)
    : QWidget(parent), spot_(spot), colors_(colors), size_(size) {
  // The size hint is worked out from the spot and the width, which are already set here; the
  // widget then keeps that size.
  setFixedSize(sizeHint());
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Single shot, because the wait differs from one wake to the next and is worked out anew each
  // time.
  blink_.setSingleShot(true);
  connect(&blink_, &QTimer::timeout, this, [this] {
    update();
    scheduleBlink();
  });
  updateAnimation();
}

void SpotIllustration::setColors(const TarnColors& colors) {
  // Schemes can differ in colours no ink uses, so the inks are compared and not the schemes. The
  // new scheme is stored either way.
  const bool same = SpotInk::of(colors) == SpotInk::of(colors_);
  colors_ = colors;
  if (!same) update();
}

double SpotIllustration::pictureHeight() const {
  const QSizeF design = spotDesignSize(spot_);
  return size_ * design.height() / design.width();
}

QSize SpotIllustration::sizeHint() const { return {qRound(size_), qRound(pictureHeight())}; }

// Only sets the flag: a view that already exists reads it again when its style or parent changes,
// and until then goes on as before.
void SpotIllustration::setAnimationsDisabled(bool disabled) { animationsOff() = disabled; }
bool SpotIllustration::animationsDisabled() { return animationsOff(); }

void SpotIllustration::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::ParentChange) updateAnimation();
}

void SpotIllustration::updateAnimation() {
  // Acts only when the wanted state differs from the current one, so repeated calls do not restart
  // the cycle.
  const bool want = spot_ == Spot::terminal && !animationsOff();
  if (want && !animating_) {
    animating_ = true;
    // Counting from now starts the cycle with the cursor shown.
    startMs_ = Clock::nowMs();
    scheduleBlink();
  } else if (!want && animating_) {
    animating_ = false;
    blink_.stop();
    // With animation off cursorShown answers true, so this repaint brings back a cursor that was
    // hidden at that moment.
    update();
  }
}

bool SpotIllustration::cursorShown() const {
  if (!animating_) return true;
  // The second remainder keeps the phase between 0 and 1099 even if the clock steps back: 200 ms
  // before the start gives -200, then 900, which is in the hidden half. 1300 ms after it gives
  // 200, which is in the shown half.
  const qint64 phase = ((Clock::nowMs() - startMs_) % kBlinkMs + kBlinkMs) % kBlinkMs;
  return phase < kBlinkMs / 2;
}

void SpotIllustration::scheduleBlink() {
  if (!animating_) return;
  // Wakes only at the two flips of each cycle: the picture changes nowhere else.
  const qint64 phase = ((Clock::nowMs() - startMs_) % kBlinkMs + kBlinkMs) % kBlinkMs;
  const qint64 half = kBlinkMs / 2;
  // At phase 200 the wait is 350, at phase 900 it is 200. The result lies between 1 and 550, so
  // the timer never spins on a zero wait, and a wake that comes early just sets another short one.
  blink_.start(int(phase < half ? half - phase : kBlinkMs - phase));
}

void SpotIllustration::paintEvent(QPaintEvent*) {
  // Its curves and dashes take most of a millisecond to draw, and every repaint of what lies
  // around it asks for it again (a glass panel's tint moving a step a frame): drawn once into a
  // picture for its inks, cursor and pixel density.
  const SpotInk ink = SpotInk::of(colors_);
  // Read once, so that the image and the state stored with it agree even if the clock passes a
  // flip while painting.
  const bool cursor = cursorShown();
  const double dpr = devicePixelRatioF();
  // Rounded up so that a fractional density does not cut the last row or column. The spot and its
  // width are not compared below, as neither changes after construction.
  const QSize pixels(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr)));
  if (picture_.size() != pixels || picture_.devicePixelRatio() != dpr || !(pictureInk_ == ink) ||
      pictureCursor_ != cursor) {
    picture_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    picture_.setDevicePixelRatio(dpr);
    // A new QImage holds undefined pixels, so it must be cleared before drawing.
    picture_.fill(Qt::transparent);
    QPainter q(&picture_);
    // The image carries its pixel ratio, so the painter works in widget units and the width needs
    // no scaling here.
    paintSpot(q, spot_, ink, size_, cursor);
    pictureInk_ = ink;
    pictureCursor_ = cursor;
  }
  QPainter p(this);
  p.drawImage(0, 0, picture_);
}
