/*
 * Splits the native operations by concern into small proxies that share one host. A proxy method
 * wraps its bridge call in a lambda and hands it to `call`, which forwards to `guard`; that asks
 * the live check, runs the action and returns the result as an optional. The proxies keep the host
 * and the animation controller by reference, so both must outlive them.
 */
#pragma once
// The only road from the layer to native operations on one view: every call
// runs only while the view is registered and its engine view is alive.
#include <QColor>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QCoro/QCoroTask>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "viewloom/ffi/ffi_bridge.h"

namespace viewloom {

// An error of the platform layer with a code; "NO_WINDOW" counts as a missing view.
class PlatformError : public std::runtime_error {
 public:
  PlatformError(QString code, const std::string& what) : std::runtime_error(what), code(std::move(code)) {}
  QString code;
};

class ViewAnimationController;
class WindowPositionCalculator;

// The owner supplies the live check, so this class needs no knowledge of the registry behind it.
// The bridge is held by reference and must outlive the host.
class ViewNativeHost {
 public:
  using LiveCheck = std::function<bool(qint64 realId, bool dialogSupports)>;
  ViewNativeHost(FfiBridge& bridge, LiveCheck live) : bridge(bridge), live_(std::move(live)) {}

  // The guarded call: the action's result, or none when the view is not live.
  template <typename F>
  auto guard(qint64 realId, F&& action, bool dialogSupports = false)
      -> std::optional<std::conditional_t<std::is_void_v<decltype(action())>, bool, decltype(action())>> {
    // Asked anew for each call, since a view can close between two of them. On false the action
    // does not run at all.
    if (!live_(realId, dialogSupports)) return std::nullopt;
    try {
      // An optional cannot hold void, so a void action reports true once it has run. That keeps
      // "ran" apart from "not live".
      if constexpr (std::is_void_v<decltype(action())>) {
        action();
        return true;
      } else {
        return action();
      }
    } catch (const PlatformError& e) {
      // The native window can vanish although the live check has just passed; the caller then sees
      // the same empty result. Errors with other codes go on to the caller.
      if (e.code == QLatin1String("NO_WINDOW")) return std::nullopt;
      throw;
    }
  }

  FfiBridge& bridge;

 private:
  LiveCheck live_;
};

class ViewNativeProxy {
 public:
  explicit ViewNativeProxy(ViewNativeHost& host) : host_(host) {}
  // Dialogs and popups are left out by default, so a new operation covers windows only until it
  // passes true here.
  template <typename F>
  auto call(qint64 realId, F&& action, bool dialogSupports = false) {
    return host_.guard(realId, std::forward<F>(action), dialogSupports);
  }

 protected:
  FfiBridge& bridge() { return host_.bridge; }
  ViewNativeHost& host_;
};

// Both tests are strict: a size equal to a limit is neither below nor above it.
struct ViewSizeConstraints {
  static bool sizeBelowMinimum(QSizeF size, QSizeF minimum);
  static bool sizeAboveMaximum(QSizeF size, QSizeF maximum);
};

class ViewPositionProxy : public ViewNativeProxy {
 public:
  ViewPositionProxy(ViewNativeHost& host, ViewAnimationController& animations)
      : ViewNativeProxy(host), animations_(animations) {}
  QRectF getBounds(qint64 realId);
  QCoro::Task<void> setPosition(qint64 realId, QPointF point);
  bool setFrameBounds(qint64 realId, const QRectF& rect);
  bool isCorrectSize(qint64 realId, QSizeF size);
  QSizeF getMinimumSize(qint64 realId);
  QSizeF getMaximumSize(qint64 realId);

 private:
  ViewAnimationController& animations_;
  ViewSizeConstraints constraints_;
};

class ViewAppearanceProxy : public ViewNativeProxy {
 public:
  using ViewNativeProxy::ViewNativeProxy;
  void setOpacity(qint64 realId, double value);
  void setBackgroundColor(qint64 realId, const QColor& color);
  void setTitle(qint64 realId, const QString& title);
  void setBrightness(qint64 realId, Brightness brightness);
};

class ViewWindowStateProxy : public ViewNativeProxy {
 public:
  using ViewNativeProxy::ViewNativeProxy;
  void show(qint64 realId);
  void focus(qint64 realId);
  void startDragging(qint64 realId);
  void restore(qint64 realId);
  void minimize(qint64 realId);
  void maximize(qint64 realId);
  void unmaximize(qint64 realId);
  bool isMinimized(qint64 realId);
  bool isMaximized(qint64 realId);
};

class ViewTaskbarProxy : public ViewNativeProxy {
 public:
  using ViewNativeProxy::ViewNativeProxy;
  void invokeMenuCallback(qint64 index);
  // Indexed by the id that a taskbar menu event carries, so the order here must match the ids of
  // the native menu items.
  std::vector<std::function<void()>> menuCallbacks;
};

// One host goes to all four proxies, so a single live check governs them.
struct ViewManagerProxies {
  ViewManagerProxies(ViewNativeHost& host, ViewAnimationController& animations)
      : position(host, animations), appearance(host), windowState(host), taskbar(host) {}
  ViewPositionProxy position;
  ViewAppearanceProxy appearance;
  ViewWindowStateProxy windowState;
  ViewTaskbarProxy taskbar;
};

}  // namespace viewloom
