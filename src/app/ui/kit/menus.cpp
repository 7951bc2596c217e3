/*
 * Draws and runs context menus, drop-down menus, popups and the button that opens a menu, as child
 * widgets placed inside an overlay window. The show functions close whatever is open, build a
 * panel, place it next to an anchor and fade it in, with a separate shadow widget beneath it. Rows
 * report taps to their panel, which closes itself before it runs the chosen action. While one is
 * open, an application-wide event filter watches for presses outside it, and a filter on the
 * window repositions it after a resize. One process-wide pointer links the show functions with
 * close().
 */
#include "ui/kit/menus.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

#include "core/clock.h"
#include "look/theme.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/pointer_kind.h"
#include "ui/kit/surface.h"

namespace {

// The one menu or popup shown in the process: showing another takes it away.
QPointer<QWidget>& shown() {
  // A QPointer turns null by itself when the widget is destroyed, so a menu deleted along with its
  // window leaves no stale pointer here.
  static QPointer<QWidget> p;
  return p;
}
// The last menu closed by a press outside, and when: a press on the button that owns an open
// menu closes it, and the click of that same press must not open it again.
qint64 g_closedAtMs = LLONG_MIN / 2;
// Used only as an address to compare with and never dereferenced, so the button may be gone by the
// time it is checked.
const QObject* g_closedOwner = nullptr;

// The two heights are used by the row widgets, by the panel's first size and by place(), so row
// geometry and panel height agree only while all three read these constants.
constexpr int kRowHeight = 30;
constexpr int kDividerHeight = 9;
constexpr int kPad = 5;  // around the rows, inside the surface
constexpr int kRowPadH = 10;
constexpr int kCheckColumn = 22;
constexpr int kIconColumn = 24;
constexpr int kSideButton = 22;

ContextMenuPanel* showMenu(QWidget* context, QRect anchor, std::vector<MenuEntry> entries,
                           const TarnColors& colors, bool alignEnd, bool below, int gap,
                           std::optional<int> minWidth, const QObject* owner) {
  if (entries.empty() || !context) return nullptr;
  // A press at 1000 ms on the owning button closes its menu and notes the time; the release at
  // 1120 ms asks to open it again, and 120 < 300 turns that down. Clearing the owner makes this
  // work once, so the next click opens the menu. A null owner skips the check.
  if (owner && owner == g_closedOwner && Clock::nowMs() - g_closedAtMs < 300) {
    g_closedOwner = nullptr;
    return nullptr;
  }
  // This has to come before the new panel is recorded: once shown() is overwritten, nothing here
  // could reach the old menu to close it.
  closeShownMenu();
  ContextMenuPanel::Placement pl;
  pl.position = anchor.topLeft();
  // Without an anchor rectangle, positioned() falls back to an empty one at the position, so the
  // menu opens at a point.
  pl.anchorRect = below ? std::optional<QRect>(anchor) : std::nullopt;
  pl.alignEnd = alignEnd;
  pl.gap = gap;
  pl.minWidth = minWidth;
  // Runs before the panel closes. A menu without an owner stores null here, which also wipes the
  // note an earlier button menu left.
  pl.onTapOutside = [owner] {
    g_closedOwner = owner;
    g_closedAtMs = Clock::nowMs();
  };
  // Closing takes the panel away by itself: nothing more to do on close.
  ContextMenuPanel* made =
      ContextMenuPanel::positioned(context, colors, std::move(entries), nullptr, std::move(pl));
  shown() = made;
  return made;
}

}  // namespace

// The parameters come as alt then shift, while the KeyCombo is filled with shift first; keep the
// two orders apart when editing.
KeyCombo menuKey(Qt::Key key, bool alt, bool shift) { return KeyCombo{key, true, shift, alt, false}; }

// Builds the label in a fixed modifier order with the key last, so Ctrl, Shift and P give
// "Ctrl+Shift+P". Return and the keypad's Enter share one label.
QString keyLabel(const KeyCombo& c) {
  QStringList parts;
  if (c.ctrl) parts << QStringLiteral("Ctrl");
  if (c.meta) parts << QStringLiteral("Meta");
  if (c.alt) parts << QStringLiteral("Alt");
  if (c.shift) parts << QStringLiteral("Shift");
  QString key;
  switch (c.key) {
    case Qt::Key_Down:
      key = QStringLiteral("\u2193");
      break;
    case Qt::Key_Up:
      key = QStringLiteral("\u2191");
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      key = QStringLiteral("Enter");
      break;
    case Qt::Key_QuoteLeft:
      key = QStringLiteral("`");
      break;
    case Qt::Key_Space:
      key = QStringLiteral("Space");
      break;
    default:
      key = QKeySequence(c.key).toString(QKeySequence::PortableText);
      if (key.size() == 1) key = key.toUpper();
  }
  parts << key;
  return parts.join(QLatin1Char('+'));
}

