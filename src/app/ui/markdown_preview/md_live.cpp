/*
 * Edits one Markdown block as source text that is styled while it is typed. The controller holds
 * the text and selection and derives a list of styled lines from them. The field turns those lines
 * into text layouts, paints them, and sends keys, mouse and input method text back to the
 * controller as new values. Each accepted value raises the controller's change signal, which marks
 * the field's cached layout as stale, so the next measurement, hit test or paint rebuilds it. Keys
 * that belong to the surrounding view are handed out through a signal.
 */
#include "ui/markdown_preview/md_live.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <algorithm>

#include "markdown/md_edit.h"
#include "markdown/md_text.h"

using namespace md;

namespace {

qsizetype jsSpaces(QStringView s, qsizetype i = 0) {
  while (i < s.size() && isJsSpace(s[i].unicode())) ++i;
  return i;
}

// ^\s*(?:#{1,6}[ \t]+|>[ \t]?|[-*+][ \t]+(?:\[[ xX]\][ \t]+)?|\d+[.)][ \t]+(?:\[[ xX]\][ \t]+)?)
// : the match's length, or 0.
qsizetype livePrefix(QStringView s) {
  const qsizetype i = jsSpaces(s);
  const auto blanks = [&](qsizetype at) {
    while (at < s.size() && isBlankOrTab(s[at].unicode())) ++at;
    return at;
  };
  // Takes in a task box only when a blank follows it: "- [x] a" has a prefix of 6, while "- [x]a"
  // keeps just the 2 of its bullet.
  const auto task = [&](qsizetype at) {
    if (at + 2 < s.size() && s[at] == u'[' && (s[at + 1] == u' ' || s[at + 1] == u'x' || s[at + 1] == u'X') &&
        s[at + 2] == u']') {
      const qsizetype after = blanks(at + 3);
      if (after > at + 3) return after;
    }
    return at;
  };
  qsizetype h = i;
  while (h < s.size() && h - i < 6 && s[h] == u'#') ++h;
  // The count stops at six hashes, so a seventh one stands where the blank must be and the line is
  // no heading.
  if (h > i && h < s.size() && isBlankOrTab(s[h].unicode())) return blanks(h);
  if (i < s.size() && s[i] == u'>') return i + 1 < s.size() && isBlankOrTab(s[i + 1].unicode()) ? i + 2 : i + 1;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'*' || s[i] == u'+')) {
    const qsizetype after = blanks(i + 1);
    if (after > i + 1) return task(after);
  }
  qsizetype d = i;
  while (d < s.size() && isAsciiDigit(s[d].unicode())) ++d;
  if (d > i && d < s.size() && (s[d] == u'.' || s[d] == u')')) {
    const qsizetype after = blanks(d + 1);
    if (after > d + 1) return task(after);
  }
  return 0;
}

// ^\s*(#{1,6})[ \t] : the number of hashes, or 0.
int liveHeadingMarker(QStringView s) {
  const qsizetype i = jsSpaces(s);
  qsizetype h = i;
  while (h < s.size() && h - i < 6 && s[h] == u'#') ++h;
  return h > i && h < s.size() && isBlankOrTab(s[h].unicode()) ? int(h - i) : 0;
}

// ^\s*(=+|-+)\s*$
bool liveSetextLine(QStringView s) {
  qsizetype i = jsSpaces(s);
  if (i >= s.size() || (s[i] != u'=' && s[i] != u'-')) return false;
  const QChar c = s[i];
  while (i < s.size() && s[i] == c) ++i;
  // A different character after the run stops the space scan early, so "--=" fails while "-- "
  // passes.
  return jsSpaces(s, i) == s.size();
}

// ^\s*(```|~~~)
bool liveFenceLine(QStringView s) {
  const qsizetype i = jsSpaces(s);
  return s.mid(i).startsWith(u"```") || s.mid(i).startsWith(u"~~~");
}

QTextCharFormat formatOf(const MdTextStyle& style) {
  QTextCharFormat f;
  f.setFont(style.font);
  f.setForeground(style.color);
  return f;
}

}  // namespace

