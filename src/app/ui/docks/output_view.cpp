/*
 * Shows the output of the latest run session, with an input field for the running program.
 * OutputView listens to the model and on each change passes colours and the last session to
 * OutputList, which computes the top of each row, sets the scroll ranges, places the field and
 * paints the rows that need it. While the program runs, an unfinished last line is not a row but
 * the prompt in front of the field. Selections use line numbers counted from the start of the
 * session, so they stay on their text when old lines are dropped. The action buttons are built
 * separately and replaced when the state they depend on changes.
 */
#include "ui/docks/output_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "core/notify.h"
#include "l10n/l10n.h"
#include "ui/terminal/terminal_theme.h"
#include "ui/docks/run_model.h"
#include "ui/kit/buttons.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/menus.h"

namespace {

// Goes from `a` (t = 0) to `b` (t = 1) channel by channel; the added 0.5 makes the cast round.
// From 200 to 100 at 0.3 it is int(170.5), so 170.
QRgb mix(QRgb a, QRgb b, double t) {
  auto ch = [t](int x, int y) { return int(x + (y - x) * t + 0.5); };
  return qRgba(ch(qRed(a), qRed(b)), ch(qGreen(a), qGreen(b)), ch(qBlue(a), qBlue(b)),
               ch(qAlpha(a), qAlpha(b)));
}

constexpr double kLineHeight = 1.45;
constexpr int kPad = 8;          // left and right of the text
constexpr int kBar = 3;          // the problem bar on the left edge
constexpr int kFollowSlack = 400;  // a reader this far from the end is left where they are
// A row shows this many characters of its line, then a marker: no one reads further on one
// row, and shaping a line of megabytes at every paint held the window. Copy takes it whole.
constexpr qsizetype kShownChars = 10000;
const QString kCutMarker = QStringLiteral(" \u2026");

MaterialGlyph glyphNamed(const char* name, const MaterialGlyph& fallback) {
  return materialGlyph(QString::fromLatin1(name)).value_or(fallback);
}

}  // namespace

// The error colour moved 30 percent towards the subtext colour, for text that should look less
// alarming than a real error line.
QRgb softenedError(const TarnColors& colors) { return mix(colors.error(), colors.subtext(), 0.3); }

// The line kind sets a base colour and style, and the spans of the line are laid over it. `limit`
// counts the line's own characters; the "$ " of a command comes on top, so a caller with a fixed
// total must subtract 2.
QList<OutputRun> lineSpan(const OutputLine& line, const TarnColors& colors, qsizetype limit) {
  QRgb base = colors.text();
  bool bold = false;
  bool italic = false;
  QList<OutputRun> runs;
  const OutputKind kind = line.kind();
  switch (kind) {
    case OutputKind::command:
      base = colors.subtext();
      runs.append({QStringLiteral("$ "), colors.accent()});
      break;
    case OutputKind::stderr_:
      base = softenedError(colors);
      break;
    case OutputKind::info:
      base = colors.subtext();
      italic = true;
      break;
    case OutputKind::error:
      base = colors.error();
      bold = true;
      break;
    case OutputKind::input:
    case OutputKind::stdout_:
    case OutputKind::exit:
      break;
  }
  // Colours inside the text count only for what the program itself wrote. Other kinds keep their
  // base colour, though bold, italic and underline of a span still apply.
  const bool program = kind == OutputKind::stdout_ || kind == OutputKind::stderr_;
  const QList<QColor> palette = program ? ansiPalette(colors) : QList<QColor>();
  for (const AnsiSpan& span : line.spans(limit)) {
    QRgb color = base;
    if (program) {
      // An index outside the 16 colours or beyond the palette is passed over; the span then falls
      // back to its rgb value, and without one to the base colour.
      if (span.paletteIndex && *span.paletteIndex >= 0 && *span.paletteIndex < 16 &&
          *span.paletteIndex < palette.size())
        color = palette[*span.paletteIndex].rgba();
      else if (span.rgb)
        color = *span.rgb;
    }
    runs.append({span.text, color, bold || span.bold, italic || span.italic, span.underline});
  }
  return runs;
}

QString runTimeText(qint64 ms) {
  if (ms < 1000) return QString::number(ms) + QStringLiteral(" ms");
  if (ms < 10000) return QString::number(double(ms) / 1000.0, 'f', 2) + QStringLiteral(" s");
  return QString::number(double(ms) / 1000.0, 'f', 1) + QStringLiteral(" s");
}