QString MenuEntry::keyText() const {
  // An explicit text wins over the shortcut even when it is an empty string, which then shows no
  // key at all.
  if (shortcutText) return *shortcutText;
  if (shortcut) return keyLabel(*shortcut);
  return {};
}

// Drops a divider at the start, after another divider or at the end, so that callers can add
// groups that turn out empty: divider, A, divider, divider, B, divider becomes A, divider, B.
std::vector<MenuEntry> trimDividers(const std::vector<MenuEntry>& entries) {
  std::vector<MenuEntry> kept;
  for (const MenuEntry& e : entries) {
    if (e.isDivider() && (kept.empty() || kept.back().isDivider())) continue;
    kept.push_back(e);
  }
  while (!kept.empty() && kept.back().isDivider()) kept.pop_back();
  return kept;
}

// Works in window coordinates and keeps 8 px free at the edges. In an 800 by 600 window, take a
// 200 by 150 panel, gap 4 and an anchor 60 by 28 at (700, 500). Starting at x 700 it would end at
// 900, past 792, so it is right-aligned at 560. Below the anchor it would end at 682, past 592, so
// it goes above, at y 346.
QPoint placeMenu(const QRect& anchor, bool alignEnd, int gap, QSize panel, QSize window) {
  const int W = window.width(), H = window.height();
  // A panel larger than the window is treated as cut to the window less 16; callers must apply the
  // same limit to the size they set.
  const int w = std::min(panel.width(), std::max(0, W - 16));
  const int h = std::min(panel.height(), std::max(0, H - 16));
  // QRect's right() and bottom() are one short of the edge.
  const int right = anchor.x() + anchor.width();
  const int bottom = anchor.y() + anchor.height();
  int x = alignEnd ? right - w : anchor.x();
  if (!alignEnd && x + w > W - 8) x = right - w;
  x = std::clamp(x, 8, std::max(8, W - w - 8));
  int y = bottom + gap;
  if (y + h > H - 8) {
    y = anchor.y() - gap - h;
    // It fits neither below nor above, so it is pushed against the bottom margin and may cover the
    // anchor.
    if (y < 8) y = H - h - 8;
  }
  // The inner max keeps the upper bound from falling below 8 in a tiny window, since std::clamp
  // requires ordered bounds.
  y = std::clamp(y, 8, std::max(8, H - h - 8));
  return {x, y};
}

// ---- shadow

MenuShadow::MenuShadow(QWidget* panel, const TarnColors& colors, double radius)
    : QWidget(panel->parentWidget()), panel_(panel), radius_(radius) {
  // Only the shadow: the panel paints its own surface.
  TarnColorValues v = colors.values();
  // A clear surface without glass leaves the shadow as the only thing paintSurfaceBody has to show
  // in paintEvent.
  v.surface = 0;
  v.glass = false;
  colors_ = TarnColors(v);
  markOverlay(this);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  // The shadow is a sibling of the panel, because a child widget is clipped to its parent and
  // could not draw outside it. It therefore gets no moves, visibility or stacking from the panel
  // and has to copy them through this filter.
  panel->installEventFilter(this);
  // The parent is the window, not the panel, so without this connection the shadow would outlive
  // its panel.
  connect(panel, &QObject::destroyed, this, &QObject::deleteLater);
  follow();
  setVisible(panel->isVisible());
}

void MenuShadow::setOpacity(double opacity) {
  opacity_ = opacity;
  update();
}

void MenuShadow::follow() {
  if (!panel_) return;
  const int m = kSurfaceShadowMargin;
  // Grown by the shadow margin on each side; paintEvent shrinks its rectangle by the same amount,
  // so the shape it draws lines up with the panel.
  setGeometry(panel_->geometry().adjusted(-m, -m, m, m));
  stackUnder(panel_);
}

bool MenuShadow::eventFilter(QObject* watched, QEvent* e) {
  if (watched != panel_) return false;
  switch (e->type()) {
    case QEvent::Move:
    case QEvent::Resize:
      follow();
      break;
    case QEvent::Show:
      follow();
      show();
      break;
    case QEvent::Hide:
      hide();
      break;
    case QEvent::ZOrderChange:
      // Raising the panel does not take its sibling along, so the shadow is put back directly
      // beneath it.
      stackUnder(panel_);
      break;
    default:
      break;
  }
  return false;
}

