/*
 * Shows a row of tabs that scrolls sideways and keeps its tab widgets from one refresh to the
 * next. PaneTabStrip::setTabs matches the new params to existing widgets by item, updates or makes
 * them, deletes the leftovers and then lets placeTabs position them by hand from their size hints.
 * A PaneTab paints its background and bottom bar, while its child PaneTabFace reads the tab's
 * params and colours to draw the icon, title, count and dot. Clicks and the close overlay end in
 * the callbacks held by the params.
 */
#include "ui/docks/tab_strip.h"

#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <cmath>

#include "ui/kit/kit_paint.h"
#include "ui/kit/panels.h"

namespace {

constexpr int kPadLeft = 10;
constexpr int kPadRight = 12;
constexpr int kGap = 6;
constexpr int kDot = 8;
constexpr int kPillHeight = 16;
constexpr double kTitlePx = 13;

QFont titleFont() { return kitdraw::uiFont(kTitlePx, QFont::Medium); }
QFont pillFont() { return kitdraw::uiFont(10, QFont::Bold); }
QString pillText(int count) { return count > 99 ? QStringLiteral("99+") : QString::number(count); }
int pillWidth(int count) {
  // Never narrower than it is high, so a single digit sits in a round pill instead of a squeezed
  // one.
  return std::max(kPillHeight, QFontMetrics(pillFont()).horizontalAdvance(pillText(count)) + 8);
}

}  // namespace

// The content of a tab, drawn under the close button's fade.
class PaneTabFace : public QWidget {
 public:
  explicit PaneTabFace(PaneTab* tab) : QWidget(tab), tab_(tab) {
    // Presses pass through to the PaneTab, which handles the mouse.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  // Adds up the same parts that paintEvent lays out, so the two must change together. A title 50.3
  // px wide, with no count and no dot, gives 10 + kIconSize + 6 + 51 + 12. The title is rounded up
  // so that it isn't elided at its own preferred width.
  QSize sizeHint() const override {
    const PaneTabParams& p = tab_->params_;
    if (p.compact) return {PaneTab::kCompactWidth, PaneTab::kHeight};
    int w = kPadLeft + PaneTab::kIconSize + kGap;
    w += int(std::ceil(QFontMetricsF(titleFont()).horizontalAdvance(p.info.title)));
    if (p.info.count > 0) w += kGap + pillWidth(p.info.count);
    if (p.info.dirty) w += kGap + kDot;
    return {w + kPadRight, PaneTab::kHeight};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const PaneTabParams& p = tab_->params_;
    const TarnColors& c = tab_->colors_;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double mid = height() / 2.0;
    if (p.compact) {
      const QRectF box((width() - PaneTab::kIconSize) / 2.0, mid - PaneTab::kIconSize / 2.0,
                       PaneTab::kIconSize, PaneTab::kIconSize);
      if (p.info.icon) p.info.icon(painter, box);
      // The compact form has room for one dot only: unsaved state wins over a count and picks the
      // text colour, a count alone the accent.
      if (p.info.dirty || p.info.count > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgba(p.info.dirty ? c.text() : c.accent()));
        painter.drawEllipse(QPointF(box.right() + 1, box.top() + 1), 3.5, 3.5);
      }
      return;
    }
    double x = kPadLeft;
    if (p.info.icon)
      p.info.icon(painter, QRectF(x, mid - PaneTab::kIconSize / 2.0, PaneTab::kIconSize, PaneTab::kIconSize));
    x += PaneTab::kIconSize + kGap;
    // Space kept free to the right of the title, so a tab that is too narrow shortens its title
    // and not the pill or dot. A dirty tab without a count reserves 12 + 6 + 8 = 26 px.
    int tail = kPadRight;
    if (p.info.count > 0) tail += kGap + pillWidth(p.info.count);
    if (p.info.dirty) tail += kGap + kDot;
    const QFont font = titleFont();
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(tab_->titleColor()));
    const double titleWidth = std::max(0.0, width() - x - tail);
    const QString title = QFontMetrics(font).elidedText(p.info.title, Qt::ElideRight, int(titleWidth));
    painter.drawText(QRectF(x, 0, titleWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, title);
    x += titleWidth;
    if (p.info.count > 0) {
      x += kGap;
      const double w = pillWidth(p.info.count);
      const QRectF pill(x, mid - kPillHeight / 2.0, w, kPillHeight);
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor::fromRgba(c.accent()));
      painter.drawRoundedRect(pill, kPillHeight / 2.0, kPillHeight / 2.0);
      painter.setFont(pillFont());
      painter.setPen(QColor::fromRgba(c.onAccent()));
      painter.drawText(pill, Qt::AlignCenter, pillText(p.info.count));
      x += w;
    }
    if (p.info.dirty) {
      x += kGap;
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor::fromRgba(tab_->titleColor()));
      painter.drawEllipse(QRectF(x, mid - kDot / 2.0, kDot, kDot));
    }
  }

 private:
  PaneTab* tab_;
};

