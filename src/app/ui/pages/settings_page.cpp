/*
 * Shows the application's settings as one section at a time: a navigation, at the side or on top,
 * and a scrolling column of rows. build() throws the widget tree away and makes it anew when the
 * section changes or the width crosses the wide limit; refresh() keeps the tree and runs the
 * closures in refreshers_, which read settings and colours again and update the widgets in place.
 * Each section method makes a local Rows helper, which appends controls to the column and
 * registers those closures. A control writes to the settings or the app state, and the change
 * comes back to the widgets through refresh(). The closures hold bare widget pointers, so the tree
 * and refreshers_ must be dropped together.
 */
#include "ui/pages/settings_page.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <cmath>

#include "asynckit/async.h"
#include "extensions/extension_host.h"
#include "git/github_account.h"
#include "account/account_service.h"
#include "l10n/l10n.h"
#include "look/file_icons.h"
#include "run/launcher.h"
#include "state/settings.h"
#include "terminal/shell_process_io.h"
#include "ui/kit/buttons.h"
#include "ui/kit/flow_layout.h"
#include "ui/kit/illustrations.h"
#include "ui/kit/inputs.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/menus.h"
#include "ui/kit/pointer_kind.h"
#include "ui/kit/switches.h"
#include "update/update_service.h"
#include "workbench/app_state.h"
#include "workbench/editor_tab.h"

namespace {

// Asks for the current strings at each call, so a closure that calls it during a refresh gets the
// language in force then.
const AppLocalizations& L() { return AppLocalizations::current(); }

// The section a page opens on; every pick on any page sets it.
QString remembered;

// The id ties an entry to sectionIds() and to the branches of buildSection(). The icon is drawn in
// the navigation, the spot beside the title in the wide layout.
struct SectionInfo {
  QString id;
  QString title;
  MaterialGlyph icon;
  Spot spot;
};

// Returned by value and made at each call, so the titles follow the current language. The order
// here is the order in the navigation; the ids must be the same set as in sectionIds(), or a
// section could be valid and yet have no item to pick.
std::vector<SectionInfo> sections() {
  return {
      {"accounts", L().accounts(), {"account_circle", 0xe853, false}, Spot::settingsAccounts},
      {"appearance", L().appearance(), {"palette", 0xe40a, false}, Spot::settingsAppearance},
      {"editor", L().editor(), {"code", 0xe86f, false}, Spot::settingsEditor},
      {"runners", L().runners(), {"dns", 0xe875, false}, Spot::settingsRunners},
      {"agents", QStringLiteral("Agents"), {"auto_awesome", 0xe65f, false}, Spot::settingsTerminal},
      {"terminal", L().terminal(), {"terminal", 0xeb8e, false}, Spot::settingsTerminal},
      {"extensions", L().extensions(), {"extension", 0xe87b, false}, Spot::settingsExtensions},
      {"updates", L().updates(), {"system_update", 0xe62a, false}, Spot::settingsUpdates},
  };
}

// Sets two roles because labels draw with WindowText and line edits with Text, and this helper is
// used on both.
void paintText(QWidget* w, QRgb color) {
  QPalette p = w->palette();
  p.setColor(QPalette::WindowText, QColor::fromRgba(color));
  p.setColor(QPalette::Text, QColor::fromRgba(color));
  w->setPalette(p);
}

// Rounds a fraction to a whole percentage: 0.85 gives "85%", and 1.4 gives "140%", as values above
// 1 are not cut.
QString pct(double v) { return QString::number(std::lround(v * 100)) + QLatin1Char('%'); }

// Lays its items out in lines, wrapping when the width runs out.
QWidget* flow(int hSpacing, int vSpacing, const QList<QWidget*>& items, bool centre = false) {
  // `centre` changes only how items of different height line up within a line; the lines
  // themselves stay at the left.
  return flowRow(hSpacing, vSpacing, items, Qt::AlignLeft | (centre ? Qt::AlignVCenter : Qt::AlignTop));
}

// Label and hint beside the control from 560 px on, above it below that; a rule on top unless first.
class SettingsRow : public QWidget {
 public:
  // `hint` may be null. `first` leaves out the rule above the row, and `fill` lets the control
  // stretch over the width it is given instead of keeping its own size. The layouts make the row
  // the owner of the label, the hint and the control.
  SettingsRow(QLabel* label, QLabel* hint, QWidget* control, bool first, bool fill, const TarnColors& colors)
      : label_(label), control_(control), first_(first), fill_(fill), colors_(colors) {
    labelPart_ = new QWidget(this);
    auto* lv = new QVBoxLayout(labelPart_);
    lv->setContentsMargins(0, 0, 0, 0);
    lv->setSpacing(2);
    lv->addWidget(label);
    if (hint) lv->addWidget(hint);
    box_ = new QBoxLayout(QBoxLayout::TopToBottom, this);
    box_->setContentsMargins(0, 12, 0, 12);
    box_->addWidget(labelPart_);
    box_->addWidget(control, 1);
    control->setParent(this);
    // Forced, because side_ starts as false: a row that begins stacked would look unchanged to
    // arrange(), which would return before setting the spacing and the alignment.
    arrange(true);
  }
  bool sideBySide() const { return side_; }
  QWidget* control() const { return control_; }
  // The stacked form's: side by side, the row would hold the column at its width and never
  // narrow enough to stack again, its controls cut off at the page's edge.
  QSize minimumSizeHint() const override {
    // With a label needing 90 px and a control needing 200 px this reports 200, where the
    // side-by-side layout would ask for 240 + 16 + 200 = 456. The height still comes from the
    // layout as it currently stands.
    const QMargins m = box_->contentsMargins();
    const int w = std::max(label_->minimumSizeHint().width(), control_->minimumSizeHint().width());
    return {w + m.left() + m.right(), QWidget::minimumSizeHint().height()};
  }
  void setColors(const TarnColors& c) {
    colors_ = c;
    update();
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    // Not forced: the layout is touched only when the width crosses the threshold, so the many
    // resize events of a window drag cost little.
    arrange(false);
  }
  void paintEvent(QPaintEvent*) override {
    if (first_) return;
    QPainter p(this);
    p.fillRect(QRect(0, 0, width(), 1), QColor::fromRgba(colors_.line()));
  }

