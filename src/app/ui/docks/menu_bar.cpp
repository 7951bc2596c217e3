/*
 * Draws a menu bar inside the window, with its drop-downs as child widgets of that window, and
 * routes pointer and keyboard between them. The bar holds the shared state: the open drop-down and
 * its index, the title the keyboard is on, and the widget that gets the focus back. Titles report
 * presses and moves to the bar, which opens or switches menus; a chosen row goes back to the bar,
 * which closes everything before it runs the action. In the compact form one button opens a list
 * of groups, and each group opens as a submenu beside it.
 */
#include "ui/docks/menu_bar.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "l10n/l10n.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/pointer_kind.h"
#include "ui/kit/surface.h"
#include "workbench/app_state.h"

namespace {

constexpr int kItemHeight = 30;
constexpr int kDividerHeight = 9;
constexpr int kMinItemWidth = 240;
constexpr int kPad = 5;  // around the items, inside the surface
constexpr int kItemPadH = 10;
constexpr int kIconColumn = 26;
constexpr int kTitlePadH = 9;
constexpr int kTitleHeight = 30;
constexpr double kTitleFontPx = 13;

QFont titleFont() { return kitdraw::uiFont(kTitleFontPx, QFont::Medium); }
QFont itemFont() { return kitdraw::uiFont(13); }
QFont keyFont() { return kitdraw::uiFont(12); }

// The drop-downs stand on an opaque surface whatever the scheme's glass.
TarnColors opaque(const TarnColors& c) {
  TarnColorChanges changes;
  changes.glass = false;
  return c.copyWith(changes);
}

Qt::KeyboardModifiers modifiersOf(const KeyCombo& c) {
  Qt::KeyboardModifiers m;
  if (c.ctrl) m |= Qt::ControlModifier;
  if (c.shift) m |= Qt::ShiftModifier;
  if (c.alt) m |= Qt::AltModifier;
  if (c.meta) m |= Qt::MetaModifier;
  return m;
}

}  // namespace

// Takes the larger of the measured width and an estimate for text with characters from U+1100 up,
// each counted as a full font size and the others as 0.6 of it. At 13 px, two wide characters and
// one Latin letter give 2 * 13 + 0.6 * 13 = 33.8, so at least 34 + 1 = 35.
int menuTitleWidth(const QString& title, const QFont& font) {
  const double measured = QFontMetricsF(font).horizontalAdvance(title);
  // A font sized in points reports a pixel size of -1 and one sized in pixels a point size of -1,
  // so the size that was set is used.
  const double size = font.pixelSize() > 0    ? font.pixelSize()
                      : font.pointSizeF() > 0 ? font.pointSizeF()
                                              : 14;
  int wide = 0, other = 0;
  for (char32_t c : title.toUcs4()) (c >= 0x1100 ? wide : other)++;
  double width = measured;
  if (wide > 0) width = std::max(width, wide * size + other * size * 0.6);
  return int(std::ceil(width)) + 1;
}

QString menuBarKeyText(const KeyCombo& combo) {
  return QKeySequence(QKeyCombination(modifiersOf(combo), combo.key)).toString(QKeySequence::NativeText);
}

// ---- titles

