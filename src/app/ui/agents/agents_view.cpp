#include "ui/agents/agents_view.h"

#include <QKeyEvent>
#include <QResizeEvent>
#include <QScrollArea>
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
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  }
  QWidget* view() const { return view_; }
  void set(QWidget* view) {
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
  if (!list_) return out;
  for (int i = 0; i < list_->count(); ++i)
    if (QWidget* w = list_->itemAt(i)->widget()) out.append(w);
  return out;
}

void AgentsView::clearTask() {
  cards_.clear();
  goal_ = nullptr;
  working_ = nullptr;
  failed_ = nullptr;
  scroll_ = nullptr;
  list_ = nullptr;
}

void AgentsView::rebuild() {
  scheduled_ = false;
  AgentEngine& engine = app_.agents();
  TaskBoard& board = app_.tasks();
  AgentTask* task = board.selected();
  const State state = task ? State::task : engine.detected && !engine.anyInstalled() ? State::setup : State::board;
  state_ = state;
  const std::optional<QString> taskId = task ? std::optional<QString>(task->id) : std::nullopt;
  auto slot = [this](int i) { return static_cast<Slot*>(column_->itemAt(i + 1)->widget()); };

  if (collapse_) collapse_->setVisible(collapseWanted(app_));

  // The views take their colours when they are made: a new scheme makes them again (the
  // composer, which holds what is being typed, stays).
  if (const TarnColors scheme = schemeOf(app_.colors()); builtScheme_ != scheme) {
    if (builtScheme_) {
      delete header_;
      buildHeader();
      builtBody_.reset();
      for (int i : {0, 4, 5}) slot(i)->set(nullptr);
      agentBar_ = strip_ = reviewBar_ = nullptr;
    }
    builtScheme_ = scheme;
  }

  const bool wantBar = state == State::board && !phone_;
  if (wantBar != bool(agentBar_)) {
    slot(0)->set(wantBar ? new AgentBar(app_) : nullptr);
    agentBar_ = slot(0)->view();
  }

  if (builtBody_ != state || builtTask_ != taskId) {
    builtBody_ = state;
    builtTask_ = taskId;
    clearTask();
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
      slot(3)->set(scroll_);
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

void AgentsView::buildTask(AgentTask&) {
  scroll_ = new QScrollArea;
  scroll_->setObjectName(QStringLiteral("agentConversation"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  auto* content = new QWidget;
  content->setAutoFillBackground(false);
  auto* outer = new QVBoxLayout(content);
  const int side = phone_ ? 14 : 12;
  outer->setContentsMargins(side, kGap, side, kGap);
  outer->setSpacing(0);
  // Anchored at the bottom: the entries sit under a stretch.
  outer->addStretch(1);
  list_ = new QVBoxLayout;
  list_->setSpacing(kGap);
  outer->addLayout(list_);
  scroll_->setWidget(content);
  stuckToBottom_ = true;
  QScrollBar* bar = scroll_->verticalScrollBar();
  connect(bar, &QScrollBar::rangeChanged, scroll_, [this, bar](int, int max) {
    if (stuckToBottom_) bar->setValue(max);
  });
  connect(bar, &QScrollBar::valueChanged, scroll_,
          [this, bar](int value) { stuckToBottom_ = value >= bar->maximum() - 4; });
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
  if (auto reply = std::dynamic_pointer_cast<AgentReply>(item)) return new Reply(app_, reply->text, fontSize);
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

QString AgentsView::signature(const AgentItemPtr& item) {
  if (auto r = std::dynamic_pointer_cast<AgentReply>(item)) return QString::number(r->text.size());
  if (auto c = std::dynamic_pointer_cast<AgentCommand>(item))
    return QString::number(c->output.size()) + u'/' + (c->exitCode ? QString::number(*c->exitCode) : QString());
  if (auto p = std::dynamic_pointer_cast<AgentPermission>(item))
    return p->allowed ? (*p->allowed ? QStringLiteral("yes") : QStringLiteral("no")) : QString();
  if (auto changes = std::dynamic_pointer_cast<AgentChangeSet>(item)) {
    // The files' decisions and drafts live in the engine and move without the item.
    QString out;
    for (const ProposedFilePtr& f : changes->files)
      out += QString::number(int(f->state)) + u':' + QString::number(qHash(f->base)) + u':' +
             QString::number(qHash(f->draft)) + (f->conflict ? u'!' : u'.') + (f->undo ? u'u' : u'-') + u';';
    return out;
  }
  return {};
}

void AgentsView::refreshConversation(AgentTask& task) {
  if (!list_) return;
  const TarnColors c = app_.colors();
  const double fontSize = phone_ ? 14.5 : 13.5;
  const QList<AgentItemPtr> items = task.session ? task.session->items : QList<AgentItemPtr>{};
  QList<QWidget*> order;

  // Nothing said yet: what the card will ask.
  if (items.isEmpty()) {
    if (!goal_ || goalText_ != task.goal) {
      delete goal_.data();
      goal_ = new Reply(app_, task.goal, fontSize);
      goalText_ = task.goal;
    }
    order.append(goal_);
  } else if (goal_) {
    delete goal_.data();
  }

  // An item's view stays while the item does. A reply takes its grown text in place (its
  // rendered blocks stay) and a question card follows the engine itself; the other cards are
  // drawn from their item as it was, so one is made again when what it shows changed.
  QHash<const AgentItem*, Kept> kept;
  for (const AgentItemPtr& item : items) {
    Kept k = cards_.value(item.get());
    const QString mark = signature(item);
    if (k.view && k.mark != mark) {
      if (auto* r = std::dynamic_pointer_cast<AgentReply>(item) ? qobject_cast<Reply*>(k.view.data()) : nullptr) {
        r->setText(std::static_pointer_cast<AgentReply>(item)->text);
      } else {
        delete k.view.data();
        k.view = nullptr;
      }
    }
    if (!k.view) k.view = itemView(item);
    k.mark = mark;
    kept.insert(item.get(), k);
    order.append(k.view);
  }
  for (auto it = cards_.begin(); it != cards_.end(); ++it)
    if (!kept.contains(it.key()) && it.value().view) delete it.value().view.data();
  cards_ = std::move(kept);

  const bool busy = task.session && task.session->busy;
  if (busy) {
    const QString status = task.session->status.isEmpty() ? QStringLiteral("Working") : task.session->status;
    if (!working_ || workingText_ != status) {
      delete working_.data();
      working_ = new Working(c, status);
      workingText_ = status;
    }
    order.append(working_);
  } else if (working_) {
    delete working_.data();
  }

  if (task.detail) {
    if (!failed_ || failedText_ != *task.detail) {
      delete failed_.data();
      failed_ = new FailedStart(app_, task.id);
      failedText_ = *task.detail;
    }
    order.append(failed_);
  } else if (failed_) {
    delete failed_.data();
  }

  // Lay the entries in order; only moved ones leave the layout.
  for (int i = 0; i < order.size(); ++i) {
    QLayoutItem* at = i < list_->count() ? list_->itemAt(i) : nullptr;
    if (at && at->widget() == order[i]) continue;
    list_->removeWidget(order[i]);
    list_->insertWidget(i, order[i]);
  }
}

void AgentsView::placePicker() {
  if (!picker_) return;
  const int top = phone_ ? 60 : 82;
  const int w = std::max(0, width() - 20);
  // Its notes wrap: the height it needs follows the width it gets.
  const int wanted = picker_->hasHeightForWidth() ? picker_->heightForWidth(w) : picker_->sizeHint().height();
  const int h = std::min(wanted, std::max(0, height() - top - 10));
  picker_->setGeometry(10, top, w, h);
  picker_->raise();
}

void AgentsView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placePicker();
}

void AgentsView::keyPressEvent(QKeyEvent* event) {
  // The working row says "esc to stop".
  if (event->key() == Qt::Key_Escape) {
    AgentTask* task = app_.tasks().selected();
    if (task && task->session && task->session->busy) {
      asynckit::detach(app_.agents().cancel(task->session.get()), QStringLiteral("agents"));
      event->accept();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}
