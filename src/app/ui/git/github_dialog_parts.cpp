/*
 * Holds the small widgets and default services that the GitHub dialogs are put together from.
 * filled() supplies a browser opener and an in-window folder picker where the caller gave none.
 * LinkButton measures and paints its label according to its Fit, ElidedLabel cuts its text again
 * on each resize, and ProgressBar runs a timer only while it has a sweep to animate. DialogField
 * turns Enter into its submit callback.
 */
#include "ui/git/github_dialog_parts.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QTimerEvent>
#include <algorithm>
#include <cmath>

#include "ui/kit/dialog_frame.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/path_picker.h"
#include "ui/kit/surface.h"
#include "workbench/app_state.h"

// Works on a copy, so the caller's struct keeps its gaps. Callbacks already set are left alone and
// the result has both, which lets a dialog call them unchecked.
GitHubDialogServices GitHubDialogServices::filled() const {
  GitHubDialogServices out = *this;
  if (!out.openAddress) out.openAddress = [](const QString& address) { AppState::openExternal(address); };
  if (!out.pickFolder)
    out.pickFolder = [](QWidget* context, QString title) -> QCoro::Task<std::optional<QString>> {
      DialogRoute* route = pickInWindow(context, PathRequest{.folder = true, .title = title}, [](const QString&) {});
      if (!route) co_return std::nullopt;
      // The completion goes into the coroutine's own frame before the wait, so `route` is not read
      // again after the suspension.
      const asynckit::SharedCompletion<std::any> done = route->completion();
      auto waiter = done.wait();
      const std::any result = co_await waiter;
      // The pointer form of any_cast gives null instead of throwing when the result is no QString;
      // that case and an empty path both come back as none.
      const QString* folder = std::any_cast<QString>(&result);
      if (!folder || folder->isEmpty()) co_return std::nullopt;
      co_return *folder;
    };
  return out;
}

namespace github_dialog {

namespace {

// Writes the alpha as a share of one: 0x24 is 36, and 36 / 255 comes out as about 0.141.
QString css(QRgb c) {
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c)).arg(qAlpha(c) / 255.0);
}

void paintText(QLabel* l, QRgb color) {
  QPalette pal = l->palette();
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text})
    pal.setColor(role, QColor::fromRgba(color));
  l->setPalette(pal);
}

}  // namespace

MaterialGlyph glyph(const char* name, char32_t codePoint) {
  return MaterialGlyph{QString::fromLatin1(name), codePoint, false};
}

QLabel* plainLabel(const QString& text, double px, QRgb color, int weight, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setFont(kitdraw::uiFont(px, weight));
  paintText(l, color);
  return l;
}

ElidedLabel::ElidedLabel(const QString& text, double px, QRgb color, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setFont(kitdraw::uiFont(px));
  paintText(this, color);
  // Ignored keeps the text's own width out of the layout. elide() changes the text on every
  // resize, and a width hint that followed it would feed back into the size.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setFullText(text);
}

void ElidedLabel::setFullText(const QString& text) {
  full_ = text;
  setToolTip(text);
  setAccessibleName(text);
  elide();
}

void ElidedLabel::resizeEvent(QResizeEvent* e) {
  QLabel::resizeEvent(e);
  elide();
}

// Cuts from full_ and not from text(), so a label that grows gets back the letters it lost while
// narrow.
void ElidedLabel::elide() { setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(0, width()))); }

