/*
 * Builds the page for one extension id and swaps its content when the state behind it changes. A
 * change signal or a resize calls refresh, which compares a text signature of that state with the
 * one last built and returns when they match. Otherwise the old content goes and the installed
 * view, the registry page or a line of text takes its place. The installed view is put together
 * from free helper functions that read the manifest, plus a card for the setup scripts. Button
 * handlers run long after the build, so they hold guarded pointers and copies, not references into
 * it.
 */
#include "ui/extensions/extension_page.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "asynckit/async.h"
#include "core/json_writer.h"
#include "extensions/setup.h"
#include "grammar/highlight.h"
#include "l10n/gen/app_localizations.h"
#include "ui/extensions/extension_badge.h"
#include "ui/extensions/extension_page_parts.h"
#include "ui/extensions/install_flow.h"
#include "ui/extensions/registry_page.h"
#include "ui/kit/buttons.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/panels.h"
#include "ui/pages/setup_dialog.h"
#include "workbench/app_state.h"

namespace {

MaterialGlyph glyph(const char* name, char32_t codePoint) { return MaterialGlyph{QString::fromLatin1(name), codePoint}; }

constexpr int kSectionWidth = 380;
constexpr int kManifestWidth = 440;

// HexArgb writes #AARRGGBB, the order in which Qt's style sheets and rich text read eight digits,
// so a translucent line colour keeps its alpha.
QString css(const QColor& c) { return c.name(QColor::HexArgb); }

// The scroll area owns `content` from here on and, being resizable, gives it the viewport's width,
// which is what makes the wrapping labels wrap.
QScrollArea* scrolling(QWidget* content, QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  scroll->setWidget(content);
  content->setAutoFillBackground(false);  // setWidget turns it on: the page stands on the window
  return scroll;
}

// The pixmap is allocated in device pixels and then told its ratio, so drawing stays in logical
// units: side 18 at ratio 1.5 makes 27 by 27 pixels, still painted as an 18 by 18 box.
QPixmap glyphPixmap(const MaterialGlyph& g, int side, QRgb color, double dpr) {
  QPixmap pixmap(qRound(side * dpr), qRound(side * dpr));
  pixmap.setDevicePixelRatio(dpr);
  // A new pixmap holds undefined pixels; without the fill they would show around the glyph.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  kitdraw::icon(p, QRectF(0, 0, side, side), g, side, color);
  return pixmap;
}

QLabel* glyphLabel(const MaterialGlyph& g, int side, QRgb color, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFixedSize(side, side);
  label->setPixmap(glyphPixmap(g, side, color, parent ? parent->devicePixelRatioF() : 1.0));
  return label;
}

// The highlighted spans as rich text, each run with its own colour and weight.
void spanHtml(const StyledSpan& span, const QTextCharFormat* inherited, QString& out) {
  // A span's own style replaces the inherited one whole, nothing is merged; a span without a style
  // hands its children the format it was given.
  const QTextCharFormat* format = span.style ? span.style.get() : inherited;
  if (!span.text.isEmpty()) {
    QString style;
    if (format) {
      if (format->hasProperty(QTextFormat::ForegroundBrush))
        style += QStringLiteral("color:%1;").arg(css(format->foreground().color()));
      if (format->fontWeight() >= QFont::DemiBold) style += QStringLiteral("font-weight:600;");
      if (format->fontItalic()) style += QStringLiteral("font-style:italic;");
    }
    // Escaped before it goes into markup, so a `<` or `&` inside the manifest shows as a character
    // and cannot open a tag.
    const QString text = span.text.toHtmlEscaped();
    out += style.isEmpty() ? text : QStringLiteral("<span style=\"%1\">%2</span>").arg(style, text);
  }
  // A span's own text comes before its children's, so walking depth first writes the runs in
  // reading order.
  for (const StyledSpan& child : span.children) spanHtml(child, format, out);
}

// A section of the contributions: its title and one bordered line per row.
QWidget* section(const QString& title, const QList<std::pair<QString, QString>>& rows, const TarnColors& c) {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("section"));
  box->setFixedWidth(kSectionWidth);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  column->addWidget(pageLabel(title, pageFont(13, 700), c.muted(), false, true, box));
  // An empty section keeps its title and says so in one line, instead of leaving a bare heading.
  if (rows.isEmpty()) {
    QLabel* none = pageLabel(AppLocalizations::current().iconThemeNone(), pageFont(13), c.muted(), false, true, box);
    none->setObjectName(QStringLiteral("none"));
    column->addWidget(none);
  }
  for (const auto& [left, right] : rows) {
    auto* line = new QFrame(box);
    // The name confines the border rule to this frame. QLabel is a QFrame too, so a rule for plain
    // QFrame would also draw a line above both cells.
    line->setObjectName(QStringLiteral("sectionRow"));
    line->setStyleSheet(QStringLiteral("QFrame#sectionRow { border-top: 1px solid %1; }").arg(css(QColor::fromRgba(c.line()))));
    auto* cells = new QHBoxLayout(line);
    cells->setContentsMargins(0, 6, 0, 2);
    cells->setSpacing(8);
    QLabel* l = pageLabel(left, pageFont(13), c.text(), false, false, line);
    // A fixed left cell lines up the right ones from row to row; they get 380 - 150 - 8 = 222 px
    // and wrap within it.
    l->setFixedWidth(150);
    l->setObjectName(QStringLiteral("left"));
    cells->addWidget(l, 0, Qt::AlignTop);
    QLabel* r = pageLabel(right, kitdraw::codeFont(12), c.text(), true, false, line);
    r->setObjectName(QStringLiteral("right"));
    cells->addWidget(r, 1);
    column->addWidget(line);
  }
  return box;
}

