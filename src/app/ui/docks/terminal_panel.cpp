/*
 * Builds the terminal panel: a strip of tabs, a stack with one view per docked session, on-screen
 * keys for touch, and an empty state. Given a session of its own, TerminalPanel shows that single
 * view without tabs. Change signals of AppState and of the terminal manager lead to
 * TerminalPanel::refresh, which brings the views in line with docked(), shows the active one and
 * then has TerminalTabs rebuild its tabs. Tabs and buttons work the other way: they call the
 * manager or AppState and leave the widgets alone. Views are kept by session id across refreshes,
 * while tabs are made anew.
 */
#include "ui/docks/terminal_panel.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QSet>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "agents/agent_marks.h"
#include "l10n/gen/app_localizations.h"
#include "state/settings.h"
#include "terminal/terminal_manager.h"
#include "ui/terminal/terminal_theme.h"
#include "ui/terminal/terminal_view.h"
#include "ui/docks/terminal_menus.h"
#include "ui/kit/buttons.h"
#include "ui/kit/drag_controller.h"
#include "ui/kit/empty_state.h"
#include "ui/kit/glyphs.h"
#include "ui/kit/kit_paint.h"
#include "ui/kit/menus.h"
#include "ui/kit/panels.h"
#include "ui/kit/pointer_kind.h"
#include "workbench/app_state.h"

namespace {

MaterialGlyph glyph(const char* name, char32_t codePoint, bool outlined = false) {
  return MaterialGlyph{QString::fromLatin1(name), codePoint, outlined};
}

// The code points of the tab icons' glyphs that the shared table does not hold.
const QHash<QString, char32_t>& iconCodePoints() {
  // The keys have no "_outlined" ending because terminalIconGlyph cuts it off before it looks
  // here. "star_outline" ends differently and stands as it is.
  static const QHash<QString, char32_t> table{
      {"bug_report", 0xE868}, {"rocket_launch", 0xEB9B}, {"dns", 0xE875},        {"cloud", 0xE2BD},
      {"public", 0xE80B},     {"settings", 0xE8B8},      {"build", 0xE869},      {"menu_book", 0xEA19},
      {"visibility", 0xE8F4}, {"star_outline", 0xF06F},  {"favorite_border", 0xE87E}, {"coffee", 0xEFEF},
  };
  return table;
}

// Popups take their position in the coordinates of the window, so a widget's local point is mapped
// up to it.
QPoint windowPointOf(const QWidget* widget, QPoint local) {
  return widget->window() ? widget->mapTo(widget->window(), local) : local;
}

// One tab of the strip: the icon and the label, the close cross while hovered.
class TerminalTab : public QWidget {
 public:
  // The label, font and text colour are read once, here. A later change of the session shows when
  // TerminalTabs::rebuild makes a new tab. `session` must not be null.
  TerminalTab(AppState& app, TerminalSessionPtr session, bool active, QWidget* parent = nullptr)
      : QWidget(parent), app_(app), session_(std::move(session)), active_(active) {
    const TarnColors colors = app.colors();
    setObjectName(QStringLiteral("terminalTab"));
    setAccessibleName(session_->label());
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    // The close cross fades in over the right padding, not over the name.
    row->setContentsMargins(10, 0, 26, 0);
    row->setSpacing(6);
    row->addWidget(new TerminalIcon(session_, colors, active, 14));
    auto* label = new QLabel(session_->label());
    label->setObjectName(QStringLiteral("terminalTabLabel"));
    QFont font = kitdraw::uiFont(12, active ? QFont::Bold : QFont::Normal);
    // An ended session is set in italics and, even when its tab is active, in the muted colour.
    font.setItalic(!session_->alive());
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText,
                 QColor::fromRgba(active && session_->alive() ? colors.text() : colors.muted()));
    label->setPalette(pal);
    row->addWidget(label);
    TabCloseOverlay::Options options;
    options.color = colors.muted();
    options.tooltip = AppLocalizations::current().close();
    overlay_ = new TabCloseOverlay(content, options, this);
    std::weak_ptr<TerminalSession> weak = session_;
    AppState* a = &app;
    // The locked pointer keeps the session alive until close() has returned, even if that call
    // makes the other owners let go.
    QObject::connect(overlay_, &TabCloseOverlay::closeRequested, this, [a, weak] {
      if (const auto s = weak.lock(); s && a->terminals) a->terminals->close(s);
    });
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 4, 0, 4);
    lay->addWidget(overlay_);
    setAttribute(Qt::WA_Hover);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!active_) return;
    const TarnColors colors = app_.colors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(withAlpha(colors.text(), colors.dark() ? 0.08 : 0.06)));
    // The radius follows the scheme's roundness, held between 0 and 2: a roundness of 1.5 gives 9
    // px, and 3 gives the same 12 px as 2.
    const double r = 6 * std::clamp(colors.roundness(), 0.0, 2.0);
    p.drawRoundedRect(QRectF(rect()).adjusted(0, 4, 0, -4), r, r);
  }
  void enterEvent(QEnterEvent*) override { overlay_->setWanted(true); }
  void leaveEvent(QEvent*) override { overlay_->setWanted(false); }
  // Acts on the press, not on the release. The session is activated before focusActive(), which
  // would otherwise give the keyboard to the tab that was active until now.
  void mousePressEvent(QMouseEvent* e) override {
    if (!app_.terminals) return;
    if (e->button() == Qt::LeftButton) {
      app_.terminals->activateSession(session_);
      app_.terminals->focusActive();
    } else if (e->button() == Qt::RightButton) {
      showTerminalMenu(this, app_, session_, windowPointOf(this, e->position().toPoint()));
    }
  }

 private:
  AppState& app_;
  TerminalSessionPtr session_;
  bool active_;
  TabCloseOverlay* overlay_;
};

