/*
 * Builds the controls that show the active agent and let the user change it: the button that
 * toggles the picker, the two bars that carry it, the picker's list and the narrow rail. The
 * button, the rows and the picker read the engine once, in their constructors, and connect to no
 * change signal here, so what they show is the state at construction. The rail instead subscribes
 * when first shown, recounts on each change and pushes the result into its tile. User actions go
 * back to the engine, the task board or the app state; sign-in, install and removal run through
 * runAction, which doesn't wait for them.
 */
#include "ui/agents/agent_picker.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <cmath>

#include "agents/agent_marks.h"
#include "agents/engine.h"
#include "agents/tasks.h"
#include "ui/agents/agent_parts.h"
#include "ui/agents/agent_picker_parts.h"
#include "ui/agents/custom_agent_dialog.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/inputs.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/panels.h"
#include "ui/kit/surface.h"
#include "ui/pages/settings_page.h"
#include "workbench/app_state.h"

namespace {

constexpr int kExtraBold = 800;

MaterialGlyph glyph(const char* name, char32_t codePoint) { return MaterialGlyph{QString::fromLatin1(name), codePoint}; }

// One maker shared by all bars and empty until set. As a function-local static it is constructed
// on first use, so it can be set at any point of start-up without depending on the order in which
// globals are initialised.
AgentBar::ChipMaker& chipMaker() {
  static AgentBar::ChipMaker make;
  return make;
}

}  // namespace

// An open session's model wins over the agent's own list. Without a session the first listed model
// is used, and value(0) yields an empty string instead of failing when the list is empty. An
// active agent must exist in that case.
QString currentModel(AgentEngine& engine) {
  if (AgentSession* s = engine.session()) return s->model;
  return engine.active()->models.value(0);
}

// Call it with the active agent only: the model comes from the engine's current session or active
// agent, not from `agent`, so another agent would be shown with the wrong model. A connected agent
// with model "m1" and no account reads "m1 · Connected".
QString pickerButtonStatus(AgentEngine& engine, const AgentInfo& agent) {
  switch (agent.connection) {
    case AgentConnection::connected:
      return currentModel(engine) + QStringLiteral(" \u00b7 ") + agent.account.value_or(QStringLiteral("Connected"));
    case AgentConnection::installed: return QStringLiteral("Ready");
    case AgentConnection::signedOut: return QStringLiteral("Not signed in");
    case AgentConnection::notInstalled: return QStringLiteral("Not installed");
  }
  // Reached only if the value is none of the four enumerators. The switch has no default, so
  // compilers can warn when a new state isn't handled.
  return {};
}

QString pickerRowStatus(const AgentEngine& engine, const AgentInfo& agent) {
  // The space belongs to the version, so an agent without one leaves no double blank before the
  // dot: "foo" with "1.2" gives "foo 1.2 · signed in", without it "foo · signed in".
  const QString start = agent.startCommand() + (agent.version ? u' ' + *agent.version : QString());
  switch (agent.connection) {
    case AgentConnection::connected:
      return start + QStringLiteral(" \u00b7 ") + agent.account.value_or(QStringLiteral("signed in"));
    case AgentConnection::installed:
      return start + QStringLiteral(" \u00b7 ") + (agent.inTerminal() ? QStringLiteral("ready") : QStringLiteral("installed"));
    case AgentConnection::signedOut: return start + QStringLiteral(" \u00b7 not signed in");
    case AgentConnection::notInstalled: {
      // An agent that can be installed shows the install command itself. PickerRow asks for the
      // same plan before it offers its Install pill, so keep the two conditions alike.
      const std::optional<InstallPlan> plan = engine.installPlanFor(agent);
      return plan ? plan->command : QStringLiteral("Not installed");
    }
  }
  return {};
}

// Counts of zero are left out: 2 and 0 give "Show agents · 2 working", 0 and 0 just "Show agents".
QString railTooltip(int working, int toReview) {
  QStringList parts{QStringLiteral("Show agents")};
  if (working > 0) parts << QString::number(working) + QStringLiteral(" working");
  if (toReview > 0) parts << QString::number(toReview) + QStringLiteral(" to review");
  return parts.join(QStringLiteral(" \u00b7 "));
}

