/*
 * Keeps native windows in step with the pop-out windows the layout lists, and draws the content of
 * one such window. PopOutWindows::sync compares the layout with open_, the map from window id to
 * native id: it opens what is missing, closes what the layout dropped and passes on changed titles
 * and background. Traffic the other way, a native window that has gone, comes through
 * closedByUser, which docks its items back. PopOutView is the widget side, with a bar, a pane tree
 * and a drop overlay, and it rereads the layout on every AppState change. The layout is the
 * authority throughout, so closing from the bar means docking the window there.
 */
#include "ui/shell/pop_out_windows.h"

#include "look/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>

#include "asynckit/async.h"
#include "l10n/gen/app_localizations.h"
#include "state/settings.h"
#include "ui/docks/pane_tree_view.h"
#include "ui/kit/buttons.h"
#include "ui/kit/marks.h"
#include "ui/kit/panels.h"
#include "ui/shell/window_frame.h"
#include "ui/shell/window_link.h"
#include "workbench/app_state.h"
#include "workspace/fs.h"

namespace {
// The focused group when it belongs to this window, otherwise its first group; null when the tree
// has no groups.
PaneGroupPtr shownGroup(const AppState& app, const PopOutWindow& window) {
  const QList<PaneGroupPtr> groups = WorkbenchLayout::groupsIn(window.root);
  for (const PaneGroupPtr& g : groups)
    if (g->id == app.layout.focused) return g;
  return groups.isEmpty() ? nullptr : groups.first();
}

// Keeps a window's repaints back: what it marks dirty meanwhile stays marked, and is painted in
// one go once the hold ends (or goes).
class RepaintHold : public QObject {
 public:
  RepaintHold(QWidget* window, QObject* parent) : QObject(parent), window_(window) {
    if (window) window->installEventFilter(this);
  }
  ~RepaintHold() override {
    // The window may go before the hold does; the QPointer is null then and there is nothing to
    // hand back.
    if (!window_) return;
    window_->removeEventFilter(this);
    // The repaint manager asked once and waits for that answer before it asks again.
    if (held_) QCoreApplication::postEvent(window_, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Returning true swallows the update request, so the window does not paint; held_ remembers
    // that one is owed. Other events pass through.
    if (watched != window_ || event->type() != QEvent::UpdateRequest) return false;
    held_ = true;
    return true;
  }

 private:
  QPointer<QWidget> window_;
  bool held_ = false;
};
}  // namespace

// Joins the title of the shown item and the file system's label, leaving out whichever is empty:
// "a.txt" and "proj" give "a.txt — proj". Without an active item the group's first one counts. The
// result can be empty, and callers then put kFallbackTitle on the native window.
QString popOutTitle(const AppState& app, const PopOutWindow& window, const PaneHost& host) {
  QStringList parts;
  if (const PaneGroupPtr group = shownGroup(app, window)) {
    const std::optional<QString> item =
        group->active ? group->active : (group->items.isEmpty() ? std::nullopt : std::optional(group->items.first()));
    if (item && host.info) {
      const QString title = host.info(*item).title;
      if (!title.isEmpty()) parts.append(title);
    }
  }
  if (app.fs && !app.fs->label().isEmpty()) parts.append(app.fs->label());
  return parts.join(QStringLiteral(" \u2014 "));
}

QColor windowBackground(const TarnColors& colors) {
  // Glass themes get a fixed opaque colour by brightness instead of their sidebar colour.
  if (colors.glass()) return QColor::fromRgba(colors.dark() ? 0xFF0E1014 : 0xFFF4F5F7);
  return QColor::fromRgba(colors.sidebar());
}

PopOutWindows::PopOutWindows(ViewBuilder builder, AppState& app, WindowSystem& system)
    : builder_(std::move(builder)), app_(app), system_(system) {}

// An openFor may still be waiting for its native window. It holds its own reference to the flag
// and reads it before touching any member, so the flag must be cleared here.
PopOutWindows::~PopOutWindows() {
  *alive_ = false;
  dispose();
}

QSizeF PopOutWindows::openingSize(const PopOutWindow& window) {
  // Bounds the stored size: 100 x 5000 opens as 320 x 3000.
  return {std::clamp(window.width, 320.0, 4000.0), std::clamp(window.height, 220.0, 3000.0)};
}

QColor PopOutWindows::background() const { return windowBackground(app_.colors()); }

void PopOutWindows::start() {
  if (started_) return;
  started_ = true;
  connect(&app_, &AppState::changed, this, &PopOutWindows::sync);
  connect(&system_, &WindowSystem::openChanged, this, &PopOutWindows::closedByUser);
  connect(&app_, &AppState::focusRequested, this, [this](const QString& windowId) {
    if (const auto it = open_.constFind(windowId); it != open_.constEnd()) system_.focus(it.value());
  });
  // The layout may already list windows before the first change signal arrives.
  sync();
}

// Stops following the signals but leaves the native windows open; start can connect again
// afterwards.
void PopOutWindows::dispose() {
  if (!started_) return;
  started_ = false;
  disconnect(&app_, nullptr, this, nullptr);
  disconnect(&system_, nullptr, this, nullptr);
}

void PopOutWindows::sync() {
  if (!system_.multiWindow()) {
    // With nothing to dock, leave without reporting a layout change.
    if (app_.layout.windows.isEmpty()) return;
    // Works on a copy, since docking edits the layout during the loop.
    const QList<PopOutWindowPtr> windows = app_.layout.windows;
    for (const PopOutWindowPtr& w : windows) app_.layout.dockWindow(w->id);
    app_.layoutChanged();
    return;
  }
  for (const PopOutWindowPtr& w : app_.layout.windows)
    if (!open_.contains(w->id) && !opening_.contains(w->id))
      asynckit::detach(openFor(w->id), QStringLiteral("opening a window"));
  const QMap<QString, qint64> open = open_;
  for (auto it = open.begin(); it != open.end(); ++it) {
    if (app_.layout.window(it.key())) continue;
    // Forgotten before the native window closes, so closedByUser does not find it in open_ and
    // take this for a close by the user.
    open_.remove(it.key());
    titles_.remove(it.key());
    system_.close(it.value());
  }
  const QColor background = this->background();
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    const PopOutWindowPtr window = app_.layout.window(it.key());
    if (!window) continue;
    if (host_) {
      const QString title = popOutTitle(app_, *window, *host_);
      // The contains check matters for an empty title: a missing entry also reads as empty, and
      // the fallback title would never be sent.
      if (!titles_.contains(it.key()) || titles_.value(it.key()) != title) {
        titles_.insert(it.key(), title);
        system_.setTitle(it.value(), title.isEmpty() ? QString::fromLatin1(kFallbackTitle) : title);
      }
    }
    // Sent only when the colour differs from the last sync; a new window already got its colour
    // from open.
    if (!lastBackground_ || *lastBackground_ != background) system_.setBackground(it.value(), background);
  }
  lastBackground_ = background;
}

