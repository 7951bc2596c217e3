#pragma once
// What the explorer's file operations take from outside the model.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <optional>

#include "workspace/fs.h"

// An item dropped onto the explorer from the system: a file or a folder with
// its source path when it has one, and a way to read a file's bytes.
struct DroppedItem {
  QString name;
  std::optional<QString> sourcePath;
  bool isDir = false;
  std::function<QCoro::Task<QByteArray>()> bytes;
};

// Why a typed name cannot be made inside its folder, none when it can: an absolute name, or a
// part that is empty, "." or "..", would reach outside the folder (or the workspace); a new name
// of an entry that is renamed must not hold "/" at all, or the entry would move.
std::optional<QString> nameRefusal(const QString& name, bool rename);

// The most a dropped file may hold when its bytes are read into memory (a
// scratch workspace, or a drop with no path).
inline constexpr qint64 kMaxDroppedBytes = 32 * 1024 * 1024;

// The name a dropped path goes by: its last non-empty "/" segment, "file" when
// it has none or that segment is "." or "..". A backslash is an ordinary
// character here.
QString droppedName(const std::optional<QString>& path);
// Whether a name can stand for one entry inside a folder: not empty, not "."
// or "..", no "/" and no NUL.
bool isPlainEntryName(const QString& name);
// Reads a dropped file's bytes; a file over `limit` is refused before anything is read.
std::function<QCoro::Task<QByteArray>()> droppedFileReader(QString path, qint64 limit = kMaxDroppedBytes);
// Bytes the drop carried itself, held to the same limit.
std::function<QCoro::Task<QByteArray>()> droppedBytesReader(QByteArray bytes, QString name,
                                                            qint64 limit = kMaxDroppedBytes);
