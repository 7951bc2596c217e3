/*
 * Shows a widget as a modal page over a dimmed window and lays out the standard dialog face. A
 * route covers the window, has the builder make the page, and drives size, opacity and barrier
 * from one transition value running from 0 to 1. Closing stores the result, runs the transition
 * back to 0, then hides the route, returns the focus, completes the result and schedules deletion.
 * The dialog computes its height from header, body and footer for the room the route gives, so the
 * margins used in its constructor and in its size calculation must agree.
 */
#include "ui/kit/dialog_frame.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>

#include "l10n/l10n.h"
#include "look/theme.h"
#include "ui/kit/accessibility.h"
#include "ui/kit/buttons.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/pointer_kind.h"

namespace {

using kitdraw::uiFont;

// A faint veil over whatever lies beneath: alpha 0x14 of 0xFF is about 8% white on dark, 0x0F
// about 6% of a dark tone on light.
QRgb plainFill(const TarnColors& c) { return c.dark() ? 0x14FFFFFF : 0x0F1E2227; }

// A label whose lines stand `lineHeight` apart, in the colour and size given.
QLabel* styledLabel(const QString& text, QRgb color, double px, int weight, double lineHeight, bool wrap,
                    QWidget* parent, QLabel* made = nullptr) {
  // A label passed as `made` is styled as it stands and `parent` is then ignored, so it must
  // already have its own parent.
  QLabel* l = made ? made : new QLabel(parent);
  l->setTextFormat(Qt::RichText);
  // Escaping comes first, so markup in the text shows as plain characters while the line breaks
  // added afterwards still work. The text is also filled in last below, so a "%1" inside it is
  // left alone. With size 15.5 and line height 1.3 the lines stand 20 px apart (20.15 rounded).
  const QString escaped = text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  // Lines stand lineHeight × the font size apart, as the text style says.
  l->setText(QStringLiteral("<div style=\"line-height:%1px;\">%2</div>")
                 .arg(std::lround(lineHeight * px))
                 .arg(escaped));
  l->setFont(uiFont(px, weight));
  QPalette pal = l->palette();
  // Rich text draws in Text, plain in WindowText; a disabled label keeps the colour too.
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text})
    pal.setColor(role, QColor::fromRgba(color));
  l->setPalette(pal);
  l->setAutoFillBackground(false);
  l->setWordWrap(wrap);
  // The plain text, without the markup wrapped around it above.
  l->setAccessibleName(text);
  return l;
}

// The header's close button: a square with the close glyph and a soft hover.
class DialogCloseButton : public KitPressable {
 public:
  DialogCloseButton(const TarnColors& colors, bool large, std::function<void()> onPressed, QWidget* parent)
      : KitPressable(parent), colors_(colors), onPressed_(std::move(onPressed)) {
    const int side = large ? 40 : 28;
    setFixedSize(side, side);
    const QString label = AppLocalizations::current().close();
    setToolTip(label);
    setAccessibleName(label);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
  }
  bool acts() const override { return bool(onPressed_); }

 protected:
  void activate() override {
    // Runs a copy: the callback may close the dialog and destroy this button, and with it the
    // stored function, while the call is still going on.
    auto f = onPressed_;
    if (f) f();
  }
  QPainterPath inkShape() const override {
    return roundedPath(QRectF(rect()), allCorners(colors_.controlRadius(7)));
  }
  QRgb inkColor() const override { return withAlpha(colors_.text(), colors_.dark() ? 0.1 : 0.08); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hovered())
      p.fillPath(inkShape(), QColor::fromRgba(withAlpha(colors_.text(), colors_.dark() ? 0.08 : 0.06)));
    paintInk(p);
    paintGlyph(p, kit_glyph::close(), QRectF(rect()), 16, colors_.textDim());
  }

 private:
  TarnColors colors_;
  std::function<void()> onPressed_;
};

// A widget's preferred size; a bare widget has no hint, only its minimum.
QSize hint(const QWidget* w) { return w->sizeHint().expandedTo(w->minimumSize()); }

// Height at a given width, so that wrapped text is counted with all its lines; content that does
// not depend on width falls back to its hint. A missing widget counts as 0, which lets callers
// pass an absent body.
int heightFor(QWidget* w, int width) {
  if (!w) return 0;
  if (w->hasHeightForWidth()) return w->heightForWidth(width);
  if (w->layout() && w->layout()->hasHeightForWidth()) return w->layout()->totalHeightForWidth(width);
  return hint(w).height();
}

}  // namespace