// Text that is not a whole number, empty text included, means the run was stopped. A number other
// than 0, negative ones too, is a failure.
ExitStatus exitStatus(const QString& exitText, const TarnColors& colors) {
  const AppLocalizations& l10n = AppLocalizations::current();
  bool ok = false;
  const int code = exitText.trimmed().toInt(&ok);
  if (!ok) return {l10n.stopped(), softenedError(colors), kit_glyph::error()};
  if (code == 0) return {l10n.exitedWithCode0(), colors.green(), kit_glyph::checkCircle()};
  return {l10n.failedWithExitCode(code), softenedError(colors), kit_glyph::error()};
}

// ---------------------------------------------------------------------------

OutputList::OutputList(RunViewModel& model, QWidget* parent)
    : QAbstractScrollArea(parent), model_(model), input_(new QLineEdit(viewport())) {
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setCursor(Qt::IBeamCursor);
  // Without tracking, move events arrive only while a button is held, and the pointing hand over
  // problem lines would not appear.
  viewport()->setMouseTracking(true);
  viewport()->setAutoFillBackground(false);
  input_->setFrame(false);
  input_->setAttribute(Qt::WA_MacShowFocusRect, false);
  input_->hide();
  // The filter sees Ctrl+D before the field does.
  input_->installEventFilter(this);
  connect(input_, &QLineEdit::returnPressed, this, &OutputList::send);
  setColors(model.colors(), model.outputFontSize());
}

void OutputList::setColors(const TarnColors& colors, double fontSize) {
  // OutputView calls this on each model change. Leaving early spares the font setup and the
  // measuring of all kept lines when neither value differs.
  if (colors == colors_ && fontSize == fontSize_) return;
  colors_ = colors;
  fontSize_ = fontSize;
  font_ = terminalFont(fontSize);
  const QFontMetricsF metrics(font_);
  charWidth_ = std::max(1.0, metrics.horizontalAdvance(u'M'));
  // The font size times 1.45, rounded up: size 13 gives 18.85 and so rows of 19 pixels. The
  // minimum of 1 keeps rows from having no height.
  lineHeight_ = std::max(1, int(std::ceil(fontSize * kLineHeight)));
  input_->setFont(font_);
  QPalette pal = input_->palette();
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::Text, QColor::fromRgba(colors.text()));
  pal.setColor(QPalette::Highlight, QColor::fromRgba(colors.selection()));
  input_->setPalette(pal);
  // Makes relayout measure all kept lines again instead of just the new ones.
  measuredUpTo_ = 0;
  widestColumns_ = 0;
  relayout();
}

qint64 OutputList::firstLineNumber() const {
  return session_ ? session_->linesAdded() - qint64(session_->lines().size()) : 0;
}

// The unfinished last line of a running session, cut like any row. It is empty when the session
// has ended or the last line is complete.
QString OutputList::promptText() const {
  if (!session_ || !session_->running() || !session_->lastLineOpen()) return {};
  return shownText(session_->lines().back());
}

// Gives null for rowAt's -1 and for rows past the end, so callers can pass rowAt's answer straight
// in and test the result.
const OutputLine* OutputList::lineOfRow(int row) const {
  if (!session_ || row < 0 || row >= rowCount()) return nullptr;
  return &session_->lines()[size_t(row)];
}

// The whole text with its "$ ", not cut; selection columns count in this text.
QString OutputList::displayText(const OutputLine& line) const {
  const QString plain = line.plain();
  return line.kind() == OutputKind::command ? QStringLiteral("$ ") + plain : plain;
}

// Must agree with the length of displayText, where the 2 is the "$ ", but does not build the
// string.
qsizetype OutputList::displaySize(const OutputLine& line) const {
  return (line.kind() == OutputKind::command ? 2 : 0) + line.plainSize();
}

// The "$ " counts towards the limit, so a command shows 9,998 characters of its own and the row
// still holds 10,000.
QString OutputList::shownText(const OutputLine& line) const {
  if (line.kind() == OutputKind::command) return QStringLiteral("$ ") + line.plain(kShownChars - 2);
  return line.plain(kShownChars);
}

bool OutputList::isCut(const OutputLine& line) const { return displaySize(line) > kShownChars; }

// The x of column 0 in the viewport: 11 when not scrolled, negative once the list is scrolled far
// enough to the right.
int OutputList::textLeft() const { return kPad + kBar - horizontalScrollBar()->value(); }

int OutputList::contentHeight() const {
  int h = tops_.back();
  // One more row for the input field, which stands below the last row together with the prompt.
  if (session_ && session_->running()) h += lineHeight_;
  return h + kPad;
}

int OutputList::distanceFromEnd() const {
  const QScrollBar* bar = verticalScrollBar();
  return bar->maximum() - bar->value();
}

