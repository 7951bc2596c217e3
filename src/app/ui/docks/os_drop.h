#pragma once
// Files and folders dragged onto a window from the system (a file manager, the
// desktop). The program's drop plug-in reports each window's drags as a whole;
// the window's OsDropRoot hands every event to the zone under the pointer: the
// innermost widget registered with addOsDropZone whose accepts says yes.
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QVariantList>
#include <QWidget>
#include <functional>
#include <optional>

#include "state/layout.h"
#include "workbench/file_operations.h"

class AppState;

// What an area that takes system drops answers. Positions are global.
struct OsDropZoneHooks {
  // None: every position is accepted.
  std::function<bool(QPoint globalPos)> accepts = nullptr;
  // The drag is over the zone (a position) or has left it (none).
  std::function<void(std::optional<QPoint> globalPos)> onHover = nullptr;
  std::function<QCoro::Task<void>(QList<DroppedItem> items, QPoint globalPos)> onDrop = nullptr;
};

// Registers `widget` as a zone for as long as it lives; a second call replaces the hooks.
void addOsDropZone(QWidget* widget, OsDropZoneHooks hooks);

// One thing the system dropped, as the plug-in reports it.
struct OsDroppedThing {
  QString path;        // empty when the system gives none
  bool isDir = false;  // as the system reports it
  QByteArray bytes;    // what the drop carried for a thing without a path
};
// The plug-in's form of the dropped things: maps with "path", "isDir" and "bytes".
QList<OsDroppedThing> osDroppedThings(const QVariantList& reported);
// The dropped things as the zones take them, in the system's order.
QList<DroppedItem> droppedItems(const QList<OsDroppedThing>& things);

class OsDropRoot : public QObject {
  Q_OBJECT
 public:
  // Routes the system drags of `window`'s top-level window; connects to the
  // program's drop plug-in when there is one.
  explicit OsDropRoot(QWidget* window);

  // The zone at a global position, none when none takes it.
  QWidget* zoneAt(QPoint globalPos) const;
  QWidget* currentZone() const { return current_; }

  // The events, with positions in the window's coordinates.
  void hover(std::optional<QPointF> windowPos);
  QCoro::Task<void> drop(QList<DroppedItem> items, QPointF windowPos);
  // Connects to a source of the four events (the drop plug-in, or a test's stand-in).
  void listenTo(QObject* source);

 public slots:
  void entered(QObject* window, const QPointF& position);
  void moved(QObject* window, const QPointF& position);
  void left(QObject* window);
  void dropped(QObject* window, const QVariantList& things, const QPointF& position);

 private:
  bool mine(QObject* window) const;
  QPoint global(QPointF windowPos) const;

  QPointer<QWidget> window_;
  QPointer<QWidget> current_;
};

// Past this many files a drop asks before it opens them: a tab each, one after another, and no
// one reads thousands of tabs.
inline constexpr int kDropFilesWithoutAsking = 20;

// Opens dropped items for a pane group: folders in a new window (a workspace
// is open) or in this one, files as tabs; the first file lands at `edge` of
// the group (splitting it), the rest join the first one's group. A drop of more
// than kDropFilesWithoutAsking files first asks `askToOpen` with their count;
// a no opens nothing. None: nothing is asked.
QCoro::Task<void> openDropped(AppState& app, QList<DroppedItem> items, std::optional<QString> groupId,
                              DropEdge edge, std::function<void(const QString& folder)> openWindow,
                              std::function<QCoro::Task<bool>(int files)> askToOpen = nullptr);
// The question askToOpen puts in the window of `context`.
QCoro::Task<bool> askToOpenDroppedFiles(QWidget* context, int files);
