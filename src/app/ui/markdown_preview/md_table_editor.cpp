/*
 * Edits one Markdown table as a grid: the current cell hosts a live text field and the other cells
 * are painted. The constructor parses the source into rows; an untouched body row stays a
 * reference to its source line and gets cells of its own when its text changes. Typing arrives
 * through changed(), toolbar actions through the row and column methods; both rewrite the padded
 * table text and report it. The length counts in longest_ and widest_ must match rows_ before text
 * is written, because padding and offsets are computed from them.
 */
#include "ui/markdown_preview/md_table_editor.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QHBoxLayout>
#include <algorithm>

#include "l10n/l10n.h"
#include "look/file_icons.h"
#include "markdown/md_document.h"
#include "markdown/md_edit.h"
#include "markdown/md_text.h"
#include "ui/markdown_preview/md_live.h"
#include "ui/kit/glyphs.h"

namespace {

// A cell must stay on one line and must not end early, so line feeds become spaces and bars are
// escaped before the ends are trimmed: " a|b" is written as "a\|b".
QString writtenForm(QString cell) {
  cell.replace(u'\n', u' ');
  cell.replace(QStringLiteral("|"), QStringLiteral("\\|"));
  return md::trimmed(cell);
}

// No alignment gives an empty string, which the divider writes as plain dashes and the toolbar
// shows as no button lit.
QString alignOf(MdAlign a) {
  switch (a) {
    case MdAlign::left:
      return QStringLiteral("left");
    case MdAlign::center:
      return QStringLiteral("center");
    case MdAlign::right:
      return QStringLiteral("right");
    case MdAlign::none:
      break;
  }
  return {};
}

Qt::Alignment qtAlign(const QString& a) {
  return a == u"center" ? Qt::AlignHCenter : a == u"right" ? Qt::AlignRight : Qt::AlignLeft;
}

QColor withAlphaF(QRgb rgb, double a) {
  QColor c = QColor::fromRgba(rgb);
  c.setAlphaF(a);
  return c;
}

}  // namespace

// The header fixes the column count: shorter rows are filled with empty cells and extra cells are
// dropped. The written forms are measured first, so that the second pass can pad each column to
// its widest cell.
MdTableText MdTableText::write(const QStringList& header, const QStringList& aligns, const QList<QStringList>& rows) {
  const int n = int(header.size());
  QList<QStringList> all;
  all.append(header);
  all += rows;
  QList<QStringList> written;
  // At least 3 wide, so that a centred divider cell still has a dash between its colons, ":-:".
  QList<int> widths(n, 3);
  for (const QStringList& row : all) {
    QStringList w;
    for (int c = 0; c < n; ++c) {
      w.append(c < row.size() ? writtenForm(row[c]) : QString());
      widths[c] = std::max(widths[c], int(w.last().size()));
    }
    written.append(w);
  }
  MdTableText out;
  const auto line = [&](const QStringList& cells) {
    QList<int> starts;
    out.text += u'|';
    for (int c = 0; c < n; ++c) {
      out.text += u' ';
      // The start is recorded before the padded text goes in. With widths 3 and 3 the cells of the
      // first line start at 2 and 8. The divider adds no entry, so entry 0 is the header and entry
      // 1 the first body row.
      starts.append(int(out.text.size()));
      out.text += cells[c].leftJustified(widths[c], u' ');
      out.text += QStringLiteral(" |");
    }
    out.cellStarts.append(starts);
  };
  line(written[0]);
  out.text += QStringLiteral("\n|");
  for (int c = 0; c < n; ++c) {
    const int w = widths[c];
    const QString a = c < aligns.size() ? aligns[c] : QString();
    QString cell;
    if (a == u"left")
      cell = u':' + QString(w - 1, u'-');
    else if (a == u"right")
      cell = QString(w - 1, u'-') + u':';
    else if (a == u"center")
      cell = u':' + QString(w - 2, u'-') + u':';
    else
      cell = QString(w, u'-');
    out.text += u' ' + cell + QStringLiteral(" |");
  }
  for (int r = 1; r < written.size(); ++r) {
    out.text += u'\n';
    line(written[r]);
  }
  return out;
}

// Finds the cell from the text before the offset alone: its line feeds give the line, its
// unescaped bars the column. The result is not limited to the table's real size, so the caller
// clamps it.
std::pair<int, int> MdTableText::cellAt(const QString& source, int offset) {
  offset = std::clamp(offset, 0, int(source.size()));
  const QStringView before = QStringView(source).left(offset);
  const int lineIndex = int(before.count(u'\n'));
  const QStringView line = before.mid(before.lastIndexOf(u'\n') + 1);
  int pipes = 0;
  for (qsizetype i = 0; i < line.size(); ++i) {
    // A backslash takes the next character with it, so an escaped bar does not count as a cell
    // border.
    if (line[i] == u'\\') {
      ++i;
      continue;
    }
    if (line[i] == u'|') ++pipes;
  }
  // The optional bar that opens the line precedes column 0. For "| a | b" two bars are counted and
  // one is taken off, which gives column 1.
  if (md::trimmedLeft(line).startsWith(u'|')) --pipes;
  return {lineIndex == 0 ? 0 : lineIndex - 1, std::clamp(pipes, 0, 1048576)};
}

