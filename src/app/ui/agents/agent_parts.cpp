/*
 * Supplies the small widgets and text helpers that agent views are put together from. Card and
 * Glass paint a rounded frame around a child, with layout margins that hold the child clear of the
 * border. LabelButton measures and paints a text button and takes its colours from methods that
 * Pill and Choice define for themselves. runAction() carries a coroutine to its end and turns an
 * exception into a log line and a toast.
 */
#include "ui/agents/agent_parts.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegion>
#include <QResizeEvent>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "agents/agent_marks.h"
#include "asynckit/async.h"
#include "core/log.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/surface.h"
#include "workbench/app_state.h"

namespace {

constexpr int kExtraBold = 800;

// The leading byte of a QRgb is its alpha: 0x24 is 36 of 255, about 14 percent, and 0x26 about 15.
QRgb faintLine(const TarnColors& c) { return c.dark() ? 0x24FFFFFF : 0x261E2227; }
QRgb faintFill(const TarnColors& c) { return c.dark() ? 0x0AFFFFFF : 0x08101418; }
// Makes the colour opaque, so that withAlpha() starts from the plain hue whatever alpha the scheme
// colour carried.
QRgb rgb(QRgb c) { return qRgb(qRed(c), qGreen(c), qBlue(c)); }


}  // namespace

// Counts below 1000 are written out, those below 10000 get one decimal and larger ones none: 999
// tokens, 1.5k tokens for 1500, 12k tokens for 12345.
QString tokensLabel(qint64 count) {
  if (count < 1000) return QString::number(count) + QStringLiteral(" tokens");
  const double thousands = double(count) / 1000;
  return QString::number(thousands, 'f', count < 10000 ? 1 : 0) + QStringLiteral("k tokens");
}

// Has two decimals and no grouping of thousands, whatever the locale: 1234.5 gives $1234.50.
QString money(double amount) { return QStringLiteral("$") + QString::number(amount, 'f', 2); }

// Removes the prefix once and only at the very start; the same words further inside the message
// stay.
QString failureText(const QString& message) {
  static const QString prefix = QStringLiteral("Exception: ");
  return message.startsWith(prefix) ? message.mid(prefix.size()) : message;
}

void runAction(AppState& app, QCoro::Task<void> task, QString what) {
  // The lambda captures nothing and takes everything as parameters, because a coroutine copies its
  // parameters into its own frame. Captures would live in run, which is gone once runAction()
  // returns while the task may still be waiting.
  auto run = [](QPointer<AppState> app, QCoro::Task<void> task) -> QCoro::Task<void> {
    QString failed;
    try {
      co_await std::move(task);
    } catch (const std::exception& e) {
      failed = QString::fromUtf8(e.what());
    }
    // The app is checked after the wait, since the window may have closed in the meantime; the
    // failure is then dropped.
    if (failed.isEmpty() || !app) co_return;
    const QString told = failureText(failed);
    app->log().warn(QStringLiteral("agents"), told);
    app->toast(told);
  };
  asynckit::detach(run(QPointer<AppState>(&app), std::move(task)), std::move(what));
}

// The removed count is red only when something was removed, so +12 with nothing removed shows a
// dim zero. name() writes the colours as #rrggbb, which leaves out any alpha.
QString lineCountsHtml(const TarnColors& colors, int added, int removed) {
  const QRgb minus = removed > 0 ? colors.error() : colors.textDim();
  return QStringLiteral("<span style=\"font-family:'JetBrainsMono'\"><span style=\"color:%1\">+%2</span> "
                        "<span style=\"color:%3\">\u2212%4</span></span>")
      .arg(QColor::fromRgba(colors.green()).name(), QString::number(added), QColor::fromRgba(minus).name(),
           QString::number(removed));
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  // QLabel otherwise guesses the format from the text, and a text containing tags would be
  // rendered as markup instead of shown as written.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

// ---- card

Card::Card(const TarnColors& colors, QWidget* child, bool highlighted, QWidget* parent)
    : QWidget(parent), colors_(colors), child_(child), highlighted_(highlighted) {
  auto* layout = new QVBoxLayout(this);
  // One pixel on each side keeps the child off the border that paintEvent() draws.
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);
  if (child_) layout->addWidget(child_);
}

QRgb Card::borderColor() const { return highlighted_ ? withAlpha(rgb(colors_.accent()), 0.45) : faintLine(colors_); }

QRgb Card::fillColor() const { return faintFill(colors_); }

void Card::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const QPainterPath shape = roundedPath(box, allCorners(radius()));
  p.fillPath(shape, QColor::fromRgba(fillColor()));
  p.setPen(QPen(QColor::fromRgba(borderColor()), 1));
  p.drawPath(shape);
}

