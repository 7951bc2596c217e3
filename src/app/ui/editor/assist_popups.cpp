/*
 * Places, ranks and draws the editor's assist popups: the completion list, the hover card and the
 * signature card. placePopup picks a side of the anchor and stores an offset, and followAnchor
 * turns that into a rectangle again whenever the anchor or the size changes. rankCompletions
 * filters and orders suggestions, which CompletionPopup::setState takes in and paintEvent draws by
 * hand from a cache of shaped text. Both cards put their content into AssistTextView, a read-only
 * text edit that is only ever appended to. Their heightFor methods repeat the layout margins as
 * numbers, so the two must change together.
 */
#include "ui/editor/assist_popups.h"

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStaticText>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QTextTable>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "l10n/l10n.h"
#include "look/file_icons.h"
#include "look/theme.h"
#include "lsp/fuzzy_score.h"
#include "ui/kit/glyphs.h"

// ---- placement ----

std::optional<PopupPlacement> placePopup(const QRectF& anchor, const QSizeF& overlay, const PopupRequest& r) {
  // Null means there is nothing to place against. For an anchor at y 100, 20 high, in an overlay
  // 600 high, the room is 472 below and 92 above, each 8 short of the edge.
  if (anchor.isEmpty() || overlay.isEmpty()) return std::nullopt;
  const double x = anchor.x();
  const double y = anchor.y();
  const double below = overlay.height() - y - anchor.height() - 8;
  const double above = y - 8;
  // The side is chosen by the height that will really be used: content taller than maxHeight
  // scrolls, so it must not push the popup to the other side.
  const double needed = std::min(r.height, r.maxHeight);
  PopupPlacement p;
  // The preferred side is given up only when the content does not fit there and the other side has
  // more room. With 92 above, 472 below and 200 needed, a popup that prefers above goes below;
  // with equal room it stays on its preferred side.
  if (r.preferAbove)
    p.below = above < needed && below > above;
  else
    p.below = !(below < needed && above > below);
  // The inner max keeps the upper bound at 8 or more, because std::clamp needs its bounds in
  // order. A popup wider than the overlay therefore starts at 8 and runs out on the right.
  const double left = std::clamp(x + r.shiftX, 8.0, std::max(8.0, overlay.width() - r.width - 8));
  // Kept relative to the anchor, so that followAnchor can apply the same shift after the anchor
  // has moved.
  p.dx = left - x;
  // The floor of 60 wins over the room there is, so in a very low overlay the popup can reach past
  // the edge rather than shrink to nothing.
  p.maxHeight = std::max(60.0, std::min(r.maxHeight, (p.below ? below : above) - 4));
  return p;
}

// Above the anchor the bottom edge is the fixed one: with the anchor's top at 300 and a height of
// 120 the popup starts at 178, and when its content shrinks it stays 2 away from the anchor
// instead of drifting up.
QRectF followAnchor(const QRectF& anchor, const PopupPlacement& placement, QSizeF size) {
  const double h = std::min(size.height(), placement.maxHeight);
  const double x = anchor.left() + placement.dx;
  if (placement.below) return QRectF(x, anchor.bottom() + 2, size.width(), h);
  return QRectF(x, anchor.top() - 2 - h, size.width(), h);
}

MaterialGlyph lightBulbGlyph() { return MaterialGlyph{QStringLiteral("lightbulb_outlined"), 0xE0F0, true}; }

// ---- completion ----