class MenuBarTitle : public QWidget {
 public:
  // The compact button shows a glyph and no text, so its name goes into the tooltip and the
  // accessible name. A text title takes its fixed width from the font it paints with; changing one
  // without the other would cut the label.
  MenuBarTitle(InWindowMenuBar* bar, int index, QString text, bool button)
      : QWidget(bar), bar_(bar), index_(index), text_(std::move(text)), button_(button) {
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    if (button_) {
      setToolTip(AppLocalizations::current().windowMenu());
      setAccessibleName(AppLocalizations::current().windowMenu());
      setFixedSize(30, 30);
    } else {
      setAccessibleName(text_);
      setFixedHeight(kTitleHeight);
      setFixedWidth(menuTitleWidth(text_, titleFont()) + 2 * kTitlePadH);
    }
  }
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const TarnColors c = bar_->colors();
    const bool open = bar_->openIndex() == (button_ ? 0 : index_);
    const bool keyed = bar_->keyboardTitle() == index_;
    if (pressed_ || open || underMouse() || keyed) {
      // Pressed and open share the strongest tint. The accent colour marks the title the keyboard
      // is on, but gives way once that title's menu is open.
      const double a = pressed_ || open ? (c.dark() ? 0.12 : 0.1) : (c.dark() ? 0.07 : 0.06);
      QRgb fill = withAlpha(c.text(), a);
      if (keyed && !open) fill = withAlpha(c.accent(), c.dark() ? 0.22 : 0.16);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor::fromRgba(fill));
      const double r = c.controlRadius(6);
      p.drawRoundedRect(QRectF(rect()).adjusted(0, 2, 0, -2), r, r);
    }
    if (button_) {
      paintGlyph(p, MaterialGlyph{QStringLiteral("menu"), 0xE5D2}, QRectF(rect()), 18, c.text());
      return;
    }
    p.setFont(titleFont());
    p.setPen(QColor::fromRgba(open || underMouse() || keyed ? c.text() : c.textMuted()));
    p.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, text_);
  }
  void enterEvent(QEnterEvent*) override { update(); }
  // Switching follows the pointer's own moves: a menu that opens or closes under a resting
  // pointer sends an enter that must not switch menus.
  void mouseMoveEvent(QMouseEvent*) override { bar_->titleHovered(index_); }
  void leaveEvent(QEvent*) override {
    pressed_ = false;
    update();
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    pressed_ = true;
    update();
    bar_->titlePressed(index_);
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    pressed_ = false;
    update();
  }

 private:
  InWindowMenuBar* bar_;
  int index_;
  QString text_;
  bool button_;
  bool pressed_ = false;
};

// ---- drop-downs

MenuBarDropDown::MenuBarDropDown(InWindowMenuBar* bar, std::vector<MenuEntry> entries,
                                 QList<MenuGroup> groups, MenuBarDropDown* parentMenu, QWidget* window)
    : QWidget(window),
      bar_(bar),
      entries_(std::move(entries)),
      groups_(std::move(groups)),
      parent_(parentMenu) {
  markOverlay(this);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_Hover);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(QStringLiteral("menu"));
  // Row i stands for groups_[i]: openSub indexes the groups by row, so both lists must keep the
  // same order.
  if (isGroupList()) {
    entries_.clear();
    for (const MenuGroup& g : groups_) {
      MenuEntry e;
      e.label = g.title;
      e.action = [] {};  // a row, not a divider: it opens the group
      entries_.push_back(std::move(e));
    }
  }
  // A single entry with an icon indents all rows, which keeps the labels in one column.
  for (const MenuEntry& e : entries_)
    if (!e.isDivider() && e.icon) iconColumn_ = true;
  int widest = 0;
  int y = kPad;
  const QFontMetricsF label(itemFont()), keys(keyFont());
  // tops_ holds each row's top before scrolling. An item, a divider and an item start at 5, 35 and
  // 44, and the content height is 44 + 30 + 5 = 79.
  for (const MenuEntry& e : entries_) {
    tops_.push_back(y);
    y += e.isDivider() ? kDividerHeight : kItemHeight;
    if (e.isDivider()) continue;
    // These additions mirror what paintEvent takes off for padding, icons, shortcut and arrow. If
    // they fall behind it, labels get elided even in a panel sized to fit them.
    double w = 2 * kItemPadH + label.horizontalAdvance(e.label);
    if (iconColumn_) w += kIconColumn;
    if (e.shortcut) w += 28 + keys.horizontalAdvance(menuBarKeyText(*e.shortcut));
    if (isGroupList()) w += 28;
    widest = std::max(widest, int(std::ceil(w)));
  }
  contentHeight_ = y + kPad;
  resize(std::max(kMinItemWidth, widest) + 2 * kPad, contentHeight_);
  // The shadow lets the pointer through to the titles it overlaps, for hover switching.
  shadow_ = new MenuShadow(this, opaque(bar_->colors()), bar_->colors().controlRadius(10));
}

MenuBarDropDown::~MenuBarDropDown() {
  // A submenu is a sibling in the window: it goes with its parent, off screen at once.
  if (sub_) {
    sub_->hide();
    sub_->deleteLater();
  }
}