void Card::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The child's corners would cover the border's curve.
  if (!child_ || child_->size().isEmpty()) return;
  // The child lies one pixel inside the card, so its corners follow a radius smaller by one.
  const double r = std::max(0.0, radius() - 1);
  if (r <= 0) {
    // Square corners need no mask, and one left from an earlier size would go on clipping the
    // child.
    child_->clearMask();
    return;
  }
  // The mask is in the child's own coordinates and fits one size only, so it is built again on
  // each resize.
  const QPainterPath inner = roundedPath(QRectF(QPointF(0, 0), QSizeF(child_->size())), allCorners(r));
  child_->setMask(QRegion(inner.toFillPolygon().toPolygon()));
}

// ---- text buttons

LabelButton::LabelButton(const TarnColors& colors, QString label, std::function<void()> action, int padding,
                         int height, QWidget* parent)
    : KitPressable(parent),
      colors_(colors),
      label_(std::move(label)),
      action_(std::move(action)),
      padding_(padding),
      height_(height) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(acts() ? Qt::PointingHandCursor : Qt::ArrowCursor);
  setAccessibleName(label_);
  // With a fixed policy a layout gives the button exactly its sizeHint().
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void LabelButton::setLabel(QString label) {
  if (label == label_) return;
  label_ = std::move(label);
  setAccessibleName(label_);
  // The width follows from the label, so the layout has to ask for the size again.
  updateGeometry();
  update();
}

QSize LabelButton::sizeHint() const {
  // Measures with the same font that paintEvent() draws with; if the two differed, the label would
  // be cut or sit in too much room. A label 40.3 wide with a padding of 12 gives 64.3, rounded up
  // to 65.
  const double w = 2 * padding_ + QFontMetricsF(kitdraw::uiFont(12, kExtraBold)).horizontalAdvance(label_);
  return {int(std::ceil(w)), height_};
}

void LabelButton::activate() {
  // The action may drop this button (a rebuild on the model's notify); hold a copy.
  auto action = action_;
  if (action) action();
}

QPainterPath LabelButton::inkShape() const { return roundedPath(QRectF(rect()), allCorners(radius())); }

QRgb LabelButton::inkColor() const { return withAlpha(colors_.text(), colors_.dark() ? 0.1 : 0.08); }

void LabelButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPainterPath shape = roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), allCorners(radius()));
  // A colour with alpha 0 means that the part is left out, which is how a Pill goes without a fill
  // or border. The ink goes over both and under the label, so the text stays clear while pressed.
  if (qAlpha(fillColor())) p.fillPath(shape, QColor::fromRgba(fillColor()));
  if (qAlpha(borderColor())) {
    p.setPen(QPen(QColor::fromRgba(borderColor()), 1));
    p.drawPath(shape);
  }
  paintInk(p);
  p.setPen(QColor::fromRgba(labelColor()));
  p.setFont(kitdraw::uiFont(12, kExtraBold));
  p.drawText(QRectF(rect()), Qt::AlignCenter, label_);
}

// ---- pill

Pill::Pill(const TarnColors& colors, QString label, std::function<void()> action, bool primary, bool quiet,
           QWidget* parent)
    : LabelButton(colors, std::move(label), std::move(action), 12, 26, parent), primary_(primary), quiet_(quiet) {}

// primary is tested before quiet here and in borderColor(), so it wins when both are set.
QRgb Pill::labelColor() const {
  if (primary_) return colors_.dark() ? colors_.text() : colors_.accent();
  if (quiet_) return colors_.textDim();
  return colors_.text();
}

QRgb Pill::fillColor() const { return primary_ ? withAlpha(rgb(colors_.accent()), 0.16) : 0; }

QRgb Pill::borderColor() const {
  if (primary_) return withAlpha(rgb(colors_.accent()), 0.5);
  if (quiet_) return 0;
  return faintLine(colors_);
}

// ---- glass

Glass::Glass(const TarnColors& colors, QWidget* child, int spacing, QWidget* parent)
    : QWidget(parent), colors_(colors), child_(child) {
  auto* layout = new QVBoxLayout(this);
  // At least one pixel remains even for a spacing of 0, so the child cannot cover the border.
  const int m = std::max(1, spacing);
  layout->setContentsMargins(m, m, m, m);
  layout->setSpacing(0);
  if (child_) layout->addWidget(child_);
}

// White in both schemes: a light veil on dark, and over half opaque on light ones.
QRgb Glass::cardFill(const TarnColors& c) { return c.dark() ? withAlpha(0xFFFFFFFF, 0.05) : withAlpha(0xFFFFFFFF, 0.55); }

QRgb Glass::neutralBorder(const TarnColors& c) {
  return c.dark() ? withAlpha(0xFFFFFFFF, 0.14) : withAlpha(0xFF1E2227, 0.15);
}

