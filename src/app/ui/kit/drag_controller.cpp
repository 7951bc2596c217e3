/*
 * Runs one drag at a time from a watched press to its drop or cancellation. A watcher on the
 * source widget turns a press into a call to begin, which shows the chip and filters the whole
 * application's events. From there mouse moves go to moveTo and the left release to release, both
 * of which look up the target afresh under the pointer and call the hooks kept on that widget.
 * Release and cancel share finish for the teardown, and copy the payload and options before it,
 * since finish empties the drag and hooks may run arbitrary code.
 */
#include "ui/kit/drag_controller.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWindow>

#include "ui/kit/pointer_kind.h"

// The prefixes are 5 and 7 characters long, so "folder:/a/b" gives "/a/b". A bare "file:" gives an
// empty path, not none.
std::optional<QString> PaneDrag::fsPath() const {
  if (item.startsWith(QLatin1String("file:"))) return item.mid(5);
  if (item.startsWith(QLatin1String("folder:"))) return item.mid(7);
  return std::nullopt;
}

namespace {

// Kept on the widget as a child object, so it goes with the widget.
class DropTarget : public QObject {
 public:
  DropTarget(DropTargetHooks hooks, QObject* parent) : QObject(parent), hooks(std::move(hooks)) {
    setObjectName(QStringLiteral("velmora-drop-target"));
  }
  DropTargetHooks hooks;
};

// Looks at direct children only, so a target on a nested widget is not mistaken for one on its
// parent. DropTarget declares no Q_OBJECT, hence dynamic_cast instead of qobject_cast.
DropTarget* targetObject(const QWidget* widget) {
  for (QObject* child : widget->children())
    if (auto* t = dynamic_cast<DropTarget*>(child)) return t;
  return nullptr;
}

// The program window under a global position. The active window wins where
// windows overlap, as it is the one the user sees on top.
QWidget* windowAt(QPoint globalPos, const QWidget* skip) {
  const auto contains = [&](QWidget* w) {
    return w && w != skip && w->isVisible() && !w->testAttribute(Qt::WA_TransparentForMouseEvents) &&
           !(w->windowFlags() & Qt::WindowTransparentForInput) && w->geometry().contains(globalPos);
  };
  if (QWidget* active = QApplication::activeWindow(); contains(active)) return active;
  // The order of topLevelWidgets says nothing about stacking, so where two inactive windows
  // overlap either may be found.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (contains(w)) return w;
  return nullptr;
}

// Where a mouse event happened, in the coordinates every lookup here uses: the
// point in the widget mapped by Qt's belief of where its window is. The
// event's own root coordinates come from the window system and disagree with
// that belief when a window manager left it stale.
QPoint pointerOf(QObject* watched, const QMouseEvent* e) {
  if (auto* w = qobject_cast<QWidget*>(watched)) return w->mapToGlobal(e->position().toPoint());
  // Events reach the native window before its widgets.
  if (auto* w = qobject_cast<QWindow*>(watched)) return w->mapToGlobal(e->position().toPoint());
  return e->globalPosition().toPoint();
}

}  // namespace

void addDropTarget(QWidget* widget, DropTargetHooks hooks) {
  if (!widget) return;
  if (DropTarget* existing = targetObject(widget)) {
    // Replacing the hooks inside the existing object keeps one target per widget, and pointers
    // from dropTargetOf now show the new hooks.
    existing->hooks = std::move(hooks);
    return;
  }
  new DropTarget(std::move(hooks), widget);
}

const DropTargetHooks* dropTargetOf(const QWidget* widget) {
  DropTarget* t = widget ? targetObject(widget) : nullptr;
  return t ? &t->hooks : nullptr;
}

DragChip::DragChip(const QPixmap& picture) : QWidget(nullptr), picture_(picture) {
  setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                 Qt::WindowDoesNotAcceptFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setObjectName(QStringLiteral("drag-chip"));
  // The widget is sized in logical pixels: a 200x80 picture with ratio 2 makes a 100x40 chip. An
  // empty picture still gives a 1x1 widget.
  const qreal ratio = picture_.devicePixelRatio() > 0 ? picture_.devicePixelRatio() : 1;
  resize((QSizeF(picture_.size()) / ratio).toSize().expandedTo(QSize(1, 1)));
}