QRect MenuBarDropDown::panelRect() const { return geometry(); }

// In the panel's own coordinates and moved up by scroll_, so the result can lie partly or wholly
// outside the panel. The index must be valid; it is not checked here.
QRect MenuBarDropDown::rowRect(int i) const {
  const MenuEntry& e = entries_[size_t(i)];
  return QRect(kPad, tops_[size_t(i)] - scroll_, width() - 2 * kPad,
               e.isDivider() ? kDividerHeight : kItemHeight);
}

int MenuBarDropDown::maxScroll() const { return std::max(0, contentHeight_ - height()); }

void MenuBarDropDown::scrollTo(int y) {
  const int next = std::clamp(y, 0, maxScroll());
  if (next == scroll_) return;
  scroll_ = next;
  // The submenu was placed level with its row, which has just moved. A scroll that changes nothing
  // returns earlier and leaves the submenu open.
  if (sub_) closeSub();
  update();
}

void MenuBarDropDown::wheelEvent(QWheelEvent* e) {
  // A usual wheel notch reports 120, which scrolls 30 px, the height of one item.
  scrollTo(scroll_ - e->angleDelta().y() / 4);
  e->accept();
}

bool MenuBarDropDown::selectable(int i) const {
  if (i < 0 || i >= rowCount()) return false;
  const MenuEntry& e = entries_[size_t(i)];
  return !e.isDivider() && e.enabled;
}

// Gives -1 in the padding around the rows, but a divider or a disabled entry still returns its
// index; callers ask selectable before they act on it.
int MenuBarDropDown::rowAt(QPoint p) const {
  for (int i = 0; i < rowCount(); ++i)
    if (rowRect(i).contains(p)) return i;
  return -1;
}

void MenuBarDropDown::placeAt(const QRect& anchor, bool beside) {
  QWidget* win = parentWidget();
  const QSize window = win->size();
  // The content height, limited by the window. With 20 items the content is 610 high; in a window
  // 600 high that leaves 584, and under a title ending at y = 40 there is room for 600 - 42 - 8 =
  // 550, so the panel is 550 high and scrolls by up to 60.
  int h = std::min(contentHeight_, std::max(120, window.height() - 16));
  // A drop-down taller than the room below its title keeps below it and scrolls.
  const int below = window.height() - (anchor.y() + anchor.height() + 2) - 8;
  if (!beside && h > below && below >= 120) h = below;
  const QSize shape(width(), h);
  QPoint at;
  if (beside) {
    // To the right of the parent's row, else to its left; the first item level with the row.
    int x = anchor.right() + 1 + 2;
    if (x + shape.width() > window.width() - 8) x = anchor.left() - 2 - shape.width();
    // The inner max matters in a window narrower than the panel: the upper bound would drop below
    // 8, and std::clamp requires that low does not exceed high.
    x = std::clamp(x, 8, std::max(8, window.width() - shape.width() - 8));
    int y = std::clamp(anchor.top() - kPad, 8, std::max(8, window.height() - shape.height() - 8));
    at = QPoint(x, y);
  } else {
    at = placeMenu(anchor, false, 2, shape, window);
  }
  setGeometry(QRect(at, shape));
}

// A row that cannot be chosen clears the highlight, so focused_ is either -1 or a row that was
// selectable when it was set.
void MenuBarDropDown::setFocusedRow(int i) {
  focused_ = selectable(i) ? i : -1;
  if (focused_ >= 0) {
    // Keep the focused row inside the panel when it scrolls.
    const QRect r = rowRect(focused_);
    const int top = kPad, bottom = height() - kPad;
    if (r.top() < top) scrollTo(scroll_ - (top - r.top()));
    // QRect::bottom() is the last pixel inside the row, hence the + 1 to compare it with an edge.
    if (r.bottom() + 1 > bottom) scrollTo(scroll_ + (r.bottom() + 1 - bottom));
  }
  update();
}

