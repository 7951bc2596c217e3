/*
 * Checks which rows a palette query yields and how the selection moves over them, without any
 * widget. The first character picks the mode: ">" filters commands, ":" goes to a line, anything
 * else searches files. paletteItems turns commands, paths, query and source into rows, and running
 * a row's action reports to the recording Source. PaletteState keeps a query and a selection but
 * is handed the source on each call, so a changed workspace shows at once.
 */
#include "ui/docks/palette_items.h"

#include <gtest/gtest.h>

#include "ui/docks/palette_state.h"

namespace {

std::vector<Command> commandsTitled(const QStringList& titles) {
  std::vector<Command> out;
  for (const auto& t : titles) out.push_back(Command{t.toLower(), t, [] {}, {}, {}});
  return out;
}

QStringList titles(const std::vector<Command>& items) {
  QStringList out;
  for (const auto& c : items) out.append(c.title);
  return out;
}

struct Opened {
  QString path;
  std::optional<int> line;
};

// The callback captures this, so a Source has to stay where it was built; a copy would still
// record into the first one.
struct Source {
  QList<Opened> opened;
  PaletteSource source;
  Source() {
    source.workspace = PaletteSource::Workspace{true, "/home/u/proj"};
    source.openFile = [this](const QString& path, std::optional<int> line) { opened.append({path, line}); };
  }
};

}  // namespace

TEST(PaletteItems, CommandModeKeepsMatchingTitlesInOrder) {
  const auto commands = commandsTitled({"Git: Push", "Run: Stop", "Go in Terminal", "File: Save"});
  struct Case {
    const char* query;
    QStringList expected;
  };
  // Letters must occur in order but not side by side, and case and outer spaces do not count.
  // "GIT" finds "Go in Terminal" through G, i and T, while "tig" finds nothing because no title
  // has a g after t and i.
  const Case cases[] = {
      {">", {"Git: Push", "Run: Stop", "Go in Terminal", "File: Save"}},
      {"> GIT", {"Git: Push", "Go in Terminal"}},
      {">tig", {}},
      {">  save ", {"File: Save"}},
      {">sp", {"Run: Stop"}},
  };
  Source s;
  for (const auto& c : cases)
    EXPECT_EQ(titles(paletteItems(commands, {}, c.query, s.source)), c.expected) << c.query;
}

// A match in the file name beats one spread over the path, whatever the length: "lib/main.c" comes
// before the shorter "domain.rs", whose name holds "main" further in. "src/my_app/in.txt" matches
// only by picking m, a, i, n across its folders, so it comes last, and "notes.md" drops out.
TEST(PaletteItems, FilesRankByNameThenPathLength) {
  Source s;
  const QStringList files{"/home/u/proj/src/my_app/in.txt", "/home/u/proj/domain.rs",
                          "/home/u/proj/lib/main.c", "/home/u/proj/main.c", "/home/u/proj/notes.md"};
  const auto items = paletteItems({}, files, " MAIN", s.source);
  EXPECT_EQ(titles(items), (QStringList{"main.c", "lib/main.c", "domain.rs", "src/my_app/in.txt"}));
  EXPECT_EQ(items[0].id, "/home/u/proj/main.c");
  EXPECT_EQ(items[0].icon, "description_outlined");
  items[1].action();
  ASSERT_EQ(s.opened.size(), 1);
  EXPECT_EQ(s.opened[0].path, "/home/u/proj/lib/main.c");
  EXPECT_EQ(s.opened[0].line, std::nullopt);
}

TEST(PaletteItems, FileModeShowsAtMostSixtyRows) {
  Source s;
  QStringList files;
  for (int i = 0; i < 500; ++i) files.append(QString("/home/u/proj/%1/match%2.txt").arg(i % 7).arg(i));
  EXPECT_EQ(paletteItems({}, files, "match", s.source).size(), 60u);
  // An empty query keeps every file, shortest paths first.
  const auto all = paletteItems({}, files, "", s.source);
  ASSERT_EQ(all.size(), 60u);
  EXPECT_EQ(all.front().title.size(), QString("0/match0.txt").size());
  // Equal lengths are allowed: the 60 rows are the ten files with a one-digit number and fifty of
  // those with two digits.
  for (size_t i = 1; i < all.size(); ++i) EXPECT_LE(all[i - 1].id.size(), all[i].id.size());
}

TEST(PaletteItems, ScratchWorkspacePathsAreRelativeToTheRoot) {
  Source s;
  // With false the given root is not used, and only the leading slash is cut from the path.
  s.source.workspace = PaletteSource::Workspace{false, "/ignored"};
  EXPECT_EQ(titles(paletteItems({}, {"/notes/a.md"}, "a", s.source)), QStringList{"notes/a.md"});
  s.source.workspace.reset();
  const auto none = paletteItems({}, {"/notes/a.md"}, "a", s.source);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].id, "none");
  EXPECT_EQ(none[0].title, "Open a folder to find files");
}

