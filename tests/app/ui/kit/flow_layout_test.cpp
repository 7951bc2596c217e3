// The wrapping row the kit's and the agent and extension pages' controls are laid out in.
#include "ui/kit/flow_layout.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QWidget>
#include <memory>

namespace {

// A box of a fixed hint, as a pill or a chip is.
class Box : public QWidget {
 public:
  // Fixed policies keep a layout from stretching the box, so its hint is the size the tables
  // expect.
  explicit Box(QSize hint) : hint_(hint) { setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); }
  QSize sizeHint() const override { return hint_; }
  QSize minimumSizeHint() const override { return hint_; }

 private:
  QSize hint_;
};

TEST(FlowLayout, PlacesLinesByItsAlignment) {
  const struct {
    const char* what;
    Qt::Alignment align;
    int width;
    QList<QSize> boxes;
    QList<bool> hidden;
    // A hidden box has an empty rectangle here, as its place is not checked.
    QList<QRect> places;
    int height;
  } cases[] = {
      {"one line from the left, tops aligned", Qt::AlignLeft | Qt::AlignTop, 100,
       {{30, 10}, {20, 20}}, {false, false}, {{0, 0, 30, 10}, {34, 0, 20, 20}}, 20},
      {"centred on the line's height", Qt::AlignLeft | Qt::AlignVCenter, 100,
       {{30, 10}, {20, 20}}, {false, false}, {{0, 5, 30, 10}, {34, 0, 20, 20}}, 20},
      {"wraps when the next would pass the edge", Qt::AlignLeft | Qt::AlignTop, 60,
       {{30, 10}, {30, 10}, {10, 10}}, {false, false, false}, {{0, 0, 30, 10}, {0, 16, 30, 10}, {34, 16, 10, 10}}, 26},
      {"each line against the right edge", Qt::AlignRight | Qt::AlignTop, 60,
       {{30, 10}, {30, 10}, {10, 10}}, {false, false, false}, {{30, 0, 30, 10}, {16, 16, 30, 10}, {50, 16, 10, 10}}, 26},
      {"a hidden item takes no room", Qt::AlignRight | Qt::AlignTop, 100,
       {{30, 10}, {40, 10}, {20, 10}}, {false, true, false}, {{46, 0, 30, 10}, {}, {80, 0, 20, 10}}, 10},
      {"an item wider than the row is narrowed to it", Qt::AlignLeft | Qt::AlignTop, 50,
       {{20, 10}, {80, 12}}, {false, false}, {{0, 0, 20, 10}, {0, 16, 50, 12}}, 28},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QWidget host;
    // The host owns the layout and becomes the parent of the boxes added to it, so its end frees
    // them.
    auto* flow = new FlowLayout(&host, 4, 6, c.align);
    QList<Box*> boxes;
    for (qsizetype i = 0; i < c.boxes.size(); ++i) {
      boxes << new Box(c.boxes[i]);
      flow->addWidget(boxes.last());
      // The host is never shown, so the layout has to go by this explicit hide and not by what is
      // on screen.
      if (c.hidden[i]) boxes.last()->hide();
    }
    // Asked before any geometry is set: the height must come from the width alone.
    EXPECT_EQ(flow->heightForWidth(c.width), c.height);
    flow->setGeometry(QRect(0, 0, c.width, c.height));
    for (qsizetype i = 0; i < boxes.size(); ++i)
      if (!c.hidden[i]) EXPECT_EQ(boxes[i]->geometry(), c.places[i]) << "item " << i;
  }
}

TEST(FlowLayout, AsksForOneLineAndAtLeastItsLargestItem) {
  QWidget host;
  auto* flow = new FlowLayout(&host, 4, 6);
  flow->addWidget(new Box({30, 10}));
  flow->addWidget(new Box({50, 14}));
  auto* hidden = new Box({200, 40});
  flow->addWidget(hidden);
  hidden->hide();
  // 30 + 4 + 50 = 84 wide and as high as the taller box; the hidden 200 by 40 one counts in
  // neither size.
  EXPECT_EQ(flow->sizeHint(), QSize(84, 14));
  // One line high: a row that asked for every item on a line of its own would stand taller
  // than what it shows wherever its height is not asked for its width.
  EXPECT_EQ(flow->minimumSize(), QSize(50, 14));
}

TEST(FlowLayout, AWrappedTextIsAsTallAsItsWidthNeeds) {
  QWidget host;
  auto* flow = new FlowLayout(&host, 4, 6);
  auto* text = new QLabel(QString("word ").repeated(40));
  text->setWordWrap(true);
  flow->addWidget(text);
  const int narrow = flow->heightForWidth(120), wide = flow->heightForWidth(400);
  EXPECT_GT(narrow, wide);
  // The label is alone on its line and gets the full 120, so the row adds nothing to the height
  // the label needs.
  EXPECT_EQ(narrow, text->heightForWidth(120));
}

TEST(FlowRow, ItsHeightFollowsItsWidth) {
  // The row comes without a parent, so the pointer owns it, and the boxes go with it.
  std::unique_ptr<QWidget> row(flowRow(4, 6, {new Box({30, 10}), new Box({30, 10})}, Qt::AlignRight | Qt::AlignTop));
  EXPECT_TRUE(row->hasHeightForWidth());
  EXPECT_EQ(row->heightForWidth(100), 10);
  // The boxes need 64, so 40 gives two lines: 10 + 6 + 10 = 26.
  EXPECT_EQ(row->heightForWidth(40), 26);
}

}  // namespace
