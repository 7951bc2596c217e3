/*
 * Gathers the changed files the tab points at, lists them on the left and shows the chosen one as
 * a diff on the right. Everything reaches the screen through refresh(), which asks files() for the
 * set, chooses the view and gives the list and the diff the same selection. A click in the list
 * only points the tab elsewhere; the tab's notification returns through schedule(), which turns a
 * burst of signals into one refresh. Worktree changes are read by a coroutine that stores its
 * result and refreshes again, and a generation number drops reads that were overtaken.
 */
#include "ui/agents/review_page.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSet>
#include <QStackedLayout>
#include <QTimer>
#include <exception>

#include "agents/checkpoints_io.h"
#include "agents/engine.h"
#include "agents/tasks.h"
#include "agents/transport.h"
#include "asynckit/async.h"
#include "state/notice.h"
#include "ui/agents/agent_parts.h"
#include "ui/agents/conversation_cards.h"
#include "ui/agents/file_diff.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/marks.h"
#include "workbench/app_state.h"
#include "workbench/editor_tab.h"

namespace {

constexpr int kBinaryProbe = 8000;

QString monoFamily() { return QStringLiteral("JetBrainsMono"); }

}  // namespace

std::pair<int, int> counts(const ProposedFile& file) {
  const std::shared_ptr<const DiffModel> model = diffModel(file, false);
  return {model->added, model->removed};
}

// A binary file counts as no lines, and no diff is computed for it.
std::pair<int, int> reviewCounts(const ReviewFile& file) {
  if (file.binary) return {0, 0};
  const std::shared_ptr<const DiffModel> model = diffModel(*file.file, file.deleted);
  return {model->added, model->removed};
}

// Looks for a NUL in the first 8000 characters only, so the cost stays small for large files; a
// NUL further on goes unnoticed.
bool looksBinary(const QString& text) { return QStringView(text).left(kBinaryProbe).contains(QChar(0)); }

// ---- A line of runs.

TextRuns::TextRuns(QList<Run> runs, double points, QWidget* parent) : QWidget(parent), runs_(std::move(runs)) {
  QFont f = font();
  f.setPointSizeF(points);
  setFont(f);
  // With the width ignored and a minimum width of 0, long text never widens the layout;
  // paintEvent() cuts it instead.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QString TextRuns::text() const {
  QString out;
  for (const Run& run : runs_) out += run.text;
  return out;
}

QFont TextRuns::fontOf(const Run& run) const {
  QFont f = font();
  if (run.mono) {
    // Read before the font is replaced, since the new one starts with a size of its own. Monospace
    // runs are one point smaller than the rest: 9 beside 10.
    const double points = f.pointSizeF();
    f = QFont(monoFamily());
    f.setStyleHint(QFont::Monospace);
    f.setPointSizeF(points - 1);
  }
  f.setWeight(run.weight);
  return f;
}

QSize TextRuns::sizeHint() const {
  double width = 0;
  for (const Run& run : runs_) width += QFontMetricsF(fontOf(run)).horizontalAdvance(run.text);
  return {int(std::ceil(width)) + 1, QFontMetrics(font()).height() + 4};
}

QSize TextRuns::minimumSizeHint() const { return {0, QFontMetrics(font()).height() + 4}; }

void TextRuns::paintEvent(QPaintEvent*) {
  QPainter p(this);
  double x = 0;
  const QFontMetricsF base(font());
  // One baseline from the base font serves all runs, so fonts of different sizes line up. With a
  // height of 20, an ascent of 12 and a descent of 4 it lies at 14, leaving 2 pixels above and
  // below the text.
  const double baseline = (height() + base.ascent() - base.descent()) / 2;
  for (const Run& run : runs_) {
    const QFont f = fontOf(run);
    const QFontMetricsF m(f);
    const double room = width() - x;
    if (room <= 0) break;
    const QString shown = m.elidedText(run.text, Qt::ElideRight, room);
    p.setFont(f);
    p.setPen(QColor::fromRgba(run.color));
    p.drawText(QPointF(x, baseline), shown);
    // The first run that had to be cut ends the line, so nothing follows its ellipsis.
    if (shown != run.text) break;
    x += m.horizontalAdvance(run.text);
  }
}

// ---- The scrolling body.

