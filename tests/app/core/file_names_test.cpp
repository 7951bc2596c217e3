#include "core/file_names.h"

#include <gtest/gtest.h>

#include <QFile>

#include "support/print.h"

namespace {

TEST(FileNames, BytesComeBackAndDistinctNamesStayDistinct) {
  struct Row {
    const char* what;
    QByteArray bytes;
    QString shown;  // with U+FFFD for each byte outside UTF-8
    bool raw;
  };
  const QString fffd(QChar::ReplacementCharacter);
  const Row rows[] = {
      {"plain ASCII", "main.py", "main.py", false},
      {"valid UTF-8", "caf\xc3\xa9 \xf0\x9f\x98\x80.txt",
       QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x98\x80.txt"), false},
      {"a real U+FFFD in the name", "bad\xef\xbf\xbd.txt", "bad" + fffd + ".txt", false},
      {"a Latin-1 byte", "bad\xff.txt", "bad" + fffd + ".txt", true},
      {"another Latin-1 byte", "bad\xfe.txt", "bad" + fffd + ".txt", true},
      {"a cut sequence at the end", "end\xc3", "end" + fffd, true},
      {"a cut sequence before ASCII", "\xe2\x82x", fffd + fffd + "x", true},
      {"an overlong slash",
       "a\xc0\xaf"
       "b",
       "a" + fffd + fffd + "b", true},
      {"an encoded surrogate", "s\xed\xb3\xbf", "s" + fffd + fffd + fffd, true},
      {"past U+10FFFF", "\xf4\x90\x80\x80", fffd + fffd + fffd + fffd, true},
      {"a 4-byte character beside a bad byte", "\xf0\x9f\x98\x80\xff",
       QString::fromUtf8("\xf0\x9f\x98\x80") + fffd, true},
      {"a path of folders", "/tmp/d\xe9j\xe0/f\xfc.txt", "/tmp/d" + fffd + "j" + fffd + "/f" + fffd + ".txt",
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const QString name = nameFromBytes(row.bytes);
    EXPECT_EQ(nameToBytes(name), row.bytes);
    EXPECT_EQ(holdsRawBytes(name), row.raw);
    QString marked = name;
    for (QChar& c : marked)
      if (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF) c = QChar::ReplacementCharacter;
    EXPECT_EQ(marked, row.shown);
    // A name QFile can hold reads as QFile reads it.
    if (!row.raw) EXPECT_EQ(name, QFile::decodeName(row.bytes));
  }
  EXPECT_NE(nameFromBytes("bad\xff.txt"), nameFromBytes("bad\xfe.txt"));
  EXPECT_NE(nameFromBytes("bad\xff.txt"), nameFromBytes("bad\xef\xbf\xbd.txt"));
}

TEST(FileNames, TypedTextIsItsUtf8) {
  // A character whose low half lies in the kept range is a character, not a byte.
  const QString pair = QString::fromUtf8("\xf0\x90\xb3\xbf");  // U+10CFF: D803 DCFF
  ASSERT_EQ(pair.size(), 2);
  EXPECT_FALSE(holdsRawBytes(pair));
  EXPECT_EQ(nameToBytes(pair), pair.toUtf8());
  EXPECT_EQ(nameToBytes(u"notes.md"), "notes.md");
}

}  // namespace