// ---- glyph

AgentGlyphView::AgentGlyphView(const TarnColors& colors, QString agentId, int size, bool highlighted, QWidget* parent)
    : QWidget(parent), colors_(colors), agentId_(std::move(agentId)), size_(size), highlighted_(highlighted) {
  setFixedSize(size_, size_);
  // Lets a click on the glyph reach the button or row beneath it, which would otherwise have a
  // dead spot there.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void AgentGlyphView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The corner grows with the glyph: size 30 hands 9 to controlRadius, which has the last word on
  // the radius.
  paintAgentGlyph(p, QRectF(rect()), agentId_, colors_.dark(), highlighted_, colors_.controlRadius(0.3 * size_));
}

// ---- picker button

PickerButton::PickerButton(AppState& app, bool large, QWidget* parent)
    : KitPressable(parent), app_(app), colors_(app.colors()), large_(large) {
  AgentEngine& engine = app.agents();
  const std::shared_ptr<AgentInfo> agent = engine.active();
  name_ = agent->name;
  status_ = pickerButtonStatus(engine, *agent);
  connected_ = agent->connection == AgentConnection::connected;
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  // The name is drawn by a child widget, so assistive tools need it set on the button itself.
  setAccessibleName(name_);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 4, 8, 4);
  row->setSpacing(large_ ? 10 : 8);
  row->addWidget(new AgentGlyphView(colors_, agent->id, large_ ? 28 : 24, true), 0, Qt::AlignVCenter);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(1);
  auto* first = new QHBoxLayout;
  first->setSpacing(2);
  first->addWidget(new LineText(name_, kitdraw::uiFont(large_ ? 15 : 13, kExtraBold), colors_.text()), 1);
  first->addWidget(
      new TarnGlyph(glyph("expand_more", kitdraw::glyph::expandMore), 16, colors_.textMuted(), 1));
  lines->addLayout(first);
  auto* second = new QHBoxLayout;
  second->setSpacing(5);
  second->addWidget(new Dot(connected_ ? colors_.green() : colors_.textDim(), 6), 0, Qt::AlignVCenter);
  second->addWidget(new LineText(status_, kitdraw::uiFont(11.5), colors_.textDim()), 1);
  lines->addLayout(second);
  row->addLayout(lines, 1);
  // Maximum makes the size hint the upper bound: the button may be squeezed in a narrow bar but
  // doesn't stretch past its text.
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

// The button neither creates the picker nor remembers whether it is open; it only asks the engine
// to toggle it.
void PickerButton::activate() { app_.agents().togglePicker(); }

QPainterPath PickerButton::inkShape() const { return roundedPath(QRectF(rect()), allCorners(colors_.controlRadius(8))); }

QRgb PickerButton::inkColor() const { return withAlpha(colors_.text(), 0.08); }

// Paints just the ink; glyph, texts and dot are child widgets that draw themselves on top.
void PickerButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintInk(p);
}

// ---- agent bar

void AgentBar::setModeChipMaker(ChipMaker make) { chipMaker() = std::move(make); }

AgentBar::AgentBar(AppState& app, QWidget* parent) : QWidget(parent), colors_(app.colors()) {
  auto* row = new QHBoxLayout(this);
  // The extra pixel at the bottom is taken by the line that paintEvent draws.
  row->setContentsMargins(8, 6, 10, 7);
  row->setSpacing(8);
  button_ = new PickerButton(app, false);
  row->addWidget(button_, 0, Qt::AlignLeft | Qt::AlignVCenter);
  row->addStretch(1);
  // The maker is consulted only here, so it must be set before the bar is built; setting it later
  // changes only bars built afterwards. It may also return null, which leaves the bar without a
  // chip.
  if (chipMaker()) {
    modeChip_ = chipMaker()(app, this);
    if (modeChip_) row->addWidget(modeChip_, 0, Qt::AlignVCenter);
  }
}

void AgentBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Fills the last pixel row: at height 40 that is y = 39.
  p.fillRect(QRect(0, height() - 1, width(), 1), QColor::fromRgba(colors_.line()));
}

// ---- phone header

