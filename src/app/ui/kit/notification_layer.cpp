/*
 * Stacks short-lived notice cards in the bottom right corner of a window, above an optional update
 * card. add() turns a notice into an entry, or merges it into a live one, and gives it a countdown
 * on the program's clock. FrameTicker's ticked signal leads to checkDeadlines(), which dismisses
 * what is due. Closing turns the entry's Motion back towards 0, and its end queues gone(), which
 * removes the entry. relayout() derives all positions from the entries and their motions, so
 * changes to the stack end there. Hovering the layer stops the countdowns.
 */
#include "ui/kit/notification_layer.h"

#include <QAccessible>
#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "core/clock.h"
#include "l10n/l10n.h"
#include "look/theme.h"
#include "ui/kit/buttons.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/panels.h"
#include "ui/kit/pointer_kind.h"
#include "ui/kit/surface.h"

namespace {

using kitdraw::uiFont;

constexpr int kToastWidth = 388;
constexpr int kInset = 8;  // the card stands this far in from the toast's top and right
// Line height of the 13 px text, 17.55 px. The toast's height, its action button's place and the
// painted lines all step by it, so they must keep sharing it.
constexpr double kTextLine = 13 * 1.35;

// Info leaves the switch and shares the final return, so a value outside the listed kinds also
// gets the info glyph.
MaterialGlyph kindGlyph(NoticeKind k) {
  switch (k) {
    case NoticeKind::success:
      return kit_glyph::checkCircle();
    case NoticeKind::warning:
      return kit_glyph::warning();
    case NoticeKind::error:
      return kit_glyph::error();
    case NoticeKind::info:
      break;
  }
  return kit_glyph::info();
}

// The outlined button of a notice's action.
class ToastActionButton : public KitPressable {
 public:
  ToastActionButton(const TarnColors& colors, std::function<void()> onPressed, QWidget* parent)
      : KitPressable(parent), colors_(colors), onPressed_(std::move(onPressed)) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
  }
  // No layout manages the button, so it takes its new size itself. layoutChildren() then just
  // moves it.
  void setLabel(const QString& label) {
    label_ = label;
    setAccessibleName(label);
    resize(sizeHint());
  }
  bool acts() const override { return true; }
  QSize sizeHint() const override {
    // The text is centred, so the extra 24 px leave 12 on either side. The height of 28 is the
    // same number heightFor() reserves for an action.
    return {
        static_cast<int>(std::ceil(QFontMetricsF(uiFont(12, QFont::Bold)).horizontalAdvance(label_))) + 24,
        28};
  }

 protected:
  void activate() override {
    // A local copy is called because the action may replace the notice, and setNotice() deletes
    // this button and its member when the new notice has no action.
    auto f = onPressed_;
    if (f) f();
  }
  // The scheme's roundness scales the 8 px corner and is held to 0..2, so the radius stays within
  // 0..16: a roundness of 1.5 gives 12.
  double radius() const { return 8 * std::clamp(colors_.roundness(), 0.0, 2.0); }
  QPainterPath inkShape() const override { return roundedPath(QRectF(rect()), allCorners(radius())); }
  QRgb inkColor() const override { return withAlpha(colors_.text(), colors_.dark() ? 0.1 : 0.08); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintInk(p);
    p.setPen(QPen(QColor::fromRgba(colors_.line()), 1));
    p.setBrush(Qt::NoBrush);
    // A 1 px pen is centred on its path, so half a pixel of inset keeps the whole stroke inside
    // the widget. The radius shrinks by the same half to stay concentric, but not below 0 for
    // square corners.
    p.drawPath(roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5),
                           allCorners(std::max(0.0, radius() - 0.5))));
    p.setFont(uiFont(12, QFont::Bold));
    p.setPen(QColor::fromRgba(colors_.text()));
    p.drawText(QRectF(rect()), Qt::AlignCenter, label_);
  }

 private:
  TarnColors colors_;
  std::function<void()> onPressed_;
  QString label_;
};

