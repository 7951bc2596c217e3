// The places a drag would land, as the workbench shows them while it hovers, in both schemes:
// a group's edge, a tab strip, a dock edge, the activity bar and files from the system.
#include <gtest/gtest.h>

#include <iostream>

#include "look/theme.h"
#include "screen_fixture.h"
#include "support/gallery.h"
#include "ui/docks/dock_edge_targets.h"
#include "ui/docks/os_drop.h"
#include "ui/docks/pane_drag.h"
#include "ui/docks/pane_group_view.h"
#include "ui/docks/pane_header.h"
#include "ui/docks/pane_tree_view.h"
#include "ui/docks/tab_strip.h"
#include "ui/shell/wide_layout.h"

namespace {

// Takes one picture for each scheme and row, ten in all, while the drag still hovers. Nothing is
// dropped.
TEST(DropGallery, PreviewsWhileADragHovers) {
  static const bool fonts = loadApplicationFonts();
  (void)fonts;
  gallery::Sheet sheet("drops", 0xFF303030);
  for (const char* scheme : {"tesselo-night", "tesselo-day"}) {
    struct Row {
      const char* what;
      // A function rather than a point, because the widgets it measures exist only once the row's
      // window is shown.
      std::function<QPoint(Workbench&, PaneGroupView*)> at;
      bool files = false;
    } rows[] = {
        {"tab over the right quarter",
         [](Workbench&, PaneGroupView* g) {
           const QRect b = g->bodyRect();
           return g->mapToGlobal(b.topLeft() + QPoint(b.width() * 9 / 10, b.height() / 2));
         }},
        {"tab over the strip's end",
         [](Workbench&, PaneGroupView* g) {
           // Aims 8 px past the last tab, so the point is beyond the tabs but still at their
           // height.
           PaneTabStrip* s = g->tabHeader()->strip();
           QWidget* last = s->tab(s->items().last());
           return last->mapToGlobal(QPoint(last->width() + 8, last->height() / 2));
         }},
        {"tab over the bottom edge strip",
         [](Workbench& w, PaneGroupView*) {
           QWidget* strip = w.wideLayout()->dockEdgeTargets()->strip(DockSide::bottom);
           return strip->mapToGlobal(strip->rect().center());
         }},
        {"view over the activity bar",
         [](Workbench& w, PaneGroupView*) {
           QWidget* bar = w.wideLayout()->activityBar();
           return bar->mapToGlobal(QPoint(bar->width() / 2, bar->height() - 100));
         }},
        {"files over the group's top",
         [](Workbench&, PaneGroupView* g) {
           const QRect b = g->bodyRect();
           return g->mapToGlobal(b.topLeft() + QPoint(b.width() / 2, b.height() / 10));
         },
         true},
    };
    for (const Row& r : rows) {
      ScreenWindow win;
      testing_support::run(win.settings.setThemeId(scheme));
      win.openFolder({{"src/main.cpp", "int main() {\n  return 0;\n}\n"}, {"README.md", "# Demo\n"}});
      Workbench& screen = win.show(1100, 640);
      PaneGroupView* group = nullptr;
      // The window can hold several group views, so the right one is found by the group it shows.
      for (auto* v : screen.findChildren<PaneGroupView*>())
        if (v->group() == win.app->layout.editorGroups().first()) group = v;
      ASSERT_NE(group, nullptr);
      const QPoint at = r.at(screen, group);
      DragController& c = DragController::current();
      // The row's text picks the item: one starting with "view" drags the problems view, the
      // others README.md. Rewording a row can therefore change what it drags.
      const QString item = QString(r.what).startsWith("view") ? QStringLiteral("view:problems")
                                                               : QStringLiteral("file:") + win.path("README.md");
      if (r.files) {
        // Files from the system bypass the drag controller. The point goes in as a workbench
        // position, so the global one is mapped back.
        screen.osDropRoot()->hover(QPointF(screen.mapFromGlobal(at)));
      } else {
        c.begin(PaneDrag{item}, QPixmap(), nullptr);
        c.moveTo(at);
      }
      // Let the preview's slide finish.
      for (int i = 0; i < 3; ++i) {
        FrameTicker::tickAll();
        win.settle();
      }
      // The picture has to come before the hover is cleared or the drag cancelled below, since
      // either would end the preview.
      sheet.add(QStringLiteral("%1 %2").arg(scheme, r.what), gallery::shot(&screen));
      if (r.files) {
        EXPECT_EQ(group->fileZone(), DropEdge::top) << r.what;
        screen.osDropRoot()->hover(std::nullopt);
      } else {
        EXPECT_NE(c.hovered(), nullptr) << r.what;
        // Ends the drag before the row's window goes, so the next row's begin() finds none under
        // way.
        c.cancel();
      }
    }
  }
  std::cout << "drop pictures: " << sheet.save().toStdString() << "\n";
}

}  // namespace
