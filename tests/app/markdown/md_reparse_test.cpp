// Re-parsing after an edit: the blocks must be those of a whole parse of the new text, whatever
// the edit, while a keystroke in one block parses only around it.
#include <gtest/gtest.h>

#include <QFile>
#include <QRandomGenerator>
#include <optional>

#include "markdown/md_document.h"

namespace {

QString fixture() {
  QFile f(QStringLiteral(VELMORA_FIXTURES "/markdown/readme.md"));
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Pieces that start, end or join blocks, so random edits reach every line test.
const QStringList& pieces() {
  static const QStringList p{
      "\n",   "\n\n", "\r\n", "```",   "~~~",  "```js\n", "- ",     "* ",   "1. ", "- [ ] ", "> ",
      "| a | b |\n| - | -: |\n", "|",  "    ", "\t",      "# ",     "## x", "===", "---",   "***",
      "<div>", "text", " ",    "**b**", "`c`", "\n\n\n",  "  - y\n", "x\n    code\n", "\r",
  };
  return p;
}

// Inserts, removes or replaces, each about a third of the time. The offset may equal the length,
// so edits also happen at the very end, and the cut of 0 to 11 characters is clamped to what is
// left: at offset 3 of 5, a draw of 9 removes 2.
QString mutate(QString text, QRandomGenerator& rng) {
  const int kind = rng.bounded(3);
  const int at = text.isEmpty() ? 0 : rng.bounded(int(text.size()) + 1);
  const int cut = text.isEmpty() ? 0 : std::min(int(text.size()) - at, rng.bounded(12));
  const QString piece = pieces()[rng.bounded(int(pieces().size()))];
  if (kind == 0) return text.insert(at, piece);
  if (kind == 1) return text.remove(at, cut);
  return text.replace(at, cut, piece);
}

TEST(MdReparseTest, EqualsAWholeParseOverRandomEdits) {
  const QString base = fixture();
  ASSERT_FALSE(base.isEmpty());
  struct Row {
    const char* what;
    QString start;
    quint32 seed;
  };
  const Row rows[] = {
      {"the fixture README", base, 1},
      {"the README with CR LF line ends", QString(base).replace("\n", "\r\n"), 2},
      {"an empty text grown by edits", QString(), 3},
      {"lists, code and tables only",
       "- a\n  - b\n\n- c\n\n    code\n\n    more\n\n| x | y |\n| - | - |\n| 1 | 2 |\n\n```\nopen\n", 4},
  };
  for (const Row& r : rows) {
    // A fixed seed per row repeats the same edits on each run, so the step number in a failure
    // leads back to the same text.
    QRandomGenerator rng(r.seed);
    QString text = r.start;
    QList<MdBlock> blocks = parseMarkdown(text);
    for (int step = 0; step < 1500; ++step) {
      const QString next = mutate(text, rng);
      const MdReparse re = reparseMarkdown(text, blocks, next);
      const QList<MdBlock> whole = parseMarkdown(next);
      ASSERT_EQ(re.blocks, whole) << r.what << " at step " << step << " from:\n"
                                  << text.toStdString() << "\nto:\n"
                                  << next.toStdString();
      // Carry the re-parsed blocks on, so a wrong shift would pile up.
      text = next;
      blocks = re.blocks;
    }
  }
}

// Several edits in one loop turn reach the preview as one change, folded edit by edit; the
// folded stretch may be wider than what differs, never narrower.
TEST(MdReparseTest, FoldedEditsEqualAWholeParse) {
  const QString base = fixture();
  ASSERT_FALSE(base.isEmpty());
  struct Row {
    const char* what;
    QString start;
    quint32 seed;
  };
  const Row rows[] = {
      {"the fixture README", base, 11},
      {"the README with CR LF line ends", QString(base).replace("\n", "\r\n"), 12},
      {"an empty text grown by edits", QString(), 13},
  };
  for (const Row& r : rows) {
    QRandomGenerator rng(r.seed);
    QString text = r.start;
    QList<MdBlock> blocks = parseMarkdown(text);
    for (int step = 0; step < 600; ++step) {
      QString next = text;
      std::optional<MdTextChange> change;
      // At least one edit, so change holds a value when it is dereferenced below.
      const int edits = 1 + rng.bounded(5);
      for (int k = 0; k < edits; ++k) {
        const int at = next.isEmpty() ? 0 : rng.bounded(int(next.size()) + 1);
        const int cut = std::min(int(next.size()) - at, rng.bounded(12));
        const QString piece = rng.bounded(3) == 0 ? QString() : pieces()[rng.bounded(int(pieces().size()))];
        // Counted before the replace below, while the cut text is still there: "\n\n" put over
        // "a\nb" gives 2 - 1 = 1.
        const int lines = int(piece.count(u'\n') - QStringView(next).mid(at, cut).count(u'\n'));
        // Positions refer to the text as the previous edits left it. then() takes the length of
        // the new piece, whereas the third value of MdTextChange is the position where the piece
        // ends, at + piece.size().
        change = change ? change->then(at, at + cut, piece.size(), lines)
                        : MdTextChange{at, at + cut, at + piece.size(), lines};
        next.replace(at, cut, piece);
      }
      const QString before = text;
      // Besides the new text, the old blocks and the change are all the parser gets, so a stretch
      // folded too narrow shows up as a difference here. blocks is updated in place and carried
      // into the next step.
      const MdReparse re = reparseMarkdownInPlace(blocks, next, *change);
      ASSERT_EQ(blocks, parseMarkdown(next)) << r.what << " at step " << step << " from:\n"
                                             << before.toStdString() << "\nto:\n"
                                             << next.toStdString();
      // Widening the stretch adds the same lines to both sides, so the difference in lines has to
      // stay exact.
      EXPECT_EQ(change->lines, int(next.count(u'\n') - before.count(u'\n'))) << r.what;
      text = next;
    }
  }
}

TEST(MdReparseTest, DeepQuotesAndWholeTextChanges) {
  const QString deep = QString(10000, u'>') + " text\n\nafter\n";
  struct Row {
    const char* what;
    QString from, to;
  };
  // Offset 10000 is the space and 10001 the t, so the x lands inside the word and makes "txext".
  // Removing 5000 characters leaves 5000 levels.
  const Row rows[] = {
      {"a letter inside 10,000 nested quotes", deep, QString(deep).insert(10002, "x")},
      {"the nesting cut in half", deep, QString(deep).remove(5000, 5000)},
      {"everything removed", deep, QString()},
      {"from nothing", QString(), deep},
  };
  for (const Row& r : rows) {
    const MdReparse re = reparseMarkdown(r.from, parseMarkdown(r.from), r.to);
    EXPECT_EQ(re.blocks, parseMarkdown(r.to)) << r.what;
    // The outermost quote must still give its children after the re-parse; the row that empties
    // the text has no block to ask.
    if (!re.blocks.isEmpty() && re.blocks[0].kind == MdBlockKind::quote) EXPECT_FALSE(re.blocks[0].children().isEmpty());
  }
}

TEST(MdReparseTest, AKeystrokeParsesAroundItsBlockOnly) {
  QString text;
  // Each round gives a paragraph and a list, 4000 blocks in all, of which some 2000 come before
  // paragraph 1000. The check on head below asks for about half of those.
  for (int i = 0; i < 2000; ++i) text += QStringLiteral("Paragraph %1 with **some** words.\n\n- item\n- [ ] task\n\n").arg(i);
  const QList<MdBlock> blocks = parseMarkdown(text);
  const qsizetype mid = text.indexOf(QStringLiteral("Paragraph 1000 "));
  struct Row {
    const char* what;
    qsizetype at;
    QString typed;
    int most;  // blocks parsed at most
    bool toTheEnd;
  };
  // "Paragraph" has nine letters, so mid + 9 splits right behind the word. The fence has no
  // closing line and turns everything after it into code; no old block behind it can be kept, and
  // tailFrom is then the old block count.
  const Row rows[] = {
      {"a letter in a paragraph", mid + 3, "x", 4, false},
      {"a new line splitting it", mid + 9, "\n\n", 5, false},
      {"an opening fence swallows the rest", mid, "```\n", int(blocks.size()), true},
  };
  for (const Row& r : rows) {
    const QString next = QString(text).insert(r.at, r.typed);
    const MdReparse re = reparseMarkdown(text, blocks, next);
    EXPECT_EQ(re.blocks, parseMarkdown(next)) << r.what;
    EXPECT_LE(re.parsed, r.most) << r.what;
    EXPECT_EQ(re.tailFrom == blocks.size(), r.toTheEnd) << r.what;
    EXPECT_GT(re.head, 1000) << r.what;
  }
}

}  // namespace