// One on-screen key: its label centred in the code font, a touch target of at least 40 by 36.
class TouchKey : public QWidget {
 public:
  // `highlighted` is asked again at each paint, so whoever changes the state behind it has to call
  // update() on the key. Both callbacks may be empty.
  TouchKey(QString label, const TarnColors& colors, std::function<bool()> highlighted, std::function<void()> onTap,
           QWidget* parent)
      : QWidget(parent),
        label_(std::move(label)),
        colors_(colors),
        highlighted_(std::move(highlighted)),
        onTap_(std::move(onTap)) {
    setObjectName(label_);
    setAccessibleName(label_);
    setMinimumSize(40, 36);
    // Without this policy a tap could move the keyboard from the terminal to the key.
    setFocusPolicy(Qt::NoFocus);
  }
  QSize sizeHint() const override {
    QFont f(QStringLiteral("JetBrainsMono"));
    f.setPixelSize(13);
    // The label gets 10 px on both sides, but the key stays at least 40 wide: a label of 30 px
    // gives 50, one of 8 px gives 40.
    return {std::max(40, QFontMetrics(f).horizontalAdvance(label_) + 20), 36};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const bool on = highlighted_ && highlighted_();
    p.setBrush(QColor::fromRgba(on ? withAlpha(colors_.accent(), 0.22) : withAlpha(colors_.text(), 0.06)));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    QFont f(QStringLiteral("JetBrainsMono"));
    f.setPixelSize(13);
    p.setFont(f);
    p.setPen(QColor::fromRgba(colors_.text()));
    p.drawText(rect(), Qt::AlignCenter, label_);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    // Sliding off the key before letting go cancels the tap.
    if (rect().contains(e->position().toPoint()) && onTap_) onTap_();
  }

 private:
  QString label_;
  TarnColors colors_;
  std::function<bool()> highlighted_;
  std::function<void()> onTap_;
};

}  // namespace