 private:
  void arrange(bool force) {
    // Side by side only where the control fits beside the label's column.
    const int beside = 240 + 16 + control_->minimumSizeHint().width();
    const bool side = width() >= std::max(SettingsPage::kSideBySideFrom, beside);
    if (!force && side == side_) return;
    side_ = side;
    box_->setDirection(side ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    box_->setSpacing(side ? 16 : 8);
    if (side) labelPart_->setFixedWidth(240);
    else {
      // setFixedWidth() pinned both the minimum and the maximum, so both have to be released for
      // the label to use the full width when stacked.
      labelPart_->setMinimumWidth(0);
      labelPart_->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    // A control that doesn't fill is held at its own width, at the right edge beside the label or
    // at the left below it. A filling one gets a vertical alignment only: any horizontal flag
    // would stop it from stretching.
    if (!fill_) box_->setAlignment(control_, side ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignLeft);
    else box_->setAlignment(control_, Qt::AlignVCenter);
  }
  QLabel* label_;
  QWidget* labelPart_;
  QWidget* control_;
  QBoxLayout* box_;
  bool first_, fill_;
  // The arrangement now in force, which arrange() compares with the wanted one.
  bool side_ = false;
  TarnColors colors_;
};

// A round accent swatch; the owner decides what a tap does.
class Swatch : public QWidget {
 public:
  // An empty `label` marks a plain colour: the tooltip is then its hex value, and the accessible
  // name is the general word for the accent colour. `tap` may be empty, in which case clicks and
  // keys do nothing.
  Swatch(QRgb color, bool selected, std::function<void()> tap, const QString& label)
      : color_(color), selected_(selected), tap_(std::move(tap)) {
    setFixedSize(34, 34);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Masks off the alpha and pads to six digits, so 0xFF8FA9CF reads "#8FA9CF" and a dark colour
    // keeps its leading zeros.
    setToolTip(label.isEmpty() ? QStringLiteral("#%1").arg(color & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper()
                               : label);
    setAccessibleName(label.isEmpty() ? AppLocalizations::current().accentColour() : label);
  }
  // Called by the refreshers after a setting changes. The swatch never selects itself: a tap only
  // runs the callback, and the new state arrives here.
  void set(QRgb color, bool selected) {
    color_ = color;
    selected_ = selected;
    update();
  }
  bool selected() const { return selected_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(2, 2, 30, 30);
    // The alpha bits are forced on, so the disc is opaque even when the colour is passed without
    // them.
    p.setBrush(QColor::fromRgba(color_ | 0xFF000000));
    p.setPen(selected_ ? QPen(Qt::white, 3) : QPen(QColor(255, 255, 255, 61), 1));
    // Moves the outline in by half the pen's width, 1.5 px for the 3 px ring and 0.5 px for the 1
    // px one, so that the stroke stays inside the 30 px circle.
    p.drawEllipse(r.adjusted(selected_ ? 1.5 : 0.5, selected_ ? 1.5 : 0.5, selected_ ? -1.5 : -0.5,
                             selected_ ? -1.5 : -0.5));
    if (selected_) kitdraw::icon(p, r, 0xe5ca, 16, 0xFFFFFFFF);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Acts on release and only while the pointer is still inside, so a press can be called off by
    // dragging away.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && tap_) tap_();
  }
  void keyPressEvent(QKeyEvent* e) override {
    // Other keys go to the base class, which leaves them unaccepted so that the parent widgets can
    // have them.
    if ((e->key() == Qt::Key_Space || e->key() == Qt::Key_Return) && tap_) tap_();
    else QWidget::keyPressEvent(e);
  }

 private:
  QRgb color_;
  bool selected_;
  std::function<void()> tap_;
};

// One section in the side navigation or the top selector.
class NavItem : public QWidget {
 public:
  // `selected` is fixed for the item's life: picking another section rebuilds the navigation with
  // new items. `pill` chooses the form for the top selector, which is 4 px lower than the side
  // form and sized to its title.
  NavItem(const SectionInfo& s, bool selected, bool pill, const TarnColors& colors, std::function<void()> tap)
      : s_(s), selected_(selected), pill_(pill), colors_(colors), tap_(std::move(tap)) {
    setObjectName(QStringLiteral("nav-") + s.id);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(s.title);
    const bool touch = isTouchFirst(this);
    const int h = pill ? (touch ? 40 : 32) : (touch ? 44 : 36);
    setFixedHeight(h);
    if (pill) {
      // Measured in the weight it will be painted in, as the bold title of the selected pill is
      // wider than the normal one.
      const QFontMetrics m(kitdraw::uiFont(13.5, selected ? 800 : 600));
      // Padding, icon, gap, title, 2 px to spare, padding. A title of 60 px gives 118; when
      // painting, the text starts at 42 and has 118 - 42 - 14 = 62 px, so it isn't elided. A
      // change to these numbers needs the same change in paintEvent().
      setFixedWidth(14 + 18 + 10 + m.horizontalAdvance(s.title) + 2 + 14);
    }
  }
  void setColors(const TarnColors& colors) {
    // Refreshes also come at each step of a slider drag; with the same colours there is nothing to
    // repaint.
    if (colors == colors_) return;
    colors_ = colors;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = colors_.dark();
    // Half the height gives a pill fully round ends. The side form follows the theme's roundness,
    // held to 0 to 2, so its radius runs from 0 to 20 px.
    const double radius = pill_ ? height() / 2.0 : 10 * std::clamp(colors_.roundness(), 0.0, 2.0);
    QColor back = Qt::transparent;
    // Selection goes before hover, so a selected item doesn't change its background under the
    // pointer.
    if (selected_) {
      back = QColor::fromRgba(colors_.accent());
      back.setAlphaF(dark ? 0.16 : 0.14);
    } else if (hovered_) {
      back = QColor::fromRgba(colors_.text());
      back.setAlphaF(dark ? 0.06 : 0.05);
    }
    p.fillPath(kitdraw::rounded(rect(), radius), back);
    double x = pill_ ? 14 : 0;
    if (!pill_) {
      if (selected_)
        p.fillPath(kitdraw::rounded(QRectF(x, (height() - 16) / 2.0, 3, 16), 2), QColor::fromRgba(colors_.accent()));
      // The 3 px marker and its 9 px gap are reserved whether or not the marker is drawn, so icons
      // and titles line up between selected and other items.
      x += 3 + 9;
    }
    const QRgb iconColor = selected_ ? colors_.accent() : hovered_ ? colors_.textMuted() : colors_.textDim();
    kitdraw::icon(p, QRectF(x, 0, 18, height()), s_.icon, 18, iconColor);
    x += 18 + 10;
    p.setFont(kitdraw::uiFont(13.5, selected_ ? 800 : 600));
    p.setPen(QColor::fromRgba(selected_ || hovered_ ? colors_.text() : colors_.textMuted()));
    // The side form has the width the navigation gives it, so a long title in some language may
    // not fit and is cut with an ellipsis here.
    const QRectF textBox(x, 0, width() - x - (pill_ ? 14 : 12), height());
    p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
               p.fontMetrics().elidedText(s_.title, Qt::ElideRight, int(textBox.width())));
  }
  void enterEvent(QEnterEvent*) override {
    hovered_ = true;
    update();
  }
  void leaveEvent(QEvent*) override {
    hovered_ = false;
    update();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && tap_) tap_();
  }

 private:
  SectionInfo s_;
  bool selected_, pill_;
  TarnColors colors_;
  std::function<void()> tap_;
  bool hovered_ = false;
};

// A line that draws a rule along one edge.
class RuledBox : public QWidget {
 public:
  // Knows two places for the rule: the right edge, and the bottom for whichever other edge is
  // passed. The layout inside has to leave that pixel free, or its children cover the rule.
  RuledBox(Qt::Edge edge, QRgb color) : edge_(edge), color_(color) {}
  void setColor(QRgb color) {
    if (color == color_) return;
    color_ = color;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QRect r = edge_ == Qt::RightEdge ? QRect(width() - 1, 0, 1, height()) : QRect(0, height() - 1, width(), 1);
    p.fillRect(r, QColor::fromRgba(color_));
  }

