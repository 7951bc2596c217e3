/*
 * Lays out the narrow form of the workbench and turns taps on its bars into changes of the shared
 * AppState. State flows one way: a tap changes the app state, refresh() reads that state back and
 * makes or drops the widgets it calls for, and place() alone sets their geometry and stacking.
 * Bodies of tabs are made on first showing, kept by tab id and handed back in the destructor. The
 * constructor has to build all bars, the scrim and the drawer before its closing refresh(), since
 * that call touches them all. The row of coding keys exists just while the keyboard covers part of
 * the screen and a file is active.
 */
#include "ui/shell/compact_layout.h"

#include "agents/engine.h"
#include "ui/agents/agents_view.h"
#include "ui/kit/panels.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "editor/code_controller.h"
#include "editor/edit_commands.h"
#include "l10n/l10n.h"
#include "ui/kit/buttons.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/marks.h"
#include "ui/shell/screen_host.h"
#include "ui/shell/workbench.h"
#include "workbench/app_state.h"

namespace {

// The Material Icons code points of the glyphs drawn here; "_outlined" names the outlined face.
MaterialGlyph glyph(const QString& name) {
  // Built once, on the first call. A name that is not in the table yields code point 0, so a new
  // icon needs its entry here first.
  static const QHash<QString, char32_t> points{
      {"menu", 0xE5D2},      {"save", 0xE161},         {"more_vert", 0xE5D4},
      {"code", 0xE86F},      {"auto_awesome", 0xE65F}, {"terminal", 0xEB8E},
      {"extension", 0xE87B}, {"settings", 0xE8B8},     {"description", 0xE873},
      {"search", 0xE8B6},    {"call_split", 0xE0B6},   {"play_circle_outline", 0xE038}};
  QString base = name;
  // The table holds bare names, so the nine characters of the suffix are cut before the lookup:
  // "save_outlined" is looked up as "save", giving 0xE161 with the outlined flag set, while the
  // glyph keeps the full name.
  const bool outlined = base.endsWith(QLatin1String("_outlined"));
  if (outlined) base.chop(9);
  return MaterialGlyph{name, points.value(base), outlined};
}

// A plain band in a colour of the scheme, with a line along one edge.
class Band : public QWidget {
 public:
  // The edge line is painted inside the band, one pixel deep; a child that reaches that edge would
  // cover it, which is why the drawer's column leaves a right margin of 1.
  enum class Line { none, top, bottom, right };
  Band(Line line, QWidget* parent) : QWidget(parent), line_(line) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    const TarnColors colors = TarnColors::of(this);
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(colors.sidebar()));
    const QColor line = QColor::fromRgba(colors.line());
    switch (line_) {
      case Line::top:
        p.fillRect(0, 0, width(), 1, line);
        break;
      case Line::bottom:
        p.fillRect(0, height() - 1, width(), 1, line);
        break;
      case Line::right:
        p.fillRect(width() - 1, 0, 1, height(), line);
        break;
      case Line::none:
        break;
    }
  }

 private:
  Line line_;
};

// The dimmed sheet behind the open drawer. It is translucent black, so what lies below stays
// visible, and it reacts to the press itself rather than waiting for the release.
class Press : public QWidget {
 public:
  Press(std::function<void()> onPress, QWidget* parent) : QWidget(parent), onPress_(std::move(onPress)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 90));
  }
  void mousePressEvent(QMouseEvent* event) override {
    // Accepting the event stops it here; an ignored press would travel on to the parent widget.
    event->accept();
    onPress_();
  }

 private:
  std::function<void()> onPress_;
};

}  // namespace

// Works on plain values and leaves the controller alone. With "ab", an empty selection at 1 and
// the key "(", whose partner is ")", the result is "a()b" with the caret at 2. With "abc" and the
// selection 1 to 2 the same key gives "a(c", caret 2, as no partner is added when text is
// replaced.
CodingKeyEdit codingKeyInsert(const QString& text, qsizetype selectionStart, qsizetype selectionEnd,
                              const QString& key, const LanguageConfiguration& config) {
  // The ends may come in either order, as in a selection dragged backwards.
  qsizetype start = std::min(selectionStart, selectionEnd), end = std::max(selectionStart, selectionEnd);
  // A negative end means there is no selection, so both ends move to the end of the text.
  if (start < 0 || end < 0) start = end = text.size();
  // Ends past the text are pulled back before the two are compared below: 5 to 9 in a text of
  // three characters becomes an empty selection at 3 and so may still bring a closing partner.
  start = std::min(start, text.size());
  end = std::min(end, text.size());
  QString typed = key;
  if (start == end)
    if (const auto closing = config.closingFor(key)) typed += *closing;
  // The caret counts the key alone, not the partner, which leaves it between the two.
  return {text.left(start) + typed + text.mid(end), start + key.size()};
}

