/*
 * Shows the model's problems as hand-painted rows of one fixed height, or an empty-state page when
 * there are none. ProblemsView listens to the model's notifier, reads the problems on each refresh
 * and passes them to ProblemList. The list remembers the selection and the "copied" mark by a key
 * made from the problem's content, so both outlast a replaced list, while hover is a plain row
 * index. Painting and mouse handling take their rectangles from the same helpers, so a button is
 * hit where it is drawn.
 */
#include "ui/docks/problems_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStackedLayout>

#include "core/notify.h"
#include "l10n/l10n.h"
#include "ui/terminal/terminal_theme.h"
#include "ui/docks/run_model.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/menus.h"

namespace {
constexpr QRgb kAmber = 0xFFE5A33B;
constexpr int kButton = 24;

// Cuts after the last separator of either kind, so `src/a\b.cpp` gives `b.cpp`. A path without
// separators comes back whole, and one that ends in a separator gives an empty string.
QString lastSegment(const QString& path) {
  const qsizetype at = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
  return at < 0 ? path : path.mid(at + 1);
}
}  // namespace

// An empty message falls back to the localized word for an error, both in the painted row and in
// copied text.
QString problemMessageText(const Problem& problem) {
  return problem.message.isEmpty() ? AppLocalizations::current().error() : problem.message;
}

QString problemJsonText(const Problem& problem) { return problem.toJson(2); }

// Identifies a problem by content instead of position. Problems that agree in these five parts
// count as the same one; the source is not part of the key.
QString problemKey(const Problem& p) {
  return p.file + u':' + QString::number(p.line) + u':' + QString::number(p.column) + u':' +
         severityName(p.severity) + u':' + p.message;
}

ProblemList::ProblemList(RunViewModel& model, QWidget* parent)
    : QAbstractScrollArea(parent), model_(model), colors_(model.colors()) {
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(AppLocalizations::current().problems());
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setMouseTracking(true);
  viewport()->setCursor(Qt::PointingHandCursor);
  // Starting the timer again restarts the full 1200 ms, so a second copy within that time keeps
  // its mark just as long.
  copiedTimer_.setSingleShot(true);
  copiedTimer_.setInterval(1200);
  connect(&copiedTimer_, &QTimer::timeout, this, [this] {
    copiedKey_.reset();
    viewport()->update();
  });
}

void ProblemList::setProblems(QList<Problem> problems, const TarnColors& colors) {
  problems_ = std::move(problems);
  colors_ = colors;
  // Hover is an index, so it is dropped when the new list is too short: with row 4 hovered and 3
  // problems left it becomes -1.
  if (hovered_ >= problems_.size()) hovered_ = -1;
  relayout();
  viewport()->update();
}

void ProblemList::relayout() {
  // The maximum is content height minus viewport height: 400 px of rows in a 300 px viewport
  // scroll by up to 100. Content that fits gives 0, so it does not scroll.
  verticalScrollBar()->setRange(0, std::max(0, int(problems_.size()) * kRowHeight - viewport()->height()));
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setSingleStep(kRowHeight / 2);
}

void ProblemList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  relayout();
}

// Searches for the stored key on each call, and gives -1 when nothing is selected or the selected
// problem is not in the list. The key is kept in that case, so the selection reappears if the
// problem comes back.
int ProblemList::selectedRow() const {
  if (!selected_) return -1;
  for (int i = 0; i < problems_.size(); ++i)
    if (problemKey(problems_[i]) == *selected_) return i;
  return -1;
}

// In viewport coordinates: rows scrolled off the top get a negative y. rowAt() does the reverse
// conversion.
QRect ProblemList::rowRect(int row) const {
  return {0, row * kRowHeight - verticalScrollBar()->value(), viewport()->width(), kRowHeight};
}

// QRect::right() is the last pixel inside, so in a viewport 300 px wide it is 299 and the button
// starts at 299 - 8 - 24 = 267.
QRect ProblemList::jsonButton(int row) const {
  const QRect r = rowRect(row);
  return {r.right() - 8 - kButton, r.center().y() - kButton / 2, kButton, kButton};
}

