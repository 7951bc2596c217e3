#include "ui/markdown_preview/md_preview.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QFontMetricsF>
#include <QTextBoundaryFinder>
#include <QWheelEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>

#include "asynckit/async.h"
#include "editor/code_controller.h"
#include "ui/editor/line_metrics.h"
#include "grammar/highlight.h"
#include "l10n/l10n.h"
#include "markdown/md_edit.h"
#include "markdown/md_text.h"
#include "ui/markdown_preview/md_live.h"
#include "ui/markdown_preview/md_table_editor.h"
#include "ui/kit/menus.h"

namespace {

constexpr int kImageProperty = QTextFormat::UserProperty + 7;

QColor alpha(QRgb rgb, double a) {
  QColor c = QColor::fromRgba(rgb);
  c.setAlphaF(a);
  return c;
}

// `top` blended over `bottom`, as the raster engine would draw it.
QColor over(const QColor& top, QRgb bottom) {
  const QColor b = QColor::fromRgba(bottom);
  const double a = top.alphaF(), out = a + b.alphaF() * (1 - a);
  if (out <= 0) return Qt::transparent;
  const auto mix = [&](double t, double u) { return (t * a + u * b.alphaF() * (1 - a)) / out; };
  return QColor::fromRgbF(float(mix(top.redF(), b.redF())), float(mix(top.greenF(), b.greenF())),
                          float(mix(top.blueF(), b.blueF())), float(out));
}

QColor boxFill(bool dark) { return QColor::fromRgba(dark ? 0x14FFFFFF : 0x0A1E2227); }

struct TextItem {
  std::shared_ptr<QTextLayout> layout;
  QPointF origin;
  QList<MdLinkSpan> links;
  double clipWidth = -1;
  // Inside the block's sideways-scrolling area (a code body, a table).
  bool slides = false;
  // What the layout was made for, so that laying the block out again can take it back.
  double height = 0;
  double lineWidth = 0;
  Qt::Alignment align = Qt::AlignLeft;
  bool wrap = true;
  // Whether a format of it reserves room for an image.
  bool images = false;
};

struct Op {
  enum Kind { fill, stroke, hline, bullet, task, copy, bar } kind = fill;
  QRectF rect;
  QColor color;
  double radius = 0;
  int depth = 0;
  bool checked = false;
  int offset = -1;
  QString text;
  bool slides = false;
};

}  // namespace

struct MdLaid {
  double width = -1;
  double height = 0;
  QList<TextItem> texts;
  QList<Op> ops;
  // What scrolls sideways when wider than the page: its box and its content's width.
  QRectF slideBox;
  double slideWidth = 0;
  // A table's cells, row by row from the header, before any sideways scroll.
  QList<QRectF> cells;
  int cellColumns = 0;
  // A long table lays out only its rows near the viewport: the number of its first laid-out
  // text among all its cells' texts, and the row of its first laid-out cell.
  int itemBase = 0;
  int cellRowBase = 0;
  // Texts shaped anew in this layout.
  qint64 made = 0;
  // While the block is laid out again: the texts of its last layout, in their order.
  QList<TextItem> previous;
  qsizetype previousAt = 0;
};

namespace {

// A paragraph or heading past this many characters shows that many and a marker: no one
// reads one of a hundred thousand, and shaping it whole at every keystroke held the window.
constexpr qsizetype kShownParagraphChars = 20000;

MdInlineSpan shownPart(MdInlineSpan span) {
  const qsizetype n = shownLength(span.text, kShownParagraphChars);
  if (n == span.text.size()) return span;
  span.text.truncate(n);
  span.text += QStringLiteral(" \u2026");
  QList<QTextLayout::FormatRange> formats;
  for (QTextLayout::FormatRange f : span.formats) {
    if (f.start >= n) continue;
    f.length = int(std::min<qsizetype>(f.length, n - f.start));
    formats.append(f);
  }
  span.formats = std::move(formats);
  span.links.removeIf([n](const MdLinkSpan& link) { return link.start >= n; });
  for (MdLinkSpan& link : span.links) link.end = int(std::min<qsizetype>(link.end, n));
  return span;
}

// Lays a span out in [x, x + width) from y down; returns its height.
double layText(MdLaid& laid, const MdInlineSpan& span, double x, double y, double width,
               Qt::Alignment align = Qt::AlignLeft, bool wrap = true) {
  // A text that did not change since the block's last layout keeps its shaped layout: a
  // keystroke in one item of a list or one cell of a table shapes that text alone. Texts come
  // in the same order, so only the next few of the last layout are looked at.
  for (qsizetype k = laid.previousAt; k < std::min(laid.previous.size(), laid.previousAt + 4); ++k) {
    TextItem& old = laid.previous[k];
    if (!old.layout || old.lineWidth != width || old.wrap != wrap || old.align != align ||
        old.layout->text() != span.text || old.layout->font() != span.base.font || old.layout->formats() != span.formats)
      continue;
    TextItem item = old;
    item.origin = QPointF(x, y);
    item.links = span.links;
    item.clipWidth = wrap ? -1 : width;
    item.slides = false;
    laid.previousAt = k + 1;
    laid.texts.append(std::move(item));
    return laid.texts.last().height;
  }
  auto layout = std::make_shared<QTextLayout>(span.text, span.base.font);
  ++laid.made;
  // The shaped glyphs stay with the layout, so painting it does not shape the text again.
  layout->setCacheEnabled(true);
  QTextOption option(align);
  option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
  layout->setTextOption(option);
  layout->setFormats(span.formats);
  const double rowHeight = span.base.size * span.base.lineHeight;
  double top = 0;
  layout->beginLayout();
  for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
    line.setLineWidth(wrap ? std::max(1.0, width) : 1e6);
    const double h = std::max(rowHeight, line.height());
    line.setPosition(QPointF(0, top + (h - line.height()) / 2));
    top += h;
  }
  layout->endLayout();
  if (span.text.isEmpty()) top = rowHeight;
  const bool images = std::any_of(span.formats.begin(), span.formats.end(), [](const QTextLayout::FormatRange& f) {
    return f.format.hasProperty(kImageProperty);
  });
  laid.texts.append({layout, QPointF(x, y), span.links, wrap ? -1 : width, false, top, width, align, wrap, images});
  return top;
}

// The width of a span laid out on one line, or with every word on a line of its own (the
// widest word).
double naturalWidth(const MdInlineSpan& span, bool wordByWord) {
  QTextLayout layout(span.text, span.base.font);
  QTextOption option;
  option.setWrapMode(wordByWord ? QTextOption::WordWrap : QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.setFormats(span.formats);
  double widest = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(wordByWord ? 1 : 1e6);
    widest = std::max(widest, line.naturalTextWidth());
  }
  layout.endLayout();
  return widest;
}

// Both widths of naturalWidth, cheaper for a span in its base font alone (a table's cells,
// mostly): its advance, and that of its widest stretch between two places where a line may
// break.
std::pair<double, double> naturalWidths(const MdInlineSpan& span) {
  const bool plain = span.formats.size() == 1 && span.formats[0].start == 0 &&
                     span.formats[0].length == span.text.size() && span.formats[0].format.font() == span.base.font;
  if (!plain || span.text.size() > 256) return {naturalWidth(span, false), naturalWidth(span, true)};
  const QFontMetricsF metrics(span.base.font);
  const double whole = metrics.horizontalAdvance(span.text);
  double widest = 0;
  QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, span.text);
  qsizetype from = 0;
  for (qsizetype at = breaks.toNextBoundary(); at > 0; at = breaks.toNextBoundary()) {
    // The blanks before a break hang past the line's end.
    qsizetype end = at;
    while (end > from && span.text[end - 1].isSpace()) --end;
    if (from == 0 && end == span.text.size()) return {whole, whole};
    if (end > from) widest = std::max(widest, metrics.horizontalAdvance(QStringView(span.text).mid(from, end - from).toString()));
    from = at;
  }
  return {whole, std::min(whole, widest)};
}

void flatten(const StyledSpan& span, const QTextCharFormat& base, QString& text,
             QList<QTextLayout::FormatRange>& formats) {
  if (!span.text.isEmpty()) {
    formats.append({int(text.size()), int(span.text.size()), span.style ? *span.style : base});
    text += span.text;
  }
  for (const StyledSpan& child : span.children) flatten(child, span.style ? *span.style : base, text, formats);
}

}  // namespace

// One block's view: it lays its block out for its width and paints what it laid out.
class MdBlockView : public QWidget {
 public:
  MdBlockView(MarkdownPreview* preview, int index, QWidget* parent)
      : QWidget(parent), preview_(preview), index_(index) {
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
  }
  // The view shows the preview's block at its index; the index moves when blocks above it are
  // added or removed, and a block that keeps its look keeps its layout.
  const MdBlock& block() const { return preview_->blocks_[index_]; }
  int index() const { return index_; }
  void setIndex(int index) { index_ = index; }
  void invalidate() {
    laid_.width = -1;
    rows_.stale = true;
  }
  // Colours, fonts or images changed: a long table's kept row layouts and measures go too.
  void restyle() {
    invalidate();
    rows_.widths.clear();
    rows_.laid.clear();
    rows_.previous.clear();
    rows_.natural[0].clear();
    rows_.natural[1].clear();
    rows_.bodyLeast.clear();
  }
  double gap() const { return preview_->params_.compact ? 8 : 14; }

  // A table past this many rows lays out only the rows near the viewport; the others stand at
  // a height guessed from their text (kept once measured), so opening or typing in a table of
  // tens of thousands of rows shapes a few screens of cells.
  static constexpr qsizetype kRowsLaidWhole = 200;
  // A long table's columns are measured on its first rows and its longest lines.
  static constexpr qsizetype kSampledRows = 32;
  static constexpr qsizetype kLongestRows = 16;
  bool windowed() const {
    const MdBlock& b = block();
    return b.kind == MdBlockKind::table && b.rows.size() > kRowsLaidWhole && !b.header.isEmpty();
  }
  // Whether the laid-out rows cover [from, to) of the view (its own y) for this width.
  bool covers(double width, double from, double to) const {
    if (laid_.width != width || rows_.stale || rows_.tops.isEmpty()) return false;
    const double height = rows_.tops.last();
    return rows_.tops[rows_.first] <= std::max(0.0, from) && rows_.tops[rows_.last] >= std::min(height, to);
  }
  // The stretch of the view to lay out rows in, and where the viewport's top is in the view;
  // half a screen more on each side, so scrolling a little lays out nothing.
  void setRowWindow(double from, double to, double viewTop) {
    const double pad = std::max(0.0, (to - from) / 6);
    rows_.from = from - pad;
    rows_.to = to + pad;
    rows_.viewTop = viewTop;
    laid_.width = -1;
  }
  // What the rows above the viewport that were measured in the last layout grew by.
  double grewAbove() const { return rows_.grewAbove; }
  const MdLaid& laid(double width) {
    if (laid_.width != width) {
      QList<TextItem> previous = std::move(laid_.texts);
      laid_ = MdLaid();
      laid_.width = width;
      laid_.previous = std::move(previous);
      laid_.height = lay(block(), 0, 0, width, false);
      laid_.previous.clear();
      preview_->layoutsMade_ += laid_.made;
    }
    return laid_;
  }
  // The first laid-out text of the block, where taps on paragraphs and headings land.
  const TextItem* firstText() { return laid(width()).texts.isEmpty() ? nullptr : &laid_.texts.first(); }
  bool copied() const { return copied_; }
  // How far the block's code or table is scrolled sideways.
  double slide() const { return slide_; }

  // The offset of the rendered character nearest a point, in the first text.
  // The (row, column) of the table cell under the point, the header being row 0.
  std::optional<std::pair<int, int>> cellAt(QPointF point) {
    const MdLaid& l = laid(width());
    if (l.cellColumns <= 0) return std::nullopt;
    const QPointF at = l.slideWidth > 0 ? point + QPointF(slide_, 0) : point;
    for (int i = 0; i < l.cells.size(); ++i)
      if (l.cells[i].contains(at)) return std::pair(l.cellRowBase + i / l.cellColumns, i % l.cellColumns);
    return std::nullopt;
  }

