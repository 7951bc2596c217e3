/*
 * Draws a terminal emulator's screen into a widget and sends the widget's keys, mouse and
 * clipboard back to the emulator. Output arrives through onDamage, which marks rows for
 * paintEvent; input leaves through keyPressEvent and pasteClipboard. Painting, hit testing and
 * sizing all share the cell size that setFontSize measures, so a font change also asks for a new
 * fit of rows and columns. The scroll offset, in lines back from the newest screen, decides
 * through firstLine which lines are shown and where a mouse position lands.
 */
#include "ui/terminal/terminal_view.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <cmath>

namespace {

// Computes the palette entries from 16 up; colorOf takes lower indexes from the theme, and they
// must not come here. Indexes 16 to 231 form a 6 x 6 x 6 cube: 208 gives n = 192, digits 5, 2, 0
// and so the colour (255, 135, 0). From 232 on come greys in steps of 10, 255 giving 238.
QColor xtermColor(int i) {
  if (i < 232) {
    const int n = i - 16;
    auto level = [](int v) { return v == 0 ? 0 : 55 + v * 40; };
    return QColor(level(n / 36), level(n / 6 % 6), level(n % 6));
  }
  const int grey = 8 + (i - 232) * 10;
  return QColor(grey, grey, grey);
}

struct Key {
  int qt;
  TerminalKey key;
};
// Searched before the event's text is looked at, since keys such as Return and Backspace carry
// text too and would otherwise go out as plain characters.
constexpr Key kKeys[] = {
    {Qt::Key_Return, TerminalKey::enter},      {Qt::Key_Enter, TerminalKey::enter},
    {Qt::Key_Tab, TerminalKey::tab},           {Qt::Key_Backspace, TerminalKey::backspace},
    {Qt::Key_Escape, TerminalKey::escape},     {Qt::Key_Up, TerminalKey::up},
    {Qt::Key_Down, TerminalKey::down},         {Qt::Key_Left, TerminalKey::left},
    {Qt::Key_Right, TerminalKey::right},       {Qt::Key_Insert, TerminalKey::insert},
    {Qt::Key_Delete, TerminalKey::delete_},    {Qt::Key_Home, TerminalKey::home},
    {Qt::Key_End, TerminalKey::end},           {Qt::Key_PageUp, TerminalKey::pageUp},
    {Qt::Key_PageDown, TerminalKey::pageDown},
};

}  // namespace

TerminalView::TerminalView(TerminalEmulator* emulator, QWidget* parent)
    : QWidget(parent), emulator_(emulator) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::IBeamCursor);
  // The view does not fill its whole area: cells with the standard background are left unpainted,
  // so Qt has to draw what lies behind.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  setFontSize(12.5);
  connect(emulator, &TerminalEmulator::damaged, this, &TerminalView::onDamage);
}

void TerminalView::setTheme(const TerminalTheme& theme) {
  theme_ = theme;
  update();
}

// Sets every measure that fit, pointAt and paintEvent divide or multiply by, so it has to run
// before them; the constructor sees to that. A size of 12.5 becomes a 9.375 point font in rows of
// ceil(15.625) = 16 pixels.
void TerminalView::setFontSize(double size) {
  // Sizes are logical pixels.
  font_ = terminalFont(size * 72.0 / 96.0);
  boldFont_ = font_;
  boldFont_.setBold(true);
  const QFontMetricsF m(font_);
  cellWidth_ = m.horizontalAdvance(QLatin1Char('M'));
  cellHeight_ = std::ceil(size * kTerminalLineHeight);
  // Centres the font's height in the taller cell; the result is the baseline's distance from the
  // row's top.
  ascent_ = (cellHeight_ - m.height()) / 2 + m.ascent();
  for (int b = 0; b < 2; ++b) {
    raw_[b] = QRawFont::fromFont(b ? boldFont_ : font_);
    QString chars;
    // Control codes become spaces, which keeps one character per code, so a glyph's place in the
    // list is its character code.
    for (int c = 0; c < 128; ++c) chars.append(QChar(c < 32 ? u' ' : char16_t(c)));
    const QList<quint32> glyphs = raw_[b].glyphIndexesForString(chars);
    for (int c = 0; c < 128 && c < glyphs.size(); ++c) ascii_[b][c] = glyphs[c];
  }
  resizeEvent(nullptr);
  update();
}

