/*
 * Checks how googletest prints enumerators and Qt text. A table pairs the text printed for a value
 * with the text expected of it, and one loop compares them without stopping at a mismatch, so a
 * wrong row doesn't hide the rows after it.
 */
#include <gtest/gtest.h>

#include "support/print.h"

// dark is 0, light is 1 and dim is 5, so 3 has no name although it lies inside the named range.
enum class Shade { dark, light, dim = 5 };
enum Plain { kNone, kOne };
struct Holder {
  enum class Inner { first };
};
namespace viewloom {
enum class Edge { top, bottom };
}

TEST(PrintTo, NamesEnumeratorsAndQtText) {
  struct Row {
    std::string printed;
    std::string expected;
  };
  const Row rows[] = {
      {testing::PrintToString(Shade::light), "Shade::light"},
      {testing::PrintToString(Shade::dim), "Shade::dim"},
      {testing::PrintToString(static_cast<Shade>(3)), "Shade(3)"},    // between enumerators
      {testing::PrintToString(static_cast<Shade>(-1)), "Shade(-1)"},  // outside the names looked up
      {testing::PrintToString(static_cast<Shade>(64)), "Shade(64)"},
      {testing::PrintToString(kOne), "kOne"},
      {testing::PrintToString(Holder::Inner::first), "Holder::Inner::first"},
      {testing::PrintToString(viewloom::Edge::bottom), "viewloom::Edge::bottom"},
      {testing::PrintToString(std::optional<Shade>(Shade::dark)), "(Shade::dark)"},
      {testing::PrintToString(QString::fromUtf8("caf\xc3\xa9")), "\"caf\xc3\xa9\""},
      {testing::PrintToString(QStringList{"a", "b"}), "[a, b]"},
      {testing::PrintToString(QByteArray("a\"\n\xff", 4)), "\"a\\x22\\x0a\\xff\""},
  };
  for (const Row& row : rows) EXPECT_EQ(row.printed, row.expected);
}