PaneTab::PaneTab(PaneTabParams params, const TarnColors& colors, QWidget* parent)
    : QWidget(parent), params_(std::move(params)), colors_(colors) {
  setAttribute(Qt::WA_Hover);
  setFixedHeight(kHeight);
  face_ = new PaneTabFace(this);
  TabCloseOverlay::Options options;
  options.color = colors_.textMuted();
  overlay_ = new TabCloseOverlay(face_, options, this);
  // Looks up the callback when the click comes, so it runs the one from the latest setParams.
  connect(overlay_, &TabCloseOverlay::closeRequested, this, [this] {
    if (params_.onClose) params_.onClose();
  });
  // Uses both face_ and overlay_, so it has to come after they are made.
  applyParams();
}

void PaneTab::setParams(PaneTabParams params, const TarnColors& colors) {
  // A strip's every refresh hands each tab its params: one that looks the same takes the new
  // callbacks only, so a refresh of many tabs costs little per tab.
  const PaneTabParams& was = params_;
  const bool sameLook = params.item == was.item && params.info.title == was.info.title &&
                        params.info.dirty == was.info.dirty && params.info.count == was.info.count &&
                        params.active == was.active && params.focused == was.focused &&
                        params.compact == was.compact && colors == colors_;
  // Worked out before the move below, as is sameLook: `was` refers to params_ itself and would
  // show the new values afterwards.
  const bool compactChanged = params.compact != params_.compact;
  params_ = std::move(params);
  if (sameLook) return;
  colors_ = colors;
  applyParams();
  if (compactChanged) updateGeometry();
}

void PaneTab::applyParams() {
  // The compact form shows the title only as a tooltip; the full form needs none.
  setToolTip(params_.compact ? params_.info.title : QString());
  setAccessibleName(params_.info.title);
  // A compact tab offers no close button, but a middle click still closes it.
  overlay_->button()->setEnabled(!params_.compact);
  if (params_.compact) overlay_->setWanted(false);
  // Kept so that placeTabs can ask each tab for its width on every layout without measuring the
  // title again.
  hint_ = face_->sizeHint();
  const QSize hint = hint_;
  if (hint.width() != width()) updateGeometry();
  overlay_->setGeometry(rect());
  face_->update();
  update();
}

QSize PaneTab::sizeHint() const { return hint_; }

void PaneTab::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  overlay_->setGeometry(rect());
}

QRgb PaneTab::titleColor() const { return params_.active ? colors_.text() : colors_.textMuted(); }

// Empty for an inactive tab, which gets no bar. The active tab shows the accent only while
// focused, otherwise the plain line colour.
std::optional<QRgb> PaneTab::barColor() const {
  if (!params_.active) return std::nullopt;
  return params_.focused ? colors_.accent() : colors_.line();
}

