#pragma once
// Signing the window's GitHub account in: GitHub's device flow (the code is
// shown, copied and GitHub's page opened, then the dialog waits) or a pasted
// personal access token. The dialog only drives the account, which asks
// GitHub, polls and stores the sign-in; failures stay in the dialog's error
// line, never in a toast.
//
// Closing it in any way completes the poll's cancel signal, from the moment it
// starts to fade: the poll holds its own share of that signal and ends at its
// next wake-up without signing in, while the dialog's coroutine finds the
// dialog gone (or going) and touches nothing.
#include <QCoro/QCoroTask>
#include <optional>

#include "git/github_account.h"
#include "ui/git/github_dialog_parts.h"
#include "ui/kit/dialog_frame.h"

class AppState;
class QLabel;
class QLineEdit;
class TarnButton;

class GitHubSignInDialog : public TarnDialog {
  Q_OBJECT
 public:
  static constexpr int kWidth = 440;
  GitHubSignInDialog(AppState& app, DialogRoute* route, GitHubDialogServices services = {});
  ~GitHubSignInDialog() override;

  bool tokenMode() const { return tokenMode_; }
  bool busy() const { return busy_; }
  const std::optional<DeviceCode>& deviceCode() const { return code_; }
  std::optional<QString> error() const { return error_; }

  QLabel* introLabel() const { return intro_; }
  QLabel* codeLabel() const { return codeText_; }
  github_dialog::LinkButton* addressButton() const { return address_; }
  QLineEdit* tokenField() const { return token_; }
  github_dialog::LinkButton* makeTokenButton() const { return makeToken_; }
  QLabel* errorLabel() const { return errorText_; }
  github_dialog::LinkButton* modeLink() const { return mode_; }
  TarnButton* primaryButton() const { return primary_; }
  TarnButton* cancelButton() const { return cancel_; }
  QWidget* waitingRow() const { return waiting_; }

 private:
  struct Parts;
  GitHubSignInDialog(AppState& app, DialogRoute* route, GitHubDialogServices services, Parts parts);
  static Parts build(GitHubSignInDialog* self, const TarnColors& colors);
  void refresh();
  void flipMode();
  QCoro::Task<void> start();
  QCoro::Task<void> saveToken();
  void openAddress(const QString& address) const;

  AppState& app_;
  DialogRoute* route_;
  GitHubDialogServices services_;
  std::optional<DeviceCode> code_;
  std::optional<QString> error_;
  bool busy_ = false;
  bool tokenMode_ = false;
  SignInCancel cancelSignal_;

  QLabel* intro_ = nullptr;
  QWidget* codeBox_ = nullptr;
  QLabel* codeText_ = nullptr;
  github_dialog::LinkButton* address_ = nullptr;
  QWidget* waiting_ = nullptr;
  QWidget* tokenBox_ = nullptr;
  github_dialog::LinkButton* makeToken_ = nullptr;
  QLineEdit* token_ = nullptr;
  QLabel* errorText_ = nullptr;
  github_dialog::LinkButton* mode_ = nullptr;
  TarnButton* cancel_ = nullptr;
  TarnButton* primary_ = nullptr;
};

// Shows the sign-in dialog over the window of `context`; true once signed in,
// false when it closed without.
QCoro::Task<bool> showGitHubSignIn(QWidget* context, AppState& app, GitHubDialogServices services = {});
