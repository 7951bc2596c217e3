#pragma once
// The strip of side-view buttons at the left edge of the wide and medium
// layouts: one button per view that belongs at the left, with its badge and
// active mark, then the account button and the settings button.
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "git/git.h"
#include "look/colors.h"
#include "look/file_icons.h"
#include "state/layout.h"

class AppState;
struct PaneHost;
class GlassPanel;
class QScrollArea;
class QVBoxLayout;
class WorkbenchHost;

// Counts and offers of services the window model does not hold; an empty hook
// reads as the service being absent (no badge, no extension views).
struct ActivitySources {
  std::function<std::optional<GitStatus>()> gitStatus = nullptr;
  std::function<int()> extensionUpdates = nullptr;
  std::function<int()> problemCount = nullptr;
  // The extension host offers views or has a webview open.
  std::function<bool()> extensionViewsOffered = nullptr;
};

// The views the bar lists, in order: those in the left dock's groups, then the
// left-home views no group holds. Views without a button are left out, and the
// extension views unless they are offered.
QStringList activityViewIds(const WorkbenchLayout& layout, bool extensionViewsOffered);
// Paths with changes; a file both staged and unstaged counts once.
int changedPathCount(const GitStatus& status);

// One view's button: its icon, a bar along the left edge while the view is
// active, and a count at the top right when there is one.
class ActivityButton : public QWidget {
  Q_OBJECT
 public:
  ActivityButton(QString viewId, MaterialGlyph icon, QString tooltip, QWidget* parent = nullptr);
  const QString& viewId() const { return viewId_; }
  void setState(const TarnColors& colors, bool active, int badge);
  bool active() const { return active_; }
  int badge() const { return badge_; }
  QSize sizeHint() const override;

 signals:
  void tapped();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QString viewId_;
  MaterialGlyph icon_;
  TarnColors colors_;
  bool active_ = false;
  int badge_ = 0;
};

// The gear at the foot of the bar, with a dot while an update is available.
class SettingsButton : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsButton(QWidget* parent = nullptr);
  void setState(const TarnColors& colors, bool updateAvailable);
  bool dotShown() const { return dot_; }
  QSize sizeHint() const override { return {52, 52}; }

 signals:
  void tapped();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  TarnColors colors_;
  bool dot_ = false;
};

class ActivityBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 52;

  ActivityBar(AppState& app, WorkbenchHost& host, QWidget* parent = nullptr);

  void setSources(ActivitySources sources);
  // Whether a view counts as active; the wide layout's default asks whether it
  // shows, the medium layout whether it is the floating left dock's active item.
  void setIsActive(std::function<bool(const QString& viewId)> isActive);
  // Placed between the view buttons and the settings button.
  void setAccountButton(QWidget* button);
  // The dock hooks: with them each view button drags its view like a tab.
  void setPaneHost(PaneHost* host);
  // Whether an accepted drag hovers over the bar (it is tinted then).
  bool dropHovered() const { return dropHovered_; }

  // The view buttons shown, in order.
  QStringList viewIds() const { return shown_; }
  ActivityButton* button(const QString& viewId) const;
  SettingsButton* settingsButton() const { return settings_; }
  QWidget* accountButton() const { return account_; }
  // The counts and offers changed; the bar reads them again.
  void sourcesChanged() { refresh(); }

 private:
  void refresh();

  AppState& app_;
  WorkbenchHost& host_;
  ActivitySources sources_;
  std::function<bool(const QString&)> isActive_;
  TarnColors colors_;
  GlassPanel* panel_ = nullptr;
  QWidget* column_ = nullptr;
  QVBoxLayout* buttons_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* foot_ = nullptr;
  QHash<QString, ActivityButton*> byId_;
  QStringList shown_;
  QPointer<QWidget> account_;
  SettingsButton* settings_ = nullptr;
  PaneHost* paneHost_ = nullptr;
  QWidget* dropTint_ = nullptr;
  bool dropHovered_ = false;
};
