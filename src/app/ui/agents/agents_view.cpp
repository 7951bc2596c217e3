/*
 * Builds the agent panel as a column: a header, then seven slots that each hold at most one view.
 * Changes in the models go through schedule() to rebuild(), which picks setup, board or task and
 * remakes only what no longer fits. For a task, refreshConversation() compares the session's items
 * with the stored entries and touches only rows that changed or moved. Conversations of tasks left
 * behind are parked with their entries, so buildTask() can bring them back.
 */
#include "ui/agents/agents_view.h"

#include <QKeyEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "agents/engine.h"
#include "agents/second_opinion.h"
#include "agents/tasks.h"
#include "agents/usage.h"
#include "asynckit/async.h"
#include "state/layout.h"
#include "ui/agents/agent_picker.h"
#include "ui/agents/agent_setup.h"
#include "ui/agents/card_header.h"
#include "ui/agents/card_review.h"
#include "ui/agents/change_card.h"
#include "ui/agents/agent_status.h"
#include "ui/agents/composer.h"
#include "ui/agents/composer_chips.h"
#include "ui/agents/custom_agent_dialog.h"
#include "ui/agents/task_card_tile.h"
#include "ui/agents/conversation_cards.h"
#include "ui/agents/question_card.h"
#include "ui/agents/reply.h"
#include "ui/agents/task_board_page.h"
#include "ui/agents/usage_page.h"
#include "ui/docks/sidebar.h"
#include "ui/kit/buttons.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/menus.h"
#include "workbench/app_state.h"
#include "workbench/editor_tab.h"

namespace {

MaterialGlyph glyph(const char* name, char32_t codePoint) { return MaterialGlyph{QString::fromLatin1(name), codePoint}; }

// One place in the column that holds at most one view.
class Slot : public QWidget {
 public:
  explicit Slot(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Maximum height keeps a slot from growing past what its view asks for, so spare height is
    // left to the body.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  }
  QWidget* view() const { return view_; }
  // Gives the view up without deleting it.
  QWidget* take() {
    QWidget* view = view_;
    if (view) {
      layout()->removeWidget(view);
      view->hide();
    }
    view_ = nullptr;
    setVisible(false);
    return view;
  }
  void set(QWidget* view) {
    // Without this check, setting the view already held would delete it and then add the dead
    // pointer.
    if (view_ == view) return;
    delete view_.data();
    view_ = view;
    if (view) layout()->addWidget(view);
    setVisible(view != nullptr);
  }

 private:
  QPointer<QWidget> view_;
};

constexpr int kGap = 10;

// A scheme without the sliders' steps, which the views paint with as they go.
TarnColors schemeOf(const TarnColors& c) { return c.copyWith({.frost = 1.0, .glow = 1.0, .roundness = 1.0}); }

}  // namespace

namespace {

// The panel's views borrow controls from each other's files: named once, here.
void joinViews() {
  static const bool joined = [] {
    AgentBar::setModeChipMaker([](AppState& app, QWidget* parent) -> QWidget* { return new ModeChip(app, parent); });
    Composer::setPlaceChip([](AppState& app, QWidget* parent) -> QWidget* { return new PlaceChip(app, parent); });
    SetupOther::setCustomAgentDialog([](QWidget* context, AppState& app) {
      asynckit::detach(showCustomAgentDialog(context, app), QStringLiteral("adding an agent"));
    });
    return true;
  }();
  (void)joined;
}

}  // namespace

AgentsView::AgentsView(AppState& app, bool phone, std::function<void()> hide, QWidget* parent)
    : QWidget(parent), app_(app), phone_(phone), hide_(std::move(hide)) {
  // Has to come before rebuild(), which creates the agent bar, composer and setup guide that use
  // these makers.
  joinViews();
  setObjectName(QStringLiteral("agentsView"));
  setFocusPolicy(Qt::ClickFocus);
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  buildHeader();
  // header, agent bar, card header, banner, body, strip, review bar, composer
  for (int i = 0; i < 7; ++i) {
    auto* slot = new Slot(this);
    slot->hide();
    column_->addWidget(slot, i == 3 ? 1 : 0);
  }
  // Item 0 is the header, so item 4 is slot 3, the body: the one slot allowed to take the spare
  // height.
  static_cast<Slot*>(column_->itemAt(4)->widget())->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);