// tops_ has one entry more than there are rows, the last being the end of the content. The first
// top beyond the position belongs to the next row: with tops 0, 20, 40 a position of 25 finds 40
// at index 2, so row 1. Above or below the rows the answer is -1.
int OutputList::rowAt(int y) const {
  const int content = y + verticalScrollBar()->value();
  if (content < 0 || content >= tops_.back()) return -1;
  const auto it = std::upper_bound(tops_.begin(), tops_.end(), content);
  return int(it - tops_.begin()) - 1;
}

void OutputList::setSession(std::shared_ptr<RunSession> session) {
  const bool changedSession = session != session_;
  // Taken before relayout, while the scroll range still describes the old content; afterwards the
  // new lines would count as distance from the end.
  const bool wasNearEnd = distanceFromEnd() < kFollowSlack;
  // The same session comes in again whenever it has new output, and then the selection and the
  // measured widths must survive.
  if (changedSession) {
    session_ = std::move(session);
    selStart_ = selEnd_ = {};
    dragAnchor_.reset();
    measuredUpTo_ = 0;
    widestColumns_ = 0;
    followCount_ = 0;
  }
  relayout();
  follow(changedSession || wasNearEnd);
  focusRule();
  viewport()->update();
}

// Rebuilds the row tops from nothing each time, since lines may have been dropped at the front,
// but measures widths only for lines not seen before.
void OutputList::relayout() {
  tops_.assign(1, 0);
  if (session_) {
    const auto& lines = session_->lines();
    qsizetype shown = qsizetype(lines.size());
    // The unfinished line is drawn as the prompt beside the input field. Once the session ends it
    // becomes an ordinary row.
    if (session_->running() && session_->lastLineOpen()) --shown;
    tops_.reserve(size_t(shown) + 1);
    // The exit row is taller than the others: a rule with its padding, then the space of two rows
    // for icon and text.
    const int footer = lineHeight_ * 2 + kPad;
    int y = 0;
    // New lines are measured once; the open last one again, as it grows.
    const qint64 first = firstLineNumber();
    const qint64 from = std::max(measuredUpTo_, first);
    for (qsizetype i = 0; i < qsizetype(lines.size()); ++i) {
      const OutputLine& line = lines[size_t(i)];
      if (i < shown) {
        y += line.kind() == OutputKind::exit ? footer : lineHeight_;
        tops_.push_back(y);
      }
      // widestColumns_ only grows here and keeps the width of lines that have since been dropped,
      // until the session, colours or font size change. A cut line counts as its shown characters
      // plus the marker.
      if (first + i >= from)
        widestColumns_ = std::max(
            widestColumns_, int(std::min(displaySize(line), kShownChars + kCutMarker.size())) + 2);
    }
    // The number of the next line to measure. With 50 lines added and the last one open it is 49,
    // so that line is measured again next time.
    measuredUpTo_ = std::max(first, session_->linesAdded() - (session_->lastLineOpen() ? 1 : 0));
    // Dropped lines leave the selection: it is cleared when the line of selEnd_ is gone, and
    // starts at the first kept line when just the line of selStart_ is.
    if (selEnd_.line < first) selStart_ = selEnd_ = {};
    else if (selStart_.line < first) selStart_ = {first, 0};
  }
  const int pageH = viewport()->height();
  verticalScrollBar()->setPageStep(pageH);
  verticalScrollBar()->setSingleStep(lineHeight_);
  verticalScrollBar()->setRange(0, std::max(0, contentHeight() - pageH));
  // An estimate in widths of the letter M, which avoids shaping each line; the padding and the
  // problem bar come on top.
  const int contentW = int(widestColumns_ * charWidth_) + 2 * kPad + kBar;
  horizontalScrollBar()->setPageStep(viewport()->width());
  horizontalScrollBar()->setSingleStep(int(charWidth_ * 4));
  horizontalScrollBar()->setRange(0, std::max(0, contentW - viewport()->width()));
  // Needed even if nothing scrolls, because a range change that leaves the values alone does not
  // reach scrollContentsBy.
  placeInput();
}

void OutputList::placeInput() {
  const bool running = session_ && session_->running();
  if (!running) {
    if (input_->isVisible()) input_->hide();
    return;
  }
  const QString prompt = promptText();
  // paintText draws the marker after a cut prompt, so its width must count or the field would
  // cover it.
  const bool cut = !prompt.isEmpty() && isCut(session_->lines().back());
  const int promptWidth =
      int(std::ceil(QFontMetricsF(font_).horizontalAdvance(cut ? prompt + kCutMarker : prompt)));
  const int x = textLeft() + promptWidth;
  const int y = tops_.back() - verticalScrollBar()->value();
  // At least 40 pixels wide, even after a long prompt: in a viewport of 600 with x at 580 just 12
  // would be left, so 40 is used.
  input_->setGeometry(x, y, std::max(40, viewport()->width() - x - kPad), lineHeight_);
  if (!input_->isVisible()) input_->show();
}

