/*
 * Routes files dragged in from the system to a widget under the pointer and opens what is dropped.
 * A zone is a child object of its widget that carries the hooks. OsDropRoot climbs from the widget
 * at the pointer to the nearest ancestor whose zone accepts, and tells that zone about the hover
 * and the drop. The reported maps become OsDroppedThing and then DroppedItem before onDrop gets
 * them. openDropped turns such items into windows, workspaces or tabs one after another, and since
 * it waits in between, it watches the AppState through a guarded pointer.
 */
#include "ui/docks/os_drop.h"

#include <QApplication>
#include <QFileInfo>
#include <algorithm>

#include "asynckit/async.h"
#include "l10n/l10n.h"
#include "ui/kit/prompts.h"
#include "workbench/app_state.h"

namespace {

// Parented to the widget it serves, so it is deleted with it. It has no Q_OBJECT, which is why
// zoneObject finds it with dynamic_cast.
class OsDropZone : public QObject {
 public:
  OsDropZone(OsDropZoneHooks hooks, QObject* parent) : QObject(parent), hooks(std::move(hooks)) {}
  OsDropZoneHooks hooks;
};

// Looks at direct children alone, so a zone that belongs to a nested widget is not taken for this
// widget's own.
OsDropZone* zoneObject(const QWidget* widget) {
  for (QObject* child : widget->children())
    if (auto* z = dynamic_cast<OsDropZone*>(child)) return z;
  return nullptr;
}

}  // namespace

void addOsDropZone(QWidget* widget, OsDropZoneHooks hooks) {
  if (!widget) return;
  // Replacing the hooks in place keeps one zone per widget; zoneObject would answer with the first
  // of two and the newer hooks would never be heard.
  if (OsDropZone* existing = zoneObject(widget)) {
    existing->hooks = std::move(hooks);
    return;
  }
  new OsDropZone(std::move(hooks), widget);
}

QList<OsDroppedThing> osDroppedThings(const QVariantList& reported) {
  QList<OsDroppedThing> out;
  for (const QVariant& v : reported) {
    // A key absent from the map gives the default: an empty path, false or empty bytes.
    const QVariantMap m = v.toMap();
    out.append({m.value(QStringLiteral("path")).toString(), m.value(QStringLiteral("isDir")).toBool(),
                m.value(QStringLiteral("bytes")).toByteArray()});
  }
  return out;
}

QList<DroppedItem> droppedItems(const QList<OsDroppedThing>& things) {
  QList<DroppedItem> out;
  for (const OsDroppedThing& t : things) {
    DroppedItem item;
    if (!t.path.isEmpty()) item.sourcePath = t.path;
    // The reported flag is not enough to call something a file: a path that is a directory on disk
    // counts as a folder too.
    item.isDir = t.isDir || (item.sourcePath && QFileInfo(*item.sourcePath).isDir());
    item.name = droppedName(item.sourcePath);
    // The name has to be set before this, because the reader for dropped bytes takes it.
    item.bytes = item.sourcePath ? droppedFileReader(*item.sourcePath) : droppedBytesReader(t.bytes, item.name);
    out.append(std::move(item));
  }
  return out;
}

OsDropRoot::OsDropRoot(QWidget* window) : QObject(window), window_(window) {
  // The program's plug-in lives under the application; tests have none.
  if (QObject* plugin = qApp->findChild<QObject*>(QStringLiteral("file_drop"))) listenTo(plugin);
}

void OsDropRoot::listenTo(QObject* source) {
  // The source is known only as a QObject, so the signals are connected by their text. A signature
  // that does not match shows up as a warning at run time, not as a compile error.
  connect(source, SIGNAL(dragEntered(QObject*, QPointF)), this, SLOT(entered(QObject*, QPointF)));
  connect(source, SIGNAL(dragMoved(QObject*, QPointF)), this, SLOT(moved(QObject*, QPointF)));
  connect(source, SIGNAL(dragLeft(QObject*)), this, SLOT(left(QObject*)));
  connect(source, SIGNAL(filesDropped(QObject*, QVariantList, QPointF)), this,
          SLOT(dropped(QObject*, QVariantList, QPointF)));
}

// The signals name the window they concern, so events of another top-level window are ignored
// here, as are all events once window_ is gone.
bool OsDropRoot::mine(QObject* window) const { return window_ && window == window_->window(); }

QPoint OsDropRoot::global(QPointF windowPos) const {
  return window_ ? window_->window()->mapToGlobal(windowPos).toPoint() : windowPos.toPoint();
}

void OsDropRoot::entered(QObject* window, const QPointF& position) {
  if (mine(window)) hover(position);
}
void OsDropRoot::moved(QObject* window, const QPointF& position) {
  if (mine(window)) hover(position);
}
void OsDropRoot::left(QObject* window) {
  if (mine(window)) hover(std::nullopt);
}
void OsDropRoot::dropped(QObject* window, const QVariantList& things, const QPointF& position) {
  if (!mine(window)) return;
  // Converted before the coroutine is detached, so it owns its items and does not refer to the
  // signal's arguments.
  QList<DroppedItem> items = droppedItems(osDroppedThings(things));
  asynckit::detach(drop(std::move(items), position), QStringLiteral("handling files dropped on the window"));
}

