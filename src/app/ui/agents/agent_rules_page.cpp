/*
 * Builds the page that edits a project's agent rules and keeps it in step with the engine. A list
 * reports a pattern to its RuleGroup, whose callbacks turn group and index into one list of an
 * EditedRules copy; edit() puts the changed copy into the engine, notifies and saves. The
 * notification comes back through refresh(), which refills the widgets in place, or calls build()
 * for a new colour scheme or a newly trusted file. Only position links the lists made in build()
 * with the patterns passed in refresh(), so both orders must agree.
 */
#include "ui/agents/agent_rules_page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "agents/engine.h"
#include "agents/rules.h"
#include "agents/tasks.h"
#include "ui/agents/agent_parts.h"
#include "ui/agents/project_map_page.h"
#include "ui/agents/rule_lists.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/surface.h"
#include "workbench/app_state.h"
#include "workspace/fs.h"

using namespace agent_page;

namespace {

constexpr int kBold = 700;

QCoro::Task<void> writingToClis(QPointer<AppState> app) {
  // Without a workspace this fails, and the user is told so; nothing is proposed.
  if (!app) co_return;
  QCoro::Task<AgentTask*> applying = app->applyAgentRulesToClis();
  AgentTask* card = co_await std::move(applying);
  // The app may be gone after the wait, and the task may be null when there is nothing to review.
  if (app && card) app->openReview(std::nullopt, card->id);
}

QCoro::Task<void> trusting(QPointer<AppState> app) {
  if (!app) co_return;
  QCoro::Task<void> confirming = app->confirmAgentRules();
  co_await std::move(confirming);
}

// Compares the exact text: a second "npm test" is dropped, while "npm test*" counts as another
// pattern.
void addOnce(QStringList& list, const QString& pattern) {
  if (!list.contains(pattern)) list.append(pattern);
}

}  // namespace

// ---- columns

