#include "ui/kit/panels.h"

#include <QAccessible>
#include <QEnterEvent>
#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <vector>

#include "l10n/gen/app_localizations.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/surface.h"

// ---- glass ----

double glassTintAlpha(bool dark, bool dense, double frost) {
  const double factor = std::clamp(frost, 0.5, 1.4);
  const double base = dark ? (dense ? 0.82 : 0.5) : (dense ? 0.85 : 0.55);
  return std::clamp(base * factor, 0.2, 0.97);
}

QRgb glassTint(bool dark, bool dense, double frost) {
  return withAlpha(dark ? qRgb(22, 24, 29) : qRgb(255, 255, 255), glassTintAlpha(dark, dense, frost));
}

std::array<double, 20> saturationMatrix(double s) {
  const double r = 0.2126, g = 0.7152, b = 0.0722, k = 1 - s;
  return {r * k + s, g * k,     b * k,     0, 0,  //
          r * k,     g * k + s, b * k,     0, 0,  //
          r * k,     g * k,     b * k + s, 0, 0,  //
          0,         0,         0,         1, 0};
}

namespace {

// Index into [0, n) with the edges mirrored (…2 1 0 | 0 1 2 … n-1 | n-1 n-2…).
int mirror(int i, int n) {
  const int period = 2 * n;
  i %= period;
  if (i < 0) i += period;
  return i < n ? i : period - 1 - i;
}

// One box pass of radius `r` along rows (or columns when `vertical`), premultiplied ARGB.
void boxPass(const QImage& src, QImage& dst, int r, bool vertical) {
  const int w = src.width(), h = src.height();
  const int lines = vertical ? w : h, n = vertical ? h : w;
  const int d = 2 * r + 1;
  // The rounded mean of every sum a window can have: no division per pixel.
  std::vector<quint8> mean(255 * d + 1);
  const double scale = 1.0 / d;
  for (int sum = 0; sum < int(mean.size()); ++sum) mean[sum] = quint8(int(sum * scale + 0.5));
  const uchar* from = src.constBits();
  uchar* to = dst.bits();
  // Bytes from one pixel to the next along a line, and from one line to the next.
  const qsizetype fromAlong = vertical ? src.bytesPerLine() : 4,
                  fromAcross = vertical ? 4 : src.bytesPerLine();
  const qsizetype toAlong = vertical ? dst.bytesPerLine() : 4, toAcross = vertical ? 4 : dst.bytesPerLine();
  std::vector<QRgb> line(n);
  for (int l = 0; l < lines; ++l) {
    const uchar* in = from + l * fromAcross;
    for (int i = 0; i < n; ++i) line[i] = *reinterpret_cast<const QRgb*>(in + i * fromAlong);
    int sum[4] = {0, 0, 0, 0};
    for (int k = -r; k <= r; ++k) {
      const QRgb c = line[mirror(k, n)];
      sum[0] += qAlpha(c), sum[1] += qRed(c), sum[2] += qGreen(c), sum[3] += qBlue(c);
    }
    uchar* out = to + l * toAcross;
    for (int i = 0; i < n; ++i) {
      *reinterpret_cast<QRgb*>(out + i * toAlong) =
          qRgba(mean[sum[1]], mean[sum[2]], mean[sum[3]], mean[sum[0]]);
      const int g = i - r, c = i + r + 1;
      const QRgb gone = line[g >= 0 ? g : mirror(g, n)], come = line[c < n ? c : mirror(c, n)];
      sum[0] += qAlpha(come) - qAlpha(gone), sum[1] += qRed(come) - qRed(gone);
      sum[2] += qGreen(come) - qGreen(gone), sum[3] += qBlue(come) - qBlue(gone);
    }
  }
}

// The blur done on a picture `k` times smaller (a Gaussian of sigma s on it is one of s * k on
// the original, and looks the same at these radii for a fraction of the cost); the result stays
// small, so what follows the blur runs on few pixels too.
QImage blurSmall(const QImage& source, double sigma) {
  const int k = std::max(1, int(sigma / 4));
  const QSize small(std::max(1, source.width() / k), std::max(1, source.height() / k));
  QImage a = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (k > 1) a = a.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  QImage b(a.size(), QImage::Format_ARGB32_Premultiplied);
  // Three box passes whose widths give the Gaussian's variance.
  const double s = sigma / k;
  const double ideal = std::sqrt(12 * s * s / 3 + 1);
  int lower = int(std::floor(ideal));
  if (lower % 2 == 0) --lower;
  const int upper = lower + 2;
  const int m = int(std::lround((12 * s * s - 3 * lower * lower - 12 * lower - 9) / (-4.0 * lower - 4)));
  for (int pass = 0; pass < 3; ++pass) {
    const int r = ((pass < m ? lower : upper) - 1) / 2;
    if (r <= 0) continue;
    boxPass(a, b, r, false);
    boxPass(b, a, r, true);
  }
  return a;
}

QImage scaledBack(const QImage& small, QSize size) {
  if (small.size() == size) return small;
  // The painter's bilinear scaling: QImage::scaled's smooth filter is several times slower when
  // it enlarges, and a blurred picture has nothing finer for it to keep.
  QImage out(size, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&out);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(QRect(QPoint(0, 0), size), small);
  return out;
}

}  // namespace