MdLiveController::MdLiveController(MdStyles styles, MdBlockKind kind, int level, QString text,
                                   std::optional<MdTextStyle> baseStyle, QObject* parent)
    : QObject(parent), styles(std::move(styles)), kind(kind), level(level), baseStyle(std::move(baseStyle)) {
  value_.text = std::move(text);
  value_.selection = TextSelection::caret(value_.text.size());
}

// Every change of text or selection goes through here. Valid selections are clamped to the new
// text, an invalid one is kept as it is, and a value equal to the current one is dropped without a
// signal, so listeners see real changes only.
void MdLiveController::setValue(EditingValue value) {
  const qsizetype n = value.text.size();
  if (value.selection.isValid())
    value.selection = {std::clamp<qsizetype>(value.selection.base, 0, n), std::clamp<qsizetype>(value.selection.extent, 0, n)};
  if (value == value_) return;
  value_ = std::move(value);
  emit changed();
}

void MdLiveController::setSelection(TextSelection selection) {
  EditingValue v = value_;
  v.selection = selection;
  setValue(std::move(v));
}

// Code and HTML come first and so ignore baseStyle; for the other kinds baseStyle wins over the
// heading and body styles.
MdTextStyle MdLiveController::rootStyle() const {
  if (kind == MdBlockKind::code || kind == MdBlockKind::html) return styles.code();
  if (baseStyle) return *baseStyle;
  if (kind == MdBlockKind::heading) return styles.heading(level);
  return styles.body();
}

// Splits the text at each LF and styles each piece on its own. Line starts are offsets into the
// whole text, while format ranges count from the start of their line. There is at least one line
// even for empty text, and a final LF adds an empty one: "a\n" gives lines starting at 0 and 2, so
// the caret has a place after the break.
QList<MdLiveController::Line> MdLiveController::lines() const {
  QColor dim = QColor::fromRgba(styles.colors.muted());
  dim.setAlphaF(0.75);
  const MdTextStyle root = rootStyle();
  QList<Line> out;
  const QString& t = value_.text;
  qsizetype from = 0;
  for (;;) {
    const qsizetype lf = t.indexOf(u'\n', from);
    const qsizetype end = lf < 0 ? t.size() : lf;
    Line line;
    line.start = int(from);
    line.text = t.mid(from, end - from);
    line.style = root;
    QStringView shown(line.text);
    // The CR of a CRLF stays in line.text but is left out of the matching and the formats, as
    // relayout leaves it out of what is shown.
    if (shown.endsWith(u'\r')) shown.chop(1);
    const int n = int(shown.size());
    if (kind == MdBlockKind::code || kind == MdBlockKind::html) {
      if (kind == MdBlockKind::code && liveFenceLine(shown)) {
        QTextCharFormat f = formatOf(root);
        f.setForeground(dim);
        line.formats.append({0, n, f});
      }
    } else {
      // A block of another kind whose line begins with hashes takes that heading's style at once,
      // before the block itself has changed kind.
      if (kind != MdBlockKind::heading)
        if (const int hashes = liveHeadingMarker(shown)) line.style = styles.heading(hashes);
      if (kind == MdBlockKind::heading && liveSetextLine(shown)) {
        QTextCharFormat f = formatOf(line.style);
        f.setForeground(dim);
        line.formats.append({0, n, f});
      } else {
        // Table lines have no block prefix here, so a leading "- " or "> " in them is styled as
        // ordinary inline text.
        const int prefix = kind == MdBlockKind::table ? 0 : int(livePrefix(shown));
        if (prefix > 0) {
          MdTextStyle marker = line.style;
          marker.font.setWeight(QFont::Normal);
          QTextCharFormat f = formatOf(marker);
          f.setForeground(dim);
          line.formats.append({0, prefix, f});
        }
        for (QTextLayout::FormatRange r : inlineLive(shown.mid(prefix).toString(), line.style, dim)) {
          // The inline ranges count from the text after the prefix. With "## a" the prefix is 3,
          // so a range at 0 must move to 3.
          r.start += prefix;
          line.formats.append(r);
        }
      }
    }
    out.append(std::move(line));
    if (lf < 0) break;
    from = lf + 1;
  }
  return out;
}

