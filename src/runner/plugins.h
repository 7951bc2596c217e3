#pragma once
// Stand-ins of the program's plug-ins: files dropped from the system onto a
// window, and opening addresses in the default application. The application
// finds them as children of the registry object "velmora/plugins".
#include <QObject>
#include <QPointF>
#include <QStringList>
#include <QUrl>

class PluginRegistry : public QObject {
 public:
  explicit PluginRegistry(QObject* parent);
  QObject* registrar(const QString& name);
};

// Reports local files dropped on any top-level window of the program.
class FileDropPlugin : public QObject {
  Q_OBJECT
 public:
  explicit FileDropPlugin(QObject* parent);
 signals:
  void filesDropped(const QStringList& paths, const QPointF& windowPosition);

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
