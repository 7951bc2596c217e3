/*
 * Exercises how edits sent by a language server, and JSON analysis, behave in a whole window built
 * over a real temporary folder. Two routes carry edits: applyEdits takes ready text edits per
 * document, while applyWorkspaceEdit takes the server's JSON and also renames and deletes files.
 * Each test writes its files, opens the folder, then opens tabs, because an edit goes to a tab's
 * text when one is open and to the disk otherwise. The checks therefore compare three things: the
 * tab's text, the bytes on disk and which tabs remain.
 */
#include <gtest/gtest.h>

#include <QUrl>

#include "json_assist/json_language_service.h"
#include "lsp/workspace_edit.h"
#include "support/event_loop.h"
#include "workbench_fixture.h"
#include "workspace_fixture.h"

using testing_support::run;

namespace {

// Builds one text edit in the protocol's JSON form. Character 99 lies past the end of the short
// lines used here, so the range stops at the line's end and the newline stays: "a\nkeep\n" with
// "A" becomes "A\nkeep\n".
QJsonArray replaceFirstLine(const QString& with) {
  return QJsonArray{QJsonObject{{"range", QJsonObject{{"start", QJsonObject{{"line", 0}, {"character", 0}}},
                                                      {"end", QJsonObject{{"line", 0}, {"character", 99}}}}},
                                {"newText", with}}};
}

QString uri(const Folder& folder, const QString& relative) {
  return QUrl::fromLocalFile(folder.path(relative)).toString();
}

// The edit hook of the window: an open tab takes its edits in memory, other files on disk,
// all of them or none.
TEST(WorkspaceEdits, OpenTabsInMemoryOtherFilesOnDiskAllOrNothing) {
  struct Case {
    const char* what;
    QString secondUri;  // "" for b.txt
    bool applied;
    QString tabText;
    QByteArray b;
  };
  // In both refused rows the first edit is valid by itself. Only the second target fails, so an
  // implementation that applied edits one by one would leave "A" in the tab.
  const Case cases[] = {
      {"both change", {}, true, QStringLiteral("A\nkeep\n"), "B\n"},
      {"a second URI that is no file leaves the tab as it was", QStringLiteral("untitled:b"), false,
       QStringLiteral("a\nkeep\n"), "b\n"},
      {"a second file outside the folder leaves the tab as it was", QStringLiteral("file:///etc/hostname"), false,
       QStringLiteral("a\nkeep\n"), "b\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder folder;
    folder.write("a.txt", "a\nkeep\n");
    folder.write("b.txt", "b\n");
    Workbench w;
    run(w.app->openWorkspace(folder.fs()));
    run(w.app->openFile(folder.path("a.txt")));
    FileTab& tab = *w.app->activeFile();
    // The text "a\nkeep\n" has seven characters, so this puts the caret at its very end, the
    // largest offset that is still valid.
    tab.controller->setSelection(TextSelection{7, 7});
    const QString second = c.secondUri.isEmpty() ? uri(folder, "b.txt") : c.secondUri;
    // The good edit comes first on purpose: the refusal of the second has to leave no trace of it.
    const QList<DocumentEdits> edits{{uri(folder, "a.txt"), replaceFirstLine("A"), {}},
                                     {second, replaceFirstLine("B"), {}}};
    EXPECT_EQ(run(w.app->applyEdits(edits)), c.applied);
    EXPECT_EQ(tab.controller->text(), c.tabText);
    EXPECT_EQ(tab.dirty(), c.applied);
    // The disk copy of the open file is unchanged even when the edits are applied, since the tab
    // holds them as unsaved text. That is also why dirty() is expected to equal the applied flag.
    EXPECT_EQ(folder.read("a.txt"), "a\nkeep\n");
    EXPECT_EQ(folder.read("b.txt"), c.b);
    // The caret is clamped to the shorter text.
    EXPECT_LE(tab.controller->selection().extent, tab.controller->text().size());
  }
}

TEST(WorkspaceEdits, TabsFollowARenameAndCloseOnADeletion) {
  Folder folder;
  folder.write("old.c", "int x;\n");
  folder.write("gone.c", "int y;\n");
  Workbench w;
  run(w.app->openWorkspace(folder.fs()));
  run(w.app->openFile(folder.path("gone.c")));
  // old.c is opened last and so is the active tab. It has to remain active once the tab of gone.c
  // has closed.
  run(w.app->openFile(folder.path("old.c")));
  WorkspaceEditContext context;
  context.label = QStringLiteral("clangd");
  context.pathOf = [](const QString& u) -> std::optional<QString> { return QUrl(u).toLocalFile(); };
  // The steps run in order: the edit names old.c by its old URI and so has to come before the
  // rename. The tab then carries its edited text over to the new path.
  const QJsonObject edit{
      {"documentChanges",
       QJsonArray{QJsonObject{{"textDocument", QJsonObject{{"uri", uri(folder, "old.c")}, {"version", QJsonValue()}}},
                              {"edits", replaceFirstLine("int renamed;")}},
                  QJsonObject{{"kind", "rename"}, {"oldUri", uri(folder, "old.c")}, {"newUri", uri(folder, "new.c")}},
                  QJsonObject{{"kind", "delete"}, {"uri", uri(folder, "gone.c")}}}}};
  EXPECT_TRUE(run(applyWorkspaceEdit(w.app->editableDocuments(), edit, context, AppLog::instance())));
  // Stops the test here if the count is off, because the next line dereferences the active file.
  ASSERT_EQ(w.app->tabs.size(), 1u);
  FileTab& tab = *w.app->activeFile();
  EXPECT_EQ(tab.path, folder.path("new.c"));
  EXPECT_EQ(tab.controller->text(), "int renamed;\n");
  EXPECT_EQ(folder.read("new.c"), "int x;\n");  // the edit stays in the tab until it is saved
  EXPECT_FALSE(QFile::exists(folder.path("gone.c")));
}

// A server's deletion never takes text typed in a tab: it is refused with a
// notice, whole, and the tab keeps what was typed.
TEST(WorkspaceEdits, AServerDeletesNoFileWhoseTabHoldsUnsavedText) {
  struct Case {
    const char* what;
    // Paths in the change start with the placeholder ROOT, as the temporary folder is created only
    // later, once for each row.
    QJsonObject change;
    bool applied;
    QStringList files;
    int tabs;
  };
  // Makes one file operation. A rename always moves other.c and puts the given path under
  // "newUri"; other kinds put it under "uri". So op("rename", "dir/typed.c") would replace the
  // file whose tab has unsaved text.
  const auto op = [](const char* kind, const QString& path, QJsonObject options = {}) {
    QJsonObject change{{"kind", kind}, {"options", options}};
    const bool rename = QLatin1String(kind) == QLatin1String("rename");
    if (rename) change.insert("oldUri", "ROOT/other.c");
    change.insert(rename ? "newUri" : "uri", "ROOT/" + path);
    return change;
  };
  const Case cases[] = {
      {"the file", op("delete", "dir/typed.c"), false, {"dir/typed.c", "other.c"}, 2},
      {"its folder", op("delete", "dir", {{"recursive", true}}), false, {"dir/typed.c", "other.c"}, 2},
      {"a rename that would replace it",
       op("rename", "dir/typed.c", {{"overwrite", true}}),
       false,
       {"dir/typed.c", "other.c"},
       2},
      {"a file whose tab is saved goes with its tab", op("delete", "other.c"), true, {"dir/typed.c"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder f;
    f.write("dir/typed.c", "int x;\n");
    f.write("other.c", "int y;\n");
    Workbench w;
    AppState& app = *w.app;
    QStringList toasts;
    QObject::connect(&app, &AppState::noticePosted, [&](const Notice& n) { toasts << n.text(); });
    run(app.openWorkspace(f.fs()));
    run(app.openFile(f.path("other.c")));
    run(app.openFile(f.path("dir/typed.c")));
    // Inserts at the start without saving, so the tab reads "typed int x;\n" while the disk still
    // has "int x;\n". This difference is what the deletions must respect.
    app.activeFile()->controller->replace(0, 0, "typed ", EditKind::Typing);
    WorkspaceEditContext context;
    context.label = QStringLiteral("clangd");
    context.pathOf = [](const QString& u) -> std::optional<QString> { return QUrl(u).toLocalFile(); };
    QJsonObject change = c.change;
    // Turns "ROOT/other.c" into a full file URL. Keys that the change lacks are skipped, since
    // inserting them would add empty URIs to the operation.
    for (const char* key : {"uri", "oldUri", "newUri"})
      if (change.contains(key))
        change.insert(key,
                      change.value(key).toString().replace("ROOT", QUrl::fromLocalFile(f.root).toString()));
    const QJsonObject edit{{"documentChanges", QJsonArray{change}}};
    EXPECT_EQ(run(applyWorkspaceEdit(app.editableDocuments(), edit, context, AppLog::instance())), c.applied);
    QStringList files;
    // Names are tried in the same order as the expected lists use, so the two lists can be
    // compared directly.
    for (const char* name : {"dir/typed.c", "other.c"})
      if (QFile::exists(f.path(name))) files << name;
    EXPECT_EQ(files, c.files);
    EXPECT_EQ(int(app.tabs.size()), c.tabs);
    // Looks the tab up by path rather than taking the active one, as the row that succeeds closes
    // another tab.
    FileTab* typed = nullptr;
    for (const auto& tab : app.tabs)
      if (auto* file = dynamic_cast<FileTab*>(tab.get()); file && file->path == f.path("dir/typed.c"))
        typed = file;
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->controller->text(), "typed int x;\n");
    EXPECT_EQ(f.read("dir/typed.c"), "int x;\n");
    if (c.applied) {
      // Gives a queued notice the chance to arrive; without this turn of the loop an unwanted one
      // could go unseen.
      QCoreApplication::processEvents();
      EXPECT_TRUE(toasts.isEmpty());
    } else {
      // The notice may come after the edit has returned, so it is waited for. Exactly one is
      // expected, however the deletion was asked for.
      ASSERT_TRUE(testing_support::waitUntil([&] { return !toasts.isEmpty(); }));
      ASSERT_EQ(toasts.size(), 1);
      EXPECT_EQ(toasts[0],
                "clangd's edit would delete dir/typed.c, which has unsaved changes. Nothing was changed.");
    }
  }
}

// The window's JSON service reads a relative "$schema" through the open workspace.
TEST(WindowJsonService, ReadsSchemasThroughTheWorkspace) {
  // The number 5 breaks the schema's rule that "name" is a string, so a problem about the type
  // proves that the schema was really loaded.
  const QString text = QStringLiteral(R"({"$schema": "schema.json", "name": 5})");
  struct Case {
    const char* what;
    bool openFolder;
    QStringList messages;
  };
  const Case cases[] = {
      {"a folder is open", true, {"Expected a string, not a whole number."}},
      {"no folder is open", false, {"Couldn't load this schema: no folder is open."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder folder;
    // The schema lies in the folder in both rows. Without an open workspace it must still not be
    // read, and the load failure is reported as a problem instead.
    folder.write("schema.json", R"({"properties": {"name": {"type": "string"}}})");
    Workbench w;
    if (c.openFolder) run(w.app->openWorkspace(folder.fs()));
    const std::unique_ptr<JsonLanguageService> service = w.app->makeJsonService();
    QStringList messages;
    for (const JsonProblem& p : run(service->analyze(folder.path("config.json"), text))->problems)
      messages.append(p.message);
    EXPECT_EQ(messages, c.messages);
  }
}

}  // namespace