void MenuShadow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setOpacity(opacity_);
  const int m = kSurfaceShadowMargin;
  paintSurfaceBody(p, QRectF(rect()).adjusted(m, m, -m, -m), allCorners(radius_), colors_, true);
}

// ---- rows

MenuRow::MenuRow(ContextMenuPanel* panel, int index, QWidget* parent)
    : QWidget(parent), panel_(panel), index_(index) {
  const MenuEntry& e = entry();
  setFixedHeight(e.isDivider() ? kDividerHeight : kRowHeight);
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
  if (e.trailing) trailing_ = e.trailing(this);
  if (e.mark) mark_ = e.mark(this);
  if (!e.isDivider()) {
    setAccessibleName(e.label);
    if (e.checked) setProperty("checked", *e.checked);
  }
}

// The index counts in the trimmed list that the panel holds, not in the list the caller passed.
const MenuEntry& MenuRow::entry() const { return panel_->entries_[static_cast<size_t>(index_)]; }

bool MenuRow::acts() const { return !entry().isDivider() && entry().enabled; }

QRgb MenuRow::labelColor() const {
  const TarnColors& c = panel_->colors_;
  const MenuEntry& e = entry();
  // Disabled comes before danger, so a disabled dangerous entry is dim and not in the error
  // colour.
  if (!e.enabled) return c.textDim();
  return e.danger ? c.error() : c.text();
}

QRgb MenuRow::keyColor() const {
  const TarnColors& c = panel_->colors_;
  // Scales the dim colour's own alpha instead of replacing it: an alpha of 204 gives 204 / 255 *
  // 0.6 = 0.48.
  return entry().enabled ? c.textMuted() : withAlpha(c.textDim(), qAlpha(c.textDim()) / 255.0 * 0.6);
}

// Adds up the same columns and gaps that paintEvent uses, so change both together or labels get
// cut short. A label 100 wide with a key text 40 wide and no columns needs 20 + 100 + 24 + 40 =
// 184.
QSize MenuRow::sizeHint() const {
  const MenuEntry& e = entry();
  if (e.isDivider()) return {0, kDividerHeight};
  int w = kRowPadH * 2;
  if (panel_->checkColumn_) w += kCheckColumn;
  if (panel_->iconColumn_) w += kIconColumn;
  w += static_cast<int>(
      std::ceil(QFontMetricsF(kitdraw::uiFont(13, QFont::DemiBold)).horizontalAdvance(e.label)));
  if (trailing_) w += 8 + trailing_->sizeHint().width();
  const QString keys = e.keyText();
  if (!keys.isEmpty())
    w += 24 + static_cast<int>(std::ceil(QFontMetricsF(kitdraw::uiFont(12)).horizontalAdvance(keys)));
  if (e.sideButton) w += 6 + kSideButton;
  return {w, kRowHeight};
}

void MenuRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const TarnColors& c = panel_->colors_;
  const MenuEntry& e = entry();
  if (e.isDivider()) {
    // In a row 9 high the line runs from y 4 to 5, exactly on the pixel grid, so antialiasing does
    // not blur it.
    p.fillRect(QRectF(4, height() / 2.0 - 0.5, width() - 8, 1), QColor::fromRgba(c.line()));
    return;
  }
  const bool focused = panel_->focused_ == index_;
  // Keyboard focus takes precedence over hover in the fill, and rows that cannot act get no
  // highlight at all.
  if (acts() && (focused || hovered_)) {
    const QRgb fill =
        focused ? withAlpha(c.accent(), c.dark() ? 0.2 : 0.14) : withAlpha(c.text(), c.dark() ? 0.07 : 0.055);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(fill));
    p.drawRoundedRect(QRectF(rect()), c.controlRadius(7), c.controlRadius(7));
  }
  double x = kRowPadH;
  const QRgb label = labelColor();
  if (panel_->checkColumn_) {
    if (e.checked && *e.checked)
      paintGlyph(p, kit_glyph::check(), QRectF(x - 2, 0, kCheckColumn, height()), 16,
                 e.enabled ? c.accent() : c.textDim());
    // The column is reserved in every row once one entry has a check state, so that labels stay
    // aligned.
    x += kCheckColumn;
  }
  if (panel_->iconColumn_) {
    if (mark_) {
      // The mark is limited to 20 by 22 and centred in the column: one of 16 by 16 with x at 10
      // lands at 12 across and 7 down.
      const QSize s = mark_->sizeHint().boundedTo(QSize(kIconColumn - 4, kRowHeight - 8));
      mark_->setGeometry(static_cast<int>(x + (kIconColumn - 4 - s.width()) / 2.0),
                         (height() - s.height()) / 2, s.width(), s.height());
    } else if (e.icon) {
      const QRgb iconColor = !e.enabled ? c.textDim() : e.danger ? c.error() : c.textMuted();
      paintGlyph(p, *e.icon, QRectF(x - 2, 0, kIconColumn - 4, height()), 16, iconColor);
    }
    x += kIconColumn;
  }
  // From here the right edge moves inwards past the side button, the key text and the trailing
  // widget in turn; the label gets what remains between x and right.
  double right = width() - kRowPadH;
  if (e.sideButton) {
    // Made on the row's first paint and reused afterwards; later paints only set its geometry
    // again.
    if (!side_) {
      // A small button of its own: closes the menu, then runs its tap.
      class Side : public QWidget {
       public:
        Side(MenuRow* row, const MenuSideButton& b, QRgb color) : QWidget(row), b_(b), color_(color) {
          setToolTip(b.tooltip);
          setAccessibleName(b.tooltip);
          setCursor(Qt::PointingHandCursor);
          setAttribute(Qt::WA_Hover);
        }
        void paintEvent(QPaintEvent*) override {
          QPainter p(this);
          p.setRenderHint(QPainter::Antialiasing);
          if (underMouse()) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor::fromRgba(withAlpha(color_, 0.14)));
            p.drawRoundedRect(QRectF(rect()), 6, 6);
          }
          paintGlyph(p, b_.icon, QRectF(rect()), 14, color_);
        }
        void mouseReleaseEvent(QMouseEvent* me) override {
          if (me->button() != Qt::LeftButton || !rect().contains(me->position().toPoint())) return;
          // The callback is copied to a local so that running it after close() does not depend on
          // this button, which belongs to the panel being taken down.
          auto tap = b_.onTap;
          static_cast<MenuRow*>(parentWidget())->panel_->close();
          if (tap) tap();
        }
        // An ignored press would travel up to the row and mark it as pressed as well.
        void mousePressEvent(QMouseEvent* me) override { me->accept(); }
        MenuSideButton b_;
        QRgb color_;
      };
      side_ = new Side(this, *e.sideButton, c.textMuted());
      side_->show();
    }
    // The button reaches 4 px into the row's padding: in a row 220 wide, right is 210, the button
    // spans 192 to 214, and the content to its left ends at 182.
    side_->setGeometry(static_cast<int>(right - kSideButton + 4), (height() - kSideButton) / 2, kSideButton,
                       kSideButton);
    right -= kSideButton + 6;
  }
  const QString keys = e.keyText();
  if (!keys.isEmpty()) {
    p.setFont(kitdraw::uiFont(12));
    p.setPen(QColor::fromRgba(keyColor()));
    const double kw = QFontMetricsF(p.font()).horizontalAdvance(keys);
    p.drawText(QRectF(right - kw, 0, kw + 1, height()), Qt::AlignVCenter | Qt::AlignRight, keys);
    right -= kw + 24;
  }
  if (trailing_) {
    const QSize s = trailing_->sizeHint();
    trailing_->setGeometry(static_cast<int>(right - s.width()), (height() - s.height()) / 2, s.width(),
                           s.height());
    right -= s.width() + 8;
  }
  p.setFont(kitdraw::uiFont(13, QFont::DemiBold));
  p.setPen(QColor::fromRgba(label));
  const QString text = QFontMetricsF(p.font()).elidedText(e.label, Qt::ElideRight, std::max(0.0, right - x));
  p.drawText(QRectF(x, 0, std::max(0.0, right - x), height()), Qt::AlignVCenter | Qt::AlignLeft, text);
}

void MenuRow::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void MenuRow::leaveEvent(QEvent*) {
  hovered_ = false;
  // A press is forgotten when the pointer leaves, so a later release does not count as a tap.
  pressed_ = false;
  update();
}

void MenuRow::mousePressEvent(QMouseEvent* e) {
  e->accept();
  pressed_ = e->button() == Qt::LeftButton;
}

void MenuRow::mouseReleaseEvent(QMouseEvent* e) {
  // A tap needs a left press and release on the same row. Dragging to another row chooses nothing,
  // because Qt sends the release to the widget that was pressed.
  const bool tap = pressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
  pressed_ = false;
  if (tap && acts()) panel_->choose(index_);
}

// ---- panel