QList<CompletionSuggestion> rankCompletions(const QList<CompletionSuggestion>& all, qsizetype wordStart,
                                            qsizetype caret,
                                            const std::function<QString(qsizetype, qsizetype)>& textIn) {
  // The word typed so far, from its start to the caret. It is the pattern for each suggestion
  // whose edit range does not begin earlier.
  const QString typed = textIn(wordStart, caret);
  struct Scored {
    int score;
    // Points into `all`, which outlives the sorting, so the suggestions themselves are copied only
    // once they are known to be kept.
    const CompletionSuggestion* s;
  };
  std::vector<Scored> scored;
  scored.reserve(all.size());
  for (const CompletionSuggestion& s : all) {
    // Both branches are views on strings owned by the suggestion, so no temporary QString is made
    // that the view would outlive.
    const QStringView candidate = s.filterText ? QStringView(*s.filterText) : QStringView(s.label);
    // With the word at 10, the caret at 13 and a replaceStart of 7, the pattern is the text from 7
    // to 13. A range of more than 256 characters up to the caret falls back to the typed word,
    // which bounds the cost of matching.
    std::optional<int> score;
    // The part of the server's edit range before the word takes part in matching.
    if (s.replaceStart && *s.replaceStart >= 0 && *s.replaceStart < wordStart && caret - *s.replaceStart <= 256)
      score = fuzzyScore(textIn(*s.replaceStart, caret), candidate);
    else
      score = fuzzyScore(typed, candidate);
    // No score means no match, and the suggestion is dropped.
    if (score) scored.push_back({*score, &s});
  }
  const auto sortKey = [](const CompletionSuggestion* s) -> QStringView {
    return s->sortText ? QStringView(*s->sortText) : QStringView(s->label);
  };
  const auto less = [&](const Scored& a, const Scored& b) {
    // A lower score ranks first, then the sort text, then the label. Suggestions equal in all
    // three come out in no fixed order, since neither nth_element nor sort is stable.
    if (a.score != b.score) return a.score < b.score;
    const int bySort = sortKey(a.s).compare(sortKey(b.s));
    if (bySort != 0) return bySort < 0;
    return QStringView(a.s->label).compare(QStringView(b.s->label)) < 0;
  };
  constexpr size_t kKept = 300;
  if (scored.size() > kKept) {
    // The best 300 first, then only those in order: far fewer text comparisons than a heap.
    std::nth_element(scored.begin(), scored.begin() + kKept, scored.end(), less);
    // nth_element has put the 300 best in front in any order, so cutting here loses only worse
    // ones; the sort below then orders what is left.
    scored.resize(kKept);
  }
  std::sort(scored.begin(), scored.end(), less);
  QList<CompletionSuggestion> out;
  out.reserve(static_cast<qsizetype>(scored.size()));
  for (const Scored& s : scored) out.append(*s.s);
  return out;
}

std::pair<QString, QRgb> completionKindBadge(std::optional<int> kind, const TarnColors& colors) {
  const QRgb muted = colors.muted();
  // A missing kind counts as 0, which has no case, so it gets the same muted dot as a number not
  // listed here.
  switch (kind.value_or(0)) {
    case 2:
    case 3:
    case 4:
      return {QStringLiteral("ƒ"), 0xFFB48EF0};
    case 5:
    case 10:
      return {QStringLiteral("▪"), 0xFF6CB6FF};
    case 6:
    case 12:
      return {QStringLiteral("x"), 0xFF6CB6FF};
    case 7:
    case 8:
    case 22:
      return {QStringLiteral("C"), 0xFFE5A33B};
    case 9:
      return {QStringLiteral("{}"), muted};
    case 13:
    case 20:
      return {QStringLiteral("E"), 0xFFE5A33B};
    case 14:
      return {QStringLiteral("k"), muted};
    case 15:
      return {QStringLiteral("…"), muted};
    case 17:
    case 19:
      return {QStringLiteral("▫"), muted};
    case 21:
      return {QStringLiteral("π"), 0xFF6CB6FF};
    case 25:
      return {QStringLiteral("T"), 0xFFE5A33B};
    default:
      return {QStringLiteral("·"), muted};
  }
}

// Scrolls just far enough that the selected row is the last one visible. Were kMaxRows 8, then
// with 20 items a selection of 10 gives 3, showing rows 3 to 10. A selection of -1, or a list
// shorter than the window, gives 0.
int firstVisibleRow(int selected, int count) {
  return std::clamp(selected - (CompletionPopup::kMaxRows - 1), 0, std::max(0, count - CompletionPopup::kMaxRows));
}