// Decides which keys the app may claim while a terminal has the keyboard. False leaves the key to
// the terminal.
bool terminalKeyGoesToApp(const QKeyEvent& event) {
  if (event.type() == QEvent::KeyRelease) return false;
  const int key = event.key();
  // These two belong to the app with any modifiers.
  if (key == Qt::Key_F1 || key == Qt::Key_F5) return true;
  const Qt::KeyboardModifiers mods = event.modifiers();
  const bool ctrl = mods & Qt::ControlModifier;
  const bool shift = mods & Qt::ShiftModifier;
  const bool alt = mods & Qt::AltModifier;
  // The tab switching keys and the backquote need Ctrl; Shift or Alt may be held as well. Shift
  // can turn Tab into Backtab and the backquote into a tilde, so both forms are listed.
  if (ctrl && (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_PageUp || key == Qt::Key_PageDown ||
               key == Qt::Key_QuoteLeft || key == Qt::Key_AsciiTilde))
    return true;
  // Ctrl+Shift goes to the app except with C and V: Ctrl+Shift+P gives true, Ctrl+Shift+V gives
  // false.
  if (ctrl && shift) return key != Qt::Key_C && key != Qt::Key_V;
  // With Ctrl alone just three keys are claimed, so that a shell keeps its other control keys,
  // such as Ctrl+R. Alt rules them out because AltGr can arrive as Ctrl+Alt when a character is
  // typed.
  return ctrl && !alt && (key == Qt::Key_P || key == Qt::Key_J || key == Qt::Key_Comma);
}

// Looks in the shared glyph table under the full name first, then in the table above under the
// name without its ending. A name found in neither gets the plain terminal glyph, so the result
// can be painted in every case.
MaterialGlyph terminalIconGlyph(const std::optional<QString>& icon) {
  const QString name = TerminalLook::iconOf(icon);
  if (const auto g = materialGlyph(name)) return *g;
  QString base = name;
  const bool outlined = base.endsWith(QLatin1String("_outlined"));
  // The ending is 9 characters long: "dns_outlined" becomes "dns", and the glyph keeps the full
  // name together with the outlined flag.
  if (outlined) base.chop(9);
  if (const auto it = iconCodePoints().find(base); it != iconCodePoints().end())
    return MaterialGlyph{name, *it, outlined};
  return glyph("terminal", 0xEB8E);
}

// An agent's mark is shown while no icon was chosen; a chosen icon replaces it.
void paintTerminalIcon(QPainter& painter, const QRectF& box, const TerminalSession& session,
                       const TarnColors& colors, bool active) {
  if (session.agentId && !session.icon) {
    paintAgentMark(painter, box, *session.agentId, agentColor(*session.agentId, colors.dark()), colors.dark());
    return;
  }
  const std::optional<uint32_t> tint = TerminalLook::tint(session.color, colors.dark());
  // The session's own tint wins over the state. Without one, the active tab uses the accent and
  // the others the muted colour. The tint has no alpha byte, so it is set to opaque.
  const QRgb ink = tint ? (0xFF000000 | *tint) : active ? colors.accent() : colors.muted();
  paintGlyph(painter, terminalIconGlyph(session.icon), box, box.height(), ink);
}

TerminalIcon::TerminalIcon(TerminalSessionPtr session, const TarnColors& colors, bool active, int size,
                           QWidget* parent)
    : QWidget(parent), session_(std::move(session)), colors_(colors), active_(active) {
  setObjectName(QStringLiteral("terminalIcon"));
  setFixedSize(size, size);
}

// The icon and tint are read from the session at each paint, whereas the scheme and the active
// flag stay as they were at construction.
void TerminalIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paintTerminalIcon(p, QRectF(rect()), *session_, colors_, active_);
}

// The session must already have its terminal, which is passed on as a plain pointer and used
// directly by the methods below.
TerminalSessionView::TerminalSessionView(AppState& app, TerminalSessionPtr session, TerminalKeyHook onKey,
                                         QWidget* parent)
    : QWidget(parent), app_(app), session_(std::move(session)), onKey_(std::move(onKey)) {
  const TarnColors colors = app.colors();
  view_ = new TerminalView(session_->terminal.get());
  view_->setTheme(terminalThemeFor(colors));
  view_->setFontSize(terminalFontSize(app.settings));
  view_->setCursor(Qt::IBeamCursor);
  view_->keyHook = [this](QKeyEvent* event) { return handleKey(event); };
  surface_ = new TerminalSurface(colors, view_);
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(surface_);
  QPointer<TerminalView> view(view_);
  // The handle is filed under this view, so that the destructor can take back exactly this one.
  // The guarded pointer makes a late call do nothing once the inner view is gone.
  session_->setFocusHandle(this, [view] {
    if (view) view->setFocus(Qt::OtherFocusReason);
  });
}

TerminalSessionView::~TerminalSessionView() { session_->dropFocusHandle(this); }