ContextMenuPanel::ContextMenuPanel(std::vector<MenuEntry> entries, const TarnColors& colors,
                                   std::function<void()> onClose, std::optional<int> minWidth,
                                   QWidget* parent)
    : QWidget(parent),
      entries_(trimDividers(entries)),
      colors_(colors),
      onClose_(std::move(onClose)),
      appear_(this, 120, easeOutCubic()) {
  markOverlay(this);
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::StrongFocus);
  // Both flags must be final before the rows are built, because the width measured for each row
  // below includes these columns.
  for (const MenuEntry& e : entries_) {
    if (e.isDivider()) continue;
    if (e.checked) checkColumn_ = true;
    if (e.icon || e.mark) iconColumn_ = true;
  }
  // The shadow is a sibling (MenuShadow): the surface itself is only the panel's shape.
  surface_ = new TarnSurface(colors_, allCorners(colors_.controlRadius(10)), false, this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(surface_);
  auto* inSurface = new QVBoxLayout(surface_);
  // The surface's own contents margins already hold the shadow's room.
  inSurface->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(surface_);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  // The panel has to keep the keyboard focus: a focused scroll area would use the arrow keys to
  // scroll instead of moving between rows.
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->viewport()->setAutoFillBackground(false);
  auto* content = new QWidget;
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(kPad, kPad, kPad, kPad);
  col->setSpacing(0);
  int widest = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    auto* row = new MenuRow(this, static_cast<int>(i), content);
    col->addWidget(row);
    rowWidgets_.push_back(row);
    widest = std::max(widest, row->sizeHint().width());
  }
  col->addStretch(1);
  scroll_->setWidget(content);
  content->setAutoFillBackground(false);  // setWidget turns it on
  inSurface->addWidget(scroll_);
  // Three rows and one divider come to 10 + 90 + 9 = 109 before any surface margin.
  int contentH = 2 * kPad;
  for (const MenuEntry& e : entries_) contentH += e.isDivider() ? kDividerHeight : kRowHeight;
  // A widest row of 184 gives 194 and is raised to the default 220; one of 500 stops at 380, where
  // the row elides its label.
  const int w = std::clamp(widest + 2 * kPad, minWidth.value_or(220), 380);
  const int m = surface_->margin();
  resize(w + 2 * m, contentH + 2 * m);
  setAccessibleName(QStringLiteral("menu"));
}

// Also reached when the window deletes the panel without close(); onClose_ does not run in that
// case.
ContextMenuPanel::~ContextMenuPanel() { qApp->removeEventFilter(this); }

QRect ContextMenuPanel::panelRect() const {
  const int m = surface_->margin();
  return geometry().adjusted(m, m, -m, -m);
}

// Panels made directly through this function are not recorded in shown(), so closeShownMenu() does
// not close them; showMenu() does the recording.
ContextMenuPanel* ContextMenuPanel::positioned(QWidget* context, const TarnColors& colors,
                                               std::vector<MenuEntry> entries, std::function<void()> onClose,
                                               Placement pl) {
  QWidget* win = overlayWindow(context);
  if (!win) return nullptr;
  auto* panel = new ContextMenuPanel(std::move(entries), colors, std::move(onClose), pl.minWidth, win);
  panel->window_ = win;
  panel->anchor_ = pl.anchorRect ? *pl.anchorRect : QRect(pl.position, QSize(0, 0));
  panel->alignEnd_ = pl.alignEnd;
  panel->gap_ = pl.gap;
  panel->forTextField_ = pl.forTextField;
  panel->onTapOutside_ = std::move(pl.onTapOutside);
  // Created before show(), so that its filter sees the panel's Show event and reveals the shadow
  // with it.
  panel->shadow_ = new MenuShadow(panel, colors, colors.controlRadius(10));
  panel->shadow_->setOpacity(0);
  panel->place();
  panel->show();
  panel->raise();
  // Needed for resizes in every mode, including the text-field one, where the application filter
  // is not installed.
  win->installEventFilter(panel);
  // Slides 3 px down into place while it fades in.
  auto* fade = new QGraphicsOpacityEffect(panel);
  fade->setOpacity(0);
  panel->setGraphicsEffect(fade);
  panel->appear_.setOnTick([panel, fade] {
    fade->setOpacity(panel->appear_.value());
    if (panel->shadow_) panel->shadow_->setOpacity(panel->appear_.value());
    panel->place();
  });
  panel->appear_.setOnFinished([panel] {
    // Removing the effect makes Qt delete it, so the tick handler, which holds it as a plain
    // pointer, must not run after this.
    panel->setGraphicsEffect(nullptr);
    if (panel->shadow_) panel->shadow_->setOpacity(1);
  });
  panel->appear_.animateTo(1);
  // A menu for a text field leaves the focus where typing goes and does not watch for outside
  // presses, so its user has to drive and close it.
  if (!panel->forTextField_) {
    qApp->installEventFilter(panel);
    panel->setFocus(Qt::PopupFocusReason);
  }
  return panel;
}

