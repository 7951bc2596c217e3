#pragma once
// The one way to show a modal dialog: an overlay route in the window with a dimmed barrier that
// dismisses it, the dialog face (TarnDialog: header with icon tile, title, subtitle and close
// button, a body, a footer of actions) and the small icon tile of headers and option rows.
//
// showTarnDialog is awaited; it answers none when the dialog is dismissed (barrier, Escape, close
// button) or when its window closes or goes away under it. With GCC 12 a caller names the builder
// before the co_await (a lambda turned into std::function inside the expression is destroyed twice).
#include <qcorotask.h>

#include <QMargins>
#include <QPointer>
#include <QWidget>
#include <any>
#include <functional>
#include <optional>
#include <vector>

#include "asynckit/async.h"
#include "look/colors.h"
#include "look/file_icons.h"
#include "ui/kit/motion.h"
#include "ui/kit/surface.h"

class DialogRoute;
class QLabel;
class QScrollArea;

// Makes the dialog's face; the route is the one it closes with pop() or dismiss().
using DialogBuilder = std::function<QWidget*(DialogRoute* route)>;

// One shown dialog: the barrier over the whole window and the page centred on it.
class DialogRoute : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kOpenMs = 150;
  static constexpr int kViewMargin = 24;

  // Opens a route in the window of `context`; none when there is no window.
  static DialogRoute* open(QWidget* context, const DialogBuilder& builder, const TarnColors& colors);
  // The route that holds `w`, or none.
  static DialogRoute* of(const QWidget* w);
  ~DialogRoute() override;

  // Closes the dialog with `value` (the first close wins).
  void pop(std::any value);
  // Closes it without a value.
  void dismiss() { pop(std::any()); }
  bool closing() const { return closing_; }
  bool sheet() const { return false; }
  QWidget* page() const { return page_; }
  const TarnColors& colors() const { return colors_; }
  // The barrier's colour at full strength.
  QRgb barrierColor() const;
  // Completes with the popped value (empty when dismissed) once the route is gone.
  asynckit::SharedCompletion<std::any> completion() const { return done_; }

 signals:
  // The first close began: the page fades out and goes once the transition is over.
  void closingStarted();

 public:
  // Where the page stands once the transition is over.
  QRect pageRect() const;
  // The largest page the window allows: the view less 24 on every side.
  QSize room() const;
  // Sizes and centres the page again: for a dialog whose body grew or shrank while it shows.
  void relayout() { layoutPage(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  bool focusNextPrevChild(bool next) override;

 private:
  DialogRoute(QWidget* window, const TarnColors& colors);
  void layoutPage();
  void finish();

  TarnColors colors_;
  QPointer<QWidget> page_;
  QPointer<QWidget> window_;
  QPointer<QWidget> focusBefore_;
  Motion transition_;
  bool closing_ = false;
  bool finished_ = false;
  std::any result_;
  asynckit::SharedCompletion<std::any> done_;
};

template <typename T>
QCoro::Task<std::optional<T>> showTarnDialog(QWidget* context, DialogBuilder builder, TarnColors colors) {
  DialogRoute* route = DialogRoute::open(context, builder, colors);
  if (!route) co_return std::nullopt;
  const asynckit::SharedCompletion<std::any> done = route->completion();
  auto waiter = done.wait();
  const std::any result = co_await waiter;
  if (const T* value = std::any_cast<T>(&result)) co_return *value;
  co_return std::nullopt;
}

// Whether dialogs opened from `context` take the bottom-sheet form: never on the desktop.
bool tarnDialogAsSheet(const QWidget* context);
// The sheet flag of the dialog that holds `w`; false outside dialogs.
struct TarnDialogScope {
  static bool sheetOf(const QWidget* w);
};

// The text style of dialog body copy.
struct DialogTextStyle {
  QRgb color = 0;
  double size = 13.5;
  double lineHeight = 1.45;
};
DialogTextStyle tarnDialogText(const TarnColors& colors, bool muted = false);
// A word-wrapped label in that style.
QLabel* dialogTextLabel(const QString& text, const DialogTextStyle& style, QWidget* parent = nullptr);

// The small rounded glyph tile of dialog headers and option rows.
class TarnIconTile : public QWidget {
 public:
  TarnIconTile(const TarnColors& colors, MaterialGlyph icon, double size,
               std::optional<QRgb> color = std::nullopt, QWidget* parent = nullptr);
  double radius() const { return colors_.controlRadius(0.27 * size_); }
  QRgb glyphColor() const { return color_.value_or(colors_.textMuted()); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TarnColors colors_;
  MaterialGlyph icon_;
  double size_;
  std::optional<QRgb> color_;
};

class DialogFooter;

// The dialog face. Pages may be any widget; this one sizes itself from the room the route gives.
// A dialog whose body or footer changes while it shows calls refit() after the change.
class TarnDialog : public TarnSurface {
  Q_OBJECT
 public:
  struct Params {
    QString title = {};
    TarnColors colors = TarnColors();
    QString subtitle = {};
    std::optional<MaterialGlyph> icon = std::nullopt;
    QWidget* body = nullptr;
    std::vector<QWidget*> actions = {};
    QWidget* footerLeading = nullptr;
    int width = 420;
    std::optional<int> maxHeight = std::nullopt;
    bool scrollable = true;
    std::function<void()> onClose = nullptr;
    std::optional<QMargins> bodyPadding = std::nullopt;
  };
  explicit TarnDialog(Params params, QWidget* parent = nullptr);

  bool hasFooter() const { return footer_ != nullptr; }
  QMargins bodyPadding() const;
  QWidget* closeButton() const { return close_; }
  QLabel* titleLabel() const { return title_; }
  QLabel* subtitleLabel() const { return subtitle_; }
  QWidget* header() const { return header_; }
  DialogFooter* footer() const { return footer_; }
  QScrollArea* scrollArea() const { return scroll_; }
  // The size the dialog takes in a view of `room` (the window less 24 on every side).
  QSize sizeFor(QSize room) const;
  int maxHeightFor(int viewHeight) const;
  // Lays the footer out again and has the route size the dialog to its body once more.
  void refit();

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  Params params_;
  QWidget* header_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QWidget* close_ = nullptr;
  QWidget* bodyBox_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  DialogFooter* footer_ = nullptr;
};

// The footer row: the leading view in a slot of weight 1, the actions in a slot of weight 3,
// aligned to the end and wrapped onto further lines 8 px apart.
class DialogFooter : public QWidget {
 public:
  DialogFooter(QWidget* leading, std::vector<QWidget*> actions, QWidget* parent = nullptr);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override;
  QSize sizeHint() const override;
  // The actions' rectangles for a footer of width `w` (inside its padding); a hidden action
  // takes no room.
  std::vector<QRect> actionRects(int w) const;
  // Places the leading view and the actions again after one was shown or hidden.
  void relayout();

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  QRect actionsSlot(int w) const;
  QWidget* leading_;
  std::vector<QWidget*> actions_;
};
