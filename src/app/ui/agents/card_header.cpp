/*
 * Builds the bar above a selected task's conversation and the menu rows that act on a task.
 * CardHeader makes its widgets once, then rewrites title, subtitle and undo button each time the
 * task board or the agent engine notifies, looking the task up by id every time. The menus are put
 * together from the task's state when asked for, and their actions run later, so they carry a
 * guarded AppState pointer and a shared task instead of references. Whether the checkpoint
 * timeline is open lives outside the widget, in a static map keyed by AppState, because the header
 * itself is replaced often.
 */
#include "ui/agents/card_header.h"

#include <QHBoxLayout>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "agents/cli_driver.h"
#include "agents/engine.h"
#include "agents/second_opinion.h"
#include "agents/tasks.h"
#include "ui/agents/agent_parts.h"
#include "ui/agents/conversation_cards.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_paint.h"
#include "workbench/app_state.h"

namespace {

QFont ui(double px, int weight) { return kitdraw::font(QStringLiteral("NunitoSans"), px, weight); }

// One row ties a column to its title and to the glyph that cardGlyph gets as a name and a code
// point. The order of the rows in kColumns is also the order of the "Move to" entries.
struct ColumnLook {
  TaskColumn column;
  const char* title;
  const char* icon;
  char32_t codePoint;
};
const ColumnLook kColumns[] = {
    {TaskColumn::todo, "To do", "radio_button_unchecked", 0xE836},
    {TaskColumn::working, "Working", "autorenew", 0xE863},
    {TaskColumn::review, "Needs review", "visibility", 0xE8F4},
    {TaskColumn::done, "Done", "check_circle_outline", 0xE92D},
};

// The board renews the header whenever a model notifies; the open timeline is remembered per
// window for the card it was opened on, so it stays open across those rebuilds and starts
// closed for every other card.
QHash<const AppState*, QString>& openTimelines() {
  static QHash<const AppState*, QString> open;
  return open;
}

// The agent id is captured by value, since the menu calls the builder after the loop that made the
// entry has ended.
MenuViewBuilder markOf(const QString& agentId, bool dark) {
  return [agentId, dark](QWidget* parent) -> QWidget* { return new AgentMarkView(agentId, dark, 14, parent); };
}

}  // namespace

// Takes the column as an int and compares it with the enum's value; a number that matches no row
// gives an empty string.
QString CardHeader::columnTitle(int column) {
  for (const ColumnLook& c : kColumns)
    if (int(c.column) == column) return QString::fromLatin1(c.title);
  return {};
}

// Joins column, place and usage with middle dots: a working task in a worktree with 0 tokens reads
// "Working · in a worktree", and the token part joins from 1 token on.
QString CardHeader::subtitleOf(const AgentTask& task) {
  QString out = columnTitle(int(task.column)) + QStringLiteral(" \u00B7 ") +
                (task.place == TaskPlace::worktree ? QStringLiteral("in a worktree") : QStringLiteral("live in your files"));
  if (task.tokens >= 1) out += QStringLiteral(" \u00B7 ") + tokensLabel(task.tokens);
  return out;
}