// Opens one native window and records it once the system answers. The layout, and this object too,
// can change during the wait, so everything is checked again after it.
QCoro::Task<void> PopOutWindows::openFor(QString windowId) {
  const PopOutWindowPtr window = app_.layout.window(windowId);
  if (!window) co_return;
  opening_.insert(windowId);
  const QString title = host_ ? popOutTitle(app_, *window, *host_) : QString();
  const QSizeF size = openingSize(*window);
  // Local copies live in the coroutine's frame and stay valid even if this object is destroyed
  // while it waits.
  std::shared_ptr<bool> alive = alive_;
  QPointer<AppState> app(&app_);
  WindowSystem::Builder build = [builder = builder_, windowId](QWidget* parent) { return builder(windowId, parent); };
  QCoro::Task<std::optional<qint64>> opening =
      system_.open(title.isEmpty() ? QString::fromLatin1(kFallbackTitle) : title, size, background(), std::move(build));
  const std::optional<qint64> native = co_await std::move(opening);
  if (!*alive || !app) co_return;
  opening_.remove(windowId);
  if (!native) {
    // No window for it: its items go back to the main window.
    app_.dockWindow(windowId);
    co_return;
  }
  // The window left the layout during the wait. It is not in open_ yet, so sync could not close
  // it; that happens here.
  if (!app_.layout.window(windowId)) {
    system_.close(*native);
    co_return;
  }
  open_.insert(windowId, *native);
  titles_.insert(windowId, title);
  // Its view was built before the window had its id: the bar's caption buttons come now.
  app_.notify();
  if (const auto it = pendingPlaces_.constFind(windowId); it != pendingPlaces_.constEnd()) {
    // Copied out first, as removing the entry invalidates the iterator.
    const QPointF point = it.value();
    pendingPlaces_.remove(windowId);
    system_.moveTo(*native, point);
  }
}