// Sits one button width and a 2 px gap to the left of the JSON button: from x 267 it moves to 241.
QRect ProblemList::copyButton(int row) const { return jsonButton(row).translated(-kButton - 2, 0); }

bool ProblemList::showsCopied(int row) const {
  return copiedKey_ && row >= 0 && row < problems_.size() && problemKey(problems_[row]) == *copiedKey_;
}

int ProblemList::rowAt(QPoint pos) const {
  const int y = pos.y() + verticalScrollBar()->value();
  // Integer division rounds toward zero, so without this test a position slightly above the first
  // row would count as row 0.
  if (y < 0) return -1;
  const int row = y / kRowHeight;
  return row < problems_.size() ? row : -1;
}

void ProblemList::paintEvent(QPaintEvent* event) {
  QPainter p(viewport());
  p.setRenderHint(QPainter::Antialiasing);
  // Only the rows that touch the area to repaint are drawn, so the cost does not grow with the
  // length of the list.
  const int first = std::max(0, (event->rect().top() + verticalScrollBar()->value()) / kRowHeight);
  const int last = std::min(int(problems_.size()) - 1,
                            (event->rect().bottom() + verticalScrollBar()->value()) / kRowHeight);
  const bool focused = hasFocus();
  const QString selected = selected_.value_or(QString());
  QFont body = font();
  // Slightly smaller than the body font but at least 9 points: 10 points give 9.5, and 9 points
  // would give 8.55 and stay at 9.
  QFont mono = terminalFont(std::max(9.0, body.pointSizeF() * 0.95));
  const QFontMetrics bodyMetrics(body);
  const QFontMetrics monoMetrics(mono);
  for (int row = first; row <= last; ++row) {
    const Problem& problem = problems_[row];
    const QRect r = rowRect(row);
    const bool isSelected = selected_ && problemKey(problem) == selected;
    const bool hovered = row == hovered_;
    if (isSelected) {
      p.fillRect(r, QColor::fromRgba(withAlpha(colors_.accent(), focused ? 0.22 : 0.12)));
      if (focused) {
        p.setPen(QColor::fromRgba(colors_.accent()));
        // Moved in by half a pixel, so that the thin antialiased outline falls on whole pixels
        // instead of blurring over two.
        p.drawRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5));
      }
    } else if (hovered) {
      p.fillRect(r, QColor::fromRgba(withAlpha(colors_.text(), 0.05)));
    }
    // Drawn after the highlight so that the line stays visible over it; the first row has none.
    if (row > 0) p.fillRect(QRect(r.left(), r.top(), r.width(), 1), QColor::fromRgba(colors_.line()));
    MaterialGlyph icon = kit_glyph::info();
    QRgb iconColor = colors_.accent();
    if (problem.severity == ProblemSeverity::error) {
      icon = kit_glyph::error();
      iconColor = colors_.error();
    } else if (problem.severity == ProblemSeverity::warning) {
      icon = kit_glyph::warning();
      iconColor = kAmber;
    }
    paintGlyph(p, icon, QRectF(r.left() + 10, r.top() + 5, 18, 18), 16, iconColor);
    // The limit for the text on the right, moved left as other things take room. In a 300 px
    // viewport it starts at 291, becomes 235 once the buttons show, and shrinks again by the width
    // of the "copied" label plus 8.
    int right = r.right() - 8;
    if (hovered || isSelected) {
      const AppLocalizations& l10n = AppLocalizations::current();
      const QRect json = jsonButton(row), copyBox = copyButton(row);
      paintGlyph(p, kit_glyph::copy(), copyBox, 15, colors_.subtext());
      paintGlyph(p, materialGlyph(QStringLiteral("data_object")).value_or(kit_glyph::file()), json, 15,
                 colors_.subtext());
      right = copyBox.left() - 6;
      if (showsCopied(row)) {
        const int w = bodyMetrics.horizontalAdvance(l10n.copied());
        p.setFont(body);
        p.setPen(QColor::fromRgba(colors_.accent()));
        p.drawText(QRect(right - w, r.top(), w, r.height()), Qt::AlignVCenter, l10n.copied());
        right -= w + 8;
      }
    }
    const int left = r.left() + 36;
    // A very narrow list would make this negative; at 0 the text is simply elided away.
    const int width = std::max(0, right - left);
    // Outside input: a message with line breaks draws on one line.
    QString message = problemMessageText(problem);
    message.replace(u'\n', u' ').replace(u'\r', u' ');
    p.setFont(body);
    p.setPen(QColor::fromRgba(colors_.text()));
    p.drawText(QRect(left, r.top() + 4, width, 18), Qt::AlignVCenter | Qt::AlignLeft,
               bodyMetrics.elidedText(message, Qt::ElideRight, width));
    // Reads like `main.cpp:12:5`, followed by a dot and the source when the problem names one.
    QString place = lastSegment(problem.file) + u':' + QString::number(problem.line) + u':' +
                    QString::number(problem.column);
    if (problem.source) place += QStringLiteral("  · ") + *problem.source;
    p.setFont(mono);
    p.setPen(QColor::fromRgba(colors_.subtext()));
    p.drawText(QRect(left, r.top() + 22, width, 16), Qt::AlignVCenter | Qt::AlignLeft,
               monoMetrics.elidedText(place, Qt::ElideRight, width));
  }
}

