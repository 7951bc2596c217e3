/*
 * Opens and steers the process's native windows through Viewloom, converting between its logical
 * pixels and the bus's screen units. One LayerWindows object serves the process and gives empty
 * answers until startMultiWindow() switches it on. From then on a change of the layer's id list
 * runs sync(), which forgets the closed windows among those opened here and emits openChanged()
 * when the list differs. Calls on a window run inside guarded(), so an id the layer no longer
 * knows gives an empty result rather than an exception.
 */
#include "window/window_system.h"

#include <QCoreApplication>
#include <QPointer>
#include <QWidget>
#include <cstdio>

#include "asynckit/async.h"

#include "viewloom/screen_retriever/screen_retriever.h"
#include "viewloom/viewloom.h"

QCoro::Task<std::optional<qint64>> WindowSystem::open(QString, QSizeF, QColor, Builder) { co_return std::nullopt; }

// Read from the environment at each call. An unset, unreadable, zero or negative value counts as
// 1.0, so callers can divide by the result.
double WindowSystem::scaleFactor() {
  bool ok = false;
  const double f = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&ok);
  return ok && f > 0 ? f : 1.0;
}

namespace {

using viewloom::Viewloom;

// The layer's windows. Its calls may throw on an id it no longer knows.
class LayerWindows : public WindowSystem {
 public:
  explicit LayerWindows(QObject* parent) : WindowSystem(parent) {}

  // A second call returns at once, so sync() is connected to the notifier a single time.
  void switchOn() {
    if (on_) return;
    on_ = true;
    QObject::connect(&Viewloom::allWindowIdsNotifier(), &viewloom::ValueNotifierBase::changed, this,
                     [this] { sync(); });
  }

  bool multiWindow() const override { return on_; }

  // The arguments are taken by value because the coroutine still needs them after it suspends.
  QCoro::Task<std::optional<qint64>> open(QString title, QSizeF size, QColor background, Builder builder) override {
    if (!on_) co_return std::nullopt;
    const double f = scaleFactor();
    viewloom::WindowOptions options;
    // Bus units back to logical pixels: at a factor of 1.5, a size of 900 x 600 asks the layer for
    // 600 x 400.
    options.size = QSizeF(size.width() / f, size.height() / f);
    options.minimumSize = QSizeF(kMinWidth, kMinHeight);
    options.backgroundColor = background;
    options.titleBarStyle = viewloom::TitleBarStyle::hidden;
    options.titleBarStyleFlag = true;
    options.title = title;
    options.alignment = viewloom::Alignment::center();
    // The open comes back once the fade-in ends, which the layer also ends when it goes: at
    // quit that can be after this object, an earlier child of the application, is gone.
    QPointer<LayerWindows> self(this);
    try {
      Viewloom::Builder build = [builder](QWidget* parent, qint64) { return builder(parent); };
      QCoro::Task<qint64> adding = Viewloom::addWindow(std::move(build), options);
      const qint64 id = co_await std::move(adding);
      if (!self) co_return std::nullopt;
      // The id is known here only once the await ends, so a change of the layer's list before that
      // could not count it as ours. Hence sync() is called by hand; it also drops the id again if
      // the window has closed meanwhile.
      ours_.insert(id);
      sync();
      co_return id;
    } catch (const std::exception& e) {
      std::printf("Velmora: could not open a window: %s\n", e.what());
      std::fflush(stdout);
      co_return std::nullopt;
    }
  }

