// The process's windows over the real multi-window layer. Its own binary: the layer keeps
// one root for the process, and the test takes the process's window system down.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>

#include "asynckit/async.h"
#include "support/event_loop.h"
#include "viewloom/run_multi_app.h"
#include "viewloom/view_root.h"
#include "viewloom_plugin.h"
#include "window/window_system.h"

using testing_support::waitUntil;

namespace {

QCoro::Task<void> keep(QCoro::Task<std::optional<qint64>> task, bool* done, std::optional<qint64>* out) {
  *out = co_await std::move(task);
  *done = true;
}

// At quit the application's children go in the order they came: a window still fading in
// when the window system is gone must not reach it when the layer ends the fade.
TEST(LayerWindows, AnOpenStillFadingInWhenTheWindowSystemGoesEndsWithNoWindow) {
  qunsetenv(WindowSystem::kSingleWindowVariable);
  auto* native = new QWidget;
  native->setGeometry(10, 10, 800, 600);
  ASSERT_EQ(ViewloomCreateMainView(native, 800, 600, nullptr, nullptr), 0);
  viewloom::runMultiApp(viewloom::MultiAppConfig(), [](QWidget* parent, qint64) { return new QLabel("main", parent); });
  QPointer<WindowSystem> system(&WindowSystem::process());
  startMultiWindow();
  ASSERT_TRUE(system->multiWindow());

  bool done = false;
  std::optional<qint64> opened;
  QPointer<QLabel> content;
  asynckit::detach(keep(system->open("pop", QSizeF(400, 300), Qt::black,
                                     [&](QWidget* parent) { return content = new QLabel("pop", parent); }),
                        &done, &opened),
                   "opening a window");
  // Built and on screen, the fade-in under way: the open has not come back yet.
  ASSERT_TRUE(waitUntil([&] { return content && content->isVisible(); }));
  ASSERT_FALSE(done);

  delete system.data();
  delete viewloom::ViewloomRoot::global();
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_FALSE(opened) << "a window of a window system that is gone";
  delete native;
}

}  // namespace
