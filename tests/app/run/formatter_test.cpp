/*
 * Checks the two built-in formatters on their own and then FormatService, which runs either a
 * builtin or a program. A builtin needs no launcher; a program gets the text on stdin or works in
 * place, and its exit code, stdout and stderr decide the outcome. Most program tests write small
 * shell scripts with script() and run them for real, so they need a POSIX shell.
 */
#include "run/formatter.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "support/event_loop.h"
#include "support/files.h"
#include "support/print.h"

using testing_support::failure;
using testing_support::run;

namespace {

// The label names the formatter in messages about one that cannot be started, the command in those
// about its exit code.
FormatterSpec program(QString command, QString mode = "stdin") {
  FormatterSpec f;
  f.label = "Fmt";
  f.command = std::move(command);
  f.mode = std::move(mode);
  return f;
}

// A formatter program made for the test: `body` is its shell script.
QString script(const QTemporaryDir& dir, const QString& name, const QByteArray& body) {
  const QString path = dir.filePath(name);
  EXPECT_TRUE(testing_support::writeFile(path, "#!/bin/sh\n" + body));
  // Without the execute bit the script could not be started by its path.
  QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return path;
}

TEST(TrimWhitespace, BlanksAtLineEndsAndTrailingLines) {
  // A text without a final line break gets one, and several at the end shrink to one.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "\n"},
      {"a  \nb\t\n\n\n", "a\nb\n"},
      {"a \r\nb", "a \r\nb\n"},  // a carriage return stops the trim
      {"\n\n", "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimWhitespace(c.in), c.out) << c.in;
}

TEST(FormatJson, ChangesOnlyWhiteSpace) {
  // The repeated key, 1.50, 1e3, the escape and the 20-digit integer have to come out as written.
  // Reading them into values would lose one b, turn 1.50 into 1.5 and round the integer, which has
  // more digits than a double holds.
  const QString text = "{\"b\":1.50,\"a\":[1e3, 12345678901234567890,{}],\"b\":\"\\u00e9\",\"e\":[]}";
  EXPECT_EQ(
      formatJson(text, 4),
      "{\n    \"b\": 1.50,\n    \"a\": [\n        1e3,\n        12345678901234567890,\n        {}\n    ],\n"
      "    \"b\": \"\\u00e9\",\n    \"e\": []\n}\n");
  EXPECT_EQ(formatJson("[1,\n2]", 2), "[\n  1,\n  2\n]\n");
  for (const char* bad : {"{\"a\": }", "[1,]", "", "\"/\" /", "[1 /* open"}) {
    EXPECT_THROW(formatJson(bad, 2), std::exception) << bad;
  }
  EXPECT_EQ(formatJson("\"a/b\"", 2), "\"a/b\"\n");
}

// JSON with comments, as settings files are: each comment stays on the line of
// what it follows or on a line of its own.
TEST(FormatJson, KeepsCommentsWhereTheyStand) {
  // With indent 0 the array gets no breaks of its own, but the one after // c must stay, or the
  // comment would swallow the 2 and the bracket. A block comment ends itself, so it can stand
  // before a value on the same line.
  const struct {
    const char* what;
    const char* in;
    int indent;
    const char* out;
  } cases[] = {
      {"after a member and an item", "{\"a\":1,// one\n\"b\":[2,/* two */3]}", 2,
       "{\n  \"a\": 1, // one\n  \"b\": [\n    2, /* two */\n    3\n  ]\n}\n"},
      {"on lines of their own", "// head\n{\n// first\n\"a\": 1\n  // last\n}\n/* tail\n   more */", 2,
       "// head\n{\n  // first\n  \"a\": 1\n  // last\n}\n/* tail\n   more */\n"},
      {"between a key and its value", "{\"a\":  /* x */  1}", 2, "{\n  \"a\": /* x */ 1\n}\n"},
      {"in an empty object", "{ // nothing yet\n}", 4, "{ // nothing yet\n}\n"},
      {"a line comment ends its line without indent", "[1, // c\n2]", 0, "[1, // c\n2]\n"},
      {"slashes inside strings are no comment", "{\"url\": \"http://x/*y*/\"}", 2,
       "{\n  \"url\": \"http://x/*y*/\"\n}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatJson(c.in, c.indent), c.out) << c.what;
}

TEST(FormatService, BuiltinsNeedNoProgram) {
  FormatService service;
  FormatterSpec json;
  json.builtin = "json";
  // The null launcher and the missing mapper show that a builtin uses neither.
  EXPECT_EQ(run(service.format({}, {}, json, nullptr, {}, 2, "{\"a\":1}")),
            std::optional<QString>("{\n  \"a\": 1\n}\n"));
  FormatterSpec trim;
  trim.builtin = "trimWhitespace";
  EXPECT_EQ(run(service.format({}, {}, trim, nullptr, {}, 2, "x  \n\n")), std::optional<QString>("x\n"));
}

TEST(FormatService, RunsAFormatterProgram) {
  QTemporaryDir dir;
  FormatService service;
  const QString upper = script(dir, "upper", "tr a-z A-Z\n");
  // The installed tool's path runs instead of the command.
  EXPECT_EQ(run(service.format(upper, dir.path(), program("upper"), localLauncher(), {}, 2, "abc\n")),
            std::optional<QString>("ABC\n"));
  // A program on PATH, each argument mapped first.
  FormatterSpec sed = program("sed");
  // The mapper turns the argument into s/x/a.txt/ before sed starts; unmapped, sed would print
  // ${file} in place of x.
  sed.args = {"s/x/${file}/"};
  const auto mapped = [](const QString& arg) { return QString(arg).replace("${file}", "a.txt"); };
  EXPECT_EQ(run(service.format({}, {}, sed, localLauncher(), mapped, 2, "x\n")),
            std::optional<QString>("a.txt\n"));
}

TEST(FormatService, ResultsAndFailuresOfPrograms) {
  QTemporaryDir dir;
  FormatService service(500);
  // An in-place run gives no text back. A program that exits with 0 and prints nothing gives the
  // input back, so the text is not wiped. On failure the trimmed stderr is the detail, or stdout
  // if stderr is blank; with neither, the colon is left out too. A program that never ends fails
  // with code -1.
  const struct {
    const char* name;
    QByteArray body;
    QString mode;
    std::optional<QString> result;
    QString failure;
  } cases[] = {
      {"in place", "exit 0\n", "inPlace", std::nullopt, ""},
      {"empty answer keeps the text", "cat >/dev/null\n", "stdin", QString("keep me\n"), ""},
      {"stdout as detail", "echo '  ' >&2; echo 'bad input'; exit 1\n", "stdin", std::nullopt,
       "fmt exited with code 1:\nbad input"},
      {"stderr first", "echo out; echo ' why ' >&2; exit 2\n", "stdin", std::nullopt,
       "fmt exited with code 2:\nwhy"},
      {"no detail", "exit 4\n", "stdin", std::nullopt, "fmt exited with code 4"},
      {"never ends", "exec sleep 1000\n", "stdin", std::nullopt, "fmt exited with code -1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = script(dir, c.name, c.body);
    FormatterSpec f = program("fmt", c.mode);
    if (c.failure.isEmpty()) {
      EXPECT_EQ(run(service.format(path, {}, f, localLauncher(), {}, 2, "keep me\n")), c.result);
    } else {
      EXPECT_EQ(failure(service.format(path, {}, f, localLauncher(), {}, 2, "keep me\n")), c.failure);
    }
  }
}

TEST(FormatService, FailsWithoutCommandOrLauncher) {
  FormatService service;
  FormatterSpec none;
  none.label = "Fmt";
  EXPECT_EQ(failure(service.format({}, {}, none, localLauncher(), {}, 2, "x")), "Fmt has no command.");
  // A builtin works with this same null launcher, but a program has nothing to run it, so the
  // message points the user to a remote runner.
  EXPECT_EQ(failure(service.format({}, {}, program("fmt"), nullptr, {}, 2, "x")),
            "Fmt needs to run fmt. Set a remote runner in Settings to use it on this device.");
}

}  // namespace
