/*
 * Builds the controls above a pane group in two forms. PaneHeader is the tab strip with the shown
 * item's buttons; its setGroup() stores group, shape and colours, refreshes the buttons and the
 * menu, then rebuilds the tabs and wires their drags. makePaneTitle() instead returns functions
 * that produce the parts of a side dock's title, for a title bar or for a view that draws its own.
 * Both use the same collapse button and the same layout menu, whose entries come from
 * paneLayoutEntries(). Changes go through AppState or the host's callbacks, not straight into the
 * group.
 */
#include "ui/docks/pane_header.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

#include "l10n/gen/app_localizations.h"
#include "ui/docks/pane_drag.h"
#include "ui/docks/tab_strip.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/panels.h"
#include "workbench/app_state.h"

namespace {

MaterialGlyph glyph(const char* name, char32_t cp) {
  return MaterialGlyph{QString::fromLatin1(name), cp, false};
}

// The face of the layout button: three dots on the button's own hover ink.
class DotsFace : public QWidget {
 public:
  explicit DotsFace(QRgb color, QWidget* parent = nullptr) : QWidget(parent), color_(color) {}
  void setColor(QRgb color) {
    color_ = color;
    update();
  }
  QSize sizeHint() const override { return {PaneCollapseButton::kSide, PaneCollapseButton::kSide}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    kitdraw::icon(p, rect(), pane_glyph::moreHoriz(), 18, color_);
  }

 private:
  QRgb color_;
};

// An item's icon over a button that draws no glyph of its own.
class ItemIcon : public QWidget {
 public:
  ItemIcon(PaneIconPainter icon, QWidget* parent) : QWidget(parent), icon_(std::move(icon)) {
    // Lets hover and clicks through to the button underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const double s = 16;
    icon_(p, QRectF((width() - s) / 2, (height() - s) / 2, s, s));
  }

 private:
  PaneIconPainter icon_;
};

}  // namespace

namespace pane_glyph {
MaterialGlyph moreHoriz() { return glyph("more_horiz", 0xE5D3); }
MaterialGlyph chevron() { return glyph("expand_more", 0xE5CF); }
}  // namespace pane_glyph