 private:
  Qt::Edge edge_;
  QRgb color_;
};

// Each language is named in itself and not translated, so that users can find their own whatever
// language is showing. The order is the order in the language menu; the list is made once, on
// first use.
const std::vector<std::pair<QString, QString>>& languageNames() {
  static const std::vector<std::pair<QString, QString>> names = {
      {"en", "English"},         {"de", "Deutsch"},
      {"es", QString::fromUtf8("Español")},  {"fr", QString::fromUtf8("Français")},
      {"ja", QString::fromUtf8("日本語")},    {"ko", QString::fromUtf8("한국어")},
      {"pt", QString::fromUtf8("Português (Brasil)")}, {"ru", QString::fromUtf8("Русский")},
      {"zh", QString::fromUtf8("简体中文")}};
  return names;
}

QString nativeName(const QString& code) {
  for (const auto& [c, name] : languageNames())
    if (c == code) return name;
  // A code that isn't in the list is shown as it is, so the language label is never blank for a
  // stored code.
  return code;
}

QString systemLanguageLabel() {
  // An empty code asks resolveLanguage() for the system's choice. If that is "de", the label ends
  // in " · Deutsch".
  return AppLocalizations::current().matchSystem() + QStringLiteral(" · ") + nativeName(resolveLanguage(QString()));
}

}  // namespace

// Affects pages that have not settled on a section yet; one that has its own page_ stays where it
// is. The id isn't checked here, as section() falls back for an unknown one.
void settingsOpenOn(const QString& section) { remembered = section; }
QString settingsRemembered() { return remembered; }

QString settingsHexOf(qint64 argb) {
  // Zero is the stored value for "use the theme's accent", which has no hex text of its own, so
  // the field stays empty.
  if (argb == 0) return {};
  return QStringLiteral("#%1").arg(quint32(argb) & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
}

// Takes the text with or without the leading '#' and with blanks around it; text that parseColor()
// refuses gives nullopt.
std::optional<qint64> settingsHexAccent(const QString& text) {
  QString t = text.trimmed();
  if (!t.startsWith(QLatin1Char('#'))) t.prepend(QLatin1Char('#'));
  const auto color = parseColor(t);
  if (!color) return std::nullopt;
  // Full alpha keeps black apart from "no accent": "#000000" becomes 0xFF000000 and not 0. Going
  // through quint32 keeps the 64-bit value positive, so it compares equal to the preset constants.
  return qint64(quint32(*color) | 0xFF000000u);
}

// The ids that section() accepts. The first one is the fallback for an empty or unknown id, so the
// order matters here too.
const QStringList& SettingsPage::sectionIds() {
  static const QStringList ids = {"accounts", "appearance", "editor",     "runners",
                                  "agents",   "terminal",   "extensions", "updates"};
  return ids;
}

// What build() hands to a section method: the column to append to and the colours for the first
// paint. Later colours reach the widgets through refreshers_, not through this.
struct SettingsPage::Build {
  QVBoxLayout* column = nullptr;
  TarnColors colors;
  bool nextFirst = true;

  QLabel* text(const QString& t, const QFont& f, bool wrap = false) {
    auto* l = new QLabel(t);
    l->setFont(f);
    l->setWordWrap(wrap);
    l->setTextFormat(Qt::PlainText);
    return l;
  }
};

// Makes only the empty outer layout. The content waits for resizeEvent(), since its form depends
// on the width.
SettingsPage::SettingsPage(AppState& app, SettingsPageActions actions, QWidget* parent)
    : QWidget(parent), app_(app), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("settingsPage"));
  colors_ = app_.colors();
  // Writes from elsewhere (Ctrl + on the font size, another control's side effects) show at once.
  // The window's model re-colours after every settings change and tells the page then: drawing
  // the page for both took a second paint at each step of a slider.
  connect(&app_.settings, &Notifier::changed, this, [this] {
    if (!app_.notifyPending()) refresh();
  });
  connect(&app_, &Notifier::changed, this, &SettingsPage::refresh);
  // There may be no update service; the updates section then shows the running version only.
  if (app_.updates) connect(app_.updates, &Notifier::changed, this, &SettingsPage::refresh);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

SettingsPage::~SettingsPage() = default;

// The page's own choice wins over the shared `remembered`, and the result is always one of
// sectionIds().
QString SettingsPage::section() const {
  const QString id = page_.value_or(remembered);
  return sectionIds().contains(id) ? id : sectionIds().first();
}

void SettingsPage::open(const QString& id) {
  // Picking the section already shown keeps the widgets and the scroll position.
  if (id == section()) return;
  // Both are set before build(), which reads the section back through section(). The first is for
  // pages opened later, the second pins this one.
  remembered = id;
  page_ = id;
  build();
  // build() returns early while the width is unknown, so there may be no scroll area yet; the
  // chosen section is then kept in page_ for the first real build.
  if (scroll_) scroll_->verticalScrollBar()->setValue(0);
}

void SettingsPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // wide_ has three states: negative before the first measurement, then 0 or 1. The negative value
  // differs from both results, so the first resize always builds; later ones do so only when
  // kWideFrom is crossed.
  const int wide = width() >= kWideFrom ? 1 : 0;
  if (wide != wide_) {
    wide_ = wide;
    build();
  }
}

void SettingsPage::paintEvent(QPaintEvent*) {}

void SettingsPage::refresh() {
  // A refresher may set off a signal that leads back here; such a nested call is dropped, not
  // queued. Before the first build there is nothing to update.
  if (refreshing_ || !body_) return;
  refreshing_ = true;
  const TarnColors colors = app_.colors();
  colors_ = colors;
  // Runs in the order of registration. A refresher must not call build() or register another one,
  // as that would change the vector during this walk.
  for (const auto& r : refreshers_) r(colors);
  refreshing_ = false;
}

void SettingsPage::build() {
  // The form can't be chosen before resizeEvent() has measured the page.
  if (wide_ < 0) return;
  // Pins the section, so that a pick on another page, which changes `remembered`, doesn't move
  // this page at its next rebuild.
  if (!page_) page_ = remembered;
  ++builds_;
  const int scrollAt = 0;
  // Deletes the whole tree, the old scroll area included. Text typed into the fields survives,
  // because it is held in members of the page and not in the widgets.
  delete body_;
  // The old closures point at the widgets just deleted, so they have to go before anything can
  // call refresh() again.
  refreshers_.clear();
  colors_ = app_.colors();
  const TarnColors& c = colors_;
  const bool isWide = wide();
  const auto all = sections();
  const QString shown = section();
  // Starts at the first entry so that `info` is never null. It points into `all`, which lives
  // until the end of this method, so widgets must copy what they need from it.
  const SectionInfo* info = &all.front();
  for (const auto& s : all)
    if (s.id == shown) info = &s;

  body_ = new QWidget(this);
  layout()->addWidget(body_);
  QBoxLayout* outer = isWide ? static_cast<QBoxLayout*>(new QHBoxLayout(body_)) : new QVBoxLayout(body_);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // The navigation.
  if (isWide) {
    auto* nav = new RuledBox(Qt::RightEdge, c.line());
    nav->setObjectName(QStringLiteral("settingsNav"));
    nav->setFixedWidth(212);
    // Lets the list scroll when the window is too low for all the items.
    auto* navScroll = new QScrollArea(nav);
    navScroll->setFrameShape(QFrame::NoFrame);
    navScroll->setWidgetResizable(true);
    navScroll->setAttribute(Qt::WA_TranslucentBackground);
    navScroll->viewport()->setAutoFillBackground(false);
    auto* navBox = new QVBoxLayout(nav);
    // The right margin of 1 px keeps the scroll area off the rule that RuledBox draws there.
    navBox->setContentsMargins(0, 0, 1, 0);
    navBox->addWidget(navScroll);
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    auto* lv = new QVBoxLayout(list);
    lv->setContentsMargins(12, 24, 12, 24);
    lv->setSpacing(2);
    auto* caption = new QLabel(AppLocalizations::current().settings());
    caption->setFont(kitdraw::font(QStringLiteral("NunitoSans"), 12, 800, 0.4));
    caption->setContentsMargins(12, 0, 12, 12);
    paintText(caption, c.textDim());
    lv->addWidget(caption);
    for (const auto& s : all) {
      // The click handler keeps its own copy of the id, as `all` is gone by the time it runs.
      auto* item = new NavItem(s, s.id == shown, false, c, [this, id = s.id] { open(id); });
      refreshers_.push_back([item](const TarnColors& k) { item->setColors(k); });
      lv->addWidget(item);
    }
    refreshers_.push_back([nav, caption](const TarnColors& k) {
      nav->setColor(k.line());
      paintText(caption, k.textDim());
    });
    lv->addStretch();
    // Comes after the list has its layout and items, as a scroll area needs the layout in place
    // when it takes the widget over. It also becomes the list's owner.
    navScroll->setWidget(list);
    outer->addWidget(nav);
  } else {
    auto* top = new RuledBox(Qt::BottomEdge, c.line());
    top->setObjectName(QStringLiteral("settingsTopSelector"));
    auto* tv = new QVBoxLayout(top);
    // One pixel more below than above, which is the room for the rule along the bottom edge.
    tv->setContentsMargins(12, 10, 12, 11);
    // The pills wrap onto further lines: every section stays within reach at any width.
    QList<QWidget*> items;
    for (const auto& s : all) {
      auto* item = new NavItem(s, s.id == shown, true, c, [this, id = s.id] { open(id); });
      refreshers_.push_back([item](const TarnColors& k) { item->setColors(k); });
      items.append(item);
    }
    auto* pills = flowRow(4, 6, items);
    refreshers_.push_back([top](const TarnColors& k) { top->setColor(k.line()); });
    tv->addWidget(pills);
    outer->addWidget(top);
  }

  // The content.
  scroll_ = new QScrollArea;
  scroll_->setObjectName(QStringLiteral("settings-") + shown);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  // There is no sideways scrolling, so what is wider than the page is cut off. This is why the
  // rows report the least width of their stacked form.
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  auto* holder = new QWidget;
  auto* hl = new QHBoxLayout(holder);
  if (isWide) hl->setContentsMargins(24, 20, 32, 48);
  else hl->setContentsMargins(20, 12, 20, 48);
  auto* columnWidget = new QWidget;
  columnWidget->setObjectName(QStringLiteral("settingsColumn"));
  // Caps the length of the lines on large windows. In a 1000 px viewport the wide margins leave
  // 944 px; the column takes 780 and the stretches on both sides share the rest.
  columnWidget->setMaximumWidth(780);
  hl->addStretch(0);
  hl->addWidget(columnWidget, 1, Qt::AlignTop);
  hl->addStretch(0);
  auto* column = new QVBoxLayout(columnWidget);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The narrow form has no title, since the selected pill above already names the section.
  if (isWide) {
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(info->title);
    title->setObjectName(QStringLiteral("sectionTitle"));
    title->setFont(kitdraw::font(QStringLiteral("NunitoSans"), 32, 900, -0.5));
    paintText(title, c.text());
    header->addWidget(title, 1);
    auto* spot = new SpotIllustration(info->spot, c, 200);
    header->addWidget(spot);
    refreshers_.push_back([title, spot](const TarnColors& k) {
      paintText(title, k.text());
      spot->setColors(k);
    });
    column->addLayout(header);
  }
  column->addSpacing(isWide ? 12 : 4);
  Build b;
  b.column = column;
  b.colors = c;
  buildSection(b);
  // Takes up the spare height below the rows, so it has to be added after the section has filled
  // the column.
  column->addStretch(1);
  scroll_->setWidget(holder);
  outer->addWidget(scroll_, 1);
  scroll_->verticalScrollBar()->setValue(scrollAt);
  // A child added to a parent that is already visible stays hidden until it is shown, which is the
  // case at each rebuild after the first.
  body_->show();
}