void ContextMenuPanel::place() {
  if (!window_) return;
  const int m = surface_->margin();
  const QSize window = window_->size();
  int contentH = height() - 2 * m;
  const int maxH = std::min(std::max(window.height() - 16, 120), std::max(0, window.height() - 16));
  // Recomputed from the entries and not from the current height, so a panel shortened by a small
  // window regains its height when the window grows.
  int wantH = 2 * kPad;
  for (const MenuEntry& e : entries_) wantH += e.isDivider() ? kDividerHeight : kRowHeight;
  contentH = std::min(wantH, maxH);
  const int w = std::min(width() - 2 * m, std::max(0, window.width() - 16));
  const QPoint at = placeMenu(anchor_, alignEnd_, gap_, QSize(w, contentH), window);
  // The offset runs from -3 to 0 with the animation: a value of 0.5 gives -1.5, which lround turns
  // into -2.
  const double slide = -3.0 * (1.0 - appear_.value());
  setGeometry(at.x() - m, at.y() - m + static_cast<int>(std::lround(slide)), w + 2 * m, contentH + 2 * m);
}

// The flag is set first, so a nested call, for instance from onClose_, returns at once. shown() is
// cleared before the callback runs, and deletion is deferred because close() is often called from
// an event handler of the panel's own child.
void ContextMenuPanel::close() {
  if (closed_) return;
  closed_ = true;
  qApp->removeEventFilter(this);
  hide();
  if (shown() == this) shown() = nullptr;
  if (onClose_) onClose_();
  deleteLater();
}

void ContextMenuPanel::setFocusedRow(int index) {
  focused_ = index;
  // Every row is repainted, since the old row has to lose its highlight and the new one to gain
  // it.
  for (MenuRow* r : rowWidgets_) r->update();
  if (index >= 0) scroll_->ensureWidgetVisible(rowWidgets_[static_cast<size_t>(index)], 0, 0);
}

// Steps by 1 or -1 with wrap-around, past dividers and disabled rows. With four rows, down from 3
// gives (3 + 1 + 4) % 4 = 0 and up from 0 gives 3. With no focus yet, down starts at the first row
// and up at the last. If no row can act, the focus stays as it was.
void ContextMenuPanel::moveFocus(int step) {
  const int n = static_cast<int>(rowWidgets_.size());
  if (n == 0) return;
  int i = focused_;
  for (int tries = 0; tries < n; ++tries) {
    i = i < 0 ? (step > 0 ? 0 : n - 1) : (i + step + n) % n;
    if (rowWidgets_[static_cast<size_t>(i)]->acts()) {
      setFocusedRow(i);
      return;
    }
  }
}

void ContextMenuPanel::choose(int index) {
  if (index < 0 || index >= static_cast<int>(entries_.size())) return;
  const MenuEntry& e = entries_[static_cast<size_t>(index)];
  if (e.isDivider() || !e.enabled) return;
  // Copied so that the action no longer depends on entries_, which goes with the panel.
  auto action = e.action;
  close();
  action();
}

void ContextMenuPanel::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Down:
      moveFocus(1);
      break;
    case Qt::Key_Up:
      moveFocus(-1);
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      // With no row focused the index is -1, which choose() ignores, so the menu stays open.
      choose(focused_);
      break;
    case Qt::Key_Escape:
      close();
      break;
    default:
      QWidget::keyPressEvent(e);
      return;
  }
  e->accept();
}

bool ContextMenuPanel::eventFilter(QObject* watched, QEvent* e) {
  if (watched == window_ && e->type() == QEvent::Resize) {
    place();
    return false;
  }
  if (closed_ || forTextField_) return false;
  // The second press of a quick pair arrives as a double click, so both types count as presses.
  if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick) {
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || !w->isWidgetType()) return false;
    // Every press passes the filter once per widget on its way up: act on the one it hit.
    auto* me = static_cast<QMouseEvent*>(e);
    const QPoint global = me->globalPosition().toPoint();
    // Measured without the surface margin, so a press in that margin counts as outside.
    const QRect shape(mapToGlobal(QPoint(surface_->margin(), surface_->margin())), panelRect().size());
    if (shape.contains(global)) return false;
    auto outside = onTapOutside_;
    if (outside) outside();
    close();
    return false;  // the press still reaches what it hit
  }
  return false;
}

