/*
 * Draws one agent task as a card, with the small chips on it, and the chip that picks where new
 * tasks work. Building a tile makes its chips, may start a spinner and a colour fade, and
 * registers the tile as a drag source. From then on one cached layout per width feeds the height
 * hints, the placing of the chips and the painting. A drag goes from the tile's offer to
 * DraggedTask, on through the drag controller's signal, and back to the tiles, which dim or undim
 * themselves. A tap selects the task on the board, which can delete the tile.
 */
#include "ui/agents/task_card_tile.h"

#include "ui/agents/card_header.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QHash>
#include <QTextDocument>
#include <QVariantAnimation>
#include <cmath>

#include "agents/agent_marks.h"
#include "agents/engine.h"
#include "agents/second_opinion.h"
#include "asynckit/async.h"
#include "state/layout.h"
#include "ui/agents/agent_parts.h"
#include "ui/kit/drag_controller.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/menus.h"
#include "ui/kit/surface.h"
#include "workbench/app_state.h"

namespace {

constexpr int kHeavy = 800;
constexpr int kBold = 700;
constexpr int kSemiBold = 600;
constexpr double kTitlePx = 13;
constexpr double kLinePx = 12;
constexpr double kTagPx = 11;
constexpr int kMark = 13;
constexpr int kTagGapX = 5;
constexpr int kTagGapY = 4;
constexpr int kTagsBelow = 6;

const QString kTaskPrefix = QStringLiteral("task:");

// The fill each task's card showed last: the boards build their cards anew on every change,
// and a new card fades from where the old one was.
// Held by the task itself: another board's card of the same id, or a new task where a
// dropped one was, starts afresh.
struct LastFill {
  // The map's key is a bare address, which a later task may be given once this one is freed. The
  // weak pointer tells the two apart without keeping a dropped task alive.
  std::weak_ptr<AgentTask> task;
  QRgb fill = 0;
};
QHash<const AgentTask*, LastFill>& lastFills() {
  static QHash<const AgentTask*, LastFill> fills;
  return fills;
}

MaterialGlyph branchGlyph() { return MaterialGlyph{QStringLiteral("call_split"), 0xE0B6, false}; }
MaterialGlyph liveGlyph() { return MaterialGlyph{QStringLiteral("edit_note"), 0xE745, false}; }
MaterialGlyph placeGlyph(TaskPlace place) { return place == TaskPlace::worktree ? branchGlyph() : liveGlyph(); }

// One file gives "1 file changed", three give "3 files changed". Zero would read "0 files
// changed", so status() words that case itself before it calls this.
QString filesText(int n, const char* verb) {
  return (n == 1 ? QStringLiteral("1 file") : QString::number(n) + QStringLiteral(" files")) + u' ' +
         QLatin1String(verb);
}

// Drops the colour's own alpha by making it opaque, so the borders that pass the result to
// withAlpha start from the plain colour.
QRgb rgbOf(QRgb c) { return qRgb(qRed(c), qGreen(c), qBlue(c)); }

}  // namespace

QString boardColumnTitle(TaskColumn column) {
  switch (column) {
    case TaskColumn::todo:
      return QStringLiteral("To do");
    case TaskColumn::working:
      return QStringLiteral("Working");
    case TaskColumn::review:
      return QStringLiteral("Needs review");
    case TaskColumn::done:
      return QStringLiteral("Done");
  }
  // Reached just for a value outside the enum. The switch has no default, so a compiler that
  // checks enum switches can point out a column added later.
  return {};
}


