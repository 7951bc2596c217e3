#pragma once
// The main of the benchmarks that make widgets: a QApplication under the
// program's names, then every benchmark asked for.

namespace bench {

struct WidgetsMain {
  // What the widgets wear: the Qt style alone, the application's fonts, or its
  // fonts and night scheme (its scroll bars among it) as in a window.
  enum class Look { plain, fonts, night };
  Look look = Look::plain;
  // A set DISPLAY is used (keys and frames as a user has them); else, and by
  // default, the offscreen platform unless QT_QPA_PLATFORM names one.
  bool onDisplay = false;
};

int runWidgetBenchmarks(int argc, char** argv, WidgetsMain options = {});

}  // namespace bench
