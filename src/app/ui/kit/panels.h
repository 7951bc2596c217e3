#pragma once
// The pieces of the kit that frame areas rather than act: the frosted glass panel, the divider
// between panes, the close button that fades in over a tab, the header row of docked panes and
// the marker by which a view learns that a dock pane hosts it.
#include <QList>
#include <QMargins>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

#include "look/colors.h"
#include "ui/kit/motion.h"
#include "ui/kit/pointer_kind.h"

class QScrollArea;

// ---- glass ----

// Alpha of the panel's tint: a base by scheme and density, times the frost factor (0.5..1.4),
// kept within 0.2..0.97.
double glassTintAlpha(bool dark, bool dense, double frost);
QRgb glassTint(bool dark, bool dense, double frost);
// The 4 by 5 row-major colour matrix that scales saturation by `s` around luminance.
std::array<double, 20> saturationMatrix(double s);
// `src` blurred by a Gaussian of `sigma` pixels, edges mirrored.
QImage gaussianBlur(const QImage& src, double sigma);
// Applies a 4 by 5 colour matrix to every pixel.
void applyColorMatrix(QImage& image, const std::array<double, 20>& m);
// What `self`'s window shows under `areaInWindow` (window coordinates) below `self` in stacking
// order, at the screen's pixel density. Overlays (dialogs, menus, toasts) are left out, so a
// glass never blurs itself, what lies above it or another overlay.
QImage grabBehind(const QWidget* self, const QRect& areaInWindow);
// A grab blurred by a Gaussian of `sigma` logical pixels and saturated by `saturation`.
QImage frostBackdrop(const QImage& grab, double sigma, double saturation = 1);

// The frosted panel behind toasts, popovers, cards and floating bars. It blurs what lies behind
// it from a grab that is kept until what is behind changes: its own move or resize, a move or
// resize of an ancestor, a new scheme, or invalidateBackdrop() from the owner of what is behind.
// A repaint over an unchanged backdrop draws the cached picture and blurs nothing; a scheme that
// differs only in roundness, frost or glow (a slider's steps) lays the old blur in the new shape
// and tint and grabs once the changes stop.
class GlassPanel : public QWidget {
  // Found by type in a window (findChildren), which needs its own meta-object.
  Q_OBJECT

 public:
  struct Options {
    double radius = 14;  // before the roundness factor
    QMargins padding = {};
    bool strong = false;  // stronger blur
    bool dense = false;   // denser tint
  };
  GlassPanel(const TarnColors& colors, QWidget* child, Options options, QWidget* parent = nullptr);

  void setColors(const TarnColors& colors);
  const TarnColors& colors() const { return colors_; }
  QWidget* child() const { return child_; }
  const Options& options() const { return options_; }
  // The corner radius drawn: radius × roundness (0..2).
  double cornerRadius() const;
  // What lies behind changed; the next paint grabs and blurs it again.
  void invalidateBackdrop();
  // The next paint that has to blur shows what is behind with the plain tint instead and blurs
  // in a later turn: for a window's first frame, which should not wait for the blur.
  void blurAfterNextFrame();
  // Every panel inside `window`.
  static void invalidateBackdrops(QWidget* window);
  // How often the backdrop has been blurred.
  int blurCount() const { return blurCount_; }
  // How long after a slider's last step the backdrop is grabbed again.
  static constexpr int kSettleMs = 150;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watchAncestors();
  void refreshBackdrop();
  void tint();
  // Lays the grab and the blur in the panel's shape; only inside `area` when one is given.
  void compose(const QRegion& area = {});
  void paintPlain(QPainter& p);

  TarnColors colors_;
  QPointer<QWidget> child_;
  Options options_;
  QWidget* rim_ = nullptr;
  QList<QPointer<QWidget>> watched_;
  QImage raw_;      // the grab
  QImage plain_;    // the grab blurred and saturated, still small
  QImage frosted_;  // that tinted and lit
  QImage blurred_;  // the grab and that laid in the panel's shape, ready to copy
  QTimer settle_;   // a new grab once the slider's steps stopped
  bool stale_ = true;
  bool blurLater_ = false;
  int blurCount_ = 0;
};

// ---- splitter ----

enum class SplitterAxis {
  horizontal,  // panes side by side: a 6-wide strip dragged left and right
  vertical,    // panes one above the other: a 6-high strip dragged up and down
};

