/*
 * Builds the guide for setting up an agent CLI and the notice for a task whose agent failed to
 * start. AgentSetup stacks one SetupRow per catalogue agent, the row that adds another agent,
 * three steps and two pills; FailedStart offers the logs, other agents and a retry. Actions that
 * take time go through run(), which wraps them in posting() so that an exception ends as a toast.
 * The widgets read the engine when they are constructed, so their rows and pills show the state of
 * that moment.
 */
#include "ui/agents/agent_setup.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <cmath>

#include "agents/agent_marks.h"
#include "agents/engine.h"
#include "agents/tasks.h"
#include "asynckit/async.h"
#include "ui/agents/agent_parts.h"
#include "ui/agents/composer_chips.h"
#include "ui/kit/buttons.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/illustrations.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/surface.h"
#include "ui/pages/settings_page.h"
#include "workbench/app_state.h"

namespace {

constexpr int kExtraBold = 800;

MaterialGlyph glyph(const char* name, char32_t codePoint) {
  return MaterialGlyph{QString::fromLatin1(name), codePoint, false};
}

// Changes only the text colour in a copy of the widget's own palette, leaving the other roles as
// they were. A QLabel draws plain text with WindowText.
void tint(QWidget* w, QRgb color) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgba(color));
  w->setPalette(pal);
}

QLabel* textLabel(const QString& text, double px, int weight, QRgb color, QWidget* parent) {
  QLabel* label = plainLabel(text, parent);
  label->setFont(kitdraw::uiFont(px, weight));
  tint(label, color);
  return label;
}

// Owns the task for as long as it runs. A QCoro task keeps an exception until it is awaited, so
// the await inside the try is where a failure surfaces. The pointer is tested because the app may
// be gone by then.
QCoro::Task<void> posting(QPointer<AppState> state, QCoro::Task<void> task) {
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    if (state) state->toast(failureText(AppState::msg(e)));
  }
}

// The task has already started when it gets here, since QCoro tasks run at once up to their first
// suspension; this only sees it through to its end. The name in what has to be Latin-1 text.
void run(AppState& state, QCoro::Task<void> task, const char* what) {
  asynckit::detach(posting(&state, std::move(task)), QString::fromLatin1(what));
}

// One line of text cut with an ellipsis at whatever width it gets.
class ElidedLine : public QWidget {
 public:
  ElidedLine(QString text, QFont font, QRgb color, QWidget* parent)
      : QWidget(parent), text_(std::move(text)), font_(std::move(font)), color_(color) {
    setObjectName(QStringLiteral("install-line"));
    // Ignoring the hinted width keeps a long install command from widening the row; the line takes
    // what the layout has left.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(int(std::ceil(QFontMetricsF(font_).height())));
  }
  // The cast drops the fraction and the extra pixel makes up for it: 123.4 becomes 124, so the
  // text fits uncut at this width.
  QSize sizeHint() const override { return {int(QFontMetricsF(font_).horizontalAdvance(text_)) + 1, height()}; }
  const QString& text() const { return text_; }

 protected:
  // Elides while painting, so each new width cuts the text afresh and text() still returns all of
  // it.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font_);
    p.setPen(QColor::fromRgba(color_));
    p.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(font_).elidedText(text_, Qt::ElideRight, width()));
  }

 private:
  QString text_;
  QFont font_;
  QRgb color_;
};

// The agent's mark in its highlighted tile.
class AgentTile : public QWidget {
 public:
  AgentTile(QString agentId, bool dark, int size, QWidget* parent)
      : QWidget(parent), id_(std::move(agentId)), dark_(dark) {
    setFixedSize(size, size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The corner radius follows the size: a 26 pixel tile gets 7.28.
    paintAgentGlyph(p, QRectF(rect()), id_, dark_, true, width() * 0.28);
  }

 private:
  QString id_;
  bool dark_;
};

// The "Other" row's tile: a plus in a thin rounded square.
class PlusTile : public QWidget {
 public:
  PlusTile(const TarnColors& colors, QWidget* parent) : QWidget(parent), colors_(colors) { setFixedSize(26, 26); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the one-pixel border on whole pixels, inside the widget's edge.
    const QPainterPath shape = roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), allCorners(7));
    p.setPen(QPen(QColor::fromRgba(Glass::neutralBorder(colors_)), 1));
    p.drawPath(shape);
    kitdraw::icon(p, QRectF(rect()), glyph("add", 0xE145), 16, colors_.textDim());
  }

 private:
  TarnColors colors_;
};

// The circle with the step's number.
class StepNumber : public QWidget {
 public:
  StepNumber(const TarnColors& colors, int number, QWidget* parent)
      : QWidget(parent), colors_(colors), number_(number) {
    setFixedSize(20, 20);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(Glass::neutralBorder(colors_)), 1));
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    p.setPen(QColor::fromRgba(colors_.textMuted()));
    p.setFont(kitdraw::uiFont(11, kExtraBold));
    p.drawText(QRectF(rect()), Qt::AlignCenter, QString::number(number_));
  }

 private:
  TarnColors colors_;
  int number_;
};