  std::optional<int> renderedAt(QPointF point) {
    const TextItem* item = firstText();
    if (!item) return std::nullopt;
    const QPointF local = point - item->origin;
    QTextLayout& l = *item->layout;
    for (int i = 0; i < l.lineCount(); ++i) {
      const QTextLine line = l.lineAt(i);
      if (local.y() < line.y() + line.height() || i == l.lineCount() - 1)
        return line.xToCursor(local.x());
    }
    return std::nullopt;
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const MdLaid& l = laid(width());
    for (const Op& op : l.ops) {
      if (!op.slides) {
        if (op.kind == Op::bar || op.kind == Op::hline)
          fillStrips(p, op.rect.intersected(event->rect()), op.color);
        else
          paintOp(p, op);
        continue;
      }
      // A long table's lines run its whole height: only their part in the region is filled.
      const QRectF dirty = QRectF(event->rect()).translated(slide_, 0);
      if ((op.kind == Op::bar || op.kind == Op::hline) && !op.rect.intersects(dirty)) continue;
      p.save();
      p.setClipRect(l.slideBox);
      p.translate(-slide_, 0);
      if (op.kind == Op::bar || op.kind == Op::hline) {
        fillStrips(p, op.rect.intersected(dirty.adjusted(0, -1, 0, 1)), op.color);
      } else {
        paintOp(p, op);
      }
      p.restore();
    }
    // The texts that scroll sideways share one clip and shift: a long table's are hundreds.
    bool slid = false;
    for (int k = 0; k < int(l.texts.size()); ++k) {
      const TextItem& t = l.texts[k];
      // A long table's rows laid out around the viewport: those outside the region are skipped.
      if (t.layout->lineCount() > 0 &&
          !QRectF(t.origin.x() - (t.slides ? slide_ : 0), t.origin.y(), 1e6, t.height).intersects(event->rect()))
        continue;
      QList<QTextLayout::FormatRange> selected;
      if (const auto range = preview_->selectedIn(index_, l.itemBase + k, int(t.layout->text().size()))) {
        QTextCharFormat f;
        f.setBackground(QColor::fromRgba(preview_->params_.colors.selection()));
        selected.append({range->first, range->second - range->first, f});
      }
      if (t.slides != slid) {
        if (slid) {
          p.restore();
        } else {
          p.save();
          p.setClipRect(l.slideBox);
          p.translate(-slide_, 0);
        }
        slid = t.slides;
      }
      if (!t.slides) {
        p.save();
        if (t.clipWidth >= 0) p.setClipRect(QRectF(t.origin.x(), t.origin.y(), t.clipWidth, 1e6));
      }
      // Only the rows in the region to repaint: a keystroke repaints the changed row of a tall
      // paragraph, not all of them.
      const QRectF dirty = QRectF(event->rect()).translated(t.slides ? slide_ : 0, 0);
      t.layout->draw(&p, t.origin, selected, dirty);
      if (t.images) paintImages(p, t);
      if (!t.slides) p.restore();
    }
    if (slid) p.restore();
  }
 public:
  // The laid-out text and character nearest to a point of the view.
  std::pair<int, int> placeIn(QPointF point) {
    const MdLaid& l = laid(width());
    int best = -1;
    double distance = 1e18;
    for (int k = 0; k < l.texts.size(); ++k) {
      const TextItem& t = l.texts[k];
      const QPointF origin = t.origin - QPointF(t.slides ? slide_ : 0, 0);
      const QRectF box = t.layout->boundingRect().translated(origin);
      const double dy = point.y() < box.top() ? box.top() - point.y() : std::max(0.0, point.y() - box.bottom());
      const double dx = point.x() < box.left() ? box.left() - point.x() : std::max(0.0, point.x() - box.right());
      // Rows first: a point beside a line belongs to it before a text above or below.
      const double d = dy * 1e6 + dx;
      if (d < distance) {
        distance = d;
        best = k;
      }
    }
    if (best < 0) return {0, 0};
    const TextItem& t = l.texts[best];
    const QPointF local = point - (t.origin - QPointF(t.slides ? slide_ : 0, 0));
    const QTextLayout& layout = *t.layout;
    const int item = l.itemBase + best;
    for (int i = 0; i < layout.lineCount(); ++i) {
      const QTextLine line = layout.lineAt(i);
      if (local.y() < line.y()) return {item, line.textStart()};
      if (local.y() < line.y() + line.height() || i == layout.lineCount() - 1)
        return {item, line.xToCursor(local.x())};
    }
    return {item, 0};
  }
  int textCount() {
    if (windowed()) return int((block().rows.size() + 1) * block().header.size());
    return int(laid(width()).texts.size());
  }
  QString textOf(int item) {
    const MdLaid& l = laid(width());
    const int k = item - l.itemBase;
    if (k >= 0 && k < l.texts.size()) return l.texts[k].layout->text();
    if (!windowed() || item < 0 || item >= textCount()) return QString();
    // A cell not laid out: its rendered text from its source.
    const MdBlock& b = block();
    const int n = int(b.header.size()), row = item / n, col = item % n;
    // A copy of the whole table reads each row's cells in turn: the row is split once.
    if (row != textRow_ || !textRows_.isSharedWith(b.rows) || textHeader_ != b.header) {
      textRow_ = row;
      textRows_ = b.rows;
      textHeader_ = b.header;
      textCells_ = row == 0 ? b.header : b.rows[row - 1];
    }
    const MdStyles st = preview_->styles();
    return col < textCells_.size() ? inlineSpan(textCells_[col], st.body(), st, inlineOptions()).text : QString();
  }

 protected:

