#pragma once
// The menu bar drawn inside the window: a row of menu titles (or, compact, one
// menu button holding them as submenus), each opening a drop-down in the
// window's overlay with the menu-bar behaviour people expect: hover switching,
// arrow keys, Escape, Alt to reach the bar from the keyboard.
#include <QFont>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "look/colors.h"
#include "ui/kit/menus.h"

class AppLocalizations;
class AppState;

// One top-level menu.
struct MenuGroup {
  QString title;
  std::vector<MenuEntry> entries;
};

// The width a title's box needs: measured, but never less than the estimate for
// wide scripts (characters at or above U+1100), rounded up, plus 1.
int menuTitleWidth(const QString& title, const QFont& font);

// The key text of a shortcut in the desktop's menu notation (modifiers first, joined with "+").
QString menuBarKeyText(const KeyCombo& combo);

class InWindowMenuBar;

// One open drop-down: a group's items, or in the compact form the list of groups.
class MenuBarDropDown : public QWidget {
  Q_OBJECT
 public:
  // `groups` set: the compact form's list, each row a submenu of that group.
  MenuBarDropDown(InWindowMenuBar* bar, std::vector<MenuEntry> entries, QList<MenuGroup> groups,
                  MenuBarDropDown* parentMenu, QWidget* window);
  ~MenuBarDropDown() override;

  const std::vector<MenuEntry>& entries() const { return entries_; }
  bool isGroupList() const { return !groups_.isEmpty(); }
  bool hasIconColumn() const { return iconColumn_; }
  int focusedRow() const { return focused_; }
  int rowCount() const { return int(entries_.size()); }
  QRect rowRect(int i) const;  // in this widget
  QRect panelRect() const;     // the surface's shape in the window
  MenuBarDropDown* subMenu() const { return sub_; }
  InWindowMenuBar* bar() const { return bar_; }
  MenuBarDropDown* parentMenu() const { return parent_; }
  // Whether a row can take the focus: not a divider, enabled.
  bool selectable(int i) const;
  void setFocusedRow(int i);
  // Opens the submenu of a group row (compact form); `focusFirst` puts the focus on its first item.
  void openSub(int row, bool focusFirst);
  void closeSub();
  // Where the panel stands: below `anchor`, or beside it for a submenu.
  void placeAt(const QRect& anchor, bool beside);
  // A panel taller than the window scrolls its rows.
  int scrollOffset() const { return scroll_; }
  int maxScroll() const;
  void scrollTo(int y);

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent*) override;
  void wheelEvent(QWheelEvent* e) override;
  bool focusNextPrevChild(bool) override { return false; }  // Tab does not leave an open menu

 private:
  int rowAt(QPoint p) const;
  void moveFocus(int step);
  void activate(int row);

  InWindowMenuBar* bar_;
  std::vector<MenuEntry> entries_;
  QList<MenuGroup> groups_;
  MenuBarDropDown* parent_;
  QPointer<MenuBarDropDown> sub_;
  QPointer<MenuShadow> shadow_;  // a sibling in the window, gone with the menu
  int subRow_ = -1;
  bool iconColumn_ = false;
  int focused_ = -1;
  int pressed_ = -1;
  std::vector<int> tops_;  // each row's top inside the surface's content
  int contentHeight_ = 0;
  int scroll_ = 0;
};

class InWindowMenuBar : public QWidget {
  Q_OBJECT
 public:
  using Groups = std::function<QList<MenuGroup>()>;
  // `groups` is read each time a menu opens and whenever the model changes
  // (for the titles), so every enabled flag shows the state of that moment.
  InWindowMenuBar(AppState& app, Groups groups, QWidget* parent = nullptr);
  ~InWindowMenuBar() override;

  void setCompact(bool compact);
  bool compact() const { return compact_; }
  TarnColors colors() const { return colors_; }

  // The title buttons of the full form, in order; the compact form's one button.
  const QList<QWidget*>& titles() const { return titles_; }
  QWidget* menuButton() const { return button_; }
  // The open top-level drop-down and the index of its title (-1 when none is open).
  MenuBarDropDown* dropDown() const { return drop_; }
  int openIndex() const { return open_; }
  // The title that the keyboard (Alt) points at while no menu is open; -1 for none.
  int keyboardTitle() const { return keyTitle_; }

  // Opens the menu of title `index` (0 in the compact form), closing any other.
  void openMenu(int index, bool focusFirst);
  // Closes every open drop-down; the focus goes back where it was before the bar took it.
  void closeMenus();
  // Closes everything, then runs the entry's action.
  void choose(const MenuEntry& entry);
  // From a drop-down's keys: the neighbouring menu (full form).
  void stepMenu(int step);
  bool isPartOfBar(const QWidget* w) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  friend class MenuBarTitle;
  void refresh();
  void rebuildTitles();
  void leaveKeyboardMode();
  void rememberFocus();
  void titleHovered(int index);
  void titlePressed(int index);

  AppState& app_;
  Groups groups_;
  bool compact_ = false;
  TarnColors colors_;
  QStringList shownTitles_;
  const AppLocalizations* language_ = nullptr;  // the catalogue the titles were read in
  QList<QWidget*> titles_;
  QWidget* button_ = nullptr;
  QPointer<MenuBarDropDown> drop_;
  int open_ = -1;
  int keyTitle_ = -1;
  bool altArmed_ = false;
  QPointer<QWidget> focusBefore_;
};