PhoneHeader::PhoneHeader(AppState& app, std::function<void()> hide, QWidget* parent)
    : QWidget(parent), colors_(app.colors()) {
  setFixedHeight(kHeight);
  auto* row = new QHBoxLayout(this);
  // The bottom margin of 1 keeps the centred controls clear of the line painted along the lower
  // edge.
  row->setContentsMargins(8, 0, 8, 1);
  row->setSpacing(4);
  button_ = new PickerButton(app, true);
  row->addWidget(button_, 0, Qt::AlignLeft | Qt::AlignVCenter);
  row->addStretch(1);
  AppState* a = &app;
  newTask_ = new TarnIconButton({.icon = glyph("add", 0xe145),
                                 .tooltip = QStringLiteral("New task"),
                                 .onPressed = [a] { a->tasks().select(nullptr); },
                                 .color = colors_.textMuted(),
                                 .size = 22,
                                 .compact = false,
                                 .colors = colors_});
  hide_ = new TarnIconButton({.icon = glyph("keyboard_arrow_down", 0xe313),
                              .tooltip = QStringLiteral("Hide"),
                              .onPressed = std::move(hide),
                              .color = colors_.textMuted(),
                              .size = 22,
                              .compact = false,
                              .colors = colors_});
  row->addWidget(newTask_, 0, Qt::AlignVCenter);
  row->addWidget(hide_, 0, Qt::AlignVCenter);
}

// The width follows the layout, while the height repeats the fixed one so that hint and actual
// size agree.
QSize PhoneHeader::sizeHint() const { return {QWidget::sizeHint().width(), kHeight}; }

void PhoneHeader::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(QRect(0, height() - 1, width(), 1), QColor::fromRgba(colors_.line()));
}

// ---- picker

PickerRow::PickerRow(AppState& app, const AgentInfo& agent, QWidget* parent)
    : QWidget(parent), agentId_(agent.id) {
  const TarnColors colors = app.colors();
  AgentEngine& engine = app.agents();
  const bool active = engine.activeId() == agent.id;
  status_ = pickerRowStatus(engine, agent);
  connected_ = agent.connection == AgentConnection::connected;

  auto* content = new QWidget;
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  row->addWidget(new AgentGlyphView(colors, agent.id, 30, active), 0, Qt::AlignVCenter);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(2);
  auto* first = new QHBoxLayout;
  first->setSpacing(6);
  first->addWidget(new LineText(agent.name, kitdraw::uiFont(13, kExtraBold), colors.text()));
  first->addWidget(new LineText(agent.vendor, kitdraw::uiFont(11), colors.textDim()), 1);
  lines->addLayout(first);
  auto* second = new QHBoxLayout;
  second->setSpacing(5);
  second->addWidget(new Dot(connected_ ? colors.green() : colors.textDim(), 5), 0, Qt::AlignVCenter);
  second->addWidget(new LineText(status_, kitdraw::codeFont(11), colors.textDim()), 1);
  lines->addLayout(second);
  row->addLayout(lines, 1);

  AppState* a = &app;
  // The pill's action runs long after the constructor, when the `agent` reference may no longer be
  // valid, so it works on a copy. The other lambdas copy just the id for the same reason.
  const AgentInfo info = agent;
  // The active agent gets the check mark in place of pills and remove button, even when it is
  // signed out or custom. Another agent must be selected before this one can be removed from the
  // list.
  if (active) {
    checked_ = true;
    row->addWidget(new TarnGlyph(glyph("check", 0xe5ca), 18, colors.accent(), 1), 0, Qt::AlignVCenter);
  } else {
    // Connected and installed agents get no pill, and neither does a missing agent without an
    // install plan, since there would be nothing to run.
    if (agent.connection == AgentConnection::signedOut) {
      pills_ << new Pill(colors, QStringLiteral("Sign in"), [a, id = agent.id] {
        runAction(*a, a->agents().signIn(id), QStringLiteral("Signing in"));
      });
    } else if (agent.connection == AgentConnection::notInstalled && engine.installPlanFor(agent)) {
      pills_ << new Pill(colors, QStringLiteral("Install"), [a, info] {
        runAction(*a, a->installAgent(info), QStringLiteral("Installing an agent"));
      });
    }
    // as_const keeps the range loop from detaching the shared Qt container.
    for (Pill* pill : std::as_const(pills_)) row->addWidget(pill, 0, Qt::AlignVCenter);
    // The id's prefix is what marks an agent the user added; only those can be removed.
    if (agent.id.startsWith(QLatin1String("custom:"))) {
      remove_ = new TarnIconButton({.icon = glyph("remove_circle_outline", 0xe15d),
                                    .tooltip = QStringLiteral("Remove ") + agent.name,
                                    .onPressed =
                                        [a, id = agent.id] {
                                          runAction(*a, a->removeCustomAgent(id), QStringLiteral("Removing an agent"));
                                        },
                                    .color = colors.textDim(),
                                    .size = 16,
                                    .compact = true,
                                    .colors = colors});
      row->addWidget(remove_, 0, Qt::AlignVCenter);
    }
  }

  // A tap selects the agent whatever its connection state, so one that isn't installed can become
  // active too.
  auto* hover = new TarnHoverRow({.colors = colors,
                                  .onTap = [a, id = agent.id] { a->agents().select(id); },
                                  .padding = QMargins(10, 7, 10, 7)},
                                 content);
  row_ = hover;
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(hover);
}

