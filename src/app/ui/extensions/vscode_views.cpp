/*
 * Shows the views that VS Code extensions add, as foldable sections in a scrolling panel, from the
 * state held by the application's VsCodeBridge. VsCodeViewsPanel builds the section headers and
 * web page rows, and does so again only when a signature of its inputs changes; trees of sections
 * that stay open are carried over. Each VsCodeTree listens to the bridge itself, fetches items
 * asynchronously into a cache by handle and lays out its rows from that cache. VsCodeRow just
 * paints its Params and calls their callbacks. Taps can rebuild what was tapped, so widgets are
 * deleted late and callbacks hold guarded pointers.
 */
#include "ui/extensions/vscode_views.h"

#include <QCursor>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QToolTip>
#include <QVBoxLayout>

#include "asynckit/async.h"
#include "core/user_error.h"
#include "l10n/gen/app_localizations.h"
#include "ui/extensions/extension_page_parts.h"
#include "ui/kit/buttons.h"
#include "ui/kit/codicons.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/marks.h"
#include "ui/kit/pointer_kind.h"
#include "ui/kit/spinner.h"
#include "workbench/app_state.h"

namespace {

MaterialGlyph glyph(const char* name, char32_t codePoint) { return MaterialGlyph{QString::fromLatin1(name), codePoint}; }
MaterialGlyph chevronDown() { return glyph("expand_more", 0xE5CF); }
MaterialGlyph chevronRight() { return glyph("chevron_right", 0xE5CC); }
MaterialGlyph moreDots() { return glyph("more_horiz", 0xE5D3); }
MaterialGlyph outlinedCircle() { return MaterialGlyph{QStringLiteral("circle"), 0xEF4A, true}; }

// The failure's text as the user reads it: without its first "Exception: ".
QString failureText(const std::exception& e) {
  QString text = errorText(e);
  // 11 is the length of "Exception: ". Text in front of it stays: "Load Exception: no host"
  // becomes "Load no host".
  const qsizetype at = text.indexOf(QLatin1String("Exception: "));
  if (at >= 0) text.remove(at, 11);
  return text;
}

// Everything is captured by value, because the painter is called at later paint events, long after
// the arguments are gone.
std::function<void(QPainter&, const QRectF&)> glyphPainter(const MaterialGlyph& g, double size, QRgb color) {
  return [g, size, color](QPainter& p, const QRectF& box) { kitdraw::icon(p, box, g, size, color); };
}

// Gives an empty string when the node is no object or the value no string, so callers treat a
// missing text and an empty one alike.
QString textOf(const JsonNode& object, const char* key) {
  if (!object.isObject()) return {};
  const JsonNode& value = object[QString::fromLatin1(key)];
  return value.isString() ? value.toString() : QString();
}

// A section's header: one tap target with the chevron, the title and subtitle, then its actions.
class SectionHeader : public QWidget {
 public:
  SectionHeader(const TarnColors& c, QString title, QString subtitle, bool open, std::function<void()> onTap,
                const QList<TarnIconButton*>& actions, QWidget* parent)
      : QWidget(parent), colors_(c), title_(std::move(title)), subtitle_(std::move(subtitle)), open_(open),
        onTap_(std::move(onTap)) {
    setObjectName(QStringLiteral("sectionHeader"));
    setFixedHeight(28);
    // Without a callback the header is a plain caption, with no hand cursor and no reaction to
    // clicks, as above the list of open web pages.
    if (onTap_) setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 8, 0);
    row->setSpacing(2);
    // Pushes the action buttons to the right edge. The chevron and the texts are painted, not laid
    // out, so paintEvent() has to find the free width itself.
    row->addStretch(1);
    for (TarnIconButton* a : actions) {
      a->setParent(this);
      row->addWidget(a);
    }
  }
  // As drawn: the title upper-cased, then the subtitle in brackets when there is one.
  QString shown() const { return title_.toUpper() + (subtitle_.isEmpty() ? QString() : " (" + subtitle_ + ")"); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double h = height();
    kitdraw::icon(p, QRectF(6, (h - 16) / 2, 16, 16), open_ ? chevronDown() : chevronRight(), 16, colors_.muted());
    // The text may run up to 6 px before the leftmost visible button. In a header 300 px wide the
    // limit is 292 without buttons, and 264 with one starting at 270. children() also holds the
    // layout, hence the cast.
    int right = width() - 8;
    for (QObject* child : children())
      if (auto* w = qobject_cast<QWidget*>(child); w && w->isVisible()) right = std::min(right, w->x() - 6);
    double x = 6 + 16 + 4;
    const QFont titleFont = kitdraw::font(QStringLiteral("NunitoSans"), 11, 600, 0.6);
    p.setFont(titleFont);
    p.setPen(QColor::fromRgba(colors_.subtext()));
    const QFontMetricsF tm(titleFont);
    // In a very narrow panel the buttons may begin left of the title, so the width is kept from
    // going negative.
    const QString title = tm.elidedText(title_.toUpper(), Qt::ElideRight, std::max(0.0, right - x));
    p.drawText(QRectF(x, 0, right - x, h), Qt::AlignVCenter | Qt::AlignLeft, title);
    x += tm.horizontalAdvance(title);
    // The subtitle gets only what the title left over and is dropped when that is 6 px or less.
    if (!subtitle_.isEmpty() && x + 6 < right) {
      x += 6;
      const QFont subFont = kitdraw::font(QStringLiteral("NunitoSans"), 11);
      p.setFont(subFont);
      p.setPen(QColor::fromRgba(colors_.muted()));
      p.drawText(QRectF(x, 0, right - x, h), Qt::AlignVCenter | Qt::AlignLeft,
                 QFontMetricsF(subFont).elidedText(subtitle_, Qt::ElideRight, right - x));
    }
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Acts on release, so moving off the header before letting go cancels the tap. The callback
    // rebuilds the panel and with it this header, which outlives the call because refresh()
    // deletes it late.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onTap_) onTap_();
  }

