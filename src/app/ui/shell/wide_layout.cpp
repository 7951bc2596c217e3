#include "ui/shell/wide_layout.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "ui/docks/dock_edge_targets.h"
#include "ui/kit/panels.h"
#include "ui/kit/pointer_kind.h"
#include "ui/shell/compact_layout.h"
#include "ui/shell/workbench.h"
#include "workbench/app_state.h"

namespace {

// Dims the editor under a floating side dock; a press on it closes the float.
class Scrim : public QWidget {
 public:
  Scrim(std::function<void()> onPress, QWidget* parent) : QWidget(parent), onPress_(std::move(onPress)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, TarnColors::of(this).dark() ? 110 : 60));
  }
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    if (onPress_) onPress_();
  }

 private:
  std::function<void()> onPress_;
};

// The opaque ground of a floating side dock, with a line along its inner edge.
class FloatBack : public QWidget {
 public:
  using QWidget::QWidget;
  void setInnerEdgeLeft(bool left) {
    innerLeft_ = left;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const TarnColors colors = TarnColors::of(this);
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(colors.sidebar()));
    p.fillRect(innerLeft_ ? QRect(0, 0, 1, height()) : QRect(width() - 1, 0, 1, height()),
               QColor::fromRgba(colors.line()));
  }

 private:
  bool innerLeft_ = false;
};

QWidget* orPlain(const std::function<QWidget*(QWidget*)>& make, QWidget* parent) {
  return make ? make(parent) : new QWidget(parent);
}

}  // namespace

WideLayout::BottomLimits WideLayout::bottomLimits(double windowHeight) {
  const double max = windowHeight >= 700 ? 0.75 * windowHeight : 0.4 * windowHeight;
  return {std::min(kBottomMin, max), max};
}

double WideLayout::sideWidth(double size) { return std::clamp(size, kSideMin, kSideMax); }

WideLayout::WideLayout(AppState& app, Workbench& screen, const ShellParts& parts, QWidget* parent)
    : QWidget(parent), app_(app), screen_(screen) {
  const TarnColors colors = app_.colors();
  editor_ = parts.tree(std::nullopt, this);
  for (DockSide side : kDockSides) {
    docks_[int(side)] = parts.tree(side, this);
    auto* splitter = new Splitter(
        side == DockSide::bottom ? SplitterAxis::vertical : SplitterAxis::horizontal, colors, this);
    connect(splitter, &Splitter::dragged, this, [this, side](double delta) {
      if (side == DockSide::bottom)
        dragBottom(delta);
      else
        dragSide(side, delta);
    });
    // The sizes persist with the layout, written once the drag is over.
    connect(splitter, &Splitter::dragEnded, this, [this] { app_.layoutChanged(); });
    splitters_[int(side)] = splitter;
  }
  scrim_ = new Scrim([this] { screen_.setOverlaySide(std::nullopt); }, this);
  floatBack_ = new FloatBack(this);
  rail_ = parts.agentRail ? parts.agentRail(this) : nullptr;
  activityBar_ = orPlain(parts.activityBar, this);
  topBar_ = orPlain(parts.topBar, this);
  statusBar_ = orPlain(parts.statusBar, this);
  edgeTargets_ = new DockEdgeTargets(app_, this);
  refresh();
}

void WideLayout::setMedium(bool medium) {
  if (medium_ == medium) return;
  medium_ = medium;
  refresh();
}

Splitter* WideLayout::splitter(DockSide side) const {
  Splitter* s = splitters_[int(side)];
  return s && !s->isHidden() ? s : nullptr;
}

bool WideLayout::shows(DockSide side) const {
  const Dock& dock = app_.layout.docks[side];
  if (side == DockSide::bottom) return dock.visible();
  // In the medium form the open flags do not count: a side shows only while it floats.
  if (medium_) return screen_.overlaySide() == side && !dock.isEmpty();
  return dock.visible();
}

bool WideLayout::agentRailWanted() const {
  if (medium_ || shows(DockSide::right)) return false;
  const auto group = std::dynamic_pointer_cast<PaneGroup>(app_.layout.docks[DockSide::right].root);
  return group && group->items.contains(ViewIds::agents);
}

void WideLayout::refresh() {
  const TarnColors colors = app_.colors();
  for (Splitter* s : splitters_) s->setColors(colors);
  // A float of a dock that has emptied goes.
  if (medium_ && screen_.overlaySide() && app_.layout.docks[*screen_.overlaySide()].isEmpty())
    screen_.setOverlaySide(std::nullopt);
  place();
  // Views that read the scheme as they paint follow a new one; otherwise what changed repaints
  // itself. A slider's step that moved only the corners, the glass tint or the glow is drawn by
  // the views that repaint themselves (glass panels, the background, rounded controls):
  // repainting the whole window for it, or for any other change, took most of a frame.
  const auto sliderFree = [](const TarnColors& c) {
    return c.copyWith({.frost = 1.0, .glow = 1.0, .roundness = 1.0});
  };
  if (!refreshedWith_ || sliderFree(*refreshedWith_) != sliderFree(colors)) update();
  refreshedWith_ = colors;
}

void WideLayout::resizeEvent(QResizeEvent*) { place(); }