namespace {

// One key of the coding keys row: its text in the code font.
class CodingKey : public QWidget {
 public:
  CodingKey(QString text, std::function<void()> onTap, QWidget* parent)
      : QWidget(parent), text_(std::move(text)), onTap_(std::move(onTap)) {
    // The minimum keeps the row's layout from squeezing keys when the screen is narrow; the strip
    // then grows wider than its scroll area instead.
    setMinimumSize(42, 38);
    setAccessibleName(text_);
  }
  QString text() const { return text_; }
  QSize sizeHint() const override { return {42, 38}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const TarnColors colors = TarnColors::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = QColor::fromRgba(colors.text());
    fill.setAlphaF(colors.dark() ? 0.08 : 0.06);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    // The drawn shape is inset by 2 on each side, but the whole widget takes taps, so the gaps
    // inside it count as part of the key.
    p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 8, 8);
    p.setPen(QColor::fromRgba(colors.text()));
    p.setFont(kitdraw::font(QStringLiteral("JetBrainsMono"), 15));
    p.drawText(rect(), Qt::AlignCenter, text_);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Acts on release and just inside the key, so sliding off before letting go cancels the tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onTap_();
  }

 private:
  QString text_;
  std::function<void()> onTap_;
};

}  // namespace

const QStringList& CodingKeys::characters() {
  // The order here is the order in the row. The list is static, so the returned reference stays
  // valid.
  static const QStringList keys{"{", "}", "(", ")", "[", "]", "$", "\"", "'", "=",
                                "<", ">", "/", "|", ":", ";", "-", "_",  "@", "#"};
  return keys;
}

// Builds 23 keys: indent, the twenty characters, line comment and run. They differ in their
// target: indent and comment are bound to the file active now, while a character goes to whichever
// file is active when it is tapped. The owner compares builtFor() with the active file and makes a
// new row when they differ.
CodingKeys::CodingKeys(AppState& app, Workbench& screen, QWidget* parent)
    : QWidget(parent), app_(app), screen_(screen) {
  auto* area = new QScrollArea(this);
  area->setFrameShape(QFrame::NoFrame);
  // Lets the strip fill the viewport when there is room to spare; the stretch at the end of the
  // row then keeps the keys at the left.
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->viewport()->setAutoFillBackground(false);
  auto* strip = new QWidget;
  strip->setAutoFillBackground(false);
  auto* row = new QHBoxLayout(strip);
  // 6 above, a key of 38 and 6 below make 50, which is kHeight; a change to one of them needs a
  // change to the others.
  row->setContentsMargins(4, 6, 4, 6);
  row->setSpacing(2);
  // Indent and comment act on the file active when the row was built.
  FileTab* built = app_.activeFile();
  // The key's closure may outlive what it points to, so it holds a guarded pointer that turns null
  // when the app state goes.
  QPointer<AppState> model(&app_);
  const QString builtId = built ? built->id() : QString();
  builtFor_ = builtId;
  // Wraps an edit into a tap handler. It keeps the file's id, not its pointer, and looks the tab
  // up at each tap; once that file is closed the lookup fails and the tap does nothing.
  const auto onBuilt = [model, builtId](auto act) {
    return [model, builtId, act] {
      if (!model) return;
      if (auto* tab = dynamic_cast<FileTab*>(model->tabById(builtId))) {
        EditCommands commands(*tab->controller);
        act(commands);
      }
    };
  };
  const auto add = [&](const QString& text, std::function<void()> onTap) {
    auto* key = new CodingKey(text, std::move(onTap), strip);
    row->addWidget(key);
    keys_.append(key);
  };
  add(QStringLiteral("\u21e5"), onBuilt([](EditCommands& c) { c.indent(); }));
  for (const QString& c : characters()) add(c, [this, c] { insert(c); });
  add(QStringLiteral("//"), onBuilt([](EditCommands& c) { c.toggleComment(); }));
  add(QStringLiteral("\u25b6"), [this] { screen_.host().run(); });
  row->addStretch(1);
  area->setWidget(strip);
  auto* fill = new QVBoxLayout(this);
  fill->setContentsMargins(0, 0, 0, 0);
  fill->addWidget(area);
}