// Goes to the end only when the line count has changed and the reader was near the end before, so
// a refresh without new lines does not move the view.
void OutputList::follow(bool wasNearEnd) {
  // A count of lines ever added, so output past the kept 20,000 lines still follows.
  const qint64 count = session_ ? session_->linesAdded() + (session_->running() ? 1 : 0) : 0;
  if (count == followCount_) return;
  followCount_ = count;
  // Measured against the end before this turn's lines: a burst of many lines in one
  // turn keeps a reader at the bottom there.
  if (wasNearEnd) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// A session takes the focus once, when it is first seen running. Later output leaves the focus
// wherever the user has put it.
void OutputList::focusRule() {
  if (!session_ || session_.get() == focused_ || !session_->running()) return;
  focused_ = session_.get();
  QPointer<OutputList> self(this);
  // Waits for the next turn of the event loop and then takes the focus only if both the list and
  // its field are visible by that time.
  QTimer::singleShot(0, this, [self] {
    if (!self || !self->isVisible() || !self->input_->isVisible()) return;
    self->input_->setFocus(Qt::OtherFocusReason);
  });
}

void OutputList::send() {
  // An empty field is passed on as well, so pressing Enter alone counts as input.
  if (session_) session_->sendInput(input_->text());
  input_->clear();
  input_->setFocus(Qt::OtherFocusReason);
}

bool OutputList::eventFilter(QObject* watched, QEvent* event) {
  if (watched == input_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Ctrl+D ends the program's input only while nothing is typed; with text in the field the key
    // goes on to the line edit. Returning true keeps the line edit from acting on it too.
    if (key->key() == Qt::Key_D && (key->modifiers() & Qt::ControlModifier) && input_->text().isEmpty() &&
        session_ && session_->running()) {
      session_->endInput();
      return true;
    }
  }
  return QAbstractScrollArea::eventFilter(watched, event);
}

void OutputList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // Read before relayout changes the maximum, so a reader near the end is kept there at the new
  // size.
  const bool nearEnd = distanceFromEnd() < kFollowSlack;
  relayout();
  if (nearEnd) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void OutputList::scrollContentsBy(int, int) {
  // The field is a real child widget and not painted text, so it has to be moved along with the
  // rows.
  placeInput();
  viewport()->update();
}

// Turns a viewport position into a line number and a column. Positions above the rows give the
// start of the first line, those below the end of the last, so a drag that leaves the text still
// selects sensibly.
OutputList::Spot OutputList::spotAt(QPoint pos) const {
  if (!session_ || rowCount() == 0) return {};
  int row = rowAt(pos.y());
  const qint64 first = firstLineNumber();
  if (row < 0) {
    if (pos.y() + verticalScrollBar()->value() < 0) return {first, 0};
    row = rowCount() - 1;
    const OutputLine& last = *lineOfRow(row);
    return {first + row, int(displaySize(last))};
  }
  const OutputLine& output = *lineOfRow(row);
  const QString text = shownText(output);
  // The column comes from a text layout and not from a division by charWidth_, because characters
  // need not be as wide as an M.
  QTextLayout layout(text, font_);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  layout.endLayout();
  const int column = line.isValid() ? line.xToCursor(pos.x() - textLeft()) : 0;
  // On the marker of a cut line: its end.
  if (column >= text.size() && isCut(output)) return {first + row, int(displaySize(output))};
  return {first + row, std::clamp(column, 0, int(text.size()))};
}

void OutputList::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  setFocus(Qt::MouseFocusReason);
  pressPos_ = event->pos();
  dragged_ = false;
  const Spot spot = spotAt(event->pos());
  // Shift keeps the old start and moves only the end, so an existing selection is extended.
  if (event->modifiers() & Qt::ShiftModifier && hasSelection()) {
    selEnd_ = spot;
  } else {
    selStart_ = selEnd_ = spot;
  }
  // The anchor is the kept start after a Shift press, so dragging on from there goes on extending
  // the same selection.
  dragAnchor_ = selStart_;
  viewport()->update();
}

