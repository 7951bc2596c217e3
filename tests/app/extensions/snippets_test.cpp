/*
 * Checks how a snippet body turns into plain text with a caret, how a JSON snippet file turns into
 * an ordered list, and how an extension host gathers such lists by language. The first two tests
 * are tables of cases. The last one loads a host from an in-memory store, asks it per language,
 * then disables a package and asks again. Order matters in the results, since lists are compared
 * element by element.
 */
#include "extensions/snippets.h"

#include <gtest/gtest.h>

#include "extensions/extension_host.h"
#include "support/event_loop.h"
#include "support/stores/memory_store.h"

using testing_support::run;

namespace {

QStringList namesOf(const QList<Snippet>& snippets) {
  QStringList out;
  for (const Snippet& s : snippets) out.append(s.name);
  return out;
}

TEST(Snippet, ExpandsStopsToTheirDefaultText) {
  struct Case {
    const char* what;
    QString body;
    QString text;
    qsizetype caret;
  };
  // The caret is an offset into the expanded text, not into the body. In the first case the line
  // up to the brace is 23 units long, the newline makes 24 and the tab, by then two spaces, 26. In
  // the nested case the first closing brace ends stop 1, so its default is "a ${2:b" and " c}"
  // follows as plain text.
  const Case cases[] = {
      {"placeholders in place, bare references to nothing, tabs to two spaces, caret at the final stop",
       "for (${1:i} = 0; $1 < ${2:n}; $1++) {\n\t$0\n}", "for (i = 0;  < n; ++) {\n  \n}", 26},
      {"no stop: the caret at the end", "plain text", "plain text", 10},
      {"only choices: the caret at the end, the first choice written", "a ${1|one,two|} b", "a one b", 7},
      {"the first stop in the text counts, not the lowest number", "x${2:bb}y${1:a}z", "xbbyaz", 1},
      {"a final stop wins over an earlier stop", "${1:a}-$0-${2:b}", "a--b", 2},
      {"only the first final stop counts", "ab$0cd$0", "abcd", 2},
      {"variables and escapes stay as written", "$TM_SELECTED_TEXT ${TM_FILENAME} \\$1",
       "$TM_SELECTED_TEXT ${TM_FILENAME} \\", 34},
      {"a nested placeholder ends at the inner brace", "${1:a ${2:b} c}", "a ${2:b c}", 0},
      {"stop zero written as 00 is still the final stop", "x${1:y}$00", "xy", 2},
      {"the caret counts UTF-16 units", "😀é$0!", "😀é!", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Snippet::Expansion got = Snippet{"s", "p", c.body}.expand();
    EXPECT_EQ(got.text, c.text);
    EXPECT_EQ(got.caret, c.caret);
  }
}

TEST(Snippet, ReadsAFileInItsOrderUpToABadDescription) {
  struct Case {
    const char* what;
    QString file;
    QList<Snippet> snippets;
  };
  // Prefix lists are joined with a comma and a blank, body lists with newlines. An entry that is
  // no object is skipped and reading goes on, while a bad description stops it, so "four" is lost
  // although it is well formed. Text that does not parse gives nothing, not even the entries
  // before the break.
  const Case cases[] = {
      {"arrays are joined, missing values are empty, other values become text; order is the file's",
       R"({
         // comments and trailing commas are allowed
         "z": {"prefix": ["fa", "fb"], "body": ["l1", "\tl2"], "description": "d",},
         "a": {"body": 3},
         "not a snippet": "x",
         "m": {"prefix": true, "body": null},
       })",
       {{"z", "fa, fb", "l1\n\tl2"}, {"a", "", "3"}, {"m", "true", "null"}}},
      {"a non-string description ends the file there",
       R"({"one":{"body":"1"},"two":{"body":"2","description":"ok"},"three":{"body":"3","description":7},
           "four":{"body":"4"}})",
       {{"one", "", "1"}, {"two", "", "2"}}},
      {"a file that is no object gives nothing", R"(["x"])", {}},
      {"a file that cannot be decoded gives nothing", R"({"a":{"body":"1"})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(readSnippetFile(c.file), c.snippets);
  }
}

TEST(Snippet, TheHostListsTheLanguagesSnippetsOfActivePackages) {
  auto store = std::make_shared<MemoryStore>();
  // A second file for typescript, one that breaks off, one for a path the package lacks.
  store->values = {{"more", QStringLiteral(R"({"manifest":{"id":"more","contributes":{"snippets":[
      {"language":"typescript","path":"ts.json"},
      {"language":"typescript","path":"absent.json"},
      {"language":"typescript","path":"broken.json"},
      {"language":"python","path":"ts.json"}]}},
    "files":{"ts.json":"{\"Extra\":{\"prefix\":\"extra\",\"body\":\"$0x\"}}",
             "broken.json":"{\"Good\":{\"body\":\"g\"},\"Bad\":{\"body\":\"b\",\"description\":[]}}"},
    "source":null})")}};
  ExtensionHost host;  // the real built-ins
  run(host.load(store));

  const QList<Snippet> ts = host.snippetsFor(QStringLiteral("typescript"));
  // An assertion that ends the test, because first() below needs an element.
  ASSERT_GE(ts.size(), 4);
  EXPECT_EQ(ts.first().name, "Constructor");
  EXPECT_EQ(ts.first().prefix, "ctor");
  EXPECT_EQ(ts.first().body, "/**\n *\n */\nconstructor() {\n\tsuper();\n\t$0\n}");
  EXPECT_EQ(ts.first().expand(),
            (Snippet::Expansion{"/**\n *\n */\nconstructor() {\n  super();\n  \n}", 40}));
  // The stored package comes after the built-ins, with its files in manifest order. The absent
  // file adds nothing, and "Bad" ends broken.json right after "Good".
  EXPECT_EQ(namesOf(ts.mid(ts.size() - 2)), (QStringList{"Extra", "Good"}));

  // The C file serves both of the languages that name it.
  EXPECT_EQ(namesOf(host.snippetsFor(QStringLiteral("c"))), namesOf(host.snippetsFor(QStringLiteral("cpp"))));
  EXPECT_FALSE(host.snippetsFor(QStringLiteral("c")).isEmpty());
  EXPECT_EQ(namesOf(host.snippetsFor(QStringLiteral("python"))), QStringList{"Extra"});
  EXPECT_TRUE(host.snippetsFor(std::nullopt).isEmpty());

  // Disabling the built-in package shows in the next query, without another load.
  run(host.setEnabled("core", false));
  EXPECT_EQ(namesOf(host.snippetsFor(QStringLiteral("typescript"))), (QStringList{"Extra", "Good"}));
}

}  // namespace