QString sourceLabel(const QString& source) {
  // Without a colon, section gives the whole string, so "plan" and "plan:3" both yield "plan". The
  // comparisons below are for equality, which keeps "planfile" from being taken for "plan".
  const QString head = source.section(u':', 0, 0);
  if (head == QLatin1String("readiness")) return QStringLiteral("Readiness fix");
  if (head == QLatin1String("plan")) return QStringLiteral("Plan step");
  if (head == QLatin1String("planfile")) return QStringLiteral("Drafting a plan");
  if (head == QLatin1String("template")) return QStringLiteral("From a template");
  if (head == QLatin1String("phone")) return QStringLiteral("Started from phone");
  if (head == QLatin1String("todo")) return QStringLiteral("From a TODO");
  // The one head whose label also depends on what follows it: "second:race:7" gives "Race", while
  // "second" or "second:x" gives "Second opinion".
  if (head == QLatin1String("second"))
    return source.startsWith(QLatin1String("second:race")) ? QStringLiteral("Race") : QStringLiteral("Second opinion");
  if (head == QLatin1String("map")) return QStringLiteral("From the project map");
  if (head == QLatin1String("safety")) return QStringLiteral("Safety net");
  return {};
}

QString taskDragItem(const QString& taskId) { return kTaskPrefix + taskId; }

std::optional<QString> taskOfDragItem(const QString& item) {
  // Items of another kind give nullopt, which differs from an empty id: "task:42" gives "42", and
  // a bare "task:" gives an empty string.
  if (!item.startsWith(kTaskPrefix)) return std::nullopt;
  return item.mid(kTaskPrefix.size());
}

// ---- the dragged task

DraggedTask& DraggedTask::instance() {
  // Made on first use, when the drag controller it listens to is fetched as well, and owned by
  // that controller as its child.
  static DraggedTask* one = [] {
    auto* d = new DraggedTask;
    d->setParent(&DragController::current());
    return d;
  }();
  return *one;
}

DraggedTask::DraggedTask() {
  // Runs at both ends of a drag. At the start the drag's item is matched with the offered task; at
  // the end dragging is false, so next is null and the dragged task is cleared.
  connect(&DragController::current(), &DragController::paneDraggingChanged, this, [this](bool dragging) {
    const auto& drag = DragController::current().drag();
    const std::optional<QString> id = dragging && drag ? taskOfDragItem(drag->item) : std::nullopt;
    // The ids have to agree. A drag of something else, or an offer whose drag never began, must
    // not make a card count as dragged.
    std::shared_ptr<AgentTask> next = id && offered_ && offered_->id == *id ? offered_ : nullptr;
    // The offer is spent whatever came of it, so a later drag can't pick it up and the task isn't
    // held longer than needed. next already has its own reference.
    offered_.reset();
    set(std::move(next));
  });
}

void DraggedTask::set(std::shared_ptr<AgentTask> task) {
  // Listeners hear of real changes only. The new task is stored before the signal, because
  // followDrag reads it back through task() while the signal is being delivered.
  if (task == task_) return;
  task_ = std::move(task);
  emit changed();
}

// ---- tag

Tag::Tag(const TarnColors& colors, QString text, QWidget* parent)
    : QWidget(parent), colors_(colors), text_(std::move(text)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Tag::sizeHint() const {
  // paintEvent uses this same size and weight; if the two fonts differed, the text would be cut or
  // leave a gap. The width is rounded up with one pixel to spare.
  const QFontMetricsF m(kitdraw::uiFont(kTagPx, kSemiBold));
  // As high as a badge, so a row of both lines up.
  return {int(std::ceil(m.horizontalAdvance(text_))) + 1, std::max(18, int(std::ceil(m.height())))};
}

void Tag::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(kitdraw::uiFont(kTagPx, kSemiBold));
  p.setPen(QColor::fromRgba(color()));
  p.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text_);
}

// ---- badge

Badge::Badge(const TarnColors& colors, QString key, TaskBadge badge, QWidget* parent)
    : QWidget(parent), colors_(colors), key_(std::move(key)), badge_(std::move(badge)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The detail is check output: shown as text, never as markup.
  if (!badge_.detail.isEmpty()) setToolTip(Qt::convertFromPlainText(badge_.detail, Qt::WhiteSpaceNormal));
}

QRgb Badge::color() const {
  switch (badge_.state) {
    case BadgeState::running:
      return colors_.subtext();
    case BadgeState::pass:
      return colors_.success();
    case BadgeState::fail:
      return colors_.error();
  }
  return colors_.subtext();
}

