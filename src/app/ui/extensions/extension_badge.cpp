/*
 * Paints an extension's badge: its icon if one can be had, else a coloured tile with the first two
 * characters of its name. badgePicture looks the icon up in the package's files if there are any,
 * and otherwise treats it as a web address for BadgeIcons. That cache answers nothing at first,
 * fetches in the background and emits arrived, upon which the badge repaints and asks again. Both
 * icon caches are bounded, drop their oldest entry first and remember failures.
 */
#include "ui/extensions/extension_badge.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSvgRenderer>
#include <QUrl>

#include "asynckit/async.h"
#include "core/net_log.h"
#include "extensions/binary_files.h"
#include "look/colors.h"

namespace {

constexpr QRgb kTileInk = 0xFF15171C;

enum class Kind { none, svg, png };

// Goes by the ending alone, in any case. For web addresses callers pass the URL's path, so a query
// after the name does not hide the ending.
Kind kindOf(const QString& path) {
  const QString lower = path.toLower();
  if (lower.endsWith(QLatin1String(".svg"))) return Kind::svg;
  if (lower.endsWith(QLatin1String(".png"))) return Kind::png;
  return Kind::none;
}

// Size is in device pixels. A null image means the bytes did not parse or left every pixel
// transparent.
QImage drawSvg(const QByteArray& bytes, int size) {
  QSvgRenderer renderer(bytes);
  if (!renderer.isValid()) return {};
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  // A drawing without a size of its own is taken as square. One of 200 by 100 at size 40 becomes
  // 40 by 20, placed 10 down.
  const QSizeF natural = renderer.defaultSize().isEmpty() ? QSizeF(size, size) : QSizeF(renderer.defaultSize());
  const QSizeF fitted = natural.scaled(size, size, Qt::KeepAspectRatio);
  renderer.render(&p, QRectF(QPointF((size - fitted.width()) / 2, (size - fitted.height()) / 2), fitted));
  p.end();
  // An SVG can parse and still draw nothing (an empty one, one that only links a picture, one
  // made of what the renderer skips): the badge would stand blank where the tile belongs.
  for (int y = 0; y < image.height(); ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(row[x]) != 0) return image;
  }
  return {};
}

// Decoded icons by their stored text. images and order hold the same keys, and an empty value
// records a failed decode so that it is not tried at every paint. No lock guards them, so callers
// must share one thread.
struct MemoryIcons {
  QHash<QString, std::optional<QImage>> images;
  QList<QString> order;
  int decodes = 0;
};

MemoryIcons& memoryIcons() {
  static MemoryIcons icons;
  return icons;
}

}  // namespace

QRgb extColor(const std::optional<QString>& color, const QString& id) {
  if (color)
    if (const std::optional<QRgb> parsed = parseColor(*color)) return *parsed;
  // The same id gives the same hue while the program runs: a hash of 725 gives hue 5. Dividing by
  // 360 keeps the value below 1, within the range fromHslF takes.
  const int hue = int(qHash(id) % 360u);
  return QColor::fromHslF(hue / 360.0, 0.6, 0.65, 1.0).rgba();
}

std::optional<QImage> memoryIcon(const QString& text) {
  MemoryIcons& m = memoryIcons();
  if (auto found = m.images.constFind(text); found != m.images.constEnd()) return *found;
  // Drops the icon added first, not the one unused longest; a hit does not move its entry.
  if (m.order.size() >= 64) m.images.remove(m.order.takeFirst());
  ++m.decodes;
  std::optional<QImage> image;
  if (const std::optional<QByteArray> bytes = decodeFileBytes(text)) {
    QImage decoded;
    if (decoded.loadFromData(*bytes)) image = decoded;
  }
  m.images.insert(text, image);
  m.order.append(text);
  return image;
}

int memoryIconDecodes() { return memoryIcons().decodes; }

BadgeIcons& BadgeIcons::instance() {
  // Never deleted, so it outlives the badges connected to it.
  static BadgeIcons* icons = new BadgeIcons();
  return *icons;
}

LoggingClient& BadgeIcons::http() {
  if (!http_) http_ = new LoggingClient(QStringLiteral("extensions"), this);
  return *http_;
}

// Fetches under way go on; an answer whose address has no entry when it arrives is dropped.
void BadgeIcons::clear() {
  entries_.clear();
  order_.clear();
  fetches_ = 0;
}

// Nothing is returned for an icon that is new, pending, failed or not fetchable, and the caller
// draws the tile for all four. A failed address is not fetched again until its entry is dropped.
// Size matters to SVGs only; a PNG comes back as decoded.
std::optional<QImage> BadgeIcons::image(const QString& address, int size) {
  auto found = entries_.find(address);
  if (found == entries_.end()) {
    if (order_.size() >= kBound) entries_.remove(order_.takeFirst());
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    Entry entry;
    entry.svg = kindOf(url.path()) == Kind::svg;
    // Qt's client would also read file: and qrc: addresses; a listing only names web ones.
    const bool fetchable = url.isValid() && (scheme == u"http" || scheme == u"https") && kindOf(url.path()) != Kind::none;
    entry.pending = fetchable;
    // Stored before fetch is called, because the coroutine looks the entry up to deliver its
    // bytes.
    entries_.insert(address, entry);
    order_.append(address);
    if (fetchable) fetch(address);
    return std::nullopt;
  }
  Entry& e = *found;
  if (e.pending) return std::nullopt;
  if (!e.svg) return e.png.isNull() ? std::nullopt : std::optional<QImage>(e.png);
  if (e.bytes.isEmpty()) return std::nullopt;
  auto drawn = e.drawn.find(size);
  // Each size is drawn once and kept, including a null image for an SVG that shows nothing.
  if (drawn == e.drawn.end()) drawn = e.drawn.insert(size, drawSvg(e.bytes, size));
  return drawn->isNull() ? std::nullopt : std::optional<QImage>(*drawn);
}