namespace {

QFont pixelFont(const QStringList& families, double px, int weight = QFont::Normal) {
  QFont f;
  f.setFamilies(families);
  // Pixels become points at 96 dots per inch, so 12 px is 9 pt.
  f.setPointSizeF(px * 72.0 / 96.0);
  f.setWeight(QFont::Weight(weight));
  return f;
}

QStringList uiFamilies() { return {reportedFontFamily(QStringLiteral("NunitoSans"))}; }

bool blank(const std::optional<QString>& s) { return !s || s->trimmed().isEmpty(); }

// One line of text in a box, cut with an ellipsis, always left to right.
void drawOneLine(QPainter& p, const QRectF& box, const QString& text, const QFont& font, QRgb color,
                 Qt::Alignment align) {
  p.setFont(font);
  p.setPen(QColor::fromRgba(color));
  const QString shown = QFontMetricsF(font).elidedText(oneLine(text), Qt::ElideRight, box.width());
  QTextOption option(align | Qt::AlignVCenter);
  option.setWrapMode(QTextOption::NoWrap);
  // Left to right whatever the answer holds, and its direction controls are gone (oneLine),
  // so a right-to-left label cannot move the row around.
  option.setTextDirection(Qt::LeftToRight);
  p.drawText(box, shown, option);
}

}  // namespace

CompletionPopup::CompletionPopup(QWidget* parent) : QWidget(parent) {
  // The popup must never take the keyboard: typing goes on in the editor while the list is open.
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_ShowWithoutActivating);
  docArea_ = new QScrollArea(this);
  docArea_->setFocusPolicy(Qt::NoFocus);
  docArea_->setFrameShape(QFrame::NoFrame);
  docArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  docArea_->setWidgetResizable(true);
  docArea_->viewport()->setAutoFillBackground(false);
  // Made without a parent because setWidget below hands it to the scroll area, which then deletes
  // it.
  doc_ = new QLabel;
  doc_->setTextFormat(Qt::PlainText);
  doc_->setWordWrap(true);
  doc_->setFocusPolicy(Qt::NoFocus);
  doc_->setContentsMargins(10, 6, 10, 8);
  doc_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  doc_->setAutoFillBackground(false);
  docArea_->setWidget(doc_);
  doc_->setAutoFillBackground(false);  // the scroll area turned it on
  docArea_->hide();
}

int CompletionPopup::shownRows() const { return std::min<int>(kMaxRows, static_cast<int>(items_.size())); }

// The range check covers an empty list and a selection of -1. documentationText, setState and
// sizeHint all rely on it before they touch the selected item or its area.
bool CompletionPopup::documentationShown() const {
  return selected_ >= 0 && selected_ < items_.size() && !blank(items_[selected_].documentation);
}

QString CompletionPopup::documentationText() const {
  return documentationShown() ? plainMarkdown(*items_[selected_].documentation) : QString();
}

void CompletionPopup::setState(const QList<CompletionSuggestion>& filtered, int selected, const TarnColors& colors) {
  // The three fields are set first, because shownRows and documentationShown below read them.
  items_ = filtered;
  selected_ = selected;
  colors_ = colors;
  const int rowsHeight = shownRows() * kRowHeight;
  if (documentationShown()) {
    doc_->setText(documentationText());
    doc_->setFont(pixelFont(uiFamilies(), 12));
    QPalette pal = doc_->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgba(colors.subtext()));
    doc_->setPalette(pal);
    // Needs the text and font set above, as both change the wrapped height. The area is capped at
    // 110 and scrolls beyond that: a label 40 high gives 41, one 150 high gives 110.
    const int docHeight = std::min(96 + 14, doc_->heightForWidth(kWidth) + 1);
    // Starts one pixel below the rows, leaving the gap in which paintEvent draws the dividing
    // line.
    docArea_->setGeometry(0, rowsHeight + 1, kWidth, std::max(docHeight, 20));
    docArea_->show();
  } else {
    docArea_->hide();
  }
  // Comes after the geometry of docArea_, whose height sizeHint reads; called earlier, the popup
  // would keep the height of the previous documentation.
  setFixedSize(sizeHint());
  update();
}

QSize CompletionPopup::sizeHint() const {
  int h = shownRows() * kRowHeight;
  if (documentationShown()) h += 1 + docArea_->height();
  return QSize(kWidth, h);
}

