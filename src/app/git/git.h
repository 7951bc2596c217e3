#pragma once
// The status of a working copy as every backend reports it, and the readers of
// git's porcelain v1 status: the text form that a runner sends back and the
// NUL-separated form that the git program gives here.
#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

enum class ChangeKind { modified, added, deleted, untracked, renamed, conflicted };

struct GitChange {
  // Relative to the workspace root, "/" separated; the git program's names
  // keep bytes that are not UTF-8 as core/file_names.h does, like the
  // workspace's listing, so that a path finds its row and its file.
  QString path;
  ChangeKind kind = ChangeKind::modified;
  bool staged = false;
  // The name's bytes as git wrote them, which need not be UTF-8; empty from
  // backends that report names as text.
  QByteArray bytes{};  // "{}": a braced change may leave it out without a warning

  // What names the file: the bytes, else the path in UTF-8.
  QByteArray pathBytes() const { return bytes.isEmpty() ? path.toUtf8() : bytes; }

  bool operator==(const GitChange&) const = default;
};

struct GitStatus {
  QString branch = QStringLiteral("HEAD");
  std::optional<QString> upstream;
  int ahead = 0;
  int behind = 0;
  QList<GitChange> changes;

  QList<GitChange> staged() const;
  QList<GitChange> unstaged() const;
};

// The output of "status --porcelain=v1 -b". Quoted paths are decoded from
// git's C quoting, and " -> " separates two names only on a rename or copy
// line, so names holding quotes, backslashes or that text survive.
GitStatus parsePorcelain(const QString& text);

// The same status from "status --porcelain=v1 -b -z": records end in NUL,
// paths are never quoted, and a rename or copy record is followed by its old
// name as a record of its own.
GitStatus parsePorcelainZ(const QByteArray& output);
