/*
 * Ties the window's own title bar controls to the program behind the window, which is reached
 * through one QObject channel. Requests go out by name through call(); state comes in as answers
 * during init() and later as pushed calls, and both routes end in setters that emit only on a real
 * change. The caption buttons and the top resize edge follow that state, while the drag area only
 * sends requests. Calls pushed by the program are heard only after init(). The free functions read
 * a path from the command line and start another process for a new window.
 */
#include "ui/shell/window_frame.h"

#include <QApplication>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QVariantMap>
#include <stdexcept>

#include "l10n/l10n.h"

WindowFrame::WindowFrame(QObject* channel, QObject* parent) : QObject(parent), channel_(channel) {}

// The frame is built once, on the first call, and looks for the channel only then. The application
// object and its named channel child must therefore exist before anyone calls this. The
// application owns the frame, so the reference must not be used after the application is gone.
WindowFrame& WindowFrame::main() {
  static WindowFrame* frame = [] {
    QObject* app = QCoreApplication::instance();
    QObject* channel =
        app ? app->findChild<QObject*>(QString::fromLatin1(kChannelName), Qt::FindDirectChildrenOnly)
            : nullptr;
    return new WindowFrame(channel, app);
  }();
  return *frame;
}

void WindowFrame::init() {
  // A second connection would deliver each pushed call twice.
  if (initialised_) return;
  initialised_ = true;
  if (channel_) {
    // By the signature, so that the frame needs nothing of the program's headers.
    connect(channel_, SIGNAL(methodCalled(QString, QVariant)), this, SLOT(onProgramCall(QString, QVariant)));
  }
  // No answer, or an answer that is not a bool, counts as not full screen.
  const std::optional<QVariant> full = call(QStringLiteral("isFullScreen"));
  setFullScreen(full && full->typeId() == QMetaType::Bool && full->toBool());
  if (kCaptionButtons) {
    const std::optional<QVariant> max = call(QStringLiteral("isMaximized"));
    setMaximized(max && max->typeId() == QMetaType::Bool && max->toBool());
  }
}

// Returns nullopt when nobody handled the method, which differs from a handled method that answers
// with an invalid QVariant. The direct connection runs the handler before invokeMethod returns, so
// the answer is already filled in when it is read.
std::optional<QVariant> WindowFrame::call(const QString& method, const QVariant& argument) {
  if (!channel_) return std::nullopt;
  QVariantMap answer;
  const bool sent =
      QMetaObject::invokeMethod(channel_, "call", Qt::DirectConnection, Q_RETURN_ARG(QVariantMap, answer),
                                Q_ARG(QString, method), Q_ARG(QVariant, argument));
  // A method the program does not know, or no handler at all, is ignored.
  if (!sent || !answer.value(QStringLiteral("implemented")).toBool()) return std::nullopt;
  return answer.value(QStringLiteral("value"));
}

// An argument that is not a bool reads as false, so a string "true" would clear the state. Other
// method names are ignored.
void WindowFrame::onProgramCall(const QString& method, const QVariant& argument) {
  const bool on = argument.typeId() == QMetaType::Bool && argument.toBool();
  if (method == QLatin1String("maximized"))
    setMaximized(on);
  else if (method == QLatin1String("fullScreen"))
    setFullScreen(on);
}

void WindowFrame::setMaximized(bool v) {
  if (maximized_ == v) return;
  maximized_ = v;
  emit maximizedChanged(v);
}

void WindowFrame::setFullScreen(bool v) {
  if (fullScreen_ == v) return;
  fullScreen_ = v;
  emit fullScreenChanged(v);
}

// The first argument that exists wins: from "--new-window", "missing.txt", "src" the result is
// "src" if only that one exists. Pass the list without the program's own path, which would
// otherwise be taken when it names an existing file.
std::optional<QString> launchPath(const QStringList& arguments) {
  for (const QString& a : arguments) {
    if (a.isEmpty() || a.startsWith(QLatin1Char('-'))) continue;
    // QFileInfo follows links: a dangling link names nothing.
    if (QFileInfo::exists(a)) return a;
  }
  return std::nullopt;
}

bool isNewWindow(const QStringList& arguments) { return arguments.contains(QStringLiteral("--new-window")); }

QStringList openWindowArguments(const std::optional<QString>& path) {
  return {path ? *path : QStringLiteral("--new-window")};
}

// An empty program means this same executable. The new process is detached, so it outlives this
// one; a failed start throws, and the caller has to catch it.
void openWindow(const std::optional<QString>& path, const QString& program) {
  const QString exe = program.isEmpty() ? QCoreApplication::applicationFilePath() : program;
  if (!QProcess::startDetached(exe, openWindowArguments(path)))
    throw std::runtime_error("could not start " + exe.toStdString());
}