  std::optional<QRectF> boundsOf(qint64 id) const override {
    return guarded<std::optional<QRectF>>([&] { return scaled(Viewloom::fromId(id).getBounds()); });
  }
  std::optional<QRectF> mainBounds() const override {
    return guarded<std::optional<QRectF>>([&] { return scaled(Viewloom::main().getBounds()); });
  }
  void focus(qint64 id) override {
    guarded<bool>([&] { return bringForward(Viewloom::fromId(id)); });
  }
  void focusMain() override {
    guarded<bool>([&] { return bringForward(Viewloom::main()); });
  }
  void setTitle(qint64 id, const QString& title) override {
    guarded<bool>([&] { return Viewloom::fromId(id).setTitle(title), true; });
  }
  void setBackground(qint64 id, const QColor& colour) override {
    guarded<bool>([&] { return Viewloom::fromId(id).setBackgroundColor(colour), true; });
  }
  void close(qint64 id) override {
    guarded<bool>([&] {
      // Returns before the window is gone; openIds() follows when the layer's list changes.
      // guarded() catches what is thrown here, while a failure after the task suspends goes to the
      // detached task.
      QCoro::Task<bool> closing = Viewloom::fromId(id).closeWindow();
      detached(std::move(closing));
      return true;
    });
  }
  void moveTo(qint64 id, QPointF point) override {
    guarded<bool>([&] {
      // The reverse of scaled(): at a factor of 1.5 the bus point (300, 150) becomes (200, 100).
      const double f = scaleFactor();
      QCoro::Task<void> moving = Viewloom::fromId(id).setPosition(QPointF(point.x() / f, point.y() / f));
      detachedVoid(std::move(moving));
      return true;
    });
  }
  bool isMaximized(qint64 id) const override {
    return guarded<bool>([&] { return Viewloom::fromId(id).isMaximized(); });
  }
  void toggleMaximize(qint64 id) override {
    guarded<bool>([&] {
      const Viewloom w = Viewloom::fromId(id);
      if (w.isMaximized())
        w.unmaximize();
      else
        w.maximize();
      return true;
    });
  }
  void minimize(qint64 id) override {
    guarded<bool>([&] { return Viewloom::fromId(id).minimize(), true; });
  }
  void startDrag(qint64 id) override {
    guarded<bool>([&] { return Viewloom::fromId(id).startDragging(), true; });
  }
  std::optional<QPointF> cursor() const override {
    return guarded<std::optional<QPointF>>([&]() -> std::optional<QPointF> {
      const QPointF p = viewloom::ViewloomScreen::instance().cursorPoint();
      const double f = scaleFactor();
      return QPointF(p.x() * f, p.y() * f);
    });
  }
  std::optional<qint64> idOf(const QWidget* context) const override {
    return guarded<std::optional<qint64>>([&]() -> std::optional<qint64> {
      if (!context) return std::nullopt;
      const qint64 id = Viewloom::getIdByContext(context);
      // A window the layer knows but open() did not make, such as the main one, gives none.
      return ours_.contains(id) ? std::optional<qint64>(id) : std::nullopt;
    });
  }
  QList<qint64> openIds() const override { return open_; }

 private:
  // T{} is the answer while switched off or after a throw: none for an optional, false for a bool.
  // Callers without a result return true merely to give the template a value.
  template <typename T, typename F>
  T guarded(F&& f) const {
    if (!on_) return T{};
    try {
      return f();
    } catch (...) {
      return T{};
    }
  }
  // An empty or negative rectangle is not valid and gives none. At a factor of 1.5, (100, 40, 800
  // x 600) becomes (150, 60, 1200 x 900).
  static std::optional<QRectF> scaled(const QRectF& r) {
    if (!r.isValid()) return std::nullopt;
    const double f = scaleFactor();
    return QRectF(r.left() * f, r.top() * f, r.width() * f, r.height() * f);
  }
  static bool bringForward(const Viewloom& w) {
    if (w.isMinimized()) w.restore();
    w.focus();
    return true;
  }
  static void detached(QCoro::Task<bool> task) {
    // The lambda turns the bool task into a void one. It takes the task as a parameter, not a
    // capture, because the lambda object ends with this statement while the coroutine may still
    // run.
    asynckit::detach(
        [](QCoro::Task<bool> t) -> QCoro::Task<void> { co_await std::move(t); }(std::move(task)),
        QStringLiteral("closing a window"));
  }
  static void detachedVoid(QCoro::Task<void> task) {
    asynckit::detach(std::move(task), QStringLiteral("moving a window"));
  }
  void sync() {
    const QList<qint64> all = Viewloom::allWindowIdsNotifier().value();
    QList<qint64> open;
    for (auto it = ours_.begin(); it != ours_.end();) {
      if (all.contains(*it)) {
        open.append(*it);
        ++it;
      } else {
        it = ours_.erase(it);
      }
    }
    // The set has no fixed order, so the ids are sorted before the comparison; otherwise an
    // unchanged set could look like a change.
    std::sort(open.begin(), open.end());
    if (open == open_) return;
    // Stored before the signal, so listeners that call openIds() see the new list.
    open_ = open;
    emit openChanged();
  }

  bool on_ = false;
  QSet<qint64> ours_;
  QList<qint64> open_;
};

// Made on the first call and owned by the application object, which must therefore exist by then.
LayerWindows& layerWindows() {
  static auto* windows = new LayerWindows(QCoreApplication::instance());
  return *windows;
}

}  // namespace

WindowSystem& WindowSystem::process() { return layerWindows(); }

void startMultiWindow() {
  // Any text that is not empty keeps single-window mode, even "0".
  if (!qEnvironmentVariableIsEmpty(WindowSystem::kSingleWindowVariable)) return;
  layerWindows().switchOn();
}