int MdTableText::offsetOfCell(const QString& source, int row, int column) {
  const int lineIndex = row <= 0 ? 0 : row + 1;
  qsizetype start = 0;
  for (int k = 0; k < lineIndex; ++k) {
    const qsizetype feed = source.indexOf(u'\n', start);
    if (feed < 0) return int(source.size());
    start = feed + 1;
  }
  qsizetype end = source.indexOf(u'\n', start);
  if (end < 0) end = source.size();
  qsizetype i = start;
  while (i < end && md::isTrimSpace(source[i].unicode())) ++i;
  if (i < end && source[i] == u'|') ++i;
  for (int pipes = 0; pipes < column && i < end; ++i) {
    if (source[i] == u'\\') {
      ++i;
      continue;
    }
    if (source[i] == u'|') ++pipes;
  }
  // A backslash as the last character of the line carries i one past the end.
  i = std::min(i, end);
  while (i < end && source[i] == u' ') ++i;
  return int(i);
}

// Maps a caret in the raw cell text to its place in writtenForm: dropped leading blanks pull it
// back, and each bar before it pushes it on by one backslash. In " a|b" the caret at 3, after the
// bar, gives 3 - 1 + 1 = 3, just after "\|" in "a\|b".
int mdWrittenOffset(const QString& cell, int k) {
  k = std::clamp(k, 0, int(cell.size()));
  qsizetype lead = 0;
  while (lead < cell.size() && (md::isTrimSpace(cell[lead].unicode()) || cell[lead] == u'\n')) ++lead;
  const int pipes = int(QStringView(cell).left(k).count(u'|'));
  const int written = int(writtenForm(cell).size());
  // A caret inside the dropped leading blanks lands at 0, one in the dropped trailing blanks at
  // the end of the written text.
  return std::clamp(std::max(0, k - int(lead)) + pipes, 0, written);
}

// ---- the grid

// The cells: the current one hosts the live field, the others are painted as inline Markdown,
// those in the region to paint only.
class MdTableEditor::Grid : public QWidget {
 public:
  explicit Grid(MdTableEditor* editor) : QWidget(editor), editor_(editor) { setCursor(Qt::IBeamCursor); }

  // Empty until the first relayout(); laidOut() tells the two states apart, and cellRect() may be
  // called only after it.
  QList<double> widths;
  double rowHeight = 0;
  double top(int row) const { return row * rowHeight; }
  double bottom() const { return top(editor_->rows()); }
  bool laidOut() const { return !widths.isEmpty(); }

  void relayout(double available) {
    MdTableEditor& e = *editor_;
    const int n = e.columns();
    QList<int> weights;
    // Weights are clamped to 4..36 characters, so an empty column stays usable and a long one
    // cannot starve the rest. Longest cells of 2 and 36 characters in 400 px give weights 4 and
    // 36, so widths of 40 and 360.
    for (int c = 0; c < n; ++c) weights.append(int(std::clamp<qsizetype>(e.longest_.value(c).length, 4, 36)));
    const double total = std::max(available, 120.0 * n);
    double sum = 0;
    for (int w : weights) sum += w;
    widths.clear();
    for (int w : weights) widths.append(total * w / sum);
    const MdTextStyle body = e.styles_.body();
    // One line of body text plus the 7 px inset above and below that the field and the painted
    // cells share: at size 15 and line height 1.6 this is 24 + 14 = 38.
    rowHeight = body.size * body.lineHeight + 14;
    // The extra pixel holds the bottom stroke of the frame, which is drawn half a pixel down.
    setFixedSize(int(std::ceil(total)), int(std::ceil(bottom())) + 1);
    placeField();
    update();
  }

  QRectF cellRect(int r, int c) const {
    double x = 0;
    for (int k = 0; k < c; ++k) x += widths[k];
    return QRectF(x, top(r), widths[c], rowHeight);
  }

  // The rows that meet [from, to) of the grid.
  std::pair<int, int> rowsIn(double from, double to) const {
    // The row height is 0 until the first layout, and dividing by it must be avoided.
    if (rowHeight <= 0) return {0, 0};
    const int first = std::clamp(int(std::floor(from / rowHeight)), 0, editor_->rows());
    // One past the last row met, and never below first. With rows of 38 px the stretch 40 to 100
    // gives 1 and 3, so rows 1 and 2.
    const int last = std::clamp(int(std::ceil(to / rowHeight)), first, editor_->rows());
    return {first, last};
  }

