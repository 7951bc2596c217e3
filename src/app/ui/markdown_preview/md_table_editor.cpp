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

QString writtenForm(QString cell) {
  cell.replace(u'\n', u' ');
  cell.replace(QStringLiteral("|"), QStringLiteral("\\|"));
  return md::trimmed(cell);
}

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

MdTableText MdTableText::write(const QStringList& header, const QStringList& aligns, const QList<QStringList>& rows) {
  const int n = int(header.size());
  QList<QStringList> all;
  all.append(header);
  all += rows;
  QList<QStringList> written;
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

std::pair<int, int> MdTableText::cellAt(const QString& source, int offset) {
  offset = std::clamp(offset, 0, int(source.size()));
  const QStringView before = QStringView(source).left(offset);
  const int lineIndex = int(before.count(u'\n'));
  const QStringView line = before.mid(before.lastIndexOf(u'\n') + 1);
  int pipes = 0;
  for (qsizetype i = 0; i < line.size(); ++i) {
    if (line[i] == u'\\') {
      ++i;
      continue;
    }
    if (line[i] == u'|') ++pipes;
  }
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
  i = std::min(i, end);
  while (i < end && source[i] == u' ') ++i;
  return int(i);
}

int mdWrittenOffset(const QString& cell, int k) {
  k = std::clamp(k, 0, int(cell.size()));
  qsizetype lead = 0;
  while (lead < cell.size() && (md::isTrimSpace(cell[lead].unicode()) || cell[lead] == u'\n')) ++lead;
  const int pipes = int(QStringView(cell).left(k).count(u'|'));
  const int written = int(writtenForm(cell).size());
  return std::clamp(std::max(0, k - int(lead)) + pipes, 0, written);
}

// ---- the grid

// The cells: the current one hosts the live field, the others are painted as inline Markdown.
class MdTableEditor::Grid : public QWidget {
 public:
  explicit Grid(MdTableEditor* editor) : QWidget(editor), editor_(editor) { setCursor(Qt::IBeamCursor); }

  QList<double> widths;
  QList<double> tops;  // per row, and the bottom last

  void relayout(double available) {
    MdTableEditor& e = *editor_;
    const int n = e.columns();
    QList<int> weights;
    for (int c = 0; c < n; ++c) {
      int longest = 0;
      for (int r = 0; r < e.rows(); ++r) longest = std::max(longest, int(e.cellText(r, c).size()));
      weights.append(std::clamp(longest, 4, 36));
    }
    const double total = std::max(available, 120.0 * n);
    double sum = 0;
    for (int w : weights) sum += w;
    widths.clear();
    for (int w : weights) widths.append(total * w / sum);
    const MdTextStyle body = e.styles_.body();
    const double row = body.size * body.lineHeight + 14;
    tops.clear();
    for (int r = 0; r <= e.rows(); ++r) tops.append(r * row);
    setFixedSize(int(std::ceil(total)), int(std::ceil(tops.last())) + 1);
    placeField();
    update();
  }

  QRectF cellRect(int r, int c) const {
    double x = 0;
    for (int k = 0; k < c; ++k) x += widths[k];
    return QRectF(x, tops[r], widths[c], tops[r + 1] - tops[r]);
  }

  void placeField() {
    MdLiveField* f = editor_->field_;
    if (!f || widths.isEmpty()) return;
    const auto [r, c] = editor_->current_;
    const QRectF cell = cellRect(r, c);
    f->setGeometry(cell.adjusted(12, 7, -12, -7).toRect());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    MdTableEditor& e = *editor_;
    const MdStyles& st = e.styles_;
    const TarnColors& c = st.colors;
    const double radius = std::clamp(c.roundness(), 0.0, 2.0) * 8;
    const QRectF box(0.5, 0.5, width() - 1, tops.last());
    QPainterPath outline;
    outline.addRoundedRect(box, radius, radius);
    p.setClipPath(outline);
    p.fillRect(QRectF(0, 0, width(), tops[1]), QColor::fromRgba(c.dark() ? 0x14FFFFFF : 0x0A1E2227));
    const auto [cr, cc] = e.current_;
    p.fillRect(cellRect(cr, cc), withAlphaF(c.accent(), c.dark() ? 0.10 : 0.07));
    for (int r = 0; r < e.rows(); ++r) {
      MdTextStyle style = st.body();
      if (r == 0) style.font.setWeight(QFont::Weight(800));
      for (int col = 0; col < e.columns(); ++col) {
        if (r == cr && col == cc) continue;
        const QRectF inner = cellRect(r, col).adjusted(12, 7, -12, -7);
        const QString text = e.cellText(r, col);
        const Qt::Alignment align = qtAlign(col < e.aligns_.size() ? e.aligns_[col] : QString());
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
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.setFormats(span.formats);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (line.isValid()) line.setLineWidth(inner.width());
        layout.endLayout();
        p.save();
        p.setClipRect(inner, Qt::IntersectClip);
        const double lh = line.isValid() ? line.height() : 0;
        layout.draw(&p, QPointF(inner.x(), inner.y() + (inner.height() - lh) / 2));
        p.restore();
      }
    }
    p.setClipping(false);
    p.setPen(QPen(QColor::fromRgba(c.line()), 1));
    p.setBrush(Qt::NoBrush);
    for (int r = 1; r < e.rows(); ++r) p.drawLine(QPointF(0, tops[r] + 0.5), QPointF(width(), tops[r] + 0.5));
    double x = 0;
    for (int col = 0; col + 1 < e.columns(); ++col) {
      x += widths[col];
      p.drawLine(QPointF(x + 0.5, 0), QPointF(x + 0.5, tops.last()));
    }
    p.drawPath(outline);
  }

  void mousePressEvent(QMouseEvent* ev) override {
    MdTableEditor& e = *editor_;
    for (int r = 0; r < e.rows(); ++r)
      for (int col = 0; col < e.columns(); ++col)
        if (cellRect(r, col).contains(ev->position())) {
          e.select(r, col);
          ev->accept();
          return;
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
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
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
  QStringList header;
  QList<QStringList> body;
  const QList<MdBlock> blocks = parseMarkdown(source);
  const auto table = std::find_if(blocks.begin(), blocks.end(), [](const MdBlock& b) { return b.kind == MdBlockKind::table; });
  if (table != blocks.end()) {
    header = table->header;
    for (int c = 0; c < header.size(); ++c) aligns_.append(c < table->aligns.size() ? alignOf(table->aligns[c]) : QString());
    body = table->rows.toList();
  } else {
    header = {QString(), QString()};
    aligns_ = {QString(), QString()};
  }
  QList<MdLiveController*> head;
  for (const QString& h : header) head.append(makeCell(h, true));
  cells_.append(head);
  for (const QStringList& row : body) {
    QList<MdLiveController*> cells;
    for (int c = 0; c < columns(); ++c) cells.append(makeCell(c < row.size() ? row[c] : QString(), false));
    cells_.append(cells);
  }
  QStringList hs;
  for (MdLiveController* h : cells_[0]) hs.append(h->text());
  QList<QStringList> rs;
  for (int r = 1; r < rows(); ++r) {
    QStringList row;
    for (MdLiveController* cell : cells_[r]) row.append(cell->text());
    rs.append(row);
  }
  lastWritten_ = MdTableText::write(hs, aligns_, rs);
  auto [r, c] = MdTableText::cellAt(source, caret);
  current_ = {std::clamp(r, 0, rows() - 1), std::clamp(c, 0, columns() - 1)};

  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setStyleSheet(QString());
  grid_ = new Grid(this);
  scroll_->setWidget(grid_);
  scroll_->setWidgetResizable(false);

  toolbar_ = new QWidget(this);
  toolbar_->setObjectName(QStringLiteral("markdownTableTools"));
  rebuild();
}

MdTableEditor::~MdTableEditor() {
  for (const auto& row : cells_)
    for (MdLiveController* c : row) c->disconnect(this);
}

MdLiveController* MdTableEditor::makeCell(const QString& text, bool header) {
  std::optional<MdTextStyle> base;
  if (header) {
    MdTextStyle bold = styles_.body();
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

QString MdTableEditor::cellText(int row, int column) const { return cells_[row][column]->text(); }

void MdTableEditor::changed() {
  QStringList header;
  for (MdLiveController* h : cells_[0]) header.append(h->text());
  QList<QStringList> body;
  for (int r = 1; r < rows(); ++r) {
    QStringList row;
    for (MdLiveController* c : cells_[r]) row.append(c->text());
    body.append(row);
  }
  MdTableText table = MdTableText::write(header, aligns_, body);
  if (grid_) grid_->update();
  if (lastWritten_ && lastWritten_->text == table.text) return;
  lastWritten_ = std::move(table);
  if (onChanged) onChanged(lastWritten_->text);
}

TextSelection MdTableEditor::selectionInSource() const {
  const MdTableText table = lastWritten_.value_or(MdTableText{});
  const auto [r, c] = current_;
  if (r < table.cellStarts.size() && c < table.cellStarts[r].size()) {
    MdLiveController* cell = cells_[r][c];
    TextSelection s = cell->selection();
    if (!s.isValid()) s = TextSelection::caret(cell->text().size());
    // Through the written form: trimming and escaped pipes move what follows them.
    const int start = table.cellStarts[r][c];
    return {start + mdWrittenOffset(cell->text(), int(s.base)), start + mdWrittenOffset(cell->text(), int(s.extent))};
  }
  return TextSelection::caret(table.text.size());
}

void MdTableEditor::rebuild() {
  // The current cell's field; the others are painted by the grid.
  if (field_) {
    field_->hide();
    field_->deleteLater();
  }
  const auto [r, c] = current_;
  field_ = new MdLiveField(cells_[r][c], true, grid_);
  field_->setObjectName(QStringLiteral("markdownTableCell"));
  field_->setAlignment(qtAlign(aligns_.value(c)));
  if (r == 0) field_->setHint(AppLocalizations::current().markdownColumn());
  connect(field_, &MdLiveField::keyLeft, this, [this](QKeyEvent* e) {
    const bool ctrl = e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    if (e->key() == Qt::Key_Tab) {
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
  grid_->relayout(std::max(1, width()));
  updateGeometry();
  resizeEvent(nullptr);
  emit heightChanged();
}

void MdTableEditor::select(int row, int column) {
  if (row < 0 || row >= rows() || column < 0 || column >= columns()) return;
  const bool moved = current_ != std::pair{row, column};
  current_ = {row, column};
  if (moved || !field_) rebuild();
  QPointer<MdLiveField> f = field_;
  if (f) f->setFocus(Qt::OtherFocusReason);
}

void MdTableEditor::step(int by) {
  const int n = current_.first * columns() + current_.second + by;
  if (n < 0) return;
  if (n >= rows() * columns()) {
    QList<MdLiveController*> row;
    for (int c = 0; c < columns(); ++c) row.append(makeCell({}, false));
    cells_.append(row);
    changed();
    select(rows() - 1, 0);
    return;
  }
  select(n / columns(), n % columns());
}

void MdTableEditor::next() {
  if (current_.first == rows() - 1) {
    QList<MdLiveController*> row;
    for (int c = 0; c < columns(); ++c) row.append(makeCell({}, false));
    cells_.append(row);
    changed();
  }
  select(current_.first + 1, current_.second);
}

void MdTableEditor::insertRow(bool below) {
  int at = below ? current_.first + 1 : std::max(current_.first, 1);
  at = std::clamp(at, 1, rows());
  QList<MdLiveController*> row;
  for (int c = 0; c < columns(); ++c) row.append(makeCell({}, false));
  cells_.insert(at, row);
  changed();
  const int col = current_.second;
  current_ = {-1, -1};
  select(std::min(at, rows() - 1), col);
}

void MdTableEditor::deleteRow() {
  const int r = current_.first;
  if (r == 0 || rows() <= 2) return;
  const int c = current_.second;
  for (MdLiveController* cell : cells_[r]) retire(cell);
  cells_.removeAt(r);
  current_ = {-1, -1};
  changed();
  select(r - 1, c);
}

void MdTableEditor::insertColumn() {
  const int at = current_.second + 1;
  aligns_.insert(at, QString());
  for (int r = 0; r < rows(); ++r) cells_[r].insert(at, makeCell({}, r == 0));
  const int row = current_.first;
  current_ = {-1, -1};
  changed();
  select(row, at);
}

void MdTableEditor::deleteColumn() {
  if (columns() <= 1) return;
  const int c = current_.second;
  aligns_.removeAt(c);
  for (int r = 0; r < rows(); ++r) retire(cells_[r].takeAt(c));
  const int row = current_.first;
  current_ = {-1, -1};
  changed();
  select(row, std::max(0, c - 1));
}

void MdTableEditor::align(const QString& alignment) {
  const int c = std::clamp(current_.second, 0, columns() - 1);
  aligns_[c] = aligns_[c] == alignment ? QString() : alignment;
  changed();
  const auto [r, col] = current_;
  current_ = {-1, -1};
  select(r, col);
}

void MdTableEditor::wrapFocused(const QString& marker) {
  MdLiveController* cell = cells_[current_.first][current_.second];
  cell->setValue(MdEdit::wrap(cell->value(), marker));
}

int MdTableEditor::heightForWidth(int width) const {
  const int grid = grid_ ? grid_->height() : 0;
  const bool bar = grid_ && grid_->width() > width;
  return grid + (bar ? scroll_->horizontalScrollBar()->sizeHint().height() : 0) + 6 + 28;
}

void MdTableEditor::resizeEvent(QResizeEvent*) {
  if (!grid_) return;
  if (grid_->width() != std::max(double(width()), 120.0 * columns()) || grid_->tops.isEmpty())
    grid_->relayout(std::max(1, width()));
  const int gh = heightForWidth(width()) - 6 - 28;
  scroll_->setGeometry(0, 0, width(), gh);
  toolbar_->setGeometry(0, gh + 6, width(), 28);
}

void MdTableEditor::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (focusedOnce_) return;
  focusedOnce_ = true;
  // After the first frame the current cell takes the focus, its caret at the end.
  QPointer<MdTableEditor> self = this;
  QTimer::singleShot(0, this, [self] {
    if (!self || !self->isVisible() || !self->field_) return;
    MdLiveController* cell = self->cells_[self->current_.first][self->current_.second];
    cell->setSelection(TextSelection::caret(cell->text().size()));
    self->field_->setFocus(Qt::OtherFocusReason);
  });
}