TEST(PaletteItems, GoToLine) {
  struct Case {
    const char* query;
    const char* title;
    const char* id;
    std::optional<int> jumpsTo;
  };
  const Case cases[] = {
      {":", "Type a line number, 1 to 40", "goto", std::nullopt},
      {": 12x", "Type a line number, 1 to 40", "goto", std::nullopt},
      {": 7 ", "Go to line 7", "goto", 7},
      {":0", "Go to line 0", "goto", 1},
      {":-3", "Go to line -3", "goto", 1},
      {":+5", "Go to line 5", "goto", 5},
      {":99999", "Go to line 99999", "goto", 40},
  };
  for (const auto& c : cases) {
    Source s;
    // 39 line breaks make 40 lines, because the empty text after the last break counts as one.
    s.source.activeFile = PaletteSource::ActiveFile{"/home/u/proj/a.c", QString("x\n").repeated(39)};
    const auto items = paletteItems({}, {}, c.query, s.source);
    ASSERT_EQ(items.size(), 1u) << c.query;
    EXPECT_EQ(items[0].title, c.title) << c.query;
    EXPECT_EQ(items[0].id, c.id) << c.query;
    // The hint row is run as well: its action must be callable and open nothing.
    items[0].action();
    if (c.jumpsTo) {
      ASSERT_EQ(s.opened.size(), 1) << c.query;
      EXPECT_EQ(s.opened[0].line, c.jumpsTo) << c.query;
    } else {
      EXPECT_TRUE(s.opened.isEmpty()) << c.query;
    }
  }
  Source s;
  const auto none = paletteItems({}, {}, ":3", s.source);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].id, "none");
  EXPECT_EQ(none[0].title, "Open a file to go to a line");
}

// Only the first character decides, so a ">" further on is part of a file search.
TEST(PaletteItems, ModeLabel) {
  EXPECT_EQ(paletteMode(">x"), "Commands");
  EXPECT_EQ(paletteMode(":"), "Go to line");
  EXPECT_EQ(paletteMode("a>"), "Files");
}

TEST(PaletteState, SelectionFollowsTheQueryAndTheArrows) {
  Source s;
  PaletteState palette(commandsTitled({"Run: Stop", "Run: Test", "Run: Run", "Save"}), {}, ">");
  EXPECT_EQ(palette.selected(s.source), 0);
  palette.move(-1, s.source);
  EXPECT_EQ(palette.selected(s.source), 0);
  // Five steps over four rows stop at index 3; the selection does not wrap round.
  for (int i = 0; i < 5; ++i) palette.move(1, s.source);
  EXPECT_EQ(palette.selected(s.source), 3);
  EXPECT_EQ(palette.submit(s.source)->title, "Save");
  // Typing starts again at the first entry.
  palette.setQuery(">r");
  EXPECT_EQ(palette.selected(s.source), 0);
  palette.move(1, s.source);
  palette.move(1, s.source);
  EXPECT_EQ(palette.submit(s.source)->title, "Run: Run");
  // When fewer entries are left than the selection, the last one is selected.
  PaletteState files({}, {"/home/u/proj/a.txt", "/home/u/proj/b.txt", "/home/u/proj/c.txt"}, "");
  files.move(1, s.source);
  files.move(1, s.source);
  EXPECT_EQ(files.selected(s.source), 2);
  // The query is untouched here. Only the source changes, which leaves a single row, so the
  // selection of 2 is cut to 0.
  s.source.workspace.reset();
  EXPECT_EQ(files.selected(s.source), 0);
  EXPECT_EQ(files.submit(s.source)->id, "none");
  // An empty list: Enter picks nothing and the arrows stay at 0.
  palette.setQuery(">zzz");
  palette.move(1, s.source);
  EXPECT_EQ(palette.selected(s.source), 0);
  EXPECT_FALSE(palette.submit(s.source));
}

// A named icon comes first, then an id that is an absolute path, with a slash or a drive letter,
// gives the file icon. Other ids, such as that of a hint row, get nothing.
TEST(PaletteState, RowLeading) {
  EXPECT_EQ(paletteLeading(Command{"run", "Run", {}, {}, "play_arrow"}), PaletteLeading::icon);
  EXPECT_EQ(paletteLeading(Command{"/p/a.c", "a.c", {}, {}, {}}), PaletteLeading::fileIcon);
  EXPECT_EQ(paletteLeading(Command{"C:\\p\\a.c", "a.c", {}, {}, {}}), PaletteLeading::fileIcon);
  EXPECT_EQ(paletteLeading(Command{"none", "Open a folder", {}, {}, {}}), PaletteLeading::none);
}
