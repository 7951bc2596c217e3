/*
 * Shows a placeholder of picture, title, message and action widgets, arranged to suit the space it
 * has. The widget tree is built lazily, at the first resize or the first accessor or height query
 * that needs it, and built anew when a resize changes the arrangement. The action widgets are the
 * one part that survives: each rebuild takes them out of the old tree and puts them in the new
 * one. With a bounded height the tree sits in a scroll area, otherwise directly in the outer
 * layout.
 */
#include "ui/kit/empty_state.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "ui/kit/flow_layout.h"
#include "ui/kit/kit_paint.h"

// Wide but low spaces put the picture beside the text. 500x200 gives side with a 120 picture,
// 500x100 side without one, and 400x200 stacked without one, as 200 is under 260. With no height
// the result is stacked with a 132 picture at any width.
EmptyStateLayout emptyStateLayout(double width, std::optional<double> height) {
  EmptyStateLayout l;
  l.side = height && width >= 460 && *height < 320;
  l.showPicture = !height || (l.side ? *height >= 120 : *height >= 260);
  l.pictureSize = l.side ? 120 : 132;
  return l;
}

// Wrapped text with a line height of its own (a label's rich text loses its last line when
// the line height is stretched).
class SpacedText : public QWidget {
 public:
  SpacedText(const QString& text, const QFont& font, QRgb color, double lineHeight, Qt::Alignment align,
             QWidget* parent)
      : QWidget(parent), text_(text), color_(color), lineHeight_(lineHeight), align_(align) {
    setFont(font);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag in the policy a parent layout would not ask heightForWidth, and wrapped
    // lines could be cut off.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text);
  }
  const QString& text() const { return text_; }
  bool hasHeightForWidth() const override { return true; }
  // Rounded up so the last line fits: three lines at a step of 18.85 make 56.55, so 57.
  int heightForWidth(int width) const override { return int(std::ceil(lines(width).size() * step())); }
  QSize sizeHint() const override {
    // The extra pixel keeps rounding from wrapping the last word. Text wider than 360 is hinted at
    // 360 and the height of its wrapped lines.
    const int w = std::min(int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text_))) + 1, 360);
    return {w, heightForWidth(w)};
  }
  QSize minimumSizeHint() const override { return {40, int(std::ceil(step()))}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font());
    p.setPen(QColor::fromRgba(color_));
    const QFontMetricsF m(font());
    // Centres the font's own height in the step: a step of 18.85 and a height of 17 leave 0.925
    // above. The ascent is added when drawing because drawText takes the baseline.
    double y = (step() - m.height()) / 2;
    for (const QString& line : lines(width())) {
      const double w = m.horizontalAdvance(line);
      const double x = align_ & Qt::AlignHCenter ? (width() - w) / 2 : 0;
      p.drawText(QPointF(x, y + m.ascent()), line);
      y += step();
    }
  }

 private:
  double step() const {
    // A font sized in points reports a pixel size of -1, so its measured height is used instead.
    return font().pixelSize() > 0 ? font().pixelSize() * lineHeight_
                                  : QFontMetricsF(font()).height() * lineHeight_;
  }
  // Both the height and the painting use this one wrapping, so the space asked for matches the
  // lines drawn.
  QStringList lines(int width) const {
    QStringList out;
    QTextLayout layout(text_, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(std::max(width, 1));
      // The space at a wrap belongs to the line before it; left in, it would shift a centred line
      // to the left.
      out.append(text_.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return out;
  }
  QString text_;
  QRgb color_;
  double lineHeight_;
  Qt::Alignment align_;
};

namespace {}  // namespace

EmptyState::EmptyState(const TarnColors& colors, Options options, QWidget* parent)
    : QWidget(parent), colors_(colors), options_(std::move(options)) {
  // Makes this widget the owner of the actions, so they live as long as it does, whichever tree
  // shows them.
  for (QWidget* a : options_.actions) a->setParent(this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  if (!options_.unboundedHeight) {
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setAutoFillBackground(false);
    scroll_->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll_);
  }
  // Hidden explicitly, so showing this widget does not show them at its corner before a tree holds
  // them.
  for (QWidget* a : options_.actions) a->hide();
}

EmptyStateLayout EmptyState::layoutFor(int width, int height) const {
  return emptyStateLayout(std::max(width, 1),
                          options_.unboundedHeight ? std::nullopt : std::optional<double>(height));
}

// Lets const accessors build on demand at the present size. The pointers they return belong to the
// current tree, so ask again after a resize, which may replace it.
void EmptyState::ensureBuilt() const {
  if (!built_) const_cast<EmptyState*>(this)->rebuild(layoutFor(width(), height()));
}

const EmptyStateLayout& EmptyState::currentLayout() const {
  ensureBuilt();
  return layout_;
}

SpotIllustration* EmptyState::picture() const {
  ensureBuilt();
  return picture_;
}

QLabel* EmptyState::titleLabel() const {
  ensureBuilt();
  return title_;
}

QWidget* EmptyState::content() const {
  ensureBuilt();
  return content_;
}

void EmptyState::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const bool first = !built_;
  const EmptyStateLayout l = layoutFor(width(), height());
  // The picture's size depends on side alone, so these two flags cover every change. Other resizes
  // are left to the Qt layouts.
  if (first || l.side != layout_.side || l.showPicture != layout_.showPicture) rebuild(l);
  // Until the first build sizeHint gives a fixed fallback, so the parent must ask again.
  if (first) updateGeometry();
}

