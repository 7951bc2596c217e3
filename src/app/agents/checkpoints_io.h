#pragma once
// The agents' only way to git: checkpoints of the working tree that leave the
// person's index, branch and files alone, rollbacks to them, task worktrees
// merged back as a patch, and throw-away copies for the checks.
//
// Paths between these operations and their callers are relative to the folder
// git runs in, which may sit below the repository's top.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

// A file changed since a checkpoint commit, relative to the folder.
struct CheckpointChange {
  QString path;
  bool operator==(const CheckpointChange&) const = default;
};

class CheckpointGit {
 public:
  // Where the folder sits in its repository; none outside one.
  struct Place {
    QString prefix;               // "" at the top, else "app/" (with the trailing "/")
    QString indexFile;            // the folder's index, absolute
    std::optional<QString> head;  // none before the first commit
  };
  static QCoro::Task<std::optional<Place>> place(QString folder);

  // How the private index starts: a copy of the folder's index keeps its stat
  // data, so unchanged files are not hashed again.
  enum class IndexStart { copy, fresh };

  static QCoro::Task<std::optional<QString>> snapshot(QString folder, QString ref, QString message,
                                                      IndexStart start = IndexStart::copy);
  // The tree the folder's working tree makes, as `git add -A` sees it.
  static QCoro::Task<QString> writeTree(QString folder, IndexStart start = IndexStart::copy);
  static QCoro::Task<QList<CheckpointChange>> changedSince(QString folder, QString commit);
  // Puts each path back as it was at the commit: its bytes, its link or its
  // executable bit; a path the commit did not have is deleted.
  static QCoro::Task<void> restore(QString folder, QString commit, QStringList paths);
  // Deletes the refs under the prefix, but those named in `keep`.
  static QCoro::Task<void> drop(QString folder, QString refPrefix, QStringList keep = {});
  // Lines beginning "/" are taken from the folder, so they are prefixed with its place.
  static QCoro::Task<void> exclude(QString folder, QStringList lines);
  static QCoro::Task<std::optional<QString>> fileAt(QString folder, QString commit, QString path);
  // The change from the base to the worktree's files, binary files included.
  static QCoro::Task<QByteArray> worktreeDiff(QString worktree, QString base);
  // The paths that change: relative to the folder, in diff order.
  static QCoro::Task<QStringList> worktreeChanges(QString worktree, QString base);
  static QCoro::Task<QString> addWorktree(QString folder, QString path, QString branch);
  // Removes only the worktree and branch Velmora made, and a branch only when no
  // commit of it is lost; gives a sentence for each thing it kept.
  static QCoro::Task<QStringList> removeWorktree(QString folder, QString path, QString branch);
  static QCoro::Task<void> untrack(QString folder, QString path);
  static QCoro::Task<void> apply(QString folder, QByteArray patch);
  // Gives the project's folder inside the copy (the copy itself when the
  // folder is the repository's top), or none outside a repository.
  static QCoro::Task<std::optional<QString>> gateCopy(QString folder, QString copy,
                                                      std::optional<QString> commit = std::nullopt,
                                                      std::optional<QString> deps = std::nullopt,
                                                      QMap<QString, QString> files = {});
  // `project` is what gateCopy gave; without it git is asked where the
  // project sits inside the copy.
  static QCoro::Task<void> removeGateCopy(QString folder, QString copy,
                                          std::optional<QString> project = std::nullopt);

  static const QStringList kDependencyFolders;
  static const QStringList kDependencyFiles;
  static const QString kEmail;
};
