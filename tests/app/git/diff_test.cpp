/*
 * Tests the line diff in three ways: against sequences written out by hand, against the counts
 * that a real git program prints, and against a plain table walk that serves as a reference. The
 * results of diffLines are turned into short strings for comparison, and most are also read back
 * into both texts to prove that no line was lost or misnumbered. The random texts come from
 * generators with fixed seeds, so a failing pair comes up again on the next run. The tests that
 * compare with git write each pair of texts into a temporary folder and are skipped when no git
 * program is found.
 */
#include "git/diff.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "support/files.h"
#include "support/print.h"

namespace {

// An absent number becomes "_", so a line that exists on one side alone is told apart from a
// wrongly numbered one: "+ _ 1 a" has no old line.
QString number(const std::optional<int>& n) { return n ? QString::number(*n) : QStringLiteral("_"); }

// One line per diff line: "=", "+" or "-", the old and new numbers, the text.
QStringList shape(const QList<DiffLine>& lines) {
  QStringList out;
  for (const auto& l : lines) {
    const char* mark = l.op == DiffOp::same ? "=" : l.op == DiffOp::added ? "+" : "-";
    out << QStringLiteral("%1 %2 %3 %4")
               .arg(QString::fromLatin1(mark), number(l.oldLine), number(l.newLine), l.text);
  }
  return out;
}

// Splitting an empty string would give one empty line, so an empty text is made to have no lines.
// "a\n" still gives two, "a" and an empty last one, which is why expected results can end in a
// line without text.
QStringList linesOf(const QString& text) { return text.isEmpty() ? QStringList() : text.split('\n'); }

// Both texts read back from the result, each side numbered 1, 2, 3 ... in order.
void expectBothSidesKept(const QString& oldText, const QString& newText, const QList<DiffLine>& diff) {
  QStringList oldSide, newSide;
  for (const auto& l : diff) {
    // A line that is the same belongs to both sides and passes through both checks. After the
    // append, the size of the list is the 1-based number that the line must carry; an absent
    // number equals no size and fails as well.
    if (l.op != DiffOp::added) {
      oldSide << l.text;
      EXPECT_EQ(l.oldLine, oldSide.size()) << l.text.toStdString();
    } else {
      EXPECT_FALSE(l.oldLine.has_value());
    }
    if (l.op != DiffOp::removed) {
      newSide << l.text;
      EXPECT_EQ(l.newLine, newSide.size()) << l.text.toStdString();
    } else {
      EXPECT_FALSE(l.newLine.has_value());
    }
  }
  EXPECT_EQ(oldSide, linesOf(oldText));
  EXPECT_EQ(newSide, linesOf(newText));
}

TEST(DiffLines, SmallTextsGiveTheirExactSequence) {
  struct Row {
    const char* what;
    QString oldText;
    QString newText;
    QStringList expected;
  };
  // Where two results would be equally short, the rows fix which one is wanted. In "moved line",
  // either "x" or "a" could be kept; the expected result removes "x" first and keeps "a".
  const std::vector<Row> rows = {
      {"both empty", "", "", {}},
      {"from nothing", "", "a", {"+ _ 1 a"}},
      {"to nothing", "a", "", {"- 1 _ a"}},
      {"equal", "a\nb\n", "a\nb\n", {"= 1 1 a", "= 2 2 b", "= 3 3 "}},
      {"one line replaced", "a\nb\nc", "a\nx\nc", {"= 1 1 a", "- 2 _ b", "+ _ 2 x", "= 3 3 c"}},
      {"added before the final empty line", "a\n", "a\nb\n", {"= 1 1 a", "+ _ 2 b", "= 2 3 "}},
      {"final line feed dropped", "a\nb\n", "a\nb", {"= 1 1 a", "= 2 2 b", "- 3 _ "}},
      {"line endings differ",
       "a\r\nb\r\n",
       "a\nb\n",
       {"- 1 _ a\r", "- 2 _ b\r", "+ _ 1 a", "+ _ 2 b", "= 3 3 "}},
      {"moved line", "x\na", "a\nx", {"- 1 _ x", "= 2 1 a", "+ _ 2 x"}},
      {"case and space count", "a\n b", "A\nb", {"- 1 _ a", "- 2 _  b", "+ _ 1 A", "+ _ 2 b"}},
      // The suffix stops where the prefix ends, so the repeated line is kept once.
      {"suffix never overlaps prefix", "a\na", "a", {"= 1 1 a", "- 2 _ a"}},
      {"removed lines before added in every block",
       "a\nb\nc\nd\ne",
       "a\nB\nc\nD\ne",
       {"= 1 1 a", "- 2 _ b", "+ _ 2 B", "= 3 3 c", "- 4 _ d", "+ _ 4 D", "= 5 5 e"}},
      {"longest common run kept",
       "a\nb\nc\nd",
       "b\nc\nx\na",
       {"- 1 _ a", "= 2 1 b", "= 3 2 c", "- 4 _ d", "+ _ 3 x", "+ _ 4 a"}},
  };
  for (const auto& row : rows) {
    const auto diff = diffLines(row.oldText, row.newText);
    EXPECT_EQ(shape(diff), row.expected) << row.what;
    expectBothSidesKept(row.oldText, row.newText, diff);
  }
}

// The last line gets no line feed, so callers add their own separators: a count of 3 with prefix
// "o" gives "o0\no1\no2".
QString numbered(const char* prefix, int count) {
  QStringList lines;
  for (int k = 0; k < count; ++k) lines << QStringLiteral("%1%2").arg(prefix).arg(k);
  return lines.join('\n');
}

TEST(DiffLines, AMiddleBeyondTheTableIsMatchedOnItsUniqueLines) {
  // 2001 by 2000 lines, one cell too many for the table, with 1999 common lines:
  // a file edited at both ends keeps its middle.
  const QString oldText = "head\nA\n" + numbered("o", 2000) + "\ntail";
  const QString newText = "head\n" + numbered("o", 1999) + "\nB\ntail";
  const auto diff = diffLines(oldText, newText);
  QStringList changed;
  for (const auto& l : diff)
    if (l.op != DiffOp::same) changed << shape({l});
  EXPECT_EQ(changed, (QStringList{"- 2 _ A", "- 2002 _ o1999", "+ _ 2001 B"}));
  expectBothSidesKept(oldText, newText, diff);
  // The pair holds the added count first, then the removed one: "B" came in, "A" and "o1999" went.
  EXPECT_EQ(diffCounts(oldText + "\n", newText + "\n"), std::make_pair(1, 2));

  // Every other line changed in 100,000: each change its own block, as git shows it.
  QStringList before, after;
  // Even lines change and odd lines stay. That makes 50,000 lines kept and 50,000 replaced, each
  // of those a removed and an added line: 50,000 + 2 * 50,000 = 150,000 entries.
  for (int k = 0; k < 100000; ++k) {
    before << QStringLiteral("line %1").arg(k);
    after << (k % 2 ? before.last() : QStringLiteral("changed %1").arg(k));
  }
  const auto alternate = diffLines(before.join('\n'), after.join('\n'));
  ASSERT_EQ(alternate.size(), 150000);
  EXPECT_EQ(shape(alternate.mid(0, 4)), (QStringList{"- 1 _ line 0", "+ _ 1 changed 0", "= 2 2 line 1",
                                                     "- 3 _ line 2"}));
  expectBothSidesKept(before.join('\n'), after.join('\n'), alternate);

  // Lines that all repeat anchor nothing: that middle is replaced whole.
  const QString repeats = QStringLiteral("x\ny\n").repeated(1500);
  // Dropping the first "x\n" and adding one at the end shifts the pattern by a line, so the new
  // middle starts with "y". Each text has 3002 lines: 3000 repeating ones and two ends, which
  // differ so that no common prefix or suffix can be cut off.
  const auto whole = diffLines("A\n" + repeats + "C", "B\n" + repeats.mid(2) + "x\nD");
  ASSERT_EQ(whole.size(), 3002 + 3002);
  for (int k = 0; k < 3002; ++k) ASSERT_EQ(whole[k].op, DiffOp::removed) << k;
  for (int k = 3002; k < 6004; ++k) ASSERT_EQ(whole[k].op, DiffOp::added) << k;

  // 2000 by 2000 fits the table: the 1998 common lines inside are found.
  QStringList middle = numbered("o", 2000).split('\n');
  // Changing the first and last of the 2000 lines stops the common prefix at "head" and the common
  // suffix at "tail". The middle thus stays at exactly 2000 by 2000 instead of shrinking.
  middle.first() = "first";
  middle.last() = "last";
  const auto fits =
      diffLines("head\n" + numbered("o", 2000) + "\ntail", "head\n" + middle.join('\n') + "\ntail");
  qsizetype same = 0;
  for (const auto& l : fits) same += l.op == DiffOp::same;
  EXPECT_EQ(same, 2 + 1998);
}

struct GitCounts {
  int added = -1;
  int removed = -1;
};

// The added and removed line counts git reports for two files.
GitCounts gitCounts(const QString& git, const QDir& dir, const QString& oldText, const QString& newText) {
  EXPECT_TRUE(testing_support::writeFile(dir.filePath("old"), oldText.toUtf8()));
  EXPECT_TRUE(testing_support::writeFile(dir.filePath("new"), newText.toUtf8()));
  QProcess proc;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Without the system and user configuration, a setting of the machine, such as another diff
  // algorithm, can't change the counts.
  env.insert("GIT_CONFIG_NOSYSTEM", "1");
  env.insert("GIT_CONFIG_GLOBAL", "/dev/null");
  proc.setProcessEnvironment(env);
  proc.setWorkingDirectory(dir.path());
  // With --no-index git compares two plain files, so the folder need not be a repository. It then
  // exits with 1 when they differ, so the exit code is no sign of failure here. The --numstat line
  // reads added, tab, removed, tab, name.
  proc.start(git, {"diff", "--no-index", "--numstat", "--", "old", "new"});
  EXPECT_TRUE(proc.waitForFinished(60000));
  const QStringList fields = QString::fromUtf8(proc.readAllStandardOutput()).split('\t');
  GitCounts counts;
  // Equal files print nothing, and splitting an empty string gives a single field, which leads to
  // the other branch.
  if (fields.size() >= 2) {
    counts.added = fields[0].toInt();
    counts.removed = fields[1].toInt();
  } else {
    counts.added = counts.removed = 0;  // no output: no difference
  }
  return counts;
}

// Counts the entries of diffLines itself, not the result of diffCounts, so the empty last line of
// a text counts as a line here.
GitCounts ourCounts(const QString& oldText, const QString& newText) {
  GitCounts counts{0, 0};
  for (const auto& l : diffLines(oldText, newText)) {
    counts.added += l.op == DiffOp::added;
    counts.removed += l.op == DiffOp::removed;
  }
  return counts;
}

// Texts that are not empty and end in a line feed split as git splits them, plus one empty
// last line that both sides share, so the counts must agree with git's
// shortest edit.
TEST(DiffLines, CountsAgreeWithGit) {
  const QString git = QStandardPaths::findExecutable("git");
  if (git.isEmpty()) GTEST_SKIP() << "no git program";
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QDir dir(tmp.path());

  struct Row {
    const char* what;
    QString oldText;
    QString newText;
  };
  std::vector<Row> rows = {
      {"identical", "a\nb\n", "a\nb\n"},
      {"append", "a\n", "a\nb\nc\n"},
      {"prepend", "c\n", "a\nb\nc\n"},
      {"swap", "a\nb\n", "b\na\n"},
      {"interleaved", "a\nb\nc\nd\ne\nf\n", "b\na\nd\nc\nf\ne\n"},
      {"repeated lines", "x\nx\ny\nx\n", "x\ny\nx\nx\ny\n"},
      {"blank lines", "\n\na\n\n", "a\n\n\n\nb\n"},
      {"all replaced", "a\nb\nc\n", "d\ne\n"},
      {"carriage returns", "a\r\nb\r\nc\n", "a\nb\r\nc\r\n"},
      {"non-ASCII", "é\nñ\n漢\n", "ñ\n漢\né\n"},
  };
  // Short texts over three lines, so matches and ties are dense.
  QRandomGenerator rng(20261219);
  // Gives 1 to 8 lines of "a", "b" or "c", each with its line feed. The text is therefore never
  // empty and always ends in a feed, as the comparison with git needs.
  auto randomText = [&rng] {
    QString text;
    const int count = 1 + rng.bounded(8);
    for (int k = 0; k < count; ++k) text += QChar(u'a' + rng.bounded(3)) + QStringLiteral("\n");
    return text;
  };
  // The values in braces are evaluated from left to right, so the seed gives the same old and new
  // text with any compiler.
  for (int k = 0; k < 60; ++k) rows.push_back({"random", randomText(), randomText()});

  for (const auto& row : rows) {
    const GitCounts theirs = gitCounts(git, dir, row.oldText, row.newText);
    const GitCounts ours = ourCounts(row.oldText, row.newText);
    // Totals are compared, not sequences. When several edits are equally short, git may keep
    // another line than diffLines does, but the counts stay the same: a swap of "a" and "b" is one
    // added and one removed line either way.
    EXPECT_EQ(ours.added, theirs.added)
        << row.what << ": " << row.oldText.toStdString() << " | " << row.newText.toStdString();
    EXPECT_EQ(ours.removed, theirs.removed)
        << row.what << ": " << row.oldText.toStdString() << " | " << row.newText.toStdString();
    expectBothSidesKept(row.oldText, row.newText, diffLines(row.oldText, row.newText));
  }
}

// Whatever the texts' last line feeds: each count is the one git gives.
TEST(DiffCounts, AgreeWithGit) {
  const QString git = QStandardPaths::findExecutable("git");
  if (git.isEmpty()) GTEST_SKIP() << "no git program";
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QDir dir(tmp.path());
  // These rows need diffCounts, because the entries of diffLines would count differently. From
  // "a\nb\n" to "a\nb", diffLines just removes the empty third line, while git sees the last line
  // replaced: one added, one removed.
  struct Row {
    const char* what;
    QString oldText;
    QString newText;
  };
  std::vector<Row> rows = {
      {"a new file of one line", "", "x\n"},
      {"a new file without its last line feed", "", "x\ny"},
      {"a deleted file", "a\nb\n", ""},
      {"a line feed added at the end", "a\nb\nc", "a\nX\nY\nc\nd\n"},
      {"the last line feed dropped", "a\nb\n", "a\nb"},
      {"a line added after a last line without a feed", "a\nb", "a\nb\nc"},
      {"an empty line added", "a\n", "a\n\n"},
      {"carriage returns", "a\r\nb\r\n", "a\r\nb\n"},
      {"nothing changed", "a\nb", "a\nb"},
  };
  QRandomGenerator rng(20261227);
  auto randomText = [&rng] {
    QString text;
    // No lines at all is possible here, and about half of the texts end in a line without a feed,
    // so empty texts and all mixtures of endings can come up.
    const int count = rng.bounded(7);
    for (int k = 0; k < count; ++k) text += QChar(u'a' + rng.bounded(3)) + QStringLiteral("\n");
    if (rng.bounded(2)) text += QChar(u'a' + rng.bounded(3));
    return text;
  };
  for (int k = 0; k < 40; ++k) rows.push_back({"random", randomText(), randomText()});
  for (const auto& row : rows) {
    const GitCounts theirs = gitCounts(git, dir, row.oldText, row.newText);
    const auto [added, removed] = diffCounts(row.oldText, row.newText);
    EXPECT_EQ(added, theirs.added) << row.what << ": " << row.oldText.toStdString() << " | "
                                   << row.newText.toStdString();
    EXPECT_EQ(removed, theirs.removed) << row.what << ": " << row.oldText.toStdString() << " | "
                                       << row.newText.toStdString();
  }
}

}  // namespace