// The draggable divider between panes. It keeps no position: its owner turns each movement
// into sizes of its own and applies its own limits.
class Splitter : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kThickness = 6;
  static constexpr int kFadeMs = 120;

  Splitter(SplitterAxis axis, const TarnColors& colors, QWidget* parent = nullptr);
  void setColors(const TarnColors& colors);
  SplitterAxis axis() const { return axis_; }
  bool hovered() const { return hovered_; }
  bool dragging() const { return dragging_; }
  double barOpacity() const { return bar_.value(); }
  QSize sizeHint() const override;

 signals:
  // Pointer movement along the axis since the previous update, in logical pixels.
  void dragged(double delta);
  void dragEnded();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void updateBar();

  SplitterAxis axis_;
  TarnColors colors_;
  bool hovered_ = false;
  bool dragging_ = false;
  double last_ = 0;
  Motion bar_{this, kFadeMs};
};

// ---- tab close overlay ----

// Where the tab's content fades out under the close button: opaque up to `fadeStart`, then
// linearly down to `endAlpha` at `fadeEnd`, and `endAlpha` to the right edge (fractions of
// the width).
struct TabFadeStops {
  double fadeStart = 0;
  double fadeEnd = 0;
  double endAlpha = 1;
};
TabFadeStops tabFadeStops(double width, double rightInset, double buttonSide, double t);

class TabCloseButton;

// The close button that fades in over the right end of a tab's content while the tab wants it
// (hovered or active). On touch-first devices it stands beside the content, always shown.
class TabCloseOverlay : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kFadeMs = 120;
  struct Options {
    QRgb color = 0xFF8D939C;  // glyph colour
    int iconSize = 14;
    int rightInset = 6;
    QString tooltip = {};
    bool touchFirst = isTouchFirst();
  };
  TabCloseOverlay(QWidget* child, Options options, QWidget* parent = nullptr);

  void setWanted(bool visible);
  bool wanted() const { return visible_; }
  // 0: the child alone; 1: the button fully shown.
  double fade() const;
  bool buttonShown() const;
  int buttonSide() const { return options_.iconSize + 6; }
  QWidget* child() const { return child_; }
  QWidget* button() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void closeRequested();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void place();
  void applyFade();

  QPointer<QWidget> child_;
  Options options_;
  bool visible_ = false;
  Motion t_{this, kFadeMs, easeOutCubic()};
  TabCloseButton* button_;
  class TabFadeMask* mask_ = nullptr;
};

// ---- pane headers ----

// The title text of a pane header: upper case, muted, small and heavy, cut with an ellipsis.
class PaneTitleText : public QWidget {
 public:
  PaneTitleText(const QString& title, const TarnColors& colors, QWidget* parent = nullptr);
  QString text() const { return text_; }
  QFont textFont() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  QRgb color_;
};

// The header row of a pane: 38 high, the title on the left (2 parts of the width), the actions
// on the right (5 parts) in a row that scrolls and starts at its end, and a bottom line unless
// `divider` is false.
class PaneTitleBar : public QWidget {
 public:
  static constexpr int kHeight = 38;
  PaneTitleBar(const TarnColors& colors, QWidget* title, const QList<QWidget*>& actions, bool divider,
               QWidget* parent = nullptr);
  bool divider() const { return divider_; }
  QScrollArea* actionsArea() const { return area_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRgb line_;
  bool divider_;
  QScrollArea* area_;
};

PaneTitleBar* paneTitleBar(const TarnColors& colors, QWidget* title, const QList<QWidget*>& actions,
                           bool divider = true);
PaneTitleText* paneTitleText(const QString& title, const TarnColors& colors);

// What the dock gives a pane's header: how to wrap the title text into its title element (a
// drag handle) and the extra actions of the pane, made anew for each header.
struct PaneTitle {
  std::function<QWidget*(QWidget* titleText)> wrap;
  std::function<QList<QWidget*>()> actions;
};

// The dock wraps each pane body in one; a view finds it with maybeOf and merges its own header
// with the pane's title bar.
class PaneHosted : public QWidget {
  Q_OBJECT
 public:
  PaneHosted(std::shared_ptr<const PaneTitle> title, QWidget* child, QWidget* parent = nullptr);
  const std::shared_ptr<const PaneTitle>& title() const { return title_; }
  // Notifies only when the title is another object than before.
  void setTitle(std::shared_ptr<const PaneTitle> title);
  QWidget* child() const { return child_; }
  // The nearest enclosing carrier of `widget` (the widget itself included), or none.
  static PaneHosted* maybeOf(const QWidget* widget);

 signals:
  void titleChanged();

 private:
  std::shared_ptr<const PaneTitle> title_;
  QPointer<QWidget> child_;
};
