#pragma once
// Joins the workbench of this process to the window bus and to its pop-out
// windows: publishes the open folder, follows a dragged tab across every
// window of every process and decides what its drop does (a move into a group
// here, a hand-over to another process, or a pop-out window at the pointer),
// and, as the bus's host, shows the incoming-tab overlay and takes the tabs
// other processes hand over.
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>
#include <optional>
#include <utility>

#include "look/colors.h"
#include "state/layout.h"
#include "window/window_bus.h"
#include "window/window_system.h"

class AppState;
class PopOutWindows;

// A tab of another window hovering over one of ours: (window key, tab label).
class IncomingTab : public QObject {
  Q_OBJECT
 public:
  using Value = std::optional<std::pair<QString, QString>>;
  static IncomingTab& instance();
  const Value& value() const { return value_; }
  void set(Value value);
 signals:
  void changed();

 private:
  Value value_;
};

class WindowLink : public QObject, public BusHost {
  Q_OBJECT
 public:
  static constexpr int kTrackMs = 60;
  // Where a pop-out made by a drop goes, from the pointer.
  static constexpr QPointF kPopOutOffset{60, 16};

  WindowLink(PopOutWindows& popOuts, AppState& app, WindowBus& bus = WindowBus::process(),
             WindowSystem& system = WindowSystem::process());
  ~WindowLink() override;

  // The started link of this process; the dock's drag sources report to it.
  static WindowLink* current();

  QCoro::Task<void> start();
  void dispose();
  bool started() const { return started_; }

  // What the bus asks of its host.
  QList<BusView> views() const override;
  qint64 active() const override { return active_; }
  void hover(const std::optional<QString>& key, const std::optional<QString>& label) override;
  QCoro::Task<bool> take(QString key, QJsonObject tab, std::function<bool()> stillWanted) override;

  // The window key of the window that holds `context`.
  QString keyOf(const QWidget* context) const;
  void dragStarted(const QString& label, const QString& sourceKey);
  QCoro::Task<void> dragEnded(QString item, bool accepted, bool open = true);
  // Hands an item to a window of another process; true when it moved.
  QCoro::Task<bool> moveTo(BusView view, QString item);

  // The application came to the front again.
  void resumed();
  // The application is about to exit: the bus goes off.
  QCoro::Task<void> requestExit();

  // Where a drop at `point` goes among `views`: none for the source window, a
  // window behind it while the pointer is still over it, or nothing there.
  std::optional<BusView> targetAt(const QList<BusView>& views, QPointF point) const;
  // One step of following the drag.
  void track();
  const std::optional<QList<BusView>>& dragViews() const { return dragViews_; }
  const std::optional<BusView>& hoverTarget() const { return hoverTarget_; }

 private:
  void folderChanged(bool force = false);
  std::optional<BusView> sourceOf(const QList<BusView>& views) const;
  PaneGroupPtr groupFor(const QString& key) const;
  void focus(const QString& key);
  void popOutAt(const QString& item, QPointF point);

  PopOutWindows& popOuts_;
  AppState& app_;
  WindowBus& bus_;
  WindowSystem& system_;
  qint64 active_;
  bool started_ = false;
  bool disposed_ = false;
  std::optional<QString> folder_;
  QString label_;
  QTimer dragTimer_;
  std::optional<QList<BusView>> dragViews_;
  std::optional<BusView> hoverTarget_;
  QString sourceKey_ = QStringLiteral("main");
  QString dragLabel_;
  int drag_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Laid over a whole window: "Drop to open {label} here" while a tab of another
// window hovers over it. Every pointer event passes through.
class IncomingTabOverlay : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kFadeMs = 120;
  IncomingTabOverlay(QString key, TarnColors colors, QWidget* parent = nullptr);
  void setColors(const TarnColors& colors);
  double opacity() const { return opacity_; }
  QString label() const { return label_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void follow();

  QString key_;
  TarnColors colors_;
  QString label_;
  double opacity_ = 0;
  QVariantAnimation fade_;
};