  void mouseMoveEvent(QMouseEvent* e) override {
    if (!preview_->params_.editable && (e->buttons() & Qt::LeftButton) && preview_->pressedAt_) {
      preview_->selectBetween(*preview_->pressedAt_, mapTo(preview_->column(), e->position()));
      return;
    }
    const Hit hit = hitAt(e->position());
    setCursor(hit.kind != Hit::none ? Qt::PointingHandCursor
              : preview_->params_.editable
                  ? (block().kind == MdBlockKind::rule ? Qt::PointingHandCursor : Qt::IBeamCursor)
                  : Qt::IBeamCursor);
  }
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    if (preview_->params_.editable || e->button() != Qt::LeftButton) return;
    preview_->pressedAt_ = mapTo(preview_->column(), e->position());
    preview_->clearSelection();
    preview_->setFocus(Qt::MouseFocusReason);
  }
  void wheelEvent(QWheelEvent* e) override {
    const MdLaid& l = laid(width());
    const double room = l.slideWidth - l.slideBox.width();
    QPoint delta = e->angleDelta();
    if (e->modifiers() & Qt::ShiftModifier && delta.x() == 0) delta = QPoint(delta.y(), 0);
    if (room <= 0 || delta.x() == 0 || !l.slideBox.contains(e->position())) {
      e->ignore();
      return;
    }
    slide_ = std::clamp(slide_ - delta.x() / 2.0, 0.0, room);
    update();
    e->accept();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) preview_->pressedAt_.reset();
    // The end of a drag that selected text is no tap on what lies under it.
    if (preview_->hasSelection()) return;
    if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
    const Hit hit = hitAt(e->position());
    QPointer<MarkdownPreview> preview = preview_;
    switch (hit.kind) {
      case Hit::link:
        preview_->openLink(hit.text);
        return;
      case Hit::task:
        preview_->toggleTask(hit.offset);
        return;
      case Hit::copy:
        copy(hit.text);
        return;
      case Hit::none:
        break;
    }
    if (!preview_->params_.editable) return;
    const int offset = preview_->sourceOffsetForTap(index_, e->position());
    emit preview_->editRequested(offset);
    if (preview) preview->editAt(offset);
  }
  bool event(QEvent* e) override {
    if (e->type() == QEvent::ToolTip) {
      auto* help = static_cast<QHelpEvent*>(e);
      if (hitAt(help->pos()).kind == Hit::copy) {
        const AppLocalizations& t = AppLocalizations::current();
        QToolTip::showText(help->globalPos(), copied_ ? t.copied() : t.copy(), this);
      } else {
        QToolTip::hideText();
      }
      return true;
    }
    return QWidget::event(e);
  }

 private:
  struct Hit {
    enum Kind { none, link, task, copy } kind = none;
    QString text;
    int offset = -1;
  };

  Hit hitAt(QPointF point) {
    const MdLaid& l = laid(width());
    const QPointF slid = point + QPointF(slide_, 0);
    for (const Op& op : l.ops) {
      if (op.slides) continue;
      if (op.kind == Op::task && op.offset >= 0 && op.rect.adjusted(-3, -3, 3, 3).contains(point))
        return {Hit::task, {}, op.offset};
      if (op.kind == Op::copy && op.rect.contains(point)) return {Hit::copy, op.text, -1};
    }
    for (const TextItem& t : l.texts) {
      if (t.links.isEmpty()) continue;
      if (t.slides && !l.slideBox.contains(point)) continue;
      const QPointF local = (t.slides ? slid : point) - t.origin;
      for (int i = 0; i < t.layout->lineCount(); ++i) {
        const QTextLine line = t.layout->lineAt(i);
        if (local.y() < line.y() || local.y() >= line.y() + line.height()) continue;
        if (local.x() < line.x() || local.x() > line.x() + line.naturalTextWidth()) continue;
        const int at = line.xToCursor(local.x(), QTextLine::CursorOnCharacter);
        for (const MdLinkSpan& link : t.links)
          if (at >= link.start && at < link.end) return {Hit::link, link.target, -1};
      }
    }
    return {};
  }

  void copy(const QString& text) {
    QGuiApplication::clipboard()->setText(text);
    copied_ = true;
    update();
    QPointer<MdBlockView> self = this;
    QTimer::singleShot(1400, this, [self] {
      if (!self) return;
      self->copied_ = false;
      self->update();
    });
  }

  void paintImages(QPainter& p, const TextItem& t) {
    const QList<QTextLayout::FormatRange> formats = t.layout->formats();
    for (const auto& range : formats) {
      if (!range.format.hasProperty(kImageProperty)) continue;
      const std::optional<QImage> image = preview_->imageFor(range.format.property(kImageProperty).toString());
      if (!image) continue;
      const QTextLine line = t.layout->lineForTextPosition(range.start);
      if (!line.isValid()) continue;
      const double x = line.cursorToX(range.start);
      const QSizeF size = QSizeF(image->size()).scaled(QSizeF(std::min<double>(image->width(), 600), 1e6), Qt::KeepAspectRatio);
      const QRectF box(t.origin.x() + x, t.origin.y() + line.y() + (line.height() - size.height()) / 2, size.width(),
                       size.height());
      p.drawImage(box, *image);
    }
  }

  // The raster engine hands a fill of a hundred rows or more to its thread pool, whose waking
  // costs far more than blending a bar a few pixels wide: 32 nested quotes' bars took 8 ms a frame.
  static void fillStrips(QPainter& p, const QRectF& rect, const QColor& color) {
    // Strips meet on whole rows, so an antialiased edge is never blended twice.
    constexpr double rows = 64;
    for (double top = rect.top(); top < rect.bottom();) {
      const double bottom = std::min(std::floor(top) + rows, rect.bottom());
      p.fillRect(QRectF(rect.left(), top, rect.width(), bottom - top), color);
      top = bottom;
    }
  }

  void paintOp(QPainter& p, const Op& op) {
    const TarnColors& c = preview_->params_.colors;
    switch (op.kind) {
      case Op::fill: {
        QPainterPath path;
        path.addRoundedRect(op.rect, op.radius, op.radius);
        p.fillPath(path, op.color);
        break;
      }
      case Op::stroke:
        p.setPen(QPen(op.color, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(op.rect.adjusted(0.5, 0.5, -0.5, -0.5), op.radius, op.radius);
        break;
      case Op::hline:
      case Op::bar:
        p.fillRect(op.rect, op.color);
        break;
      case Op::bullet: {
        const int kind = op.depth % 3;
        p.setPen(Qt::NoPen);
        p.setBrush(op.color);
        if (kind == 0) p.drawEllipse(op.rect);
        if (kind == 1) {
          p.setPen(QPen(op.color, 1.2));
          p.setBrush(Qt::NoBrush);
          p.drawEllipse(op.rect.adjusted(0.6, 0.6, -0.6, -0.6));
        }
        if (kind == 2) p.drawRect(op.rect);
        break;
      }
      case Op::task: {
        const QRectF box = op.rect.adjusted(0.7, 0.7, -0.7, -0.7);
        p.setPen(QPen(QColor::fromRgba(op.checked ? c.accent() : c.muted()), 1.4));
        p.setBrush(op.checked ? QBrush(alpha(c.accent(), 0.85)) : QBrush(Qt::NoBrush));
        p.drawRoundedRect(box, 4, 4);
        if (op.checked) {
          QPainterPath tick;
          const QRectF r = op.rect;
          tick.moveTo(r.left() + 3.8, r.center().y() + 0.2);
          tick.lineTo(r.left() + 6.4, r.bottom() - 4.2);
          tick.lineTo(r.right() - 3.6, r.top() + 4.4);
          p.setPen(QPen(QColor::fromRgba(c.dark() ? 0xFF15171B : 0xFFFFFFFF), 1.8, Qt::SolidLine, Qt::RoundCap,
                        Qt::RoundJoin));
          p.setBrush(Qt::NoBrush);
          p.drawPath(tick);
        }
        break;
      }
      case Op::copy: {
        const QColor color = QColor::fromRgba(copied_ ? c.success() : c.muted());
        const QRectF icon = op.rect.adjusted(5, 5, -5, -5);
        p.setPen(QPen(color, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        if (copied_) {
          QPainterPath tick;
          tick.moveTo(icon.left() + 1, icon.center().y());
          tick.lineTo(icon.left() + icon.width() * 0.4, icon.bottom() - 2);
          tick.lineTo(icon.right() - 1, icon.top() + 2);
          p.drawPath(tick);
        } else {
          p.drawRoundedRect(QRectF(icon.left() + 3, icon.top(), icon.width() - 3, icon.height() - 3), 2, 2);
          p.drawRoundedRect(QRectF(icon.left(), icon.top() + 3, icon.width() - 3, icon.height() - 3), 2, 2);
        }
        break;
      }
    }
  }

  MdInlineOptions inlineOptions() const {
    MdInlineOptions o;
    o.tappableLinks = bool(preview_->params_.onLink);
    o.codeLink = preview_->params_.codeLink;
    QPointer<MarkdownPreview> preview = preview_;
    o.image = [preview](const QString& src, const QString&) -> std::optional<QSizeF> {
      if (!preview) return std::nullopt;
      const std::optional<QImage> image = preview->imageFor(src);
      if (!image) return std::nullopt;
      return QSizeF(image->size()).scaled(QSizeF(std::min<double>(image->width(), 600), 1e6), Qt::KeepAspectRatio);
    };
    return o;
  }

  // Lays one block out at (x, y) in `width`; returns its height (without the gap below).
  double lay(const MdBlock& b, double x, double y, double width, bool nested) {
    const MdStyles st = preview_->styles();
    const TarnColors& c = st.colors;
    const bool dark = c.dark();
    const double r = std::clamp(c.roundness(), 0.0, 2.0) * 8;
    const QColor line = QColor::fromRgba(c.line());
    MdLaid& l = laid_;
    switch (b.kind) {
      case MdBlockKind::heading: {
        const double above = b.level <= 2 ? 8 : 6;
        const double h =
            layText(l, shownPart(inlineSpan(b.text, st.heading(b.level), st, inlineOptions())), x, y + above, width);
        if (b.level > 2) return above + h;
        l.ops.append({Op::hline, QRectF(x, y + above + h + 6 - 1, width, 1), line});
        return above + h + 6;
      }
      case MdBlockKind::paragraph:
        return layText(l, shownPart(inlineSpan(b.text, st.body(), st, inlineOptions())), x, y, width);
      case MdBlockKind::code: {
        MdTextStyle label = st.body();
        label.size = 11;
        label.lineHeight = 1.0;
        label.font.setPixelSize(11);
        label.color = QColor::fromRgba(c.muted());
        MdInlineSpan head;
        head.text = b.language;
        head.base = label;
        QTextCharFormat lf;
        lf.setForeground(label.color);
        head.formats.append({0, int(b.language.size()), lf});
        const int fillAt = int(l.ops.size());
        const double headerH = std::max(3 + 19.0 + 3, 0.0);
        layText(l, head, x + 14, y + 3 + (19 - 11) / 2.0, width - 14 - 4 - 23, Qt::AlignLeft, false);
        l.ops.append({Op::copy, QRectF(x + width - 4 - 23, y + (headerH - 23) / 2, 23, 23), {}, 6, 0, false, -1,
                      b.text});
        l.ops.append({Op::hline, QRectF(x, y + headerH - 1, width, 1), line});
        const MdTextStyle code = st.code();
        QTextCharFormat base;
        base.setFont(code.font);
        base.setForeground(code.color);
        std::shared_ptr<Grammar> grammar;
        if (!b.language.isEmpty() && preview_->params_.grammarFor) grammar = preview_->params_.grammarFor(b.language);
        const StyledSpan spans = highlightText(b.text, grammar, c.syntax(), base);
        MdInlineSpan body;
        body.base = code;
        flatten(spans, base, body.text, body.formats);
        body.text.replace(QLatin1Char('\n'), QChar(0x2028));
        const double bodyH = layText(l, body, x + 14, y + headerH + 10, width - 28, Qt::AlignLeft, false);
        l.texts.last().slides = true;
        l.texts.last().clipWidth = -1;
        l.slideBox = QRectF(x + 1, y + headerH, width - 2, bodyH + 22);
        double widest = 0;
        for (int i = 0; i < l.texts.last().layout->lineCount(); ++i)
          widest = std::max(widest, l.texts.last().layout->lineAt(i).naturalTextWidth());
        l.slideWidth = widest + 28;
        const double h = headerH + 10 + bodyH + 12;
        l.ops.insert(fillAt, {Op::fill, QRectF(x, y, width, h), boxFill(dark), r});
        l.ops.append({Op::stroke, QRectF(x, y, width, h), line, r});
        return h;
      }
      case MdBlockKind::quote: {
        double h = 0;
        bool first = true;
        for (const MdBlock& child : b.children()) {
          if (!first) h += 10;
          first = false;
          h += lay(child, x + 3 + 14, y + h, width - 17, true);
        }
        // Opaque on the page's background and on whole pixels, a bar is filled as a rectangle
        // rather than blended row by row: a deep quote has 32 of them, each the view's height.
        l.ops.append({Op::bar, QRectF(QPointF(std::round(x), std::round(y)), QPointF(std::round(x) + 3, std::round(y + h))),
                      over(alpha(c.muted(), 0.45), c.editor())});
        return h;
      }
      case MdBlockKind::list: {
        double h = 0;
        const double row = st.fontSize * 1.6;
        for (const MdListItem& item : b.items) {
          h += 2;
          const double ix = x + item.depth * 22;
          const double cell = item.ordered && !item.checked ? 28 : 24;
          MdTextStyle text = st.body();
          if (item.checked.value_or(false)) {
            text.color = QColor::fromRgba(c.muted());
            text.font.setStrikeOut(true);
          }
          if (item.checked) {
            const bool tappable = preview_->params_.editable && !nested && item.checkOffset;
            l.ops.append({Op::task, QRectF(ix, y + h + (row - 15) / 2, 15, 15), {}, 4, 0, *item.checked,
                          tappable ? *item.checkOffset : -1});
          } else if (item.ordered) {
            MdInlineSpan marker;
            marker.text = item.marker;
            marker.base = st.mute();
            QTextCharFormat mf;
            mf.setForeground(QColor::fromRgba(c.muted()));
            marker.formats.append({0, int(item.marker.size()), mf});
            layText(l, marker, ix, y + h, cell, Qt::AlignLeft, false);
          } else {
            l.ops.append({Op::bullet, QRectF(ix + 5, y + h + (row - 6) / 2, 6, 6), QColor::fromRgba(c.muted()), 0,
                          item.depth});
          }
          const double th = layText(l, inlineSpan(item.text, text, st, inlineOptions()), ix + cell, y + h,
                                    std::max(1.0, width - (ix - x) - cell));
          h += std::max(row, th) + 2;
        }
        return h;
      }
      case MdBlockKind::table:
        if (!nested && windowed()) return layRowsNearView(width);
        return layTable(b, x, y, width);
      case MdBlockKind::rule:
        l.ops.append({Op::hline, QRectF(x, y + 6, width, 1), line});
        return 13;
      case MdBlockKind::html: {
        MdTextStyle code = st.code();
        code.color = QColor::fromRgba(c.muted());
        MdInlineSpan span;
        span.text = QString(b.text).replace(QLatin1Char('\n'), QChar(0x2028));
        span.base = code;
        QTextCharFormat f;
        f.setForeground(code.color);
        span.formats.append({0, int(span.text.size()), f});
        return layText(l, span, x, y, width);
      }
    }
    return 0;
  }

  double layTable(const MdBlock& b, double x, double y, double width) {
    const MdStyles st = preview_->styles();
    const TarnColors& c = st.colors;
    const int n = int(b.header.size());
    if (n == 0) return 0;
    const double r = std::clamp(c.roundness(), 0.0, 2.0) * 8;
    QList<QStringList> rows{b.header};
    rows += b.rows.toList();
    // Each column as wide as its widest cell on one line, as far as the page allows.
    QList<double> least(n, 0.0), intrinsic(n, 0.0);
    for (int ri = 0; ri < rows.size(); ++ri) {
      MdTextStyle style = st.body();
      if (ri == 0) style.font.setWeight(QFont::Weight(800));
      for (int col = 0; col < n && col < rows[ri].size(); ++col) {
        const MdInlineSpan span = inlineSpan(rows[ri][col], style, st, inlineOptions());
        intrinsic[col] = std::max(intrinsic[col], naturalWidth(span, false));
        least[col] = std::max(least[col], naturalWidth(span, true));
      }
    }
    for (int col = 0; col < n; ++col) {
      intrinsic[col] = std::ceil(intrinsic[col]) + 24;
      least[col] = std::ceil(least[col]) + 24;
    }
    const QList<double> widths = mdTableColumnWidths(least, intrinsic, width);
    const auto align = [&](int col) {
      const MdAlign a = col < b.aligns.size() ? b.aligns[col] : MdAlign::none;
      return a == MdAlign::center ? Qt::AlignHCenter : a == MdAlign::right ? Qt::AlignRight : Qt::AlignLeft;
    };
    double top = y;
    const int opsAt = int(laid_.ops.size());
    const int textsAt = int(laid_.texts.size());
    QList<double> rowTops;
    for (int ri = 0; ri < rows.size(); ++ri) {
      MdTextStyle style = st.body();
      if (ri == 0) style.font.setWeight(QFont::Weight(800));
      double cx = x, rowH = 0;
      for (int col = 0; col < n; ++col) {
        const QString text = col < rows[ri].size() ? rows[ri][col] : QString();
        const double h = layText(laid_, inlineSpan(text, style, st, inlineOptions()), cx + 12, top + 7,
                                 std::max(1.0, widths[col] - 24), align(col));
        rowH = std::max(rowH, h + 14);
        cx += widths[col];
      }
      rowTops.append(top);
      top += rowH;
    }
    double total = 0;
    for (double w : widths) total += w;
    laid_.cellColumns = n;
    for (int ri = 0; ri < rowTops.size(); ++ri) {
      const double bottom = ri + 1 < rowTops.size() ? rowTops[ri + 1] : top;
      double cx = x;
      for (int col = 0; col < n; ++col) {
        laid_.cells.append(QRectF(cx, rowTops[ri], widths[col], bottom - rowTops[ri]));
        cx += widths[col];
      }
    }
    const QColor line = QColor::fromRgba(c.line());
    laid_.ops.insert(opsAt, {Op::fill, QRectF(x, y, total, (rowTops.size() > 1 ? rowTops[1] : top) - y),
                             boxFill(c.dark()), r});
    for (int ri = 1; ri < rowTops.size(); ++ri) laid_.ops.append({Op::hline, QRectF(x, rowTops[ri], total, 1), line});
    double cx = x;
    for (int col = 0; col + 1 < n; ++col) {
      cx += widths[col];
      laid_.ops.append({Op::hline, QRectF(cx, y, 1, top - y), line});
    }
    laid_.ops.append({Op::stroke, QRectF(x, y, total, top - y), line, r});
    if (total > width) {
      for (int i = opsAt; i < laid_.ops.size(); ++i) laid_.ops[i].slides = true;
      for (int i = textsAt; i < laid_.texts.size(); ++i) laid_.texts[i].slides = true;
      laid_.slideBox = QRectF(x, y, width, top - y);
      laid_.slideWidth = total;
    }
    return top - y;
  }

  // A long table's columns: each as wide as its widest cell on one line among the header, the
  // first rows and the rows of the longest lines (splitting or measuring every cell of a table
  // of tens of thousands of rows would cost more than a plain-text tab of it), as far as the
  // page allows; also the width of a character of each column's widest cell, for guessing rows.
  QList<double> sampledColumnWidths(const MdBlock& b, double width, QList<double>& charWidth) {
    const MdStyles st = preview_->styles();
    const int n = int(b.header.size());
    if (rows_.font != st.body().font) {
      rows_.natural[0].clear();
      rows_.natural[1].clear();
      rows_.bodyLeast.clear();
      rows_.font = st.body().font;
    }
    QList<double> least(n, 0.0), intrinsic(n, 0.0);
    QList<qsizetype> widestChars(n, 1);
    // The body's measures stay while its rows do (typing in the header).
    const bool sameBody = b.rows.isSharedWith(rows_.sampledBody) && rows_.bodyLeast.size() == n;
    if (sameBody) {
      least = rows_.bodyLeast;
      intrinsic = rows_.bodyIntrinsic;
      widestChars = rows_.bodyChars;
    }
    const auto measure = [&](const QStringList& cells, bool header, int col) {
      if (col >= cells.size()) return;
      const QString& text = cells[col];
      auto& cache = rows_.natural[header ? 0 : 1];
      auto it = cache.constFind(text);
      if (it == cache.constEnd()) {
        MdTextStyle style = st.body();
        if (header) style.font.setWeight(QFont::Weight(800));
        it = cache.insert(text, naturalWidths(inlineSpan(text, style, st, inlineOptions())));
      }
      if (it->first > intrinsic[col]) {
        intrinsic[col] = it->first;
        widestChars[col] = std::max<qsizetype>(1, text.size());
      }
      least[col] = std::max(least[col], it->second);
    };
    QList<std::pair<qsizetype, QStringList>> sampledRows;
    const auto measureRow = [&](qsizetype r) {
      sampledRows.append({b.rows.line(r).size(), b.rows[r]});
      for (int col = 0; col < n; ++col) measure(sampledRows.last().second, false, col);
    };
    const qsizetype sampled = std::min<qsizetype>(b.rows.size(), kSampledRows);
    for (qsizetype r = 0; r < sampled && !sameBody; ++r) measureRow(r);
    if (!sameBody) {
      // Below them, the rows of the longest lines, longest last: their lengths are known
      // without splitting a row, and a column's widest cells stand in long lines.
      QList<std::pair<qsizetype, qsizetype>> longest;
      for (qsizetype r = sampled; r < b.rows.size(); ++r) {
        const qsizetype size = b.rows.line(r).size();
        if (longest.size() == kLongestRows && size <= longest.first().first) continue;
        longest.insert(std::lower_bound(longest.begin(), longest.end(), std::pair(size, r)), {size, r});
        if (longest.size() > kLongestRows) longest.removeFirst();
      }
      for (const auto& [size, r] : longest) measureRow(r);
    }
    if (!sameBody) {
      rows_.sampledRows = std::move(sampledRows);
      rows_.sampledBody = b.rows;
      rows_.bodyLeast = least;
      rows_.bodyIntrinsic = intrinsic;
      rows_.bodyChars = widestChars;
    }
    for (int col = 0; col < n; ++col) measure(b.header, true, col);
    charWidth = QList<double>(n, 0.0);
    for (int col = 0; col < n; ++col) {
      charWidth[col] = intrinsic[col] / double(widestChars[col]);
      intrinsic[col] = std::ceil(intrinsic[col]) + 24;
      least[col] = std::ceil(least[col]) + 24;
    }
    const QList<double> widths = mdTableColumnWidths(least, intrinsic, width);
    // The sampled rows' lines at these widths, by the length of their source line: what the
    // other rows are guessed from.
    rows_.linesByLength.clear();
    for (const auto& [length, cells] : rows_.sampledRows) {
      double lines = 1;
      for (int col = 0; col < n && col < cells.size(); ++col)
        lines = std::max(lines, std::ceil(rows_.natural[1].value(cells[col]).first / std::max(1.0, widths[col] - 24) - 1e-6));
      rows_.linesByLength.append({length, lines});
    }
    std::sort(rows_.linesByLength.begin(), rows_.linesByLength.end());
    return widths;
  }

  // A row's height before it is laid out, from its line's length alone (splitting every row
  // of a long table cost more than opening its text): as many lines as the sampled row of the
  // nearest length not shorter, or past the longest, as many more as it is longer.
  double guessRow(const MdBlock& b, int ri, double rowHeight) const {
    if (ri > 0) {
      const qsizetype length = b.rows.line(ri - 1).size();
      const auto& byLength = rows_.linesByLength;
      double lines = 1;
      const auto at = std::lower_bound(byLength.begin(), byLength.end(), std::pair(length, 0.0));
      if (at != byLength.end())
        lines = at->second;
      else if (!byLength.isEmpty())
        lines = std::ceil(byLength.last().second * double(length) / double(std::max<qsizetype>(1, byLength.last().first)));
      return std::ceil(std::max(1.0, lines) * rowHeight) + 14;
    }
    // The header is measured at once: its cells are split already.
    double lines = 1;
    for (int col = 0; col < rows_.widths.size() && col < b.header.size(); ++col) {
      const double room = std::max(1.0, rows_.widths[col] - 24);
      lines = std::max(lines, std::ceil(b.header[col].size() * rows_.charWidth[col] / room - 1e-6));
    }
    return std::ceil(lines * rowHeight) + 14;
  }

  // Lays out the rows of a long table in the window the column set, from the row at its top
  // down to its bottom; the rows laid out before keep their layouts while their text and
  // column widths stay.
  double layRowsNearView(double width) {
    const MdBlock& b = block();
    const MdStyles st = preview_->styles();
    const TarnColors& c = st.colors;
    const int n = int(b.header.size());
    const int count = int(b.rows.size()) + 1;
    const double rowHeight = st.body().size * st.body().lineHeight;
    const auto cellsOf = [&](int ri) { return ri == 0 ? b.header : b.rows[ri - 1]; };
    TableRows& t = rows_;
    t.grewAbove = 0;
    if (t.stale || t.width != width) {
      QList<double> charWidth;
      const QList<double> widths = sampledColumnWidths(b, width, charWidth);
      const bool sameColumns = widths == t.widths && t.width == width && t.heights.size() == count;
      t.widths = widths;
      t.charWidth = charWidth;
      t.width = width;
      t.total = 0;
      for (double w : widths) t.total += w;
      const bool sameBody = t.body.isSharedWith(b.rows) && t.heights.size() == count;
      // A row keeps its measured height and its layouts while its cells and the columns stay.
      const auto changed = [&](int ri) {
        return ri == 0 ? t.header != b.header : !sameBody && !b.rows.sameLine(t.body, ri - 1);
      };
      if (sameColumns) {
        for (int ri = 0; ri < count; ++ri) {
          if (ri == 1 && sameBody) break;
          if (!changed(ri)) continue;
          t.heights[ri] = guessRow(b, ri, rowHeight);
          t.exact[ri] = false;
          t.laid.remove(ri);
        }
      } else {
        QList<double> heights(count);
        for (int ri = 0; ri < count; ++ri) heights[ri] = guessRow(b, ri, rowHeight);
        t.heights = std::move(heights);
        t.exact = QList<bool>(count, false);
        // Laid out again for the new columns, a row's cells in the columns that kept their
        // width keep their shaped layouts.
        t.previous = std::move(t.laid);
        t.laid.clear();
      }
      t.header = b.header;
      t.body = b.rows;
      t.stale = false;
      retop();
    }
    const auto align = [&](int col) {
      const MdAlign a = col < b.aligns.size() ? b.aligns[col] : MdAlign::none;
      return a == MdAlign::center ? Qt::AlignHCenter : a == MdAlign::right ? Qt::AlignRight : Qt::AlignLeft;
    };
    // From the row at the window's top down until the window is filled with measured rows.
    int first = int(std::upper_bound(t.tops.begin(), t.tops.end() - 1, std::max(0.0, t.from)) - t.tops.begin()) - 1;
    first = std::clamp(first, 0, count - 1);
    int last = first;
    double y = t.tops[first];
    bool moved = false;
    for (; last < count && (last == first || y < t.to); ++last) {
      if (!t.laid.contains(last)) {
        MdLaid scratch;
        if (!t.previous.isEmpty()) scratch.previous = t.previous.take(last);
        MdTextStyle style = st.body();
        if (last == 0) style.font.setWeight(QFont::Weight(800));
        const QStringList cells = cellsOf(last);
        double cx = 0, rowH = 0;
        for (int col = 0; col < n; ++col) {
          const QString text = col < cells.size() ? cells[col] : QString();
          const double h = layText(scratch, inlineSpan(text, style, st, inlineOptions()), cx + 12, 7,
                                   std::max(1.0, t.widths[col] - 24), align(col));
          rowH = std::max(rowH, h + 14);
          cx += t.widths[col];
        }
        laid_.made += scratch.made;
        t.laid.insert(last, std::move(scratch.texts));
        if (!t.exact[last] || t.heights[last] != rowH) {
          if (!t.exact[last] && t.tops[last] + t.heights[last] <= t.viewTop) t.grewAbove += rowH - t.heights[last];
          moved = moved || t.heights[last] != rowH;
          t.heights[last] = rowH;
          t.exact[last] = true;
        }
      }
      y += t.heights[last];
    }
    for (auto it = t.laid.begin(); it != t.laid.end();)
      it = it.key() < first || it.key() >= last ? t.laid.erase(it) : std::next(it);
    t.previous.clear();
    if (moved) retop();
    t.first = first;
    t.last = last;

    // The laid-out rows at their tops, and the table's frame over all of them.
    MdLaid& l = laid_;
    const bool slides = t.total > width;
    const double height = t.tops.last();
    l.itemBase = first * n;
    l.cellRowBase = first;
    l.cellColumns = n;
    for (int ri = first; ri < last; ++ri) {
      for (TextItem item : t.laid.value(ri)) {
        item.origin.ry() += t.tops[ri];
        item.slides = slides;
        l.texts.append(std::move(item));
      }
      double cx = 0;
      for (int col = 0; col < n; ++col) {
        l.cells.append(QRectF(cx, t.tops[ri], t.widths[col], t.heights[ri]));
        cx += t.widths[col];
      }
    }
    const double r = std::clamp(c.roundness(), 0.0, 2.0) * 8;
    const QColor line = QColor::fromRgba(c.line());
    l.ops.append({Op::fill, QRectF(0, 0, t.total, t.heights[0]), boxFill(c.dark()), r});
    for (int ri = std::max(1, first); ri <= std::min(last, count - 1); ++ri)
      l.ops.append({Op::hline, QRectF(0, t.tops[ri], t.total, 1), line});
    double cx = 0;
    for (int col = 0; col + 1 < n; ++col) {
      cx += t.widths[col];
      l.ops.append({Op::hline, QRectF(cx, 0, 1, height), line});
    }
    l.ops.append({Op::stroke, QRectF(0, 0, t.total, height), line, r});
    if (slides) {
      for (Op& op : l.ops) op.slides = true;
      l.slideBox = QRectF(0, 0, width, height);
      l.slideWidth = t.total;
    }
    return height;
  }
  void retop() {
    TableRows& t = rows_;
    t.tops.resize(t.heights.size() + 1);
    double y = 0;
    for (qsizetype ri = 0; ri < t.heights.size(); ++ri) {
      t.tops[ri] = y;
      y += t.heights[ri];
    }
    t.tops.last() = y;
  }

  // A long table's rows: their heights (measured or guessed) and tops, the cells they were had
  // for (shared with the block's while they stay), and the layouts of the rows near the
  // viewport, with their text positioned in the row.
  struct TableRows {
    bool stale = true;
    double width = -1;
    QList<double> widths;
    QList<double> charWidth;
    double total = 0;
    // The sampled rows' lines by their source line's length, shortest first.
    QList<std::pair<qsizetype, double>> linesByLength;
    QStringList header;
    MdTableRows body;
    QList<double> heights;
    QList<bool> exact;
    QList<double> tops;
    QHash<int, QList<TextItem>> laid;
    // The layouts of the rows before the columns changed, while the rows are laid out again.
    QHash<int, QList<TextItem>> previous;
    int first = 0;
    int last = 0;
    // The window to lay out, and the viewport's top, in the view's own y.
    double from = 0;
    double to = 0;
    double viewTop = 0;
    double grewAbove = 0;
    // Cells' widths on one line and with a line for each word, by text, header and body.
    QHash<QString, std::pair<double, double>> natural[2];
    // The body rows last measured for the columns, and their measures; the sampled rows' line
    // lengths and cells.
    MdTableRows sampledBody;
    QList<std::pair<qsizetype, QStringList>> sampledRows;
    QList<double> bodyLeast;
    QList<double> bodyIntrinsic;
    QList<qsizetype> bodyChars;
    QFont font;
  };
  TableRows rows_;
  // The row whose cells textOf read last, and the rows it was read from.
  int textRow_ = -1;
  MdTableRows textRows_;
  QStringList textHeader_;
  QStringList textCells_;

  MarkdownPreview* preview_;
  int index_;
  MdLaid laid_;
  bool copied_ = false;
  double slide_ = 0;
};

// The invitation of an empty page; a tap on it starts writing at the end of the text.
class MdEmptyLabel : public QLabel {
 public:
  MdEmptyLabel(MarkdownPreview* preview, QWidget* parent)
      : QLabel(AppLocalizations::current().markdownEmptyPreview(), parent), preview_(preview) {}

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || !preview_->params().editable) return;
    const int end = preview_->source() ? int(preview_->source()->length()) : 0;
    emit preview_->editRequested(end);
    preview_->editAt(end);
  }

 private:
  MarkdownPreview* preview_;
};

// The page's scroll view, drawn on the editor's background like the code beside it.
class MdScroll : public QScrollArea {
 public:
  explicit MdScroll(MarkdownPreview* preview) : QScrollArea(preview), preview_(preview) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), QColor::fromRgba(preview_->params().colors.editor()));
  }

 private:
  MarkdownPreview* preview_;
};