// The order of the steps decides which style wins. Code replaces the font, dropping bold, italic
// and strike set before it; a link or image then recolors the text; syntax marks come last and
// clear all of that, so they look alike wherever they stand.
QList<QTextLayout::FormatRange> MdLiveController::inlineLive(const QString& text, const MdTextStyle& style,
                                                              const QColor& dim) const {
  QList<QTextLayout::FormatRange> out;
  const bool dark = styles.colors.dark();
  for (const MdRun& run : parseInline(text)) {
    if (run.text.isEmpty()) continue;
    QFont font = style.font;
    QTextCharFormat f;
    f.setForeground(style.color);
    if (run.bold) font.setWeight(QFont::Weight(800));
    if (run.italic) font.setItalic(true);
    if (run.strike) font.setStrikeOut(true);
    if (run.code) {
      font = styles.code().font;
      // A style size of 15 gives 13.2, rounded to 13 pixels; a style without a size counts as 15,
      // and the result is never below 1.
      font.setPixelSize(std::max(1, int(std::lround((style.size > 0 ? style.size : 15) * 0.88))));
      f.setForeground(QColor::fromRgba(styles.colors.text()));
      f.setBackground(QColor::fromRgba(dark ? 0x1FFFFFFF : 0x0F1E2227));
    }
    if (run.href || run.image) f.setForeground(mdLinkColor(dark));
    if (run.syntax) {
      font.setWeight(QFont::Normal);
      font.setItalic(false);
      font.setStrikeOut(false);
      font.setUnderline(false);
      f.setForeground(dim);
      f.setBackground(Qt::transparent);
    }
    f.setFont(font);
    out.append({run.start, int(run.text.size()), f});
  }
  return out;
}

// ---- the field

MdLiveField::MdLiveField(MdLiveController* controller, bool singleLine, QWidget* parent)
    : QWidget(parent), controller_(controller), singleLine_(singleLine) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  setCursor(Qt::IBeamCursor);
  caret_ = QColor::fromRgba(controller->styles.colors.accent());
  // Selection changes arrive here too, so they also bump the revision and cause a new layout. The
  // size hint is refreshed because the height depends on the text.
  connect(controller, &MdLiveController::changed, this, [this] {
    ++revision_;
    updateGeometry();
    update();
    emit caretMoved();
  });
}

void MdLiveField::setAlignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  // No real width is negative, so this forces a new layout even though the text and its revision
  // are unchanged.
  laidWidth_ = -1;
  update();
}