QImage gaussianBlur(const QImage& source, double sigma) {
  if (source.isNull() || sigma <= 0) return source;
  return scaledBack(blurSmall(source, sigma), source.size());
}

void applyColorMatrix(QImage& image, const std::array<double, 20>& m) {
  if (image.format() != QImage::Format_ARGB32_Premultiplied) {
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  for (int y = 0; y < image.height(); ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb c = row[x];
      const double r = qRed(c), g = qGreen(c), b = qBlue(c), a = qAlpha(c);
      // Offsets are in 0..255 units of the unpremultiplied colour, so they scale with alpha.
      auto channel = [&](int i) {
        const double v = m[i] * r + m[i + 1] * g + m[i + 2] * b + m[i + 3] * a + m[i + 4] * a / 255.0;
        return std::clamp(v, 0.0, 255.0);
      };
      const double na = channel(15);
      auto cap = [&](double v) { return int(std::min(v, na) + 0.5); };
      row[x] = qRgba(cap(channel(0)), cap(channel(5)), cap(channel(10)), int(na + 0.5));
    }
  }
}

namespace {

// The side of the corner squares of a shape of `box` rounded by up to `radius`.
int cornerSide(const QRect& box, double radius) {
  return int(std::ceil(std::clamp(radius, 0.0, std::min(box.width(), box.height()) / 2.0))) + 2;
}

QList<QRect> cornerRects(const QRect& box, int s) {
  return {QRect(box.left(), box.top(), s, s), QRect(box.right() - s + 1, box.top(), s, s),
          QRect(box.left(), box.bottom() - s + 1, s, s),
          QRect(box.right() - s + 1, box.bottom() - s + 1, s, s)};
}

// The corner squares of a shape of `box` rounded by up to `radius`.
QRegion cornerSquares(const QRect& box, double radius) {
  QRegion area;
  for (const QRect& r : cornerRects(box, cornerSide(box, radius))) area += r;
  return area;
}

// What the rim draws on: the edges, the corners and the highlight along the top.
QRegion rimArea(const QRect& box, double radius) {
  return (QRegion(box) - QRegion(box.adjusted(2, 2, -2, -2))) + cornerSquares(box, radius);
}

// The border and the top highlight, drawn above the panel's content and deaf to the pointer.
class GlassRim : public QWidget {
 public:
  explicit GlassRim(GlassPanel* panel) : QWidget(panel), panel_(panel) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    if (!panel_->colors().glass()) return;
    const double r = panel_->cornerRadius();
    // It lies over the panel's content, so every repaint of a control inside asks it too: only
    // the pieces of the rim in the repainted region are drawn.
    const QRegion asked = event->region() & rimArea(rect(), r);
    if (asked.isEmpty()) return;
    const bool dark = panel_->colors().dark();
    // Where the stroke bends (the corners, the top edge with its highlight, the bottom edge) it
    // is drawn once into a picture of each band and copied from there: a rounded clip and stroke
    // over the whole panel at every repaint cost more than a millisecond on a tall one.
    const int s = int(std::ceil(std::clamp(r, 0.0, std::min(width(), height()) / 2.0))) + 2;
    const QRect top(0, 0, width(), std::min(s, height()));
    const QRect bottom = QRect(0, height() - s, width(), s) & QRect(0, top.height(), width(), height());
    const Bands key{size(), r, dark, devicePixelRatioF()};
    if (!(key == bands_)) {
      bands_ = key;
      top_ = band(top);
      bottom_ = band(bottom);
    }
    QPainter p(this);
    for (const auto& [box, picture] : {std::pair(top, &top_), std::pair(bottom, &bottom_)}) {
      for (const QRect& piece : asked & box) {
        p.setClipRect(piece);
        p.drawImage(box.topLeft(), *picture);
      }
    }
    p.setClipping(false);
    // The straight sides between them cover their outer column whole (a pixel wide and as
    // tall as the panel: in bands, see kitdraw::kRowsPerFill).
    const QColor line = QColor::fromRgba(lineColor(dark));
    const QRegion sides =
        (asked & (QRegion(0, 0, 1, height()) + QRegion(width() - 1, 0, 1, height()))) - QRegion(top) - QRegion(bottom);
    kitdraw::inBands(p, sides, [&] { p.fillRect(rect(), line); });
  }

