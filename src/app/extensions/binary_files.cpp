/*
 * Turns bytes into text behind a fixed data URI prefix and back; the prefix alone decides which
 * content is read as base64.
 */
#include "extensions/binary_files.h"

namespace {
const QLatin1String kPrefix("data:application/octet-stream;base64,");
}

const QRegularExpression& keepBinary() {
  static const QRegularExpression pattern(QStringLiteral("\\.(png|jpe?g|gif|webp|ttf|otf|woff)$"),
                                          QRegularExpression::CaseInsensitiveOption);
  return pattern;
}

QString encodeBinaryFile(const QByteArray& bytes) { return kPrefix + QString::fromLatin1(bytes.toBase64()); }

bool isBinaryFile(const QString& content) { return content.startsWith(kPrefix); }

std::optional<QByteArray> decodeFileBytes(const std::optional<QString>& content) {
  if (!content) return std::nullopt;
  // By default fromBase64 skips characters outside its alphabet, so damaged base64 still gives
  // bytes and not none.
  if (isBinaryFile(*content)) return QByteArray::fromBase64(QStringView(*content).mid(kPrefix.size()).toLatin1());
  return content->toUtf8();
}