// The in-place editor of a text block: the live field in a tinted box with an accent border.
class MdEditorBox : public QWidget {
 public:
  MdEditorBox(MarkdownPreview* preview, MdLiveController* live, QWidget* parent)
      : QWidget(parent), preview_(preview), field_(new MdLiveField(live, false, this)) {
    field_->setObjectName(QStringLiteral("markdownBlockEditor"));
    setFocusProxy(field_);
  }
  MdLiveField* field() const { return field_; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override { return field_->heightFor(std::max(1, w - 20)) + 12; }

 protected:
  void resizeEvent(QResizeEvent*) override { field_->setGeometry(10, 6, std::max(1, width() - 20), std::max(1, height() - 12)); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const TarnColors& c = preview_->params().colors;
    const double r = std::clamp(c.roundness(), 0.0, 2.0) * 8;
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
    p.fillPath(path, QColor::fromRgba(c.dark() ? 0x0DFFFFFF : 0x08000000));
    p.setPen(QPen(alpha(c.accent(), 0.45), 1));
    p.drawPath(path);
  }

 private:
  MarkdownPreview* preview_;
  MdLiveField* field_;
};

// The column of block views, laid out top to bottom by their heights for its width, with the
// in-place editor where the edited block was.
class MdColumn : public QWidget {
 public:
  explicit MdColumn(MarkdownPreview* preview, QWidget* parent) : QWidget(parent), preview_(preview) {}
  double relayout(double width) {
    MarkdownPreview& pv = *preview_;
    const int n = int(pv.blocks_.size());
    if (width != pv.laidWidth_) {
      pv.laidWidth_ = width;
      std::fill(pv.heights_.begin(), pv.heights_.end(), -1.0);
      std::fill(pv.measured_.begin(), pv.measured_.end(), MarkdownPreview::Height::guessed);
    }
    const auto [from, to] = n <= MarkdownPreview::kMeasureAll ? std::pair(-1e18, 1e18) : pv.window();
    // A long table lays out its rows near the viewport however few blocks the page has.
    const auto [rowsFrom, rowsTo] = pv.rowWindow();
    const double viewTop = pv.scroll_ ? pv.scroll_->verticalScrollBar()->value() - y()
                           : pv.span_ ? pv.span_->first
                                      : -1e18;
    pv.shiftAbove_ = 0;
    pv.guessesMeasured_ = false;
    QWidget* editor = pv.editor_;
    bool placed = editor == nullptr;
    pv.editorKey_ = -1;
    pv.tops_.resize(n);
    double y = 0;
    const auto placeEditor = [&](int key) {
      placed = true;
      pv.editorKey_ = key;
      // 14 px below the editor, outside its box.
      const QRect r(0, int(std::lround(y)), int(width), editor->heightForWidth(int(width)));
      if (editor->geometry() != r) editor->setGeometry(r);
      if (editor->isHidden()) editor->show();
      y += r.height() + 14;
    };
    // Heights come from the views' layouts, kept until a block's look or the width changes;
    // only the blocks in the window around the viewport are laid out, and only their views are
    // placed (placeVisible).
    using Height = MarkdownPreview::Height;
    for (int i = 0; i < n; ++i) {
      const MdBlock& b = pv.blocks_[i];
      const bool inside = editor && pv.insideEdit(i);
      if (!placed && (inside || b.start >= pv.editEnd_)) placeEditor(inside ? i : -1);
      pv.tops_[i] = y;
      if (inside) continue;
      double& h = pv.heights_[i];
      Height& how = pv.measured_[i];
      // A guess made in this pass stood nowhere yet: measuring it moves nothing that showed.
      const bool fresh = h < 0;
      if (fresh) {
        h = std::ceil(guessHeight(b, width) + (pv.params_.compact && i == n - 1 ? 0 : gap()));
        how = Height::guessed;
      }
      // Where the block stood before this pass: the window and the viewport are there.
      const double was = y - pv.shiftAbove_;
      // A long table measured before lays out the rows that came into the window.
      if (how == Height::measured && was < to && was + h > from && pv.views_[i] && pv.views_[i]->windowed() &&
          !pv.views_[i]->covers(width, rowsFrom - was, rowsTo - was))
        how = Height::stale;
      if (how != Height::measured) {
        if (was < to && was + h > from) {
          MdBlockView* v = pv.viewAt(i);
          const bool rows = v->windowed();
          if (rows) v->setRowWindow(rowsFrom - was, rowsTo - was, viewTop - was);
          const double exact = std::ceil(v->laid(width).height + (pv.params_.compact && i == n - 1 ? 0 : v->gap()));
          // A guess above the viewport that turns out otherwise moves what shows: the page
          // scrolls by as much (layoutPage), so the same text stays in view; of a long table,
          // the rows above the viewport that were guessed.
          if (rows) {
            if (!fresh) pv.shiftAbove_ += v->grewAbove();
          } else if (how == Height::guessed && !fresh && was + h <= viewTop) {
            pv.shiftAbove_ += exact - h;
          }
          if (how == Height::guessed || (rows && v->grewAbove() != 0)) pv.guessesMeasured_ = true;
          h = exact;
          how = Height::measured;
        } else {
          // A changed block away from the viewport keeps its old height as its guess.
          how = Height::guessed;
        }
      }
      y += h;
    }
    if (!placed) placeEditor(-1);
    height_ = y;
    return y;
  }
  double gap() const { return preview_->params_.compact ? 8 : 14; }
  // A block's height before it is laid out, from its text: rows of an average character width.
  double guessHeight(const MdBlock& b, double width) const {
    const MdStyles st = preview_->styles();
    const double size = st.fontSize;
    const double row = size * 1.6;
    const MdTextStyle code = st.code();
    const double codeRow = code.size * code.lineHeight;
    const auto rows = [&](const QString& text, double w) {
      const double perRow = std::max(1.0, w / (size * 0.5));
      return std::max(1.0, std::ceil(double(text.size()) / perRow));
    };
    switch (b.kind) {
      case MdBlockKind::heading: {
        const MdTextStyle h = st.heading(b.level);
        return (b.level <= 2 ? 14 : 6) + h.size * h.lineHeight * rows(b.text, width * size / h.size);
      }
      case MdBlockKind::paragraph:
        return row * rows(b.text, width);
      case MdBlockKind::code:
        return 24 + 10 + codeRow * (b.text.count(QLatin1Char('\n')) + 1) + 12;
      case MdBlockKind::quote:
        return row * std::max(1, b.endLine - b.startLine);
      case MdBlockKind::list: {
        double h = 0;
        for (const MdListItem& item : b.items) h += 4 + row * rows(item.text, width - item.depth * 22 - 24);
        return h;
      }
      case MdBlockKind::table:
        return (b.rows.size() + 1) * (row + 12);
      case MdBlockKind::rule:
        return 13;
      case MdBlockKind::html:
        return codeRow * (b.text.count(QLatin1Char('\n')) + 1);
    }
    return row;
  }
  bool insideEdit(int i) const { return preview_->editor_ && preview_->insideEdit(i); }
  double contentHeight() const { return height_; }