// The round close button on the toast's corner.
class ToastCloseButton : public QWidget {
 public:
  ToastCloseButton(NoticeToast* toast, std::function<void()> onPressed)
      : QWidget(toast), onPressed_(std::move(onPressed)) {
    setFixedSize(23, 23);
    setCursor(Qt::PointingHandCursor);
    const QString label = AppLocalizations::current().close();
    setAccessibleName(label);
    setToolTip(label);
  }
  // The toast passes its fade value here on each step, so the look and the response to the pointer
  // change together.
  void setLook(const TarnColors& colors, double opacity) {
    colors_ = colors;
    opacity_ = opacity;
    // Hidden, it lets the pointer through.
    setAttribute(Qt::WA_TransparentForMouseEvents, opacity <= 0);
    update();
  }
  double opacity() const { return opacity_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (opacity_ <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity_);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(QColor::fromRgba(colors_.line()), 1));
    p.setBrush(QColor::fromRgba(colors_.dark() ? 0xFF2A2D33 : 0xFFFFFFFF));
    p.drawEllipse(r);
    paintGlyph(p, kit_glyph::close(), QRectF(rect()), 13, colors_.textMuted());
  }
  // Accepting the press makes Qt send the matching release here instead of offering the press to
  // the toast.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  // The button fires on release, and only while the pointer is still inside, so dragging off
  // cancels the click.
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onPressed_) onPressed_();
  }

 private:
  std::function<void()> onPressed_;
  TarnColors colors_;
  double opacity_ = 0;
};

// A soft shadow under the card.
void paintCardShadow(QPainter& p, const QRectF& r, double radius, bool dark) {
  // Four translucent shapes are laid over each other from the largest inwards, so the shade
  // deepens towards the card. Each grows by i and sits 2 px lower: the largest reaches 4 px to the
  // sides, 2 above and 6 below, which is the room card() leaves at the left and the bottom.
  for (int i = 4; i >= 1; --i) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(withAlpha(0xFF000000, (dark ? 0.06 : 0.02))));
    p.drawPath(roundedPath(r.adjusted(-i, -i + 2, i, i + 2), allCorners(radius + i)));
  }
}

// The card's content, painted above its glass and deaf to the pointer.
class ToastBody : public QWidget {
 public:
  ToastBody(std::function<void(QPainter&)> paint) : paint_(std::move(paint)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint_(p);
  }

 private:
  std::function<void(QPainter&)> paint_;
};

}  // namespace

// ---- toast

NoticeToast::NoticeToast(const TarnColors& colors, std::function<void()> onClose,
                         std::function<void()> onAction, QWidget* parent)
    : QWidget(parent),
      colors_(colors),
      onClose_(std::move(onClose)),
      onAction_(std::move(onAction)),
      closeFade_(this, 120, QEasingCurve::Linear) {
  setAttribute(Qt::WA_Hover);
  setMouseTracking(true);
  auto* body = new ToastBody([this](QPainter& p) {
    // paintContent() works in the toast's coordinates while this painter starts at the card's
    // corner, so the origin is shifted back by (4, 8).
    p.translate(-card().topLeft());
    paintContent(p);
  });
  glass_ = new GlassPanel(colors_, body, {.radius = 14, .strong = true, .dense = true}, this);
  close_ = new ToastCloseButton(this, [this] {
    if (onClose_) onClose_();
  });
  // The motion by itself just repaints the toast; the tick carries its value on to the close
  // button.
  closeFade_.setOnTick(
      [this] { static_cast<ToastCloseButton*>(close_)->setLook(colors_, closeFade_.value()); });
  // Where touch comes first there is no hover to reveal the button, so it starts fully shown, and
  // setHovered() leaves it so.
  closeFade_.jumpTo(isTouchFirst(this) ? 1 : 0);
  // jumpTo() runs no tick, so the button gets its first look by hand.
  static_cast<ToastCloseButton*>(close_)->setLook(colors_, closeFade_.value());
}

