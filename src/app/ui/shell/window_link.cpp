/*
 * Carries a dragged tab between windows, in this process and others, and draws the hint over the
 * window it would land in. DragController's hooks reach the started link, which lists the windows
 * once per drag, polls the cursor on a timer and tells the bus when the target changes; the drop
 * then works out its target afresh. In the other direction the bus calls `hover` and `take`, and
 * the shared IncomingTab passes a hover on to the overlays. `start` must run before any of this
 * and `dispose` undoes it; work that resumes after a wait first checks that its objects still
 * live.
 */
#include "ui/shell/window_link.h"

#include <QApplication>
#include <QDateTime>
#include <QPainter>
#include <QPainterPath>

#include "asynckit/async.h"
#include "l10n/gen/app_localizations.h"
#include "terminal/terminal_manager.h"
#include "ui/kit/drag_controller.h"
#include "ui/shell/pop_out_windows.h"
#include "workbench/app_state.h"
#include "workspace/fs.h"

namespace {
WindowLink* currentLink = nullptr;

// Left and top edges count as inside, right and bottom do not: for a window spanning x 0 to 100, x
// = 100 already belongs to a neighbour that begins there.
bool inside(const QRectF& r, QPointF p) {
  return r.left() <= p.x() && p.x() < r.right() && r.top() <= p.y() && p.y() < r.bottom();
}

bool sameView(const std::optional<BusView>& a, const std::optional<BusView>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}
}  // namespace

// Never deleted, so overlays can stay connected to it however late they are destroyed.
IncomingTab& IncomingTab::instance() {
  static auto* tab = new IncomingTab;
  return *tab;
}

void IncomingTab::set(Value value) {
  // An unchanged value emits nothing, so repeated hovers with the same key and label do not wake
  // the overlays.
  if (value == value_) return;
  value_ = std::move(value);
  emit changed();
}

WindowLink::WindowLink(PopOutWindows& popOuts, AppState& app, WindowBus& bus, WindowSystem& system)
    : popOuts_(popOuts), app_(app), bus_(bus), system_(system), active_(QDateTime::currentMSecsSinceEpoch()) {
  dragTimer_.setInterval(kTrackMs);
  connect(&dragTimer_, &QTimer::timeout, this, &WindowLink::track);
}

// The flag drops first: a coroutine still waiting holds its own copy of the shared pointer and can
// read it after this object is gone.
WindowLink::~WindowLink() {
  *alive_ = false;
  dispose();
  if (currentLink == this) currentLink = nullptr;
}

WindowLink* WindowLink::current() { return currentLink; }

QCoro::Task<void> WindowLink::start() {
  if (started_) co_return;
  // Set before the first wait, so a second call made while the bus is still starting returns at
  // once.
  started_ = true;
  currentLink = this;
  DragWindowLink hooks;
  // Through `current`: a drag that ends after the screen went reaches nothing.
  hooks.dragStarted = [](const QString& label, const QString& key) {
    if (WindowLink* link = current()) link->dragStarted(label, key);
  };
  hooks.dragEnded = [](const QString& item, bool accepted, bool open) {
    if (WindowLink* link = current())
      asynckit::detach(link->dragEnded(item, accepted, open), QStringLiteral("ending a drag across windows"));
  };
  hooks.keyOf = [](const QWidget* context) {
    WindowLink* link = current();
    return link ? link->keyOf(context) : QStringLiteral("main");
  };
  DragController::current().setWindowLink(std::move(hooks));
  if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    connect(application, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
      if (state == Qt::ApplicationActive) resumed();
    });
  connect(&app_, &AppState::changed, this, [this] { folderChanged(); });
  std::shared_ptr<bool> alive = alive_;
  QCoro::Task<void> starting = bus_.start(this);
  co_await std::move(starting);
  // `*alive` has to be tested first, because `disposed_` is a member and cannot be read once the
  // link is deleted.
  if (!*alive || disposed_) co_return;
  // Forced, since with no folder open the values equal the initial empty ones and would otherwise
  // never be published.
  folderChanged(true);
  asynckit::detach(bus_.refresh(), QStringLiteral("listing the other windows"));
}

void WindowLink::dispose() {
  if (!started_ || disposed_) return;
  disposed_ = true;
  bus_.leave(this);
  // If another link has started since, the hooks now serve that one and stay in place.
  if (currentLink == this) {
    currentLink = nullptr;
    DragController::current().setWindowLink({});
  }
  if (auto* application = QCoreApplication::instance()) disconnect(application, nullptr, this, nullptr);
  disconnect(&app_, nullptr, this, nullptr);
  dragTimer_.stop();
}