 private:
  MarkdownPreview* preview_;
  double height_ = 0;
};

bool mdIsSvgSource(const QString& source) {
  return source.section(QLatin1Char('?'), 0, 0).toLower().endsWith(QLatin1String(".svg"));
}

QList<int> mdTableWeights(const MdBlock& table) {
  QList<int> out;
  for (int col = 0; col < table.header.size(); ++col) {
    int longest = int(plainInline(table.header[col]).size());
    for (const QStringList& row : table.rows)
      if (col < row.size()) longest = std::max(longest, int(plainInline(row[col]).size()));
    out.append(std::clamp(longest, 4, 60));
  }
  return out;
}

double mdTableNaturalWidth(const QList<int>& weights, double fontSize) {
  double sum = 0;
  for (int w : weights) sum += w * fontSize * 0.55 + 24;
  return sum;
}

QList<double> mdTableColumnWidths(const QList<double>& least, const QList<double>& intrinsic, double available) {
  const int n = int(intrinsic.size());
  double most = 0, fewest = 0;
  for (int i = 0; i < n; ++i) {
    most += intrinsic[i];
    fewest += std::min(least.value(i), intrinsic[i]);
  }
  if (most <= available) return intrinsic;
  // Too wide: each column keeps its longest word and the room left goes to the columns in
  // proportion to what they lack of one line each; the table scrolls once the words fill it.
  const double room = std::max(available, 120.0 * n);
  QList<double> out;
  for (int i = 0; i < n; ++i) {
    const double low = std::min(least.value(i), intrinsic[i]);
    out.append(room <= fewest || most <= fewest ? low : low + (intrinsic[i] - low) * (room - fewest) / (most - fewest));
  }
  return out;
}

double mdTableWidth(const MdBlock& table, double fontSize, double available) {
  const double natural = mdTableNaturalWidth(mdTableWeights(table), fontSize);
  if (available < natural) return std::max(available, 120.0 * table.header.size());
  return natural;
}

std::optional<QString> mdToggledTask(const QString& text, int offset) {
  if (offset < 0 || offset >= text.size()) return std::nullopt;
  QString out = text;
  out[offset] = text[offset] == QLatin1Char(' ') ? QLatin1Char('x') : QLatin1Char(' ');
  return out;
}

MarkdownPreview::MarkdownPreview(CodeController* source, MarkdownPreviewParams params, QWidget* parent)
    : QWidget(parent), params_(std::move(params)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  if (params_.compact) {
    column_ = new MdColumn(this, this);
  } else {
    scroll_ = new MdScroll(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(false);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    page_ = new QWidget;
    page_->setAutoFillBackground(false);
    scroll_->setWidget(page_);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->viewport()->installEventFilter(this);
    page_->installEventFilter(this);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
      if (laying_) return;
      // Blocks coming near the viewport for the first time are laid out before they show.
      if (windowNeedsMeasure()) {
        scrolledTo_ = true;
        layoutPage();
        scrolledTo_ = false;
      } else {
        placeVisible();
      }
    });
    column_ = new MdColumn(this, page_);
    auto* empty = new MdEmptyLabel(this, page_);
    empty->setTextFormat(Qt::PlainText);
    empty_ = empty;
    empty_->hide();
    outer->addWidget(scroll_);
  }
  column_->setObjectName(QStringLiteral("markdownColumn"));
  // The focus leaving the editor for anything outside it ends the edit; a window that only lost
  // its activation keeps it.
  focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
    if (!live_ || !editor_ || !old) return;
    const auto within = [this](QWidget* w) { return w && (w == editor_ || editor_->isAncestorOf(w)); };
    if (within(old) && !within(now)) focusLeft(live_.get());
  });
  setSource(source);
}