 private:
  static QRgb lineColor(bool dark) { return dark ? 0x12FFFFFF : 0x121E2227; }

  // The rim inside `box` (in the rim's coordinates) on a clear picture.
  QImage band(const QRect& box) const {
    if (box.isEmpty()) return {};
    const double dpr = devicePixelRatioF(), r = bands_.radius;
    QImage image((QSizeF(box.size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(-box.topLeft());
    p.setClipPath(kitdraw::rounded(rect(), r));
    p.setPen(QPen(QColor::fromRgba(lineColor(bands_.dark)), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(kitdraw::rounded(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r));
    if (box.top() == 0) {
      const double inset = r * 0.6;
      p.fillRect(QRectF(inset, 0, width() - 2 * inset, 1), QColor::fromRgba(bands_.dark ? 0x14FFFFFF : 0x99FFFFFF));
    }
    return image;
  }

  struct Bands {
    QSize size;
    double radius = -1;
    bool dark = false;
    double dpr = 0;
    bool operator==(const Bands&) const = default;
  };
  GlassPanel* panel_;
  Bands bands_;
  QImage top_, bottom_;
};

}  // namespace

GlassPanel::GlassPanel(const TarnColors& colors, QWidget* child, Options options, QWidget* parent)
    : QWidget(parent), colors_(colors), child_(child), options_(options) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(options_.padding);
  layout->setSpacing(0);
  if (child) layout->addWidget(child);
  rim_ = new GlassRim(this);
  rim_->raise();
  setAttribute(Qt::WA_OpaquePaintEvent, colors_.glass());
  settle_.setSingleShot(true);
  settle_.setInterval(kSettleMs);
  connect(&settle_, &QTimer::timeout, this, &GlassPanel::invalidateBackdrop);
}

void GlassPanel::setColors(const TarnColors& colors) {
  if (colors == colors_) return;
  // A slider drags the corners, the glass tint or the glow behind a step a frame. The blur of
  // what is behind stays as it was: the corners lay it in the new shape, the tint is laid on it
  // again, and the glow shows in it once the steps stop and the backdrop is grabbed again.
  const bool slid =
      colors_.glass() && !stale_ && !plain_.isNull() &&
      colors.copyWith({.frost = colors_.frost(), .glow = colors_.glow(), .roundness = colors_.roundness()}) ==
          colors_;
  const TarnColors before = colors_;
  colors_ = colors;
  setAttribute(Qt::WA_OpaquePaintEvent, colors_.glass() && !blurLater_);
  if (!slid) {
    invalidateBackdrop();
    rim_->update();
    return;
  }
  settle_.start();
  if (colors_.frost() != before.frost()) {
    tint();
    compose();
    update();
    rim_->update();
  } else if (colors_.roundness() != before.roundness()) {
    // The middle of the picture is the same blur as before; only the corners and the ends of
    // the highlight along the top moved.
    const double was = options_.radius * std::clamp(before.roundness(), 0.0, 2.0);
    const QRegion corners = cornerSquares(rect(), std::max(cornerRadius(), was));
    compose(corners);
    update(corners + QRect(0, 0, width(), 2));
    rim_->update(corners + QRect(0, 0, width(), 2));
  }
}

double GlassPanel::cornerRadius() const {
  return options_.radius * std::clamp(colors_.roundness(), 0.0, 2.0);
}

void GlassPanel::invalidateBackdrop() {
  settle_.stop();
  stale_ = true;
  update();
}

void GlassPanel::blurAfterNextFrame() {
  blurLater_ = true;
  // For that frame what is behind is painted under the panel, as under any widget, rather than
  // grabbed apart: the tint is laid over it.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void GlassPanel::invalidateBackdrops(QWidget* window) {
  if (!window) return;
  for (GlassPanel* panel : window->findChildren<GlassPanel*>()) panel->invalidateBackdrop();
}

void GlassPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  rim_->setGeometry(rect());
  rim_->raise();
  invalidateBackdrop();
}

void GlassPanel::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  invalidateBackdrop();
}

void GlassPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  watchAncestors();
  invalidateBackdrop();
}