// Reads text and selection afresh at each tap, computes the edit, and sets text and caret in one
// step, so the controller never holds the new text with the old selection. Without an active file
// nothing happens.
void CodingKeys::insert(const QString& key) {
  FileTab* tab = app_.activeFile();
  if (!tab) return;
  CodeController& controller = *tab->controller;
  const TextSelection selection = controller.selection();
  const CodingKeyEdit edit = codingKeyInsert(controller.text(), selection.start(), selection.end(), key,
                                             controller.languageConfig());
  controller.setValue(EditingValue{edit.text, TextSelection::caret(edit.caret), TextRange{}});
}

// The face of the tab switcher: the active tab's title, a dot for a changed file, the arrow.
class SwitcherFace : public QWidget {
 public:
  using QWidget::QWidget;
  // Just stores and repaints; refresh() calls it with the active tab's title and, for a file, its
  // dirty state.
  void set(const QString& text, bool dirty) {
    text_ = text;
    dirty_ = dirty;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const TarnColors colors = TarnColors::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont font = kitdraw::uiFont(15, QFont::DemiBold);
    p.setFont(font);
    const QFontMetricsF metrics(font);
    // The dot takes 12 only when it is drawn. In a face 200 wide a changed title gets 200 - 16 -
    // 20 - 12 = 152 before it is elided; the lower bound of 0 covers a face narrower than the
    // fixed parts.
    const double arrow = 20, dot = dirty_ ? 12 : 0;
    const QString shown =
        metrics.elidedText(text_, Qt::ElideRight, std::max(0.0, width() - 16 - arrow - dot));
    const double textWidth = metrics.horizontalAdvance(shown);
    p.setPen(QColor::fromRgba(colors.text()));
    // One extra pixel of width keeps rounding from clipping the last letter.
    p.drawText(QRectF(8, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
    // From here x runs along behind the text: the dot and the arrow follow the title directly
    // instead of sitting at the right edge.
    double x = 8 + textWidth;
    if (dirty_) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor::fromRgba(colors.text()));
      p.drawEllipse(QPointF(x + 7, height() / 2.0), 3.5, 3.5);
      x += dot;
    }
    kitdraw::icon(p, QRectF(x + 2, 0, arrow, height()), kit_glyph::expandMore(), 18, colors.textMuted());
  }

 private:
  QString text_;
  bool dirty_ = false;
};

// One destination of the navigation bar: the icon over its label, a pill behind the icon when selected.
class NavigationButton : public QWidget {
 public:
  NavigationButton(MaterialGlyph icon, QString label, std::function<void()> onTap, QWidget* parent)
      : QWidget(parent), icon_(std::move(icon)), label_(std::move(label)), onTap_(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(label_);
  }
  // A tap does not select the button by itself. refresh() sets this flag on all buttons from the
  // app state, so the bar shows what is open rather than what was last tapped.
  void setSelected(bool selected) {
    selected_ = selected;
    update();
  }
  bool selected() const { return selected_; }
  QString label() const { return label_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const TarnColors colors = TarnColors::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The pill spans 8 to 36 and the label 38 to 56, which fits the bar's height of 64. Its radius
    // of 14 is half its height, so the ends are round.
    const QRectF pill(width() / 2.0 - 28, 8, 56, 28);
    if (selected_) {
      QColor fill = QColor::fromRgba(colors.accent());
      fill.setAlphaF(0.22);
      p.setPen(Qt::NoPen);
      p.setBrush(fill);
      p.drawRoundedRect(pill, 14, 14);
    }
    const QRgb ink = selected_ ? colors.accent() : colors.textMuted();
    kitdraw::icon(p, pill, icon_, 20, ink);
    p.setFont(kitdraw::uiFont(11.5, selected_ ? QFont::DemiBold : QFont::Normal));
    p.setPen(QColor::fromRgba(selected_ ? colors.text() : colors.textMuted()));
    p.drawText(QRectF(0, 38, width(), 18), Qt::AlignCenter, label_);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onTap_();
  }

