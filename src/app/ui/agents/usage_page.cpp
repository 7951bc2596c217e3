/*
 * Shows how much of their plans the agents have used, as a full page, as a small status bar item
 * and as a banner on a task near its limit. All three read the app's usage book and share the same
 * rounding and wording of percentages. The page throws its content away and builds it anew after a
 * change, gathering several notifications into one rebuild. The status item stays hidden until the
 * agents exist, then follows the book. The banner decides once, when it is built, whether it has
 * anything to say, and takes up no room if not.
 */
#include "ui/agents/usage_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

#include "agents/agent_marks.h"
#include "agents/engine.h"
#include "agents/tasks.h"
#include "core/clock.h"
#include "state/layout.h"
#include "ui/agents/agent_parts.h"
#include "ui/agents/agent_picker.h"
#include "ui/agents/agent_picker_parts.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/surface.h"
#include "ui/pages/settings_page.h"
#include "workbench/app_state.h"
#include "workbench/editor_tab.h"

namespace {

constexpr int kExtraBold = 800;

QLabel* textLabel(const QString& text, const QFont& font, QRgb color, bool wrap = true) {
  auto* label = plainLabel(text);
  label->setFont(font);
  label->setWordWrap(wrap);
  // The palette's WindowText is the role QLabel draws its text with. Changing it on a copy of the
  // label's own palette leaves the other roles alone.
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgba(color));
  label->setPalette(pal);
  return label;
}

class Line : public QWidget {
 public:
  explicit Line(QRgb color) : color_(color) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor::fromRgba(color_)); }

 private:
  QRgb color_;
};

// A bar 6 pixels thick filled to a fraction.
class LimitBar : public QWidget {
 public:
  LimitBar(const TarnColors& colors, double fill, QRgb color) : colors_(colors), fill_(fill), color_(color) {
    setFixedHeight(6);
    setMinimumWidth(40);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(QPointF(0, 0), QSizeF(size()));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(colors_.dark() ? 0x1AFFFFFF : 0x1A1E2227));
    p.drawRoundedRect(box, 3, 3);
    // With nothing used the empty track stands alone. Anything above zero is drawn at least 6
    // wide, twice the corner radius, so it keeps its round ends: 1% of a 200-pixel bar would be 2
    // pixels and is drawn as 6.
    if (fill_ <= 0) return;
    p.setBrush(QColor::fromRgba(color_));
    p.drawRoundedRect(QRectF(0, 0, std::max(6.0, box.width() * fill_), box.height()), 3, 3);
  }

 private:
  TarnColors colors_;
  double fill_;
  QRgb color_;
};

// A tappable row of the task list.
class TaskRow : public KitPressable {
 public:
  TaskRow(const TarnColors& colors, std::function<void()> tap) : colors_(colors), tap_(std::move(tap)) {
    setCursor(Qt::PointingHandCursor);
  }
  bool acts() const override { return true; }

 protected:
  void activate() override { tap_(); }
  QRgb inkColor() const override { return withAlpha(colors_.text(), 0.06); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The hover tint and the press effect are painted by the row itself, so the labels laid out
    // inside it appear on top of them.
    if (hovered()) p.fillRect(rect(), QColor::fromRgba(withAlpha(colors_.text(), 0.04)));
    paintInk(p);
  }

 private:
  TarnColors colors_;
  std::function<void()> tap_;
};

QString columnLabel(TaskColumn column) {
  switch (column) {
    case TaskColumn::todo: return QStringLiteral("to do");
    case TaskColumn::working: return QStringLiteral("working");
    case TaskColumn::review: return QStringLiteral("needs review");
    case TaskColumn::done: return QStringLiteral("done");
  }
  return {};
}

}  // namespace

