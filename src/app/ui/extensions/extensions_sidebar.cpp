/*
 * Shows installed, registry and Open VSX extensions in the side bar, with a search field that also
 * takes a link to install from. A change of the app state or of the text rebuilds one flat vector
 * of rows, which the list widget lays out, paints and hit-tests itself, with no child widget per
 * row. Presses travel back from the list to the side bar, which opens a page, starts an install or
 * makes a menu. Local matches filter at once, while Open VSX is asked after a pause in typing. An
 * action can replace the rows, so handlers work on copies.
 */
#include "ui/extensions/extensions_sidebar.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "asynckit/async.h"
#include "extensions/registry.h"
#include "l10n/gen/app_localizations.h"
#include "state/settings.h"
#include "ui/docks/command_palette.h"
#include "ui/docks/sidebar.h"
#include "ui/extensions/extension_badge.h"
#include "ui/extensions/install_flow.h"
#include "ui/kit/buttons.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/kit_paint.h"
#include "ui/pages/setup_dialog.h"
#include "workbench/app_state.h"
#include "workbench/editor_tab.h"

namespace {

MaterialGlyph glyph(const char* name, char32_t codePoint) { return MaterialGlyph{QString::fromLatin1(name), codePoint}; }
MaterialGlyph downloadGlyph() { return glyph("download", 0xF090); }

constexpr int kBadge = 36;
constexpr int kPad = 12;

// Looks at the scheme and nothing more; what follows it is not checked here.
bool isLink(const QString& text) {
  return text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://"));
}

// The field is frameless, as the palette's: without a box of its own it would lie bare on the
// side bar, its hint the only trace of it.
class FieldBox : public QWidget {
 public:
  FieldBox(const TarnColors& colors, QWidget* parent) : QWidget(parent), colors_(colors) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(colors_.line()), 1));
    p.setBrush(QColor::fromRgba(colors_.editor()));
    const double radius = colors_.controlRadius(8);
    // The half pixel puts the middle of the 1 px stroke on pixel centres, so it stays sharp and is
    // not cut at the widget's edge.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  }

 private:
  TarnColors colors_;
};

}  // namespace

QUrl openVsxPage(const RegistryEntry& e) {
  // The name is what follows the first dot of the id, further dots included: `pub.my.tool` gives
  // `my.tool`.
  return QUrl(openVsxBase() + QStringLiteral("/extension/") + e.publisher + u'/' + e.id.section(u'.', 1));
}

// ---- the view ----

ExtensionsSidebar::ExtensionsSidebar(AppState& app, ExtensionsSidebarHooks hooks, QWidget* parent)
    : QWidget(parent), app_(app), hooks_(std::move(hooks)) {
  const AppLocalizations& l = AppLocalizations::current();
  const TarnColors c = app.colors();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* add = new TarnIconButton({.icon = kit_glyph::add(),
                                  .tooltip = l.installFromALinkFileOr(),
                                  .onPressed = [this] { install(std::nullopt); },
                                  .color = c.subtext(),
                                  .size = 18,
                                  .colors = c});
  auto* refresh = new TarnIconButton({.icon = glyph("refresh", 0xE5D5),
                                      .tooltip = l.refreshRegistry(),
                                      .onPressed =
                                          [this] {
                                            asynckit::detach(app_.extensions.fetchRegistry(app_.settings.registryUrl()),
                                                             QStringLiteral("fetching the extension registry"));
                                          },
                                      .color = c.subtext(),
                                      .size = 18,
                                      .colors = c});
  actions_ = {add, refresh};
  column->addWidget(new SidebarHeader(l.extensions(), c, actions_, this));

  auto* fieldRow = new QVBoxLayout;
  fieldRow->setContentsMargins(10, 4, 10, 6);
  fieldRow->setSpacing(6);
  auto* box = new FieldBox(c, this);
  auto* line = new QHBoxLayout(box);
  line->setContentsMargins(8, 4, 8, 4);
  field_ = new QLineEdit(box);
  field_->setPlaceholderText(l.searchTheRegistryOrPasteA());
  field_->setFont(kitdraw::uiFont(14));
  stylePaletteField(field_, c);
  line->addWidget(field_);
  fieldRow->addWidget(box);
  // Its visibility is set in rebuild(): it shows while the field holds a link.
  linkButton_ = new TarnButton({.colors = c,
                                .label = l.installFromThisLink(),
                                .onPressed = [this] { install(field_->text().trimmed()); },
                                .icon = downloadGlyph(),
                                .primary = true},
                               this);
  fieldRow->addWidget(linkButton_);
  column->addLayout(fieldRow);

  auto* body = new QWidget(this);
  auto* stack = new QStackedLayout(body);
  list_ = new ExtensionList(this, body);
  stack->addWidget(list_);
  column->addWidget(body, 1);

  const TimerFactory& timers = hooks_.timers ? hooks_.timers : app.timerFactory();
  // Reads `pending_` when it fires, not when it is started, so the text typed last is the one
  // searched. It holds a bare `this`, which is why the destructor cancels it.
  debounce_ = timers([this] { asynckit::detach(app_.extensions.searchOpenVsx(pending_), QStringLiteral("searching Open VSX")); });

  ExtensionHost& host = app.extensions;
  // Fetches when nothing is loaded and no error is noted, so a failed fetch is not repeated just
  // because the side bar is opened again. The refresh button fetches regardless.
  if (host.registry().isEmpty() && !host.registryError())
    asynckit::detach(host.fetchRegistry(app.settings.registryUrl()), QStringLiteral("fetching the extension registry"));
  // Connected after the timer is made, because onQuery cancels the timer without a null check.
  connect(field_, &QLineEdit::textChanged, this, &ExtensionsSidebar::onQuery);
  connect(field_, &QLineEdit::returnPressed, this, [this] {
    const QString text = field_->text();
    if (text.startsWith(QLatin1String("http"))) install(text.trimmed());
  });
  connect(&app, &AppState::changed, this, &ExtensionsSidebar::rebuild);
  rebuild();
}