// Lists the shown item's own entries first, then its moves, then what concerns the group or the
// whole layout. The actions run after this function has returned, so they hold copies of the item
// and the group pointer plus the app's address.
std::vector<MenuEntry> paneLayoutEntries(AppState& app, const PaneHost& host, const PaneGroupPtr& group,
                                         const std::optional<QString>& shown) {
  const AppLocalizations& l = AppLocalizations::current();
  WorkbenchLayout& layout = app.layout;
  const std::optional<DockSide> side = layout.sideOf(group);
  const PopOutWindowPtr window = layout.windowOf(group);
  // Hidden items count too: the split and pop-out tests are about the group.
  const bool several = group->items.size() > 1;
  std::vector<MenuEntry> out;
  const auto entry = [&](QString label, char32_t icon, const char* name, std::function<void()> action,
                         bool enabled = true) {
    MenuEntry e;
    e.label = std::move(label);
    e.icon = glyph(name, icon);
    e.action = std::move(action);
    e.enabled = enabled;
    out.push_back(std::move(e));
  };
  AppState* a = &app;
  if (shown && host.itemMenu) {
    std::vector<MenuEntry> own = host.itemMenu(*shown);
    if (!own.empty()) {
      out.insert(out.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
      out.push_back(MenuEntry::divider());
    }
  }
  if (shown) {
    const QString item = *shown;
    // For a group with a single item both splits stay in the menu but are disabled, since nothing
    // would be left on the other side.
    entry(
        l.splitRight(), 0xE949, "vertical_split",
        [a, item, group] { a->moveItem(item, group, DropEdge::right); }, several);
    entry(
        l.splitDown(), 0xE947, "horizontal_split",
        [a, item, group] { a->moveItem(item, group, DropEdge::bottom); }, several);
    out.push_back(MenuEntry::divider());
    // The place the item is in already is left out. From the left dock the menu offers right,
    // bottom and editor area; from the editor area side is empty, differs from each dock, and all
    // three are offered.
    if (side != DockSide::left)
      entry(l.moveToLeftPanel(), 0xE22E, "border_left", [a, item] { a->dockItem(item, DockSide::left); });
    if (side != DockSide::right)
      entry(l.moveToRightPanel(), 0xE230, "border_right", [a, item] { a->dockItem(item, DockSide::right); });
    if (side != DockSide::bottom)
      entry(l.moveToBottomPanel(), 0xE229, "border_bottom",
            [a, item] { a->dockItem(item, DockSide::bottom); });
    if (side || window)
      entry(l.moveToEditorArea(), 0xE8D8, "tab", [a, item] { a->dockItem(item, std::nullopt); });
    const bool multi = host.multiWindow && host.multiWindow();
    // A pop-out window with one group of one item is already what this entry would make, so it is
    // left out there. A second item or a second group brings it back.
    if (multi && (!window || several || WorkbenchLayout::groupsIn(window->root).size() > 1))
      entry(l.openInNewWindow(), 0xE89E, "open_in_new", [a, item] { a->popOutItem(item); });
    if (window) {
      // The action keeps the id, not the window, and leaves finding the window to the app when it
      // runs.
      const QString id = window->id;
      entry(l.moveAllBackToMainWindow(), 0xE5DB, "arrow_downward", [a, id] { a->dockWindow(id); });
    }
    out.push_back(MenuEntry::divider());
    const auto close = host.closeItem;
    entry(l.close(), 0xE5CD, "close", [close, item] {
      if (close) close(item);
    });
  }
  if (!side && !window && layout.editorGroups().size() > 1)
    entry(l.joinAllEditors(), 0xE252, "merge_type", [a] { a->joinEditors(); });
  if (side) {
    // Label and icon follow the state at the time the menu is built, while the action itself
    // toggles.
    const bool collapsed = group->collapsed;
    entry(collapsed ? l.expandPanel() : l.collapsePanel(), collapsed ? 0xE5D7 : 0xE5D6,
          collapsed ? "unfold_more" : "unfold_less", [a, group] { a->toggleCollapsed(group); });
    out.back().shortcutText = QStringLiteral("Ctrl+Shift+J");
    const DockSide s = *side;
    entry(l.hidePanel(), 0xE8F5, "visibility_off", [a, s] { a->toggleDock(s, false); });
  }
  entry(l.resetLayout(), 0xE5D5, "refresh", [a] { a->resetLayout(); });
  return trimDividers(out);
}

// ---- collapse button ----

PaneCollapseButton::PaneCollapseButton(AppState& app, DockSide side, QWidget* parent)
    : QWidget(parent), app_(app), side_(side), turn_(this, kTurnMs, easeOutCurve()) {
  setFixedSize(kSide, kSide);
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
}

// The chevron points the way the panel will move. An open bottom dock points down and a collapsed
// one up; in a side dock, open points up and collapsed points down.
bool PaneCollapseButton::pointsDown() const {
  const bool collapsed = group_ && group_->collapsed;
  return side_ == DockSide::bottom ? !collapsed : collapsed;
}

void PaneCollapseButton::setGroup(const PaneGroupPtr& group, const TarnColors& colors) {
  group_ = group;
  colors_ = colors;
  const AppLocalizations& l = AppLocalizations::current();
  setToolTip(group_ && group_->collapsed ? l.expandPanel() : l.collapsePanel());
  setAccessibleName(toolTip());
  // The glyph points down unturned, so 0 means down and 1, a turn of 180 degrees, means up.
  const double target = pointsDown() ? 0 : 1;
  // The first state is shown as it is; later changes turn.
  if (!settled_) {
    turn_.jumpTo(target);
    settled_ = true;
  } else if (turn_.target() != target) {
    turn_.animateTo(target);
  }
  update();
}

void PaneCollapseButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (hovered_ || pressed_) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(withAlpha(colors_.text(), pressed_ ? 0.14 : 0.08)));
    p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), colors_.controlRadius(6),
                      colors_.controlRadius(6));
  }
  // Rotation is about the origin, so the centre is moved there first and back afterwards. At a
  // value of 0.5 the chevron stands at 90 degrees.
  p.translate(width() / 2.0, height() / 2.0);
  p.rotate(180.0 * turn_.value());
  p.translate(-width() / 2.0, -height() / 2.0);
  kitdraw::icon(p, rect(), pane_glyph::chevron(), 18, colors_.textMuted());
}

void PaneCollapseButton::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void PaneCollapseButton::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void PaneCollapseButton::mousePressEvent(QMouseEvent* e) {
  // Ignoring hands other buttons on to the parent. The left press stays here, so a folded header
  // below does not take the same click as a tap of its own.
  if (e->button() != Qt::LeftButton) return e->ignore();
  pressed_ = true;
  update();
}