bool GlassPanel::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange) watchAncestors();
  if (event->type() == QEvent::ChildAdded && rim_) rim_->raise();
  return QWidget::event(event);
}

bool GlassPanel::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::ParentChange:
      invalidateBackdrop();
      if (event->type() == QEvent::ParentChange) watchAncestors();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

void GlassPanel::watchAncestors() {
  for (const auto& w : watched_) {
    if (w) w->removeEventFilter(this);
  }
  watched_.clear();
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    w->installEventFilter(this);
    watched_.append(w);
    if (w->isWindow()) break;
  }
}

namespace {

// Paints `w` and what it holds into `p` (in window coordinates), up to `stop`: what comes after
// it in stacking order lies above it. True once `stop` was reached.
bool paintBelow(QWidget* w, QPainter& p, const QRect& area, const QWidget* stop, QPoint origin) {
  if (w == stop) return true;
  if (!w->isVisible() || isOverlay(w)) return false;
  const QRect box(origin, w->size());
  if (!box.intersects(area) && !w->isAncestorOf(stop)) return false;
  const QRegion local = QRegion(area.translated(-origin)) & QRegion(w->rect());
  // render() puts the top-left of the region it draws at the offset it is given.
  // Only what fills its background paints one: a bare container shows what is under it.
  const QWidget::RenderFlags flags =
      w->isWindow() || w->autoFillBackground() ? QWidget::DrawWindowBackground : QWidget::RenderFlags();
  if (!local.isEmpty()) w->render(&p, origin + local.boundingRect().topLeft(), local, flags);
  for (QObject* o : w->children()) {
    auto* c = qobject_cast<QWidget*>(o);
    if (!c || c->isWindow()) continue;
    if (paintBelow(c, p, area, stop, origin + c->pos())) return true;
  }
  return false;
}

}  // namespace

