/*
 * Searches the workspace from a query field and paints the hits grouped by file. Enter leads to
 * search, which starts the asynchronous search and returns at once; progress and hits are read
 * from AppState, whose changed signal calls refresh. That method chooses between results and one
 * of three placeholders, and has the list regroup its rows. The rows hold indexes into
 * app_.searchHits, not copies, so they are only valid for the hits they were built from. A click
 * on a hit opens its place and then calls onOpened.
 */
#include "ui/docks/search_view.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "asynckit/async.h"
#include "l10n/gen/app_localizations.h"
#include "ui/docks/command_palette.h"
#include "ui/docks/search_toggle.h"
#include "ui/docks/sidebar.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/marks.h"
#include "workbench/app_state.h"

namespace {

// Puts a hit's text roughly under its file's path, which starts at 32, after the icon.
constexpr int kHitIndent = 30;

// The query field's box: the field, then the toggles at its right end.
class FieldBox : public QWidget {
 public:
  FieldBox(const TarnColors& colors, QWidget* parent = nullptr) : QWidget(parent), colors_(colors) {}

 protected:
  // The half-pixel inset centres the one-pixel border on whole pixels; drawn on the bare rectangle
  // it would blur and be cut at the edge.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(colors_.line()), 1));
    p.setBrush(QColor::fromRgba(colors_.editor()));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), colors_.controlRadius(8),
                      colors_.controlRadius(8));
  }

 private:
  TarnColors colors_;
};

}  // namespace

// ---- the list ----

SearchResultList::SearchResultList(AppState& app, std::function<void()> onOpened, QWidget* parent)
    : QAbstractScrollArea(parent), app_(app), onOpened_(std::move(onOpened)) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Without tracking, move events come only while a button is held, and hovering would show
  // nothing.
  viewport()->setMouseTracking(true);
  viewport()->setAutoFillBackground(false);
}

// Hits of one file are gathered even when they are not adjacent. Paths a, b, a give the groups {0,
// 2} and {1}, and so five rows: header a, hit 0, hit 2, header b, hit 1. A header stores its
// group's first hit, just to reach the path.
void SearchResultList::refresh() {
  rows_.clear();
  // Groups in the order of each path's first hit.
  QHash<QString, int> groupOf;
  std::vector<std::vector<int>> groups;
  const QList<SearchHit>& hits = app_.searchHits;
  for (int i = 0; i < hits.size(); ++i) {
    auto it = groupOf.constFind(hits[i].path);
    if (it == groupOf.constEnd()) {
      // The size before the new group is appended is that group's index, so this must come before
      // emplace_back.
      it = groupOf.insert(hits[i].path, int(groups.size()));
      groups.emplace_back();
    }
    groups[it.value()].push_back(i);
  }
  rows_.reserve(hits.size() + groups.size());
  for (const auto& group : groups) {
    rows_.push_back({true, group.front()});
    for (int hit : group) rows_.push_back({false, hit});
  }
  // Only an index past the new end is dropped; a smaller one stays, though it may now name another
  // row until the mouse moves.
  if (hovered_ >= int(rows_.size())) hovered_ = -1;
  updateScrollBar();
  viewport()->update();
}

// The scroll bar counts pixels, not rows. When all rows fit, the range is 0 to 0, and Qt pulls the
// current position back into a range that has shrunk.
void SearchResultList::updateScrollBar() {
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setSingleStep(kRowHeight);
  verticalScrollBar()->setRange(0, std::max(0, int(rows_.size()) * kRowHeight - viewport()->height()));
}

void SearchResultList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  updateScrollBar();
}

// In viewport coordinates; a row scrolled out of sight gets a rectangle outside the viewport.
QRect SearchResultList::rowRect(int index) const {
  return QRect(0, index * kRowHeight - verticalScrollBar()->value(), viewport()->width(), kRowHeight);
}

// The inverse of rowRect, with -1 for no row. A position above the viewport needs its own test:
// once scrolled, adding the offset would turn it into a hidden row.
int SearchResultList::rowAt(QPoint pos) const {
  const int index = (pos.y() + verticalScrollBar()->value()) / kRowHeight;
  return pos.y() < 0 || index >= int(rows_.size()) ? -1 : index;
}

// A header shows its path relative to the open folder, or in full when there is none; a hit reads
// like "12: text".
QString SearchResultList::rowText(int index) const {
  const Row& row = rows_.at(index);
  const SearchHit& hit = app_.searchHits.at(row.hit);
  if (row.header) return app_.fs ? app_.fs->relative(hit.path) : hit.path;
  return QString::number(hit.line) + QStringLiteral(": ") + hit.text;
}