// Skips dividers and disabled rows and wraps at the ends: with 5 rows, up from row 0 gives (0 - 1
// + 5) % 5 = 4. With no row focused, down starts at the first row and up at the last. The limit of
// n tries ends the search in a menu where nothing is selectable.
void MenuBarDropDown::moveFocus(int step) {
  const int n = rowCount();
  int i = focused_;
  for (int tries = 0; tries < n; ++tries) {
    i = i < 0 ? (step > 0 ? 0 : n - 1) : (i + step + n) % n;
    if (selectable(i)) {
      setFocusedRow(i);
      return;
    }
  }
}

void MenuBarDropDown::openSub(int row, bool focusFirst) {
  if (!isGroupList() || row < 0 || row >= groups_.size()) return;
  // Pointer moves within a row call this again and again. The open submenu is kept, so it does not
  // flicker or lose its highlighted row; only a request from the keyboard or a click moves the
  // focus into it.
  if (sub_ && subRow_ == row) {
    if (focusFirst) {
      sub_->setFocus(Qt::PopupFocusReason);
      sub_->setFocusedRow(-1);
      sub_->moveFocus(1);
    }
    return;
  }
  closeSub();
  // The submenu gets no groups, so its rows run actions. Its widget parent is the window, which
  // lets it extend past this panel; the link to this menu is passed separately and serves Left and
  // Escape.
  auto* sub = new MenuBarDropDown(bar_, groups_[row].entries, {}, this, parentWidget());
  sub_ = sub;
  subRow_ = row;
  // Beside this panel's edge, level with the row.
  const QRect r = rowRect(row).translated(pos());
  // Both rectangles are in window coordinates. The sides come from the panel, since the row is
  // inset by kPad and would let the submenu overlap the panel's edge; top and height come from the
  // row.
  const QRect shape = panelRect();
  sub->placeAt(QRect(shape.left(), r.top(), shape.width(), r.height()), true);
  sub->show();
  sub->raise();
  if (focusFirst) {
    sub->setFocus(Qt::PopupFocusReason);
    sub->moveFocus(1);
  }
  update();
}

void MenuBarDropDown::closeSub() {
  if (!sub_) return;
  // The focus comes back here before the submenu hides, so it never passes outside the bar.
  if (sub_->hasFocus()) setFocus(Qt::PopupFocusReason);
  MenuBarDropDown* sub = sub_;
  sub_ = nullptr;
  subRow_ = -1;
  sub->hide();
  // Left and Escape come here from the submenu's own key handler, so the object has to outlive
  // that call.
  sub->deleteLater();
  update();
}

void MenuBarDropDown::activate(int row) {
  if (!selectable(row)) return;
  if (isGroupList()) {
    openSub(row, true);
    return;
  }
  bar_->choose(entries_[size_t(row)]);
}

void MenuBarDropDown::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const TarnColors c = bar_->colors();
  const QRectF shape(rect());
  const TarnColors solid = opaque(c);
  const CornerRadii radii = allCorners(c.controlRadius(10));
  paintSurfaceBody(p, shape, radii, solid, false);
  paintSurfaceRim(p, shape, radii, solid);
  p.setClipRect(shape);
  for (int i = 0; i < rowCount(); ++i) {
    const MenuEntry& e = entries_[size_t(i)];
    const QRect r = rowRect(i);
    if (e.isDivider()) {
      p.fillRect(QRectF(r.left() + 4, r.center().y(), r.width() - 8, 1), QColor::fromRgba(c.line()));
      continue;
    }
    // Pressed first, then the keyboard focus; the hovered row holds the focus already.
    const bool open = isGroupList() && subRow_ == i;
    std::optional<QRgb> fill;
    if (pressed_ == i && e.enabled)
      fill = withAlpha(c.accent(), c.dark() ? 0.32 : 0.24);
    else if (focused_ == i || open)
      fill = withAlpha(c.accent(), c.dark() ? 0.2 : 0.14);
    if (fill) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor::fromRgba(*fill));
      const double rr = c.controlRadius(6);
      p.drawRoundedRect(QRectF(r), rr, rr);
    }
    const QRgb textColor = e.enabled ? c.text() : c.textDim();
    double x = r.left() + kItemPadH;
    if (iconColumn_) {
      if (e.icon)
        paintGlyph(p, *e.icon, QRectF(x - 3, r.top(), 20, r.height()), 16,
                   e.enabled ? c.textMuted() : c.textDim());
      x += kIconColumn;
    }
    // The row fills from the right inwards: the arrow, then the shortcut with its gap of 28 px,
    // each move this edge to the left. The label gets what remains from x on and is elided when
    // that is too little.
    double right = r.right() + 1 - kItemPadH;
    if (isGroupList()) {
      paintGlyph(p, MaterialGlyph{QStringLiteral("chevron_right"), 0xE5CC},
                 QRectF(right - 16, r.top(), 16, r.height()), 16, c.textMuted());
      right -= 24;
    }
    if (e.shortcut) {
      const QString keys = menuBarKeyText(*e.shortcut);
      p.setFont(keyFont());
      p.setPen(QColor::fromRgba(e.enabled ? c.textMuted() : withAlpha(c.textDim(), 0.6)));
      const double kw = QFontMetricsF(p.font()).horizontalAdvance(keys);
      p.drawText(QRectF(right - kw, r.top(), kw + 1, r.height()), Qt::AlignVCenter | Qt::AlignRight, keys);
      right -= kw + 28;
    }
    p.setFont(itemFont());
    p.setPen(QColor::fromRgba(textColor));
    const QString text =
        QFontMetricsF(p.font()).elidedText(e.label, Qt::ElideRight, std::max(0.0, right - x));
    p.drawText(QRectF(x, r.top(), std::max(0.0, right - x), r.height()), Qt::AlignVCenter | Qt::AlignLeft,
               text);
  }
}