// Rows that bring a second agent to the task. The result is empty for a task that is itself a
// review, for a rejected one, and when no agent other than the task's own exists; otherwise it
// starts with a divider, so the caller can append it as it is.
std::vector<MenuEntry> secondOpinionEntries(AppState& state, AgentTask& task) {
  std::vector<MenuEntry> out;
  if (SecondOpinion::isReview(task) || task.rejectedAt) return out;
  AgentEngine& engine = state.agents();
  QList<std::shared_ptr<AgentInfo>> others;
  for (const auto& a : engine.agents())
    if (a->id != task.agent) others << a;
  if (others.isEmpty()) return out;
  out.push_back(MenuEntry::divider());
  TaskBoard& board = state.tasks();
  // The actions outlive this call, so they hold the shared pointer from the board, not the
  // reference passed in.
  std::shared_ptr<AgentTask> card = board.keep(task);
  QPointer<AppState> model(&state);
  const bool dark = state.colors().dark();
  // A finished task needs changed files to be reviewed: done with filesChanged 0 gets no review
  // rows, done with 3 gets one per other agent. In the review column the count does not matter.
  if (task.column == TaskColumn::review || (task.column == TaskColumn::done && task.filesChanged > 0)) {
    for (const auto& a : others) {
      MenuEntry e;
      e.label = QStringLiteral("Ask ") + a->name + QStringLiteral(" to review");
      e.mark = markOf(a->id, dark);
      const QString id = a->id;
      e.action = [model, card, id] {
        if (!model || !card) return;
        // The lambda captures nothing and takes its values as parameters on purpose. Parameters
        // are copied into the coroutine's frame, while captures would stay in the local closure,
        // which is gone once the action returns and the coroutine is still suspended.
        auto ask = [](QPointer<AppState> model, std::shared_ptr<AgentTask> card, QString id) -> QCoro::Task<void> {
          AgentTask* review = co_await model->second().askReview(*card, id);
          // The window may have closed during the wait, so the guarded pointer is tested again
          // before the new review is selected.
          if (model && review) model->tasks().select(*review);
        };
        runAction(*model, ask(model, card, id), QStringLiteral("asking for a review"));
      };
      out.push_back(std::move(e));
    }
  }
  SecondOpinion& second = state.second();
  // A race is offered while the task is not done, is not part of a race already and has no rival.
  // A task in review can therefore show both the review rows and the race rows.
  if (!SecondOpinion::isRace(task) && !second.rivalOf(task) && task.column != TaskColumn::done) {
    for (const auto& a : others) {
      MenuEntry e;
      e.label = QStringLiteral("Race ") + a->name + QStringLiteral(" on this task");
      e.mark = markOf(a->id, dark);
      const QString id = a->id;
      e.action = [model, card, id] {
        if (!model || !card) return;
        // startRace is a plain call, not a coroutine handed to runAction, so its exception is
        // caught here and shown as a toast; otherwise it would escape into Qt's event handling.
        try {
          model->second().startRace(*card, id);
        } catch (const std::exception& ex) {
          model->toast(failureText(QString::fromUtf8(ex.what())));
        }
      };
      out.push_back(std::move(e));
    }
  }
  return out;
}

// Builds the menu from the task as it is now: start, terminal, second opinion, moves, delete. Each
// action checks its pointers again when chosen, because the menu may stay open while the state
// changes.
std::vector<MenuEntry> taskMenu(AppState& state, AgentTask& task) {
  std::vector<MenuEntry> out;
  TaskBoard& board = state.tasks();
  std::shared_ptr<AgentTask> card = board.keep(task);
  QPointer<AppState> model(&state);
  if (task.column == TaskColumn::todo) {
    MenuEntry e;
    e.label = QStringLiteral("Start");
    e.icon = cardGlyph("play_arrow", 0xE037);
    e.action = [model, card] {
      if (model && card) runAction(*model, model->tasks().start(*card), QStringLiteral("starting a task card"));
    };
    out.push_back(std::move(e));
  }
  // Only a session driven by a CliDriver has a terminal to reveal; the cast gives null for other
  // drivers and the row is left out.
  if (task.session && dynamic_cast<CliDriver*>(task.session->driver.get())) {
    MenuEntry e;
    e.label = QStringLiteral("Show ") + state.agents().agent(task.agent)->name + QStringLiteral("'s terminal");
    e.icon = cardGlyph("terminal", 0xEB8E);
    // Held weakly so that an open menu does not keep a finished session alive. The driver is cast
    // again on click, from the session as it is then.
    std::weak_ptr<AgentSession> session = task.session;
    e.action = [session] {
      if (auto s = session.lock())
        if (auto* cli = dynamic_cast<CliDriver*>(s->driver.get())) cli->reveal();
    };
    out.push_back(std::move(e));
  }
  for (MenuEntry& e : secondOpinionEntries(state, task)) out.push_back(std::move(e));
  out.push_back(MenuEntry::divider());
  for (const ColumnLook& c : kColumns) {
    // The task's own column is skipped, so a task in review is offered To do, Working and Done.
    if (c.column == task.column) continue;
    MenuEntry e;
    e.label = QStringLiteral("Move to ") + QString::fromLatin1(c.title);
    e.icon = cardGlyph(c.icon, c.codePoint);
    const TaskColumn column = c.column;
    e.action = [model, card, column] {
      if (model && card) model->tasks().move(*card, column);
    };
    out.push_back(std::move(e));
  }
  out.push_back(MenuEntry::divider());
  MenuEntry remove;
  remove.label = QStringLiteral("Delete task");
  remove.icon = cardGlyph("delete_outline", 0xE92E);
  remove.danger = true;
  remove.action = [model, card] {
    if (model && card) runAction(*model, model->tasks().remove(*card), QStringLiteral("deleting a task card"));
  };
  out.push_back(std::move(remove));
  return out;
}