QSize Badge::sizeHint() const {
  const QFontMetricsF m(kitdraw::uiFont(10, kHeavy));
  // 6 before the icon, 11 for it and 3 after it put the key at x = 20, where paintEvent draws it,
  // with 6 left at the right. A key 30.2 wide gives 56.2, rounded up to 57.
  return {int(std::ceil(6 + 11 + 3 + m.horizontalAdvance(key_) + 6)), 18};
}

void Badge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRgb c = color();
  p.setPen(QPen(QColor::fromRgba(withAlpha(rgbOf(c), 0.5)), 1));
  // The half-pixel inset puts the centre of the 1-pixel pen in the middle of the edge pixels, so
  // the straight sides stay sharp and inside the widget.
  p.drawPath(roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), allCorners(6)));
  const MaterialGlyph icon = badge_.state == BadgeState::running ? MaterialGlyph{"more_horiz", 0xE5D3, false}
                             : badge_.state == BadgeState::pass  ? MaterialGlyph{"check", 0xE5CA, false}
                                                                 : MaterialGlyph{"close", 0xE5CD, false};
  kitdraw::icon(p, QRectF(6, 0, 11, height()), icon, 11, c);
  p.setFont(kitdraw::uiFont(10, kHeavy));
  p.setPen(QColor::fromRgba(c));
  p.drawText(QRectF(20, 0, width() - 20, height()), Qt::AlignLeft | Qt::AlignVCenter, key_);
}

// ---- place chip

PlaceChip::PlaceChip(AppState& app, QWidget* parent)
    : KitPressable(parent), app_(app), colors_(app.colors()), place_(app.tasks().newPlace()) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(label());
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Reads place_, which the constructor copied from the board. A place chosen later shows in a chip
// built after that, not in this one.
QString PlaceChip::label() const {
  return place_ == TaskPlace::worktree ? QStringLiteral("In a worktree") : QStringLiteral("Live in my files");
}

QSize PlaceChip::sizeHint() const {
  // 8 + 14 + 5 is the 27 at which paintEvent starts the text; the last 10 is the right margin.
  // Change these numbers together with those in paintEvent.
  const double w = 8 + 14 + 5 + QFontMetricsF(kitdraw::uiFont(12, kBold)).horizontalAdvance(label()) + 10;
  return {int(std::ceil(w)), 26};
}

void PlaceChip::activate() {
  // The menu's actions may run after this chip has been replaced, so they hold a guarded pointer
  // to the app and a copy of the place, and nothing of the chip.
  QPointer<AppState> at(&app_);
  std::vector<MenuEntry> entries;
  for (const TaskPlace place : {TaskPlace::live, TaskPlace::worktree}) {
    entries.push_back({.label = place == TaskPlace::worktree ? QStringLiteral("In a worktree")
                                                              : QStringLiteral("Live in my files"),
                       .action = [at, place] {
                         if (at) at->tasks().setNewPlace(place);
                       },
                       .icon = placeGlyph(place),
                       .checked = place == place_});
  }
  showTarnMenuBelow(this, std::move(entries), colors_, 4);
}

QRgb PlaceChip::inkColor() const { return withAlpha(colors_.text(), colors_.dark() ? 0.1 : 0.08); }

QPainterPath PlaceChip::inkShape() const { return roundedPath(QRectF(rect()), allCorners(colors_.controlRadius(8))); }

void PlaceChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPainterPath shape =
      roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), allCorners(colors_.controlRadius(8)));
  p.setPen(QPen(QColor::fromRgba(Glass::neutralBorder(colors_)), 1));
  p.drawPath(shape);
  // Painted after the outline and before the icon and label, so the press effect lies beneath what
  // has to stay readable.
  paintInk(p);
  kitdraw::icon(p, QRectF(8, 0, 14, height()), placeGlyph(place_), 14, colors_.subtext());
  p.setFont(kitdraw::uiFont(12, kBold));
  p.setPen(QColor::fromRgba(colors_.subtext()));
  p.drawText(QRectF(27, 0, width() - 27, height()), Qt::AlignLeft | Qt::AlignVCenter, label());
}

// ---- tile