// Changes the look of the standing view, so a new scheme or font size does not require a new one.
void TerminalSessionView::setLook(const TarnColors& colors, double fontSize) {
  view_->setTheme(terminalThemeFor(colors));
  view_->setFontSize(fontSize);
  // The constructor puts a TerminalSurface into this member, which makes the cast valid.
  static_cast<TerminalSurface*>(surface_)->setColors(colors);
}

// The inner view asks this before it handles a key itself; true means that the key is used up.
bool TerminalSessionView::handleKey(QKeyEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  // Alt and the keypad flag are masked out. Shift is kept, so Ctrl+Shift+C does not match the copy
  // below.
  const Qt::KeyboardModifiers mods = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
  TerminalScreen& screen = session_->terminal->screen();
  // With a selection Ctrl+C copies; without one it is the program's interrupt.
  if (mods == Qt::ControlModifier && event->key() == Qt::Key_C && screen.hasSelection()) {
    copy();
    // With the selection gone, a second Ctrl+C reaches the program as an interrupt.
    screen.clearSelection();
    view_->update();
    return true;
  }
  // The hook has the last word: if there is none, or it returns false, even one of the app's keys
  // goes on to the terminal.
  return terminalKeyGoesToApp(*event) && onKey_ && onKey_(event);
}

// Leaves the clipboard alone when nothing is selected. The selection stays, so callers that want
// it gone clear it afterwards.
void TerminalSessionView::copy() {
  TerminalScreen& screen = session_->terminal->screen();
  if (screen.hasSelection()) QApplication::clipboard()->setText(screen.selectionText());
}

// An empty clipboard sends nothing, but the selection is still dropped and the view still takes
// the keyboard.
void TerminalSessionView::paste() {
  const QString text = QApplication::clipboard()->text();
  if (!text.isEmpty()) session_->terminal->paste(text);
  session_->terminal->screen().clearSelection();
  view_->update();
  view_->setFocus(Qt::OtherFocusReason);
}

void TerminalSessionView::selectAll() {
  session_->terminal->screen().selectAll();
  view_->update();
}

void TerminalSessionView::contextMenuEvent(QContextMenuEvent* event) {
  showMenu(windowPointOf(this, mapFromGlobal(event->globalPos())));
}

void TerminalSessionView::showMenu(QPoint windowPosition) {
  const AppLocalizations& l = AppLocalizations::current();
  // The menu may stay open while refresh() removes this view, so the rows check the guarded
  // pointer before they use it.
  QPointer<TerminalSessionView> self(this);
  // Read once as the menu opens; it decides whether the copy row can be chosen.
  const bool selection = session_->terminal->screen().hasSelection();
  std::vector<MenuEntry> rows;
  rows.push_back({.label = l.copy(),
                  .action =
                      [self] {
                        if (!self) return;
                        self->copy();
                        self->session_->terminal->screen().clearSelection();
                        self->view_->update();
                      },
                  .enabled = selection,
                  .icon = glyph("content_copy", 0xE14D),
                  .shortcutText = QStringLiteral("Ctrl+C")});
  rows.push_back({.label = l.paste(),
                  .action =
                      [self] {
                        if (self) self->paste();
                      },
                  .icon = glyph("content_paste", 0xE14F),
                  .shortcutText = QStringLiteral("Ctrl+V")});
  rows.push_back({.label = l.selectAll(),
                  .action =
                      [self] {
                        if (self) self->selectAll();
                      },
                  .icon = glyph("select_all", 0xE162)});
  rows.push_back(MenuEntry::divider());
  // Clearing works on the session and not on the view, so it needs no more than the weak pointer.
  std::weak_ptr<TerminalSession> weak = session_;
  rows.push_back({.label = l.clear(),
                  .action =
                      [weak] {
                        if (const auto s = weak.lock()) clearTerminal(s);
                      },
                  .icon = glyph("clear_all", 0xE0B8)});
  showTarnContextMenu(this, windowPosition, std::move(rows), app_.colors());
}