// Moves an open window at once. For one still opening the point is kept until openFor has its
// native id, and a later call replaces an earlier point.
void PopOutWindows::placeAt(const QString& windowId, QPointF point) {
  if (const auto it = open_.constFind(windowId); it != open_.constEnd())
    system_.moveTo(it.value(), point);
  else
    pendingPlaces_.insert(windowId, point);
}

// Finds closed windows by difference: whatever open_ still holds but the system no longer lists.
// Those still in the layout are docked, with one layout change reported for all of them.
void PopOutWindows::closedByUser() {
  const QList<qint64> still = system_.openIds();
  const QMap<QString, qint64> open = open_;
  bool docked = false;
  for (auto it = open.begin(); it != open.end(); ++it) {
    if (still.contains(it.value())) continue;
    open_.remove(it.key());
    titles_.remove(it.key());
    if (app_.layout.window(it.key())) {
      app_.layout.dockWindow(it.key());
      docked = true;
    }
  }
  if (docked) app_.layoutChanged();
}

PopOutView::PopOutView(AppState& app, QString windowId, PaneHost& host, WindowSystem& system, PopOutViewParts parts,
                       QWidget* parent)
    : QWidget(parent), app_(app), windowId_(std::move(windowId)), host_(host), system_(system) {
  setObjectName(QStringLiteral("popOutView"));
  setFocusPolicy(Qt::StrongFocus);
  const TarnColors colors = app_.colors();
  setProperty(kTarnColorsProperty, QVariant::fromValue(colors));
  if (parts.keyFilter) installEventFilter(parts.keyFilter(this));
  // Holds back the main window's repaints until this view has painted its first frame, or until
  // the timer runs out.
  if (QWidget* main = parts.mainWindow ? parts.mainWindow() : nullptr; main && main != this) {
    hold_ = new RepaintHold(main, this);
    // A window the platform never paints keeps it no longer than this.
    QTimer::singleShot(kHoldMs, this, &PopOutView::releaseHeld);
  }

  bar_ = new QWidget(this);
  bar_->setObjectName(QStringLiteral("popOutBar"));
  auto* row = new QHBoxLayout(bar_);
  row->setContentsMargins(14, 0, 0, 0);
  row->setSpacing(0);
  auto* mark = new TarnMark(14, colors.subtext(), bar_);
  row->addWidget(mark);
  row->addSpacing(8);
  title_ = new QLabel(bar_);
  // Lets presses on the title reach the bar, whose event filter handles dragging and double
  // clicks.
  title_->setAttribute(Qt::WA_TransparentForMouseEvents);
  QFont font = title_->font();
  font.setPixelSize(12);
  title_->setFont(font);
  title_->setMinimumWidth(0);
  // The text's own width is ignored, so a long title cannot widen the bar; it is elided to the
  // room left over.
  title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(title_, 1);
  const QString id = windowId_;
  AppState* a = &app_;
  auto* dock = new TarnIconButton({.icon = MaterialGlyph{QStringLiteral("move_down"), 0xEB61},
                                   .tooltip = AppLocalizations::current().moveBackToTheMainWindow(),
                                   .onPressed = [a, id] { a->dockWindow(id); },
                                   .color = colors.subtext(),
                                   .size = 18,
                                   .compact = true,
                                   .colors = colors},
                                  bar_);
  row->addWidget(dock);
  bar_->installEventFilter(this);

  tree_ = parts.tree ? parts.tree(
                           [a, id]() -> PaneNodePtr {
                             const PopOutWindowPtr w = a->layout.window(id);
                             return w ? w->root : nullptr;
                           },
                           this)
                     : nullptr;
  overlay_ = new IncomingTabOverlay(windowId_, colors, this);
  connect(&app_, &AppState::changed, this, &PopOutView::refresh);
  refresh();
}

QString PopOutView::title() const { return title_->text(); }