void EmptyState::rebuild(const EmptyStateLayout& l) {
  layout_ = l;
  built_ = true;
  // The actions outlive the widgets that held them.
  for (QWidget* a : options_.actions) a->setParent(this), a->hide();
  if (box_) box_->deleteLater();
  // Made where it will live: moving a built tree under another parent polishes all of it again.
  box_ = new QWidget(scroll_ ? scroll_->viewport() : this);
  box_->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(box_);
  column->setContentsMargins(20, options_.top ? 28 : 20, 20, 20);
  column->setSpacing(0);

  content_ = new QWidget(box_);
  auto* row = new QBoxLayout(l.side ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, content_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(l.side ? 28 : 16);
  // The old picture goes with the old tree, so picture() gives null while the layout shows none.
  picture_ = nullptr;
  if (l.showPicture) {
    picture_ = new SpotIllustration(options_.spot, colors_, l.pictureSize, content_);
    row->addWidget(picture_, 0, l.side ? Qt::AlignVCenter : Qt::AlignHCenter);
  }

  auto* text = new QWidget(content_);
  auto* textColumn = new QVBoxLayout(text);
  textColumn->setContentsMargins(0, 0, 0, 0);
  textColumn->setSpacing(0);
  const Qt::Alignment align = l.side ? Qt::AlignLeft : Qt::AlignHCenter;
  title_ = new QLabel(options_.title, text);
  title_->setFont(kitdraw::font(QStringLiteral("NunitoSans"), 14, 700));
  QPalette titlePalette = title_->palette();
  titlePalette.setColor(QPalette::WindowText, QColor::fromRgba(colors_.text()));
  title_->setPalette(titlePalette);
  title_->setAlignment(align);
  title_->setWordWrap(true);
  textColumn->addWidget(title_);
  textColumn->addSpacing(4);
  message_ = new SpacedText(options_.message, kitdraw::font(QStringLiteral("NunitoSans"), 13),
                            colors_.textMuted(), 1.45, align, text);
  textColumn->addWidget(message_);
  if (!options_.actions.isEmpty()) {
    textColumn->addSpacing(14);
    auto* actions = new QWidget(text);
    if (l.side) {
      auto* wrap = new FlowLayout(actions, 8, 8);
      for (QWidget* a : options_.actions) wrap->addWidget(a);
    } else {
      auto* stack = new QVBoxLayout(actions);
      stack->setContentsMargins(0, 0, 0, 0);
      stack->setSpacing(8);
      // Stacked actions share the width of the widest, at most 260: hints of 90 and 140 make both
      // 140. The Expanding policy lets the narrower ones fill it.
      int common = 0;
      for (QWidget* a : options_.actions) common = std::max(common, a->sizeHint().width());
      actions->setFixedWidth(std::min(common, 260));
      for (QWidget* a : options_.actions) {
        a->setSizePolicy(QSizePolicy::Expanding, a->sizePolicy().verticalPolicy());
        stack->addWidget(a);
      }
    }
    // Undoes the explicit hide from above; without it the actions would stay hidden inside the new
    // tree.
    for (QWidget* a : options_.actions) a->show();
    textColumn->addWidget(actions, 0, align);
  }
  if (l.side) {
    text->setMaximumWidth(360);
    row->addWidget(text, 1, Qt::AlignVCenter);
  } else {
    content_->setMaximumWidth(280);
    row->addWidget(text, 0);
  }

  // Stretches above and below centre the content vertically. With top only the lower one is added,
  // so the content stays at the upper edge.
  if (!options_.top) column->addStretch(1);
  column->addWidget(content_, 0, Qt::AlignHCenter);
  column->addStretch(1);
  if (scroll_) {
    // The box has its complete layout by now, which QScrollArea needs to size it. This call also
    // deletes the previous box.
    scroll_->setWidget(box_);
    // The scroll area fills what it is given; the placeholder lies on its view's own background.
    box_->setAutoFillBackground(false);
  } else {
    layout()->addWidget(box_);
  }
}

int EmptyState::heightForWidth(int width) const {
  // Built for the width asked about, as the widget's own may not be set yet. Once built, answers
  // are for the current arrangement, even at a width that would choose the other.
  if (!built_) const_cast<EmptyState*>(this)->rebuild(layoutFor(width, height()));
  if (!box_ || !box_->layout()) return 0;
  return box_->layout()->hasHeightForWidth() ? box_->layout()->heightForWidth(width)
                                             : box_->sizeHint().height();
}

// Does not build: before the first tree exists there is no size worth arranging for, so a fixed
// hint is given.
QSize EmptyState::sizeHint() const { return box_ ? box_->sizeHint() : QSize(280, 200); }

QWidget* EmptyState::messageText() const {
  ensureBuilt();
  return message_;
}