QImage grabBehind(const QWidget* self, const QRect& areaInWindow) {
  QWidget* top = self->window();
  // At the screen's pixel density, so that text behind a panel on a dense screen stays sharp
  // at the panel's edge.
  const double dpr = self->devicePixelRatioF();
  QImage image(areaInWindow.size() * dpr, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.translate(-areaInWindow.topLeft());
  paintBelow(top, p, areaInWindow, self, QPoint(0, 0));
  return image;
}

namespace {

// The grab blurred and saturated, still as small as the blur left it.
QImage frostSmall(const QImage& grab, double sigma, double saturation) {
  QImage small = sigma > 0 ? blurSmall(grab, sigma * grab.devicePixelRatio()) : grab;
  // Saturation is linear in the pixels, so it can run on the small picture before it is scaled back.
  if (saturation != 1) applyColorMatrix(small, saturationMatrix(saturation));
  small.setDevicePixelRatio(1);
  return small;
}

}  // namespace

QImage frostBackdrop(const QImage& grab, double sigma, double saturation) {
  if (grab.isNull()) return grab;
  QImage frosted = scaledBack(frostSmall(grab, sigma, saturation), grab.size());
  frosted.setDevicePixelRatio(grab.devicePixelRatio());
  return frosted;
}

void GlassPanel::refreshBackdrop() {
  stale_ = false;
  if (!colors_.glass() || width() <= 0 || height() <= 0) {
    blurred_ = raw_ = plain_ = frosted_ = QImage();
    return;
  }
  raw_ = grabBehind(this, QRect(mapTo(window(), QPoint(0, 0)), size()));
  plain_ = frostSmall(raw_, options_.strong ? 30 : 20, colors_.dark() ? 1.1 : 1.05);
  ++blurCount_;
  tint();
  compose();
}

void GlassPanel::tint() {
  // The tint and the sheen are as smooth as the blur: laid on the small picture, they are
  // enlarged with it.
  frosted_ = plain_.copy();
  QPainter q(&frosted_);
  // The sheen runs from alignment (-0.35, -1) to (0.35, 1).
  const double w = width(), h = height();
  QLinearGradient sheen(QPointF(w / 2 - 0.35 * w / 2, 0), QPointF(w / 2 + 0.35 * w / 2, h));
  sheen.setColorAt(0, QColor::fromRgba(colors_.dark() ? 0x0AFFFFFF : 0x4DFFFFFF));
  sheen.setColorAt(1, QColor::fromRgba(colors_.dark() ? 0x03FFFFFF : 0x1AFFFFFF));
  const QColor tint = QColor::fromRgba(glassTint(colors_.dark(), options_.dense, colors_.frost()));
  kitdraw::inBands(q, QRegion(frosted_.rect()), [&] {
    q.save();
    q.scale(double(frosted_.width()) / width(), double(frosted_.height()) / height());
    q.fillRect(rect(), tint);
    q.fillRect(rect(), sheen);
    q.restore();
  });
}

void GlassPanel::compose(const QRegion& area) {
  // The whole picture under the content, composed once: a repaint is one copy. The corners
  // outside the rounded shape show the grab as it was, so the panel paints opaque.
  const bool whole = area.isEmpty() || blurred_.size() != raw_.size();
  const QRegion corners = cornerSquares(rect(), cornerRadius());
  if (whole) blurred_ = raw_.copy();
  QPainter p(&blurred_);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // Away from the corners the shape covers every pixel whole: the blur is laid there under
  // plain rectangles, band by band, and only the corners are clipped to the rounded shape.
  if (whole) kitdraw::inBands(p, QRegion(rect()) - corners, [&] { p.drawImage(QRectF(rect()), frosted_); });
  const QPainterPath shape = kitdraw::rounded(rect(), cornerRadius());
  for (const QRect& piece : whole ? corners : area) {
    p.setClipRect(piece);
    if (!whole) {
      p.setCompositionMode(QPainter::CompositionMode_Source);
      p.drawImage(0, 0, raw_);
      p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    p.setClipPath(shape, Qt::IntersectClip);
    p.drawImage(QRectF(rect()), frosted_);
  }
}

void GlassPanel::paintEvent(QPaintEvent* event) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double r = cornerRadius();
  if (!colors_.glass()) {
    p.setPen(QPen(QColor::fromRgba(colors_.line()), 1));
    p.setBrush(QColor::fromRgba(colors_.popup()));
    p.drawPath(kitdraw::rounded(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r));
    return;
  }
  if (stale_ && blurLater_) {
    blurLater_ = false;
    paintPlain(p);
    // Still stale: the paint after this frame blurs, and covers what is behind again.
    QTimer::singleShot(0, this, [this] {
      setAttribute(Qt::WA_OpaquePaintEvent, colors_.glass());
      update();
    });
    return;
  }
  if (stale_) refreshBackdrop();
  // Copied rectangle by rectangle: under a clip of many rectangles the copy goes span by span.
  kitdraw::inBands(p, event->region(), [&] { p.drawImage(0, 0, blurred_); });
}

void GlassPanel::paintPlain(QPainter& p) {
  // Painting opaque, nothing was painted under the panel.
  if (testAttribute(Qt::WA_OpaquePaintEvent))
    p.drawImage(0, 0, grabBehind(this, QRect(mapTo(window(), QPoint(0, 0)), size())));
  p.setClipPath(kitdraw::rounded(rect(), cornerRadius()));
  p.fillRect(rect(), QColor::fromRgba(glassTint(colors_.dark(), options_.dense, colors_.frost())));
}

// ---- splitter ----

Splitter::Splitter(SplitterAxis axis, const TarnColors& colors, QWidget* parent)
    : QWidget(parent), axis_(axis), colors_(colors) {
  if (axis_ == SplitterAxis::horizontal) {
    setFixedWidth(kThickness);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setCursor(Qt::SplitHCursor);
  } else {
    setFixedHeight(kThickness);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::SplitVCursor);
  }
  setAttribute(Qt::WA_Hover);
}