void ContextMenuPanel::paintEvent(QPaintEvent*) {}

ContextMenuPanel* showTarnContextMenu(QWidget* context, QPoint position, std::vector<MenuEntry> entries,
                                      const TarnColors& colors) {
  // The position is used as it is, in coordinates of the overlay window. With no owner, a context
  // menu is never held back by the 300 ms check.
  return showMenu(context, QRect(position, QSize(0, 0)), std::move(entries), colors, false, false, 0,
                  std::nullopt, nullptr);
}

ContextMenuPanel* showTarnMenuBelow(QWidget* context, std::vector<MenuEntry> entries,
                                    const TarnColors& colors, int gap, bool alignEnd,
                                    std::optional<int> minWidth) {
  if (!context || context->width() <= 0 || context->height() <= 0) return nullptr;
  QWidget* win = overlayWindow(context);
  const QRect anchor(context->mapTo(win, QPoint(0, 0)), context->size());
  // The context doubles as the owner, which is how a second click on the same button closes its
  // menu instead of reopening it.
  return showMenu(context, anchor, std::move(entries), colors, alignEnd, true, gap, minWidth, context);
}

// The cast yields null when a popup is the one showing, so at most one of this and shownPopup() is
// set at a time.
ContextMenuPanel* shownMenu() { return qobject_cast<ContextMenuPanel*>(shown().data()); }

TarnPopup* shownPopup() { return qobject_cast<TarnPopup*>(shown().data()); }

void closeShownMenu() {
  if (ContextMenuPanel* m = shownMenu()) m->close();
  if (TarnPopup* p = shownPopup()) p->close();
}

// ---- popup

TarnPopup::TarnPopup(QWidget* window, QPoint position, const Builder& builder, const TarnColors& colors)
    : QWidget(window), position_(position), appear_(this, 120, easeOutCubic()), window_(window) {
  markOverlay(this);
  setAttribute(Qt::WA_TranslucentBackground);
  // A focus scope of its own that the content's fields take, not the popup itself.
  setFocusPolicy(Qt::NoFocus);
  surface_ = new TarnSurface(colors, allCorners(colors.controlRadius(10)), false, this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(surface_);
  auto* inner = new QVBoxLayout(surface_);
  inner->setContentsMargins(0, 0, 0, 0);
  // The content may keep the close callback longer than the popup lives; the guarded pointer turns
  // such a late call into nothing.
  QPointer<TarnPopup> self(this);
  content_ = builder ? builder(
                           [self] {
                             if (self) self->close();
                           },
                           surface_)
                     : nullptr;
  if (content_) inner->addWidget(content_);
  setAccessibleName(QStringLiteral("popup"));
}

TarnPopup::~TarnPopup() { qApp->removeEventFilter(this); }

QRect TarnPopup::panelRect() const {
  const int m = surface_->margin();
  return geometry().adjusted(m, m, -m, -m);
}

void TarnPopup::place() {
  if (!window_) return;
  const int m = surface_->margin();
  const QSize window = window_->size();
  // Read from the content on each placement, so changes in its size are picked up. Expanding to
  // zero removes the negative size Qt reports for a widget without a hint.
  const QSize want = content_
                         ? content_->sizeHint().expandedTo(content_->minimumSize()).expandedTo(QSize(0, 0))
                         : QSize(0, 0);
  const QSize size(std::min(want.width(), std::max(0, window.width() - 16)),
                   std::min(want.height(), std::max(0, window.height() - 16)));
  const QPoint at = placeMenu(QRect(position_, QSize(0, 0)), false, 0, size, window);
  const double slide = -3.0 * (1.0 - appear_.value());
  setGeometry(at.x() - m, at.y() - m + static_cast<int>(std::lround(slide)), size.width() + 2 * m,
              size.height() + 2 * m);
}

void TarnPopup::close() {
  if (closed_) return;
  closed_ = true;
  qApp->removeEventFilter(this);
  hide();
  if (shown() == this) shown() = nullptr;
  deleteLater();
}

bool TarnPopup::eventFilter(QObject* watched, QEvent* e) {
  if (watched == window_ && e->type() == QEvent::Resize) {
    place();
    return false;
  }
  if (closed_) return false;
  // The popup takes no focus itself, so Escape is caught on its way to the focused widget inside.
  // Returning true keeps the key from that widget; Escape aimed at anything outside the popup
  // passes through.
  if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
    auto* w = qobject_cast<QWidget*>(watched);
    if (w && (w == this || isAncestorOf(w))) {
      close();
      return true;
    }
    return false;
  }
  if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick) {
    if (!qobject_cast<QWidget*>(watched)) return false;
    const QPoint global = static_cast<QMouseEvent*>(e)->globalPosition().toPoint();
    const QRect shape(mapToGlobal(QPoint(surface_->margin(), surface_->margin())), panelRect().size());
    if (shape.contains(global)) return false;
    close();
    return false;  // the press still reaches what it hit
  }
  return false;
}