void NoticeToast::setColors(const TarnColors& colors) {
  colors_ = colors;
  glass_->setColors(colors);
  static_cast<ToastCloseButton*>(close_)->setLook(colors_, closeFade_.value());
  update();
}

// Shows a notice in place of the previous one. The toast does not change its own height: the layer
// calls relayout() afterwards, which asks heightFor() again.
void NoticeToast::setNotice(const Notice& notice, int count) {
  const bool first = !notice_;
  notice_ = notice;
  count_ = count;
  if (notice.action()) {
    if (!action_) {
      // The button calls through onAction_ and holds nothing of the notice, so it can be kept and
      // relabelled when one action follows another.
      action_ = new ToastActionButton(
          colors_,
          [this] {
            if (onAction_) onAction_();
          },
          this);
      action_->show();
    }
    static_cast<ToastActionButton*>(action_)->setLabel(notice.action()->label);
  } else if (action_) {
    delete action_;
    action_ = nullptr;
  }
  setAccessibleName(notice.title() ? *notice.title() + QStringLiteral(": ") + notice.text() : notice.text());
  layoutChildren();
  update();
  // A tagged update keeps its count, so while that is 1 it changes the text silently; first
  // showings and counted repeats are announced.
  if (first || count > 1) {
    // Read out like a live region.
    QAccessibleEvent ev(this, QAccessible::Alert);
    if (QAccessible::isActive()) QAccessible::updateAccessibility(&ev);
  }
}

// Room for the soft shadow: 4 px at the left, 6 below.
QRectF NoticeToast::card() const { return QRectF(4, kInset, width() - kInset - 4, height() - kInset - 6); }

// heightFor(), layoutChildren() and paintContent() must pass the same width here, or the lines
// painted would not match the room reserved. For a 388 px toast without a badge all three arrive
// at 318.
QStringList NoticeToast::textLines(double width) const {
  if (!notice_) return {};
  return kitdraw::wrapLines(notice_->text(), uiFont(13), width, 6);
}

namespace {
// Room the repeat badge takes from the text: a 6 px gap, 12 px of padding and the digits.
// paintContent() draws the badge itself without the gap. A single notice has no badge and gives up
// no width.
double badgeWidth(int count) {
  if (count <= 1) return 0;
  return 6 + 12 + QFontMetricsF(uiFont(11, QFont::Bold)).horizontalAdvance(QString::number(count));
}
}  // namespace

// Adds up the same blocks that layoutChildren() and paintContent() place, so a change of spacing
// must be made in all three. One untitled line without action needs 8 + 12 + 19 + 12 + 6 = 57 px.
// Without a notice the height is 0.
int NoticeToast::heightFor(int width) const {
  if (!notice_) return 0;
  const double textW = (width - kInset - 4) - 14 - 16 - 18 - 10 - badgeWidth(count_);
  double h = 0;
  if (notice_->title()) h += QFontMetricsF(uiFont(13, QFont::Bold)).height() + 2;
  h += textLines(textW).size() * kTextLine;
  if (notice_->action()) h += 8 + 28;
  // The icon is 18 px tall and starts 1 px below the text's top, so one line of 17.55 px is raised
  // to 19.
  h = std::max(h, 19.0);
  return static_cast<int>(std::ceil(kInset + 12 + h + 12 + 6));
}