// ---- The parts every section is made of.

namespace {


}  // namespace

// section() returns known ids only, so the last branch stands for "updates". A new id without a
// branch of its own would land there too.
void SettingsPage::buildSection(Build& b) {
  const QString id = section();
  if (id == "accounts") accounts(b);
  else if (id == "appearance") appearance(b);
  else if (id == "editor") editor(b);
  else if (id == "runners") runners(b);
  else if (id == "agents") agents(b);
  else if (id == "terminal") terminal(b);
  else if (id == "extensions") extensions(b);
  else updates(b);
}

namespace {

// The helpers below add to the page's column and register how each part refreshes.
class Rows {
 public:
  using Refreshers = std::vector<std::function<void(const TarnColors&)>>;
  // Lives only as long as the section method that makes it. The closures it registers copy the
  // callbacks and widget pointers and never hold the Rows object; `refreshers` is the page's own
  // vector.
  Rows(QVBoxLayout* column, Refreshers& refreshers, const TarnColors& colors)
      : column_(column), refreshers_(refreshers), colors_(colors) {}

  // A row; `key` names the control for the tests and tools. The hint may change on refresh.
  SettingsRow* row(const QString& key, const QString& label, std::function<QString()> hint, QWidget* control,
                   bool first = false, bool fill = false) {
    control->setObjectName(key);
    auto* l = new QLabel(label);
    l->setFont(kitdraw::uiFont(14, 700));
    l->setWordWrap(true);
    paintText(l, colors_.text());
    QLabel* h = nullptr;
    // Passing nullptr as `hint` gives an empty function, and the row then has no hint label. The
    // refresher checks the label before it calls the function.
    if (hint) {
      h = new QLabel(hint());
      h->setFont(kitdraw::uiFont(12));
      h->setWordWrap(true);
      paintText(h, colors_.textDim());
    }
    auto* r = new SettingsRow(l, h, control, first, fill, colors_);
    r->setObjectName(QStringLiteral("row-") + key);
    refreshers_.push_back([l, h, r, hint](const TarnColors& c) {
      paintText(l, c.text());
      if (h) {
        paintText(h, c.textDim());
        // Asked again at each refresh, so a hint can depend on state: the one for GitHub changes
        // with where the sign-in is kept. The row's label was passed as plain text and is only
        // re-coloured.
        const QString t = hint();
        if (h->text() != t) h->setText(t);
      }
      r->setColors(c);
    });
    column_->addWidget(r);
    return r;
  }
  // `above` is the space over the text, kept as a margin of the label itself; the first heading of
  // a section passes a smaller one.
  void heading(const QString& text, int above = 28) {
    auto* l = new QLabel(text);
    l->setFont(kitdraw::uiFont(17, 900));
    l->setContentsMargins(0, above, 0, 6);
    paintText(l, colors_.text());
    refreshers_.push_back([l](const TarnColors& c) { paintText(l, c.text()); });
    column_->addWidget(l);
  }
  // Calls `text` now and at each refresh. The label is returned so that the caller can name it.
  QLabel* note(std::function<QString()> text) {
    auto* l = new QLabel(text());
    l->setFont(kitdraw::uiFont(12));
    l->setWordWrap(true);
    l->setContentsMargins(0, 4, 0, 0);
    paintText(l, colors_.textDim());
    refreshers_.push_back([l, text](const TarnColors& c) {
      paintText(l, c.textDim());
      const QString t = text();
      if (l->text() != t) l->setText(t);
    });
    column_->addWidget(l);
    return l;
  }
  // Only registers: `f` doesn't run until the next refresh. A caller that needs the state at once
  // has to run it itself, as accounts() does with its `show`, or end with refresh(), as
  // appearance() does.
  void refresh(std::function<void(const TarnColors&)> f) { refreshers_.push_back(std::move(f)); }

  TarnSwitch* toggle(std::function<bool()> value, std::function<void(bool)> write) {
    auto* s = new TarnSwitch({.colors = colors_, .value = value(), .onChanged = nullptr});
    // Reads the value afresh each time it is called, so the switch shows the stored setting after
    // a refresh, also when something else changed it.
    auto params = [value, write](const TarnColors& c) {
      return TarnSwitch::Params{.colors = c, .value = value(), .onChanged = write};
    };
    s->setParams(params(colors_));
    refreshers_.push_back([s, params](const TarnColors& c) { s->setParams(params(c)); });
    return s;
  }
  TarnSegmented* segments(std::function<QVariant()> value, std::function<std::vector<TarnSegmented::Option>()> options,
                          std::function<void(const QVariant&)> write) {
    // The options are a function as well, since the list may depend on the setting, as it does for
    // what reopens at launch.
    auto params = [=](const TarnColors& c) {
      return TarnSegmented::Params{.colors = c, .value = value(), .options = options(), .onChanged = write};
    };
    auto* s = new TarnSegmented(params(colors_));
    refreshers_.push_back([s, params](const TarnColors& c) { s->setParams(params(c)); });
    return s;
  }
  // A slider over [lo, hi] in `positions` steps with its read-out.
  QWidget* slider(std::function<double()> value, double lo, double hi, int positions,
                  std::function<QString(double)> readout, std::function<void(double)> write) {
    // The QSlider counts whole positions from 0 to `positions`, and the value is worked out from
    // them both ways. `hi` must be greater than `lo` and `positions` above 0, as both are
    // divisors.
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    auto* s = new QSlider(Qt::Horizontal);
    s->setObjectName(QStringLiteral("slider"));
    s->setRange(0, positions);
    s->setPageStep(1);
    auto* out = new QLabel;
    out->setObjectName(QStringLiteral("readout"));
    out->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    out->setFont(kitdraw::uiFont(13, 700));
    // Of a fixed size, so that a new read-out at each step of a drag does not lay out the page.
    out->setFixedSize(48, out->sizeHint().height());
    h->addWidget(s, 1);
    h->addWidget(out);
    auto show = [=](const TarnColors& c) {
      // A stored value outside the range is shown at the nearest end; the setting itself isn't
      // changed by that.
      const double v = std::clamp(value(), lo, hi);
      // Without the block, showing a value would write it back rounded. A line height of 1.63 on
      // 1.0 to 2.2 in 24 steps falls at 12.6, is shown at position 13, and would be stored as
      // 1.65.
      const QSignalBlocker block(s);
      s->setValue(int(std::lround((v - lo) / (hi - lo) * positions)));
      out->setText(readout(v));
      paintText(out, c.textMuted());
    };
    show(colors_);
    // Position 12 of 24 on 1.0 to 2.2 gives 1.0 + 1.2 * 12 / 24 = 1.6. The product is a double
    // before the division, so no fraction is lost. Bound to `w`, the connection ends with the
    // widget.
    QObject::connect(s, &QSlider::valueChanged, w, [=](int index) { write(lo + (hi - lo) * index / positions); });
    refreshers_.push_back(show);
    return w;
  }
  QLineEdit* field(std::optional<QString>& state, std::function<QString()> initial, const QString& placeholder,
                   std::function<void(QString)> write) {
    // `initial` is asked only once per page; after a rebuild the field shows what was typed
    // before. Refreshes only re-colour it, so a change to the setting from elsewhere doesn't
    // replace the text.
    if (!state) state = initial();
    auto* f = new QLineEdit(*state);
    f->setFont(kitdraw::codeFont(13));
    f->setPlaceholderText(placeholder);
    f->setMinimumWidth(200);
    f->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    paintText(f, colors_.text());
    // Points at the caller's optional, which must outlive the field. The callers pass members of
    // the page, and the field is a descendant of that page.
    std::optional<QString>* held = &state;
    // textEdited comes from the user's typing and not from setText(), so filling the field never
    // writes. Each keystroke does, and the kept text is updated before the setting.
    QObject::connect(f, &QLineEdit::textEdited, f, [held, write](const QString& t) {
      *held = t;
      write(t);
    });
    refreshers_.push_back([f](const TarnColors& c) { paintText(f, c.text()); });
    return f;
  }