// The space is written whatever the two sides hold: `fmt` with `-q` and `-` gives "fmt -q -", and
// a missing head leaves the arguments after one blank.
QString joined(const std::optional<QString>& head, const QStringList& args) {
  return head.value_or(QString()) + u' ' + args.join(u' ');
}

// Turns each kind of contribution into pairs of left and right text. One `rows` list serves them
// in turn: section() has copied the texts into labels by the time it returns, so the list can be
// cleared and filled again.
QWidget* sections(const ExtensionManifest& m, const TarnColors& c) {
  const AppLocalizations& l = AppLocalizations::current();
  QList<std::pair<QString, QString>> rows;
  QList<QWidget*> made;
  for (const LanguageContribution& x : m.languages)
    rows.append({x.label(), (x.extensions + x.filenames).join(QStringLiteral("  "))});
  made << section(l.languages(), rows, c);
  rows.clear();
  for (const GrammarContribution& x : m.grammars) rows.append({x.language.value_or(QStringLiteral("injection")), x.scopeName});
  made << section(l.grammars(), rows, c);
  rows.clear();
  for (const RunnerContribution& x : m.runners) {
    // A runner without a command shows the address it calls, provided `http` is an object whose
    // `url` is a string; failing that, just its arguments appear.
    std::optional<QString> head = x.command;
    if (!head && x.http && x.http->isObject())
      if (const JsonNode& url = (*x.http)[QStringLiteral("url")]; url.isString()) head = url.toString();
    rows.append({x.label, joined(head, x.args)});
  }
  made << section(l.runners(), rows, c);
  rows.clear();
  // A built-in formatter is named by its built-in id; another shows its command line and mode, so
  // `fmt` with `-` in mode `stdin` reads "fmt - (stdin)".
  for (const FormatterContribution& x : m.formatters)
    rows.append({x.label, x.builtin ? l.builtIn2(*x.builtin)
                                    : joined(x.command, x.args) + QStringLiteral(" (") + x.mode + u')'});
  made << section(l.formatters(), rows, c);
  rows.clear();
  // Unlike the four kinds above, language servers get no section when there are none.
  if (!m.languageServers.isEmpty()) {
    for (const LanguageServerContribution& x : m.languageServers)
      rows.append({x.label.isEmpty() ? x.command : x.label, joined(x.command, x.args)});
    made << section(l.languageServers(), rows, c);
  }
  auto* flow = flowRow(32, 24, made);
  flow->setObjectName(QStringLiteral("sections"));
  return flow;
}