// A scratch file system publishes its label but no folder. AppState::changed also fires for
// unrelated changes, so equal values stop here unless forced.
void WindowLink::folderChanged(bool force) {
  std::optional<QString> folder;
  QString label;
  if (app_.fs) {
    if (!app_.fs->isScratch()) folder = app_.fs->root();
    label = app_.fs->label();
  }
  if (!force && folder == folder_ && label == label_) return;
  folder_ = folder;
  label_ = label;
  bus_.setFolder(folder, label);
}

void WindowLink::resumed() {
  // This time goes out with every window in `views()`, and `targetAt` compares it to judge which
  // of two overlapping windows is in front.
  active_ = QDateTime::currentMSecsSinceEpoch();
  asynckit::detach(bus_.refresh(), QStringLiteral("listing the other windows"));
}

QCoro::Task<void> WindowLink::requestExit() {
  QCoro::Task<void> stopping = bus_.stop();
  co_await std::move(stopping);
}

// All windows of this process share one activity time, so none of them counts as more recent than
// another. A window whose bounds are unknown is left out and cannot be a drop target.
QList<BusView> WindowLink::views() const {
  QList<BusView> out;
  const qint64 pid = bus_.pid();
  if (const auto bounds = system_.mainBounds()) out.append(BusView{pid, QStringLiteral("main"), *bounds, active_, {}});
  for (auto it = popOuts_.openWindows().begin(); it != popOuts_.openWindows().end(); ++it)
    if (const auto bounds = system_.boundsOf(it.value())) out.append(BusView{pid, it.key(), *bounds, active_, {}});
  return out;
}

void WindowLink::hover(const std::optional<QString>& key, const std::optional<QString>& label) {
  if (!key)
    IncomingTab::instance().set(std::nullopt);
  else
    IncomingTab::instance().set(std::make_pair(*key, label.value_or(QString())));
}

// The hint goes away before the tab is opened, whatever the outcome. The arguments are taken by
// value because the coroutine outlives the call, and the focus moves only if the tab was received
// and both link and state survived the wait.
QCoro::Task<bool> WindowLink::take(QString key, QJsonObject tab, std::function<bool()> stillWanted) {
  IncomingTab::instance().set(std::nullopt);
  QPointer<AppState> app(&app_);
  std::shared_ptr<bool> alive = alive_;
  QCoro::Task<bool> receiving = app_.receiveHandoff(std::move(tab), groupFor(key), std::move(stillWanted));
  const bool ok = co_await std::move(receiving);
  if (ok && *alive && app) focus(key);
  co_return ok;
}

// In a pop-out with groups A and B, a focused B is chosen; if the focus is in some other window, A
// is. Null when the window is gone or has no groups.
PaneGroupPtr WindowLink::groupFor(const QString& key) const {
  if (key == QLatin1String("main")) return app_.layout.editorTarget();
  const PopOutWindowPtr window = app_.layout.window(key);
  if (!window) return nullptr;
  const QList<PaneGroupPtr> groups = WorkbenchLayout::groupsIn(window->root);
  for (const PaneGroupPtr& g : groups)
    if (g->id == app_.layout.focused) return g;
  return groups.isEmpty() ? nullptr : groups.first();
}

void WindowLink::focus(const QString& key) {
  if (key == QLatin1String("main"))
    system_.focusMain();
  else
    app_.postFocusRequest(key);
}

// A widget in a window that is not among the open pop-outs counts as being in the main one.
QString WindowLink::keyOf(const QWidget* context) const {
  if (const auto id = system_.idOf(context))
    for (auto it = popOuts_.openWindows().begin(); it != popOuts_.openWindows().end(); ++it)
      if (it.value() == *id) return it.key();
  return QStringLiteral("main");
}

// The pid is compared too, because each process calls its main window "main".
std::optional<BusView> WindowLink::sourceOf(const QList<BusView>& views) const {
  for (const BusView& v : views)
    if (v.pid == bus_.pid() && v.key == sourceKey_) return v;
  return std::nullopt;
}

std::optional<BusView> WindowLink::targetAt(const QList<BusView>& views, QPointF point) const {
  const std::optional<BusView> source = sourceOf(views);
  const std::optional<BusView> candidate = WindowBus::viewAt(views, point);
  if (!candidate || (source && *candidate == *source)) return std::nullopt;
  if (!source) return candidate;
  // With the pointer over both windows, a source last active at 500 keeps the tab from a candidate
  // at 400 but yields to one at 600. A tie stays with the source.
  if (!inside(source->bounds, point) || source->active < candidate->active) return candidate;
  // A window behind the source does not take the tab while the pointer is still over the source.
  return std::nullopt;
}