  void placeField() {
    MdLiveField* f = editor_->field_;
    if (!f || widths.isEmpty()) return;
    const auto [r, c] = editor_->current_;
    const QRectF cell = cellRect(r, c);
    // The same insets as the painted cells have, so text keeps its place when a cell turns into
    // the field.
    f->setGeometry(cell.adjusted(12, 7, -12, -7).toRect());
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    MdTableEditor& e = *editor_;
    const MdStyles& st = e.styles_;
    const TarnColors& c = st.colors;
    const double radius = std::clamp(c.roundness(), 0.0, 2.0) * 8;
    const QRectF box(0.5, 0.5, width() - 1, bottom());
    // The exposed area is widened by a row on each side; only rows meeting it are laid out, so the
    // cost of a repaint follows what shows and not the table's length.
    const QRectF region = QRectF(event->rect()).adjusted(0, -rowHeight, 0, rowHeight);
    const auto [first, last] = rowsIn(region.top(), region.bottom());
    QPainterPath frame;
    frame.addRoundedRect(box, radius, radius);
    p.setClipPath(frame);
    if (first == 0) p.fillRect(QRectF(0, 0, width(), top(1)), QColor::fromRgba(c.dark() ? 0x14FFFFFF : 0x0A1E2227));
    const auto [cr, cc] = e.current_;
    p.fillRect(cellRect(cr, cc), withAlphaF(c.accent(), c.dark() ? 0.10 : 0.07));
    for (int r = first; r < last; ++r) {
      MdTextStyle style = st.body();
      if (r == 0) style.font.setWeight(QFont::Weight(800));
      for (int col = 0; col < e.columns(); ++col) {
        // The live field draws this cell's text; painting it here too would show it twice.
        if (r == cr && col == cc) continue;
        const QRectF inner = cellRect(r, col).adjusted(12, 7, -12, -7);
        const QString text = e.cellText(r, col);
        const Qt::Alignment align = qtAlign(col < e.aligns_.size() ? e.aligns_[col] : QString());
        // An empty header cell shows the muted column hint, as the field does when it edits a
        // header cell.
        if (r == 0 && text.isEmpty()) {
          MdTextStyle hint = st.body();
          p.setFont(hint.font);
          p.setPen(withAlphaF(c.muted(), 0.6));
          p.drawText(inner, int(align | Qt::AlignVCenter), AppLocalizations::current().markdownColumn());
          continue;
        }
        const MdInlineSpan span = inlineSpan(text, style, st);
        QTextLayout layout(span.text, span.base.font);
        QTextOption option(align);
        // Rows have one fixed height, so a cell stays on a single line and the clip below cuts
        // what does not fit.
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.setFormats(span.formats);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (line.isValid()) line.setLineWidth(inner.width());
        layout.endLayout();
        p.save();
        // Intersected with the rounded frame's clip, which must still hold for cells at the
        // corners; save and restore bring the frame clip back for the next cell.
        p.setClipRect(inner, Qt::IntersectClip);
        const double lh = line.isValid() ? line.height() : 0;
        layout.draw(&p, QPointF(inner.x(), inner.y() + (inner.height() - lh) / 2));
        p.restore();
      }
    }
    // The frame's stroke is centred on its path, so the clip to that path would cut away its outer
    // half.
    p.setClipping(false);
    p.setPen(QPen(QColor::fromRgba(c.line()), 1));
    p.setBrush(Qt::NoBrush);
    const QColor lineColor = QColor::fromRgba(c.line());
    for (int r = std::max(1, first); r < std::min(last + 1, e.rows()); ++r)
      p.fillRect(QRectF(0, top(r), width(), 1), lineColor);
    // The column lines in strips of whole rows, as the preview's are: the raster engine hands a
    // fill of a hundred rows or more to its thread pool, whose waking costs more than the line.
    double x = 0;
    const double lineTop = std::max(0.0, region.top()), lineBottom = std::min(bottom(), region.bottom());
    for (int col = 0; col + 1 < e.columns(); ++col) {
      x += widths[col];
      for (double y = lineTop; y < lineBottom;) {
        // Rounding down before the step puts the joints between strips on whole pixels, so
        // antialiasing does not blend a joint twice.
        const double to = std::min(std::floor(y) + 64, lineBottom);
        p.fillRect(QRectF(x, y, 1, to - y), lineColor);
        y = to;
      }
    }
    p.drawPath(frame);
  }

  void mousePressEvent(QMouseEvent* ev) override {
    MdTableEditor& e = *editor_;
    const QPointF at = ev->position();
    // Converting to int rounds towards zero, so a press slightly above the grid would otherwise
    // count as row 0.
    if (rowHeight <= 0 || at.y() < 0) return;
    const int r = int(at.y() / rowHeight);
    if (r >= e.rows()) return;
    double x = 0;
    for (int col = 0; col < e.columns(); ++col) {
      if (at.x() >= x && at.x() < x + widths[col]) {
        e.select(r, col);
        ev->accept();
        // select() can rebuild the field and lay the grid out again, which replaces widths, so the
        // loop must not go on. A press in the padding around the current field also arrives here
        // and just gives it the focus again.
        return;
      }
      x += widths[col];
    }
  }

 private:
  MdTableEditor* editor_;
};

