#pragma once
// The settings page: eight sections, one shown at a time, picked in a side navigation (wide) or a
// row of pills (narrow). Every control writes its setting through the setter at once and the
// page reads it back; there is no Save. The page is built when a section or the width class
// changes; a write only refreshes the controls in place, so a slider keeps its drag.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "look/colors.h"

class AppState;
class QScrollArea;
class QVBoxLayout;

// What the shell hands the page: the views of other areas and the sign-in it runs.
struct SettingsPageActions {
  // The maker-account view and the remote-runners view; none: left out.
  std::function<QWidget*()> accountView = nullptr;
  std::function<QWidget*()> runnersView = nullptr;
  // Starts the GitHub sign-in; `done` runs when it has ended.
  std::function<void(std::function<void()> done)> signInToGitHub = nullptr;
  // Whether this is a desktop with separate windows ("All windows" is offered then).
  std::function<bool()> desktopWindows = nullptr;
};

// The section the next settings page opens on; a page already shown keeps its own.
void settingsOpenOn(const QString& section);
QString settingsRemembered();

// "#RRGGBB" of an ARGB colour, the empty text for 0.
QString settingsHexOf(qint64 argb);
// The accent a submitted hex text stores (opaque ARGB), none when it reads as no colour.
std::optional<qint64> settingsHexAccent(const QString& text);

class SettingsPage : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWideFrom = 720;
  static constexpr int kSideBySideFrom = 560;
  static const QStringList& sectionIds();

  explicit SettingsPage(AppState& app, SettingsPageActions actions = {}, QWidget* parent = nullptr);
  ~SettingsPage() override;

  // The shown section's id.
  QString section() const;
  // Shows a section (also remembered for the next page); the shown one changes nothing.
  void open(const QString& id);
  bool wide() const { return wide_ == 1; }
  // How often the content was built; a refresh in place does not count.
  int builds() const { return builds_; }
  QScrollArea* content() const { return scroll_; }
  // Reads every control's value from the settings again.
  void refresh();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Build;
  void build();
  void buildSection(Build& b);
  void accounts(Build& b);
  void appearance(Build& b);
  void editor(Build& b);
  void runners(Build& b);
  void agents(Build& b);
  void terminal(Build& b);
  void extensions(Build& b);
  void updates(Build& b);
  void resetAppearance();

  AppState& app_;
  SettingsPageActions actions_;
  std::optional<QString> page_;
  // The text fields' contents, made from their setting on first use and owned by the fields after.
  std::optional<QString> cloneFolder_, runner_, token_, shell_, registry_, hex_;
  int wide_ = -1;
  int builds_ = 0;
  TarnColors colors_;
  QWidget* body_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  std::vector<std::function<void(const TarnColors&)>> refreshers_;
  bool refreshing_ = false;
};