RuleColumns::RuleColumns(QList<RuleList*> lists, QWidget* parent)
    : QWidget(parent), lists_(std::move(lists)) {
  // The lists arrive without a parent and no QLayout manages them, so this widget takes ownership,
  // places them itself in place() and watches their layout requests.
  for (RuleList* list : lists_) {
    list->setParent(this);
    list->installEventFilter(this);
  }
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Without this flag a parent layout would not ask heightForWidth(), and stacked lists would get
  // the height of the wrong width.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// Both measures and lays out, so that the height promised to the parent layout and the real
// geometry come from the same arithmetic. With move false nothing is touched and only the height
// is returned.
int RuleColumns::place(int width, bool move) const {
  const int n = int(lists_.size());
  if (n == 0) return 0;
  if (sideBySide(width)) {
    // Three lists at width 800 get (800 - 20) / 3 = 260 each and start at x 0, 270 and 540. All
    // take the tallest one's height so that their lower edges line up.
    const int each = (width - kGap * (n - 1)) / n;
    int tallest = 0;
    for (RuleList* list : lists_) tallest = std::max(tallest, list->sizeHint().height());
    if (move)
      for (int i = 0; i < n; ++i) lists_[i]->setGeometry(i * (each + kGap), 0, each, tallest);
    return tallest;
  }
  int y = 0;
  for (int i = 0; i < n; ++i) {
    const int h = lists_[i]->sizeHint().height();
    if (move) lists_[i]->setGeometry(0, y, width, h);
    // The gap goes between lists, not after the last: heights 100 and 80 give 100 + 10 + 80 = 190.
    y += h + (i + 1 < n ? kGap : 0);
  }
  return y;
}

int RuleColumns::heightForWidth(int width) const { return place(width, false); }

QSize RuleColumns::sizeHint() const {
  const int w = kMinListWidth * int(lists_.size()) + kGap * int(lists_.size() - 1);
  // Before the first layout the width may be 0, so the height is then worked out for the preferred
  // width.
  return {w, place(width() > 0 ? width() : w, false)};
}

// 120 is less than one list's minimum for a row, so at that width the lists are stacked.
QSize RuleColumns::minimumSizeHint() const { return {120, place(width() > 0 ? width() : 120, false)}; }

void RuleColumns::resizeEvent(QResizeEvent*) { place(width(), true); }

bool RuleColumns::eventFilter(QObject* watched, QEvent* event) {
  // A list that grew or shrank (a pattern added, the field opened) lays the group out again.
  if (event->type() == QEvent::LayoutRequest) {
    // Tells the parent layout that the height has changed, then places the lists at once, since a
    // changed height need not bring a resize of this widget.
    updateGeometry();
    place(width(), true);
  }
  // The event is only observed, not consumed, so the list still handles its own layout request.
  return QWidget::eventFilter(watched, event);
}

// ---- group

RuleGroup::RuleGroup(const TarnColors& colors, MaterialGlyph icon, QString title, QString hint,
                     const std::vector<List>& lists, Action add, Action remove, QWidget* parent)
    : QWidget(parent), colors_(colors) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(kPadding, 12, kPadding, kPadding);
  col->setSpacing(10);
  auto* head = new QHBoxLayout;
  head->setSpacing(8);
  head->addWidget(new TarnGlyph(std::move(icon), 18, colors.subtext(), 1));
  head->addWidget(text(title, kitdraw::uiFont(14, 800), colors.text()));
  head->addWidget(new ElidedText(hint, kitdraw::uiFont(12), colors.textDim()), 1);
  col->addLayout(head);
  for (int i = 0; i < int(lists.size()); ++i) {
    const List& l = lists[size_t(i)];
    // Each callback captures its list's index by value; that index is all the owner learns about
    // which list was edited. An empty add or remove function is allowed and makes the edit do
    // nothing.
    lists_ << new RuleList(
        colors, l.title, l.color, l.patterns,
        [add, i](QString pattern) {
          if (add) add(i, pattern);
        },
        [remove, i](QString pattern) {
          if (remove) remove(i, pattern);
        });
  }
  columns_ = new RuleColumns(lists_);
  col->addWidget(columns_);
}

// Matches by position and stops at the shorter side, so surplus lists keep their patterns and
// surplus patterns are ignored.
void RuleGroup::setPatterns(const std::vector<QStringList>& patterns) {
  for (int i = 0; i < int(lists_.size()) && i < int(patterns.size()); ++i)
    lists_[i]->setPatterns(patterns[size_t(i)]);
}

void RuleGroup::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPainterPath shape =
      roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), allCorners(colors_.controlRadius(14)));
  p.fillPath(shape, QColor::fromRgba(Glass::cardFill(colors_)));
  p.setPen(QPen(QColor::fromRgba(Glass::neutralBorder(colors_)), 1));
  p.drawPath(shape);
}

// ---- page

AgentRulesPage::AgentRulesPage(AppState& app, QWidget* parent) : QWidget(parent), app_(app) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = column(new QWidget);
  outer->addWidget(scroll_);
  build();
  // Connected after build(), because refresh() uses the widgets that build() creates. Having this
  // page as the context ends both connections when it is destroyed.
  connect(&app.agents(), &Notifier::changed, this, [this] { refresh(); });
  connect(&app, &Notifier::changed, this, [this] { refresh(); });
}