void PaneCollapseButton::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !pressed_) return e->ignore();
  pressed_ = false;
  update();
  // Letting go outside the button cancels the click; pressed_ is cleared either way.
  if (rect().contains(e->position().toPoint()) && group_) app_.toggleCollapsed(group_);
}

// ---- layout button ----

TarnMenuButton* makePaneLayoutButton(AppState& app, const PaneHost& host, const TarnColors& colors,
                                     QWidget* parent) {
  auto* button = new TarnMenuButton({}, new DotsFace(colors.textMuted()), parent);
  // Opening the menu leaves the keyboard where it was.
  button->setFocusPolicy(Qt::TabFocus);
  button->setFixedSize(PaneCollapseButton::kSide, PaneCollapseButton::kSide);
  // No group is known yet, so the button starts without menu entries until setPaneLayoutTarget()
  // is called with one.
  setPaneLayoutTarget(button, app, host, nullptr, std::nullopt, colors);
  return button;
}

// Points an existing button at another group or item, so a refresh need not make a new one. App
// and host are kept by address and must outlive the button.
void setPaneLayoutTarget(TarnMenuButton* button, AppState& app, const PaneHost& host,
                         const PaneGroupPtr& group, const std::optional<QString>& shown,
                         const TarnColors& colors) {
  TarnMenuButton::Params params;
  params.colors = colors;
  params.tooltip = AppLocalizations::current().layout();
  params.alignEnd = true;
  AppState* a = &app;
  const PaneHost* h = &host;
  // The entries are built when this function is called, from the layout as it is then, not as it
  // was at the last refresh.
  if (group) params.entries = [a, h, group, shown] { return paneLayoutEntries(*a, *h, group, shown); };
  button->setParams(params);
  button->setToolTip(params.tooltip);
  button->setAccessibleName(params.tooltip);
  // The button holds a plain widget as its face; the cast finds the dots so that they can follow
  // the colour scheme.
  if (auto* face = dynamic_cast<DotsFace*>(button->face())) face->setColor(colors.textMuted());
}

// ---- tab-strip header ----

PaneHeader::PaneHeader(PaneHost& host, AppState& app, std::optional<DockSide> side, QWidget* parent)
    : QWidget(parent), host_(host), app_(app), side_(side) {
  setFixedHeight(side ? kDockHeight : kEditorHeight);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 0, 6, 0);
  row->setSpacing(2);
  strip_ = new PaneTabStrip(this);
  // The strip's width decides which dock tabs draw compact.
  strip_->onResized = [this] {
    if (!side_ || !group_) return;
    const bool compact = strip_->width() < PaneTabStrip::kFullTabWidth * int(shape_.visible.size());
    if (compact != compactStrip_) refreshTabs();
  };
  row->addWidget(strip_, 1);
  actionsBox_ = new QWidget(this);
  auto* actionsRow = new QHBoxLayout(actionsBox_);
  actionsRow->setContentsMargins(0, 0, 0, 0);
  actionsRow->setSpacing(2);
  row->addWidget(actionsBox_, 0, Qt::AlignVCenter);
  actionsBox_->hide();
  if (side) {
    collapse_ = new PaneCollapseButton(app, *side, this);
    row->addWidget(collapse_, 0, Qt::AlignVCenter);
  }
  menu_ = makePaneLayoutButton(app, host, app.colors(), this);
  row->addWidget(menu_, 0, Qt::AlignVCenter);
}

QList<QWidget*> PaneHeader::actions() const {
  QList<QWidget*> out;
  for (const auto& a : actions_)
    if (a) out.append(a);
  return out;
}

void PaneHeader::setGroup(const PaneGroupPtr& group, const PaneGroupShape& shape, const TarnColors& colors) {
  // Has to be worked out before colors_ is overwritten below.
  const bool recoloured = !(colors == colors_);
  group_ = group;
  shape_ = shape;
  colors_ = colors;
  // Header buttons are made again only when the item they serve, what they show or the scheme changes.
  const std::optional<QString> wanted = shape.folded ? std::nullopt : shape.shown;
  const QString key = wanted && host_.actionsKey ? host_.actionsKey(*wanted) : QString();
  if (wanted != actionsFor_ || actionsFolded_ != shape.folded || key != actionsKey_ || recoloured) {
    actionsFor_ = wanted;
    actionsFolded_ = shape.folded;
    actionsKey_ = key;
    setActions(wanted && host_.actions ? host_.actions(*wanted) : QList<QWidget*>());
  }
  if (collapse_) collapse_->setGroup(group, colors);
  // Unlike the buttons, the menu keeps the shown item while the group is folded.
  setPaneLayoutTarget(menu_, app_, host_, group, shape.shown, colors);
  refreshTabs();
  update();
}