namespace {

// A toolbar button that never takes the focus from the cell being edited.
class MdTableTool : public QWidget {
 public:
  MdTableTool(MaterialGlyph icon, const QString& tip, std::function<void()> act, const TarnColors& colors,
              QWidget* parent)
      : QWidget(parent), icon_(std::move(icon)), act_(std::move(act)), colors_(colors) {
    // A click that took the focus would pull it out of the cell the button is meant to act on.
    setFocusPolicy(Qt::NoFocus);
    setToolTip(tip);
    setAccessibleName(tip);
    setFixedSize(28, 28);
    setCursor(Qt::PointingHandCursor);
  }
  bool on = false;
  bool enabled = true;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (on) {
      QPainterPath path;
      path.addRoundedRect(QRectF(rect()), 6, 6);
      p.fillPath(path, colors_.dark() ? QColor(255, 255, 255, 31) : QColor::fromRgba(0x14000000));
    }
    const QRgb color = enabled ? colors_.text() : withAlphaF(colors_.muted(), 0.5).rgba();
    paintGlyph(p, icon_, QRectF(rect()), 17, color);
  }
  // Accepting the press keeps it from the parent and makes this widget receive the release, which
  // is what triggers the action.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Releasing outside the button cancels the click. The action comes last because it may rebuild
    // the toolbar, which schedules this very button for deletion.
    if (e->button() == Qt::LeftButton && enabled && rect().contains(e->position().toPoint()) && act_) act_();
  }

 private:
  MaterialGlyph icon_;
  std::function<void()> act_;
  TarnColors colors_;
};

}  // namespace

// ---- the editor

MdTableEditor::MdTableEditor(const QString& source, MdStyles styles, int caret, QWidget* parent)
    : QWidget(parent), styles_(std::move(styles)) {
  setObjectName(QStringLiteral("markdownTableEditor"));
  const QList<MdBlock> blocks = parseMarkdown(source);
  const auto table = std::find_if(blocks.begin(), blocks.end(), [](const MdBlock& b) { return b.kind == MdBlockKind::table; });
  if (table != blocks.end()) {
    rows_.reserve(table->rows.size() + 1);
    // A line of -1 marks a row that holds its own cells; other rows name a line of body_ and are
    // split only when read. The header is the first kind from the start.
    rows_.append(Row{-1, table->header});
    for (int c = 0; c < table->header.size(); ++c)
      aligns_.append(c < table->aligns.size() ? alignOf(table->aligns[c]) : QString());
    body_ = table->rows;
    for (int k = 0; k < body_.size(); ++k) rows_.append(Row{k, {}});
  } else {
    // Without a table in the source the editor starts as a header of two empty columns and no body
    // rows.
    rows_.append(Row{-1, {QString(), QString()}});
    aligns_ = {QString(), QString()};
  }
  // Maps each shown column to a column of the source lines. Adding or deleting columns changes
  // this map and leaves the body lines as they are.
  for (int c = 0; c < columns(); ++c) sourceColumn_.append(c);
  longest_ = widest_ = QList<Longest>(columns());
  // Builds the longest and widest cell of each column by adding the rows one at a time; later
  // edits keep these up to date by difference.
  for (int r = 0; r < rows(); ++r) count(r, 1);
  auto [r, c] = MdTableText::cellAt(source, caret);
  // The caret may stand beyond the cells the parser found, so it is clamped to a cell that exists.
  current_ = {std::clamp(r, 0, rows() - 1), std::clamp(c, 0, columns() - 1)};

  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  // The editor asks for the grid's full height, so only sideways scrolling is needed.
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setStyleSheet(QString());
  grid_ = new Grid(this);
  scroll_->setWidget(grid_);
  // The grid sets its own fixed size in relayout(), which may be wider than the viewport.
  scroll_->setWidgetResizable(false);

  toolbar_ = new QWidget(this);
  toolbar_->setObjectName(QStringLiteral("markdownTableTools"));
  rebuild();
}

MdTableEditor::~MdTableEditor() {
  // The cell may still signal while children are torn down, and that must not reach changed() on
  // an editor already being destroyed.
  if (cell_) cell_->disconnect(this);
}

MdLiveController* MdTableEditor::makeCell(const QString& text, bool header) {
  std::optional<MdTextStyle> base;
  if (header) {
    MdTextStyle bold = styles_.body();
    // The weight the grid paints the header row with, so the text does not change when it becomes
    // the field.
    bold.font.setWeight(QFont::Weight(800));
    base = bold;
  }
  auto* c = new MdLiveController(styles_, MdBlockKind::paragraph, 0, text, base, this);
  connect(c, &MdLiveController::changed, this, &MdTableEditor::changed);
  return c;
}

void MdTableEditor::retire(MdLiveController* cell) {
  // Its field may still be on screen in this frame: it stops reporting now and goes later.
  cell->disconnect(this);
  cell->setParent(nullptr);
  cell->deleteLater();
}

// Rows with their own cells are read directly. A body line is split once and kept until another
// line is asked for, which suits painting, where the cells of a row are read in turn.
QString MdTableEditor::cellText(int row, int column) const {
  const Row& r = rows_[row];
  if (r.line < 0) return r.cells.value(column);
  if (r.line != splitLine_) {
    splitLine_ = r.line;
    splitCells_ = body_[r.line];
  }
  // An added column maps to -1 and reads as empty in body lines.
  const int source = sourceColumn_.value(column, -1);
  return source >= 0 ? splitCells_.value(source) : QString();
}

// Turns a body row into one with its own cells before it is written to. The cells are read through
// the column map while the row still names its line, and end up in the shown column order, so the
// map no longer applies to them.
QStringList& MdTableEditor::ownCells(int row) {
  Row& r = rows_[row];
  if (r.line >= 0) {
    QStringList cells;
    for (int c = 0; c < columns(); ++c) cells.append(cellText(row, c));
    r.cells = std::move(cells);
    r.line = -1;
  }
  while (r.cells.size() < columns()) r.cells.append(QString());
  return r.cells;
}