void TerminalView::resizeEvent(QResizeEvent*) {
  // The screen follows the size the view settles on in this loop turn: the sizes
  // a layout passes through on the way (a view made for a terminal moved into
  // another pane starts at 100 x 30), and the made-up size of a view not shown,
  // would each cut every line, since the screen does not re-wrap.
  if (fitPending_) return;
  fitPending_ = true;
  // With the view as context, the call is dropped if the view is destroyed first.
  QTimer::singleShot(0, this, [this] {
    fitPending_ = false;
    fit();
  });
}

// Counts whole cells only, and at least one each way. A hidden view is skipped here; showEvent
// asks again once it appears.
void TerminalView::fit() {
  if (!emulator_ || !isVisible()) return;
  const int columns = std::max(1, int(width() / cellWidth_));
  const int rows = std::max(1, int(height() / cellHeight_));
  emulator_->resize(columns, rows, width(), height());
}

void TerminalView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  resizeEvent(nullptr);
}

int TerminalView::firstLine() const {
  const TerminalScreen& s = emulator_->screen();
  return s.scrollbackCount() - scrolledBack_;
}

void TerminalView::scrollBack(int lines) {
  if (!emulator_) return;
  scrolledBack_ = std::clamp(scrolledBack_ + lines, 0, emulator_->screen().scrollbackCount());
  update();
}

void TerminalView::onDamage() {
  TerminalScreen& s = emulator_->screen();
  // Taken even when the whole view is repainted below. The rows are screen rows, which match the
  // view's rows only while it is not scrolled back.
  const std::vector<int> rows = s.takeDamage();
  if (scrolledBack_ > 0) {
    update();
    return;
  }
  for (int r : rows) update(QRect(0, int(r * cellHeight_), width(), int(std::ceil(cellHeight_))));
}

// A standard background comes out transparent, which paintEvent takes as nothing to fill.
QColor TerminalView::colorOf(TerminalColor c, bool foreground) const {
  switch (c.kind()) {
    case TerminalColor::standard:
      return foreground ? theme_.foreground : QColor(Qt::transparent);
    case TerminalColor::indexed:
      return c.paletteIndex() < 16 ? theme_.ansi[c.paletteIndex()] : xtermColor(c.paletteIndex());
    case TerminalColor::rgb:
      return QColor::fromRgb(c.rgbValue());
  }
  return theme_.foreground;
}

