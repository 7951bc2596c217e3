/*
 * Checks the panel around the tree: whether it shows the tree, the placeholder for no folder or
 * the one for an empty root, and which buttons, colours and pointers go with it. Clicks end in the
 * side bar's hooks, which ExplorerWindow records as strings in calls, so a test clears that list,
 * clicks, and compares it whole; an extra call fails as much as a missing one. What the hooks
 * would do, such as creating a file or showing a menu, is not part of these tests.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include "explorer_support.h"
#include "l10n/gen/app_localizations.h"
#include "state/settings.h"
#include "ui/docks/explorer_edit.h"
#include "ui/kit/buttons.h"
#include "ui/kit/empty_state.h"

using testing_support::run;

namespace {

// Keeps the order of the header's actions, so comparing the result checks their sequence as well
// as which ones are there.
QStringList headerTooltips(const Explorer& e) {
  QStringList out;
  for (QWidget* a : e.header()->actions()) out << a->toolTip();
  return out;
}

// Searches all levels below the widget and gives null when no button has the label, which callers
// check or use as a sign to go on waiting.
TarnButton* button(QWidget* in, const QString& label) {
  for (TarnButton* b : in->findChildren<TarnButton*>())
    if (b->params().label == label) return b;
  return nullptr;
}

// Shows the side bar without opening a folder first, so the app has no file system. The new-file,
// new-folder and refresh buttons are missing from the header until there is a workspace for them
// to work on.
TEST(Explorer, WithoutAFolderItOffersWaysToOpenOne) {
  ExplorerWindow x;
  x.show();
  const AppLocalizations& l = AppLocalizations::current();
  Explorer& e = x.explorer();
  EXPECT_EQ(e.shows(), Explorer::Shows::noFolder);
  EXPECT_EQ(headerTooltips(e), (QStringList{l.openFolder(), l.openInNewWindow()}));
  ASSERT_NE(e.placeholder(), nullptr);
  EXPECT_EQ(e.placeholder()->titleLabel()->text(), "No folder is open");
  EXPECT_EQ(e.placeholder()->message(),
            "Open a folder to see its files here, or start in a scratch workspace.");
  EXPECT_FALSE(e.tree()->isVisible());

  struct Case {
    QString label;
    QString call;
  };
  const Case cases[] = {
      {"Open folder", "openFolder"}, {"Open file", "openFile"}, {"Clone from GitHub", "clone"}};
  for (const Case& c : cases) {
    TarnButton* b = button(e.placeholder(), c.label);
    ASSERT_NE(b, nullptr) << c.label.toStdString();
    x.calls.clear();
    QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(x.calls, QStringList{c.call}) << c.label.toStdString();
  }
  x.calls.clear();
  QTest::mouseClick(e.headerButton(l.openInNewWindow()), Qt::LeftButton);
  // Without a folder the hook gets no path, which the recorder writes as "none".
  EXPECT_EQ(x.calls, QStringList{"window:none"});

  // The text button opens the scratch workspace, and the tree takes the placeholder's place.
  QWidget* scratch = nullptr;
  for (QWidget* w : e.placeholder()->findChildren<QWidget*>())
    if (w->accessibleName() == "Use a scratch workspace") scratch = w;
  ASSERT_NE(scratch, nullptr);
  QTest::mouseClick(scratch, Qt::LeftButton);
  // The app's file system and the view are awaited together, since the panel may catch up with the
  // app a little later.
  ASSERT_TRUE(x.waitFor([&] { return x.app.fs != nullptr && e.shows() != Explorer::Shows::noFolder; }));
  EXPECT_TRUE(x.app.fs->isScratch());
  EXPECT_EQ(headerTooltips(e),
            (QStringList{l.newFile(), l.newFolder(), l.openFolder(), l.openInNewWindow(), l.refresh()}));
}

// A slider's step re-colours the placeholder's buttons where they are; another scheme builds
// the placeholder anew.
TEST(Explorer, TheOpenFolderPlaceholderFollowsTheScheme) {
  ExplorerWindow x;
  x.show();
  Explorer& e = x.explorer();
  struct Row {
    const char* what;
    std::function<void(Settings&)> change;
    // Whether the placeholder must be the very same widget after the change. The rows share one
    // window and their changes add up, so the accent, which replaces the widget, comes last.
    bool sameObject;
  } rows[] = {
      {"a roundness step", [](Settings& s) { s.slide(Settings::Slider::roundness, 1.6); }, true},
      {"a panel opacity step", [](Settings& s) { s.slide(Settings::Slider::panelOpacity, 0.8); }, true},
      {"another accent", [](Settings& s) { run(s.setAccentColor(0xFF9CC5A5)); }, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // A QPointer turns null when its widget is destroyed. With a plain pointer, a new placeholder
    // that happened to get the old one's address would pass for the same object.
    QPointer<EmptyState> before = e.placeholder();
    ASSERT_TRUE(before);
    r.change(x.app.settings);
    // One button in the new colours is the sign that the change has arrived; the loop further down
    // then holds every button to them.
    ASSERT_TRUE(x.waitFor([&] {
      TarnButton* b = button(e.placeholder(), "Open folder");
      return b && b->params().colors == x.app.colors();
    }));
    EXPECT_EQ(e.placeholder() == before.data(), r.sameObject);
    for (TarnButton* b : e.placeholder()->findChildren<TarnButton*>())
      EXPECT_EQ(b->params().colors, x.app.colors()) << b->params().label.toStdString();
  }
}

// A slider's step re-colours the header's buttons where they are, with a folder open or not;
// another scheme builds the header anew.
TEST(Explorer, TheHeaderFollowsTheScheme) {
  // Each row gets a fresh window, with or without a folder, because the header has other buttons
  // in the two states and both sets have to follow the scheme.
  struct Row {
    const char* what;
    bool folder;
    std::function<void(Settings&)> change;
    bool sameObject;
  } rows[] = {
      {"a roundness step", false, [](Settings& s) { s.slide(Settings::Slider::roundness, 1.6); }, true},
      {"a panel opacity step", false, [](Settings& s) { s.slide(Settings::Slider::panelOpacity, 0.8); }, true},
      {"a glow step", true, [](Settings& s) { s.slide(Settings::Slider::glowStrength, 1.4); }, true},
      {"a roundness step in a folder", true, [](Settings& s) { s.slide(Settings::Slider::roundness, 0.4); },
       true},
      {"another accent", true, [](Settings& s) { run(s.setAccentColor(0xFF9CC5A5)); }, false},
      {"the day scheme", false, [](Settings& s) { run(s.setThemeId("tesselo-day")); }, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ExplorerWindow x;
    if (r.folder) {
      x.folder.write("a.txt", "a");
      x.open();
    } else {
      x.show();
    }
    Explorer& e = x.explorer();
    QPointer<SidebarHeader> before = e.header();
    ASSERT_TRUE(before);
    // Counted before the change, since a rebuilt header destroys the old one. The count at the end
    // shows that no button was lost or doubled.
    const int buttons = int(before->findChildren<TarnIconButton*>().size());
    ASSERT_GT(buttons, 0);
    r.change(x.app.settings);
    auto buttonsFollow = [&] {
      // The empty check is needed because all_of is true for an empty list, which would end the
      // wait on a header that has no buttons yet.
      const auto all = e.header()->findChildren<TarnIconButton*>();
      return !all.isEmpty() && std::all_of(all.begin(), all.end(), [&](TarnIconButton* b) {
        return b->params().colors == x.app.colors() && b->params().color == x.app.colors().subtext();
      });
    };
    ASSERT_TRUE(x.waitFor(buttonsFollow));
    EXPECT_EQ(e.header() == before.data(), r.sameObject);
    EXPECT_EQ(int(e.header()->findChildren<TarnIconButton*>().size()), buttons);
  }
}

// Both files have dot names that the tree hides, so the folder is listed yet has nothing to show.
// The root keeps its row and the placeholder stands below it.
TEST(Explorer, AFolderOfOnlyDotNamesShowsTheRootOverTheEmptyPlaceholder) {
  ExplorerWindow x;
  x.folder.write(".git/HEAD", "ref: refs/heads/main");
  x.folder.write(".env", "A=1");
  x.open();
  Explorer& e = x.explorer();
  EXPECT_EQ(e.shows(), Explorer::Shows::emptyRoot);
  EXPECT_EQ(x.tree().rows().size(), 1u);
  ASSERT_NE(e.placeholder(), nullptr);
  EXPECT_EQ(e.placeholder()->titleLabel()->text(), "This folder is empty");
  for (const auto& [label, call] :
       {std::pair{"New file", "newFile:"}, std::pair{"New folder", "newFolder:"}}) {
    x.calls.clear();
    QTest::mouseClick(button(e.placeholder(), label), Qt::LeftButton);
    EXPECT_EQ(x.calls, QStringList{call + x.folder.root}) << label;
    // The name field stands in the root; leaving it brings the placeholder back.
    ASSERT_TRUE(x.waitFor([&] { return e.nameField() && e.shows() == Explorer::Shows::tree; })) << label;
    QTest::keyClick(static_cast<QWidget*>(e.nameField()->field()), Qt::Key_Escape);
    // The second round looks its button up in the placeholder, so it must not begin before the
    // name field is gone and the placeholder is back.
    ASSERT_TRUE(x.waitFor([&] { return e.placeholder() && !e.nameField(); })) << label;
  }

  // Folded, the root stands alone without the placeholder; ".github" counts as content.
  x.click(x.folder.fs()->label());
  ASSERT_TRUE(x.waitFor([&] { return e.shows() == Explorer::Shows::tree; }));
  EXPECT_EQ(e.placeholder(), nullptr);
  // The row count is 1 here just as it was for the empty root, so the rows cannot tell the two
  // apart; what the view shows can.
  EXPECT_EQ(x.tree().rows().size(), 1u);
  x.folder.write(".github/workflows/ci.yml", "");
  // Unfolds the root again. The .github folder was written while the root was folded and must
  // appear without a refresh, so unfolding has to read the folder anew.
  run(x.app.toggleFolder(x.folder.root));
  x.settle();
  EXPECT_EQ(e.shows(), Explorer::Shows::tree);
  EXPECT_EQ(dumpRows(x.tree()), x.folder.fs()->label() + "/\n  .github/");
}

TEST(Explorer, AnEmptyFoldersLinkStartsANewFileThere) {
  ExplorerWindow x;
  x.folder.write("keep/.gitkeep", "");
  x.open();
  x.click("keep");
  // The root, keep and the empty line: .gitkeep is hidden, so keep counts as empty and its line is
  // row 2.
  ASSERT_TRUE(x.waitFor([&] { return x.tree().rows().size() == 3; }));
  const int empty = 2;
  ASSERT_EQ(x.tree().rows()[empty].kind, ExplorerRow::Kind::empty);
  const QRect link = x.tree().emptyLinkRect(empty);
  ASSERT_TRUE(link.isValid());
  // Only what a click acts on shows the click cursor.
  const struct {
    const char* what;
    QPoint at;
    Qt::CursorShape shape;
  } pointers[] = {
      {"the link", link.center(), Qt::PointingHandCursor},
      {"the empty line's text", QPoint(link.left() - 30, link.center().y()), Qt::ArrowCursor},
      {"an entry", x.tree().rowRect(1).center(), Qt::PointingHandCursor},
      {"free space", QPoint(20, x.tree().contentHeight() + 20), Qt::ArrowCursor},
  };
  // The shape is read from the viewport, where the rows are painted; they are no widgets with
  // cursors of their own. The point 30 pixels left of the link is on the same line, so the line as
  // a whole must not act as the link.
  for (const auto& p : pointers) {
    QTest::mouseMove(x.tree().viewport(), p.at);
    EXPECT_EQ(x.tree().viewport()->cursor().shape(), p.shape) << p.what;
  }
  // A click beside the link does nothing; on the link it starts the edit in that folder.
  QTest::mouseClick(x.tree().viewport(), Qt::LeftButton, {}, QPoint(link.left() - 30, link.center().y()));
  EXPECT_TRUE(x.calls.isEmpty());
  QTest::mouseClick(x.tree().viewport(), Qt::LeftButton, {}, link.center());
  EXPECT_EQ(x.calls, QStringList{"newFile:" + x.folder.path("keep")});
}

// New entries go to the folder holding the active file: "/docs/guide/intro.md" gives
// "/docs/guide". For "/top.md" the part before the last slash is empty, and the answer still has
// to be "/".
TEST(Explorer, NewEntriesGoIntoTheActiveFilesFolderInsideTheWorkspace) {
  struct Case {
    const char* what;
    QString active;  // none: no file tab
    QString expected;
  };
  const Case cases[] = {
      {"no active file: the root", "", "/"},
      {"a file in a subfolder: that subfolder", "/docs/guide/intro.md", "/docs/guide"},
      {"a file at the root: the root", "/top.md", "/"},
  };
  for (const Case& c : cases) {
    ExplorerWindow x;
    // The workspace and the file are opened before the side bar is built, so the header has to
    // take the active file from the app's present state and not from a change it saw happen.
    run(x.app.openWorkspace(scratchWith("browser", {{"/docs/guide/intro.md", "hi"}, {"/top.md", "top"}})));
    if (!c.active.isEmpty()) run(x.app.openFile(c.active));
    x.show();
    const AppLocalizations& l = AppLocalizations::current();
    for (const auto& [tip, kind] :
         {std::pair{l.newFile(), "newFile:"}, std::pair{l.newFolder(), "newFolder:"}}) {
      x.calls.clear();
      QTest::mouseClick(x.explorer().headerButton(tip), Qt::LeftButton);
      EXPECT_EQ(x.calls, QStringList{kind + c.expected}) << c.what;
    }
    // A scratch workspace opens no folder in a new window.
    x.calls.clear();
    QTest::mouseClick(x.explorer().headerButton(l.openInNewWindow()), Qt::LeftButton);
    EXPECT_EQ(x.calls, QStringList{"window:none"});
    EXPECT_EQ(x.tree().rows()[0].entry.name, l.scratchWorkspace());
  }

  // A real folder opens itself in a new window; a file outside it creates in the root.
  ExplorerWindow real;
  real.folder.write("a.txt", "");
  Folder outside;
  outside.write("elsewhere.txt", "x");
  real.open();
  run(real.app.openFile(outside.path("elsewhere.txt")));
  real.settle();
  ASSERT_NE(real.app.activeFile(), nullptr);
  // Makes sure the outside file really is the active one. Otherwise the root would be the answer
  // for lack of an active file, and the check below would prove nothing.
  ASSERT_EQ(real.app.activeFile()->path, outside.path("elsewhere.txt"));
  real.calls.clear();
  QTest::mouseClick(real.explorer().headerButton(AppLocalizations::current().newFile()), Qt::LeftButton);
  QTest::mouseClick(real.explorer().headerButton(AppLocalizations::current().openInNewWindow()),
                    Qt::LeftButton);
  EXPECT_EQ(real.calls, (QStringList{"newFile:" + real.folder.root, "window:" + real.folder.root}));
}

// The point 40 pixels below the last row belongs to no entry, so the menu is asked for the root.
// The full comparison also shows that a secondary click on a file does not open it.
TEST(Explorer, SecondaryClicksAskForTheMenuOfTheRowOrOfTheRoot) {
  ExplorerWindow x;
  x.folder.write("a.txt", "");
  x.open();
  QTest::mouseClick(x.tree().viewport(), Qt::RightButton, {}, x.tree().rowRect(x.row("a.txt")).center());
  QTest::mouseClick(x.tree().viewport(), Qt::RightButton, {}, QPoint(20, x.tree().contentHeight() + 40));
  EXPECT_EQ(x.calls, (QStringList{"menu:" + x.folder.path("a.txt"), "menu:" + x.folder.root}));
}

// A press held for 500 ms turns into a menu request, and its release must then not open the file
// as well. At 499 ms it is still an ordinary click. Five pixels of movement are forgiven; thirty
// make it a drag, which gives neither menu nor click.
TEST(Explorer, AHeldPressAsksForTheMenuInsteadOfActing) {
  struct Case {
    const char* what;
    QString over;  // a row's name; empty: free space
    qint64 holdMs;
    int wander;  // pixels moved while held
    QStringList calls;
    bool opened;
  };
  const Case cases[] = {
      {"held on a file", "a.txt", 500, 0, {"menu:a.txt"}, false},
      {"held on free space", "", 500, 0, {"menu:"}, false},
      {"released before the hold ends", "a.txt", 499, 0, {"opened"}, true},
      {"moved too far while held: a drag, not a tap", "a.txt", 500, 30, {}, false},
      {"a small wobble is still a hold", "a.txt", 500, 5, {"menu:a.txt"}, false},
  };
  for (const Case& c : cases) {
    ExplorerWindow x;
    x.folder.write("a.txt", "alpha");
    x.open();
    ExplorerTree& tree = x.tree();
    const QPoint at =
        c.over.isEmpty() ? QPoint(20, tree.contentHeight() + 40) : tree.rowRect(x.row(c.over)).center();
    QTest::mousePress(tree.viewport(), Qt::LeftButton, {}, at);
    // The move comes before the time passes, so a drag has already called off the hold when the
    // 500 ms are reached.
    if (c.wander) QTest::mouseMove(tree.viewport(), at + QPoint(c.wander, 0));
    x.w.timers.advance(c.holdMs);
    QTest::mouseRelease(tree.viewport(), Qt::LeftButton, {}, at + QPoint(c.wander, 0));
    // Where nothing should open, this just lets pending events through once and goes on; where the
    // file should open, it waits for that.
    x.waitFor([&] { return !c.opened || x.calls.contains("opened"); });
    // The table uses short names because the temporary folder is known only at run time. "menu:"
    // has five characters, so mid(5) turns "menu:a.txt" into "a.txt", which is then made a full
    // path; a bare "menu:" stands for the root.
    QStringList expected;
    for (const QString& call : c.calls)
      expected << (call.startsWith("menu:")
                       ? "menu:" + (call == "menu:" ? x.folder.root : x.folder.path(call.mid(5)))
                       : call);
    EXPECT_EQ(x.calls, expected) << c.what;
    EXPECT_EQ(x.app.activeFile() != nullptr, c.opened) << c.what;
  }
}

}  // namespace