void WideLayout::place() {
  const int w = width(), h = height();
  const int top = kTopBarHeight, mainHeight = std::max(0, h - kTopBarHeight - kStatusBarHeight);
  topBar_->setGeometry(0, 0, w, kTopBarHeight);
  statusBar_->setGeometry(0, h - kStatusBarHeight, w, kStatusBarHeight);
  activityBar_->setGeometry(0, top, kActivityBarWidth, mainHeight);

  const auto dockHeight = [&](DockSide side) {
    const auto folded = collapsedHeight(app_.layout.docks[side].root);
    return folded ? std::min(mainHeight, int(*folded)) : mainHeight;
  };
  int left = kActivityBarWidth, right = w;
  const auto hide = [](QWidget* widget) {
    if (widget) widget->hide();
  };
  for (DockSide side : {DockSide::left, DockSide::right}) {
    QWidget* dock = docks_[int(side)];
    Splitter* splitter = splitters_[int(side)];
    if (medium_ || !shows(side)) {
      hide(dock);
      hide(splitter);
      continue;
    }
    const int width = int(sideWidth(app_.layout.docks[side].size));
    const int x = side == DockSide::left ? left : right - width;
    dock->setGeometry(x, top, width, dockHeight(side));
    splitter->setGeometry(side == DockSide::left ? x + width : x - Splitter::kThickness, top,
                          Splitter::kThickness, mainHeight);
    dock->show();
    splitter->show();
    if (side == DockSide::left)
      left = x + width + Splitter::kThickness;
    else
      right = x - Splitter::kThickness;
  }
  if (rail_) {
    if (agentRailWanted()) {
      const int railWidth = rail_->sizeHint().width();
      right -= railWidth;
      rail_->setGeometry(right, top, railWidth, mainHeight);
      rail_->show();
    } else {
      rail_->hide();
    }
  }

  // The editor column: the editor area over the bottom dock.
  const int centreWidth = std::max(0, right - left);
  int editorHeight = mainHeight;
  QWidget* bottom = docks_[int(DockSide::bottom)];
  Splitter* bottomSplitter = splitters_[int(DockSide::bottom)];
  if (shows(DockSide::bottom)) {
    const Dock& dock = app_.layout.docks[DockSide::bottom];
    const auto folded = collapsedHeight(dock.root);
    const BottomLimits limits = bottomLimits(h);
    const int height = folded ? int(*folded) : int(std::clamp(dock.size, limits.min, limits.max));
    // A folded dock sits under a plain gap: it cannot be dragged.
    editorHeight = std::max(0, mainHeight - height - Splitter::kThickness);
    bottom->setGeometry(left, top + mainHeight - height, centreWidth, height);
    bottom->show();
    if (folded) {
      bottomSplitter->hide();
    } else {
      bottomSplitter->setGeometry(left, top + editorHeight, centreWidth, Splitter::kThickness);
      bottomSplitter->show();
    }
  } else {
    bottom->hide();
    bottomSplitter->hide();
  }
  const FileTab* file = screen_.keyboardInset() > 0 && isTouchFirst(this) ? app_.activeFile() : nullptr;
  if (codingKeys_ && (!file || codingKeys_->builtFor() != file->id())) {
    codingKeys_->deleteLater();
    codingKeys_ = nullptr;
  }
  if (file) {
    if (!codingKeys_) codingKeys_ = new CodingKeys(app_, screen_, this);
    editorHeight = std::max(0, editorHeight - CodingKeys::kHeight);
    codingKeys_->setGeometry(left, top + editorHeight, centreWidth, CodingKeys::kHeight);
    codingKeys_->show();
  }
  editor_->setGeometry(left, top, centreWidth, editorHeight);

  // The medium form's float over the editor column, above the scrim.
  const std::optional<DockSide> floating = medium_ ? screen_.overlaySide() : std::nullopt;
  if (floating && *floating != DockSide::bottom && !app_.layout.docks[*floating].isEmpty()) {
    QWidget* dock = docks_[int(*floating)];
    const int x = *floating == DockSide::left ? left : right - kFloatWidth;
    scrim_->setGeometry(left, top, centreWidth, mainHeight);
    floatBack_->setGeometry(x, top, kFloatWidth, mainHeight);
    static_cast<FloatBack*>(floatBack_)->setInnerEdgeLeft(*floating == DockSide::right);
    dock->setGeometry(x, top, kFloatWidth, dockHeight(*floating));
    scrim_->show();
    floatBack_->show();
    dock->show();
    scrim_->raise();
    floatBack_->raise();
    dock->raise();
  } else {
    scrim_->hide();
    floatBack_->hide();
  }
  // Last and over everything in the centre.
  edgeTargets_->place(QRect(left, top, centreWidth, mainHeight));
}

void WideLayout::dragSide(DockSide side, double delta) {
  Dock& dock = app_.layout.docks[side];
  // Dragging towards the editor widens the dock on either side.
  const double signedDelta = side == DockSide::left ? delta : -delta;
  dock.size = std::clamp(sideWidth(dock.size) + signedDelta, kSideMin, kSideMax);
  app_.notify();
  place();
}

void WideLayout::dragBottom(double delta) {
  Dock& dock = app_.layout.docks[DockSide::bottom];
  const BottomLimits limits = bottomLimits(height());
  // Dragging up makes it taller.
  dock.size = std::clamp(std::clamp(dock.size, limits.min, limits.max) - delta, limits.min, limits.max);
  app_.notify();
  place();
}