// Makes the whole content anew and swaps it into the scroll area. The colours and the trust flag
// are stored first: refresh(), called at the end, compares against them and would otherwise call
// build() again without end.
void AgentRulesPage::build() {
  colors_ = app_.colors();
  shownUnconfirmed_ = app_.agentRulesUnconfirmed;
  const TarnColors& colors = colors_;
  AppState& app = app_;
  const AgentRules& rules = app.agents().rules();
  // The callbacks below can outlast the page, so they test this pointer before they start an edit.
  QPointer<AgentRulesPage> self(this);
  AppState* a = &app;

  auto* content = new QWidget;
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(24, 20, 24, 24);
  col->setSpacing(14);
  title_ = new ElidedText(QString(), kitdraw::uiFont(20, 800), colors.text());
  col->addWidget(title_);
  intro_ = text(QString(), kitdraw::uiFont(13), colors.subtext(), nullptr, true);
  col->addWidget(intro_);

  trustRow_ = new QWidget;
  auto* trustLine = new QHBoxLayout(trustRow_);
  trustLine->setContentsMargins(0, 0, 0, 0);
  trustLine->setSpacing(12);
  trustLine->addWidget(new TarnGlyph(kit_glyph::warning(), 18, colors.accent(), 1), 0, Qt::AlignTop);
  trustLine->addWidget(
      text(QStringLiteral("This project's .velmora/agents.json came with it. Until you trust the "
                          "file, its \"Run without asking\" entries and its check commands wait, and "
                          "the defaults stand in for them. A change here saves the rules as shown."),
           kitdraw::uiFont(13), colors.text(), nullptr, true),
      1);
  trust_ = new Pill(
      colors, QStringLiteral("Trust this file"), [a] { runAction(*a, trusting(QPointer<AppState>(a)), QStringLiteral("trusting the agent rules file")); },
      true);
  trustLine->addWidget(trust_, 0, Qt::AlignVCenter);
  col->addWidget(trustRow_);

  // The one way from the widgets to the rules: each add, remove and check change becomes a
  // function on EditedRules that edit() runs.
  const auto change = [self, a](std::function<void(EditedRules&)> edit) {
    if (self) runAction(*a, self->edit(std::move(edit)), QStringLiteral("changing the agent rules"));
  };
  // Returns a reference so that the edit lands in r itself. Group 0 holds allow, ask and deny at
  // index 0, 1 and 2; group 1 holds hidden at 0 and readOnly at 1. For example, group 0 with index
  // 2 is the "Never run" list.
  const auto listOf = [](EditedRules& r, int group, int index) -> QStringList& {
    if (group == 0) return index == 0 ? r.allow : index == 1 ? r.ask : r.deny;
    return index == 0 ? r.hidden : r.readOnly;
  };
  const auto adder = [change, listOf](int group) {
    return [change, listOf, group](int index, QString pattern) {
      change([listOf, group, index, pattern](EditedRules& r) { addOnce(listOf(r, group, index), pattern); });
    };
  };
  // removeOne drops the first equal entry and does nothing when the pattern is no longer there.
  const auto remover = [change, listOf](int group) {
    return [change, listOf, group](int index, QString pattern) {
      change([listOf, group, index, pattern](EditedRules& r) { listOf(r, group, index).removeOne(pattern); });
    };
  };
  commands_ = new RuleGroup(
      colors, MaterialGlyph{QStringLiteral("terminal"), 0xEB8E, false}, QStringLiteral("Commands"),
      QStringLiteral(
          "* matches anything: npm test* covers npm test -- --watch. Each part of a chain (&&, ;, |) must "
          "pass."),
      {{QStringLiteral("Run without asking"), rules.allow(), colors.green()},
       {QStringLiteral("Always ask"), rules.ask(), colors.accent()},
       {QStringLiteral("Never run"), rules.deny(), colors.error()}},
      adder(0), remover(0));
  col->addWidget(commands_);
  files_ =
      new RuleGroup(colors, kit_glyph::folder(), QStringLiteral("Files"),
                    QStringLiteral("A name matches in any folder; ** crosses folders, as in .gitignore."),
                    {{QStringLiteral("Hidden from agents"), rules.hidden(), colors.error()},
                     {QStringLiteral("Read only"), rules.readOnly(), colors.accent()}},
                    adder(1), remover(1));
  col->addWidget(files_);
  checks_ = new ChecksGroup(app, [change](QString kind, QString command) {
    // A kind that already has an entry gets its command replaced where it stands, which keeps the
    // order; a new kind goes to the end.
    change([kind, command](EditedRules& r) {
      for (auto& [key, value] : r.checks)
        if (key == kind) {
          value = command;
          return;
        }
      r.checks.append({kind, command});
    });
  });
  col->addWidget(checks_);

  auto* closing = new QHBoxLayout;
  closing->setSpacing(14);
  closing->addWidget(
      text(QStringLiteral("Velmora holds every agent it runs to these. To have them hold when someone "
                          "runs Claude Code or Gemini CLI by hand too, Velmora can write them into "
                          "those CLIs' own project settings."),
           kitdraw::uiFont(13), colors.subtext(), nullptr, true),
      1);
  write_ = new Pill(colors, QStringLiteral("Write to each CLI's settings"),
                    [a] { runAction(*a, writingToClis(QPointer<AppState>(a)), QStringLiteral("writing the rules to each CLI")); });
  closing->addWidget(write_, 0, Qt::AlignVCenter);
  col->addLayout(closing);
  col->addStretch(1);

  // takeWidget() hands the old content back; setWidget() alone would delete it at once.
  QWidget* old = scroll_->takeWidget();
  scroll_->setWidget(content);
  // Has to follow setWidget(), which turns the background fill on.
  content->setAutoFillBackground(false);
  if (old) {
    old->hide();
    // Deleted later because the rebuild may have been started by a handler of a widget inside the
    // old content.
    old->deleteLater();
  }
  refresh();
}