QString resets(const std::optional<QDateTime>& at) {
  // No known time gives an empty string, which callers test to leave out the gap or comma before
  // it.
  if (!at) return {};
  const qint64 ms = Clock::now().msecsTo(*at);
  // A moment already past reads "reset"; exactly now still goes on and reads "resets in 0 min".
  if (ms < 0) return QStringLiteral("reset");
  // Whole minutes, rounded down: 59 seconds gives 0 and 125 minutes gives "resets in 2 h 5 min".
  // The hours below are cut the same way, so 23 h 59 min is the last value shown as a countdown
  // before the weekday takes over.
  const qint64 minutes = ms / 60000;
  if (minutes < 60) return QStringLiteral("resets in ") + QString::number(minutes) + QStringLiteral(" min");
  const qint64 hours = ms / 3600000;
  if (hours < 24)
    return QStringLiteral("resets in ") + QString::number(hours) + QStringLiteral(" h ") +
           QString::number(minutes % 60) + QStringLiteral(" min");
  // The weekday in English whatever the system's language.
  static const char* const kDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
  // The countdown doesn't depend on a time zone, but a weekday and clock time do, so they are
  // taken from local time.
  const QDateTime local = at->toLocalTime();
  // Qt numbers the days from Monday as 1 to Sunday as 7, hence the minus one for the array. Hours
  // and minutes are padded to two digits, so five past nine reads "09:05".
  return QStringLiteral("resets ") + QLatin1String(kDays[local.date().dayOfWeek() - 1]) + u' ' +
         QStringLiteral("%1:%2").arg(local.time().hour(), 2, 10, QLatin1Char('0')).arg(local.time().minute(), 2, 10, QLatin1Char('0'));
}

int percentOf(double used) { return int(std::lround(used * 100)); }

UsageOutcome usageOutcome(const TaskUsage& usage) {
  // A known rate goes before the column. The tone uses the unrounded rate, so 0.5 is good, while
  // 0.496 reads "50% accepted" and has the bad tone.
  if (usage.acceptRate)
    return {QString::number(percentOf(*usage.acceptRate)) + QStringLiteral("% accepted"),
            *usage.acceptRate >= 0.5 ? UsageOutcome::Tone::good : UsageOutcome::Tone::bad};
  // Reached without an accept rate, so a finished task is said to have changed no files. Other
  // tasks show their column, and a usage without a task gets an empty text.
  if (usage.task && usage.task->column == TaskColumn::done) return {QStringLiteral("no file changes"), UsageOutcome::Tone::muted};
  return {usage.task ? columnLabel(usage.task->column) : QString(), UsageOutcome::Tone::muted};
}

// ---- agent row