void Splitter::setColors(const TarnColors& colors) {
  colors_ = colors;
  update();
}

QSize Splitter::sizeHint() const {
  return axis_ == SplitterAxis::horizontal ? QSize(kThickness, 40) : QSize(40, kThickness);
}

void Splitter::updateBar() { bar_.animateTo(hovered_ || dragging_ ? 1 : 0); }

void Splitter::enterEvent(QEnterEvent*) {
  hovered_ = true;
  updateBar();
}

void Splitter::leaveEvent(QEvent*) {
  hovered_ = false;
  updateBar();
}

void Splitter::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  dragging_ = true;
  last_ = axis_ == SplitterAxis::horizontal ? event->globalPosition().x() : event->globalPosition().y();
  updateBar();
}

void Splitter::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  // Global positions: the strip moves under the pointer as its owner resizes the panes.
  const double now =
      axis_ == SplitterAxis::horizontal ? event->globalPosition().x() : event->globalPosition().y();
  const double delta = now - last_;
  last_ = now;
  if (delta != 0) emit dragged(delta);
}

void Splitter::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !dragging_) return;
  dragging_ = false;
  updateBar();
  emit dragEnded();
}

void Splitter::paintEvent(QPaintEvent*) {
  const double opacity = bar_.value();
  if (opacity <= 0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setOpacity(opacity);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(withAlpha(colors_.accent(), 0.7)));
  const QRectF bar = axis_ == SplitterAxis::horizontal ? QRectF((width() - 3) / 2.0, 0, 3, height())
                                                       : QRectF(0, (height() - 3) / 2.0, width(), 3);
  p.drawRoundedRect(bar, 2, 2);
}

// ---- tab close overlay ----

TabFadeStops tabFadeStops(double width, double rightInset, double buttonSide, double t) {
  TabFadeStops s;
  s.endAlpha = 1 - t;
  if (width <= 0) return s;
  const double a = width - rightInset - buttonSide;
  s.fadeEnd = std::clamp(a / width, 0.0, 1.0);
  s.fadeStart = std::clamp((a - 10) / width, 0.0, s.fadeEnd);
  return s;
}

class TabCloseButton : public QWidget {
 public:
  TabCloseButton(const TabCloseOverlay::Options& o, std::function<void()> onClose, QWidget* parent)
      : QWidget(parent), options_(o), onClose_(std::move(onClose)) {
    setFixedSize(o.iconSize + 6, o.iconSize + 6);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    if (!o.tooltip.isEmpty()) setToolTip(o.tooltip);
    setAccessibleName(o.tooltip.isEmpty() ? AppLocalizations::current().close() : o.tooltip);
  }
  double opacity = 1;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity);
    if (pressed_ || underMouse() || hasFocus()) {
      const double a = pressed_ ? 0.16 : 0.1;
      p.setPen(Qt::NoPen);
      p.setBrush(QColor::fromRgba(withAlpha(options_.color, a)));
      p.drawRoundedRect(QRectF(rect()), 4, 4);
    }
    kitdraw::icon(p, rect(), kitdraw::glyph::close, options_.iconSize, options_.color);
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) pressed_ = true, update();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || !pressed_) return;
    pressed_ = false;
    update();
    if (rect().contains(e->position().toPoint())) onClose_();
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) {
      onClose_();
      return;
    }
    QWidget::keyPressEvent(e);
  }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }

 private:
  TabCloseOverlay::Options options_;
  std::function<void()> onClose_;
  bool pressed_ = false;
};