// Shows the manifest as coloured JSON in a single label: the raw data is written out as text,
// highlighted into a tree of spans, and the tree flattened into HTML.
QWidget* manifestPanel(AppState& app, const ExtensionManifest& m, const TarnColors& c) {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("manifest"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  column->addWidget(pageLabel(QStringLiteral("velmora-extension.json"), pageFont(13, 700), c.text(), false, true, box));
  QFont code = kitdraw::codeFont(12);
  QTextCharFormat base;
  base.setFont(code);
  base.setForeground(c.syntax().foreground());
  // Written anew from the parsed data with an indent of two, so the spacing shown is this writer's
  // and not that of the stored file.
  const QString text = writeJson(m.raw, {.indent = 2});
  const StyledSpan styled = highlightText(text, app.extensions.grammarForScope(QStringLiteral("source.json")), c.syntax(), base);
  QString html;
  spanHtml(styled, nullptr, html);
  auto* json = new QLabel(box);
  json->setObjectName(QStringLiteral("manifestText"));
  json->setTextFormat(Qt::RichText);
  json->setTextInteractionFlags(Qt::TextSelectableByMouse);
  json->setFont(code);
  // `pre` keeps the line breaks and indents that HTML would collapse, and keeps long lines whole.
  // The colour on the div serves the runs that spanHtml wrote without a span.
  json->setText(QStringLiteral("<div style=\"white-space:pre; line-height:150%; color:%1\">%2</div>")
                    .arg(css(c.syntax().foreground()), html));
  json->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  json->setMargin(12);
  // A label paints no background by itself; without this the tint set in the palette below would
  // not show.
  json->setAutoFillBackground(true);
  QPalette pal = json->palette();
  // Four percent of the text colour gives a faint tint that follows the colour scheme, darker on a
  // light one and lighter on a dark one.
  pal.setColor(QPalette::Window, QColor::fromRgba(withAlpha(c.text(), 0.04)));
  json->setPalette(pal);
  column->addWidget(json);
  column->addStretch(1);
  return box;
}

}  // namespace

// ---- the setup card ----

