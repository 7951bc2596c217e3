#pragma once
// The start page of a window: the wordmark, the actions that start work and
// the recently opened folders. It keeps nothing of its own; it draws itself
// again from the model whenever what it shows has changed.
#include <QPointer>
#include <QScrollArea>
#include <QStringList>
#include <functional>

#include "look/colors.h"

class AppState;
class QVBoxLayout;

// The shell's actions that the page cannot reach itself. A row whose action
// is empty is left out.
struct WelcomeHooks {
  std::function<void()> openFile;
  std::function<void()> clone;
  std::function<void()> signIn;
  std::function<void()> newWindow;
};

class WelcomePage : public QScrollArea {
  Q_OBJECT
 public:
  static constexpr int kColumnWidth = 560;
  WelcomePage(AppState& app, std::function<void()> onOpenFolder, std::function<void()> onPalette,
              WelcomeHooks hooks = {}, QWidget* parent = nullptr);

  // A recent entry of a scratch workspace: "browser:" and its name (the prefix is case-sensitive).
  static bool isScratchEntry(const QString& entry);
  // What a recent row names: the scratch workspace's name, else the path's
  // last non-empty segment ("/" and "\" both separate), else the whole entry.
  static QString recentName(const QString& entry);

  // The entries the page shows, as drawn last.
  const QStringList& recents() const { return recents_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  void fitColumn();
  void refresh();
  void rebuild();
  void removeRecent(const QString& entry);

  AppState& app_;
  std::function<void()> onOpenFolder_;
  std::function<void()> onPalette_;
  WelcomeHooks hooks_;
  QStringList recents_;
  bool signedIn_ = false;
  TarnColors colors_;
  bool built_ = false;
  bool stale_ = false;  // changed while hidden
  QPointer<QWidget> column_;
};