LinkButton::LinkButton(const TarnColors& colors, QString label, std::function<void()> onPressed,
                       std::optional<MaterialGlyph> icon, QWidget* parent, Fit fit)
    : KitPressable(parent), colors_(colors), label_(std::move(label)), onPressed_(std::move(onPressed)),
      icon_(std::move(icon)), fit_(fit) {
  setAccessibleName(label_);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  // Whole pins the width to sizeHint(); the other fits take it as an upper limit and may shrink to
  // minimumSizeHint().
  setSizePolicy(fit_ == Fit::whole ? QSizePolicy::Fixed : QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void LinkButton::setLabel(QString label) {
  label_ = std::move(label);
  setAccessibleName(label_);
  updateGeometry();
  update();
}

// Having an action is half of what acts() tests, so setting or clearing one can change the colour
// and needs a repaint.
void LinkButton::setAction(std::function<void()> onPressed) {
  onPressed_ = std::move(onPressed);
  update();
}

QFont LinkButton::labelFont() const { return kitdraw::uiFont(13, QFont::Bold); }

namespace {
constexpr int kSide = 10;
constexpr int kIcon = 22;
}  // namespace

// An advance of 80.3 gives 81 + 2 = 83; the two sides make it 103, and a glyph 125.
QSize LinkButton::sizeHint() const {
  // A little over the advance: an exact fit may still be cut by rounding.
  const int text = int(std::ceil(QFontMetricsF(labelFont()).horizontalAdvance(label_))) + 2;
  return {text + 2 * kSide + (icon_ ? kIcon : 0), 30};
}

QSize LinkButton::minimumSizeHint() const {
  if (fit_ == Fit::whole) return sizeHint();
  return {std::min(sizeHint().width(), 60), 30};
}

int LinkButton::heightForWidth(int w) const {
  if (fit_ != Fit::wrap) return 30;
  const int inner = std::max(1, w - 2 * kSide - (icon_ ? kIcon : 0));
  const QRect box = QFontMetrics(labelFont()).boundingRect(QRect(0, 0, inner, 1000), Qt::TextWordWrap, label_);
  return std::max(30, box.height() + 12);
}

QRectF LinkButton::textBox() const {
  QRectF box = QRectF(rect()).adjusted(kSide, 0, -kSide, 0);
  if (icon_) box.setLeft(box.left() + kIcon);
  return box;
}

// Runs a copy, because the action may call setAction() or delete this button, which would destroy
// the callable while it runs.
void LinkButton::activate() {
  if (!acts()) return;
  auto f = onPressed_;
  f();
}

QPainterPath LinkButton::inkShape() const { return roundedPath(QRectF(rect()), allCorners(colors_.controlRadius(8))); }

QRgb LinkButton::inkColor() const { return withAlpha(colors_.accent(), 0.2); }

void LinkButton::changeEvent(QEvent* e) {
  KitPressable::changeEvent(e);
  if (e->type() == QEvent::EnabledChange) update();
}

void LinkButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool live = acts();
  if (live && hovered()) p.fillPath(inkShape(), QColor::fromRgba(withAlpha(colors_.accent(), 0.1)));
  paintInk(p);
  const QRgb color = live ? colors_.accent() : withAlpha(colors_.textDim(), 0.7);
  const QRectF box = textBox();
  if (icon_) kitdraw::icon(p, QRectF(box.left() - kIcon, height() / 2.0 - 8, 16, 16), *icon_, 16, color);
  p.setFont(labelFont());
  p.setPen(QColor::fromRgba(color));
  if (fit_ == Fit::wrap) {
    p.drawText(box, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, label_);
    return;
  }
  const QString shown = fit_ == Fit::elide
                            ? QFontMetrics(labelFont()).elidedText(label_, Qt::ElideMiddle, int(box.width()))
                            : label_;
  p.drawText(box, Qt::AlignVCenter | Qt::AlignLeft, shown);
}

ProgressBar::ProgressBar(const TarnColors& colors, QWidget* parent) : QWidget(parent), colors_(colors) {
  setFixedHeight(4);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// A share outside 0 to 1 is clamped, and none switches to the sweep. follow() comes after the
// assignment since it reads value_.
void ProgressBar::setValue(std::optional<double> share) {
  if (share) share = std::clamp(*share, 0.0, 1.0);
  value_ = share;
  follow();
  update();
}

// Brings the timer in line with the state: it runs only while the share is unknown and the bar is
// visible. A timer_ of 0 means none is running, so repeated calls start no second one.
void ProgressBar::follow() {
  const bool sweep = !value_ && isVisible();
  if (sweep && !timer_) timer_ = startTimer(16);
  if (!sweep && timer_) {
    killTimer(timer_);
    timer_ = 0;
  }
}

// Qt has already updated isVisible() when these events arrive, so follow() sees the new state.
void ProgressBar::showEvent(QShowEvent*) { follow(); }
void ProgressBar::hideEvent(QHideEvent*) { follow(); }

void ProgressBar::timerEvent(QTimerEvent*) {
  // 90 steps of 16 ms make one pass last about 1.4 seconds.
  phase_ = (phase_ + 1) % 90;
  update();
}

void ProgressBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const double r = height() / 2.0;
  p.setBrush(QColor::fromRgba(colors_.line()));
  p.drawRoundedRect(QRectF(rect()), r, r);
  p.setBrush(QColor::fromRgba(colors_.accent()));
  if (value_) {
    if (*value_ > 0) p.drawRoundedRect(QRectF(0, 0, width() * *value_, height()), r, r);
    return;
  }
  // A third of the bar travelling from left to right.
  const double span = width() / 3.0;
  // Starts fully off the left edge and ends just short of leaving on the right. For a width of 300
  // the span is 100: phase 0 gives -100, phase 45 gives 100, phase 89 about 296.
  const double x = (width() + span) * (phase_ / 90.0) - span;
  p.setClipRect(rect());
  p.drawRoundedRect(QRectF(x, 0, span, height()), r, r);
}

DialogField::DialogField(const TarnColors& colors, std::function<void()> submit, QWidget* parent)
    : QLineEdit(parent), submit_(std::move(submit)) {
  setAttribute(Qt::WA_MacShowFocusRect, false);
  setFont(kitdraw::uiFont(13.5));
  setMinimumHeight(36);
  const QRgb fill = colors.dark() ? 0x14FFFFFF : 0x0F1E2227;
  const QRgb border = colors.dark() ? 0x24FFFFFF : 0x261E2227;
  // Each arg() call fills the lowest markers still open, so the calls must stay in the order %1 to
  // %3, %4, %5 to %7.
  setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: %4px;"
                               " padding: 0 10px; selection-background-color: %5; }"
                               "QLineEdit:focus { border: 1px solid %6; }"
                               "QLineEdit:disabled { color: %7; }")
                    .arg(css(fill), css(colors.text()), css(border))
                    .arg(colors.controlRadius(10))
                    .arg(css(withAlpha(colors.accent(), 0.35)), css(withAlpha(colors.accent(), 0.7)),
                         css(colors.textDim())));
}

// Enter is accepted and kept from QLineEdit, so returnPressed is not emitted and the key does not
// travel on to the parent widgets.
void DialogField::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    e->accept();
    if (submit_) submit_();
    return;
  }
  QLineEdit::keyPressEvent(e);
}

}  // namespace github_dialog