TerminalTouchKeys::TerminalTouchKeys(TerminalSessionPtr session, const TarnColors& colors, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), colors_(colors) {
  setObjectName(QStringLiteral("terminalTouchKeys"));
  setFixedHeight(44);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  scroll->viewport()->setAutoFillBackground(false);
  auto* strip = new QWidget;
  strip->setAutoFillBackground(false);
  auto* row = new QHBoxLayout(strip);
  row->setContentsMargins(6, 4, 6, 4);
  row->setSpacing(4);
  scroll->setWidget(strip);
  auto* lay = new QVBoxLayout(this);
  // The free pixel at the top is where paintEvent draws the dividing line.
  lay->setContentsMargins(0, 1, 0, 0);
  lay->addWidget(scroll);
  std::weak_ptr<TerminalSession> weak = session_;
  // Every tap gives the keyboard back to the session's view.
  const auto add = [&](const QString& label, std::function<void(TerminalSession&)> act,
                       std::function<bool()> highlighted = nullptr) {
    // The action runs first. Then the whole row is repainted, because the action may have switched
    // the ctrl state that another key shows, and finally the keyboard goes back. If the session is
    // gone the tap does nothing.
    auto* key = new TouchKey(label, colors, std::move(highlighted), [weak, act = std::move(act), this] {
      const auto s = weak.lock();
      if (!s) return;
      act(*s);
      for (QWidget* k : keys_) k->update();
      s->focus();
    }, strip);
    keys_.append(key);
    row->addWidget(key);
  };
  // Makes the action for one key: keyInput(TerminalKey::up) gives a function that sends that key
  // to the session it is called with.
  const auto keyInput = [](TerminalKey k) { return [k](TerminalSession& s) { s.terminal->keyInput(k); }; };
  add(QStringLiteral("esc"), keyInput(TerminalKey::escape));
  add(QStringLiteral("tab"), keyInput(TerminalKey::tab));
  // Ctrl is a switch and sends nothing itself. It flips a flag in the session, and the second
  // function reads that flag whenever the key is painted.
  add(QStringLiteral("ctrl"), [](TerminalSession& s) { s.ctrlArmed = !s.ctrlArmed; },
      [weak] {
        const auto s = weak.lock();
        return s && s->ctrlArmed;
      });
  add(QStringLiteral("↑"), keyInput(TerminalKey::up));
  add(QStringLiteral("↓"), keyInput(TerminalKey::down));
  add(QStringLiteral("←"), keyInput(TerminalKey::left));
  add(QStringLiteral("→"), keyInput(TerminalKey::right));
  for (const QString c : {"|", "/", "~", "-", "_", ">", "&", "$"})
    add(c, [c](TerminalSession& s) { s.terminal->textInput(c); });
  // Takes up the spare width so that the keys stay together at the left.
  row->addStretch(1);
}

// Finds a key by its label, which TouchKey stores as its object name; null when there is none.
QWidget* TerminalTouchKeys::key(const QString& label) const {
  for (QWidget* k : keys_)
    if (k->objectName() == label) return k;
  return nullptr;
}

void TerminalTouchKeys::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(QRect(0, 0, width(), 1), QColor::fromRgba(colors_.line()));
}

// Tells whether a drop would change anything; a null `before` stands for the end of the list. With
// A, B, C docked, dragging A in front of B is refused because A already stands there, while in
// front of C or at the end is accepted. An item that is not a terminal is refused.
bool terminalDropAccepted(TerminalManager& terminals, const QString& itemId, const TerminalSessionPtr& before) {
  const TerminalSessionPtr dragged = terminals.byItem(itemId);
  if (!dragged || dragged == before) return false;
  const QList<TerminalSessionPtr> docked = terminals.docked();
  const qsizetype at = docked.indexOf(dragged);
  if (at < 0) return true;  // placed elsewhere: every position takes it back
  // The last tab has no successor, so its `next` is null and equals a drop at the end, which is
  // refused too.
  const TerminalSessionPtr next = at + 1 < docked.size() ? docked[at + 1] : nullptr;
  return next != before;
}