 private:
  TarnColors colors_;
  QString title_, subtitle_;
  bool open_;
  std::function<void()> onTap_;
};

QLabel* smallText(const QString& text, QRgb color, QWidget* parent) {
  QLabel* label = pageLabel(text, kitdraw::uiFont(12), color, true, false, parent);
  label->setContentsMargins(22, 4, 12, 4);
  return label;
}

}  // namespace

// ---- the row ----

VsCodeRow::VsCodeRow(const TarnColors& colors, QWidget* parent) : QWidget(parent), colors_(colors) {
  setFixedHeight(kHeight);
  setMouseTracking(true);
  setCursor(Qt::PointingHandCursor);
  // Started by enterEvent() and stopped by leaveEvent(), so the tooltip needs one uninterrupted
  // stay of the pointer. The text is read when the time is up and so follows a setParams() in
  // between.
  tip_.setSingleShot(true);
  tip_.setInterval(kTooltipMs);
  connect(&tip_, &QTimer::timeout, this, [this] {
    if (hovered_ && params_.tooltip && !params_.tooltip->isEmpty())
      QToolTip::showText(QCursor::pos(), *params_.tooltip, this);
  });
}

bool VsCodeRow::event(QEvent* e) {
  // The row shows its tooltip on its own time, not the style's.
  if (e->type() == QEvent::ToolTip) return true;
  return QWidget::event(e);
}

// Replaces all parameters; a field left out falls back to its default. The row takes over the
// trailing widget and deletes the previous one unless the same one is passed again. It does so
// late, since a click on that widget may have led here.
void VsCodeRow::setParams(Params params) {
  if (params_.trailing && params_.trailing != params.trailing) params_.trailing->deleteLater();
  params_ = std::move(params);
  if (params_.trailing) {
    params_.trailing->setParent(this);
    placeTrailing();
  }
  update();
}

// The trailing widget is in no layout, so this has to run whenever the size, the hover state or
// the parameters change. Its right edge stands 10 px from the row's: 20 px wide in a row of 300,
// it starts at 270. Without hovering it shows only on touch-first devices, where there is no
// pointer to bring it up.
void VsCodeRow::placeTrailing() {
  if (!params_.trailing) return;
  const QSize s = params_.trailing->sizeHint();
  params_.trailing->setGeometry(width() - 6 - 4 - s.width(), (height() - s.height()) / 2, s.width(), s.height());
  params_.trailing->setVisible(hovered_ || isTouchFirst(this));
}

void VsCodeRow::resizeEvent(QResizeEvent*) { placeTrailing(); }