void Glass::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPainterPath shape = roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5),
                                         allCorners(colors_.controlRadius(14)));
  p.fillPath(shape, QColor::fromRgba(cardFill(colors_)));
  p.setPen(QPen(QColor::fromRgba(neutralBorder(colors_)), 1));
  p.drawPath(shape);
}

// ---- choice

Choice::Choice(const TarnColors& colors, QString label, bool selected, std::function<void()> action,
               QWidget* parent)
    : LabelButton(colors, std::move(label), std::move(action), 10, 28, parent), selected_(selected) {}

QRgb Choice::labelColor() const {
  if (selected_) return colors_.dark() ? colors_.text() : colors_.accent();
  return colors_.text();
}

// A selected choice is tinted more strongly on dark schemes. An unselected one still has a faint
// fill and a border, unlike a quiet Pill.
QRgb Choice::fillColor() const {
  if (selected_) return withAlpha(rgb(colors_.accent()), colors_.dark() ? 0.22 : 0.13);
  return faintFill(colors_);
}

QRgb Choice::borderColor() const {
  return selected_ ? withAlpha(rgb(colors_.accent()), 0.5) : Glass::neutralBorder(colors_);
}

// ---- dot

Dot::Dot(QRgb color, double diameter, QWidget* parent) : QWidget(parent), color_(color), diameter_(diameter) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Dot::sizeHint() const {
  // The extra 4 makes room for the halo, 2 on each side: a diameter of 7 asks for a side of 11.
  const int side = int(std::ceil(diameter_ + 4));
  return {side, side};
}

void Dot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF c = QRectF(rect()).center();
  p.setPen(Qt::NoPen);
  // The halo is painted first, at a quarter of full opacity, and the dot in its own colour on top.
  p.setBrush(QColor::fromRgba(withAlpha(rgb(color_), 0.25)));
  p.drawEllipse(c, diameter_ / 2 + 2, diameter_ / 2 + 2);
  p.setBrush(QColor::fromRgba(color_));
  p.drawEllipse(c, diameter_ / 2, diameter_ / 2);
}

// ---- agent mark

AgentMarkView::AgentMarkView(QString agentId, bool dark, int size, QWidget* parent)
    : QWidget(parent), agentId_(std::move(agentId)), dark_(dark), size_(size) {
  setFixedSize(size, size);
  // Clicks pass through to the widget underneath, so a mark does not block the row or button it
  // lies on.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void AgentMarkView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintAgentMark(p, QRectF(rect()), agentId_, agentColor(agentId_, dark_), dark_);
}

// ---- side scroll

SideScroll::SideScroll(QWidget* row, QWidget* parent) : QScrollArea(parent), row_(row) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidgetResizable(true);
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setSpacing(0);
  column->addWidget(row_);
  setWidget(page);
  // setWidget turns the page's own fill on: the row shows what lies under the view.
  page->setAutoFillBackground(false);
  viewport()->setAutoFillBackground(false);
  page->setAttribute(Qt::WA_TranslucentBackground);
  // A row that fits needs no room for a bar it does not show.
  const auto room = [column](int, int max) { column->setContentsMargins(0, 0, 0, max > 0 ? 10 : 0); };
  connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, room);
  // rangeChanged reports changes only, so the starting state is applied by hand.
  room(0, horizontalScrollBar()->maximum());
}

QSize SideScroll::sizeHint() const {
  const QSize inner = widget() ? widget()->sizeHint() : QSize();
  // Asks for the height of the bar in any case, so the row is not squeezed when the bar appears.
  return {inner.width(), inner.height() + horizontalScrollBar()->sizeHint().height()};
}

// ---- dashed box

DashedBox::DashedBox(QColor color, double radius, QWidget* parent)
    : QWidget(parent), color_(std::move(color)), radius_(radius) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void DashedBox::setLook(QColor color, double radius) {
  // An unchanged look returns early and causes no repaint.
  if (color == color_ && radius == radius_) return;
  color_ = std::move(color);
  radius_ = radius;
  update();
}

// Works from its arguments alone, so it can draw on a painter that belongs to another widget;
// save() and restore() leave that painter as it was.
void DashedBox::paint(QPainter& p, const QRectF& area, const QColor& color, double radius) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(color, 1);
  // In units of the pen's width: 4 drawn, 3 left empty.
  pen.setDashPattern({4, 3});
  // The default square cap adds half a pen width to both ends of each dash, which would turn 4
  // drawn and 3 empty into 5 and 2.
  pen.setCapStyle(Qt::FlatCap);
  p.setPen(pen);
  // Without this, drawPath() would fill the box with whatever brush the caller had set.
  p.setBrush(Qt::NoBrush);
  p.drawPath(kitdraw::rounded(area.adjusted(0.5, 0.5, -0.5, -0.5), radius));
  p.restore();
}

void DashedBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, QRectF(rect()), color_, radius_);
}