// ---- route

DialogRoute::DialogRoute(QWidget* window, const TarnColors& colors)
    : QWidget(window), colors_(colors), window_(window), transition_(this, kOpenMs, easeOutCubic()) {
  markOverlay(this);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(QApplication::translate("QShortcut", "Close"));
  // Each step of the transition lays the page out again, which also updates its opacity and
  // repaints the barrier.
  transition_.setOnTick([this] { layoutPage(); });
}

DialogRoute::~DialogRoute() {
  if (window_) window_->removeEventFilter(this);
  // Taken away with its window: answers none.
  done_.complete(std::any());
}

DialogRoute* DialogRoute::open(QWidget* context, const DialogBuilder& builder, const TarnColors& colors) {
  QWidget* win = overlayWindow(context);
  if (!win || !builder) return nullptr;
  auto* route = new DialogRoute(win, colors);
  // Remembered before the page can take the focus; finish() gives it back.
  route->focusBefore_ = QApplication::focusWidget();
  route->setGeometry(win->rect());
  // The builder gets the route so that the page's controls can close it. The page becomes a child
  // only after the builder returns, so DialogRoute::of() does not find the route from the page
  // while it is being built.
  QWidget* page = builder(route);
  if (page) {
    page->setParent(route);
    route->page_ = page;
    // Starts invisible; layoutPage() raises the opacity with the transition. The page owns the
    // effect once it is set.
    auto* fade = new QGraphicsOpacityEffect(page);
    fade->setOpacity(0);
    page->setGraphicsEffect(fade);
  }
  // The route is not in a layout of the window, so it learns of the window's resizing and hiding
  // through this filter.
  win->installEventFilter(route);
  route->layoutPage();
  route->show();
  route->raise();
  if (page) page->show();
  // Runs at the end of both directions; closing_ tells the end of the closing fade from the end of
  // the opening one.
  route->transition_.setOnFinished([route] {
    if (route->closing_) {
      route->finish();
    } else if (route->page_) {
      // Fully shown: no effect left to slow the page's painting down.
      route->page_->setGraphicsEffect(nullptr);
    }
  });
  route->transition_.animateTo(1);
  // The page's own autofocus goes first; else the route holds the focus, so Escape works and
  // Tab moves into the dialog. The window's own focus counts: it may not be the active one yet.
  QWidget* focus = route->window()->focusWidget();
  if (!focus || !route->isAncestorOf(focus)) route->setFocus(Qt::OtherFocusReason);
  return route;
}

// Walks up from `w`, itself included, so a route given as `w` answers itself.
DialogRoute* DialogRoute::of(const QWidget* w) {
  for (const QWidget* p = w; p; p = p->parentWidget()) {
    if (auto* r = qobject_cast<DialogRoute*>(const_cast<QWidget*>(p))) return r;
  }
  return nullptr;
}

QRgb DialogRoute::barrierColor() const { return withAlpha(0xFF000000, colors_.dark() ? 0.32 : 0.12); }

// A window of 800 × 600 leaves 752 × 552. A window smaller than the margins gives 0, not a
// negative size.
QSize DialogRoute::room() const {
  return QSize(std::max(0, width() - 2 * kViewMargin), std::max(0, height() - 2 * kViewMargin));
}

// The page's final place, without the opening scale. A TarnDialog computes its own size; another
// widget gets its size hint, raised to its minimum hint, with both cut to the room.
QRect DialogRoute::pageRect() const {
  if (!page_) return {};
  QSize size;
  if (auto* dialog = qobject_cast<TarnDialog*>(page_.data())) {
    size = dialog->sizeFor(room());
  } else {
    size = page_->sizeHint().boundedTo(room()).expandedTo(page_->minimumSizeHint().boundedTo(room()));
  }
  QRect r(QPoint(0, 0), size);
  r.moveCenter(rect().center());
  return r;
}

// The single place that sets the page's geometry, called for transition steps, window resizes and
// relayout(). At value 0 a page 420 wide is laid out 412 wide (411.6 rounded), at 1 the full 420.
void DialogRoute::layoutPage() {
  if (!page_) return;
  const QRect target = pageRect();
  // Grows from 0.98 to full size about its centre while it fades in.
  const double v = transition_.value();
  const double scale = 0.98 + 0.02 * v;
  QRect r(QPoint(0, 0), QSize(static_cast<int>(std::lround(target.width() * scale)),
                              static_cast<int>(std::lround(target.height() * scale))));
  r.moveCenter(target.center());
  page_->setGeometry(r);
  // Once the opening is over the effect has been removed, the cast gives null and the page keeps
  // its full opacity.
  if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(page_->graphicsEffect())) fade->setOpacity(v);
  update();
}

