/*
 * Draws the narrow column of view buttons, with count badges and with the account and settings
 * buttons at its foot. Changes all lead to ActivityBar::refresh: the app state, the update service
 * and the setters call it, and it reads the layout and the counts anew. It works out which views
 * belong in the bar, rearranges the buttons only if that list changed, then hands each button its
 * state. Buttons only draw and report taps; the host switches views and opens settings. The bar
 * also takes dragged tabs and docks them at the left.
 */
#include "ui/shell/activity_bar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

#include "l10n/l10n.h"
#include "ui/docks/pane_drag.h"
#include "ui/kit/buttons.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/panels.h"
#include "ui/kit/pointer_kind.h"
#include "ui/shell/workbench_host.h"
#include "update/update_service.h"
#include "workbench/app_state.h"

namespace {

// The light accent fill over the bar while a drag it takes hovers.
class DropTint : public QWidget {
 public:
  // Lies over the whole bar, so it must let the mouse through or it would block the buttons under
  // it.
  explicit DropTint(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(withAlpha(TarnColors::of(this).accent(), 0.18)));
  }
};

struct ViewRow {
  MaterialGlyph icon;
  QString tooltip;
};

// The views that have a button; "view:agents" has none.
std::optional<ViewRow> rowOf(const QString& id) {
  const auto& l = AppLocalizations::current();
  auto g = [](const char* name, char32_t cp, bool outlined = false) {
    return MaterialGlyph{name, cp, outlined};
  };
  if (id == ViewIds::explorer)
    return ViewRow{g("description_outlined", 0xE873, true), l.explorerCtrlShiftE()};
  if (id == ViewIds::search) return ViewRow{g("search", 0xE8B6), l.searchCtrlShiftF()};
  if (id == ViewIds::git) return ViewRow{g("call_split", 0xE0B6), l.sourceControlCtrlShiftG()};
  if (id == ViewIds::run) return ViewRow{g("play_circle_outline", 0xE038), l.run()};
  if (id == ViewIds::extensions)
    return ViewRow{g("extension_outlined", 0xE87B, true), l.extensionsCtrlShiftX()};
  if (id == ViewIds::vscode) return ViewRow{g("list", 0xE896), l.extensionViews()};
  if (id == ViewIds::output) return ViewRow{g("subject", 0xE8D2), l.output()};
  if (id == ViewIds::problems) return ViewRow{g("error_outline", 0xE001), l.problems()};
  if (id == ViewIds::logs) return ViewRow{g("receipt_outlined", 0xE8B0, true), l.logs()};
  if (id == ViewIds::terminal) return ViewRow{g("terminal", 0xEB8E), l.terminal()};
  return std::nullopt;
}

// Touch-first devices get the taller button, 56 against 48.
int buttonHeight(const QWidget* w) { return isTouchFirst(w) ? 56 : 48; }

}  // namespace

// Views docked at the left come first, in dock order. Then come views that are nowhere in the
// layout but have their home at the left, so a closed view can be opened again. With search and
// git docked left and a closed explorer whose home is left, the result is search, git, explorer. A
// view docked at another side gets no button.
QStringList activityViewIds(const WorkbenchLayout& layout, bool extensionViewsOffered) {
  QStringList ids;
  auto keep = [&](const QString& id) {
    // An id is listed once at most; the button map and the layout code in refresh depend on that.
    if (ids.contains(id) || !rowOf(id)) return;
    if (id == ViewIds::vscode && !extensionViewsOffered) return;
    ids << id;
  };
  if (const auto left = layout.docks.constFind(DockSide::left); left != layout.docks.constEnd())
    for (const auto& group : WorkbenchLayout::groupsIn(left->root))
      for (const QString& item : group->items)
        if (ViewIds::isView(item)) keep(item);
  for (const QString& id : ViewIds::all())
    if (!layout.contains(id) && ViewIds::home(id) == DockSide::left) keep(id);
  return ids;
}

// Counts files, not changes. A path that is listed twice, say as staged and as unstaged, adds one:
// a, a, b gives 2.
int changedPathCount(const GitStatus& status) {
  QSet<QString> paths;
  for (const auto& change : status.changes) paths.insert(change.path);
  return int(paths.size());
}

// ---- ActivityButton ----

ActivityButton::ActivityButton(QString viewId, MaterialGlyph icon, QString tooltip, QWidget* parent)
    : QWidget(parent), viewId_(std::move(viewId)), icon_(std::move(icon)) {
  setToolTip(tooltip);
  setCursor(Qt::PointingHandCursor);
  setFixedSize(ActivityBar::kWidth, buttonHeight(this));
}

