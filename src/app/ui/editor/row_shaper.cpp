/*
 * Turns editor lines into glyph data, and on request into small pictures, on worker threads. Jobs
 * enter through submit; run takes them off the queue one by one, shape lays each out and calls
 * drawLine if a picture is wanted, and finished lines wait in done_ until take. One mutex guards
 * the queue, results, trash, settings and generation; it is released while a line is shaped, while
 * trash is freed and while ready_ runs. The generation ties a line to its settings, so one that
 * was being shaped when they changed is dropped.
 */
#include "ui/editor/row_shaper.h"

#include <QHashFunctions>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>

ShapedFont ShapedFont::of(const QRawFont& font) {
  return ShapedFont{font.familyName(), font.styleName(), font.pixelSize(), font.weight(), int(font.style())};
}

// Mixes the same five fields that the defaulted operator== compares, so equal names hash alike;
// hashing a field that equality ignores would break that.
size_t qHash(const ShapedFont& font, size_t seed) {
  return qHashMulti(seed, font.family, font.styleName, font.pixelSize, font.weight, font.style);
}

// Leaves tabStop, wrapWidth and rowHeight at 0 for the caller to fill in, as a QFont knows none of
// them. A font sized in points reports a pixel size of -1.
ShapeSettings ShapeSettings::of(const QFont& font) {
  ShapeSettings s;
  s.families = font.families();
  s.pixelSize = font.pixelSize();
  s.styleHint = int(font.styleHint());
  s.hinting = int(font.hintingPreference());
  s.kerning = font.kerning();
  return s;
}

QFont ShapeSettings::font() const {
  QFont f;
  f.setFamilies(families);
  f.setStyleHint(QFont::StyleHint(styleHint));
  // QFont refuses a pixel size of 0 or less, so the -1 of a point-sized font becomes 1.
  f.setPixelSize(std::max(1, pixelSize));
  f.setHintingPreference(QFont::HintingPreference(hinting));
  f.setKerning(kerning);
  return f;
}

// The font must be the one the run was shaped with, since glyph indexes mean nothing in another.
// Positions stay relative to the line's origin, which the caller passes when drawing.
QGlyphRun glyphRunOf(const ShapedRun& run, const QRawFont& font) {
  QGlyphRun glyphs;
  glyphs.setRawFont(font);
  glyphs.setGlyphIndexes(run.glyphs);
  glyphs.setPositions(run.positions);
  glyphs.setFlags(run.flags);
  glyphs.setBoundingRect(run.box);
  return glyphs;
}

void layOutLine(QTextLayout& layout, double wrapWidth, double rowHeight) {
  layout.beginLayout();
  int row = 0;
  for (QTextLine tl = layout.createLine(); tl.isValid(); tl = layout.createLine()) {
    tl.setLineWidth(wrapWidth > 0 ? wrapWidth : 1e7);
    // With rowHeight 20, ascent 12 and descent 4, row 0 starts at y 2 and row 1 at 22. A fallback
    // font with other metrics moves the text within its row, never the rows after it.
    tl.setPosition(QPointF(0, row * rowHeight + (rowHeight - tl.ascent() - tl.descent()) / 2));
    ++row;
  }
  layout.endLayout();
}

