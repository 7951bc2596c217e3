#pragma once
// A real folder on the local disk as the workspace. Symbolic links are entries
// of their own: listing and deleting never follow them.
#include <QSet>

#include "workspace/fs.h"

class IoFs : public WorkspaceFs {
 public:
  // The largest file that readText accepts, and how far it looks for a zero byte.
  static constexpr qint64 kMaxTextBytes = 8 * 1024 * 1024;
  static constexpr qint64 kBinaryProbeBytes = 8000;

  // `root`: an absolute, normalised folder path.
  explicit IoFs(QString root);

  QString id() const override { return root_; }
  QString label() const override { return name(); }
  QString root() const override { return root_; }
  bool isScratch() const override { return false; }
  QString name() const;

 private:
  QCoro::Task<QList<FsEntry>> doList(QString dir) override;
  // Refuses files over 8 MiB and files with a zero byte in their first 8,000
  // bytes. Text that is not UTF-8 reads as Latin-1 and is written back so.
  QCoro::Task<QString> doReadText(QString path) override;
  QCoro::Task<void> doWriteText(QString path, QString text) override;
  QCoro::Task<TextPiece> doReadTextPiece(QString path, qint64 offset, qint64 bytes) override;
  QCoro::Task<QByteArray> doReadBytes(QString path) override;
  QCoro::Task<void> doWriteBytes(QString path, QByteArray bytes) override;
  QCoro::Task<bool> doExists(QString path) override;
  QCoro::Task<void> doCreateDir(QString path) override;
  QCoro::Task<void> doRename(QString from, QString to) override;
  QCoro::Task<void> doDelete(QString path) override;

  QString root_;
  // Files last read as Latin-1, so that saving them keeps their encoding.
  QSet<QString> latin1_;
};

// What a change of a path touches on the disk: the entry itself (a rename or a
// delete moves or removes a link, never what it points to), or what a write
// through it reaches (a link at the end is followed).
enum class Reach { entry, write };

// Whether a change that another program names (a language server, an
// extension) stays inside `root` on the disk, links resolved: the real path of
// the nearest part that exists, the rest appended, is the root's real path or
// lies under it. A link that points nowhere on the way is refused: where a
// write lands is unknown. `path` is absolute and clean.
bool landsInside(const QString& path, const QString& root, Reach reach);

// The workspace of an existing folder; fails with doesntExist for a missing
// one, with the system's error for one that cannot be read, and like every
// call for a path holding a NUL.
QCoro::Task<std::shared_ptr<IoFs>> openFolder(QString path);