DiffBody::DiffBody(QWidget* rows, int contentWidth, QWidget* parent)
    : QScrollArea(parent), contentWidth_(contentWidth) {
  setFrameShape(QFrame::NoFrame);
  // With both bars always on, the viewport's size doesn't depend on whether the rows fit, and
  // fit() can't set off a cycle of bars appearing and vanishing.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // fit() sizes the rows itself; a resizable widget would be resized by the scroll area too.
  setWidgetResizable(false);
  setWidget(rows);
  fit();
}

void DiffBody::setContentWidth(int width) {
  contentWidth_ = width;
  fit();
}

void DiffBody::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  fit();
}

void DiffBody::fit() {
  QWidget* rows = widget();
  if (!rows) return;
  // The rows are at least as wide as the viewport, so their backgrounds fill it, and as wide as
  // the content, so it can be scrolled to. A viewport of 500 with content of 900 gives 900; a
  // viewport of 1000 gives 1000.
  const int width = std::max({viewport()->width(), contentWidth_, 620});
  const int height = std::max(rows->sizeHint().height(), viewport()->height());
  if (rows->size() != QSize(width, height)) rows->resize(width, height);
}

// ---- The file list.

ReviewFileList::ReviewFileList(const TarnColors& colors, std::function<void(const QString&)> pick, QWidget* parent)
    : QWidget(parent), colors_(colors), pick_(std::move(pick)) {
  // Without tracking, move events arrive only while a button is held, and the pointing hand
  // wouldn't show on hover.
  setMouseTracking(true);
}

std::pair<QString, QRgb> ReviewFileList::badge(const TarnColors& colors, const ReviewFile& file) {
  // Deletion is tested first, so a deleted file gets its D whatever isNew says.
  if (file.deleted) return {QStringLiteral("D"), colors.error()};
  if (file.file->isNew) return {QStringLiteral("A"), colors.success()};
  return {QStringLiteral("M"), colors.accent()};
}

void ReviewFileList::setFiles(QString title, QList<ReviewFile> files, int selected) {
  title_ = shownText(title);
  files_ = std::move(files);
  selected_ = selected;
  // counts_ runs parallel to files_ and is read by the same index in paintEvent(), so both are
  // replaced together. Counting here also keeps the diffs out of painting.
  counts_.clear();
  added_ = removed_ = 0;
  for (const ReviewFile& file : files_) {
    const auto c = reviewCounts(file);
    counts_.append(c);
    added_ += c.first;
    removed_ += c.second;
  }
  // The scroll area resizes this widget to its viewport; the minimum height makes a long list
  // scroll instead of being squeezed.
  setMinimumHeight(sizeHint().height());
  updateGeometry();
  update();
}

// Gives, for example, "2 files   +10 −3". paintEvent() draws the same words piece by piece in
// different fonts and colours, so a change to the wording belongs in both.
QString ReviewFileList::summary() const {
  return QString::number(files_.size()) + (files_.size() == 1 ? QStringLiteral(" file") : QStringLiteral(" files")) +
         QStringLiteral("   +") + QString::number(added_) + QStringLiteral(" ") + QChar(0x2212) +
         QString::number(removed_);
}

// "src/ui/a.cpp" becomes "a.cpp" and "src/ui"; a path without a slash has an empty folder.
std::pair<QString, QString> ReviewFileList::rowNames(int index) const {
  const QString& path = files_[index].file->path;
  const qsizetype slash = path.lastIndexOf(u'/');
  return {shownText(slash < 0 ? path : path.mid(slash + 1)), slash < 0 ? QString() : shownText(path.left(slash))};
}

// The margin, two title lines, a gap, the line of counts and the space below add up to 84. Two
// title lines are reserved even when one is enough, so the rows don't move with the title's
// length.
int ReviewFileList::headerHeight() const { return 14 + 2 * 18 + 6 + 18 + 10; }

// Serves painting and hit testing alike. Rows are 28 high in steps of 30: the first starts at 90,
// the third at 150.
QRect ReviewFileList::rowRect(int index) const { return QRect(6, headerHeight() + 6 + index * 30, width() - 12, 28); }

QSize ReviewFileList::sizeHint() const { return {240, headerHeight() + 12 + int(files_.size()) * 30}; }