// Starts at the row cut by the top edge and stops at the first one beginning below the viewport,
// so the cost depends on the height, not on the number of hits.
void SearchResultList::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  const TarnColors colors = app_.colors();
  const int top = verticalScrollBar()->value();
  const int first = top / kRowHeight;
  const QFont bold = kitdraw::uiFont(12.5, QFont::Bold);
  const QFont mono = kitdraw::codeFont(12);
  for (int i = first; i < int(rows_.size()) && i * kRowHeight < top + viewport()->height(); ++i) {
    const QRect box = rowRect(i);
    const Row& row = rows_[i];
    // hovered_ may also name a header, which is not highlighted because a click there does
    // nothing.
    if (!row.header && i == hovered_) p.fillRect(box, QColor::fromRgba(withAlpha(colors.text(), 0.06)));
    if (row.header) {
      const SearchHit& hit = app_.searchHits.at(row.hit);
      // The icon needs only the file name: "src/app/main.cpp" gives "main.cpp".
      FileIcon::paint(p, QRectF(10, box.top() + 3, 16, 16), hit.path.section(u'/', -1), false, false);
      p.setFont(bold);
      p.setPen(QColor::fromRgba(colors.text()));
      const QRect text = box.adjusted(32, 0, -8, 0);
      p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                 QFontMetrics(bold).elidedText(rowText(i), Qt::ElideRight, text.width()));
    } else {
      p.setFont(mono);
      p.setPen(QColor::fromRgba(colors.subtext()));
      const QRect text = box.adjusted(kHitIndent, 0, -8, 0);
      p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                 QFontMetrics(mono).elidedText(rowText(i), Qt::ElideRight, text.width()));
    }
  }
}

void SearchResultList::mouseMoveEvent(QMouseEvent* event) {
  const int at = rowAt(event->position().toPoint());
  const bool hit = at >= 0 && !rows_[at].header;
  viewport()->setCursor(hit ? Qt::PointingHandCursor : Qt::ArrowCursor);
  // Repaints only when the pointer enters another row, not on each small movement.
  if (at != hovered_) {
    hovered_ = at;
    viewport()->update();
  }
}

void SearchResultList::leaveEvent(QEvent* event) {
  QAbstractScrollArea::leaveEvent(event);
  hovered_ = -1;
  viewport()->update();
}

void SearchResultList::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const int at = rowAt(event->position().toPoint());
  if (at < 0 || rows_[at].header) return;
  // A copy, because the search results can be replaced while the file is still opening.
  const SearchHit hit = app_.searchHits.at(rows_[at].hit);
  // The lambda captures nothing and takes all it needs as parameters: those are kept in the
  // coroutine's frame, while captures would die with the lambda object when this handler returns.
  auto open = [](QPointer<AppState> app, SearchHit hit, std::function<void()> opened) -> QCoro::Task<void> {
    QCoro::Task<void> opening = app->openFile(hit.path, hit.line, hit.column);
    co_await std::move(opening);
    // The application state may be destroyed during the wait; the guarded pointer is then null and
    // the callback is skipped.
    if (app && opened) opened();
  };
  asynckit::detach(open(QPointer<AppState>(&app_), hit, onOpened_), QStringLiteral("opening a search hit"));
}

// ---- the view ----

SearchView::SearchView(AppState& app, std::function<void()> onOpened, QWidget* parent)
    : QWidget(parent), app_(app), onOpened_(std::move(onOpened)), colors_(app.colors()) {
  const AppLocalizations& l = AppLocalizations::current();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  header_ = new SidebarHeader(l.search(), colors_, {}, this);
  column->addWidget(header_);

  auto* box = new FieldBox(colors_, this);
  auto* line = new QHBoxLayout(box);
  line->setContentsMargins(8, 3, 4, 3);
  line->setSpacing(2);
  field_ = new QLineEdit(box);
  field_->setPlaceholderText(l.searchInFiles());
  field_->setFont(kitdraw::uiFont(13));
  stylePaletteField(field_, colors_);
  line->addWidget(field_, 1);
  // SearchToggle does not check itself on a click, so the callback flips the flag and hands the
  // new state back. No search starts here: the flags are read at the next Enter.
  case_ = new SearchToggle(
      QStringLiteral("Aa"), l.matchCase(), false,
      [this] {
        caseSensitive_ = !caseSensitive_;
        case_->setValue(caseSensitive_);
      },
      colors_, box);
  regex_ = new SearchToggle(
      QStringLiteral(".*"), l.regularExpression(), false,
      [this] {
        regexOn_ = !regexOn_;
        regex_->setValue(regexOn_);
      },
      colors_, box);
  line->addWidget(case_);
  line->addWidget(regex_);
  auto* padded = new QVBoxLayout;
  padded->setContentsMargins(10, 4, 10, 4);
  padded->addWidget(box);
  column->addLayout(padded);

  progress_ = new QProgressBar(this);
  // An empty range makes Qt show a busy bar, as there is no percentage to report.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(2);
  progress_->hide();
  column->addWidget(progress_);

  summary_ = new QLabel(this);
  summary_->setFont(kitdraw::uiFont(12));
  summary_->setContentsMargins(14, 4, 10, 4);
  summary_->setWordWrap(true);
  QPalette pal = summary_->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgba(colors_.muted()));
  summary_->setPalette(pal);
  column->addWidget(summary_);

  // Passes the member, since the constructor's parameter was already moved from.
  list_ = new SearchResultList(app, onOpened_, this);
  column->addWidget(list_, 1);

  connect(field_, &QLineEdit::returnPressed, this, &SearchView::search);
  connect(&app, &AppState::changed, this, &SearchView::refresh);
  // Sets the first visibility and placeholder without waiting for a signal.
  refresh();
}