TerminalTabs::TerminalTabs(AppState& app, TerminalTabWrapper tabWrapper, QWidget* parent)
    : QWidget(parent), app_(app), tabWrapper_(std::move(tabWrapper)) {
  setObjectName(QStringLiteral("terminalTabs"));
  setFixedHeight(36);
  auto* outer = new QHBoxLayout(this);
  // One pixel is left free at the bottom for the line drawn in paintEvent.
  outer->setContentsMargins(6, 0, 6, 1);
  outer->setSpacing(2);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  scroll->viewport()->setAutoFillBackground(false);
  auto* list = new QWidget;
  list->setAutoFillBackground(false);
  // A terminal tab dropped on the list goes back into the panel, in front of
  // the tab right of the pointer (at the end past the last one).
  list->setObjectName(QStringLiteral("terminalTabList"));
  // Both callbacks get the place from beforeAt, so a drop lands where the accept test looked.
  addDropTarget(list, {.accepts =
                           [this](const PaneDrag& drag, QPoint at) {
                             return app_.terminals && terminalDropAccepted(*app_.terminals, drag.item, beforeAt(at));
                           },
                       .hover = nullptr,
                       .drop =
                           [this](const PaneDrag& drag, QPoint at) {
                             if (!app_.terminals) return;
                             if (const TerminalSessionPtr s = app_.terminals->byItem(drag.item))
                               app_.returnTerminal(s, beforeAt(at));
                           }});
  row_ = new QHBoxLayout(list);
  row_->setContentsMargins(0, 0, 24, 0);
  row_->setSpacing(2);
  scroll->setWidget(list);
  outer->addWidget(scroll, 1);
  const TarnColors colors = app.colors();
  const AppLocalizations& l = AppLocalizations::current();
  AppState* a = &app;
  new_ = new TarnIconButton({.icon = kit_glyph::add(),
                             .tooltip = l.newTerminalCtrlShift(),
                             .onPressed = [a] { a->newTerminal(); },
                             .color = colors.muted(),
                             .colors = colors});
  new_->setObjectName(QStringLiteral("newTerminal"));
  // These two buttons depend on the active session, so they start empty and rebuild() fills them
  // at the end of this constructor.
  clear_ = new TarnIconButton({});
  clear_->setObjectName(QStringLiteral("clearTerminal"));
  kill_ = new TarnIconButton({});
  kill_->setObjectName(QStringLiteral("killTerminal"));
  outer->addWidget(new_);
  outer->addWidget(clear_);
  outer->addWidget(kill_);
  rebuild();
}

// Gives the session whose tab would follow a drop at this global point, or null for the end. With
// tab centres at 50, 150 and 250, x = 120 gives the second session and x = 300 gives null.
TerminalSessionPtr TerminalTabs::beforeAt(QPoint globalPos) const {
  if (!app_.terminals) return nullptr;
  const QList<TerminalSessionPtr> docked = app_.terminals->docked();
  // tabs_ and docked() share one order after a rebuild. The list may have grown or shrunk since
  // then, so the loop stops at the shorter of the two.
  for (qsizetype i = 0; i < tabs_.size() && i < docked.size(); ++i) {
    const QWidget* tab = tabs_[i];
    const QPoint centre = tab->mapToGlobal(tab->rect().center());
    if (globalPos.x() < centre.x()) return docked[i];
  }
  return nullptr;
}

// Throws away the tabs and the layout items, then makes one tab per docked session in the
// manager's order. It also binds the clear and kill buttons to the session that is active now.
void TerminalTabs::rebuild() {
  // Deleting is put off because a rebuild can start from a click on one of these very tabs, whose
  // handler still has to return.
  for (QWidget* tab : tabs_) tab->deleteLater();
  tabs_.clear();
  while (QLayoutItem* item = row_->takeAt(0)) delete item;
  const TarnColors colors = app_.colors();
  const AppLocalizations& l = AppLocalizations::current();
  TerminalSessionPtr active;
  if (app_.terminals) {
    active = app_.terminals->panelActive();
    for (const TerminalSessionPtr& s : app_.terminals->docked()) {
      QWidget* tab = new TerminalTab(app_, s, s == active);
      // The wrapper may return another widget around the tab. From here on the result stands for
      // the tab: beforeAt measures it and the next rebuild deletes it.
      if (tabWrapper_) tab = tabWrapper_(tab, s->item());
      tabs_.append(tab);
      row_->addWidget(tab);
    }
  }
  // Emptying the row removed the old stretch as well, so it is added again to keep the tabs at the
  // left.
  row_->addStretch(1);
  AppState* a = &app_;
  std::weak_ptr<TerminalSession> weak = active;
  // Gives an empty handler when no session is active. Otherwise the handler keeps a weak pointer,
  // so a button does not hold a closed session in memory.
  const auto onActive = [active, weak](auto act) -> std::function<void()> {
    if (!active) return nullptr;
    return [weak, act] {
      if (const auto s = weak.lock()) act(s);
    };
  };
  static_cast<TarnIconButton*>(clear_)->setParams(
      {.icon = glyph("cleaning_services", 0xF0FF, true),
       .tooltip = l.clearTerminal(),
       .onPressed = onActive([](const TerminalSessionPtr& s) { clearTerminal(s); }),
       .color = colors.muted(),
       .colors = colors});
  static_cast<TarnIconButton*>(kill_)->setParams(
      {.icon = glyph("delete_outline", 0xE92E),
       .tooltip = l.killTerminal(),
       .onPressed = onActive([a](const TerminalSessionPtr& s) {
         if (a->terminals) a->terminals->close(s);
       }),
       .color = colors.muted(),
       .colors = colors});
  update();
}