// Fades the tab's content out under the button: the content's picture times a horizontal
// alpha gradient.
class TabFadeMask : public QGraphicsEffect {
 public:
  using QGraphicsEffect::QGraphicsEffect;
  TabFadeStops stops;

 protected:
  void draw(QPainter* painter) override {
    QPoint offset;
    QPixmap pix = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    if (pix.isNull()) return;
    {
      QPainter mp(&pix);
      mp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
      const double w = pix.width() / pix.devicePixelRatio();
      QLinearGradient g(0, 0, w, 0);
      g.setColorAt(0, Qt::black);
      g.setColorAt(stops.fadeStart, Qt::black);
      g.setColorAt(std::max(stops.fadeEnd, stops.fadeStart),
                   QColor(0, 0, 0, int(stops.endAlpha * 255 + 0.5)));
      g.setColorAt(1, QColor(0, 0, 0, int(stops.endAlpha * 255 + 0.5)));
      mp.fillRect(QRectF(0, 0, w, pix.height() / pix.devicePixelRatio()), g);
    }
    painter->drawPixmap(offset, pix);
  }
};

TabCloseOverlay::TabCloseOverlay(QWidget* child, Options options, QWidget* parent)
    : QWidget(parent), child_(child), options_(std::move(options)) {
  button_ = new TabCloseButton(
      options_, [this] { emit closeRequested(); }, this);
  t_.setOnTick([this] { applyFade(); });
  if (child_) child_->setParent(this);
  if (options_.touchFirst) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, options_.rightInset, 0);
    row->setSpacing(0);
    if (child_) row->addWidget(child_, 1);
    row->addWidget(button_, 0, Qt::AlignVCenter);
  } else {
    mask_ = new TabFadeMask(this);
    mask_->setEnabled(false);
    if (child_) child_->setGraphicsEffect(mask_);
    button_->raise();
  }
  applyFade();
}

QWidget* TabCloseOverlay::button() const { return button_; }

void TabCloseOverlay::setWanted(bool visible) {
  visible_ = visible;
  if (options_.touchFirst) return;
  t_.animateTo(visible ? 1 : 0);
  applyFade();
}

double TabCloseOverlay::fade() const { return options_.touchFirst ? 1 : t_.value(); }

bool TabCloseOverlay::buttonShown() const { return options_.touchFirst || fade() > 0; }

QSize TabCloseOverlay::sizeHint() const {
  const QSize c = child_ ? child_->sizeHint() : QSize(0, 0);
  if (options_.touchFirst)
    return {c.width() + buttonSide() + options_.rightInset, std::max(c.height(), buttonSide())};
  return {c.width(), std::max(c.height(), buttonSide())};
}

QSize TabCloseOverlay::minimumSizeHint() const { return {0, buttonSide()}; }

void TabCloseOverlay::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
  applyFade();
}

void TabCloseOverlay::place() {
  if (options_.touchFirst) return;
  if (child_) child_->setGeometry(rect());
  button_->move(width() - options_.rightInset - buttonSide(), (height() - buttonSide()) / 2);
}

void TabCloseOverlay::applyFade() {
  if (options_.touchFirst) return;
  const double t = t_.value();
  button_->setVisible(t > 0);
  button_->opacity = t;
  button_->update();
  if (mask_) {
    mask_->stops = tabFadeStops(width(), options_.rightInset, buttonSide(), t);
    mask_->setEnabled(t > 0);
    mask_->update();
  }
}

void TabCloseOverlay::paintEvent(QPaintEvent*) {
  // Keeps the fade in step with the clock on every frame the ticker asks for.
  if (!options_.touchFirst && button_->opacity != t_.value()) applyFade();
}

