#include "plugins.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

#include "viewloom_plugin.h"

PluginRegistry::PluginRegistry(QObject* parent) : QObject(parent) { setObjectName(QStringLiteral("velmora/plugins")); }

QObject* PluginRegistry::registrar(const QString& name) {
  if (auto* existing = findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) return existing;
  auto* r = new QObject(this);
  r->setObjectName(name);
  return r;
}

namespace {
QStringList localFiles(const QMimeData* mime) {
  QStringList out;
  if (!mime || !mime->hasUrls()) return out;
  for (const QUrl& u : mime->urls())
    if (u.isLocalFile()) out.append(u.toLocalFile());
  return out;
}
}  // namespace

FileDropPlugin::FileDropPlugin(QObject* parent) : QObject(parent) {
  setObjectName(QStringLiteral("file_drop"));
  qApp->installEventFilter(this);
}

bool FileDropPlugin::eventFilter(QObject* o, QEvent* e) {
  const QEvent::Type t = e->type();
  if (t != QEvent::Show && t != QEvent::DragEnter && t != QEvent::Drop) return false;
  auto* w = qobject_cast<QWidget*>(o);
  if (!w || !w->isWindow() || !w->property("viewloomViewId").isValid()) return false;
  switch (e->type()) {
    case QEvent::Show:
      w->setAcceptDrops(true);
      break;
    case QEvent::DragEnter: {
      auto* de = static_cast<QDragEnterEvent*>(e);
      if (!localFiles(de->mimeData()).isEmpty()) de->acceptProposedAction();
      break;
    }
    case QEvent::Drop: {
      auto* de = static_cast<QDropEvent*>(e);
      const QStringList files = localFiles(de->mimeData());
      if (!files.isEmpty()) {
        de->acceptProposedAction();
        emit filesDropped(files, de->position());
      }
      break;
    }
    default:
      break;
  }
  return false;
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