void BadgeIcons::fetch(const QString& address) {
  ++fetches_;
  // The lambda captures nothing and takes its arguments by value: they live in the coroutine's
  // frame, while captures would die with the lambda when fetch returns.
  auto run = [](QPointer<BadgeIcons> self, QString address) -> QCoro::Task<void> {
    QByteArray bytes;
    try {
      FetchBounds bounds;
      bounds.maxBytes = kMaxBytes;
      bounds.idleMs = 15000;
      bounds.totalMs = 60000;
      QCoro::Task<HttpResponse> fetching = self->http().getBounded(QUrl(address), std::move(bounds));
      const HttpResponse answer = co_await std::move(fetching);
      // Any other status, an oversized body or an exception leaves bytes empty, which ends as an
      // entry without a picture.
      if (answer.status == 200 && answer.body.size() <= kMaxBytes) bytes = answer.body;
    } catch (const std::exception&) {
    }
    // The object may have gone during the wait, so it is checked before its members are touched.
    if (!self) co_return;
    auto found = self->entries_.find(address);
    if (found == self->entries_.end()) co_return;  // dropped meanwhile
    found->pending = false;
    if (found->svg) {
      found->bytes = QSvgRenderer(bytes).isValid() ? bytes : QByteArray();
    } else {
      found->png.loadFromData(bytes);
    }
    // Sent after a failure too; the badge then repaints and finds no picture.
    Q_EMIT self->arrived(address);
  };
  asynckit::detach(run(QPointer<BadgeIcons>(this), address), QStringLiteral("fetching an extension icon"));
}

ExtensionBadge::ExtensionBadge(QString name, QRgb color, std::optional<QString> icon,
                               std::optional<PackageFiles> files, int size, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), color_(color), icon_(std::move(icon)), files_(std::move(files)),
      size_(size) {
  setFixedSize(size, size);
  // Only a web icon arrives late; one from package files is ready at the first paint.
  if (!files_ && icon_ && !icon_->isEmpty()) {
    const QString address = *icon_;
    connect(&BadgeIcons::instance(), &BadgeIcons::arrived, this, [this, address](const QString& arrived) {
      if (arrived == address) update();
    });
  }
}

std::optional<QImage> badgePicture(const std::optional<QString>& icon, const std::optional<PackageFiles>& files,
                                   int pixels) {
  if (!icon || icon->isEmpty()) return std::nullopt;
  // Package files are the only source when given: an icon missing from them does not fall back to
  // the web.
  if (files) {
    const auto stored = files->constFind(*icon);
    if (stored == files->constEnd()) return std::nullopt;
    switch (kindOf(*icon)) {
      case Kind::svg: {
        const std::optional<QByteArray> bytes = decodeFileBytes(*stored);
        if (!bytes) return std::nullopt;
        const QImage image = drawSvg(*bytes, pixels);
        return image.isNull() ? std::nullopt : std::optional<QImage>(image);
      }
      case Kind::png:
        return memoryIcon(*stored);
      case Kind::none:
        return std::nullopt;
    }
  }
  const QUrl url(*icon);
  // Checked before asking, so that an unusable address takes no place in the cache.
  if (!url.isValid() || kindOf(url.path()) == Kind::none) return std::nullopt;
  return BadgeIcons::instance().image(*icon, pixels);
}

void paintBadge(QPainter& p, const QRectF& box, const QString& name, QRgb color, const std::optional<QImage>& picture) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const double size = box.width();
  QPainterPath clip;
  clip.addRoundedRect(box, size / 4.0, size / 4.0);
  if (picture) {
    p.setClipPath(clip);
    const QSizeF fitted = QSizeF(picture->size()).scaled(box.size(), Qt::KeepAspectRatio);
    p.drawImage(QRectF(box.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted), *picture);
  } else {
    p.fillPath(clip, QColor::fromRgba(color));
    QFont font(QStringLiteral("NunitoSans"));
    // A badge 40 wide gets 15 px letters (15.2 rounded); the floor of 1 keeps tiny badges valid.
    font.setPixelSize(std::max(1, qRound(0.38 * size)));
    font.setWeight(QFont::Black);
    p.setFont(font);
    p.setPen(QColor::fromRgba(kTileInk));
    p.drawText(box, Qt::AlignCenter, name.left(2));
  }
  p.restore();
}

std::optional<QImage> ExtensionBadge::picture() const {
  // Asks in device pixels so that an SVG stays sharp: size 32 at a ratio of 1.5 is drawn at 48.
  return badgePicture(icon_, files_, qRound(size_ * devicePixelRatioF()));
}

void ExtensionBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintBadge(p, QRectF(0, 0, size_, size_), name_, color_, picture());
}
