#pragma once
// The backend of a real folder that the git program knows as a repository:
// each operation runs git in the folder and remembers nothing in between.
#include <QStringList>
#include <memory>
#include <optional>

#include "git/git_backend.h"
#include "git/git_cli_io.h"

class CliGit : public GitBackend {
 public:
  // `prefix`: the folder's path below the repository's top level, "/"-ended,
  // empty at the top; git names files from the top level.
  CliGit(QString root, GitContext context, QByteArray prefix = {})
      : root_(std::move(root)), context_(context), prefix_(std::move(prefix)) {}

  const QString& root() const { return root_; }

  QString label() const override { return QStringLiteral("git"); }
  QCoro::Task<GitStatus> status() override;
  QCoro::Task<void> stage(QStringList paths) override;
  QCoro::Task<void> unstage(QStringList paths) override;
  QCoro::Task<void> discard(QStringList paths) override;
  QCoro::Task<void> commit(QString message, std::optional<QStringList> only = std::nullopt) override;
  QCoro::Task<void> push() override;
  QCoro::Task<QString> pull() override;
  QCoro::Task<QStringList> branches() override;
  QCoro::Task<void> checkout(QString branch) override;
  QCoro::Task<void> createBranch(QString name) override;
  QCoro::Task<std::optional<QString>> committedText(QString path) override;
  bool commitPublishes() const override { return false; }

  QCoro::Task<void> stageChanges(QList<GitChange> changes) override;
  QCoro::Task<void> unstageChanges(QList<GitChange> changes) override;
  QCoro::Task<void> discardChanges(QList<GitChange> changes) override;
  QCoro::Task<void> commitChanges(QString message, QList<GitChange> only) override;
  QCoro::Task<std::optional<QString>> committedTextOf(GitChange change) override;

 private:
  // Names as bytes: the paths of the text operations give theirs back
  // (core/file_names.h).
  using Paths = QList<QByteArray>;

  QCoro::Task<GitRun> raw(QStringList arguments, QByteArray input = {});
  // A read the program makes by itself: runs nothing the repository names.
  QCoro::Task<GitRun> unattended(QStringList arguments, QByteArray input = {});
  // The output of a run that must succeed; git's message otherwise.
  QCoro::Task<QByteArray> git(QStringList arguments, QByteArray input = {});
  QCoro::Task<void> stagePaths(Paths paths);
  QCoro::Task<void> unstagePaths(Paths paths);
  QCoro::Task<void> discardPaths(Paths paths);
  QCoro::Task<void> commitPaths(QString message, std::optional<Paths> only);
  QCoro::Task<std::optional<QString>> committedTextAt(QByteArray path);
  // The author arguments when git has no identity of its own.
  QCoro::Task<QStringList> identity();

  QString root_;
  GitContext context_;
  QByteArray prefix_;
};

namespace GitCli {
// The backend of a real folder inside a repository; null for any other workspace.
QCoro::Task<std::shared_ptr<GitBackend>> forWorkspace(std::shared_ptr<WorkspaceFs> fs, GitContext context);
}  // namespace GitCli

// What every git run adds to the environment: no terminal prompt, and the
// GitHub token as a header that git sends only to the GitHub web host.
EnvVars gitEnv(const GitContext& context);

// Clones into `folder`; git's message on failure.
QCoro::Task<void> clone(QString url, QString folder, GitContext context, std::optional<QString> branch);