void ReviewFileList::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor text = QColor::fromRgba(colors_.text()), dim = QColor::fromRgba(colors_.textDim());
  QFont bold = font();
  bold.setBold(true);
  bold.setPointSizeF(10);
  p.setFont(bold);
  p.setPen(text);
  // At most two lines, the second cut with an ellipsis.
  const QFontMetrics bm(bold);
  const int inner = width() - 28;
  QString first = title_, second;
  if (bm.horizontalAdvance(title_) > inner) {
    // Shortens the first line until it fits, then goes back to its last space. A single word wider
    // than the list has no space to go back to and is broken inside. At least one character stays
    // on the first line.
    int cut = int(title_.size());
    while (cut > 1 && bm.horizontalAdvance(title_.left(cut)) > inner) --cut;
    const qsizetype space = title_.left(cut).lastIndexOf(u' ');
    if (space > 0) cut = int(space);
    first = title_.left(cut);
    second = bm.elidedText(title_.mid(cut).trimmed(), Qt::ElideRight, inner);
  }
  int y = 14;
  p.drawText(QRect(14, y, inner, 18), Qt::AlignLeft | Qt::AlignVCenter, first);
  y += 18;
  // y moves on only past lines that were drawn, so the counts sit close under a short title.
  if (!second.isEmpty()) {
    p.drawText(QRect(14, y, inner, 18), Qt::AlignLeft | Qt::AlignVCenter, second);
    y += 18;
  }
  y += 6;
  QFont small = font();
  small.setPointSizeF(8.6);
  QFont mono(monoFamily());
  mono.setStyleHint(QFont::Monospace);
  mono.setPointSizeF(8.6);
  double x = 14;
  // Draws one piece at x and moves x past it, so the calls below must stay in reading order.
  const auto put = [&](const QString& s, const QFont& f, const QColor& c) {
    p.setFont(f);
    p.setPen(c);
    p.drawText(QPointF(x, y + 13), s);
    x += QFontMetricsF(f).horizontalAdvance(s);
  };
  put(QString::number(files_.size()) + (files_.size() == 1 ? QStringLiteral(" file") : QStringLiteral(" files")) +
          QStringLiteral("   "),
      small, dim);
  put(QStringLiteral("+") + QString::number(added_) + QStringLiteral(" "), mono, QColor::fromRgba(colors_.success()));
  put(QString(QChar(0x2212)) + QString::number(removed_), mono, removed_ ? QColor::fromRgba(colors_.error()) : dim);
  const int divider = headerHeight() - 1;
  p.fillRect(QRect(14, divider, width() - 28, 1), QColor::fromRgba(colors_.line()));
  for (int i = 0; i < files_.size(); ++i) {
    const ReviewFile& file = files_[i];
    const QRect row = rowRect(i);
    if (i == selected_) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor::fromRgba(colors_.selectedFill()));
      p.drawRoundedRect(row, 6, 6);
    }
    const auto [name, folder] = rowNames(i);
    // The end: the letter, and before it the counts or the decision's mark.
    const auto [letter, letterColor] = badge(colors_, file);
    QFont letterFont = bold;
    letterFont.setPointSizeF(8.6);
    p.setFont(letterFont);
    p.setPen(QColor::fromRgba(letterColor));
    const QRect letterBox(row.right() - 18, row.top(), 14, row.height());
    p.drawText(letterBox, Qt::AlignCenter, letter);
    // `end` is where the right-hand part of the row begins. What is drawn there moves it further
    // left, and the name and folder get the room that remains.
    double end = letterBox.left() - 6;
    // Once a file is decided, its mark takes the place of the counts: a tick when accepted, a
    // cross for any other decision.
    if (file.file->state != ChangeState::pending) {
      const bool accepted = file.file->state == ChangeState::accepted;
      QPen pen(accepted ? QColor::fromRgba(colors_.success()) : dim, 1.6);
      pen.setCapStyle(Qt::RoundCap);
      p.setPen(pen);
      const QPointF c(end - 7, row.center().y());
      if (accepted) {
        p.drawPolyline(QList<QPointF>{c + QPointF(-4.5, 0), c + QPointF(-1.5, 3), c + QPointF(4.5, -3.5)});
      } else {
        p.drawLine(c + QPointF(-3.5, -3.5), c + QPointF(3.5, 3.5));
        p.drawLine(c + QPointF(3.5, -3.5), c + QPointF(-3.5, 3.5));
      }
      end -= 18;
    } else if (!file.binary) {
      const QFontMetricsF mm(mono);
      // The removed count is drawn right-aligned at `end` and the added count to its left, so both
      // widths must be known before drawing.
      const QString minus = QString(QChar(0x2212)) + QString::number(counts_[i].second);
      const QString plus = QStringLiteral("+") + QString::number(counts_[i].first) + u' ';
      p.setFont(mono);
      const double mw = mm.horizontalAdvance(minus), pw = mm.horizontalAdvance(plus);
      p.setPen(counts_[i].second ? QColor::fromRgba(colors_.error()) : dim);
      p.drawText(QPointF(end - mw, row.center().y() + mm.ascent() / 2 - 1), minus);
      p.setPen(QColor::fromRgba(colors_.success()));
      p.drawText(QPointF(end - mw - pw, row.center().y() + mm.ascent() / 2 - 1), plus);
      end -= mw + pw + 6;
    } else {
      p.setFont(small);
      p.setPen(dim);
      const QString word = QStringLiteral("binary");
      const double w = QFontMetricsF(small).horizontalAdvance(word);
      p.drawText(QPointF(end - w, row.center().y() + 4), word);
      end -= w + 6;
    }
    FileIcon::paint(p, QRectF(row.left() + 8, row.center().y() - 8, 16, 16), name, false, false);
    // Name and folder, cut with an ellipsis where the end begins.
    const double start = row.left() + 30;
    // In a very narrow list the right-hand part can reach past the start of the name; the room is
    // then 0, not negative.
    const double room = std::max(0.0, end - start);
    const bool decided = file.file->state != ChangeState::pending;
    QFont nameFont = bold;
    nameFont.setPointSizeF(9.2);
    nameFont.setStrikeOut(file.deleted);
    const QFontMetricsF nm(nameFont);
    const QString shownName = nm.elidedText(name, Qt::ElideRight, room);
    p.setFont(nameFont);
    p.setPen(decided ? dim : text);
    p.drawText(QPointF(start, row.center().y() + nm.ascent() / 2 - 1), shownName);
    const double used = nm.horizontalAdvance(shownName);
    // The folder gets only what the name left over, so the name is the last of the two to be cut.
    if (!folder.isEmpty() && used < room) {
      QFont folderFont = small;
      const QFontMetricsF fm(folderFont);
      const QString shownFolder = fm.elidedText(QStringLiteral("  ") + folder, Qt::ElideRight, room - used);
      p.setFont(folderFont);
      p.setPen(dim);
      p.drawText(QPointF(start + used, row.center().y() + fm.ascent() / 2 - 1), shownFolder);
    }
  }
}

