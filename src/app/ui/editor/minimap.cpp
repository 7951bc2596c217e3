/*
 * Paints a small picture of the code, two pixels per visual row, under a translucent slider that
 * marks the viewport and can be dragged to scroll. The picture is kept in an image between paints:
 * refreshPicture compares the state it was drawn from with the current one and moves or redraws
 * what differs, then paintEvent lays matches, diagnostics and the slider over it. Lines whose
 * tokens are not ready are drawn plain and queued by colorsOf; colourSome tokenizes them in short
 * slices, and a later paint redraws them. The scroll position lives in the scroll bar, whose
 * changes trigger the repaint. Until setFrame gives a positive viewport, plain background is
 * painted.
 */
#include "ui/editor/minimap.h"

#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "grammar/textmate.h"
#include "l10n/l10n.h"

QColor editorBackground(const TarnColors& colors) {
  // A clear editor colour lets a glass window show through, but the rows are painted opaque.
  const QRgb top = colors.editor();
  const QRgb base = tarn_fallback::editor(colors.dark());
  const double a = qAlpha(top) / 255.0;
  // Ordinary alpha blending per channel: with alpha 128, a is about 0.502, so 200 over 0 gives
  // 100. The result carries no alpha of its own.
  const auto mix = [a](int t, int b) { return static_cast<int>(std::lround(t * a + b * (1 - a))); };
  return QColor(mix(qRed(top), qRed(base)), mix(qGreen(top), qGreen(base)), mix(qBlue(top), qBlue(base)));
}

// When the picture is taller than the widget, it scrolls in proportion to the editor: with a
// content height of 2000 in a widget of 800, an editor halfway down gives 600. A picture that fits
// stays at 0.
double MinimapGeometry::scrollTop() const {
  const double over = contentHeight() - height;
  return over > 0 && maxExtent > 0 ? offset / maxExtent * over : 0;
}

double MinimapGeometry::sliderHeight() const { return std::min(height, viewport * scale()); }

// Editor pixels scrolled per pixel of drag. In an overflowing picture the slider's free travel has
// to cover the whole extent: height 800, slider 80 and maxExtent 36000 give 36000 / 720 = 50. A
// slider that fills the widget has no travel, hence 0.
double MinimapGeometry::dragFactor() const {
  if (contentHeight() > height) {
    const double room = height - sliderHeight();
    return room > 0 ? maxExtent / room : 0;
  }
  return 1 / scale();
}

// The editor offset that puts the point at y in the middle of the viewport: y 100 with scrollTop
// 0, scale 0.1 and viewport 600 gives 1000 - 300 = 700.
double MinimapGeometry::offsetFor(double y) const {
  return std::clamp((y + scrollTop()) / scale() - viewport / 2, 0.0, std::max(0.0, maxExtent));
}

namespace {

// An empty map that lives as long as the program, so rows_ points at something valid before the
// first setFrame.
const RowMap& noRows() {
  static const RowMap none;
  return none;
}

}  // namespace