void VsCodeRow::enterEvent(QEnterEvent*) {
  hovered_ = true;
  tip_.start();
  placeTrailing();
  update();
}

void VsCodeRow::leaveEvent(QEvent*) {
  hovered_ = false;
  tip_.stop();
  QToolTip::hideText();
  placeTrailing();
  update();
}

void VsCodeRow::mousePressEvent(QMouseEvent* e) {
  // The right button opens the menu on press and leaves the state of a left press alone.
  if (e->button() == Qt::RightButton) {
    if (params_.onMenu) params_.onMenu(e->globalPosition().toPoint());
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  pressed_ = true;
  pressedAt_ = e->timestamp();
}

void VsCodeRow::mouseReleaseEvent(QMouseEvent* e) {
  // A left release always clears the flag, even outside the row, so an abandoned press cannot
  // count towards a later one. A release without a press here is ignored.
  if (e->button() != Qt::LeftButton || !std::exchange(pressed_, false) || !rect().contains(e->position().toPoint()))
    return;
  // Taken from the row: a tap may rebuild the list and drop this row.
  const Params params = params_;
  // The hold is measured when the button comes up, so the menu of a long press opens on letting
  // go, and the tap is then skipped.
  if (e->timestamp() - pressedAt_ >= quint64(kLongPressMs)) {
    if (params.onMenu) params.onMenu(e->globalPosition().toPoint());
  } else if (params.onTap) {
    params.onTap();
  }
}

void VsCodeRow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF line = QRectF(rect()).adjusted(6, 0, -6, 0);
  if (hovered_) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(withAlpha(colors_.text(), 0.05)));
    p.drawRoundedRect(line, 6, 6);
  }
  // Each level moves the content 14 px to the right: depth 0 starts at 6 + 8 = 14 px, depth 2 at
  // 42 px.
  double x = line.left() + 8 + 14 * params_.depth;
  const double mid = height() / 2.0;
  if (params_.expanded)
    kitdraw::icon(p, QRectF(x, mid - 8, 16, 16), *params_.expanded ? chevronDown() : chevronRight(), 15, colors_.muted());
  // The chevron's place is skipped even when the row has none, so leaves line up with their
  // expandable siblings. A missing icon, by contrast, leaves no gap.
  x += 16;
  if (params_.leading) {
    params_.leading(p, QRectF(x, mid - 7.5, 15, 15));
    x += 15 + 6;
  }
  double right = line.right() - 4;
  // A hidden trailing widget takes no room: the label uses the full width and is shortened again
  // once hovering shows the widget.
  if (params_.trailing && params_.trailing->isVisible()) right = params_.trailing->x() - 4;
  const QFont labelFont = kitdraw::uiFont(13);
  const QFontMetricsF lm(labelFont);
  const QString label = lm.elidedText(params_.label, Qt::ElideRight, std::max(0.0, right - x));
  p.setFont(labelFont);
  p.setPen(QColor::fromRgba(colors_.text()));
  p.drawText(QRectF(x, 0, right - x, height()), Qt::AlignVCenter | Qt::AlignLeft, label);
  x += lm.horizontalAdvance(label);
  // The description takes what the label left and is dropped when 6 px or less remain.
  if (params_.description && x + 6 < right) {
    x += 6;
    const QFont descriptionFont = kitdraw::uiFont(12);
    p.setFont(descriptionFont);
    p.setPen(QColor::fromRgba(colors_.muted()));
    p.drawText(QRectF(x, 0, right - x, height()), Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(descriptionFont).elidedText(*params_.description, Qt::ElideRight, right - x));
  }
}

// ---- the tree ----

VsCodeTree::VsCodeTree(AppState& app, QString view, QWidget* parent) : QWidget(parent), app_(app), view_(std::move(view)) {
  setObjectName(QStringLiteral("tree:") + view_);
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  connect(&app.vscode, &VsCodeBridge::changed, this, &VsCodeTree::changed);
  // Lays out what there is to show before the first answer; reload() then sends the request and
  // calls refresh() again at its end.
  refresh();
  reload();
}

VsCodeTree::~VsCodeTree() = default;

// The bridge's signal does not name a view, so the tree compares versions to see whether its own
// items are out of date. A view without a recorded version counts as 0.
void VsCodeTree::changed() {
  const int* version = app_.vscode.treeVersions.find(view_);
  if ((version ? *version : 0) != version_) reload();
  else refresh();  // the message may have changed
}

