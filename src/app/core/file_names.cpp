/*
 * Converts file names between raw bytes and QString without losing bytes that are not UTF-8.
 * nameFromBytes() decodes the valid stretches and turns each byte between them into one lone low
 * surrogate. nameToBytes() finds these with isEscape(), encodes the text around them and puts the
 * bytes back.
 */
#include "core/file_names.h"

namespace {

// Added to the byte: 0xFF becomes U+DCFF. Bytes below 0x80 are valid alone, so escapes start at
// U+DC80.
constexpr char16_t kEscapeBase = 0xDC00;

bool isEscape(QStringView name, qsizetype i) {
  const char16_t c = name[i].unicode();
  if (c < 0xDC80 || c > 0xDCFF) return false;
  // A low surrogate after a high one is half of a real character.
  return i == 0 || !name[i - 1].isHighSurrogate();
}

// The length of the valid UTF-8 sequence at `at`, or 0 (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF).
qsizetype sequenceAt(QByteArrayView b, qsizetype at) {
  const auto byte = [&](qsizetype i) { return quint8(b[i]); };
  const quint8 lead = byte(at);
  if (lead < 0x80) return 1;
  qsizetype n = 0;
  quint8 low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF)
    n = 2;
  else if (lead == 0xE0)
    n = 3, low = 0xA0;
  else if (lead >= 0xE1 && lead <= 0xEC)
    n = 3;
  else if (lead == 0xED)
    n = 3, high = 0x9F;
  else if (lead >= 0xEE && lead <= 0xEF)
    n = 3;
  else if (lead == 0xF0)
    n = 4, low = 0x90;
  else if (lead >= 0xF1 && lead <= 0xF3)
    n = 4;
  else if (lead == 0xF4)
    n = 4, high = 0x8F;
  else
    return 0;
  // A sequence cut off by the end of the name is invalid; this also keeps the reads below in
  // bounds.
  if (at + n > b.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (qsizetype k = 2; k < n; ++k)
    if ((byte(at + k) & 0xC0) != 0x80) return 0;
  return n;
}

}  // namespace

QString nameFromBytes(QByteArrayView bytes) {
  if (bytes.isValidUtf8()) return QString::fromUtf8(bytes);
  QString out;
  out.reserve(bytes.size());
  qsizetype at = 0;
  while (at < bytes.size()) {
    qsizetype end = at;
    // Extends `end` over the valid run. For the bytes 61 FF 62 the first round adds "a" and
    // U+DCFF, the second "b".
    for (qsizetype n; end < bytes.size() && (n = sequenceAt(bytes, end)) > 0;) end += n;
    if (end > at) out += QString::fromUtf8(bytes.sliced(at, end - at));
    if (end < bytes.size()) out += QChar(char16_t(kEscapeBase + quint8(bytes[end++])));
    at = end;
  }
  return out;
}

bool holdsRawBytes(QStringView name) {
  for (qsizetype i = 0; i < name.size(); ++i)
    if (isEscape(name, i)) return true;
  return false;
}

QByteArray nameToBytes(QStringView name) {
  if (!holdsRawBytes(name)) return name.toUtf8();
  QByteArray out;
  qsizetype from = 0;
  for (qsizetype i = 0; i < name.size(); ++i) {
    if (!isEscape(name, i)) continue;
    out += name.sliced(from, i - from).toUtf8();
    out += char(name[i].unicode() - kEscapeBase);
    from = i + 1;
  }
  out += name.sliced(from).toUtf8();
  return out;
}