 private:
  MaterialGlyph icon_;
  QString label_;
  std::function<void()> onTap_;
  bool selected_ = false;
};

// Keeps the callbacks from the parts, not the parts themselves: bodies are made later by
// showBody() and side bars by refresh(). Only the bottom dock's tree is made right here.
CompactLayout::CompactLayout(AppState& app, Workbench& screen, const ShellParts& parts, QWidget* parent)
    : QWidget(parent), app_(app), screen_(screen), makeBody_(parts.body), releaseBody_(parts.releaseBody) {
  const auto& l = AppLocalizations::current();
  const TarnColors colors = app_.colors();
  const QRgb muted = colors.textMuted();

  body_ = new QWidget(this);
  panel_ = parts.tree(DockSide::bottom, this);

  topBar_ = new Band(Band::Line::bottom, this);
  auto* row = new QHBoxLayout(topBar_);
  row->setContentsMargins(8, 0, 8, 0);
  row->setSpacing(4);
  // Asks the workbench's toggles for the explorer view instead of opening the drawer directly.
  menu_ = new TarnIconButton({.icon = glyph("menu"),
                              .tooltip = l.files(),
                              .onPressed = [this] { screen_.toggles().toggleView(ViewIds::explorer); },
                              .color = muted,
                              .size = 22,
                              .compact = false,
                              .colors = colors});
  switcherFace_ = new SwitcherFace;
  // The entries come from a callback, so the menu lists the tabs as they are when it is asked for,
  // not as they were at construction.
  switcher_ = new TarnMenuButton(
      {.colors = colors, .entries = [this] { return tabMenu(); }, .tooltip = l.openTabs(), .minWidth = 240},
      switcherFace_);
  find_ = new TarnIconButton({.icon = kit_glyph::search(),
                              .tooltip = l.find(),
                              .onPressed = [this] { screen_.setFindOpen(true); },
                              .color = muted,
                              .size = 22,
                              .compact = false,
                              .colors = colors});
  save_ = new TarnIconButton({.icon = glyph("save_outlined"),
                              .tooltip = l.save(),
                              .onPressed = [this] { screen_.host().save(); },
                              .color = muted,
                              .size = 22,
                              .compact = false,
                              .colors = colors});
  commands_ = new TarnIconButton({.icon = glyph("more_vert"),
                                  .tooltip = l.commands(),
                                  .onPressed = [this] { screen_.showPalette(QStringLiteral(">")); },
                                  .color = muted,
                                  .size = 22,
                                  .compact = false,
                                  .colors = colors});
  row->addWidget(menu_);
  row->addWidget(switcher_, 1);
  row->addWidget(find_);
  row->addWidget(save_);
  row->addWidget(commands_);

  navigation_ = new Band(Band::Line::top, this);
  auto* nav = new QHBoxLayout(navigation_);
  nav->setContentsMargins(0, 0, 0, 0);
  nav->setSpacing(0);
  // The position in this list is the number passed to select() and compared with
  // selectedDestination(), so the order must match the Destination enum.
  const QList<std::pair<QString, QString>> destinations{{l.code(), "code"},
                                                        {QStringLiteral("Agent"), "auto_awesome_outlined"},
                                                        {l.output(), "terminal"},
                                                        {l.extensions(), "extension_outlined"},
                                                        {l.settings(), "settings_outlined"}};
  for (int i = 0; i < destinations.size(); ++i) {
    auto* button = new NavigationButton(
        glyph(destinations[i].second), destinations[i].first, [this, i] { select(i); }, navigation_);
    nav->addWidget(button, 1);
    destinations_.append(button);
  }

  // The scrim must exist before refresh(), because place() sizes it even while the drawer is
  // closed.
  drawerScrim_ = new Press([this] { setDrawerOpen(false); }, this);
  buildDrawer(parts);
  refresh();
}

// Runs before QWidget deletes the children. A body still parented to body_ when that happens would
// be destroyed with it, so each living one is released first; the guarded pointers skip those
// already deleted.
CompactLayout::~CompactLayout() {
  // The bodies belong to the window: they wait for the next layout.
  if (!releaseBody_) return;
  for (const QPointer<QWidget>& body : std::as_const(bodies_))
    if (body) releaseBody_(body, body_);
}