// Gives the raw length, which weighs the column on screen, and the written length, which sets its
// padding: "a|b" counts 3 and 4. Body lines are measured without building their cells.
MdTableEditor::Sizes MdTableEditor::sizesOf(int row, int column) const {
  const Row& r = rows_[row];
  if (r.line < 0) {
    const QString cell = r.cells.value(column);
    return {cell.size(), writtenForm(cell).size()};
  }
  const int source = sourceColumn_.value(column, -1);
  const QList<MdCellSize> sizes = tableCellSizes(body_.line(r.line));
  if (source < 0 || source >= sizes.size()) return {};
  return {sizes[source].length, sizes[source].length + sizes[source].bars};
}

// Each column keeps its greatest length and how many cells have it. With lengths 5, 5 and 3,
// removing one 5 leaves a count of 1; removing the other leaves 0, and only then is the column
// scanned, finding 3. For a removal the row must already be gone from rows_, or the scan would
// count it again.
bool MdTableEditor::count(int column, const Sizes& sizes, int delta) {
  bool recount = false;
  const auto bump = [&](Longest& longest, qsizetype length) {
    if (delta > 0) {
      if (length > longest.length) {
        longest = {length, 1};
      } else if (length == longest.length) {
        ++longest.count;
      }
    } else if (length == longest.length && --longest.count <= 0) {
      recount = true;
    }
  };
  bump(longest_[column], sizes.length);
  bump(widest_[column], sizes.written);
  if (recount) this->recount(column);
  return recount;
}

void MdTableEditor::count(int row, int delta) {
  const Row& r = rows_[row];
  if (r.line < 0) {
    for (int c = 0; c < columns(); ++c) count(c, sizesOf(row, c), delta);
    return;
  }
  // A body line's cells measured in one pass over it.
  const QList<MdCellSize> sizes = tableCellSizes(body_.line(r.line));
  for (int c = 0; c < columns(); ++c) {
    const int source = sourceColumn_[c];
    const Sizes s = source >= 0 && source < sizes.size()
                        ? Sizes{sizes[source].length, sizes[source].length + sizes[source].bars}
                        : Sizes{};
    count(c, s, delta);
  }
}

void MdTableEditor::recount(int column) {
  // The longest cell of the column went or shrank: the column is measured again, once.
  Longest longest, widest;
  for (int r = 0; r < rows(); ++r) {
    const Sizes s = sizesOf(r, column);
    // The count starts at 0 because the next line counts this same cell. Lengths 3, 5, 5 go
    // through {3, 1}, {5, 1} and {5, 2}.
    if (s.length > longest.length) longest = {s.length, 0};
    if (s.length == longest.length) ++longest.count;
    if (s.written > widest.length) widest = {s.written, 0};
    if (s.written == widest.length) ++widest.count;
  }
  longest_[column] = longest;
  widest_[column] = widest;
}

void MdTableEditor::setCellText(int row, int column, const QString& text) {
  if (cellText(row, column) == text) return;
  // The old sizes must be read before the new text goes in, since the counts are corrected by the
  // difference.
  const Sizes before = sizesOf(row, column);
  ownCells(row)[column] = text;
  const Sizes after = sizesOf(row, column);
  // A cell that stays the longest or grows is counted at once; only the longest one shrinking
  // has the column measured again (the new text in place).
  bool again = false;
  const auto change = [&](Longest& longest, qsizetype was, qsizetype now) {
    if (now > longest.length) {
      longest = {now, 1};
    } else if (now == longest.length) {
      // A cell that already had the greatest length is in the count and must not be added twice.
      if (was != now) ++longest.count;
    } else if (was == longest.length && --longest.count <= 0) {
      again = true;
    }
  };
  change(longest_[column], before.length, after.length);
  change(widest_[column], before.written, after.written);
  if (again) recount(column);
}

// Writes one line at `out` and returns the place after it. The caller provides writtenLineLength()
// characters, and writtenWidths_ must cover the widest cells, or the line would run over its room.
QChar* MdTableEditor::writeRowLine(QChar* out, int row) const {
  // Written in place: a table of tens of thousands of rows is written anew when a column widens.
  const auto put = [&out](QStringView text) {
    std::copy(text.begin(), text.end(), out);
    out += text.size();
  };
  const auto pad = [&out](qsizetype n) {
    for (; n > 0; --n) *out++ = u' ';
  };
  const Row& r = rows_[row];
  *out++ = u'|';
  if (r.line < 0) {
    for (int c = 0; c < columns(); ++c) {
      const QString w = writtenForm(r.cells.value(c));
      *out++ = u' ';
      put(w);
      pad(writtenWidths_[c] - w.size());
      put(u" |");
    }
    return out;
  }
  // A body line written from its cells' stretches: each bar of a cell's text escaped.
  QList<QStringView>& stretches = stretches_;
  tableCellStretches(body_.line(r.line), stretches);
  for (int c = 0; c < columns(); ++c) {
    const int source = sourceColumn_[c];
    const QStringView s = source >= 0 && source < stretches.size() ? stretches[source] : QStringView();
    *out++ = u' ';
    QChar* const from = out;
    for (qsizetype i = 0; i < s.size(); ++i) {
      // A bare bar gains a backslash, while a bar already escaped in the source is copied as it
      // is, both characters at once, so it is not escaped a second time.
      if (s[i] == u'|' || (s[i] == u'\\' && i + 1 < s.size() && s[i + 1] == u'|')) {
        put(u"\\|");
        if (s[i] == u'\\') ++i;
      } else {
        *out++ = s[i];
      }
    }
    // Padding is taken from what was really written, as escaping can make the cell longer than its
    // source stretch.
    pad(writtenWidths_[c] - (out - from));
    put(u" |");
  }
  return out;
}

