/*
 * Each helper opens its file, does its work and closes it again within one call. Problems are
 * reported as non-fatal GoogleTest failures, so the test runs on and gets a fallback value.
 */
#include "support/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <gtest/gtest.h>

namespace testing_support {

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  // QFile buffers writes, so an error such as a full disk may show only at the flush.
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.flush()) {
    ADD_FAILURE() << "cannot write " << path.toStdString() << ": " << f.errorString().toStdString();
    return false;
  }
  return true;
}

QJsonObject parseJson(const QByteArray& text) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError)
      << error.errorString().toStdString() << " in " << text.toStdString();
  // Text that did not parse has already failed above, so this check stays quiet for it.
  EXPECT_TRUE(doc.isObject() || error.error != QJsonParseError::NoError)
      << "not an object: " << text.toStdString();
  return doc.object();
}

}  // namespace testing_support