ExtensionsSidebar::~ExtensionsSidebar() {
  // A timer still waiting would call into the destroyed side bar.
  if (debounce_) debounce_->cancel();
}

const std::vector<ExtensionListRow>& ExtensionsSidebar::rows() const { return list_->rows(); }

void ExtensionsSidebar::install(std::optional<QString> link) {
  asynckit::detach(installExtensionFlow(this, app_, std::move(link), hooks_.picker),
                   QStringLiteral("installing an extension"));
}

void ExtensionsSidebar::onQuery() {
  // First, so the installed and registry rows filter on this keystroke while the remote search
  // waits.
  rebuild();
  const QString q = field_->text().trimmed();
  ExtensionHost& host = app_.extensions;
  if (q == host.openVsxQuery()) return;
  debounce_->cancel();
  // One character or a link is not searched and falls through to the clearing below. With two or
  // more the timer, cancelled above, starts over, so a fast typist sends one search after the last
  // key and not one per letter.
  if (q.size() >= 2 && !isLink(q)) {
    pending_ = q;
    debounce_->start(kDebounceMs);
    return;
  }
  // Without this test each short or cleared text would start another empty search.
  if (!host.openVsxQuery().isEmpty())
    asynckit::detach(host.searchOpenVsx(QString()), QStringLiteral("clearing the Open VSX search"));
}