void ReviewFileList::mousePressEvent(QMouseEvent* event) {
  for (int i = 0; i < files_.size(); ++i)
    if (rowRect(i).contains(event->position().toPoint())) {
      // The path is a reference into files_. It stays valid because the page answers the tab's
      // change through schedule(), so setFiles() runs later and not inside this call.
      if (pick_) pick_(files_[i].file->path);
      return;
    }
}

void ReviewFileList::mouseMoveEvent(QMouseEvent* event) {
  bool over = false;
  for (int i = 0; i < files_.size() && !over; ++i) over = rowRect(i).contains(event->position().toPoint());
  setCursor(over ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// ---- The page.

AgentReviewPage::AgentReviewPage(AppState& state, AgentReviewTab& tab, QWidget* parent)
    : QWidget(parent), state_(state), tab_(&tab) {
  const TarnColors colors = state.colors();
  stack_ = new QStackedLayout(this);
  emptyHolder_ = new QWidget(this);
  empty_ = new EmptyState(colors,
                          {Spot::problems, QStringLiteral("Nothing to review"),
                           QStringLiteral("When an agent finishes a task, its changes wait here for you to accept or undo.")},
                          emptyHolder_);
  auto* emptyColumn = new QVBoxLayout(emptyHolder_);
  emptyColumn->setContentsMargins(0, 0, 0, 0);
  emptyColumn->addWidget(empty_);
  stack_->addWidget(emptyHolder_);
  reading_ = new QLabel(QStringLiteral("Reading the changes\u2026"), this);
  reading_->setAlignment(Qt::AlignCenter);
  reading_->setStyleSheet(QStringLiteral("color:%1").arg(QColor::fromRgba(colors.textDim()).name()));
  stack_->addWidget(reading_);
  split_ = new QWidget(this);
  // split_ has no layout, so its children are placed by hand; the filter tells the page when
  // split_ is resized.
  split_->installEventFilter(this);
  auto* scroll = listScroll_ = new QScrollArea(split_);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The list lies on the editor area's own background.
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  // The tab can be closed while the page still exists, so the click handler holds it weakly.
  QPointer<AgentReviewTab> held(&tab);
  list_ = new ReviewFileList(colors, [held](const QString& path) {
    // Keeps the tab on its present task and changes just the file. The highlighted row moves with
    // the refresh that follows.
    if (held) held->show(path, held->task, true);
  });
  scroll->setWidget(list_);
  list_->setAutoFillBackground(false);  // setWidget turned it on
  divider_ = new QWidget(split_);
  divider_->setAutoFillBackground(true);
  QPalette palette = divider_->palette();
  palette.setColor(QPalette::Window, QColor::fromRgba(colors.line()));
  divider_->setPalette(palette);
  stack_->addWidget(split_);

  connect(&state.agents(), &Notifier::changed, this, &AgentReviewPage::schedule);
  connect(&state.tasks(), &Notifier::changed, this, &AgentReviewPage::schedule);
  connect(&tab, &Notifier::changed, this, [this] {
    // A read that failed is tried again once the tab is pointed anew, never in a loop.
    if (readError_ && !loading_) worktreeId_.reset();
    schedule();
  });
  refresh();
}

AgentReviewPage::~AgentReviewPage() = default;

void AgentReviewPage::schedule() {
  if (scheduled_) return;
  scheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before refreshing, so a change reported during the refresh schedules another one
    // instead of being lost.
    scheduled_ = false;
    refresh();
  });
}