void DialogRoute::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRgb c = barrierColor();
  // The barrier's own alpha is scaled by the transition: a light theme's 0.12 stands at 0.06
  // halfway.
  p.fillRect(rect(), QColor::fromRgba(withAlpha(c, qAlpha(c) / 255.0 * transition_.value())));
}

// Accepting the press keeps it from the widgets under the barrier. Presses that the page's own
// widgets leave unhandled also arrive here, hence the check for the page's area. Outside it only
// the left button closes; others are swallowed.
void DialogRoute::mousePressEvent(QMouseEvent* e) {
  e->accept();
  if (page_ && page_->geometry().contains(e->position().toPoint())) return;
  if (e->button() == Qt::LeftButton) dismiss();
}

// Key presses that the focused control leaves unhandled climb to the route, so a control that
// accepts Escape itself keeps the dialog open.
void DialogRoute::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    e->accept();
    dismiss();
    return;
  }
  // Keys stay inside the dialog: nothing under the barrier reacts to them.
  e->accept();
}

bool DialogRoute::focusNextPrevChild(bool next) {
  // Tab cycles through the dialog's own controls only.
  std::vector<QWidget*> chain;
  // The focus chain is a ring through the whole window; starting after the route and stopping on
  // return to it visits each widget once, in tab order.
  for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
    if (isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
      chain.push_back(w);
  }
  // True tells Qt the move was handled, so the focus stays put instead of leaving for the window
  // underneath.
  if (chain.empty()) return true;
  QWidget* current = QApplication::focusWidget();
  auto it = std::find(chain.begin(), chain.end(), current);
  size_t index = 0;
  if (it == chain.end()) {
    // The focus is on none of the listed controls, for instance on the route itself after opening:
    // Tab enters at the first, Shift+Tab at the last.
    index = next ? 0 : chain.size() - 1;
  } else {
    const size_t i = static_cast<size_t>(it - chain.begin());
    // Wraps at both ends: with three controls, Tab from index 2 gives 3 % 3 = 0, and Shift+Tab
    // from 0 gives 2 % 3 = 2. Adding the size before subtracting keeps the unsigned index from
    // going below zero.
    index = next ? (i + 1) % chain.size() : (i + chain.size() - 1) % chain.size();
  }
  chain[index]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

// Returns false throughout, so the window still handles its own events. A spontaneous hide comes
// from the window system, as when minimizing, and leaves the dialog open.
bool DialogRoute::eventFilter(QObject* watched, QEvent* e) {
  if (watched == window_) {
    if (e->type() == QEvent::Resize) {
      setGeometry(window_->rect());
      layoutPage();
    } else if (e->type() == QEvent::Hide && !e->spontaneous()) {
      // The window closed under the dialog.
      result_ = std::any();
      // A close may already be fading out. Its value has just been replaced by none, but
      // closingStarted is not sent a second time.
      const bool first = !closing_;
      closing_ = true;
      if (first) emit closingStarted();
      finish();
    }
  }
  return false;
}

// Later calls return at once, so the first value stays and closingStarted goes out once. The flag
// is set before the signal, so a slot that calls pop() again changes nothing.
void DialogRoute::pop(std::any value) {
  if (closing_) return;
  closing_ = true;
  result_ = std::move(value);
  emit closingStarted();
  // The effect was dropped when the opening ended, so fading out needs a new one at full opacity.
  // A page closed while still opening keeps its effect and fades from where it is.
  if (page_ && !page_->graphicsEffect()) {
    auto* fade = new QGraphicsOpacityEffect(page_);
    fade->setOpacity(1);
    page_->setGraphicsEffect(fade);
  }
  // Nothing has become visible yet, so there is no fade to wait for.
  if (transition_.value() <= 0 && !transition_.running()) {
    finish();
    return;
  }
  // When this ends, the handler set in open() sees closing_ and calls finish().
  transition_.animateTo(0, kOpenMs, easeInCubic());
}

// Reached from the end of the fade, from pop() directly or from the window's hiding; the flag lets
// only the first one through.
void DialogRoute::finish() {
  if (finished_) return;
  finished_ = true;
  if (window_) window_->removeEventFilter(this);
  hide();
  // The earlier widget may have been deleted or hidden meanwhile; the guarded pointer is null in
  // the first case.
  if (focusBefore_ && focusBefore_->isVisible()) focusBefore_->setFocus(Qt::OtherFocusReason);
  done_.complete(result_);
  // Deferred, because this can run inside the route's own event handling or its transition's
  // callback, which still use the object.
  deleteLater();
}

bool tarnDialogAsSheet(const QWidget*) { return false; }

bool TarnDialogScope::sheetOf(const QWidget* w) {
  const DialogRoute* r = DialogRoute::of(w);
  return r && r->sheet();
}

DialogTextStyle tarnDialogText(const TarnColors& colors, bool muted) {
  if (muted) return {colors.textDim(), 12.5, 1.45};
  return {colors.textMuted(), 13.5, 1.45};
}

QLabel* dialogTextLabel(const QString& text, const DialogTextStyle& style, QWidget* parent) {
  return styledLabel(text, style.color, style.size, QFont::Normal, style.lineHeight, true, parent);
}

// ---- icon tile

TarnIconTile::TarnIconTile(const TarnColors& colors, MaterialGlyph icon, double size,
                           std::optional<QRgb> color, QWidget* parent)
    : QWidget(parent), colors_(colors), icon_(std::move(icon)), size_(size), color_(color) {
  const int side = static_cast<int>(std::lround(size));
  setFixedSize(side, side);
  // Clicks pass through to the widget beneath, so the tile does not block a row it sits on.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TarnIconTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(rect());
  p.fillPath(roundedPath(r, allCorners(radius())), QColor::fromRgba(plainFill(colors_)));
  p.setPen(QPen(QColor::fromRgba(colors_.dark() ? 0x14FFFFFF : 0x141E2227), 1));
  p.setBrush(Qt::NoBrush);
  // Moved in by half a pixel so the 1 px line falls on whole pixels along the edge; the radius
  // shrinks by the same half to stay parallel to the fill.
  p.drawPath(roundedPath(r.adjusted(0.5, 0.5, -0.5, -0.5), allCorners(std::max(0.0, radius() - 0.5))));
  paintGlyph(p, icon_, r, 0.53 * size_, glyphColor());
}

// ---- footer

DialogFooter::DialogFooter(QWidget* leading, std::vector<QWidget*> actions, QWidget* parent)
    : QWidget(parent), leading_(leading), actions_(std::move(actions)) {
  if (leading_) leading_->setParent(this);
  for (QWidget* a : actions_) a->setParent(this);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// With a leading view and w = 380 the room is 368 and the slot 276 wide, starting at 104: the
// leading view's 92 plus the gap of 12. Without one the slot is 285 and the first quarter stays
// empty. Only the horizontal values matter; the height is 0.
QRect DialogFooter::actionsSlot(int w) const {
  // Weights 1 and 3; with a leading view a 12 px gap between them.
  const int room = leading_ ? std::max(0, w - 12) : w;
  const int slot = room * 3 / 4;
  return QRect(w - slot, 0, slot, 0);
}

// Works in two passes: first the actions are dealt onto lines, then each line is placed against
// the right edge. In a slot of 276, widths 120, 100 and 90 give a first line of 228; the third
// would make it 326, so it wraps.
std::vector<QRect> DialogFooter::actionRects(int w) const {
  const QRect slot = actionsSlot(w);
  std::vector<std::vector<int>> lines(1);
  std::vector<int> lineWidths(1, 0);
  for (size_t i = 0; i < actions_.size(); ++i) {
    if (actions_[i]->isHidden()) continue;
    // An action wider than the slot is cut to it and gets a line of its own.
    const int aw = std::min(hint(actions_[i]).width(), slot.width());
    int& lw = lineWidths.back();
    if (!lines.back().empty() && lw + 8 + aw > slot.width()) {
      lines.emplace_back();
      lineWidths.push_back(0);
    }
    lineWidths.back() += (lines.back().empty() ? 0 : 8) + aw;
    lines.back().push_back(static_cast<int>(i));
  }
  // Indexed like actions_, so a hidden action keeps an empty rectangle and the others keep their
  // positions.
  std::vector<QRect> out(actions_.size());
  int y = 0;
  for (size_t l = 0; l < lines.size(); ++l) {
    int lineH = 0;
    for (int i : lines[l]) lineH = std::max(lineH, hint(actions_[static_cast<size_t>(i)]).height());
    // QRect::right() is the last column inside, hence the + 1. For w = 380 the 228 px line starts
    // at 152.
    int x = slot.right() + 1 - lineWidths[l];
    for (int i : lines[l]) {
      QWidget* a = actions_[static_cast<size_t>(i)];
      const int aw = std::min(hint(a).width(), slot.width());
      const int ah = hint(a).height();
      out[static_cast<size_t>(i)] = QRect(x, y + (lineH - ah) / 2, aw, ah);
      x += aw + 8;
    }
    y += lineH + 8;
  }
  return out;
}

// The taller of the two sides. An empty rectangle has bottom -1 and adds 0, and reading the
// bottoms leaves out the 8 px gap after the last line. The leading view's width must match the one
// relayout() gives it.
int DialogFooter::heightForWidth(int w) const {
  int h = leading_ && !leading_->isHidden() ? heightFor(leading_, std::max(0, (w - 12) / 4)) : 0;
  int actionsBottom = 0;
  for (const QRect& r : actionRects(w)) actionsBottom = std::max(actionsBottom, r.bottom() + 1);
  return std::max(h, actionsBottom);
}

QSize DialogFooter::sizeHint() const {
  int w = 0;
  for (QWidget* a : actions_)
    if (!a->isHidden()) w += hint(a).width() + 8;
  // The actions get three quarters of the footer, so the height is asked for at 4/3 of their
  // width, at least 200. Actions of 120 and 100 sum to 236 with gaps, giving 314.
  return QSize(w, heightForWidth(std::max(w * 4 / 3, 200)));
}

void DialogFooter::resizeEvent(QResizeEvent*) { relayout(); }

// Uses the same rectangles that heightForWidth() measured, so the placement fits the height asked
// for.
void DialogFooter::relayout() {
  const int w = width();
  const std::vector<QRect> rects = actionRects(w);
  const int h = heightForWidth(w);
  for (size_t i = 0; i < actions_.size(); ++i) actions_[i]->setGeometry(rects[i].translated(0, 0));
  if (leading_) {
    const int lw = std::max(0, (w - 12) / 4);
    // Cut to the footer's height, then centred in it.
    const int lh = std::min(h, heightFor(leading_, lw));
    leading_->setGeometry(0, (h - lh) / 2, lw, lh);
  }
}

// ---- dialog

TarnDialog::TarnDialog(Params params, QWidget* parent)
    : TarnSurface(params.colors, allCorners(params.colors.controlRadius(14)), false, parent),
      params_(std::move(params)) {
  // `params` has been moved from by now, so the rest of the constructor reads params_.
  const TarnColors& c = params_.colors;
  const bool large = isTouchFirst(this) || TarnDialogScope::sheetOf(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Header.
  header_ = new QWidget(this);
  header_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(header_);
  row->setContentsMargins(20, 16, 10, 0);
  row->setSpacing(0);
  const bool hasSubtitle = !params_.subtitle.isEmpty();
  const Qt::Alignment align = hasSubtitle ? Qt::AlignTop : Qt::AlignVCenter;
  if (params_.icon) {
    auto* tileBox = new QWidget(header_);
    auto* tl = new QVBoxLayout(tileBox);
    tl->setContentsMargins(0, 1, 0, 0);
    tl->addWidget(new TarnIconTile(c, *params_.icon, 30, std::nullopt, tileBox));
    row->addWidget(tileBox, 0, align);
    row->addSpacing(12);
  }
  auto* titleBlock = new QWidget(header_);
  auto* tb = new QVBoxLayout(titleBlock);
  // Without an icon tile the title moves down 3 px when it is aligned to the top with a subtitle.
  tb->setContentsMargins(0, !params_.icon && hasSubtitle ? 3 : 0, 0, 0);
  tb->setSpacing(2);
  title_ = styledLabel(params_.title, c.text(), 15.5, 800, 1.3, true, titleBlock,
                       new TarnHeadingLabel(titleBlock));
  tb->addWidget(title_);
  if (hasSubtitle) {
    subtitle_ = styledLabel(params_.subtitle, c.textDim(), 12.5, QFont::Normal, 1.35, true, titleBlock);
    tb->addWidget(subtitle_);
  }
  row->addWidget(titleBlock, 1, align);
  row->addSpacing(8);
  // By default the button dismisses the route. It is looked up at the press, because a dialog made
  // by a builder is put into its route only afterwards.
  std::function<void()> onClose = params_.onClose;
  if (!onClose) {
    onClose = [this] {
      if (DialogRoute* r = DialogRoute::of(this)) r->dismiss();
    };
  }
  close_ = new DialogCloseButton(c, large, onClose, header_);
  row->addWidget(close_, 0, align);
  column->addWidget(header_);

  // Body.
  const QMargins pad = bodyPadding();
  if (params_.scrollable) {
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    // Has no parent until setWidget() below hands it to the scroll area.
    auto* content = new QWidget;
    auto* cl = new QVBoxLayout(content);
    cl->setContentsMargins(pad);
    if (params_.body) cl->addWidget(params_.body);
    scroll_->setWidget(content);
    content->setAutoFillBackground(false);  // setWidget turns it on
    bodyBox_ = scroll_;
  } else {
    bodyBox_ = new QWidget(this);
    auto* bl = new QVBoxLayout(bodyBox_);
    bl->setContentsMargins(pad);
    if (params_.body) bl->addWidget(params_.body);
  }
  // Ignoring the height hint lets the body take what header and footer leave, so a dialog cut to
  // its maximum height shrinks here and not in the fixed parts.
  bodyBox_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
  column->addWidget(bodyBox_, 1);

  // Footer.
  if (!params_.actions.empty() || params_.footerLeading) {
    auto* footerBox = new QWidget(this);
    footerBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* fl = new QVBoxLayout(footerBox);
    // sizeFor() counts these margins by number: 14 + 16 in height and 40 in width. Change them
    // together.
    fl->setContentsMargins(20, 14, 20, 16);
    footer_ = new DialogFooter(params_.footerLeading, params_.actions, footerBox);
    fl->addWidget(footer_);
    column->addWidget(footerBox);
  }
  setAccessibleName(params_.title);
}

QMargins TarnDialog::bodyPadding() const {
  if (params_.bodyPadding) return *params_.bodyPadding;
  // The same condition that creates the footer. Its box starts with 14 px of its own, so 4 + 14
  // gives the same 18 px under the body as without a footer.
  const bool footer = !params_.actions.empty() || params_.footerLeading;
  return QMargins(20, 12, 20, footer ? 4 : 18);
}

// A view 600 high allows 552, or less if the dialog sets a lower maximum.
int TarnDialog::maxHeightFor(int viewHeight) const {
  return std::min(params_.maxHeight.value_or(INT_MAX), viewHeight - 2 * DialogRoute::kViewMargin);
}

// Adds up the parts at the final width rather than asking the layout, whose body ignores its
// height hint. With a header of 50, a body of 200, default padding and a footer of 36 the height
// is 50 + 16 + 200 + 66 = 332.
QSize TarnDialog::sizeFor(QSize room) const {
  const int w = std::min(params_.width, room.width());
  int h = heightFor(header_, w);
  const QMargins pad = bodyPadding();
  h += pad.top() + pad.bottom() + heightFor(params_.body, std::max(0, w - pad.left() - pad.right()));
  if (footer_) h += 14 + 16 + footer_->heightForWidth(std::max(0, w - 40));
  // maxHeightFor() takes the whole view and subtracts the margins, so they are added back to the
  // room first.
  const int maxH = maxHeightFor(room.height() + 2 * DialogRoute::kViewMargin);
  return QSize(w, std::max(0, std::min(h, maxH)));
}

void TarnDialog::resizeEvent(QResizeEvent* e) {
  TarnSurface::resizeEvent(e);
  if (!scroll_ || !scroll_->widget()) return;
  // The page opens a little smaller than it ends, which can show the scroll bar; the body,
  // narrower by the bar, wraps onto more lines and would keep it, its end cut off. Whether it
  // scrolls is judged at the width it has without the bar.
  QWidget* content = scroll_->widget();
  // The scroll area's whole width, scroll bar included, not the viewport's.
  const int full = scroll_->width();
  const int need = content->hasHeightForWidth() ? content->heightForWidth(full) : content->sizeHint().height();
  scroll_->setVerticalScrollBarPolicy(need <= scroll_->height() ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
}

// The footer is laid out directly because a changed action may leave its size as it was, and then
// no resize event comes. Outside a route only the footer is updated.
void TarnDialog::refit() {
  if (footer_) {
    footer_->updateGeometry();
    footer_->relayout();
  }
  if (DialogRoute* route = DialogRoute::of(this)) route->relayout();
}
