/*
 * Builds two views of one task board: a full page with the columns side by side and a compact
 * panel with the columns stacked. Both work the same way: a notifier queues one refresh, the
 * refresh compares a string describing what should be shown with the one stored at the last build,
 * and a difference replaces the whole content widget. The member pointers to columns, scroll areas
 * and empty states point into that content, so each build resets them before filling it again.
 * Dropping a card changes the board, not the widgets, which are left to the refresh.
 */
#include "ui/agents/task_board_page.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QVariantAnimation>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "agents/engine.h"
#include "agents/pocket_inbox.h"
#include "asynckit/async.h"
#include "l10n/gen/app_localizations.h"
#include "state/layout.h"
#include "ui/agents/agent_parts.h"
#include "ui/agents/pocket_card.h"
#include "ui/agents/task_card_tile.h"
#include "ui/kit/drag_controller.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/surface.h"
#include "workbench/app_state.h"
#include "workbench/editor_tab.h"

namespace {

constexpr int kHeavy = 800;
// This order is used both to build the row and to write the page's look string. The page's minimum
// width is worked out for four columns, so adding an entry here also means changing kWideFrom.
constexpr TaskColumn kPageOrder[] = {TaskColumn::todo, TaskColumn::working, TaskColumn::review, TaskColumn::done};
// What waits on the user comes first in the panel.
constexpr TaskColumn kPanelOrder[] = {TaskColumn::review, TaskColumn::working, TaskColumn::todo, TaskColumn::done};

// qRgb sets the alpha to 255, so any translucency in the given colour is dropped before a new
// alpha is applied.
QRgb rgbOf(QRgb c) { return qRgb(qRed(c), qGreen(c), qBlue(c)); }

QString placeholderOf(TaskColumn column) {
  switch (column) {
    case TaskColumn::todo:
      return QStringLiteral("Tasks waiting for an agent.");
    case TaskColumn::working:
      return QStringLiteral("Cards move here while an agent works on them.");
    case TaskColumn::review:
      return QStringLiteral("Finished work waits here for you to look over.");
    case TaskColumn::done:
      return QStringLiteral("Accepted work ends up here.");
  }
  // The switch has no default, so a compiler with switch warnings on can point out a new column
  // without a text. Such a value would get an empty string here.
  return {};
}

// The column's cards, newest first.
QList<std::shared_ptr<AgentTask>> newestFirst(const TaskBoard& board, TaskColumn column) {
  QList<std::shared_ptr<AgentTask>> out;
  // Prepending reverses the order of inColumn, so its last card comes out first. Each raw pointer
  // is turned into a shared one, which lets a tile hold its task for as long as the tile exists.
  for (AgentTask* t : board.inColumn(column)) out.prepend(board.keep(*t));
  return out;
}

// Both parameters are taken by value because the coroutine can outlive the drop that began it: the
// shared pointer keeps the task alive across the wait, and the QPointer turns null if the app
// state is destroyed meanwhile.
QCoro::Task<void> startDropped(QPointer<AppState> app, std::shared_ptr<AgentTask> task) {
  try {
    co_await app->tasks().start(*task);
  } catch (const std::exception& e) {
    // Runs after the wait, when the app state may be gone, hence the check. The coroutine is
    // detached, so no caller could show the failure; the toast is where the user learns of it.
    if (app) app->toast(failureText(QString::fromUtf8(e.what())));
  }
}

void newTask(AppState& app) {
  // Clears the selection first, so the agents view is revealed with no task selected.
  app.tasks().select(nullptr);
  app.revealView(ViewIds::agents);
}

void openPlans(AppState& app) { app.openPage(std::make_unique<PlansTab>()); }

// A rounded panel of one column on the full page.
class ColumnPanel : public QWidget {
 public:
  ColumnPanel(const TarnColors& colors, QWidget* parent = nullptr) : QWidget(parent), colors_(colors) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape =
        roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), allCorners(colors_.controlRadius(14)));
    p.fillPath(shape, QColor::fromRgba(withAlpha(0xFFFFFFFF, colors_.dark() ? 0.03 : 0.4)));
    p.setPen(QPen(QColor::fromRgba(Glass::neutralBorder(colors_)), 1));
    p.drawPath(shape);
  }

 private:
  TarnColors colors_;
};