// Left and Right depend on the level. In the full bar a top menu steps to the neighbouring title;
// in the compact form Right opens the focused group. In a submenu Left returns to the parent and
// Right does nothing, yet counts as handled.
void MenuBarDropDown::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Down:
      moveFocus(1);
      break;
    case Qt::Key_Up:
      moveFocus(-1);
      break;
    case Qt::Key_Right:
      if (isGroupList() && selectable(focused_))
        openSub(focused_, true);
      else if (!parent_ && !bar_->compact())
        bar_->stepMenu(1);
      break;
    case Qt::Key_Left:
      if (parent_)
        parent_->closeSub();
      else if (!bar_->compact())
        bar_->stepMenu(-1);
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      activate(focused_);
      break;
    case Qt::Key_Escape:
      if (parent_)
        parent_->closeSub();
      else
        bar_->closeMenus();
      break;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      break;  // the focus stays in an open menu
    default:
      QWidget::keyPressEvent(e);
      return;
  }
  e->accept();
}

void MenuBarDropDown::mouseMoveEvent(QMouseEvent* e) {
  const int row = rowAt(e->position().toPoint());
  // Over the padding the last highlight stays.
  if (row < 0) return;
  // The focus follows the pointer, so the arrow keys go on from the hovered row. It is not taken
  // from a submenu while the pointer is on the row that opened it, or keyboard use there would end
  // at the slightest move.
  if (selectable(row) && !hasFocus() && !(sub_ && sub_->hasFocus() && subRow_ == row))
    setFocus(Qt::MouseFocusReason);
  if (focused_ != row) setFocusedRow(row);
  if (isGroupList() && selectable(row)) openSub(row, false);
}

void MenuBarDropDown::mousePressEvent(QMouseEvent* e) {
  // Accepted for every button and also over padding and dividers. An ignored press would travel on
  // to the window widget, where the bar's event filter would take it for a press outside and close
  // the menus.
  e->accept();
  if (e->button() != Qt::LeftButton) return;
  const int row = rowAt(e->position().toPoint());
  pressed_ = selectable(row) ? row : -1;
  update();
}

void MenuBarDropDown::mouseReleaseEvent(QMouseEvent* e) {
  const int row = rowAt(e->position().toPoint());
  // Press and release must hit the same row, so sliding off cancels the choice. The check for row
  // >= 0 keeps a press and release in the padding, where both values are -1, from counting as a
  // tap.
  const bool tap = e->button() == Qt::LeftButton && row >= 0 && row == pressed_;
  pressed_ = -1;
  update();
  if (tap) activate(row);
}

