/*
 * Checks unpackWoff on a real WOFF font: the result must give Qt's font loader the same family
 * name and table bytes as the packed file, while plain, damaged or empty input must come back byte
 * for byte. The damaged copies are made by patching big-endian fields at their fixed places in the
 * file.
 */
#include "look/woff.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRawFont>
#include <QtEndian>

namespace {

// An icon theme's font, its tables packed.
const QString kWoff = QStringLiteral(VELMORA_SOURCE_DIR "/tests/fixtures/themes/seti/icons/seti.woff");

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// FreeType reads WOFF itself: the unpacked font must be the same font to it.
TEST(Woff, UnpackedFontIsTheFontFreeTypeReadsFromTheWoffFile) {
  const QByteArray woff = readAll(kWoff);
  // readAll turns an unreadable file into an empty array, so a missing fixture stops the test
  // here, before any bytes are read.
  ASSERT_FALSE(woff.isEmpty());
  const QByteArray font = unpackWoff(woff);
  const quint32 flavor = qFromBigEndian<quint32>(font.constData());
  EXPECT_TRUE(flavor == 0x00010000 || flavor == 0x4F54544F) << std::hex << flavor;
  const QRawFont packed(woff, 24), plain(font, 24);
  ASSERT_TRUE(packed.isValid());
  ASSERT_TRUE(plain.isValid());
  EXPECT_EQ(plain.familyName(), packed.familyName());
  for (const char* tag : {"cmap", "glyf", "loca", "hmtx", "name", "post"})
    EXPECT_EQ(plain.fontTable(tag), packed.fontTable(tag)) << tag;
}

TEST(Woff, WhatDoesNotHoldTogetherComesBackUnchanged) {
  const QByteArray woff = readAll(kWoff);
  ASSERT_GT(woff.size(), 200);
  QByteArray farTable = woff;  // the first table's offset beyond the end
  // A WOFF header takes 44 bytes and each directory entry 20, with the table's offset 4 bytes into
  // its entry, here at byte 48.
  qToBigEndian<quint32>(quint32(woff.size()), farTable.data() + 44 + 4);
  QByteArray brokenStream = woff;  // a packed table's stream overwritten
  const quint16 tables = qFromBigEndian<quint16>(woff.constData() + 12);
  for (int t = 0; t < tables; ++t) {
    const char* entry = woff.constData() + 44 + 20 * t;
    // Equal packed and unpacked lengths mean the table is stored as it is, so there is no
    // compressed stream to break.
    if (qFromBigEndian<quint32>(entry + 8) == qFromBigEndian<quint32>(entry + 12)) continue;
    const quint32 offset = qFromBigEndian<quint32>(entry + 4);
    for (int i = 0; i < 8; ++i) brokenStream[offset + i] = char(0xFF);
    break;
  }
  // Without a packed table in the fixture, this case would test the intact font.
  ASSERT_NE(brokenStream, woff);
  QByteArray huge = woff;  // a table that claims a gigabyte
  qToBigEndian<quint32>(1u << 30, huge.data() + 44 + 12);
  const struct {
    const char* what;
    QByteArray bytes;
  } cases[] = {
      {"a plain font", readAll(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"))},
      {"the header only", woff.left(44)},
      {"cut in the table directory", woff.left(60)},
      {"a table past the end", farTable},
      {"a broken packed table", brokenStream},
      {"a table too large", huge},
      {"nothing", QByteArray()},
  };
  for (const auto& c : cases) EXPECT_EQ(unpackWoff(c.bytes), c.bytes) << c.what;
}

}  // namespace
