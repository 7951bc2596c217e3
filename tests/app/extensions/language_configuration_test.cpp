/*
 * Checks how a language configuration is built from JSON and how JSON with comments is cleaned
 * before parsing. Text goes through host_json::stripJsonComments, then QJsonDocument, and the
 * resulting object goes to LanguageConfiguration::fromJson, which yields a configuration or none.
 * The first tests look at the built-in fallback, a fixture of real size and a table of small
 * inputs. The last two take the cleaning step by itself and then the whole path on a commented
 * text.
 */
#include "extensions/language_configuration.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>

namespace {

using Pairs = QList<LanguageConfiguration::Pair>;

// Runs the same steps as the fixture test on a literal. A syntax error is reported but does not
// stop the caller: the document is then null, its object is empty, and fromJson still gets called.
// Look at the parse message first when a case fails here.
std::optional<LanguageConfiguration> read(const char* json) {
  QJsonParseError error;
  const QJsonDocument document =
      QJsonDocument::fromJson(host_json::stripJsonComments(QString::fromUtf8(json)).toUtf8(), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
  return LanguageConfiguration::fromJson(document.object());
}

// The fallback has no comment markers and no indent pattern, so callers must expect those to be
// unset even on a configuration that exists.
TEST(LanguageConfiguration, FallbackClosesBracketsAndQuotes) {
  const LanguageConfiguration& fallback = LanguageConfiguration::fallback();
  EXPECT_FALSE(fallback.lineComment());
  EXPECT_FALSE(fallback.blockComment());
  EXPECT_FALSE(fallback.increaseIndentPattern());
  EXPECT_EQ(fallback.autoClosingPairs(),
            (Pairs{{"(", ")"}, {"[", "]"}, {"{", "}"}, {"\"", "\""}, {"'", "'"}}));
  // Comparing addresses checks that each call hands out the same object, so a reference to it can
  // be kept and no copy is built per call.
  EXPECT_EQ(&fallback, &LanguageConfiguration::fallback());
}

TEST(LanguageConfiguration, ReadsTheTypeScriptConfigurationOfVsCode) {
  QFile file(QStringLiteral(VELMORA_FIXTURES "/language-configurations/typescript.json"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // No parse error is collected here. Broken JSON would give an empty object, which fromJson
  // accepts, so the failure would show at the comment markers below and not at the check for a
  // configuration.
  const QJsonDocument document =
      QJsonDocument::fromJson(host_json::stripJsonComments(QString::fromUtf8(file.readAll())).toUtf8());
  const std::optional<LanguageConfiguration> config = LanguageConfiguration::fromJson(document.object());
  ASSERT_TRUE(config);
  EXPECT_EQ(config->lineComment(), QStringLiteral("//"));
  EXPECT_EQ(config->blockComment(), (LanguageConfiguration::Pair{"/*", "*/"}));
  // List equality includes the order, so the pairs must come out in the order the configuration
  // gives them, with the longer opener "${" ahead of "{".
  EXPECT_EQ(config->autoClosingPairs(), (Pairs{{"${", "}"},
                                               {"{", "}"},
                                               {"[", "]"},
                                               {"(", ")"},
                                               {"'", "'"},
                                               {"\"", "\""},
                                               {"`", "`"},
                                               {"/**", " */"}}));
  // Must stop the test when unset, because the next two lines dereference the pattern.
  ASSERT_TRUE(config->increaseIndentPattern());
  EXPECT_TRUE(config->increaseIndentPattern()->matches(QStringLiteral("function f() {")));
  EXPECT_FALSE(config->increaseIndentPattern()->matches(QStringLiteral("let x = 1;")));
}

TEST(LanguageConfiguration, ReadsPairsCommentsAndPatterns) {
  struct Case {
    const char* what;
    const char* json;
    // False means fromJson returns no configuration at all. The fields below are then not compared
    // and just hold fillers.
    bool usable;
    std::optional<QString> lineComment;
    // Tells whether a block comment is present, not its text.
    bool blockComment;
    Pairs pairs;
    // Source text of the indent pattern, or none when the key is absent, has another type or does
    // not compile.
    std::optional<QString> increase;
  };
  // The cases separate two kinds of bad input. A wrong type for "comments", "lineComment",
  // "autoClosingPairs" or "indentationRules" rejects the whole configuration, while a bad pair, a
  // block comment of the wrong length or a bad indent pattern loses just that piece. For repeated
  // openers, "(" to ")", "<" to ">", "(" to "]" ends as "(" to "]" followed by "<" to ">".
  const Case cases[] = {
      {"empty object", "{}", true, std::nullopt, false, {}, std::nullopt},
      {"array pairs, a later opener replaces the closer and keeps its place",
       R"j({"autoClosingPairs": [["(", ")"], ["<", ">"], ["(", "]"]]})j",
       true,
       std::nullopt,
       false,
       {{"(", "]"}, {"<", ">"}},
       std::nullopt},
      {"odd items are skipped",
       R"j({"autoClosingPairs": [["a"], {"open": "x"}, {"open": "{", "close": 1}, 7, ["[", "]"]]})j",
       true,
       std::nullopt,
       false,
       {{"[", "]"}},
       std::nullopt},
      {"numbers in an array pair become text",
       R"j({"autoClosingPairs": [[1, 2]]})j",
       true,
       std::nullopt,
       false,
       {{"1", "2"}},
       std::nullopt},
      {"block comment of three items does not count",
       R"j({"comments": {"blockComment": ["/*", "*/", "x"]}})j",
       true,
       std::nullopt,
       false,
       {},
       std::nullopt},
      {"line comment of another type makes the file unusable",
       R"j({"comments": {"lineComment": {"x": 1}}})j",
       false,
       std::nullopt,
       false,
       {},
       std::nullopt},
      {"comments of another type", R"j({"comments": "#"})j", false, std::nullopt, false, {}, std::nullopt},
      {"pairs of another type",
       R"j({"autoClosingPairs": {}})j",
       false,
       std::nullopt,
       false,
       {},
       std::nullopt},
      {"indentation rules of another type",
       R"j({"indentationRules": []})j",
       false,
       std::nullopt,
       false,
       {},
       std::nullopt},
      {"indent pattern as text",
       R"j({"indentationRules": {"increaseIndentPattern": ":\\s*$"}})j",
       true,
       std::nullopt,
       false,
       {},
       QStringLiteral(":\\s*$")},
      {"indent pattern that does not compile is none",
       R"j({"indentationRules": {"increaseIndentPattern": "(["}})j",
       true,
       std::nullopt,
       false,
       {},
       std::nullopt},
      {"indent pattern of another type is none",
       R"j({"indentationRules": {"increaseIndentPattern": 3}})j",
       true,
       std::nullopt,
       false,
       {},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<LanguageConfiguration> config = read(c.json);
    // A mismatch ends the test, so the cases after it do not run. The trace above names the case
    // that stopped it.
    ASSERT_EQ(bool(config), c.usable);
    if (!config) continue;
    EXPECT_EQ(config->lineComment(), c.lineComment);
    EXPECT_EQ(bool(config->blockComment()), c.blockComment);
    EXPECT_EQ(config->autoClosingPairs(), c.pairs);
    // Patterns are compared by source text. The raw JSON literal holds two backslashes before the
    // "s", JSON decoding leaves one, and that equals the ordinary C++ literal with its escaped
    // backslash.
    EXPECT_EQ(config->increaseIndentPattern() ? std::optional(config->increaseIndentPattern()->source())
                                              : std::nullopt,
              c.increase);
  }
}

TEST(StripJsonComments, RemovesCommentsAndTrailingCommasOutsideStrings) {
  struct Case {
    const char* what;
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"line comment keeps its line break", "{\"a\": 1 // one\n}", "{\"a\": 1 \n}"},
      {"line comment at the end of the text", "1 // end", "1 \n"},
      {"block comment", "[1, /* two */ 3]", "[1,  3]"},
      {"unclosed block comment runs to the end", "[1] /* open", "[1] "},
      {"comment markers inside a string", R"j({"u": "http://x/*y*/"})j", R"j({"u": "http://x/*y*/"})j"},
      {"an escaped quote does not end the string", R"j({"q": "a\"//b"})j", R"j({"q": "a\"//b"})j"},
      {"trailing commas before closers, white space kept", "{\"a\": [1, 2,\n ],\n}", "{\"a\": [1, 2\n ]\n}"},
      {"trailing commas go inside strings too", R"j({"s": "x,]"})j", R"j({"s": "x]"})j"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(host_json::stripJsonComments(QString::fromUtf8(c.in)), QString::fromUtf8(c.out));
  }
}

// Takes the whole path with both comment styles and trailing commas, which QJsonDocument would
// refuse if they were still there. The block comment markers are three escaped quotes, so the
// cleaning step also has to follow escapes to know where each string ends.
TEST(StripJsonComments, CommentedConfigurationReads) {
  const std::optional<LanguageConfiguration> config = read(R"j({
    // Comments of the language
    "comments": { "lineComment": "#", "blockComment": ["\"\"\"", "\"\"\""], },
    /* pairs */
    "autoClosingPairs": [ { "open": "{", "close": "}" }, ],
  })j");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->lineComment(), QStringLiteral("#"));
  EXPECT_EQ(config->blockComment(), (LanguageConfiguration::Pair{"\"\"\"", "\"\"\""}));
  EXPECT_EQ(config->autoClosingPairs(), (Pairs{{"{", "}"}}));
}

}  // namespace
