#include "plugins.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include "viewloom_plugin.h"

PluginRegistry::PluginRegistry(QObject* parent) : QObject(parent) { setObjectName(QStringLiteral("velmora/plugins")); }

QObject* PluginRegistry::registrar(const QString& name) {
  if (auto* existing = findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) return existing;
  auto* r = new QObject(this);
  r->setObjectName(name);
  return r;
}

QVariantList FileDropPlugin::droppedThings(const QMimeData* mime) {
  QVariantList out;
  if (!mime || !mime->hasUrls()) return out;
  for (const QUrl& u : mime->urls()) {
    QVariantMap thing;
    if (u.isLocalFile()) {
      thing.insert(QStringLiteral("path"), u.toLocalFile());
    } else {
      thing.insert(QStringLiteral("path"), QString());
      thing.insert(QStringLiteral("bytes"), u.toString(QUrl::FullyEncoded).toUtf8());
    }
    thing.insert(QStringLiteral("isDir"), false);
    out.append(thing);
  }
  return out;
}

FileDropPlugin::FileDropPlugin(QObject* parent) : QObject(parent) {
  setObjectName(QStringLiteral("file_drop"));
  qApp->installEventFilter(this);
}

namespace {
// The program's view shown in a native window, if it is one.
QWidget* viewOf(QWindow* window) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->windowHandle() == window) return w->property("viewloomViewId").isValid() ? w : nullptr;
  return nullptr;
}
}  // namespace

// The drag's positions are reckoned from where Qt believes the window is. A
// window manager that reparents the window can leave that belief at the
// frame's corner (seen on a loaded X server): the X server is asked, and a
// wrong belief corrected, before the first position is read.
void syncWindowPosition(QWidget* window) {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return;
  xcb_connection_t* c = x11->connection();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_translate_coordinates_cookie_t cookie = xcb_translate_coordinates(c, xcb_window_t(window->winId()), root, 0, 0);
  xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(c, cookie, nullptr);
  if (!reply) return;
  const QPoint actual(reply->dst_x, reply->dst_y);
  free(reply);
  const QPoint believed = window->mapToGlobal(QPoint(0, 0));
  if (actual != believed) window->move(window->pos() + (actual - believed));
}

bool FileDropPlugin::eventFilter(QObject* o, QEvent* e) {
  const QEvent::Type t = e->type();
  if (t == QEvent::Show) {
    auto* w = qobject_cast<QWidget*>(o);
    if (w && w->isWindow() && w->property("viewloomViewId").isValid()) w->setAcceptDrops(true);
    return false;
  }
  if (t != QEvent::DragEnter && t != QEvent::DragMove && t != QEvent::DragLeave && t != QEvent::Drop) return false;
  // Taken at the native window, before the widgets see them: a text field
  // inside would take a link as text, and positions are the window's own.
  auto* native = qobject_cast<QWindow*>(o);
  QWidget* window = native ? viewOf(native) : nullptr;
  if (!window) return false;
  switch (t) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* de = static_cast<QDragMoveEvent*>(e);
      if (!de->mimeData() || !de->mimeData()->hasUrls()) return false;
      de->acceptProposedAction();
      if (t == QEvent::DragEnter) {
        // The entering position came from the old belief: reckon it again from the pointer.
        const QPoint before = window->mapToGlobal(QPoint(0, 0));
        syncWindowPosition(window);
        const QPointF at = de->position() - QPointF(window->mapToGlobal(QPoint(0, 0)) - before);
        emit dragEntered(window, at);
      } else {
        emit dragMoved(window, de->position());
      }
      return true;
    }
    case QEvent::DragLeave:
      emit dragLeft(window);
      return true;
    case QEvent::Drop: {
      auto* de = static_cast<QDropEvent*>(e);
      const QVariantList things = droppedThings(de->mimeData());
      if (things.isEmpty()) return false;
      de->acceptProposedAction();
      emit filesDropped(window, things, de->position());
      return true;
    }
    default:
      return false;
  }
}

UrlLauncherPlugin::UrlLauncherPlugin(QObject* parent) : QObject(parent) { setObjectName(QStringLiteral("url_launcher")); }

bool UrlLauncherPlugin::launch(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) return false;
  return QDesktopServices::openUrl(url);
}

void registerPlugins(void* registry) {
  auto* r = static_cast<PluginRegistry*>(registry);
  if (!r) return;
  new FileDropPlugin(r->registrar(QStringLiteral("FileDropPlugin")));
  ViewloomPluginRegisterWithRegistrar(r->registrar(QStringLiteral("ViewloomPlugin")));
  new UrlLauncherPlugin(r->registrar(QStringLiteral("UrlLauncherPlugin")));
}