// 0 means no children, 1 closed at first, 2 open at first. The user's choice overrules the start
// state and is kept by handle in two sets: an untouched item of state 2 is open, and closed once
// its handle is in collapsed_.
bool VsCodeTree::isOpen(const VsCodeTreeItem& item) const {
  if (item.collapsible == 0) return false;
  if (expanded_.contains(item.handle)) return true;
  return item.collapsible == 2 && !collapsed_.contains(item.handle);
}

void VsCodeTree::reload() {
  const int* current = app_.vscode.treeVersions.find(view_);
  // Recorded before the request goes out, so a version that rises while the answer is awaited
  // differs again in changed() and starts another load.
  version_ = current ? *current : 0;
  ++loads_;
  auto load = [](QPointer<VsCodeTree> self, QString view) -> QCoro::Task<void> {
    // The answers are gathered apart and swapped in at the end, so a failure halfway leaves
    // children_ as it was. The empty string is the key of the top level.
    QHash<QString, QList<VsCodeTreeItem>> fresh;
    try {
      QCoro::Task<QList<VsCodeTreeItem>> top = self->app_.vscode.treeChildren(view, std::nullopt);
      QList<VsCodeTreeItem> items = co_await std::move(top);
      // Checked after every wait, because the tree may have been deleted while the host was
      // answering.
      if (!self) co_return;
      fresh.insert(QString(), items);
      // Depth first, one request at a time, into every item that stands open.
      QList<VsCodeTreeItem> stack(items.rbegin(), items.rend());
      // Items go onto the stack in reverse, so the first child is taken next: with A open and
      // holding a1, and B beside it, the order is A, a1, B.
      while (!stack.isEmpty()) {
        const VsCodeTreeItem item = stack.takeLast();
        // Asked when the item's turn comes, so a toggle made during the load counts. Children of
        // closed items are not fetched here; toggle() asks for them when the item opens.
        if (!self->isOpen(item)) continue;
        QCoro::Task<QList<VsCodeTreeItem>> asking = self->app_.vscode.treeChildren(view, item.handle);
        QList<VsCodeTreeItem> kids = co_await std::move(asking);
        if (!self) co_return;
        fresh.insert(item.handle, kids);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.append(*it);
      }
      // This also drops the cached children of items that are closed now, so they are fetched
      // afresh on the next opening.
      self->children_ = std::move(fresh);
      self->loading_ = false;
      self->error_.reset();
    } catch (const std::exception& e) {
      if (!self) co_return;
      self->loading_ = false;
      self->error_ = failureText(e);
    }
    self->refresh();
  };
  asynckit::detach(load(QPointer<VsCodeTree>(this), view_), QStringLiteral("loading an extension's tree"));
}

// An item with children toggles and also reports the click; a leaf only reports it. The coroutine
// guards the AppState and not the tree, so a failure is still shown when the tree has gone in the
// meantime.
void VsCodeTree::tap(VsCodeTreeItem item) {
  if (item.collapsible != 0) toggle(item);
  auto click = [](QPointer<AppState> app, QCoro::Task<void> clicking) -> QCoro::Task<void> {
    try {
      co_await std::move(clicking);
    } catch (const std::exception& e) {
      if (app) app->toast(failureText(e));
    }
  };
  asynckit::detach(click(QPointer<AppState>(&app_), app_.vscode.treeItemClicked(view_, item)),
                   QStringLiteral("telling the host of a click"));
}

void VsCodeTree::toggle(VsCodeTreeItem item) {
  // Worked out before the sets change. A handle is in at most one of them, so isOpen() finds no
  // contradiction.
  const bool open = !isOpen(item);
  if (open) {
    expanded_.insert(item.handle);
    collapsed_.remove(item.handle);
  } else {
    expanded_.remove(item.handle);
    collapsed_.insert(item.handle);
  }
  // Shown at once from the cache: an item opened for the first time stands open and empty until
  // its children arrive.
  refresh();
  app_.vscode.treeExpanded(view_, item.handle, open);
  // Children fetched earlier are used again, so closing and reopening an item costs no request
  // until the next reload.
  if (!open || children_.contains(item.handle)) return;
  auto fetch = [](QPointer<VsCodeTree> self, QString handle, QCoro::Task<QList<VsCodeTreeItem>> asking) -> QCoro::Task<void> {
    QList<VsCodeTreeItem> kids;
    try {
      kids = co_await std::move(asking);
    } catch (const std::exception&) {
      // The item opens with no children.
    }
    if (!self) co_return;
    // Also stored after a failure, as an empty list, so the item is not asked for again until a
    // reload.
    self->children_.insert(handle, kids);
    self->refresh();
  };
  asynckit::detach(fetch(QPointer<VsCodeTree>(this), item.handle, app_.vscode.treeChildren(view_, item.handle)),
                   QStringLiteral("loading an extension's tree"));
}