// Needs a valid row. Selects it, takes the keyboard focus and opens the problem, unlike the arrow
// keys, which only move the selection.
void ProblemList::select(int row) {
  selected_ = problemKey(problems_[row]);
  setFocus(Qt::MouseFocusReason);
  viewport()->update();
  // A copy, since a reference into problems_ would dangle if opening the problem led to a refresh
  // that replaces the list.
  const Problem problem = problems_[row];
  model_.openProblem(problem);
}

void ProblemList::copy(int row, const QString& text) {
  QGuiApplication::clipboard()->setText(text);
  // Stored as a key, so the mark stays with its problem even if the rows change before the timer
  // ends.
  copiedKey_ = problemKey(problems_[row]);
  copiedTimer_.start();
  viewport()->update();
}

void ProblemList::menu(int row, QPoint global) {
  // A right click selects the row without opening the problem.
  selected_ = problemKey(problems_[row]);
  viewport()->update();
  const AppLocalizations& l10n = AppLocalizations::current();
  // The menu actions hold their own copy of the problem and not the row, so they still act on the
  // clicked problem after the list has changed.
  const Problem problem = problems_[row];
  RunViewModel* m = &model_;
  std::vector<MenuEntry> entries;
  entries.push_back({l10n.goToProblem(), [m, problem] { m->openProblem(problem); }});
  entries.push_back({});
  entries.push_back({l10n.copyMessage(), [problem] {
                       QGuiApplication::clipboard()->setText(problemMessageText(problem));
                     }});
  entries.push_back({l10n.copyAsJson(), [problem] {
                       QGuiApplication::clipboard()->setText(problemJsonText(problem));
                     }});
  showTarnContextMenu(this, global, entries, colors_);
}

void ProblemList::mousePressEvent(QMouseEvent* event) {
  const int row = rowAt(event->pos());
  if (row < 0) return QAbstractScrollArea::mousePressEvent(event);
  if (event->button() == Qt::RightButton) return menu(row, event->globalPosition().toPoint());
  if (event->button() != Qt::LeftButton) return;
  // The buttons are painted only on the hovered or selected row, so only there do clicks on their
  // area copy. On another row the same spot selects and opens the problem.
  const bool actions = row == hovered_ || (selected_ && problemKey(problems_[row]) == *selected_);
  // Copying returns before select(), so it neither moves the selection nor opens the problem.
  if (actions && copyButton(row).contains(event->pos())) return copy(row, problemMessageText(problems_[row]));
  if (actions && jsonButton(row).contains(event->pos())) return copy(row, problemJsonText(problems_[row]));
  select(row);
}

void ProblemList::mouseMoveEvent(QMouseEvent* event) {
  const int row = rowAt(event->pos());
  // Moves within one row need no repaint, because only the hovered row itself affects the drawing.
  if (row != hovered_) {
    hovered_ = row;
    viewport()->update();
  }
  const AppLocalizations& l10n = AppLocalizations::current();
  if (row >= 0 && copyButton(row).contains(event->pos())) viewport()->setToolTip(l10n.copyMessage2());
  else if (row >= 0 && jsonButton(row).contains(event->pos())) viewport()->setToolTip(l10n.copyAsJson());
  else viewport()->setToolTip({});
}