AgentPicker::AgentPicker(AppState& app, QWidget* parent) : QWidget(parent) {
  const TarnColors colors = app.colors();
  AgentEngine& engine = app.agents();
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(6, 12, 6, 0);
  column->setSpacing(0);
  auto* heading = new LineText(QStringLiteral("AGENTS ON THIS COMPUTER"),
                               kitdraw::font(QStringLiteral("NunitoSans"), 10.5, kExtraBold, 1.2), colors.textDim());
  heading->setContentsMargins(10, 0, 10, 6);
  column->addWidget(heading);
  // Rows keep the engine's order, and each builds its text and buttons from the agent as it is
  // now.
  for (const std::shared_ptr<AgentInfo>& agent : engine.agents()) {
    auto* row = new PickerRow(app, *agent);
    rows_ << row;
    column->addWidget(row);
  }

  AppState* a = &app;
  QPointer<AgentPicker> self(this);
  auto* otherContent = new QWidget;
  auto* otherRow = new QHBoxLayout(otherContent);
  otherRow->setContentsMargins(0, 0, 0, 0);
  otherRow->setSpacing(10);
  otherRow->addWidget(new PlusTile(colors, 30), 0, Qt::AlignVCenter);
  auto* otherLines = new QVBoxLayout;
  otherLines->setSpacing(2);
  otherLines->addWidget(new LineText(QStringLiteral("Other agent or model"), kitdraw::uiFont(13, kExtraBold), colors.text()));
  otherLines->addWidget(new LineText(QStringLiteral("OpenCode, Goose or any ACP agent, with any model"),
                                     kitdraw::uiFont(11.5), colors.textDim()));
  otherRow->addLayout(otherLines, 1);
  other_ = new TarnHoverRow({.colors = colors,
                             .onTap =
                                 [a, self] {
                                   // The QPointer turns null once the picker is destroyed, so a
                                   // late tap opens no dialog for a widget that is gone.
                                   if (!self) return;
                                   runAction(*a, showCustomAgentDialog(self, *a), QStringLiteral("Adding an agent"));
                                 },
                             .padding = QMargins(10, 7, 10, 7)},
                            otherContent);
  column->addWidget(other_);

  // The launch mode of the catalogue follows the setting; its first agent shows it.
  const bool terminal = !engine.agents().isEmpty() && engine.agents().first()->inTerminal();
  // With an empty agent list `terminal` is false, so the API key text is shown.
  note_ = terminal ? QStringLiteral("Agents run your own signed-in CLI, on your plan. Velmora never sees your keys.")
                   : QStringLiteral("Agents run the CLI's ACP mode with your API key. Velmora never sees it.");
  auto* footer = new FooterStrip(colors);
  auto* foot = new QHBoxLayout(footer);
  foot->setContentsMargins(14, 9, 10, 9);
  foot->setSpacing(8);
  foot->addWidget(new TarnGlyph(glyph("lock", 0xe897), 14, colors.textDim(), 1), 0, Qt::AlignTop);
  auto* noteLabel = new QLabel(note_);
  // Without this the label would guess the format and could read the text as rich text.
  noteLabel->setTextFormat(Qt::PlainText);
  noteLabel->setWordWrap(true);
  noteLabel->setFont(kitdraw::uiFont(11.5));
  QPalette pal = noteLabel->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgba(colors.textDim()));
  noteLabel->setPalette(pal);
  foot->addWidget(noteLabel, 1);
  settings_ = new Pill(colors, QStringLiteral("Settings"), [a] {
    // The section is named before the settings open, so that they can open on it.
    settingsOpenOn(QStringLiteral("agents"));
    a->openSettings();
  }, false, true);
  foot->addWidget(settings_, 0, Qt::AlignVCenter);
  // The column has no spacing of its own and no bottom margin, so this is the only gap above the
  // footer, which sits flush with the lower edge.
  column->addSpacing(6);
  column->addWidget(footer);

  auto* glass = new GlassPanel(colors, body, {.radius = 14, .strong = true});
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(glass);
}