qsizetype MdTableEditor::writtenLineLength() const {
  // The opening bar is the 1; each column adds its width, a space on each side and its closing
  // bar. Widths 3 and 5 give 1 + 6 + 8 = 15.
  qsizetype length = 1;
  for (const int w : writtenWidths_) length += w + 3;
  return length;
}

void MdTableEditor::writeAll() {
  writtenWidths_.clear();
  // Widths are fixed here for the whole text; changed() compares against them to see whether one
  // line can be replaced alone.
  for (int c = 0; c < columns(); ++c) writtenWidths_.append(int(std::max<qsizetype>(3, widest_[c].length)));
  const qsizetype length = writtenLineLength();
  // The header, the divider and the rows, each as long, a line feed between each two.
  QString out(rows() * (length + 1) + length, Qt::Uninitialized);
  QChar* at = writeRowLine(out.data(), 0);
  *at++ = u'\n';
  *at++ = u'|';
  for (int c = 0; c < columns(); ++c) {
    const int w = writtenWidths_[c];
    const QString a = aligns_.value(c);
    *at++ = u' ';
    QChar* const from = at;
    for (int k = 0; k < w; ++k) *at++ = u'-';
    // The colons replace the first and last dash, so the divider keeps the length of the other
    // lines.
    if (a == u"left" || a == u"center") *from = u':';
    if (a == u"right" || a == u"center") *(at - 1) = u':';
    *at++ = u' ';
    *at++ = u'|';
  }
  for (int r = 1; r < rows(); ++r) {
    *at++ = u'\n';
    at = writeRowLine(at, r);
  }
  // The string was allocated uninitialised, so the lines must fill it exactly.
  Q_ASSERT(at == out.data() + out.size());
  written_ = std::move(out);
  writtenOnce_ = true;
}

void MdTableEditor::report() {
  if (onChanged) onChanged(written_);
}

// Takes the field's text into the table and reports only a real difference. If a column's written
// width changed, each line's padding changes and the whole text is written again; otherwise just
// the edited row's line is replaced.
void MdTableEditor::changed() {
  if (!cell_) return;
  const auto [r, c] = current_;
  // The table as it stood, which the change is told against.
  if (!writtenOnce_) writeAll();
  setCellText(r, c, cell_->text());
  // The grid paints the other cells: under the field only the cell's own box.
  if (grid_ && grid_->laidOut()) grid_->update(grid_->cellRect(r, c).toAlignedRect());
  const QList<int> before = writtenWidths_;
  bool same = true;
  for (int k = 0; k < columns() && same; ++k) same = before.value(k) == int(std::max<qsizetype>(3, widest_[k].length));
  if (!same) {
    writeAll();
    report();
    return;
  }
  // Every written line is as long: the row's line is written over its place.
  QString line(writtenLineLength(), Qt::Uninitialized);
  writeRowLine(line.data(), r);
  // Row r is line r + 1 because of the divider, and each line carries a line feed. With two
  // columns of width 3 a line has 13 characters, so row 1 starts at 2 x 14 = 28.
  const qsizetype start = r == 0 ? 0 : (r + 1) * (line.size() + 1);
  // Blanks typed at the end of a cell are trimmed from the written form, so the line can be the
  // same and there is nothing to report.
  if (QStringView(written_).mid(start, line.size()) == line) return;
  written_.replace(start, line.size(), line);
  report();
}

TextSelection MdTableEditor::selectionInSource() const {
  const auto [r, c] = current_;
  // While a row or column action has set current_ to {-1, -1} there is no cell to point at, and
  // the caret is given at the end of the text.
  if (!cell_ || r < 0 || r >= rows() || c < 0 || c >= columns()) return TextSelection::caret(written_.size());
  // The cell's place in its line from the columns' widths, as every line is as long.
  qsizetype length = 1, start = 2;
  // The 2 skips the line's opening bar and space. With two columns of width 3, row 1 and column 1
  // give 2 + 6 + 2 x 14 = 36.
  for (int k = 0; k < columns(); ++k) {
    const qsizetype w = std::max<qsizetype>(3, widest_[k].length);
    length += w + 3;
    if (k < c) start += w + 3;
  }
  start += r == 0 ? 0 : (r + 1) * (length + 1);
  TextSelection s = cell_->selection();
  if (!s.isValid()) s = TextSelection::caret(cell_->text().size());
  // Through the written form: trimming and escaped pipes move what follows them.
  const QString& text = cell_->text();
  return {start + mdWrittenOffset(text, int(s.base)), start + mdWrittenOffset(text, int(s.extent))};
}