void OutputList::mouseMoveEvent(QMouseEvent* event) {
  // Without a drag the movement only picks the cursor shape.
  if (!(event->buttons() & Qt::LeftButton) || !dragAnchor_) {
    const OutputLine* line = lineOfRow(rowAt(event->pos().y()));
    viewport()->setCursor(line && line->problem() ? Qt::PointingHandCursor : Qt::IBeamCursor);
    return;
  }
  // Smaller movements do not count as a drag, so a slightly shaky click on a problem line can
  // still open it.
  if ((event->pos() - pressPos_).manhattanLength() >= QApplication::startDragDistance()) dragged_ = true;
  selStart_ = *dragAnchor_;
  selEnd_ = spotAt(event->pos());
  // Past the top or bottom the list scrolls along.
  if (event->pos().y() < 0) verticalScrollBar()->setValue(verticalScrollBar()->value() - lineHeight_);
  else if (event->pos().y() > viewport()->height())
    verticalScrollBar()->setValue(verticalScrollBar()->value() + lineHeight_);
  viewport()->update();
}

void OutputList::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseReleaseEvent(event);
  dragAnchor_.reset();
  // A press that selected something is not a click, so it neither opens a problem nor moves the
  // focus to the input field.
  if (dragged_ || hasSelection()) return;
  const OutputLine* line = lineOfRow(rowAt(event->pos().y()));
  if (line && line->problem()) {
    // Copied first, because `line` points into the session and whatever handles the signal might
    // change its lines.
    const Problem problem = *line->problem();
    emit problemOpened(problem);
    model_.openProblem(problem);
    return;
  }
  if (session_ && session_->running() && input_->isVisible()) input_->setFocus(Qt::MouseFocusReason);
}

void OutputList::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !session_) return;
  const Spot at = spotAt(event->pos());
  const OutputLine* line = lineOfRow(int(at.line - firstLineNumber()));
  if (!line) return;
  // The whole text and not the shown part, since spotAt can answer with a column beyond the cut.
  const QString text = displayText(*line);
  auto word = [](QChar c) { return c.isLetterOrNumber() || c == u'_'; };
  int start = std::min(at.column, int(text.size()));
  int end = start;
  while (start > 0 && word(text[start - 1])) --start;
  while (end < text.size() && word(text[end])) ++end;
  // In "foo_bar baz" a double click at column 5 selects columns 0 to 7, the word foo_bar. Where no
  // word character is on either side, the selection is empty.
  selStart_ = {at.line, start};
  selEnd_ = {at.line, end};
  // The release that follows must not count as a click, even when the selection came out empty.
  dragged_ = true;
  viewport()->update();
}

QString OutputList::selectedText() const {
  if (!session_ || !hasSelection()) return {};
  const Spot a = std::min(selStart_, selEnd_);
  const Spot b = std::max(selStart_, selEnd_);
  const qint64 first = firstLineNumber();
  QStringList out;
  for (qint64 n = std::max(a.line, first); n <= b.line; ++n) {
    const OutputLine* line = lineOfRow(int(n - first));
    if (!line) break;
    // The exit row shows a status made by exitStatus and not its own text, so it adds just an
    // empty line to a copy.
    const QString text = line->kind() == OutputKind::exit ? QString() : displayText(*line);
    const int from = n == a.line ? std::min(a.column, int(text.size())) : 0;
    const int to = n == b.line ? std::min(b.column, int(text.size())) : int(text.size());
    out.append(text.mid(from, std::max(0, to - from)));
  }
  return out.join(u'\n');
}

// Covers the rows only; the prompt of a running program is not a row and stays out.
void OutputList::selectAll() {
  if (!session_ || rowCount() == 0) return;
  const qint64 first = firstLineNumber();
  selStart_ = {first, 0};
  selEnd_ = {first + rowCount() - 1, int(displaySize(*lineOfRow(rowCount() - 1)))};
  viewport()->update();
}

void OutputList::copy() const {
  const QString text = selectedText();
  // With nothing selected the clipboard keeps what it has.
  if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void OutputList::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) return copy();
  if (event->matches(QKeySequence::SelectAll)) return selectAll();
  QAbstractScrollArea::keyPressEvent(event);
}

void OutputList::contextMenuEvent(QContextMenuEvent* event) {
  const AppLocalizations& l10n = AppLocalizations::current();
  std::vector<MenuEntry> entries;
  MenuEntry copyEntry{l10n.copy(), [this] { copy(); }};
  copyEntry.shortcutText = QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText);
  // Copy stays in the menu without a selection, but disabled, so the menu keeps its shape.
  copyEntry.enabled = hasSelection();
  entries.push_back(copyEntry);
  MenuEntry all{l10n.selectAll(), [this] { selectAll(); }};
  all.shortcutText = QKeySequence(QKeySequence::SelectAll).toString(QKeySequence::NativeText);
  entries.push_back(all);
  showTarnContextMenu(this, event->globalPos(), entries, colors_);
}