// A plain widget filled from its palette, so it needs no paintEvent. The fixed height of 1 keeps a
// layout from stretching it into a band.
QWidget* hairline(const TarnColors& colors, QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette pal = line->palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(Glass::neutralBorder(colors)));
  line->setPalette(pal);
  return line;
}

// One opener for the whole process, empty until it is set. It is returned by reference so that the
// setter assigns to the stored function and later reads see it.
SetupOther::Opener& dialogOpener() {
  static SetupOther::Opener open;
  return open;
}

}  // namespace

// ---- step

SetupStep::SetupStep(const TarnColors& colors, int number, QString text, QWidget* parent)
    : QWidget(parent), number_(number) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 8);
  row->setSpacing(10);
  // Aligned to the top so that the number stays beside the first line when the text wraps.
  row->addWidget(new StepNumber(colors, number, this), 0, Qt::AlignTop);
  text_ = textLabel(text, 12.5, QFont::Normal, colors.textMuted(), this);
  text_->setWordWrap(true);
  row->addWidget(text_, 1);
}

QString SetupStep::text() const { return text_->text(); }

// ---- row

SetupRow::SetupRow(AppState& state, std::shared_ptr<AgentInfo> agent, QWidget* parent) : QWidget(parent) {
  const TarnColors colors = state.colors();
  AgentEngine& engine = state.agents();
  // An agent without a plan gets neither the command line nor the "Install" pill; both depend on
  // this one value.
  const std::optional<InstallPlan> plan = engine.installPlanFor(*agent);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(10);
  row->addWidget(new AgentTile(agent->id, colors.dark(), 26, this), 0, Qt::AlignVCenter);

  auto* text = new QVBoxLayout;
  text->setSpacing(2);
  auto* names = new QHBoxLayout;
  names->setSpacing(0);
  names->addWidget(textLabel(agent->name, 13, kExtraBold, colors.text(), this));
  // The gap is as wide as two spaces in the name's font size, so it grows with the font.
  names->addSpacing(QFontMetricsF(kitdraw::uiFont(13)).horizontalAdvance(QStringLiteral("  ")));
  // The vendor's type is smaller than the name's, so the two are aligned on the baseline instead
  // of the centre.
  names->addWidget(textLabel(agent->vendor, 11.5, QFont::Normal, colors.textDim(), this), 0, Qt::AlignBaseline);
  names->addStretch(1);
  text->addLayout(names);
  if (plan) {
    auto* line = new ElidedLine(plan->command, kitdraw::codeFont(11), colors.textDim(), this);
    line->setToolTip(plan->command);
    text->addWidget(line);
  }
  row->addLayout(text, 1);

  AppState* app = &state;
  // The pill's callback keeps its own copy of the agent, so it does not depend on the engine's
  // list staying the same until the tap.
  const AgentInfo info = *agent;
  if (plan) {
    install_ = new Pill(colors, QStringLiteral("Install"), [app, info] {
      run(*app, app->installAgent(info), "installing an agent");
    }, agent->id == QLatin1String("claude-code"), false, this);
    install_->setToolTip(plan->command);
    row->addWidget(install_, 0, Qt::AlignVCenter);
  }
  // The id's prefix marks an agent that can be removed again, so "custom:x" gets the "Not found"
  // label and a remove button. The button keeps just the id, which is all that removal needs.
  if (agent->id.startsWith(QLatin1String("custom:"))) {
    QLabel* missing = textLabel(QStringLiteral("Not found"), 11.5, QFont::Normal, colors.textDim(), this);
    missing->setToolTip(QStringLiteral("Not found on your PATH yet"));
    notFound_ = missing;
    row->addWidget(missing, 0, Qt::AlignVCenter);
    const QString id = agent->id;
    remove_ = new TarnIconButton({.icon = glyph("remove_circle_outline", 0xE15D),
                                  .tooltip = QStringLiteral("Remove ") + agent->name,
                                  .onPressed = [app, id] { run(*app, app->removeCustomAgent(id), "removing an agent"); },
                                  .color = colors.textDim(),
                                  .size = 16,
                                  .compact = true,
                                  .colors = colors},
                                 this);
    row->addWidget(remove_, 0, Qt::AlignVCenter);
  }
}

// ---- other

void SetupOther::setCustomAgentDialog(Opener open) { dialogOpener() = std::move(open); }
// Tests the same thing as the "Add" pill does before it calls the opener.
bool SetupOther::hasCustomAgentDialog() { return bool(dialogOpener()); }

