/*
 * Supplies both ends of a pane drag. On the source side, paneDraggable() gives a widget the
 * callbacks for a later drag and startFileDrag() begins one at once; both get their picture from
 * paneDragChip(). On the target side, paneZoneAt() turns a pointer position into an edge or the
 * centre, dropPreviewRect() turns that into a rectangle, and DropPreview slides its highlight
 * there. DropPreview and DropHighlight both paint through paintDropHighlight(), so the two look
 * alike.
 */
#include "ui/docks/pane_drag.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "ui/kit/kit_paint.h"
#include "ui/kit/marks.h"
#include "workbench/app_state.h"

namespace {
constexpr int kChipHeight = 32;
constexpr int kChipPad = 10;
constexpr int kChipIcon = 16;
constexpr int kChipMaxTitle = 220;

// Moves the two corners apart from each other instead of mixing position and size, so an edge that
// both rectangles share stays still. From columns 0..199 to 100..199, t = 0.5 gives 50..199.
QRect lerp(QRect a, QRect b, double t) {
  const auto mix = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
  return QRect(QPoint(mix(a.left(), b.left()), mix(a.top(), b.top())),
               QPoint(mix(a.right(), b.right()), mix(a.bottom(), b.bottom())));
}
}  // namespace

QPixmap paneDragChip(const PaneTabInfo& info, const TarnColors& colors, qreal ratio) {
  const QFont font = kitdraw::uiFont(13, QFont::Medium);
  const QFontMetrics metrics(font);
  const QString title = metrics.elidedText(info.title, Qt::ElideRight, kChipMaxTitle);
  // Left pad, icon, a gap of 8, title, right pad. With the title elided to 220 the chip is at most
  // 10 + 16 + 8 + 220 + 10 = 264 wide.
  const int width = kChipPad + kChipIcon + 8 + metrics.horizontalAdvance(title) + kChipPad;
  // The pixmap is sized in device pixels, and the ratio set on it lets the painting below stay in
  // logical units: at ratio 2 the height of 32 takes 64 pixels.
  QPixmap out(QSize(width, kChipHeight) * ratio);
  out.setDevicePixelRatio(ratio);
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the one-pixel outline on pixel centres, so it stays crisp at ratio
  // 1.
  const QRectF plate(0.5, 0.5, width - 1, kChipHeight - 1);
  p.setPen(QColor::fromRgba(colors.line()));
  p.setBrush(QColor::fromRgba(colors.surface()));
  p.drawRoundedRect(plate, 8, 8);
  const QRectF icon(kChipPad, (kChipHeight - kChipIcon) / 2.0, kChipIcon, kChipIcon);
  if (info.icon) info.icon(p, icon);
  p.setFont(font);
  p.setPen(QColor::fromRgba(colors.text()));
  p.drawText(QRectF(icon.right() + 8, 0, width, kChipHeight), Qt::AlignVCenter | Qt::AlignLeft, title);
  return out;
}

void paneDraggable(PaneHost& host, const QString& item, QWidget* child) {
  // The callbacks keep this address, so the host must outlive the drag source. Title and icon are
  // looked up when a callback runs, so a renamed item drags under its current title.
  PaneHost* h = &host;
  const auto info = [h, item] { return h->info ? h->info(item) : PaneTabInfo{item}; };
  makeDragSource(
      child, [item]() -> std::optional<PaneDrag> { return PaneDrag{item}; },
      [h, info, child] {
        const TarnColors colors = h->app ? h->app->colors() : TarnColors();
        return paneDragChip(info(), colors, child ? child->devicePixelRatioF() : 1);
      },
      [info] {
        DragOptions o;
        o.label = info().title;
        return o;
      },
      true,
      // A touch hold that goes nowhere asks for the tab's menu.
      [h, item](QPoint at) {
        if (h->tabMenu) h->tabMenu(item, at);
      });
}

void startFileDrag(const QString& path, bool isFolder, const QString& name, QWidget* source,
                   const TarnColors& colors) {
  PaneTabInfo info;
  info.title = name;
  info.icon = [name, isFolder](QPainter& p, const QRectF& box) { FileIcon::paint(p, box, name, isFolder, false); };
  DragOptions o;
  o.label = name;
  o.sourceOpacity = 1;  // the row stays as it is
  o.tellLink = !isFolder;
  o.open = false;
  DragController::current().begin(ExplorerDrag(path, isFolder),
                                  paneDragChip(info, colors, source ? source->devicePixelRatioF() : 1), source, o);
}