// Derives the whole view from the host's lists and the field's text, keeping nothing from the rows
// before. That makes it fit to call on each change, at any point after the constructor has made
// the widgets.
void ExtensionsSidebar::rebuild() {
  const AppLocalizations& l = AppLocalizations::current();
  const TarnColors c = app_.colors();
  ExtensionHost& host = app_.extensions;
  const QString shown = field_->text().trimmed();
  // Matching uses the lower-case text; `shown` keeps the letters as typed for the message that
  // nothing matches.
  const QString query = shown.toLower();
  const bool link = isLink(query);
  linkButton_->setVisible(link);

  const QList<PackagePtr> all = host.all();
  QSet<QString> installedIds;
  for (const PackagePtr& p : all) installedIds.insert(p->id());
  QHash<QString, RegistryEntry> updates;
  for (const RegistryEntry& e : host.updates()) updates.insert(e.id, e);
  QSet<QString> registryIds;
  for (const RegistryEntry& e : host.registry()) registryIds.insert(e.id);
  // An extension stands in one section: installed comes before the registry, and the registry
  // before Open VSX. An id found in an earlier one is dropped here.
  QList<RegistryEntry> openVsx;
  for (const RegistryEntry& e : host.openVsxResults())
    if (!installedIds.contains(e.id) && !registryIds.contains(e.id)) openVsx.append(e);
  // An empty query matches everything; otherwise the text must occur in the name or the
  // description. Open VSX rows do not pass through here, as they already answer a search.
  auto hit = [&](const QString& name, const QString& description) {
    return query.isEmpty() || name.toLower().contains(query) || description.toLower().contains(query);
  };
  QString selectedId;
  // The cast gives null for another kind of tab and for no tab, and the empty id then selects no
  // row.
  if (const auto* tab = dynamic_cast<const ExtensionTab*>(app_.activeTab())) selectedId = tab->extensionId;

  std::vector<ExtensionListRow> rows;
  auto label = [&](const QString& text, ExtensionListRow::Kind kind = ExtensionListRow::Kind::label) {
    ExtensionListRow r;
    r.kind = kind;
    r.text = text;
    rows.push_back(std::move(r));
  };
  // Counts installed and registry rows; Open VSX results are tested on their own where the empty
  // state is decided.
  bool anyHit = false;
  // The number is of all installed extensions, not of the matches: with 12 installed and 3 hits
  // the heading still says 12.
  label(l.installed2(int(all.size())));
  for (const PackagePtr& p : all) {
    const ExtensionManifest& m = p->manifest;
    if (!hit(m.name, m.description)) continue;
    anyHit = true;
    ExtensionListRow r;
    r.kind = ExtensionListRow::Kind::installed;
    r.id = m.id;
    r.name = m.name;
    r.description = m.description;
    r.color = extColor(m.color, m.id);
    r.icon = m.icon;
    r.files = p->files;
    r.package = p;
    r.subtitle = m.publisher + QStringLiteral(" · ") + m.version;
    // An update takes the place of the status word, even on a disabled extension, and the subtitle
    // shows both versions, as in "1.2.0 → 1.3.0".
    if (updates.contains(m.id)) {
      r.update = updates.value(m.id);
      r.subtitle += QStringLiteral(" → ") + r.update->version;
      r.trailing = ExtensionListRow::Trailing::update;
    } else {
      r.trailing = ExtensionListRow::Trailing::status;
      if (!host.isEnabled(m.id)) {
        r.status = l.disabled();
        r.statusColor = c.error();
      } else {
        r.status = p->builtIn ? l.builtIn() : l.installed3();
        r.statusColor = c.subtext();
      }
    }
    r.selected = m.id == selectedId;
    rows.push_back(std::move(r));
  }
  // Makes a row for an entry that is not installed. Open VSX entries pass no colour of their own,
  // so theirs comes from the id.
  auto listed = [&](const RegistryEntry& e, ExtensionListRow::Kind kind) {
    ExtensionListRow r;
    r.kind = kind;
    r.id = e.id;
    r.name = e.name;
    r.description = e.description;
    r.color = extColor(kind == ExtensionListRow::Kind::registry ? e.color : std::nullopt, e.id);
    r.icon = e.icon;
    r.entry = e;
    r.subtitle = e.publisher + QStringLiteral(" · ") + e.version;
    r.trailing = ExtensionListRow::Trailing::install;
    r.selected = e.id == selectedId;
    rows.push_back(std::move(r));
  };
  label(l.fromTheRegistry());
  // The error is a line above the entries and does not replace them, so a list loaded earlier
  // stays usable.
  if (host.registryError()) label(*host.registryError(), ExtensionListRow::Kind::error);
  for (const RegistryEntry& e : host.registry()) {
    if (installedIds.contains(e.id) || !hit(e.name, e.description)) continue;
    anyHit = true;
    listed(e, ExtensionListRow::Kind::registry);
  }
  // The section needs a text search and something to report: results, a search under way or an
  // error. Without these its heading would stand alone.
  if (!query.isEmpty() && !link && (!openVsx.isEmpty() || host.searching() || host.openVsxError())) {
    label(l.fromOpenVsx());
    // Results already there stay in view during a new search; the line appears when there are none
    // to show.
    if (host.searching() && openVsx.isEmpty()) label(l.searching(), ExtensionListRow::Kind::searching);
    if (host.openVsxError()) label(*host.openVsxError(), ExtensionListRow::Kind::error);
    for (const RegistryEntry& e : openVsx) listed(e, ExtensionListRow::Kind::openVsx);
  }
  list_->setRows(std::move(rows));

  // A search still running may yet bring rows, so it does not count as empty; nor does a link, for
  // which the install button is shown.
  const bool empty = !query.isEmpty() && !link && !host.searching() && openVsx.isEmpty() && !anyHit;
  // The cast relies on the constructor having given the list's parent a stacked layout; another
  // layout there must change this line too.
  auto* stack = static_cast<QStackedLayout*>(list_->parentWidget()->layout());
  // Made anew each time, because its title contains the typed text and its message depends on the
  // registry error. The clear button inside it leads back here through the field's signal, so
  // deletion waits until that button's handler has returned.
  if (empty_) {
    stack->removeWidget(empty_);
    empty_->deleteLater();
    empty_ = nullptr;
  }
  if (empty) {
    auto* clear = new TarnButton({.colors = c, .label = l.clearSearch(), .onPressed = [this] { field_->clear(); }});
    auto* fromLink = new TarnButton(
        {.colors = c, .label = l.installFromALink2(), .onPressed = [this] { install(std::nullopt); }});
    empty_ = new EmptyState(c,
                            {.spot = Spot::extensions,
                             .title = l.noExtensionsMatch(shown),
                             .message = host.registryError() ? l.theRegistryCouldntBeReachedSo()
                                                             : l.checkTheSpellingOrInstallOne(),
                             .actions = {clear, fromLink},
                             .top = true},
                            list_->parentWidget());
    stack->addWidget(empty_);
    stack->setCurrentWidget(empty_);
  } else {
    stack->setCurrentWidget(list_);
  }
}