// Puts a rebuilt list's bar back where the old one stood, once its range allows it: a new
// list gets its range only when it is laid out.
void restoreScroll(QScrollBar* bar, int value) {
  if (value <= 0) return;
  bar->setValue(value);
  if (bar->value() == value) return;
  // This object stands for the connection: deleting it disconnects the lambda. As a child of the
  // bar it also goes when the bar does.
  auto* once = new QObject(bar);
  QObject::connect(bar, &QScrollBar::rangeChanged, once, [bar, value, once](int, int max) {
    bar->setValue(std::min(value, max));
    // Deleted later rather than at once, because the lambda running here belongs to the connection
    // that the object holds.
    if (max >= value) once->deleteLater();
  });
}

// The bar of the card list inside a column, if the column has cards.
QScrollBar* listBar(ColumnDrop* drop) {
  auto* scroll = drop->findChild<QScrollArea*>();
  // Null for a column that shows its placeholder, so callers must check before they read or
  // restore a position.
  return scroll ? scroll->verticalScrollBar() : nullptr;
}

// QScrollArea fills the widget it takes with the style's window colour; the board shows the
// page under it.
void setList(QScrollArea* scroll, QWidget* list) {
  scroll->setWidget(list);
  // Has to come after setWidget, which is the call that switches the fill on.
  list->setAutoFillBackground(false);
}

QScrollArea* bareScroll(QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setAutoFillBackground(false);
  // The viewport is a widget of its own with its own fill, so clearing the flag on the scroll area
  // alone would still leave a painted background.
  scroll->viewport()->setAutoFillBackground(false);
  return scroll;
}

}  // namespace

// ---- column title

ColumnTitle::ColumnTitle(const TarnColors& colors, QString title, int count, QWidget* parent)
    : QWidget(parent), colors_(colors), title_(std::move(title)), count_(count) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize ColumnTitle::sizeHint() const {
  // The font and the gap of 6 must match paintEvent, or the count is cut off or the title reserves
  // the wrong width. Example: a text 52.3 wide and a count 7.1 wide give 65.4, rounded up to 66.
  const QFontMetricsF m(kitdraw::font(QStringLiteral("NunitoSans"), 11, kHeavy, 0.8));
  return {int(std::ceil(m.horizontalAdvance(text()) + 6 + m.horizontalAdvance(QString::number(count_)))),
          int(std::ceil(m.height())) + 2};
}

void ColumnTitle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QFont f = kitdraw::font(QStringLiteral("NunitoSans"), 11, kHeavy, 0.8);
  p.setFont(f);
  p.setPen(QColor::fromRgba(color()));
  const QString t = text();
  p.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, t);
  // The count starts 6 px after the measured end of the title, so it follows the text and is not
  // aligned to the right edge.
  const double x = QFontMetricsF(f).horizontalAdvance(t) + 6;
  p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             QString::number(count_));
}

// ---- empty column

EmptyColumn::EmptyColumn(const TarnColors& colors, TaskColumn column, QWidget* parent)
    : QWidget(parent), colors_(colors), column_(column) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QString EmptyColumn::text() const { return placeholderOf(column_); }

int EmptyColumn::heightForWidth(int width) const {
  const QFontMetricsF m(kitdraw::uiFont(12));
  // The 32 taken off the width is the 16 px inset that paintEvent leaves on each side, so the text
  // wraps here as it does when painted. Example: a 246 px wide placeholder wraps its text at 214.
  // The floor of 40 keeps the wrap width positive in a very narrow column, and the height of 1000
  // is only room to measure in.
  const QRectF r = m.boundingRect(QRectF(0, 0, std::max(40, width - 32), 1000), Qt::TextWordWrap | Qt::AlignCenter, text());
  // Of the 40 added, 24 cover the 12 px insets above and below the text in paintEvent; the other
  // 16 are spare room inside the dashes.
  return int(std::ceil(r.height())) + 40;
}