namespace {

// The table walk written out plainly over a full table of lengths.
QList<DiffLine> plainDiff(const QString& oldText, const QString& newText) {
  const QStringList a = linesOf(oldText), b = linesOf(newText);
  qsizetype p = 0;
  while (p < a.size() && p < b.size() && a[p] == b[p]) ++p;
  // oe and ne are the ends, exclusive, of the two middles. Neither may go below p: with "a\na" and
  // "a" the prefix takes one line, ne equals p, and the second "a" is left over as removed.
  qsizetype oe = a.size(), ne = b.size();
  while (oe > p && ne > p && a[oe - 1] == b[ne - 1]) --oe, --ne;
  const qsizetype m = oe - p, n = ne - p;
  QList<DiffLine> out;
  for (qsizetype k = 0; k < p; ++k) out.append({DiffOp::same, a[k], int(k + 1), int(k + 1)});
  // L[i][j] is the length of the longest common subsequence of the middles from i and j on. The
  // extra row and column stay 0 for a side that is used up, and filling from the end means that
  // the cells needed are ready.
  std::vector<std::vector<int>> L(size_t(m + 1), std::vector<int>(size_t(n + 1), 0));
  for (qsizetype i = m - 1; i >= 0; --i)
    for (qsizetype j = n - 1; j >= 0; --j)
      L[i][j] = a[p + i] == b[p + j] ? L[i + 1][j + 1] + 1 : std::max(L[i + 1][j], L[i][j + 1]);
  qsizetype i = 0, j = 0;
  // On a tie the strict comparison below picks removal, which puts removed lines before added
  // ones. For "x\na" and "a\nx", L[1][0] and L[0][1] are both 1, so "x" is removed first. The
  // tests of i and j against the ends come first and keep the reads inside the table.
  while (i < m || j < n) {
    if (i < m && j < n && a[p + i] == b[p + j]) {
      out.append({DiffOp::same, a[p + i], int(p + i + 1), int(p + j + 1)});
      ++i, ++j;
    } else if (i == m || (j < n && L[i + 1][j] < L[i][j + 1])) {
      out.append({DiffOp::added, b[p + j], std::nullopt, int(p + j + 1)});
      ++j;
    } else {
      out.append({DiffOp::removed, a[p + i], int(p + i + 1), std::nullopt});
      ++i;
    }
  }
  // The suffix is equally long on both sides, so one k serves both, each with its own offset.
  for (qsizetype k = 0; k < a.size() - oe; ++k)
    out.append({DiffOp::same, a[oe + k], int(oe + k + 1), int(ne + k + 1)});
  return out;
}

// The lengths are kept as bit rows of 64 columns a word: texts around and
// across word boundaries, with few distinct lines so ties are everywhere.
TEST(DiffLines, SameSequenceAsThePlainTableWalk) {
  QRandomGenerator rng(7);
  for (int round = 0; round < 300; ++round) {
    const int alphabet = 2 + rng.bounded(5);
    auto text = [&] {
      QStringList lines;
      // The first 200 rounds have at most 19 lines and stay within one word of 64 columns; the
      // last 100 go up to 199 lines and can span several words.
      const int count = rng.bounded(round < 200 ? 20 : 200);
      for (int k = 0; k < count; ++k) lines << QString(QChar(u'a' + rng.bounded(alphabet)));
      return lines.join('\n');
    };
    const QString a = text(), b = text();
    // Operations, numbers and texts must all match, so diffLines has to settle ties as the plain
    // walk does. A result that is as short but different fails.
    ASSERT_EQ(shape(diffLines(a, b)), shape(plainDiff(a, b))) << a.toStdString() << " | " << b.toStdString();
  }
}

}  // namespace
