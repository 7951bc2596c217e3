/*
 * Checks the property list reader by comparing its result with JSON. The helper read() turns text
 * into compact JSON or into an error string, so good and bad input share one table. Further tests
 * cover the nesting limit and a round trip in which Python's plistlib writes JSON grammars as XML,
 * which must parse to the same values.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "extensions/plist.h"

namespace {

QString compact(const JsonNode& node) { return writeJson(node); }

// The value, or the error's text after "error: ".
QString read(const QString& text) {
  // Only a PlistError becomes text; another exception leaves this function and fails the test.
  try {
    return compact(parsePlist(text));
  } catch (const PlistError& e) {
    return QStringLiteral("error: ") + QString::fromUtf8(e.what());
  }
}

QString readFile(const QString& path) {
  QFile file(path);
  // EXPECT_TRUE, because ASSERT_TRUE can't stand in a function that returns a value. A missing
  // file is reported and then reads as empty.
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return QString::fromUtf8(file.readAll());
}

}  // namespace

TEST(Plist, ReadsTheGrammarSubset) {
  struct Case {
    const char* what;
    const char* in;
    const char* out;
  };
  // Offsets in the errors count from the start of the text. In the case of the missing array end,
  // the tags and the letter take 7 + 8 + 1 + 9 = 25 characters, so it is noticed at 25, the end of
  // the text. An unknown element is reported where it starts: 18 characters stand before set,
  // hence 18.
  const Case cases[] = {
      {"declaration, doctype, comments and a versioned plist",
       R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<!-- a grammar -->
<plist version="1.0">
<dict>
  <key>a</key> <!-- between --> <integer> 42 </integer>
  <key>b</key><real>-1.5</real><key>c</key><true/><key>d</key><false/>
  <key>e</key><date>2020-01-01T00:00:00Z</date><key>f</key><data> AAE= </data>
</dict>
</plist>)",
       R"({"a":42,"b":-1.5,"c":true,"d":false,"e":"2020-01-01T00:00:00Z","f":"AAE="})"},
      {"empty forms", "<array><dict/><array/><string/></array>", R"([{},[],""])"},
      {"only the bare form is empty: <string /> opens an element", "<array><string />x</string></array>", R"(["x"])"},
      {"entities", "<string>a &lt; b &amp;&amp; c &#x41;&#66; &nbsp; &quot;&apos;&gt;</string>",
       R"j("a < b && c AB &nbsp; \"'>")j"},
      {"CDATA is taken as it stands", "<string><![CDATA[1 < 2 &amp;]]></string>", R"("1 < 2 &amp;")"},
      {"a repeated key keeps its first place and the second value",
       "<dict><key>k</key><string>1</string><key>j</key><string>2</string><key>k</key><string>3</string></dict>",
       R"({"k":"3","j":"2"})"},
      {"a top-level array without plist", "<array><integer>1</integer></array>", "[1]"},
      {"what follows the first value is never read", "<plist><string>a</string></plist><garbage", R"("a")"},
      {"a character above the basic plane", "<string>&#x1F600;</string>", "\"\xF0\x9F\x98\x80\""},
      {"a decimal integer is not a real", "<integer>4.2</integer>", "error: Invalid integer: 4.2"},
      {"an unclosed declaration reads on to nothing", "<?xml version=\"1.0\"", "error: Unexpected <null> at 19"},
      {"a missing </array>", "<array><string>a</string>", "error: Unexpected <null> at 25"},
      {"a missing </dict>", "<dict><key>a</key><string>b</string>", "error: Expected </dict> at 36"},
      {"an unclosed text", "<dict><key>a", "error: Unclosed <key>"},
      {"an unknown element", "<dict><key>a</key><set/></dict>", "error: Unexpected <set> at 18"},
      {"a key that is no key element", "<dict><string>a</string></dict>", "error: Expected </dict> at 6"},
      {"a number past U+10FFFF is no character", "<string>&#x110000;</string>", "error: &#x110000; is no character"},
      {"a surrogate half is no character", "<string>&#xD800;</string>", "error: &#xD800; is no character"},
      {"an overlong number is no character", "<string>&#99999999999999999999999;</string>",
       "error: &#99999999999999999999999; is no character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both sides are decoded from UTF-8, so the four bytes of U+1F600 compare equal to the
    // surrogate pair a QString holds for it.
    EXPECT_EQ(read(QString::fromUtf8(c.in)), QString::fromUtf8(c.out));
  }
}

TEST(Plist, DeepNestingIsRefusedNotOverflowed) {
  QString text;
  // An opening array tag has 7 characters. The 1001st is the first one too deep, and 1001 * 7 =
  // 7007 is the offset just after it. The other 98999 tags are not needed for the error, so the
  // length of the input doesn't decide how deep the reader goes.
  for (int i = 0; i < 100000; ++i) text += QStringLiteral("<array>");
  EXPECT_EQ(read(text), QStringLiteral("error: Nested deeper than 1000 levels at 7007"));
  QString dicts;
  // A dict nests through its values, so each level needs a key before the next dict. Only the
  // start of the message is compared, not the offset.
  for (int i = 0; i < 100000; ++i) dicts += QStringLiteral("<dict><key>k</key>");
  EXPECT_TRUE(read(dicts).startsWith(QStringLiteral("error: Nested deeper than 1000 levels")));
  // As deep as allowed still reads.
  const QString deep = QStringLiteral("<array>").repeated(kMaxPlistDepth) + QStringLiteral("</array>").repeated(kMaxPlistDepth);
  EXPECT_FALSE(read(deep).startsWith(QStringLiteral("error")));
}

// plistlib writes the JSON grammars as XML property lists (key order kept);
// each reads back equal to the JSON it came from.
TEST(Plist, ReadsBackWhatPlistlibWrites) {
  QTemporaryDir out;
  const QString grammars = QStringLiteral(VELMORA_FIXTURES "/grammars");
  const QString script = QStringLiteral(R"(import json, plistlib, sys, os
src, dst = sys.argv[1], sys.argv[2]
for name in sorted(os.listdir(src)):
    if not name.endswith('.json'): continue
    with open(os.path.join(src, name), encoding='utf-8') as f: value = json.load(f)
    with open(os.path.join(dst, name + '.plist'), 'wb') as f: plistlib.dump(value, f, sort_keys=False)
)");
  QProcess python;
  // With -c, sys.argv[0] is "-c" itself, so the two folders arrive as argv[1] and argv[2].
  // plistlib can't write None, so a grammar with a JSON null would end the script with an error.
  python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, grammars, out.path()});
  ASSERT_TRUE(python.waitForFinished(120000));
  ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  const QStringList names = QDir(grammars).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
  // An empty or wrong folder would leave the loop below nothing to check, and the test would pass;
  // this stops it.
  ASSERT_GT(names.size(), 10);
  for (const QString& name : names) {
    SCOPED_TRACE(name.toStdString());
    const std::optional<JsonNode> json = parseJsonOrdered(readFile(grammars + u'/' + name));
    ASSERT_TRUE(json);
    const JsonNode plist = parsePlist(readFile(out.filePath(name + QStringLiteral(".plist"))));
    EXPECT_TRUE(plist == *json);
  }
}