  const auto later = [this] { schedule(); };
  connect(&app_.agents(), &Notifier::changed, this, later);
  connect(&app_.tasks(), &Notifier::changed, this, later);
  connect(&app_.second(), &Notifier::changed, this, later);
  connect(&app_.usage(), &Notifier::changed, this, later);
  // The layout decides the collapse button.
  connect(&app_, &Notifier::changed, this, [this] {
    if (collapse_) collapse_->setVisible(collapseWanted(app_));
    if (builtScheme_ != schemeOf(app_.colors())) schedule();
  });
  rebuild();
}

AgentsView::~AgentsView() = default;

void AgentsView::buildHeader() {
  const TarnColors c = app_.colors();
  if (phone_) {
    // The phone header sets neither tools_ nor collapse_, so code that uses them checks for null
    // first.
    header_ = new PhoneHeader(app_, hide_, this);
    column_->insertWidget(0, header_);
    return;
  }
  const auto icon = [&](MaterialGlyph g, const QString& tip, std::function<void()> act) {
    return new TarnIconButton(
        {.icon = g, .tooltip = tip, .onPressed = std::move(act), .color = c.textMuted(), .size = 18, .compact = true,
         .colors = c});
  };
  tools_ = icon(glyph("tune", 0xE429), QStringLiteral("Agent tools"), [this] { openTools(); });
  auto* board = icon(glyph("view_kanban_outlined", 0xEB7F), QStringLiteral("Open the task board"),
                     [this] { app_.openPage(std::make_unique<TaskBoardTab>()); });
  auto* fresh = icon(kit_glyph::add(), QStringLiteral("New task"), [this] { app_.tasks().select(nullptr); });
  collapse_ = icon(glyph("keyboard_double_arrow_right", 0xEAC9), QStringLiteral("Collapse to the agent icon"),
                   [this] { app_.toggleDock(DockSide::right, false); });
  collapse_->setVisible(collapseWanted(app_));
  header_ = new SidebarHeader(QStringLiteral("Agents"), c, {tools_, board, fresh, collapse_}, this);
  column_->insertWidget(0, header_);
}

// True only while the right dock is open and its root is one undivided group that holds the agents
// view. A dock split in two has another kind of root, so the cast below gives null and the button
// stays away.
bool AgentsView::collapseWanted(const AppState& app) {
  const auto& docks = app.layout.docks;
  if (!docks.contains(DockSide::right)) return false;
  const Dock& right = docks[DockSide::right];
  if (!right.open || !right.root) return false;
  const QList<PaneGroupPtr> groups = WorkbenchLayout::groupsIn(right.root);
  if (std::none_of(groups.begin(), groups.end(), [](const PaneGroupPtr& g) { return !g->items.isEmpty(); }))
    return false;
  if (!app.layout.groupOf(ViewIds::agents)) return false;
  const auto single = std::dynamic_pointer_cast<PaneGroup>(right.root);
  return single && single->items.contains(ViewIds::agents);
}

bool AgentsView::collapseShown() const { return collapse_ && !collapse_->isHidden(); }

// An entry with a null action is a divider, which openTools() relies on. The actions capture the
// app state and not the view, so they do not need the panel to be alive.
std::vector<std::pair<QString, std::function<void()>>> AgentsView::tools() const {
  AppState* app = &app_;
  return {
      {QStringLiteral("Project check"), [app] { app->openPage(std::make_unique<ReadinessTab>()); }},
      {QStringLiteral("Project map"), [app] { app->openPage(std::make_unique<ProjectMapTab>()); }},
      {QStringLiteral("Agent rules"), [app] { app->openPage(std::make_unique<AgentRulesTab>()); }},
      {QString(), nullptr},
      {QStringLiteral("Plans"), [app] { app->openPage(std::make_unique<PlansTab>()); }},
      {QStringLiteral("Prompts"), [app] { app->openPage(std::make_unique<PromptsTab>()); }},
      {QStringLiteral("Usage and limits"), [app] { app->openPage(std::make_unique<UsageTab>()); }},
  };
}

