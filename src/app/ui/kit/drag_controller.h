#pragma once
// The process's one drag of items inside the program: tabs, pane titles,
// activity-bar buttons and explorer rows. A drag carries only an item id; a
// chip that follows the pointer shows what is carried.
//
// Becoming a source: a widget calls DragController::current().begin(payload,
// chip, itself) once its pressed pointer has moved far enough (or
// `makeDragSource` does it for a plain widget). From then on the controller
// has the mouse until the button is released anywhere, inside or outside the
// program's windows.
//
// Becoming a target: `addDropTarget(widget, hooks)`. Under the pointer the
// targets are asked from the innermost widget outwards, in whichever window
// lies there; the first that accepts takes the hover and the drop, the ones
// further out are not asked.
#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

// The payload of every in-program drag.
struct PaneDrag {
  QString item;
  // Set only when an explorer row is dragged: a file tab's item looks the same.
  std::optional<QString> explorerPath = std::nullopt;
  // The item names a folder from the explorer ("folder:" + path).
  bool isFolder() const { return item.startsWith(QLatin1String("folder:")); }
  // The path behind a "file:" or "folder:" item; none for any other item.
  std::optional<QString> fsPath() const;
  // The item names a card of the task board ("task:" + id), which only its columns take.
  bool isTask() const { return item.startsWith(QLatin1String("task:")); }
  // Folders and cards never open as tabs: panes, docks and the activity bar refuse them.
  bool opensAsTab() const { return !isFolder() && !isTask(); }
};

// A drag made from an explorer row.
struct ExplorerDrag : PaneDrag {
  QString path;
  ExplorerDrag(const QString& path, bool isFolder)
      : PaneDrag{(isFolder ? QStringLiteral("folder:") : QStringLiteral("file:")) + path, path}, path(path) {}
};

// What a drop target answers. Positions are global.
struct DropTargetHooks {
  // Whether this target takes the payload at the position; none: always.
  std::function<bool(const PaneDrag&, QPoint globalPos)> accepts = nullptr;
  // The accepted drag moved over the target (a position) or left it (none).
  std::function<void(const PaneDrag&, std::optional<QPoint> globalPos)> hover = nullptr;
  std::function<void(const PaneDrag&, QPoint globalPos)> drop = nullptr;
};

// Registers `widget` as a drop target for as long as it lives; a second call replaces the hooks.
void addDropTarget(QWidget* widget, DropTargetHooks hooks);
// The drop target registered on the widget itself, if any.
const DropTargetHooks* dropTargetOf(const QWidget* widget);

// The link to the other windows of the workbench, told of drags that may leave
// this one. Filled by whoever links the windows; none: nobody outside is told.
struct DragWindowLink {
  // A drag started in the window named by `sourceKey`, showing `label`.
  std::function<void(const QString& label, const QString& sourceKey)> dragStarted = nullptr;
  // The drag ended; `accepted` is false when no target here took it. `open`:
  // whether a drop outside every window may open the item in a window of its own.
  std::function<void(const QString& item, bool accepted, bool open)> dragEnded = nullptr;
  // The key of the window that holds a widget.
  std::function<QString(const QWidget*)> keyOf = nullptr;
};

// How a drag tells the window link.
struct DragOptions {
  bool tellLink = true;  // folder drags from the explorer tell nobody
  bool open = true;      // a file dropped outside every window opens no window
  QString label;         // what the link shows for the item
  double sourceOpacity = 0.4;
  // Where in the chip the pointer holds it; the chip's corner by default.
  QPoint chipAnchor = {};
  // Called at the end with whether a target took the drop and where the pointer was.
  std::function<void(bool accepted, QPoint globalPos)> onEnd = nullptr;
};

class DragChip;

class DragController : public QObject {
  Q_OBJECT
 public:
  // How far a pressed pointer moves before a drag starts.
  static constexpr int kStartDistance = 6;
  // On a touch device a drag starts after a hold this long; one that ends
  // untaken this close to its press asks for the source's menu instead.
  static constexpr int kLongPressMs = 500;
  static constexpr int kMenuSlop = 12;

  static DragController& current();

  // True from the start of any drag until it ends (or a target that ends it early says so).
  bool paneDragging() const { return dragging_; }
  void setPaneDragging(bool on);
  const std::optional<PaneDrag>& drag() const { return drag_; }
  // Where the pointer last went down on a touch-first source; never cleared.
  const std::optional<QPoint>& lastPressPosition() const { return lastPress_; }
  void setLastPressPosition(QPoint globalPos) { lastPress_ = globalPos; }
  DragChip* chip() const { return chip_; }
  QWidget* source() const { return source_; }

  void setWindowLink(DragWindowLink link) { link_ = std::move(link); }
  const DragWindowLink& windowLink() const { return link_; }

  // Starts a drag from `source` with a chip showing `chip`, anchored at the pointer.
  void begin(const PaneDrag& payload, const QPixmap& chip, QWidget* source, DragOptions options = {});
  // The pointer moved (global position): moves the chip and hovers the target there.
  void moveTo(QPoint globalPos);
  // The button went up: drops on the target there, or tells the link nobody took it.
  // Returns whether a target took it.
  bool release(QPoint globalPos);
  // Ends the drag without a drop (Escape, a lost grab).
  void cancel();

  // The target that takes `payload` at the position: the widget it is registered on.
  QWidget* targetAt(const PaneDrag& payload, QPoint globalPos) const;
  QWidget* hovered() const { return hovered_; }

 signals:
  void paneDraggingChanged(bool dragging);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  DragController() = default;
  void finish();

  bool dragging_ = false;
  std::optional<PaneDrag> drag_;
  DragOptions options_;
  QPointer<QWidget> source_;
  QPointer<QWidget> hovered_;
  QPointer<DragChip> chip_;
  DragWindowLink link_;
  std::optional<QPoint> lastPress_;
};

// The chip: a small picture that follows the pointer, above every window, taking no input.
class DragChip : public QWidget {
 public:
  explicit DragChip(const QPixmap& picture);
  const QPixmap& picture() const { return picture_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QPixmap picture_;
};

// Makes `widget` start a drag of `payload()` when a left press on it moves
// kStartDistance (with a mouse) or is held kLongPressMs (on a touch-first
// device): the generic source side. A tab strip of any kind becomes a source
// by calling this on each tab. `payload` may give none (no drag then); `chip`
// draws the chip picture. The widget shows the open-hand cursor when
// `grabCursor`. On touch, a hold that ends untaken near its press calls
// `touchMenu` with the end position, and the window link is not told.
void makeDragSource(QWidget* widget, std::function<std::optional<PaneDrag>()> payload,
                    std::function<QPixmap()> chip, std::function<DragOptions()> options = nullptr,
                    bool grabCursor = true, std::function<void(QPoint globalPos)> touchMenu = nullptr);