TaskCardTile::TaskCardTile(AppState& app, std::shared_ptr<AgentTask> task, bool fullPage, QWidget* parent)
    : QWidget(parent), app_(app), colors_(app.colors()), task_(std::move(task)), fullPage_(fullPage) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setAccessibleName(task_->title);
  // The order of these appends is the order of the tag row: badges, checkpoints, tokens, source,
  // rival. The chips are children of the tile, which deletes them. They have to exist before the
  // first layoutFor call, since a cached layout is not recomputed when tags_ changes.
  for (auto it = task_->badges.begin(); it != task_->badges.end(); ++it)
    tags_.append(new Badge(colors_, it->first, it->second, this));
  if (!task_->checkpoints.isEmpty())
    tags_.append(new Tag(colors_, QStringLiteral("checkpoint ") + QString::number(task_->checkpoints.size()), this));
  if (task_->tokens > 0) tags_.append(new Tag(colors_, tokensLabel(task_->tokens), this));
  if (const QString source = sourceLabel(task_->source); !source.isEmpty()) tags_.append(new Tag(colors_, source, this));
  if (!SecondOpinion::isRace(*task_))
    if (AgentTask* rival = app_.second().rivalOf(*task_))
      tags_.append(new Tag(colors_, QStringLiteral("Racing ") + app_.agents().agent(rival->agent)->name, this));

  if (busy()) {
    // 12 degrees every 40 ms makes a full turn in 30 steps, or 1.2 seconds. The timer runs only on
    // a tile whose task was busy when it was built, so idle cards cause no repaints.
    spin_.setInterval(40);
    connect(&spin_, &QTimer::timeout, this, [this] {
      turn_ = (turn_ + 12) % 360;
      update();
    });
    spin_.start();
  }

  shown_ = fillColor();
  const auto found = lastFills().constFind(task_.get());
  // An entry counts only if its weak pointer still locks to this very task. An expired one locks
  // to null and is treated as if there were no entry.
  const std::optional<QRgb> last = found != lastFills().cend() && found->task.lock() == task_
                                       ? std::optional<QRgb>(found->fill)
                                       : std::nullopt;
  if (last && *last != shown_) {
    auto* fade = new QVariantAnimation(this);
    fade->setDuration(kFadeMs);
    fade->setStartValue(QColor::fromRgba(*last));
    fade->setEndValue(QColor::fromRgba(shown_));
    connect(fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      shown_ = v.value<QColor>().rgba();
      update();
    });
    // Starts from the old fill, so a paint that comes before the animation's first step doesn't
    // flash the new colour.
    shown_ = *last;
    // The animation deletes itself at the end. As a child of the tile it also goes away with a
    // tile that is dropped in the middle of a fade.
    fade->start(QAbstractAnimation::DeleteWhenStopped);
  }
  // Cards of tasks gone are forgotten now and then.
  if (lastFills().size() > 512) lastFills().removeIf([](const auto& e) { return e.value().task.expired(); });
  // Has to follow the lookup above, which it would otherwise overwrite. It stores the fill being
  // faded to, not shown_, so a tile rebuilt in mid-fade with the same fill shows that fill at once
  // instead of fading again.
  lastFills().insert(task_.get(), LastFill{task_, fillColor()});

  // The board may replace the tile while these callbacks are still held, so each of them checks
  // the guarded pointer before using it.
  QPointer<TaskCardTile> self(this);
  makeDragSource(
      this,
      [self]() -> std::optional<PaneDrag> {
        if (!self) return std::nullopt;
        // The offer has to be in place before the drag begins: DraggedTask compares it with the
        // drag's item id when the controller reports the start.
        DraggedTask::instance().offer(self->task_);
        return PaneDrag{taskDragItem(self->task_->id)};
      },
      [self] { return self ? self->dragPicture() : QPixmap(); },
      [self] {
        DragOptions options;
        options.tellLink = false;  // a card goes to no other window
        options.open = false;
        options.sourceOpacity = 1;  // the tile dims itself while its task is dragged
        // The picture hangs from the pointer where the tile was grabbed.
        if (self) options.chipAnchor = self->grabbedAt_;
        return options;
      });
  setCursor(Qt::OpenHandCursor);
  connect(&DraggedTask::instance(), &DraggedTask::changed, this, &TaskCardTile::followDrag);
  // A board can rebuild its cards during a drag. The new tile missed the signal, so it looks up
  // the dragged task once itself.
  followDrag();
}