// A codicon goes first, with an outlined circle for an unknown name. Then comes a file icon chosen
// by the resource's name, but only if the item has no icon path. Otherwise the result is empty and
// the row draws no icon.
std::function<void(QPainter&, const QRectF&)> VsCodeTree::icon(const VsCodeTreeItem& item) const {
  const TarnColors c = app_.colors();
  if (item.codicon) {
    const std::optional<MaterialGlyph> g = codiconIcon(*item.codicon);
    return glyphPainter(g ? *g : outlinedCircle(), 15, c.muted());
  }
  if (!item.iconPath && item.resource) {
    // Splits at both kinds of slash, so "src/main.cpp" and "src\main.cpp" both give "main.cpp". An
    // item that can hold children is drawn as a folder.
    const QString name = item.resource->split(QRegularExpression(QStringLiteral("[/\\\\]"))).last();
    const bool folder = item.collapsible != 0;
    const bool open = isOpen(item);
    return [name, folder, open](QPainter& p, const QRectF& box) { FileIcon::paint(p, box, name, folder, open); };
  }
  return nullptr;
}

// Run each time a menu is asked for, so the entries fit the present state. They carry copies and a
// guarded AppState but nothing of the tree, which may be gone when one is chosen.
std::vector<MenuEntry> VsCodeTree::menuFor(const VsCodeTreeItem& item) const {
  std::vector<MenuEntry> out;
  JsonNode context = JsonNode::object({{"view", view_}});
  context.set("viewItem", item.contextValue ? JsonNode(*item.contextValue) : JsonNode());
  QPointer<AppState> app(&app_);
  for (const VsCodeMenuEntry& e : app_.vscode.menuItems(QStringLiteral("view/item/context"), context)) {
    const QString view = view_, command = e.command.command, handle = item.handle;
    // A failing command is not caught here: it ends in the log of uncaught errors.
    out.push_back({.label = e.command.title, .action = [app, view, command, handle] {
                     if (app)
                       asynckit::detach(app->vscode.treeCommand(view, command, handle),
                                        QStringLiteral("running an extension's tree command"));
                   }});
  }
  return out;
}

