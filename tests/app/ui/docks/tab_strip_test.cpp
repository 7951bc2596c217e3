#include "ui/docks/tab_strip.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QScrollBar>
#include <QWheelEvent>

#include "look/colors.h"

namespace {

QList<PaneTabParams> tabs(const QStringList& items, const QString& active) {
  QList<PaneTabParams> out;
  for (const QString& item : items) {
    PaneTabParams p;
    p.item = item;
    p.info.title = "a rather long title " + item;
    p.active = item == active;
    out.append(p);
  }
  return out;
}

bool wheel(QWidget* w, int dy) {
  QWheelEvent e(QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, dy), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &e);
  return e.isAccepted();
}

}  // namespace

TEST(TabStrip, KeepsTabsPerItemInTheGivenOrder) {
  PaneTabStrip strip;
  strip.resize(800, 40);
  strip.show();
  strip.setTabs(tabs({"a", "b", "c"}, "a"), nightScheme(), nullptr, nullptr);
  QPointer<QWidget> a = strip.tab("a"), b = strip.tab("b"), c = strip.tab("c");
  strip.setTabs(tabs({"c", "a"}, "c"), nightScheme(), nullptr, nullptr);
  EXPECT_EQ(strip.tab("a"), a);
  EXPECT_EQ(strip.tab("c"), c);
  EXPECT_TRUE(b.isNull());
  EXPECT_EQ(strip.items(), (QStringList{"c", "a"}));
  EXPECT_LT(c->x(), a->x());
  EXPECT_TRUE(qobject_cast<PaneTab*>(c.data())->params().active);
  // Room to drop after the last tab.
  EXPECT_EQ(strip.row()->width(), a->geometry().right() + 1 + PaneTabStrip::kTrailingSpace);
}

TEST(TabStrip, TabsThatDoNotFitAreReachedByScrolling) {
  PaneTabStrip strip;
  strip.resize(300, 40);
  strip.show();
  QStringList items;
  for (int i = 0; i < 10; ++i) items.append(QString::number(i));
  strip.setTabs(tabs(items, "0"), nightScheme(), nullptr, nullptr);
  QScrollBar* bar = strip.horizontalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), 0);
  // Choosing a tab out of sight brings it into view.
  strip.setTabs(tabs(items, "9"), nightScheme(), nullptr, nullptr);
  const QRect last = strip.tab("9")->geometry().translated(-bar->value(), 0);
  EXPECT_GE(last.left(), 0);
  EXPECT_LE(last.right(), strip.viewport()->width());
  // The wheel scrolls sideways.
  bar->setValue(0);
  EXPECT_TRUE(wheel(strip.viewport(), -120));
  EXPECT_GT(bar->value(), 0);

  // Everything fits: the wheel goes to whoever is below.
  strip.setTabs(tabs({"0"}, "0"), nightScheme(), nullptr, nullptr);
  EXPECT_EQ(bar->maximum(), 0);
  EXPECT_FALSE(wheel(strip.viewport(), -120));
}

// The active tab stays in view when the strip narrows (a narrower group, the header's buttons
// taking more room) and when it is made again in a strip that had another width.
TEST(TabStrip, TheActiveTabStaysInViewAsTheStripNarrows) {
  PaneTabStrip strip;
  strip.resize(900, 40);
  strip.show();
  QStringList items;
  for (int i = 0; i < 6; ++i) items.append(QString::number(i));
  strip.setTabs(tabs(items, "5"), nightScheme(), nullptr, nullptr);
  QScrollBar* bar = strip.horizontalScrollBar();
  for (int width : {600, 420, 300, 260}) {
    strip.resize(width, 40);
    QCoreApplication::processEvents();
    const QRect active = strip.tab("5")->geometry().translated(-bar->value(), 0);
    EXPECT_GE(active.left(), 0) << width;
    EXPECT_LE(active.right(), strip.viewport()->width()) << width;
  }
}