void NoticeToast::layoutChildren() {
  const QRectF c = card();
  glass_->setGeometry(c.toAlignedRect());
  // The glass goes to the bottom and the close button to the top, because the button overlaps the
  // card's corner and the action button lies on the glass.
  glass_->lower();
  close_->move(static_cast<int>(c.right() - close_->width() / 2.0), 0);
  close_->raise();
  if (action_ && notice_) {
    // Repeats the sums of heightFor() down to the gap above the button. With one untitled line the
    // button lands at x = 4 + 42 = 46 and y = 8 + 12 + 17.55 + 8 = 45.55, rounded to 46.
    const double textX = c.left() + 14 + 18 + 10;
    const double textW = c.width() - 14 - 16 - 18 - 10 - badgeWidth(count_);
    double y = c.top() + 12;
    if (notice_->title()) y += QFontMetricsF(uiFont(13, QFont::Bold)).height() + 2;
    y += textLines(textW).size() * kTextLine + 8;
    action_->move(static_cast<int>(textX), static_cast<int>(std::lround(y)));
  }
}

void NoticeToast::resizeEvent(QResizeEvent*) { layoutChildren(); }

// Reads the fade's target and not its value, so the answer changes as soon as a fade starts.
bool NoticeToast::closeVisible() const { return closeFade_.target() > 0; }

QRgb NoticeToast::kindColor() const {
  if (!notice_) return colors_.textDim();
  switch (notice_->kind()) {
    case NoticeKind::success:
      return colors_.green();
    case NoticeKind::warning:
      return colors_.dark() ? 0xFFD9BC85 : 0xFF946420;
    case NoticeKind::error:
      return colors_.error();
    case NoticeKind::info:
      break;
  }
  return colors_.textDim();
}

// Paints just the shadow. The text and icon come from the body inside the glass, which is a child
// and so drawn over this.
void NoticeToast::paintEvent(QPaintEvent*) {
  if (!notice_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintCardShadow(p, card(), glass_->cornerRadius(), colors_.dark());
}

void NoticeToast::paintContent(QPainter& p) {
  if (!notice_) return;
  const QRectF c = card();
  const double left = c.left() + 14;
  const double top = c.top() + 12;
  paintGlyph(p, kindGlyph(notice_->kind()), QRectF(left, top + 1, 18, 18), 18, kindColor());
  const double textX = left + 18 + 10;
  const double bw = badgeWidth(count_);
  // The badge's share is taken off the right, so a long title or line ends before it.
  const double textW = c.right() - 16 - bw - textX;
  double y = top;
  const bool titled = notice_->title().has_value();
  if (titled) {
    const QFont tf = uiFont(13, QFont::Bold);
    p.setFont(tf);
    p.setPen(QColor::fromRgba(colors_.text()));
    const double th = QFontMetricsF(tf).height();
    p.drawText(QRectF(textX, y, textW, th), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(tf).elidedText(*notice_->title(), Qt::ElideRight, textW));
    y += th + 2;
  }
  p.setFont(uiFont(13));
  // Under a title the text steps back to the muted colour; alone it takes the main one.
  p.setPen(QColor::fromRgba(titled ? colors_.textMuted() : colors_.text()));
  for (const QString& line : textLines(textW)) {
    p.drawText(QRectF(textX, y, textW, kTextLine), Qt::AlignLeft | Qt::AlignVCenter, line);
    y += kTextLine;
  }
  if (count_ > 1) {
    const QFont bf = uiFont(11, QFont::Bold);
    const QString n = QString::number(count_);
    const double w = QFontMetricsF(bf).horizontalAdvance(n) + 12;
    const double h = QFontMetricsF(bf).height() + 2;
    const QRectF badge(c.right() - 16 - w, top + 1, w, h);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(withAlpha(colors_.text(), 0.08)));
    p.drawRoundedRect(badge, 8, 8);
    p.setFont(bf);
    p.setPen(QColor::fromRgba(colors_.textMuted()));
    p.drawText(badge, Qt::AlignCenter, n);
  }
}

void NoticeToast::enterEvent(QEnterEvent*) { setHovered(true); }

void NoticeToast::leaveEvent(QEvent*) { setHovered(false); }

void NoticeToast::setHovered(bool hovered) {
  // Kept even where the button does not fade, since followPointer() compares against it.
  hovered_ = hovered;
  if (!isTouchFirst(this)) closeFade_.animateTo(hovered ? 1 : 0);
}