QList<ReviewFile> AgentReviewPage::files() {
  TaskBoard& board = state_.tasks();
  // Null when the tab is gone, names no task or names one the board doesn't have. The last part of
  // this method then collects the agent's own changes.
  AgentTask* task = tab_ && tab_->task ? board.byId(*tab_->task) : nullptr;
  if (task && task->place == TaskPlace::worktree && task->worktree && task->base) {
    // A read starts only when the id differs from the last one read. Without this test the refresh
    // at the end of a read would start the next, without end.
    if (worktreeId_ != task->id) loadWorktree(*task);
    // Empty while the first read is running; refresh() tells that apart from having no changes.
    return worktreeFiles_.value_or(QList<ReviewFile>());
  }
  QList<ReviewFile> out;
  if (task) {
    for (const ProposedFilePtr& file : board.drafts(*task)) out.append(ReviewFile{file});
    return out;
  }
  // Compares objects, not paths: a file that is both a draft and part of a change set is listed
  // once, while two separate proposals for one path are both listed. Drafts are collected first
  // and so stand at the top.
  QSet<const ProposedFile*> seen;
  AgentEngine& engine = state_.agents();
  for (const auto& [path, file] : engine.drafts())
    if (file && !seen.contains(file.get())) {
      seen.insert(file.get());
      out.append(ReviewFile{file});
    }
  for (const AgentItemPtr& item : engine.items())
    if (const auto* set = dynamic_cast<const AgentChangeSet*>(item.get()))
      for (const ProposedFilePtr& file : set->files)
        if (file && !seen.contains(file.get())) {
          seen.insert(file.get());
          out.append(ReviewFile{file});
        }
  return out;
}