// Brings the rows in line with the cache. Rows are reused by handle, so one that stays keeps its
// hover state; whatever is left in rows_ afterwards is deleted. In the loading and error states no
// row is claimed and all of them go. Handles must be unique within a tree, since `kept` holds one
// row for each.
void VsCodeTree::refresh() {
  const AppLocalizations& l = AppLocalizations::current();
  const TarnColors c = app_.colors();
  if (message_) {
    column_->removeWidget(message_);
    message_->hide();
    message_->deleteLater();
    message_ = nullptr;
  }
  QList<VsCodeRow*> order;
  QHash<QString, VsCodeRow*> kept;
  if (loading_) {
    auto* box = new QWidget(this);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 12, 12, 12);
    row->addWidget(progressRing(14, c.muted(), box), 0, Qt::AlignCenter);
    message_ = box;
  } else if (error_) {
    message_ = smallText(*error_, c.error(), this);
    message_->setObjectName(QStringLiteral("treeError"));
  } else {
    QString message;
    if (const JsonNode* state = app_.vscode.treeViews.find(view_)) message = textOf(*state, "message");
    const QList<VsCodeTreeItem> top = children_.value(QString());
    // A message set by the extension stands above the rows, while the stock text appears only when
    // the top level is empty.
    if (!message.isEmpty() || top.isEmpty()) {
      message_ = smallText(message.isEmpty() ? l.nothingHereYet() : message, c.muted(), this);
      message_->setObjectName(QStringLiteral("treeMessage"));
    }
    QPointer<VsCodeTree> self(this);
    // A std::function because it calls itself for open items. An open item whose children are
    // still on their way has no cache entry and adds no rows below it.
    std::function<void(const QString&, int)> walk = [&](const QString& parent, int depth) {
      for (const VsCodeTreeItem& item : children_.value(parent)) {
        VsCodeRow* row = rows_.take(item.handle);
        if (!row) row = new VsCodeRow(c, this);
        kept.insert(item.handle, row);
        VsCodeRow::Params params;
        params.depth = depth;
        params.label = item.label;
        params.description = item.description;
        params.tooltip = item.tooltip;
        params.leading = icon(item);
        // No value for a leaf, which the row draws without a chevron.
        params.expanded = item.collapsible == 0 ? std::nullopt : std::optional<bool>(isOpen(item));
        params.onTap = [self, item] { if (self) self->tap(item); };
        params.onMenu = [self, item](QPoint global) {
          if (!self) return;
          std::vector<MenuEntry> entries = self->menuFor(item);
          // Without entries no menu opens, rather than an empty one.
          if (entries.empty()) return;
          QWidget* window = self->window();
          showTarnContextMenu(window, window->mapFromGlobal(global), std::move(entries), self->app_.colors());
        };
        row->setParams(std::move(params));
        order.append(row);
        if (isOpen(item)) walk(item.handle, depth + 1);
      }
    };
    walk(QString(), 0);
  }
  for (VsCodeRow* gone : std::as_const(rows_)) {
    gone->hide();
    gone->deleteLater();
  }
  rows_ = kept;
  // Lay out again in order: the message first, then the rows.
  while (column_->count()) delete column_->takeAt(0);
  // Clearing the layout deleted its items but not the widgets in them, so reused rows can be added
  // again in their new order.
  if (message_) column_->addWidget(message_);
  for (VsCodeRow* row : order) {
    column_->addWidget(row);
    row->show();
  }
  order_ = order;
}

// ---- the panel ----

void VsCodeViewsPanel::retire(VsCodeTree* tree) {
  // Gone from the screen at once: it asks the host nothing more while it waits to be deleted.
  disconnect(&app_.vscode, nullptr, tree, nullptr);
  tree->hide();
  tree->deleteLater();
}