Minimap::Minimap(CodeController* controller, QScrollBar* scroll, QWidget* parent)
    : QWidget(parent), controller_(controller), scroll_(scroll), rows_(&noRows()) {
  setAccessibleName(AppLocalizations::current().minimap());
  setMouseTracking(true);
  setFixedWidth(kWidth);
  // Qt does not erase the background of such a widget before a paint, so paintEvent has to cover
  // every exposed pixel itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  colourTimer_.setSingleShot(true);
  // A zero interval fires once the event loop has handled what is pending, so colouring runs
  // between input events.
  colourTimer_.setInterval(0);
  connect(&colourTimer_, &QTimer::timeout, this, &Minimap::colourSome);
  connect(scroll_, &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
  if (controller_) connect(controller_, &CodeController::changed, this, qOverload<>(&QWidget::update));
  if (controller_) connect(controller_, &CodeController::aheadTokenized, this, &Minimap::colourSome);
}

void Minimap::setController(CodeController* controller) {
  // Dropping the old connections first also keeps the slots from being connected twice when the
  // same controller is set again.
  if (controller_) disconnect(controller_, nullptr, this, nullptr);
  controller_ = controller;
  if (controller_) connect(controller_, &CodeController::changed, this, qOverload<>(&QWidget::update));
  if (controller_) connect(controller_, &CodeController::aheadTokenized, this, &Minimap::colourSome);
  pictureStale_ = true;
  update();
}

// Keeps the address of `rows`, not a copy, so the map must outlive its use here. Its version is
// stored as well because a map edited in place keeps its address. The caret line is 1-based.
void Minimap::setFrame(const TarnColors& colors, double rowHeight, const RowMap& rows, int caretLine,
                       double viewport) {
  rowHeight = rowHeight > 0 ? rowHeight : 1;
  if (!(colors == colors_) || rowHeight != rowHeight_ || &rows != rows_ || rows.version() != rowsVersion_ ||
      viewport != viewport_) {
    colors_ = colors;
    rowHeight_ = rowHeight;
    rows_ = &rows;
    rowsVersion_ = rows.version();
    viewport_ = viewport;
    pictureStale_ = true;
    update();
  }
  // The caret stays out of the test above because moving it needs two bands redrawn, not the whole
  // picture.
  caretLine_ = caretLine;
  if (caretLine_ != pictureCaretLine_) update();
}

// One slice of colouring. The budget is checked before each line, so a single slow line can
// overrun it.
void Minimap::colourSome() {
  if (!controller_) return;
  constexpr qint64 kBudgetNs = 4'000'000;
  QElapsedTimer spent;
  spent.start();
  // colorsOf queues a line at each plain draw, so duplicates are normal. The ascending order also
  // makes waiting.back() the furthest waiting line.
  std::sort(uncoloured_.begin(), uncoloured_.end());
  uncoloured_.erase(std::unique(uncoloured_.begin(), uncoloured_.end()), uncoloured_.end());
  size_t done = 0;
  const qsizetype lines = controller_->lineCount();
  // Rows past the tokenized lines wait for the tokenizer's thread, which says when it is there.
  std::vector<qsizetype> waiting;
  while (done < uncoloured_.size() && spent.nsecsElapsed() < kBudgetNs) {
    const qsizetype line = uncoloured_[done++];
    // The text may have become shorter since the line was queued.
    if (line >= lines) continue;
    if (controller_->lineTokensPending(line, 0, false)) {
      waiting.push_back(line);
      continue;
    }
    (void)controller_->lineTokens(line);
    recoloured_.push_back(line);
  }
  uncoloured_.erase(uncoloured_.begin(), uncoloured_.begin() + static_cast<std::ptrdiff_t>(done));
  // This test comes before the waiting lines are put back: they alone must not restart the zero
  // timer, which would spin until the tokenizer catches up. aheadTokenized calls this method again
  // for them.
  if (!uncoloured_.empty()) colourTimer_.start();
  if (!waiting.empty()) {
    controller_->tokenizeAhead(waiting.back() + 1, waiting.back());
    uncoloured_.insert(uncoloured_.end(), waiting.begin(), waiting.end());
  }
  if (!recoloured_.empty()) update();
}

void Minimap::linesEdited(qsizetype first, qsizetype last, quint64 from, quint64 to) {
  if (editedLines_ && editedRevision_ == from) {
    // Two edits before one paint: the picture is behind by both.
    editedLines_ = std::pair{std::min(editedLines_->first, first), std::max(editedLines_->second, last)};
  } else if (!editedLines_) {
    editedLines_ = std::pair{first, last};
    editedFrom_ = from;
  } else {
    pictureStale_ = true;
  }
  editedRevision_ = to;
}

std::optional<MinimapGeometry> Minimap::geometryNow() const {
  if (viewport_ <= 0) return std::nullopt;
  MinimapGeometry g;
  g.offset = scroll_->value();
  g.maxExtent = scroll_->maximum();
  g.viewport = viewport_;
  g.height = height();
  g.rowHeight = rowHeight_;
  return g;
}

// Scrolls through the scroll bar, whose valueChanged signal brings the repaint, so nothing is
// drawn here.
void Minimap::jump(double offset) {
  scroll_->setValue(static_cast<int>(std::lround(std::clamp(offset, 0.0, double(scroll_->maximum())))));
}

namespace {

// Scales the alpha the colour already has: 0.5 faded by 0.6 becomes 0.3.
QColor faded(QColor c, double factor) {
  c.setAlphaF(c.alphaF() * factor);
  return c;
}

}  // namespace

// Fingerprint of how a line looks: its text and the position and colour of each run. 0 is kept for
// blank lines; setting the low bit keeps other keys off it.
size_t Minimap::lineKey(const QString& text, const QList<LineColorRun>& runs) {
  if (text.trimmed().isEmpty()) return 0;
  size_t key = qHash(text);
  for (const LineColorRun& run : runs) key = qHashMulti(key, run.start, run.end, run.color.rgba());
  return key | 1;
}

// The editor's 4 px top padding, scaled, plus 2 px for each visual row above. Passing the line
// count is allowed and gives the bottom of the last line, as rowsBefore clamps; callers use line +
// 1 this way for a bottom edge.
double Minimap::lineTop(const MinimapGeometry& g, double scrollTop, qsizetype line) const {
  return 4 * g.scale() - scrollTop + 2.0 * double(rows_->rowsBefore(line));
}

// Background, caret line and the lines' bars for the rows in [top, bottom).
void Minimap::drawLines(QPainter& p, const MinimapGeometry& g, double scrollTop, double top, double bottom) {
  const double w = width();
  p.save();
  // The clip lets a line that crosses the band's edge be drawn whole without touching the rows
  // outside, which may still be valid.
  p.setClipRect(QRectF(0, top, w, bottom - top));
  p.fillRect(QRectF(0, top, w, bottom - top), editorBackground(colors_));
  p.fillRect(QRectF(0, top, 1, bottom - top), faded(QColor::fromRgba(colors_.muted()), 0.12));
  const CodeController& c = *controller_;
  const qsizetype lines = c.lineCount();
  const auto lineBottom = [&](qsizetype line) {
    return lineTop(g, scrollTop, line) + 2.0 * rows_->rowsOf(line);
  };

  if (caretLine_ >= 1 && caretLine_ <= lines) {
    const double y = lineTop(g, scrollTop, caretLine_ - 1);
    p.fillRect(QRectF(1, y, w - 1, lineBottom(caretLine_ - 1) - y),
               faded(QColor::fromRgba(colors_.accent()), 0.25));
  }

  const QColor foreground = colors_.syntax().foreground();
  // The first line whose bottom is below the band's top.
  qsizetype first = rows_->lineOfRow(static_cast<qint64>(std::floor((scrollTop + top - 4 * g.scale()) / 2)));
  first = std::clamp<qsizetype>(first, 0, std::max<qsizetype>(lines - 1, 0));
  for (qsizetype i = first; i < lines; ++i) {
    const double y = lineTop(g, scrollTop, i);
    if (y >= bottom) break;
    if (lineBottom(i) <= top) continue;
    const QString& text = c.lineText(i);
    const qsizetype n = text.size();
    if (n == 0 || text.trimmed().isEmpty()) {
      drawnLines_.insert(i, 0);
      continue;
    }
    const int r = rows_->rowsOf(i);
    // The true wrap points are not known here, so the characters are shared evenly among the rows,
    // rounded up: 250 characters in 3 rows make 84 each. As n is at least 1, this cannot be 0 and
    // the division below is sound.
    const qsizetype perRow = r < 2 ? n : (n + r - 1) / r;
    const auto drawRange = [&](qsizetype from, qsizetype to, const QColor& color) {
      const QColor paint = faded(color, 0.6);
      qsizetype k = from;
      while (k < to) {
        while (k < to && (text[k] == u' ' || text[k] == u'\t')) ++k;
        qsizetype end = k;
        while (end < to && text[end] != u' ' && text[end] != u'\t') ++end;
        // A word is cut where a visual row ends.
        for (qsizetype piece = k; piece < end;) {
          // With 84 per row, a word at 80 to 90 becomes 80 to 84 on row 0 and 84 to 90 at the
          // start of row 1.
          const qsizetype row = piece / perRow;
          const qsizetype pieceEnd = std::min(end, (row + 1) * perRow);
          const qsizetype col = piece - row * perRow;
          if (col < kColumns) {
            // Each character is 0.8 px wide after a 4 px margin, a tab counting as one. Bars are
            // 1.6 px of the 2 px row, which leaves a gap between rows.
            const double x = 4 + 0.8 * double(col);
            const double right = 4 + 0.8 * double(std::min<qsizetype>(col + (pieceEnd - piece), kColumns));
            p.fillRect(QRectF(x, y + 2.0 * double(row), right - x, 1.6), paint);
          }
          piece = pieceEnd;
        }
        k = end;
      }
    };
    qsizetype pos = 0;
    const QList<LineColorRun> runs = colorsOf(i);
    // A line cut by the band's edge is partly as it was: it says nothing of its colours.
    if (y >= top && lineBottom(i) <= bottom)
      drawnLines_.insert(i, lineKey(text, runs));
    else
      drawnLines_.remove(i);
    for (const LineColorRun& run : runs) {
      // Text that no run covers is drawn in the foreground colour. Positions are clamped to n so
      // that drawRange does not index past the text.
      if (run.start > pos) drawRange(pos, std::min(run.start, n), foreground);
      drawRange(std::min(run.start, n), std::min(run.end, n), run.color);
      pos = std::max(pos, run.end);
    }
    if (pos < n) drawRange(pos, n, foreground);
  }
  p.restore();
}

// Brings picture_ up to date with the least drawing. The steps depend on their order: edit bands
// are placed by the old scroll position, then the pixels are moved, then caret bands are placed by
// the new one.
void Minimap::refreshPicture(const MinimapGeometry& g) {
  const qreal dpr = devicePixelRatioF();
  const QSize pixels = (QSizeF(size()) * dpr).toSize();
  // Whole device pixels, so that a scrolled picture can be moved without resampling.
  const double scrollTop = std::round(g.scrollTop() * dpr) / dpr;
  const quint64 revision = controller_->revision();
  if (picture_.size() != pixels || picture_.devicePixelRatio() != dpr) {
    picture_ = QImage(pixels, QImage::Format_RGB32);
    picture_.setDevicePixelRatio(dpr);
    pictureStale_ = true;
  }
  std::vector<std::pair<double, double>> bands;  // rows to draw again, in widget px
  const double h = height();
  if (controller_->tokenizer() != pictureTokenizer_ || !(controller_->theme() == pictureTheme_))
    pictureStale_ = true;
  bool recoloured = false;  // lines below the edit may have changed colour
  if (!pictureStale_ && revision != pictureRevision_) {
    // The gathered edits are usable when they lead exactly from the picture's revision to the
    // current one; any other change redraws everything.
    if (editedLines_ && editedFrom_ == pictureRevision_ && editedRevision_ == revision) {
      bands.emplace_back(lineTop(g, pictureScrollTop_, editedLines_->first),
                         lineTop(g, pictureScrollTop_, editedLines_->second + 1));
      recoloured = true;
    } else {
      pictureStale_ = true;
    }
  }
  if (!pictureStale_ && scrollTop != pictureScrollTop_) {
    const double delta = scrollTop - pictureScrollTop_;
    const int shift = static_cast<int>(std::lround(delta * dpr));
    // Edit bands were computed for the old scroll position and would be wrong after a move, so an
    // edit together with a scroll redraws everything.
    if (std::abs(shift) >= pixels.height() || !bands.empty()) {
      pictureStale_ = true;
    } else {
      const qsizetype stride = picture_.bytesPerLine();
      uchar* bits = picture_.bits();
      // Only the uncovered strip needs drawing, plus 1 px of overlap at the seam. Scrolling down
      // by 3 px at ratio 2 moves the image up 6 pixel rows and redraws the last 4 px. memmove is
      // needed because source and target overlap.
      const int keep = pixels.height() - std::abs(shift);
      if (shift > 0)
        std::memmove(bits, bits + shift * stride, size_t(keep) * size_t(stride));
      else
        std::memmove(bits - shift * stride, bits, size_t(keep) * size_t(stride));
      bands.emplace_back(shift > 0 ? h - delta - 1 : 0, shift > 0 ? h : -delta + 1);
    }
  }
  if (!pictureStale_ && caretLine_ != pictureCaretLine_) {
    // The old line has to lose its highlight as the new one gains it. The old line may no longer
    // exist after an edit.
    for (int line : {pictureCaretLine_, caretLine_})
      if (line >= 1 && line <= controller_->lineCount())
        bands.emplace_back(lineTop(g, scrollTop, line - 1), lineTop(g, scrollTop, line));
  }
  // The painter is opened only here, once the image has been replaced or its bytes moved.
  QPainter p(&picture_);
  const auto draw = [&](double top, double bottom) {
    // Band edges fall on whole pixels, as the rows' bars do not.
    const double a = std::clamp(std::floor(top * dpr) / dpr, 0.0, h);
    const double b = std::clamp(std::ceil(bottom * dpr) / dpr, 0.0, h);
    if (b > a) drawLines(p, g, scrollTop, a, b);
  };
  if (pictureStale_) {
    // The queues are emptied before drawing, not after, because drawLines fills them again through
    // colorsOf.
    drawnLines_.clear();
    uncoloured_.clear();
    recoloured_.clear();
    drawLines(p, g, scrollTop, 0, h);
  } else {
    // The lines below the edit whose colours it changed, down to the first drawn before it in
    // the colours it has now: judged against the picture as it stands, before any row of this
    // refresh is drawn again.
    std::vector<qsizetype> below;
    if (recoloured) {
      const qsizetype lines = controller_->lineCount();
      for (qsizetype i = editedLines_->second + 1; i < lines; ++i) {
        if (lineTop(g, scrollTop, i) >= h) break;
        // A row drawn plain while its colours were pending says nothing of the rows after it.
        const auto it = drawnLines_.constFind(i);
        // Once a line is reached whose recorded look equals its current one, the scan stops. Lines
        // not drawn before or not yet tokenized do not stop it; they are redrawn, and colorsOf
        // queues those still without tokens.
        if (it != drawnLines_.constEnd() && controller_->lineTokensReady(i) &&
            *it == lineKey(controller_->lineText(i), colorsOf(i)))
          break;
        below.push_back(i);
      }
    }
    for (const auto& [top, bottom] : bands) draw(top, bottom);
    // Taking the list with exchange leaves recoloured_ empty for the next slice of colouring.
    for (const std::vector<qsizetype>& some : {std::exchange(recoloured_, {}), below}) {
      for (const qsizetype line : some) {
        if (line >= controller_->lineCount()) continue;
        const double top = lineTop(g, scrollTop, line);
        draw(top, top + 2.0 * rows_->rowsOf(line));
      }
    }
  }
  // Records what the picture now shows. The next refresh compares against these values, so
  // anything new that affects the drawing needs its own record here or has to set pictureStale_.
  pictureStale_ = false;
  pictureTokenizer_ = controller_->tokenizer();
  pictureTheme_ = controller_->theme();
  pictureScrollTop_ = scrollTop;
  pictureRevision_ = revision;
  pictureCaretLine_ = caretLine_;
  editedLines_.reset();
}

void Minimap::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  p.setClipRect(rect());
  const auto g = geometryNow();
  if (!g || !controller_) {
    p.fillRect(rect(), editorBackground(colors_));
    p.fillRect(QRectF(0, 0, 1, height()), faded(QColor::fromRgba(colors_.muted()), 0.12));
    return;
  }
  refreshPicture(*g);
  const QRect exposed = e->rect();
  // The source rectangle is in image pixels: at ratio 2, an exposed area at y 100 and 50 high is
  // read from y 200, 100 high.
  p.drawImage(exposed, picture_,
              QRectF(QPointF(exposed.topLeft()) * picture_.devicePixelRatio(),
                     QSizeF(exposed.size()) * picture_.devicePixelRatio()));
  const double s = g->scale();
  const CodeController& c = *controller_;
  const double w = width();
  // The rounded position the picture was drawn at, not g->scrollTop(), so that the marks line up
  // with the bars.
  const double scrollTop = pictureScrollTop_;
  const auto top = [&](qsizetype line) { return 4 * s - scrollTop + 2.0 * double(rows_->rowsBefore(line)); };
  const auto bottom = [&](qsizetype line) { return top(line) + 2.0 * rows_->rowsOf(line); };

  if (!c.matches().isEmpty() || !c.diagnostics().isEmpty()) {
    const auto band = [&](qsizetype offset) {
      // A diagnostic's offset may lie outside the current text, so it is clamped before the
      // lookup. Matches and diagnostics mark the line of their start alone.
      const qsizetype line = c.lineAt(std::clamp<qsizetype>(offset, 0, c.length()));
      const double y = top(line);
      return std::pair{y, std::max(2.0, bottom(line) - y)};
    };
    for (const TextRange& m : c.matches()) {
      if (m.start < 0 || m.end < 0) continue;
      const auto [y, bh] = band(m.start);
      p.fillRect(QRectF(1, y, w - 1, bh), QColor::fromRgba(CodeController::kMatchColor));
    }
    for (const EditorDiagnostic& d : c.diagnostics()) {
      const auto [y, bh] = band(d.start);
      p.fillRect(QRectF(w - 4, y, 4, bh), d.color);
    }
  }

  if (sliderShown()) {
    p.fillRect(QRectF(1, g->sliderTop(), w - 1, g->sliderHeight()),
               faded(QColor::fromRgba(colors_.text()), dragging_ ? 0.22 : 0.14));
  }
}