// Makes the drawer's header and an empty frame for the side bar. The side bar itself is left to
// refresh(), which knows the current view.
void CompactLayout::buildDrawer(const ShellParts& parts) {
  const TarnColors colors = app_.colors();
  const auto& l = AppLocalizations::current();
  drawer_ = new Band(Band::Line::right, this);
  auto* column = new QVBoxLayout(drawer_);
  column->setContentsMargins(0, 0, 1, 0);
  column->setSpacing(0);
  auto* header = new Band(Band::Line::bottom, drawer_);
  header->setFixedHeight(52);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(12, 0, 8, 0);
  row->setSpacing(0);
  row->addWidget(new TarnWordmark(15, colors.text()));
  row->addStretch(1);
  const QList<std::tuple<SideView, QString, QString>> views{
      {SideView::explorer, "description_outlined", l.files()},
      {SideView::search, "search", l.search()},
      {SideView::git, "call_split", l.sourceControl2()},
      {SideView::run, "play_circle_outline", l.run()},
      {SideView::extensions, "extension_outlined", l.extensions()}};
  for (const auto& [view, icon, tooltip] : views) {
    TarnIconButton::Params params{.icon = glyph(icon),
                                  .tooltip = tooltip,
                                  .onPressed =
                                      [this, view = view] {
                                        // Only the state changes here; the accent on the button
                                        // and the new side bar come with the next refresh().
                                        app_.sideView = view;
                                        app_.notify();
                                      },
                                  .color = colors.textMuted(),
                                  .colors = colors};
    auto* button = new TarnIconButton(params);
    row->addWidget(button);
    // The parameters are kept beside the button because refresh() changes the colours in them and
    // then sets the whole set again.
    drawerViews_.push_back({button, view, params});
  }
  column->addWidget(header);
  drawerBody_ = new QWidget(drawer_);
  auto* fill = new QVBoxLayout(drawerBody_);
  fill->setContentsMargins(0, 0, 0, 0);
  column->addWidget(drawerBody_, 1);
  makeSidebar_ = parts.sidebar;
}

bool CompactLayout::panelOpen() const { return app_.layout.docks[DockSide::bottom].visible(); }

// hasAgents() is asked first, so a plain query never reaches for an engine that is not there.
bool CompactLayout::phone() const { return app_.hasAgents() && app_.agents().phone(); }

// Connects at most once. While there is no engine it returns without setting the flag, so
// refresh() and the agent destination can simply try again.
void CompactLayout::watchAgents() {
  if (watchingAgents_ || !app_.hasAgents()) return;
  watchingAgents_ = true;
  connect(&app_.agents(), &Notifier::changed, this, [this] {
    // The engine may report many changes; only one that makes the flag disagree with the panel's
    // presence needs a refresh.
    if (phone() != bool(agentsPanel_)) refresh();
  });
}

// The order follows what lies on top: the agents panel covers the bottom panel, and that covers
// the tab. With the settings tab active and the bottom panel open, the result is output.
int CompactLayout::selectedDestination() const {
  if (phone()) return agent;
  if (panelOpen()) return output;
  if (dynamic_cast<const SettingsTab*>(app_.activeTab())) return settings;
  return code;
}

// Goes to a destination by changing app state. Only the agent case calls refresh() directly. The
// bottom panel is closed for code, agent and settings, which need the main area.
void CompactLayout::select(int destination) {
  const auto closePanel = [this] { app_.toggleDock(DockSide::bottom, false); };
  // The agents panel covers the main area, so another destination would stay hidden behind it
  // unless its flag is cleared first.
  if (destination != agent && phone()) app_.agents().togglePhone(false);
  switch (destination) {
    case code: {
      closePanel();
      const auto isFile = [](const auto& tab) { return dynamic_cast<const FileTab*>(tab.get()) != nullptr; };
      const auto first = std::find_if(app_.tabs.begin(), app_.tabs.end(), isFile);
      // closeTab() can decline, and then its result ends the loop; otherwise tabs go one by one
      // until none is active.
      if (first == app_.tabs.end()) {
        // No file at all: the empty editor shows.
        while (app_.active() >= 0 && app_.closeTab(app_.active())) {
        }
      } else if (!app_.activeFile()) {
        // The file in front stays if there is one. With the tabs settings, a.cpp and b.cpp and
        // settings active, the first file, index 1, is activated.
        app_.activate(int(first - app_.tabs.begin()));
      }
      return;
    }
    case agent:
      closePanel();
      app_.agents().togglePhone();
      // The engine may not have been there at the last refresh, so the connection is tried again
      // before the panel is built.
      watchAgents();
      refresh();
      return;
    case output:
      app_.toggleDock(DockSide::bottom);
      return;
    case extensions:
      screen_.toggles().toggleView(ViewIds::extensions);
      return;
    case settings:
      closePanel();
      app_.openSettings();
      return;
    default:
      return;
  }
}

