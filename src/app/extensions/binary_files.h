#pragma once
// Package files that are not text (images, fonts) travel inside a package as
// data URIs, so that every package file is a text value.
#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <optional>

inline constexpr qsizetype kMaxBinaryFileSize = 2 * 1024 * 1024;

// The file names held as bytes: .png, .jpg, .jpeg, .gif, .webp, .ttf, .otf, .woff.
const QRegularExpression& keepBinary();
// "data:application/octet-stream;base64," and the base64 of the bytes.
QString encodeBinaryFile(const QByteArray& bytes);
bool isBinaryFile(const QString& content);
// The bytes of a data URI, or the UTF-8 of any other text; none for none.
std::optional<QByteArray> decodeFileBytes(const std::optional<QString>& content);