// Takes over the given widgets: they become children of the box, and the next call deletes them.
void PaneHeader::setActions(const QList<QWidget*>& actions) {
  for (const auto& a : std::as_const(actions_)) delete a.data();
  actions_.clear();
  auto* row = static_cast<QHBoxLayout*>(actionsBox_->layout());
  for (QWidget* a : actions) {
    a->setParent(actionsBox_);
    row->addWidget(a, 0, Qt::AlignVCenter);
    // Qt hides a widget when it gets a new parent, so it has to be shown again.
    a->show();
    actions_.append(a);
  }
  actionsBox_->setVisible(!actions.isEmpty());
}

// The shown item's tab keeps its full form even in a narrow strip.
bool PaneHeader::compactTab(const QString& item) const {
  return side_.has_value() && compactStrip_ && shape_.shown != item;
}

void PaneHeader::refreshTabs() {
  if (!group_) return;
  const int count = int(shape_.visible.size());
  // With three visible items the strip needs at least three times kFullTabWidth; one pixel less
  // and the dock tabs other than the shown one turn compact.
  compactStrip_ = strip_->width() < PaneTabStrip::kFullTabWidth * count;
  QList<PaneTabParams> tabs;
  AppState* a = &app_;
  const PaneGroupPtr group = group_;
  // Asks for the whole list in one call. Items it does not cover are looked up singly, and without
  // that callback the tab is described by its item alone.
  const QList<PaneTabInfo> infos = host_.infos ? host_.infos(shape_.visible) : QList<PaneTabInfo>();
  for (qsizetype i = 0; i < shape_.visible.size(); ++i) {
    const QString& item = shape_.visible[i];
    PaneTabParams t;
    t.item = item;
    t.info = i < infos.size() ? infos[i] : host_.info ? host_.info(item) : PaneTabInfo{item};
    t.active = shape_.shown == item;
    t.focused = shape_.focused;
    t.compact = compactTab(item);
    // The closures hold the app, the group and the item instead of this header, so they do not
    // depend on its later state.
    t.onTap = [a, group, item] { a->selectItem(group, item); };
    const auto close = host_.closeItem;
    t.onClose = [close, item] {
      if (close) close(item);
    };
    tabs.append(std::move(t));
  }
  // Must come before wireDrags(), which looks the tabs up in the strip.
  strip_->setTabs(tabs, colors_, host_.buildTab, host_.tabMenu);
  wireDrags();
}

void PaneHeader::wireDrags() {
  AppState* a = &app_;
  const PaneGroupPtr group = group_;
  PaneTabStrip* strip = strip_;
  // A tab keeps its item for life: one wired for this group already needs nothing more.
  const auto wiredTo = QVariant::fromValue(quintptr(group.get()));
  for (const QString& item : shape_.visible) {
    QWidget* tab = strip_->tab(item);
    if (!tab || tab->property("velmora-wired-group") == wiredTo) continue;
    tab->setProperty("velmora-wired-group", wiredTo);
    paneDraggable(host_, item, tab);
    // A tab takes a drag before itself; the index counts every item of the group.
    DropTargetHooks before;
    before.accepts = [a, group, item](const PaneDrag& drag, QPoint) {
      // Looked up at the time of the drag, since the order may have changed since the wiring. If a
      // group holds three items and the second is not visible, a drop before the third uses index
      // 2, although it is the second tab on screen.
      const int index = int(group->items.indexOf(item));
      return drag.item != item && drag.opensAsTab() && index >= 0 &&
             a->layout.canDrop(drag.item, group, DropEdge::center, index);
    };
    before.hover = [strip, item](const PaneDrag&, std::optional<QPoint> at) {
      if (at) strip->showInsertMark(item);
      else if (strip->insertMark()->isVisible()) strip->showInsertMark(std::nullopt);
    };
    before.drop = [a, group, item](const PaneDrag& drag, QPoint) {
      // The item may have left the group by now; indexOf() then gives -1 and the drop does
      // nothing.
      const int index = int(group->items.indexOf(item));
      if (index >= 0) a->moveItem(drag.item, group, DropEdge::center, index);
    };
    addDropTarget(tab, std::move(before));
  }
  // The strip itself stands for the place after the last tab. The index is the size of the full
  // item list, so hidden items at the end stay in front of the dropped one.
  DropTargetHooks end;
  end.accepts = [a, group](const PaneDrag& drag, QPoint) {
    return drag.opensAsTab() && a->layout.canDrop(drag.item, group, DropEdge::center, int(group->items.size()));
  };
  end.hover = [strip](const PaneDrag&, std::optional<QPoint> at) {
    strip->showInsertMark(at ? std::optional<QString>(QString()) : std::nullopt);
  };
  end.drop = [a, group](const PaneDrag& drag, QPoint) {
    a->moveItem(drag.item, group, DropEdge::center, int(group->items.size()));
  };
  addDropTarget(strip_, std::move(end));
}