// Rebuilds the cache for one width, with one QTextLayout per source line, stacked from the top
// down. It is const because measuring and hit testing need it; the width and revision stored at
// the end are what laid() and heightFor compare against.
void MdLiveField::relayout(int width) const {
  laid_.clear();
  double top = 0;
  for (const MdLiveController::Line& line : controller_->lines()) {
    QString shown = line.text;
    if (shown.endsWith(u'\r')) shown.chop(1);
    auto layout = std::make_shared<QTextLayout>(shown, line.style.font);
    QTextOption option(alignment_);
    option.setWrapMode(singleLine_ ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    QList<QTextLayout::FormatRange> formats;
    for (QTextLayout::FormatRange r : line.formats) {
      // Trims a range to the shown text, and drops it when nothing is left.
      r.length = std::min(r.length, int(shown.size()) - r.start);
      if (r.length > 0) formats.append(r);
    }
    layout->setFormats(formats);
    const double row = line.style.size * line.style.lineHeight;
    double h = 0;
    layout->beginLayout();
    for (QTextLine l = layout->createLine(); l.isValid(); l = layout->createLine()) {
      l.setLineWidth(std::max(1, width));
      // A row is at least as tall as the style's line height, with the text centered in it: a row
      // of 24 around a text height of 18 puts the text 3 down and the next row at 24.
      const double lh = std::max(row, l.height());
      l.setPosition(QPointF(0, h + (lh - l.height()) / 2));
      h += lh;
    }
    layout->endLayout();
    // An empty line still takes one row, so the caret can stand on it and the lines below do not
    // move up.
    if (shown.isEmpty()) h = row;
    laid_.append({line.start, int(shown.size()), top, h, line.style.color, layout});
    top += h;
  }
  laidWidth_ = width;
  laidRevision_ = revision_;
}

// Painting and hit testing read the layout through this check. The returned list is refilled in
// place by the next rebuild, so do not keep a reference to it or its elements across a change of
// the text.
const QList<MdLiveField::Laid>& MdLiveField::laid() const {
  if (laidWidth_ != width() || laidRevision_ != revision_) relayout(width());
  return laid_;
}

// Asking for a width other than the widget's replaces the cached layout; the next laid() call
// notices the mismatch and lays out again for the real width.
int MdLiveField::heightFor(int width) const {
  if (laidWidth_ != width || laidRevision_ != revision_) relayout(width);
  double h = 0;
  for (const Laid& l : laid_) h += l.height;
  return int(std::ceil(h));
}

QSize MdLiveField::sizeHint() const { return {200, heightFor(std::max(1, width()))}; }

// An offset at a line's end still belongs to that line: in "ab\ncd", with starts 0 and 3, offset 2
// is on the first line and 3 on the second.
int MdLiveField::lineOf(int offset) const {
  const QList<Laid>& l = laid();
  int i = 0;
  while (i + 1 < l.size() && l[i + 1].start <= offset) ++i;
  return i;
}

QRectF MdLiveField::caretRect() const {
  const QList<Laid>& l = laid();
  if (l.isEmpty()) return {};
  const int extent = int(std::max<qsizetype>(0, controller_->selection().extent));
  const Laid& line = l[lineOf(extent)];
  // The clamp keeps the caret at the end of the shown text when the offset falls between a CR and
  // its LF.
  const int at = std::clamp(extent - line.start, 0, line.length);
  QTextLine tl = line.layout->lineForTextPosition(at);
  if (!tl.isValid()) tl = line.layout->lineAt(line.layout->lineCount() - 1);
  const double x = tl.isValid() ? tl.cursorToX(at) : 0;
  const double y = line.top + (tl.isValid() ? tl.y() : 0);
  return QRectF(x, y, 1.5, tl.isValid() ? tl.height() : line.height);
}

// Points above the text count as its first line and points below it as its last. The source line
// is found first, then the wrapped row inside it, whose positions are relative to that line and
// need its start added.
int MdLiveField::offsetAt(QPointF point) const {
  const QList<Laid>& l = laid();
  if (l.isEmpty()) return 0;
  int i = 0;
  while (i + 1 < l.size() && point.y() >= l[i + 1].top) ++i;
  const Laid& line = l[i];
  const double y = point.y() - line.top;
  QTextLayout& layout = *line.layout;
  for (int k = 0; k < layout.lineCount(); ++k) {
    const QTextLine tl = layout.lineAt(k);
    if (y < tl.y() + tl.height() || k == layout.lineCount() - 1) return line.start + tl.xToCursor(point.x());
  }
  return line.start;
}

void MdLiveField::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const TextSelection s = controller_->selection();
  const QColor accent = QColor::fromRgba(controller_->styles.colors.accent());
  QColor selection = accent;
  selection.setAlphaF(0.3);
  if (controller_->text().isEmpty() && !hint_.isEmpty()) {
    MdTextStyle hint = controller_->rootStyle();
    hint.font.setWeight(QFont::Normal);
    QColor c = QColor::fromRgba(controller_->styles.colors.muted());
    c.setAlphaF(0.6);
    p.setPen(c);
    p.setFont(hint.font);
    p.drawText(rect(), int(alignment_ | Qt::AlignVCenter), hint_);
  }
  for (const Laid& l : laid()) {
    QList<QTextLayout::FormatRange> selections;
    if (s.isValid() && !s.isCollapsed()) {
      // The selection is cut to each line's own offsets. For 1 to 5 in "ab\ncdef" the first line
      // marks 1 to 2 and the second 0 to 2; the line break itself is not marked.
      const int a = std::clamp(int(s.start()) - l.start, 0, l.length);
      const int b = std::clamp(int(s.end()) - l.start, 0, l.length);
      if (b > a) {
        QTextCharFormat f;
        f.setBackground(selection);
        selections.append({a, b - a, f});
      }
    }
    p.setPen(l.color);
    l.layout->draw(&p, QPointF(0, l.top), selections);
  }
  if (hasFocus() && s.isValid()) p.fillRect(caretRect(), caret_);
}

