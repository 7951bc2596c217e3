/*
 * Draws file icons, the empty-folder and brand marks, and the sky background behind a window's
 * content. Most marks pair a static paint function, usable on any painter, with a small widget
 * that calls it. The sky is costly, so the widget keeps it as an image that a resize or a relevant
 * colour change empties and the next paint refills. prepare() can start that drawing on a pool
 * thread beforehand, and one atomic flag decides whether the worker or the paint does it.
 * Sky::picture keeps a separate short list of finished images shared by its callers.
 */
#include "ui/kit/marks.h"

#include <QPaintEvent>
#include <QImage>
#include <QPainter>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <utility>
#include <cmath>

#include "look/file_icons.h"
#include "ui/kit/kit_paint.h"

// ---- file icons ----

FileIcon::FileIcon(const QString& name, bool folder, bool expanded, int size, QWidget* parent)
    : QWidget(parent), name_(name), folder_(folder), expanded_(expanded), size_(size) {
  setFixedSize(size, size);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // paint() reads the current theme each time, so a repaint is enough to follow a theme change.
  connect(&currentFileIcons(), &FileIconsHolder::changed, this, qOverload<>(&QWidget::update));
}

void FileIcon::setExpanded(bool expanded) {
  if (expanded == expanded_) return;
  expanded_ = expanded;
  update();
}

void FileIcon::paint(QPainter& p, const QRectF& box, const QString& name, bool folder, bool expanded) {
  const auto theme = currentFileIcons().value();
  if (!theme) return;
  if (theme->dots) {
    // A folder keeps the icon's width but shows nothing.
    if (!folder) FileDot::paint(p, box, name);
    return;
  }
  // The theme may have no icon for a name; then nothing is drawn.
  const std::optional<FileIconDef> def = folder ? theme->forFolder(name, expanded) : theme->forFile(name);
  if (def) paintFileIcon(p, box, *def, 0xFF8D939C);
}

void FileIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, QRectF(0, 0, size_, size_), name_, folder_, expanded_);
}

FileDot::FileDot(const QString& name, QWidget* parent) : QWidget(parent), name_(name) {
  setFixedSize(16, 16);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

QRgb FileDot::colorFor(const QString& name) {
  // The first match wins, so an ending that contains a shorter one has to stand before it, as
  // .zb.xml does before .xml. Write endings in lower case, because the name is lowered before
  // comparing: NOTES.MD matches .md.
  static const std::pair<const char*, QRgb> endings[] = {
      {".zorblet", 0xFF8FB4C9}, {".zb.xml", 0xFF9DB3D6}, {".html", 0xFF9DB3D6}, {".xml", 0xFF9DB3D6},
      {".json", 0xFFD4A98A},    {".md", 0xFFA8C5A0},     {".py", 0xFFD6C39A},   {".js", 0xFFD1C48E},
      {".ts", 0xFFD1C48E},      {".dart", 0xFFA7C4D4},   {".sh", 0xFFA9AFB8},
  };
  const QString lower = name.toLower();
  for (const auto& [ending, color] : endings) {
    if (lower.endsWith(QLatin1String(ending))) return color;
  }
  return 0xFF8D939C;
}

void FileDot::paint(QPainter& p, const QRectF& slot, const QString& name) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(colorFor(name)));
  // In a 16-pixel slot the dot runs from 3.5 to 12.5 both ways.
  p.drawRoundedRect(QRectF(slot.center() - QPointF(4.5, 4.5), QSizeF(9, 9)), 2, 2);
  p.restore();
}

void FileDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, rect(), name_);
}

// ---- empty folder mark ----

