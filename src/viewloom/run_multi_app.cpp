#include "viewloom/run_multi_app.h"

#include <QApplication>
#include <QLayout>

#include "viewloom/log/vlm_log.h"
#include "viewloom/view_root.h"

namespace viewloom {

ViewloomRoot& runMultiApp(MultiAppConfig config, std::function<QWidget*(QWidget*, qint64)> builder) {
  return runMultiApp(std::move(config), std::move(builder), RootDependencies{});
}

ViewloomRoot& runMultiApp(MultiAppConfig config, std::function<QWidget*(QWidget*, qint64)> builder,
                          const RootDependencies& deps) {
  if (!QApplication::instance()) throw std::logic_error("runMultiApp needs a QApplication");
  VlmLog::instance().configure(config.logParams);
  if (ViewloomRoot* root = ViewloomRoot::global()) {
    // The program may have started the layer before the application handed
    // over its root view: the main window takes the application's content.
    root->replaceMainContent(std::move(builder), std::move(config));
    return *root;
  }
  auto* root = new ViewloomRoot(std::move(builder), std::move(config), deps);
  root->setParent(QApplication::instance());
  return *root;
}

}  // namespace viewloom