AgentUsageRow::AgentUsageRow(AppState& app, const AgentInfo& agent, qint64 tokens, double cost, QWidget* parent)
    : QWidget(parent), agentId_(agent.id) {
  const TarnColors colors = app.colors();
  UsageBook& book = app.usage();
  // Three cases: the account's name when known, otherwise a note that depends on whether the
  // agent's CLI is installed.
  account_ = agent.account.value_or(agent.connection == AgentConnection::notInstalled
                                        ? QStringLiteral("Not installed")
                                        : QStringLiteral("Signed in in its CLI"));
  if (tokens > 0) tokens_ = QStringLiteral("about ") + tokensLabel(tokens) + QStringLiteral(" this week");

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 12, 14, 12);
  row->setSpacing(12);
  row->addWidget(new AgentMarkView(agent.id, colors.dark(), 22), 0, Qt::AlignTop);
  auto* who = new QWidget;
  who->setFixedWidth(170);
  auto* whoLines = new QVBoxLayout(who);
  whoLines->setContentsMargins(0, 0, 0, 0);
  whoLines->setSpacing(2);
  whoLines->addWidget(new LineText(agent.name, kitdraw::uiFont(13.5, kExtraBold), colors.text()));
  whoLines->addWidget(new LineText(account_, kitdraw::uiFont(11.5), colors.textMuted()));
  if (!tokens_.isEmpty()) whoLines->addWidget(new LineText(tokens_, kitdraw::uiFont(11.5), colors.textDim()));
  whoLines->addStretch(1);
  row->addWidget(who, 0, Qt::AlignTop);

  auto* rest = new QVBoxLayout;
  rest->setSpacing(8);
  const PlanLimits limits = book.limitsOf(agent.id);
  // Without limits there are no bars, just one line: the week's cost when it is above zero,
  // otherwise a note that nothing has been reported yet.
  if (limits.size() == 0) {
    plain_ = cost > 0 ? money(cost) + QStringLiteral(" this week") : QStringLiteral("Its CLI hasn't reported a plan limit yet.");
    rest->addWidget(textLabel(plain_, kitdraw::uiFont(12), colors.textDim()));
  } else {
    // The two known windows come first in a fixed order, then the rest as the container gives
    // them. Keys "monthly", "seven_day" and "five_hour" come out as five_hour, seven_day, monthly.
    QStringList order;
    for (const char* known : {"five_hour", "seven_day"})
      if (limits.find(QLatin1String(known))) order << QLatin1String(known);
    for (const auto& [key, limit] : limits)
      if (!order.contains(key)) order << key;
    for (const QString& key : order) {
      // Each key in order was found in limits just above, so find has a result here. The reference
      // points into the local copy, which outlives the loop.
      const PlanLimit& limit = *limits.find(key);
      Bar bar;
      bar.key = key;
      bar.label = windowLabel(key);
      // Only the drawn length is clamped. The percentage and the near test use the raw value, so
      // 1.07 shows a full bar, marked as near if kNear is no higher, next to "107%".
      bar.fill = std::clamp(limit.used, 0.0, 1.0);
      bar.near = limit.used >= UsageBook::kNear;
      const QString when = resets(limit.resetsAt);
      bar.text = QString::number(percentOf(limit.used)) + u'%' + (when.isEmpty() ? QString() : QStringLiteral("  ") + when);
      // Keeps the values the widgets below are built from, in the same order as the lines on
      // screen.
      bars_ << bar;

      auto* line = new QHBoxLayout;
      line->setSpacing(10);
      auto* label = new LineText(bar.label, kitdraw::uiFont(12), colors.textMuted());
      // The fixed widths of this label and of the figures leave the bar to take what remains, so
      // the bars of different lines and agents start and end at the same x.
      label->setFixedWidth(96);
      line->addWidget(label, 0, Qt::AlignVCenter);
      line->addWidget(new LimitBar(colors, bar.fill, bar.near ? colors.error() : colors.accent()), 1, Qt::AlignVCenter);
      auto* figures = new QWidget;
      figures->setFixedWidth(180);
      auto* figureRow = new QHBoxLayout(figures);
      figureRow->setContentsMargins(0, 0, 0, 0);
      figureRow->setSpacing(0);
      const QString percent = QString::number(percentOf(limit.used)) + u'%';
      figureRow->addWidget(new LineText(percent, kitdraw::uiFont(12, kExtraBold), bar.near ? colors.error() : colors.text()));
      if (!when.isEmpty()) figureRow->addWidget(new LineText(QStringLiteral("  ") + when, kitdraw::uiFont(12), colors.textDim()), 1);
      figureRow->addStretch(0);
      line->addWidget(figures, 0, Qt::AlignVCenter);
      rest->addLayout(line);
    }
  }
  row->addLayout(rest, 1);
}

// ---- page

UsagePage::UsagePage(AppState& app, QWidget* parent) : QWidget(parent), app_(app) {
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Lets whatever lies behind the page show through instead of the viewport's own background.
  scroll_->viewport()->setAutoFillBackground(false);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll_);
  connect(&app.usage(), &Notifier::changed, this, &UsagePage::schedule);
  connect(&app.tasks(), &Notifier::changed, this, &UsagePage::schedule);
  connect(&app.agents(), &Notifier::changed, this, &UsagePage::schedule);
  // The window model notifies for much else; only a new scheme changes the page.
  connect(&app, &Notifier::changed, this, [this] {
    const TarnColors colors = app_.colors();
    // rebuild records the scheme it drew with, and this compares against that, so other
    // notifications from the window cost no rebuild.
    if (colors.id() != schemeId_ || colors.roundness() != roundness_) schedule();
  });
  // Called directly and not through schedule, so the page has its content as soon as it is
  // constructed.
  rebuild();
}