void ExtensionsSidebar::open(const ExtensionListRow& row) {
  // Headings, errors and the searching line have no page. The tab gets the id alone, so what it
  // shows does not depend on which section was pressed.
  if (row.isExtension()) app_.openPage(std::make_unique<ExtensionTab>(row.id));
}

void ExtensionsSidebar::pressTrailing(const ExtensionListRow& row) {
  // An update installs from its own download address, not from the installed package, and goes
  // through the same flow as a first install.
  if (row.trailing == ExtensionListRow::Trailing::update && row.update) install(row.update->download);
  if (row.trailing == ExtensionListRow::Trailing::install && row.entry) install(row.entry->download);
}

// The actions run after this returns, when the row may be gone and the side bar too. They
// therefore carry copies of the row, address or package, and a guarded pointer to the side bar.
std::vector<MenuEntry> ExtensionsSidebar::menuFor(const ExtensionListRow& row) {
  const AppLocalizations& l = AppLocalizations::current();
  std::vector<MenuEntry> out;
  QPointer<ExtensionsSidebar> self(this);
  const QString id = row.id;
  auto copy = [](QString text) { return [text] { QApplication::clipboard()->setText(text); }; };
  if (row.kind == ExtensionListRow::Kind::installed) {
    const PackagePtr package = row.package;
    out.push_back({.label = l.showDetails(), .action = [self, row] { if (self) self->open(row); }, .icon = kit_glyph::info()});
    if (row.update) {
      const QString download = row.update->download;
      out.push_back({.label = l.updateTo2(row.update->version),
                     .action = [self, download] { if (self) self->install(download); },
                     .icon = glyph("upgrade", 0xF0FB)});
    }
    out.push_back(MenuEntry::divider());
    // Read once for both the label and the action, so the entry does what it says even if the
    // state changes while the menu is open.
    const bool enabled = app_.extensions.isEnabled(id);
    // Enabling needs the app state alone, so this action guards that and still works when the side
    // bar has been closed in the meantime.
    QPointer<AppState> app(&app_);
    out.push_back({.label = enabled ? l.disable() : l.enable(),
                   .action =
                       [app, id, enabled] {
                         if (app)
                           asynckit::detach(app->extensions.setEnabled(id, !enabled), QStringLiteral("enabling an extension"));
                       },
                   .icon = glyph("power_settings_new", 0xE8AC)});
    if (!package->builtIn)
      out.push_back({.label = l.uninstall(),
                     .action =
                         [self, package] {
                           if (self)
                             asynckit::detach(uninstallExtensionFlow(self, self->app_, package),
                                              QStringLiteral("uninstalling an extension"));
                         },
                     .icon = kit_glyph::trash(),
                     .danger = true});
    if (package->manifest.setup)
      out.push_back({.label = l.runInstallScript(),
                     .action =
                         [self, package] {
                           if (self)
                             asynckit::detach(offerSetup(self, self->app_, package, SetupAction::install),
                                              QStringLiteral("running an install script"));
                         },
                     .icon = glyph("terminal", 0xEB8E)});
    out.push_back(MenuEntry::divider());
    out.push_back({.label = l.copyExtensionId(), .action = copy(id), .icon = kit_glyph::copy()});
    if (const std::optional<QString> home = package->manifest.homepage)
      out.push_back({.label = l.openHomepage(),
                     .action = [url = QUrl(*home)] { QDesktopServices::openUrl(url); },
                     .icon = glyph("public", 0xE80B)});
    return out;
  }
  // A row that is neither installed nor listed gets an empty menu.
  if (!row.entry) return out;
  const RegistryEntry entry = *row.entry;
  out.push_back({.label = l.showDetails(), .action = [self, row] { if (self) self->open(row); }});
  out.push_back({.label = l.install(), .action = [self, entry] { if (self) self->install(entry.download); }});
  out.push_back(MenuEntry::divider());
  out.push_back({.label = l.copyExtensionId(), .action = copy(id)});
  // A registry entry offers its download address to copy; an Open VSX entry leads to its page in
  // the browser instead.
  if (row.kind == ExtensionListRow::Kind::registry)
    out.push_back({.label = l.copyLink(), .action = copy(entry.download), .icon = glyph("link", 0xE157)});
  else
    out.push_back({.label = l.openOnOpenVsx(),
                   .action = [url = openVsxPage(entry)] { QDesktopServices::openUrl(url); },
                   .icon = glyph("public", 0xE80B)});
  return out;
}