void DragChip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawPixmap(0, 0, picture_);
}

// Created on the first call and owned by the application object, so the QApplication must exist by
// then.
DragController& DragController::current() {
  static DragController* controller = [] {
    auto* c = new DragController;
    c->setParent(qApp);
    return c;
  }();
  return *controller;
}

void DragController::setPaneDragging(bool on) {
  // Only a real change is signalled: if a target's drop already set this to false, the later call
  // in release emits nothing.
  if (dragging_ == on) return;
  dragging_ = on;
  emit paneDraggingChanged(on);
}

void DragController::begin(const PaneDrag& payload, const QPixmap& chip, QWidget* source, DragOptions options) {
  // A drag still running is cancelled first, so its target gets its leave call and its source is
  // restored before the new state overwrites them.
  if (drag_) cancel();
  drag_ = payload;
  options_ = std::move(options);
  source_ = source;
  if (source && options_.sourceOpacity < 1) {
    // The widget takes ownership of the effect; finish removes it again. An opacity of 1 or more
    // leaves the source as it is.
    auto* effect = new QGraphicsOpacityEffect(source);
    effect->setOpacity(options_.sourceOpacity);
    source->setGraphicsEffect(effect);
  }
  chip_ = new DragChip(chip);
  // With the pointer at (500, 300) and an anchor of (10, 8) the chip's corner goes to (490, 292).
  chip_->move(QCursor::pos() - options_.chipAnchor);
  chip_->show();
  // A filter on the application sees events before the widgets and their own filters do, so the
  // drag can swallow mouse input meant for any of them.
  qApp->installEventFilter(this);
  // The offscreen platform has no grab (tests); events reach the filter all the same.
  if (source && QGuiApplication::platformName() != QLatin1String("offscreen")) source->grabMouse();
  // Comes after drag_, source_ and chip_ are set, so slots of the signal can already read them.
  setPaneDragging(true);
  if (options_.tellLink && link_.dragStarted)
    link_.dragStarted(options_.label, link_.keyOf ? link_.keyOf(source) : QString());
}

QWidget* DragController::targetAt(const PaneDrag& payload, QPoint globalPos) const {
  // The chip lies under the pointer and is itself a window, so it is passed as the one to skip.
  QWidget* window = windowAt(globalPos, chip_);
  if (!window) return nullptr;
  QWidget* w = window->childAt(window->mapFromGlobal(globalPos));
  if (!w) w = window;
  // Stops at the window: a dialog's parent widget is not asked for a point inside the dialog.
  for (; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
    const DropTarget* t = targetObject(w);
    if (!t) continue;
    if (!t->hooks.accepts || t->hooks.accepts(payload, globalPos)) return w;
  }
  return nullptr;
}

void DragController::moveTo(QPoint globalPos) {
  if (!drag_) return;
  if (chip_) chip_->move(globalPos - options_.chipAnchor);
  // A copy, because a hover hook may end the drag and so empty drag_ while the payload is still in
  // use. The target is held in a QPointer for a like reason: the old target's hook may delete it.
  const PaneDrag payload = *drag_;
  QPointer<QWidget> target = targetAt(payload, globalPos);
  if (target != hovered_) {
    if (hovered_)
      if (const DropTarget* old = targetObject(hovered_); old && old->hooks.hover) old->hooks.hover(payload, std::nullopt);
    hovered_ = target;
  }
  // Called on every move, also when the target stays the same, so it can follow the position
  // within itself.
  if (target)
    if (const DropTarget* t = targetObject(target); t && t->hooks.hover) t->hooks.hover(payload, globalPos);
}