void UsagePage::schedule() {
  // The three models often notify in one turn: one rebuild for them.
  if (pending_) return;
  // Set until the queued call runs; notifications in between return early and are covered by that
  // one rebuild, which reads the models afresh.
  pending_ = true;
  // The call waits for the event loop, so a widget whose click caused the change isn't replaced in
  // the middle of its own handler. With the page as context object, the call is dropped if the
  // page is destroyed first.
  QMetaObject::invokeMethod(this, [this] {
    // Cleared before the rebuild, so a change reported while it is running schedules another one
    // instead of being lost.
    pending_ = false;
    rebuild();
  }, Qt::QueuedConnection);
}

void UsagePage::rebuild() {
  const TarnColors colors = app_.colors();
  schemeId_ = colors.id();
  roundness_ = colors.roundness();
  AgentEngine& engine = app_.agents();
  UsageBook& book = app_.usage();
  // These lists point at widgets of the old content, which is deleted once the swap below is done,
  // so they are emptied and filled again from the new rows.
  agentRows_.clear();
  taskRows_.clear();
  empty_ = nullptr;
  noWork_ = false;

  // Built without a parent and put into the scroll area at the end, so the old content stays in
  // place until the new one is complete.
  auto* content = new QWidget;
  content->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(28, 24, 28, 28);
  column->setSpacing(0);
  column->addWidget(textLabel(QStringLiteral("Usage \u00b7 this week"), kitdraw::uiFont(20, kExtraBold), colors.text()));
  column->addSpacing(6);
  column->addWidget(textLabel(QStringLiteral("What each agent has used, from its own CLI's status and Velmora's counting. "
                                             "This is local bookkeeping, not billing: nothing leaves this device."),
                              kitdraw::uiFont(12.5), colors.textMuted()));
  column->addSpacing(16);

  const auto byAgent = book.byAgent();
  auto* agentsBox = new QWidget;
  auto* agentsColumn = new QVBoxLayout(agentsBox);
  agentsColumn->setContentsMargins(0, 0, 0, 0);
  agentsColumn->setSpacing(0);
  for (const std::shared_ptr<AgentInfo>& agent : engine.agents()) {
    const auto* used = byAgent.find(agent->id);
    // An agent that isn't installed is listed only when it has use or a plan limit to show.
    // Installed agents are listed even with no use, with zeros passed for tokens and cost.
    if (agent->connection == AgentConnection::notInstalled && !used && book.limitsOf(agent->id).size() == 0) continue;
    // Put before a row and not after it, so there are dividers between rows but none above the
    // first or below the last.
    if (!agentRows_.isEmpty()) agentsColumn->addWidget(new Line(colors.line()));
    auto* row = new AgentUsageRow(app_, *agent, used ? used->first : 0, used ? used->second : 0.0);
    agentRows_ << row;
    agentsColumn->addWidget(row);
  }
  if (agentRows_.isEmpty()) {
    AppState* a = &app_;
    auto* setUp = new Pill(colors, QStringLiteral("Set up an agent"), [a] {
      // Chooses the section first, then opens the settings.
      settingsOpenOn(QStringLiteral("agents"));
      a->openSettings();
    }, true);
    auto* empty = new EmptyState(colors, {.spot = Spot::usage,
                                          .title = QStringLiteral("No agents set up yet"),
                                          .message = QStringLiteral("Connect an agent's CLI and what it uses each week shows here."),
                                          .actions = {setUp}});
    // Room for the picture, the texts and the pill; the placeholder centres them in it.
    empty->setMinimumHeight(300);
    empty_ = empty;
    agentsColumn->addWidget(empty);
  }
  column->addWidget(new Glass(colors, agentsBox, 1));
  column->addSpacing(22);
  column->addWidget(textLabel(QStringLiteral("Per task"), kitdraw::uiFont(14, kExtraBold), colors.text()));
  column->addSpacing(10);

  const QList<TaskUsage> tasks = book.byTask();
  if (tasks.isEmpty()) {
    // Kept beside the label as a plain flag, just as empty_ keeps the placeholder of the agents
    // part.
    noWork_ = true;
    QLabel* none = textLabel(QStringLiteral("No agent work this week."), kitdraw::uiFont(12.5), colors.textDim());
    QFont italic = none->font();
    italic.setItalic(true);
    none->setFont(italic);
    column->addWidget(none);
  } else {
    auto* taskBox = new QWidget;
    auto* taskColumn = new QVBoxLayout(taskBox);
    taskColumn->setContentsMargins(0, 0, 0, 0);
    taskColumn->setSpacing(0);
    AppState* a = &app_;
    // Shows at most the first kTaskRows entries in the order the book gives them; with fewer
    // entries, mid returns them all.
    for (const TaskUsage& usage : tasks.mid(0, kTaskRows)) {
      AgentTask* task = usage.task;
      if (!taskRows_.isEmpty()) taskColumn->addWidget(new Line(colors.line()));
      // The row keeps the id and not the pointer, because the task may be dropped while the row is
      // on screen. The tap looks it up again and does nothing when it is gone.
      const QString id = task->id;
      auto* row = new TaskRow(colors, [a, id] {
        TaskBoard& b = a->tasks();
        if (AgentTask* t = b.byId(id)) {
          // Selecting makes the board notify, and this page answers through schedule. Its rebuild
          // is queued, so the row that was tapped still exists while this runs.
          b.select(*t);
          a->revealView(ViewIds::agents);
        }
      });
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(14, 9, 14, 9);
      line->setSpacing(10);
      line->addWidget(new AgentMarkView(task->agent, colors.dark(), 16), 0, Qt::AlignVCenter);
      line->addWidget(new LineText(task->title, kitdraw::uiFont(12.5, QFont::Bold), colors.text()), 1, Qt::AlignVCenter);
      QString figures = QStringLiteral("about ") + tokensLabel(usage.tokens);
      if (usage.cost > 0) figures += QStringLiteral(" \u00b7 ") + money(usage.cost);
      line->addWidget(new LineText(figures, kitdraw::uiFont(12), colors.textMuted()), 0, Qt::AlignVCenter);
      const UsageOutcome outcome = usageOutcome(usage);
      const QRgb tone = outcome.tone == UsageOutcome::Tone::good  ? colors.green()
                        : outcome.tone == UsageOutcome::Tone::bad ? colors.error()
                                                                  : colors.textDim();
      auto* result = new QLabel(outcome.text);
      result->setTextFormat(Qt::PlainText);
      result->setFont(kitdraw::uiFont(12, QFont::DemiBold));
      result->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      result->setFixedWidth(120);
      QPalette pal = result->palette();
      pal.setColor(QPalette::WindowText, QColor::fromRgba(tone));
      result->setPalette(pal);
      // The label covers part of the row, so without this its area could take the mouse from the
      // row and show no hover.
      result->setAttribute(Qt::WA_TransparentForMouseEvents);
      line->addWidget(result, 0, Qt::AlignVCenter);
      taskRows_ << std::pair{id, static_cast<QWidget*>(row)};
      taskColumn->addWidget(row);
    }
    column->addWidget(new Glass(colors, taskBox, 1));
  }
  column->addStretch(1);

  // The scroll position stays with the area across rebuilds.
  const int at = scroll_->verticalScrollBar() ? scroll_->verticalScrollBar()->value() : 0;
  // setWidget would delete the old content at once. Taking it out first hands it back to this
  // code, so its deletion can wait for the event loop, in case one of its widgets is still
  // handling an event.
  QWidget* old = scroll_->takeWidget();
  scroll_->setWidget(content);
  content_ = content;
  if (old) old->deleteLater();
  // The value was read before the swap, since the bar may move while the area has no content.
  // setValue clamps it, so shorter content ends up at its own end.
  scroll_->verticalScrollBar()->setValue(at);
}