// ---- rail

AgentRail::AgentRail(AppState& app, std::function<void()> tap, QWidget* parent) : QWidget(parent), app_(app) {
  tile_ = new RailTile(app.colors(), std::move(tap));
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(5, 6, 5, 6);
  column->addWidget(tile_, 0, Qt::AlignHCenter | Qt::AlignTop);
  column->addStretch(1);
  glass_ = new GlassPanel(app.colors(), body, {.radius = 12});
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(glass_);
  setFixedWidth(kWidth);
  // Holds until the first refresh. The constructor connects to nothing; that waits for the first
  // show.
  tile_->setToolTip(railTooltip(0, 0));
}

QSize AgentRail::sizeHint() const { return {kWidth, QWidget::sizeHint().height()}; }

bool AgentRail::showsAgent() const { return tile_->agentId().has_value(); }

// An empty string stands for no agent. The tile holds the only copy of the id, so this always
// matches what is drawn.
QString AgentRail::agentId() const { return tile_->agentId().value_or(QString()); }

// Runs on each show, but only the first one subscribes.
void AgentRail::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  follow();
}

// Connects once and for good: a hidden rail keeps refreshing. Without the guard each show would
// add three more connections, and one change would run refresh several times over. Qt drops the
// connections when either side is destroyed.
void AgentRail::follow() {
  if (following_) return;
  // Must be set before refresh is called below: refresh calls back into follow while it is false,
  // and the two would recurse without end.
  following_ = true;
  connect(&app_.agents(), &Notifier::changed, this, &AgentRail::refresh);
  connect(&app_.tasks(), &Notifier::changed, this, &AgentRail::refresh);
  // A new colour scheme reaches the rail through the window model.
  connect(&app_, &Notifier::changed, this, &AgentRail::refresh);
  refresh();
}

// May be called before the rail was ever shown. It then subscribes first, and follow calls it
// again for the actual work, hence the early return.
void AgentRail::refresh() {
  if (!following_) {
    follow();
    return;
  }
  AgentEngine& engine = app_.agents();
  TaskBoard& board = app_.tasks();
  // Counted afresh each time, so a missed signal can't leave the number off. Tasks without a
  // session don't count as working.
  working_ = 0;
  for (const auto& task : board.tasks())
    if (task->session && task->session->busy) ++working_;
  toReview_ = int(board.inColumn(TaskColumn::review).size());
  // Stays empty when no agent is installed, even if the engine has an active id; the tile then
  // draws its generic icon.
  std::optional<QString> agent;
  if (engine.anyInstalled()) agent = engine.activeId();
  const TarnColors colors = app_.colors();
  // The panel gets new colours only when the scheme or the roundness differs, as refresh runs on
  // every engine and task change. The tile takes them each time and repaints anyway.
  if (colors.id() != glass_->colors().id() || colors.roundness() != glass_->colors().roundness()) glass_->setColors(colors);
  tile_->set(colors, agent, working_, toReview_);
  tile_->setToolTip(railTooltip(working_, toReview_));
}

RailTile::RailTile(const TarnColors& colors, std::function<void()> tap, QWidget* parent)
    : KitPressable(parent), colors_(colors), tap_(std::move(tap)) {
  setFixedSize(kSide, kSide);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(QStringLiteral("Show agents"));
}