void AgentsView::openTools() {
  if (!tools_) return;
  std::vector<MenuEntry> entries;
  for (auto& [label, action] : tools()) {
    if (!action) {
      entries.push_back(MenuEntry::divider());
      continue;
    }
    entries.push_back({.label = label, .action = action});
  }
  const QPoint at = tools_->mapTo(tools_->window(), tools_->rect().bottomLeft() + QPoint(0, 1));
  showTarnContextMenu(tools_, at, std::move(entries), app_.colors());
}

void AgentsView::schedule() {
  if (scheduled_) return;
  scheduled_ = true;
  // The four models often notify in one turn: one build for all of them.
  QTimer::singleShot(0, this, [this] { rebuild(); });
}

QList<QWidget*> AgentsView::entries() const {
  QList<QWidget*> out;
  if (!conversation_) return out;
  for (qsizetype i = 0; i < conversation_->count(); ++i)
    if (QWidget* w = conversation_->viewAt(i)) out.append(w);
  return out;
}

// Forgets the list without deleting it: by then it has been parked or its slot has deleted it.
void AgentsView::clearTask() {
  conversation_ = nullptr;
  entries_.clear();
}

// Puts the shown list aside for its task, with the entries that say what its rows showed. It goes
// by builtTask_, so it must run while that still names the old task.
void AgentsView::parkConversation() {
  if (!conversation_ || !builtTask_) return;
  auto* body = static_cast<Slot*>(column_->itemAt(4)->widget());
  // Taken out of the slot first, or the slot's next set() would delete it along with the old body.
  if (body->view() == conversation_) body->take();
  conversation_->setParent(this);
  conversation_->hide();
  const QString id = *builtTask_;
  if (parked_.contains(id)) delete parked_.take(id).list;
  parked_.insert(id, Conversation{conversation_, std::move(entries_)});
  // Parking again moves the id to the end, so the front is the one parked longest ago and the
  // first to be deleted when more than kParked are held.
  parkedOrder_.removeAll(id);
  parkedOrder_.append(id);
  while (parkedOrder_.size() > kParked) delete parked_.take(parkedOrder_.takeFirst()).list;
  conversation_ = nullptr;
  entries_.clear();
}

void AgentsView::dropParked() {
  for (const Conversation& c : parked_) delete c.list;
  parked_.clear();
  parkedOrder_.clear();
}