void TerminalTabs::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(QRect(0, height() - 1, width(), 1), QColor::fromRgba(app_.colors().line()));
}

// `session` selects the mode. With one, the stack, tabs and empty state are not made, so refresh()
// must not run in that mode; without one, the full panel is built.
TerminalPanel::TerminalPanel(AppState& app, TerminalKeyHook onKey, TerminalSessionPtr session,
                             TerminalTabWrapper tabWrapper, QWidget* parent)
    : QWidget(parent),
      app_(app),
      onKey_(std::move(onKey)),
      session_(std::move(session)),
      tabWrapper_(std::move(tabWrapper)) {
  setObjectName(session_ ? QStringLiteral("terminalItem") : QStringLiteral("terminalPanel"));
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);
  if (session_) {
    auto* view = new TerminalSessionView(app_, session_, onKey_);
    views_.insert(session_->id, view);
    lay->addWidget(view, 1);
    if (isTouchFirst(this)) {
      touchKeys_ = new TerminalTouchKeys(session_, app_.colors());
      lay->addWidget(touchKeys_);
    }
    // Records the look that the view was just made with, so that restyle() skips change signals
    // that alter neither colours nor font size.
    shownColors_ = app_.colors();
    shownFontSize_ = terminalFontSize(app_.settings);
    // A single terminal follows changes of the look and nothing else; its session stays the same
    // for the panel's life.
    connect(&app_, &Notifier::changed, this, &TerminalPanel::restyle);
    return;
  }
  tabs_ = new TerminalTabs(app_, tabWrapper_);
  lay->addWidget(tabs_);
  auto* body = new QWidget;
  stack_ = new QStackedLayout(body);
  shownColors_ = app_.colors();
  shownFontSize_ = terminalFontSize(app_.settings);
  empty_ = makeEmptyState();
  stack_->addWidget(empty_);
  lay->addWidget(body, 1);
  bottom_ = new QVBoxLayout;
  bottom_->setContentsMargins(0, 0, 0, 0);
  lay->addLayout(bottom_);
  if (app_.terminals) connect(app_.terminals, &Notifier::changed, this, &TerminalPanel::refresh);
  connect(&app_, &Notifier::changed, this, &TerminalPanel::refresh);
  // Comes last because it uses the tabs, the stack, the empty state and the bottom row made above.
  refresh();
}

// Made again after each change of the look, because the texts and the button take their colours
// when they are created.
EmptyState* TerminalPanel::makeEmptyState() {
  const AppLocalizations& l = AppLocalizations::current();
  AppState* a = &app_;
  EmptyState::Options o;
  o.spot = Spot::terminal;
  o.title = l.noTerminalOpen();
  o.message = l.startAShellInThisFolder();
  o.actions = {new TarnButton({.colors = app_.colors(),
                               .label = l.newTerminal(),
                               .onPressed = [a] { a->newTerminal(); },
                               .icon = kit_glyph::add(),
                               .primary = true})};
  return new EmptyState(app_.colors(), o);
}

// Passes a new scheme or font size to the standing views. The result tells refresh() whether
// anything changed, as it then has to renew the empty state.
bool TerminalPanel::restyle() {
  const TarnColors colors = app_.colors();
  const double fontSize = terminalFontSize(app_.settings);
  if (colors == shownColors_ && fontSize == shownFontSize_) return false;
  shownColors_ = colors;
  shownFontSize_ = fontSize;
  for (const auto& view : std::as_const(views_))
    if (view) view->setLook(colors, fontSize);
  return true;
}

