/*
 * Opens the workbench on a model that makeApp has already built, and activates it even if five
 * seconds pass without exposure.
 */
#include "bench_window.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QWindow>

Workbench& bench::Window::show(QSize size) {
  screen = std::make_unique<Workbench>(*app);
  screen->resize(size);
  screen->show();
  QDeadlineTimer mapped(5000);
  while (!(screen->windowHandle() && screen->windowHandle()->isExposed()) && !mapped.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  screen->activateWindow();
  return *screen;
}