// ---- header

CardHeader::CardHeader(AppState& app, QString taskId, std::function<QWidget*(QWidget* parent)> timeline,
                       QWidget* parent)
    : QWidget(parent), app_(app), taskId_(std::move(taskId)), makeTimeline_(std::move(timeline)) {
  auto& open = openTimelines();
  // A timeline remembered for another card is forgotten as soon as this header appears, so going
  // back to that card starts closed.
  if (open.contains(&app_) && open.value(&app_) != taskId_) open.remove(&app_);
  // Must come before the rest: refresh and setTimelineOpen use the labels, buttons and layout made
  // here without checking them.
  build();
  connect(&app_.tasks(), &Notifier::changed, this, &CardHeader::refresh);
  connect(&app_.agents(), &Notifier::changed, this, &CardHeader::refresh);
  // The contains test matters because value gives an empty string for a missing key, which would
  // equal an empty task id.
  if (open.value(&app_) == taskId_ && open.contains(&app_)) setTimelineOpen(true);
}

// Looked up on each call and not stored, since the task can leave the board while the header still
// stands; callers have to handle null.
AgentTask* CardHeader::task() const { return app_.tasks().byId(taskId_); }

void CardHeader::build() {
  const TarnColors colors = app_.colors();
  auto* column = new QVBoxLayout(this);
  // The bottom margin of 1 keeps the row clear of the line that paintEvent draws.
  column->setContentsMargins(0, 0, 0, 1);
  column->setSpacing(0);
  auto* rowBox = new QWidget(this);
  auto* row = new QHBoxLayout(rowBox);
  row->setContentsMargins(4, 6, 6, 6);
  row->setSpacing(6);
  QPointer<AppState> model(&app_);
  back_ = new TarnIconButton({.icon = cardGlyph("arrow_back", 0xE5C4),
                              .tooltip = QStringLiteral("All tasks"),
                              .onPressed =
                                  [model] {
                                    if (model) model->tasks().select(nullptr);
                                  },
                              .color = colors.subtext(),
                              .size = 17,
                              .colors = colors},
                             rowBox);
  back_->setToolTip(QStringLiteral("All tasks"));
  row->addWidget(back_);
  AgentTask* t = task();
  row->addWidget(new AgentMarkView(t ? t->agent : QString(), colors.dark(), 14, rowBox));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(0);
  title_ = new ElidedText(t ? t->title : QString(), ui(13, QFont::Bold), colors.text(), rowBox);
  title_->setObjectName(QStringLiteral("taskTitle"));
  subtitle_ = new ElidedText(t ? subtitleOf(*t) : QString(), ui(11.5, QFont::Normal), colors.muted(), rowBox);
  subtitle_->setObjectName(QStringLiteral("taskSubtitle"));
  texts->addWidget(title_);
  texts->addWidget(subtitle_);
  row->addLayout(texts, 1);
  // Made without a handler; the refresh at the end of build supplies it and decides whether the
  // button shows.
  undo_ = new TarnIconButton({.icon = cardGlyph("undo", 0xE166), .tooltip = QStringLiteral("Undo the last turn"),
                              .color = colors.subtext(), .size = 17, .colors = colors},
                             rowBox);
  undo_->setToolTip(QStringLiteral("Undo the last turn"));
  row->addWidget(undo_);
  history_ = new TarnIconButton({.icon = cardGlyph("history", 0xE889), .tooltip = QStringLiteral("Checkpoints"),
                                 .onPressed = [this] { setTimelineOpen(!open_); },
                                 .color = colors.subtext(), .size = 17, .colors = colors},
                                rowBox);
  history_->setToolTip(QStringLiteral("Checkpoints"));
  row->addWidget(history_);
  more_ = new TarnIconButton({.icon = cardGlyph("more_horiz", 0xE5D3),
                              .tooltip = QStringLiteral("More"),
                              .onPressed =
                                  [this] {
                                    // The menu is built on the click, so it reflects the task's
                                    // column and session at that moment.
                                    if (AgentTask* t = task())
                                      showTarnMenuBelow(more_, taskMenu(app_, *t), app_.colors(), 4, true);
                                  },
                              .color = colors.subtext(),
                              .size = 17,
                              .colors = colors},
                             rowBox);
  more_->setToolTip(QStringLiteral("More"));
  row->addWidget(more_);
  column->addWidget(rowBox);
  refresh();
}