void ProblemList::leaveEvent(QEvent* event) {
  // Otherwise the last row under the pointer would keep its highlight and buttons.
  hovered_ = -1;
  viewport()->update();
  QAbstractScrollArea::leaveEvent(event);
}

// The selected row is drawn stronger and outlined while the list has the focus, so gaining or
// losing it needs a repaint.
void ProblemList::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  viewport()->update();
}

void ProblemList::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update();
}

// Scrolls as little as possible: a row above the view is brought to the top edge, one below it to
// the bottom edge, and a fully visible row leaves the position alone.
void ProblemList::ensureVisible(int row) {
  QScrollBar* bar = verticalScrollBar();
  const int top = row * kRowHeight;
  if (top < bar->value()) bar->setValue(top);
  else if (top + kRowHeight > bar->value() + viewport()->height())
    bar->setValue(top + kRowHeight - viewport()->height());
}

void ProblemList::keyPressEvent(QKeyEvent* event) {
  const int s = selectedRow();
  const int n = int(problems_.size());
  switch (event->key()) {
    case Qt::Key_Down:
    case Qt::Key_Up: {
      if (n == 0) break;
      // With no selected row, either arrow picks the first one. The clamp below stops at both ends
      // instead of wrapping around.
      int next = s < 0 ? 0 : s + (event->key() == Qt::Key_Down ? 1 : -1);
      next = std::clamp(next, 0, n - 1);
      selected_ = problemKey(problems_[next]);
      ensureVisible(next);
      viewport()->update();
      return;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (s >= 0) {
        const Problem problem = problems_[s];
        model_.openProblem(problem);
        return;
      }
      break;
    case Qt::Key_C:
      // Copies the message text directly, so the row does not get the "copied" mark that the
      // button gives it.
      if (s >= 0 && (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
        QGuiApplication::clipboard()->setText(problemMessageText(problems_[s]));
        return;
      }
      break;
    default:
      break;
  }
  // Keys that were not used, including Enter without a selected row, are passed on to the parent
  // widget.
  event->ignore();
}

// ---------------------------------------------------------------------------

ProblemsView::ProblemsView(RunViewModel& model, QWidget* parent)
    : QWidget(parent), model_(model), colors_(model.colors()) {
  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);
  list_ = new ProblemList(model, this);
  stack_->addWidget(list_);
  connect(&model.notifier(), &Notifier::changed, this, &ProblemsView::refresh);
  refresh();
}

// empty_ stays null until the problem list has been empty once, hence the first test.
bool ProblemsView::showsEmptyState() const { return empty_ && stack_->currentWidget() == empty_; }

void ProblemsView::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), QColor::fromRgba(colors_.panel()));
}

void ProblemsView::refresh() {
  colors_ = model_.colors();
  // The model builds the list per call: read it once.
  QList<Problem> problems = model_.problems();
  if (problems.isEmpty()) {
    const AppLocalizations& l10n = AppLocalizations::current();
    const QString message = model_.languageServersRunning() ? l10n.errorsAndWarningsInYourFiles()
                                                            : l10n.errorsAndWarningsFromTheLast();
    // The page is made on first need and again only when its text changes, which happens when
    // language servers start or stop running. Other refreshes reuse it.
    if (!empty_ || message != emptyMessage_) {
      // Destroying the old page also takes it out of the stacked layout, so only the new one has
      // to be added.
      delete empty_;
      emptyMessage_ = message;
      empty_ = new EmptyState(colors_, {Spot::problems, l10n.noProblems(), message}, this);
      stack_->addWidget(empty_);
    }
    // The hidden list is emptied as well, which releases the old problems and resets its hover and
    // scroll range.
    list_->setProblems({}, colors_);
    stack_->setCurrentWidget(empty_);
    update();
    return;
  }
  list_->setProblems(std::move(problems), colors_);
  stack_->setCurrentWidget(list_);
  update();
}