void MdTableEditor::rebuild() {
  // The current cell's field; the others are painted by the grid.
  if (field_) {
    field_->hide();
    // Deleted later and not at once, because Tab and Enter reach this method from the old field's
    // own key signal.
    field_->deleteLater();
  }
  const auto [r, c] = current_;
  if (cell_) retire(cell_);
  cell_ = makeCell(cellText(r, c), r == 0);
  field_ = new MdLiveField(cell_, true, grid_);
  field_->setObjectName(QStringLiteral("markdownTableCell"));
  field_->setAlignment(qtAlign(aligns_.value(c)));
  if (r == 0) field_->setHint(AppLocalizations::current().markdownColumn());
  connect(field_, &MdLiveField::keyLeft, this, [this](QKeyEvent* e) {
    const bool ctrl = e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    if (e->key() == Qt::Key_Tab) {
      // Accepted before moving on, since the move replaces the field the key came from.
      e->accept();
      step(1);
    } else if (e->key() == Qt::Key_Backtab) {
      e->accept();
      step(-1);
    } else if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
      e->accept();
      next();
    } else if (ctrl && (e->key() == Qt::Key_B || e->key() == Qt::Key_I)) {
      e->accept();
      wrapFocused(e->key() == Qt::Key_B ? QStringLiteral("**") : QStringLiteral("*"));
    } else if (e->key() == Qt::Key_Escape) {
      e->accept();
      field_->clearFocus();
    }
  });
  field_->show();

  // The toolbar follows the current cell.
  for (QWidget* w : toolbar_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) w->deleteLater();
  // A widget takes a new layout only when it has none, so the old one must go immediately.
  delete toolbar_->layout();
  auto* row = new QHBoxLayout(toolbar_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  const AppLocalizations& l = AppLocalizations::current();
  const TarnColors& colors = styles_.colors;
  const int col = std::clamp(c, 0, columns() - 1);
  const auto tool = [&](const char* name, char32_t cp, const QString& tip, std::function<void()> act, bool enabled,
                        bool on) {
    auto* t = new MdTableTool(MaterialGlyph{QString::fromLatin1(name), cp, false}, tip, std::move(act), colors, toolbar_);
    t->enabled = enabled;
    t->on = on;
    row->addWidget(t);
  };
  const auto separator = [&] {
    auto* s = new QWidget(toolbar_);
    s->setFixedSize(13, 18);
    s->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(s);
  };
  tool("playlist_add", 0xE03B, l.markdownAddRow(), [this] { insertRow(); }, true, false);
  // The same condition deleteRow() checks: the header stays, and so does at least one body row.
  tool("playlist_remove", 0xEB80, l.markdownDeleteRow(), [this] { deleteRow(); }, r > 0 && rows() > 2, false);
  separator();
  tool("view_column", 0xE8EC, l.markdownAddColumn(), [this] { insertColumn(); }, true, false);
  tool("delete_outline", 0xE92E, l.markdownDeleteColumn(), [this] { deleteColumn(); }, columns() > 1, false);
  separator();
  const QString a = aligns_.value(col);
  tool("format_align_left", 0xE236, l.markdownAlignLeft(), [this] { align(QStringLiteral("left")); }, true, a == u"left");
  tool("format_align_center", 0xE234, l.markdownAlignCenter(), [this] { align(QStringLiteral("center")); }, true,
       a == u"center");
  tool("format_align_right", 0xE237, l.markdownAlignRight(), [this] { align(QStringLiteral("right")); }, true,
       a == u"right");
  row->addStretch(1);
  // Laid out even when the width is the same, because the cell lengths may have changed;
  // resizeEvent() alone would skip that. Typing does not come through here, so the columns keep
  // their widths on screen while a cell is edited.
  grid_->relayout(std::max(1, width()));
  updateGeometry();
  // Called directly to place the scroll area and toolbar around the new grid size; it does not
  // read its event, so null will do.
  resizeEvent(nullptr);
  emit heightChanged();
  emit cellMoved();
}

// Ignores a cell outside the table. Callers that changed the table first set current_ to {-1, -1},
// so that even the same position counts as moved and the field and toolbar are built again.
void MdTableEditor::select(int row, int column) {
  if (row < 0 || row >= rows() || column < 0 || column >= columns()) return;
  const bool moved = current_ != std::pair{row, column};
  current_ = {row, column};
  if (moved || !field_) rebuild();
  QPointer<MdLiveField> f = field_;
  if (f) f->setFocus(Qt::OtherFocusReason);
}

void MdTableEditor::step(int by) {
  // Cells are numbered along the rows: with 3 columns, one step from row 1, column 2 gives 6,
  // which is row 2, column 0. Stepping back from the first cell does nothing, and stepping past
  // the last adds an empty row.
  const int n = current_.first * columns() + current_.second + by;
  if (n < 0) return;
  if (n >= rows() * columns()) {
    rows_.append(Row{-1, QStringList(columns(), QString())});
    // The empty cells are counted too, so that deleting the row later takes off exactly what was
    // added.
    count(rows() - 1, 1);
    writeAll();
    report();
    select(rows() - 1, 0);
    return;
  }
  select(n / columns(), n % columns());
}

