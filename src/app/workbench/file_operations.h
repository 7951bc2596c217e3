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