void MdLiveField::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  laidWidth_ = -1;
}

void MdLiveField::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  update();
}

void MdLiveField::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  update();
}

// Gives the next caret stop without splitting what must stay together. In "a\r\nb" a step right
// from 1 lands on 3 and a step left from 3 lands on 1; a surrogate pair is passed whole in the
// same way. By word, running out of boundaries gives the end or the start of the text.
int MdLiveField::step(int offset, int by, bool word) const {
  const QString& t = controller_->text();
  if (word) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, t);
    finder.setPosition(offset);
    const qsizetype next = by > 0 ? finder.toNextBoundary() : finder.toPreviousBoundary();
    return next < 0 ? (by > 0 ? int(t.size()) : 0) : int(next);
  }
  int at = offset + by;
  if (by > 0 && at < t.size() && t[at - 1] == u'\r' && t[at] == u'\n') ++at;
  if (by < 0 && at > 0 && t[at] == u'\n' && t[at - 1] == u'\r') --at;
  if (at > 0 && at < t.size() && t[at].isLowSurrogate() && t[at - 1].isHighSurrogate()) at += by > 0 ? 1 : -1;
  return std::clamp(at, 0, int(t.size()));
}

// Extending keeps the selection's base and moves only its extent. An invalid selection is first
// taken as a caret at the end of the text.
void MdLiveField::moveTo(int offset, bool extend) {
  TextSelection s = controller_->selection();
  if (!s.isValid()) s = TextSelection::caret(controller_->text().size());
  controller_->setSelection(extend ? TextSelection{s.base, offset} : TextSelection::caret(offset));
  update();
  emit caretMoved();
}

// Replaces the selection, or adds at the end when there is no valid one. An empty text makes this
// a deletion, which is how Cut, Backspace and Delete use it. Text and selection change in one
// value, so listeners never see a caret that does not fit the text.
void MdLiveField::insert(const QString& text) {
  EditingValue v = controller_->value();
  TextSelection s = v.selection.isValid() ? v.selection : TextSelection::caret(v.text.size());
  const qsizetype a = s.start(), b = s.end();
  v.text.replace(a, b - a, text);
  v.selection = TextSelection::caret(a + text.size());
  v.composing = {};
  goalX_.reset();
  controller_->setValue(std::move(v));
}