EmptyFolderMark::EmptyFolderMark(const TarnColors& colors, QWidget* parent)
    : QWidget(parent), accent_(colors.accent()) {
  setFixedSize(14, 14);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void EmptyFolderMark::paint(QPainter& p, const QSizeF& size, QRgb accent) {
  const double w = size.width(), h = size.height();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // Multiplies the accent's own alpha by 0.7, so an accent that is already translucent gets
  // fainter still.
  QPen pen(QColor::fromRgba(withAlpha(accent, qAlpha(accent) / 255.0 * 0.7)), 1);
  pen.setCapStyle(Qt::RoundCap);
  p.setBrush(Qt::NoBrush);
  // Dashes 1.8 long every 3.4 along the outline, cut from the path itself so that the round
  // caps sit on each piece.
  QPainterPath box;
  // At 14 by 14 the outline spans x 2.38 to 11.62 and y 0.5 to 13.5, with corners of 1.68.
  box.addRoundedRect(QRectF(QPointF(0.17 * w, 0.5), QPointF(0.83 * w, h - 0.5)), 0.12 * w, 0.12 * w);
  const double length = box.length();
  p.setPen(pen);
  for (double d = 0; d < length; d += 3.4) {
    // The last dash is cut where the outline ends, so it does not run past the start.
    const double end = std::min(d + 1.8, length);
    QPainterPath piece;
    const int steps = 6;
    for (int i = 0; i <= steps; ++i) {
      // Seven points per dash let it bend round a corner. A path's percentages are not even along
      // its curves, so each distance is converted with percentAtLength first.
      const QPointF pt = box.pointAtPercent(box.percentAtLength(d + (end - d) * i / steps));
      if (i == 0) {
        piece.moveTo(pt);
      } else {
        piece.lineTo(pt);
      }
    }
    p.drawPath(piece);
  }
  p.drawLine(QPointF(w / 2, 0.32 * h), QPointF(w / 2, 0.68 * h));
  p.drawLine(QPointF(0.32 * w, h / 2), QPointF(0.68 * w, h / 2));
  p.restore();
}

void EmptyFolderMark::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, size(), accent_);
}

// ---- brand marks ----

TarnMark::TarnMark(double size, QRgb color, QWidget* parent) : QWidget(parent), size_(size), color_(color) {
  // The widget is rounded up to whole pixels while the mark is drawn at its exact size: 17.5 gets
  // an 18-pixel widget.
  setFixedSize(sizeHint());
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize TarnMark::sizeHint() const { return {int(std::ceil(size_)), int(std::ceil(size_))}; }

void TarnMark::setColor(QRgb color) {
  if (color == color_) return;
  color_ = color;
  update();
}

void TarnMark::paint(QPainter& p, double size, QRgb color) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The shapes below are in units of which 88 make up `size`. The shift comes after the scale, so
  // it is in those units too: at size 44 the point (30, 34) lands on (5.25, 8). Pen widths shrink
  // with the rest.
  p.scale(size / 88, size / 88);
  p.translate(-19.5, -18);
  QPen pen(QColor::fromRgba(color), 13, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  QPainterPath chevron;
  chevron.moveTo(30, 34);
  chevron.lineTo(56, 60);
  chevron.lineTo(30, 86);
  p.drawPath(chevron);
  // The wave and the dot share this fainter colour, taken as a part of the given alpha so that a
  // translucent mark keeps its balance.
  const QRgb soft = withAlpha(color, qAlpha(color) / 255.0 * 0.55);
  pen.setColor(QColor::fromRgba(soft));
  pen.setWidthF(11);
  p.setPen(pen);
  QPainterPath wave;
  wave.moveTo(64, 84);
  wave.cubicTo(70, 75, 76, 75, 81, 84);
  // The curves meet at (81, 84) heading the same way, (5, 9) on both sides, so the wave has no
  // kink.
  wave.cubicTo(86, 93, 92, 93, 98, 84);
  p.drawPath(wave);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(soft));
  p.drawEllipse(QPointF(92, 36), 6, 6);
  p.restore();
}

void TarnMark::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, size_, color_);
}

TarnWordmark::TarnWordmark(double size, QRgb color, QWidget* parent)
    : QWidget(parent), size_(size), color_(color) {
  setFixedSize(sizeHint());
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAccessibleName(word());
}

QFont TarnWordmark::wordFont() const {
  // The tightening grows with the size: at 20 the letters move 0.7 pixels closer.
  return kitdraw::font(QStringLiteral("NunitoSans"), size_, 900, -0.035 * size_);
}