std::optional<DropEdge> paneZoneAt(QSize size, QPointF local) {
  // Rules out an empty box before the divisions below.
  if (size.width() <= 0 || size.height() <= 0) return std::nullopt;
  const double fx = local.x() / size.width(), fy = local.y() / size.height();
  if (fx < 0 || fx > 1 || fy < 0 || fy > 1) return std::nullopt;
  const std::pair<double, DropEdge> edges[] = {
      {fx, DropEdge::left}, {1 - fx, DropEdge::right}, {fy, DropEdge::top}, {1 - fy, DropEdge::bottom}};
  // In a 300 x 200 box, the point (30, 20) is 0.1 from both left and top, and left keeps the tie.
  // A distance of exactly 0.25 already counts as the centre.
  auto best = edges[0];
  for (const auto& e : edges)
    if (e.first < best.first) best = e;  // strictly less: the earlier edge keeps a tie
  return best.first < 0.25 ? best.second : DropEdge::center;
}

void paintDropHighlight(QPainter& p, const QRectF& box, const TarnColors& colors) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor::fromRgba(withAlpha(colors.accent(), 0.55)), 1.5));
  p.setBrush(QColor::fromRgba(withAlpha(colors.accent(), colors.dark() ? 0.18 : 0.14)));
  p.drawRoundedRect(box.adjusted(2, 2, -2, -2), 8, 8);
}

QRect dropPreviewRect(QRect box, DropEdge edge) {
  // Halves round down: a box 101 wide gives columns 0..49 on the left and 51..100 on the right,
  // with the middle column in neither.
  const int halfW = box.width() / 2, halfH = box.height() / 2;
  switch (edge) {
    case DropEdge::center:
      return box;
    case DropEdge::left:
      return QRect(box.left(), box.top(), halfW, box.height());
    case DropEdge::right:
      return QRect(box.right() + 1 - halfW, box.top(), halfW, box.height());
    case DropEdge::top:
      return QRect(box.left(), box.top(), box.width(), halfH);
    case DropEdge::bottom:
      return QRect(box.left(), box.bottom() + 1 - halfH, box.width(), halfH);
  }
  return box;
}

DropPreview::DropPreview(QWidget* parent)
    : QWidget(parent), slide_(this, kSlideMs, QEasingCurve::OutCubic, 1) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setObjectName(QStringLiteral("drop-preview"));
  hide();
}

void DropPreview::showZone(std::optional<DropEdge> edge, QRect box, const TarnColors& colors) {
  colors_ = colors;
  if (!edge) {
    zone_.reset();
    hide();
    return;
  }
  // The widget itself is moved to the box, so the zone is measured from its own top left corner.
  const QRect next = dropPreviewRect(QRect(QPoint(0, 0), box.size()), *edge);
  setGeometry(box);
  // A change of zone or box size starts a new slide from the rectangle drawn right now, which must
  // be read before the jump to 0 and before target_ changes. The first zone appears in place, and
  // a repeated call with the same result leaves a running slide alone.
  if (zone_ && next != target_) {
    from_ = lerp(from_, target_, slide_.value());
    slide_.jumpTo(0);
    slide_.animateTo(1);
  } else if (!zone_) {
    from_ = next;
    slide_.jumpTo(1);
  }
  zone_ = edge;
  target_ = next;
  // Siblings added to the parent later would otherwise cover the preview.
  raise();
  show();
  update();
}

void DropPreview::paintEvent(QPaintEvent*) {
  if (!zone_) return;
  QPainter p(this);
  paintDropHighlight(p, lerp(from_, target_, slide_.value()), colors_);
}

DropHighlight::DropHighlight(const TarnColors& colors, QWidget* parent) : QWidget(parent), colors_(colors) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void DropHighlight::setColors(const TarnColors& colors) {
  colors_ = colors;
  update();
}

void DropHighlight::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintDropHighlight(p, rect(), colors_);
}
