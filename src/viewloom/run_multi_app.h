#pragma once
// Starting the multi-window layer in a program.
#include <QWidget>
#include <functional>

#include "viewloom/window_options.h"

namespace viewloom {

class ViewloomRoot;
struct RootDependencies;

// Switches the layer on: makes the root, which takes the program's window as
// the main window and builds `builder(parent, 1)` into it. The program's own
// loop runs it. A second call hands the main window to the new builder and
// the new configuration.
ViewloomRoot& runMultiApp(MultiAppConfig config, std::function<QWidget*(QWidget* parent, qint64 publicId)> builder);
ViewloomRoot& runMultiApp(MultiAppConfig config, std::function<QWidget*(QWidget* parent, qint64 publicId)> builder,
                          const RootDependencies& deps);

}  // namespace viewloom