QSize TarnWordmark::sizeHint() const {
  const QFontMetricsF m(wordFont());
  const double textWidth = m.horizontalAdvance(word());
  const double textHeight = size_ * 1.1;
  // Rounded up so that neither the text's end nor the taller of mark and text is cut off.
  return {int(std::ceil(markSide() + gap() + textWidth)), int(std::ceil(std::max(markSide(), textHeight)))};
}

void TarnWordmark::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.save();
  // Centres the mark vertically; the restore undoes the shift, since the text is centred by its
  // own full-height box.
  p.translate(0, (height() - markSide()) / 2);
  TarnMark::paint(p, markSide(), color_);
  p.restore();
  p.setFont(wordFont());
  p.setPen(QColor::fromRgba(color_));
  const QRectF textBox(markSide() + gap(), 0, width() - markSide() - gap(), height());
  p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, word());
}

// ---- sky ----

namespace {

// A glow above 1 strengthens the colour: alpha 66 at glow 2 becomes about 132, and the clamp stops
// it at opaque.
QRgb scaledAlpha(QRgb c, double g) { return withAlpha(c, std::clamp(qAlpha(c) / 255.0 * g, 0.0, 1.0)); }

// Keeps the red, green and blue, so a gradient ending here fades in opacity without changing hue.
QColor clear(QRgb c) { return QColor(qRed(c), qGreen(c), qBlue(c), 0); }

}  // namespace

void SkyPools::paint(QPainter& p, const QSize& size, bool dark, double glow) {
  // The discs depend on just these three inputs, so while they stay the same the kept image is
  // copied.
  if (cache_.size() != size || dark != dark_ || glow != glow_) {
    dark_ = dark;
    glow_ = glow;
    ++paints_;
    cache_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
    cache_.fill(Qt::transparent);
    QPainter q(&cache_);
    q.setRenderHint(QPainter::Antialiasing);
    q.setPen(Qt::NoPen);
    struct Disc {
      double x, y, r;
      QRgb dark, light;
    };
    static const Disc discs[] = {{0.78, 0.18, 0.34, 0x428FA9CF, 0x338FA9CF},
                                 {0.16, 0.8, 0.28, 0x30B9A6CF, 0x24B9A6CF}};
    // Radii follow the shorter side, so the discs stay round and in proportion: at 400 by 300 the
    // first has its centre at (312, 54) and a radius of 102.
    const double side = std::min(size.width(), size.height());
    for (const Disc& d : discs) {
      const QPointF centre(d.x * size.width(), d.y * size.height());
      const double radius = d.r * side;
      const QRgb c = scaledAlpha(dark ? d.dark : d.light, glow);
      QRadialGradient g(centre, radius);
      g.setColorAt(0, QColor::fromRgba(c));
      // Still 60% of the strength at 70% of the way out, then a quicker fall to nothing at the
      // rim.
      g.setColorAt(0.7, QColor::fromRgba(withAlpha(c, qAlpha(c) / 255.0 * 0.6)));
      g.setColorAt(1, clear(c));
      q.setBrush(g);
      q.drawEllipse(centre, radius, radius);
    }
  }
  p.drawImage(0, 0, cache_);
}

Sky::Sky(const TarnColors& colors, QWidget* child, QWidget* parent)
    : QWidget(parent), colors_(colors), child_(child) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) layout->addWidget(child);
}

void Sky::setColors(const TarnColors& colors) {
  if (colors == colors_) return;
  // The background draws only these; a drag of the roundness or the accent changes the scheme
  // at every step, and painting the glows anew each time takes longer than a frame.
  const bool same = colors.glass() == colors_.glass() && colors.sidebar() == colors_.sidebar() &&
                    colors.dark() == colors_.dark() && colors.glow() == colors_.glow();
  // Stored even when the picture stays the same, so that later comparisons start from the latest
  // scheme.
  colors_ = colors;
  if (same) return;
  // Qt does not clear beneath an opaque widget, so the flag may be set only if the background
  // covers every pixel: glass begins with an opaque fill, and a plain sidebar colour has to have
  // alpha 255.
  setAttribute(Qt::WA_OpaquePaintEvent, colors_.glass() || qAlpha(colors_.sidebar()) == 255);
  // An empty image never has the widget's size, and that mismatch is what makes paintEvent draw
  // anew.
  cache_ = QImage();
  update();
}