bool DragController::release(QPoint globalPos) {
  if (!drag_) return false;
  const PaneDrag payload = *drag_;
  const DragOptions options = options_;
  // Looked up at the release position, which may differ from the last hovered widget; that one
  // then gets its leave call below.
  QPointer<QWidget> target = targetAt(payload, globalPos);
  // Settled before any hook runs, so the result stays true even if the drop deletes the target
  // widget.
  const bool taken = target != nullptr;
  if (hovered_ && hovered_ != target)
    if (const DropTarget* old = targetObject(hovered_); old && old->hooks.hover) old->hooks.hover(payload, std::nullopt);
  hovered_ = nullptr;
  // Grab, event filter and chip are gone before the drop runs, so a drop that opens a dialog or
  // starts another drag gets normal input. During the drop drag() is already empty while
  // paneDragging() is still true.
  finish();
  // The drop may rebuild whatever holds the target: its hooks are copied first.
  if (target) {
    const DropTarget* t = targetObject(target);
    const DropTargetHooks hooks = t ? t->hooks : DropTargetHooks{};
    if (hooks.hover) hooks.hover(payload, std::nullopt);
    if (hooks.drop) hooks.drop(payload, globalPos);
  }
  setPaneDragging(false);
  if (options.tellLink && link_.dragEnded) link_.dragEnded(payload.item, taken, options.open);
  if (options.onEnd) options.onEnd(taken, globalPos);
  return taken;
}

// Gives the hovered target its leave call but calls neither a drop hook nor onEnd, so a cancelled
// touch hold opens no menu.
void DragController::cancel() {
  if (!drag_) return;
  const PaneDrag payload = *drag_;
  const DragOptions options = options_;
  if (hovered_)
    if (const DropTarget* old = targetObject(hovered_); old && old->hooks.hover) old->hooks.hover(payload, std::nullopt);
  hovered_ = nullptr;
  finish();
  setPaneDragging(false);
  // Cancelled on purpose: the link must not take it as dropped outside.
  if (options.tellLink && link_.dragEnded) link_.dragEnded(payload.item, true, options.open);
}

// Tells no hook, link or signal; the callers do that around it. A source destroyed during the drag
// has already cleared its QPointer and is skipped.
void DragController::finish() {
  qApp->removeEventFilter(this);
  if (source_) {
    // Released only if the source still holds the grab, so a grab taken by another widget
    // meanwhile is left alone.
    if (QWidget::mouseGrabber() == source_) source_->releaseMouse();
    if (qobject_cast<QGraphicsOpacityEffect*>(source_->graphicsEffect())) source_->setGraphicsEffect(nullptr);
  }
  source_ = nullptr;
  // Deleted at once, so the chip is off the screen before a drop hook runs. The QPointer then
  // becomes null by itself.
  delete chip_.data();
  drag_.reset();
}

bool DragController::eventFilter(QObject* watched, QEvent* event) {
  if (!drag_) return false;
  switch (event->type()) {
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      moveTo(pointerOf(watched, e));
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* e = static_cast<QMouseEvent*>(event);
      // Other buttons going up are swallowed without ending the drag.
      if (e->button() != Qt::LeftButton) return true;
      release(pointerOf(watched, e));
      return true;
    }
    // Further presses during a drag are swallowed, so no widget sees a press whose release it
    // would miss.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      return true;
    case QEvent::KeyPress:
      if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        cancel();
        return true;
      }
      return false;
    default:
      return QObject::eventFilter(watched, event);
  }
}

namespace {

// Watches a source widget's presses; a press that travels far enough becomes a drag.
class DragSourceWatcher : public QObject {
 public:
  DragSourceWatcher(QWidget* widget, std::function<std::optional<PaneDrag>()> payload,
                    std::function<QPixmap()> chip, std::function<DragOptions()> options,
                    std::function<void(QPoint)> touchMenu)
      : QObject(widget), widget_(widget) {
    setObjectName(QStringLiteral("velmora-drag-source"));
    set(std::move(payload), std::move(chip), std::move(options), std::move(touchMenu));
    hold_.setSingleShot(true);
    hold_.setInterval(DragController::kLongPressMs);
    connect(&hold_, &QTimer::timeout, this, [this] {
      // The position is passed by value, so start can reset press_ without losing it.
      if (press_) start(*press_, true);
    });
  }
  // Leaves press_ and the hold timer alone, so a gesture under way goes on with the new callbacks.
  void set(std::function<std::optional<PaneDrag>()> payload, std::function<QPixmap()> chip,
           std::function<DragOptions()> options, std::function<void(QPoint)> touchMenu) {
    payload_ = std::move(payload);
    chip_ = std::move(chip);
    options_ = std::move(options);
    touchMenu_ = std::move(touchMenu);
  }