void PaneTab::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (params_.active)
    p.fillRect(rect(), QColor::fromRgba(withAlpha(colors_.text(), colors_.dark() ? 0.08 : 0.06)));
  else if (hovered_)
    p.fillRect(rect(), QColor::fromRgba(withAlpha(colors_.text(), colors_.dark() ? 0.04 : 0.03)));
  if (const auto bar = barColor()) p.fillRect(QRect(0, height() - 2, width(), 2), QColor::fromRgba(*bar));
}

// The hover flag is set for compact tabs too, since they also get the hover background; only the
// close overlay is held back.
void PaneTab::enterEvent(QEnterEvent*) {
  hovered_ = true;
  if (!params_.compact) overlay_->setWanted(true);
  update();
}

void PaneTab::leaveEvent(QEvent*) {
  hovered_ = false;
  overlay_->setWanted(false);
  update();
}

// Acts on the press, not the release. Buttons without a role here are ignored, so Qt offers the
// event to the parent widget.
void PaneTab::mousePressEvent(QMouseEvent* e) {
  switch (e->button()) {
    case Qt::LeftButton:
      if (params_.onTap) params_.onTap();
      break;
    case Qt::MiddleButton:
      if (params_.onClose) params_.onClose();
      break;
    case Qt::RightButton:
      if (onMenu) onMenu(e->globalPosition().toPoint());
      break;
    default:
      e->ignore();
      return;
  }
  e->accept();
}

// ---- strip ----

PaneTabStrip::PaneTabStrip(QWidget* parent) : QScrollArea(parent), row_(new QWidget) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // placeTabs sizes the row itself; a resizable row would be fitted to the viewport by the scroll
  // area.
  setWidgetResizable(false);
  setFocusPolicy(Qt::NoFocus);
  // The header's own background shows through.
  for (QWidget* w : {static_cast<QWidget*>(this), viewport(), row_}) {
    QPalette palette = w->palette();
    palette.setColor(QPalette::Window, Qt::transparent);
    w->setPalette(palette);
    w->setAutoFillBackground(false);
  }
  setWidget(row_);
  // A child of the row, so the mark scrolls along with the tabs and shares their coordinates.
  mark_ = new QWidget(row_);
  mark_->setObjectName(QStringLiteral("insert-mark"));
  mark_->setAttribute(Qt::WA_TransparentForMouseEvents);
  mark_->setAutoFillBackground(true);
  mark_->hide();
}

// No value hides the mark, an empty or unknown item puts it after the last tab, and any other item
// puts it at that tab's left edge. The request is remembered so that placeTabs can repeat it when
// tabs move.
void PaneTabStrip::showInsertMark(const std::optional<QString>& beforeItem) {
  markBefore_ = beforeItem;
  if (!beforeItem) {
    mark_->hide();
    return;
  }
  // The row ends kTrailingSpace past its last tab, so this is where the tabs end.
  int x = row_->width() - kTrailingSpace;
  if (!beforeItem->isEmpty())
    if (QWidget* tab = tabs_.value(*beforeItem)) x = tab->x();
  const int h = viewport()->height();
  // Centred on the boundary: a tab at x = 120 gets a mark covering 119 and 120. At the first tab
  // it stays at 0 so as not to be cut off.
  mark_->setGeometry(std::max(0, x - 1), std::max(0, h - PaneTab::kHeight) + 6, 2, PaneTab::kHeight - 12);
  // Tabs added to the row since then would otherwise lie above the mark.
  mark_->raise();
  mark_->show();
}

