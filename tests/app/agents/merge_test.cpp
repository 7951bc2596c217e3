#include "agents/merge.h"

#include <gtest/gtest.h>

#include "support/print.h"

namespace {

struct MergeCase {
  const char* name;
  const char* base;
  const char* ours;
  const char* theirs;
  std::optional<QString> merged;
};

void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class Merge3 : public testing::TestWithParam<MergeCase> {};

TEST_P(Merge3, Merges) {
  const MergeCase& c = GetParam();
  EXPECT_EQ(merge3(c.base, c.ours, c.theirs), c.merged);
}

INSTANTIATE_TEST_SUITE_P(
    Merge, Merge3,
    testing::Values(MergeCase{"ChangeAndAppend", "a\nb\nc", "a\nB\nc", "a\nb\nc\nd", "a\nB\nc\nd"},
                    MergeCase{"SameLineDifferently", "a\nb\nc", "a\nX\nc", "a\nY\nc", std::nullopt},
                    MergeCase{"SameChangeOnce", "a\nb\nc", "a\nX\nc\nd", "a\nX\nc", "a\nX\nc\nd"},
                    MergeCase{"InsertBeforeAReplacedLine", "a\nb\nc", "a\nnew\nb\nc", "a\nB\nc",
                              std::nullopt},
                    MergeCase{"ReplaceThenInsertAfter", "a\nb\nc", "A\nb\nc", "a\nnew\nb\nc", "A\nnew\nb\nc"},
                    MergeCase{"EmptyBaseTwoTexts", "", "x", "y", std::nullopt},
                    MergeCase{"EmptyBaseSameText", "", "x", "x", "x"},
                    MergeCase{"OneSideUnchanged", "a", "a", "b", "b"},
                    MergeCase{"FarApartEdits", "1\n2\n3\n4\n5\n6", "0\n2\n3\n4\n5\n6", "1\n2\n3\n4\n5\n7",
                              "0\n2\n3\n4\n5\n7"},
                    MergeCase{"DeleteAndEditElsewhere", "a\nb\nc\nd", "a\nc\nd", "a\nb\nc\nD", "a\nc\nD"}));

}  // namespace