// Colours of a line's tokens, or one plain run when there are none yet. Calling it has a side
// effect: a line that is not ready is queued and the timer started, so drawing a line is what
// requests its colours.
QList<LineColorRun> Minimap::colorsOf(qsizetype line) {
  CodeController& c = *controller_;
  const QColor foreground = c.theme().foreground();
  const qsizetype length = c.lineText(line).size();
  if (!c.tokenized()) return {{0, length, foreground}};
  if (!c.lineTokensReady(line)) {
    uncoloured_.push_back(line);
    if (!colourTimer_.isActive()) colourTimer_.start();
    return {{0, length, foreground}};
  }
  // Both caches hold colours resolved from one theme and are dropped when it changes.
  if (!(c.theme() == stylesTheme_)) {
    styles_.clear();
    scopeColors_.clear();
    stylesTheme_ = c.theme();
    styleBase_.setForeground(foreground);
  }
  // Bounds the cache by clearing it whole; the entries are worked out again as they are needed.
  if (scopeColors_.size() > 20000) scopeColors_.clear();
  QList<LineColorRun> runs;
  for (const Token& token : c.lineTokens(line)) {
    if (token.start >= token.end) continue;
    auto known = scopeColors_.find(token.scopes);
    if (known == scopeColors_.end()) {
      const SyntaxStyle style = c.theme().styleFor(token.scopes.toList(), styleBase_, styles_);
      known = scopeColors_
                  .emplace(token.scopes, style->hasProperty(QTextFormat::ForegroundBrush)
                                             ? style->foreground().color()
                                             : foreground)
                  .first;
    }
    runs.append(LineColorRun{token.start, std::min(length, token.end), known->second});
  }
  return runs;
}

