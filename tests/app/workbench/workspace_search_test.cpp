/*
 * Tests text search at two levels: LineMatcher, which finds hits in one text, and the window's
 * search, which walks the open workspace and gathers hits into app state. A hit has a path, a line
 * and a column counted from 1, and the trimmed line as text. The window tests open a workspace
 * first, run a search and then read searchHits, searching and searchStopped. Each new search
 * replaces the hits of the last, even while that one is still running.
 */
#include "workbench/workspace_search.h"

#include <gtest/gtest.h>

#include "support/event_loop.h"
#include "workbench_fixture.h"
#include "workspace_fixture.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

// A pattern that doesn't compile gives no hits here, the same as one that matches nothing, so
// invalid patterns need a check of their own.
QList<SearchHit> hitsOf(const QString& query, bool caseSensitive, bool regex, const QString& text) {
  QList<SearchHit> out;
  const auto matcher = LineMatcher::compile(query, caseSensitive, regex);
  if (matcher) matcher->collect("f", text, out);
  return out;
}

// Each line matched as a subject of its own: what a hit means.
QList<SearchHit> lineByLine(const QString& query, bool caseSensitive, const QString& text) {
  // Serves as the reference for the matcher: slow but simple. Splitting at "\n" leaves a "\r" at
  // the end of some lines, so patterns such as "\\r$" can match it. The column is counted before
  // trimming.
  QRegularExpression re(
      query, caseSensitive ? QRegularExpression::NoPatternOption : QRegularExpression::CaseInsensitiveOption);
  QList<SearchHit> out;
  const QStringList lines = text.split(u'\n');
  for (int i = 0; i < lines.size(); ++i) {
    const auto m = re.match(lines[i]);
    if (m.hasMatch()) out.append({"f", i + 1, int(m.capturedStart()) + 1, lines[i].trimmed()});
  }
  return out;
}

QString describe(const QList<SearchHit>& hits) {
  QString out;
  for (const auto& h : hits) out += QStringLiteral("%1:%2 %3 | ").arg(h.line).arg(h.column).arg(h.text);
  return out;
}

