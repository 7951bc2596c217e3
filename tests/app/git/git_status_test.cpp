/*
 * Feeds literal git porcelain text to two parsers and checks the branch data and change list they
 * return. parsePorcelain gets lines, where a path may be quoted and a rename reads old -> new;
 * parsePorcelainZ gets NUL-separated records, where paths stand raw and the new name comes first.
 * shape() flattens a change list into strings, so one comparison covers path, kind, staged flag
 * and order.
 */
#include <gtest/gtest.h>

#include "git/git.h"
#include "support/print.h"

namespace {

// "path kind s|u" per change, in order.
QStringList shape(const GitStatus& status) {
  // Indexed by the numeric value of the change kind, so the names must stay in the order of that
  // enum.
  static const char* kinds[] = {"modified", "added", "deleted", "untracked", "renamed", "conflicted"};
  QStringList out;
  for (const auto& c : status.changes)
    out << QStringLiteral("%1 %2 %3").arg(c.path, QLatin1String(kinds[int(c.kind)]), c.staged ? "s" : "u");
  return out;
}

// A header without counts gives zero for both, and a gone upstream keeps its name. Of two headers
// the later wins, so old gives way to new; empty text falls back to HEAD.
TEST(ParsePorcelain, BranchLines) {
  struct Row {
    QString text;
    QString branch;
    std::optional<QString> upstream;
    int ahead;
    int behind;
  };
  const std::vector<Row> rows = {
      {"", "HEAD", std::nullopt, 0, 0},
      {"## main...origin/main [ahead 2, behind 1]\n", "main", "origin/main", 2, 1},
      {"## main...origin/main [behind 7]", "main", "origin/main", 0, 7},
      {"## main...origin/main [gone]\n", "main", "origin/main", 0, 0},
      {"## No commits yet on main\n", "main", std::nullopt, 0, 0},
      {"## HEAD (no branch)\n", "HEAD (no branch)", std::nullopt, 0, 0},
      {"## old\n## new...up/new\n", "new", "up/new", 0, 0},
  };
  for (const auto& row : rows) {
    const GitStatus s = parsePorcelain(row.text);
    EXPECT_EQ(s.branch, row.branch) << row.text.toStdString();
    EXPECT_EQ(s.upstream, row.upstream) << row.text.toStdString();
    EXPECT_EQ(s.ahead, row.ahead) << row.text.toStdString();
    EXPECT_EQ(s.behind, row.behind) << row.text.toStdString();
  }
}

TEST(ParsePorcelain, ChangeLines) {
  struct Row {
    const char* what;
    QString text;
    QStringList expected;
  };
  const std::vector<Row> rows = {
      {"both columns", "MM a.txt", {"a.txt modified s", "a.txt modified u"}},
      {"rename", "R  old.txt -> new.txt", {"new.txt renamed s"}},
      {"rename changed again", "RM old.txt -> new.txt", {"new.txt renamed s", "new.txt modified u"}},
      {"copy", "C  a -> b", {"b renamed s"}},
      {"added then deleted", "AD x", {"x added s", "x deleted u"}},
      {"intent to add", " A x", {"x added u"}},
      {"conflicts",
       "UU f\nAA g\nDD h\nAU i\nUD j",
       {"f conflicted u", "g conflicted u", "h conflicted u", "i conflicted u", "j conflicted u"}},
      {"untracked", "?? new file.txt", {"new file.txt untracked u"}},
      {"quoted", "?? \"with space\"", {"with space untracked u"}},
      {"escapes decoded", R"(?? "q\"uote\\back\ttab\nline")", {"q\"uote\\back\ttab\nline untracked u"}},
      {"octal bytes decoded", R"(?? "\303\251t\303\251")", {QString::fromUtf8("été untracked u")}},
      // Only a rename line has two names.
      {"arrow in a plain name", "?? a -> b", {"a -> b untracked u"}},
      {"quoted rename", R"(R  "a b" -> "c\"d")", {"c\"d renamed s"}},
      {"short lines", "M\nMM\n?? \n", {}},
      {"line ends", "M  a\r\n M b\r?? c", {"a modified s", "b modified u", "c untracked u"}},
  };
  for (const auto& row : rows) EXPECT_EQ(shape(parsePorcelain(row.text)), row.expected) << row.what;
}

TEST(ParsePorcelain, NulRecords) {
  // The length is spelled out because a plain C string would end at the first NUL. 70 includes the
  // final separator and must follow any edit of the literal.
  const QByteArray out =
      QByteArray("## main...origin/main [ahead 1]\0R  new name\0old name\0?? a -> b\0 M q\"\n\0", 70);
  const GitStatus s = parsePorcelainZ(out);
  EXPECT_EQ(s.branch, "main");
  EXPECT_EQ(s.ahead, 1);
  EXPECT_EQ(shape(s), (QStringList{"new name renamed s", "a -> b untracked u", "q\"\n modified u"}));
}

// The text parses to a staged, a unstaged, b staged and c unstaged, so a shows up in both lists.
TEST(GitStatusTest, StagedAndUnstagedKeepOrder) {
  const GitStatus s = parsePorcelain("MM a\nA  b\n M c\n");
  QStringList staged, unstaged;
  for (const auto& c : s.staged()) staged << c.path;
  for (const auto& c : s.unstaged()) unstaged << c.path;
  EXPECT_EQ(staged, (QStringList{"a", "b"}));
  EXPECT_EQ(unstaged, (QStringList{"a", "c"}));
}

}  // namespace