// ---- the list ----

ExtensionList::ExtensionList(ExtensionsSidebar* owner, QWidget* parent) : QAbstractScrollArea(parent), owner_(owner) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Without tracking, move events arrive only while a button is held, and the hover tint needs
  // them all the time.
  viewport()->setMouseTracking(true);
  viewport()->setAutoFillBackground(false);
  // Icons of listed rows arrive later: the rows in view redraw.
  connect(&BadgeIcons::instance(), &BadgeIcons::arrived, viewport(), qOverload<>(&QWidget::update));
}

// Layout and painting both take their heights from here; a new kind of row must be given its
// height in this place.
int ExtensionList::heightOf(const ExtensionListRow& row) const {
  if (row.isExtension()) return kRowHeight;
  return row.kind == ExtensionListRow::Kind::label ? kLabelHeight : kLineHeight;
}

void ExtensionList::setRows(std::vector<ExtensionListRow> rows) {
  rows_ = std::move(rows);
  // The hover is an index, not a row: it stays where the pointer is when the rows change, and is
  // dropped when the list has become too short for it.
  if (hover_ >= int(rows_.size())) hover_ = -1;
  layoutRows();
  viewport()->update();
}

// Stores the top of each row as a running sum. Heights of 28, 54 and 54, for example, give tops 0,
// 28 and 82 and a total of 136. The tops must stay ascending, as rowAt searches them by halves.
void ExtensionList::layoutRows() {
  tops_.resize(rows_.size());
  int y = 0;
  for (size_t i = 0; i < rows_.size(); ++i) {
    tops_[i] = y;
    y += heightOf(rows_[i]);
  }
  total_ = y;
  // Zero when everything fits; rows of 900 px in a view of 600 scroll by up to 300. Setting the
  // range also pulls the position back when the list has become shorter.
  verticalScrollBar()->setRange(0, std::max(0, total_ - viewport()->height()));
  verticalScrollBar()->setPageStep(viewport()->height());
  verticalScrollBar()->setSingleStep(kRowHeight / 2);
}

// In viewport coordinates, so it moves with the scroll bar. An index out of range gives an empty
// rectangle, which trailingRect passes on.
QRect ExtensionList::rowRect(int index) const {
  if (index < 0 || index >= int(rows_.size())) return {};
  return QRect(0, tops_[size_t(index)] - verticalScrollBar()->value(), viewport()->width(), heightOf(rows_[size_t(index)]));
}

