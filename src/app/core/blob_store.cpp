#include "core/blob_store.h"

#include <QStringDecoder>

namespace {
// Qt leaves A-Z a-z 0-9 - . _ ~ alone; encodeURIComponent also keeps these.
const QByteArray kAlsoUnreserved = QByteArrayLiteral("!*'()");
const QString kSuffix = QStringLiteral(".json");
}  // namespace

QString blobFileName(const QString& key) {
  return QString::fromLatin1(key.toUtf8().toPercentEncoding(kAlsoUnreserved)) + kSuffix;
}

std::optional<QString> blobKeyOf(const QString& fileName) {
  if (!fileName.endsWith(kSuffix)) return std::nullopt;
  const QString encoded = fileName.left(fileName.size() - kSuffix.size());
  const QByteArray latin = encoded.toLatin1();
  if (QString::fromLatin1(latin) != encoded) return std::nullopt;
  const QByteArray bytes = QByteArray::fromPercentEncoding(latin);
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString key = utf8.decode(bytes);
  if (utf8.hasError()) return std::nullopt;
  // fromPercentEncoding lets "%zz" or "%4" through as they are; only a name in
  // the form we write names a key.
  if (key.toUtf8().toPercentEncoding(kAlsoUnreserved) != latin) return std::nullopt;
  return key;
}