void Sky::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // prepared_ is left alone, so a picture begun for the new size is still there for the paint that
  // follows.
  cache_ = QImage();
}

// Works from its arguments alone, which lets the widget, the shared pictures and the worker thread
// all use it.
void Sky::paintBackground(QPainter& p, const QSize& size, const TarnColors& colors, SkyPools* pools) {
  const QRect area(QPoint(0, 0), size);
  if (!colors.glass()) {
    p.fillRect(area, QColor::fromRgba(colors.sidebar()));
    return;
  }
  const bool dark = colors.dark();
  const double g = std::clamp(colors.glow(), 0.0, 2.0);
  p.fillRect(area, QColor::fromRgba(dark ? 0xFF0E1014 : 0xFFF4F5F7));
  // At zero glow the flat base is the whole picture, without the discs.
  if (g <= 0) return;
  struct Glow {
    double ax, ay, r;
    QRgb dark, light;
  };
  static const Glow glows[] = {{0.6, -0.85, 1.2, 0x386F8DB8, 0x246F8DB8},
                               {-0.9, -0.95, 1.0, 0x249C8FB8, 0x189C8FB8},
                               {-0.6, 0.9, 1.0, 0x1C8A9AA8, 0x148A9AA8}};
  const double side = std::min(size.width(), size.height());
  // The glows are soft enough to be drawn at a quarter of the size and enlarged: the same picture
  // for a sixteenth of the gradient's pixels.
  constexpr int kShrink = 4;
  // Divides rounding up, so 1001 becomes 251, and never goes below one pixel.
  const QSize small(std::max(1, (size.width() + kShrink - 1) / kShrink),
                    std::max(1, (size.height() + kShrink - 1) / kShrink));
  QImage glowImage(small, QImage::Format_ARGB32_Premultiplied);
  glowImage.fill(Qt::transparent);
  {
    QPainter q(&glowImage);
    // Lets the glows be placed in full-size coordinates. The ratio comes from the rounded small
    // size, not from a plain quarter, so the drawing fills the small image exactly.
    q.scale(double(small.width()) / size.width(), double(small.height()) / size.height());
    for (const Glow& glow : glows) {
      // Positions count from the middle, with -1 and 1 at the edges: at 1000 by 800 the first glow
      // sits at (800, 60) with a radius of 960, so much of it lies outside.
      const QPointF centre(size.width() / 2.0 * (1 + glow.ax), size.height() / 2.0 * (1 + glow.ay));
      const QRgb c = scaledAlpha(dark ? glow.dark : glow.light, g);
      QRadialGradient grad(centre, glow.r * side);
      grad.setColorAt(0, QColor::fromRgba(c));
      grad.setColorAt(1, clear(c));
      q.fillRect(area, grad);
    }
  }
  p.save();
  // Blends between pixels while enlarging; without it the small image would show as blocks.
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(QRectF(area), glowImage);
  p.restore();
  // A caller that keeps no pools gets the discs drawn once and dropped with this object.
  SkyPools local;
  (pools ? *pools : local).paint(p, size, dark, g);
}

namespace {

struct SkyPicture {
  QSize size;
  double dpr = 1;
  TarnColors colors;
  QImage image;
};

// Only what the background draws with tells two pictures apart.
bool samePicture(const TarnColors& a, const TarnColors& b) {
  // The same four values decide in setColors whether to redraw. If paintBackground starts using
  // another, both places need it.
  return a.glass() == b.glass() && a.sidebar() == b.sidebar() && a.dark() == b.dark() && a.glow() == b.glow();
}

// One list for the whole process, with no lock, so picture() has to be called from one thread at a
// time.
QList<SkyPicture>& skyPictures() {
  static QList<SkyPicture> pictures;
  return pictures;
}

int drawnPictures = 0;

}  // namespace