void TerminalView::paintEvent(QPaintEvent* event) {
  if (!emulator_) return;
  QPainter p(this);
  const TerminalScreen& s = emulator_->screen();
  const int top = firstLine();
  const int fromRow = std::max(0, int(event->rect().top() / cellHeight_));
  // One past the last row to paint. With 16 pixel rows, a rectangle from 32 to 47 gives rows 2 up
  // to but not including 3.
  const int toRow = std::min(s.rows(), int(event->rect().bottom() / cellHeight_) + 1);
  TerminalRow scratch;
  paintedRows_ = 0;
  const bool selecting = s.hasSelection();
  // ASCII text goes out as one glyph run per colour and weight for all the rows, each
  // glyph on its cell, after every background; everything else is drawn on its own cell.
  struct Glyphs {
    quint64 key;
    QList<quint32> indexes;
    QList<QPointF> positions;
  };
  std::vector<Glyphs> runs;
  for (int r = fromRow; r < toRow; ++r) {
    const int index = top + r;
    if (index < 0 || index >= s.lineCount()) continue;
    ++paintedRows_;
    const TerminalRow& row = s.line(index, scratch);
    const double y = r * cellHeight_;
    const int64_t line = s.absoluteLine(index);
    const int columns = std::min(int(row.cells.size()), s.columns());
    // Backgrounds and selection first, then the text over them.
    for (int c = 0; c < columns; ++c) {
      const TerminalCell& cell = row.cells[size_t(c)];
      const bool reverse = cell.attrs & TerminalAttr::reverse;
      if (!reverse && cell.bg.kind() == TerminalColor::standard && !selecting) continue;
      QColor bg = reverse ? colorOf(cell.fg, true) : colorOf(cell.bg, false);
      if (selecting && s.selected(line, c)) bg = theme_.selection;
      if (bg.alpha() == 0) continue;
      // Joins neighbouring cells of equal colours, reverse state and selection state into one
      // fill.
      int end = c + 1;
      while (end < columns && (!selecting || !s.selected(line, end) == !s.selected(line, c)) &&
             row.cells[size_t(end)].bg == cell.bg && row.cells[size_t(end)].fg == cell.fg &&
             (row.cells[size_t(end)].attrs & TerminalAttr::reverse) == (cell.attrs & TerminalAttr::reverse))
        ++end;
      p.fillRect(QRectF(c * cellWidth_, y, (end - c) * cellWidth_, cellHeight_), bg);
      // The loop's own increment then lands on the first cell after the run.
      c = end - 1;
    }
    // The colour of a cell's text, worked out again only where the style changes.
    TerminalCell style;
    // No masked style can equal this, so the first drawn cell sets its colour and glyph run before
    // either is used.
    style.attrs = ~0u;
    QColor fg;
    Glyphs* glyphs = nullptr;
    const uint32_t styleBits = TerminalAttr::reverse | TerminalAttr::bold;
    for (int c = 0; c < columns; ++c) {
      const TerminalCell& cell = row.cells[size_t(c)];
      // The second half of a wide character is covered by the cell before it.
      if (cell.ch == 0 || cell.ch == U' ' || (cell.attrs & TerminalAttr::wideTail)) continue;
      const bool bold = cell.attrs & TerminalAttr::bold;
      if (cell.fg != style.fg || cell.bg != style.bg || (cell.attrs & styleBits) != style.attrs) {
        style.fg = cell.fg;
        style.bg = cell.bg;
        style.attrs = cell.attrs & styleBits;
        const bool reverse = cell.attrs & TerminalAttr::reverse;
        fg = reverse ? colorOf(cell.bg, false) : colorOf(cell.fg, true);
        // Reversed text on a standard background would be transparent; it takes the theme's
        // background colour at full opacity instead.
        if (reverse && fg.alpha() == 0) fg = QColor(theme_.background.rgb());
        // Colour and weight packed in 33 bits; the loop after the rows unpacks them.
        const quint64 key = quint64(fg.rgba()) << 1 | quint64(bold);
        glyphs = nullptr;
        for (Glyphs& g : runs)
          if (g.key == key) glyphs = &g;
        // Adding a run may move the others in memory. The pointer is looked up anew at each style
        // change and runs grow only here, so it stays valid in between.
        if (!glyphs) glyphs = &runs.emplace_back(Glyphs{key, {}, {}});
      }
      const double x = c * cellWidth_;
      // A cell with combining marks needs text layout, so even an ASCII letter takes the slower
      // path then.
      if (cell.ch < 0x80 && raw_[bold].isValid() && (row.marks.empty() || !row.marksAt(c))) {
        glyphs->indexes.append(ascii_[bold][cell.ch]);
        glyphs->positions.append(QPointF(x, y));
      } else {
        QString text = QString::fromUcs4(&cell.ch, 1);
        if (const auto* m = row.marksAt(c)) text += QString::fromUcs4(m->data(), qsizetype(m->size()));
        p.setFont(bold ? boldFont_ : font_);
        p.setPen(fg);
        p.drawText(QPointF(x, y + ascent_), text);
      }
      const double w = (cell.attrs & TerminalAttr::wide) ? 2 * cellWidth_ : cellWidth_;
      if (cell.attrs & (TerminalAttr::underline | TerminalAttr::doubleUnderline))
        p.fillRect(QRectF(x, y + cellHeight_ - 2, w, 1), fg);
      if (cell.attrs & TerminalAttr::strike) p.fillRect(QRectF(x, y + cellHeight_ / 2, w, 1), fg);
    }
  }
  for (const Glyphs& g : runs) {
    const bool bold = g.key & 1;
    QGlyphRun run;
    run.setRawFont(raw_[bold]);
    run.setGlyphIndexes(g.indexes);
    run.setPositions(g.positions);
    p.setPen(QColor::fromRgba(QRgb(g.key >> 1)));
    p.drawGlyphRun(QPointF(0, ascent_), run);
  }
  const TerminalEmulator::Cursor cur = emulator_->cursor();
  // Scrolling back pushes the cursor down with its line, until it leaves the painted rows.
  const int cursorRow = cur.row + scrolledBack_;
  if (cur.visible && cursorRow >= fromRow && cursorRow < toRow) {
    // The cursor's column may lie past the last cell, so the lookup is held inside the row.
    const TerminalCell& cell = s.row(cur.row).cells[size_t(std::min(cur.column, s.columns() - 1))];
    const double w = (cell.attrs & TerminalAttr::wide) ? 2 * cellWidth_ : cellWidth_;
    p.fillRect(QRectF(cur.column * cellWidth_, cursorRow * cellHeight_, w, cellHeight_), theme_.cursor);
  }
}