 private:
  QVBoxLayout* column_;
  Refreshers& refreshers_;
  TarnColors colors_;
};

// Hands a settings write over to run on its own, so the event handler that calls it doesn't wait.
// `what` says which write it was and must be Latin-1 text.
template <typename Task>
void save(Task task, const char* what) {
  asynckit::detach(std::move(task), QString::fromLatin1(what));
}

}  // namespace

void SettingsPage::accounts(Build& b) {
  Rows rows(b.column, refreshers_, b.colors);
  // A closure that captures `s` by reference refers to the app's Settings object and not to this
  // local name, so it stays valid after the method returns. The other section methods rely on the
  // same.
  Settings& s = app_.settings;
  rows.heading(QStringLiteral("Tesselo"), 8);
  // Both the callback and its result may be missing. The column takes the view over and it is
  // deleted with the body at the next rebuild, so the callback is called for each build.
  if (actions_.accountView)
    if (QWidget* view = actions_.accountView()) b.column->addWidget(view);
  rows.heading(QStringLiteral("GitHub"));
  GitHubAccount* gh = app_.github;
  auto* account = new QWidget;
  auto* al = new QHBoxLayout(account);
  al->setContentsMargins(0, 0, 0, 0);
  al->setSpacing(12);
  auto* who = new QLabel;
  who->setFont(kitdraw::uiFont(13));
  auto* signOut = new TarnButton({.colors = b.colors, .label = L().signOut()});
  signOut->setObjectName(QStringLiteral("signOut"));
  auto* signIn = new TarnButton({.colors = b.colors,
                                 .label = L().signInToGithub(),
                                 .icon = MaterialGlyph{"login", 0xea77, false},
                                 .primary = true});
  signIn->setObjectName(QStringLiteral("signIn"));
  al->addWidget(who, 1);
  al->addWidget(signOut);
  al->addWidget(signIn);
  // The callbacks for signing in and out may run after the page is closed, so they go through this
  // guarded pointer.
  QPointer<SettingsPage> self(this);
  auto show = [who, signOut, signIn, gh, self, &s, this](const TarnColors& c) {
    // Without a GitHub object this counts as signed out. Just one of the two buttons is visible at
    // a time, and the name only together with the sign-out button.
    const bool in = gh && gh->signedIn();
    who->setVisible(in);
    signOut->setVisible(in);
    signIn->setVisible(!in);
    who->setText(L().signedInAs3(s.githubLogin()));
    paintText(who, c.textMuted());
    signOut->setParams({.colors = c, .label = L().signOut(), .onPressed = [gh, self] {
                          if (gh) gh->signOut();
                          if (self) self->refresh();
                        }});
    // Stays empty when the page was given no way to sign in, and the button then has no action.
    std::function<void()> start;
    if (actions_.signInToGitHub)
      start = [this, self] { actions_.signInToGitHub([self] { if (self) self->refresh(); }); };
    signIn->setParams({.colors = c, .label = L().signInToGithub(), .onPressed = start,
                       .icon = MaterialGlyph{"login", 0xea77, false}, .primary = true});
  };
  // Run once here because registering alone would leave the label empty and both buttons visible
  // until the next refresh.
  show(b.colors);
  rows.refresh(show);
  rows.row("github", L().account(),
           [gh] {
             return gh && gh->keptWithAccount() ? L().usedToClonePrivateRepositoriesCommit()
                                                : L().githubHintThisDeviceOnly();
           },
           account);
  rows.row("cloneFolder", L().cloneInto(), [] { return L().theFolderNewClonesGoIn(); },
           rows.field(cloneFolder_, [&s] { return s.cloneFolder(); }, L().yourProjectsFolder(),
                      [&s](QString t) { save(s.setCloneFolder(t), "saving the clone folder"); }),
           false, true);
}