// The reference points into the cache, and the next call may clear or grow it, so use it or copy
// what you need from it before calling again.
const QStaticText& CompletionPopup::shaped(int font, const QString& text) const {
  // Rows come back as the list narrows and widens again: each text is shaped once.
  if (shaped_.size() > 2048) shaped_.clear();
  // The font index is part of the key because the same text has another width in another font. The
  // separator keeps the index apart from a text that starts with digits.
  const QString key = QString::number(font) + u'\x1f' + text;
  auto it = shaped_.find(key);
  if (it == shaped_.end()) {
    QStaticText t(oneLine(text));
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(Qt::LeftToRight);
    t.setTextOption(option);
    t.setTextFormat(Qt::PlainText);
    // The order must match the list in paintEvent: 0 is the badge, 1 the label, 2 the detail. Text
    // shaped here with one font and drawn there with another would be measured wrongly.
    static const QFont fonts[] = {pixelFont(uiFamilies(), 12, 700), pixelFont(codeFamilies(), 13),
                                  pixelFont(uiFamilies(), 11.5)};
    t.prepare(QTransform(), fonts[font]);
    it = shaped_.insert(key, t);
  }
  return *it;
}

void CompletionPopup::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const int first = firstRow();
  static const QFont fonts[] = {pixelFont(uiFamilies(), 12, 700), pixelFont(codeFamilies(), 13),
                                pixelFont(uiFamilies(), 11.5)};
  // One line in a box: shaped once and drawn as it is when it fits, cut with an ellipsis else.
  const auto line = [&](const QRectF& box, const QString& text, int font, QRgb color, Qt::Alignment align) {
    const QStaticText& t = shaped(font, text);
    const QSizeF size = t.size();
    // Half a pixel of tolerance, so that a text given exactly its measured width is not cut
    // because of rounding.
    if (size.width() > box.width() + 0.5) {
      drawOneLine(p, box, text, fonts[font], color, align);
      return;
    }
    p.setFont(fonts[font]);
    p.setPen(QColor::fromRgba(color));
    double x = box.left();
    if (align & Qt::AlignRight) x = box.right() - size.width();
    if (align & Qt::AlignHCenter) x = box.center().x() - size.width() / 2;
    p.drawStaticText(QPointF(x, box.center().y() - size.height() / 2), t);
  };
  for (int k = 0; k < shownRows(); ++k) {
    const int index = first + k;
    const CompletionSuggestion& s = items_[index];
    const QRectF row(0, k * kRowHeight, width(), kRowHeight);
    if (index == selected_) {
      QColor fill = QColor::fromRgba(colors_.accent());
      fill.setAlphaF(0.16);
      p.fillRect(row, fill);
    }
    const auto [glyph, color] = completionKindBadge(s.kind, colors_);
    line(QRectF(8, row.y(), 20, kRowHeight), glyph, 0, color, Qt::AlignHCenter);
    const double left = 8 + 20 + 6;
    const double right = width() - 8;
    double labelRight = right;
    if (s.detail && !s.detail->isEmpty()) {
      // The label and the detail share the row; the detail keeps at most half.
      const double labelWidth = shaped(1, s.label).size().width();
      const double detailWidth = shaped(2, *s.detail).size().width();
      // With 300 free, a label of 220 and a detail of 100, the detail gets its full 100 and the
      // label is cut to 200. With a label of 100 and a detail of 250, the detail gets the 200 the
      // label leaves over, more than half.
      const double free = right - left - 8;
      const double detailRoom = std::min(detailWidth, std::max(free - labelWidth, free / 2));
      labelRight = right - detailRoom - 8;
      line(QRectF(right - detailRoom, row.y(), detailRoom, kRowHeight), *s.detail, 2, colors_.muted(),
           Qt::AlignRight);
    }
    line(QRectF(left, row.y(), std::max(0.0, labelRight - left), kRowHeight), s.label, 1, colors_.text(),
         Qt::AlignLeft);
  }
  if (documentationShown()) {
    p.fillRect(QRectF(0, shownRows() * kRowHeight, width(), 1), QColor::fromRgba(colors_.line()));
  }
}

void CompletionPopup::mousePressEvent(QMouseEvent* e) {
  const int k = static_cast<int>(e->position().y()) / kRowHeight;
  // firstRow turns the row on screen into an index into items_. The check against shownRows drops
  // clicks below the last row.
  if (k >= 0 && k < shownRows() && accept_) accept_(firstRow() + k);
  // Accepted even when no row was hit, so that the click does not travel on to the parent widget.
  e->accept();
}

// ---- text views ----