// ---- pane headers ----

PaneTitleText::PaneTitleText(const QString& title, const TarnColors& colors, QWidget* parent)
    : QWidget(parent), text_(title.toUpper()), color_(colors.textMuted()) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setAccessibleName(title);
}

QFont PaneTitleText::textFont() const { return kitdraw::font(QStringLiteral("NunitoSans"), 11.5, 800, 0.6); }

QSize PaneTitleText::sizeHint() const {
  const QFontMetricsF m(textFont());
  return {int(std::ceil(m.horizontalAdvance(text_))), int(std::ceil(m.height()))};
}

QSize PaneTitleText::minimumSizeHint() const { return {0, sizeHint().height()}; }

void PaneTitleText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(textFont());
  p.setPen(QColor::fromRgba(color_));
  const QString shown = QFontMetrics(textFont()).elidedText(text_, Qt::ElideRight, width());
  p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

PaneTitleBar::PaneTitleBar(const TarnColors& colors, QWidget* title, const QList<QWidget*>& actions,
                           bool divider, QWidget* parent)
    : QWidget(parent), line_(colors.line()), divider_(divider) {
  setFixedHeight(kHeight);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 0, 4, divider ? 1 : 0);
  row->setSpacing(0);
  auto* titleSlot = new QWidget(this);
  titleSlot->setMinimumWidth(0);
  titleSlot->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* titleRow = new QHBoxLayout(titleSlot);
  titleRow->setContentsMargins(0, 0, 0, 0);
  if (title) titleRow->addWidget(title, 0, Qt::AlignLeft | Qt::AlignVCenter);
  titleRow->addStretch(1);
  row->addWidget(titleSlot, 2);

  area_ = new QScrollArea(this);
  area_->setFrameShape(QFrame::NoFrame);
  area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area_->setWidgetResizable(true);
  area_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // The row shows the header's own background through it.
  QPalette clear = area_->palette();
  clear.setColor(QPalette::Window, Qt::transparent);
  clear.setColor(QPalette::Base, Qt::transparent);
  area_->setPalette(clear);
  area_->setAutoFillBackground(false);
  area_->viewport()->setAutoFillBackground(false);
  auto* strip = new QWidget();
  strip->setAutoFillBackground(false);
  auto* actionRow = new QHBoxLayout(strip);
  actionRow->setContentsMargins(0, 0, 0, 0);
  actionRow->setSpacing(0);
  actionRow->addStretch(1);
  for (QWidget* a : actions) actionRow->addWidget(a, 0, Qt::AlignVCenter);
  area_->setWidget(strip);
  // The last actions stay in view when the row does not fit.
  QScrollBar* bar = area_->horizontalScrollBar();
  connect(bar, &QScrollBar::rangeChanged, bar, [bar](int, int max) { bar->setValue(max); });
  row->addWidget(area_, 5);
}

void PaneTitleBar::paintEvent(QPaintEvent*) {
  if (!divider_) return;
  QPainter p(this);
  p.fillRect(QRect(0, height() - 1, width(), 1), QColor::fromRgba(line_));
}

PaneTitleBar* paneTitleBar(const TarnColors& colors, QWidget* title, const QList<QWidget*>& actions,
                           bool divider) {
  return new PaneTitleBar(colors, title, actions, divider);
}

PaneTitleText* paneTitleText(const QString& title, const TarnColors& colors) {
  return new PaneTitleText(title, colors);
}

PaneHosted::PaneHosted(std::shared_ptr<const PaneTitle> title, QWidget* child, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), child_(child) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) layout->addWidget(child);
}

void PaneHosted::setTitle(std::shared_ptr<const PaneTitle> title) {
  if (title == title_) return;
  title_ = std::move(title);
  emit titleChanged();
}

PaneHosted* PaneHosted::maybeOf(const QWidget* widget) {
  for (QWidget* w = const_cast<QWidget*>(widget); w; w = w->parentWidget()) {
    if (auto* hosted = qobject_cast<PaneHosted*>(w)) return hosted;
    if (w->isWindow()) break;
  }
  return nullptr;
}