SetupOther::SetupOther(AppState& state, QWidget* parent) : QWidget(parent) {
  const TarnColors colors = state.colors();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 10, 12, 10);
  row->setSpacing(10);
  row->addWidget(new PlusTile(colors, this), 0, Qt::AlignVCenter);
  auto* text = new QVBoxLayout;
  text->setSpacing(2);
  text->addWidget(textLabel(QStringLiteral("Other"), 13, kExtraBold, colors.text(), this));
  QLabel* sub = textLabel(QStringLiteral("OpenCode, Goose or any ACP agent, with any model, local ones too"), 11.5,
                          QFont::Normal, colors.textDim(), this);
  sub->setWordWrap(true);
  // Holds the wrapped text to about two lines: a line spacing of 14.3 gives 28.6, rounded up to
  // 29, plus one pixel is 30.
  sub->setMaximumHeight(int(std::ceil(QFontMetricsF(sub->font()).lineSpacing() * 2)) + 1);
  text->addWidget(sub);
  row->addLayout(text, 1);
  QPointer<SetupOther> self(this);
  AppState* app = &state;
  add_ = new Pill(colors, QStringLiteral("Add"), [self, app] {
    // The opener is looked up at the tap, not when the row is built, so one set later still works;
    // with none set the tap does nothing.
    if (self && dialogOpener()) dialogOpener()(self, *app);
  }, false, false, this);
  row->addWidget(add_, 0, Qt::AlignVCenter);
}

// ---- guide

AgentSetup::AgentSetup(AppState& state, QWidget* parent) : QScrollArea(parent), state_(state) {
  const TarnColors colors = state.colors();
  setFrameShape(QFrame::NoFrame);
  // Makes the page follow the viewport's width, which the wrapped labels need to break their
  // lines. With no horizontal scroll bar, anything wider would be out of reach.
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
  auto* page = new QWidget;
  page->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(16, 20, 16, 20);
  column->setSpacing(0);

  column->addWidget(new SpotIllustration(Spot::agentSetup, colors, 120, page), 0, Qt::AlignHCenter);
  column->addSpacing(14);
  QLabel* title = textLabel(QStringLiteral("Set up a coding agent"), 17, kExtraBold, colors.text(), page);
  title->setAlignment(Qt::AlignHCenter);
  column->addWidget(title);
  column->addSpacing(6);
  QLabel* intro = textLabel(QStringLiteral("Velmora works with the agent CLI you already pay for, signed in with your "
                                           "own plan. Install one to start giving it tasks."),
                            12.5, QFont::Normal, colors.textMuted(), page);
  intro->setWordWrap(true);
  intro->setAlignment(Qt::AlignHCenter);
  column->addWidget(intro);
  column->addSpacing(16);

  auto* list = new QWidget;
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  // The rows are built once from this list, and nothing in this constructor connects them to later
  // changes of the engine.
  const QList<std::shared_ptr<AgentInfo>> agents = state.agents().agents();
  for (int i = 0; i < agents.size(); ++i) {
    // Each line stands above a row, with none above the first. With three agents the loop adds two
    // and the one before "Other" makes three.
    if (i > 0) rows->addWidget(hairline(colors, list));
    auto* row = new SetupRow(state, agents[i], list);
    rows->addWidget(row);
    rows_.append(row);
  }
  rows->addWidget(hairline(colors, list));
  rows->addWidget(new SetupOther(state, list));
  column->addWidget(new Glass(colors, list, 1, page));
  column->addSpacing(18);

  column->addWidget(new SetupStep(colors, 1,
                                  QStringLiteral("Install an agent above. It runs in the Terminal panel, so you can "
                                                 "follow along."),
                                  page));
  column->addWidget(new SetupStep(
      colors, 2, QStringLiteral("Sign in once in its terminal tab, with the account and plan you use it with."), page));
  column->addWidget(new SetupStep(colors, 3, QStringLiteral("Come back here and describe a task."), page));
  column->addSpacing(10);

  auto* pills = new QHBoxLayout;
  pills->setSpacing(8);
  pills->addStretch(1);
  QPointer<AgentSetup> self(this);
  checkAgain_ = new Pill(colors, QStringLiteral("Check again"), [self] {
    // The pill's callback may outlast the guide, hence the guarded pointer.
    if (self) self->checkAgain();
  }, false, false, page);
  AppState* app = &state;
  apiKey_ = new Pill(colors, QStringLiteral("Use an API key instead"), [app] {
    settingsOpenOn(QStringLiteral("agents"));
    app->openSettings();
  }, false, true, page);
  pills->addWidget(checkAgain_);
  pills->addWidget(apiKey_);
  pills->addStretch(1);
  column->addLayout(pills);
  column->addStretch(1);
  // Comes last because a scroll area expects the page's layout to be in place by now. It also
  // hands the page's ownership to the scroll area.
  setWidget(page);
}

