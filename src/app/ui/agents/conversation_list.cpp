#include "ui/agents/conversation_list.h"

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QLayout>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <QLayoutItem>
#include <algorithm>
#include <cmath>

namespace {
constexpr const char* kKept = "conversationRowKept";
}  // namespace

ConversationList::ConversationList(int side, int gap, QWidget* parent)
    : QAbstractScrollArea(parent), side_(side), gap_(gap) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
  verticalScrollBar()->setSingleStep(24);
  // The focus moving into a row, by Tab or a click, brings the row into view.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now && viewport()->isAncestorOf(now) && !laying_) revealFocus();
  });
}

ConversationList::~ConversationList() = default;

double ConversationList::columnWidth() const { return std::max(1, viewport()->width() - 2 * side_); }

void ConversationList::schedule() {
  if (scheduled_) return;
  scheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    if (scheduled_) layoutNow();
  });
}

void ConversationList::ensureTops() {
  const qsizetype n = rows_.size();
  tops_.resize(n);
  if (topsFrom_ < n) {
    double y = topsFrom_ == 0 ? gap_ : tops_[topsFrom_ - 1] + rows_[topsFrom_ - 1].height + gap_;
    for (qsizetype i = topsFrom_; i < n; ++i) {
      tops_[i] = y;
      y += rows_[i].height + gap_;
    }
  }
  topsFrom_ = n;
  total_ = n == 0 ? 2 * gap_ : tops_[n - 1] + rows_[n - 1].height + gap_;
}

double ConversationList::topOf(qsizetype i) {
  ensureTops();
  return tops_.value(i);
}

double ConversationList::contentHeight() {
  ensureTops();
  return total_;
}

double ConversationList::lead() {
  ensureTops();
  return std::max(0.0, viewport()->height() - total_);
}

qsizetype ConversationList::rowAtY(double y) {
  ensureTops();
  auto it = std::upper_bound(tops_.begin(), tops_.end(), y);
  return std::max<qsizetype>(0, std::distance(tops_.begin(), it) - 1);
}

QWidget* ConversationList::make(qsizetype i) {
  Data& d = rows_[i];
  QWidget* view = d.spec.make ? d.spec.make() : nullptr;
  if (!view) view = new QWidget;
  view->setParent(viewport());
  view->setProperty(kKept, d.spec.keep);
  d.view = view;
  ++made_;
  // The focus chain follows the rows: after the nearest row above that has a view.
  for (qsizetype k = i - 1; k >= 0; --k)
    if (QWidget* above = rows_[k].view) {
      QWidget* last = above;
      while (last->nextInFocusChain() && above->isAncestorOf(last->nextInFocusChain())) last = last->nextInFocusChain();
      QWidget::setTabOrder(last, view);
      break;
    }
  return view;
}

double ConversationList::measure(QWidget* view, int width) const {
  if (QLayout* layout = view->layout()) layout->activate();
  QWidgetItem item(view);
  const double h = item.hasHeightForWidth() ? item.heightForWidth(width) : item.sizeHint().height();
  return std::max(0.0, h);
}

void ConversationList::dropView(Data& d) {
  if (!d.view) return;
  QWidget* view = d.view;
  d.view = nullptr;
  // At once: the row's pointer empties with it, and it never comes back while pending.
  delete view;
}

void ConversationList::replaceFrom(qsizetype at, QList<Row> rows) {
  at = std::clamp<qsizetype>(at, 0, rows_.size());
  QHash<quintptr, Data> old;
  for (qsizetype i = at; i < rows_.size(); ++i) old.insert(rows_[i].spec.key, std::move(rows_[i]));
  // Grown as a list grows (no reserve to the exact size): rows come one at a time.
  rows_.resize(at);
  for (Row& r : rows) {
    Data d;
    if (auto it = old.find(r.key); it != old.end()) {
      d = std::move(*it);
      old.erase(it);
    } else {
      d.height = r.guess;
    }
    d.spec = std::move(r);
    rows_.append(std::move(d));
  }
  for (Data& d : old) dropView(d);
  topsFrom_ = std::min(topsFrom_, at);
  schedule();
}

void ConversationList::remake(qsizetype i, std::function<QWidget*()> make) {
  Data& d = rows_[i];
  const bool focused = d.view && d.view->isAncestorOf(QApplication::focusWidget());
  dropView(d);
  d.spec.make = std::move(make);
  d.measured = false;
  // A row that had the focus gets its new view at once, so the focus can stay in the row.
  if (focused) {
    this->make(i);
    d.view->setFocus();
  }
  schedule();
}

void ConversationList::reveal(qsizetype i) {
  if (i < 0 || i >= rows_.size()) return;
  layoutNow();
  QScrollBar* bar = verticalScrollBar();
  const double top = topOf(i), h = rows_[i].height, view = viewport()->height();
  const double value = bar->value();
  if (top < value || h > view)
    bar->setValue(int(std::floor(top - gap_)));
  else if (top + h > value + view)
    bar->setValue(int(std::ceil(top + h + gap_ - view)));
}