namespace {

// With formats present, only text covered by a range is inserted, in the order of the ranges, so
// they must cover the whole text without gaps. Without formats the text takes the cursor's current
// format.
void insertRich(QTextCursor& cursor, const RichText& text) {
  if (text.formats.isEmpty()) {
    cursor.insertText(text.text);
    return;
  }
  for (const QTextLayout::FormatRange& r : text.formats)
    cursor.insertText(text.text.mid(r.start, r.length), r.format);
}

QTextBlockFormat blockFormat(double top, double bottom, double lineHeight) {
  QTextBlockFormat f;
  f.setTopMargin(top);
  f.setBottomMargin(bottom);
  // A factor of 1.45 becomes 145 percent; 0 leaves the font's natural line height.
  if (lineHeight > 0) f.setLineHeight(lineHeight * 100, QTextBlockFormat::ProportionalHeight);
  return f;
}

}  // namespace

AssistTextView::AssistTextView(QWidget* parent) : QTextEdit(parent) {
  setReadOnly(true);
  setFocusPolicy(Qt::NoFocus);
  setTextInteractionFlags(Qt::TextSelectableByMouse);
  setFocusPolicy(Qt::NoFocus);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The view does not scroll by itself: the hover card scrolls it as a whole from outside, and
  // SignatureCard turns this bar back on.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  setAttribute(Qt::WA_TranslucentBackground);
  // The spacing comes from the layouts of the cards, and their heightFor counts on the document
  // adding none.
  document()->setDocumentMargin(0);
  setUndoRedoEnabled(false);
}

void AssistTextView::addParagraph(const RichText& text, double marginTop, double marginBottom, double lineHeight) {
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  // A new document already holds one empty block. The first paragraph fills it, and a block
  // inserted there would leave a blank line on top.
  if (!empty_) cursor.insertBlock();
  cursor.setBlockFormat(blockFormat(marginTop, marginBottom, lineHeight));
  insertRich(cursor, text);
  empty_ = false;
}

void AssistTextView::addMarkedRow(const QString& marker, const QTextCharFormat& markerFormat, double markerWidth,
                                  const RichText& text, double marginTop, double marginBottom, double lineHeight) {
  // A row of two cells, so that wrapped text stays clear of the marker's column.
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  QTextTableFormat table;
  table.setBorder(0);
  table.setCellPadding(0);
  table.setCellSpacing(0);
  table.setLeftMargin(2);
  table.setTopMargin(marginTop);
  table.setBottomMargin(marginBottom);
  table.setWidth(QTextLength(QTextLength::PercentageLength, 100));
  // The marker's column has a fixed width and the text gets the rest, so rows with the same
  // markerWidth line up although each is its own table.
  table.setColumnWidthConstraints(
      {QTextLength(QTextLength::FixedLength, markerWidth), QTextLength(QTextLength::VariableLength, 0)});
  QTextTable* row = cursor.insertTable(1, 2, table);
  QTextCursor left = row->cellAt(0, 0).firstCursorPosition();
  left.setBlockFormat(blockFormat(0, 0, lineHeight));
  left.insertText(marker, markerFormat);
  QTextCursor right = row->cellAt(0, 1).firstCursorPosition();
  right.setBlockFormat(blockFormat(0, 0, lineHeight));
  insertRich(right, text);
  empty_ = false;
}

void AssistTextView::addRule(const TarnColors& colors) {
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  if (!empty_) cursor.insertBlock();
  QTextBlockFormat f = blockFormat(6, 6, 0);
  f.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth, QTextLength(QTextLength::PercentageLength, 100));
  cursor.setBlockFormat(f);
  // The block has no text but still takes the height of its font, so a size of 1 keeps the rule
  // from standing in a full blank line.
  QTextCharFormat tiny;
  tiny.setFontPointSize(1);
  cursor.setCharFormat(tiny);
  QPalette pal = palette();
  // The ruler is drawn with the palette's Dark colour, which belongs to the whole view, so all its
  // rules share one colour.
  pal.setColor(QPalette::Dark, QColor::fromRgba(colors.line()));
  setPalette(pal);
  empty_ = false;
}