// Painting and clicking share this rectangle, so the button drawn is the area that answers.
QRect ExtensionList::trailingRect(int index) const {
  const QRect row = rowRect(index);
  if (row.isEmpty()) return {};
  const ExtensionListRow& r = rows_[size_t(index)];
  if (r.trailing == ExtensionListRow::Trailing::update) {
    // As wide as the translated word plus 10 px on each side. The font has to match the one
    // paintEvent writes the word with, or the text would not fit its button.
    const int w = QFontMetrics(kitdraw::uiFont(12, QFont::Bold)).horizontalAdvance(AppLocalizations::current().update()) + 20;
    return QRect(row.right() - kPad - w, row.center().y() - 13, w, 26);
  }
  // The area is 28 px though the glyph is drawn at 20, which makes it easier to hit.
  if (r.trailing == ExtensionListRow::Trailing::install) return QRect(row.right() - kPad - 28, row.center().y() - 14, 28, 28);
  // A status word is no button: an empty rectangle contains no point, so a click on it opens the
  // page like the rest of the row.
  return {};
}

int ExtensionList::rowAt(QPoint pos) const {
  const int y = pos.y() + verticalScrollBar()->value();
  // Finds the first top beyond `y`; the row before it holds the point. With tops 0, 28 and 82,
  // both 28 and 30 give row 1. Below the last row the search would still name that row, hence the
  // test against `total_`.
  const auto it = std::upper_bound(tops_.begin(), tops_.end(), y);
  const int index = int(it - tops_.begin()) - 1;
  if (index < 0 || index >= int(rows_.size()) || y >= total_) return -1;
  return index;
}

void ExtensionList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // The height of the view sets the scroll range and the page step.
  layoutRows();
}

// Rows are painted from the scroll bar's value and there are no child widgets to move, so a
// repaint is all that scrolling takes.
void ExtensionList::scrollContentsBy(int, int) { viewport()->update(); }

void ExtensionList::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  const TarnColors c = TarnColors::of(this);
  const int width = viewport()->width();
  const QFont labelFont = kitdraw::uiFont(12, QFont::Bold);
  const QFont nameFont = kitdraw::uiFont(14, QFont::Bold);
  const QFont descriptionFont = kitdraw::uiFont(12);
  const QFont subtitleFont = kitdraw::uiFont(11);
  // rowAt gives -1 for an empty list; starting from 0 then ends the loop at once.
  const int first = std::max(0, rowAt(QPoint(0, 0)));
  for (int i = first; i < int(rows_.size()); ++i) {
    const QRect box = rowRect(i);
    // The tops ascend, so once a row starts below the view the rest do too.
    if (box.top() > viewport()->height()) break;
    const ExtensionListRow& r = rows_[size_t(i)];
    if (!r.isExtension()) {
      const bool isLabel = r.kind == ExtensionListRow::Kind::label;
      p.setFont(isLabel ? labelFont : descriptionFont);
      p.setPen(QColor::fromRgba(r.kind == ExtensionListRow::Kind::error ? c.error() : c.subtext()));
      const QRect text = box.adjusted(kPad + 2, isLabel ? 8 : 0, -kPad, 0);
      p.drawText(text, Qt::AlignLeft | (isLabel ? Qt::AlignTop : Qt::AlignVCenter),
                 QFontMetrics(p.font()).elidedText(r.text, Qt::ElideRight, text.width()));
      continue;
    }
    // Selection goes before hover, so the row of the open page keeps its stronger tint under the
    // pointer.
    if (r.selected)
      p.fillRect(box, QColor::fromRgba(withAlpha(c.accent(), 0.14)));
    else if (i == hover_)
      p.fillRect(box, QColor::fromRgba(withAlpha(c.text(), 0.05)));
    const QRectF badge(kPad, box.top() + (kRowHeight - kBadge) / 2.0, kBadge, kBadge);
    // The picture is asked for in device pixels to stay sharp: 36 px at ratio 1.5 is 54.
    paintBadge(p, badge, r.name, r.color, badgePicture(r.icon, r.files, qRound(kBadge * devicePixelRatioF())));
    const QRect trailing = trailingRect(i);
    // The right edge left for the texts; whichever trailing part is drawn moves it further in.
    int right = width - kPad;
    if (r.trailing == ExtensionListRow::Trailing::update) {
      // Keeps the antialiasing, brush and font of the button away from what is painted after it.
      p.save();
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor::fromRgba(c.accent()));
      p.drawRoundedRect(trailing, 6, 6);
      p.setFont(labelFont);
      p.setPen(QColor::fromRgba(c.onAccent()));
      p.drawText(trailing, Qt::AlignCenter, AppLocalizations::current().update());
      p.restore();
      right = trailing.left() - 8;
    } else if (r.trailing == ExtensionListRow::Trailing::install) {
      kitdraw::icon(p, trailing, downloadGlyph(), 20, c.accent());
      right = trailing.left() - 6;
    } else if (r.trailing == ExtensionListRow::Trailing::status) {
      p.setFont(subtitleFont);
      // trailingRect has no place for a status word, so it is measured here to keep the texts
      // clear of it.
      const int w = QFontMetrics(subtitleFont).horizontalAdvance(r.status);
      p.setPen(QColor::fromRgba(r.statusColor));
      p.drawText(QRect(width - kPad - w, box.top(), w, box.height()), Qt::AlignVCenter | Qt::AlignRight, r.status);
      right = width - kPad - w - 8;
    }
    const int left = kPad + kBadge + 10;
    // In a very narrow side bar the trailing part can reach past the left edge; a negative width
    // must not go to the eliding.
    const int textWidth = std::max(0, right - left);
    p.setFont(nameFont);
    p.setPen(QColor::fromRgba(c.text()));
    // The three lines start 7, 24 and 38 px below the row's top and the last one ends at 52, so
    // the row height has to allow for that.
    p.drawText(QRect(left, box.top() + 7, textWidth, 18), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(nameFont).elidedText(r.name, Qt::ElideRight, textWidth));
    p.setFont(descriptionFont);
    p.drawText(QRect(left, box.top() + 24, textWidth, 15), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(descriptionFont).elidedText(r.description, Qt::ElideRight, textWidth));
    p.setFont(subtitleFont);
    p.setPen(QColor::fromRgba(c.subtext()));
    p.drawText(QRect(left, box.top() + 38, textWidth, 14), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(subtitleFont).elidedText(r.subtitle, Qt::ElideRight, textWidth));
  }
}