QString TaskCardTile::lookOf(AppState& app, const AgentTask& task) {
  // Whatever the card draws from the task has to be in this list, or a board comparing looks would
  // keep an outdated card. The "\x01" keeps a missing detail apart from an empty one. The colour
  // scheme is not part of the look, so a change of scheme leaves the string as it was.
  QStringList parts{task.id, task.title, task.agent, QString::number(int(task.column)), QString::number(int(task.place)),
                    task.detail.value_or(QStringLiteral("\x01")), task.source, QString::number(task.tokens),
                    QString::number(task.checkpoints.size()), QString::number(task.filesChanged),
                    QString::number(task.filesAccepted), task.rejectedAt ? QStringLiteral("r") : QString()};
  if (task.session) parts << (task.session->busy ? QStringLiteral("busy") : QStringLiteral("idle")) << task.session->status;
  for (auto it = task.badges.begin(); it != task.badges.end(); ++it)
    parts << it->first << QString::number(int(it->second.state)) << it->second.detail;
  if (const auto info = app.agents().agent(task.agent)) parts << info->name;
  if (!SecondOpinion::isRace(task))
    if (AgentTask* rival = app.second().rivalOf(task)) parts << QStringLiteral("rival") << app.agents().agent(rival->agent)->name;
  if (app.tasks().selected() == &task) parts << QStringLiteral("selected");
  // The null character keeps neighbouring parts apart: "ab" then "c" must not read the same as "a"
  // then "bc".
  return parts.join(QChar(0));
}

QString TaskCardTile::agentName() const {
  const auto info = app_.agents().agent(task_->agent);
  // An agent the engine doesn't know is shown by its raw id.
  return info ? info->name : task_->agent;
}

bool TaskCardTile::busy() const { return task_->session && task_->session->busy; }

QString TaskCardTile::status() const {
  switch (task_->column) {
    case TaskColumn::todo:
      // A detail, when set, replaces the usual line about the place; secondLineColor turns the
      // line to the error colour in that case.
      if (task_->detail) return *task_->detail;
      return task_->place == TaskPlace::worktree ? QStringLiteral("Will work in a worktree")
                                                 : QStringLiteral("Will work live in your files");
    case TaskColumn::working:
      return task_->session && !task_->session->status.isEmpty() ? task_->session->status : QStringLiteral("Working");
    case TaskColumn::review:
      return task_->filesChanged == 0 ? QStringLiteral("Answered, no file changes") : filesText(task_->filesChanged, "changed");
    case TaskColumn::done:
      // Tested before the count, so a rejected task reads "Rejected" whatever filesAccepted holds.
      if (task_->rejectedAt) return QStringLiteral("Rejected");
      return task_->filesAccepted == 0 ? QStringLiteral("Done") : filesText(task_->filesAccepted, "accepted");
  }
  return {};
}

QRgb TaskCardTile::secondLineColor() const { return task_->detail ? colors_.error() : colors_.subtext(); }

QRgb TaskCardTile::fillColor() const {
  return app_.tasks().selected() == task_.get() ? colors_.selectedFill() : Glass::cardFill(colors_);
}

QRgb TaskCardTile::borderColor() const {
  if (busy()) return withAlpha(rgbOf(agentColor(task_->agent, colors_.dark()).rgb()), 0.6);
  return Glass::neutralBorder(colors_);
}

QStringList TaskCardTile::tagTexts() const {
  QStringList out;
  for (QWidget* w : tags_) {
    // Tag and Badge don't declare Q_OBJECT, so qobject_cast can't be used to tell them apart.
    if (auto* tag = dynamic_cast<Tag*>(w)) out << tag->text();
    if (auto* badge = dynamic_cast<Badge*>(w)) out << badge->key();
  }
  return out;
}

