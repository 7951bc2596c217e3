/*
 * Prepares one QApplication in the look asked for, then runs the benchmarks that the command line
 * selects.
 */
#include "widgets_main.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include "look/colors.h"
#include "look/theme.h"

int bench::runWidgetBenchmarks(int argc, char** argv, WidgetsMain options) {
  // Settled before the QApplication exists, since its constructor loads the platform plugin; a
  // later change would have no effect.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !(options.onDisplay && !qEnvironmentVariableIsEmpty("DISPLAY")))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Velmora");
  QCoreApplication::setApplicationName("Velmora");
  if (options.look != WidgetsMain::Look::plain) loadApplicationFonts();
  if (options.look == WidgetsMain::Look::night) applyTheme(app, nightScheme().toThemeData());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