void EmptyColumn::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  DashedBox::paint(p, QRectF(rect()), QColor::fromRgba(Glass::neutralBorder(colors_)), colors_.controlRadius(10));
  p.setFont(kitdraw::uiFont(12));
  p.setPen(QColor::fromRgba(colors_.muted()));
  p.drawText(QRectF(rect()).adjusted(16, 12, -16, -12), Qt::TextWordWrap | Qt::AlignCenter, text());
}

// ---- column drop

class ColumnDrop::Overlay : public QWidget {
 public:
  Overlay(const TarnColors& colors, ColumnDrop* owner) : QWidget(owner), colors_(colors), owner_(owner) {
    // The overlay lies over the whole column, so without this it would take the presses meant for
    // the cards below it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    // The strength is read from the owner at each paint, so the overlay keeps no state of its own
    // and the fade only has to ask for a repaint.
    const double t = owner_->highlight();
    if (t <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(t);
    const QRgb accent = rgbOf(colors_.accent());
    const QPainterPath shape =
        roundedPath(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), allCorners(colors_.controlRadius(12)));
    p.fillPath(shape, QColor::fromRgba(withAlpha(accent, 0.06)));
    p.setPen(QPen(QColor::fromRgba(withAlpha(accent, 0.6)), 1.5));
    p.drawPath(shape);
  }

 private:
  TarnColors colors_;
  ColumnDrop* owner_;
};

ColumnDrop::ColumnDrop(AppState& app, TaskColumn column, QWidget* body, QWidget* parent)
    : QWidget(parent), app_(app), column_(column), body_(body) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The layout makes the body a child of this widget. The overlay is created after it and stays
  // out of the layout, so it can cover the body instead of sitting below it.
  layout->addWidget(body_);
  overlay_ = new Overlay(app.colors(), this);
  fade_ = new QVariantAnimation(this);
  fade_->setDuration(kFadeMs);
  connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    highlight_ = v.toDouble();
    overlay_->update();
  });

  QPointer<AppState> at(&app);
  // Looks the task up by id at every call instead of holding on to it, so a drag that carries no
  // task, or one whose task has left the board, gives null and is refused.
  const auto taskOf = [at](const PaneDrag& drag) -> std::shared_ptr<AgentTask> {
    const std::optional<QString> id = at ? taskOfDragItem(drag.item) : std::nullopt;
    AgentTask* task = id ? at->tasks().byId(*id) : nullptr;
    return task ? at->tasks().keep(*task) : nullptr;
  };
  DropTargetHooks hooks;
  // A card over its own column is refused: it gives no highlight and drops nowhere.
  hooks.accepts = [this, taskOf](const PaneDrag& drag, QPoint) {
    const auto task = taskOf(drag);
    return task && accepts(*task);
  };
  // A missing position means the card is no longer over this column, which starts the fade out.
  hooks.hover = [this](const PaneDrag&, std::optional<QPoint> pos) { hover(pos.has_value()); };
  // Captures copies and not this, so carrying out the drop does not depend on the column widget,
  // which a refresh may replace.
  hooks.drop = [at, taskOf, column](const PaneDrag& drag, QPoint) {
    const auto task = taskOf(drag);
    // Checked again at the drop, since the task can have changed column since the hover was
    // accepted. A null task also covers a destroyed app state, so the code below may use it.
    if (!task || task->column == column) return;
    // Only a card from To do is started. A card dragged from Needs review to Working, for example,
    // just changes column.
    if (column == TaskColumn::working && task->column == TaskColumn::todo)
      asynckit::detach(startDropped(at, task), QStringLiteral("starting a dropped card"));
    else
      at->tasks().move(*task, column);
  };
  addDropTarget(this, std::move(hooks));
}

void ColumnDrop::hover(bool on) {
  // Repeated reports of the same state must not restart the fade on every mouse move.
  if (on == hovering_) return;
  hovering_ = on;
  fade_->stop();
  // Starts from the current strength, so a change of direction halfway does not jump. Example: a
  // card that leaves when the highlight is at 0.4 fades from 0.4 to 0.
  fade_->setStartValue(highlight_);
  fade_->setEndValue(on ? 1.0 : 0.0);
  fade_->start();
}

