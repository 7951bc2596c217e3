#pragma once
// "Clone from GitHub": one of the user's repositories, or an address typed or
// pasted, cloned into a parent folder that this dialog may pick; the window
// model clones (with git, else through the API) and opens the clone, and the
// dialog closes once it has. A failed clone is the model's toast; the dialog
// stays with the user's input for another try.
#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <optional>

#include "remote/runner_git.h"
#include "ui/git/github_dialog_parts.h"
#include "ui/kit/dialog_frame.h"
#include "ui/kit/glyphs.h"

class AppState;
class QLabel;
class QVBoxLayout;
class TarnButton;
class TarnOptionList;

class CloneDialog : public TarnDialog {
  Q_OBJECT
 public:
  static constexpr int kWidth = 540;
  static constexpr int kShownRepositories = 50;
  static constexpr int kListHeight = 320;
  CloneDialog(AppState& app, DialogRoute* route, GitHubDialogServices services = {});
  ~CloneDialog() override;

  // What the field's text names, read against the current GitHub host.
  static std::optional<RepoRef> parse(const QString& text);
  // The repositories of the last listing whose "full_name" holds `query`
  // (trimmed, any case), the first 50 in GitHub's order.
  static QJsonArray shown(const QJsonArray& repositories, const QString& query);

  bool cloning() const { return cloning_; }
  const std::optional<QJsonArray>& repositories() const { return repos_; }
  std::optional<QString> error() const { return error_; }
  const std::optional<QString>& pickedParent() const { return parent_; }

  github_dialog::DialogField* field() const { return field_; }
  QLabel* accountLabel() const { return accountText_; }
  github_dialog::LinkButton* signInButton() const { return signIn_; }
  github_dialog::ElidedLabel* folderLabel() const { return folderText_; }
  github_dialog::LinkButton* changeButton() const { return change_; }
  TarnButton* cancelButton() const { return cancel_; }
  QLabel* errorLabel() const { return errorText_; }
  // What shows below the folder line: the progress while cloning, else the
  // one option of a parsed address, else the list; none of them otherwise.
  github_dialog::ProgressBar* progressBar() const { return progress_; }
  QLabel* progressLabel() const { return progressText_; }
  QWidget* addressOption() const { return option_; }
  TarnOptionList* repositoryList() const { return list_; }

 private:
  struct Parts;
  CloneDialog(AppState& app, DialogRoute* route, GitHubDialogServices services, Parts parts);
  static Parts build(CloneDialog* self, const TarnColors& colors);
  void refresh();
  void rebuildChoices();
  void showProgress();
  void onAccount();
  void closePressed();
  void submit();
  QCoro::Task<void> loadRepos();
  QCoro::Task<void> clone(RepoRef ref);
  QCoro::Task<void> pickParent();

  AppState& app_;
  DialogRoute* route_;
  GitHubDialogServices services_;
  std::optional<QJsonArray> repos_;
  std::optional<QString> error_;
  bool cloning_ = false;
  std::optional<std::pair<int, int>> progressValue_;  // files done, files in all
  std::optional<QString> parent_;
  quint64 listing_ = 0;
  bool signedIn_ = false;
  // What the choices were built for, so typing that changes nothing rebuilds nothing.
  QString builtFor_;

  github_dialog::DialogField* field_ = nullptr;
  TarnGlyph* accountIcon_ = nullptr;
  TarnGlyph* lock_ = nullptr;
  QLabel* accountText_ = nullptr;
  github_dialog::LinkButton* signIn_ = nullptr;
  github_dialog::ElidedLabel* folderText_ = nullptr;
  github_dialog::LinkButton* change_ = nullptr;
  QWidget* choicesBox_ = nullptr;
  QVBoxLayout* choices_ = nullptr;
  QLabel* errorText_ = nullptr;
  TarnButton* cancel_ = nullptr;
  github_dialog::ProgressBar* progress_ = nullptr;
  QLabel* progressText_ = nullptr;
  QWidget* option_ = nullptr;
  TarnOptionList* list_ = nullptr;
};

// Shows the clone dialog over the window of `context`; true once a clone opened.
QCoro::Task<bool> showCloneDialog(QWidget* context, AppState& app, GitHubDialogServices services = {});