SetupCard::SetupCard(AppState& app, PackagePtr package, std::optional<SetupTarget> given, QWidget* parent)
    : QWidget(parent) {
  const AppLocalizations& l = AppLocalizations::current();
  const TarnColors c = app.colors();
  // Dereferenced without a check: a card may be made only for a package whose manifest has a setup
  // part. ExtensionPage::build tests that first.
  const SetupContribution& setup = *package->manifest.setup;
  const SetupTarget target = given ? *given : app.setupTarget();
  const InsertionOrderedMap<QString> targets = app.extensions.setupTargets(package->id());
  // Points into the local `targets`, so it is good only within this constructor, and is null when
  // nothing is recorded for this target. The handlers below therefore do not capture it.
  const QString* recorded = targets.find(target.key);
  const QString& version = package->manifest.version;

  auto* inner = new QWidget;
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  auto* head = new QHBoxLayout;
  head->setSpacing(8);
  head->addWidget(glyphLabel(glyph("build", 0xE869), 18, c.accent(), inner));
  head->addWidget(pageLabel(l.tools(), pageFont(15, 700), c.text(), false, true, inner));
  head->addStretch(1);
  QLabel* files = pageLabel(setup.files().join(QStringLiteral("  ")), kitdraw::codeFont(11.5), c.muted(), true, true, inner);
  files->setObjectName(QStringLiteral("scripts"));
  head->addWidget(files);
  column->addLayout(head);
  if (!setup.summary.isEmpty()) column->addWidget(pageLabel(setup.summary, pageFont(13), c.subtext(), true, false, inner));

  // The order of the cases matters: a target that cannot be used gives its reason even if a
  // version is recorded there. After that, no record, the same version and another version are
  // told apart; 1.2.0 recorded against a manifest at 1.3.0 names both.
  QString text;
  QRgb color = c.subtext();
  if (target.reason) {
    text = *target.reason;
    color = c.muted();
  } else if (!recorded) {
    text = l.notSetUpOnYet(target.label);
  } else if (*recorded == version) {
    text = l.setUpOn(target.label);
    color = c.success();
  } else {
    text = l.setUpOnForVersionRun(target.label, *recorded, version);
    color = c.success();
  }
  status_ = pageLabel(text, pageFont(12.5), color, true, false, inner);
  status_->setObjectName(QStringLiteral("setupStatus"));
  column->addWidget(status_);

  QPointer<QWidget> self(this);
  QPointer<AppState> state(&app);
  // Makes the handler for one action, or an empty function when the target has a reason against
  // it. That is settled when the card is built; on the extension page the reason is part of the
  // signature, so a change there makes a new card.
  auto offer = [self, state, package, usable = !target.reason](SetupAction action) -> std::function<void()> {
    if (!usable) return nullptr;
    return [self, state, package, action] {
      if (self && state)
        asynckit::detach(offerSetup(self, *state, package, action), QStringLiteral("running an install script"));
    };
  };
  QList<QWidget*> buttons;
  // The label asks just whether something is recorded for the target, so a record of an older
  // version also reads as running the script again.
  buttons << new TarnButton({.colors = c,
                             .label = recorded ? l.runInstallScriptAgain() : l.setUpOn2(target.label),
                             .onPressed = offer(SetupAction::install),
                             .icon = glyph("download", 0xF090),
                             .primary = true});
  // One uninstall script of either kind is enough for the button to appear.
  if (setup.uninstallSh || setup.uninstallPs1)
    buttons << new TarnButton({.colors = c,
                               .label = l.removeTools(),
                               .onPressed = offer(SetupAction::uninstall),
                               .icon = glyph("cleaning_services", kitdraw::glyph::sweep)});
  column->addWidget(flowRow(8, 8, buttons, Qt::AlignLeft | Qt::AlignTop, inner));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new GlassPanel(c, inner, {.padding = QMargins(16, 14, 16, 16)}, this));
}

// ---- the page ----

ExtensionPage::ExtensionPage(AppState& app, QString id, QWidget* parent)
    : QWidget(parent), app_(app), id_(std::move(id)) {
  // The layout has to exist before the first refresh, which adds the content to it.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  connect(&app, &AppState::changed, this, &ExtensionPage::refresh);
  refresh();
}

// The width can cross the two-column limit. A resize that stays on one side of it leaves the
// signature as it was, and refresh stops there.
void ExtensionPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  refresh();
}

// Whatever build() comes to show from changing state must be added here too, or the page keeps its
// old content when that state changes.
QString ExtensionPage::signature() const {
  const ExtensionHost& host = app_.extensions;
  QString s;
  if (const PackagePtr p = host.byId(id_)) {
    // The package counts by its object's address, so one loaded anew at another address rebuilds
    // the page even under the same version number.
    s += QStringLiteral("package %1 %2").arg(quintptr(p.get())).arg(host.isEnabled(id_));
    for (const RegistryEntry& e : host.updates())
      if (e.id == id_) {
        s += u' ' + e.download + u' ' + e.version;
        break;
      }
    // The target and the recorded versions show up in the setup card alone, so other packages do
    // not rebuild over them.
    if (p->manifest.setup) {
      const SetupTarget t = app_.setupTarget();
      s += u'|' + t.key + u'|' + t.label + u'|' + t.reason.value_or(QStringLiteral("-"));
      for (const auto& [key, version] : host.setupTargets(id_)) s += u'|' + key + u'=' + version;
    }
    // Two words instead of the width itself, as a number would rebuild the page on each pixel of a
    // resize.
    s += width() > kTwoColumnsAbove ? QStringLiteral(" wide") : QStringLiteral(" narrow");
  } else {
    s += QStringLiteral("listed ");
    // The same order as in refresh(), the registry before Open VSX. Returning here leaves out the
    // colours below, which a listed entry's page follows by itself.
    for (const RegistryEntry& e : host.registry())
      if (e.id == id_) return s + e.download;
    for (const RegistryEntry& e : host.openVsxResults())
      if (e.id == id_) return s + e.download;
    s = QStringLiteral("gone");
  }
  // Colours are fixed into labels, style sheets and pixmaps during the build, so a new scheme has
  // to count as a change.
  const TarnColors c = app_.colors();
  s += QStringLiteral(" %1 %2").arg(c.dark()).arg(c.accent());
  return s;
}