 protected:
  // Returns true only for the move that starts a drag; everything else still reaches the widget,
  // so its clicks keep working.
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton) break;
        press_ = pointerOf(widget_, e);
        if (isTouchFirst(widget_)) {
          DragController::current().setLastPressPosition(*press_);
          hold_.start();
        }
        break;
      }
      case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (!press_ || !(e->buttons() & Qt::LeftButton)) break;
        const QPoint at = pointerOf(widget_, e);
        // The distance is the sum of both axes: a move of (3, 3) gives 6 and starts a drag, (3, 2)
        // gives 5 and does not.
        if ((at - *press_).manhattanLength() < DragController::kStartDistance) break;
        // On touch only the hold starts a drag; moving first is a scroll.
        if (hold_.isActive()) {
          hold_.stop();
          press_.reset();
          break;
        }
        if (isTouchFirst(widget_)) break;
        press_.reset();
        return start(at, false);
      }
      case QEvent::MouseButtonRelease:
        // Stopping the timer keeps a short tap from becoming a drag after the finger is up.
        hold_.stop();
        press_.reset();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  bool start(QPoint at, bool touch) {
    press_.reset();
    const std::optional<PaneDrag> drag = payload_ ? payload_() : std::nullopt;
    // The press is already forgotten here, so a source without a payload is asked again only after
    // a new press.
    if (!drag) return false;
    DragOptions options = options_ ? options_() : DragOptions{};
    if (touch) {
      options.tellLink = false;
      // Copied into the closure, so the menu callback stays valid if a refresh replaces touchMenu_
      // or the widget dies during the drag.
      const auto menu = touchMenu_;
      options.onEnd = [menu](bool accepted, QPoint end) {
        const auto& pressed = DragController::current().lastPressPosition();
        if (accepted || !pressed || !menu) return;
        const QPoint d = end - *pressed;
        // Compares squares to avoid a root: an offset of (8, 8) gives 128, under 144, and opens
        // the menu; (12, 0) gives exactly 144 and does not.
        if (d.x() * d.x() + d.y() * d.y() < DragController::kMenuSlop * DragController::kMenuSlop) menu(end);
      };
    }
    DragController& c = DragController::current();
    c.begin(*drag, chip_ ? chip_() : QPixmap(), widget_, std::move(options));
    // Hovers the target under the pointer right away instead of waiting for the next move.
    c.moveTo(at);
    return true;
  }

  QWidget* widget_;
  std::function<std::optional<PaneDrag>()> payload_;
  std::function<QPixmap()> chip_;
  std::function<DragOptions()> options_;
  std::function<void(QPoint)> touchMenu_;
  // Set from a left press until a drag starts, the finger scrolls or the button goes up.
  std::optional<QPoint> press_;
  QTimer hold_;
};

}  // namespace

void makeDragSource(QWidget* widget, std::function<std::optional<PaneDrag>()> payload,
                    std::function<QPixmap()> chip, std::function<DragOptions()> options, bool grabCursor,
                    std::function<void(QPoint)> touchMenu) {
  if (!widget) return;
  // Sources are set again on every refresh, which may come between a press and its move.
  for (QObject* child : widget->children())
    if (auto* existing = dynamic_cast<DragSourceWatcher*>(child)) {
      // Updating the watcher in place keeps its press and avoids a second one that would start the
      // same drag twice.
      existing->set(std::move(payload), std::move(chip), std::move(options), std::move(touchMenu));
      if (grabCursor) widget->setCursor(Qt::OpenHandCursor);
      return;
    }
  auto* watcher = new DragSourceWatcher(widget, std::move(payload), std::move(chip), std::move(options),
                                        std::move(touchMenu));
  widget->installEventFilter(watcher);
  if (grabCursor) widget->setCursor(Qt::OpenHandCursor);
}