void ActivityButton::setState(const TarnColors& colors, bool active, int badge) {
  // refresh calls this for each button on every app change, so an unchanged state returns before
  // it costs a repaint.
  if (colors == colors_ && active == active_ && badge == badge_) return;
  colors_ = colors;
  active_ = active;
  badge_ = badge;
  update();
}

QSize ActivityButton::sizeHint() const { return {ActivityBar::kWidth, buttonHeight(this)}; }

void ActivityButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (active_) {
    // The active mark covers the middle half of the left edge: on a 48 pixel button it starts at
    // 12 and is 24 long.
    p.fillRect(QRectF(0, height() * 0.25, 2, height() * 0.5), QColor::fromRgba(colors_.accent()));
  }
  kitdraw::icon(p, rect(), icon_, 24, active_ ? colors_.text() : colors_.muted());
  if (badge_ <= 0) return;
  // Counts above 99 are cut, so 100 and 5000 both read "99+" and the pill stays narrow.
  const QString text = badge_ > 99 ? QStringLiteral("99+") : QString::number(badge_);
  const QFont font = kitdraw::uiFont(10, QFont::Bold);
  const int textWidth = QFontMetrics(font).horizontalAdvance(text);
  // The pill is never narrower than it is high, so one digit gets a circle. Text 20 wide gives 28,
  // 4 of padding on each side. It grows to the left, as its right edge stays 8 from the button's
  // edge.
  const double h = 15, w = std::max(h, textWidth + 8.0);
  const QRectF pill(width() - 8 - w, 6, w, h);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(CoralButton::kCoral));
  p.drawRoundedRect(pill, h / 2, h / 2);
  p.setFont(font);
  p.setPen(QColor(0x1B, 0x1D, 0x22));
  p.drawText(pill, Qt::AlignCenter, text);
}

// Accepting the press keeps it from passing on to the widgets behind the button.
void ActivityButton::mousePressEvent(QMouseEvent* event) { event->accept(); }

void ActivityButton::mouseReleaseEvent(QMouseEvent* event) {
  // A release outside the button does not count, so a press can be called off by moving away.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit tapped();
}

// ---- SettingsButton ----

SettingsButton::SettingsButton(QWidget* parent) : QWidget(parent) {
  setCursor(Qt::PointingHandCursor);
  setFixedSize(52, 52);
}

void SettingsButton::setState(const TarnColors& colors, bool updateAvailable) {
  const auto& l = AppLocalizations::current();
  // Set before the early return below, so the tooltip is there even when the first state equals
  // the defaults.
  setToolTip(updateAvailable ? l.settingsUpdateAvailable() : l.settingsCtrl());
  if (colors == colors_ && updateAvailable == dot_) return;
  colors_ = colors;
  dot_ = updateAvailable;
  update();
}

void SettingsButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  kitdraw::icon(p, rect(), MaterialGlyph{"settings_outlined", 0xE8B8, true}, 22, colors_.muted());
  if (!dot_) return;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor::fromRgba(colors_.success()));
  // The dot is 8 wide and centred at (37, 15) in the 52 pixel button, at the upper right of the
  // icon.
  p.drawEllipse(QPointF(width() - 15, 15), 4, 4);
}

void SettingsButton::mousePressEvent(QMouseEvent* event) { event->accept(); }

void SettingsButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit tapped();
}

// ---- ActivityBar ----

