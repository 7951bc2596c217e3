/*
 * Turns one posted list into a typed event, or throws NativeEventFormatError with a text that
 * shows what was wrong. Field 0 picks the type, its range is checked, and the field count must
 * then match exactly before the remaining fields are read. The helpers check each field's type as
 * they read it, so no event is built from a silently converted value. Nothing is kept between
 * calls.
 */
#include "ptyweave/client/internal/native_event.h"

#include <QStringList>

namespace ptyweave {

namespace {
// Goes by the stored type, not by what QVariant could convert: a bool, a double, an unsigned
// integer or a numeric string is refused.
bool isInteger(const QVariant& v) {
  const int id = v.typeId();
  return id == QMetaType::Int || id == QMetaType::LongLong;
}

QString typeName(const QVariant& v) {
  return v.isValid() ? QString::fromLatin1(v.typeName()) : QStringLiteral("null");
}

// Used for error texts. Byte arrays appear by size alone, which keeps output data out of the
// message, and nested lists recurse: a list of 3 and five bytes gives [3, <5 bytes>].
QString render(const QVariant& v) {
  if (v.typeId() == QMetaType::QVariantList) {
    QStringList parts;
    for (const QVariant& e : v.toList()) parts << render(e);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
  }
  if (v.typeId() == QMetaType::QByteArray) return QStringLiteral("<%1 bytes>").arg(v.toByteArray().size());
  if (!v.isValid()) return QStringLiteral("null");
  return v.toString();
}

// Indexed by event type and counting field 0 as well: type 8 has 3 fields, its type, exit kind and
// value. Entry 0 is a filler, as types start at 1. A new type needs an entry here, a wider range
// check in parse and a case in its switch.
constexpr int kFieldCounts[] = {0, 3, 5, 2, 1, 2, 1, 5, 3, 5, 1};

int64_t integerField(const QVariantList& m, int i) {
  if (i >= m.size())
    throw NativeEventFormatError(QStringLiteral("Native event field %1 is missing from %2-field event (%3)")
                                     .arg(i)
                                     .arg(m.size())
                                     .arg(render(QVariant(m))));
  const QVariant& v = m[i];
  if (!isInteger(v))
    throw NativeEventFormatError(QStringLiteral("Native event field %1 must be an integer; got %2 (%3)")
                                     .arg(i)
                                     .arg(typeName(v), render(v)));
  return v.toLongLong();
}

PtyNativeError errorFields(const QVariantList& m) {
  const int64_t domain = integerField(m, 1);
  const int64_t kind = integerField(m, 2);
  const int64_t code = integerField(m, 3);
  // The size is tested first, since indexing a QVariantList past its end is not allowed.
  if (m.size() <= 4 || m[4].typeId() != QMetaType::QString)
    throw NativeEventFormatError(QStringLiteral("Native error message must be a string"));
  // Domain and kind are checked before the casts below, so no enum holds a number outside these
  // ranges. The code passes through unchecked.
  if (domain < 1 || domain > 4)
    throw NativeEventFormatError(QStringLiteral("Unknown error domain: %1").arg(domain));
  if (kind < 1 || kind > 10) throw NativeEventFormatError(QStringLiteral("Unknown error kind: %1").arg(kind));
  return PtyNativeError{static_cast<PtyErrorDomain>(domain), static_cast<PtyErrorKind>(kind), code,
                        m[4].toString()};
}
}  // namespace

NativeEvent NativeEvent::parse(const QVariant& message) {
  if (message.typeId() != QMetaType::QVariantList)
    throw NativeEventFormatError(QStringLiteral("Native event must be a non-empty list"));
  return parse(message.toList());
}

NativeEvent NativeEvent::parse(const QVariantList& m) {
  if (m.isEmpty()) throw NativeEventFormatError(QStringLiteral("Native event must be a non-empty list"));
  const int64_t type = integerField(m, 0);
  if (type < 1 || type > 10)
    throw NativeEventFormatError(QStringLiteral("Unknown native event type: %1").arg(type));
  // Must follow the range check on type, which is the index into the table. Extra fields are
  // refused just as missing ones are.
  if (m.size() != kFieldCounts[type])
    throw NativeEventFormatError(QStringLiteral("Native event type %1 must contain exactly %2 fields; got %3")
                                     .arg(type)
                                     .arg(kFieldCounts[type])
                                     .arg(m.size()));
  switch (type) {
    case 1: {
      integerField(m, 1);  // the process id: checked, then dropped
      return NativeSpawned{integerField(m, 2)};
    }
    case 2:
      return NativeSpawnFailed{errorFields(m)};
    case 3:
      if (m[1].typeId() != QMetaType::QByteArray)
        throw NativeEventFormatError(QStringLiteral("Native event field 1 must be QByteArray"));
      return NativeOutput{m[1].toByteArray()};
    case 4:
      return NativeOutputClosed{};
    case 5:
      return NativeWriteComplete{integerField(m, 1)};
    case 6:
      return NativeWritable{};
    case 7:
      return NativeInputClosed{errorFields(m)};
    case 8: {
      const int64_t kind = integerField(m, 1);
      int64_t value = integerField(m, 2);
      if (kind == 0) {
        // An exit code is unsigned 32-bit, whatever width it was posted in.
        if (value < 0 || value > 0xFFFFFFFFLL) value = static_cast<int64_t>(static_cast<uint32_t>(value));
        // A posted -1 has become 4294967295 here, while 3 comes through unchanged.
        return NativeProcessExit{PtyExitCode{value}};
      }
      if (kind == 1) return NativeProcessExit{PtySignalExit{value}};
      throw NativeEventFormatError(QStringLiteral("Unknown process exit kind: %1").arg(kind));
    }
    case 9:
      return NativeAsyncError{errorFields(m)};
    default:
      return NativeSessionClosed{};
  }
}

}  // namespace ptyweave