const TaskCardTile::Geometry& TaskCardTile::layoutFor(int width) const {
  // Holds one width at a time. A call with another width replaces the stored Geometry, so a
  // reference from an earlier call must not be used after it. The title, the chips and busy() are
  // not part of the key; a change in them needs a new tile.
  if (geometry_ && geometry_->first == width) return geometry_->second;
  geometry_.emplace(width, Geometry{});
  Geometry& g = geometry_->second;
  const double inner = std::max(40, width - 2 * kPadding);
  const double titleX = kMark + 7;
  const double spinner = busy() ? 16 : 0;
  const QFont titleFont = kitdraw::uiFont(kTitlePx, kBold);
  // At width 260 the inner width is 236. Less 20 for the mark and its gap, the title gets 216
  // pixels, or 200 when 16 more are kept for the spinner.
  g.title = kitdraw::wrapLines(task_->title, titleFont, inner - titleX - spinner, titleLines());
  // An empty title still takes up one line, so the mark has its row and paintEvent can count on a
  // last line to put the spinner after.
  if (g.title.isEmpty()) g.title << QString();
  g.lineHeight = std::ceil(QFontMetricsF(titleFont).lineSpacing());
  g.titleTop = kPadding;
  g.secondTop = g.titleTop + g.lineHeight * g.title.size() + 4;
  const double secondHeight = std::ceil(QFontMetricsF(kitdraw::uiFont(kLinePx)).lineSpacing());
  double bottom = g.secondTop + secondHeight;
  if (!tags_.isEmpty()) {
    g.tagsTop = bottom + kTagsBelow;
    int x = kPadding, y = int(g.tagsTop), rowHeight = 0;
    for (QWidget* w : tags_) {
      const QSize s = w->sizeHint();
      // With width 260 and chips 100, 90 and 60 wide, the first two start at 12 and 117. The third
      // would run from 212 to 272, past 248, so it starts a new row. The test on x keeps a chip
      // wider than the card on the row it is on instead of leaving an empty row above it.
      if (x > kPadding && x + s.width() > width - kPadding) {
        x = kPadding;
        y += rowHeight + kTagGapY;
        rowHeight = 0;
      }
      g.tags.append(QRect(QPoint(x, y), s));
      x += s.width() + kTagGapX;
      rowHeight = std::max(rowHeight, s.height());
    }
    bottom = y + rowHeight;
  }
  g.height = std::ceil(bottom + kPadding);
  return g;
}

int TaskCardTile::heightForWidth(int width) const { return int(layoutFor(width).height); }

QSize TaskCardTile::sizeHint() const { return {kUnboundedDragWidth, heightForWidth(kUnboundedDragWidth)}; }

void TaskCardTile::resizeEvent(QResizeEvent*) {
  const Geometry& g = layoutFor(width());
  // g.tags holds one rectangle per chip in the order of tags_, so one index serves both. Without
  // chips the loop doesn't run.
  for (int i = 0; i < tags_.size(); ++i) tags_[i]->setGeometry(g.tags[i]);
}

void TaskCardTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const Geometry g = layoutFor(width());  // a copy: painting asks no other width, but stays safe
  const QPainterPath shape =
      roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), allCorners(colors_.controlRadius(10)));
  // Uses shown_ and not fillColor(), since the two differ while a fade is running.
  p.fillPath(shape, QColor::fromRgba(shown_));
  p.setPen(QPen(QColor::fromRgba(borderColor()), 1));
  p.drawPath(shape);

  const bool dark = colors_.dark();
  const QColor agent = agentColor(task_->agent, dark);
  paintAgentMark(p, QRectF(kPadding, g.titleTop + (g.lineHeight - kMark) / 2, kMark, kMark), task_->agent, agent, dark);
  const QFont titleFont = kitdraw::uiFont(kTitlePx, kBold);
  p.setFont(titleFont);
  p.setPen(QColor::fromRgba(colors_.text()));
  const double titleX = kPadding + kMark + 7;
  double lastEnd = titleX;
  for (int i = 0; i < g.title.size(); ++i) {
    const QRectF line(titleX, g.titleTop + i * g.lineHeight, width() - titleX - kPadding, g.lineHeight);
    p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, g.title[i]);
    // Ends up as the right edge of the last title line. The spinner goes there with a gap of 6 and
    // a size of 10, the 16 pixels layoutFor set aside.
    lastEnd = titleX + QFontMetricsF(titleFont).horizontalAdvance(g.title[i]);
  }
  if (busy()) {
    const QRectF box(lastEnd + 6, g.titleTop + (g.title.size() - 1) * g.lineHeight + (g.lineHeight - 10) / 2, 10, 10);
    p.setPen(QPen(agent, 1.4, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The minus sign makes the
    // three-quarter arc turn clockwise, and the 0.7 inset is half the pen's width, so the stroke
    // stays inside its box.
    p.drawArc(box.adjusted(0.7, 0.7, -0.7, -0.7), -turn_ * 16, 270 * 16);
  }

  const double lineHeight = std::ceil(QFontMetricsF(kitdraw::uiFont(kLinePx)).lineSpacing());
  kitdraw::icon(p, QRectF(kPadding, g.secondTop, 13, lineHeight), placeGlyph(task_->place), 13, colors_.subtext());
  p.setFont(kitdraw::uiFont(kLinePx));
  p.setPen(QColor::fromRgba(secondLineColor()));
  const double textX = kPadding + 17;
  const double textWidth = width() - textX - kPadding;
  const QString second = QFontMetricsF(p.font()).elidedText(secondLine(), Qt::ElideRight, textWidth);
  p.drawText(QRectF(textX, g.secondTop, textWidth, lineHeight), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
             second);
}

// Until a size has been set, width() is just Qt's default for a new widget and says nothing about
// the card.
int TaskCardTile::dragWidth() const { return testAttribute(Qt::WA_Resized) ? width() : kUnboundedDragWidth; }

QPixmap TaskCardTile::dragPicture() const {
  // A separate tile is grabbed, so dimming on this one doesn't get into the picture. It has no
  // parent or layout, so its size must be set by hand before the grab.
  TaskCardTile fresh(app_, task_, fullPage_);
  const int w = dragWidth();
  fresh.resize(w, fresh.heightForWidth(w));
  const QPixmap card = fresh.grab();
  QPixmap out(card.size());
  // card.size() is in device pixels: 520 for a 260-wide card at a ratio of 2. Taking over the
  // ratio before painting makes the card cover the whole pixmap.
  out.setDevicePixelRatio(card.devicePixelRatio());
  out.fill(Qt::transparent);
  QPainter p(&out);
  p.setOpacity(0.9);
  p.drawPixmap(0, 0, card);
  return out;
}

void TaskCardTile::followDrag() {
  const bool mine = dragged().task() == task_;
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
  // The effect itself serves as the record of being dimmed, so repeated signals don't stack or
  // rebuild it. The widget owns the effect, and setting null deletes it.
  if (mine && !effect) {
    effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(0.35);
    setGraphicsEffect(effect);
  } else if (!mine && effect) {
    setGraphicsEffect(nullptr);
  }
}

void TaskCardTile::mousePressEvent(QMouseEvent* e) {
  pressed_ = e->button() == Qt::LeftButton;
  if (pressed_) grabbedAt_ = e->position().toPoint();
  e->accept();
}

void TaskCardTile::mouseReleaseEvent(QMouseEvent* e) {
  // A tap needs a left press that began on this tile and a release inside it, so moving off the
  // card before letting go cancels it.
  const bool tapped = pressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
  pressed_ = false;
  e->accept();
  // Comes last because tap can lead to this tile being deleted.
  if (tapped) tap();
}

void TaskCardTile::tap() {
  // Selecting notifies and the board rebuilds, dropping this tile: nothing of it is read after.
  AppState& app = app_;
  const std::shared_ptr<AgentTask> task = task_;
  app.tasks().select(*task);
  app.revealView(ViewIds::agents);
}

void TaskCardTile::contextMenuEvent(QContextMenuEvent* e) {
  e->accept();
  const QPoint at = mapTo(window(), e->pos());
  showTarnContextMenu(this, at, taskMenu(app_, *task_), colors_);
}