TEST(LineMatcher, FindsTheFirstMatchOfEachLine) {
  struct Row {
    const char* query;
    bool caseSensitive, regex;
    QString text;
    QList<SearchHit> hits;
  };
  // Columns refer to the untrimmed line: in "  int b;" the b is at 7 although the hit shows "int
  // b;". Long lines are cut to 300 characters, with an ellipsis at each cut end: 40 before the
  // match, 6 for needle and 254 after, or 6 and 294 when the match begins the trimmed line.
  const Row rows[] = {
      {"a.c", true, false, "abc\na.c\n", {{"f", 2, 1, "a.c"}}},  // a literal dot is a dot
      {"a.c", true, true, "abc\na.c\n", {{"f", 1, 1, "abc"}, {"f", 2, 1, "a.c"}}},
      {"TODO", false, false, "  // todo: x\nnothing", {{"f", 1, 6, "// todo: x"}}},
      {"TODO", true, false, "  // todo: x", {}},
      {"ab", true, false, "xx ab ab ab", {{"f", 1, 4, "xx ab ab ab"}}},  // one hit per line
      {"end", true, false, "the end\r\nend\r\n", {{"f", 1, 5, "the end"}, {"f", 2, 1, "end"}}},
      {"^int", true, true, "int a;\n  int b;\nint c;", {{"f", 1, 1, "int a;"}, {"f", 3, 1, "int c;"}}},
      {"b;$", true, true, "int a;\n  int b;\nint c;", {{"f", 2, 7, "int b;"}}},
      {"(", true, false, "f(x)\n", {{"f", 1, 2, "f(x)"}}},
      // A long line shows the part around its match.
      {"needle", true, false, QString(50000, u'x') + "needle" + QString(50000, u'y'),
       {{"f", 1, 50001, "…" + QString(40, u'x') + "needle" + QString(254, u'y') + "…"}}},
      {"needle", true, false, " needle" + QString(400, u'y'),
       {{"f", 1, 2, "needle" + QString(294, u'y') + "…"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.query);
    const auto got = hitsOf(row.query, row.caseSensitive, row.regex, row.text);
    EXPECT_EQ(got, row.hits) << describe(got).toStdString();
  }
  // As a regular expression a lone parenthesis is an error, though the same query taken literally
  // finds "f(x)" in the rows above.
  EXPECT_FALSE(LineMatcher::compile("(", true, true));
}

// The whole text is scanned at once to find the lines worth matching; for
// every pattern the hits must be those of matching each line alone.
TEST(LineMatcher, ScanningTheWholeTextFindsWhatEachLineAloneWould) {
  // The text mixes an empty line, trailing blanks, both kinds of line ending and a last line
  // without one, the places where scanning everything at once may differ from matching line by
  // line.
  const QString text = QStringLiteral(
      "alpha beta\n"
      "a\n"
      "\n"
      "b after a\n"
      "trailing a   \n"
      "x\n"
      "word wordy\n"
      "line\r\n"
      "ends with a\r\n"
      "\tindented b\n"
      "last x");
  // Many of these depend on where the subject begins or ends, or can run across a newline. "a\\nb"
  // must find nothing, as no single line contains "\n", and "a\\s+b" must not join an a to a b on
  // a later line.
  const char* patterns[] = {
      "a",       "\\s",   "a\\s*$",       "x\\z", "(?!b)a", "^$",   "\\bword\\b", "[^a]b",    "a\\nb",
      ".*",      "a|^b",  "\\Aline",      "e$",   "\\r$",   "^\\s", "a\\s+b",     "x(?=\\n)", "(?<=\\n)b",
      "a\\s*+$", "\\Gal", "[\\s\\S]{3}b", "\\R",  "$",      "^",    "(*CR)a$",    "a\\K b",   "^\\w+$",
  };
  for (const char* p : patterns) {
    for (const bool caseSensitive : {true, false}) {
      SCOPED_TRACE(p);
      const auto expected = lineByLine(p, caseSensitive, text);
      const auto got = hitsOf(p, caseSensitive, true, text);
      EXPECT_EQ(got, expected) << describe(got).toStdString() << "\nwanted "
                               << describe(expected).toStdString();
    }
  }
}

QStringList hitPaths(const QList<SearchHit>& hits) {
  QStringList out;
  for (const auto& h : hits) out.append(h.path);
  return out;
}

struct Window {
  Workbench w;
  AppState& app = *w.app;
  QStringList notices;
  Window() {
    // The lambda keeps this, so a Window may not be copied or moved after construction.
    QObject::connect(&app, &AppState::noticePosted, [this](const Notice& n) { notices << n.text(); });
  }
};

TEST(WorkspaceSearch, SearchesTheProjectsTextFilesInWalkOrder) {
  const QList<QPair<QString, QByteArray>> files{
      {"src/a.c", "int needle;\n"},      {"src/lib/b.c", "// needle\n"},
      {".cache/c.c", "needle\n"},                                                    // hidden folder
      {"node_modules/d.js", "needle\n"},                                             // dependencies
      {"build/e.c", "needle\n"},                                                     // build output
      {"top.txt", "Needle\n"},           {"blob.bin", QByteArray("needle\0\1", 8)},  // binary
  };
  Folder folder;
  QList<QPair<QString, QString>> scratchFiles;
  for (const auto& [path, bytes] : files) {
    folder.write(path, bytes);
    // Scratch files are given as text, so the binary one goes to the real folder only.
    if (!bytes.contains('\0')) scratchFiles.append({"/" + path, QString::fromUtf8(bytes)});
  }
  // Both kinds of workspace must give the same hits in the same order. Scratch paths start at "/",
  // so an empty root makes the expected paths fit.
  const std::pair<std::shared_ptr<WorkspaceFs>, QString> workspaces[] = {
      {folder.fs(), folder.root}, {scratchWith("s", scratchFiles), ""}};
  for (const auto& [fs, root] : workspaces) {
    SCOPED_TRACE(fs->isScratch() ? "scratch" : "folder");
    Window win;
    run(win.app.openWorkspace(fs));
    run(win.app.searchWorkspace("needle", false, false));
    EXPECT_FALSE(win.app.searching);
    EXPECT_EQ(hitPaths(win.app.searchHits),
              (QStringList{root + "/src/lib/b.c", root + "/src/a.c", root + "/top.txt"}));
    run(win.app.searchWorkspace("needle", true, false));
    // Matching case drops top.txt, which has "Needle" with a capital.
    EXPECT_EQ(win.app.searchHits.size(), 2);
  }
}

TEST(WorkspaceSearch, EveryFileIsSearchedHoweverManyThereAre) {
  // A word only in the last file of the walk, past the first few thousand.
  QList<QPair<QString, QString>> files;
  // The number is padded to four digits, so the order by name is the order by number and f3199.txt
  // is really the last file.
  for (int i = 0; i < 3200; ++i) files.append({QStringLiteral("/f%1.txt").arg(i, 4, 10, QChar('0')), "hay\n"});
  files.last().second = "hay\nneedle\n";
  Window win;
  run(win.app.openWorkspace(scratchWith("many", files)));
  run(win.app.searchWorkspace("needle", true, false));
  EXPECT_EQ(win.app.searchHits, (QList<SearchHit>{{"/f3199.txt", 2, 1, "needle"}}));
}

TEST(WorkspaceSearch, AFileOfAnySizeIsSearchedWithItsLineNumbers) {
  // Past what a tab opens, read in pieces: hits at the start, across the first
  // piece's end, inside a line longer than a piece, and on the last line.
  QByteArray bytes;
  QList<int> lines;
  int line = 0;
  // Appends a line and notes its number if it holds the word, so the expected lines come from the
  // data and aren't counted by hand.
  const auto add = [&](const QByteArray& text) {
    bytes += text + '\n';
    ++line;
    if (text.contains("needle")) lines << line;
  };
  add("needle first");
  while (bytes.size() < 1024 * 1024 - 3) add("hay");
  // The first line takes 13 bytes and each filler 4, so the loop above stops at exactly 1048573
  // bytes. The n of needle then falls on offset 1048575 and the rest from 1048576 on, which splits
  // the word at the 1 MiB mark.
  add("a needle across the first piece's end");
  add(QByteArray(3 * 1024 * 1024, 'x') + "needle");
  while (bytes.size() < 9 * 1024 * 1024) add("hay hay hay hay");
  add("needle last");
  Folder folder;
  folder.write("big.log", bytes);
  // Equally large, but it starts with null bytes. The word at its end must not be found, which the
  // path check on each hit confirms.
  folder.write("blob.bin", QByteArray(9 * 1024 * 1024, '\0') + "needle\n");
  Window win;
  run(win.app.openWorkspace(folder.fs()));
  run(win.app.searchWorkspace("needle", true, false));
  QList<int> got;
  for (const SearchHit& hit : win.app.searchHits) {
    EXPECT_EQ(hit.path, folder.path("big.log"));
    got << hit.line;
  }
  EXPECT_EQ(got, lines);
  ASSERT_EQ(win.app.searchHits.size(), 4);
  // The 3 MiB of x before the word put it at that offset plus one, so the column has to count
  // across pieces.
  EXPECT_EQ(win.app.searchHits[2].column, 3 * 1024 * 1024 + 1);
  EXPECT_FALSE(win.app.searchStopped);
}

TEST(WorkspaceSearch, HitsStopAtTheirLimitAndSaySo) {
  // More matching lines than the limit allows, so the search has to stop inside this file.
  QByteArray many;
  for (int i = 0; i < 100000; ++i) many += "needle\n";
  Folder folder;
  folder.write("a.txt", many);
  folder.write("b.txt", "needle\n");
  Window win;
  run(win.app.openWorkspace(folder.fs()));
  run(win.app.searchWorkspace("needle", true, false));
  EXPECT_EQ(win.app.searchHits.size(), AppState::kSearchHitLimit);
  EXPECT_TRUE(win.app.searchStopped);
  // With one hit on each line, the last hit's line number equals the number of hits. That shows
  // they all came from a.txt and b.txt added none.
  EXPECT_EQ(win.app.searchHits.last().line, AppState::kSearchHitLimit);
  run(win.app.searchWorkspace("needle", true, false));
  EXPECT_TRUE(win.app.searchStopped);
  // With a.txt cut to one line there are two hits in total, and the flag left by the search before
  // has to be cleared.
  folder.write("a.txt", "needle\n");
  run(win.app.searchWorkspace("needle", true, false));
  EXPECT_EQ(win.app.searchHits.size(), 2);
  EXPECT_FALSE(win.app.searchStopped);
}

TEST(WorkspaceSearch, AnOpenFileIsSearchedInItsEditedText) {
  Folder folder;
  folder.write("a.c", "old line\nnothing\n");
  Window win;
  run(win.app.openWorkspace(folder.fs()));
  run(win.app.openFile(folder.path("a.c")));
  FileTab* tab = win.app.activeFile();
  // Offset 9 is the start of the second line, after the 8 characters of "old line" and the
  // newline. The line becomes "  fresh edit  nothing", hence column 3 and a text without the
  // leading blanks.
  tab->controller->replace(9, 9, "  fresh edit  ", EditKind::Typing);
  run(win.app.searchWorkspace("fresh", true, false));
  ASSERT_EQ(win.app.searchHits.size(), 1);
  EXPECT_EQ(win.app.searchHits[0], (SearchHit{folder.path("a.c"), 2, 3, "fresh edit  nothing"}));
  run(win.app.searchWorkspace("old", true, false));
  // One hit, not two: the open file isn't searched a second time on disk.
  EXPECT_EQ(win.app.searchHits.size(), 1);
}

TEST(WorkspaceSearch, AnInvalidPatternOrAnEmptyQuery) {
  Folder folder;
  folder.write("a.c", "x\n");
  Window win;
  run(win.app.openWorkspace(folder.fs()));
  run(win.app.searchWorkspace("x", true, false));
  // Makes sure there is a hit to lose; otherwise the empty list after the bad pattern would prove
  // nothing.
  ASSERT_EQ(win.app.searchHits.size(), 1);
  run(win.app.searchWorkspace("(x", true, true));
  EXPECT_TRUE(win.app.searchHits.isEmpty());
  EXPECT_FALSE(win.app.searching);
  ASSERT_TRUE(waitUntil([&] { return !win.notices.isEmpty(); }));
  EXPECT_EQ(win.notices.first(), "That isn't a valid regular expression.");
  // Fills the list again, so that the empty query has something to clear.
  run(win.app.searchWorkspace("x", true, false));
  run(win.app.searchWorkspace("", true, false));
  EXPECT_TRUE(win.app.searchHits.isEmpty());
  EXPECT_FALSE(win.app.searching);
}

// Forty files that each take a millisecond to read: long enough for the
// search to hand the loop back, show hits on the way and be overtaken.
struct SlowTree {
  Folder folder;
  std::shared_ptr<SlowFs> fs;
  SlowTree() {
    for (int i = 0; i < 40; ++i)
      folder.write(QStringLiteral("f%1.txt").arg(i, 2, 10, QChar('0')), "old\nnew\n");
    fs = std::make_shared<SlowFs>(folder.fs(), SlowFs::Delay::millisecond);
  }
};

TEST(WorkspaceSearch, HitsShowWhileTheSearchRuns) {
  SlowTree tree;
  Window win;
  run(win.app.openWorkspace(tree.fs));
  bool seenEarly = false;
  QObject::connect(&win.app, &AppState::changed, [&] {
    // Both conditions are needed: hits seen once searching is false would only be the final
    // result.
    if (win.app.searching && !win.app.searchHits.isEmpty()) seenEarly = true;
  });
  run(win.app.searchWorkspace("old", true, false));
  EXPECT_TRUE(seenEarly);
  EXPECT_EQ(win.app.searchHits.size(), 40);
}

TEST(WorkspaceSearch, ANewerSearchStopsAnOlderOne) {
  SlowTree tree;
  Window win;
  run(win.app.openWorkspace(tree.fs));
  auto older = std::make_shared<testing_support::Outcome>();
  auto tracked = testing_support::track(win.app.searchWorkspace("old", true, false), older);
  // Waits until the older search has shown hits, so the newer one has to discard them and not
  // merely start first.
  ASSERT_TRUE(waitUntil([&] { return !win.app.searchHits.isEmpty(); }));
  run(win.app.searchWorkspace("new", true, false));
  ASSERT_TRUE(waitUntil([&] { return older->done; }));
  EXPECT_FALSE(win.app.searching);
  ASSERT_EQ(win.app.searchHits.size(), 40);
  // Each file contains both words, so either search alone would give 40 hits. Only the text shows
  // that none of the older ones were left or came in late.
  for (const auto& hit : win.app.searchHits) EXPECT_EQ(hit.text, "new");
}

}  // namespace