QString CompactLayout::switcherText() const {
  const EditorTab* tab = app_.activeTab();
  return tab ? tab->title() : QStringLiteral("Velmora");
}

// The actions hold tab indexes, so a list is good only until tabs are opened, closed or moved;
// build a new one after that.
std::vector<MenuEntry> CompactLayout::tabMenu() const {
  std::vector<MenuEntry> entries;
  if (app_.tabs.empty()) {
    // An empty tab list still gives one line, disabled and with an action that does nothing, so
    // that the menu has something to show.
    entries.push_back(
        {.label = AppLocalizations::current().noOpenFiles(), .action = [] {}, .enabled = false});
    return entries;
  }
  const int active = app_.active();
  for (int i = 0; i < int(app_.tabs.size()); ++i) {
    const EditorTab& tab = *app_.tabs[size_t(i)];
    const auto* file = dynamic_cast<const FileTab*>(&tab);
    QString label = tab.title();
    if (file && file->dirty()) label += QStringLiteral("  \u2022");
    MenuEntry entry{.label = label, .action = [this, i] { app_.activate(i); }, .checked = i == active};
    // Closing goes through the window's host, whereas activating goes straight to the app state.
    entry.sideButton = MenuSideButton{kit_glyph::close(), [this, i] { screen_.host().closeTab(i); },
                                      AppLocalizations::current().close()};
    entries.push_back(std::move(entry));
  }
  return entries;
}

// No content changes with the drawer, so placing is enough and a full refresh is spared.
void CompactLayout::setDrawerOpen(bool open) {
  if (drawerOpen_ == open) return;
  drawerOpen_ = open;
  place();
}

// Shows the active tab's body and hides the one before. Hidden bodies stay in the hash, so
// returning to a tab finds the same widget again. With no tab the id is empty, and that key holds
// the body for the empty editor.
void CompactLayout::showBody() {
  const EditorTab* tab = app_.activeTab();
  const QString id = tab ? tab->id() : QString();
  QPointer<QWidget>& body = bodies_[id];
  // The entry is null for a tab not shown before and also when its widget was deleted elsewhere;
  // both lead to a new body.
  if (!body && makeBody_) {
    body = makeBody_(id, body_);
    if (body) body->setParent(body_);
  }
  // Compared first, so a refresh that keeps the same tab does not make its body flicker.
  if (shownBody_ && shownBody_ != body) shownBody_->hide();
  shownBody_ = body;
  if (body) {
    body->setGeometry(body_->rect());
    body->show();
  }
}

// Brings every part in line with the app state and can be called at any time, also when nothing
// changed: existing widgets are kept unless the state asks for others.
void CompactLayout::refresh() {
  const FileTab* file = app_.activeFile();
  switcherFace_->set(switcherText(), file && file->dirty());
  find_->setVisible(file != nullptr);
  save_->setVisible(file != nullptr);
  const int selected = selectedDestination();
  for (int i = 0; i < destinations_.size(); ++i) destinations_[i]->setSelected(i == selected);
  const TarnColors colors = app_.colors();
  // The current side view's button is drawn in the accent colour.
  for (auto& [button, view, params] : drawerViews_) {
    params.color = view == app_.sideView ? colors.accent() : colors.textMuted();
    params.colors = colors;
    button->setParams(params);
  }
  // The side bar never switches views by itself: one is made for the view.
  if (makeSidebar_ && (!sidebar_ || sidebarView_ != int(app_.sideView))) {
    delete sidebar_;
    sidebar_ = makeSidebar_(app_.sideView, drawerBody_);
    sidebarView_ = int(app_.sideView);
    if (sidebar_) drawerBody_->layout()->addWidget(sidebar_);
  }
  watchAgents();
  const bool wantAgents = phone();
  if (wantAgents && !agentsPanel_) {
    AppState* app = &app_;
    // The view's close callback clears the engine's flag and leaves the panel alone; the engine's
    // change signal then leads back to refresh(), which removes it.
    auto* view = new AgentsView(app_, true, [app] { app->agents().togglePhone(false); });
    agentsPanel_ = new GlassPanel(colors, view, {.radius = 0, .strong = true, .dense = true}, this);
    agentsPanel_->setObjectName(QStringLiteral("compactAgents"));
  } else if (!wantAgents && agentsPanel_) {
    // That refresh can run inside a click handler of the panel itself, so deletion waits for the
    // event loop. Clearing the pointer at once lets place() treat the panel as gone.
    agentsPanel_->deleteLater();
    agentsPanel_ = nullptr;
  }
  // The body comes first, because place() then gives it its final size.
  showBody();
  place();
}