void AgentsView::rebuild() {
  // Cleared first, so a change notified during the build schedules another one.
  scheduled_ = false;
  AgentEngine& engine = app_.agents();
  TaskBoard& board = app_.tasks();
  AgentTask* task = board.selected();
  // A selected task wins over everything. The guide needs a detection that found nothing
  // installed; until engine.detected is set, the board shows instead.
  const State state = task ? State::task : engine.detected && !engine.anyInstalled() ? State::setup : State::board;
  state_ = state;
  const std::optional<QString> taskId = task ? std::optional<QString>(task->id) : std::nullopt;
  auto slot = [this](int i) { return static_cast<Slot*>(column_->itemAt(i + 1)->widget()); };

  if (collapse_) collapse_->setVisible(collapseWanted(app_));

  // The views take their colours when they are made: a new scheme makes them again (the
  // composer, which holds what is being typed, stays).
  if (const TarnColors scheme = schemeOf(app_.colors()); builtScheme_ != scheme) {
    if (builtScheme_) {
      dropParked();
      slot(3)->set(nullptr);
      // The list died with its slot; with the pointer gone, parkConversation() finds nothing to
      // store below.
      clearTask();
      delete header_;
      buildHeader();
      // Forces the body branch below, though state and task may be the same; that branch also
      // renews the card header and the banner.
      builtBody_.reset();
      for (int i : {0, 4, 5}) slot(i)->set(nullptr);
      agentBar_ = strip_ = reviewBar_ = nullptr;
    }
    builtScheme_ = scheme;
  }

  const bool wantBar = state == State::board && !phone_;
  // Compares wanted with present, so an unchanged answer leaves the view and its state alone. The
  // strip, the review bar and the picker work the same way.
  if (wantBar != bool(agentBar_)) {
    slot(0)->set(wantBar ? new AgentBar(app_) : nullptr);
    agentBar_ = slot(0)->view();
  }

  if (builtBody_ != state || builtTask_ != taskId) {
    parkConversation();
    builtBody_ = state;
    builtTask_ = taskId;
    clearTask();
    // These views are made for one task id; left in place they would go on showing the former
    // task.
    slot(1)->set(nullptr);
    slot(2)->set(nullptr);
    slot(4)->set(nullptr);
    slot(5)->set(nullptr);
    if (state == State::setup) {
      slot(3)->set(new AgentSetup(app_));
    } else if (state == State::board) {
      slot(3)->set(new BoardPanel(app_));
    } else {
      AppState* app = &app_;
      const QString id = *taskId;
      // Keyed by the task: its timeline starts closed for each task.
      slot(1)->set(new CardHeader(app_, id, [app, id](QWidget* parent) -> QWidget* { return new Timeline(*app, id, parent); }));
      slot(2)->set(new LimitBanner(app_, id));
      buildTask(*task);
      slot(3)->set(conversation_);
      // A parked list was hidden explicitly, and a new parent does not undo that.
      conversation_->show();
    }
    cardHeader_ = slot(1)->view();
    banner_ = slot(2)->view();
    body_ = slot(3)->view();
  }
  if (task) {
    const bool wantStrip = task->column != TaskColumn::todo;
    if (wantStrip != bool(strip_)) {
      slot(4)->set(wantStrip ? new SecondOpinionStrip(app_, task->id) : nullptr);
      strip_ = slot(4)->view();
    }
    const bool wantReview = task->column == TaskColumn::review;
    if (wantReview != bool(reviewBar_)) {
      slot(5)->set(wantReview ? new CardReview(app_, task->id) : nullptr);
      reviewBar_ = slot(5)->view();
    }
    refreshConversation(*task);
  } else {
    strip_ = nullptr;
    reviewBar_ = nullptr;
  }

  // The composer keeps what is typed as long as it writes to the same task.
  const bool wantComposer = state != State::setup;
  if (!wantComposer) {
    slot(6)->set(nullptr);
    composerTask_.reset();
  } else if (!slot(6)->view() || composerTask_ != taskId) {
    composerTask_ = taskId;
    slot(6)->set(new Composer(app_, phone_, taskId));
  }
  composer_ = slot(6)->view();

  if (engine.pickerOpen() != bool(picker_)) {
    if (picker_) {
      delete picker_.data();
    } else {
      picker_ = new AgentPicker(app_, this);
      picker_->show();
    }
  }
  placePicker();
}

// A parked list comes back with its entries, so the refresh that follows remakes only the rows
// that changed meanwhile. A new list has no parent until the slot takes it in.
void AgentsView::buildTask(AgentTask& task) {
  if (parked_.contains(task.id)) {
    Conversation c = parked_.take(task.id);
    parkedOrder_.removeAll(task.id);
    conversation_ = c.list;
    entries_ = std::move(c.entries);
    return;
  }
  conversation_ = new ConversationList(phone_ ? 14 : 12, kGap);
  conversation_->setObjectName(QStringLiteral("agentConversation"));
}

QWidget* AgentsView::itemView(const AgentItemPtr& item) {
  const double fontSize = phone_ ? 14.5 : 13.5;
  const TarnColors c = app_.colors();
  if (auto turn = std::dynamic_pointer_cast<UserTurn>(item)) {
    std::function<void()> save;
    if (app_.fs) {
      AppState* app = &app_;
      const QString message = turn->message;
      save = [app, message, this] { saveAsTemplate(*app, message, this); };
    }
    return new UserBubble(turn, c, std::move(save));
  }
  if (auto reply = std::dynamic_pointer_cast<AgentReply>(item)) return new Reply(app_, reply->text, fontSize, nullptr, true);
  if (auto step = std::dynamic_pointer_cast<AgentStep>(item)) return new Step(step, c);
  if (auto command = std::dynamic_pointer_cast<AgentCommand>(item)) return new CommandCard(app_, command);
  if (auto permission = std::dynamic_pointer_cast<AgentPermission>(item)) return new PermissionCard(app_, permission);
  if (auto question = std::dynamic_pointer_cast<AgentQuestion>(item)) return new QuestionCard(app_, question);
  if (auto changes = std::dynamic_pointer_cast<AgentChangeSet>(item)) return new ChangeCard(app_, changes);
  if (auto handOff = std::dynamic_pointer_cast<AgentHandOff>(item)) return new HandOff(app_, handOff);
  auto* empty = new QWidget;
  empty->setObjectName(QStringLiteral("emptySlot"));
  empty->setFixedHeight(0);
  return empty;
}

