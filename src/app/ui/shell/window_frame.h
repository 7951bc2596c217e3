#pragma once
// The application's side of the main window's frame: the "velmora/window"
// channel to the program (moves, resizes, minimise, maximise, close, and the
// maximised and full-screen states coming back), the caption buttons, the
// drag area and the top resize strip; and starting another window process.
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>
#include <optional>

#include "ui/kit/motion.h"

class WindowFrame : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kChannelName = "velmora/window";
  static constexpr int kTitleBarHeight = 44;
  static constexpr int kTopGap = 8;
  static constexpr bool kCaptionButtons = true;

  // Over a channel object: one with an invokable `call(QString, QVariant)`
  // that answers {"implemented", "value"}, and a `methodCalled(QString,
  // QVariant)` signal for what the program sends. None: every call is dropped.
  explicit WindowFrame(QObject* channel, QObject* parent = nullptr);

  // The process's frame, over the channel the program registered under the
  // application object; made on first use.
  static WindowFrame& main();

  // Listens to the program and asks for the current states, once.
  void init();
  bool initialised() const { return initialised_; }

  bool maximized() const { return maximized_; }
  bool fullScreen() const { return fullScreen_; }

  void zoom() { call(QStringLiteral("zoom")); }
  void startDrag() { call(QStringLiteral("startDrag")); }
  // "topLeft", "top" or "topRight".
  void startResize(const QString& edge) { call(QStringLiteral("startResize"), edge); }
  void minimize() { call(QStringLiteral("minimize")); }
  void toggleMaximize() { call(QStringLiteral("toggleMaximize")); }
  void close() { call(QStringLiteral("close")); }

 signals:
  void maximizedChanged(bool maximized);
  void fullScreenChanged(bool fullScreen);

 private slots:
  void onProgramCall(const QString& method, const QVariant& argument);

 private:
  // The answer's value; none when the channel is missing or did not answer.
  std::optional<QVariant> call(const QString& method, const QVariant& argument = {});
  void setMaximized(bool v);
  void setFullScreen(bool v);

  QPointer<QObject> channel_;
  bool initialised_ = false;
  bool maximized_ = false;
  bool fullScreen_ = false;
};

// The launch path: the first argument that does not begin with "-" and names
// an existing file-system entry (links followed); none otherwise.
std::optional<QString> launchPath(const QStringList& arguments);
bool isNewWindow(const QStringList& arguments);
// What a new window process is started with: the path, else "--new-window".
QStringList openWindowArguments(const std::optional<QString>& path);
// Starts `program` (this program by default) detached with those arguments;
// does not wait for it. Throws std::runtime_error when it cannot start.
void openWindow(const std::optional<QString>& path, const QString& program = QString());

// One caption button: 46 px wide, its hover fill and icon colour eased in over 120 ms.
class CaptionButton : public QWidget {
  Q_OBJECT
 public:
  enum class Glyph { minimize, maximize, restore, close };
  CaptionButton(Glyph glyph, int height, QRgb iconColor, QRgb hoverBackground, std::optional<QRgb> hoverIcon,
                QWidget* parent = nullptr);
  Glyph glyph() const { return glyph_; }
  void setGlyph(Glyph glyph);
  bool hovered() const { return hovered_; }
  // The colours the button settles to in its current state.
  QRgb backgroundTarget() const;
  QRgb iconTarget() const;
  QSize sizeHint() const override { return {46, height_}; }

 signals:
  void clicked();

 protected:
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void retarget();
  Glyph glyph_;
  int height_;
  QRgb icon_;
  QRgb hoverBackground_;
  std::optional<QRgb> hoverIcon_;
  bool hovered_ = false;
  ColorMotion background_;
  ColorMotion iconMotion_;
};

// Minimise, maximise or restore, close, as a row. The middle button follows
// `maximized`.
class CaptionRow : public QWidget {
  Q_OBJECT
 public:
  struct Actions {
    std::function<void()> minimize;
    std::function<void()> toggleMaximize;
    std::function<void()> close;
  };
  CaptionRow(QRgb iconColor, QRgb hoverColor, bool maximized, Actions actions, int height,
             QWidget* parent = nullptr);
  void setMaximized(bool maximized);
  CaptionButton* button(CaptionButton::Glyph glyph) const;
  // The three buttons side by side, whatever places the row.
  QSize sizeHint() const override { return minimumSize(); }

 private:
  CaptionButton* minimize_;
  CaptionButton* middle_;
  CaptionButton* close_;
};

// The main window's caption buttons, 44 px high, over the frame.
class WindowCaptionButtons : public CaptionRow {
  Q_OBJECT
 public:
  WindowCaptionButtons(QRgb iconColor, QRgb hoverColor, WindowFrame& frame, QWidget* parent = nullptr);
  WindowCaptionButtons(QRgb iconColor, QRgb hoverColor, QWidget* parent = nullptr)
      : WindowCaptionButtons(iconColor, hoverColor, WindowFrame::main(), parent) {}
};

// Takes the pointer under the top bar's content: a drag moves the window, a
// double click maximises or restores it.
class WindowDragArea : public QWidget {
  Q_OBJECT
 public:
  explicit WindowDragArea(WindowFrame& frame, QWidget* parent = nullptr);
  explicit WindowDragArea(QWidget* parent = nullptr) : WindowDragArea(WindowFrame::main(), parent) {}

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  WindowFrame& frame_;
  std::optional<QPointF> pressedAt_;
};

// The 5 px strip along the window's top edge: corners of 10 px and the middle
// resize the window from there. Hidden while the window is maximised.
class WindowTopResizeEdge : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 5;
  static constexpr int kCorner = 10;
  explicit WindowTopResizeEdge(WindowFrame& frame, QWidget* parent = nullptr);
  explicit WindowTopResizeEdge(QWidget* parent = nullptr)
      : WindowTopResizeEdge(WindowFrame::main(), parent) {}
  // The edge under a point of the strip.
  QString edgeAt(int x) const;

 protected:
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;

 private:
  WindowFrame& frame_;
};
