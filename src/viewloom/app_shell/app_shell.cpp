/*
 * Carries the main window's palette, font and locale to the secondary windows and works out
 * whether those should be dark or light. MainAppShellCapture writes a snapshot of the content
 * widget into the registry, whose changed signal makes SharedEntryApp apply it and
 * ViewShellBrightnessSync resolve the brightness again. PlatformBrightness feeds the same sync.
 * Captures and syncs run from zero timers, so a burst of triggers ends in one run.
 */
#include "viewloom/app_shell/app_shell.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QTimer>

namespace viewloom {

namespace {
Brightness brightnessOf(const QPalette& p) {
  // Lightness runs from 0 to 255, so 127 counts as dark and 128 as light.
  return p.color(QPalette::Window).lightness() < 128 ? Brightness::dark : Brightness::light;
}
}  // namespace

Brightness platformBrightness() { return brightnessOf(QGuiApplication::palette()); }

PlatformBrightness& PlatformBrightness::instance() {
  // Parented to the application, so a later application gets a new one.
  static QPointer<PlatformBrightness> watcher;
  // The guarded pointer turns null when the application deletes its watcher, which leads to a new
  // one here. An application must exist, since the constructor installs a filter on it.
  if (!watcher) watcher = new PlatformBrightness;
  return *watcher;
}

PlatformBrightness::PlatformBrightness() : ValueNotifier<Brightness>(platformBrightness()) {
  setParent(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(this);
}

bool PlatformBrightness::eventFilter(QObject* o, QEvent* e) {
  // A new desktop scheme reaches the application as a palette change, or as a
  // theme change of its windows when the application set a palette of its own.
  if ((o == QCoreApplication::instance() && e->type() == QEvent::ApplicationPaletteChange) ||
      e->type() == QEvent::ThemeChange)
    setValue(platformBrightness());
  return false;
}

// kind and themeMode keep their defaults, material and system, so a captured snapshot resolves to
// the platform's brightness.
AppShellSnapshot AppShellSnapshot::fromWidget(const QWidget* w) {
  AppShellSnapshot s;
  s.theme = w->palette();
  s.locale = w->locale();
  s.textStyle = w->font();
  return s;
}

Brightness AppShellSnapshot::resolveWindowBrightness() const {
  if (kind == AppEntryKind::material) {
    if (themeMode == ThemeMode::light) return Brightness::light;
    if (themeMode == ThemeMode::dark) return Brightness::dark;
  }
  return platformBrightness();
}

// Empty until a first snapshot is registered; syncBrightness() then pushes nothing.
std::optional<Brightness> resolveViewShellBrightness(const AppShellRegistry& registry) {
  if (!registry.value()) return std::nullopt;
  return registry.value()->resolveWindowBrightness();
}

// ---- capture ----

MainAppShellCapture::MainAppShellCapture(AppShellRegistry& registry, QWidget* content)
    : QObject(content), registry_(&registry), content_(content) {
  content->installEventFilter(this);
  scheduleCapture();
}

void MainAppShellCapture::captureNow() {
  if (content_ && registry_) registry_->replace(AppShellSnapshot::fromWidget(content_));
}

void MainAppShellCapture::scheduleCapture() {
  // Three paints before the timer fires still give one capture.
  if (scheduled_ || !content_) return;
  scheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before the capture, so a change raised during it can schedule another.
    scheduled_ = false;
    captureNow();
  });
}

bool MainAppShellCapture::eventFilter(QObject* o, QEvent* e) {
  if (o == content_) {
    switch (e->type()) {
      case QEvent::Paint:
      case QEvent::PaletteChange:
      case QEvent::LocaleChange:
      case QEvent::FontChange:
      case QEvent::ApplicationPaletteChange:
        scheduleCapture();
        break;
      default:
        break;
    }
  }
  return false;
}

// ---- secondary windows ----

SharedEntryApp::SharedEntryApp(AppShellRegistry& registry,
                               std::shared_ptr<ValueNotifier<std::optional<ViewShellOverrides>>> overrides,
                               QWidget* content)
    : QObject(content), registry_(registry), overrides_(std::move(overrides)), content_(content) {
  connect(&registry_, &ValueNotifierBase::changed, this, &SharedEntryApp::apply);
  if (overrides_) connect(overrides_.get(), &ValueNotifierBase::changed, this, &SharedEntryApp::apply);
  // The registry may already hold a snapshot; if it is empty, apply() returns and the changed
  // signal brings it later.
  apply();
}

void SharedEntryApp::apply() {
  if (!content_ || !registry_.value()) return;
  const AppShellSnapshot& s = *registry_.value();
  content_->setPalette(s.theme);
  content_->setFont(s.textStyle);
  content_->setLocale(s.locale);
}

ViewShellBrightnessSync::ViewShellBrightnessSync(
    AppShellRegistry& registry, std::shared_ptr<ValueNotifier<std::optional<ViewShellOverrides>>> overrides,
    std::function<void(Brightness)> onBrightness, QObject* parent)
    : QObject(parent), registry_(registry), overrides_(std::move(overrides)), onBrightness_(std::move(onBrightness)) {
  connect(&registry_, &ValueNotifierBase::changed, this, &ViewShellBrightnessSync::scheduleSync);
  if (overrides_)
    connect(overrides_.get(), &ValueNotifierBase::changed, this, &ViewShellBrightnessSync::scheduleSync);
  connect(&PlatformBrightness::instance(), &ValueNotifierBase::changed, this,
          &ViewShellBrightnessSync::scheduleSync);
  // Gives the window its first brightness from the event loop, after the constructor has returned.
  scheduleSync();
}

void ViewShellBrightnessSync::scheduleSync() {
  if (scheduled_) return;
  scheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    scheduled_ = false;
    syncBrightness();
  });
}

void ViewShellBrightnessSync::syncBrightness() {
  const auto b = resolveViewShellBrightness(registry_);
  // last_ starts empty, so the first resolved value is pushed; dark, dark, light gives two calls.
  if (b && b != last_) {
    // Stored before the callback, so a sync started from inside it does not push the same value
    // again.
    last_ = b;
    if (onBrightness_) onBrightness_(*b);
  }
}

}  // namespace viewloom