MarkdownPreview::~MarkdownPreview() {
  // The children go after this body, and with them the focus: no focus report reaches a
  // preview that is half destroyed.
  disconnect(focusWatch_);
  if (live_) live_->disconnect(this);
}

void MarkdownPreview::setSource(CodeController* source) {
  if (source_ == source) return;
  if (live_) stopEditing(false);
  if (source_) disconnect(source_, nullptr, this, nullptr);
  source_ = source;
  if (source_) {
    connect(source_, &Notifier::changed, this, &MarkdownPreview::sourceChanged);
    connect(source_, &CodeController::edited, this, &MarkdownPreview::sourceEdited);
  }
  parsed_ = false;
  render();
}

void MarkdownPreview::setParams(MarkdownPreviewParams params) {
  params_ = std::move(params);
  if (live_ && !params_.editable) stopEditing(false);
  if (live_) live_->styles = styles();
  for (MdBlockView* v : views_)
    if (v) v->restyle();
  laidWidth_ = -1;
  render();
}

QScrollBar* MarkdownPreview::verticalScroll() const { return scroll_ ? scroll_->verticalScrollBar() : nullptr; }

QWidget* MarkdownPreview::column() const { return column_; }

MdBlockView* MarkdownPreview::blockView(int index) const {
  return index >= 0 && index < views_.size() ? views_[index] : nullptr;
}

void MarkdownPreview::sourceChanged() {
  // A change of the selection alone, or the preview's own write that it parsed already.
  if (parsed_ && edits_.isEmpty() && !editsLost_) return;
  if (live_) {
    // The edit survives a change that lies wholly inside the edited range.
    bool inside = false;
    qsizetype newEnd = editEnd_;
    if (!parsed_ || editsLost_) {
      const QString& text = source_ ? source_->text() : QString();
      const QString& old = parsedText_;
      newEnd = editEnd_ + (text.size() - old.size());
      inside = text.size() >= editStart_ && old.size() >= editStart_ &&
               QStringView(text).left(editStart_) == QStringView(old).left(editStart_) && newEnd >= editStart_ &&
               newEnd <= text.size() && QStringView(text).mid(newEnd) == QStringView(old).mid(editEnd_);
    } else {
      const MdTextChange c = pendingChange();
      newEnd = editEnd_ + (c.newEnd - c.oldEnd);
      inside = c.start >= editStart_ && c.oldEnd <= editEnd_;
    }
    if (!inside) {
      stopEditing(true);
    } else {
      editEnd_ = int(newEnd);
      const QString slice = source_->textIn(editStart_, editEnd_);
      if (slice != live_->text()) {
        EditingValue v;
        v.text = slice;
        v.selection = TextSelection::caret(std::clamp<qsizetype>(live_->selection().extent, 0, slice.size()));
        live_->setValue(std::move(v));
      }
    }
  }
  schedule();
}

void MarkdownPreview::sourceEdited(qsizetype start, qsizetype end, const QString& text) {
  if (!parsed_ || editsLost_) return;
  if (edits_.size() >= kMaxPendingEdits) {
    // Many edits in one turn (a replace-all): one comparison of the whole text costs less.
    edits_.clear();
    editsLost_ = true;
    return;
  }
  edits_.append({start, end, text});
}

MdTextChange MarkdownPreview::pendingChange() const {
  std::optional<MdTextChange> change;
  for (const PendingEdit& e : edits_) {
    const qsizetype inserted = e.text.size();
    change = change ? change->then(e.start, e.end, inserted, 0) : MdTextChange{e.start, e.end, e.start + inserted, 0};
  }
  return change.value_or(MdTextChange());
}

void MarkdownPreview::schedule() {
  // Typing sends many changes in one loop turn; one parse and layout follows them all.
  if (scheduled_) return;
  scheduled_ = true;
  QPointer<MarkdownPreview> self = this;
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    self->scheduled_ = false;
    self->render();
  });
}

void MarkdownPreview::parseNow() {
  if (!parsed_) {
    applyText(source_ ? source_->text() : QString());
    return;
  }
  if (editsLost_) {
    const QString text = source_ ? source_->text() : QString();
    editsLost_ = false;
    if (text != parsedText_) applyText(text);
    return;
  }
  if (edits_.isEmpty()) return;
  // The parsed text takes the edits in order; the blocks follow from the stretch they touched.
  std::optional<MdTextChange> change;
  for (const PendingEdit& e : edits_) {
    const int lines =
        int(e.text.count(u'\n') - QStringView(parsedText_).mid(e.start, e.end - e.start).count(u'\n'));
    change = change ? change->then(e.start, e.end, e.text.size(), lines)
                    : MdTextChange{e.start, e.end, e.start + e.text.size(), lines};
    parsedText_.replace(e.start, e.end - e.start, e.text);
  }
  edits_.clear();
  parsedLines_ += change->lines;
  if (std::optional<MdReparse> row = reparseTableRow(*change)) {
    keepViews(*row);
    return;
  }
  keepViews(reparseMarkdownInPlace(blocks_, parsedText_, *change));
}

std::optional<MdReparse> MarkdownPreview::reparseTableRow(const MdTextChange& c) {
  // A table is one block however many rows it has: parsing it again at each keystroke in a
  // table of tens of thousands of rows held the window. A row goes on while its line holds a
  // "|"; a header line still starts a table when it does alone above its divider.
  if (c.lines != 0) return std::nullopt;
  const QStringView text(parsedText_);
  if (text.mid(c.start, c.newEnd - c.start).contains(u'\n')) return std::nullopt;
  const auto after = std::upper_bound(blocks_.begin(), blocks_.end(), c.start,
                                      [](qsizetype at, const MdBlock& b) { return at < b.start; });
  if (after == blocks_.begin()) return std::nullopt;
  const int i = int(std::distance(blocks_.begin(), after)) - 1;
  MdBlock& b = blocks_[i];
  // The block's offsets are still those of the text before the edit.
  if (b.kind != MdBlockKind::table || c.oldEnd > b.end) return std::nullopt;
  const qsizetype lineStart = text.left(c.start).lastIndexOf(u'\n') + 1;
  qsizetype lineEnd = text.indexOf(u'\n', c.newEnd);
  if (lineEnd < 0) lineEnd = text.size();
  if (lineStart < b.start) return std::nullopt;
  QStringView line = text.mid(lineStart, lineEnd - lineStart);
  if (line.endsWith(u'\r')) line.chop(1);
  const int row = int(text.mid(b.start, lineStart - b.start).count(u'\n'));
  if (row == 1) return std::nullopt;
  if (row >= 2 && !line.contains(u'|')) return std::nullopt;
  if (row == 0) {
    // The line above is blank (or there is none) and what stands above it reads no further.
    if (b.start > 0) {
      const qsizetype above = text.left(b.start - 1).lastIndexOf(u'\n') + 1;
      if (!md::isBlank(text.mid(above, b.start - 1 - above))) return std::nullopt;
      if (i > 0 && (blocks_[i - 1].kind == MdBlockKind::list || blocks_[i - 1].kind == MdBlockKind::code))
        return std::nullopt;
    }
    const qsizetype dividerEnd = text.indexOf(u'\n', lineEnd + 1);
    const QStringView divider = text.mid(lineEnd + 1, (dividerEnd < 0 ? text.size() : dividerEnd) - lineEnd - 1);
    const QList<MdBlock> alone = parseMarkdown(line.toString() + u'\n' + divider.toString());
    if (alone.size() != 1 || alone[0].kind != MdBlockKind::table || alone[0].endLine != 2) return std::nullopt;
  }
  MdReparse re;
  re.head = i;
  re.parsed = 1;
  re.tailFrom = i + 1;
  re.replaced = {b};
  if (row == 0) {
    b.header = splitTableRow(line);
  } else {
    if (row - 2 >= b.rows.size()) return std::nullopt;
    b.rows.setLine(row - 2, line);
  }
  const int delta = int(c.newEnd - c.oldEnd);
  b.end += delta;
  for (qsizetype k = i + 1; k < blocks_.size(); ++k) {
    MdBlock& next = blocks_[k];
    next.start += delta;
    next.end += delta;
    for (MdListItem& item : next.items)
      if (item.checkOffset) *item.checkOffset += delta;
  }
  return re;
}

namespace {

// Two blocks that render alike: a view made for one shows the other once its offsets move.
bool sameLook(const MdBlock& a, const MdBlock& b) {
  if (a.kind != b.kind || a.level != b.level || a.text != b.text || a.language != b.language ||
      a.header != b.header || a.aligns != b.aligns || !a.rows.sameLines(b.rows) || a.items.size() != b.items.size())
    return false;
  for (qsizetype i = 0; i < a.items.size(); ++i) {
    const MdListItem &x = a.items[i], &y = b.items[i];
    if (x.depth != y.depth || x.ordered != y.ordered || x.marker != y.marker || x.text != y.text ||
        x.checked != y.checked || x.checkOffset.has_value() != y.checkOffset.has_value())
      return false;
  }
  return true;
}

}  // namespace

void MarkdownPreview::applyText(const QString& text) {
  edits_.clear();
  editsLost_ = false;
  // The source counted its lines already.
  parsedLines_ = source_ && text.isSharedWith(source_->text()) ? int(source_->lineCount())
                                                               : int(text.count(QLatin1Char('\n'))) + 1;
  if (!parsed_) {
    parsed_ = true;
    parsedText_ = text;
    blocks_ = parseMarkdown(text);
    for (MdBlockView* v : views_)
      if (v) v->deleteLater();
    views_ = QList<MdBlockView*>(blocks_.size(), nullptr);
    heights_ = QList<double>(blocks_.size(), -1.0);
    measured_ = QList<Height>(blocks_.size(), Height::guessed);
    shown_.clear();
    return;
  }
  const MdReparse re = reparseMarkdownInPlace(parsedText_, blocks_, text);
  parsedText_ = text;
  keepViews(re);
}

void MarkdownPreview::keepViews(const MdReparse& re) {
  // Views are kept by block: those above the change and those the re-parse moved keep their
  // view and layout; in between, a view shows the block at its place again, measured anew when
  // its look changed.
  const int oldMiddle = re.tailFrom - re.head;
  for (int k = re.parsed; k < oldMiddle; ++k) {
    MdBlockView* v = views_[re.head + k];
    if (!v) continue;
    shown_.removeAll(v);
    v->deleteLater();
  }
  if (oldMiddle > re.parsed) {
    views_.remove(re.head + re.parsed, oldMiddle - re.parsed);
    heights_.remove(re.head + re.parsed, oldMiddle - re.parsed);
    measured_.remove(re.head + re.parsed, oldMiddle - re.parsed);
  }
  for (int k = oldMiddle; k < re.parsed; ++k) {
    views_.insert(re.head + k, nullptr);
    heights_.insert(re.head + k, -1.0);
    measured_.insert(re.head + k, Height::guessed);
  }
  for (int k = 0; k < std::min(re.parsed, oldMiddle); ++k) {
    const int i = re.head + k;
    if (!sameLook(re.replaced[k], blocks_[i])) {
      if (measured_[i] == Height::measured) measured_[i] = Height::stale;
      if (MdBlockView* v = views_[i]) {
        v->invalidate();
        v->update();
      }
    }
  }
  for (int i = re.head; i < views_.size(); ++i)
    if (views_[i]) views_[i]->setIndex(i);
}