void MenuBarDropDown::leaveEvent(QEvent*) {
  pressed_ = -1;
  update();
}

// ---- the bar

InWindowMenuBar::InWindowMenuBar(AppState& app, Groups groups, QWidget* parent)
    : QWidget(parent), app_(app), groups_(std::move(groups)), colors_(app.colors()) {
  trackFocusReasons();
  setFocusPolicy(Qt::NoFocus);
  setAccessibleName(QStringLiteral("menu bar"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  connect(&app_, &AppState::changed, this, &InWindowMenuBar::refresh);
  // A shortcut or a dialog that takes the focus away closes the open menus, as a click outside does.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // The new widget is null when nothing in the application has the focus, for instance after a
    // switch to another program. The event filter closes the menus then, on WindowDeactivate.
    if (drop_ && now && !isPartOfBar(now)) closeMenus();
  });
  qApp->installEventFilter(this);
  refresh();
}

InWindowMenuBar::~InWindowMenuBar() {
  qApp->removeEventFilter(this);
  if (drop_) {
    // Drop-downs paint with the bar's colours: none may show once the bar is gone.
    if (MenuBarDropDown* sub = drop_->subMenu()) sub->hide();
    drop_->hide();
    drop_->deleteLater();
  }
}

void InWindowMenuBar::setCompact(bool compact) {
  if (compact == compact_) return;
  // Closed while the old titles still exist: an open index or a keyboard title means something
  // else in the other form, where the button stands for all the groups.
  closeMenus();
  compact_ = compact;
  rebuildTitles();
}

void InWindowMenuBar::refresh() {
  colors_ = app_.colors();
  // Building the menus reads the whole window (the active file's text too): the titles are
  // read again only when the interface language changed, not on every change of the model.
  const AppLocalizations* language = &AppLocalizations::current();
  // Compared by address, so a change of language is noticed when current() returns a different
  // object.
  if (language != language_) {
    language_ = language;
    QStringList names;
    for (const MenuGroup& g : groups_ ? groups_() : QList<MenuGroup>()) names << g.title;
    if (names != shownTitles_) {
      shownTitles_ = names;
      rebuildTitles();
    }
  }
  // The colours may have changed even when the titles did not, so everything that paints with them
  // is drawn again.
  for (QWidget* t : titles_) t->update();
  if (button_) button_->update();
  if (drop_) drop_->update();
}

void InWindowMenuBar::rebuildTitles() {
  // The button is one of the titles in the compact form.
  for (QWidget* t : titles_) {
    t->hide();
    t->deleteLater();
  }
  titles_.clear();
  button_ = nullptr;
  // The constructor installs this layout, which makes the cast valid. Deleting the items also
  // removes the stretch of the previous build; it does not delete the widgets, which deleteLater
  // takes care of.
  auto* row = static_cast<QHBoxLayout*>(layout());
  while (QLayoutItem* item = row->takeAt(0)) delete item;
  if (compact_) {
    button_ = new MenuBarTitle(this, 0, QString(), true);
    row->addWidget(button_);
    titles_.append(button_);
  } else {
    for (int i = 0; i < shownTitles_.size(); ++i) {
      auto* t = new MenuBarTitle(this, i, shownTitles_[i], false);
      row->addWidget(t);
      titles_.append(t);
    }
  }
  row->addStretch(1);
  // Widgets added to a parent that is already visible stay hidden until they are shown.
  for (QWidget* t : titles_) t->show();
  updateGeometry();
}

// Drop-downs are children of the window, so the widget chain alone does not lead from them to the
// bar. At each drop-down on the way up, the chain of parent menus is followed as well, which makes
// a submenu of the open menu count as part of the bar.
bool InWindowMenuBar::isPartOfBar(const QWidget* w) const {
  for (; w; w = w->parentWidget()) {
    if (w == this) return true;
    if (auto* d = qobject_cast<const MenuBarDropDown*>(w)) {
      for (const MenuBarDropDown* up = d; up; up = up->parentMenu())
        if (up == drop_) return true;
    }
  }
  return false;
}

