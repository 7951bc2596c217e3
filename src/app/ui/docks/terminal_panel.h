#pragma once
// The screen side of the terminal tabs: the terminal view's panel with its tab
// strip, the view of one session with its key routing and clipboard rows, and
// the icon a terminal tab wears.
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "look/colors.h"

class AppState;
class EmptyState;
class QHBoxLayout;
class QKeyEvent;
class QStackedLayout;
class QVBoxLayout;
class TerminalManager;
class TerminalSession;
class TerminalView;

using TerminalSessionPtr = std::shared_ptr<TerminalSession>;
// The workbench's shortcut hook: true when a shortcut ran for the key.
using TerminalKeyHook = std::function<bool(QKeyEvent* event)>;
// Makes a tab of the strip draggable as the layout item `itemId`; gives the
// widget that stands in the strip in its place.
using TerminalTabWrapper = std::function<QWidget*(QWidget* tab, const QString& itemId)>;

// Whether a key typed into a terminal is offered to the workbench first: F1,
// F5, Ctrl with Tab, the page keys, ` or ~, Ctrl+Shift with anything but C and
// V, and Ctrl+P, Ctrl+J, Ctrl+comma. Everything else belongs to the program.
bool terminalKeyGoesToApp(const QKeyEvent& event);

// The glyph of a tab icon's name (see TerminalLook::icons); the terminal glyph for none.
struct MaterialGlyph;
MaterialGlyph terminalIconGlyph(const std::optional<QString>& icon);

// Paints a session's icon: an agent's mark while no icon was chosen, else the
// chosen glyph in its tint (the accent when active, else the muted colour).
void paintTerminalIcon(QPainter& painter, const QRectF& box, const TerminalSession& session,
                       const TarnColors& colors, bool active);

class TerminalIcon : public QWidget {
 public:
  TerminalIcon(TerminalSessionPtr session, const TarnColors& colors, bool active, int size,
               QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TerminalSessionPtr session_;
  TarnColors colors_;
  bool active_;
};

// The view of one session: the emulator view on the terminal card. Keys go
// first to its own handler (Ctrl+C copies a selection; workbench keys are
// offered to the hook), then to the emulator view.
class TerminalSessionView : public QWidget {
  Q_OBJECT
 public:
  TerminalSessionView(AppState& app, TerminalSessionPtr session, TerminalKeyHook onKey,
                      QWidget* parent = nullptr);
  ~TerminalSessionView() override;

  const TerminalSessionPtr& session() const { return session_; }
  TerminalView* view() const { return view_; }
  void setLook(const TarnColors& colors, double fontSize);

  void copy();
  // The clipboard's text through the emulator's paste; the selection is
  // cleared and the view focused even when there was nothing to paste.
  void paste();
  void selectAll();

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  bool handleKey(QKeyEvent* event);
  void showMenu(QPoint windowPosition);

  AppState& app_;
  TerminalSessionPtr session_;
  TerminalKeyHook onKey_;
  TerminalView* view_;
  QWidget* surface_;
};

// The row of on-screen keys under a session on touch devices: Escape, Tab, a
// Ctrl latch, the arrows and the characters a phone keyboard hides.
class TerminalTouchKeys : public QWidget {
  Q_OBJECT
 public:
  TerminalTouchKeys(TerminalSessionPtr session, const TarnColors& colors, QWidget* parent = nullptr);
  // The key with that label, for the ones who tap.
  QWidget* key(const QString& label) const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TerminalSessionPtr session_;
  TarnColors colors_;
  QList<QWidget*> keys_;
};

// Whether a terminal tab dragged as `itemId` may be dropped in front of
// `before` (at the end for none): only a session's item, never in front of
// itself or of the tab that already follows it.
bool terminalDropAccepted(TerminalManager& terminals, const QString& itemId, const TerminalSessionPtr& before);

// The tab strip: one tab per session of the panel, then the new, clear and
// kill buttons. A tab's tap activates it, its secondary click opens the tab
// menu. With a wrapper every tab is handed to it to become a drag source.
class TerminalTabs : public QWidget {
  Q_OBJECT
 public:
  TerminalTabs(AppState& app, TerminalTabWrapper tabWrapper, QWidget* parent = nullptr);
  // The tab of each session, in order; for the ones who look.
  QList<QWidget*> tabs() const { return tabs_; }
  QWidget* newButton() const { return new_; }
  QWidget* clearButton() const { return clear_; }
  QWidget* killButton() const { return kill_; }
  void rebuild();
  // The docked session a drop at the position goes in front of; none: the end.
  TerminalSessionPtr beforeAt(QPoint globalPos) const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  AppState& app_;
  TerminalTabWrapper tabWrapper_;
  QHBoxLayout* row_;
  QList<QWidget*> tabs_;
  QWidget* new_ = nullptr;
  QWidget* clear_ = nullptr;
  QWidget* kill_ = nullptr;
};

// The body of the terminal view (no session: the tab strip over the docked
// sessions, or the empty state) and of a terminal item placed in a group (the
// view of that one session).
class TerminalPanel : public QWidget {
  Q_OBJECT
 public:
  TerminalPanel(AppState& app, TerminalKeyHook onKey, TerminalSessionPtr session = nullptr,
                TerminalTabWrapper tabWrapper = nullptr, QWidget* parent = nullptr);

  TerminalTabs* tabStrip() const { return tabs_; }
  // The view of a session when the panel holds one.
  TerminalSessionView* viewOf(const TerminalSession& session) const;
  // The view shown now; none while the empty state shows.
  TerminalSessionView* currentView() const;
  EmptyState* emptyState() const { return empty_; }
  // The on-screen keys, shown only on touch-first devices.
  TerminalTouchKeys* touchKeys() const { return touchKeys_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void refresh();
  EmptyState* makeEmptyState();
  // Brings the views to the current scheme and font size; true when they changed.
  bool restyle();

  AppState& app_;
  TerminalKeyHook onKey_;
  TerminalSessionPtr session_;
  TerminalTabWrapper tabWrapper_;
  TerminalTabs* tabs_ = nullptr;
  QStackedLayout* stack_ = nullptr;
  QVBoxLayout* bottom_ = nullptr;
  EmptyState* empty_ = nullptr;
  QPointer<TerminalTouchKeys> touchKeys_;
  QHash<int, QPointer<TerminalSessionView>> views_;
  bool firstShown_ = false;
  TarnColors shownColors_;
  double shownFontSize_ = 0;
};