MdBlockView* MarkdownPreview::viewAt(int index) {
  if (MdBlockView* v = views_[index]) return v;
  auto* v = new MdBlockView(this, index, column_);
  v->setObjectName(QStringLiteral("mdBlock"));
  // Hidden until placed near the viewport, also when the column shows for the first time.
  v->hide();
  ++viewsMade_;
  views_[index] = v;
  return v;
}

void MarkdownPreview::render() {
  parseNow();
  // Views whose look changed repaint themselves; the page repaints only where views moved.
  if (empty_) {
    auto* label = static_cast<QLabel*>(empty_);
    const MdTextStyle mute = styles().mute();
    label->setFont(mute.font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, mute.color);
    label->setPalette(pal);
    label->setVisible(blocks_.isEmpty() && !live_);
  }
  layoutPage();
  emit rendered();
}

// ---- editing in place

MdLiveField* MarkdownPreview::editorField() const { return field_; }
MdTableEditor* MarkdownPreview::tableEditor() const { return table_; }

bool MarkdownPreview::insideEdit(int i) const {
  if (!editIndex_ || *editIndex_ == -1 || i < 0 || i >= blocks_.size()) return false;
  const MdBlock& b = blocks_[i];
  // The edit stops before the CR that ends a CR LF block (beginEdit): the block still lies inside.
  qsizetype end = b.end;
  if (end > b.start && end <= parsedText_.size() && parsedText_[end - 1] == u'\r') --end;
  return b.start >= editStart_ && end <= editEnd_;
}

void MarkdownPreview::editAt(int offset, std::optional<TextSelection> selection) {
  if (!params_.editable || !source_) return;
  parseNow();
  for (int i = 0; i < blocks_.size(); ++i) {
    if (blocks_[i].start <= offset && offset <= blocks_[i].end) {
      beginEdit(i, blocks_[i].start, blocks_[i].end, selection.value_or(TextSelection::caret(offset)));
      return;
    }
  }
  beginEdit(std::nullopt, offset, offset, selection.value_or(TextSelection::caret(offset)));
}

void MarkdownPreview::beginEdit(std::optional<int> index, int start, int end, TextSelection selection) {
  const QString& text = source_->text();
  start = std::clamp(start, 0, int(text.size()));
  end = std::clamp(end, start, int(text.size()));
  // A block of a CR LF text ends on its last line's CR: the editor stops before it.
  if (end > start && text[end - 1] == u'\r') --end;
  const QString slice = text.mid(start, end - start);
  const MdBlockKind kind = index ? blocks_[*index].kind : MdBlockKind::paragraph;
  const int level = index ? blocks_[*index].level : 0;
  const bool wasEditing = live_ != nullptr;
  dropEditor();
  live_ = std::make_unique<MdLiveController>(styles(), kind, level, slice);
  live_->lineBreak = source_->lineBreak();
  const auto local = [&](qsizetype at) { return std::clamp<qsizetype>(at - start, 0, slice.size()); };
  live_->setSelection({local(selection.base), local(selection.extent)});
  connect(live_.get(), &MdLiveController::changed, this, &MarkdownPreview::liveChanged);
  editIndex_ = index ? *index : -1;
  editStart_ = start;
  editEnd_ = end;
  QPointer<MarkdownPreview> self = this;
  if (kind == MdBlockKind::table) {
    auto* table = new MdTableEditor(slice, styles(), int(std::max<qsizetype>(0, live_->selection().extent)), column_);
    MdLiveController* live = live_.get();
    table->onChanged = [self, live](const QString& next) {
      if (!self || self->live_.get() != live) return;
      EditingValue v;
      v.text = next;
      v.selection = TextSelection::caret(next.size());
      live->setValue(std::move(v));
    };
    table_ = table;
    editor_ = table;
    connect(table, &MdTableEditor::heightChanged, this, [self] {
      if (self) self->layoutPage();
    });
    connect(table, &MdTableEditor::cellMoved, this, &MarkdownPreview::revealCaret);
  } else {
    auto* box = new MdEditorBox(this, live_.get(), column_);
    field_ = box->field();
    editor_ = box;
    connect(field_, &MdLiveField::keyLeft, this, &MarkdownPreview::fieldKey);
    connect(field_, &MdLiveField::caretMoved, this, &MarkdownPreview::revealCaret);
  }
  editor_->setObjectName(QStringLiteral("markdownEditor"));
  editorHeight_ = -1;
  render();
  if (table_) revealCaret();
  if (field_) {
    QPointer<MdLiveField> field = field_;
    QTimer::singleShot(0, this, [self, field] {
      if (self && field) field->setFocus(Qt::OtherFocusReason);
    });
  }
  if (!wasEditing && params_.onEditingChanged) params_.onEditingChanged(true);
}

void MarkdownPreview::dropEditor() {
  if (editor_) {
    editor_->hide();
    editor_->deleteLater();
  }
  editor_ = nullptr;
  field_ = nullptr;
  table_ = nullptr;
  if (live_) {
    live_->disconnect(this);
    live_.release()->deleteLater();
  }
}

void MarkdownPreview::stopEditing(bool notify) {
  const bool was = live_ != nullptr;
  dropEditor();
  editIndex_.reset();
  if (notify) render();
  if (was && params_.onEditingChanged) params_.onEditingChanged(false);
}

void MarkdownPreview::liveChanged() {
  if (!live_ || !source_) return;
  // The parsed text is the source's once the edits since the last parse are in.
  parseNow();
  const QString& text = parsedText_;
  const QString& live = live_->text();
  const QStringView slice = QStringView(text).mid(editStart_, editEnd_ - editStart_);
  if (slice == live) return;
  // Only the changed stretch goes in, as typing: marks move by it and keystrokes join one undo step.
  qsizetype p = 0;
  const qsizetype shorter = std::min(slice.size(), live.size());
  while (p < shorter && slice[p] == live[p]) ++p;
  qsizetype q = 0;
  while (q < shorter - p && slice[slice.size() - 1 - q] == live[live.size() - 1 - q]) ++q;
  const TextSelection ls = live_->selection();
  const qsizetype caret = ls.isValid() ? ls.extent : live.size();
  const qsizetype from = editStart_ + p, to = editStart_ + slice.size() - q;
  const QString piece = live.mid(p, live.size() - p - q);
  const qsizetype total = text.size() - (to - from) + piece.size();
  editEnd_ = editStart_ + int(live.size());
  source_->replace(from, to, piece, EditKind::Typing,
                   TextSelection::caret(std::clamp<qsizetype>(editStart_ + caret, 0, total)));
  // The blocks follow for the geometry and the next rendering; the editor stays one field.
  parseNow();
  if ((editor_ && editor_->heightForWidth(column_->width()) != editorHeight_) || tops_.size() != blocks_.size())
    layoutPage();
}

void MarkdownPreview::applyLive(const std::function<EditingValue(const EditingValue&)>& fn) {
  if (live_) live_->setValue(fn(live_->value()));
}

std::optional<TextSelection> MarkdownPreview::absoluteSelection() const {
  if (!live_) return std::nullopt;
  TextSelection s;
  if (table_) {
    s = table_->selectionInSource();
  } else {
    s = live_->selection();
    if (!s.isValid()) s = TextSelection::caret(live_->text().size());
  }
  return TextSelection{s.base + editStart_, s.extent + editStart_};
}

void MarkdownPreview::appendBlock() {
  if (!params_.editable || !source_) return;
  const QString text = source_->text();
  if (md::isBlank(text)) {
    editAt(int(text.size()));
    return;
  }
  const QString add = text.endsWith(QLatin1String("\n\n")) ? QString()
                      : text.endsWith(QLatin1Char('\n'))     ? QStringLiteral("\n")
                                                            : QStringLiteral("\n\n");
  const qsizetype at = text.size();
  if (!add.isEmpty()) source_->replace(at, at, add, EditKind::Other, TextSelection::caret(at + add.size()));
  parsed_ = false;
  parseNow();
  const int end = int(source_->length());
  beginEdit(std::nullopt, end, end, TextSelection::caret(end));
}

void MarkdownPreview::fieldKey(QKeyEvent* e) {
  const bool ctrl = e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
  if (e->key() == Qt::Key_Escape) {
    e->accept();
    if (field_) field_->clearFocus();
  } else if (ctrl && (e->key() == Qt::Key_B || e->key() == Qt::Key_I)) {
    e->accept();
    const QString marker = e->key() == Qt::Key_B ? QStringLiteral("**") : QStringLiteral("*");
    applyLive([&](const EditingValue& v) { return MdEdit::wrap(v, marker); });
  } else if (e == QKeySequence::Undo || e == QKeySequence::Redo) {
    e->accept();
    if (source_) e == QKeySequence::Undo ? source_->undo() : source_->redo();
  }
}

void MarkdownPreview::revealCaret() {
  if (!scroll_) return;
  // The table grid's current cell, which a click far down a long table or Tab and Enter move.
  MdLiveField* field = field_ ? field_.data() : table_ ? table_->field() : nullptr;
  if (!field) return;
  const QRectF caret = field->caretRect();
  const QPoint at = field->mapTo(page_, caret.center().toPoint());
  scroll_->ensureVisible(at.x(), at.y(), 0, 80);
}

void MarkdownPreview::focusLeft(MdLiveController* live) {
  // After the next frame: a focus that only passed on inside the editor does not end it.
  QPointer<MarkdownPreview> self = this;
  QTimer::singleShot(0, this, [self, live] {
    if (!self || !self->live_ || self->live_.get() != live || !self->editor_) return;
    QWidget* focus = self->editor_->window() ? self->editor_->window()->focusWidget() : nullptr;
    if (focus && (focus == self->editor_ || self->editor_->isAncestorOf(focus))) return;
    // A menu opened from the toolbar is part of the editing: its choice edits the block.
    if (ContextMenuPanel* menu = shownMenu(); menu && focus && (focus == menu || menu->isAncestorOf(focus))) return;
    self->stopEditing(true);
  });
}

double MarkdownPreview::columnTop() const { return column_ ? column_->y() : 0; }

bool MarkdownPreview::eventFilter(QObject* watched, QEvent* event) {
  if (scroll_ && watched == scroll_->viewport() && event->type() == QEvent::Resize) layoutPage();
  if (watched == page_ && event->type() == QEvent::MouseButtonRelease && params_.editable && !blocks_.isEmpty()) {
    auto* e = static_cast<QMouseEvent*>(event);
    if (e->button() == Qt::LeftButton && e->position().y() >= column_->geometry().bottom()) appendBlock();
  }
  return QWidget::eventFilter(watched, event);
}

void MarkdownPreview::resizeEvent(QResizeEvent* event) {
  if (event) QWidget::resizeEvent(event);
  layoutPage();
}

void MarkdownPreview::layoutPage() {
  if (params_.compact) {
    const double h = column_->relayout(std::max(1, width()));
    column_->setGeometry(0, 0, std::max(1, width()), int(std::ceil(h)));
    placeVisible();
    if (editor_) editorHeight_ = editor_->heightForWidth(std::max(1, width()));
    setMinimumHeight(int(std::ceil(h)));
    return;
  }
  const double avail = scroll_->viewport()->width();
  const bool narrow = avail < 600;
  const double mx = narrow ? 18 : 36, my = narrow ? 16 : 28;
  const double w = std::max(1.0, std::min(820.0, avail - 2 * mx));
  const double left = std::max(mx, (avail - w) / 2);
  double y = my;
  if (empty_ && empty_->isVisible()) {
    empty_->setGeometry(int(left), int(y + 24), int(w), empty_->sizeHint().height());
    y += 24 + empty_->sizeHint().height() + 24;
  }
  // The tail under the blocks, where a tap appends a new block in an editable view.
  const double tail = params_.editable && !blocks_.isEmpty() ? 0.4 * scroll_->viewport()->height() : 0;
  const bool wasLaying = laying_;
  laying_ = true;
  // Guesses above the viewport that were measured move the page by what they grew, which
  // brings other blocks into the window; a few rounds settle it. A page scrolled to its end
  // stays there when guesses at the end were measured.
  QScrollBar* bar = scroll_->verticalScrollBar();
  const bool atEnd = scrolledTo_ && bar->maximum() > 0 && bar->value() >= bar->maximum();
  for (int round = 0; round < 8; ++round) {
    const double h = column_->relayout(w);
    column_->setGeometry(int(left), int(y), int(w), int(std::ceil(h)));
    page_->resize(int(avail), int(std::ceil(y + h + my + tail)));
    const int target = atEnd && guessesMeasured_ ? bar->maximum() : bar->value() + int(std::lround(shiftAbove_));
    if (target == bar->value()) break;
    bar->setValue(target);
  }
  laying_ = wasLaying;
  if (editor_) editorHeight_ = editor_->heightForWidth(int(w));
  placeVisible();
}