void InWindowMenuBar::rememberFocus() {
  QWidget* f = QApplication::focusWidget();
  // Focus inside the bar or its menus is not recorded. While the user moves from menu to menu, the
  // widget that had the focus at the start therefore stays the one to return to.
  if (f && !isPartOfBar(f)) focusBefore_ = f;
}

void InWindowMenuBar::openMenu(int index, bool focusFirst) {
  // The groups are read anew at each opening, so the entries match the present state. Their number
  // can differ from that of the titles on show, which is why the index is checked against both.
  const QList<MenuGroup> groups = groups_ ? groups_() : QList<MenuGroup>();
  if (compact_ ? groups.isEmpty() : (index < 0 || index >= groups.size() || index >= titles_.size())) return;
  closeShownMenu();
  rememberFocus();
  QWidget* title = compact_ ? button_ : titles_[index];
  QWidget* win = window();
  MenuBarDropDown* old = drop_;
  drop_ = compact_ ? new MenuBarDropDown(this, {}, groups, nullptr, win)
                   : new MenuBarDropDown(this, groups[index].entries, {}, nullptr, win);
  open_ = compact_ ? 0 : index;
  keyTitle_ = -1;
  drop_->placeAt(QRect(title->mapTo(win, QPoint(0, 0)), title->size()), false);
  drop_->show();
  drop_->raise();
  // The new menu takes the focus before the old one hides, so it never passes outside the bar.
  drop_->setFocus(Qt::PopupFocusReason);
  if (old) {
    if (MenuBarDropDown* sub = old->subMenu()) sub->hide();
    old->hide();
    old->deleteLater();
  }
  if (focusFirst) {
    // Opened from the keyboard, the menu starts on its first selectable row; opened by the
    // pointer, it starts without a highlight.
    drop_->setFocusedRow(-1);
    for (int i = 0; i < drop_->rowCount(); ++i)
      if (drop_->selectable(i)) {
        drop_->setFocusedRow(i);
        break;
      }
  }
  for (QWidget* t : titles_) t->update();
}

void InWindowMenuBar::closeMenus() {
  const bool hadMenu = drop_ || keyTitle_ >= 0;
  QWidget* focus = QApplication::focusWidget();
  // The focus is handed back when the bar or a menu holds it, or nobody does. If a dialog or
  // another field has already taken it, it stays there.
  const bool focusInBar = !focus || isPartOfBar(focus);
  MenuBarDropDown* closing = drop_;
  // The state is cleared before the focus moves: setFocus triggers the focusChanged handler, which
  // would call closeMenus again if drop_ were still set.
  drop_ = nullptr;
  open_ = -1;
  keyTitle_ = -1;
  for (QWidget* t : titles_) t->update();
  QPointer<QWidget> back = focusBefore_;
  focusBefore_ = nullptr;
  if (hadMenu && focusInBar && back) back->setFocus(Qt::PopupFocusReason);
  if (closing) {
    if (MenuBarDropDown* sub = closing->subMenu()) sub->hide();
    closing->hide();
    closing->deleteLater();
  }
}

void InWindowMenuBar::choose(const MenuEntry& entry) {
  if (entry.isDivider() || !entry.enabled) return;
  // The entry belongs to the drop-down that closeMenus retires, so the action is copied first. It
  // runs last, after the focus has gone back, and can then open a dialog or move the focus without
  // closeMenus undoing that.
  auto action = entry.action;
  closeMenus();
  action();
}

void InWindowMenuBar::stepMenu(int step) {
  const int n = int(titles_.size());
  if (compact_ || n == 0) return;
  // Starts from the open menu, else from the keyboard's title, else from the first. With 4 titles,
  // a step of -1 from 0 gives (0 - 1 + 4) % 4 = 3.
  const int from = open_ >= 0 ? open_ : std::max(0, keyTitle_);
  openMenu((from + step + n) % n, true);
}

void InWindowMenuBar::titleHovered(int index) {
  // Hovering does not open a first menu; it switches while one is open.
  if (drop_ && !compact_ && open_ != index) openMenu(index, false);
}

void InWindowMenuBar::titlePressed(int index) {
  // The event filter ignores presses on the bar's own titles, so the menu is still open at this
  // point and a second press on its title closes it.
  if (drop_ && open_ == index) {
    closeMenus();
    return;
  }
  openMenu(index, false);
}