TarnPopup* showTarnPopup(QWidget* context, QPoint position, const TarnPopup::Builder& builder,
                         const TarnColors& colors) {
  QWidget* win = overlayWindow(context);
  if (!win) return nullptr;
  // Comes after the window check, so a failed call leaves the open menu or popup alone.
  closeShownMenu();
  auto* popup = new TarnPopup(win, position, builder, colors);
  shown() = popup;
  popup->shadow_ = new MenuShadow(popup, colors, colors.controlRadius(10));
  popup->shadow_->setOpacity(0);
  // Placed while still hidden, so the first frame already has its final size and starts 3 px above
  // its resting position.
  popup->place();
  popup->show();
  popup->raise();
  win->installEventFilter(popup);
  auto* fade = new QGraphicsOpacityEffect(popup);
  fade->setOpacity(0);
  popup->setGraphicsEffect(fade);
  popup->appear_.setOnTick([popup, fade] {
    fade->setOpacity(popup->appear_.value());
    if (popup->shadow_) popup->shadow_->setOpacity(popup->appear_.value());
    popup->place();
  });
  popup->appear_.setOnFinished([popup] {
    popup->setGraphicsEffect(nullptr);
    if (popup->shadow_) popup->shadow_->setOpacity(1);
  });
  popup->appear_.animateTo(1);
  qApp->installEventFilter(popup);
  return popup;
}

// ---- menu button

TarnMenuButton::TarnMenuButton(Params params, QWidget* face, QWidget* parent)
    : QWidget(parent), params_(std::move(params)), face_(face) {
  trackFocusReasons();
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  if (face_) {
    face_->setParent(this);
    // The face only draws; presses on it must land on the button, which tracks them.
    face_->setAttribute(Qt::WA_TransparentForMouseEvents);
    l->addWidget(face_);
  }
  // Passes a copy of the stored parameters back in, to apply the tooltip and the accessible name
  // through the one path that later updates also use.
  setParams(params_);
}

void TarnMenuButton::setParams(Params params) {
  params_ = std::move(params);
  setToolTip(params_.tooltip);
  // Without a tooltip the button takes over the face's accessible name, if it has a face.
  setAccessibleName(params_.tooltip.isEmpty() && face_ ? face_->accessibleName() : params_.tooltip);
  update();
}

QSize TarnMenuButton::sizeHint() const { return face_ ? face_->sizeHint() : QSize(28, 28); }

CornerRadii TarnMenuButton::radii() const {
  return params_.borderRadius ? *params_.borderRadius : allCorners(params_.colors.controlRadius());
}

void TarnMenuButton::open() {
  if (!params_.entries) return;
  // Asked for on each opening, so the entries reflect the state at that moment; an empty list
  // opens nothing.
  std::vector<MenuEntry> entries = params_.entries();
  showTarnMenuBelow(this, std::move(entries), params_.colors, params_.gap, params_.alignEnd,
                    params_.minWidth);
}

void TarnMenuButton::paintEvent(QPaintEvent*) {
  if (!hovered_ && !pressed_ && !showsFocus(this)) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const TarnColors& c = params_.colors;
  QRgb fill = pressed_ ? withAlpha(c.text(), c.dark() ? 0.1 : 0.08) : withAlpha(c.text(), 0.06);
  // The focus tint appears only while the pointer is neither over the button nor pressing it.
  if (showsFocus(this) && !hovered_ && !pressed_) fill = withAlpha(c.accent(), 0.14);
  p.fillPath(roundedPath(QRectF(rect()), radii()), QColor::fromRgba(fill));
}

void TarnMenuButton::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  pressed_ = true;
  update();
}

void TarnMenuButton::mouseReleaseEvent(QMouseEvent* e) {
  const bool tap = pressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
  pressed_ = false;
  update();
  // Opening waits for the release. By then the press has already passed through the filter of an
  // open menu, closed it and noted its owner, which showMenu() relies on.
  if (tap) open();
}

void TarnMenuButton::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void TarnMenuButton::leaveEvent(QEvent*) {
  hovered_ = false;
  pressed_ = false;
  update();
}

void TarnMenuButton::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) {
    open();
    return;
  }
  QWidget::keyPressEvent(e);
}