void OutputList::paintEvent(QPaintEvent* event) {
  QPainter p(viewport());
  p.setClipRect(event->rect());
  if (!session_) return;
  const int scroll = verticalScrollBar()->value();
  const int top = event->rect().top() + scroll;
  const int bottom = event->rect().bottom() + scroll;
  // The same search as in rowAt, for the top edge of the area to paint. Rows above that edge and
  // below its bottom are skipped, which keeps painting cheap for long output.
  auto it = std::upper_bound(tops_.begin(), tops_.end(), top);
  int row = std::max(0, int(it - tops_.begin()) - 1);
  for (; row < rowCount() && tops_[size_t(row)] <= bottom; ++row) paintRow(p, row, tops_[size_t(row)] - scroll);
  // The prompt before the input field.
  const QString prompt = promptText();
  if (!prompt.isEmpty()) {
    const OutputLine& last = session_->lines().back();
    // The end of the last row, where placeInput puts the field as well, so prompt and field share
    // one line.
    const int y = tops_.back() - scroll;
    const QFontMetricsF metrics(font_);
    // Centres the text in the row: with a height of 20, an ascent of 12 and a descent of 4 the
    // baseline is at 14, and the glyphs reach from 2 to 18.
    paintText(p, last, y + (lineHeight_ + metrics.ascent() - metrics.descent()) / 2.0);
  }
}

// Draws the runs one after another from the scrolled left edge and gives the x where it stopped.
double OutputList::paintText(QPainter& p, const OutputLine& line, double baseline) {
  const QFontMetricsF metrics(font_);
  double x = textLeft();
  const double right = viewport()->width();
  // For a command 2 characters fewer are asked for, as lineSpan adds the "$ " itself. This keeps
  // the drawn text equal to shownText, on which the selection rectangle is measured.
  for (const OutputRun& run : lineSpan(line, colors_, kShownChars - (line.kind() == OutputKind::command ? 2 : 0))) {
    // Runs that begin past the right edge cannot be seen, so the rest of the line is left out.
    if (x > right) return x;
    QFont f = font_;
    if (run.bold) f.setBold(true);
    if (run.italic) f.setItalic(true);
    if (run.underline) f.setUnderline(true);
    p.setFont(f);
    p.setPen(QColor::fromRgba(run.color));
    p.drawText(QPointF(x, baseline), run.text);
    // Bold and italic can change the advance, so such runs are measured in their own font; the
    // others use the metrics at hand.
    x += (run.bold || run.italic) ? QFontMetricsF(f).horizontalAdvance(run.text) : metrics.horizontalAdvance(run.text);
  }
  if (isCut(line) && x <= right) {
    p.setFont(font_);
    p.setPen(QColor::fromRgba(colors_.subtext()));
    p.drawText(QPointF(x, baseline), kCutMarker);
    x += metrics.horizontalAdvance(kCutMarker);
  }
  return x;
}

void OutputList::paintRow(QPainter& p, int row, int y) {
  const OutputLine& line = *lineOfRow(row);
  if (line.kind() == OutputKind::exit) return paintFooter(p, line, y);
  const qint64 number = firstLineNumber() + row;
  const QFontMetricsF metrics(font_);
  const QString text = shownText(line);
  // Selection behind the text; past the cut of a long line it covers the marker.
  if (hasSelection()) {
    const Spot a = std::min(selStart_, selEnd_);
    const Spot b = std::max(selStart_, selEnd_);
    if (number >= a.line && number <= b.line) {
      const bool cut = isCut(line);
      const auto xOf = [&](int column) {
        if (cut && column > text.size()) return metrics.horizontalAdvance(text + kCutMarker);
        return metrics.horizontalAdvance(text.left(column));
      };
      // On a cut line one extra column stands for the marker. With 10,000 characters shown, a
      // selection up to column 12,000 is limited to 10,001, and xOf then includes the marker's
      // width.
      const int end = cut ? int(text.size()) + 1 : int(text.size());
      const int from = number == a.line ? std::min(a.column, end) : 0;
      const int to = number == b.line ? std::min(b.column, end) : end;
      const double x0 = textLeft() + xOf(from);
      double x1 = textLeft() + xOf(to);
      if (number != b.line) x1 += charWidth_ / 2;  // the line break
      if (x1 > x0) p.fillRect(QRectF(x0, y, x1 - x0, lineHeight_), QColor::fromRgba(colors_.selection()));
    }
  }
  // Stands at the left edge of the viewport and does not move when the text is scrolled sideways.
  if (line.problem())
    p.fillRect(QRect(0, y, kBar, lineHeight_), QColor::fromRgba(colors_.error()));
  paintText(p, line, y + (lineHeight_ + metrics.ascent() - metrics.descent()) / 2.0);
}