void ExtensionPage::refresh() {
  const QString now = signature();
  // The registry page keeps its own state (its preview, an install under way) while the
  // same entry is listed; it follows the colours itself.
  if (now == built_) return;
  // Stored before building, so a refresh set off in the middle of the build finds the same
  // signature and returns instead of building a second time.
  built_ = now;
  const ExtensionHost& host = app_.extensions;
  if (content_) {
    // The press that led here may come from a button inside the old content, so that is hidden at
    // once but deleted later, when its handler has returned.
    layout()->removeWidget(content_);
    content_->hide();
    content_->deleteLater();
  }
  ++builds_;
  // The guarded pointer would clear itself only at the deferred deletion; until then
  // registryPage() would still hand out the old page.
  registry_ = nullptr;
  // An installed package wins over a listing of the same id.
  if (const PackagePtr package = host.byId(id_)) {
    shows_ = Shows::package;
    build(package);
    return;
  }
  std::optional<RegistryEntry> listed;
  for (const RegistryEntry& e : host.registry())
    if (e.id == id_) {
      listed = e;
      break;
    }
  if (!listed)
    for (const RegistryEntry& e : host.openVsxResults())
      if (e.id == id_) {
        listed = e;
        break;
      }
  if (listed) {
    shows_ = Shows::listed;
    registry_ = new RegistryExtensionPage(app_, *listed, this);
    content_ = registry_;
    layout()->addWidget(content_);
    return;
  }
  shows_ = Shows::gone;
  QLabel* gone = pageLabel(AppLocalizations::current().thisExtensionIsNoLongerInstalled(), pageFont(14),
                           app_.colors().muted(), false, false, this);
  gone->setObjectName(QStringLiteral("noLongerInstalled"));
  gone->setAlignment(Qt::AlignCenter);
  content_ = gone;
  layout()->addWidget(content_);
}

