/*
 * Moves editor tabs between two AppStates in one process and checks what arrives and what stays.
 * The sender describes a tab as a JSON map with handoffOf, the receiver opens or places it with
 * receiveHandoff, and only then does the sender close its own through handedOff. That order
 * protects unsaved text: until the receiver has accepted, the sender still holds it. The tests
 * also cover refusals, damaged maps, and edits or lost patience between the steps.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "support/event_loop.h"
#include "workbench_fixture.h"
#include "workspace_fixture.h"

using testing_support::run;

namespace {

// Two windows over one folder; the map travels as the bus carries it, as a
// line of JSON.
struct TwoWindows {
  // Declared first and so destroyed last, after both workbenches that have it open. The references
  // below need the workbenches to be built before them.
  Folder folder;
  Workbench senderBench, receiverBench;
  AppState& sender = *senderBench.app;
  AppState& receiver = *receiverBench.app;
  TwoWindows() {
    folder.write("a.c", "0123456789");
    run(sender.openWorkspace(folder.fs()));
    run(receiver.openWorkspace(folder.fs()));
  }
  FileTab& open(AppState& app) {
    run(app.openFile(folder.path("a.c")));
    return *app.activeFile();
  }
  // Writing the map out and reading it back leaves only what JSON can carry, so a value that would
  // survive just inside one process shows up as lost.
  static QJsonObject overTheBus(const QJsonObject& map) {
    return QJsonDocument::fromJson(QJsonDocument(map).toJson(QJsonDocument::Compact)).object();
  }
  // The whole exchange: true when the tab moved.
  bool move(const QString& id, PaneGroupPtr group = nullptr) {
    // An empty result means that this tab may not leave its window, and the receiver is then not
    // asked at all.
    const auto map = sender.handoffOf(id);
    if (!map) return false;
    const bool taken = run(receiver.receiveHandoff(overTheBus(*map), std::move(group)));
    // A refused tab must stay open, so the sender is told only after the receiver accepted. The
    // answer of handedOff is not looked at here: true means that the receiver took the tab.
    if (taken) sender.handedOff(id, *map);
    return taken;
  }
  QString id() const { return "file:" + folder.path("a.c"); }
};

// With nothing unsaved the map has no text, and the receiver reads the file from the shared folder
// itself.
TEST(TabHandoff, ACleanTabMovesWithoutItsTextAndKeepsItsSelection) {
  TwoWindows w;
  FileTab& tab = w.open(w.sender);
  tab.controller->setSelection(TextSelection{2, 5});
  const auto map = w.sender.handoffOf(w.id());
  ASSERT_TRUE(map);
  EXPECT_FALSE(map->contains("text"));
  // The selection travels as a pair of start and end.
  EXPECT_EQ(map->value("selection").toArray(), (QJsonArray{2, 5}));
  ASSERT_TRUE(w.move(w.id()));
  EXPECT_EQ(w.sender.tabById(w.id()), nullptr);
  FileTab* moved = w.receiver.activeFile();
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->controller->text(), "0123456789");
  EXPECT_EQ(moved->controller->selection(), (TextSelection{2, 5}));
  EXPECT_FALSE(moved->dirty());
}

TEST(TabHandoff, ADirtyTabTakesItsUnsavedTextAlongAndIsNotSaved) {
  TwoWindows w;
  FileTab& tab = w.open(w.sender);
  tab.controller->replace(0, 0, "unsaved ", EditKind::Typing);
  ASSERT_TRUE(w.move(w.id()));
  EXPECT_EQ(w.sender.tabById(w.id()), nullptr);
  // The move must not save as a side effect: the file keeps its old content, and the receiver's
  // tab is dirty against it.
  EXPECT_EQ(w.folder.read("a.c"), "0123456789");
  FileTab* moved = w.receiver.activeFile();
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->controller->text(), "unsaved 0123456789");
  EXPECT_TRUE(moved->dirty());
}

// The receiver's own unsaved edits are never overwritten: a different text is
// refused and both tabs keep theirs; the same text is simply placed.
TEST(TabHandoff, AReceiverWithItsOwnEditsOfTheFile) {
  struct Row {
    const char* receiverEdit;
    const char* senderEdit;  // "" for a clean sender
    bool taken;
  };
  // In the last row the clean sender sends no text, so there is nothing to conflict with: the tab
  // is taken and the receiver's own edits stay.
  const Row rows[] = {{"mine ", "theirs ", false}, {"same ", "same ", true}, {"mine ", "", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.receiverEdit) + "/" + row.senderEdit);
    TwoWindows w;
    FileTab& mine = w.open(w.receiver);
    mine.controller->replace(0, 0, row.receiverEdit, EditKind::Typing);
    FileTab& theirs = w.open(w.sender);
    if (*row.senderEdit) theirs.controller->replace(0, 0, row.senderEdit, EditKind::Typing);
    // Kept before the move so that a refusal can be shown to have left the sender's text alone.
    const QString senderText = theirs.controller->text();
    EXPECT_EQ(w.move(w.id()), row.taken);
    EXPECT_EQ(mine.controller->text(), QString(row.receiverEdit) + "0123456789");
    EXPECT_TRUE(mine.dirty());
    if (!row.taken) {
      // Compares addresses: the sender must still have the same tab, not one opened anew.
      ASSERT_EQ(w.sender.activeFile(), &theirs);
      EXPECT_EQ(theirs.controller->text(), senderText);
    }
  }
}

// The new workspace is rooted at the file's own folder, here src, and not at the folder the sender
// has open.
TEST(TabHandoff, AReceiverWithoutAWorkspaceOpensTheFilesFolder) {
  TwoWindows w;
  w.folder.write("src/b.c", "b");
  Workbench empty;
  run(w.sender.openFile(w.folder.path("src/b.c")));
  const auto map = w.sender.handoffOf("file:" + w.folder.path("src/b.c"));
  ASSERT_TRUE(map);
  EXPECT_TRUE(run(empty.app->receiveHandoff(*map)));
  ASSERT_TRUE(empty.app->fs);
  EXPECT_EQ(empty.app->fs->root(), w.folder.path("src"));
  EXPECT_EQ(empty.app->activeFile()->path, w.folder.path("src/b.c"));
}

// The file has 10 characters, so 3 to 99 becomes 3 to 10, and -4 to 2 becomes 0 to 2. A wrong
// count, a fraction, a string in the pair or no array at all drops the selection, but the file
// still opens.
TEST(TabHandoff, TheReceivedSelectionIsClampedOrIgnored) {
  struct Row {
    QJsonValue selection;
    TextSelection expected;  // the default caret after opening when ignored
  };
  // Only a marker for the rows whose selection is ignored; it is never compared with what the tab
  // holds.
  const TextSelection opened{-1, -1};
  const Row rows[] = {
      {QJsonArray{3, 99}, {3, 10}}, {QJsonArray{-4, 2}, {0, 2}},  {QJsonArray{1, 2, 3}, opened},
      {QJsonArray{1.5, 2}, opened}, {QJsonArray{"1", 2}, opened}, {QJsonValue("1,2"), opened},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(
        QJsonDocument(QJsonObject{{"s", row.selection}}).toJson(QJsonDocument::Compact).toStdString());
    TwoWindows w;
    // Built by hand, since these values are not ones a real tab's selection would give.
    QJsonObject map{{"kind", "file"}, {"path", w.folder.path("a.c")}, {"selection", row.selection}};
    ASSERT_TRUE(run(w.receiver.receiveHandoff(map)));
    const TextSelection got = w.receiver.activeFile()->controller->selection();
    if (row.expected == opened) {
      // The expected caret is read from a tab opened the usual way, so the test does not fix where
      // that caret is.
      FileTab& fresh = w.open(w.sender);
      EXPECT_EQ(got, fresh.controller->selection());
    } else {
      EXPECT_EQ(got, row.expected);
    }
  }
}

// The file row names a path that no tab has open: it still gets a map, but one with only kind and
// path, without selection or text.
TEST(TabHandoff, WhatCanMove) {
  TwoWindows w;
  w.open(w.sender);
  struct Row {
    QString id;
    std::optional<QJsonObject> map;
  };
  const Row rows[] = {
      {"settings", QJsonObject{{"kind", "settings"}}},
      {"ext:pub.tool", QJsonObject{{"kind", "ext"}, {"id", "pub.tool"}}},
      {"file:/elsewhere/x.c", QJsonObject{{"kind", "file"}, {"path", "/elsewhere/x.c"}}},
      {"view:explorer", std::nullopt},
      {"terminal:t1", std::nullopt},
      {"agent-board", std::nullopt},
      {"diff:a.c", std::nullopt},
      {"welcome", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(w.sender.handoffOf(row.id), row.map) << row.id.toStdString();
  // Nothing of a scratch workspace leaves its window.
  Workbench scratch;
  run(scratch.app->openWorkspace(scratchWith("s", {{"/a.c", "a"}})));
  run(scratch.app->openFile("/a.c"));
  EXPECT_FALSE(scratch.app->handoffOf("file:/a.c"));
  // Refused in the other direction too: a scratch window does not take in a file from an ordinary
  // folder.
  EXPECT_FALSE(run(scratch.app->receiveHandoff(*w.sender.handoffOf(w.id()))));
}

TEST(TabHandoff, PagesArePlacedInTheGroupUnderTheDrop) {
  TwoWindows w;
  w.open(w.receiver);
  w.receiver.openSettings();
  w.receiver.splitActive(DropEdge::right);
  const auto groups = w.receiver.layout.editorGroups();
  ASSERT_EQ(groups.size(), 2);
  // Chosen as the group without the settings page, so the test does not depend on which side of
  // the split that page ended up.
  const PaneGroupPtr drop = groups[0]->items.contains("settings") ? groups[1] : groups[0];
  w.senderBench.app->openPage(std::make_unique<ExtensionTab>("pub.tool"));
  ASSERT_TRUE(w.move("ext:pub.tool", drop));
  EXPECT_EQ(w.receiver.layout.groupOf("ext:pub.tool"), drop);
  EXPECT_EQ(w.receiver.activeId, "ext:pub.tool");
  EXPECT_EQ(w.sender.tabById("ext:pub.tool"), nullptr);
  // An empty id or a kind that cannot move is refused by the receiver as well, whatever the sender
  // let through.
  EXPECT_FALSE(run(w.receiver.receiveHandoff(QJsonObject{{"kind", "ext"}, {"id", ""}})));
  EXPECT_FALSE(run(w.receiver.receiveHandoff(QJsonObject{{"kind", "view"}})));
}

}  // namespace

namespace {

// The sender closes its tab only while it holds what travelled: typing during
// the receiver's wait stays here, in a tab clean or dirty when it left.
TEST(TabHandoff, TheSenderKeepsATabEditedWhileTheReceiverTookIt) {
  // Each row types at up to two moments, before the map is made and after the receiver took it.
  // Only the second decides whether the sender's tab closes.
  struct Row {
    const char* what;
    const char* before;  // typed before the record was made
    const char* during;  // typed while the receiver took it
    bool closes;
  };
  const Row rows[] = {
      {"clean and untouched", "", "", true},
      {"dirty and untouched", "a ", "", true},
      {"clean, then typed into", "", "b ", false},
      {"dirty, then typed into", "a ", "b ", false},
  };
  for (const Row& r : rows) {
    TwoWindows w;
    FileTab& tab = w.open(w.sender);
    if (*r.before) tab.controller->replace(0, 0, r.before, EditKind::Typing);
    const auto map = w.sender.handoffOf(w.id());
    ASSERT_TRUE(map) << r.what;
    // The steps are called one by one and not through move, because the typing has to fall between
    // the receiver's answer and handedOff.
    ASSERT_TRUE(run(w.receiver.receiveHandoff(TwoWindows::overTheBus(*map)))) << r.what;
    if (*r.during) tab.controller->replace(0, 0, r.during, EditKind::Typing);
    // In the last row this is "b a 0123456789", while the map carried "a 0123456789"; closing the
    // tab would lose the "b ".
    const QString now = tab.controller->text();
    EXPECT_EQ(w.sender.handedOff(w.id(), *map), r.closes) << r.what;
    if (r.closes) {
      EXPECT_EQ(w.sender.tabById(w.id()), nullptr) << r.what;
    } else {
      ASSERT_NE(w.sender.activeFile(), nullptr) << r.what;
      EXPECT_EQ(w.sender.activeFile()->controller->text(), now) << r.what;
      // Holds for the tab that was clean when it left, too, since the later typing made it dirty.
      EXPECT_TRUE(w.sender.activeFile()->dirty()) << r.what;
    }
  }
}

// A sender that gave up before the receiver finished opening keeps the unsaved
// text: the receiver then shows the file as saved, not a second dirty copy.
TEST(TabHandoff, TheUnsavedTextIsAppliedOnlyWhileTheSenderWaits) {
  for (const bool waits : {true, false}) {
    TwoWindows w;
    FileTab& tab = w.open(w.sender);
    tab.controller->replace(0, 0, "unsaved ", EditKind::Typing);
    const auto map = w.sender.handoffOf(w.id());
    ASSERT_TRUE(map);
    int asked = 0;
    // Stands for the question whether the sender is still waiting. The count shows that the
    // receiver asks exactly once, and the answer decides whether the text from the map is put into
    // the opened tab.
    std::function<bool()> stillWanted = [&] {
      ++asked;
      return waits;
    };
    run(w.receiver.receiveHandoff(TwoWindows::overTheBus(*map), nullptr, stillWanted));
    EXPECT_EQ(asked, 1) << waits;
    FileTab* got = w.receiver.activeFile();
    ASSERT_NE(got, nullptr) << waits;
    // When the sender no longer waits, the tab opens all the same, but with the content on disk
    // and clean.
    EXPECT_EQ(got->controller->text(), waits ? "unsaved 0123456789" : "0123456789") << waits;
    EXPECT_EQ(got->dirty(), waits) << waits;
  }
}

}  // namespace