void ConversationList::layoutNow() {
  scheduled_ = false;
  if (laying_) return;
  laying_ = true;
  const int width = int(columnWidth());
  if (width != laidWidth_) {
    laidWidth_ = width;
    // Kept heights stay as guesses until the rows are measured at the new width.
    for (Data& d : rows_) d.measured = false;
  }
  QScrollBar* bar = verticalScrollBar();
  const int viewHeight = viewport()->height();
  QList<QPointer<QWidget>> shown;
  QList<qsizetype> shownRows;
  for (int round = 0; round < 8; ++round) {
    ensureTops();
    bar->setPageStep(viewHeight);
    bar->setRange(0, std::max(0, int(std::ceil(total_)) - viewHeight));
    if (stuck_) bar->setValue(bar->maximum());
    const double value = bar->value();
    const double lead = std::max(0.0, viewHeight - total_);
    // A screen above and below the viewport has views.
    const double from = value - viewHeight, to = value + 2.0 * viewHeight;
    double shift = 0;
    bool moved = false;
    shown.clear();
    shownRows.clear();
    for (qsizetype i = rowAtY(from); i < rows_.size() && tops_[i] < to; ++i) {
      Data& d = rows_[i];
      if (tops_[i] + d.height < from) continue;
      if (!d.view) make(i);
      if (remeasure_ && round == 0) d.measured = false;
      const int y = int(std::lround(tops_[i] - value + lead));
      d.view->setGeometry(side_, y, width, std::max(1, int(std::lround(d.height))));
      if (d.view->isHidden()) d.view->show();
      if (d.spec.placed) {
        const double grew = d.spec.placed(d.view, value - tops_[i], value - tops_[i] + viewHeight);
        if (tops_[i] < value) shift += grew;
        d.measured = false;
      }
      if (!d.measured) {
        const double h = measure(d.view, width);
        d.measured = true;
        if (h != d.height) {
          // A row wholly above the viewport that turns out otherwise moves what shows: the
          // list scrolls by as much, so the same entries stay in view.
          if (tops_[i] + d.height <= value) shift += h - d.height;
          d.height = h;
          topsFrom_ = std::min(topsFrom_, i + 1);
          moved = true;
        }
      }
      shown.append(d.view);
      shownRows.append(i);
    }
    if (!moved) break;
    ensureTops();
    bar->setRange(0, std::max(0, int(std::ceil(total_)) - viewHeight));
    if (!stuck_ && shift != 0) bar->setValue(int(std::lround(value + shift)));
  }
  // Place the views at their final tops; those that left the window go, or hide when kept.
  const double value = bar->value();
  const double lead = std::max(0.0, viewHeight - total_);
  for (qsizetype k = 0; k < shown.size(); ++k) {
    const Data& d = rows_[shownRows[k]];
    const QRect r(side_, int(std::lround(tops_[shownRows[k]] - value + lead)), width, int(std::lround(d.height)));
    if (d.view->geometry() != r) d.view->setGeometry(r);
  }
  QWidget* focus = QApplication::focusWidget();
  for (const QPointer<QWidget>& v : shown_) {
    if (!v || shown.contains(v)) continue;
    if (focus && (v == focus || v->isAncestorOf(focus))) {
      // The focused view stays, placed where its row is, off screen.
      for (qsizetype i = 0; i < rows_.size(); ++i)
        if (rows_[i].view == v) {
          v->setGeometry(side_, int(std::lround(tops_[i] - value + lead)), width, int(std::lround(rows_[i].height)));
          shown.append(v);
          break;
        }
      continue;
    }
    // A view that goes takes its row's pointer with it: no search through the rows.
    if (v->property(kKept).toBool())
      v->hide();
    else
      delete v.data();
  }
  shown_ = std::move(shown);
  remeasure_ = false;
  laying_ = false;
}

void ConversationList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  layoutNow();
}

void ConversationList::scrollContentsBy(int, int) {
  if (laying_) return;
  QScrollBar* bar = verticalScrollBar();
  stuck_ = bar->value() >= bar->maximum() - 4;
  layoutNow();
}

bool ConversationList::viewportEvent(QEvent* event) {
  // A view's hints changed (a card grew, a reply rendered): the shown rows are measured again.
  if (event->type() == QEvent::LayoutRequest) {
    remeasure_ = true;
    schedule();
  }
  return QAbstractScrollArea::viewportEvent(event);
}

bool ConversationList::focusNextPrevChild(bool next) {
  const bool moved = QAbstractScrollArea::focusNextPrevChild(next);
  revealFocus();
  return moved;
}

void ConversationList::revealFocus() {
  QWidget* focus = QApplication::focusWidget();
  if (focus && viewport()->isAncestorOf(focus))
    for (qsizetype i = 0; i < rows_.size(); ++i)
      if (rows_[i].view && (rows_[i].view == focus || rows_[i].view->isAncestorOf(focus))) {
        reveal(i);
        break;
      }
}