// Corrects the hover state after relayout() has moved the toast under a resting pointer. The
// widget found may be a child, such as the glass or a button, and that counts as being over the
// toast.
void NoticeToast::followPointer() {
  QWidget* under = isVisible() ? QApplication::widgetAt(QCursor::pos()) : nullptr;
  const bool over = under && (under == this || isAncestorOf(under));
  if (over != hovered_) setHovered(over);
}

// ---- layer

struct NotificationLayer::Entry {
  Notice notice;
  // Callbacks and queued calls carry this key instead of a pointer and look the entry up again,
  // because it may be gone by then. Keys count upwards, so a late call cannot hit a newer entry.
  quint64 key = 0;
  int count = 1;
  bool leaving = false;
  // Time left as of startedAt, not reduced while the countdown runs: the deadline is startedAt +
  // remainingMs. pause() subtracts the time used.
  qint64 remainingMs = 0;
  // Empty while no countdown runs, that is while the layer is paused or the entry is leaving.
  std::optional<qint64> startedAt;
  // The frame around the toast. Its height follows the motion and clips the toast, and as the
  // toast's parent it takes the toast with it when deleted.
  QWidget* slot = nullptr;
  NoticeToast* toast = nullptr;
  std::unique_ptr<Motion> motion;
  explicit Entry(Notice n) : notice(std::move(n)) {}
};

NotificationLayer::NotificationLayer(QWidget* window, const TarnColors& colors, int bottomOffset)
    : QWidget(window), window_(window), colors_(colors), bottomOffset_(bottomOffset) {
  markOverlay(this);
  setAttribute(Qt::WA_Hover);
  setAttribute(Qt::WA_TranslucentBackground);
  // The stack is placed from the window's bottom right corner, so it must follow each resize.
  if (window) window->installEventFilter(this);
  connect(FrameTicker::instance(), &FrameTicker::ticked, this, &NotificationLayer::checkDeadlines);
  relayout();
}

NotificationLayer::~NotificationLayer() {
  // Nothing may run on behalf of a layer that is gone.
  alive_ = false;
  if (window_) window_->removeEventFilter(this);
  for (auto& e : entries_) e->startedAt.reset();
}

void NotificationLayer::setColors(const TarnColors& colors) {
  colors_ = colors;
  for (auto& e : entries_) e->toast->setColors(colors);
  relayout();
}

void NotificationLayer::setBottomOffset(int px) {
  bottomOffset_ = px;
  relayout();
}

void NotificationLayer::setUpdateCard(QWidget* card) {
  // The former card is hidden, not deleted, and only if it is still a child of this layer.
  if (updateCard_ && updateCard_ != card && updateCard_->parent() == this) updateCard_->hide();
  updateCard_ = card;
  if (card) {
    card->setParent(this);
    // Qt hides a widget when its parent changes, so it has to be shown again.
    card->show();
  }
  relayout();
}

NotificationLayer::Entry* NotificationLayer::find(quint64 key) {
  for (auto& e : entries_)
    if (e->key == key) return e.get();
  return nullptr;
}

