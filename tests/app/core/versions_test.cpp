/*
 * Runs compareVersions over a table of version pairs. A leading v, missing parts and build text do
 * not count, numeric parts compare as numbers, and a pre-release sorts before its release.
 */
#include <gtest/gtest.h>

#include "core/versions.h"

TEST(CompareVersions, OrdersReleasesAndPreReleases) {
  struct Row {
    const char* a;
    const char* b;
    int expected;  // sign
  };
  const Row rows[] = {
      {"v1.2.3", "1.2.3", 0},
      {"1.2", "1.2.0", 0},
      {"1.10.0", "1.9.9", 1},
      {"v1.10", "1.9", 1},
      {"1.0.0", "1.0.0-beta", 1},
      {"1.0.0-beta.2", "1.0.0-beta.10", -1},
      {"1.0.0-alpha", "1.0.0-beta", -1},
      {"1.0.0-beta", "1.0.0-beta.1", -1},
      {"1.0.0+build.5", "1.0.0", 0},
      {"1.x.3", "1.0.3", 0},
      {"2.0.0-rc.1+build", "2.0.0-rc.1", 0},
      {"  V2.0  ", "2", 0},
      {"1.0.0-alpha.beta", "1.0.0-alpha.1", 1},  // text against number: compared as text
      {"1.0.0-Beta", "1.0.0-beta", -1},          // code units: upper case first
      {"0.9", "0.10", -1},
      {"", "0", 0},
      {"10.0.0", "9.99.99", 1},
  };
  for (const Row& row : rows) {
    // Each pair is compared both ways, and the swapped result must have the opposite sign. Only
    // signs are checked, so the function may return a number of any size.
    const int got = compareVersions(row.a, row.b);
    const int back = compareVersions(row.b, row.a);
    EXPECT_EQ((got > 0) - (got < 0), row.expected) << row.a << " vs " << row.b;
    EXPECT_EQ((back > 0) - (back < 0), -row.expected) << row.b << " vs " << row.a;
  }
}
