/*
 * Builds the page where a goal becomes a plan and the project's plans are listed as cards. Changes
 * in the plans, the tasks or the app all go to schedule(), which folds a burst of them into one
 * queued refresh(). That pass compares string keys with those of the last one, so the frame, the
 * choices and the plan list are each rebuilt only when their own key changed. draft() takes the
 * other direction: it reads the chosen playbook and the goal, waits for the project's check
 * commands, then has the plans make a task card and starts it.
 */
#include "ui/agents/plans_page.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "agents/engine.h"
#include "agents/tasks.h"
#include "asynckit/async.h"
#include "ui/agents/agent_parts.h"
#include "ui/agents/plan_cards.h"
#include "ui/kit/buttons.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/kit_paint.h"
#include "workbench/app_state.h"
#include "workspace/fs.h"

namespace {

// A style sheet colour with its alpha as a fraction of 1: 0x24FFFFFF has alpha 36, so it gives
// rgba(255,255,255, about 0.14).
QString css(QRgb c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c)).arg(qAlpha(c) / 255.0);
}

// The goal field: one line, Enter drafts.
class GoalField : public QLineEdit {
 public:
  GoalField(const TarnColors& colors, std::function<void()> submit) : submit_(std::move(submit)) {
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setFont(kitdraw::uiFont(13.5));
    setMinimumHeight(34);
    // Both colours are ARGB with a low alpha, so the field tints what lies behind it: 0x14 is 20
    // of 255, about 8% white on a dark scheme.
    const QRgb fill = colors.dark() ? 0x14FFFFFF : 0x0F1E2227;
    const QRgb border = colors.dark() ? 0x24FFFFFF : 0x261E2227;
    // Each arg() call fills the lowest markers still open, so the order of the calls matters:
    // three colours for %1 to %3, the radius for %4, then the selection and focus colours for %5
    // and %6.
    setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: %4px;"
                                 " padding: 0 10px; selection-background-color: %5; }"
                                 "QLineEdit:focus { border: 1px solid %6; }")
                      .arg(css(fill), css(colors.text()), css(border))
                      .arg(colors.controlRadius(10))
                      .arg(css(withAlpha(colors.accent(), 0.35)), css(withAlpha(colors.accent(), 0.7))));
  }

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    // Covers the main key and the keypad's. Returning here keeps the key from QLineEdit, so the
    // field emits no returnPressed for it.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
      submit_();
      return;
    }
    QLineEdit::keyPressEvent(e);
  }

 private:
  std::function<void()> submit_;
};

QLabel* styled(const QString& text, const QFont& font, QRgb color) {
  QLabel* label = plainLabel(text);
  label->setFont(font);
  QPalette pal = label->palette();
  // fromRgba keeps the alpha of the colour; the QColor constructor taking a QRgb would make it
  // opaque.
  pal.setColor(QPalette::WindowText, QColor::fromRgba(color));
  label->setPalette(pal);
  return label;
}

// Joins what marks a scheme as changed for this page. A dark scheme with accent 0xFF3366CC, text
// 0xFFFFFFFF and a radius of 14 gives "1:ff3366cc:ffffffff:14".
QString colorKey(const TarnColors& c) {
  return QString::number(c.dark()) + u':' + QString::number(c.accent(), 16) + u':' + QString::number(c.text(), 16) +
         u':' + QString::number(c.controlRadius(14));
}

// Everything a plan card shows, so that a notify that changes none of it builds nothing.
QString plansKey(const Plans& plans) {
  QString key;
  for (const MigrationPlan& plan : plans.plans()) {
    // Control characters part the fields (1f), the steps (1e) and the plans (1d), so neighbouring
    // values can't run together into the key of another state. A plan without a next step counts
    // as -1, which no step index uses.
    key += plan.path + u'\x1f' + plan.text + u'\x1f' + (plans.running().contains(plan.path) ? u'r' : u'-') +
           plans.pausedBecause(plan).value_or(QString()) + u'\x1f' +
           QString::number(plans.nextStep(plan).value_or(-1));
    for (int i = 0; i < plan.steps.size(); ++i) {
      key += u'\x1e' + QString::number(int(plans.stateOf(plan, i)));
      if (const AgentTask* card = plans.cardFor(plan, i)) {
        key += card->id + card->agent + (card->rejectedAt ? u'x' : u'-');
        // The badge's detail is part of the key, so a check that fails again with other output
        // still redraws the card though its state is the same.
        if (const TaskBadge* b = card->badges.find(QStringLiteral("done check")))
          key += QString::number(int(b->state)) + b->detail;
      }
    }
    key += u'\x1d';
  }
  return key;
}

}  // namespace

