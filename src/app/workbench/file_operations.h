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
