/*
 * Draws a scaled-down picture of the document and turns mouse input on it into scroll values. The
 * scroll bar holds the position: jump() writes to it, and its valueChanged signal brings the
 * repaint. Painting, pressing and dragging each build a fresh MinimapGeometry from the scroll bar
 * and the last setFrame() call, and stop early while the viewport is not positive. Painting goes
 * from back to front: background, caret line, words, matches and diagnostics, then the translucent
 * slider.
 */
#include "editor_view/minimap.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "grammar/textmate.h"
#include "l10n/l10n.h"

QColor editorBackground(const TarnColors& colors) {
  // A clear editor colour lets a glass window show through, but the rows are painted opaque.
  const QRgb top = colors.editor();
  const QRgb base = tarn_fallback::editor(colors.dark());
  const double a = qAlpha(top) / 255.0;
  // Blends one channel by the top colour's alpha: 200 at alpha 128 over 100 gives 150.
  const auto mix = [a](int t, int b) { return static_cast<int>(std::lround(t * a + b * (1 - a))); };
  return QColor(mix(qRed(top), qRed(base)), mix(qGreen(top), qGreen(base)), mix(qBlue(top), qBlue(base)));
}

// Content taller than the widget scrolls in proportion to the editor, so both reach their ends
// together: 1000 pixels of content in a height of 400, halfway down, give 300. Content that fits
// stays at 0.
double MinimapGeometry::scrollTop() const {
  const double over = contentHeight() - height;
  return over > 0 && maxExtent > 0 ? offset / maxExtent * over : 0;
}

double MinimapGeometry::sliderHeight() const { return std::min(height, viewport * scale()); }

// How far the editor scrolls for one pixel of dragging. With overflowing content the slider's free
// travel has to cover the whole extent: height 400, slider 50 and extent 7000 give 20. A slider
// with no room to move gives 0, so dragging does nothing.
double MinimapGeometry::dragFactor() const {
  if (contentHeight() > height) {
    const double room = height - sliderHeight();
    return room > 0 ? maxExtent / room : 0;
  }
  return 1 / scale();
}

// Centres the viewport on the point at `y`, hence the half viewport taken off. The inner max keeps
// the upper bound from dropping below the lower one, which std::clamp does not allow.
double MinimapGeometry::offsetFor(double y) const {
  return std::clamp((y + scrollTop()) / scale() - viewport / 2, 0.0, std::max(0.0, maxExtent));
}