const QList<Playbook>& playbooks() {
  // Built once and kept until the program ends, so selected() can hand out references into it. The
  // ids are used elsewhere: "typescript" is the page's first selection and draft() tests for
  // "goal".
  static const QList<Playbook> list{
      {QStringLiteral("typescript"), QStringLiteral("JavaScript to TypeScript"),
       QStringLiteral("Which folder? (empty for the whole project)"),
       QStringLiteral("Move JavaScript to TypeScript gradually: add a tsconfig with allowJs first, rename files a "
                      "folder at a time starting with the leaves (files nothing else imports), type them, fix the "
                      "errors, and remove allowJs last. Each step's check is the type checker (for example `npx tsc "
                      "--noEmit`) or the build.")},
      {QStringLiteral("upgrade"), QStringLiteral("Upgrade a framework or library"),
       QStringLiteral("What, and to which version? (e.g. React 19)"),
       QStringLiteral("Upgrade one dependency to a new major version: read its migration guide and changelog first, "
                      "bump the version, then fix breaking changes one area at a time, replacing deprecated APIs "
                      "before removing compatibility shims. Each step's check is the build or the tests.")},
      {QStringLiteral("swap"), QStringLiteral("Swap one library for another"),
       QStringLiteral("From which, to which? (e.g. moment to date-fns)"),
       QStringLiteral("Replace one library with another: add the new one beside the old, move callers over a folder "
                      "at a time, and remove the old one last. Each step's check proves the old library is gone from "
                      "what that step touched (for example a grep that finds nothing) and the tests pass.")},
      {QStringLiteral("goal"), QStringLiteral("Something else"), QStringLiteral("Describe the goal"),
       QStringLiteral("Break the goal into small steps an agent can finish in one sitting, ordered so the project "
                      "builds and its tests pass after every step.")},
  };
  return list;
}

// ---- AgentPageColumn

AgentPageColumn::AgentPageColumn(const TarnColors& colors, const QString& title, const QString& sentence,
                                 QWidget* titleEnd, QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(28, 24, 28, 32);
  column->setSpacing(0);
  auto* head = new QHBoxLayout;
  head->setSpacing(12);
  head->addWidget(styled(title, kitdraw::uiFont(26, 800), colors.text()), 1);
  if (titleEnd) head->addWidget(titleEnd, 0, Qt::AlignVCenter);
  column->addLayout(head);
  column->addSpacing(6);
  sentence_ = styled(sentence, kitdraw::uiFont(13.5), colors.subtext());
  sentence_->setWordWrap(true);
  column->addWidget(sentence_);
  column->addSpacing(18);
  // Filled by the page after construction. The stretch added below it stays last, so a short page
  // keeps its content at the top.
  body_ = new QVBoxLayout;
  body_->setContentsMargins(0, 0, 0, 0);
  body_->setSpacing(14);
  column->addLayout(body_);
  column->addStretch(1);
}

QScrollArea* AgentPageColumn::scrolling(QWidget* column) {
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(column);
  scroll->viewport()->setAutoFillBackground(false);
  // Has to follow setWidget(), which turns the column's background filling on.
  column->setAutoFillBackground(false);
  return scroll;
}

// ---- PlansPage

PlansPage::PlansPage(AppState& app, QWidget* parent) : QWidget(parent), app_(app) {
  outer_ = new QVBoxLayout(this);
  outer_->setContentsMargins(0, 0, 0, 0);
  // Plans and cards in the project as it is now; a reload is not waited for.
  Plans& plans = app_.plans();
  // Runs on its own while the refresh() below draws the plans known so far; a later change signal
  // brings the page up to date.
  if (app_.fs) asynckit::detach(plans.load(), QStringLiteral("loading the plans"));
  connect(&plans, &Notifier::changed, this, &PlansPage::schedule);
  connect(&app_.tasks(), &Notifier::changed, this, &PlansPage::schedule);
  // The workspace, the active agent and the scheme.
  connect(&app_, &Notifier::changed, this, &PlansPage::schedule);
  // Called directly, not queued, so the widgets exist when the constructor returns. builtFor_ is
  // still empty here, which makes this first pass run build().
  refresh();
}