void CompactLayout::resizeEvent(QResizeEvent*) { place(); }

// Works from the edges inwards: bars and keyboard first, then the main area between them, then
// what lies over it. The later raise() calls decide the stacking, so their order matters: bottom
// panel, agents panel, scrim, drawer.
void CompactLayout::place() {
  const int w = width(), h = height();
  const int inset = screen_.keyboardInset();
  topBar_->setGeometry(0, 0, w, kTopBarHeight);
  // The navigation bar gives way to the on-screen keyboard.
  const bool navigation = inset == 0;
  navigation_->setVisible(navigation);
  // The lower edge of the free area. At a height of 800 it is 800 - 64 = 736 without a keyboard,
  // and 500 with one of 300.
  int bottom = navigation ? h - kNavigationHeight : h - inset;
  if (navigation) navigation_->setGeometry(0, bottom, w, kNavigationHeight);
  // Over the keyboard, while a file is active, the keys it lacks.
  const FileTab* file = navigation ? nullptr : app_.activeFile();
  if (codingKeys_ && (!file || codingKeys_->builtFor() != file->id())) {
    // Made again for the file active now.
    codingKeys_->deleteLater();
    codingKeys_ = nullptr;
  }
  if (file) {
    if (!codingKeys_) codingKeys_ = new CodingKeys(app_, screen_, this);
    // The row takes its 50 off the main area: with the edge at 500 it covers 450 to 500, and the
    // body ends at 450.
    bottom -= CodingKeys::kHeight;
    codingKeys_->setGeometry(0, bottom, w, CodingKeys::kHeight);
    codingKeys_->show();
  }
  // In a very low window the bars can meet or overlap; the bound keeps the height from turning
  // negative.
  const QRect main(0, kTopBarHeight, w, std::max(0, bottom - kTopBarHeight));
  body_->setGeometry(main);
  if (shownBody_) shownBody_->setGeometry(body_->rect());
  if (panelOpen()) {
    const auto folded = collapsedHeight(app_.layout.docks[DockSide::bottom].root);
    // A folded dock gets just its folded height, an open one 48 percent of the height above the
    // keyboard: 384 of 800, or 240 when 300 are covered. Neither may exceed the main area.
    const int height = std::min(main.height(), folded ? int(*folded) : int(kPanelShare * (h - inset)));
    // QRect::bottom() is the last row inside, hence the 1. For a main area from 56 to 736 it is
    // 735, and a panel 384 high starts at 352.
    panel_->setGeometry(0, main.bottom() + 1 - height, w, height);
    panel_->show();
    panel_->raise();
  } else {
    panel_->hide();
  }
  // Over the body and the panel alike.
  if (agentsPanel_) {
    agentsPanel_->setGeometry(main);
    agentsPanel_->show();
    agentsPanel_->raise();
  }
  // The scrim covers the whole layout, bars included, so while the drawer is open a press beside
  // it closes it instead of reaching a button.
  drawerScrim_->setGeometry(rect());
  // On a screen narrower than the drawer's usual width the drawer takes the full width.
  drawer_->setGeometry(0, 0, std::min(w, kDrawerWidth), h);
  drawerScrim_->setVisible(drawerOpen_);
  drawer_->setVisible(drawerOpen_);
  if (drawerOpen_) {
    // The scrim is raised first and the drawer after it; the other way round the scrim would take
    // the drawer's presses.
    drawerScrim_->raise();
    drawer_->raise();
  }
}