void WindowLink::dragStarted(const QString& label, const QString& sourceKey) {
  // Without a way to locate windows no list is made, so `dragEnded` finds none and does nothing
  // across windows.
  if (!bus_.canLocate()) return;
  sourceKey_ = sourceKey.isEmpty() ? QStringLiteral("main") : sourceKey;
  dragLabel_ = label;
  dragViews_.reset();
  hoverTarget_.reset();
  // Numbers the drag, so a window list that arrives late can tell whether it still belongs to the
  // current one.
  const int drag = ++drag_;
  std::shared_ptr<bool> alive = alive_;
  // Everything is passed as a parameter, not captured: parameters are copied into the coroutine,
  // while captures would die with the temporary lambda at its first wait.
  asynckit::detach(
      [](WindowLink* self, std::shared_ptr<bool> alive, int drag) -> QCoro::Task<void> {
        QCoro::Task<QList<BusView>> asking = self->bus_.views();
        QList<BusView> views = co_await std::move(asking);
        // A drag that ended meanwhile keeps none.
        if (*alive && self->drag_ == drag) self->dragViews_ = std::move(views);
      }(this, alive, drag),
      QStringLiteral("listing the windows for a drag"));
  dragTimer_.start();
}

void WindowLink::track() {
  // The timer may tick before the window list has arrived.
  if (!dragViews_) return;
  const std::optional<QPointF> cursor = system_.cursor();
  if (!cursor) return;
  const std::optional<BusView> target = targetAt(*dragViews_, *cursor);
  if (sameView(target, hoverTarget_)) return;
  // The bus gets the new target together with the one it replaces; either may be empty.
  bus_.hover(target, dragLabel_, hoverTarget_);
  hoverTarget_ = target;
}

QCoro::Task<void> WindowLink::dragEnded(QString item, bool accepted, bool open) {
  dragTimer_.stop();
  ++drag_;
  // The drag's state moves into locals, leaving the members clear for a next drag that may begin
  // while this coroutine waits.
  const std::optional<QList<BusView>> views = std::exchange(dragViews_, std::nullopt);
  const std::optional<BusView> hovered = std::exchange(hoverTarget_, std::nullopt);
  if (hovered) bus_.hover(std::nullopt, dragLabel_, hovered);
  // Nothing is left to do when a drop zone already took the item, or when the drag ended before
  // the window list came.
  if (accepted || !views) co_return;
  const std::optional<QPointF> cursor = system_.cursor();
  if (!cursor) co_return;
  // Worked out again from the cursor, as the last hover can be a whole timer interval old.
  const std::optional<BusView> target = targetAt(*views, *cursor);
  const std::optional<BusView> source = sourceOf(*views);
  // A window of this process needs no hand-over: the item moves straight into its group. If that
  // window has closed meanwhile, the drop does nothing.
  if (target && target->pid == bus_.pid()) {
    if (const PaneGroupPtr group = groupFor(target->key)) {
      app_.moveItem(item, group, DropEdge::center);
      focus(target->key);
    }
    co_return;
  }
  if (target) {
    QCoro::Task<bool> moving = moveTo(*target, item);
    co_await std::move(moving);
    co_return;
  }
  const bool overAnyWindow =
      std::any_of(views->begin(), views->end(), [&](const BusView& v) { return inside(v.bounds, *cursor); });
  // A new window is made only for a drop on free desktop, outside every listed window, and when
  // the caller allows it through `open`.
  if (source && !inside(source->bounds, *cursor) && !overAnyWindow && open) popOutAt(item, *cursor);
}

void WindowLink::popOutAt(const QString& item, QPointF point) {
  if (!system_.multiWindow()) return;
  const bool liveTerminal = app_.terminals && app_.terminals->byItem(item);
  if (!app_.layout.contains(item) && !liveTerminal) return;
  // A drop at (500, 300) puts the window's corner at (440, 284), so the pointer ends up a little
  // inside it.
  const QPointF corner = point - kPopOutOffset;
  // The only tab of a pop-out window takes its window along instead of making another.
  for (const PopOutWindowPtr& window : app_.layout.windows) {
    const QList<PaneGroupPtr> groups = WorkbenchLayout::groupsIn(window->root);
    if (groups.size() == 1 && groups.first()->items == QStringList{item}) {
      // The -1 default stands for a pop-out with no native window yet; there is then nothing to
      // move.
      if (const auto native = popOuts_.openWindows().value(window->id, -1); native >= 0)
        system_.moveTo(native, corner);
      return;
    }
  }
  app_.popOutItem(item);
  if (app_.layout.windows.isEmpty()) return;
  const PopOutWindowPtr last = app_.layout.windows.last();
  // Placed only if the last window really holds the item, so an older pop-out is not moved when no
  // new one was made.
  for (const PaneGroupPtr& g : WorkbenchLayout::groupsIn(last->root))
    if (g->items.contains(item)) {
      popOuts_.placeAt(last->id, corner);
      return;
    }
}