VsCodeViewsPanel::VsCodeViewsPanel(AppState& app, QWidget* parent) : QWidget(parent), app_(app), colors_(app.colors()) {
  setObjectName(QStringLiteral("vscodeViews"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  list_ = new QWidget;
  column_ = new QVBoxLayout(list_);
  column_->setContentsMargins(0, 4, 0, 12);
  column_->setSpacing(0);
  scroll_->setWidget(list_);
  list_->setAutoFillBackground(false);
  layout->addWidget(scroll_);
  connect(&app, &AppState::changed, this, &VsCodeViewsPanel::refresh);
  refresh();
}

void VsCodeViewsPanel::toggleSection(const QString& view) {
  // remove() tells whether the view was in the set, so this line flips it either way. The set is
  // part of the panel's signature, which is why refresh() notices the change.
  if (!closed_.remove(view)) closed_.insert(view);
  refresh();
}

QStringList VsCodeViewsPanel::headers() const {
  // made_ holds headers and rows mixed, in the order shown. SectionHeader has no Q_OBJECT, so
  // qobject_cast could not pick it out.
  QStringList out;
  for (QWidget* w : made_)
    if (auto* header = dynamic_cast<SectionHeader*>(w)) out << header->shown();
  return out;
}

QList<TarnIconButton*> VsCodeViewsPanel::actionsOf(const QString& view) const { return actions_.value(view); }
QStringList VsCodeViewsPanel::actionIcons(const QString& view) const { return actionIcons_.value(view); }

// Gives the rows of web views and pages only; the rows inside a tree belong to that tree.
QList<VsCodeRow*> VsCodeViewsPanel::pageRows() const {
  QList<VsCodeRow*> out;
  for (QWidget* w : made_)
    if (auto* row = dynamic_cast<VsCodeRow*>(w)) out << row;
  return out;
}

void VsCodeViewsPanel::refresh() {
  const AppLocalizations& l = AppLocalizations::current();
  const TarnColors c = app_.colors();
  VsCodeBridge& bridge = app_.vscode;
  const QList<VsCodeViewEntry> views = bridge.views();
  // Web pages tied to a view appear in that view's section, so only the ones without a view are
  // listed at the end.
  QList<VsCodeWebview> pages;
  for (const auto& [id, webview] : bridge.webviews)
    if (!webview.view) pages.append(webview);

  // The window's model notifies on far more than this panel shows (every edit): build again
  // only when the sections, their actions or the pages changed.
  QString signature = QStringLiteral("%1 %2|").arg(c.dark()).arg(c.accent());
  for (const VsCodeViewEntry& entry : views) {
    const QString id = entry.view.id;
    // Control characters separate the fields, so "ab" followed by "c" cannot read the same as "a"
    // followed by "bc". Anything new that the code below draws has to be added to the signature,
    // or a change of it would leave the old content standing.
    signature += id + u'\x1e' + entry.view.name + u'\x1e' + entry.containerTitle + u'\x1e' +
                 QString::number(closed_.contains(id)) + QString::number(bridge.webviewViews.contains(id));
    if (const JsonNode* state = bridge.treeViews.find(id)) signature += textOf(*state, "title");
    for (const VsCodeMenuEntry& e : bridge.menuItems(QStringLiteral("view/title"), JsonNode::object({{"view", id}})))
      signature += u'\x1d' + e.command.command + u'\x1d' + e.command.title + u'\x1d' + e.command.icon.value_or(QString());
    signature += u'\x1f';
  }
  for (const auto& [id, webview] : bridge.webviews)
    signature += id + u'\x1e' + webview.title + u'\x1e' + webview.url.toString() + u'\x1e' + webview.view.value_or(QString()) + u'\x1f';
  if (signature == built_) return;
  built_ = signature;

  // Deleted late, because the tap that led here may still be running in one of these headers or
  // rows. Trees are not in made_ and stay alive.
  for (QWidget* w : std::as_const(made_)) {
    column_->removeWidget(w);
    w->hide();
    w->deleteLater();
  }
  made_.clear();
  actions_.clear();
  actionIcons_.clear();
  while (column_->count()) delete column_->takeAt(0);

  // The empty state sits beside the scroll area in the panel's outer layout, and just one of the
  // two is visible.
  if (views.isEmpty() && pages.isEmpty()) {
    for (VsCodeTree* tree : std::as_const(trees_)) retire(tree);
    trees_.clear();
    scroll_->hide();
    if (!empty_ || !(colors_ == c)) {
      delete empty_;
      empty_ = new EmptyState(c,
                              {.spot = Spot::extensions,
                               .title = l.noExtensionViews(),
                               .message = l.viewsThatVsCodeExtensionsAdd(),
                               .top = true},
                              this);
      layout()->addWidget(empty_);
    }
    colors_ = c;
    empty_->show();
    return;
  }
  colors_ = c;
  if (empty_) empty_->hide();
  scroll_->show();

  QHash<QString, VsCodeTree*> keep;
  QPointer<VsCodeViewsPanel> self(this);
  QPointer<AppState> app(&app_);
  for (const VsCodeViewEntry& entry : views) {
    const VsCodeView& view = entry.view;
    const QString id = view.id;
    QString title = view.name;
    // A title the extension set while running goes before the name the view was declared with.
    if (const JsonNode* state = bridge.treeViews.find(id))
      if (const QString set = textOf(*state, "title"); !set.isEmpty()) title = set;
    const bool open = !closed_.contains(id);
    QList<TarnIconButton*> actions;
    QStringList icons;
    for (const VsCodeMenuEntry& e : bridge.menuItems(QStringLiteral("view/title"), JsonNode::object({{"view", id}}))) {
      std::optional<MaterialGlyph> g = e.command.icon ? codiconIcon(*e.command.icon) : std::nullopt;
      const QString command = e.command.command;
      icons << (g ? *g : moreDots()).name;
      // An action without a known codicon gets the three dots. The command is sent with no item
      // handle, since it belongs to the view as a whole.
      actions << new TarnIconButton({.icon = g ? *g : moreDots(),
                                     .tooltip = e.command.title,
                                     .onPressed =
                                         [app, id, command] {
                                           if (app)
                                             asynckit::detach(app->vscode.treeCommand(id, command, std::nullopt),
                                                              QStringLiteral("running an extension's view action"));
                                         },
                                     .color = c.muted(),
                                     .size = 15,
                                     .compact = true,
                                     .colors = c});
    }
    // Plain pointers to buttons that the header owns: the next build deletes them and clears the
    // map, so actionsOf() must be asked again after it.
    actions_.insert(id, actions);
    actionIcons_.insert(id, icons);
    // The container's title is left out when it equals the view's name, which would otherwise be
    // shown twice.
    auto* header = new SectionHeader(c, title, entry.containerTitle == view.name ? QString() : entry.containerTitle, open,
                                     [self, id] { if (self) self->toggleSection(id); }, actions, list_);
    made_ << header;
    column_->addWidget(header);
    // A closed section is just its header. Its tree is not taken over into `keep` and is therefore
    // retired after the loop.
    if (!open) continue;
    // A web view is not drawn in the panel: its section holds one row that opens it elsewhere.
    if (view.webview || bridge.webviewViews.contains(id)) {
      auto* row = new VsCodeRow(c, list_);
      VsCodeRow::Params params;
      params.leading = glyphPainter(glyph("web", 0xE051), 15, c.muted());
      std::optional<VsCodeWebview> shown;
      for (const auto& [wid, webview] : bridge.webviews)
        if (webview.view == id) {
          shown = webview;
          break;
        }
      // Once the view has a page, a tap opens its address again; before that, a tap asks the
      // bridge to open the view.
      if (shown) {
        params.label = shown->title.isEmpty() ? view.name : shown->title;
        params.description = l.inYourBrowser();
        const QString url = shown->url.toString(QUrl::FullyEncoded);
        params.onTap = [url] { AppState::openExternal(url); };
      } else {
        params.label = l.openView(view.name);
        const QString name = view.name;
        params.onTap = [app, id, name] {
          if (!app) return;
          auto opening = [](QPointer<AppState> app, QString name, QCoro::Task<bool> asking) -> QCoro::Task<void> {
            // Stays false both on a refusal and on an exception, so either ends in the same
            // notice.
            bool opened = false;
            try {
              opened = co_await std::move(asking);
            } catch (const std::exception&) {
            }
            if (!opened && app) app->toast(AppLocalizations::current().couldntOpenView(name));
          };
          asynckit::detach(opening(app, name, app->vscode.openWebviewView(id)), QStringLiteral("opening an extension's view"));
        };
      }
      row->setParams(std::move(params));
      made_ << row;
      column_->addWidget(row);
      continue;
    }
    // Taken out of trees_ and reused, so items the user opened stay open when the panel is
    // rebuilt.
    VsCodeTree* tree = trees_.take(id);
    if (!tree) tree = new VsCodeTree(app_, id, list_);
    keep.insert(id, tree);
    column_->addWidget(tree);
  }
  // Trees of closed or hidden sections go, and with them which items were open.
  for (VsCodeTree* gone : std::as_const(trees_)) retire(gone);
  trees_ = keep;

  if (!pages.isEmpty()) {
    // No callback, so this section cannot be folded, though it is drawn with the open chevron.
    auto* header = new SectionHeader(c, l.openWebviews(), QString(), true, nullptr, {}, list_);
    made_ << header;
    column_->addWidget(header);
    for (const VsCodeWebview& page : pages) {
      auto* row = new VsCodeRow(c, list_);
      const QString pageId = page.id;
      const QString url = page.url.toString(QUrl::FullyEncoded);
      // Passed as the trailing widget, so the row owns and places it and shows it on hover.
      auto* close = new TarnIconButton({.icon = glyph("close", 0xE5CD),
                                        .tooltip = l.close(),
                                        .onPressed = [app, pageId] { if (app) app->vscode.closeWebview(pageId); },
                                        .color = c.muted(),
                                        .size = 14,
                                        .compact = true,
                                        .colors = c});
      row->setParams({.label = page.title,
                      .leading = glyphPainter(glyph("open_in_new", 0xE89E), 15, c.muted()),
                      .onTap = [url] { AppState::openExternal(url); },
                      .trailing = close});
      made_ << row;
      column_->addWidget(row);
    }
  }
  // Last, so sections gather at the top. Clearing the layout at the next build removes this
  // stretch too, so they do not pile up.
  column_->addStretch(1);
}