void ColumnDrop::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The overlay is in no layout, so it must be given the column's size by hand, and it is raised
  // to stay above the body.
  overlay_->setGeometry(rect());
  overlay_->raise();
}

// ---- full page

// The row of columns sharing its width, never narrower than kWideFrom: the side scroll shows
// a narrower page each column kNarrowColumn wide.
class TaskBoardPage::Columns : public QWidget {
 public:
  explicit Columns(QList<QWidget*> columns) : columns_(std::move(columns)) {
    static_assert(kWideFrom == 4 * kNarrowColumn + 3 * kGap, "four columns of kNarrowColumn fill kWideFrom");
    for (QWidget* c : columns_) c->setParent(this);
    // Below this width the widget stops shrinking, which is what makes the surrounding scroll area
    // scroll sideways.
    setMinimumWidth(kWideFrom);
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    const int n = int(columns_.size());
    // Needs at least one column because of the division. At a width of 1116 the three gaps take 36
    // and each column gets 1080 / 4 = 270. At 1118 each still gets 270, and the 2 px left over
    // stay empty at the right.
    const int columnWidth = (width() - kGap * (n - 1)) / n;
    for (int i = 0; i < n; ++i) columns_[i]->setGeometry(i * (columnWidth + kGap), 0, columnWidth, height());
  }

 private:
  QList<QWidget*> columns_;
};