// Takes the whole state at once and keeps the timer in step with it: it runs only while something
// is working. A timer_ of 0 means none is running. Going from 1 to 3 working leaves the running
// timer alone, so the spinner doesn't stutter.
void RailTile::set(const TarnColors& colors, std::optional<QString> agentId, int working, int toReview) {
  colors_ = colors;
  agentId_ = std::move(agentId);
  working_ = working;
  toReview_ = toReview;
  if (working_ > 0 && !timer_) timer_ = startTimer(50);
  if (working_ <= 0 && timer_) {
    killTimer(timer_);
    timer_ = 0;
  }
  update();
}

void RailTile::activate() {
  // An empty callback is allowed; the press then does nothing.
  if (tap_) tap_();
}

QPainterPath RailTile::inkShape() const { return roundedPath(QRectF(rect()), allCorners(colors_.controlRadius(9))); }

QRgb RailTile::inkColor() const { return withAlpha(colors_.text(), 0.08); }

void RailTile::timerEvent(QTimerEvent* e) {
  // Timers this tile didn't start belong to the base class and must reach it.
  if (e->timerId() != timer_) return KitPressable::timerEvent(e);
  // 30 degrees every 50 ms make a full turn in 600 ms. The modulo keeps the angle below 360: 330
  // goes to 0.
  spin_ = (spin_ + 30) % 360;
  update();
}

// Layers from back to front: ink, agent glyph or generic icon, spinner at the top right, review
// badge at the bottom right. Both marks can show together.
void RailTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintInk(p);
  const QRectF box(QPointF(0, 0), QSizeF(size()));
  // A 26-pixel square centred in the tile: a 40-pixel tile would put it from 7 to 33.
  const QRectF inner = QRectF(0, 0, 26, 26).translated(box.center() - QPointF(13, 13));
  if (agentId_)
    paintAgentGlyph(p, inner, *agentId_, colors_.dark(), true, colors_.controlRadius(8));
  else
    kitdraw::icon(p, inner, glyph("smart_toy", 0xf06c), 20, colors_.textDim());
  if (working_ > 0) {
    // A disc of the panel's ground under the spinner, so it reads over the tile's corner.
    const QRectF ring(box.right() - 10, 0.5, 9.5, 9.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(colors_.dark() ? 0xFF1E2126 : 0xFFF4F5F7));
    // One pixel wider than the ring on each side, to separate the spinner from the glyph behind
    // it.
    p.drawEllipse(ring.adjusted(-1, -1, 1, 1));
    // Shrunk because the stroke straddles its path: a 7.5 circle with a 1.6 pen reaches 9.1 across
    // and stays within the 9.5 ring.
    const QRectF arc = ring.adjusted(1, 1, -1, -1);
    p.setBrush(Qt::NoBrush);
    // A faint full circle serves as the track on which the brighter arc turns.
    p.setPen(QPen(QColor::fromRgba(withAlpha(colors_.accent(), 0.22)), 1.6));
    p.drawEllipse(arc);
    p.setPen(QPen(QColor::fromRgba(colors_.accent()), 1.6, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise when positive. The minus
    // sign therefore makes the growing spin_ turn clockwise: 30 starts at -480. The arc covers 260
    // degrees and leaves a gap of 100.
    p.drawArc(arc, -spin_ * 16, 260 * 16);
  }
  if (toReview_ > 0) {
    const QString n = QString::number(toReview_);
    const QFont f = kitdraw::uiFont(9, 900);
    // At least 14 wide, so a single digit still gets a rounded badge; a text 10 wide gives 17. The
    // badge is anchored at the right edge and grows to the left.
    const double w = std::max(14.0, QFontMetricsF(f).horizontalAdvance(n) + 7);
    const QRectF badge(box.right() - w, box.bottom() - 13, w, 13);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(colors_.accent()));
    // 6.5 is half the height of 13, which makes the ends full half circles.
    p.drawRoundedRect(badge, 6.5, 6.5);
    p.setFont(f);
    p.setPen(QColor::fromRgba(colors_.onAccent()));
    p.drawText(badge, Qt::AlignCenter, n);
  }
}
