#pragma once
// The illustrated placeholder of an empty view: a spot, a title, a message and optional actions,
// side by side in wide, low spaces and stacked otherwise, centred yet scrollable when the view
// is too small for it.
#include <QList>
#include <QPointer>
#include <QWidget>
#include <optional>

#include "look/colors.h"
#include "ui/kit/illustrations.h"

class QLabel;
class QScrollArea;
class SpacedText;

// How the placeholder lays itself out in a space W wide and H high (none: unbounded height).
struct EmptyStateLayout {
  bool side = false;         // picture beside the text
  bool showPicture = false;  // room for the picture
  double pictureSize = 132;
};
EmptyStateLayout emptyStateLayout(double width, std::optional<double> height);

class EmptyState : public QWidget {
 public:
  struct Options {
    Spot spot = Spot::folder;
    QString title;
    QString message;
    QList<QWidget*> actions = {};  // buttons placed below the text; the placeholder owns them
    bool top = false;              // content near the top, as side views want
    bool unboundedHeight = false;  // placed where the height is not limited (a scrolling column)
  };
  EmptyState(const TarnColors& colors, Options options, QWidget* parent = nullptr);

  // The parts are made at the first size the placeholder gets (or when asked for): one made and
  // dropped before it is shown costs little, and none is built for a size it never has.
  const EmptyStateLayout& currentLayout() const;
  SpotIllustration* picture() const;
  QLabel* titleLabel() const;
  QWidget* messageText() const;
  QString message() const { return options_.message; }
  QWidget* content() const;
  bool hasHeightForWidth() const override { return options_.unboundedHeight; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuild(const EmptyStateLayout& layout);
  EmptyStateLayout layoutFor(int width, int height) const;
  void ensureBuilt() const;

  TarnColors colors_;
  Options options_;
  EmptyStateLayout layout_;
  bool built_ = false;
  QScrollArea* scroll_ = nullptr;
  QWidget* box_ = nullptr;
  QWidget* content_ = nullptr;
  SpotIllustration* picture_ = nullptr;
  QLabel* title_ = nullptr;
  SpacedText* message_ = nullptr;
};