// Draws the exit row: a thin rule, then icon, status and run time. The rule always spans the
// viewport, while icon and text scroll sideways with the output.
void OutputList::paintFooter(QPainter& p, const OutputLine& line, int y) {
  const ExitStatus status = exitStatus(line.plain(), colors_);
  const int width = viewport()->width();
  p.fillRect(QRect(kPad, y + kPad / 2, width - 2 * kPad, 1), QColor::fromRgba(colors_.line()));
  const int rowY = y + kPad;
  const QRectF iconBox(textLeft(), rowY, lineHeight_, lineHeight_ * 2 - kPad / 2);
  paintGlyph(p, status.icon, iconBox, lineHeight_ * 0.9, status.color);
  QFont bold = font_;
  bold.setBold(true);
  const QFontMetricsF metrics(bold);
  const double baseline = iconBox.center().y() + (metrics.ascent() - metrics.descent()) / 2.0;
  double x = iconBox.right() + 6;
  p.setFont(bold);
  p.setPen(QColor::fromRgba(status.color));
  p.drawText(QPointF(x, baseline), status.text);
  x += metrics.horizontalAdvance(status.text);
  p.setFont(font_);
  p.setPen(QColor::fromRgba(colors_.subtext()));
  // runTimeText expects milliseconds, hence the division of elapsed() by 1000.
  p.drawText(QPointF(x, baseline),
             QStringLiteral("  ·  ") + runTimeText(session_ ? session_->elapsed() / 1000 : 0));
}

// ---------------------------------------------------------------------------

namespace {

// The session title on one line, cut with an ellipsis.
class OutputTitle : public QWidget {
 public:
  explicit OutputTitle(QWidget* parent) : QWidget(parent) { setFixedHeight(26); }
  void set(const QString& text, QRgb color) {
    text_ = text;
    color_ = color;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QFont f = font();
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(QColor::fromRgba(color_));
    // The margin of 10 on both sides also narrows the width the title is cut to.
    const QRect r = rect().adjusted(10, 0, -10, 0);
    p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, QFontMetrics(f).elidedText(text_, Qt::ElideRight, r.width()));
  }

 private:
  QString text_;
  QRgb color_ = 0;
};

}  // namespace

OutputView::OutputView(RunViewModel& model, QWidget* parent)
    : QWidget(parent), model_(model), colors_(model.colors()) {
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);
  page_ = new QWidget(this);
  auto* column = new QVBoxLayout(page_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  titleBar_ = new OutputTitle(page_);
  column->addWidget(titleBar_);
  list_ = new OutputList(model, nullptr);
  surface_ = new TerminalSurface(colors_, list_, page_);
  column->addWidget(surface_, 1);
  stack_->addWidget(page_);
  // Connected for later changes; the direct call of refresh after it fills the view for the state
  // the model already has.
  connect(&model.notifier(), &Notifier::changed, this, &OutputView::refresh);
  refresh();
}

// The empty page stays in the stack after a session has appeared, so its existence alone does not
// mean it is showing.
bool OutputView::showsEmptyState() const { return empty_ && stack_->currentWidget() == empty_; }

void OutputView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor::fromRgba(colors_.panel()));
}

void OutputView::refresh() {
  const TarnColors colors = model_.colors();
  if (!(colors == colors_)) {
    colors_ = colors;
    surface_->setColors(colors);
    // The empty page gets its colours when it is made, so it is thrown away here and built anew
    // when there is next no session. The pointer must be cleared for that test to work.
    delete empty_;
    empty_ = nullptr;
  }
  // Comes before setSession, so the session is laid out with the current row height and font.
  list_->setColors(colors_, model_.outputFontSize());
  const QList<std::shared_ptr<RunSession>> sessions = model_.sessions();
  if (sessions.isEmpty()) {
    // Lets go of the list's shared hold on the old session and hides its input field.
    list_->setSession(nullptr);
    title_.clear();
    if (!empty_) {
      const AppLocalizations& l10n = AppLocalizations::current();
      empty_ = new EmptyState(colors_, {Spot::output, l10n.nothingHasRunYet(), l10n.runAFileWithF5And()}, this);
      stack_->addWidget(empty_);
    }
    stack_->setCurrentWidget(empty_);
    update();
    return;
  }
  // Only the latest session is shown. The reference points into the local list, which lives until
  // the function ends.
  const std::shared_ptr<RunSession>& session = sessions.last();
  title_ = session->title();
  static_cast<OutputTitle*>(titleBar_)->set(title_, colors_.text());
  stack_->setCurrentWidget(page_);
  list_->setSession(session);
  update();
}