// ---- status item

UsageStatusItem::UsageStatusItem(AppState& app, QFont font, QWidget* parent)
    : QWidget(parent), app_(app), font_(std::move(font)) {
  setCursor(Qt::PointingHandCursor);
  // Hidden from the start; refresh shows the item once some agent has a limit to report.
  setVisible(false);
  // The bar comes up with the window, before anything needs the agents: the item waits for
  // whoever makes them (the agents panel or the rail) rather than making them itself.
  if (app.hasAgents()) {
    follow();
  } else {
    // The connection is kept so that follow can end it. The app notifies for many reasons, so
    // hasAgents is asked again each time.
    waiting_ = connect(&app, &Notifier::changed, this, [this] {
      if (app_.hasAgents()) follow();
    });
  }
}

void UsageStatusItem::follow() {
  // Ends the waiting, so later notifications from the app don't call follow again and connect
  // refresh twice. When the constructor calls follow directly there is no such connection, and
  // disconnecting an empty one does nothing.
  disconnect(waiting_);
  connect(&app_.usage(), &Notifier::changed, this, &UsageStatusItem::refresh);
  refresh();
}

void UsageStatusItem::refresh() {
  if (!app_.hasAgents()) return;
  AgentEngine& engine = app_.agents();
  UsageBook& book = app_.usage();
  std::shared_ptr<AgentInfo> kept;
  std::optional<std::pair<QString, PlanLimit>> tightest;
  for (const std::shared_ptr<AgentInfo>& agent : engine.agents()) {
    // Takes each agent's tightest limit and keeps the highest of them. With 0.4, 0.9 and 0.9 the
    // second agent is kept; agents without a limit are passed over.
    auto limit = book.tightest(agent->id);
    // An earlier agent keeps its place on a tie.
    if (limit && (!tightest || limit->second.used > tightest->second.used)) {
      kept = agent;
      tightest = limit;
    }
  }
  if (!kept) {
    // sizeHint and paintEvent test agentId_ to know whether there is anything to show, so it is
    // cleared along with the text.
    agentId_.reset();
    text_.clear();
    near_ = false;
    setToolTip(QString());
    setVisible(false);
  } else {
    agentId_ = kept->id;
    const int percent = percentOf(tightest->second.used);
    // Only the percentage is drawn in the bar; the tooltip adds the agent, the window and, when
    // known, the time of the reset.
    text_ = QString::number(percent) + u'%';
    near_ = tightest->second.used >= UsageBook::kNear;
    const QString when = resets(tightest->second.resetsAt);
    setToolTip(kept->name + QStringLiteral(": ") + QString::number(percent) + QStringLiteral("% of its ") +
               windowLabel(tightest->first) + (when.isEmpty() ? QString() : QStringLiteral(", ") + when));
    setVisible(true);
  }
  // The text and its weight both affect the width, so the layout has to ask sizeHint again; update
  // alone would repaint at the old size.
  updateGeometry();
  update();
}

