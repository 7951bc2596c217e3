// Git of the workspace: finding its backend, keeping the status fresh,
// running one operation at a time and cloning from GitHub.
#include <QPointer>

#include "asynckit/async.h"
#include "core/log.h"
#include "core/user_env_io.h"
#include "git/git_backend.h"
#include "git/git_cli.h"
#include "git/github.h"
#include "git/github_sync.h"
#include "l10n/gen/app_localizations.h"
#include "remote/runner_git.h"
#include "state/settings.h"
#include "workbench/app_state.h"
#include "workspace/fs.h"
#include "workspace/fs_io.h"

// Keeps the window's git state in step with a workspace that may change while a task is suspended.
// loadGit finds the backend and reads its status; gitRun runs an operation on that backend, then
// lists the expanded folders, updates the clean tabs and reads the status again. cloneRepo fills a
// new folder and opens it as the workspace. A QPointer to the window tells a resumed task whether
// the window still exists, and captured values tell whether its answer still applies.
QCoro::Task<void> AppState::loadGit() {
  if (!fs || !gitBackends_) co_return;
  const std::shared_ptr<WorkspaceFs> searched = fs;
  QPointer<AppState> self(this);
  std::shared_ptr<GitBackend> found = co_await gitBackends_->find(searched, github);
  if (!self || fs != searched) co_return;
  gitBackend = std::move(found);
  notify();
  QCoro::Task<void> status = refreshGit();
  co_await std::move(status);
}

QCoro::Task<void> AppState::refreshGit() {
  const quint64 generation = ++gitReadGeneration_;
  const std::shared_ptr<GitBackend> asked = gitBackend;
  // Stays empty without a backend or after a failed read, and is then stored all the same: an old
  // status is cleared rather than left showing.
  std::optional<GitStatus> status;
  if (asked) {
    QPointer<AppState> self(this);
    try {
      QCoro::Task<GitStatus> reading = asked->status();
      status = co_await std::move(reading);
    } catch (const std::exception& e) {
      log_.warn(QStringLiteral("git"), QStringLiteral("Couldn't read the git status"), ErrorValue(e));
    }
    if (!self) co_return;
    // A read started before a commit may finish after the one started after
    // it: only the newest read speaks of the working copy as it is.
    if (generation != gitReadGeneration_) co_return;
    // A status of a backend that was replaced meanwhile says nothing of this workspace.
    if (gitBackend != asked) co_return;
  }
  gitStatus = std::move(status);
  notify();
}

void AppState::refreshGitSoon() { gitTimer_->start(kGitRefreshDelayMs); }

QCoro::Task<bool> AppState::gitRun(GitOperation operation) {
  // A second operation is refused, not queued. The flag is set before the first suspension, so a
  // call made while this one waits sees it.
  if (!gitBackend || gitBusy) co_return false;
  // This reference keeps the backend alive until the operation ends, even if loadGit replaces
  // gitBackend meanwhile.
  const std::shared_ptr<GitBackend> backend = gitBackend;
  QPointer<AppState> self(this);
  gitBusy = true;
  notify();
  bool ok = true;
  // Holds either the operation's own message or the text of its error; both reach the same toast,
  // and only `ok` tells them apart.
  std::optional<QString> said;
  try {
    QCoro::Task<std::optional<QString>> running = operation(backend);
    said = co_await std::move(running);
  } catch (const std::exception& e) {
    ok = false;
    said = msg(e);
  }
  if (!self) co_return ok;
  if (said && !said->isEmpty()) toast(*said);
  gitBusy = false;
  notify();

  // The operation may have changed any file: the tree and the clean tabs
  // follow the disk; dirty tabs keep what the user typed.
  const QStringList folders(expanded.begin(), expanded.end());
  // Walks a copy, since `expanded` may change while a listing is awaited.
  for (const QString& folder : folders) {
    try {
      QCoro::Task<void> listing = refresh(folder);
      co_await std::move(listing);
    } catch (const std::exception& e) {
      log_.warn(QStringLiteral("git"), QStringLiteral("Couldn't list a folder again"), ErrorValue(e));
    }
    if (!self) co_return ok;
  }
  // Ids are collected instead of pointers because a tab may be closed during the awaits below;
  // tabById then finds nothing and the tab is skipped.
  QStringList cleanIds;
  for (const auto& tab : tabs)
    if (auto* file = dynamic_cast<FileTab*>(tab.get()); file && !file->dirty()) cleanIds.append(file->id());
  for (const QString& id : cleanIds) {
    auto* file = dynamic_cast<FileTab*>(tabById(id));
    if (!file || file->dirty()) continue;
    const std::shared_ptr<WorkspaceFs> source = file->fs ? file->fs : fs;
    if (!source) continue;
    try {
      const QString path = file->path;
      const bool there = co_await source->exists(path);
      if (!self) co_return ok;
      // Looked up again after the await: the earlier pointer may be gone, and a tab edited
      // meanwhile must not be reloaded over its new text.
      file = dynamic_cast<FileTab*>(tabById(id));
      if (!file || file->dirty()) continue;
      if (there) {
        QCoro::Task<void> reload = reloadFromDisk(file);
        co_await std::move(reload);
      } else {
        // The file is no longer on disk, as after switching to a branch without it. The index is
        // taken now, since earlier closings shift positions.
        closeTab(indexOf(id), true);
      }
    } catch (const std::exception& e) {
      log_.warn(QStringLiteral("git"), QStringLiteral("Couldn't bring a tab up to the disk"), ErrorValue(e));
    }
    if (!self) co_return ok;
  }
  QCoro::Task<void> status = refreshGit();
  co_await std::move(status);
  // Tells only whether the operation itself succeeded; a folder or tab that couldn't be refreshed
  // is logged and doesn't change it.
  co_return ok;
}

QCoro::Task<bool> AppState::cloneRepo(RepoRef repo, std::function<void(int done, int total)> onProgress,
                                      std::optional<QString> into) {
  QPointer<AppState> self(this);
  const auto& text = AppLocalizations::current();
  try {
    // The caller's folder wins, then the one from the settings if not empty, then the default
    // projects folder. With none of them, the UserError below ends as a toast and a false result.
    std::optional<QString> parent = into;
    if (!parent && !settings.cloneFolder().isEmpty()) parent = settings.cloneFolder();
    if (!parent) parent = co_await defaultProjectsFolder();
    if (!parent) throw UserError(text.theresNoFolderToCloneInto());
    const QString target = co_await freeFolder(*parent, repo.name);
    const bool withGit = co_await hasGitProgram();
    if (!self) co_return false;
    if (withGit) {
      QCoro::Task<void> cloning =
          clone(repo.cloneUrl(GitHubHosts::current().web), target, GitContext{github}, repo.branch);
      co_await std::move(cloning);
    } else {
      co_await makeFolder(target);
      if (!self) co_return false;
      if (!github) throw std::logic_error("this window has no GitHub account to clone with");
      auto folder = std::make_shared<IoFs>(target);
      // Only this way of cloning hands on onProgress; with the git program the callback is not
      // called.
      co_await cloneWithApi(github->api(), repo, folder, std::move(onProgress));
    }
    if (!self) co_return false;
    QCoro::Task<void> opening = openFolderPath(target);
    co_await std::move(opening);
    co_return true;
  } catch (const std::exception& e) {
    if (self) toast(text.couldntClone(repo.toString(), msg(e)));
  }
  co_return false;
}