// Fills `content_` and adds it to the layout; refresh() has taken the old content out by then. `m`
// refers into the package, so the handlers below take copies of the strings they need.
void ExtensionPage::build(const PackagePtr& package) {
  const AppLocalizations& l = AppLocalizations::current();
  const TarnColors c = app_.colors();
  const ExtensionManifest& m = package->manifest;
  ExtensionHost& host = app_.extensions;

  auto* main = new QWidget;
  main->setObjectName(QStringLiteral("mainColumn"));
  auto* column = new QVBoxLayout(main);
  column->setContentsMargins(28, 24, 28, 24);
  column->setSpacing(0);

  // Header.
  auto* header = new QHBoxLayout;
  header->setSpacing(16);
  header->addWidget(new ExtensionBadge(m.name, extColor(m.color, m.id), m.icon, package->files, 64, main), 0, Qt::AlignTop);
  auto* words = new QVBoxLayout;
  words->setSpacing(4);
  words->addWidget(pageLabel(m.name, pageFont(28, 900), c.text(), true, false, main));
  if (!m.description.isEmpty()) words->addWidget(pageLabel(m.description, pageFont(14), c.subtext(), true, false, main));
  // These words are the page's own, not the catalogue's.
  QString status = m.publisher + QStringLiteral(" · ") + m.version + QStringLiteral(" · ");
  // Reads like "publisher · 1.2.0 · Installed from source", and ends at "Installed" when no source
  // is known.
  if (package->builtIn)
    status += QStringLiteral("Built in");
  else
    status += QStringLiteral("Installed") + (package->source ? QStringLiteral(" from ") + *package->source : QString());
  QLabel* statusLine = pageLabel(status, pageFont(12), c.muted(), true, false, main);
  statusLine->setObjectName(QStringLiteral("statusLine"));
  words->addWidget(statusLine);
  header->addLayout(words, 1);
  column->addLayout(header);
  column->addSpacing(18);

  // Buttons.
  QPointer<ExtensionPage> self(this);
  QPointer<AppState> app(&app_);
  const QString id = m.id;
  QList<QWidget*> buttons;
  // Stops at the first update for this id, the same one the signature takes, so the button and the
  // signature speak of one download.
  for (const RegistryEntry& e : host.updates()) {
    if (e.id != id) continue;
    const QString download = e.download;
    buttons << new TarnButton({.colors = c,
                               .label = l.updateTo2(e.version),
                               .onPressed =
                                   [self, app, download] {
                                     if (self && app)
                                       asynckit::detach(installExtensionFlow(self, *app, download, {}),
                                                        QStringLiteral("updating an extension"));
                                   },
                               .primary = true});
    break;
  }
  // The handler asks for the opposite of the state its label was made from. The signature holds
  // that state, so toggling it builds the button anew.
  const bool enabled = host.isEnabled(id);
  buttons << new TarnButton({.colors = c,
                             .label = enabled ? l.disable() : l.enable(),
                             .onPressed = [app, id, enabled] {
                               if (app)
                                 asynckit::detach(app->extensions.setEnabled(id, !enabled),
                                                  QStringLiteral("enabling an extension"));
                             }});
  // A built-in extension can be disabled but is not offered for removal.
  if (!package->builtIn)
    buttons << new TarnButton({.colors = c,
                               .label = l.uninstall(),
                               .onPressed = [self, app, package] {
                                 if (self && app)
                                   asynckit::detach(uninstallExtensionFlow(self, *app, package),
                                                    QStringLiteral("uninstalling an extension"));
                               }});
  if (m.homepage) {
    const QUrl home(*m.homepage);
    buttons << new TarnButton({.colors = c,
                               .label = l.homepage(),
                               .onPressed = [home] { QDesktopServices::openUrl(home); },
                               .icon = glyph("open_in_new", 0xE89E)});
  }
  auto* buttonRow = flowRow(8, 8, buttons, Qt::AlignLeft | Qt::AlignTop, main);
  buttonRow->setObjectName(QStringLiteral("buttons"));
  column->addWidget(buttonRow);
  column->addSpacing(24);

  // This test meets the card's precondition; no target is given, so the card takes the current
  // one.
  if (m.setup) {
    auto* card = new SetupCard(app_, package, std::nullopt, main);
    card->setObjectName(QStringLiteral("setupCard"));
    column->addWidget(card);
    column->addSpacing(24);
  }
  column->addWidget(sections(m, c));

  QWidget* manifest = manifestPanel(app_, m, c);
  auto* content = new QWidget(this);
  content->setObjectName(QStringLiteral("extensionPage"));
  // The same test as in signature(), and the two must stay alike: 1100 px is still one column,
  // 1101 px is two.
  twoColumns_ = width() > kTwoColumnsAbove;
  if (twoColumns_) {
    // The stretch takes the spare height below the last widget. In one column the manifest is
    // still to come, so there it follows the manifest.
    column->addStretch(1);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(scrolling(main, content), 1);
    auto* side = new QWidget;
    auto* sideColumn = new QVBoxLayout(side);
    sideColumn->setContentsMargins(0, 24, 24, 24);
    sideColumn->addWidget(manifest);
    QScrollArea* sideScroll = scrolling(side, content);
    // The main column gets what is left: a page 1200 px wide keeps 760 for it.
    sideScroll->setFixedWidth(kManifestWidth);
    // Manifest lines do not wrap, so this column needs the bar that scrolling() switches off.
    sideScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    row->addWidget(sideScroll);
  } else {
    column->addSpacing(24);
    column->addWidget(manifest);
    column->addStretch(1);
    auto* one = new QVBoxLayout(content);
    one->setContentsMargins(0, 0, 0, 0);
    one->addWidget(scrolling(main, content));
  }
  content_ = content;
  layout()->addWidget(content);
}
