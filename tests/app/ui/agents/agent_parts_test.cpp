/*
 * Checks the small building blocks of the agent views: text helpers for tokens, money, failures
 * and line counts, and the pills, cards, choices, side scroller and dashed box. Most checks read
 * values or colours straight from the parts; the scroller tests lay out a real widget and the dash
 * test reads painted pixels.
 */
#include "ui/agents/agent_parts.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QScrollBar>

namespace {

TEST(AgentParts, TokenCountsReadInThousandsFromOneThousand) {
  const struct {
    qint64 count;
    const char* text;
  } cases[] = {
      {0, "0 tokens"},          {999, "999 tokens"},       {1000, "1.0k tokens"},     {1234, "1.2k tokens"},
      {9999, "10.0k tokens"},   {10000, "10k tokens"},     {12345, "12k tokens"},     {45600, "46k tokens"},
      {2500000, "2500k tokens"},
  };
  // One decimal is kept below 10000 and none from there on. So 9999 rounds to "10.0k" while 10000
  // reads "10k", and 45600 rounds up to "46k". There is no unit above k: 2500000 stays "2500k".
  for (const auto& c : cases) EXPECT_EQ(tokensLabel(c.count), QString::fromUtf8(c.text)) << c.count;
}

TEST(AgentParts, MoneyHasTwoDecimalsAndFailuresLoseTheirPrefix) {
  EXPECT_EQ(money(0.5), "$0.50");
  EXPECT_EQ(money(0), "$0.00");
  EXPECT_EQ(money(12.345), "$12.35");
  EXPECT_EQ(failureText("Exception: git apply: patch does not apply"), "git apply: patch does not apply");
  EXPECT_EQ(failureText("busy"), "busy");
  // The prefix is dropped only at the very start of the text.
  EXPECT_EQ(failureText("Why: Exception: x"), "Why: Exception: x");
}

TEST(AgentParts, LineCountsDimAZeroRemoval) {
  const TarnColors& c = nightScheme();
  const QString none = lineCountsHtml(c, 3, 0);
  EXPECT_TRUE(none.contains("+3")) << none.toStdString();
  // The removal uses the minus sign U+2212, not a hyphen, so a search for "-0" would not find it.
  EXPECT_TRUE(none.contains(QString::fromUtf8("\u22120"))) << none.toStdString();
  EXPECT_TRUE(none.contains(QColor::fromRgba(c.textDim()).name()));
  EXPECT_FALSE(none.contains(QColor::fromRgba(c.error()).name()));
  EXPECT_TRUE(lineCountsHtml(c, 0, 2).contains(QColor::fromRgba(c.error()).name()));
}

TEST(AgentParts, OutsideTextIsNeverRichText) {
  QLabel* label = plainLabel("<img src=http://example.invalid/x.png><b>bold</b>");
  // A QLabel left at its default format guesses whether text is markup. Plain text has to be set
  // explicitly for the tags to show as typed.
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  delete label;
}

TEST(AgentParts, PillLooksAndCardBorders) {
  for (const TarnColors* c : {&nightScheme(), &dayScheme()}) {
    int taps = 0;
    // The two flags pick the look: the first makes the pill filled, the second takes away both
    // border and fill. Without them it has a border only.
    Pill primary(*c, "Allow once", [&] { ++taps; }, true, false);
    Pill quiet(*c, "Deny", [] {}, false, true);
    Pill plain(*c, "Always allow", [] {});
    EXPECT_EQ(primary.labelColor(), c->dark() ? c->text() : c->accent());
    EXPECT_NE(qAlpha(primary.fillColor()), 0);
    EXPECT_EQ(qAlpha(quiet.borderColor()), 0);
    EXPECT_EQ(qAlpha(quiet.fillColor()), 0);
    EXPECT_EQ(quiet.labelColor(), c->textDim());
    EXPECT_EQ(qAlpha(plain.fillColor()), 0);
    EXPECT_NE(qAlpha(plain.borderColor()), 0);
    EXPECT_EQ(plain.labelColor(), c->text());

    Card waiting(*c, new QWidget, true);
    Card done(*c, new QWidget, false);
    // Only red, green and blue are compared, since the border may carry its own alpha.
    EXPECT_EQ(qRgb(qRed(waiting.borderColor()), qGreen(waiting.borderColor()), qBlue(waiting.borderColor())),
              qRgb(qRed(c->accent()), qGreen(c->accent()), qBlue(c->accent())));
    EXPECT_NE(waiting.borderColor(), done.borderColor());

    Choice on(*c, "Refactor", true, [] {});
    Choice off(*c, "Refactor", false, [] {});
    // Alpha out of 255, so the selected fill covers about 22 percent in the dark scheme and 13
    // percent in the light one.
    EXPECT_EQ(qAlpha(on.fillColor()), c->dark() ? 56 : 33);
    EXPECT_EQ(on.labelColor(), c->dark() ? c->text() : c->accent());
    EXPECT_EQ(off.labelColor(), c->text());
    EXPECT_EQ(off.borderColor(), Glass::neutralBorder(*c));
  }
}

TEST(SideScroll, TheBarDragsTheRow) {
  auto* row = new QWidget;
  row->setMinimumSize(1200, 80);
  SideScroll scroll(row);
  scroll.resize(500, 120);
  scroll.show();
  QCoreApplication::processEvents();
  EXPECT_GT(scroll.horizontalScrollBar()->maximum(), 0);
  scroll.horizontalScrollBar()->setValue(300);
  // Scrolling by 300 moves the row's left edge to 300 pixels left of the view. mapTo() requires
  // scroll to be an ancestor of row, so the row is deleted along with it.
  EXPECT_EQ(row->mapTo(&scroll, QPoint(0, 0)).x(), -300);
  EXPECT_EQ(scroll.widget()->layout()->contentsMargins().bottom(), 10);
}

TEST(SideScroll, TheRoomForTheBarIsLeftOnlyWhileTheRowIsWider) {
  const struct {
    const char* what;
    int rowWidth;
    int room;
  } cases[] = {
      {"wider than the view", 1200, 10},
      {"fits", 400, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto* row = new QWidget;
    row->setMinimumWidth(c.rowWidth);
    SideScroll scroll(row);
    scroll.resize(500, 120);
    scroll.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(scroll.widget()->layout()->contentsMargins().bottom(), c.room);
    // The row takes all the height that is left: the full viewport when it fits, 10 pixels less
    // when the bar needs room.
    EXPECT_EQ(row->height(), scroll.viewport()->height() - c.room);
  }
}

TEST(DashedBox, DashesOfFourWithGapsOfThree) {
  QImage image(60, 20, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    DashedBox::paint(p, QRectF(0, 0, 60, 20), Qt::red, 0);
  }
  // Along the straight top edge, starting at its corner: 4 drawn, 3 left empty, again.
  QString pattern;
  // Fourteen pixels cover two periods of 4 + 3. The threshold of 60 counts faint antialiased
  // pixels as gaps.
  for (int x = 0; x < 14; ++x) pattern += qAlpha(image.pixel(x, 0)) > 60 ? '#' : '.';
  EXPECT_EQ(pattern, "####...####...");
  DashedBox box(Qt::red, 4);
  box.setLook(Qt::red, 4);
  EXPECT_EQ(box.color(), QColor(Qt::red));
  box.setLook(Qt::blue, 6);
  EXPECT_EQ(box.radius(), 6);
}

}  // namespace