void PlansPage::build() {
  const TarnColors c = app_.colors();
  builtFor_ = colorKey(c);
  // Read before the old field is dropped, since a new scheme may arrive while someone is typing.
  // On the first build there is no field yet.
  const QString typed = goal_ ? goal_->text() : QString();
  const bool focused = goal_ && goal_->hasFocus();
  if (scroll_) {
    outer_->removeWidget(scroll_);
    scroll_->hide();
    scroll_->deleteLater();
  }
  // These point into the old frame and die with it. With neither cards nor a placeholder left,
  // refreshPlans() fills the new list even if no plan changed.
  choices_.clear();
  cards_.clear();
  empty_ = nullptr;
  shown_.clear();

  column_ = new AgentPageColumn(
      c, QStringLiteral("Plans"),
      QStringLiteral("Big moves broken into small steps, each with a check that says it is done. A plan is a file in "
                     ".velmora/plans/ you can edit before anything runs; each step becomes a card on the task board."));
  scroll_ = AgentPageColumn::scrolling(column_);
  outer_->addWidget(scroll_);

  auto* panel = new QWidget;
  auto* box = new QVBoxLayout(panel);
  box->setContentsMargins(16, 14, 16, 16);
  box->setSpacing(12);
  box->addWidget(styled(QStringLiteral("New plan"), kitdraw::uiFont(15, QFont::Bold), c.text()));
  choiceBox_ = new QWidget;
  choiceRow_ = new FlowLayout(choiceBox_, 8, 8);
  box->addWidget(choiceBox_);
  QPointer<PlansPage> self(this);
  goal_ = new GoalField(c, [self] {
    if (self) asynckit::detach(self->draft(), QStringLiteral("drafting a plan"));
  });
  goal_->setAccessibleName(QStringLiteral("Goal"));
  goal_->setText(typed);
  box->addWidget(goal_);
  auto* actions = new QHBoxLayout;
  actions->setSpacing(12);
  draftButton_ = new TarnButton({.colors = c, .label = QStringLiteral("Draft the plan")});
  actions->addWidget(draftButton_, 0, Qt::AlignVCenter);
  agentLine_ = styled(QString(), kitdraw::uiFont(12.5), c.subtext());
  agentLine_->setWordWrap(true);
  actions->addWidget(agentLine_, 1, Qt::AlignVCenter);
  box->addLayout(actions);
  column_->body()->addWidget(new Glass(c, panel, 0));

  list_ = new QVBoxLayout;
  list_->setContentsMargins(0, 0, 0, 0);
  list_->setSpacing(14);
  column_->body()->addLayout(list_);
  if (focused) goal_->setFocus(Qt::OtherFocusReason);
}

// An unknown id falls back to the first playbook, so the reference is valid whatever select() was
// given.
const Playbook& PlansPage::selected() const {
  for (const Playbook& p : playbooks())
    if (p.id == selected_) return p;
  return playbooks().first();
}

void PlansPage::select(const QString& playbookId) {
  if (playbookId == selected_) return;
  // Takes effect at once for draft(), while the widgets follow in the queued refresh. The choice
  // that was clicked is thus not replaced while its own callback is still running.
  selected_ = playbookId;
  schedule();
}

void PlansPage::schedule() {
  if (pending_) return;
  pending_ = true;
  // Three changes in a row queue one call: the first sets pending_, the other two return above.
  // With the page as context, Qt drops the call if the page is destroyed first.
  QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
}

void PlansPage::refresh() {
  // Cleared before the work, so a change that arrives during the refresh queues another one.
  pending_ = false;
  const TarnColors c = app_.colors();
  // Must come first: the steps below use the goal field, button, choice box and list that build()
  // creates.
  if (colorKey(c) != builtFor_) build();
  refreshChoices();
  goal_->setPlaceholderText(selected().question);
  QPointer<PlansPage> self(this);
  TarnButton::Params button{.colors = c,
                            .label = QStringLiteral("Draft the plan"),
                            .icon = MaterialGlyph{QStringLiteral("auto_awesome"), 0xE65F, false},
                            .primary = true};
  // Without a workspace the button gets no handler; draft() checks again, as the goal field's
  // Enter reaches it too.
  if (app_.fs)
    button.onPressed = [self] {
      if (self) asynckit::detach(self->draft(), QStringLiteral("drafting a plan"));
    };
  draftButton_->setParams(std::move(button));
  const std::shared_ptr<AgentInfo> agent = app_.agents().active();
  agentLine_->setText((agent ? agent->name : QStringLiteral("The agent")) +
                      QStringLiteral(" looks at the project and writes the plan as a card. Accept it and the plan "
                                     "shows here."));
  refreshPlans();
}

