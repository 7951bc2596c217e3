#include "ui/editor/row_shaper.h"

#include <QHashFunctions>
#include <QTextLayout>
#include <QTextOption>

ShapedFont ShapedFont::of(const QRawFont& font) {
  return ShapedFont{font.familyName(), font.styleName(), font.pixelSize(), font.weight(), int(font.style())};
}

size_t qHash(const ShapedFont& font, size_t seed) {
  return qHashMulti(seed, font.family, font.styleName, font.pixelSize, font.weight, font.style);
}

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
  f.setPixelSize(std::max(1, pixelSize));
  f.setHintingPreference(QFont::HintingPreference(hinting));
  f.setKerning(kerning);
  return f;
}

void layOutLine(QTextLayout& layout, double wrapWidth, double rowHeight) {
  layout.beginLayout();
  int row = 0;
  for (QTextLine tl = layout.createLine(); tl.isValid(); tl = layout.createLine()) {
    tl.setLineWidth(wrapWidth > 0 ? wrapWidth : 1e7);
    tl.setPosition(QPointF(0, row * rowHeight + (rowHeight - tl.ascent() - tl.descent()) / 2));
    ++row;
  }
  layout.endLayout();
}

ShapedLine RowShaper::shape(const ShapeJob& job, const ShapeSettings& settings) {
  // A font of this thread's own, never one shared with another thread's font cache.
  const QFont font = settings.font();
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
  layout.setCacheEnabled(true);
  layOutLine(layout, settings.wrapWidth, settings.rowHeight);

  ShapedLine out;
  out.job = job;
  out.maximumWidth = layout.maximumWidth();
  for (int k = 0; k < layout.lineCount(); ++k) {
    const QTextLine tl = layout.lineAt(k);
    out.rows.push_back({tl.textStart(), tl.textLength(), tl.y(), tl.height(), tl.ascent(), tl.naturalTextWidth()});
  }
  const auto fontIndex = [&](const QRawFont& raw) {
    const ShapedFont named = ShapedFont::of(raw);
    for (size_t i = 0; i < out.fonts.size(); ++i)
      if (out.fonts[i] == named) return int(i);
    out.fonts.push_back(named);
    return int(out.fonts.size() - 1);
  };
  for (const InkPiece& piece : job.pieces) {
    std::vector<ShapedRun>& runs = out.pieces.emplace_back();
    for (int k = 0; k < layout.lineCount(); ++k) {
      const QTextLine tl = layout.lineAt(k);
      const int a = std::max(piece.start, tl.textStart());
      const int b = std::min(piece.end, tl.textStart() + tl.textLength());
      if (b <= a) continue;
      for (const QGlyphRun& run : tl.glyphRuns(a, b - a)) {
        runs.push_back({fontIndex(run.rawFont()), k, run.glyphIndexes(), run.positions(), run.boundingRect(),
                        run.flags()});
      }
    }
  }
  return out;
}

RowShaper::RowShaper(std::function<void()> ready) : ready_(std::move(ready)) {}

RowShaper::~RowShaper() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void RowShaper::setSettings(const ShapeSettings& settings) {
  std::lock_guard lock(mutex_);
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

void RowShaper::submit(std::vector<ShapeJob> jobs, qsizetype keepFrom, qsizetype keepTo) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(queue_, [&](const ShapeJob& j) { return j.line < keepFrom || j.line > keepTo; });
    for (ShapeJob& job : jobs) queue_.push_back(std::move(job));
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

bool RowShaper::busy() const {
  std::lock_guard lock(mutex_);
  return working_ || !queue_.empty() || !done_.empty();
}

std::vector<ShapedLine> RowShaper::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(done_, {});
}

void RowShaper::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    ShapeJob job = std::move(queue_.front());
    queue_.pop_front();
    const ShapeSettings settings = settings_;
    const quint64 generation = generation_;
    working_ = true;
    lock.unlock();
    ShapedLine line = shape(job, settings);
    line.generation = generation;
    lock.lock();
    working_ = false;
    if (generation != generation_) continue;
    done_.push_back(std::move(line));
    // One call per batch: the window thread takes them all at once.
    if (queue_.empty() && ready_) {
      lock.unlock();
      ready_();
      lock.lock();
    }
  }
}