Minimap::Minimap(CodeController* controller, QScrollBar* scroll, QWidget* parent)
    : QWidget(parent), controller_(controller), scroll_(scroll) {
  setAccessibleName(AppLocalizations::current().minimap());
  setMouseTracking(true);
  setFixedWidth(kWidth);
  // Qt no longer clears the widget before a paint, so paintEvent has to fill all of it with an
  // opaque colour.
  setAttribute(Qt::WA_OpaquePaintEvent);
  connect(scroll_, &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
  if (controller_) connect(controller_, &CodeController::changed, this, qOverload<>(&QWidget::update));
}

void Minimap::setController(CodeController* controller) {
  // Without this the old controller would go on repainting the widget, and setting the same one
  // twice would connect it twice.
  if (controller_) disconnect(controller_, nullptr, this, nullptr);
  controller_ = controller;
  if (controller_) connect(controller_, &CodeController::changed, this, qOverload<>(&QWidget::update));
  update();
}

void Minimap::setFrame(const TarnColors& colors, double rowHeight, const RowMap& rows, int caretLine,
                       double viewport) {
  colors_ = colors;
  // Kept above zero so that a wheel notch, counted in rows, still moves the view.
  rowHeight_ = rowHeight > 0 ? rowHeight : 1;
  rows_ = rows;
  caretLine_ = caretLine;
  viewport_ = viewport;
  update();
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

void Minimap::jump(double offset) {
  // Clamped before the conversion to int, so a far drag cannot overflow it.
  scroll_->setValue(static_cast<int>(std::lround(std::clamp(offset, 0.0, double(scroll_->maximum())))));
}

namespace {

QColor faded(QColor c, double factor) {
  c.setAlphaF(c.alphaF() * factor);
  return c;
}

}  // namespace

void Minimap::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setClipRect(rect());
  p.fillRect(rect(), editorBackground(colors_));
  p.fillRect(QRectF(0, 0, 1, height()), faded(QColor::fromRgba(colors_.muted()), 0.12));
  const auto g = geometryNow();
  if (!g || !controller_) return;
  const double s = g->scale();
  const CodeController& c = *controller_;
  const qsizetype lines = c.lineCount();
  const double w = width();
  // A visual row is 2 pixels high, below a scaled gap of 4: a line with 10 rows before it starts
  // 20 pixels under the first line.
  const auto lineTop = [&](qsizetype line) {
    return 4 * s - g->scrollTop() + 2.0 * double(rows_.rowsBefore(line));
  };
  const auto lineBottom = [&](qsizetype line) { return lineTop(line) + 2.0 * rows_.rowsOf(line); };

  // The caret line counts from 1 and lineTop() from 0; a caret outside the document draws no band.
  if (caretLine_ >= 1 && caretLine_ <= lines) {
    const double top = lineTop(caretLine_ - 1);
    p.fillRect(QRectF(1, top, w - 1, lineBottom(caretLine_ - 1) - top),
               faded(QColor::fromRgba(colors_.accent()), 0.25));
  }

  const QColor foreground = colors_.syntax().foreground();
  // The first line whose bottom is below the top edge.
  qsizetype first = rows_.lineOfRow(static_cast<qint64>(std::floor((g->scrollTop() - 4 * s) / 2)));
  // At scroll position 0 the gap above the first line makes the row negative, so the result is
  // clamped. The inner max keeps the range valid for a document without lines.
  first = std::clamp<qsizetype>(first, 0, std::max<qsizetype>(lines - 1, 0));
  for (qsizetype i = first; i < lines; ++i) {
    const double top = lineTop(i);
    if (top > height()) break;
    if (lineBottom(i) < 0) continue;
    const QString& text = c.lineText(i);
    const qsizetype n = text.size();
    if (n == 0 || text.trimmed().isEmpty()) continue;
    const int r = rows_.rowsOf(i);
    // A wrapped line is spread evenly over its rows, rounded up: 250 characters on 3 rows give 84,
    // 84 and 82.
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
          const qsizetype row = piece / perRow;
          // With 84 characters to a row, a word at 80 to 90 becomes 80 to 84 on row 0 and 84 to 90
          // at the start of row 1.
          const qsizetype pieceEnd = std::min(end, (row + 1) * perRow);
          const qsizetype col = piece - row * perRow;
          if (col < kColumns) {
            const double x = 4 + 0.8 * double(col);
            const double right = 4 + 0.8 * double(std::min<qsizetype>(col + (pieceEnd - piece), kColumns));
            p.fillRect(QRectF(x, top + 2.0 * double(row), right - x, 1.6), paint);
          }
          piece = pieceEnd;
        }
        k = end;
      }
    };
    // The first character not yet covered by a run. Gaps before it are drawn in the foreground
    // colour, and taking the larger end keeps it from moving back when runs overlap.
    qsizetype pos = 0;
    {
      for (const LineColorRun& run : colorsOf(i)) {
        if (run.start > pos) drawRange(pos, std::min(run.start, n), foreground);
        drawRange(std::min(run.start, n), std::min(run.end, n), run.color);
        pos = std::max(pos, run.end);
      }
    }
    if (pos < n) drawRange(pos, n, foreground);
  }

  if (!c.matches().isEmpty() || !c.diagnostics().isEmpty()) {
    const auto band = [&](qsizetype offset) {
      const qsizetype line = c.lineAt(std::clamp<qsizetype>(offset, 0, c.length()));
      const double top = lineTop(line);
      // At least 2 pixels high, so a mark stays visible.
      return std::pair{top, std::max(2.0, lineBottom(line) - top)};
    };
    for (const TextRange& m : c.matches()) {
      if (m.start < 0 || m.end < 0) continue;
      const auto [top, h] = band(m.start);
      p.fillRect(QRectF(1, top, w - 1, h), QColor::fromRgba(CodeController::kMatchColor));
    }
    for (const EditorDiagnostic& d : c.diagnostics()) {
      const auto [top, h] = band(d.start);
      p.fillRect(QRectF(w - 4, top, 4, h), d.color);
    }
  }

  if (sliderShown()) {
    p.fillRect(QRectF(1, g->sliderTop(), w - 1, g->sliderHeight()),
               faded(QColor::fromRgba(colors_.text()), dragging_ ? 0.22 : 0.14));
  }
}

QList<LineColorRun> Minimap::colorsOf(qsizetype line) {
  CodeController& c = *controller_;
  const QColor foreground = c.theme().foreground();
  const qsizetype length = c.lineText(line).size();
  if (!c.tokenizer() || c.length() > CodeController::kMaxTokenizedLength) return {{0, length, foreground}};
  // styles_ is passed to styleFor() from line to line and belongs to one theme, so a new theme
  // empties it and renews the base colour.
  if (!(c.theme() == stylesTheme_)) {
    styles_.clear();
    stylesTheme_ = c.theme();
    styleBase_.setForeground(foreground);
  }
  QList<LineColorRun> runs;
  for (const Token& token : c.lineTokens(line)) {
    if (token.start >= token.end) continue;
    const SyntaxStyle style = c.theme().styleFor(token.scopes.toList(), styleBase_, styles_);
    const QColor color =
        style->hasProperty(QTextFormat::ForegroundBrush) ? style->foreground().color() : foreground;
    runs.append(LineColorRun{token.start, std::min(length, token.end), color});
  }
  return runs;
}

void Minimap::mousePressEvent(QMouseEvent* e) {
  // buttons() holds all the buttons now down, so a left press with another button held is ignored
  // too.
  if (e->buttons() != Qt::LeftButton) return;
  const auto g = geometryNow();
  if (!g) return;
  const double y = e->position().y();
  if (!(y >= g->sliderTop() && y <= g->sliderTop() + g->sliderHeight())) jump(g->offsetFor(y));
  dragging_ = true;
  dragStartY_ = y;
  // Read after the jump, so a drag that began outside the slider goes on from the new position.
  dragStartOffset_ = scroll_->value();
  // A press on the slider leaves the scroll value alone and brings no signal, so the darker shade
  // needs its own repaint.
  update();
}

void Minimap::mouseMoveEvent(QMouseEvent* e) {
  // Mouse tracking also delivers moves with no button down.
  if (!dragging_) return;
  const auto g = geometryNow();
  if (!g) return;
  // Measured from the press and not from the last move, so the rounding in jump() does not add up.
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
  // Qt's deltas are positive for scrolling up, hence the minus signs above: with rows of 20, a
  // notch of -120 adds 60.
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
