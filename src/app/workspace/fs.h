#pragma once
// The file system of the open workspace: a real folder (IoFs, fs_io.h) or a
// scratch workspace kept in a blob store (MemoryFs). Paths use "/".
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <list>
#include <memory>
#include <optional>

#include "core/insertion_ordered_map.h"

class BlobStore;

// A run of whole lines of a text file, read from `offset`; `next` is where the
// following piece starts.
struct TextPiece {
  QString text;
  qint64 next = 0;
  bool end = true;
  // Decoded from the file's bytes here, so valid UTF-16 as it stands.
  bool decoded = false;
};

struct FsEntry {
  QString path;
  QString name;
  bool isDir = false;
  bool operator==(const FsEntry&) const = default;
};

// Folders first; within each kind by the lower-cased names, code unit by code unit.
void sortEntries(QList<FsEntry>& entries);

// POSIX path rules.
class PathRules {
 public:
  QString join(const QString& a, const QString& b) const;
  QString dirname(const QString& path) const;
  QString basename(const QString& path) const;
  QString normalize(const QString& path) const;
  QString relative(const QString& path, const QString& from) const;
};

// Always owned by a shared_ptr: a walk holds the file system alive across its awaits.
class WorkspaceFs : public std::enable_shared_from_this<WorkspaceFs> {
 public:
  virtual ~WorkspaceFs() = default;

  virtual QString id() const = 0;
  virtual QString label() const = 0;
  virtual QString root() const = 0;
  virtual bool isScratch() const = 0;
  const PathRules& paths() const { return paths_; }

  // Every call fails for a path holding a NUL character (see checkPath).
  QCoro::Task<QList<FsEntry>> list(QString dir);
  QCoro::Task<QString> readText(QString path);
  QCoro::Task<void> writeText(QString path, QString text);
  // About `bytes` of the text from `offset` on, cut after a line feed, so that a
  // file of any size is read a piece at a time; fails as readText does for a
  // binary file. Text past what readText accepts reads too.
  QCoro::Task<TextPiece> readTextPiece(QString path, qint64 offset, qint64 bytes);
  QCoro::Task<QByteArray> readBytes(QString path);
  QCoro::Task<void> writeBytes(QString path, QByteArray bytes);
  QCoro::Task<bool> exists(QString path);
  QCoro::Task<void> createDir(QString path);
  // Fails when something already exists at `to`.
  QCoro::Task<void> rename(QString from, QString to);
  // A missing path is no error.
  QCoro::Task<void> delete_(QString path);

  QString relative(const QString& path) const { return paths_.relative(path, root()); }
  // Every file path, depth first with subfolders before files, at most `limit`
  // long, 13 levels deep, without build, tool and dependency folders.
  QCoro::Task<QStringList> allFiles(int limit = 5000);
  static constexpr int kWalkDepth = 13;
  // The build, tool and dependency folders, and the desktop's clutter files,
  // that a walk of every file passes over.
  static bool skipsFolder(const QString& name);
  static bool skipsFile(const QString& name);

  // Throws FileSystemError for a path holding a NUL character: the system
  // would cut it there and act on another file.
  static void checkPath(const QString& path);

 protected:
  // The calls above, given paths that passed checkPath.
  virtual QCoro::Task<QList<FsEntry>> doList(QString dir) = 0;
  virtual QCoro::Task<QString> doReadText(QString path) = 0;
  virtual QCoro::Task<void> doWriteText(QString path, QString text) = 0;
  // The whole text in one piece, for file systems that hold whole texts.
  virtual QCoro::Task<TextPiece> doReadTextPiece(QString path, qint64 offset, qint64 bytes);
  virtual QCoro::Task<QByteArray> doReadBytes(QString path) = 0;
  virtual QCoro::Task<void> doWriteBytes(QString path, QByteArray bytes) = 0;
  virtual QCoro::Task<bool> doExists(QString path) = 0;
  virtual QCoro::Task<void> doCreateDir(QString path) = 0;
  virtual QCoro::Task<void> doRename(QString from, QString to) = 0;
  virtual QCoro::Task<void> doDelete(QString path) = 0;

 private:
  QCoro::Task<void> walk(QString dir, int depth, int limit, QStringList* out);
  PathRules paths_;
};

// A scratch workspace: text files in memory, saved whole to its blob store
// after every change.
class MemoryFs : public WorkspaceFs {
 public:
  // Opens or creates the scratch workspace `name` in the store "workspace-" +
  // the name encoded as a store key, so that no name reaches outside it.
  static QCoro::Task<std::shared_ptr<MemoryFs>> open(QString name, bool starter = true);
  static QCoro::Task<std::shared_ptr<MemoryFs>> openIn(QString name, std::shared_ptr<BlobStore> store,
                                                       bool starter = true);
  static QString storeName(const QString& name);

  QString id() const override { return QStringLiteral("browser:") + name_; }
  QString label() const override;
  QString root() const override { return QStringLiteral("/"); }
  bool isScratch() const override { return true; }
  const QString& name() const { return name_; }
  QStringList filePaths() const { return files_.keys(); }
  QStringList dirPaths() const { return dirs_.keys(); }

  // Stores many files and saves once.
  QCoro::Task<void> putAll(QList<QPair<QString, QString>> files);

  // The stored form: {"files": {path: text, ...}, "dirs": [path, ...]}.
  QString encode() const;

 private:
  QCoro::Task<QList<FsEntry>> doList(QString dir) override;
  QCoro::Task<QString> doReadText(QString path) override;
  QCoro::Task<void> doWriteText(QString path, QString text) override;
  QCoro::Task<QByteArray> doReadBytes(QString path) override;
  QCoro::Task<void> doWriteBytes(QString path, QByteArray bytes) override;
  QCoro::Task<bool> doExists(QString path) override;
  QCoro::Task<void> doCreateDir(QString path) override;
  QCoro::Task<void> doRename(QString from, QString to) override;
  QCoro::Task<void> doDelete(QString path) override;

  MemoryFs(QString name, std::shared_ptr<BlobStore> store) : name_(std::move(name)), store_(std::move(store)) {}
  void addParents(const QString& path);
  QCoro::Task<void> save();
  // Saves a change made since `files` and `dirs` were taken; when the store
  // refuses it, they are put back, so the workspace stays as stored.
  QCoro::Task<void> saveOrUndo(InsertionOrderedMap<QString> files, InsertionOrderedMap<bool> dirs);

  QString name_;
  std::shared_ptr<BlobStore> store_;
  InsertionOrderedMap<QString> files_;
  InsertionOrderedMap<bool> dirs_;
};