void PaneHeader::paintEvent(QPaintEvent*) {
  // A folded group has no body below, so the dividing line is left out.
  if (shape_.folded) return;
  QPainter p(this);
  p.fillRect(QRect(0, height() - 1, width(), 1), QColor::fromRgba(colors_.line()));
}

void PaneHeader::mousePressEvent(QMouseEvent* e) {
  // Presses no control took: a folded group's header unfolds on the release.
  if (shape_.folded && e->button() == Qt::LeftButton) return e->accept();
  e->ignore();
}

void PaneHeader::mouseReleaseEvent(QMouseEvent* e) {
  if (shape_.folded && group_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
    // The explicit false asks for unfolding, not for a toggle.
    app_.toggleCollapsed(group_, false);
    return e->accept();
  }
  e->ignore();
}

// ---- side-dock pane title ----

QStringList paneTitleButtonItems(DockSide side, const PaneGroupShape& shape) {
  QStringList out;
  for (const QString& item : shape.visible) {
    if (item == shape.shown) continue;
    // The activity bar switches the left dock's views.
    if (side == DockSide::left && ViewIds::isView(item)) continue;
    out.append(item);
  }
  return out;
}

// Makes no widgets itself. The list of other items is fixed now, while the title's functions run
// later and keep the host and the app by address, so both must outlive the title.
std::shared_ptr<const PaneTitle> makePaneTitle(PaneHost& host, AppState& app, DockSide side,
                                               const PaneGroupPtr& group, const PaneGroupShape& shape,
                                               const TarnColors& colors,
                                               std::shared_ptr<QPointer<PaneCollapseButton>> collapse) {
  auto title = std::make_shared<PaneTitle>();
  PaneHost* h = &host;
  // The title text is the drag handle of the shown item.
  const std::optional<QString> shown = shape.shown;
  title->wrap = [h, shown](QWidget* text) {
    if (shown && text) paneDraggable(*h, *shown, text);
    return text;
  };
  AppState* a = &app;
  const QStringList others = paneTitleButtonItems(side, shape);
  // Makes new buttons for the other items and a new menu on each call, without a parent, so the
  // caller has to give them one. The collapse button is the exception and may be handed over from
  // an earlier title.
  title->actions = [h, a, side, group, others, shown, colors, collapse] {
    QList<QWidget*> out;
    for (const QString& item : others) {
      const PaneTabInfo info = h->info ? h->info(item) : PaneTabInfo{item};
      auto* button = new TarnIconButton({.icon = MaterialGlyph{},
                                         .tooltip = info.title,
                                         .onPressed = [a, group, item] { a->selectItem(group, item); },
                                         .color = colors.textMuted(),
                                         .size = 16,
                                         .compact = true,
                                         .colors = colors});
      // The item's own icon, drawn over the button's ink.
      if (info.icon) {
        auto* icon = new ItemIcon(info.icon, button);
        // The button has not been laid out yet, so its size hint stands in for its size.
        icon->setGeometry(QRect(QPoint(0, 0), button->sizeHint()));
      }
      button->setAccessibleName(info.title);
      out.append(button);
    }
    // Reusing the living button lets its chevron turn from the old state to the new; a new button
    // would show the new state at once. It may still be a child of the old bar, which therefore
    // must not be deleted before the new title has taken it. If it went with its parent, the
    // pointer is null and a new one is made.
    PaneCollapseButton* button = collapse && *collapse ? collapse->data() : nullptr;
    if (!button) {
      button = new PaneCollapseButton(*a, side);
      if (collapse) *collapse = button;
    }
    button->setGroup(group, colors);
    out.append(button);
    auto* menu = makePaneLayoutButton(*a, *h, colors);
    setPaneLayoutTarget(menu, *a, *h, group, shown, colors);
    out.append(menu);
    return out;
  };
  return title;
}
