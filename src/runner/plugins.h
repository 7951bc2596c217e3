#pragma once
// Stand-ins of the program's plug-ins: files dropped from the system onto a
// window, and opening addresses in the default application. The application
// finds them as children of the registry object "velmora/plugins".
#include <QObject>
#include <QPointF>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

class QMimeData;

class PluginRegistry : public QObject {
 public:
  explicit PluginRegistry(QObject* parent);
  QObject* registrar(const QString& name);
};

// Reports the system's drags of files and links over any top-level window of
// the program: entered, moved and left with the pointer in the window's own
// coordinates, and the drop with what was dropped, in the system's order. Each
// dropped thing is a map: "path" (a local file's path, empty for any other
// link), "isDir" (false: the receiver asks the file system), "bytes" (for a
// link without a path, its address as UTF-8).
class FileDropPlugin : public QObject {
  Q_OBJECT
 public:
  explicit FileDropPlugin(QObject* parent);
  // The things a drop carries, as the signal reports them.
  static QVariantList droppedThings(const QMimeData* mime);
 signals:
  void dragEntered(QObject* window, const QPointF& windowPosition);
  void dragMoved(QObject* window, const QPointF& windowPosition);
  void dragLeft(QObject* window);
  void filesDropped(QObject* window, const QVariantList& things, const QPointF& windowPosition);

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;
};

class UrlLauncherPlugin : public QObject {
  Q_OBJECT
 public:
  explicit UrlLauncherPlugin(QObject* parent);
  // Opens a well-formed address with a scheme; false when it could not.
  Q_INVOKABLE bool launch(const QString& url);
};

// The callback that the multi-window library calls with the registry.
void registerPlugins(void* registry);