std::pair<double, double> MarkdownPreview::window() const {
  // A screen above and below the viewport; all of a compact view unless its host tells what shows.
  if (!scroll_) {
    // A host that scrolls the view lays out nothing but its first block until it tells.
    if (!span_) return params_.hostScrolls ? std::pair(0.0, 1.0) : std::pair(-1e18, 1e18);
    const double view = std::max(1.0, span_->second - span_->first);
    return {span_->first - view, span_->second + view};
  }
  const double view = scroll_->viewport()->height();
  const double top = scroll_->verticalScrollBar()->value() - column_->y();
  return {top - view, top + 2 * view};
}

double MarkdownPreview::setShownSpan(double top, double bottom) {
  if (!params_.compact) return 0;
  const std::pair<double, double> span(top, bottom);
  if (span_ == span) return 0;
  span_ = span;
  if (!parsed_ || !windowNeedsMeasure()) {
    placeVisible();
    return 0;
  }
  layoutPage();
  return shiftAbove_;
}

std::pair<double, double> MarkdownPreview::rowWindow() const {
  // A long table's rows: the viewport and a quarter of a screen around it. Rows coming into it
  // are laid out as the page scrolls, a few at a time, and a table's first frame lays out little
  // more than the rows it shows.
  if (!scroll_) return window();
  const double view = scroll_->viewport()->height();
  const double top = scroll_->verticalScrollBar()->value() - column_->y();
  return {top - view / 4, top + view * 1.25};
}

bool MarkdownPreview::windowNeedsMeasure() const {
  const auto [from, to] = window();
  const auto [rowsFrom, rowsTo] = rowWindow();
  const qsizetype n = std::min({blocks_.size(), tops_.size(), measured_.size()});
  auto first = std::upper_bound(tops_.begin(), tops_.begin() + n, from);
  for (qsizetype i = std::max<qsizetype>(0, std::distance(tops_.begin(), first) - 1); i < n && tops_[i] < to; ++i) {
    if (column_->insideEdit(int(i))) continue;
    if (measured_[i] != Height::measured) return true;
    if (views_[i] && views_[i]->windowed() && !views_[i]->covers(laidWidth_, rowsFrom - tops_[i], rowsTo - tops_[i]))
      return true;
  }
  return false;
}

void MarkdownPreview::placeVisible() {
  // A screen above and below the viewport is placed; the rest stays hidden, so a keystroke
  // moves no widget far away from what shows.
  const auto [from, to] = window();
  QList<MdBlockView*> shown;
  const qsizetype n = std::min(blocks_.size(), tops_.size());
  auto first = std::upper_bound(tops_.begin(), tops_.begin() + n, from);
  int i = int(std::max<qsizetype>(0, std::distance(tops_.begin(), first) - 1));
  for (; i < n && tops_[i] < to; ++i) {
    if (column_->insideEdit(i) || measured_[i] != Height::measured) continue;
    MdBlockView* v = viewAt(i);
    const QRect r(0, int(std::lround(tops_[i])), column_->width(), int(heights_[i]));
    if (v->geometry() != r) v->setGeometry(r);
    if (v->isHidden()) v->show();
    shown.append(v);
  }
  for (MdBlockView* v : shown_)
    if (v && !shown.contains(v) && !v->isHidden()) v->hide();
  shown_ = std::move(shown);
}

QList<MdAnchor> MarkdownPreview::anchors() const {
  if (!column_ || column_->contentHeight() <= 0) return {};
  QList<MdBlockBox> boxes;
  const qsizetype n = std::min({blocks_.size(), tops_.size(), heights_.size()});
  for (int i = 0; i < n; ++i) {
    // While editing, the editor's box stands for the block it carries the key of; the blocks
    // it hides have none.
    if (i == editorKey_ && editor_) {
      boxes.append({blocks_[i].startLine, blocks_[i].endLine, double(editor_->y()), double(editor_->height() + 14)});
      continue;
    }
    if (column_->insideEdit(i) || heights_[i] <= 0) continue;
    boxes.append({blocks_[i].startLine, blocks_[i].endLine, tops_[i], heights_[i]});
  }
  return mdAnchors(boxes, parsedLines_, column_->height());
}

double MarkdownPreview::offsetForLine(double line) const { return mdLerp(anchors(), true, line); }

double MarkdownPreview::lineForOffset(double y) const { return mdLerp(anchors(), false, y); }

int MarkdownPreview::sourceOffsetForTap(int index, QPointF point) const {
  if (index < 0 || index >= blocks_.size()) return 0;
  const MdBlock& block = blocks_[index];
  if (block.kind == MdBlockKind::table) {
    MdBlockView* v = blockView(index);
    const std::optional<std::pair<int, int>> cell = v ? v->cellAt(point) : std::nullopt;
    if (!cell) return block.end;
    const QString source = parsedText_.mid(block.start, block.end - block.start);
    return block.start + MdTableText::offsetOfCell(source, cell->first, cell->second);
  }
  if (block.kind != MdBlockKind::paragraph && block.kind != MdBlockKind::heading) return block.end;
  MdBlockView* v = blockView(index);
  if (!v) return block.end;
  const std::optional<int> r = v->renderedAt(point);
  if (!r) return block.end;
  return mdSourceOffsetForRendered(block, parsedText_, *r);
}

std::optional<MarkdownPreview::TextPlace> MarkdownPreview::placeAt(QPointF columnPoint) {
  MdBlockView* below = nullptr;
  MdBlockView* above = nullptr;
  for (MdBlockView* v : views_) {
    if (!v || !v->isVisible() || v->textCount() == 0) continue;
    const QRect g = v->geometry();
    if (columnPoint.y() >= g.top() && columnPoint.y() < g.bottom() + 1) {
      const auto [item, at] = v->placeIn(columnPoint - QPointF(g.topLeft()));
      return TextPlace{v->index(), item, at};
    }
    if (g.top() > columnPoint.y()) {
      if (!below || g.top() < below->geometry().top()) below = v;
    } else if (!above || g.top() > above->geometry().top()) {
      above = v;
    }
  }
  // Between blocks: the start of the next one, else the end of the last one above.
  if (below) return TextPlace{below->index(), 0, 0};
  if (above) {
    const int last = above->textCount() - 1;
    return TextPlace{above->index(), last, int(above->textOf(last).size())};
  }
  return std::nullopt;
}

void MarkdownPreview::selectBetween(QPointF from, QPointF to) {
  selectFrom_ = placeAt(from);
  selectTo_ = placeAt(to);
  selectionChanged();
}

void MarkdownPreview::selectAll() {
  std::optional<TextPlace> first, last;
  for (MdBlockView* v : views_) {
    if (!v || v->textCount() == 0) continue;
    const int items = v->textCount();
    if (!first) first = TextPlace{v->index(), 0, 0};
    last = TextPlace{v->index(), items - 1, int(v->textOf(items - 1).size())};
  }
  selectFrom_ = first;
  selectTo_ = last;
  selectionChanged();
}

void MarkdownPreview::clearSelection() {
  if (!selectFrom_ && !selectTo_) return;
  selectFrom_.reset();
  selectTo_.reset();
  selectionChanged();
}

void MarkdownPreview::selectionChanged() {
  for (MdBlockView* v : views_)
    if (v) v->update();
}

std::optional<std::pair<int, int>> MarkdownPreview::selectedIn(int block, int item, int length) const {
  if (!hasSelection()) return std::nullopt;
  const TextPlace from = std::min(*selectFrom_, *selectTo_), to = std::max(*selectFrom_, *selectTo_);
  const TextPlace start{block, item, 0}, end{block, item, length};
  if (end < from || to < start) return std::nullopt;
  const int a = from < start ? 0 : from.at, b = end < to ? length : to.at;
  if (a >= b) return std::nullopt;
  return std::pair(a, b);
}

QString MarkdownPreview::selectedText() const {
  if (!hasSelection()) return QString();
  QString out;
  int lastBlock = -1;
  const TextPlace from = std::min(*selectFrom_, *selectTo_), to = std::max(*selectFrom_, *selectTo_);
  for (MdBlockView* v : views_) {
    if (!v || v->index() < from.block || v->index() > to.block) continue;
    // Only the selected texts are asked for: a long table's cells outside the viewport are
    // read from its source one by one.
    const int items = v->index() == to.block ? std::min(v->textCount(), to.item + 1) : v->textCount();
    for (int k = v->index() == from.block ? from.item : 0; k < items; ++k) {
      const QString text = v->textOf(k);
      const auto range = selectedIn(v->index(), k, int(text.size()));
      if (!range) continue;
      if (lastBlock >= 0) out += lastBlock == v->index() ? QStringLiteral("\n") : QStringLiteral("\n\n");
      lastBlock = v->index();
      out += text.mid(range->first, range->second - range->first);
    }
  }
  // The layouts break lines with the line separator.
  out.replace(QChar(0x2028), u'\n');
  return out;
}

void MarkdownPreview::keyPressEvent(QKeyEvent* event) {
  if (!params_.editable && event->matches(QKeySequence::Copy) && hasSelection()) {
    QGuiApplication::clipboard()->setText(selectedText());
    return;
  }
  if (!params_.editable && event->matches(QKeySequence::SelectAll)) {
    selectAll();
    return;
  }
  QWidget::keyPressEvent(event);
}

void MarkdownPreview::toggleTask(int offset) {
  if (!source_) return;
  const QString& text = source_->text();
  if (!mdToggledTask(text, offset)) return;
  const QString next = text[offset] == QLatin1Char(' ') ? QStringLiteral("x") : QStringLiteral(" ");
  source_->replace(offset, offset + 1, next, EditKind::Other, source_->selection());
}

void MarkdownPreview::openLink(const QString& target) {
  if (params_.onLink) params_.onLink(target);
}

std::optional<QImage> MarkdownPreview::imageFor(const QString& source) {
  if (source.startsWith(QLatin1String("http://")) || source.startsWith(QLatin1String("https://")))
    return std::nullopt;  // web images are not fetched: their alt text shows
  if (!params_.loadImage) return std::nullopt;
  auto it = images_.find(source);
  if (it == images_.end()) {
    images_.insert(source, ImageEntry());
    asynckit::detach(loadImage(source), QStringLiteral("loading a Markdown image"));
    return std::nullopt;
  }
  return it->image;
}

QCoro::Task<void> MarkdownPreview::loadImage(QString source) {
  QPointer<MarkdownPreview> self = this;
  auto load = params_.loadImage;
  const std::optional<QByteArray> bytes = co_await load(source);
  if (!self) co_return;
  ImageEntry& entry = self->images_[source];
  entry.done = true;
  if (bytes) {
    if (mdIsSvgSource(source)) {
      QSvgRenderer svg(*bytes);
      if (svg.isValid()) {
        QSize size = svg.defaultSize();
        if (size.isEmpty()) size = QSize(200, 200);
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        svg.render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
        p.end();
        entry.image = image;
      }
    } else {
      QImage image;
      if (image.loadFromData(*bytes)) entry.image = image;
    }
  }
  if (!entry.image) co_return;
  for (MdBlockView* v : self->views_)
    if (v) v->restyle();
  self->laidWidth_ = -1;
  self->layoutPage();
}
