/*
 * Checks how a stored pane group is turned into what a view should draw, without making any
 * widget. Each case builds a group, passes it to paneGroupShape with a dock side, the focused
 * group's id and two predicates, and compares the result as one line of text. The predicates stand
 * for what the application knows: which items exist and which views draw their own title. A second
 * test covers the keys by which groups, splits and bodies are told apart.
 */
#include "ui/docks/pane_group_shape.h"

#include <gtest/gtest.h>

#include "support/print.h"

namespace {

// Flags bring their own leading space, so an unset one leaves no gap. With nothing visible the
// line starts with a space, as in " shown=- tabs empty".
QString describe(const PaneGroupShape& s) {
  // Indexed by the enum's integer value, so these names must stay in the order of the header and
  // body enums.
  static const char* headers[] = {"tabs", "title", "no header"};
  static const char* bodies[] = {"item", "placeholder", "empty", "no body"};
  return QString("%1 shown=%2%3%4%5 %6 %7")
      .arg(s.visible.join(','), s.shown.value_or("-"), s.focused ? " focused" : "", s.folded ? " folded" : "",
           s.viewDrawsTitle ? " own-title" : "", headers[int(s.header)], bodies[int(s.body)]);
}

}  // namespace

TEST(PaneGroupShape, OnARebuild) {
  struct Case {
    const char* what;
    QStringList items;
    std::optional<QString> active;
    bool collapsed;
    std::optional<DockSide> side;
    const char* expected;
  };
  // A missing side means the editor area. That alone changes the outcome: the same collapsed flag
  // folds a dock group but leaves an editor group open with its body.
  const Case cases[] = {
      {"an editor group",
       {"file:/a", "file:/b"},
       "file:/b",
       false,
       std::nullopt,
       "file:/a,file:/b shown=file:/b tabs item"},
      {"a gone active item shows the first existing one",
       {"file:/gone", "file:/a"},
       "file:/gone",
       false,
       std::nullopt,
       "file:/a shown=file:/a tabs item"},
      {"an editor group with nothing left shows the placeholder alone",
       {"file:/gone"},
       "file:/gone",
       false,
       std::nullopt,
       " shown=- no header placeholder"},
      {"an empty bottom group keeps its tab strip",
       {"file:/gone"},
       std::nullopt,
       false,
       DockSide::bottom,
       " shown=- tabs empty"},
      {"editor groups never fold",
       {"file:/a"},
       std::nullopt,
       true,
       std::nullopt,
       "file:/a shown=file:/a tabs item"},
      {"a side dock's view gets the dock's title bar",
       {"view:search"},
       "view:search",
       false,
       DockSide::left,
       "view:search shown=view:search title item"},
      {"a view that draws its own title",
       {"view:explorer"},
       "view:explorer",
       false,
       DockSide::left,
       "view:explorer shown=view:explorer own-title no header item"},
      {"a folded one shows the dock's title bar and no body",
       {"view:explorer"},
       std::nullopt,
       true,
       DockSide::right,
       "view:explorer shown=view:explorer folded title no body"},
      {"a folded bottom group keeps its tabs",
       {"view:output"},
       std::nullopt,
       true,
       DockSide::bottom,
       "view:output shown=view:output folded tabs no body"},
  };
  // One id counts as gone and one view draws its own title; any other id exists and leaves its
  // title to the dock.
  const auto exists = [](const QString& id) { return id != "file:/gone"; };
  const auto ownHeader = [](const QString& id) { return id == "view:explorer"; };
  for (const auto& c : cases) {
    // The group is "g1" while "g2" is passed as focused, so no expected text above contains "
    // focused". The group made after the loop covers the match.
    const auto group = PaneGroup::make(c.items, c.active, QString("g1"), c.collapsed);
    EXPECT_EQ(describe(paneGroupShape(*group, c.side, "g2", exists, ownHeader)), c.expected) << c.what;
  }
  const auto group = PaneGroup::make({"file:/a"}, std::nullopt, QString("g2"));
  EXPECT_TRUE(paneGroupShape(*group, std::nullopt, "g2", exists, ownHeader).focused);
}

TEST(PaneGroupShape, KeysFollowTheFirstGroup) {
  const auto a = PaneGroup::make({}, std::nullopt, QString("ga"));
  const auto b = PaneGroup::make({}, std::nullopt, QString("gb"));
  const auto c = PaneGroup::make({}, std::nullopt, QString("gc"));
  const auto inner = PaneSplit::make(SplitAxis::column, {b, c});
  // A group's key is its own id. A split takes the id of the first group found by going down its
  // first children: the outer row starts with inner, inner starts with gb, so both give
  // "split:gb".
  EXPECT_EQ(paneChildKey(a), "ga");
  EXPECT_EQ(paneChildKey(inner), "split:gb");
  EXPECT_EQ(paneChildKey(PaneSplit::make(SplitAxis::row, {inner, a})), "split:gb");
  EXPECT_EQ(paneBodyKey("file:/a"), "body:file:/a");
}