// Tests the same types in the same order as itemView(). mark() and rowsFor() cast statically by
// this result, so a new item type has to be added here and in itemView().
AgentsView::Kind AgentsView::kindOf(const AgentItemPtr& item) {
  AgentItem* i = item.get();
  if (dynamic_cast<UserTurn*>(i)) return Kind::turn;
  if (dynamic_cast<AgentReply*>(i)) return Kind::reply;
  if (dynamic_cast<AgentStep*>(i)) return Kind::step;
  if (dynamic_cast<AgentCommand*>(i)) return Kind::command;
  if (dynamic_cast<AgentPermission*>(i)) return Kind::permission;
  if (dynamic_cast<AgentQuestion*>(i)) return Kind::question;
  if (dynamic_cast<AgentChangeSet*>(i)) return Kind::changes;
  if (dynamic_cast<AgentHandOff*>(i)) return Kind::handOff;
  return Kind::other;
}

bool AgentsView::mark(Entry& e) {
  // By the kind found once, without copying: every row is looked at on every change, so a
  // change costs its row and a glance at the others.
  const auto set = [&e](qint64 number) {
    if (e.number == number) return false;
    e.number = number;
    return true;
  };
  switch (e.kind) {
    case Kind::reply:
      return set(static_cast<AgentReply*>(e.item.get())->text.size());
    case Kind::step: {
      const auto* s = static_cast<AgentStep*>(e.item.get());
      // The entry holds the step's own string: while it is the same data, so is the text.
      const auto differs = [](const QString& a, const QString& b) { return a.constData() != b.constData() && a != b; };
      if (!differs(e.text, s->text) && !differs(e.aside, s->icon)) return false;
      e.text = s->text;
      e.aside = s->icon;
      return true;
    }
    case Kind::command: {
      const auto* c = static_cast<AgentCommand*>(e.item.get());
      // One number for both parts: size 3 without an exit code gives 3072, exit code 0 makes it
      // 3073 and exit code 1 makes it 3074. The added 1 tells code 0 from no code yet.
      return set(c->output.size() * 1024 + (c->exitCode ? 1 + (*c->exitCode & 1023) : 0));
    }
    case Kind::permission: {
      const auto* p = static_cast<AgentPermission*>(e.item.get());
      // 0 is undecided, 1 refused, 2 allowed.
      return set(p->allowed ? (*p->allowed ? 2 : 1) : 0);
    }
    case Kind::changes: {
      // The files' decisions and drafts live in the engine and move without the item.
      QString out;
      // One short record per file, ending in ".-;" with neither conflict nor undo. For this kind
      // e.text holds the joined records and is not shown.
      for (const ProposedFilePtr& f : static_cast<AgentChangeSet*>(e.item.get())->files)
        out += QString::number(int(f->state)) + u':' + QString::number(qHash(f->base)) + u':' +
               QString::number(qHash(f->draft)) + (f->conflict ? u'!' : u'.') + (f->undo ? u'u' : u'-') + u';';
      if (out == e.text) return false;
      e.text = out;
      return true;
    }
    default:
      return false;
  }
}

namespace {

// A reply's height before its view is measured: rows of about 45 characters.
double replyGuess(qsizetype chars) { return 22 * std::max<qsizetype>(1, chars / 45) + 8; }

}  // namespace

