#pragma once
// One native window per pop-out window of the layout: opened as the layout
// gains them, titled and coloured as the window changes, closed when the
// layout drops them; a window the user closes through the system gives its
// items back to the main window. In single-window mode pop-outs dock back.
// Also the view that fills such a window, with its bar.
#include <QColor>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <optional>

#include "look/colors.h"
#include "state/layout.h"
#include "ui/docks/pane_host.h"
#include "window/window_system.h"

class AppState;
class IncomingTabOverlay;
class PaneTreeView;
class QLabel;
class CaptionRow;

// The title of a pop-out window: its focused (else first) group's active
// (else first) item's tab title and the workspace's label, joined by " — ".
QString popOutTitle(const AppState& app, const PopOutWindow& window, const PaneHost& host);

// The background of the main and the pop-out windows.
QColor windowBackground(const TarnColors& colors);

class PopOutWindows : public QObject {
  Q_OBJECT
 public:
  using ViewBuilder = std::function<QWidget*(const QString& windowId, QWidget* parent)>;
  static constexpr const char* kFallbackTitle = "Velmora";

  PopOutWindows(ViewBuilder builder, AppState& app, WindowSystem& system = WindowSystem::process());
  ~PopOutWindows() override;
  void setHost(PaneHost* host) { host_ = host; }
  void start();
  void sync();
  void placeAt(const QString& windowId, QPointF point);
  // Layout window id to native window id, of the windows open now.
  const QMap<QString, qint64>& openWindows() const { return open_; }
  void dispose();
  WindowSystem& system() const { return system_; }

  // A layout window's size as its native window opens it.
  static QSizeF openingSize(const PopOutWindow& window);

 private:
  QCoro::Task<void> openFor(QString windowId);
  void closedByUser();
  QColor background() const;

  ViewBuilder builder_;
  AppState& app_;
  WindowSystem& system_;
  QMap<QString, qint64> open_;
  QSet<QString> opening_;
  QHash<QString, QString> titles_;
  QHash<QString, QPointF> pendingPlaces_;
  PaneHost* host_ = nullptr;
  std::optional<QColor> lastBackground_;
  bool started_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// What a pop-out window's view is made from.
struct PopOutViewParts {
  // The pane tree over a root node.
  std::function<PaneTreeView*(std::function<PaneNodePtr()> root, QWidget* parent)> tree;
  // The workbench's key map, made active inside the window.
  std::function<QObject*(QObject* parent)> keyFilter;
  // The window the items came from: its repaint of what they left waits for this window's first
  // frame, which is what the user waits for.
  std::function<QWidget*()> mainWindow;
};

// The root view of one pop-out window: its bar, the window's pane tree inset
// 8 px at the sides and bottom, and the incoming-tab overlay.
class PopOutView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kBarHeight = 36;
  PopOutView(AppState& app, QString windowId, PaneHost& host, WindowSystem& system, PopOutViewParts parts,
             QWidget* parent = nullptr);
  QString windowId() const { return windowId_; }
  QString title() const;
  PaneTreeView* tree() const { return tree_; }
  // How long the main window's repaint waits at most for a first frame that does not come.
  static constexpr int kHoldMs = 250;

 protected:
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;
  void paintEvent(QPaintEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void reportSize();
  void releaseHeld();

  AppState& app_;
  QString windowId_;
  PaneHost& host_;
  WindowSystem& system_;
  QWidget* bar_ = nullptr;
  QLabel* title_ = nullptr;
  CaptionRow* caption_ = nullptr;
  PaneTreeView* tree_ = nullptr;
  IncomingTabOverlay* overlay_ = nullptr;
  QObject* hold_ = nullptr;
  bool shownOnce_ = false;
  bool reportPending_ = false;
  std::optional<TarnColors> paintedColors_;
  std::optional<QPoint> pressAt_;
};