void SettingsPage::appearance(Build& b) {
  Rows rows(b.column, refreshers_, b.colors);
  Settings& s = app_.settings;
  QPointer<SettingsPage> self(this);
  // Handed to controls that call it right after a write; it does nothing once the page is gone.
  auto redraw = [self] {
    if (self) self->refresh();
  };

  // Language.
  auto* face = new QWidget;
  auto* fl = new QHBoxLayout(face);
  fl->setContentsMargins(14, 0, 8, 0);
  fl->setSpacing(0);
  auto* translate = new QLabel;
  translate->setFixedSize(16, 16);
  auto* name = new QLabel;
  name->setObjectName(QStringLiteral("languageLabel"));
  name->setFont(kitdraw::uiFont(13.5, 600));
  auto* more = new QLabel;
  more->setFixedSize(18, 18);
  fl->addWidget(translate);
  fl->addSpacing(10);
  fl->addWidget(name);
  fl->addSpacing(6);
  fl->addWidget(more);
  auto languageLabel = [&s] {
    // An empty stored language means that the system's is followed.
    return s.language().isEmpty() ? systemLanguageLabel() : nativeName(s.language());
  };
  // Reads the stored language when it is called, so the check mark is right each time the entries
  // are made. The first entry stores an empty code, which is how following the system is kept.
  auto entries = [&s, redraw] {
    std::vector<MenuEntry> out;
    const QString stored = s.language();
    auto pick = [&s, redraw](QString code) {
      return [&s, redraw, code] {
        save(s.setLanguage(code), "saving the language");
        redraw();
      };
    };
    out.push_back({.label = systemLanguageLabel(), .action = pick(QString()), .checked = stored.isEmpty()});
    out.push_back(MenuEntry::divider());
    for (const auto& [code, native] : languageNames())
      out.push_back({.label = native, .action = pick(code), .checked = stored == code});
    return out;
  };
  auto menuParams = [entries](const TarnColors& c) {
    const double r = 10 * std::clamp(c.roundness(), 0.0, 2.0);
    return TarnMenuButton::Params{.colors = c, .entries = entries, .tooltip = L().language(), .gap = 6,
                                  .minWidth = 240, .borderRadius = CornerRadii{r, r, r, r}};
  };
  auto* picker = new TarnMenuButton(menuParams(b.colors), face);
  picker->setFixedHeight(36);
  auto showPicker = [=](const TarnColors& c) {
    picker->setParams(menuParams(c));
    name->setText(languageLabel());
    paintText(name, c.text());
    const QFont iconFont(MaterialGlyph{"translate", 0xe8e2, false}.family());
    translate->setFont(kitdraw::font(MaterialGlyph{"translate", 0xe8e2, false}.family(), 16));
    translate->setText(QString(QChar(0xe8e2)));
    paintText(translate, c.textDim());
    more->setFont(kitdraw::font(MaterialGlyph{"expand_more", 0xe5cf, false}.family(), 18));
    more->setText(QString(QChar(0xe5cf)));
    paintText(more, c.textDim());
    // Must come after the name is set: the button has a fixed width, which is taken from the size
    // the face needs with the new text.
    picker->setFixedWidth(face->sizeHint().width() + 2);
  };
  showPicker(b.colors);
  rows.refresh(showPicker);
  rows.row("language", L().language(), [] { return L().languageHint(); }, picker, true);

  // Theme chips.
  QList<QWidget*> chips;
  std::vector<std::function<void(const TarnColors&)>> chipRefresh;
  for (const TarnColors& scheme : app_.extensions.themes()) {
    // Copied, because the closures below outlive this loop over the themes.
    const QString id = scheme.id(), label = scheme.label();
    auto* chip = new TarnButton({.colors = b.colors, .label = label});
    chip->setObjectName(QStringLiteral("theme-") + id);
    chips.append(chip);
    rows.refresh([chip, id, label, &s, redraw](const TarnColors& c) {
      chip->setParams({.colors = c, .label = label, .onPressed = [&s, id, redraw] {
                         // Following the system has to be switched off as well: while it is on, no
                         // theme chip is marked, whatever theme id is stored.
                         save(s.setFollowSystemTheme(false), "saving the theme");
                         save(s.setThemeId(id), "saving the theme");
                         redraw();
                       },
                       .primary = !s.followSystemTheme() && s.themeId() == id});
    });
  }
  auto* follow = new TarnButton({.colors = b.colors, .label = L().matchSystem()});
  follow->setObjectName(QStringLiteral("theme-matchSystem"));
  chips.append(follow);
  rows.refresh([follow, &s, redraw](const TarnColors& c) {
    follow->setParams({.colors = c, .label = L().matchSystem(), .onPressed = [&s, redraw] {
                         // Works as a switch: a second press stops following the system, and the
                         // chip of the stored theme id is marked again.
                         save(s.setFollowSystemTheme(!s.followSystemTheme()), "saving the theme");
                         redraw();
                       },
                       .primary = s.followSystemTheme()});
  });
  rows.row("theme", L().theme(), nullptr, flow(8, 8, chips), false, true);

  // Accent.
  QList<QWidget*> accents;
  // Stands for an accent of 0, the theme's own. The colour is taken from baseColors(), and again
  // at each refresh, since picking another theme changes it.
  auto* schemeSwatch = new Swatch(app_.baseColors().accent(), s.accentColor() == 0, [&s, redraw] {
    save(s.setAccentColor(0), "saving the accent");
    redraw();
  }, L().theme());
  schemeSwatch->setObjectName(QStringLiteral("swatch-theme"));
  accents.append(schemeSwatch);
  rows.refresh([this, schemeSwatch, &s](const TarnColors&) {
    schemeSwatch->set(app_.baseColors().accent(), s.accentColor() == 0);
  });
  // 64-bit constants with full alpha, the form settingsHexAccent() returns. Typing "#8FA9CF"
  // therefore stores 0xFF8FA9CF and marks the first of these swatches.
  for (const qint64 v : {0xFF8FA9CFLL, 0xFF8FB4C9LL, 0xFF9CC5A5LL, 0xFFD6C39ALL, 0xFFD9A08ALL, 0xFFB9A6CFLL}) {
    auto* sw = new Swatch(QRgb(v), s.accentColor() == v, [&s, v, redraw] {
      save(s.setAccentColor(v), "saving the accent");
      redraw();
    }, QString());
    // mid(1) drops the '#', giving names such as "swatch-8FA9CF".
    sw->setObjectName(QStringLiteral("swatch-") + settingsHexOf(v).mid(1));
    accents.append(sw);
    rows.refresh([sw, v, &s](const TarnColors&) { sw->set(QRgb(v), s.accentColor() == v); });
  }
  // Filled from the setting on the first build only. From here on hex_ always holds a string,
  // possibly an empty one, and the refresher below depends on that when it dereferences it.
  if (!hex_) hex_ = settingsHexOf(s.accentColor());
  auto* hex = new QLineEdit(*hex_);
  hex->setObjectName(QStringLiteral("hex"));
  hex->setFixedWidth(120);
  hex->setPlaceholderText(QStringLiteral("#RRGGBB"));
  hex->setFont(kitdraw::codeFont(13));
  // Typing is only kept, not applied: half a colour would be refused or be a different colour.
  // Return applies it, and text that is no colour is left in the field without a write.
  connect(hex, &QLineEdit::textEdited, this, [this](const QString& t) { hex_ = t; });
  connect(hex, &QLineEdit::returnPressed, this, [hex, &s, redraw] {
    if (const auto v = settingsHexAccent(hex->text())) {
      save(s.setAccentColor(*v), "saving the accent");
      redraw();
    }
  });
  rows.refresh([hex, this](const TarnColors& c) {
    paintText(hex, c.text());
    // setText() moves the cursor to the end and drops the selection, so a refresh while the user
    // types must leave an equal text alone.
    if (hex->text() != *hex_) hex->setText(*hex_);
  });
  accents.append(hex);
  rows.row("accentColor", L().accentColour(), [] { return L().highlightsFocusRingsTheCursorLine(); },
           flow(10, 10, accents, true), false, true);

  // File icons.
  QList<QWidget*> icons;
  for (const auto& theme : app_.iconThemes()) {
    const QString id = theme->id;
    // Two ids have translated names here; the other icon themes carry their own label.
    const QString label = id == "minimal" ? L().iconThemeMinimal() : id == "none" ? L().iconThemeNone() : theme->label;
    auto* chip = new TarnButton({.colors = b.colors, .label = label});
    chip->setObjectName(QStringLiteral("icons-") + id);
    icons.append(chip);
    rows.refresh([chip, id, label, &s, redraw](const TarnColors& c) {
      chip->setParams({.colors = c, .label = label, .onPressed = [&s, id, redraw] {
                         save(s.setIconThemeId(id), "saving the file icons");
                         redraw();
                       },
                       .primary = s.iconThemeId() == id});
    });
  }
  rows.row("iconThemeId", L().fileIcons(), [] { return L().iconPacksComeFromExtensionsIncluding(); },
           flow(8, 8, icons), false, true);

  // Glass, glow, opacity: only on a scheme with the glass look.
  auto* glass = rows.row("glassEffect", L().glassPanels(), [] { return L().softFrostedPanelsOffGivesSolid(); },
                         rows.toggle([&s] { return s.glassEffect(); },
                                     [&s, redraw](bool v) {
                                       save(s.setGlassEffect(v), "saving the glass panels");
                                       redraw();
                                     }));
  // 40 positions over 0 to 2 make steps of 0.05, shown as 5%. A slider writes through slide() and
  // not through save() as the switches do.
  auto* glow = rows.row("glowStrength", L().backgroundGlow(), [] { return L().howMuchColourShowsBehindThe(); },
                        rows.slider([&s] { return s.glowStrength(); }, 0, 2, 40, pct,
                                    [&s](double v) { s.slide(Settings::Slider::glowStrength, v); }),
                        false, true);
  auto* opacity = rows.row("panelOpacity", L().panelOpacity(), [] { return L().lowerLetsMoreOfTheBackground(); },
                           rows.slider([&s] { return s.panelOpacity(); }, 0.5, 1.4, 18, pct,
                                       [&s](double v) { s.slide(Settings::Slider::panelOpacity, v); }),
                           false, true);
  // The first row depends on the scheme alone; the two sliders need the effect to be on as well.
  // Switching it off therefore hides them through the redraw that follows the write.
  auto showGlass = [this, glass, glow, opacity, &s](const TarnColors&) {
    const bool offered = app_.baseColors().glass();
    glass->setVisible(offered);
    glow->setVisible(offered && s.glassEffect());
    opacity->setVisible(offered && s.glassEffect());
  };
  showGlass(b.colors);
  rows.refresh(showGlass);
  rows.row("roundness", L().cornerRoundness(), [] { return L().n0GivesSquarePanels(); },
           rows.slider([&s] { return s.roundness(); }, 0, 2, 40, pct,
                       [&s](double v) { s.slide(Settings::Slider::roundness, v); }),
           false, true);
  // The scale is read before the application exists, so it applies at the next start.
  rows.row("uiScale", L().interfaceSize(),
           [] { return L().scalesPanelsButtonsAndTextTogether() + QStringLiteral(". ") + L().takesEffectAtTheNextStart(); },
           rows.slider([&s] { return s.uiScale(); }, Settings::kMinUiScale, Settings::kMaxUiScale, 9, pct,
                       [&s](double v) { s.slide(Settings::Slider::uiScale, v); }),
           false, true);

  auto* reset = new TarnButton({.colors = b.colors, .label = L().resetAppearance()});
  reset->setObjectName(QStringLiteral("resetAppearance"));
  rows.refresh([reset, this](const TarnColors& c) {
    reset->setParams({.colors = c, .label = L().resetAppearance(), .onPressed = [this] { resetAppearance(); },
                      .icon = MaterialGlyph{"restart_alt", 0xf053, false}});
  });
  auto* resetRow = new QWidget;
  auto* rl = new QHBoxLayout(resetRow);
  rl->setContentsMargins(0, 12, 0, 0);
  rl->addWidget(reset);
  rl->addStretch();
  b.column->addWidget(resetRow);
  rows.note([] { return L().moreThemesComeFromExtensionsIncluding(); });
  // Runs the registered closures once. The theme and icon chips and the reset button were made
  // with just a label and colours; their actions and marks are set there.
  refresh();
}