CaptionButton::CaptionButton(Glyph glyph, int height, QRgb iconColor, QRgb hoverBackground,
                             std::optional<QRgb> hoverIcon, QWidget* parent)
    : QWidget(parent),
      glyph_(glyph),
      height_(height),
      icon_(iconColor),
      hoverBackground_(hoverBackground),
      hoverIcon_(hoverIcon),
      background_(this, 120),
      iconMotion_(this, 120) {
  setFixedSize(46, height);
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::ArrowCursor);
  retarget();
  // The glyph is already stored; this call sets the tooltip and the accessible name.
  setGlyph(glyph);
}

// The texts are read at the time of the call, so a change of language shows only after the next
// call.
void CaptionButton::setGlyph(Glyph glyph) {
  glyph_ = glyph;
  const AppLocalizations& t = AppLocalizations::current();
  switch (glyph) {
    case Glyph::minimize:
      setToolTip(t.minimize());
      break;
    case Glyph::maximize:
      setToolTip(t.maximize());
      break;
    case Glyph::restore:
      setToolTip(t.restore());
      break;
    case Glyph::close:
      setToolTip(t.close());
      break;
  }
  setAccessibleName(toolTip());
  update();
}

QRgb CaptionButton::backgroundTarget() const { return hovered_ ? hoverBackground_ : qRgba(0, 0, 0, 0); }
// Without a hover icon colour the icon keeps its normal colour under the pointer.
QRgb CaptionButton::iconTarget() const { return hovered_ && hoverIcon_ ? *hoverIcon_ : icon_; }

void CaptionButton::retarget() {
  background_.setTarget(backgroundTarget());
  iconMotion_.setTarget(iconTarget());
  update();
}

void CaptionButton::enterEvent(QEnterEvent* e) {
  hovered_ = true;
  retarget();
  QWidget::enterEvent(e);
}

void CaptionButton::leaveEvent(QEvent* e) {
  hovered_ = false;
  retarget();
  QWidget::leaveEvent(e);
}

void CaptionButton::mouseReleaseEvent(QMouseEvent* e) {
  // Letting go outside the button cancels the click.
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit clicked();
}

void CaptionButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QColor bg = QColor::fromRgba(background_.value());
  if (bg.alpha() > 0) p.fillRect(rect(), bg);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(QColor::fromRgba(iconMotion_.value()), 1.0);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const QPointF c = QRectF(rect()).center();
  const double s = 10;  // the icon box
  // The button is 46 wide, so the centre is at x 23 and the box runs from 18 to 28.
  const QRectF box(c.x() - s / 2, c.y() - s / 2, s, s);
  switch (glyph_) {
    case Glyph::minimize:
      p.drawLine(QPointF(box.left(), c.y()), QPointF(box.right(), c.y()));
      break;
    case Glyph::maximize:
      // A pen 1 wide straddles its path, so the half-pixel inset keeps the stroke inside the box:
      // a path at 18.5 covers 18 to 19.
      p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
      break;
    case Glyph::restore: {
      const QRectF front(box.left() + 0.5, box.top() + 2.5, s - 3, s - 3);
      p.drawRect(front);
      // The back window is an open path that stops where it meets the front one, at x 20.5 and
      // 25.5, so no line crosses the front square.
      QPainterPath back;
      back.moveTo(box.left() + 2.5, front.top());
      back.lineTo(box.left() + 2.5, box.top() + 0.5);
      back.lineTo(box.right() - 0.5, box.top() + 0.5);
      back.lineTo(box.right() - 0.5, front.bottom() - 2);
      back.lineTo(front.right(), front.bottom() - 2);
      p.drawPath(back);
      break;
    }
    case Glyph::close:
      p.drawLine(box.topLeft(), box.bottomRight());
      p.drawLine(box.topRight(), box.bottomLeft());
      break;
  }
}

