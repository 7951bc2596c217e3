#pragma once
// The stored record of a package folder for tests that put packages in the
// store "extensions": every file of the folder, read as an install reads it.
#include <QDir>
#include <QDirIterator>
#include <QFile>

#include "core/json_writer.h"
#include "extensions/binary_files.h"

namespace testing_support {

inline QByteArray readBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// `manifest` stands in for the folder's own manifest file.
inline QString packageRecord(const QString& folder, const QString& manifest) {
  JsonNode files = JsonNode::object();
  const QDir root(folder);
  for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
    const QString path = root.relativeFilePath(it.next());
    const QByteArray bytes = readBytes(folder + u'/' + path);
    files.set(path, keepBinary().match(path).hasMatch() ? encodeBinaryFile(bytes) : QString::fromUtf8(bytes));
  }
  return QStringLiteral(R"({"manifest":%1,"files":%2,"source":null})").arg(manifest, writeJson(files));
}

inline QString packageRecord(const QString& folder) {
  return packageRecord(folder,
                       QString::fromUtf8(readBytes(folder + QStringLiteral("/velmora-extension.json"))));
}

}  // namespace testing_support