// Restores the stored values first and updates the page afterwards, since the field for the hex
// colour keeps text of its own that a plain refresh would show again.
void SettingsPage::resetAppearance() {
  QPointer<SettingsPage> self(this);
  // The page and the settings are passed as parameters, not captured: the lambda object is gone
  // after this statement, while parameters are kept in the coroutine's frame across co_await.
  asynckit::detach(
      [](QPointer<SettingsPage> page, Settings* settings) -> QCoro::Task<void> {
        co_await settings->resetAppearance();
        // The page may have been closed during the wait. The settings are reset all the same; only
        // the update of the widgets is skipped.
        if (!page) co_return;
        // An empty string and not an empty optional, as the refresher dereferences hex_.
        page->hex_ = QString();
        page->refresh();
      }(self, &app_.settings),
      QStringLiteral("resetting the appearance"));
}

void SettingsPage::editor(Build& b) {
  Rows rows(b.column, refreshers_, b.colors);
  Settings& s = app_.settings;
  QPointer<SettingsPage> self(this);
  auto redraw = [self] {
    if (self) self->refresh();
  };
  // The number shown is rounded, but a step starts from the exact size: 13.5 shows as 14, and one
  // step up stores 14.5, which shows as 15.
  auto stepperParams = [&s, redraw](const TarnColors& c) {
    return TarnStepper::Params{.colors = c,
                               .value = QString::number(std::lround(s.fontSize())),
                               .onDecrement = [&s, redraw] {
                                 save(s.setFontSize(s.fontSize() - 1), "saving the font size");
                                 redraw();
                               },
                               .onIncrement = [&s, redraw] {
                                 save(s.setFontSize(s.fontSize() + 1), "saving the font size");
                                 redraw();
                               }};
  };
  auto* stepper = new TarnStepper(stepperParams(b.colors));
  rows.refresh([stepper, stepperParams](const TarnColors& c) { stepper->setParams(stepperParams(c)); });
  rows.row("fontSize", L().fontSize(), [] { return L().ctrlAndCtrlChangeItToo(); }, stepper, true);
  // 24 positions over 1.0 to 2.2 make steps of 0.05, so two decimals show each step exactly.
  rows.row("lineHeight", L().lineHeight(), nullptr,
           rows.slider([&s] { return s.lineHeight(); }, 1.0, 2.2, 24,
                       [](double v) { return QString::number(v, 'f', 2); },
                       [&s](double v) { s.slide(Settings::Slider::lineHeight, v); }),
           false, true);
  // The value and the options both hold qlonglong, so they compare as the same type. A stored size
  // that isn't 2, 4 or 8 equals none of the options.
  rows.row("tabSize", L().tabSize(), [] { return L().indentsWithSpaces(); },
           rows.segments([&s] { return QVariant(qlonglong(s.tabSize())); },
                         [] {
                           return std::vector<TarnSegmented::Option>{
                               {qlonglong(2), "2"}, {qlonglong(4), "4"}, {qlonglong(8), "8"}};
                         },
                         [&s, redraw](const QVariant& v) {
                           save(s.setTabSize(v.toLongLong()), "saving the tab size");
                           redraw();
                         }));
  // Describes an on/off setting by pointers to its getter and setter, so that another one needs
  // only an entry in the table. The key becomes the control's object name, and a null hint leaves
  // the hint out.
  struct Flag {
    const char* key;
    QString label;
    std::function<QString()> hint;
    bool (Settings::*get)() const;
    QCoro::Task<void> (Settings::*set)(bool);
  };
  const Flag flags[] = {
      {"wordWrap", L().wordWrap(), [] { return L().wrapLongLinesToTheWindow(); }, &Settings::wordWrap, &Settings::setWordWrap},
      {"minimap", L().minimap(), [] { return L().aSmallMapOfTheFile(); }, &Settings::minimap, &Settings::setMinimap},
      {"formatOnSave", L().formatOnSave(), nullptr, &Settings::formatOnSave, &Settings::setFormatOnSave},
      {"autoSave", L().saveAutomatically(), [] { return L().aSecondAfterYouStopTyping(); }, &Settings::autoSave,
       &Settings::setAutoSave},
      {"searchInTopBar", L().searchInTheTopBar(), [] { return L().typeFilesCommandsAndLinesStraight(); },
       &Settings::searchInTopBar, &Settings::setSearchInTopBar},
  };
  for (const Flag& f : flags) {
    // Copied out of the table, which is local to this method, while the closures are called long
    // after it returns.
    const auto get = f.get;
    const auto set = f.set;
    rows.row(QLatin1String(f.key), f.label, f.hint,
             rows.toggle([&s, get] { return (s.*get)(); },
                         [&s, set, redraw](bool v) {
                           save((s.*set)(v), "saving an editor setting");
                           redraw();
                         }));
  }
  rows.heading(L().startup());
  rows.row("restoreOnLaunch", L().reopenOnLaunch(), [] { return L().reopenOnLaunchHint(); },
           rows.segments([&s] { return QVariant(s.restoreOnLaunch()); },
                         [&s, desktop = actions_.desktopWindows] {
                           std::vector<TarnSegmented::Option> o;
                           // Reopening all windows is offered where the page is told there are
                           // desktop windows. It is also offered when it is already the stored
                           // choice, so that the current value has a segment to be shown on.
                           if ((desktop && desktop()) || s.restoreOnLaunch() == "all")
                             o.push_back({QStringLiteral("all"), L().reopenAllWindows()});
                           o.push_back({QStringLiteral("files"), L().reopenFolderAndFiles()});
                           o.push_back({QStringLiteral("folder"), L().reopenFolderOnly()});
                           o.push_back({QStringLiteral("none"), L().reopenNothing()});
                           return o;
                         },
                         [&s, redraw](const QVariant& v) {
                           save(s.setRestoreOnLaunch(v.toString()), "saving what reopens");
                           redraw();
                         }),
           true);
}

void SettingsPage::runners(Build& b) {
  Rows rows(b.column, refreshers_, b.colors);
  Settings& s = app_.settings;
  QPointer<SettingsPage> self(this);
  auto redraw = [self] {
    if (self) self->refresh();
  };
  // As with the account view, the callback or its result may be missing, and a new view is wanted
  // at each build.
  if (actions_.runnersView)
    if (QWidget* view = actions_.runnersView()) b.column->addWidget(view);
  rows.heading(L().runningScripts());
  rows.row("remoteRunnerUrl", L().remoteRunner(), [] { return L().forPhonesTabletsDexAndThe(); },
           rows.field(runner_, [&s] { return s.remoteRunnerUrl(); }, QStringLiteral("https://my-computer.local:7420"),
                      [&s](QString t) { save(s.setRemoteRunnerUrl(t), "saving the runner address"); }),
           false, true);
  QLineEdit* token = rows.field(token_, [&s] { return s.remoteRunnerToken(); }, QString(),
                                [&s](QString t) { save(s.setRemoteRunnerToken(t), "saving the runner token"); });
  // Set after field() has filled in the stored token, which is shown masked from the start. The
  // hints ask on-screen keyboards and input methods not to store, suggest or capitalise it.
  token->setEchoMode(QLineEdit::Password);
  token->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  rows.row("remoteRunnerToken", L().runnerToken(), nullptr, token, false, true);
  rows.row("preferRemoteRunner", L().preferTheRemoteRunner(), [] { return L().useItEvenWhereVelmoraCould(); },
           rows.toggle([&s] { return s.preferRemoteRunner(); },
                       [&s, redraw](bool v) {
                         save(s.setPreferRemoteRunner(v), "saving the runner preference");
                         redraw();
                       }));
  // Asks for the launcher at each refresh, so the line follows a change of the runner settings
  // above. There may be none, and the text then says so.
  rows.note([this] {
    const auto launcher = app_.launcher();
    return L().programsCurrentlyRunOn(launcher ? launcher->label() : L().nowhereYet());
  })->setObjectName(QStringLiteral("runsOn"));
}