// The focus is set one event loop turn later, when showing is done. By then the view may be hidden
// again or the field gone, hence both tests.
void SearchView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  QPointer<QLineEdit> field(field_);
  QTimer::singleShot(0, this, [field] {
    if (field && field->isVisible()) field->setFocus(Qt::OtherFocusReason);
  });
}

// The trimmed text serves only the messages and the test for a blank query; the search gets the
// field's text as typed, because spaces can matter. lastQuery_ is set first, so that any refresh
// from here on speaks of the new query.
void SearchView::search() {
  lastQuery_ = field_->text().trimmed();
  asynckit::detach(app_.searchWorkspace(field_->text(), caseSensitive_, regexOn_),
                   QStringLiteral("searching the workspace"));
  refresh();
}

// Safe to call at any time and as often as the state changes: it derives everything from app_ and
// lastQuery_.
void SearchView::refresh() {
  const AppLocalizations& l = AppLocalizations::current();
  const bool searching = app_.searching;
  const QList<SearchHit>& hits = app_.searchHits;
  progress_->setVisible(searching);
  // A running search counts as results even without hits, so the placeholder gives way to the
  // summary at once.
  const bool results = !hits.isEmpty() || searching;
  Shows shows = Shows::results;
  // A missing folder wins over the rest. With a folder, a last query "foo" leads to noResults,
  // while none yet, or one of spaces only, leads to start.
  if (!results)
    shows = !app_.fs                                 ? Shows::noFolder
            : lastQuery_ && !lastQuery_->isEmpty() ? Shows::noResults
                                                   : Shows::start;
  shows_ = shows;
  summary_->setVisible(results);
  list_->setVisible(results);
  if (results) {
    if (hits.isEmpty()) {
      summary_->setText(l.searching());
    } else {
      QSet<QString> files;
      for (const SearchHit& h : hits) files.insert(h.path);
      QString summary = l.resultsInFiles(hits.size(), files.size());
      // The note about the limit waits until the search has ended.
      if (app_.searchStopped && !searching) summary += u'\n' + l.onlyTheFirstAreShown(AppState::kSearchHitLimit);
      summary_->setText(summary);
    }
    list_->refresh();
  }
  // Stays empty while results are shown, which below means that no placeholder is wanted.
  std::optional<QString> title;
  QString message;
  if (shows == Shows::noFolder) {
    title = l.noFolderToSearch();
    message = l.openAFolderAndSearchEvery();
  } else if (shows == Shows::noResults) {
    title = l.noResultsFor(*lastQuery_);
    message = l.checkTheSpellingOrTurnOff();
  } else if (shows == Shows::start) {
    title = l.searchInFiles();
    message = l.typeSomethingAndPressEnterTo();
  }
  // The title identifies the placeholder, so repeated signals keep the existing widget. A failed
  // search for "bar" after one for "foo" has another title and replaces it.
  if (title == placeholderFor_) return;
  placeholderFor_ = title;
  if (placeholder_) {
    // Hidden at once so that it takes no room beside its successor; the deletion itself waits for
    // the event loop.
    placeholder_->hide();
    placeholder_->deleteLater();
    placeholder_ = nullptr;
  }
  if (!title) return;
  EmptyState::Options o;
  o.spot = Spot::search;
  o.title = *title;
  o.message = message;
  o.top = true;
  placeholder_ = new EmptyState(colors_, std::move(o), this);
  // The cast relies on the constructor having installed a QVBoxLayout.
  static_cast<QVBoxLayout*>(layout())->addWidget(placeholder_, 1);
  placeholder_->show();
}
