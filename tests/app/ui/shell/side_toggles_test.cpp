#include "ui/shell/side_toggles.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/credentials.h"
#include "state/preference_store.h"
#include "state/settings.h"
#include "support/workbench/fake_services.h"
#include "workbench/app_state.h"

namespace {

// A window model with the default layout: the side views on the left, the
// agents on the right, the bottom views in a closed bottom dock.
struct TogglesTest : ::testing::Test {
  QTemporaryDir dir;
  PreferenceStore store{dir.filePath("preferences.json")};
  MemoryCredentialStore credentials;
  Settings settings{store, credentials};
  ExtensionHost extensions;
  AppState app{extensions, settings};
  std::optional<DockSide> overlay;
  int drawers = 0;
  int rebuilds = 0;

  SideToggles toggles(ScreenLayout layout) {
    return SideToggles(
        app, layout, overlay, [this] { ++drawers; }, [this] { ++rebuilds; });
  }
  bool open(DockSide side) { return app.layout.docks[side].open; }
};

}  // namespace

TEST_F(TogglesTest, WideTogglesTheDocks) {
  auto t = toggles(ScreenLayout::wide);
  ASSERT_TRUE(open(DockSide::left));
  t.toggleSidebar();
  EXPECT_FALSE(open(DockSide::left));
  t.toggleSide(DockSide::right);
  EXPECT_FALSE(open(DockSide::right));
  t.toggleView(ViewIds::search);
  EXPECT_TRUE(open(DockSide::left));
  EXPECT_EQ(app.layout.groupOf(ViewIds::search)->active, ViewIds::search);
  EXPECT_EQ(overlay, std::nullopt);
}

TEST_F(TogglesTest, MediumFloatsTheSideDocks) {
  auto t = toggles(ScreenLayout::medium);
  t.toggleView(ViewIds::search);
  EXPECT_EQ(overlay, DockSide::left);
  EXPECT_EQ(app.layout.groupOf(ViewIds::search)->active, ViewIds::search);
  // Another view of the floating side switches to it and keeps it floating.
  t.toggleView(ViewIds::explorer);
  EXPECT_EQ(overlay, DockSide::left);
  t.toggleView(ViewIds::explorer);
  EXPECT_EQ(overlay, std::nullopt);
  EXPECT_EQ(rebuilds, 3);

  t.toggleSidebar();
  EXPECT_EQ(overlay, DockSide::left);
  t.toggleSide(DockSide::right);
  EXPECT_EQ(overlay, DockSide::right);
  t.toggleSide(DockSide::right);
  EXPECT_EQ(overlay, std::nullopt);
  // An emptied side does not open.
  app.layout.remove(ViewIds::agents);
  t.toggleSide(DockSide::right);
  EXPECT_EQ(overlay, std::nullopt);

  // The bottom dock is toggled as in the wide layout.
  ASSERT_FALSE(open(DockSide::bottom));
  t.togglePanel();
  EXPECT_TRUE(open(DockSide::bottom));
  t.toggleView(ViewIds::problems);
  EXPECT_EQ(app.layout.groupOf(ViewIds::problems)->active, ViewIds::problems);
  EXPECT_EQ(overlay, std::nullopt);
}

TEST_F(TogglesTest, CompactUsesTheDrawer) {
  auto t = toggles(ScreenLayout::compact);
  t.toggleView(ViewIds::git);
  EXPECT_EQ(app.sideView, SideView::git);
  EXPECT_EQ(drawers, 1);
  t.toggleSide(DockSide::left);
  EXPECT_EQ(drawers, 2);
  t.toggleView(ViewIds::output);
  EXPECT_EQ(drawers, 2);
  EXPECT_TRUE(open(DockSide::bottom));
  EXPECT_EQ(overlay, std::nullopt);
}