// Runs on every board or engine notification. If the task is gone, the last texts stay until the
// header is replaced.
void CardHeader::refresh() {
  AgentTask* t = task();
  if (!t) return;
  title_->setText(shownText(t->title));
  title_->update();
  subtitle_->setText(subtitleOf(*t));
  subtitle_->update();
  const TarnColors colors = app_.colors();
  undo_->setVisible(!t->checkpoints.isEmpty());
  const bool busy = t->session && t->session->busy;
  std::shared_ptr<AgentTask> card = app_.tasks().keep(*t);
  QPointer<AppState> model(&app_);
  // Stays empty while the session is busy, so a turn in progress cannot be undone from here; the
  // notification after it ends brings the handler back.
  std::function<void()> undo = nullptr;
  if (!busy)
    undo = [model, card] {
      if (model && card) runAction(*model, model->tasks().undoTurn(*card), QStringLiteral("undoing the last turn"));
    };
  undo_->setParams({.icon = cardGlyph("undo", 0xE166), .tooltip = QStringLiteral("Undo the last turn"),
                    .onPressed = std::move(undo), .color = colors.subtext(), .size = 17, .colors = colors});
}

void CardHeader::setTimelineOpen(bool open) {
  // Also keeps a second timeline from being built when it is already open.
  if (open == open_) return;
  open_ = open;
  const TarnColors colors = app_.colors();
  // setParams takes the whole set of parameters, so the handler and icon are passed again although
  // only the colour differs.
  history_->setParams({.icon = cardGlyph("history", 0xE889), .tooltip = QStringLiteral("Checkpoints"),
                       .onPressed = [this] { setTimelineOpen(!open_); },
                       .color = open ? colors.accent() : colors.subtext(), .size = 17, .colors = colors});
  auto& memory = openTimelines();
  if (open) {
    memory.insert(&app_, taskId_);
    // Another card selected, or none: the next header of this one starts closed.
    static QHash<const AppState*, QMetaObject::Connection> watches;
    // One watch per window is enough. It belongs to the board, not to this header, so it outlives
    // the header and does not pile up as headers are rebuilt.
    if (!watches.contains(&app_)) {
      const AppState* key = &app_;
      TaskBoard* board = &app_.tasks();
      watches.insert(key, connect(board, &Notifier::changed, board, [key, board] {
        auto& memory = openTimelines();
        const AgentTask* selected = board->selected();
        if (memory.contains(key) && (!selected || selected->id != memory.value(key))) memory.remove(key);
      }));
      // Clears both maps when the board goes. The keys are raw addresses, and a later AppState at
      // the same address would otherwise inherit an open timeline and get no watch of its own.
      connect(board, &QObject::destroyed, [key] {
        watches.remove(key);
        openTimelines().remove(key);
      });
    }
    if (makeTimeline_) {
      timeline_ = makeTimeline_(this);
      // The cast holds because build installed a QVBoxLayout; the timeline lands below the button
      // row.
      if (timeline_) static_cast<QVBoxLayout*>(layout())->addWidget(timeline_);
    }
  } else {
    // Removes the entry only if it is this card's, leaving one that another header has set.
    if (memory.value(&app_) == taskId_) memory.remove(&app_);
    delete timeline_.data();
  }
}

void CardHeader::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const TarnColors colors = app_.colors();
  // Fills the lowest pixel row as a separator: at a height of 40 it covers y 39 to 40.
  p.fillRect(QRectF(0, height() - 1, width(), 1), QColor::fromRgba(colors.line()));
}