QCoro::Task<bool> WindowLink::moveTo(BusView view, QString item) {
  const auto& l = AppLocalizations::current();
  const std::optional<QJsonObject> record = app_.handoffOf(item);
  if (!record || !WindowBus::fits(*record)) {
    app_.toast(l.thisTabCantMoveToAnotherWindow());
    co_return false;
  }
  QPointer<AppState> app(&app_);
  QCoro::Task<bool> sending = bus_.send(view, *record);
  const bool taken = co_await std::move(sending);
  // From here on only `app` is used, never the link's members, as the link may have been destroyed
  // during the wait.
  if (!app) co_return taken;
  if (taken) {
    // Typed into while the other window took it: the tab stays, with its new text.
    app->handedOff(item, *record);
    co_return true;
  }
  app->toast(AppLocalizations::current().theOtherWindowCouldntOpenThisTab());
  co_return false;
}

IncomingTabOverlay::IncomingTabOverlay(QString key, TarnColors colors, QWidget* parent)
    : QWidget(parent), key_(std::move(key)), colors_(std::move(colors)) {
  setObjectName(QStringLiteral("incomingTabOverlay"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  fade_.setDuration(kFadeMs);
  fade_.setEasingCurve(QEasingCurve::Linear);
  connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    opacity_ = v.toDouble();
    update();
  });
  connect(&IncomingTab::instance(), &IncomingTab::changed, this, &IncomingTabOverlay::follow);
  follow();
  opacity_ = fade_.endValue().isValid() ? fade_.endValue().toDouble() : 0;
}

void IncomingTabOverlay::setColors(const TarnColors& colors) {
  // Compares just the four colours `paintEvent` uses. The new set is stored either way, so a later
  // fade draws with it.
  const bool drawnAlike = colors.accent() == colors_.accent() && colors.line() == colors_.line() &&
                          colors.panel() == colors_.panel() && colors.text() == colors_.text();
  colors_ = colors;
  // It lies over the whole window: repainting it hidden repaints everything under it, at every
  // step of a slider that re-colours the window.
  if (opacity_ > 0 && !drawnAlike) update();
}

void IncomingTabOverlay::follow() {
  const IncomingTab::Value& value = IncomingTab::instance().value();
  const bool shown = value && value->first == key_;
  // The label is kept when the hover ends, so the text stays readable while the overlay fades out.
  if (shown) label_ = value->second;
  const double target = shown ? 1.0 : 0.0;
  // The end value tells where the fade is already heading. It is invalid on the first call, which
  // therefore always sets the fade up.
  if (fade_.endValue().isValid() && fade_.endValue().toDouble() == target) return;
  fade_.stop();
  // Starts from the opacity on screen: a hover that ends at 0.4 fades from 0.4 to 0 without a
  // jump.
  fade_.setStartValue(opacity_);
  fade_.setEndValue(target);
  fade_.start();
}

void IncomingTabOverlay::paintEvent(QPaintEvent*) {
  if (opacity_ <= 0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Multiplies with the alphas below: halfway through the fade the 0.55 border shows at about
  // 0.28.
  p.setOpacity(opacity_);
  const QColor accent = QColor::fromRgba(colors_.accent());
  QColor fill = accent;
  fill.setAlphaF(0.06f);
  QColor border = accent;
  border.setAlphaF(0.55f);
  const QRectF frame = QRectF(rect()).adjusted(6, 6, -6, -6);
  p.setPen(QPen(border, 1.5));
  p.setBrush(fill);
  p.drawRoundedRect(frame, 10, 10);
  QFont font = this->font();
  font.setPixelSize(13);
  p.setFont(font);
  const QString text = AppLocalizations::current().dropToOpenHere(label_);
  const QFontMetricsF metrics(font);
  // The box leaves 14 px on each side of the text, but stays 16 px narrower than the frame. In a
  // window 300 wide the frame is 288 and the box at most 272, so longer text is elided to 256.
  const QSizeF box(std::min(metrics.horizontalAdvance(text) + 28, frame.width() - 16), metrics.height() + 16);
  const QRectF label(frame.center() - QPointF(box.width() / 2, box.height() / 2), box);
  p.setPen(QPen(QColor::fromRgba(colors_.line()), 1));
  p.setBrush(QColor::fromRgba(colors_.panel()));
  // The half-pixel inset centres the 1 px outline on whole pixels, which keeps its straight sides
  // sharp.
  p.drawRoundedRect(label.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  p.setPen(QColor::fromRgba(colors_.text()));
  p.drawText(label, Qt::AlignCenter, metrics.elidedText(text, Qt::ElideRight, label.width() - 16));
}
