/*
 * Holds the settings as plain values with their defaults written beside them. MultiAppConfig
 * gathers the rest into one object: platform, animation, logging and window options.
 */
#pragma once
// The value types that configure the multi-window layer and each window.
#include <QColor>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <optional>

namespace viewloom {

enum class TitleBarStyle { normal, hidden };
QString titleBarStyleName(TitleBarStyle style);

// A point of the work area, each coordinate from -1 (left/top) to 1 (right/bottom).
struct Alignment {
  // For example, {1, -1} is the top right corner.
  double x = 0;
  double y = 0;
  static Alignment center() { return {0, 0}; }
  bool operator==(const Alignment&) const = default;
};

struct BaseOptions {};

// An empty optional means that nothing was chosen, which is different from a chosen false or an
// empty title.
struct WindowOptions : BaseOptions {
  std::optional<QSizeF> size;
  std::optional<QSizeF> minimumSize;
  std::optional<QColor> backgroundColor;
  std::optional<TitleBarStyle> titleBarStyle;
  std::optional<bool> titleBarStyleFlag;
  std::optional<QString> title;
  std::optional<bool> fullScreen;
  std::optional<bool> alwaysOnTop;
  Alignment alignment = Alignment::center();
};

enum class CloseMode { softCascade };
QString closeModeName(CloseMode mode);

// The standard cubic ease-in (0.42, 0, 1, 1).
double easeIn(double t);

struct ViewOpenCloseAnimationPolicy {
  bool fadeInOnOpen = true;
  bool fadeOutOnClose = true;
  int openDurationMs = 150;
  int closeDurationMs = 150;
  // A plain function pointer: a free function or a lambda without captures fits, one with captures
  // does not.
  double (*curve)(double) = easeIn;
};

struct ViewGeometryAnimationPolicy {
  bool animateFrames = false;
};

struct ViewAnimationConfig {
  ViewOpenCloseAnimationPolicy windowPolicy;
  ViewOpenCloseAnimationPolicy dialogPolicy;
  // The values follow the order in which the policy declares its fields, so moving a field there
  // changes what they mean here.
  ViewOpenCloseAnimationPolicy modalDialogPolicy{false, false, 150, 150, easeIn};
  ViewOpenCloseAnimationPolicy popupPolicy;
  ViewGeometryAnimationPolicy geometryPolicy;
};

struct MultiPlatformParams {
  bool flag1 = false;
  CloseMode closeMode = CloseMode::softCascade;
  QList<QString> list;
  bool flag2 = true;
  ViewAnimationConfig animation;
  bool flag3 = true;
};

struct MacosPlatformParams {
  bool flag = false;
};

struct LogParams {
  bool enabled = false;
};

struct MultiAppConfig {
  // Inside the initialiser's parentheses the name means the parameter, which hides the member, so
  // it is the argument that gets moved.
  explicit MultiAppConfig(WindowOptions mainWindowOptions = {}) : mainWindowOptions(std::move(mainWindowOptions)) {}
  MultiPlatformParams platformParams;
  MacosPlatformParams macosParams;
  WindowOptions globalWindowOptions;  // only the alignment, the centre
  WindowOptions mainWindowOptions;
  LogParams logParams;
};

}  // namespace viewloom