// Makes new buttons without a parent, which the caller has to take over; OutputActionsBar does so
// by adding them to its layout. Their actions hold a plain pointer to the model, so it must
// outlive them.
QList<QWidget*> outputActions(RunViewModel& model) {
  const QList<std::shared_ptr<RunSession>> sessions = model.sessions();
  if (sessions.isEmpty()) return {};
  const std::shared_ptr<RunSession> session = sessions.last();
  const TarnColors colors = model.colors();
  const AppLocalizations& l10n = AppLocalizations::current();
  QList<QWidget*> buttons;
  RunViewModel* m = &model;
  const bool running = session->running();
  if (session->kind() == SessionKind::run) {
    const std::optional<RunnerContribution> runner = model.runnerOf(*session);
    TarnIconButton::Params params;
    params.icon = glyphNamed("replay", kit_glyph::play());
    params.tooltip = l10n.runAgain();
    params.color = colors.accent();
    params.colors = colors;
    // Without onPressed the button has nothing to run, which is how a second start is held back
    // while the program is running. The runner is the one found when the button was made.
    if (!running) params.onPressed = [m, runner] { m->run(runner); };
    buttons.append(new TarnIconButton(params));
  } else if (session->onRerun()) {
    TarnIconButton::Params params;
    // Tries two glyph names in turn and ends with the play glyph if neither is known.
    params.icon = glyphNamed("restart_alt", glyphNamed("refresh", kit_glyph::play()));
    params.tooltip = l10n.restart();
    params.color = colors.accent();
    params.colors = colors;
    params.onPressed = session->onRerun();
    buttons.append(new TarnIconButton(params));
  }
  {
    TarnIconButton::Params params;
    params.icon = glyphNamed("stop", kit_glyph::close());
    params.tooltip = l10n.stop();
    params.color = running ? colors.error() : colors.subtext();
    params.colors = colors;
    // The stop button is always there so the row keeps its layout, but it has an action and the
    // error colour only during a run.
    if (running) params.onPressed = [m] { m->stop(); };
    buttons.append(new TarnIconButton(params));
  }
  {
    TarnIconButton::Params params;
    params.icon = glyphNamed("cleaning_services", kit_glyph::trash());
    params.tooltip = l10n.clearOutput();
    params.color = colors.subtext();
    params.colors = colors;
    params.onPressed = [m] { m->clearSessions(); };
    buttons.append(new TarnIconButton(params));
  }
  return buttons;
}

OutputActionsBar::OutputActionsBar(RunViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  connect(&model.notifier(), &Notifier::changed, this, &OutputActionsBar::refresh);
  refresh();
}

QList<QWidget*> OutputActionsBar::buttons() const {
  QList<QWidget*> out;
  for (int i = 0; i < layout()->count(); ++i)
    if (QWidget* w = layout()->itemAt(i)->widget()) out.append(w);
  return out;
}

QSize OutputActionsBar::sizeHint() const { return layout()->sizeHint(); }

// The model reports changes for plain output too, so the key gathers what the buttons depend on:
// colours, session, running state, kind and whether it can be rerun. While it stays the same the
// buttons are kept, and with them their hover and press state.
void OutputActionsBar::refresh() {
  const QList<std::shared_ptr<RunSession>> sessions = model_.sessions();
  QString key = model_.colors().id();
  if (!sessions.isEmpty()) {
    const RunSession& s = *sessions.last();
    key += QStringLiteral("|%1|%2|%3|%4")
               .arg(quintptr(&s))
               .arg(s.running())
               .arg(int(s.kind()))
               .arg(bool(s.onRerun()));
  }
  if (key == key_ && layout()->count() > 0) return;
  // With no sessions an empty layout is the right result, so an unchanged key needs no rebuild. An
  // empty layout with a session present goes on to be filled.
  if (key == key_ && sessions.isEmpty()) return;
  key_ = key;
  while (QLayoutItem* item = layout()->takeAt(0)) {
    // takeAt hands over only the layout item; the button itself is still a child of the bar and
    // has to be deleted separately.
    delete item->widget();
    delete item;
  }
  for (QWidget* button : outputActions(model_)) layout()->addWidget(button);
  // Tells the surrounding layout that sizeHint has changed with the number of buttons.
  updateGeometry();
}