QSize UsageStatusItem::sizeHint() const {
  if (!agentId_) return {0, 0};
  QFont f = font_;
  // The weight has to be chosen as in paintEvent, since extra bold figures are wider and would be
  // cut off if measured as normal ones.
  f.setWeight(near_ ? QFont::ExtraBold : QFont::Normal);
  const int text = int(std::ceil(QFontMetricsF(f).horizontalAdvance(text_)));
  // 8 before the mark, 11 for it and 5 after it put the text at x = 24, as in paintEvent, with 4
  // at the right. A text 27 wide gives 55.
  return {8 + 11 + 5 + text + 4, 22};
}

void UsageStatusItem::paintEvent(QPaintEvent*) {
  if (!agentId_) return;
  const TarnColors colors = app_.colors();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF mark(8, (height() - 11) / 2.0, 11, 11);
  paintAgentMark(p, mark, *agentId_, agentColor(*agentId_, colors.dark()), colors.dark());
  QFont f = font_;
  f.setWeight(near_ ? QFont::ExtraBold : QFont::Normal);
  p.setFont(f);
  p.setPen(QColor::fromRgba(near_ ? colors.error() : colors.statusText()));
  p.drawText(QRectF(mark.right() + 5, 0, width() - mark.right() - 5, height()), Qt::AlignLeft | Qt::AlignVCenter, text_);
}