TaskBoardPage::TaskBoardPage(AppState& app, QWidget* parent) : QWidget(parent), app_(app), colors_(app.colors()) {
  setObjectName(QStringLiteral("task-board-page"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  // Both notifiers are needed: the board tells of its cards, while the busy state in the subtitle
  // comes from the agents' sessions.
  connect(&app_.tasks(), &Notifier::changed, this, &TaskBoardPage::scheduleRefresh);
  connect(&app_.agents(), &Notifier::changed, this, &TaskBoardPage::scheduleRefresh);
  build();
}

QString TaskBoardPage::subtitle() const {
  const TaskBoard& board = app_.tasks();
  // Counts busy sessions whatever column their card is in. With two busy and three cards in review
  // the text is "2 working · 3 to review"; with none busy it is the total number of tasks, even if
  // some wait for review.
  int busy = 0;
  for (const auto& t : board.tasks())
    if (t->session && t->session->busy) ++busy;
  if (busy > 0)
    return QString::number(busy) + QStringLiteral(" working · ") +
           QString::number(board.inColumn(TaskColumn::review).size()) + QStringLiteral(" to review");
  return AppLocalizations::current().tasksCount(board.tasks().size());
}

QList<TaskCardTile*> TaskBoardPage::tiles(TaskColumn column) const {
  for (ColumnDrop* c : columns_)
    if (c->column() == column) return c->findChildren<TaskCardTile*>();
  return {};
}

void TaskBoardPage::scheduleRefresh() {
  // Many notifies in one turn of the loop become a single refresh. The flag is cleared in
  // refreshNow, so a notify that comes during the build queues another one.
  if (queued_) return;
  queued_ = true;
  // Passing this as the context drops the queued call if the page is destroyed first.
  QMetaObject::invokeMethod(this, [this] { refreshNow(); }, Qt::QueuedConnection);
}

// Engine notifies come several a second while agents stream; most change nothing shown here.
QString TaskBoardPage::look() const {
  QStringList parts{colors_.id(), subtitle(), QString::number(app_.tasks().tasks().size())};
  for (TaskColumn c : kPageOrder) {
    // The marker keeps apart the cards of neighbouring columns. Without it a lone card in To do
    // and the same card alone in Working could give the same string, and the move would not be
    // shown. Anything new that the page draws must be added to this string, or a change in it will
    // not cause a rebuild.
    parts << QStringLiteral("column");
    for (AgentTask* t : app_.tasks().inColumn(c)) parts << TaskCardTile::lookOf(app_, *t);
  }
  return parts.join(QChar(1));
}

void TaskBoardPage::refreshNow() {
  queued_ = false;
  if (look() == look_) return;
  build();
}

// Returns a column without a parent, which Columns adopts, and also appends it to columns_, so
// build must clear that list before calling this.
QWidget* TaskBoardPage::column(TaskColumn column) {
  const QList<std::shared_ptr<AgentTask>> tasks = newestFirst(app_.tasks(), column);
  auto* panel = new ColumnPanel(colors_);
  auto* v = new QVBoxLayout(panel);
  v->setContentsMargins(12, 12, 12, 12);
  v->setSpacing(10);
  v->addWidget(new ColumnTitle(colors_, boardColumnTitle(column), int(tasks.size())));
  if (tasks.isEmpty()) {
    v->addWidget(new EmptyColumn(colors_, column));
    v->addStretch(1);
  } else {
    QScrollArea* scroll = bareScroll(panel);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list takes the width of the viewport, so cards fit the column and scroll only up and
    // down.
    scroll->setWidgetResizable(true);
    auto* list = new QWidget;
    auto* cards = new QVBoxLayout(list);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(8);
    for (const auto& t : tasks) cards->addWidget(new TaskCardTile(app_, t, true));
    // Takes up the spare height, so a few cards stay at the top instead of spreading over the
    // column.
    cards->addStretch(1);
    setList(scroll, list);
    v->addWidget(scroll, 1);
  }
  auto* drop = new ColumnDrop(app_, column, panel);
  columns_.append(drop);
  return drop;
}

void TaskBoardPage::build() {
  // Stored before anything is built, so the next refresh compares against the state this build
  // started from.
  look_ = look();
  ++builds_;
  // A rebuild keeps where each list was scrolled.
  const int side = scroll_ ? scroll_->horizontalScrollBar()->value() : 0;
  QHash<int, int> lists;
  for (ColumnDrop* d : columns_)
    if (QScrollBar* bar = listBar(d)) lists.insert(int(d->column()), bar->value());
  if (content_) {
    // Out of the tree at once, so no lookup meets the old views; gone once the loop is back.
    content_->hide();
    content_->setParent(nullptr);
    content_->deleteLater();
  }
  // These pointers lead into the content just discarded and would dangle once it is deleted.
  columns_.clear();
  empty_ = nullptr;
  scroll_ = nullptr;
  content_ = new QWidget(this);
  auto* v = new QVBoxLayout(content_);
  v->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  v->setSpacing(18);

  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  auto* title = new QLabel(QStringLiteral("Tasks"));
  title->setFont(kitdraw::uiFont(22, kHeavy));
  QPalette pal = title->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgba(colors_.text()));
  title->setPalette(pal);
  auto* sub = plainLabel(subtitle());
  sub->setObjectName(QStringLiteral("subtitle"));
  sub->setFont(kitdraw::uiFont(13));
  // The same palette is reused with only the text colour changed, which does not affect the title,
  // since it holds its own copy.
  pal.setColor(QPalette::WindowText, QColor::fromRgba(colors_.subtext()));
  sub->setPalette(pal);
  header->addWidget(title, 0, Qt::AlignBaseline);
  header->addWidget(sub, 0, Qt::AlignBaseline);
  header->addStretch(1);
  AppState* app = &app_;
  header->addWidget(new Pill(colors_, QStringLiteral("Plans"), [app] { openPlans(*app); }));
  header->addWidget(new Pill(colors_, QStringLiteral("New task"), [app] { newTask(*app); }, true));
  v->addLayout(header);

  if (app_.tasks().tasks().isEmpty()) {
    EmptyState::Options o;
    o.spot = Spot::board;
    o.title = QStringLiteral("No tasks yet");
    o.message = QStringLiteral(
        "Give an agent a task and it shows here as a card, moving from To do to Needs review as the agent works.");
    o.actions = {new Pill(colors_, QStringLiteral("New task"), [app] { newTask(*app); }, true),
                 new Pill(colors_, QStringLiteral("Draft a plan"), [app] { openPlans(*app); })};
    empty_ = new EmptyState(colors_, std::move(o));
    // About as wide as its text: a placeholder far wider reserves the height of its text at the
    // wide width and squeezes the text and pills it lays out narrower.
    empty_->setMaximumWidth(kEmptyWidth);
    empty_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    v->addWidget(empty_, 1, Qt::AlignHCenter);
  } else {
    QList<QWidget*> row;
    for (TaskColumn c : kPageOrder) row.append(column(c));
    scroll_ = new SideScroll(new Columns(row), content_);
    v->addWidget(scroll_, 1);
    // Done after the columns are in place. A column that had no list before yields 0 from the
    // hash, which restoreScroll ignores.
    restoreScroll(scroll_->horizontalScrollBar(), side);
    for (ColumnDrop* d : columns_)
      if (QScrollBar* bar = listBar(d)) restoreScroll(bar, lists.value(int(d->column())));
  }
  layout_->addWidget(content_);
}

// ---- side panel

BoardPanel::BoardPanel(AppState& app, QWidget* parent) : QWidget(parent), app_(app), colors_(app.colors()) {
  setObjectName(QStringLiteral("board-panel"));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  connect(&app_.tasks(), &Notifier::changed, this, &BoardPanel::scheduleRefresh);
  connect(&app_.agents(), &Notifier::changed, this, &BoardPanel::scheduleRefresh);
  connect(&app_.pocket(), &Notifier::changed, this, &BoardPanel::scheduleRefresh);
  // Empty columns show while a card is dragged, so each can take it.
  connect(&DraggedTask::instance(), &DraggedTask::changed, this, &BoardPanel::scheduleRefresh);
  build();
}

QList<TaskCardTile*> BoardPanel::tiles(TaskColumn column) const {
  for (ColumnDrop* c : columns_)
    if (c->column() == column) return c->findChildren<TaskCardTile*>();
  return {};
}

ColumnTitle* BoardPanel::titleOf(TaskColumn column) const {
  // Null when the column is not on the panel, which is usual for an empty column while no card is
  // dragged.
  for (ColumnDrop* c : columns_)
    if (c->column() == column) return c->findChild<ColumnTitle*>();
  return nullptr;
}

// Rebuilt a loop turn later: a drag's start comes while the pressed tile handles its move.
void BoardPanel::scheduleRefresh() {
  if (queued_) return;
  queued_ = true;
  QMetaObject::invokeMethod(this, [this] { refreshNow(); }, Qt::QueuedConnection);
}

QString BoardPanel::look() const {
  // The id of the dragged task is part of the string, so both the start and the end of a drag
  // rebuild the panel, showing and then hiding the empty columns.
  QStringList parts{colors_.id(), app_.fs ? QStringLiteral("open") : QString(),
                    DraggedTask::instance().task() ? DraggedTask::instance().task()->id : QString()};
  for (const PocketItem& item : app_.pocket().items()) {
    // Answered items are left out here just as in list(), so an answer changes the string and the
    // card goes at the next refresh.
    if (item.answer) continue;
    parts << item.id << item.kind << item.device << item.project << item.agent << item.title << item.detail;
    for (const PocketOption& o : item.options) parts << o.id << o.label << o.tone;
  }
  // A task for which byVelmora() holds adds only a fixed word, so changes inside it do not rebuild
  // the panel, but its arrival or removal does.
  for (const auto& t : app_.tasks().tasks()) parts << (t->byVelmora() ? QStringLiteral("proposal") : TaskCardTile::lookOf(app_, *t));
  return parts.join(QChar(1));
}

void BoardPanel::refreshNow() {
  queued_ = false;
  if (look() == look_) return;
  build();
}

// Fills columns_, pocket_ and pocketTitle_ as it goes, so build must reset them before calling it.
QWidget* BoardPanel::list() {
  auto* list = new QWidget;
  auto* v = new QVBoxLayout(list);
  v->setContentsMargins(10, 4, 10, 10);
  v->setSpacing(0);
  QList<PocketItem> waiting;
  for (const PocketItem& item : app_.pocket().items())
    if (!item.answer) waiting.append(item);
  if (!waiting.isEmpty()) {
    pocketTitle_ = new ColumnTitle(colors_, QStringLiteral("Waiting on you elsewhere"), int(waiting.size()));
    v->addWidget(pocketTitle_);
    v->addSpacing(6);
    for (const PocketItem& item : waiting) {
      auto* card = new PocketCard(app_, item);
      pocket_.append(card);
      v->addWidget(card);
      v->addSpacing(6);  // between the cards, and after the last
    }
  }
  const bool dragging = DraggedTask::instance().task() != nullptr;
  for (TaskColumn column : kPanelOrder) {
    const QList<std::shared_ptr<AgentTask>> tasks = newestFirst(app_.tasks(), column);
    // During a drag the empty columns are kept as well, because a card can only be dropped on a
    // column that exists.
    if (tasks.isEmpty() && !dragging) continue;
    auto* body = new QWidget;
    auto* b = new QVBoxLayout(body);
    b->setContentsMargins(0, 6, 0, 6);
    b->setSpacing(6);
    b->addWidget(new ColumnTitle(colors_, boardColumnTitle(column), int(tasks.size())));
    // The limit applies to the tiles, not to the count in the title. With 12 accepted tasks the
    // Done title says 12 and the five newest are shown.
    const int shown = column == TaskColumn::done ? kDoneShown : kShown;
    for (int i = 0; i < std::min<int>(shown, int(tasks.size())); ++i) b->addWidget(new TaskCardTile(app_, tasks[i], false));
    // An empty column would be little more than its title, so this adds height to drop a card on.
    if (tasks.isEmpty()) b->addSpacing(kDropArea);
    auto* drop = new ColumnDrop(app_, column, body);
    columns_.append(drop);
    v->addWidget(drop);
  }
  v->addStretch(1);
  return list;
}

void BoardPanel::build() {
  look_ = look();
  ++builds_;
  // Without a scroll area, at the first build or after an empty state, the list starts at the top.
  const int scrolled = scroll_ ? scroll_->verticalScrollBar()->value() : 0;
  if (content_) {
    // Out of the tree at once, so no lookup meets the old views; gone once the loop is back.
    content_->hide();
    content_->setParent(nullptr);
    content_->deleteLater();
  }
  columns_.clear();
  pocket_.clear();
  pocketTitle_ = nullptr;
  empty_ = nullptr;
  scroll_ = nullptr;

  // Starts as true, so a board without tasks counts as empty too. A single ordinary task, or a
  // single unanswered pocket item, is enough to show the list instead.
  bool onlyProposals = true;
  for (const auto& t : app_.tasks().tasks())
    if (!t->byVelmora()) onlyProposals = false;
  bool waiting = false;
  for (const PocketItem& item : app_.pocket().items())
    if (!item.answer) waiting = true;

  if (onlyProposals && !waiting) {
    EmptyState::Options o;
    o.spot = Spot::board;
    o.title = QStringLiteral("No tasks yet");
    o.message = QStringLiteral(
        "Describe a task below. Each one becomes a card with its own checkpoints, so any turn can be undone, and "
        "waits in Needs review when it is done.");
    if (app_.fs) {
      AppState* app = &app_;
      o.actions = {new Pill(colors_, QStringLiteral("Check this project for agents"),
                            [app] { app->openPage(std::make_unique<ReadinessTab>()); })};
    }
    o.top = true;
    empty_ = new EmptyState(colors_, std::move(o));
    empty_->setMaximumWidth(TaskBoardPage::kEmptyWidth);
    empty_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The empty state is itself the content here, so the next build discards it in the same way as
    // the scroll area.
    content_ = empty_;
  } else {
    scroll_ = bareScroll(this);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(true);
    setList(scroll_, list());
    restoreScroll(scroll_->verticalScrollBar(), scrolled);
    content_ = scroll_;
  }
  // Only the empty state is centred. The scroll area gets no alignment, since with one the layout
  // would hold it to its preferred width instead of filling the panel.
  layout_->addWidget(content_, 1, empty_ ? Qt::AlignHCenter : Qt::Alignment());
}