// Tries three ways in order: update the live entry with the same tag, count a repeat of an equal
// notice, or build a new entry. Entries already leaving are passed over, so a notice equal to one
// that is fading out gets a fresh toast.
void NotificationLayer::add(const Notice& notice) {
  if (!alive_) return;
  if (!notice.tag().isEmpty()) {
    for (auto& e : entries_) {
      if (e->leaving || e->notice.tag() != notice.tag()) continue;
      // The same thing, further on: its toast says the news in place, counted once.
      e->notice = notice;
      e->remainingMs = notice.shownFor().count();
      e->toast->setNotice(notice, e->count);
      schedule(*e);
      relayout();
      return;
    }
  }
  for (auto& e : entries_) {
    if (e->leaving || !e->notice.same(notice)) continue;
    // A repeat: the newer notice (and its action) replaces the older, the count rises and
    // the entry moves to the end.
    e->notice = notice;
    e->count += 1;
    e->remainingMs = notice.shownFor().count();
    e->toast->setNotice(notice, e->count);
    auto it =
        std::find_if(entries_.begin(), entries_.end(), [&](const auto& x) { return x.get() == e.get(); });
    // Erasing shifts the vector, so the loop's reference no longer names this entry; it is reached
    // through back() from then on, and the loop is left.
    std::unique_ptr<Entry> moved = std::move(*it);
    entries_.erase(it);
    entries_.push_back(std::move(moved));
    schedule(*entries_.back());
    relayout();
    return;
  }
  // At most four visible with the new one: the oldest others leave.
  std::vector<Entry*> live;
  for (auto& e : entries_)
    if (!e->leaving) live.push_back(e.get());
  const size_t keep = kMaxShown - 1;
  // With four live entries keep is 3, so one closes, the oldest. close() merely marks and
  // animates, so the list and these pointers stay valid during the loop.
  for (size_t i = 0; live.size() > keep && i < live.size() - keep; ++i) close(*live[i]);

  auto entry = std::make_unique<Entry>(notice);
  entry->key = nextKey_++;
  entry->remainingMs = notice.shownFor().count();
  entry->slot = new QWidget(this);
  auto* fade = new QGraphicsOpacityEffect(entry->slot);
  // Matches the motion's start at 0; relayout() raises the opacity with it.
  fade->setOpacity(0);
  entry->slot->setGraphicsEffect(fade);
  const quint64 key = entry->key;
  entry->toast = new NoticeToast(
      colors_, [this, key] { dismiss(key); }, [this, key] { act(key); }, entry->slot);
  entry->toast->setNotice(notice, 1);
  entry->motion = std::make_unique<Motion>(entry->slot, kEnterMs, easeOutCubic());
  // Each frame changes this slot's height and with it the place of everything below, so the whole
  // stack is placed again.
  entry->motion->setOnTick([this] { relayout(); });
  entry->motion->setOnFinished([this, key] {
    if (Entry* e = find(key); e && e->leaving) {
      // gone() destroys the entry along with the Motion whose tick is running this callback, so it
      // must wait for the event loop.
      QMetaObject::invokeMethod(
          this, [this, key] { gone(key); }, Qt::QueuedConnection);
    } else if (e) {
      // Fully shown, the toast needs no opacity effect. close() installs a new one, and relayout()
      // copes with there being none.
      e->slot->setGraphicsEffect(nullptr);
    }
  });
  entry->slot->show();
  entry->motion->animateTo(1);
  entries_.push_back(std::move(entry));
  schedule(*entries_.back());
  relayout();
}

// Starts the countdown afresh from remainingMs. While paused it leaves the entry stopped, and
// pause(false) schedules it later.
void NotificationLayer::schedule(Entry& e) {
  e.startedAt.reset();
  if (paused_) return;
  e.startedAt = Clock::nowMs();
  // The ticker holds a single wake and ignores this request if an earlier one is pending;
  // checkDeadlines() asks again after that one.
  FrameTicker::instance()->wakeAt(*e.startedAt + e.remainingMs);
}

void NotificationLayer::checkDeadlines() {
  if (!alive_) return;
  const qint64 now = Clock::nowMs();
  // The keys are collected first and dismiss() looks each one up, so the loop over the entries is
  // over before anything closes.
  std::vector<quint64> due;
  for (auto& e : entries_)
    if (!e->leaving && e->startedAt && now >= *e->startedAt + e->remainingMs) due.push_back(e->key);
  for (quint64 key : due) dismiss(key);
  // One wake serves the earliest deadline only: ask again for the next one.
  std::optional<qint64> next;
  for (auto& e : entries_) {
    if (e->leaving || !e->startedAt) continue;
    const qint64 at = *e->startedAt + e->remainingMs;
    if (!next || at < *next) next = at;
  }
  if (next) FrameTicker::instance()->wakeAt(*next);
}