// Brings the view in line with the layout and theme. A window no longer in the layout only has its
// bar and tree hidden.
void PopOutView::refresh() {
  const PopOutWindowPtr window = app_.layout.window(windowId_);
  bar_->setVisible(bool(window));
  if (tree_) tree_->setVisible(bool(window));
  if (!window) return;
  const TarnColors colors = app_.colors();
  setProperty(kTarnColorsProperty, QVariant::fromValue(colors));
  followSchemeBackground(this, colors);
  overlay_->setColors(colors);
  const QString title = popOutTitle(app_, *window, host_);
  QPalette pal = title_->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgba(colors.subtext()));
  title_->setPalette(pal);
  title_->setText(title_->fontMetrics().elidedText(title, Qt::ElideRight, std::max(0, title_->width())));
  title_->setToolTip(title);
  // The caption buttons once the native window is known.
  const std::optional<qint64> native = system_.idOf(this);
  if (native && !caption_) {
    const qint64 id = *native;
    WindowSystem* system = &system_;
    AppState* a = &app_;
    const QString windowId = windowId_;
    caption_ = new CaptionRow(colors.text(), colors.line(), system_.isMaximized(id),
                              {.minimize = [system, id] { system->minimize(id); },
                               .toggleMaximize = [system, id] { system->toggleMaximize(id); },
                               .close = [a, windowId] { a->dockWindow(windowId); }},
                              kBarHeight, bar_);
    static_cast<QHBoxLayout*>(bar_->layout())->addWidget(caption_);
  }
  if (tree_) tree_->refresh();
  // The background is the only thing drawn here; what else changed repaints itself.
  if (paintedColors_ != colors) update();
}

void PopOutView::resizeEvent(QResizeEvent*) {
  bar_->setGeometry(0, 0, width(), kBarHeight);
  // Leaves 8 pixels at the left, right and bottom: a view 800 wide gives a tree 784 wide. Very
  // small windows stop at zero instead of going negative.
  if (tree_) tree_->setGeometry(8, kBarHeight, std::max(0, width() - 16), std::max(0, height() - kBarHeight - 8));
  overlay_->setGeometry(rect());
  overlay_->raise();
  if (const PopOutWindowPtr window = app_.layout.window(windowId_))
    title_->setText(title_->fontMetrics().elidedText(popOutTitle(app_, *window, host_), Qt::ElideRight,
                                                     std::max(0, title_->width())));
  // After the frame, as the layout settled.
  if (!reportPending_) {
    // A burst of resizes yields one report, which reads the size as it is when the timer fires.
    reportPending_ = true;
    QTimer::singleShot(0, this, [this] {
      reportPending_ = false;
      reportSize();
    });
  }
}

void PopOutView::reportSize() {
  if (width() <= 0 || height() <= 0) return;
  // The layout keeps sizes in the bus's units, whatever this process's factor.
  const double f = WindowSystem::scaleFactor();
  app_.windowResized(windowId_, width() * f, height() * f);
}

void PopOutView::showEvent(QShowEvent*) {
  // Later shows must not take the focus again.
  if (shownOnce_) return;
  shownOnce_ = true;
  setFocus(Qt::OtherFocusReason);
  refresh();
  // The window's first frame shows the glass plainly tinted; its blur follows a turn later.
  for (GlassPanel* panel : findChildren<GlassPanel*>()) panel->blurAfterNextFrame();
}

// Reached from both the timer and painting, in either order; deleting a null hold does nothing.
// The hold's destructor posts the repaint that was kept back.
void PopOutView::releaseHeld() {
  delete hold_;
  hold_ = nullptr;
}

void PopOutView::paintEvent(QPaintEvent*) {
  // Once this frame is out.
  if (hold_) QMetaObject::invokeMethod(this, &PopOutView::releaseHeld, Qt::QueuedConnection);
  // Remembered so that refresh can tell whether the background needs painting again.
  paintedColors_ = app_.colors();
  QPainter p(this);
  p.drawImage(QPoint(0, 0), Sky::picture(size(), devicePixelRatioF(), *paintedColors_));
}

// Makes the bar act as a title bar. Until the native id is known, its events pass through
// untouched.
bool PopOutView::eventFilter(QObject* watched, QEvent* event) {
  if (watched != bar_) return QWidget::eventFilter(watched, event);
  const std::optional<qint64> native = system_.idOf(this);
  if (!native) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
        pressAt_ = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
      return false;
    case QEvent::MouseMove:
      // A drag needs more than 3 pixels of combined movement: 2 across and 1 down is still a
      // click, 2 and 2 starts it. Clearing pressAt_ first keeps further moves from starting
      // another.
      if (pressAt_ && (static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - *pressAt_).manhattanLength() > 3) {
        pressAt_.reset();
        system_.startDrag(*native);
        return true;
      }
      return false;
    case QEvent::MouseButtonRelease:
      pressAt_.reset();
      return false;
    case QEvent::MouseButtonDblClick:
      // With no press on record, moving before the button is released cannot start a drag.
      pressAt_.reset();
      system_.toggleMaximize(*native);
      return true;
    default:
      return false;
  }
}
