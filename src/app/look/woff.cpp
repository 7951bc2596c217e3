/*
 * Turns a WOFF font into the plain sfnt font it wraps, and keeps the result for each path. A first
 * pass over the table directory checks the entries and adds up the output size; only then is the
 * output allocated, and a second pass writes the records and copies or inflates the data. A check
 * that fails in either pass hands back the input itself.
 */
#include "look/woff.h"

#include <QFile>
#include <QHash>
#include <QString>
#include <QtEndian>
#include <algorithm>
#include <vector>

namespace {

constexpr quint32 kWoffSignature = 0x774F4646;  // "wOFF"
constexpr int kHeaderSize = 44;
constexpr int kEntrySize = 20;
// A font is a few MiB at most; a header that says more is not believed.
constexpr quint32 kMaxFontSize = 64u << 20;

quint32 u32(const char* p) { return qFromBigEndian<quint32>(p); }
quint16 u16(const char* p) { return qFromBigEndian<quint16>(p); }

void put32(QByteArray& out, qsizetype at, quint32 v) { qToBigEndian(v, out.data() + at); }
void put16(QByteArray& out, qsizetype at, quint16 v) { qToBigEndian(v, out.data() + at); }

struct Table {
  quint32 tag, offset, compLength, origLength, checksum;
};

}  // namespace

QByteArray unpackWoff(const QByteArray& bytes) {
  if (bytes.size() < kHeaderSize || u32(bytes.constData()) != kWoffSignature) return bytes;
  const char* d = bytes.constData();
  const quint32 flavor = u32(d + 4);
  const quint16 count = u16(d + 12);
  const quint32 total = u32(d + 16);
  if (count == 0 || total > kMaxFontSize || kHeaderSize + qsizetype(count) * kEntrySize > bytes.size())
    return bytes;

  std::vector<Table> tables(count);
  // The plain header takes 12 bytes and each record 16, so with 10 tables the data starts at 172.
  quint64 sum = 12 + 16ull * count;
  for (int i = 0; i < count; ++i) {
    const char* e = d + kHeaderSize + i * kEntrySize;
    Table& t = tables[i];
    t = {u32(e), u32(e + 4), u32(e + 8), u32(e + 12), u32(e + 16)};
    // Added in 64 bits, so an offset near the 32-bit limit cannot wrap round and pass.
    if (t.compLength > t.origLength || quint64(t.offset) + t.compLength > quint64(bytes.size())) return bytes;
    // Tables are padded to multiples of four: 5 bytes take 8, and the zero fill of out supplies
    // the rest.
    sum += (quint64(t.origLength) + 3) & ~quint64(3);
    if (sum > kMaxFontSize) return bytes;
  }

  QByteArray out(qsizetype(sum), '\0');
  put32(out, 0, flavor);
  put16(out, 4, count);
  // Ends as the exponent of the largest power of two within count: 10 tables give 3, a searchRange
  // of 128 and a last field of 160 - 128 = 32.
  quint16 entrySelector = 0;
  while ((2u << entrySelector) <= count) ++entrySelector;
  const quint16 searchRange = quint16((1u << entrySelector) * 16);
  put16(out, 6, searchRange);
  put16(out, 8, entrySelector);
  put16(out, 10, quint16(count * 16 - searchRange));

  // Table records stay in the file's order (sorted by tag, as both formats ask).
  qsizetype at = 12 + 16 * qsizetype(count);
  for (int i = 0; i < count; ++i) {
    const Table& t = tables[i];
    const qsizetype record = 12 + 16 * i;
    put32(out, record, t.tag);
    put32(out, record + 4, t.checksum);
    put32(out, record + 8, quint32(at));
    put32(out, record + 12, t.origLength);
    if (t.compLength == t.origLength) {
      std::copy_n(d + t.offset, t.origLength, out.data() + at);
    } else {
      // qUncompress takes the expected size in front of the zlib stream.
      QByteArray packed(4 + qsizetype(t.compLength), Qt::Uninitialized);
      qToBigEndian(t.origLength, packed.data());
      std::copy_n(d + t.offset, t.compLength, packed.data() + 4);
      const QByteArray table = qUncompress(packed);
      // Corrupt data inflates to an empty array, which fails here because origLength is above
      // compLength and so above zero.
      if (table.size() != qsizetype(t.origLength)) return bytes;
      std::copy_n(table.constData(), table.size(), out.data() + at);
    }
    at += (qsizetype(t.origLength) + 3) & ~qsizetype(3);
  }
  return out;
}

QByteArray fontFileBytes(const QString& path) {
  // Entries are never dropped, failed reads included.
  static QHash<QString, QByteArray> read;
  if (auto it = read.constFind(path); it != read.constEnd()) return *it;
  QFile file(path);
  const QByteArray bytes = file.open(QIODevice::ReadOnly) ? unpackWoff(file.readAll()) : QByteArray();
  read.insert(path, bytes);
  return bytes;
}