// Appends to what is already there and clears nothing. SignatureCard depends on that: it adds its
// row and a rule first, then the documentation.
void AssistTextView::setBlocks(const std::vector<AssistBlock>& blocks, const TarnColors& colors) {
  QPalette pal = palette();
  pal.setColor(QPalette::Text, QColor::fromRgba(colors.subtext()));
  pal.setColor(QPalette::Dark, QColor::fromRgba(colors.line()));
  pal.setColor(QPalette::Base, Qt::transparent);
  setPalette(pal);
  for (const AssistBlock& b : blocks) {
    switch (b.kind) {
      case AssistBlock::Kind::rule:
        addRule(colors);
        break;
      case AssistBlock::Kind::code: {
        QTextCursor cursor(document());
        cursor.movePosition(QTextCursor::End);
        QTextFrameFormat frame;
        frame.setBorder(1);
        frame.setBorderBrush(QColor::fromRgba(colors.line()));
        frame.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        frame.setBackground(QColor::fromRgba(colors.dark() ? 0x2E000000 : 0x0A081932));
        frame.setLeftMargin(0);
        frame.setTopMargin(4);
        frame.setBottomMargin(4);
        frame.setPadding(7);
        frame.setLeftMargin(0);
        frame.setWidth(QTextLength(QTextLength::PercentageLength, 100));
        // This leaves the cursor inside the new frame, so the block format and text that follow
        // land in the box.
        cursor.insertFrame(frame);
        QTextBlockFormat bf = blockFormat(0, 0, 1.45);
        bf.setLeftMargin(3);
        // Long code lines wrap, since the horizontal scroll bar is off and the cut part could not
        // be reached.
        bf.setNonBreakableLines(false);
        cursor.setBlockFormat(bf);
        insertRich(cursor, b.text);
        empty_ = false;
        break;
      }
      case AssistBlock::Kind::listItem: {
        // The marker starts from the format of the item's first piece, to get its font and size.
        // Weight, slant and background are then reset, so an item that begins with bold or inline
        // code does not get a bold or shaded marker.
        QTextCharFormat markerFormat = b.text.formats.isEmpty() ? QTextCharFormat() : b.text.formats[0].format;
        markerFormat.setForeground(QColor::fromRgba(colors.muted()));
        markerFormat.setFontWeight(QFont::Normal);
        markerFormat.setFontItalic(false);
        markerFormat.clearBackground();
        addMarkedRow(b.marker, markerFormat, 16, b.text, b.marginTop, 0, 1.45);
        break;
      }
      default:
        addParagraph(b.text, b.marginTop, b.marginBottom, 1.45);
    }
  }
}

int AssistTextView::heightFor(int width) const {
  // Measured on a copy: the view's own document keeps the layout the text edit gave it, and a
  // width set on it from outside can be left unlaid until the edit next resizes, which measured a
  // hover card at the width of its first, narrow layout (twice as tall as its text).
  const std::unique_ptr<QTextDocument> copy(document()->clone());
  copy->setTextWidth(width);
  // Rounded up, so that a height of 101.2 gives 102 and the last line is not clipped.
  return static_cast<int>(std::ceil(copy->size().height()));
}

QSize AssistTextView::sizeHint() const { return QSize(width(), heightFor(width())); }

// ---- hover card ----

