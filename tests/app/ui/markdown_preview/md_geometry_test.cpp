// Line anchors, their interpolation and the mapping of a rendered character to the source.
#include <gtest/gtest.h>

#include "ui/markdown_preview/md_geometry.h"
#include "ui/markdown_preview/split_panes.h"

namespace {

// Checks the arithmetic behind scrolling and tapping, with no window involved. Block boxes become
// anchors, pairs of a line and a y, and mdLerp reads such a list in either direction. Two more
// functions carry a position in rendered text back to the source, and firstSize divides the space
// between two panes. The cases stand in tables whose first field is printed on failure.
TEST(MdAnchors, StartAtZeroSkipBlocksAboveTheLastAndEndAtTheLineCount) {
  struct Row {
    const char* what;
    QList<MdBlockBox> boxes;
    int lines;
    double height;
    QList<MdAnchor> want;
  };
  // A box is first line, end line, top and height. {0, 3, 28, 60} gives {0, 28} and {3, 88}, as 28
  // + 60 = 88. A closing anchor at the full height is added if the last one is short of the line
  // count, as with {5, 120}.
  const Row rows[] = {
      {"one paragraph on lines 0..2", {{0, 3, 28, 60}}, 3, 100, {{0, 0}, {0, 28}, {3, 88}}},
      {"trailing blank lines reach the column's bottom", {{0, 2, 0, 40}}, 5, 120,
       {{0, 0}, {0, 0}, {2, 40}, {5, 120}}},
      {"a box above the last anchor is left out", {{0, 1, 0, 40}, {1, 2, 20, 10}, {3, 4, 50, 10}}, 4, 60,
       {{0, 0}, {0, 0}, {1, 40}, {3, 50}, {4, 60}}},
      {"no boxes", {}, 1, 0, {{0, 0}, {1, 0}}},
  };
  for (const Row& r : rows) EXPECT_EQ(mdAnchors(r.boxes, r.lines, r.height), r.want) << r.what;
}

TEST(MdLerp, InterpolatesBothWaysAndHoldsAtTheEnds) {
  const QList<MdAnchor> a{{0, 0}, {0, 28}, {3, 88}, {5, 100}, {5, 130}, {8, 190}};
  struct Row {
    const char* what;
    bool byLine;
    double x, want;
  };
  const Row rows[] = {
      {"before the first key", true, -1, 0},
      {"equal keys: the first of them", true, 0, 0},
      {"halfway down a block", true, 1.5, 58},
      {"a line past the last", true, 20, 190},
      {"y in the gap between blocks: between end and start line", false, 115, 5},
      {"y inside a block", false, 58, 1.5},
      {"y past the column", false, 500, 8},
  };
  for (const Row& r : rows) EXPECT_DOUBLE_EQ(mdLerp(a, r.byLine, r.x), r.want) << r.what;
  EXPECT_EQ(mdLerp({}, true, 3), 0);
  // A y inside a gap whose lines differ lands between them.
  const QList<MdAnchor> gap{{0, 0}, {0, 0}, {2, 40}, {4, 60}, {6, 100}};
  // 50 is halfway from {2, 40} to {4, 60}, so the line comes out near 3.
  const double line = mdLerp(gap, false, 50);
  EXPECT_GT(line, 2);
  EXPECT_LT(line, 4);
}

TEST(MdTextToSource, StepsOverWhatTheTextLacks) {
  struct Row {
    const char* what;
    QString src, text;
    int k, shift, want;
  };
  // k counts in the text. In the indented row k 4 stands before the d, which the source has at 7,
  // behind three blanks the text lacks. The shift skips a heading's marker: 3 + 2 = 5.
  const Row rows[] = {
      {"same text", "abc", "abc", 2, 0, 2},
      {"indented second line", "ab\n   cd", "ab\ncd", 4, 0, 7},
      {"heading shift", "## Title", "Title", 2, 3, 5},
      {"shift clamps to the source", "# A", "A", 9, 2, 3},
      {"k past the text stops at the text's end", "ab", "ab", 5, 0, 2},
  };
  for (const Row& r : rows) EXPECT_EQ(mdTextToSource(r.src, r.text, r.k, r.shift), r.want) << r.what;
}

TEST(MdTapOffset, MapsTheTappedCharacterIntoTheSource) {
  struct Row {
    const char* what;
    QString source;
    int r;
    int want;
  };
  // Paragraphs and headings map character by character; the other kinds here answer with the
  // block's end, which leaves out the final line break, as 12 for the fence.
  const Row rows[] = {
      // "a **bold** tail": rendered "a bold tail"; r 8 is after "a bold t".
      {"after a bold span: the markers are stepped over", "a **bold** tail", 8, 12},
      {"inside the bold span", "a **bold** tail", 3, 5},
      {"ATX heading after its second character", "## Title\n", 2, 5},
      {"setext heading", "Title\n=====\n", 3, 3},
      {"past the last run: the block's end", "ab", 9, 2},
      {"code block: its end", "```\ncode\n```\n", 0, 12},
      {"list: its end", "- a\n- b\n", 0, 7},
      {"quote: its end", "> q\n", 0, 3},
      {"rule: its end", "---\n", 0, 3},
      {"table: its end", "| a |\n| - |\n| b |\n", 0, 17},
  };
  for (const Row& r : rows) {
    const QList<MdBlock> blocks = parseMarkdown(r.source);
    ASSERT_FALSE(blocks.isEmpty()) << r.what;
    EXPECT_EQ(mdSourceOffsetForRendered(blocks[0], r.source, r.r), r.want) << r.what;
  }
}

TEST(SplitPanesSize, KeepsTheMinimumPaneUnlessHalfTheSpaceIsLess) {
  struct Row {
    const char* what;
    double extent, fraction, minPane, want;
  };
  // Six are taken off the extent first, so 1000 leaves 994. At 0.95 the second pane keeps its 200
  // and the first gets 794. At 200 half of 194 is below the minimum of 120, so both panes get 97
  // whatever the fraction.
  const Row rows[] = {
      {"half of 994", 1000, 0.5, 200, 497},
      {"a small fraction meets the minimum", 1000, 0.1, 200, 200},
      {"a large fraction leaves the minimum", 1000, 0.95, 200, 794},
      {"stacked at 200: half of 194", 200, 0.2, 120, 97},
      {"stacked at 200, any fraction", 200, 0.8, 120, 97},
      {"no usable space", 4, 0.5, 200, 0},
  };
  for (const Row& r : rows) EXPECT_DOUBLE_EQ(SplitPanes::firstSize(r.extent, r.fraction, r.minPane), r.want) << r.what;
}

}  // namespace