void ExtensionList::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  const int index = rowAt(pos);
  if (index < 0 || !rows_[size_t(index)].isExtension()) return;
  const ExtensionListRow row = rows_[size_t(index)];  // the press may rebuild the list
  // The right button opens the menu on the press. The left one is merely noted here, as its
  // release decides between a click and a long press.
  if (event->button() == Qt::RightButton) {
    QWidget* window = this->window();
    // The menu is placed in the window's coordinates, not the viewport's, so the position goes
    // through global ones.
    showTarnContextMenu(window, window->mapFromGlobal(event->globalPosition().toPoint()), owner_->menuFor(row),
                        TarnColors::of(this));
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  pressedRow_ = index;
  pressedAt_ = event->timestamp();
}

void ExtensionList::mouseReleaseEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  const int index = rowAt(pos);
  // Cleared on whatever release comes, so an old press cannot pair with a later one. Letting go
  // over another row or outside the rows does nothing.
  const int pressed = std::exchange(pressedRow_, -1);
  if (event->button() != Qt::LeftButton || index < 0 || index != pressed) return;
  const ExtensionListRow row = rows_[size_t(index)];  // the action may rebuild the list
  // The time is measured at the release, so a long press opens its menu when let go, and does so
  // over the trailing button as well.
  if (event->timestamp() - pressedAt_ >= quint64(kLongPressMs)) {
    QWidget* window = this->window();
    showTarnContextMenu(window, window->mapFromGlobal(event->globalPosition().toPoint()), owner_->menuFor(row),
                        TarnColors::of(this));
  } else if (trailingRect(index).contains(pos)) {
    owner_->pressTrailing(row);
  } else {
    owner_->open(row);
  }
}

void ExtensionList::mouseMoveEvent(QMouseEvent* event) {
  const int index = rowAt(event->position().toPoint());
  // Moving within one row repaints nothing; moving onto empty space gives -1 and removes the tint.
  if (index != hover_) {
    hover_ = index;
    viewport()->update();
  }
}

void ExtensionList::leaveEvent(QEvent* event) {
  QAbstractScrollArea::leaveEvent(event);
  // No move event follows once the pointer has left, so the last row would stay tinted.
  hover_ = -1;
  viewport()->update();
}