// Null when the session has no view in this panel.
TerminalSessionView* TerminalPanel::viewOf(const TerminalSession& session) const {
  return views_.value(session.id);
}

// Null while the empty state is the page on top, because the cast then fails.
TerminalSessionView* TerminalPanel::currentView() const {
  if (session_) return views_.value(session_->id);
  return qobject_cast<TerminalSessionView*>(stack_->currentWidget());
}

// Can run at any change: sessions that stay docked keep their views, and a call without changes
// leaves the stack as it was. Without a manager it returns at once.
void TerminalPanel::refresh() {
  if (!app_.terminals) return;
  // A new scheme or font size reaches the views that already stand, and a new empty state.
  if (restyle()) {
    // Whether the old page was on top is noted before the new one goes in. The new page takes its
    // place before the old one is deleted, so the stack does not jump to a terminal in between.
    const bool emptyShown = stack_->currentWidget() == empty_;
    EmptyState* fresh = makeEmptyState();
    stack_->insertWidget(0, fresh);
    if (emptyShown) stack_->setCurrentWidget(fresh);
    delete empty_;
    empty_ = fresh;
  }
  const QList<TerminalSessionPtr> docked = app_.terminals->docked();
  QSet<int> keep;
  for (const TerminalSessionPtr& s : docked) keep.insert(s->id);
  for (auto it = views_.begin(); it != views_.end();) {
    // A view goes when its session is no longer docked, or when the widget itself is already gone
    // and left an empty entry.
    if (!keep.contains(it.key()) || !it.value()) {
      if (it.value()) it.value()->deleteLater();
      // erase() returns the next entry, so the iterator moves on by hand just in the other branch.
      it = views_.erase(it);
    } else {
      ++it;
    }
  }
  for (const TerminalSessionPtr& s : docked)
    if (!views_.contains(s->id)) {
      auto* view = new TerminalSessionView(app_, s, onKey_);
      views_.insert(s->id, view);
      stack_->addWidget(view);
    }
  const TerminalSessionPtr active = app_.terminals->panelActive();
  // With no active session, or no view for it, this is null and the empty state is shown.
  QWidget* shown = active ? static_cast<QWidget*>(views_.value(active->id)) : nullptr;
  stack_->setCurrentWidget(shown ? shown : empty_);
  const bool touch = shown && isTouchFirst(this);
  // `touch` implies a shown view and thus an active session, so active->id is read only when there
  // is one. The keys are bound to one session: switching from id 3 to id 4 deletes them, and the
  // next step makes new ones.
  if (touchKeys_ && (!touch || touchKeys_->property("session").toInt() != active->id)) {
    delete touchKeys_;
    touchKeys_ = nullptr;
  }
  if (touch && !touchKeys_) {
    touchKeys_ = new TerminalTouchKeys(active, app_.colors());
    // Remembers whose keys these are for the comparison at the next refresh.
    touchKeys_->setProperty("session", active->id);
    bottom_->addWidget(touchKeys_);
  }
  // The view on screen is the one the keyboard goes to.
  if (active)
    if (TerminalSessionView* view = views_.value(active->id)) {
      QPointer<TerminalView> v(view->view());
      // Filed under the outer view, the same key that its destructor uses to drop the handle.
      active->setFocusHandle(view, [v] {
        if (v) v->setFocus(Qt::OtherFocusReason);
      });
    }
  tabs_->rebuild();
}

void TerminalPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A panel for a single session starts no shell, and the full panel tries it just on its first
  // showing.
  if (session_ || firstShown_) return;
  firstShown_ = true;
  // Opening an empty terminal view starts a shell, unless one came meanwhile.
  QPointer<TerminalPanel> self(this);
  // Waits for the event loop to come round, so that sessions opened during the same step count.
  // The conditions are then tested afresh, as the panel may be hidden or gone by that time.
  QTimer::singleShot(0, this, [self] {
    if (self && self->isVisible() && self->app_.terminals && self->app_.terminals->sessions().isEmpty())
      self->app_.newTerminal();
  });
}
