#pragma once
// The phone and tablet form of the workbench: one thing at a time. The active
// tab fills the screen under a top bar with a tab switcher; the bottom dock
// lies as a panel over the lower part of it; the side views live in a drawer
// at the left; a navigation bar at the bottom switches between these.
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <vector>

#include "ui/kit/buttons.h"
#include "ui/kit/menus.h"
#include "ui/shell/wide_layout.h"

class AppState;
class LanguageConfiguration;
class Workbench;
enum class SideView;

// A typed key of the coding keys row put into a text: over the selection, or
// at the end without one; with an empty selection an opening character of the
// language's auto-closing pairs brings its partner, the caret between them.
struct CodingKeyEdit {
  QString text;
  qsizetype caret = 0;
};
CodingKeyEdit codingKeyInsert(const QString& text, qsizetype selectionStart, qsizetype selectionEnd,
                              const QString& key, const LanguageConfiguration& config);

// The row of keys a phone keyboard lacks, over the keyboard while a file is
// active: indent, twenty characters, line comment and run.
class CodingKeys : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 50;
  static const QStringList& characters();
  CodingKeys(AppState& app, Workbench& screen, QWidget* parent = nullptr);
  // Types a character into the active file.
  void insert(const QString& key);
  QList<QWidget*> keys() const { return keys_; }
  // The file whose lines indent and comment act on.
  const QString& builtFor() const { return builtFor_; }

 private:
  AppState& app_;
  Workbench& screen_;
  QString builtFor_;
  QList<QWidget*> keys_;
};

class CompactLayout : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kTopBarHeight = 56;
  static constexpr int kNavigationHeight = 64;
  static constexpr int kDrawerWidth = 328;
  static constexpr double kPanelShare = 0.48;
  // The navigation bar's destinations, in order.
  enum Destination { code, agent, output, extensions, settings };

  CompactLayout(AppState& app, Workbench& screen, const ShellParts& parts, QWidget* parent = nullptr);
  ~CompactLayout() override;

  void refresh();
  // The panel is open when the bottom dock is open and one of its groups holds an item.
  bool panelOpen() const;
  // Derived at every build: output while the panel is open, settings while the
  // settings page is active, else code.
  int selectedDestination() const;
  void select(int destination);
  // The tab switcher's face and menu.
  QString switcherText() const;
  std::vector<MenuEntry> tabMenu() const;

  void setDrawerOpen(bool open);
  bool drawerOpen() const { return drawerOpen_; }

  QWidget* topBar() const { return topBar_; }
  QWidget* body() const { return body_; }
  QWidget* panel() const { return panel_; }
  QWidget* navigationBar() const { return navigation_; }
  QWidget* drawer() const { return drawer_; }
  QWidget* drawerScrim() const { return drawerScrim_; }
  // The agents panel over the whole main area while the agent engine's phone flag is set.
  QWidget* agentsPanel() const { return agentsPanel_; }
  // The side bar the drawer shows now.
  QWidget* drawerSidebar() const { return sidebar_; }
  // Shown while the keyboard is up over a file.
  CodingKeys* codingKeys() const { return codingKeys_; }
  // The buttons of the top bar that show only for a file tab.
  QWidget* findButton() const { return find_; }
  QWidget* saveButton() const { return save_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();
  void showBody();
  void buildDrawer(const ShellParts& parts);

  AppState& app_;
  Workbench& screen_;
  std::function<QWidget*(const QString&, QWidget*)> makeBody_;
  std::function<void(QWidget*, QWidget*)> releaseBody_;
  QWidget* topBar_ = nullptr;
  class SwitcherFace* switcherFace_ = nullptr;
  QWidget* switcher_ = nullptr;
  QWidget* menu_ = nullptr;
  QWidget* find_ = nullptr;
  QWidget* save_ = nullptr;
  QWidget* commands_ = nullptr;
  QWidget* body_ = nullptr;
  QHash<QString, QPointer<QWidget>> bodies_;
  QPointer<QWidget> shownBody_;
  QWidget* panel_ = nullptr;
  QWidget* navigation_ = nullptr;
  CodingKeys* codingKeys_ = nullptr;
  QList<class NavigationButton*> destinations_;
  QWidget* drawer_ = nullptr;
  QWidget* drawerScrim_ = nullptr;
  QWidget* drawerBody_ = nullptr;
  std::function<QWidget*(SideView, QWidget*)> makeSidebar_;
  QPointer<QWidget> sidebar_;
  int sidebarView_ = -1;
  struct DrawerView {
    TarnIconButton* button;
    SideView view;
    TarnIconButton::Params params;
  };
  std::vector<DrawerView> drawerViews_;
  bool drawerOpen_ = false;
  QPointer<QWidget> agentsPanel_;
  bool watchingAgents_ = false;
  bool phone() const;
  void watchAgents();
};