CaptionRow::CaptionRow(QRgb iconColor, QRgb hoverColor, bool maximized, Actions actions, int height,
                       QWidget* parent)
    : QWidget(parent) {
  using G = CaptionButton::Glyph;
  minimize_ = new CaptionButton(G::minimize, height, iconColor, hoverColor, iconColor, this);
  middle_ =
      new CaptionButton(maximized ? G::restore : G::maximize, height, iconColor, hoverColor, iconColor, this);
  // Red with a white cross: the one button that ends something.
  close_ = new CaptionButton(G::close, height, iconColor, 0xFFC42B1C, 0xFFFFFFFF, this);
  // Three buttons of 46 make the row 138 wide.
  int x = 0;
  for (CaptionButton* b : {minimize_, middle_, close_}) {
    b->move(x, 0);
    x += b->width();
  }
  setFixedSize(x, height);
  connect(minimize_, &CaptionButton::clicked, this, [f = actions.minimize] {
    if (f) f();
  });
  // The click does not change the glyph; that waits for setMaximized().
  connect(middle_, &CaptionButton::clicked, this, [f = actions.toggleMaximize] {
    if (f) f();
  });
  connect(close_, &CaptionButton::clicked, this, [f = actions.close] {
    if (f) f();
  });
}

void CaptionRow::setMaximized(bool maximized) {
  middle_->setGlyph(maximized ? CaptionButton::Glyph::restore : CaptionButton::Glyph::maximize);
}

// Maximize and restore both give the middle button, whichever glyph it shows now.
CaptionButton* CaptionRow::button(CaptionButton::Glyph glyph) const {
  switch (glyph) {
    case CaptionButton::Glyph::minimize:
      return minimize_;
    case CaptionButton::Glyph::close:
      return close_;
    default:
      return middle_;
  }
}

// The actions hold the frame through a QPointer, so a click after the frame is gone does nothing.
// The first glyph comes from the frame's current state, later ones from its signal.
WindowCaptionButtons::WindowCaptionButtons(QRgb iconColor, QRgb hoverColor, WindowFrame& frame,
                                           QWidget* parent)
    : CaptionRow(iconColor, hoverColor, frame.maximized(),
                 {[f = QPointer<WindowFrame>(&frame)] {
                    if (f) f->minimize();
                  },
                  [f = QPointer<WindowFrame>(&frame)] {
                    if (f) f->toggleMaximize();
                  },
                  [f = QPointer<WindowFrame>(&frame)] {
                    if (f) f->close();
                  }},
                 WindowFrame::kTitleBarHeight, parent) {
  connect(&frame, &WindowFrame::maximizedChanged, this, &CaptionRow::setMaximized);
}

WindowDragArea::WindowDragArea(WindowFrame& frame, QWidget* parent) : QWidget(parent), frame_(frame) {}

void WindowDragArea::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) pressedAt_ = e->position();
  e->accept();
}

void WindowDragArea::mouseMoveEvent(QMouseEvent* e) {
  if (!pressedAt_ || !(e->buttons() & Qt::LeftButton)) return;
  // With a start distance of 10, a move of 4 and 5 (sum 9) is still a click, while 5 and 5 starts
  // the drag.
  if ((e->position() - *pressedAt_).manhattanLength() < QApplication::startDragDistance()) return;
  // Cleared first, so one press starts at most one drag even if its release never arrives here.
  pressedAt_.reset();
  frame_.startDrag();
}

void WindowDragArea::mouseReleaseEvent(QMouseEvent*) { pressedAt_.reset(); }

// Qt sends the second press as this event instead of a press, so moving after it does not start a
// drag.
void WindowDragArea::mouseDoubleClickEvent(QMouseEvent* e) {
  pressedAt_.reset();
  if (e->button() == Qt::LeftButton) frame_.zoom();
}

WindowTopResizeEdge::WindowTopResizeEdge(WindowFrame& frame, QWidget* parent)
    : QWidget(parent), frame_(frame) {
  setFixedHeight(kHeight);
  // Without tracking, moves arrive only while a button is down and the cursor would not change on
  // hover.
  setMouseTracking(true);
  setVisible(!frame.maximized());
  connect(&frame, &WindowFrame::maximizedChanged, this, [this](bool maximized) { setVisible(!maximized); });
}

// With a corner of 10 and a width of 800, x 9 is topLeft, 10 is top and 790 is topRight. The left
// corner wins when the two overlap.
QString WindowTopResizeEdge::edgeAt(int x) const {
  if (x < kCorner) return QStringLiteral("topLeft");
  if (x >= width() - kCorner) return QStringLiteral("topRight");
  return QStringLiteral("top");
}

void WindowTopResizeEdge::mouseMoveEvent(QMouseEvent* e) {
  const QString edge = edgeAt(int(e->position().x()));
  setCursor(edge == QLatin1String("topLeft")    ? Qt::SizeFDiagCursor
            : edge == QLatin1String("topRight") ? Qt::SizeBDiagCursor
                                                : Qt::SizeVerCursor);
}

void WindowTopResizeEdge::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) frame_.startResize(edgeAt(int(e->position().x())));
  // Accepted for the other buttons too, so that no press here goes on to the parent widget.
  e->accept();
}
