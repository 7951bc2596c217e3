/*
 * Lays out the window's top edge by hand: mark, menu bar, command bar, layout button and caption
 * buttons. The menu bar, command bar and caption buttons are supplied through setters, and each
 * setter ends in place(), which computes the geometry of everything. refresh follows AppState and
 * updates colours, the layout icon and the command bar's hint. Crossing the kWideFrom width builds
 * the menu bar in its other form. The mouse handlers let the free area drag or zoom the window
 * through the TopBarFrame hooks.
 */
#include "ui/shell/top_bar.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "l10n/l10n.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/marks.h"
#include "ui/shell/workbench_host.h"
#include "workbench/app_state.h"
#include "workspace/fs.h"

namespace {

constexpr int kMarkSide = 20;
constexpr int kEdgePad = 12;
constexpr int kGap = 8;
constexpr int kLayoutButtonSide = 30;

MaterialGlyph glyph(const char* name, char32_t codePoint) { return MaterialGlyph{name, codePoint, false}; }

// The layout button's face: the dashboard icon in the colour the bar gives it.
class LayoutFace : public QWidget {
 public:
  // Clicks pass through the face to the menu button around it.
  explicit LayoutFace(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }
  void setColor(QRgb color) {
    if (color == color_) return;
    color_ = color;
    update();
  }
  QRgb color() const { return color_; }
  QSize sizeHint() const override { return {kLayoutButtonSide, kLayoutButtonSide}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    kitdraw::icon(p, rect(), glyph("dashboard_outlined", 0xE871), 17, color_);
  }

 private:
  QRgb color_ = 0;
};

}  // namespace

QString commandBarHint(const AppState& app) {
  QStringList parts;
  if (const EditorTab* tab = app.activeTab()) parts << tab->title();
  if (app.fs) parts << app.fs->label();
  // Without a tab and a file system there is nothing to name, so a general prompt stands in.
  if (parts.isEmpty()) return AppLocalizations::current().searchFilesAndCommands();
  return parts.join(QStringLiteral(" — "));
}

bool sideShown(const AppState& app, DockSide side, std::optional<DockSide> floatingSide) {
  // A floating side counts as shown whatever its dock says.
  if (floatingSide == side) return true;
  // constFind leaves the map as it is; a side without an entry counts as not shown.
  const auto dock = app.layout.docks.constFind(side);
  return dock != app.layout.docks.constEnd() && dock->visible();
}

std::vector<MenuEntry> layoutMenuEntries(AppState& app, WorkbenchHost& host,
                                         std::optional<DockSide> floatingSide) {
  const auto& l = AppLocalizations::current();
  WorkbenchHost* h = &host;
  auto side = [&](const QString& label, MaterialGlyph icon, KeyCombo key, DockSide s) {
    MenuEntry e;
    e.label = label;
    e.icon = icon;
    e.shortcut = key;
    e.checked = sideShown(app, s, floatingSide);
    // The action runs after this function has returned, so it copies the pointer and the side. The
    // host must outlive the menu.
    e.action = [h, s] { h->toggleSide(s); };
    return e;
  };
  std::vector<MenuEntry> out;
  out.push_back(side(l.primarySideBar(), glyph("border_left", 0xE22F), menuKey(Qt::Key_B), DockSide::left));
  out.push_back(side(l.bottomPanel2(), glyph("border_bottom", 0xE229), menuKey(Qt::Key_J), DockSide::bottom));
  out.push_back(
      side(l.secondarySideBar(), glyph("border_right", 0xE230), menuKey(Qt::Key_B, true), DockSide::right));
  out.push_back(MenuEntry::divider());
  MenuEntry terminal;
  terminal.label = l.terminal();
  terminal.icon = glyph("terminal", 0xEB8E);
  terminal.shortcut = menuKey(Qt::Key_QuoteLeft);
  terminal.checked = app.isViewShowing(ViewIds::terminal);
  terminal.action = [h] { h->toggleTerminal(); };
  out.push_back(terminal);
  out.push_back(MenuEntry::divider());
  MenuEntry reset;
  reset.label = l.resetLayout();
  reset.icon = glyph("restart_alt", 0xF053);
  reset.action = [h] { h->resetLayout(); };
  out.push_back(reset);
  return out;
}