QImage Sky::picture(const QSize& size, double dpr, const TarnColors& colors) {
  QList<SkyPicture>& pictures = skyPictures();
  for (qsizetype i = 0; i < pictures.size(); ++i) {
    const SkyPicture& kept = pictures[i];
    if (kept.size == size && kept.dpr == dpr && samePicture(kept.colors, colors)) {
      // A hit moves to the front, which keeps the list in order of last use. After the move `kept`
      // may refer to another entry, so the image is read through first().
      if (i > 0) pictures.move(i, 0);
      return pictures.first().image;
    }
  }
  ++drawnPictures;
  // The image is in device pixels, 600 by 400 for 300 by 200 at ratio 2; setting the ratio lets
  // the painter below work in logical units.
  QImage image(size * dpr, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::transparent);
  {
    QPainter q(&image);
    paintBackground(q, size, colors, nullptr);
  }
  // A window or two of each size a pop-out has had; a picture is a few megabytes.
  constexpr qsizetype kKept = 4;
  // Newest first, so the entry dropped from the end is the one unused for longest.
  pictures.prepend({size, dpr, colors, image});
  while (pictures.size() > kKept) pictures.removeLast();
  return image;
}

int Sky::picturesDrawn() { return drawnPictures; }

namespace {
// The background of `size` on a picture as the widget keeps it.
QImage skyImage(const QSize& size, const TarnColors& colors, SkyPools* pools) {
  // One pixel per logical unit whatever the screen's ratio, because paintEvent compares the
  // image's size with the widget's.
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter q(&image);
  Sky::paintBackground(q, size, colors, pools);
  return image;
}
}  // namespace

// Shared by the widget and the worker, and freed when both have let go. Size and colours are
// copied in before the worker starts and stay unchanged, so reading them needs no lock.
struct Sky::Prepared {
  QSize size;
  TarnColors colors;
  // Set by whichever comes first: the worker beginning, or a paint that draws it itself.
  std::atomic<bool> claimed{false};
  QPromise<QImage> promise;
};

void Sky::prepare(const QSize& size) {
  // Nothing to do when the kept picture already has this size.
  if (size.isEmpty() || cache_.size() == size) return;
  auto job = std::make_shared<Prepared>();
  job->size = size;
  job->colors = colors_;
  // Marked as started before it is queued, so that a paint asking for the result waits for it.
  job->promise.start();
  // A second call replaces the earlier job here; that worker may still run, kept alive by its own
  // pointer, but its picture goes unused.
  prepared_ = job;
  QThreadPool::globalInstance()->start([job] {
    // exchange returns the old value, so true means a paint got here first and has drawn the
    // picture itself.
    if (job->claimed.exchange(true)) return;
    // No pools are passed, because pools_ belongs to the widget and the paint may be using it at
    // the same time.
    job->promise.addResult(skyImage(job->size, job->colors, nullptr));
    job->promise.finish();
  });
}

void Sky::paintEvent(QPaintEvent* event) {
  if (cache_.size() != size()) {
    ++backgroundPaints_;
    // The job is taken out whatever happens next, so it serves one refill at most.
    std::shared_ptr<Prepared> job = std::exchange(prepared_, nullptr);
    // A worker that has begun is waited for: it is that far into the same drawing. One still
    // queued behind other work is not, and one for another size or scheme no longer runs.
    const bool begun = job && job->claimed.exchange(true);
    // Size and colours may have changed since prepare(), so a finished picture is used only if
    // both still fit; otherwise the background is drawn here, with the widget's own kept discs.
    if (begun && job->size == size() && samePicture(job->colors, colors_))
      cache_ = job->promise.future().result();
    else
      cache_ = skyImage(size(), colors_, &pools_);
  }
  QPainter p(this);
  // Rectangle by rectangle: under a clip of many rectangles the copy goes span by span.
  kitdraw::inBands(p, event->region(), [&] { p.drawImage(0, 0, cache_); });
}
