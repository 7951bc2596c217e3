/*
 * Runs a table of selectors through ScopeSelector::parse and match, each against a list of scopes.
 * A row passes when a hit is present or absent as expected and, if present, its left flag agrees.
 * Most rows share three scope lists, so they differ mainly in the selector.
 */
#include "grammar/scope_selector.h"

#include <gtest/gtest.h>

#include "support/print.h"

namespace {

TEST(ScopeSelector, MatchesScopeListsLikeInjectionSelectors) {
  // Order matters here: "source.t string" matches this list while "string source.t" does not.
  const QStringList string{"source.t", "meta.block", "string.quoted.double"};
  const QStringList comment{"source.t", "comment.line"};
  const QStringList property{"source.json", "support.type.property-name.json"};
  struct Row {
    const char* what;
    const char* selector;
    QStringList scopes;
    bool matches;
    // Compared only on a hit; rows that expect no match just hold false.
    bool left;
  };
  // The prefix of the alternative that matched decides left: on the comment list, "L:string,
  // L:comment" gives true, while "L:string, R:comment" gives false because its L: belongs to the
  // alternative that failed.
  const Row rows[] = {
      {"a name prefixes a scope by whole segments", "string.quoted", string, true, false},
      {"but not by part of a segment", "string.quo", string, false, false},
      {"a path matches scopes in order, not only next to each other", "source.t string", string, true, false},
      {"a path in the wrong order does not", "string source.t", string, false, false},
      {"an exclusion", "source.t - string", string, false, false},
      {"an exclusion written against its name", "source.t -comment", string, true, false},
      {"an exclusion alone", "-comment", comment, false, false},
      {"an exclusion of a path", "source.t -meta.block string", string, false, false},
      {"either side of |", "comment | string", comment, true, false},
      {"a group", "source.t - (comment | string)", string, false, false},
      {"names with hyphens", "support.type.property-name", property, true, false},
      {"\"*\" stands for one segment", "string.*.double", string, true, false},
      {"and for one only", "string.*.*.double", string, false, false},
      {"\",\" inside a group is either side", "R:source.t - (comment, meta.*)", string, false, false},
      {"L: on the alternative that matched", "R:string, L:comment", comment, true, true},
      {"R: and no prefix put the injection after", "L:string, R:comment", comment, true, false},
      {"an alternative that does not match", "L:string, comment", QStringList{"source.t"}, false, false},
      {"a selector that cannot be read matches nothing", "(comment", comment, false, false},
      {"an empty selector matches nothing", "", comment, false, false},
  };
  for (const Row& row : rows) {
    const auto hit = ScopeSelector::parse(QString::fromLatin1(row.selector)).match(row.scopes);
    EXPECT_EQ(hit.has_value(), row.matches) << row.what;
    // Keeps a row whose expected hit is missing from dereferencing an empty optional, so the
    // remaining rows still run.
    if (hit) {
      EXPECT_EQ(hit->left, row.left) << row.what;
    }
  }
}

}  // namespace