TopBar::TopBar(AppState& app, WorkbenchHost& host, QWidget* parent)
    : QWidget(parent), app_(app), host_(host), colors_(app.colors()) {
  setFixedHeight(kHeight);
  mark_ = new TarnMark(kMarkSide, colors_.accent(), this);
  auto* face = new LayoutFace(this);
  layoutButton_ = new TarnMenuButton(layoutParams(), face, this);
  layoutButton_->setFixedSize(kLayoutButtonSide, kLayoutButtonSide);
  connect(&app_, &Notifier::changed, this, &TopBar::refresh);
  refresh();
}

void TopBar::setMenuBar(MenuBarFactory make) {
  makeMenuBar_ = std::move(make);
  // Clearing the flag forces a build even though the width form has not changed.
  formBuilt_ = false;
  buildMenuBar();
  place();
}

void TopBar::setCommandBar(QWidget* bar, std::function<void(const QString&)> setHint) {
  // Passing the current bar again must not delete it.
  if (commandBar_ && commandBar_ != bar) commandBar_->deleteLater();
  commandBar_ = bar;
  setHint_ = std::move(setHint);
  if (bar) {
    bar->setParent(this);
    // setParent hides a widget that changes its parent, so it has to be shown again.
    bar->show();
  }
  // A new bar gets the stored hint now, as refresh passes a hint on only when it changes.
  if (setHint_) setHint_(hint_);
  place();
}

void TopBar::setFrame(TopBarFrame frame) {
  frame_ = std::move(frame);
  buildCaption();
  place();
}

void TopBar::setFloatingSide(std::optional<DockSide> side) {
  floatingSide_ = side;
  refresh();
}

TarnMenuButton::Params TopBar::layoutParams() const {
  TarnMenuButton::Params params;
  params.colors = colors_;
  params.tooltip = AppLocalizations::current().layout();
  params.alignEnd = true;
  params.minWidth = 280;
  // Built at each tap, so the check marks show that moment.
  params.entries = [this] { return layoutMenuEntries(app_, host_, floatingSide_); };
  return params;
}

QRgb TopBar::layoutIconColor() const { return static_cast<LayoutFace*>(layoutButton_->face())->color(); }

void TopBar::refresh() {
  const TarnColors colors = app_.colors();
  if (!(colors == colors_)) {
    colors_ = colors;
    mark_->setColor(colors_.accent());
    // The button's params hold a copy of the colours, so a theme change needs new ones.
    layoutButton_->setParams(layoutParams());
    // The caption buttons get their colours when made, so they are made anew, and place() then
    // gives the new widget its geometry.
    buildCaption();
    place();
  }
  bool anyShown = false;
  // One visible side, docked or floating, is enough for the stronger icon colour.
  for (DockSide side : kDockSides) anyShown = anyShown || sideShown(app_, side, floatingSide_);
  static_cast<LayoutFace*>(layoutButton_->face())->setColor(anyShown ? colors_.subtext() : colors_.muted());
  const QString hint = commandBarHint(app_);
  if (hint != hint_) {
    hint_ = hint;
    if (setHint_) setHint_(hint_);
  }
}

void TopBar::buildMenuBar() {
  if (formBuilt_) return;
  formBuilt_ = true;
  // Deleted at once, before the replacement is made, so the two forms do not coexist. Code running
  // inside the old menu bar must therefore not trigger a rebuild.
  if (menuBar_) delete menuBar_.data();
  // The first argument is true for the narrow form.
  menuBar_ = makeMenuBar_ ? makeMenuBar_(!wide_, this) : nullptr;
  if (menuBar_) {
    menuBar_->setParent(this);
    menuBar_->show();
  }
}