HoverCard::HoverCard(const TarnColors& colors, QList<HoverProblem> problems, std::optional<QString> text,
                     const CodeHighlighter& highlight, std::function<void()> quickFix, QWidget* parent)
    : QWidget(parent), problems_(std::move(problems)), text_(std::move(text)) {
  setFocusPolicy(Qt::NoFocus);
  scroll_ = new QScrollArea(this);
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setFrameShape(QFrame::NoFrame);
  // Always on, so the text width is the same whether or not the content overflows, and heightFor
  // can subtract the bar without knowing which it is.
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  scroll_->viewport()->setAutoFillBackground(false);
  auto* column = new QWidget;
  column->setAutoFillBackground(false);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(14, 10, 16, 12);
  layout->setSpacing(0);
  const bool hasText = text_ && !text_->trimmed().isEmpty();
  if (!problems_.isEmpty()) {
    problemView_ = new AssistTextView;
    QTextCharFormat base;
    base.setForeground(QColor::fromRgba(colors.text()));
    base.setFontFamilies(uiFamilies());
    setFormatPixelSize(base, 13);
    for (const HoverProblem& problem : problems_) {
      QTextCharFormat dot = base;
      dot.setForeground(QColor::fromRgba(problem.color));
      setFormatPixelSize(dot, 10);
      RichText row;
      row.append(problem.text, base);
      problemView_->addMarkedRow(QStringLiteral("●"), dot, 15, row, 0, 6, 1.35);
    }
    layout->addWidget(problemView_);
    // The button depends on the problems: a quickFix passed without any problem is not shown.
    if (quickFix) {
      auto* button = new QWidget;
      button->setObjectName(QStringLiteral("quickFix"));
      button->setFocusPolicy(Qt::NoFocus);
      button->setCursor(Qt::PointingHandCursor);
      button->setFixedHeight(24);
      auto* row = new QHBoxLayout(button);
      row->setContentsMargins(0, 2, 0, 2);
      row->setSpacing(0);
      auto* icon = new QLabel;
      icon->setFixedSize(15, 20);
      {
        // Painted at twice the size, 30 by 40 real pixels for 15 by 20 logical ones, to stay sharp
        // on dense screens.
        QPixmap pm(QSize(15, 20) * 2);
        pm.setDevicePixelRatio(2);
        pm.fill(Qt::transparent);
        QPainter painter(&pm);
        paintGlyph(painter, lightBulbGlyph(), QRectF(0, 0, 15, 20), 15, 0xFFE5A33B);
        painter.end();
        icon->setPixmap(pm);
      }
      auto* label = new QLabel(AppLocalizations::current().quickFix());
      label->setFont(pixelFont(uiFamilies(), 13, 600));
      QPalette pal = label->palette();
      pal.setColor(QPalette::WindowText, QColor::fromRgba(colors.accent()));
      label->setPalette(pal);
      auto* keys = new QLabel(QStringLiteral("Ctrl+."));
      keys->setFont(pixelFont(uiFamilies(), 12));
      pal.setColor(QPalette::WindowText, QColor::fromRgba(colors.muted()));
      keys->setPalette(pal);
      // The labels let the mouse through, so that a release over them reaches the button, the only
      // widget the filter watches.
      for (QLabel* l : {icon, label, keys}) l->setAttribute(Qt::WA_TransparentForMouseEvents);
      row->addWidget(icon);
      row->addSpacing(6);
      row->addWidget(label);
      row->addSpacing(8);
      row->addWidget(keys);
      row->addStretch(1);
      struct Tap : QObject {
        std::function<void()> fn;
        bool eventFilter(QObject*, QEvent* e) override {
          if (e->type() == QEvent::MouseButtonRelease && fn) {
            // Called through a copy, because the callback may delete the card and with it this
            // filter and its `fn` while the call is still running.
            auto call = fn;
            call();
            return true;
          }
          return false;
        }
      };
      auto* tap = new Tap;
      tap->setParent(button);
      tap->fn = std::move(quickFix);
      button->installEventFilter(tap);
      quickFixButton_ = button;
      layout->addWidget(button);
      layout->addSpacing(4);
    }
    if (hasText) {
      auto* divider = new QWidget;
      // The height of 12 is counted again in heightFor, as are the 24 of the button and the 4
      // below it.
      divider->setFixedHeight(12);
      divider->setAutoFillBackground(false);
      struct Line : QObject {
        QRgb color;
        bool eventFilter(QObject* o, QEvent* e) override {
          if (e->type() != QEvent::Paint) return false;
          auto* w = static_cast<QWidget*>(o);
          QPainter p(w);
          p.fillRect(QRectF(0, w->height() / 2.0, w->width(), 1), QColor::fromRgba(color));
          // Returning true ends the paint event here, so the widget's own painting does not
          // follow.
          return true;
        }
      };
      auto* line = new Line;
      line->color = colors.line();
      line->setParent(divider);
      divider->installEventFilter(line);
      layout->addWidget(divider);
    }
  }
  if (hasText) {
    textView_ = new AssistTextView;
    textView_->setBlocks(markdownBlocks(*text_, colors, highlight), colors);
    layout->addWidget(textView_);
  }
  // Takes up spare height, so the content stays at the top when the card is taller than it.
  layout->addStretch(1);
  scroll_->setWidget(column);
  column->setAutoFillBackground(false);  // the scroll area turned it on
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll_);
}