void AgentReviewPage::loadWorktree(AgentTask& task) {
  worktreeId_ = task.id;
  loading_ = true;
  // If read 1 is still waiting when the tab turns to another task, read 2 raises the number, and
  // read 1 finds 2 instead of its own 1 and leaves without storing anything.
  const int generation = ++readGeneration_;
  // The lambda captures nothing and takes all it needs as parameters. Those live in the
  // coroutine's frame, whereas captures would be gone with the lambda object once this method
  // returns.
  auto read = [](QPointer<AgentReviewPage> self, AppState* state, std::shared_ptr<AgentTask> task,
                 int generation) -> QCoro::Task<void> {
    QList<ReviewFile> files;
    std::optional<QString> failure;
    try {
      QCoro::Task<QStringList> listing = state->tasks().changedFiles(*task);
      const QStringList paths = co_await std::move(listing);
      const QString folder = state->tasks().folderOf(*task), base = *task->base;
      for (const QString& path : paths) {
        QCoro::Task<std::optional<QString>> atBase = CheckpointGit::fileAt(folder, base, path);
        const std::optional<QString> before = co_await std::move(atBase);
        QCoro::Task<std::optional<QString>> now = readFileAbs(folder + u'/' + path);
        const std::optional<QString> after = co_await std::move(now);
        auto file = std::make_shared<ProposedFile>();
        file->path = path;
        file->base = before.value_or(QString());
        file->draft = after.value_or(QString());
        // A missing optional means the file isn't there, which differs from an empty file: absent
        // at the base means new, absent in the folder means deleted.
        file->isNew = !before;
        // Gives one author entry per line, none of them known. "a\nb" counts as 2 lines, and so
        // does "a\n", since the empty text after the last break counts; an empty draft has none.
        const int lines = file->draft.isEmpty() ? 0 : int(file->draft.count(u'\n')) + 1;
        for (int i = 0; i < lines; ++i) file->lineAuthors.append(std::nullopt);
        ReviewFile row{file, !after, true, looksBinary(file->base) || looksBinary(file->draft)};
        files.append(row);
      }
    } catch (const std::exception& e) {
      failure = QString::fromUtf8(e.what());
    }
    // The page may have been closed during the waits, so it is tested before its generation is
    // read. Up to here the results were kept in locals.
    if (!self || generation != self->readGeneration_) co_return;
    self->loading_ = false;
    if (failure) {
      // Shown in place of the list; the next pointing of the tab reads again.
      self->readError_ = failure;
      // Dropping the old files makes files() return an empty list, which is the case in which
      // refresh() shows the error.
      self->worktreeFiles_.reset();
    } else {
      self->readError_.reset();
      self->worktreeFiles_ = files;
    }
    self->refresh();
  };
  // The shared pointer stays in the coroutine's frame, so the task object remains valid for the
  // whole read.
  std::shared_ptr<AgentTask> kept = state_.tasks().keep(task);
  asynckit::detach(read(this, &state_, kept, generation), QStringLiteral("reading a worktree's changes"));
}

void AgentReviewPage::refresh() {
  if (!tab_) return;
  const QList<ReviewFile> shown = files();
  if (shown.isEmpty()) {
    // An empty list has three meanings, tested in this order: the read failed, a first read is
    // still running, or there is nothing to review.
    if (readError_) {
      reading_->setText(QStringLiteral("Couldn't read the changes: ") + failureText(*readError_));
      stack_->setCurrentWidget(reading_);
    } else if (loading_ && !worktreeFiles_) {
      reading_->setText(QStringLiteral("Reading the changes\u2026"));
      stack_->setCurrentWidget(reading_);
    } else {
      stack_->setCurrentWidget(emptyHolder_);
    }
    return;
  }
  // If the tab names no file, or one that isn't in the list, the first is selected. The list isn't
  // empty here, so the index is valid for both the list and the diff.
  int selected = 0;
  if (tab_->path)
    for (int i = 0; i < shown.size(); ++i)
      if (shown[i].file->path == *tab_->path) {
        selected = i;
        break;
      }
  AgentTask* task = tab_->task ? state_.tasks().byId(*tab_->task) : nullptr;
  list_->setFiles(task ? task->title : QStringLiteral("Changes to review"), shown, selected);
  if (!diff_) {
    diff_ = new FileDiff(state_, shown[selected], tab_->agentId, split_);
    // A child added to a parent that is already visible stays hidden until it is shown.
    diff_->show();
  } else {
    diff_->setFile(shown[selected]);
  }
  stack_->setCurrentWidget(split_);
  // Needed because a diff view made just now has no geometry yet, and a resize of split_ may not
  // follow.
  place();
}

void AgentReviewPage::place() {
  if (!split_) return;
  const int width = split_->width(), height = split_->height();
  // Three tenths of the width within fixed limits: 500 gives 180, 800 gives 240 and 1200 gives
  // 280.
  const int listWidth = std::clamp(int(width * 0.3), 180, 280);
  listScroll_->setGeometry(0, 0, listWidth, height);
  divider_->setGeometry(listWidth, 0, 1, height);
  // The diff is missing until the first refresh with files, though split_ can be resized before
  // that.
  if (diff_) diff_->setGeometry(listWidth + 1, 0, std::max(0, width - listWidth - 1), height);
}

bool AgentReviewPage::eventFilter(QObject* watched, QEvent* event) {
  // The event is only observed and still goes on to split_.
  if (watched == split_ && event->type() == QEvent::Resize) place();
  return QWidget::eventFilter(watched, event);
}