void SettingsPage::agents(Build& b) {
  Rows rows(b.column, refreshers_, b.colors);
  Settings& s = app_.settings;
  // The closures below use this pointer to the app state and not the page, so they don't depend on
  // the page except through `self`.
  AppState* app = &app_;
  QPointer<SettingsPage> self(this);
  auto redraw = [self] {
    if (self) self->refresh();
  };
  rows.row("agentLaunch", QStringLiteral("Start agents"),
           [app] {
             return app->agentLaunch() == AgentLaunch::terminal
                        ? QStringLiteral("Claude Code, Codex or Gemini CLI runs in a terminal tab on your own sign-in "
                                         "and plan. Velmora connects to it for you: nothing to set up.")
                        : QStringLiteral("The CLI's ACP mode, for API keys. The key stays with the CLI; Velmora "
                                         "never sees it.");
           },
           rows.segments([app] { return QVariant(app->agentLaunch() == AgentLaunch::acp ? "acp" : "terminal"); },
                         [] {
                           return std::vector<TarnSegmented::Option>{
                               {QStringLiteral("terminal"), QStringLiteral("Your own CLI"),
                                MaterialGlyph{"terminal", 0xeb8e, false}},
                               {QStringLiteral("acp"), QStringLiteral("With an API key"),
                                MaterialGlyph{"key", 0xe73c, false}}};
                         },
                         [app, redraw](const QVariant& v) {
                           // Anything but "acp" counts as the terminal, matching the way the value
                           // is read for the segments above.
                           app->setAgentLaunch(v.toString() == "acp" ? AgentLaunch::acp : AgentLaunch::terminal);
                           redraw();
                         }),
           true);
  rows.row("agentChecks", QStringLiteral("Check each turn"),
           [] {
             return QStringLiteral("After each turn, Velmora runs the project's format, lint and test commands on "
                                   "the agent's changes, apart from your files, and sends failures back to the "
                                   "agent, twice at most.");
           },
           rows.toggle([&s] { return s.agentChecks(); },
                       [app, redraw](bool v) {
                         // Written through the app state, not straight to the settings, although
                         // the switch reads its value from the settings. The same holds for the
                         // approvals below.
                         app->setAgentChecks(v);
                         redraw();
                       }));
  rows.row("pocketApprovals", QStringLiteral("Answer from your phone"),
           [app] {
             AccountService* account = app->account();
             // A missing account service reads as signed out. Only the hint changes with it; the
             // switch can be set either way.
             return account && account->status() == AccountStatus::signedIn
                        ? QStringLiteral("Permission prompts and cards ready for review show on your other devices "
                                         "signed in to Tesselo, and theirs show here. Only titles and commands "
                                         "leave this device, never your code.")
                        : QStringLiteral("Sign in with Tesselo to answer agents from your phone.");
           },
           rows.toggle([&s] { return s.pocketApprovals(); },
                       [app, redraw](bool v) {
                         app->setPocketApprovals(v);
                         redraw();
                       }));
  auto* rules = new TarnButton({.colors = b.colors,
                                .label = QStringLiteral("Open rules"),
                                .onPressed = [app] { app->openPage(std::make_unique<AgentRulesTab>()); },
                                .icon = MaterialGlyph{"rule", 0xf1c2, false},
                                .trailing = MaterialGlyph{"arrow_forward", 0xe5c8, false}});
  // Sets the same label, action and icons as the constructor call above; the two have to be kept
  // alike, or the button would change at the first refresh.
  rows.refresh([rules, app](const TarnColors& c) {
    rules->setParams({.colors = c,
                      .label = QStringLiteral("Open rules"),
                      .onPressed = [app] { app->openPage(std::make_unique<AgentRulesTab>()); },
                      .icon = MaterialGlyph{"rule", 0xf1c2, false},
                      .trailing = MaterialGlyph{"arrow_forward", 0xe5c8, false}});
  });
  rows.row("agentRules", QStringLiteral("Agent rules"),
           [] { return QStringLiteral("Commands agents may run and files they can't touch, for this project."); },
           rules);
}

// A single filling row. While the field is empty it shows defaultShell() as a grey placeholder,
// which isn't stored.
void SettingsPage::terminal(Build& b) {
  Rows rows(b.column, refreshers_, b.colors);
  Settings& s = app_.settings;
  rows.row("terminalShell", L().shell(), [] { return L().theProgramNewTerminalsStartLeave(); },
           rows.field(shell_, [&s] { return s.terminalShell(); }, defaultShell(),
                      [&s](QString t) { save(s.setTerminalShell(t), "saving the shell"); }),
           true, true);
}

// A single filling row, written at each keystroke like the other text fields.
void SettingsPage::extensions(Build& b) {
  Rows rows(b.column, refreshers_, b.colors);
  Settings& s = app_.settings;
  rows.row("registryUrl", L().registry(), [] { return L().aRegistryJsonListingExtensionsTo(); },
           rows.field(registry_, [&s] { return s.registryUrl(); }, QString(),
                      [&s](QString t) { save(s.setRegistryUrl(t), "saving the registry"); }),
           true, true);
}

// Two switches and a line with the check button and its status. The service's own change signal
// leads to refresh(), so the status moves through the stages without a timer here.
void SettingsPage::updates(Build& b) {
  Rows rows(b.column, refreshers_, b.colors);
  Settings& s = app_.settings;
  AppState* app = &app_;
  QPointer<SettingsPage> self(this);
  auto redraw = [self] {
    if (self) self->refresh();
  };
  rows.row("includePrereleases", L().includePreReleases(), [] { return L().testBuildsSuchAs12(); },
           rows.toggle([&s] { return s.includePrereleases(); },
                       [&s, redraw](bool v) {
                         save(s.setIncludePrereleases(v), "saving the pre-release choice");
                         redraw();
                       }),
           true);
  rows.row("checkUpdatesOnStart", L().checkWhenVelmoraOpens(), nullptr,
           rows.toggle([&s] { return s.checkUpdatesOnStart(); },
                       [&s, redraw](bool v) {
                         save(s.setCheckUpdatesOnStart(v), "saving the update check");
                         redraw();
                       }));
  b.column->addSpacing(12);
  auto* check = new TarnButton({.colors = b.colors, .label = L().checkForUpdates()});
  check->setObjectName(QStringLiteral("checkForUpdates"));
  auto* status = new QLabel;
  status->setObjectName(QStringLiteral("updateStatus"));
  status->setFont(kitdraw::uiFont(13));
  status->setWordWrap(true);
  // Centred, as the button and the status text differ in height; the text wraps below the button
  // when the page is narrow.
  b.column->addWidget(flow(12, 8, {check, status}, true));
  auto show = [check, status, app](const TarnColors& c) {
    // Read from the app at each run. Without a service the stage is idle and the version is the
    // application's own.
    UpdateService* u = app->updates;
    const UpdateStage stage = u ? u->stage() : UpdateStage::idle;
    const QString running = u ? u->runningVersion() : QCoreApplication::applicationVersion();
    const QString latest = u && u->latest() ? u->latest()->version : QString();
    QString text;
    // There is no default branch, so a stage added to the enum gives an empty status until it gets
    // a case here.
    switch (stage) {
      case UpdateStage::idle: text = L().youHaveVersion(running); break;
      case UpdateStage::checking: text = L().checkingForUpdates(); break;
      case UpdateStage::upToDate: text = L().youHaveTheNewestVersion(running); break;
      case UpdateStage::available: text = L().versionIsAvailableYouHave(latest, running); break;
      case UpdateStage::downloading: text = L().downloading2(); break;
      case UpdateStage::ready: text = L().installing(latest); break;
      // The service's own message goes first; the general text is for a failure that came without
      // one.
      case UpdateStage::failed: text = u && u->error() ? *u->error() : L().theCheckFailed(); break;
    }
    status->setText(text);
    status->adjustSize();
    paintText(status, stage == UpdateStage::failed ? c.error() : c.textMuted());
    // Left empty during a check, so the button has no action and can't start a second check on top
    // of the first.
    std::function<void()> go;
    if (stage != UpdateStage::checking)
      go = [app] { asynckit::detach(app->checkForUpdates(), QStringLiteral("checking for updates")); };
    check->setParams({.colors = c, .label = L().checkForUpdates(), .onPressed = go,
                      .icon = MaterialGlyph{"update", 0xe923, false}});
  };
  // Gives the button its action and the label its text at once; the registered copy runs only from
  // the next refresh on.
  show(b.colors);
  rows.refresh(show);
}