// Adds up what the constructor laid out. With only a text 100 high the result is 10 + 12 + 100 + 2
// = 124; a problem view 24 high with a quick fix adds 24 + 28 + 12 and makes it 188.
int HoverCard::heightFor(int width) const {
  const int inner = width - 14 - 16 - scroll_->verticalScrollBar()->sizeHint().width();
  int h = 10 + 12;
  if (problemView_) h += problemView_->heightFor(inner);
  if (quickFixButton_) h += 24 + 4;
  if (problemView_ && textView_) h += 12;
  if (textView_) h += textView_->heightFor(inner);
  return h + 2;
}

// ---- signature card ----

RichText signatureRow(const SignatureHint& hint, const TarnColors& colors, const CodeHighlighter& highlight) {
  QTextCharFormat base;
  base.setForeground(QColor::fromRgba(colors.text()));
  setFormatPixelSize(base, 12.5);
  base.setFontFamilies(codeFamilies());
  RichText row;
  if (hint.signatureCount > 1) {
    QTextCharFormat counter = base;
    counter.setForeground(QColor::fromRgba(colors.muted()));
    setFormatPixelSize(counter, 11.5);
    counter.setFontFamilies(uiFamilies());
    // activeSignature counts from 0 and the display from 1, so index 1 of 3 shows "2/3".
    row.append(QString::number(hint.activeSignature + 1) + u'/' + QString::number(hint.signatureCount), counter);
    row.append(QStringLiteral("  "), counter);
  }
  const QString label = oneLine(hint.label);
  const int active = hint.activeParameter.value_or(-1);
  // The range is used only if it is not empty and lies within the one-line label. A missing index
  // becomes -1 and fails the first test, and the whole label is then coloured instead.
  const bool emphasis = active >= 0 && active < hint.parameters.size() &&
                        hint.parameters[active].second > hint.parameters[active].first &&
                        hint.parameters[active].first >= 0 && hint.parameters[active].second <= label.size();
  if (emphasis) {
    // The end is exclusive: in "f(int a, int b)" the range 9 to 14 splits the label into "f(int a,
    // ", "int b" and ")".
    const auto [s, e] = hint.parameters[active];
    QTextCharFormat plain = base;
    plain.setForeground(QColor::fromRgba(colors.subtext()));
    QTextCharFormat param = base;
    param.setForeground(QColor::fromRgba(colors.accent()));
    param.setFontWeight(700);
    param.setFontUnderline(true);
    QColor under = QColor::fromRgba(colors.accent());
    under.setAlphaF(0.6);
    param.setUnderlineColor(under);
    row.append(label.first(s), plain);
    row.append(label.sliced(s, e - s), param);
    row.append(label.sliced(e), plain);
  } else if (highlight) {
    const RichText coloured = highlight(label, base);
    // Added piece by piece, because the row may already hold the counter and the highlighter's
    // ranges count from the start of the label.
    for (const QTextLayout::FormatRange& r : coloured.formats) row.append(coloured.text.mid(r.start, r.length), r.format);
  } else {
    row.append(label, base);
  }
  return row;
}

SignatureCard::SignatureCard(const TarnColors& colors, const SignatureHint& hint, const CodeHighlighter& highlight,
                             QWidget* parent)
    : QWidget(parent) {
  setFocusPolicy(Qt::NoFocus);
  // The leading :: asks for the free function above, whatever members the class has.
  row_ = ::signatureRow(hint, colors, highlight);
  view_ = new AssistTextView(this);
  // Undoes the bar setting of the view's constructor: this card has no outer scroll area, so long
  // documentation must scroll in the view itself.
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  view_->addParagraph(row_, 0, 0, 1.45);
  if (!blank(hint.parameterDocumentation)) {
    QTextCharFormat f;
    f.setForeground(QColor::fromRgba(colors.text()));
    setFormatPixelSize(f, 12.5);
    f.setFontFamilies(uiFamilies());
    view_->addParagraph(inlineMarkdown(*hint.parameterDocumentation, f, colors), 6, 0, 1.4);
  }
  if (!blank(hint.documentation)) {
    view_->addRule(colors);
    view_->setBlocks(markdownBlocks(*hint.documentation, colors, highlight, 3), colors);
  }
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(12, 8, 12, 9);
  outer->addWidget(view_);
}

// The inverse of the layout margins: 12 on each side, 8 above and 9 below. A width of 324 measures
// the text at 300, and a text 40 high gives 59.
int SignatureCard::heightFor(int width) const { return view_->heightFor(width - 24) + 8 + 9 + 2; }
