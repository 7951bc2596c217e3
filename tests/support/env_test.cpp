/*
 * Checks that ScopedEnv puts variables back as they were, by reading them before, inside and after
 * a scope. One table covers a single variable, including repeated changes and an exception; a
 * second test changes two variables with one guard.
 */
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

#include "support/env.h"

using testing_support::ScopedEnv;

namespace {
std::optional<QByteArray> valueOf(const char* name) {
  // qgetenv returns an empty array for an unset variable as well as an empty one, so the separate
  // check is what tells them apart.
  return qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
}
}  // namespace

TEST(ScopedEnv, RestoresTheVariableOnEveryWayOut) {
  struct Row {
    const char* what;
    std::optional<QByteArray> before;
    std::vector<std::optional<QByteArray>> values;  // set in turn inside the scope; nullopt unsets
    bool throws;
  };
  const Row rows[] = {
      {"set over a value", "old", {"new"}, false},
      {"set where there was none", std::nullopt, {"new"}, false},
      {"unset a value", "old", {std::nullopt}, false},
      {"left by an exception", "old", {"new"}, true},
      {"set twice: the value from before the scope comes back", "old", {"one", "two"}, false},
      {"set, then unset", std::nullopt, {"one", std::nullopt}, false},
      {"an empty value is a value", "", {"x"}, false},
  };
  constexpr const char* kName = "VELMORA_SCOPED_ENV_TEST";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.before)
      qputenv(kName, *row.before);
    else
      qunsetenv(kName);
    try {
      // The guard lives inside the try block, so unwinding destroys it before the handler runs.
      ScopedEnv env;
      for (const auto& value : row.values) {
        // For "one" then "two" over "old", the guard saves "old", then "one"; undoing in reverse
        // ends with "old".
        env.set(kName, value);
        EXPECT_EQ(valueOf(kName), value);
      }
      if (row.throws) throw std::runtime_error("out");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(valueOf(kName), row.before);
  }
  // Rows that began with a value leave it set, so it is removed for later tests.
  qunsetenv(kName);
}

TEST(ScopedEnv, SetsSeveralAndRestoresThemAll) {
  qputenv("VELMORA_SCOPED_A", "a");
  qunsetenv("VELMORA_SCOPED_B");
  {
    ScopedEnv env{{"VELMORA_SCOPED_A", std::nullopt}, {"VELMORA_SCOPED_B", "b"}};
    EXPECT_FALSE(qEnvironmentVariableIsSet("VELMORA_SCOPED_A"));
    EXPECT_EQ(qgetenv("VELMORA_SCOPED_B"), "b");
  }
  EXPECT_EQ(qgetenv("VELMORA_SCOPED_A"), "a");
  EXPECT_FALSE(qEnvironmentVariableIsSet("VELMORA_SCOPED_B"));
  qunsetenv("VELMORA_SCOPED_A");
}