namespace {

// Looks for agents again and speaks up only when there is still none; if one is found, it ends
// without a message.
QCoro::Task<void> detectAgain(QPointer<AppState> state) {
  AgentEngine& engine = state->agents();
  // Detection suspends this coroutine, and the engine may be destroyed in the meantime. The plain
  // reference is therefore used afterwards only once this guard has been tested.
  QPointer<AgentEngine> guard(&engine);
  co_await engine.detect();
  // The order matters: both pointers are tested before anyInstalled() touches the engine.
  if (!state || !guard || engine.anyInstalled()) co_return;
  QStringList commands;
  for (const auto& agent : engine.agents()) commands << agent->startCommand();
  state->toast(QStringLiteral("Still no agent found on your PATH (") + commands.join(QStringLiteral(", ")) +
               QStringLiteral(")."));
}

}  // namespace

void AgentSetup::checkAgain() { run(state_, detectAgain(&state_), "detecting agents again"); }

// ---- failed start

FailedStart::FailedStart(AppState& state, QString taskId, QWidget* parent)
    : QWidget(parent), state_(state), taskId_(std::move(taskId)) {
  const TarnColors colors = state.colors();
  AgentEngine& engine = state.agents();
  // May be null when the task no longer exists. The notice then has an empty detail and no "Retry"
  // pill.
  AgentTask* task = state.tasks().byId(taskId_);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 10, 12, 10);
  column->setSpacing(8);
  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  auto* icon = new QLabel(this);
  icon->setFixedSize(18, 18);
  {
    // Sized in device pixels and drawn in logical ones, so the icon stays sharp: at a ratio of 2
    // the pixmap is 36 by 36 while the painter still works in 18 by 18.
    QPixmap pixmap(QSize(18, 18) * devicePixelRatioF());
    pixmap.setDevicePixelRatio(devicePixelRatioF());
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    kitdraw::icon(p, QRectF(0, 0, 18, 18), glyph("error_outline", 0xE001), 18, colors.error());
    // The painter has to let go of the pixmap before the label takes it.
    p.end();
    icon->setPixmap(pixmap);
  }
  top->addWidget(icon, 0, Qt::AlignTop);
  detail_ = textLabel(task ? task->detail.value_or(QString()) : QString(), 12.5, QFont::Normal, colors.text(), this);
  detail_->setWordWrap(true);
  // Keeps room for one line even when the detail is empty.
  detail_->setMinimumHeight(QFontMetricsF(detail_->font()).height());
  top->addWidget(detail_, 1);
  column->addLayout(top);

  auto* pillRow = new QWidget(this);
  auto* flow = new FlowLayout(pillRow, 6, 6, Qt::AlignRight | Qt::AlignVCenter);
  AppState* app = &state;
  const QString id = taskId_;
  // Captures the task's id and looks the task up at the tap, as a pointer kept since construction
  // could dangle. If the task is gone, the tap does nothing. Passing nullopt names no other agent.
  auto retry = [app, id](std::optional<QString> agentId) {
    if (AgentTask* t = app->tasks().byId(id)) run(*app, app->tasks().retry(*t, agentId), "retrying a task");
  };
  auto add = [&](Pill* pill) {
    flow->addWidget(pill);
    pills_.append(pill);
  };
  add(new Pill(colors, QStringLiteral("Open Logs"), [app] { app->revealView(QStringLiteral("view:logs")); }, false,
               true, pillRow));
  // Set when the task's own agent is still in the catalogue; only then is there something to retry
  // with.
  bool inCatalogue = false;
  for (const auto& agent : engine.agents()) {
    // Tested before the check for installed agents, so the task's own agent counts even when it is
    // not installed. If the task used a, and b is installed but c is not, the pills are "Open
    // Logs", "Use b" and "Retry".
    if (task && agent->id == task->agent) {
      inCatalogue = true;
      continue;
    }
    if (agent->connection == AgentConnection::notInstalled) continue;
    const QString other = agent->id;
    add(new Pill(colors, QStringLiteral("Use ") + agent->name, [retry, other] { retry(other); }, false, false, pillRow));
  }
  if (inCatalogue)
    add(new Pill(colors, QStringLiteral("Retry"), [retry] { retry(std::nullopt); }, true, false, pillRow));
  column->addWidget(pillRow);
}

QString FailedStart::detail() const { return detail_->text(); }

void FailedStart::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const TarnColors colors = state_.colors();
  // Inset by half a pixel so that the border is not clipped at the widget's edge.
  const QPainterPath shape =
      roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), allCorners(colors.controlRadius(12)));
  p.fillPath(shape, QColor::fromRgba(withAlpha(colors.error(), colors.dark() ? 0.1 : 0.07)));
  p.setPen(QPen(QColor::fromRgba(withAlpha(colors.error(), 0.35)), 1));
  p.drawPath(shape);
}
