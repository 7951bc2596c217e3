#pragma once
// Following a GitHub repository without the git program: the synced state of
// a workspace, the clone through the REST API, and the backend that finds
// changes by blob ids and commits by building trees on GitHub.
#include <QHash>
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "git/git_backend.h"
#include "git/github.h"

class WorkspaceFs;

struct SyncFile {
  QString sha;
  QString mode;  // "100644", "120000" for a link, "160000" for a submodule
  bool operator==(const SyncFile&) const = default;
};

// Paths in the order they were first added.
class OrderedPaths {
 public:
  void add(const QString& p) {
    if (!set_.contains(p)) {
      set_.insert(p);
      items_.append(p);
    }
  }
  void remove(const QString& p) {
    if (set_.remove(p)) items_.removeOne(p);
  }
  bool contains(const QString& p) const { return set_.contains(p); }
  const QStringList& items() const { return items_; }
  bool isEmpty() const { return items_.isEmpty(); }
  qsizetype size() const { return items_.size(); }
  void clear() {
    items_.clear();
    set_.clear();
  }

 private:
  QStringList items_;
  QSet<QString> set_;
};

// Path to blob id and mode, in insertion order.
class SyncFiles {
 public:
  void set(const QString& p, SyncFile f) {
    if (!map_.contains(p)) order_.append(p);
    map_.insert(p, std::move(f));
  }
  void remove(const QString& p) {
    if (map_.remove(p)) order_.removeOne(p);
  }
  const SyncFile* find(const QString& p) const {
    const auto it = map_.constFind(p);
    return it == map_.cend() ? nullptr : &*it;
  }
  const QStringList& paths() const { return order_; }
  qsizetype size() const { return order_.size(); }

 private:
  QStringList order_;
  QHash<QString, SyncFile> map_;
};

struct SyncState {
  RepoRef repo;  // its branch is not used here
  QString branch;
  QString commit;  // the parent of the next commit, the base of the next pull
  QString tree;
  SyncFiles files;
  OrderedPaths skipped;  // never brought into the workspace
  OrderedPaths picked;   // for the next commit; empty: every change

  // The stored state of a workspace id; none when there is none or it does not read.
  static QCoro::Task<std::optional<SyncState>> load(QString id);
  QCoro::Task<void> save(QString id) const;
  QString encode() const;
  static std::optional<SyncState> decode(const QString& text);
};

struct TreeFile {
  QString path;
  QString sha;
  QString mode;
  qint64 size = 0;
};

struct FetchedTree {
  QString commit;
  QString tree;
  QList<TreeFile> files;
};

// The commit, tree and file entries of a branch or commit.
QCoro::Task<FetchedTree> fetchTree(GitHubApi api, RepoRef repo, QString ref);

using CloneProgress = std::function<void(int done, int total)>;

// Brings the entries into the workspace with eight downloads at a time and
// records them in `state`. A scratch workspace is saved once, at the end.
QCoro::Task<void> downloadEntries(GitHubApi api, RepoRef repo, std::shared_ptr<WorkspaceFs> fs,
                                  QString commit, QList<TreeFile> entries, SyncState* state,
                                  CloneProgress onProgress = {});

// Clones the repository into the workspace and stores its state; gives the
// number of entries left out.
QCoro::Task<int> cloneWithApi(GitHubApi api, RepoRef repo, std::shared_ptr<WorkspaceFs> fs,
                              CloneProgress onProgress = {});

// The text of downloaded bytes; none for a zero byte among the first 8000 or
// bytes that are not UTF-8.
std::optional<QString> textOfBytes(const QByteArray& bytes);

// Whether a tree path may be joined to the workspace root: not absolute, and
// no empty, ".", ".." or ".git" segment (in any case).
bool isSafeTreePath(const QString& path);

// Git's blob id of the bytes.
QString blobId(const QByteArray& bytes);

class GitHubSync : public GitBackend {
 public:
  GitHubSync(std::shared_ptr<WorkspaceFs> fs, GitContext context, SyncState state);
  static QCoro::Task<std::shared_ptr<GitBackend>> forWorkspace(std::shared_ptr<WorkspaceFs> fs,
                                                               GitContext context);

  const SyncState& state() const { return state_; }
  // Files hashed by the last status, for the benchmark and its tests.
  int hashedLastTime() const { return hashed_; }

  QString label() const override;
  QCoro::Task<GitStatus> status() override;
  QCoro::Task<void> stage(QStringList paths) override;
  QCoro::Task<void> unstage(QStringList paths) override;
  QCoro::Task<void> discard(QStringList paths) override;
  QCoro::Task<void> commit(QString message, std::optional<QStringList> only = std::nullopt) override;
  // A commit is published at once; there is nothing to push.
  QCoro::Task<void> push() override { co_return; }
  QCoro::Task<QString> pull() override;
  QCoro::Task<QStringList> branches() override;
  QCoro::Task<void> checkout(QString branch) override;
  QCoro::Task<void> createBranch(QString name) override;
  QCoro::Task<std::optional<QString>> committedText(QString path) override;
  bool commitPublishes() const override { return true; }

 private:
  // Blob ids of the workspace files by path, in walk order.
  struct Local {
    QStringList order;
    QHash<QString, QString> ids;
  };
  QCoro::Task<Local> local();
  Local localOnDisk();
  QCoro::Task<QList<GitChange>> changes();
  GitHubApi api() const;
  QString repoPath() const { return QStringLiteral("/repos/") + state_.repo.toString(); }
  QCoro::Task<QString> headOf(QString branch);
  void needSignIn() const;
  QString pathOf(const QString& relative) const;
  QCoro::Task<void> save();

  std::shared_ptr<WorkspaceFs> fs_;
  GitContext context_;
  SyncState state_;

  // What a file looked like when it was hashed; a file changed within the
  // same timestamp tick as its hashing is never trusted from here.
  struct Seen {
    qint64 size = 0;
    qint64 mtimeNs = 0;
    quint64 inode = 0;
    QString id;
  };
  QHash<QString, Seen> seen_;
  int hashed_ = 0;
};