void MdLiveField::keyPressEvent(QKeyEvent* e) {
  const bool ctrl = e->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
  const bool shift = e->modifiers() & Qt::ShiftModifier;
  const int key = e->key();
  // Ignored before the signal goes out, so a key that no receiver accepts travels on to the parent
  // widget.
  e->ignore();
  if (key == Qt::Key_Escape || key == Qt::Key_Tab || key == Qt::Key_Backtab ||
      (ctrl && (key == Qt::Key_B || key == Qt::Key_I)) ||
      (singleLine_ && (key == Qt::Key_Return || key == Qt::Key_Enter))) {
    emit keyLeft(e);
    return;
  }
  e->accept();
  TextSelection s = controller_->selection();
  if (!s.isValid()) s = TextSelection::caret(controller_->text().size());
  const int caret = int(s.extent);
  const QString& t = controller_->text();
  // Without a selection the key is still consumed, and the clipboard keeps what it had.
  if (e == QKeySequence::Copy || e == QKeySequence::Cut) {
    if (!s.isCollapsed()) {
      QGuiApplication::clipboard()->setText(t.mid(s.start(), s.end() - s.start()));
      if (e == QKeySequence::Cut) insert({});
    }
    return;
  }
  if (e == QKeySequence::Paste) {
    QString pasted = QGuiApplication::clipboard()->text();
    // Keeps line breaks out of a single-line field: "a\r\nb" becomes "a b".
    if (singleLine_) pasted.replace(u'\n', u' ').remove(u'\r');
    insert(pasted);
    return;
  }
  if (e == QKeySequence::SelectAll) {
    controller_->setSelection({0, t.size()});
    return;
  }
  if (e == QKeySequence::Undo || e == QKeySequence::Redo) {
    // The document holds the history: the owner undoes there.
    e->ignore();
    emit keyLeft(e);
    return;
  }
  switch (key) {
    case Qt::Key_Left:
    case Qt::Key_Right: {
      const int by = key == Qt::Key_Left ? -1 : 1;
      goalX_.reset();
      // With a selection of 2 to 5, a plain Left goes to 2 and a plain Right to 5, with no further
      // step.
      if (!shift && !s.isCollapsed())
        moveTo(int(by < 0 ? s.start() : s.end()), false);
      else
        moveTo(step(caret, by, ctrl), shift);
      return;
    }
    case Qt::Key_Up:
    case Qt::Key_Down: {
      const QList<Laid>& l = laid();
      const QRectF r = caretRect();
      // The x of the first vertical move is kept for the next ones, so passing through a short
      // line does not lose the column. Left, Right, a click and an insertion clear it.
      if (!goalX_) goalX_ = r.x();
      const double y = key == Qt::Key_Up ? r.top() - 2 : r.bottom() + 2;
      int to;
      if (y < 0)
        to = 0;
      else if (l.isEmpty() || y >= l.last().top + l.last().height)
        to = int(t.size());
      else
        to = offsetAt(QPointF(*goalX_, y));
      const std::optional<double> goal = goalX_;
      moveTo(to, shift);
      goalX_ = goal;
      return;
    }
    case Qt::Key_Home:
    case Qt::Key_End: {
      // Works on source lines, not wrapped rows: Home in a wrapped paragraph goes to the start of
      // the whole line, and End stops before a CR.
      const Laid& line = laid()[lineOf(caret)];
      moveTo(key == Qt::Key_Home ? line.start : line.start + line.length, shift);
      return;
    }
    case Qt::Key_Backspace:
    case Qt::Key_Delete: {
      if (s.isCollapsed()) {
        const int other = step(caret, key == Qt::Key_Backspace ? -1 : 1, ctrl);
        // At the start or end of the text there is nowhere to step, so the text stays as it is.
        if (other == caret) return;
        // The characters to remove are selected first, so this and the deletion of an existing
        // selection share the insert below, and pairs that step() keeps whole are deleted whole.
        controller_->setSelection({caret, other});
      }
      insert({});
      return;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // The break comes from the controller and may be longer than one character; insert() puts
      // the caret after all of it. A single-line field has already passed Return on above.
      insert(controller_->lineBreak);
      return;
    default:
      break;
  }
  const QString typed = e->text();
  if (!typed.isEmpty() && !ctrl && typed[0].isPrint()) {
    insert(typed);
    return;
  }
  // Takes back the accept made above, so keys that yield no printable text reach the parent.
  e->ignore();
}

void MdLiveField::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  setFocus(Qt::MouseFocusReason);
  goalX_.reset();
  // The press sets the selection's base, which the drag in mouseMoveEvent then keeps; with Shift
  // held the earlier base stays instead.
  moveTo(offsetAt(e->position()), e->modifiers() & Qt::ShiftModifier);
  e->accept();
}

void MdLiveField::mouseMoveEvent(QMouseEvent* e) {
  if (!(e->buttons() & Qt::LeftButton)) return;
  moveTo(offsetAt(e->position()), true);
}

void MdLiveField::mouseDoubleClickEvent(QMouseEvent* e) {
  const int at = offsetAt(e->position());
  controller_->setSelection({step(at, -1, true), step(at, 1, true)});
  if (controller_->selection().start() > at || controller_->selection().end() < at)
    controller_->setSelection(TextSelection::caret(at));
}

void MdLiveField::inputMethodEvent(QInputMethodEvent* e) {
  // The composing text is not marked; what the input method commits is typed.
  if (!e->commitString().isEmpty()) insert(e->commitString());
  e->accept();
}

// The cursor position is an offset into the same whole text that is given as the surrounding text,
// so the two must stay in step. An invalid selection is reported as position 0.
QVariant MdLiveField::inputMethodQuery(Qt::InputMethodQuery query) const {
  switch (query) {
    case Qt::ImCursorRectangle:
      return caretRect().toRect();
    case Qt::ImCursorPosition:
      return int(std::max<qsizetype>(0, controller_->selection().extent));
    case Qt::ImSurroundingText:
      return controller_->text();
    default:
      return QWidget::inputMethodQuery(query);
  }
}
