#include "runner.h"

#include <QApplication>
#include <QIcon>
#include <QPalette>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>
#include <fontconfig/fontconfig.h>
#include <future>

#include "plugins.h"
#include "runner_window.h"
#include "velmora_version.h"
#include "viewloom/view_root.h"
#include "viewloom/viewloom.h"
#include "viewloom_plugin.h"
#include "window_channel.h"

QStringList entryArguments(int argc, char** argv) {
  QStringList out;
  for (int i = 1; i < argc; ++i) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = utf8(QByteArrayView(argv[i]));
    if (utf8.hasError()) s.clear();
    out.append(s);
  }
  return out;
}

namespace {
QPointer<RunnerWindow> mainWindow;

// Until the application hands its root view to the layer, the main window
// shows an empty surface of the window colour.
void startLayerIfIdle() {
  if (viewloom::ViewloomRoot::global()) return;
  viewloom::WindowOptions main;
  main.backgroundColor = QColor(0x1b, 0x1d, 0x23);
  viewloom::runMultiApp(viewloom::MultiAppConfig(main), [](QWidget* parent, qint64) {
    auto* w = new QWidget(parent);
    w->setObjectName(QStringLiteral("velmoraPlaceholder"));
    return w;
  });
}
}  // namespace

void runRoot(std::function<QWidget*(QWidget* parent)> build, const QColor& background, const QString& title) {
  viewloom::WindowOptions main;
  main.backgroundColor = background;
  main.title = title;
  if (mainWindow) {
    // The layer may already show the placeholder; the window itself takes the new look.
    QPalette pal = mainWindow->palette();
    pal.setColor(QPalette::Window, background);
    mainWindow->setPalette(pal);
    mainWindow->setAutoFillBackground(true);
    mainWindow->setWindowTitle(title);
  }
  viewloom::runMultiApp(viewloom::MultiAppConfig(main),
                        [build = std::move(build)](QWidget* parent, qint64) { return build(parent); });
}

int runProgram(int& argc, char** argv, const AppEntry& entry,
               const std::function<void()>& beforeApplication) {
  // Reading the font configuration takes milliseconds that the first text would wait for; it
  // needs nothing of Qt, so it runs while the application starts.
  std::future<void> fonts = std::async(std::launch::async, [] { FcInit(); });
  if (beforeApplication) beforeApplication();
  QApplication app(argc, argv);
  fonts.wait();
  QApplication::setOrganizationName(QStringLiteral("Velmora"));
  QApplication::setApplicationName(QStringLiteral("Velmora"));
  QApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
  ViewloomInitializeShellIntegration();
  // Closing the main window does not end the loop: the multi-window layer
  // closes the other windows first and ends it.
  QApplication::setQuitOnLastWindowClosed(false);
  const QStringList arguments = entryArguments(argc, argv);

  auto* registry = new PluginRegistry(&app);
  auto* window = new RunnerWindow;
  mainWindow = window;
  window->setGeometry(10, 10, 1280, 720);
  const qint64 mainView = ViewloomCreateMainView(window, 1280, 720, &registerPlugins, registry);
  if (mainView < 0 || !ViewloomGetViewHwnd(mainView)) {
    delete window;
    return 1;
  }
  auto* channel = new WindowChannel(window, &app);
  window->setChannel(channel);

  if (entry && entry(arguments) != 0) {
    delete window;
    return 1;
  }
  QTimer::singleShot(0, &app, startLayerIfIdle);
  const int code = app.exec();
  delete window;
  return code;
}