ShapedLine RowShaper::shape(const ShapeJob& job, const ShapeSettings& settings) {
  // A font of this thread's own, never one shared with another thread's font cache.
  // One font a thread for as long as the settings hold: a font made anew resolves its families
  // and engines again.
  thread_local std::optional<std::pair<ShapeSettings, QFont>> kept;
  if (!kept || kept->first != settings) kept.emplace(settings, settings.font());
  const QFont& font = kept->second;
  QTextLayout layout(job.text, font);
  QTextOption option;
  option.setWrapMode(settings.wrapWidth > 0 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  option.setTabStopDistance(settings.tabStop);
  option.setAlignment(Qt::AlignLeft);
  option.setTextDirection(Qt::LeftToRight);
  layout.setTextOption(option);
  QList<QTextLayout::FormatRange> formats;
  for (const FontRun& run : job.fonts) {
    QTextCharFormat f;
    if (run.italic) f.setFontItalic(true);
    if (run.weight != QFont::Normal) f.setFontWeight(run.weight);
    formats.append({run.start, run.length, f});
  }
  layout.setFormats(formats);
  // Without the cache the layout drops its glyph data at endLayout, and the glyphRuns calls below
  // would have to shape the text again.
  layout.setCacheEnabled(true);
  layOutLine(layout, settings.wrapWidth, settings.rowHeight);

  ShapedLine out;
  out.job = job;
  out.maximumWidth = layout.maximumWidth();
  for (int k = 0; k < layout.lineCount(); ++k) {
    const QTextLine tl = layout.lineAt(k);
    out.rows.push_back({tl.textStart(), tl.textLength(), tl.y(), tl.height(), tl.ascent(), tl.naturalTextWidth()});
  }
  // Runs parallel to out.fonts, index for index. These fonts belong to this thread and die with
  // this call; only their names leave in the result.
  std::vector<QRawFont> raw;
  const auto fontIndex = [&](const QRawFont& font) {
    const ShapedFont named = ShapedFont::of(font);
    for (size_t i = 0; i < out.fonts.size(); ++i)
      if (out.fonts[i] == named) return int(i);
    out.fonts.push_back(named);
    raw.push_back(font);
    return int(out.fonts.size() - 1);
  };
  for (const InkPiece& piece : job.pieces) {
    // Added even if no row yields glyphs, so that out.pieces keeps the same indexes as job.pieces.
    std::vector<ShapedRun>& runs = out.pieces.emplace_back();
    for (int k = 0; k < layout.lineCount(); ++k) {
      const QTextLine tl = layout.lineAt(k);
      // Cuts the piece to this row: a piece [5, 30) over rows [0, 20) and [20, 40) gives 5 to 20
      // on the first and 20 to 30 on the second.
      const int a = std::max(piece.start, tl.textStart());
      const int b = std::min(piece.end, tl.textStart() + tl.textLength());
      if (b <= a) continue;
      for (const QGlyphRun& run : tl.glyphRuns(a, b - a)) {
        runs.push_back({fontIndex(run.rawFont()), k, run.glyphIndexes(), run.positions(), run.boundingRect(),
                        run.flags()});
      }
    }
  }
  if (job.picture) out.picture = drawLine(out, raw, *job.picture, settings.rowHeight);
  return out;
}

// Measures first and paints second, so the image is just large enough and a line that cannot have
// a picture costs no image.
std::optional<LinePicture> drawLine(const ShapedLine& line, const std::vector<QRawFont>& fonts,
                                    const PictureJob& job, double rowHeight) {
  const PictureFrame& frame = job.frame;
  const double dpr = frame.dpr;
  if (line.rows.empty() || job.ink.size() != line.pieces.size() || job.fills.size() != line.pieces.size() ||
      frame.format == QImage::Format_Invalid || dpr <= 0)
    return std::nullopt;
  // Everything the rows draw, from the line's origin: the glyphs' own ink, not their boxes.
  QRectF ink;
  for (size_t p = 0; p < line.pieces.size(); ++p) {
    for (const ShapedRun& run : line.pieces[p]) {
      const ShapedRow& row = line.rows[size_t(run.row)];
      // A background fills the row's full height, so it counts even where the glyphs are blank.
      if (job.fills[p]) ink |= QRectF(run.box.x(), row.y, run.box.width(), row.height);
      const QRawFont& font = fonts[size_t(run.font)];
      for (qsizetype g = 0; g < run.glyphs.size() && g < run.positions.size(); ++g) {
        const QRectF box = font.boundingRect(run.glyphs[g]);
        if (!box.isEmpty()) ink |= box.translated(run.positions[g]);
      }
    }
  }
  if (ink.isEmpty()) return std::nullopt;
  // Whole device pixels, one more each way for antialiasing.
  const int left = int(std::floor(frame.fx + ink.left() * dpr)) - 1;
  // With fx 0.5, dpr 2 and ink from x 3 to 10.2, left is 5 and right is 22: an image 17 pixels
  // wide.
  const int right = int(std::ceil(frame.fx + ink.right() * dpr)) + 1;
  const int top = int(std::floor(frame.fy + ink.top() * dpr)) - 1;
  const int bottom = int(std::ceil(frame.fy + ink.bottom() * dpr)) + 1;
  // Only pixel rows that are the line's alone: a neighbour's ink may share a row split between them.
  const double band = double(line.rows.size()) * rowHeight * dpr;
  // With fy 0.5, dpr 1 and one row of 20, the picture must stay within pixels 1 to 20. The 1e-9
  // keeps a rounding error in a whole number from costing a pixel row.
  if (top < int(std::ceil(frame.fy - 1e-9)) || bottom > int(std::floor(frame.fy + band + 1e-9)))
    return std::nullopt;
  // Bounds the memory one long unwrapped line can take.
  if (right - left > 16384) return std::nullopt;

  LinePicture picture;
  picture.frame = frame;
  picture.offset = QPoint(left, top);
  picture.image = QImage(right - left, bottom - top, frame.format);
  picture.image.fill(QColor::fromRgba(frame.background));
  picture.image.setDevicePixelRatio(dpr);
  QPainter p(&picture.image);
  // The line's origin seen from the image's corner, in logical px because the painter applies dpr.
  // For fx 0.5, left 5 and dpr 2 it is -2.25, usually outside the image.
  const QPointF origin((frame.fx - left) / dpr, (frame.fy - top) / dpr);
  // As the view draws a line: its backgrounds, then its glyphs.
  for (size_t k = 0; k < line.pieces.size(); ++k) {
    if (!job.fills[k]) continue;
    for (const ShapedRun& run : line.pieces[k]) {
      const ShapedRow& row = line.rows[size_t(run.row)];
      p.fillRect(QRectF(run.box.x(), row.y, run.box.width(), row.height).translated(origin),
                 QColor::fromRgba(*job.fills[k]));
    }
  }
  for (size_t k = 0; k < line.pieces.size(); ++k) {
    p.setPen(QColor::fromRgba(job.ink[k]));
    for (const ShapedRun& run : line.pieces[k]) {
      if (!run.glyphs.isEmpty()) p.drawGlyphRun(origin, glyphRunOf(run, fonts[size_t(run.font)]));
    }
  }
  p.end();
  // The painted image keeps its paint engine until it is freed; the copy does not, so the window
  // thread frees pixels only.
  picture.image = picture.image.copy();
  return picture;
}

RowShaper::RowShaper(std::function<void()> ready) : ready_(std::move(ready)) {}

// stop_ is set under the lock so that a worker about to wait cannot miss it. Queued jobs are
// abandoned, but join waits for a line being shaped and for a running ready_, so the shaper must
// not be destroyed from inside ready_.
RowShaper::~RowShaper() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void RowShaper::setSettings(const ShapeSettings& settings) {
  std::lock_guard lock(mutex_);
  // Equal settings keep the queue and results, so callers may set them repeatedly at no cost.
  if (settings == settings_) return;
  settings_ = settings;
  ++generation_;
  queue_.clear();
  done_.clear();
}

quint64 RowShaper::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

// The range is inclusive and applies only to jobs already queued; the new ones are added
// unchecked.
void RowShaper::submit(std::vector<ShapeJob> jobs, qsizetype keepFrom, qsizetype keepTo) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(queue_, [&](const ShapeJob& j) { return j.line < keepFrom || j.line > keepTo; });
    for (ShapeJob& job : jobs) queue_.push_back(std::move(job));
    // Threads start with the first submit, a quarter of the hardware threads within 1 to 3: 8 give
    // 2, 16 give 3, and an unknown count of 0 gives 1.
    if (threads_.empty()) {
      // More threads than this wait on each other in the font engines.
      const int count = std::clamp(int(std::thread::hardware_concurrency()) / 4, 1, 3);
      for (int i = 0; i < count; ++i) threads_.emplace_back([this] { run(); });
    }
  }
  wake_.notify_all();
}

