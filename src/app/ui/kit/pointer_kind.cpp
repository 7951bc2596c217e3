/*
 * Keeps two kinds of input state through event filters on the application: how each widget last
 * got its focus, stored as a property on the widget, and whether a mouse has been seen, stored in
 * one flag for the process. The query functions only read that state. Both filters return false,
 * so events still reach their targets.
 */
#include "ui/kit/pointer_kind.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QPointingDevice>

namespace {
bool g_phone = false;
// Once set it stays set, so a later touch does not bring touch-first sizing back.
bool g_mouseSeen = false;
}  // namespace

namespace {
const char* const kClickFocusProperty = "tarnClickFocus";

class FocusReasons : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* e) override {
    // QWindow objects receive FocusIn too and are skipped. The filter runs before the widget
    // handles the event, so its focus handler already reads the new value.
    if (e->type() == QEvent::FocusIn && watched->isWidgetType())
      watched->setProperty(kClickFocusProperty,
                           static_cast<QFocusEvent*>(e)->reason() == Qt::MouseFocusReason);
    return false;
  }
};
}  // namespace

void trackFocusReasons() {
  // The static runs the setup once, however many controls call this. The application object must
  // exist by the first call.
  static const QPointer<FocusReasons> filter = [] {
    // Goes with the application.
    auto* f = new FocusReasons;
    f->setParent(qApp);
    qApp->installEventFilter(f);
    return QPointer<FocusReasons>(f);
  }();
  (void)filter;
}

// A widget without the property reads as false here, so focus gained before tracking began counts
// as not clicked.
bool showsFocus(const QWidget* w) { return w && w->hasFocus() && !w->property(kClickFocusProperty).toBool(); }

bool isTouchFirst(const QWidget*) { return g_phone && !g_mouseSeen; }
void setTouchPlatform(bool phone) { g_phone = phone; }
bool mouseSeen() { return g_mouseSeen; }
void resetMouseSeenForTest() { g_mouseSeen = false; }

PointerKindWatcher::PointerKindWatcher(QWidget* child, std::function<void()> onMouseSeen,
                                       std::function<void()> onPointerEnd)
    : QObject(child), onMouseSeen_(std::move(onMouseSeen)), onPointerEnd_(std::move(onPointerEnd)) {
  // Without this attribute Qt sends the child no hover events.
  child->setAttribute(Qt::WA_Hover);
  // Events of the child's descendants pass here too, before they reach their targets.
  qApp->installEventFilter(this);
}

bool PointerKindWatcher::eventFilter(QObject* watched, QEvent* e) {
  // Every event of the application passes here, paints and keys of deep views too: the
  // kind first, the walk up to the child only for a pointer's.
  switch (e->type()) {
    case QEvent::MouseButtonRelease:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::HoverMove:
    case QEvent::HoverEnter:
    case QEvent::MouseMove:
      break;
    default:
      return false;
  }
  auto* w = qobject_cast<QWidget*>(watched);
  auto* child = qobject_cast<QWidget*>(parent());
  // The parent set in the constructor is the watched child, so it must not be changed.
  if (!w || !child || (w != child && !child->isAncestorOf(w))) return false;
  switch (e->type()) {
    case QEvent::MouseButtonRelease:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      // Qt offers an ignored mouse release to the parent widget next, which passes this filter
      // again, so one release can call this several times.
      if (onPointerEnd_) onPointerEnd_();
      break;
    case QEvent::HoverMove:
    case QEvent::HoverEnter:
    case QEvent::MouseMove: {
      auto* pe = static_cast<QSinglePointEvent*>(e);
      // An event without a device counts as a mouse; a MouseMove from a touch screen does not.
      const auto type = pe->pointingDevice() ? pe->pointingDevice()->type() : QInputDevice::DeviceType::Mouse;
      const bool mouse =
          type == QInputDevice::DeviceType::Mouse || type == QInputDevice::DeviceType::TouchPad;
      if (!g_mouseSeen && mouse) {
        // Set before the callback, so isTouchFirst() is already false inside it. The flag is
        // shared, so other watchers get no call for this mouse.
        g_mouseSeen = true;
        if (onMouseSeen_) onMouseSeen_();
      }
      break;
    }
    default:
      break;
  }
  return false;
}