void PlansPage::refreshChoices() {
  const TarnColors c = app_.colors();
  const QString key = selected_ + colorKey(c);
  // The key is kept on the box itself, so the box of a new frame has none and is filled even when
  // the selection and scheme are unchanged.
  if (choiceBox_->property("key").toString() == key) return;
  choiceBox_->setProperty("key", key);
  for (Choice* old : std::as_const(choices_)) {
    choiceRow_->removeWidget(old);
    old->hide();
    old->deleteLater();
  }
  choices_.clear();
  QPointer<PlansPage> self(this);
  for (const Playbook& p : playbooks()) {
    auto* choice = new Choice(c, p.title, p.id == selected_, [self, id = p.id] {
      if (self) self->select(id);
    });
    choiceRow_->addWidget(choice);
    choices_.append(choice);
  }
}

void PlansPage::refreshPlans() {
  const Plans& plans = app_.plans();
  const QString key = plansKey(plans);
  // The key alone is not enough: with no plans it is empty, just like a cleared shown_, and the
  // placeholder would never be made.
  if (key == shown_ && (empty_ || !cards_.isEmpty())) return;
  shown_ = key;
  for (PlanCard* card : std::as_const(cards_)) {
    list_->removeWidget(card);
    card->hide();
    card->deleteLater();
  }
  cards_.clear();
  if (empty_) {
    list_->removeWidget(empty_);
    empty_->hide();
    empty_->deleteLater();
    empty_ = nullptr;
  }
  // The list holds either the placeholder or the cards; both were taken out above.
  if (plans.plans().isEmpty()) {
    empty_ = new EmptyState(
        app_.colors(),
        {.spot = Spot::plans,
         .title = QStringLiteral("No plans yet"),
         .message = QStringLiteral(
             "Describe a goal above. The plan comes back as steps, and each step can become a task card."),
         .top = true,
         .unboundedHeight = true});
    list_->addWidget(empty_);
    return;
  }
  for (const MigrationPlan& plan : plans.plans()) {
    auto* card = new PlanCard(app_, plan);
    list_->addWidget(card);
    cards_.append(card);
  }
}

QCoro::Task<void> PlansPage::draft() {
  // The playbook and goal are copied before the wait, so another choice or more typing in the
  // meantime doesn't alter this draft.
  const Playbook playbook = selected();
  // Without a workspace there is no project to plan for.
  if (!app_.fs || drafting_) co_return;
  const QString goal = goal_->text();
  // Only "Something else" needs a goal; for the TypeScript playbook, say, an empty one stands for
  // the whole project.
  if (playbook.id == QLatin1String("goal") && goal.trimmed().isEmpty()) co_return;
  // The page or the app may be destroyed during the wait, so after it each is checked before use,
  // and app_ is touched only once app is known to be alive.
  QPointer<PlansPage> self(this);
  QPointer<AppState> app(&app_);
  // Set before the first wait so that a second Enter or click returns early. Both ways out of the
  // wait reset it while the page lives, or no further draft could start.
  drafting_ = true;
  try {
    const ProjectCommands commands = co_await app_.agentCheckCommands();
    if (!self) co_return;
    drafting_ = false;
    if (!app) co_return;
    AgentTask& task = app_.plans().draft(playbook, goal, commands);
    // Cleared only once the plans have made the task, so a failure before this leaves the goal to
    // try again. goal_ is read afresh, since build() may have replaced the field during the wait.
    goal_->clear();
    app_.tasks().select(task);
    app_.revealView(QStringLiteral("view:agents"));
    // Detached, so the draft ends without waiting for the agent's work.
    asynckit::detach(app_.tasks().start(task), QStringLiteral("starting the plan's card"));
  } catch (const std::exception& e) {
    if (!self) co_return;
    drafting_ = false;
    if (app) app_.toast(failureText(AppState::msg(e)));
  }
}
