/*
 * Checks the window model's side of the VS Code extension host: which settings, active files,
 * editor states and commands it passes on, and how it carries out built-in commands. Window opens
 * a real temporary folder, the fake language service records what the host would be told, and
 * posted notices are collected as toasts. Opening a file already sends an editor message, so a
 * test clears that record before counting.
 */
#include <gtest/gtest.h>

#include "editor/code_controller.h"
#include "support/event_loop.h"
#include "workbench_fixture.h"
#include "workspace_fixture.h"

using testing_support::run;

namespace {

struct Window {
  Folder folder;
  Workbench w;
  QStringList toasts;
  Window() {
    QObject::connect(w.app.get(), &AppState::noticePosted, [this](const Notice& n) { toasts << n.text(); });
    run(w.app->openWorkspace(folder.fs()));
  }
  FileTab& open(const QString& relative, const QByteArray& text = "one\ntwo\n") {
    folder.write(relative, text);
    run(w.app->openFile(folder.path(relative)));
    // openFile() has to finish with the file as the active tab, since the result is read from
    // there.
    return *w.app->activeFile();
  }
  QStringList toldPaths() const {
    QStringList out;
    for (const auto& e : w.lsp.editors) out.append(e ? (*e)["path"].toString() : QStringLiteral("none"));
    return out;
  }
};

}  // namespace

TEST(VsCodeWorkbench, SettingsAreOneObjectAndTheHostHearsItWhole) {
  struct Case {
    const char* what;
    const char* stored;
  };
  // Stored text that is not an object reads as an empty one, and the next change then replaces it
  // with a valid object instead of failing.
  for (const Case& c : {Case{"a list", "[]"}, Case{"broken text", "{oops"}}) {
    Window win;
    run(win.w.settings.setVscodeSettingsJson(c.stored));
    EXPECT_EQ(win.w.app->vscodeSettings(), JsonNode::object()) << c.what;
    win.w.app->setVscodeSetting("a.b", JsonNode(3));
    QCoreApplication::processEvents();
    EXPECT_EQ(win.w.settings.vscodeSettingsJson(), R"({"a.b":3})") << c.what;
  }
  Window win;
  win.w.app->setVscodeSetting("x", JsonNode("1"));
  win.w.app->setVscodeSetting("y", JsonNode(true));
  // A null value removes the key, so only y is left in the last of the three messages.
  win.w.app->setVscodeSetting("x", JsonNode());
  ASSERT_EQ(win.w.lsp.vscodeSettingsSent.size(), 3);
  EXPECT_EQ(writeJson(win.w.lsp.vscodeSettingsSent.last()), R"({"y":true})");
}

TEST(VsCodeWorkbench, TheHostIsToldOfAnotherActiveFileOnly) {
  Window win;
  FileTab& a = win.open("a.txt");
  win.open("b.txt");
  const QString aPath = a.path;
  win.w.lsp.editors.clear();
  win.w.app->activate(win.w.app->active());  // the same tab again
  EXPECT_TRUE(win.w.lsp.editors.isEmpty());
  run(win.w.app->openFile(aPath));
  run(win.w.app->openFile(win.folder.path("b.txt")));
  EXPECT_EQ(win.toldPaths(), (QStringList{aPath, win.folder.path("b.txt")}));
}

TEST(VsCodeWorkbench, TheEditorStateKeepsTheSelectionsDirection) {
  Window win;
  FileTab& tab = win.open("a.txt", "one\ntwo\n");
  tab.controller->setSelection(TextSelection{6, 1});
  const JsonNode state = win.w.app->vscodeEditorState(tab);
  const JsonNode& selection = state["selections"].items().first();
  EXPECT_EQ(writeJson(selection), R"({"anchor":{"line":1,"character":2},"active":{"line":0,"character":1}})");
  EXPECT_EQ(state["tabSize"].toInteger(), 2);
  EXPECT_TRUE(state["insertSpaces"].toBool());

  run(win.w.app->runVsCodeCommand("x.run", JsonNode::array({1})));
  ASSERT_EQ(win.w.lsp.vscodeCommands.size(), 1);
  EXPECT_EQ(win.w.lsp.vscodeCommands[0].editor, state);
  win.w.lsp.commandFailure = "it broke";
  run(win.w.app->runVsCodeCommand("x.run"));
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(win.toasts.last(), "x.run failed: it broke");
}

TEST(VsCodeWorkbench, BuiltInCommandsAndSelections) {
  Window win;
  FileTab& tab = win.open("a.txt", "one\ntwo\n");
  // Changes the text without saving, which makes the tab dirty for the close below.
  tab.controller->setValue(EditingValue{"one\ntwo!\n", TextSelection::caret(0), TextRange{}});
  EXPECT_FALSE(run(win.w.app->runBuiltinCommand("editor.action.unknown")));
  EXPECT_TRUE(run(win.w.app->runBuiltinCommand("workbench.action.closeActiveEditor")));
  EXPECT_EQ(win.w.app->activeFile(), &tab) << "a dirty tab stays open";
  EXPECT_TRUE(run(win.w.app->runBuiltinCommand("workbench.action.files.save")));
  EXPECT_EQ(win.folder.read("a.txt"), "one\ntwo!\n");

  win.w.app->selectInEditor(win.folder.path("nowhere.txt"), 0, 0, 0, 1);
  win.w.app->selectInEditor(tab.path, 1, 1, 1, 99);
  EXPECT_EQ(tab.controller->selection().base, 5);
  EXPECT_EQ(tab.controller->selection().extent, 8) << "a column past the end is clamped to it";
}