void Minimap::mousePressEvent(QMouseEvent* e) {
  // buttons() holds all buttons now down, so a press while another button is held starts no drag.
  if (e->buttons() != Qt::LeftButton) return;
  const auto g = geometryNow();
  if (!g) return;
  const double y = e->position().y();
  if (!(y >= g->sliderTop() && y <= g->sliderTop() + g->sliderHeight())) jump(g->offsetFor(y));
  dragging_ = true;
  dragStartY_ = y;
  // Read after the jump, so that a drag begun outside the slider continues from where the jump
  // landed.
  dragStartOffset_ = scroll_->value();
  update();
}

void Minimap::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_) return;
  const auto g = geometryNow();
  if (!g) return;
  // Measured from the start of the drag rather than from the last move, so rounding in jump does
  // not add up.
  jump(dragStartOffset_ + (e->position().y() - dragStartY_) * g->dragFactor());
}

void Minimap::mouseReleaseEvent(QMouseEvent*) {
  if (!dragging_) return;
  dragging_ = false;
  update();
}

void Minimap::wheelEvent(QWheelEvent* e) {
  // Pixel deltas where the device gives them; a notch of a wheel is 120 units for 3 rows.
  const double dy =
      !e->pixelDelta().isNull() ? -e->pixelDelta().y() : -e->angleDelta().y() / 120.0 * 3 * rowHeight_;
  // One notch up, 120 units, at a row height of 22 gives -66; jump keeps the result within the
  // scroll range.
  jump(scroll_->value() + dy);
  e->accept();
}

void Minimap::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void Minimap::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}
