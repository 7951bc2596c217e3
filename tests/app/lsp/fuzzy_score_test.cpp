/*
 * Checks fuzzyScore against a table where 0 is the best score, larger is worse and nullopt means
 * no match.
 */
#include "lsp/fuzzy_score.h"

#include <gtest/gtest.h>

#include <QString>

namespace {

// A prefix in another case costs 1 in all, not 1 a letter: "GET" against "getName" scores 1.
// "aget" fails although it contains "get".
TEST(FuzzyScore, RanksPrefixesThenGaps) {
  const struct {
    const char* query;
    const char* candidate;
    std::optional<int> score;
  } cases[] = {
      {"get", "getName", 0},
      {"get", "GetName", 1},
      {"GET", "getName", 1},
      {"get", "get", 0},
      {"get", "gxext", 4},
      {"get", "gEt_x", 1},
      {"gn", "getName", 4},
      {"gn", "getname", 4},
      {"gnx", "getNameXa", 7},
      {"get", "aget", std::nullopt},
      {"get", "ge", std::nullopt},
      {"get", "gte", std::nullopt},
      {"get", "", std::nullopt},
      {"", "anything", 0},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " / " + c.candidate);
    EXPECT_EQ(fuzzyScore(QString::fromUtf8(c.query), QString::fromUtf8(c.candidate)), c.score);
  }
}

}  // namespace