void NotificationLayer::close(Entry& e) {
  e.startedAt.reset();
  if (e.leaving) return;
  e.leaving = true;
  // An entry that finished its entrance has lost its effect; one closed midway still has it and
  // fades on from there.
  if (!e.slot->graphicsEffect()) {
    auto* fade = new QGraphicsOpacityEffect(e.slot);
    fade->setOpacity(1);
    e.slot->setGraphicsEffect(fade);
  }
  // The exit starts from the current progress and takes that share of kExitMs. At progress 0.5
  // both cubic curves show 0.875, so the turn does not jump, and the exit lasts half as long.
  e.motion->animateTo(0, kExitMs, easeInCubic());
  // An entry closed before its entrance has moved is already at 0 and has no run to wait for, so
  // its removal is queued here. If the motion reports an end too, the second gone() finds no such
  // key and returns.
  if (!e.motion->running()) {
    const quint64 key = e.key;
    QMetaObject::invokeMethod(
        this, [this, key] { gone(key); }, Qt::QueuedConnection);
  }
}

void NotificationLayer::dismiss(quint64 key) {
  if (!alive_) return;
  Entry* e = find(key);
  if (!e || e->leaving) return;
  close(*e);
  relayout();
}

void NotificationLayer::withdraw(const QString& tag) {
  // Untagged notices have an empty tag, so an empty argument would otherwise close all of them.
  if (!alive_ || tag.isEmpty()) return;
  for (auto& e : entries_)
    if (!e->leaving && e->notice.tag() == tag) close(*e);
}

void NotificationLayer::act(quint64 key) {
  Entry* e = find(key);
  if (!e) return;
  if (e->notice.action() && e->notice.action()->callback) {
    // The callback may bring a new notice that replaces this one's, so a copy is run, and
    // dismiss() then finds the entry by key and not through e.
    auto callback = e->notice.action()->callback;
    callback();
  }
  dismiss(key);
}

void NotificationLayer::gone(quint64 key) {
  if (!alive_) return;
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e->key == key; });
  if (it == entries_.end() || !(*it)->leaving) return;
  // The entry owns its motion but not the slot, so the pointer is taken before the erase and the
  // widget is deleted separately.
  QWidget* slot = (*it)->slot;
  entries_.erase(it);
  slot->hide();
  slot->deleteLater();
  relayout();
  // The stack shrank away from under the pointer: the pause ends.
  if (paused_ && !underMouse()) pause(false);
}

void NotificationLayer::pause(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  const qint64 now = Clock::nowMs();
  for (auto& e : entries_) {
    if (e->leaving) continue;
    if (paused) {
      // Books the time used so far: 5000 ms started at 1000 and paused at 4000 leave 2000.
      if (e->startedAt) e->remainingMs = std::max<qint64>(0, e->remainingMs - (now - *e->startedAt));
      e->startedAt.reset();
    } else {
      // After a pause at least two seconds remain, so a toast that had 300 ms left does not vanish
      // the moment the pointer leaves.
      e->remainingMs = std::max<qint64>(e->remainingMs, 2000);
      schedule(*e);
    }
  }
}

// The pause covers the whole stack, not just the toast under the pointer.
void NotificationLayer::enterEvent(QEnterEvent*) { pause(true); }
void NotificationLayer::leaveEvent(QEvent*) { pause(false); }

bool NotificationLayer::event(QEvent* e) {
  // A child that changed its size (the update card drawing a download's
  // progress, or dropping it) is placed again.
  if (e->type() == QEvent::LayoutRequest) relayout();
  return QWidget::event(e);
}

bool NotificationLayer::eventFilter(QObject* watched, QEvent* e) {
  if (watched == window_ && e->type() == QEvent::Resize) relayout();
  // The event is only observed; returning false lets the window handle it as usual.
  return false;
}