void InWindowMenuBar::leaveKeyboardMode() {
  if (keyTitle_ < 0) return;
  // Reset before the focus moves, so that the focusOutEvent this causes finds keyboard mode
  // already over.
  keyTitle_ = -1;
  for (QWidget* t : titles_) t->update();
  if (focusBefore_ && hasFocus()) focusBefore_->setFocus(Qt::OtherFocusReason);
  focusBefore_ = nullptr;
  setFocusPolicy(Qt::NoFocus);
}

void InWindowMenuBar::keyPressEvent(QKeyEvent* e) {
  if (keyTitle_ < 0) {
    QWidget::keyPressEvent(e);
    return;
  }
  const int n = int(titles_.size());
  switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
      if (n > 0) keyTitle_ = (keyTitle_ + (e->key() == Qt::Key_Right ? 1 : -1) + n) % n;
      for (QWidget* t : titles_) t->update();
      break;
    case Qt::Key_Down:
    case Qt::Key_Up:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      // openMenu does not record the bar as the widget to return to, so the one remembered on
      // entering keyboard mode is kept.
      openMenu(keyTitle_, true);
      break;
    case Qt::Key_Escape:
      leaveKeyboardMode();
      break;
    default:
      QWidget::keyPressEvent(e);
      return;
  }
  e->accept();
}

void InWindowMenuBar::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  QWidget* next = QApplication::focusWidget();
  // The focus has gone elsewhere by itself, so keyboard mode ends without pulling it back, unlike
  // in leaveKeyboardMode.
  if (keyTitle_ >= 0 && !(next && isPartOfBar(next))) {
    keyTitle_ = -1;
    setFocusPolicy(Qt::NoFocus);
    for (QWidget* t : titles_) t->update();
  }
}

// Sees the events of the whole application and takes none: every branch returns false, so they
// still reach their receivers.
bool InWindowMenuBar::eventFilter(QObject* watched, QEvent* e) {
  switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      // A click while Alt is held means that Alt is not being tapped alone.
      altArmed_ = false;
      auto* w = qobject_cast<QWidget*>(watched);
      // Every press passes once per widget on its way up: act on the one it hit.
      if (w && drop_ && !isPartOfBar(w)) {
        const QPoint global = static_cast<QMouseEvent*>(e)->globalPosition().toPoint();
        if (w->rect().contains(w->mapFromGlobal(global))) closeMenus();
      }
      return false;  // the press still reaches what it hit
    }
    case QEvent::KeyPress: {
      auto* k = static_cast<QKeyEvent*>(e);
      // Each key press decides anew: Alt by itself arms, anything else disarms. In Alt+F, Alt
      // arms, F disarms, and the release of Alt does nothing. An auto-repeated press disarms too,
      // so holding Alt down does not count as a tap where the platform repeats it.
      altArmed_ = k->key() == Qt::Key_Alt && (k->modifiers() & ~Qt::AltModifier) == Qt::NoModifier &&
                  !k->isAutoRepeat();
      return false;
    }
    case QEvent::KeyRelease: {
      auto* k = static_cast<QKeyEvent*>(e);
      if (k->key() != Qt::Key_Alt || !altArmed_) return false;
      altArmed_ = false;
      // A tap of Alt alone, in this bar's window: the keyboard goes to the bar.
      auto* w = qobject_cast<QWidget*>(watched);
      if (!w || w->window() != window() || !isVisible() || titles_.isEmpty()) return false;
      if (drop_ || keyTitle_ >= 0) {
        closeMenus();
      } else {
        // Has to come before the bar takes the focus, since afterwards the previous widget could
        // no longer be found.
        rememberFocus();
        keyTitle_ = 0;
        setFocusPolicy(Qt::StrongFocus);
        setFocus(Qt::ShortcutFocusReason);
        for (QWidget* t : titles_) t->update();
      }
      return false;
    }
    case QEvent::Resize:
    case QEvent::WindowDeactivate:
      // The drop-down was placed and sized for the old window size, so a resize closes it.
      if (watched == window() && drop_) closeMenus();
      return false;
    default:
      return false;
  }
}