ActivityBar::ActivityBar(AppState& app, WorkbenchHost& host, QWidget* parent)
    : QWidget(parent), app_(app), host_(host), colors_(app.colors()) {
  setFixedWidth(kWidth);
  column_ = new QWidget;
  auto* column = new QVBoxLayout(column_);
  column->setContentsMargins(0, 4, 0, 0);
  column->setSpacing(0);

  auto* list = new QWidget;
  list->setAutoFillBackground(false);
  buttons_ = new QVBoxLayout(list);
  buttons_->setContentsMargins(0, 0, 0, 0);
  buttons_->setSpacing(0);
  // The stretch stays last and pushes the buttons to the top. refresh inserts buttons at indexes
  // before it.
  buttons_->addStretch(1);
  scroll_ = new QScrollArea;
  scroll_->setWidget(list);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Both scroll bars are hidden for looks; a list taller than the bar can still be scrolled with
  // the wheel.
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  list->setAutoFillBackground(false);  // setWidget turned it on
  column->addWidget(scroll_, 1);

  // The foot lies outside the scroll area, so account and settings stay visible however many views
  // there are.
  foot_ = new QVBoxLayout;
  foot_->setContentsMargins(0, 0, 0, 0);
  foot_->setSpacing(0);
  settings_ = new SettingsButton;
  connect(settings_, &SettingsButton::tapped, this, [this] { host_.openPage(PageKind::settings); });
  foot_->addWidget(settings_);
  column->addLayout(foot_);

  panel_ = new GlassPanel(colors_, column_, GlassPanel::Options{.radius = 0}, this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(panel_);

  // Dropped tabs and views dock at the left.
  dropTint_ = new DropTint(this);
  dropTint_->hide();
  DropTargetHooks drops;
  drops.accepts = [this](const PaneDrag& drag, QPoint) {
    return drag.opensAsTab() && app_.layout.canDock(drag.item, DockSide::left);
  };
  // A call without a point means the drag is no longer over the bar. The tint is in no layout, so
  // it takes the bar's current size here, and it is raised to lie above the panel.
  drops.hover = [this](const PaneDrag&, std::optional<QPoint> at) {
    dropHovered_ = at.has_value();
    dropTint_->setGeometry(rect());
    dropTint_->setVisible(dropHovered_);
    dropTint_->raise();
  };
  drops.drop = [this](const PaneDrag& drag, QPoint) { app_.dockItem(drag.item, DockSide::left); };
  addDropTarget(this, std::move(drops));

  connect(&app_, &Notifier::changed, this, &ActivityBar::refresh);
  // A window may have no update service; the settings button then never shows the dot.
  if (app_.updates) connect(app_.updates, &Notifier::changed, this, &ActivityBar::refresh);
  refresh();
}

void ActivityBar::setSources(ActivitySources sources) {
  sources_ = std::move(sources);
  refresh();
}

// Until this is set, refresh asks the app state whether a view is showing.
void ActivityBar::setIsActive(std::function<bool(const QString&)> isActive) {
  isActive_ = std::move(isActive);
  refresh();
}

// Replaces the account button and deletes the old one. Passing the current button again returns
// early, as it would otherwise be deleted while still in use. Index 0 puts it above settings.
void ActivityBar::setAccountButton(QWidget* button) {
  if (button == account_) return;
  if (account_) account_->deleteLater();
  account_ = button;
  if (button) foot_->insertWidget(0, button);
}

void ActivityBar::setPaneHost(PaneHost* host) {
  paneHost_ = host;
  if (!host) return;
  // The constructor has already made buttons by now, so they are hooked up here. Buttons made
  // later get this in refresh.
  for (ActivityButton* b : std::as_const(byId_)) paneDraggable(*host, b->viewId(), b);
}

// Buttons of views that left the bar stay in byId_, so shown_ decides whether one counts.
ActivityButton* ActivityBar::button(const QString& viewId) const {
  ActivityButton* b = byId_.value(viewId);
  return b && shown_.contains(viewId) ? b : nullptr;
}

void ActivityBar::refresh() {
  const TarnColors colors = app_.colors();
  if (!(colors == colors_)) {
    colors_ = colors;
    panel_->setColors(colors_);
  }
  // A source that was not set counts as not offered here, and as zero for the counts below.
  const bool offered = sources_.extensionViewsOffered && sources_.extensionViewsOffered();
  const QStringList ids = activityViewIds(app_.layout, offered);
  // Read each count once per refresh: the lists behind them can be long.
  int git = 0;
  if (sources_.gitStatus)
    if (const auto status = sources_.gitStatus()) git = changedPathCount(*status);
  const int updates = sources_.extensionUpdates ? sources_.extensionUpdates() : 0;
  const int problems = sources_.problemCount ? sources_.problemCount() : 0;

  if (ids != shown_) {
    // All buttons are taken out and hidden, then the wanted ones go back in order. They are kept
    // and not deleted, so a view that returns reuses its button and its tap and drag hooks are
    // made only once.
    for (ActivityButton* b : std::as_const(byId_)) {
      buttons_->removeWidget(b);
      b->hide();
    }
    int at = 0;
    for (const QString& id : ids) {
      // A reference into the map, so assigning a new button below also stores it for later
      // refreshes.
      ActivityButton*& b = byId_[id];
      if (!b) {
        // This always has a value, because activityViewIds keeps only ids that rowOf knows.
        const auto row = rowOf(id);
        b = new ActivityButton(id, row->icon, row->tooltip);
        connect(b, &ActivityButton::tapped, this, [this, id] { host_.toggleView(id); });
        if (paneHost_) paneDraggable(*paneHost_, id, b);
      }
      buttons_->insertWidget(at++, b);
      b->show();
    }
    shown_ = ids;
  }
  // Runs even when the list is unchanged, since colours, the active view and counts change on
  // their own. Views without a count get 0, which draws no badge.
  for (const QString& id : shown_) {
    const bool active = isActive_ ? isActive_(id) : app_.isViewShowing(id);
    const int badge = id == ViewIds::git          ? git
                      : id == ViewIds::extensions ? updates
                      : id == ViewIds::problems   ? problems
                                                  : 0;
    byId_[id]->setState(colors_, active, badge);
  }
  settings_->setState(colors_, app_.updates && app_.updates->stage() == UpdateStage::available);
}