void MdTableEditor::next() {
  // Moves down in the same column; from the last row there must first be a new one to move to.
  if (current_.first == rows() - 1) {
    rows_.append(Row{-1, QStringList(columns(), QString())});
    count(rows() - 1, 1);
    writeAll();
    report();
  }
  select(current_.first + 1, current_.second);
}

void MdTableEditor::insertRow(bool below) {
  // A row cannot go above the header: with the header current, inserting above also gives 1, the
  // first body row.
  int at = below ? current_.first + 1 : std::max(current_.first, 1);
  at = std::clamp(at, 1, rows());
  rows_.insert(at, Row{-1, QStringList(columns(), QString())});
  count(at, 1);
  writeAll();
  report();
  const int col = current_.second;
  // A row inserted above takes the current row's index, so without this select() would see no move
  // and leave the old text in the field.
  current_ = {-1, -1};
  select(std::min(at, rows() - 1), col);
}

void MdTableEditor::deleteRow() {
  const int r = current_.first;
  if (r == 0 || rows() <= 2) return;
  const int c = current_.second;
  QList<Sizes> gone;
  // Sizes are taken while the row exists, but counted off after its removal, since that may scan
  // the remaining rows.
  for (int k = 0; k < columns(); ++k) gone.append(sizesOf(r, k));
  rows_.removeAt(r);
  if (splitLine_ >= 0) splitLine_ = -1;
  for (int k = 0; k < columns(); ++k) count(k, gone[k], -1);
  current_ = {-1, -1};
  writeAll();
  report();
  select(r - 1, c);
}

void MdTableEditor::insertColumn() {
  const int at = current_.second + 1;
  // Alignment, column map, lengths and the rows' own cells are kept by column index and must all
  // gain an entry at the same place.
  aligns_.insert(at, QString());
  // Body lines read no column for it; rows of their own get an empty cell.
  sourceColumn_.insert(at, -1);
  for (Row& r : rows_)
    if (r.line < 0 && at <= r.cells.size()) r.cells.insert(at, QString());
  // The new column is empty in each row, so its longest cell has length 0 and all rows share it;
  // no scan is needed.
  longest_.insert(at, Longest{0, rows()});
  widest_.insert(at, Longest{0, rows()});
  const int row = current_.first;
  current_ = {-1, -1};
  writeAll();
  report();
  select(row, at);
}

void MdTableEditor::deleteColumn() {
  if (columns() <= 1) return;
  const int c = current_.second;
  aligns_.removeAt(c);
  // Body lines keep their text and simply stop being read at that column: deleting the middle of
  // {0, 1, 2} leaves {0, 2}.
  sourceColumn_.removeAt(c);
  for (Row& r : rows_)
    if (r.line < 0 && c < r.cells.size()) r.cells.removeAt(c);
  longest_.removeAt(c);
  widest_.removeAt(c);
  const int row = current_.first;
  current_ = {-1, -1};
  writeAll();
  report();
  select(row, std::max(0, c - 1));
}

void MdTableEditor::align(const QString& alignment) {
  const int c = std::clamp(current_.second, 0, columns() - 1);
  // Choosing the alignment already set clears it.
  aligns_[c] = aligns_[c] == alignment ? QString() : alignment;
  writeAll();
  report();
  const auto [r, col] = current_;
  // The cell stays the same, but the field's alignment and the lit button have to be built again.
  current_ = {-1, -1};
  select(r, col);
}

void MdTableEditor::wrapFocused(const QString& marker) {
  // The result goes into the cell's controller and not into rows_, which changed() fills from it.
  if (cell_) cell_->setValue(MdEdit::wrap(cell_->value(), marker));
}

int MdTableEditor::heightForWidth(int width) const {
  const int grid = grid_ ? grid_->height() : 0;
  // Columns need 120 px each on average, so four of them in 400 px make a 480 px grid, and the
  // scroll bar's height is added.
  const bool bar = grid_ && grid_->width() > width;
  // The 6 px gap and 28 px toolbar are repeated in resizeEvent() and must be changed together.
  return grid + (bar ? scroll_->horizontalScrollBar()->sizeHint().height() : 0) + 6 + 28;
}

void MdTableEditor::resizeEvent(QResizeEvent*) {
  if (!grid_) return;
  // Laying out is skipped while the total width stays the same, so a change of height alone costs
  // no new layout.
  if (grid_->width() != std::max(double(width()), 120.0 * columns()) || !grid_->laidOut())
    grid_->relayout(std::max(1, width()));
  const int gh = heightForWidth(width()) - 6 - 28;
  scroll_->setGeometry(0, 0, width(), gh);
  toolbar_->setGeometry(0, gh + 6, width(), 28);
}

void MdTableEditor::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Only the first show takes the focus; being hidden and shown again leaves the focus and caret
  // alone.
  if (focusedOnce_) return;
  focusedOnce_ = true;
  // After the first frame the current cell takes the focus, its caret at the end.
  QPointer<MdTableEditor> self = this;
  QTimer::singleShot(0, this, [self] {
    // By the time the timer fires the editor may have been hidden or its field replaced, so the
    // state is read afresh here.
    if (!self || !self->isVisible() || !self->field_ || !self->cell_) return;
    MdLiveController* cell = self->cell_;
    cell->setSelection(TextSelection::caret(cell->text().size()));
    self->field_->setFocus(Qt::OtherFocusReason);
  });
}
