/*
 * A view id attached to a widget is found from its descendants, while a widget outside that tree
 * yields nothing or throws.
 */
#include "viewloom/view_scope.h"

#include <QWidget>
#include <gtest/gtest.h>

using namespace viewloom;

namespace {

TEST(ViewScope, FindsTheNearestViewOfAWidget) {
  QWidget host;
  auto* inner = new QWidget(&host);
  auto* deeper = new QWidget(inner);
  QWidget outside;
  ViewScope::attach(&host, 7);
  EXPECT_EQ(ViewScope::of(deeper).realId, 7);
  EXPECT_FALSE(ViewScope::maybeOf(&outside).has_value());
  EXPECT_THROW(ViewScope::of(&outside), std::logic_error);
}

}  // namespace