QString AgentRulesPage::titleText() const { return title_->text(); }
QString AgentRulesPage::introText() const { return intro_->text(); }

void AgentRulesPage::refresh() {
  // Another colour scheme, or the project's file trusted (here or from its notice): the page
  // anew, so that no field holds a command from before (an open add field closes with it).
  const bool trusted = shownUnconfirmed_ && !app_.agentRulesUnconfirmed;
  if (app_.colors() != colors_ || trusted) {
    build();
    return;
  }
  // Remembers a file that has begun to wait for trust, so that the later change to trusted is
  // noticed.
  shownUnconfirmed_ = app_.agentRulesUnconfirmed;
  const AgentRules& rules = app_.agents().rules();
  title_->setText(QStringLiteral("Agent rules \u00b7 ") + workspaceName(app_));
  intro_->setText(
      QStringLiteral("One set of rules for every agent in this project, whichever CLI runs it. Kept in "
                     ".velmora/agents.json, so they travel with the project.") +
      (app_.hasAgentRulesFile ? QString()
                              : QStringLiteral(" These are Velmora's defaults until you change one.")));
  trustRow_->setVisible(app_.agentRulesUnconfirmed);
  // Same order as the lists in build(): allow, ask, deny, then hidden and readOnly below.
  commands_->setPatterns({rules.allow(), rules.ask(), rules.deny()});
  files_->setPatterns({rules.hidden(), rules.readOnly()});
  checks_->refresh();
}

// Works on a full copy and replaces the engine's rules as a whole. Up to the wait for the save all
// of it runs in one go, so two edits cannot overwrite each other's lists. Listeners see the new
// rules before the file is written.
QCoro::Task<void> AgentRulesPage::edit(std::function<void(EditedRules&)> change) {
  QPointer<AppState> app(&app_);
  AgentEngine& engine = app_.agents();
  const AgentRules& now = engine.rules();
  // Copied before setRules(), as now refers to the rules the engine holds.
  EditedRules lists{now.allow(), now.ask(), now.deny(), now.hidden(), now.readOnly(), now.checks()};
  change(lists);
  engine.setRules(AgentRules(lists.allow, lists.ask, lists.deny, lists.hidden, lists.readOnly, lists.checks));
  engine.notify();
  QCoro::Task<void> saving = app_.saveAgentRules();
  co_await std::move(saving);
}