// Describes the entries from the given index on for the list. The first switch chooses what makes
// the view and sets the guess for the three rows without an item; the second sets the guess for
// the item kinds.
QList<ConversationList::Row> AgentsView::rowsFor(QList<Entry>& entries, qsizetype from) {
  QList<ConversationList::Row> rows;
  rows.reserve(entries.size() - from);
  const double fontSize = phone_ ? 14.5 : 13.5;
  AgentTask* task = app_.tasks().selected();
  const auto replyShown = [](QWidget* view, double top, double bottom) {
    auto* r = qobject_cast<Reply*>(view);
    return r ? r->showSpan(top, bottom) : 0.0;
  };
  for (qsizetype i = from; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    ConversationList::Row row;
    row.key = e.key;
    // The maker may run long after this call; its copy of the shared pointer keeps the item alive,
    // and the view reads the item as it is then.
    const AgentItemPtr item = e.item;
    switch (e.kind) {
      case Kind::goal: {
        const QString goal = e.text;
        row.make = [this, goal, fontSize] { return new Reply(app_, goal, fontSize, nullptr, true); };
        // A goal of 100 characters counts as 100 / 45 = 2 rows, so 22 * 2 + 8 = 52; an empty one
        // still counts as one row, 30.
        row.guess = replyGuess(goal.size());
        row.keep = true;
        row.placed = replyShown;
        break;
      }
      case Kind::working: {
        const QString status = e.text;
        row.make = [this, status] { return new Working(app_.colors(), status); };
        row.guess = 18;
        break;
      }
      case Kind::failed: {
        const QString id = task ? task->id : QString();
        row.make = [this, id] { return new FailedStart(app_, id); };
        row.guess = 80;
        break;
      }
      default:
        row.make = [this, item] { return itemView(item); };
        break;
    }
    switch (e.kind) {
      case Kind::reply:
        row.guess = replyGuess(static_cast<AgentReply*>(item.get())->text.size());
        row.keep = true;
        row.placed = replyShown;
        break;
      case Kind::turn:
        row.guess = 60;
        break;
      case Kind::step:
        row.guess = 18;
        break;
      case Kind::command: {
        const auto* c = static_cast<AgentCommand*>(item.get());
        // Without an exit code the output is left out of the guess, which is then 32; with one and
        // an output of size 5 it is 32 + 16 + 90 = 138.
        row.guess = 32 + (c->exitCode ? 16 + 18 * c->output.size() : 0);
        break;
      }
      case Kind::permission:
        row.guess = 140;
        break;
      case Kind::question:
      case Kind::changes:
        row.guess = 160;
        row.keep = true;
        break;
      case Kind::handOff:
        row.guess = 60;
        break;
      case Kind::other:
        row.guess = 0;
        break;
      default:
        break;
    }
    rows.append(std::move(row));
  }
  return rows;
}

