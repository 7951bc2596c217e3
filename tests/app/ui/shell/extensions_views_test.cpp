// The extensions views as the window reaches them: the activity bar's side view, the install
// command with the window's own picker, and the badge of updates.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

#include "../kit/dialog_test_support.h"
#include "screen_fixture.h"
#include "ui/shell/screen_host.h"
#include "support/registry/fake_registry.h"
#include "ui/extensions/extensions_sidebar.h"
#include "ui/kit/prompts.h"

namespace {

// Gives the first dialog route that is visible and not already closing. A closing route can still
// be visible, so both conditions are tested. Null means no such route is up yet, which is why
// callers poll.
DialogRoute* shownRoute(QWidget* window) {
  for (DialogRoute* r : window->findChildren<DialogRoute*>())
    if (r->isVisible() && !r->closing()) return r;
  return nullptr;
}

TEST(ExtensionsViews, TheSideViewAndTheInstallCommandAreReached) {
  testing_support::FakeRegistry registry;
  registry.putRegistry(QJsonArray{QJsonObject{{"id", "demo"}, {"url", "demo.zip"}, {"version", "1.0.0"}}});
  ScreenWindow win;
  // Set before the window is shown, so the window starts with the fake registry as its source.
  testing_support::run(win.settings.setRegistryUrl(registry.registryUrl()));
  Workbench& screen = win.show(1280, 720);
  screen.host().toggleView(ViewIds::extensions);
  ASSERT_TRUE(testing_support::waitUntil([&] {
    win.settle();
    ExtensionsSidebar* view = screen.findChild<ExtensionsSidebar*>();
    return view && view->isVisible() && !win.host.registry().isEmpty();
  }));

  QList<PathRequest> asked;
  // The callback is never called, so no path is ever picked and the test sees just the request.
  screen.host().setPathPicker([&](QWidget*, const PathRequest& request, std::function<void(const PickedPath&)>) {
    asked.append(request);
  });
  screen.host().installExtension();
  // Waits for options too: on a route that has none yet the loop below would click nothing.
  ASSERT_TRUE(testing_support::waitUntil([&] {
    win.settle();
    return shownRoute(&screen) && !shownRoute(&screen)->findChildren<TarnDialogOption*>().isEmpty();
  }));
  DialogRoute* route = shownRoute(&screen);
  kit_test::waitShown(route);
  // Found by title, so a renamed option is never clicked and the next wait fails.
  for (TarnDialogOption* o : route->findChildren<TarnDialogOption*>())
    if (o->params().title == "From a file") QTest::mouseClick(o, Qt::LeftButton, {}, o->rect().center());
  ASSERT_TRUE(testing_support::waitUntil([&] {
    win.settle();
    return asked.size() == 1;
  }));
  // The list compares in order, not as a set.
  EXPECT_EQ(asked[0].suffixes, (QStringList{"tarnext", "vsix", "zip"}));
}

}  // namespace
