#pragma once
// Secondary windows take the look and language of the main window: its
// palette, font and locale are captured into a registry that the others follow.
#include <QFont>
#include <QLocale>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "viewloom/ffi/ffi_bridge.h"
#include "viewloom/lifecycle/view_registry.h"
#include "viewloom/utils/value_notifier.h"

namespace viewloom {

enum class AppEntryKind { material = 0, iosStyle = 1, basic = 2 };
enum class ThemeMode { system, light, dark };

struct AppShellSnapshot {
  AppEntryKind kind = AppEntryKind::material;
  QPalette theme;
  ThemeMode themeMode = ThemeMode::system;
  QLocale locale;
  QFont textStyle;
  bool operator==(const AppShellSnapshot& o) const {
    return kind == o.kind && theme == o.theme && themeMode == o.themeMode && locale == o.locale &&
           textStyle == o.textStyle;
  }
  static AppShellSnapshot fromWidget(const QWidget* w);
  Brightness resolveWindowBrightness() const;
};

// The platform's current brightness: the application palette's window colour,
// read at the time of the call.
Brightness platformBrightness();

// The platform's brightness, kept current by one application-wide event filter
// that every window shares; changed() fires when the desktop's scheme turns.
class PlatformBrightness : public ValueNotifier<Brightness> {
 public:
  static PlatformBrightness& instance();

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  PlatformBrightness();
};

class AppShellRegistry : public ValueNotifier<std::optional<AppShellSnapshot>> {
 public:
  void replace(std::optional<AppShellSnapshot> snapshot) { setValue(std::move(snapshot)); }
};

std::optional<Brightness> resolveViewShellBrightness(const AppShellRegistry& registry);

// Watches the main window's content and records its settings after each frame.
class MainAppShellCapture : public QObject {
 public:
  MainAppShellCapture(AppShellRegistry& registry, QWidget* content);
  void captureNow();

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void scheduleCapture();
  // The registry goes with the layer while the content may stay a while longer.
  QPointer<AppShellRegistry> registry_;
  QPointer<QWidget> content_;
  bool scheduled_ = false;
};

// Gives a secondary window's content the captured palette, font and locale.
class SharedEntryApp : public QObject {
 public:
  SharedEntryApp(AppShellRegistry& registry, std::shared_ptr<ValueNotifier<std::optional<ViewShellOverrides>>> overrides,
                 QWidget* content);
  void apply();

 private:
  AppShellRegistry& registry_;
  std::shared_ptr<ValueNotifier<std::optional<ViewShellOverrides>>> overrides_;
  QPointer<QWidget> content_;
};

// Pushes the resolved brightness to a secondary native window when it changes.
class ViewShellBrightnessSync : public QObject {
 public:
  ViewShellBrightnessSync(AppShellRegistry& registry,
                          std::shared_ptr<ValueNotifier<std::optional<ViewShellOverrides>>> overrides,
                          std::function<void(Brightness)> onBrightness, QObject* parent);
  void syncBrightness();

 private:
  void scheduleSync();
  AppShellRegistry& registry_;
  std::shared_ptr<ValueNotifier<std::optional<ViewShellOverrides>>> overrides_;
  std::function<void(Brightness)> onBrightness_;
  std::optional<Brightness> last_;
  bool scheduled_ = false;
};

}  // namespace viewloom
