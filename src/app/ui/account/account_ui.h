#pragma once
// The views and steps of the maker account: signing in (with its toasts and
// the error notice that offers to try again) and out, the approval-code
// dialog of a device sign-in, the account button of the activity bar with
// its menu, the avatars, and the account section of the settings page. All
// read the window's AccountService and rebuild when it notifies; the steps
// keep the window model behind a QPointer across their waits.
#include <QCoro/QCoroTask>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include "look/colors.h"

class AccountService;
class AppState;
class QLabel;
class TarnButton;

// Zero, one or two characters: the first letters or digits of the name's
// first and last word (an e-mail address counts by its local part).
QString initialsOf(const QString& name);

// Ends when the sign-in has; a failure shows as an error notice with "Try again".
QCoro::Task<void> startSignIn(QWidget* context, AppState& app, bool withCode = false);
QCoro::Task<void> signOut(AppState& app);
// The code of a device sign-in, until the sign-in leaves signing in.
QCoro::Task<void> showApprovalCodeDialog(QWidget* context, AppState& app);
// The account menu at `position` (window coordinates of `context`'s window).
void showAccountMenu(QWidget* context, AppState& app, QPoint position);

// A circle with the name's initials, or a person glyph when it has none.
class InitialsAvatar : public QWidget {
  Q_OBJECT
 public:
  InitialsAvatar(QString name, TarnColors colors, double size, QWidget* parent = nullptr);
  void setName(const QString& name);
  void setColors(const TarnColors& colors);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString name_;
  TarnColors colors_;
  double size_;
};

// The user's initials, or an outlined account glyph while nobody is signed in.
class AccountAvatar : public QWidget {
  Q_OBJECT
 public:
  AccountAvatar(AppState& app, double size, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  bool showsUser() const { return !initials_->isHidden(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void refresh();
  AppState& app_;
  double size_;
  InitialsAvatar* initials_;
};

class AccountButton : public QWidget {
  Q_OBJECT
 public:
  explicit AccountButton(AppState& app, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {52, 48}; }

 protected:
  void mouseReleaseEvent(QMouseEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void refresh();
  AppState& app_;
  AccountAvatar* avatar_;
};

// The account section of the settings page: one row from 560 wide, wrapped below.
class AccountSettings : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWideFrom = 560;
  explicit AccountSettings(AppState& app, QWidget* parent = nullptr);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {200, heightForWidth(200)}; }
  bool wide() const { return width() >= kWideFrom; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void refresh();
  // Places the parts for width w; the height they take.
  int place(int w, bool apply) const;
  QList<TarnButton*> shownButtons() const;
  AppState& app_;
  AccountAvatar* avatar_;
  QWidget* texts_;
  QLabel* name_;
  QLabel* hint_;
  TarnButton* signOut_;
  TarnButton* cancel_;
  TarnButton* useCode_;
  TarnButton* signIn_;
};