void UsageStatusItem::mouseReleaseEvent(QMouseEvent* e) {
  // Letting go outside the item opens nothing, so a press can be called off by moving away.
  if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint())) return;
  app_.openPage(std::make_unique<UsageTab>());
}

// ---- banner

LimitBanner::LimitBanner(AppState& app, QString taskId, QWidget* parent) : QWidget(parent), colors_(app.colors()) {
  TaskBoard& board = app.tasks();
  UsageBook& book = app.usage();
  AgentEngine& engine = app.agents();
  AgentTask* task = board.byId(taskId);
  std::shared_ptr<AgentInfo> other;
  std::optional<std::pair<QString, PlanLimit>> limit;
  // The task may be gone already, and a finished one has nothing left to hand over. In both cases
  // other and limit stay empty and the banner isn't shown.
  if (task && task->column != TaskColumn::done) {
    other = book.switchTo(*task);
    limit = book.near(task->agent);
  }
  // Both are needed: a limit that is near, and another agent to go on with. They are read once,
  // without connecting to any model, so a later change needs a new banner.
  shown_ = other && limit;
  if (!shown_) {
    // With no children or layout made, the fixed height and the zero size hints below keep an
    // unused banner from taking up room.
    setFixedHeight(0);
    return;
  }
  const std::shared_ptr<AgentInfo> own = engine.agent(task->agent);
  text_ = own->name + QStringLiteral(" is at ") + QString::number(percentOf(limit->second.used)) + QStringLiteral("% of its ") +
          windowLabel(limit->first) + QStringLiteral(". Finish this task on ") + other->name +
          QStringLiteral("? It carries on from the changes so far.");

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 10, 12, 10);
  column->setSpacing(8);
  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  top->addWidget(new TarnGlyph(MaterialGlyph{QStringLiteral("speed"), 0xe9e4}, 16, colors_.error(), 1), 0,
                 Qt::AlignTop);
  top->addWidget(textLabel(text_, kitdraw::uiFont(12.5), colors_.text()), 1);
  column->addLayout(top);
  AppState* a = &app;
  const QString otherId = other->id;
  // Both buttons hold the app pointer and copied ids, nothing of the banner, and look the task up
  // when pressed. If it has been dropped since, they do nothing.
  keep_ = new Pill(colors_, QStringLiteral("Keep ") + own->name, [a, taskId] {
    if (AgentTask* t = a->tasks().byId(taskId)) a->usage().keepOn(*t);
  }, false, true);
  switch_ = new Pill(colors_, QStringLiteral("Switch to ") + other->name, [a, taskId, otherId] {
    AgentTask* t = a->tasks().byId(taskId);
    if (!t) return;
    // The coroutine's task object is moved into runAction, so it doesn't end with this handler
    // while the work is still going on.
    QCoro::Task<void> handing = a->usage().handOver(*t, otherId);
    runAction(*a, std::move(handing), QStringLiteral("Handing a task over"));
  }, true);
  column->addWidget(flowRow(8, 8, {keep_, switch_}, Qt::AlignRight | Qt::AlignTop));
}

// Zero instead of the layout's hint when nothing is shown, so the parent layout leaves no space
// for the banner.
QSize LimitBanner::sizeHint() const { return shown_ ? QWidget::sizeHint() : QSize(0, 0); }

QSize LimitBanner::minimumSizeHint() const { return shown_ ? QWidget::minimumSizeHint() : QSize(0, 0); }

void LimitBanner::paintEvent(QPaintEvent*) {
  if (!shown_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Inset by half the pen's width, so the 1-pixel outline falls on whole pixels and isn't clipped
  // at the widget's edge.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const QPainterPath shape = roundedPath(box, allCorners(colors_.controlRadius(10)));
  p.fillPath(shape, QColor::fromRgba(withAlpha(colors_.error(), colors_.dark() ? 0.12 : 0.08)));
  p.setPen(QPen(QColor::fromRgba(withAlpha(colors_.error(), 0.35)), 1));
  p.drawPath(shape);
}
