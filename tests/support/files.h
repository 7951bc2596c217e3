#pragma once
// Whole-file reads and writes and JSON text for tests, failing the test that
// asked when a file or a text is not what it should be.
#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace testing_support {

// The file's bytes, or none when it cannot be read (a missing file is a state
// tests check, so it is no failure here).
QByteArray readFile(const QString& path);

// Makes the file's folder and puts `bytes` in the file; a failure fails the test.
bool writeFile(const QString& path, const QByteArray& bytes);

// The object a JSON text holds; a text that is not one fails the test.
QJsonObject parseJson(const QByteArray& text);

}  // namespace testing_support