// Touches the queue only: a line already being shaped or waiting in done_ still comes out of take.
void RowShaper::forget(qsizetype from, qsizetype to) {
  std::lock_guard lock(mutex_);
  std::erase_if(queue_, [&](const ShapeJob& j) { return j.line >= from && j.line <= to; });
}

bool RowShaper::busy() const {
  std::lock_guard lock(mutex_);
  return working_ > 0 || !queue_.empty() || !done_.empty();
}

void RowShaper::discard(std::vector<Leftovers> leftovers) {
  {
    std::lock_guard lock(mutex_);
    if (threads_.empty()) return;  // freed here, on leaving
    for (Leftovers& l : leftovers) trash_.push_back(std::move(l));
  }
  wake_.notify_one();
}

std::vector<ShapedLine> RowShaper::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(done_, {});
}

void RowShaper::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || !queue_.empty() || !trash_.empty(); });
    if (stop_) return;
    if (!trash_.empty()) {
      // Swapped out under the lock and freed outside it, so that a large heap of leftovers does
      // not block the window thread.
      std::vector<Leftovers> trash = std::exchange(trash_, {});
      lock.unlock();
      trash.clear();
      lock.lock();
      continue;
    }
    ShapeJob job = std::move(queue_.front());
    queue_.pop_front();
    // Copied under one lock together with the generation, so the two belong to each other whatever
    // setSettings does meanwhile.
    const ShapeSettings settings = settings_;
    const quint64 generation = generation_;
    // Counts the job while it is in neither queue_ nor done_, so that busy stays true.
    ++working_;
    lock.unlock();
    ShapedLine line = shape(job, settings);
    line.generation = generation;
    lock.lock();
    --working_;
    if (generation != generation_) continue;
    done_.push_back(std::move(line));
    // One call per batch: the window thread takes them all at once.
    if (queue_.empty() && working_ == 0 && ready_) {
      // The mutex is not recursive: ready_ could not call take or busy if this thread still held
      // it.
      lock.unlock();
      ready_();
      lock.lock();
    }
  }
}