void TopBar::buildCaption() {
  if (caption_) delete caption_.data();
  caption_ = frame_.captionButtons ? frame_.captionButtons(colors_.subtext(), colors_.line(), this) : nullptr;
  if (caption_) {
    caption_->setParent(this);
    caption_->show();
  }
}

void TopBar::resizeEvent(QResizeEvent*) {
  const bool wide = width() >= kWideFrom;
  if (wide != wide_) {
    wide_ = wide;
    // Only a change between wide and narrow asks for a rebuild; for other resizes buildMenuBar
    // returns at once.
    formBuilt_ = false;
  }
  buildMenuBar();
  place();
}

void TopBar::place() {
  const int w = width(), h = height();
  auto centreY = [h](int itemHeight) { return (h - itemHeight) / 2; };

  // The right group: the layout button, then the caption buttons at the very edge.
  int right = w;
  if (caption_) {
    const QSize s = caption_->sizeHint();
    caption_->setGeometry(w - s.width(), 0, s.width(), h);
    right -= s.width();
  }
  // In a bar 1000 wide without caption buttons, `right` becomes 988 and the layout button starts
  // at 958. With 138 of caption buttons it becomes 858 and the button starts at 828.
  right -= caption_ ? kGap / 2 : kEdgePad;
  layoutButton_->move(right - kLayoutButtonSide, centreY(kLayoutButtonSide));
  const int groupLeft = right - kLayoutButtonSide;

  int x = kEdgePad;
  mark_->setGeometry(x, centreY(kMarkSide), kMarkSide, kMarkSide);
  x += kMarkSide + kGap;

  if (wide_) {
    const int barWidth = int(std::min<double>(kCommandBarShare * w, kCommandBarMax));
    // Equal space on both sides centres the command bar in the window, whatever the menu bar
    // needs.
    const int side = (w - barWidth) / 2;
    if (commandBar_) commandBar_->setGeometry(side, centreY(kCommandBarHeight), barWidth, kCommandBarHeight);
    if (menuBar_) {
      // The menu bar may shrink to what the left half leaves it.
      const int room = std::max(0, side - kGap - x);
      // For w = 1200 and a command bar of 500, `side` is 350 and x is 40, which leaves the menu
      // bar 350 - 8 - 40 = 302.
      const int want = std::min(room, menuBar_->sizeHint().width());
      const int mh = std::min(h, std::max(menuBar_->sizeHint().height(), 30));
      menuBar_->setGeometry(x, centreY(mh), want, mh);
    }
    return;
  }
  // In the narrow form the menu bar gets its full width and the command bar takes the rest up to
  // the layout button. The max with 0 below avoids a negative width when nothing is left.
  if (menuBar_) {
    const QSize s = menuBar_->sizeHint();
    const int mh = std::min(h, std::max(s.height(), 30));
    menuBar_->setGeometry(x, centreY(mh), s.width(), mh);
    x += s.width() + kGap;
  }
  if (commandBar_)
    commandBar_->setGeometry(x, centreY(kCommandBarHeight), std::max(0, groupLeft - kGap - x),
                             kCommandBarHeight);
}

// The free parts of the bar move the window: a press that starts moving hands
// the move to the frame once; a double click zooms.
void TopBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  pressAt_ = event->position().toPoint();
  dragStarted_ = false;
  event->accept();
}

void TopBar::mouseMoveEvent(QMouseEvent* event) {
  if (!pressAt_ || dragStarted_) return;
  // Small jitters of a click do not move the window: with a drag distance of 10, a move by (6, 3)
  // counts as 9 and is ignored.
  if ((event->position().toPoint() - *pressAt_).manhattanLength() < QApplication::startDragDistance()) return;
  // Set before the hook runs, so further moves of the same press do not start a second drag.
  dragStarted_ = true;
  if (frame_.startDrag) frame_.startDrag();
}

void TopBar::mouseReleaseEvent(QMouseEvent*) {
  pressAt_.reset();
  dragStarted_ = false;
}

void TopBar::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
  // Without a press point, moving before the button is let go cannot start a drag after the zoom.
  pressAt_.reset();
  if (frame_.zoom) frame_.zoom();
}