void PaneTabStrip::setTabs(const QList<PaneTabParams>& tabs, const TarnColors& colors,
                           const std::function<QWidget*(const PaneTabParams&, QWidget*)>& build,
                           const std::function<void(const QString&, QPoint)>& menu) {
  QPalette markPalette = mark_->palette();
  markPalette.setColor(QPalette::Window, QColor::fromRgba(colors.accent()));
  mark_->setPalette(markPalette);
  QHash<QString, QPointer<QWidget>> next;
  order_.clear();
  QString active;
  for (const PaneTabParams& params : tabs) {
    // Taking the widget out of tabs_ means that whatever is left there after the loop belongs to
    // no current tab.
    QWidget* reuse = tabs_.take(params.item);
    QWidget* made = nullptr;
    if (build) {
      made = build(params, reuse);
    } else if (auto* tab = qobject_cast<PaneTab*>(reuse)) {
      tab->setParams(params, colors);
      made = tab;
    } else {
      made = new PaneTab(params, colors);
    }
    // build may hand back the old widget or a different one; a replaced widget is deleted here
    // because tabs_ no longer holds it.
    if (reuse && made != reuse) delete reuse;
    // Set only where no handler exists, so one that build installed stays. The item is copied into
    // the handler, which outlives this loop.
    if (auto* tab = qobject_cast<PaneTab*>(made); tab && !tab->onMenu && menu) {
      const QString item = params.item;
      tab->onMenu = [menu, item](QPoint at) { menu(item, at); };
    }
    // setParent hides a widget, hence the show that follows. A reused tab is already in the row
    // and skips the change of parent.
    if (made->parentWidget() != row_) made->setParent(row_);
    made->show();
    next.insert(params.item, made);
    order_.append(params.item);
    if (params.active) active = params.item;
  }
  // The entries are guarded pointers: a widget destroyed elsewhere reads as null, and deleting
  // null does nothing.
  for (const auto& gone : std::as_const(tabs_)) delete gone.data();
  tabs_ = std::move(next);
  // Has to run before the scrolling below, which relies on the tabs' new positions and the row's
  // new width.
  placeTabs();
  // Scrolls only when another tab became active, so a plain refresh leaves the user's scroll
  // position alone.
  if (active != active_) {
    active_ = active;
    if (QWidget* shown = tabs_.value(active)) ensureWidgetVisible(shown, 0, 0);
  }
}

// Puts the tabs edge to edge in order_. Widths of 100 and 80 give x positions 0 and 100 and a row
// of 180 + kTrailingSpace.
void PaneTabStrip::placeTabs() {
  int x = 0;
  const int h = viewport()->height();
  for (const QString& item : std::as_const(order_)) {
    QWidget* tab = tabs_.value(item);
    if (!tab) continue;
    const int w = tab->sizeHint().width();
    // Tabs stand on the header's bottom edge, where the active tab's bar meets the line.
    tab->setGeometry(x, std::max(0, h - PaneTab::kHeight), w, PaneTab::kHeight);
    x += w;
  }
  row_->resize(x + kTrailingSpace, h);
  if (markBefore_) showInsertMark(markBefore_);
}

void PaneTabStrip::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  placeTabs();
  // A narrower strip (a narrower group, more header buttons beside it) keeps the active tab in
  // view: it had been scrolled into view at the old width only.
  if (event->size().width() < event->oldSize().width())
    if (QWidget* shown = tabs_.value(active_)) ensureWidgetVisible(shown, 0, 0);
  // Reported after the tabs are placed, and only for a change of width, not of height.
  if (onResized && event->size().width() != event->oldSize().width()) onResized();
}

void PaneTabStrip::wheelEvent(QWheelEvent* event) {
  const QPoint delta = event->angleDelta();
  // Sideways movement comes first; an ordinary vertical wheel scrolls the strip as well.
  const int step = delta.x() != 0 ? delta.x() : delta.y();
  QScrollBar* bar = horizontalScrollBar();
  // Everything fits, so the event is left for a parent that may want to scroll.
  if (bar->maximum() == 0) {
    event->ignore();
    return;
  }
  // One usual wheel notch of 120 moves the strip 60 px, and turning the wheel up moves it towards
  // the first tab. The scroll bar clamps the value at both ends.
  bar->setValue(bar->value() - step / 2);
  event->accept();
}