// The column is a boundary between cells, not a cell: 1.6 cells across rounds to 2, and the row's
// end equals the column count. Positions outside the view are held to its edges. The line uses the
// absolute numbering that paintEvent passes to selected(). Callers check the emulator first.
TerminalPoint TerminalView::pointAt(QPointF pos) const {
  const TerminalScreen& s = emulator_->screen();
  const int r = std::clamp(int(pos.y() / cellHeight_), 0, s.rows() - 1);
  const int c = std::clamp(int(std::lround(pos.x() / cellWidth_)), 0, s.columns());
  return {s.absoluteLine(firstLine() + r), c};
}

void TerminalView::mousePressEvent(QMouseEvent* event) {
  if (!emulator_ || event->button() != Qt::LeftButton) return;
  setFocus();
  anchor_ = pointAt(event->position());
  // A plain click thus only clears the selection; a new one starts when the mouse moves with the
  // button down.
  emulator_->screen().clearSelection();
  update();
}

void TerminalView::mouseMoveEvent(QMouseEvent* event) {
  if (!emulator_ || !(event->buttons() & Qt::LeftButton)) return;
  emulator_->screen().select(anchor_, pointAt(event->position()));
  update();
}

// A usual wheel notch of 120 moves three lines, upwards to older ones.
void TerminalView::wheelEvent(QWheelEvent* event) { scrollBack(event->angleDelta().y() / 40); }

void TerminalView::copySelection() {
  if (emulator_ && emulator_->screen().hasSelection())
    QApplication::clipboard()->setText(emulator_->screen().selectionText());
}

void TerminalView::pasteClipboard() {
  if (!emulator_) return;
  const QString text = QApplication::clipboard()->text();
  if (!text.isEmpty()) emulator_->paste(text);
}

bool TerminalView::event(QEvent* event) {
  // Accepting this makes Qt deliver the key as an ordinary press instead of triggering a window
  // shortcut, so combinations such as Ctrl+V reach keyPressEvent.
  if (event->type() == QEvent::ShortcutOverride) {
    event->accept();
    return true;
  }
  return QWidget::event(event);
}

void TerminalView::keyReleaseEvent(QKeyEvent* event) { event->accept(); }

// The order matters: the hook may take any key, then come the clipboard and select-all keys, and
// only the rest becomes terminal input.
void TerminalView::keyPressEvent(QKeyEvent* event) {
  if (!emulator_) return;
  if (keyHook && keyHook(event)) return;
  // Other modifiers, such as the keypad flag, are dropped so that the exact comparisons below
  // still match.
  const Qt::KeyboardModifiers mods =
      event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && event->key() == Qt::Key_C) return copySelection();
  if (mods == Qt::ControlModifier && event->key() == Qt::Key_V) return pasteClipboard();
  if (mods == Qt::ControlModifier && event->key() == Qt::Key_A) {
    emulator_->screen().selectAll();
    update();
    return;
  }
  // Typing returns to the newest lines; the shortcuts above leave the scroll position alone.
  scrolledBack_ = 0;
  for (const Key& k : kKeys)
    if (event->key() == k.qt) return emulator_->keyInput(k.key, mods);
  // Relies on f1 to f12 being consecutive in TerminalKey: F5 becomes f1 + 4.
  if (event->key() >= Qt::Key_F1 && event->key() <= Qt::Key_F12)
    return emulator_->keyInput(TerminalKey(int(TerminalKey::f1) + event->key() - Qt::Key_F1), mods);
  // With Ctrl held the event's text may be a control character, so the plain lower-case letter is
  // sent along with the modifiers.
  if (mods & Qt::ControlModifier && event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z)
    return emulator_->textInput(QString(QChar(u'a' + (event->key() - Qt::Key_A))), mods);
  // Ctrl is removed because the event's text already reflects it.
  if (!event->text().isEmpty()) emulator_->textInput(event->text(), mods & ~Qt::ControlModifier);
}