std::vector<NotificationLayer::EntryState> NotificationLayer::entries() const {
  std::vector<EntryState> out;
  const qint64 now = Clock::nowMs();
  for (const auto& e : entries_) {
    EntryState s;
    s.text = e->notice.text();
    s.count = e->count;
    s.leaving = e->leaving;
    s.counting = e->startedAt.has_value();
    // Worked out for the present moment without changing the entry. It can fall below 0 when the
    // deadline has passed but no tick has come yet.
    s.remainingMs = e->startedAt ? e->remainingMs - (now - *e->startedAt) : e->remainingMs;
    out.push_back(s);
  }
  return out;
}

std::vector<NoticeToast*> NotificationLayer::toasts() const {
  std::vector<NoticeToast*> out;
  for (const auto& e : entries_) out.push_back(e->toast);
  return out;
}

void NotificationLayer::relayout() {
  if (!window_) return;
  const int W = window_->width(), H = window_->height();
  if (entries_.empty() && !updateCard_) {
    // Nothing shown: nothing to block the pointer with.
    hide();
    return;
  }
  // A window 400 px wide gives a column of 372, and the toasts shrink to that. From 468 upwards
  // the column stays at 440 and toasts at 388. Below 228 it is held at 200.
  const int column = std::clamp(W - 28, 200, 440);
  const int toastW = std::min(kToastWidth, column);
  int colW = toastW;
  if (updateCard_) colW = std::max(colW, std::min(column, updateCard_->sizeHint().width() + 8));
  // Where each toast stood on screen, to tell those that moved under the pointer.
  std::vector<QRect> stood;
  stood.reserve(entries_.size());
  for (auto& e : entries_) stood.emplace_back(e->toast->mapToGlobal(QPoint(0, 0)), e->toast->size());
  int y = 0;
  for (auto& e : entries_) {
    const int full = e->toast->heightFor(toastW);
    const double v = e->motion->value();
    // The slot opens and closes with the eased value, so neighbours slide instead of jumping: a
    // toast of 92 px at 0.5 takes 46.
    const int h = static_cast<int>(std::lround(full * v));
    // Anchored at its top right, it slides in a quarter of its width from the right.
    e->slot->setGeometry(colW - toastW, y, toastW, h);
    e->toast->setGeometry(static_cast<int>(std::lround((1 - v) * toastW / 4.0)), 0, toastW, full);
    if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(e->slot->graphicsEffect())) fade->setOpacity(v);
    y += h;
  }
  if (updateCard_) {
    QSize s = updateCard_->sizeHint().boundedTo(QSize(colW - 8, 10000));
    // A card cut to the column's width may wrap, so its height is asked for again at the final
    // width.
    if (updateCard_->hasHeightForWidth()) s.setHeight(updateCard_->heightForWidth(s.width()));
    y += 8;
    // The 8 px at the right equal the inset of a toast's card, so both right edges line up.
    updateCard_->setGeometry(colW - 8 - s.width(), y, s.width(), s.height());
    y += s.height();
  }
  const int bottom = H - bottomOffset_;
  // The bottom edge is fixed and the layer grows upwards. With a window height of 800, an offset
  // of 40 and 120 px of content, the top is at 640.
  setGeometry(W - 6 - colW, bottom - y, colW, y);
  if (y > 0) {
    show();
    raise();
  } else {
    // The first toast still has height 0 when add() places it. The layer stays hidden then, and
    // the motion's next frames bring it up.
    hide();
  }
  // The list is unchanged since the positions were taken, so the indices still pair up.
  for (size_t i = 0; i < entries_.size(); ++i) {
    NoticeToast* toast = entries_[i]->toast;
    if (QRect(toast->mapToGlobal(QPoint(0, 0)), toast->size()) != stood[i]) toast->followPointer();
  }
}