// Brings the stored entries and the list's rows in line with the session in two passes: rows whose
// keys still match from the top are updated in place, and everything from the first mismatch is
// replaced.
void AgentsView::refreshConversation(AgentTask& task) {
  if (!conversation_) return;
  const QList<AgentItemPtr> items = task.session ? task.session->items : QList<AgentItemPtr>{};
  const bool busy = task.session && task.session->busy;

  // The rows wanted: the goal while nothing is said yet, the items, the working and failed-start
  // rows. Their keys are the items' addresses; the three others have small numbers of their own.
  constexpr quintptr goalKey = 1, workingKey = 2, failedKey = 3;
  const qsizetype n = (items.isEmpty() ? 1 : items.size()) + (busy ? 1 : 0) + (task.detail ? 1 : 0);
  // With no items, a busy session and a detail, row 0 is the goal, row 1 is working and row 2 the
  // failed start. With three items, row 3 is working if busy, else the failed start.
  const auto keyAt = [&](qsizetype i) -> quintptr {
    if (items.isEmpty() && i == 0) return goalKey;
    const qsizetype at = items.isEmpty() ? i - 1 : i;
    if (at < items.size()) return quintptr(items[at].get());
    return at == items.size() && busy ? workingKey : failedKey;
  };
  // Fills an entry for row i; true when what its view shows changed.
  const auto fill = [&](Entry& e, qsizetype i) {
    e.key = keyAt(i);
    const auto text = [&e](const QString& t) {
      if (e.text == t) return false;
      e.text = t;
      return true;
    };
    if (e.key == goalKey) {
      e.kind = Kind::goal;
      return text(task.goal);
    }
    if (e.key == workingKey) {
      e.kind = Kind::working;
      return text(task.session->status.isEmpty() ? QStringLiteral("Working") : task.session->status);
    }
    if (e.key == failedKey) {
      e.kind = Kind::failed;
      return text(*task.detail);
    }
    // The entry's shared pointer keeps the item alive, so its address, which is the key, cannot
    // pass to another item while the entry exists.
    if (!e.item) {
      e.item = items[items.isEmpty() ? i - 1 : i];
      e.kind = kindOf(e.item);
    }
    return mark(e);
  };
  const auto update = [&](qsizetype i) {
    const Entry& e = entries_[i];
    if (e.kind == Kind::reply) {
      // A row without a view needs nothing: its maker reads the reply's text when it runs.
      if (auto* r = qobject_cast<Reply*>(conversation_->viewAt(i)))
        r->setText(static_cast<AgentReply*>(e.item.get())->text);
      return;
    }
    QList<Entry> one{e};
    conversation_->remake(i, rowsFor(one, 0).front().make);
  };

  // The rows that stay in place: each is checked against what its view showed, and only a row
  // whose entry changed is made again. A reply takes its grown text in place (its rendered
  // blocks stay) and a question card follows the engine itself.
  qsizetype same = 0;
  for (; same < std::min(n, entries_.size()); ++same) {
    if (entries_[same].key != keyAt(same)) break;
    if (fill(entries_[same], same)) update(same);
  }
  // Both lengths must match: rows dropped from the end leave same equal to n but short of the old
  // entries.
  if (same == n && same == entries_.size()) return;

  // From the first row that moved on: kept rows find their views again by key.
  QHash<quintptr, Entry> old;
  for (qsizetype i = same; i < entries_.size(); ++i) old.insert(entries_[i].key, entries_[i]);
  entries_.resize(same);
  QList<qsizetype> changed;
  for (qsizetype i = same; i < n; ++i) {
    Entry e = old.take(keyAt(i));
    // An unknown key yields a default entry whose key is 0, and this has to be read before fill()
    // writes the new key.
    const bool known = e.key != 0;
    // fill() stands first because it must run for new entries too; with the test turned round they
    // would stay empty.
    if (fill(e, i) && known) changed.append(i);
    entries_.append(std::move(e));
  }
  // Suppose there are two items and the working row, and a third item arrives: rows 0 and 1 stay,
  // row 2 is new, and the working row moves to 3. update() goes by the new row numbers, so the
  // list has to be replaced first.
  conversation_->replaceFrom(same, rowsFor(entries_, same));
  for (qsizetype i : changed) update(i);
}

void AgentsView::placePicker() {
  if (!picker_) return;
  const int top = phone_ ? 60 : 82;
  const int w = std::max(0, width() - 20);
  // Its notes wrap: the height it needs follows the width it gets.
  const int wanted = picker_->hasHeightForWidth() ? picker_->heightForWidth(w) : picker_->sizeHint().height();
  // Off the phone, a panel 400 high gives the picker at most 400 - 82 - 10 = 308; a panel too low
  // for it gives 0, not a negative height.
  const int h = std::min(wanted, std::max(0, height() - top - 10));
  picker_->setGeometry(10, top, w, h);
  // The picker lies outside the column's layout, over views that may have been created after it,
  // so it is lifted each time.
  picker_->raise();
}

void AgentsView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placePicker();
}

void AgentsView::keyPressEvent(QKeyEvent* event) {
  // The working row says "esc to stop".
  if (event->key() == Qt::Key_Escape) {
    // Escape is used up only while a turn runs; otherwise it goes on to the base class.
    AgentTask* task = app_.tasks().selected();
    if (task && task->session && task->session->busy) {
      asynckit::detach(app_.agents().cancel(task->session.get()), QStringLiteral("agents"));
      event->accept();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}