QWidget* OsDropRoot::zoneAt(QPoint globalPos) const {
  if (!window_) return nullptr;
  QWidget* top = window_->window();
  QWidget* w = top->childAt(top->mapFromGlobal(globalPos));
  // childAt finds nothing where the window itself is bare, so the search starts at the window,
  // which may be a zone too.
  if (!w) w = top;
  // The climb ends at the top-level window and does not go on into a window that owns it.
  for (; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
    const OsDropZone* z = zoneObject(w);
    // A zone that refuses the position does not end the search; an ancestor may still take it.
    if (z && (!z->hooks.accepts || z->hooks.accepts(globalPos))) return w;
  }
  return nullptr;
}

void OsDropRoot::hover(std::optional<QPointF> windowPos) {
  const std::optional<QPoint> at = windowPos ? std::optional<QPoint>(global(*windowPos)) : std::nullopt;
  QWidget* zone = at ? zoneAt(*at) : nullptr;
  if (zone != current_) {
    // A zone unmounted meanwhile has gone with its widget and hears nothing.
    if (current_)
      if (const OsDropZone* old = zoneObject(current_); old && old->hooks.onHover) old->hooks.onHover(std::nullopt);
    current_ = zone;
  }
  // Runs on each move and not just on entry, so a zone can follow the pointer. The old zone has
  // already heard that the drag left.
  if (at && zone)
    if (const OsDropZone* z = zoneObject(zone); z && z->hooks.onHover) z->hooks.onHover(at);
}

QCoro::Task<void> OsDropRoot::drop(QList<DroppedItem> items, QPointF windowPos) {
  const QPoint at = global(windowPos);
  // Looked up before the hover ends, since hover(std::nullopt) clears current_ and runs the zone's
  // onHover. That hook may delete widgets, hence the guarded pointer and the second lookup of the
  // zone below.
  QPointer<QWidget> zone = zoneAt(at);
  hover(std::nullopt);
  if (!zone || items.isEmpty()) co_return;
  const OsDropZone* z = zoneObject(zone);
  if (!z || !z->hooks.onDrop) co_return;
  // The hooks may go with the zone while the drop is handled.
  const auto onDrop = z->hooks.onDrop;
  QCoro::Task<void> handling = onDrop(std::move(items), at);
  co_await std::move(handling);
}

QCoro::Task<void> openDropped(AppState& app, QList<DroppedItem> items, std::optional<QString> groupId,
                              DropEdge edge, std::function<void(const QString& folder)> openWindow,
                              std::function<QCoro::Task<bool>(int files)> askToOpen) {
  QPointer<AppState> self(&app);
  const auto files = std::count_if(items.cbegin(), items.cend(), [](const DroppedItem& i) { return !i.isDir; });
  // With the limit at 20, a drop of 20 files opens at once and one of 21 asks. Folders are not
  // counted.
  if (askToOpen && files > kDropFilesWithoutAsking) {
    QCoro::Task<bool> asking = askToOpen(int(files));
    if (!co_await std::move(asking) || !self) co_return;
  }
  bool firstFile = true;
  for (const DroppedItem& item : items) {
    // `app` is a plain reference and may be used only while `self` is set, so this is tested again
    // after the waits of the previous item.
    if (!self) co_return;
    if (item.isDir) {
      if (!item.sourcePath) continue;
      // Read anew for each item: if an earlier item has opened a workspace, the later ones are
      // handled as drops onto an open one.
      if (app.fs) {
        if (openWindow) openWindow(*item.sourcePath);
      } else {
        QCoro::Task<void> opening = app.openFolderPath(*item.sourcePath);
        co_await std::move(opening);
      }
      continue;
    }
    if (!app.fs) {
      if (!item.sourcePath) continue;
      QCoro::Task<void> opening = app.openFolderPath(*item.sourcePath);
      co_await std::move(opening);
      continue;
    }
    std::optional<QString> path = item.sourcePath;
    // An item without a path, or dropped on a scratch workspace, has to be imported first; the
    // path of the import is then opened in place of the original.
    if (!path || app.fs->isScratch()) {
      const QString into = app.fs->isScratch() ? QStringLiteral("/") : app.fs->root();
      const QList<DroppedItem> one{item};
      QCoro::Task<QStringList> importing = app.importDropped(one, into);
      const QStringList imported = co_await std::move(importing);
      if (!self) co_return;
      if (imported.isEmpty()) continue;
      path = imported.first();
    }
    QCoro::Task<void> opening = app.openFile(*path);
    co_await std::move(opening);
    if (!self) co_return;
    const QString id = QStringLiteral("file:") + *path;
    // Without a tab there is nothing to move. firstFile stays true, so `edge` passes to the next
    // file that does open.
    if (!app.tabById(id)) continue;
    if (groupId)
      if (const PaneGroupPtr group = app.layout.group(*groupId)) {
        app.moveItem(id, group, firstFile ? edge : DropEdge::center);
        // The move to `edge` may have put the tab in a new group. Taking over that group's id
        // makes the following files join the first one at its center instead of the group that was
        // split.
        if (const PaneGroupPtr now = app.layout.groupOf(id)) groupId = now->id;
      }
    firstFile = false;
  }
}

QCoro::Task<bool> askToOpenDroppedFiles(QWidget* context, int files) {
  // Without a widget to ask in, the answer is no, and openDropped then opens nothing.
  if (!context) co_return false;
  const AppLocalizations& l = AppLocalizations::current();
  QCoro::Task<bool> asking = confirm(context, l.openFilesCount(files), l.eachDroppedFileOpensInATab(), l.open(), false);
  co_return co_await std::move(asking);
}
