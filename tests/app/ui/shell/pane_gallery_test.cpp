// Two editor groups split side by side with their tabs over the bottom dock,
// with real editors, in both schemes, to PNG files for the eye.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QVBoxLayout>

#include "core/credentials.h"
#include "fake_host.h"
#include "look/theme.h"
#include "state/preference_store.h"
#include "state/settings.h"
#include "support/event_loop.h"
#include "support/files.h"
#include "support/gallery.h"
#include "support/workbench/fake_services.h"
#include "ui/docks/pane_tree_view.h"
#include "ui/kit/marks.h"
#include "ui/shell/pane_hooks.h"
#include "workbench/app_state.h"
#include "workspace/fs_io.h"

using testing_support::run;

// The sequence runs once per scheme with a fresh folder, store and model, so no tab or layout
// carries over from night to day. The model is arranged first, and the widgets are then built from
// it. The only check is that a sheet was saved; the look of the picture is left to the reader.
TEST(PaneGallery, TwoGroupsSplitWithTabs) {
  loadApplicationFonts();
  for (const auto& [name, id] : {std::pair{"night", "tesselo-night"}, std::pair{"day", "tesselo-day"}}) {
    QTemporaryDir dir;
    const QString root = QDir::cleanPath(dir.path()) + "/project";
    QDir().mkpath(root + "/src");
    testing_support::writeFile(root + "/src/main.cpp",
                               "#include \"view.h\"\n\nint main(int argc, char** argv) {\n"
                               "  View view(argc, argv);\n  return view.run();\n}\n");
    testing_support::writeFile(root + "/src/view.h",
                               "#pragma once\n\nclass View {\n public:\n  int run();\n};\n");
    testing_support::writeFile(root + "/README.md", "# Project\n\nA small example.\n");
    testing_support::writeFile(root + "/CMakeLists.txt", "cmake_minimum_required(VERSION 3.25)\n");
    PreferenceStore store{dir.filePath("preferences.json")};
    MemoryCredentialStore credentials;
    Settings settings{store, credentials};
    ExtensionHost extensions;
    AppState app{extensions, settings};
    FakeHost host;
    PaneHooks hooks(app, host);
    // Set before app.colors() is read below, because the icon theme, the application theme and the
    // sheet's background all take their colours from there.
    run(settings.setThemeId(id));
    run(app.openWorkspace(std::make_shared<IoFs>(root)));
    for (const char* file : {"src/main.cpp", "README.md", "CMakeLists.txt", "src/view.h"})
      run(app.openFile(root + "/" + file));
    const auto first = app.layout.editorGroups().first();
    // Dropping on the right edge splits the group. The group that now holds view.h is a new one,
    // so the next move looks it up by item instead of reusing first. The result is main.cpp and
    // README.md on the left, view.h and CMakeLists.txt on the right.
    app.moveItem("file:" + root + "/src/view.h", first, DropEdge::right);
    app.moveItem("file:" + root + "/CMakeLists.txt", app.layout.groupOf("file:" + root + "/src/view.h"),
                 DropEdge::center);
    app.selectItem(first, "file:" + root + "/src/main.cpp");
    // Replacing the empty range 0 to 0 inserts without removing anything. It needs main.cpp
    // selected just before, since activeFile() decides which tab turns dirty.
    app.activeFile()->controller->replace(0, 0, "// changed\n", EditKind::Typing);
    app.revealView(ViewIds::output);
    // Comes after the output view is revealed, so that the editor group and not the dock has the
    // focus in the picture.
    app.focusGroup(first);
    app.syncFileIcons();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    const TarnColors colors = app.colors();
    // The stand-in extension host's icon themes are empty: show the built-in one.
    currentFileIcons().setValue(FileIconTheme::velmora(colors.dark()));
    applyTheme(*static_cast<QApplication*>(QCoreApplication::instance()), TarnThemeData(colors));

    // Declared after app and hooks, so it is destroyed before them and its trees never outlive the
    // model they read.
    QWidget window;
    window.resize(1000, 560);
    // Created before the panes: among siblings Qt stacks later children higher, so the background
    // stays beneath.
    auto* sky = new Sky(colors, nullptr, &window);
    sky->resize(window.size());
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(6);
    // The tree is given a function and not a root, so it can ask for the layout's present root.
    // The stretches 3 and 1 share the height that 6 pixel margins and spacing leave of 560: 542,
    // or about 406 to 135.
    column->addWidget(new PaneTreeView(hooks.paneHost(), app, [&app] { return app.layout.editor; }), 3);
    column->addWidget(
        new PaneTreeView(hooks.paneHost(), app, [&app] { return app.layout.docks[DockSide::bottom].root; },
                         nullptr, {.side = DockSide::bottom}),
        1);
    window.show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();

    gallery::Sheet sheet(QStringLiteral("panes-%1").arg(name), gallery::windowColor(colors.dark()));
    sheet.add("two groups and a dock", gallery::shot(&window));

    // Every kind of tab, for their icons and titles.
    app.openSettings();
    app.openPage(std::make_unique<ExtensionTab>("acme.rust-tools"));
    app.openPage(std::make_unique<TaskBoardTab>());
    app.openPage(std::make_unique<ReadinessTab>());
    // A group made by hand, outside app.layout, to line up every view and page in one strip. The
    // page ids have to match the tabs opened above.
    const auto all = PaneGroup::make(
        ViewIds::all() + QStringList{"settings", "ext:acme.rust-tools", "agent-board", "agent-readiness"},
        QStringLiteral("view:explorer"));
    QWidget strip;
    strip.resize(1900, 90);
    auto* back = new Sky(colors, nullptr, &strip);
    back->resize(strip.size());
    auto* tree = new PaneTreeView(
        hooks.paneHost(), app, [all] { return all; }, &strip);
    // The strip has no layout, so the 6 pixel margin is worked out by hand: 1900 - 12 = 1888 and
    // 90 - 12 = 78.
    tree->setGeometry(6, 6, 1888, 78);
    strip.show();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    sheet.add("every kind of tab", gallery::shot(&strip));
    EXPECT_FALSE(sheet.save().isEmpty());
  }
}
