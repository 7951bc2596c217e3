// The hand-written line tests against the ECMAScript patterns they stand
// for, run by Node on the same inputs: line terminators, U+0085, U+00A0,
// U+FEFF and non-ASCII digits are where QRegularExpression would differ.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <functional>

#include "markdown/md_lines.h"

namespace {

using namespace md;

// Reads a JSON array of lines from standard input and prints an object that holds, for each
// pattern name, one answer per line in the same order: a summary string, or null without a match.
// For "# Title ##" the heading entry answers "1|Title". The raw string keeps the backslashes of
// the patterns as they are.
const char* const kScript = R"JS(
const table = {
  fence: [/^( {0,3})(`{3,}|~{3,})[ \t]*([^`\s]*)[^`]*$/, m => `${m[1].length}|${m[2]}|${m[3]}`],
  heading: [/^ {0,3}(#{1,6})(?:[ \t]+|$)(.*?)(?:[ \t]+#+[ \t]*)?$/, m => `${m[1].length}|${m[2]}`],
  rule: [/^ {0,3}((\*[ \t]*){3,}|(-[ \t]*){3,}|(_[ \t]*){3,})$/, m => 'm'],
  quote: [/^ {0,3}>[ \t]?/, m => `${m[0].length}`],
  bullet: [/^([ \t]*)([-*+])([ \t]+|$)(.*)$/,
           m => `${m[1].length}|${m[1].length + 1}|${m[1].length + 1 + m[3].length}`],
  ordered: [/^([ \t]*)(\d{1,9})([.)])([ \t]+|$)(.*)$/, m => {
    const e = m[1].length + m[2].length + 1;
    return `${m[1].length}|${e}|${e + m[4].length}`;
  }],
  task: [/^\[([ xX])\][ \t]+/, m => `${m[0].length}`],
  divider: [/^\s*\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)*\|?\s*$/, m => 'm'],
  html: [/^ {0,3}<(\/?[a-zA-Z][a-zA-Z0-9-]*|!--)/, m => 'm'],
  setext: [/^ {0,3}(=+|-+)[ \t]*$/, m => m[1][0]],
  listPrefix: [/^(\s*)([-*+]|\d+[.)])[ \t]+(\[[ xX]\][ \t]+)?/,
               m => `${m[1].length}|${m[0].length}|${/\d/.test(m[2])}|${!!m[3]}`],
  headingPrefix: [/^ {0,3}#{1,6}[ \t]+|^ {0,3}#{1,6}$/, m => `${m[0].length}|${m[0].split('#').length - 1}`],
  autolink: [/^<((?:https?|mailto|ftp):[^\s<>]+)>/, m => `${m[0].length}`],
  bareUrl: [/^https?:\/\/[^\s<>()\[\]]*[^\s<>()\[\].,;:!?'"*_~]/, m => `${m[0].length}`],
  linkAddress: [/^(https?:\/\/|mailto:)\S+$/, m => 'm'],
};
const inputs = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const out = {};
for (const [name, [re, f]] of Object.entries(table))
  out[name] = inputs.map(s => { const m = re.exec(s); return m ? f(m) : null; });
process.stdout.write(JSON.stringify(out));
)JS";

// Turns "no match" into the word null, the same word the test uses for a JSON null from the
// script.
QString orNull(bool matched, const QString& summary) { return matched ? summary : QStringLiteral("null"); }

// Both arguments are evaluated before orNull runs, so the inner test is needed to keep an empty
// optional from being read. The other entries that read an optional do the same. "1. x" gives
// "0|2|3": no indent, marker ending at 2, text starting at 3.
QString listLine(const std::optional<ListLine>& l) {
  return orNull(
      bool(l), l ? QStringLiteral("%1|%2|%3").arg(l->indent).arg(l->markerEnd).arg(l->textStart) : QString());
}

// The names must be those of the script's table, and each summary must be built just like the
// script's, since the two are compared as strings.
const QList<std::pair<const char*, std::function<QString(QStringView)>>> kOurs = {
    {"fence",
     [](QStringView s) {
       // The script reports the fence characters themselves, so they are rebuilt here from length
       // and character: "~~~ py x" gives "0|~~~|py".
       const auto f = matchFence(s);
       return orNull(bool(f),
                     f ? QStringLiteral("%1|%2|%3").arg(f->indent).arg(QString(f->length, f->ch), f->language)
                       : QString());
     }},
    {"heading",
     [](QStringView s) {
       const auto h = matchHeading(s);
       return orNull(bool(h), h ? QStringLiteral("%1|%2").arg(h->level).arg(h->text) : QString());
     }},
    {"rule", [](QStringView s) { return orNull(matchRule(s), "m"); }},
    {"quote", [](QStringView s) { return orNull(matchQuote(s) >= 0, QString::number(matchQuote(s))); }},
    {"bullet", [](QStringView s) { return listLine(matchBullet(s)); }},
    {"ordered", [](QStringView s) { return listLine(matchOrdered(s)); }},
    {"task", [](QStringView s) { return orNull(matchTask(s) >= 0, QString::number(matchTask(s))); }},
    {"divider", [](QStringView s) { return orNull(matchTableDivider(s), "m"); }},
    {"html", [](QStringView s) { return orNull(matchHtmlStart(s), "m"); }},
    {"setext",
     [](QStringView s) {
       const auto c = matchSetext(s);
       return orNull(bool(c), c ? QString(*c) : QString());
     }},
    {"listPrefix",
     [](QStringView s) {
       // The words true and false are how a JavaScript template prints its booleans. "  - [x]
       // task" gives "2|8|false|true": the prefix runs through the blank after the box.
       const auto p = listPrefix(s);
       return orNull(bool(p), p ? QStringLiteral("%1|%2|%3|%4")
                                      .arg(p->indent)
                                      .arg(p->end)
                                      .arg(p->numbered ? "true" : "false", p->task ? "true" : "false")
                                : QString());
     }},
    {"headingPrefix",
     [](QStringView s) {
       // Length of the prefix, then the number of hashes: "   ## h" gives "6|2".
       const auto p = headingPrefix(s);
       return orNull(bool(p), p ? QStringLiteral("%1|%2").arg(p->first).arg(p->second) : QString());
     }},
    {"autolink",
     [](QStringView s) { return orNull(autolinkLength(s) > 0, QString::number(autolinkLength(s))); }},
    {"bareUrl",
     [](QStringView s) { return orNull(bareUrlLength(s) > 0, QString::number(bareUrlLength(s))); }},
    {"linkAddress", [](QStringView s) { return orNull(isLinkAddress(s), "m"); }},
};

// Puts each base line through each decoration, 63 times 9, and adds one line by itself, which
// makes 568 inputs. Near misses such as "#Title" or "<1a>" are there to be refused by the pattern
// they resemble.
QStringList inputs() {
  const QStringList bases = {
      "```js",
      "``` a`b",
      "~~~ py x",
      "   ```",
      "    ```",
      "```",
      "~~~~ `",
      "# Title ##",
      "#Title",
      "####### x",
      "# #",
      "#  ##",
      "## a #b",
      "# a\t#\t",
      "#",
      "######",
      "***",
      "- - -",
      "_ _ _",
      "*-*",
      " **  * ",
      "> q",
      ">q",
      "   >",
      "    > x",
      "- a",
      "-a",
      "-",
      "+\tb",
      "1. x",
      "1234567890. x",
      "12) y",
      "1.",
      "[x] a",
      "[ ]\tb",
      "[x]a",
      "|---|",
      "| :-- | --: |",
      "-|-",
      ":-:",
      "| a |",
      "--- | ---",
      "|-|:",
      "<div>",
      "</p>",
      "<!-- c",
      "<1a>",
      "===",
      "--- ",
      "  ==",
      "= =",
      "<http://a.b>",
      "<ftp:x y>",
      "<mailto:a@b>",
      "https://a.b/c.",
      "http://x(y)",
      "https://",
      "https://a.b_",
      "mailto:x",
      "https://a b",
      "  - [x] task",
      "3) [ ] t",
      "   ## h",
  };
  // The first pair leaves the line as it is. In ECMAScript "." stops at a carriage return and at
  // U+2028, and "$" without the m flag holds only at the very end, so "# Title ##" plus a carriage
  // return is no heading. There \s takes in U+00A0 and U+FEFF but not U+0085, and \d is 0 to 9
  // only.
  const QList<std::pair<QString, QString>> decorations = {
      {"", ""},        {"", "\r"},     {"", QString(QChar(0x2028))},
      {"", " \u0085"}, {"\u00a0", ""}, {"\ufeff", ""},
      {"", "\u0661"},  {"\t", ""},     {"", " x\u2028y"},
  };
  QStringList out;
  for (const QString& base : bases)
    for (const auto& [before, after] : decorations) out.append(before + base + after);
  // The decorations only touch the ends of a line, so a non-ASCII digit inside the number needs a
  // line of its own. \d does not match it, so this is no ordered item.
  out.append("1\u0661. x");
  return out;
}

TEST(MarkdownPatterns, lineTestsMatchTheEcmaScriptPatterns) {
  const QString node = QStandardPaths::findExecutable("node");
  // Without Node there is nothing to compare with, so the test is skipped and does not fail.
  if (node.isEmpty()) GTEST_SKIP() << "node is not installed";
  // Holds the script and removes it when the test ends, so it has to live until the process has
  // finished.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString script = dir.filePath("patterns.js");
  QFile file(script);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(kScript);
  // Closing writes out what is still buffered. Node could otherwise read a cut-off script.
  file.close();

  const QStringList lines = inputs();
  QProcess p;
  p.start(node, {script});
  p.write(QJsonDocument(QJsonArray::fromStringList(lines)).toJson(QJsonDocument::Compact));
  // The script reads its input up to the end, which comes only when this channel is closed. Left
  // open, Node would wait until the 60 seconds below run out.
  p.closeWriteChannel();
  ASSERT_TRUE(p.waitForFinished(60000));
  ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  const QJsonObject expected = QJsonDocument::fromJson(p.readAllStandardOutput()).object();

  for (const auto& [name, ours] : kOurs) {
    const QJsonArray answers = expected.value(QLatin1String(name)).toArray();
    // A name the script does not know gives an empty array, so a misspelt or missing entry stops
    // here and does not pass with nothing compared.
    ASSERT_EQ(answers.size(), lines.size()) << name;
    for (qsizetype i = 0; i < lines.size(); ++i) {
      const QString want = answers[i].isNull() ? QStringLiteral("null") : answers[i].toString();
      // The input is printed as JSON, so that a control character such as a carriage return is
      // visible in the message.
      EXPECT_EQ(ours(lines[i]), want)
          << name << " on " << QJsonDocument(QJsonArray{lines[i]}).toJson().toStdString();
    }
  }
}

}  // namespace
