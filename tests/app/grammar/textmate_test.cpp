/*
 * Checks a TextMate grammar engine by running small inline JSON grammars over short lines and
 * comparing the printed tokens with literal strings. A case goes from JSON to a Grammar and
 * through a fresh DocumentTokenizer, and each line comes back as one string, so ranges, scope
 * order and token boundaries are compared at once. Tests about state between lines call
 * tokenizeLine themselves and hand the stack one line returns to the next. Registry tests cover
 * grammars that reach one another and when they are freed. The DocumentTokenizer tests keep one
 * tokenizer through several passes or edits and read its counters to tell reused lines from those
 * tokenized anew.
 */
#include "grammar/textmate.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QDeadlineTimer>
#include <QThread>
#include <atomic>
#include <chrono>
#include <thread>
#include <unordered_map>

#include "support/event_loop.h"
#include "support/print.h"

namespace {

// A parse error is reported but does not stop the test: a broken text still gives an empty object,
// and with it a grammar of scope "source.unknown" that has no rules. When a case fails with such
// scopes, the parse message and the JSON printed here are the failure to read first.
std::shared_ptr<Grammar> grammarOf(const char* json, Grammar::Lookup lookup = {}) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << json;
  return std::make_shared<Grammar>(doc.object(), std::move(lookup));
}

// Each line's tokens in their printed form, the lines tokenized in order.
QStringList tokensOf(const std::shared_ptr<Grammar>& grammar, const QStringList& lines) {
  // The tokenizer is new for each call, so no call sees lines cached by another. Within one call,
  // equal lines may still share a cached result, which some cases below depend on.
  DocumentTokenizer tokenizer(grammar);
  QStringList out;
  for (const QList<Token>& line : tokenizer.tokenize(lines)) {
    // A line without tokens adds an empty string instead of nothing, so the result has one entry
    // for each input line and can be compared by position.
    QStringList printed;
    for (const Token& token : line) printed << token.toString();
    out << printed.join(QStringLiteral(" | "));
  }
  return out;
}

// One row of a table test: a grammar, the lines given to it in order as one document, and the
// printed tokens wanted for each line.
struct Case {
  const char* what;
  const char* grammar;
  QStringList lines;
  // Holds one entry per line, with "" for an empty line. A list of another length fails the
  // comparison as a whole.
  QStringList expected;
};

// Each case gets its own grammar with no lookup, so an include of a foreign scope finds nothing
// here. EXPECT lets the remaining cases run after a failure, and since all cases share this one
// source line, the printed c.what is what tells them apart.
void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(tokensOf(grammarOf(c.grammar), c.lines), c.expected) << c.what;
}

// Nearly all expectations below are written in this form: a range that leaves out its end, then
// the scopes from the outermost inwards. Changing the format breaks those tests along with this
// one. An empty range is printed too, not dropped.
TEST(Token, PrintsRangeAndScopes) {
  EXPECT_EQ((Token{3, 7, ScopeList({"source.t", "string.quoted"})}).toString(),
            QStringLiteral("[3,7) source.t string.quoted"));
  EXPECT_EQ((Token{0, 0, ScopeList({"source.t"})}).toString(), QStringLiteral("[0,0) source.t"));
}

// Lists are looked up by hash (the styles of scope lists): equal lists built link by link or at
// once must land together, and an order or a scope apart must not.
TEST(ScopeList, HashesEqualListsAlikeHoweverTheyWereBuilt) {
  const QStringList a{"source.t", "meta.block", "string.quoted"};
  const ScopeList whole(a);
  // Adds the inner scopes one link at a time, while twoLinks below starts from two scopes at once.
  // All three lists read the same from outside in, so a hash that depended on the link boundaries
  // would differ between them.
  const ScopeList links = ScopeList({"source.t"}).with({"meta.block"}).with({"string.quoted"});
  const ScopeList twoLinks = ScopeList({"source.t", "meta.block"}).with({"string.quoted"});
  EXPECT_EQ(whole.hash(), links.hash());
  EXPECT_EQ(whole.hash(), twoLinks.hash());
  // The same three scopes with the inner two swapped, which a hash that merely summed its parts
  // would miss. The next check drops the last scope, so a prefix must not hash like the full list.
  EXPECT_NE(whole.hash(), ScopeList({"source.t", "string.quoted", "meta.block"}).hash());
  EXPECT_NE(whole.hash(), ScopeList({"source.t", "meta.block"}).hash());
  std::unordered_map<ScopeList, int, ScopeListHash> map;
  map[whole] = 1;
  // Finding a key takes equality as well as the hash, so this also checks that lists built in
  // different ways compare equal.
  EXPECT_EQ(map.count(links), 1u);
  EXPECT_EQ(map.count(ScopeList({"source.t", "meta.block"})), 0u);
}

// The match that starts first is taken, and its length plays no part. On an equal start the rule's
// end goes before its patterns, unless applyEndPatternLast is set, and patterns go in the order
// listed. In "<a>>" both the end and ">+" match at 2: the end wins, the tag closes at 3, and the
// last ">" is plain text.
TEST(TokenizeLine, EarliestMatchWinsAndTiesGoToTheFirstListedOrTheEnd) {
  // In the empty match case "(?=b)" matches at 1 without taking anything. To get past it, "b" is
  // emitted with the scopes in force, not with "look", and it joins the "a" before it as [0,2).
  // The search then goes on at 2 and finds "c". Without that step the same empty match would be
  // found forever.
  runCases({
      {"first listed wins a tie",
       R"j({"scopeName":"source.t","patterns":[{"match":"ab","name":"first"},{"match":"a","name":"second"}]})j",
       {"xxxxxab"},
       {"[0,5) source.t | [5,7) source.t first"}},
      {"an earlier start beats an earlier listing",
       R"j({"scopeName":"source.t","patterns":[{"match":"y","name":"late"},{"match":"x","name":"early"}]})j",
       {"..x.y"},
       {"[0,2) source.t | [2,3) source.t early | [3,4) source.t | [4,5) source.t late"}},
      {"the end wins a tie with a pattern",
       R"j({"scopeName":"source.t","patterns":[{"begin":"<","end":">","name":"tag",
             "patterns":[{"match":">+","name":"inner"}]}]})j",
       {"<a>>"},
       {"[0,3) source.t tag | [3,4) source.t"}},
      {"with applyEndPatternLast the pattern wins the tie and the end is tried again",
       R"j({"scopeName":"source.t","patterns":[{"begin":"<","end":">","name":"tag","applyEndPatternLast":1,
             "patterns":[{"match":">>","name":"inner"}]}]})j",
       {"<a>>>"},
       {"[0,2) source.t tag | [2,4) source.t tag inner | [4,5) source.t tag"}},
      {"an empty match emits one character and moves on",
       R"j({"scopeName":"source.t","patterns":[{"match":"(?=b)","name":"look"},{"match":"c","name":"c"}]})j",
       {"abc", ""},
       {"[0,2) source.t | [2,3) source.t c", ""}},
      {"adjacent text with equal scopes is one token",
       R"j({"scopeName":"source.t","patterns":[{"match":"b"}]})j",
       {"abc"},
       {"[0,3) source.t"}},
      {"a grammar without patterns gives one token per line",
       R"j({"scopeName":"source.t"})j",
       {"abc", "", "d"},
       {"[0,3) source.t", "", "[0,1) source.t"}},
  });
}

TEST(TokenizeLine, OpensAndClosesRules) {
  // "\G" marks the place where the begin ended. On "abb" the rule opens over [0,1), so "(?!\G)"
  // fails at 1 and the pattern takes "b" as x. At 2 the search has moved on, the empty end
  // matches, and the last "b" lies outside. In the back-reference case group 1 holds "*.", which
  // is escaped before it goes into the end, so only the line "*." closes the rule.
  runCases({
      {"a block spans lines; content scopes apply inside",
       R"j({"scopeName":"source.t","patterns":[{"begin":"/\\*","end":"\\*/","name":"comment","contentName":"body"}]})j",
       {"a /* b", "c */ d"},
       {"[0,2) source.t | [2,4) source.t comment | [4,6) source.t comment body",
        "[0,2) source.t comment body | [2,4) source.t comment | [4,6) source.t"}},
      {"a while rule continues while lines match and closes on the first that does not",
       R"j({"scopeName":"source.t","patterns":[{"begin":"^>","while":"^>","name":"quote"},
             {"match":"c","name":"letter"}]})j",
       {"> a", "> b", "cc"},
       {"[0,3) source.t quote", "[0,3) source.t quote", "[0,2) source.t letter"}},
      {"an end with a back-reference closes only on the begin's text, taken literally",
       R"j({"scopeName":"source.t","patterns":[{"begin":"<<(\\W+)","end":"^\\1$","name":"doc"}]})j",
       {"<<*.", "x", "ab", "*.", "z"},
       {"[0,4) source.t doc", "[0,1) source.t doc", "[0,2) source.t doc", "[0,2) source.t doc",
        "[0,1) source.t"}},
      {"an end that never compiles leaves the rule open",
       R"j({"scopeName":"source.t","patterns":[{"begin":"a","end":"(","name":"open"}]})j",
       {"xa", "b", "c"},
       {"[0,1) source.t | [1,2) source.t open", "[0,1) source.t open", "[0,1) source.t open"}},
      {"(?!\\G) closes on the rule's own line",
       R"j({"scopeName":"source.t","patterns":[{"begin":"a","end":"(?!\\G)","name":"blk"}]})j",
       {"ab", "c"},
       {"[0,2) source.t blk", "[0,1) source.t"}},
      {"\\G holds where the last begin ended, not wherever the search starts",
       R"j({"scopeName":"source.t","patterns":[{"begin":"\"","end":"(?=\\s)","name":"cmd",
             "patterns":[{"begin":"\\G(?<=\")","end":"\"","contentName":"cont"}]}]})j",
       {"\"ab\" c"},
       {"[0,1) source.t cmd | [1,3) source.t cmd cont | [3,4) source.t cmd | [4,6) source.t"}},
      {"(?!\\G) closes once the rule's patterns moved past its begin",
       R"j({"scopeName":"source.t","patterns":[{"begin":"a","end":"(?!\\G)","name":"blk",
             "patterns":[{"match":"b","name":"x"}]}]})j",
       {"abb"},
       {"[0,1) source.t blk | [1,2) source.t blk x | [2,3) source.t"}},
      {"an empty begin inside itself at the same place does not open again",
       R"j({"scopeName":"source.t","patterns":[{"include":"#r"}],"repository":{"r":
             {"begin":"(?=x)","end":"y","name":"r","patterns":[{"include":"#r"}]}}})j",
       {"xy"},
       {"[0,2) source.t r"}},
      {"an empty end at the line start closes and leaves the character to the enclosing rules",
       R"j({"scopeName":"source.t","patterns":[{"begin":"^>","while":"^>","name":"quote"},
             {"match":"^z","name":"outer"}]})j",
       {">", "zz"},
       {"[0,1) source.t quote", "[0,1) source.t outer | [1,2) source.t"}},
      {"a while block that opens empty at the line start holds on its own line",
       R"j({"scopeName":"source.t","patterns":[{"begin":"(^|\\G)(?=\\S)","while":"(^|\\G)(?=\\S)","name":"para"}]})j",
       {"ab", "cd", "", "e"},
       {"[0,2) source.t para", "[0,2) source.t para", "", "[0,1) source.t para"}},
      {"an empty end hands its character back, so the enclosing end still sees it",
       R"j({"scopeName":"source.t","patterns":[{"begin":"\\(","end":"\\)","name":"params",
             "patterns":[{"begin":"=","end":"(?=[,)])","name":"init"}]}]})j",
       {"(a=1)b"},
       {"[0,2) source.t params | [2,4) source.t params init | [4,5) source.t params | [5,6) source.t"}},
      {"a rule that opens and closes empty at one place moves on by one character",
       R"j({"scopeName":"source.t","patterns":[{"begin":"(?=x)","end":"(?=x)","name":"loop"}]})j",
       {"xy"},
       {"[0,2) source.t"}},
      {"a self-including entry matches nested occurrences",
       R"j({"scopeName":"source.t","patterns":[{"include":"#paren"}],"repository":{"paren":
             {"begin":"\\(","end":"\\)","name":"p","patterns":[{"include":"#paren"}]}}})j",
       {"((a))b"},
       {"[0,1) source.t p | [1,4) source.t p p | [4,5) source.t p | [5,6) source.t"}},
  });
}

// Token ranges come from the offsets the engine reports for each group, not from a search for the
// group's text. For "(a+)(a)" on "aaa", group 2 is the last "a" at [2,3), while a search for "a"
// would land on 0. A group in a lookahead lies beyond the end of the match and is left out.
TEST(TokenizeLine, CapturesTakeTheEngineOffsets) {
  // Groups nest by their ranges. In "(a(b)(c(d)))(e)" on "abcde" group 1 is [0,4), group 3 [2,4),
  // group 4 [3,4) and group 5 [4,5). So "d" carries "one three four", and "e" drops all of these
  // before it takes "five". Group 2 has no name and therefore does not split the token [0,2).
  runCases({
      {"repeated text lands where the engine matched it",
       R"j({"scopeName":"source.t","patterns":[{"match":"(a+)(a)","captures":{"1":{"name":"one"},"2":{"name":"two"}}}]})j",
       {"aaa"},
       {"[0,2) source.t one | [2,3) source.t two"}},
      {"a group nested in another takes both names",
       R"j({"scopeName":"source.t","patterns":[{"match":"((a)b)c","captures":{"1":{"name":"outer"},"2":{"name":"inner"}}}]})j",
       {"abc"},
       {"[0,1) source.t outer inner | [1,2) source.t outer | [2,3) source.t"}},
      {"groups nest however their numbers run, beside an unnamed one",
       R"j({"scopeName":"source.t","patterns":[{"match":"(a(b)(c(d)))(e)","name":"m",
             "captures":{"0":{"name":"all"},"1":{"name":"one"},"3":{"name":"three"},"4":{"name":"four"},"5":{"name":"five"}}}]})j",
       {"abcde"},
       {"[0,2) source.t m all one | [2,3) source.t m all one three | [3,4) source.t m all one three four | "
        "[4,5) source.t m all five"}},
      {"capture 0 names the whole match; bad keys and values are ignored",
       R"j({"scopeName":"source.t","patterns":[{"match":"(a)b","name":"m",
             "captures":{"0":{"name":"all"},"x":{"name":"bad"},"1":"notAnObject"}}]})j",
       {"ab"},
       {"[0,2) source.t m all"}},
      {"a group inside a lookahead adds nothing",
       R"j({"scopeName":"source.t","patterns":[{"match":"a(?=(b))","captures":{"1":{"name":"ahead"}}}]})j",
       {"ab"},
       {"[0,2) source.t"}},
      {"scopes separated by spaces are split",
       R"j({"scopeName":"source.t","patterns":[{"match":"a","name":"one two"}]})j",
       {"a"},
       {"[0,1) source.t one two"}},
      {"begin captures fall back to captures; so do end captures",
       R"j({"scopeName":"source.t","patterns":[{"begin":"(<)","end":"(>)","captures":{"1":{"name":"punct"}},"name":"tag"}]})j",
       {"<a>"},
       {"[0,1) source.t tag punct | [1,2) source.t tag | [2,3) source.t tag punct"}},
      {"beginCaptures win over captures",
       R"j({"scopeName":"source.t","patterns":[{"begin":"(<)","end":"(>)","captures":{"1":{"name":"punct"}},
             "beginCaptures":{"1":{"name":"open"}},"name":"tag"}]})j",
       {"<a>"},
       {"[0,1) source.t tag open | [1,2) source.t tag | [2,3) source.t tag punct"}},
  });
}

// A capture with patterns has its text tokenized as if it were a line of its own, inside the
// scopes of the match and of the capture. That is why "b$" matches in "(ab)c" although a "c"
// follows, and why a string opened inside "<...>" is gone once the captured text ends and does not
// leak into the rest of the line or the next one.
TEST(TokenizeLine, CapturesWithPatternsAreTokenizedByThem) {
  // In the first case group 1 of "a::b(" is [0,4). Its pattern splits that into "a", "::" and "b",
  // and the "(" keeps only the scope of the match. In the last case the capture includes its own
  // rule and matches the same text again without end, so the number of r scopes expected is the
  // depth limit itself; a change of the limit changes this string.
  runCases({
      {"the captured text is tokenized by the patterns inside the capture's name",
       R"j({"scopeName":"source.t","patterns":[{"match":"(\\w+(?:::\\w+)*)\\(","name":"call",
             "captures":{"1":{"name":"fn","patterns":[{"match":"::","name":"sep"}]}}}]})j",
       {"a::b("},
       {"[0,1) source.t call fn | [1,3) source.t call fn sep | [3,4) source.t call fn | "
        "[4,5) source.t call"}},
      {"\"$\" holds at the end of the captured text",
       R"j({"scopeName":"source.t","patterns":[{"match":"(ab)c","captures":{"1":{"patterns":[{"match":"b$","name":"last"}]}}}]})j",
       {"abc"},
       {"[0,1) source.t | [1,2) source.t last | [2,3) source.t"}},
      {"a rule the patterns open closes with the captured text",
       R"j({"scopeName":"source.t","patterns":[{"match":"<([^>]*)>","captures":{"1":{"name":"in",
             "patterns":[{"begin":"\"","end":"\"","name":"str"}]}}},{"match":"c","name":"c"}]})j",
       {"<a \"b> c", "c"},
       {"[0,1) source.t | [1,3) source.t in | [3,5) source.t in str | [5,7) source.t | [7,8) source.t c",
        "[0,1) source.t c"}},
      {"begin captures with patterns, and a group nested in the capture they tokenize adds nothing",
       R"j({"scopeName":"source.t","patterns":[{"begin":"(a(b))","end":"$","name":"blk",
             "beginCaptures":{"1":{"name":"head","patterns":[{"match":"a","name":"x"}]},"2":{"name":"never"}}}]})j",
       {"abc"},
       {"[0,1) source.t blk head x | [1,2) source.t blk head | [2,3) source.t blk"}},
      {"patterns that take the capture again stop at a depth",
       R"j({"scopeName":"source.t","patterns":[{"include":"#r"}],"repository":{"r":{"match":"a+",
             "captures":{"0":{"name":"r","patterns":[{"include":"#r"}]}}}}})j",
       {"aa"},
       {"[0,2) source.t r r r r r r r r r r r r r r r r r"}},
  });
}

// At a line start the open while rules are tried from the outermost in, each from where the one
// before it stopped. For "> > b" the outer takes [0,2), the inner [2,4), and the patterns see only
// "b". For "> c" the outer takes [0,2) and the inner fails at 2, so only the inner closes.
TEST(TokenizeLine, WhileRulesAreCheckedFromTheOutermostAtEachLineStart) {
  // The marker is group 1 in the begin but group 2 in the while pattern, where "(^|\G)" comes
  // first, so the two capture tables use different keys. "\G" lets an inner quote match right
  // after the outer one's marker, where "^" no longer holds.
  const char* quotes =
      R"j({"scopeName":"source.t","patterns":[{"begin":"(>) ?","while":"(^|\\G)(>) ?","name":"quote",
        "beginCaptures":{"1":{"name":"p"}},"whileCaptures":{"2":{"name":"p"}},"patterns":[{"include":"$self"}]}]})j";
  // A failing while rule also closes whatever was opened inside it: on "c)" the quote ends, the
  // parenthesis goes with it, and ")" is plain text. A while pattern without an anchor may match
  // anywhere in the line, so "xy" continues the block on the "y" at 1.
  runCases({
      {"nested blocks continue at the same depth; an inner one that fails closes alone",
       quotes,
       {"> > a", "> > b", "> c", "d"},
       {"[0,1) source.t quote p | [1,2) source.t quote | [2,3) source.t quote quote p | "
        "[3,5) source.t quote quote",
        "[0,1) source.t quote p | [1,2) source.t quote | [2,3) source.t quote quote p | "
        "[3,5) source.t quote quote",
        "[0,1) source.t quote p | [1,3) source.t quote", "[0,1) source.t"}},
      {"an outer block that fails closes what was opened inside it",
       R"j({"scopeName":"source.t","patterns":[{"begin":"^>","while":"^>","name":"q",
             "patterns":[{"begin":"\\(","end":"\\)","name":"paren"}]}]})j",
       {"> (a", "> b", "c)"},
       {"[0,2) source.t q | [2,4) source.t q paren", "[0,1) source.t q | [1,3) source.t q paren",
        "[0,2) source.t"}},
      {"the while pattern is used as written, searched from the line start",
       R"j({"scopeName":"source.t","patterns":[{"begin":"!","while":"y","name":"w"}]})j",
       {"!", "xy", "x"},
       {"[0,1) source.t w", "[0,2) source.t w", "[0,1) source.t"}},
  });
  // Repeats one line with the state carried along. The markers must be taken by the while patterns
  // of the two open quotes; if the begin saw them again, each line would open two more.
  const auto grammar = grammarOf(quotes);
  RuleStack::Ptr state = RuleStack::root();
  for (int i = 0; i < 5; ++i) state = grammar->tokenizeLine(QStringLiteral("> > x"), state).stack;
  // The depth counts open rules and leaves out the root: two quotes after five lines, not ten.
  EXPECT_EQ(state->depth(), 2);
}

// In a selector a comma separates alternatives, "-" excludes, and a name also covers longer dotted
// ones, so "comment" matches "comment.line". Injected rules compete by start like the others, and
// the prefix matters only for ties: with "L:" the injection goes first, even before an end, while
// with "R:" or no prefix the rule in force wins.
TEST(TokenizeLine, InjectionsApplyWhereTheirSelectorMatches) {
  // In the "L:" case, on "ab <>>>", the end and ">>" both match at 4. The injection takes [4,6),
  // and the tag closes on the single ">" left at 6. The value of an injection may be a list of
  // patterns or a single rule, and both forms appear here.
  runCases({
      {"an injection applies inside the scopes it selects only",
       R"j({"scopeName":"source.t","patterns":[{"begin":"\"","end":"\"","name":"string"},
             {"begin":"#","end":"$","name":"comment.line"}],
             "injections":{"string - string.x, comment":{"patterns":[{"match":"TODO","name":"todo"}]}}})j",
       {"TODO \"TODO\" # TODO"},
       {"[0,5) source.t | [5,6) source.t string | [6,10) source.t string todo | [10,11) source.t string | "
        "[11,12) source.t | [12,14) source.t comment.line | [14,18) source.t comment.line todo"}},
      {"without a prefix the rule in force wins a tie",
       R"j({"scopeName":"source.t","patterns":[{"match":"ab","name":"rule"}],
             "injections":{"source.t":{"patterns":[{"match":"a","name":"inj"}]}}})j",
       {"ab"},
       {"[0,2) source.t rule"}},
      {"with \"R:\" the rule in force wins a tie too",
       R"j({"scopeName":"source.t","patterns":[{"match":"ab","name":"rule"}],
             "injections":{"R:source.t":{"patterns":[{"match":"a","name":"inj"}]}}})j",
       {"ab"},
       {"[0,2) source.t rule"}},
      {"with \"L:\" the injection wins a tie, even with the end",
       R"j({"scopeName":"source.t","patterns":[{"match":"ab","name":"rule"},{"begin":"<","end":">","name":"tag"}],
             "injections":{"L:source.t":{"patterns":[{"match":"a|>>","name":"inj"}]}}})j",
       {"ab <>>>"},
       {"[0,1) source.t inj | [1,3) source.t | [3,4) source.t tag | [4,6) source.t tag inj | "
        "[6,7) source.t tag"}},
      {"an injection that starts first wins without a prefix",
       R"j({"scopeName":"source.t","patterns":[{"match":"ab","name":"rule"}],
             "injections":{"source.t":{"match":"x","name":"inj"}}})j",
       {"xab"},
       {"[0,1) source.t inj | [1,3) source.t rule"}},
      {"an injected begin rule opens like any other",
       R"j({"scopeName":"source.t","patterns":[{"begin":"\\(","end":"\\)","name":"paren"}],
             "injections":{"L:paren":{"begin":"\\[","end":"\\]","name":"bracket"}}})j",
       {"[a] ([b])"},
       {"[0,4) source.t | [4,5) source.t paren | [5,8) source.t paren bracket | [8,9) source.t paren"}},
  });
}

// The two hosts differ in nothing but their scope names, and the injecting grammar is registered
// for one of them, so any difference in their tokens comes from the list of target scopes.
TEST(GrammarRegistry, InjectionGrammarsApplyToTheScopesTheyAreInjectedInto) {
  auto registry = GrammarRegistry::create();
  // "%1" is filled in by QString::arg before the text is parsed, which gives source.a and source.b
  // the same rules.
  const char* host = R"j({"scopeName":"source.%1","patterns":[{"begin":"#","end":"$","name":"comment"}]})j";
  auto json = [](const QString& text) { return QJsonDocument::fromJson(text.toUtf8()).object(); };
  const auto a = registry->add("source.a", json(QString::fromLatin1(host).arg("a")));
  const auto b = registry->add("source.b", json(QString::fromLatin1(host).arg("b")));
  // Added after the host grammars but before a line is tokenized, and it still reaches source.a.
  // The last argument lists the scopes to inject into.
  registry->add("todo.injection", json(R"j({"scopeName":"todo.injection","injectionSelector":"L:comment",
                    "patterns":[{"match":"TODO","name":"todo"}]})j"),
                {"source.a"});
  EXPECT_EQ(tokensOf(a, {"TODO # TODO"}),
            QStringList{"[0,5) source.a | [5,7) source.a comment | [7,11) source.a comment todo"});
  // The same text without the injection keeps its comment as one token, [5,11).
  EXPECT_EQ(tokensOf(b, {"TODO # TODO"}), QStringList{"[0,5) source.b | [5,11) source.b comment"});
}

// A rule with several keys is read as an include first, then as a match, then as a begin. The
// entry with match "b" and begin "b" shows it on "axbc": as a begin rule it would run on to "c"
// and cover [2,4), but the token is [2,3) and "c" is plain.
TEST(Grammar, RuleKindsAndIncludes) {
  // A bad entry costs only itself. Unknown includes, wrong JSON types and a match that does not
  // compile are passed over, and the entries listed after them still apply. An end that does not
  // compile is treated differently: its rule still opens and stays open, as tested among the block
  // rules above.
  runCases({
      {"include wins over match; match wins over begin",
       R"j({"scopeName":"source.t","patterns":[{"include":"#k","match":"a","name":"m"},
             {"match":"b","begin":"b","end":"c","name":"mb"}],"repository":{"k":{"match":"x","name":"k"}}})j",
       {"axbc"},
       {"[0,1) source.t | [1,2) source.t k | [2,3) source.t mb | [3,4) source.t"}},
      {"an include of the grammar's own scope and a name resolves without lookup",
       R"j({"scopeName":"source.t","patterns":[{"include":"source.t#k"}],"repository":{"k":{"match":"x","name":"k"}}})j",
       {"x"},
       {"[0,1) source.t k"}},
      {"missing repository names, unknown scopes and pattern containers",
       R"j({"scopeName":"source.t","patterns":[{"include":"#none"},{"include":"source.other"},
             {"patterns":[{"match":"x","name":"inner"}]}]})j",
       {"x"},
       {"[0,1) source.t inner"}},
      {"rules with wrong JSON types are skipped; the rest works",
       R"j({"scopeName":"source.t","patterns":[{"match":5,"name":"bad"},{"begin":"a","patterns":{}},
             {"match":"b","name":"good"}]})j",
       {"ab"},
       {"[0,1) source.t | [1,2) source.t good"}},
      {"a pattern that does not compile drops only its rule",
       R"j({"scopeName":"source.t","patterns":[{"match":"(x","name":"bad"},{"match":"x","name":"good"}]})j",
       {"x"},
       {"[0,1) source.t good"}},
  });
}

// On "<>>" the end and ">>" both match at 1. With the flag set, the pattern wins and "inner" shows
// up over [1,3). Without it the end takes the first ">", the tag closes, and the second ">" is
// outside the rule, so looking for "inner" is enough to tell the two apart.
TEST(Grammar, ApplyEndPatternLastAcceptsOnlyOneAndTrue) {
  struct Row {
    const char* value;
    bool set;
  };
  // The values are raw JSON text pasted into the grammar, so the last row is the string "1" and
  // not the number, and it must count as unset.
  const Row rows[] = {{"1", true}, {"true", true}, {"0", false}, {"false", false}, {"\"1\"", false}};
  for (const Row& row : rows) {
    // The flag is the last key of the rule, so the value can be appended directly. The closing
    // text then ends the rule, the patterns array and the grammar.
    const QByteArray json =
        QByteArray(R"j({"scopeName":"source.t","patterns":[{"begin":"<","end":">","name":"tag",
            "patterns":[{"match":">>","name":"inner"}],"applyEndPatternLast":)j") +
        row.value + "}]}";
    const QStringList out = tokensOf(grammarOf(json.constData()), {"<>>"});
    EXPECT_EQ(out.first().contains(QStringLiteral("inner")), row.set) << row.value;
  }
}

// Wrong types at the top level make the constructor throw, unlike wrong types inside a rule, which
// only drop that rule.
TEST(Grammar, ConstructionChecksTopLevelTypes) {
  const char* bad[] = {
      R"j({"scopeName":5})j",
      R"j({"scopeName":"source.t","name":[]})j",
      R"j({"scopeName":"source.t","repository":[]})j",
  };
  for (const char* json : bad) {
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    EXPECT_THROW(Grammar(object, {}), GrammarError) << json;
  }
  // A missing scope name is no error, though one of the wrong type is. The grammar falls back to a
  // fixed name, so the root scope is not empty.
  EXPECT_EQ(Grammar(QJsonObject(), {}).scopeName(), QStringLiteral("source.unknown"));
}

TEST(Grammar, ReportsThePatternsThatYieldNoneAsTheyAreCompiled) {
  // Back-references are filled in ends only, and an escaped backslash before a digit is none.
  const auto grammar = grammarOf(R"j({"scopeName":"source.t","patterns":[
        {"match":"(a)(?<=\\1)"},
        {"begin":"(x)","end":"a\\\\1"},
        {"begin":"(y)","end":"\\1("},
        {"begin":"(z)","end":"\\1"},
        {"begin":"q","while":"(b"}]})j");
  // Patterns are reported in grammar order and as they were written, with "\1(" not filled in. The
  // "\1" after "(z)" is absent because an end may refer to the begin's groups, whereas the one in
  // the first match is left to the engine, which rejects it inside the lookbehind.
  EXPECT_EQ(grammar->patternsYieldingNone(), (QStringList{"(a)(?<=\\1)", "\\1(", "(b"}));
  // One match, three begin and end pairs and one begin and while pair make 1 + 6 + 2 = 9. The
  // patterns that failed are counted too.
  EXPECT_EQ(grammar->patternCount(), 9);
}

// Rules taken from another grammar run under the scope of the one being tokenized, so
// "source.inner" appears in no token, only the names of its rules.
TEST(Grammar, IncludesOtherGrammarsAndBase) {
  // Declared before the lookup and the outer grammar, since the lambda holds it by reference. It
  // is filled in later, before a lookup can ask for it.
  std::shared_ptr<Grammar> inner;
  int lookups = 0;
  auto lookup = [&](const QString& scope) -> std::shared_ptr<Grammar> {
    ++lookups;
    // Null stands for a scope that is not known, and an include of such a scope is passed over.
    return scope == u"source.inner" ? inner : nullptr;
  };
  // "$base" inside the embedded grammar's rule means the grammar being tokenized.
  inner = grammarOf(R"j({"scopeName":"source.inner","patterns":[{"match":"i","name":"inner.i"}],
        "repository":{"blk":{"begin":"\\{","end":"\\}","name":"inner.blk","patterns":[{"include":"$base"}]}}})j");
  // Takes one rule by its repository name and then all top-level patterns of the inner grammar.
  // These are separate entries: the inner top level has only "i", so "{" opens through the first
  // include.
  const auto outer = grammarOf(R"j({"scopeName":"source.outer","patterns":[{"include":"source.inner#blk"},
        {"include":"source.inner"},{"match":"o","name":"outer.o"}]})j",
                               lookup);
  // The "o" at 2 is the telling one. It lies in a rule of the inner grammar, which knows no "o",
  // and gets its name because "$base" leads back to the outer patterns.
  EXPECT_EQ(tokensOf(outer, {"i{o}o"}),
            QStringList{"[0,1) source.outer inner.i | [1,2) source.outer inner.blk | "
                        "[2,3) source.outer inner.blk outer.o | [3,4) source.outer inner.blk | "
                        "[4,5) source.outer outer.o"});
  // Only a lower bound, as the two includes may share one lookup or make one each.
  EXPECT_GE(lookups, 1);
}

// Two grammars that include each other would keep each other alive if both held strong references,
// so freeing is checked from outside with weak pointers and a counted probe.
TEST(GrammarRegistry, GrammarsThatIncludeEachOtherAreFreedWithTheirRegistry) {
  // A copy goes into the registry's lookup function, so its use count tells whether that function
  // is still alive somewhere.
  const auto probe = std::make_shared<int>(0);
  std::weak_ptr<Grammar> a, b;
  {
    // This lookup finds nothing for any scope, so source.b can only be reached because it is added
    // to the registry below.
    auto registry = GrammarRegistry::create([probe](const QString&) { return std::shared_ptr<Grammar>(); });
    const auto outer = registry->add(
        "source.a", QJsonDocument::fromJson(R"j({"scopeName":"source.a","patterns":[{"include":"source.b"},
            {"match":"a","name":"a"}]})j")
                        .object());
    // Added after source.a, which already names it in an include. The include need not resolve at
    // the time source.a is added.
    registry->add("source.b", QJsonDocument::fromJson(R"j({"scopeName":"source.b","patterns":[
            {"begin":"\\(","end":"\\)","name":"b","patterns":[{"include":"source.a"}]}]})j")
                                  .object());
    a = outer;
    // Both are kept as weak pointers, so the local outer is the only strong reference the test
    // holds to a grammar.
    b = registry->find("source.b");
    // Each includes the other once tokenizing has compiled both.
    EXPECT_EQ(tokensOf(outer, {"(a)"}),
              QStringList{"[0,1) source.a b | [1,2) source.a b a | [2,3) source.a b"});
    // Dropped by its owner, the registry lives on with a grammar still in use.
    registry.reset();
    // Only outer is still held here, and it needs source.b for its include, so source.b must not
    // go when the owner lets go of the registry.
    EXPECT_FALSE(b.expired());
    // A second "(" inside the first goes from a to b, back to a and into b again, so both
    // directions of the cycle still work after the reset.
    EXPECT_EQ(tokensOf(outer, {"((a"}),
              QStringList{"[0,1) source.a b | [1,2) source.a b b | [2,3) source.a b b a"});
  }
  // Leaving the block released outer, the last strong reference from outside, and that must take
  // both grammars with it.
  EXPECT_TRUE(a.expired());
  EXPECT_TRUE(b.expired());
  // Back to the test's own copy: the lookup function, and with it whatever owned it, is gone.
  EXPECT_EQ(probe.use_count(), 1);
}

// The engine is given each line with a line feed added, so patterns written for full lines still
// work. Tokens stop at the line's own length: "x\W" on "ax" matches the "x" and the line feed, yet
// its token is [1,2), and an empty line still has no token.
TEST(TokenizeLine, GrammarsSeeALineFeedAtTheEnd) {
  runCases({
      {"an end before the line feed closes at the line end",
       R"j({"scopeName":"source.t","patterns":[{"begin":"#","end":"(?=\\n)","name":"c"}]})j",
       {"#a", "b"},
       {"[0,2) source.t c", "[0,1) source.t"}},
      {"a pattern may take the line feed, which is no part of any token",
       R"j({"scopeName":"source.t","patterns":[{"match":"x\\W","name":"k"}]})j",
       {"ax", ""},
       {"[0,1) source.t | [1,2) source.t k", ""}},
  });
}

// "\A" depends on a line's position and not only on its text and state, so a cached result for the
// first line must not serve a later one.
TEST(TokenizeLine, DocumentStartHoldsOnlyOnTheFirstLine) {
  const char* front =
      R"j({"scopeName":"source.t","patterns":[{"begin":"\\A---$","end":"^---$","name":"front"}]})j";
  // In the case of three "---" lines, the first opens the block and the second closes it. The
  // third then has the same text and the same root state as the first, but "\A" does not hold
  // there and it stays plain. A cache keyed by text and state alone would give it "front".
  runCases({
      {"\\A on a later line opens nothing",
       front,
       {"x", "---", "y"},
       {"[0,1) source.t", "[0,3) source.t", "[0,1) source.t"}},
      {"\\A on the first line opens; \"^\" still closes on any line",
       front,
       {"---", "a", "---", "b"},
       {"[0,3) source.t front", "[0,1) source.t front", "[0,3) source.t front", "[0,1) source.t"}},
      {"the first line's result is not reused for the same text later in the same state",
       front,
       {"---", "---", "---"},
       {"[0,3) source.t front", "[0,3) source.t front", "[0,3) source.t"}},
      {"\\z and \\Z still match at the end of every line",
       R"j({"scopeName":"source.t","patterns":[{"match":"a\\z","name":"z"},{"match":"b\\Z","name":"zz"}]})j",
       {"aa", "bb"},
       {"[0,1) source.t | [1,2) source.t z", "[0,1) source.t | [1,2) source.t zz"}},
  });
}

// A name is filled in when its rule matches, and a block keeps the result while it is open. For
// "<b x>" the name becomes tag.b and the content in.B, both from the begin's group. The end
// capture reads the end's own group and gives close.x, still inside tag.b.
TEST(TokenizeLine, ScopeNamesTakeTheTextOfGroups) {
  // The two "x>" lines have equal text and are in the same rule, but one is in tag.a and the other
  // in tag.b, so the filled-in names must count as part of the state when lines are reused. In
  // "m.$2.$3.${1:/up}" group 2 exists but took no part and leaves nothing, while the missing group
  // 3 and the unknown "/up" stay as written.
  runCases({
      {"a match's name and capture names take its groups",
       R"j({"scopeName":"source.t","patterns":[{"match":"<(\\w+)","name":"tag.$1",
             "captures":{"1":{"name":"name.${1:/downcase}"}}}]})j",
       {"<Div <span"},
       {"[0,1) source.t tag.Div | [1,4) source.t tag.Div name.div | [4,5) source.t | "
        "[5,6) source.t tag.span | [6,10) source.t tag.span name.span"}},
      {"$0 is the whole match",
       R"j({"scopeName":"source.t","patterns":[{"match":"\\w+","name":"keyword.control.$0.t"}]})j",
       {"if fi"},
       {"[0,2) source.t keyword.control.if.t | [2,3) source.t | [3,5) source.t keyword.control.fi.t"}},
      {"name and contentName take the begin's groups; end captures the end's",
       R"j({"scopeName":"source.t","patterns":[{"begin":"<(\\w+)","end":"(\\w+)>","name":"tag.$1",
             "contentName":"in.${1:/upcase}","endCaptures":{"0":{"name":"close.$1"}}}]})j",
       {"<b x>"},
       {"[0,2) source.t tag.b | [2,3) source.t tag.b in.B | [3,5) source.t tag.b close.x"}},
      {"lines in rules of the same kind but other names are not taken from one another",
       R"j({"scopeName":"source.t","patterns":[{"begin":"<(\\w+)","end":">","name":"tag.$1"}]})j",
       {"<a", "x>", "<b", "x>"},
       {"[0,2) source.t tag.a", "[0,2) source.t tag.a", "[0,2) source.t tag.b", "[0,2) source.t tag.b"}},
      {"a group that did not take part is empty; one the pattern lacks stays as written",
       R"j({"scopeName":"source.t","patterns":[{"match":"(a)|(b)","name":"m.$2.$3.${1:/up}"}]})j",
       {"a"},
       {"[0,1) source.t m..$3.${1:/up}"}},
      {"a group's leading dots go, as in make's .PHONY",
       R"j({"scopeName":"source.t","patterns":[{"match":"^(\\.*\\w+):","name":"target.$1.t",
             "captures":{"1":{"name":"name.${1:/downcase}"}}}]})j",
       {".PHONY:", "..x:", "all:"},
       {"[0,6) source.t target.PHONY.t name.phony | [6,7) source.t target.PHONY.t",
        "[0,3) source.t target.x.t name.x | [3,4) source.t target.x.t",
        "[0,3) source.t target.all.t name.all | [3,4) source.t target.all.t"}},
      {"dots inside a group stay", R"j({"scopeName":"source.t","patterns":[{"match":"\\S+","name":"m.$0"}]})j",
       {"a.b"},
       {"[0,3) source.t m.a.b"}},
  });
}

TEST(RuleStack, DeepStatesAreReleasedWithoutDeepRecursion) {
  // 50 lines of 2,000 openings each leave 100,000 frames, each with a scope of its own.
  const auto grammar =
      grammarOf(R"j({"scopeName":"source.t","patterns":[{"begin":"\\[","end":"\\]","name":"b",
        "patterns":[{"include":"$self"}]}]})j");
  // Every "[" opens the rule inside itself through "$self" and none is closed, so one line adds
  // 2,000 frames.
  const QString line(2000, u'[');
  RuleStack::Ptr state = RuleStack::root();
  for (int i = 0; i < 50; ++i) state = grammar->tokenizeLine(line, state).stack;
  // These are ASSERTs because the release below proves nothing unless the stack really is this
  // deep. There is one more scope than there are frames, for the root's source.t.
  ASSERT_EQ(state->depth(), 100000);
  ASSERT_EQ(state->scopes().size(), 100001);
  // Released on a small stack, which a recursion one call per frame would overrun.
  std::unique_ptr<QThread> release(QThread::create([&state] { state.reset(); }));
  // Has to be set before the thread starts. With 256 KB for 100,000 frames there are fewer than
  // three bytes per frame, so any release that recurses once per frame overruns it.
  release->setStackSize(256 * 1024);
  release->start();
  // The thread works on the local state by reference, so it must have ended before state is read
  // or goes out of scope.
  ASSERT_TRUE(release->wait());
  EXPECT_FALSE(state);
}

TEST(TokenizeLine, CrLfLinesMatchLikeLfLines) {
  const auto grammar =
      grammarOf(R"j({"scopeName":"source.t","patterns":[{"match":"//.*$","name":"comment"}]})j");
  // The second line has seven characters, but its comment ends at 6 like that of the first. Since
  // ".*" would take a carriage return as well, it must be kept out of both the match and the token
  // range.
  EXPECT_EQ(
      tokensOf(grammar, {"x // c", "x // c\r"}),
      (QStringList{"[0,2) source.t | [2,6) source.t comment", "[0,2) source.t | [2,6) source.t comment"}));
}

// The guard against an empty begin opening inside itself covers one rule at one place. Here a
// opens b and b opens a, all at 0, so only the limit on steps ends the line.
TEST(TokenizeLine, PastTheStepBudgetTheRestTakesTheOpenScopes) {
  // Two rules that open empty inside each other at the same place never get past it.
  const auto grammar = grammarOf(R"j({"scopeName":"source.t","patterns":[{"include":"#a"}],"repository":{
        "a":{"begin":"(?=x)","end":"y","name":"a","patterns":[{"include":"#b"}]},
        "b":{"begin":"(?=x)","end":"z","name":"b","patterns":[{"include":"#a"}]}}})j");
  const LineResult result = grammar->tokenizeLine(QStringLiteral("xab"), RuleStack::root());
  // Reaching the limit must not lose text: the rest of the line, here all of [0,3), becomes a
  // single token. Being an ASSERT, it also guards the tokens[0] reads below.
  ASSERT_EQ(result.tokens.size(), 1);
  EXPECT_EQ(result.tokens[0].start, 0);
  EXPECT_EQ(result.tokens[0].end, 3);
  // The token carries one scope for each open rule plus the root's source.t.
  EXPECT_EQ(result.tokens[0].scopes.size(), result.stack->depth() + 1);
  // The limit must leave room for lines that really open many rules, such as the 2,000 brackets on
  // one line in the deep state test.
  EXPECT_GE(result.stack->depth(), 2000);
}

// Lines of up to 4,000 characters are tokenized, and longer ones become a single token. The state
// before such a line is handed on unchanged to the line after it.
TEST(DocumentTokenizer, LongLinesAreNotTokenizedAndPassTheStateOn) {
  const auto grammar =
      grammarOf(R"j({"scopeName":"source.t","patterns":[{"begin":"/\\*","end":"\\*/","name":"comment"}]})j");
  // 3,996 letters and a comment of four characters make exactly 4,000, the longest line that is
  // still tokenized. The second string has one letter more.
  const QString at = QString(3996, u'x') + QStringLiteral("/**/");
  ASSERT_EQ(at.size(), 4000);
  const QString over = QString(3997, u'x') + QStringLiteral("/**/");
  DocumentTokenizer tokenizer(grammar);
  // The second line opens a comment just before the line that is too long, and the last line
  // closes it, so the state has to survive the skipped line.
  const auto out = tokenizer.tokenize({at, "/*", over, "a*/"});
  EXPECT_EQ(out[0].size(), 2);
  EXPECT_EQ(out[0][1].toString(), QStringLiteral("[3996,4000) source.t comment"));
  EXPECT_EQ(out[2].size(), 1);
  // The comment is open at this point, yet the token has only the root scope: an overlong line is
  // not given the scopes of the state it passes on.
  EXPECT_EQ(out[2][0].toString(), QStringLiteral("[0,4001) source.t"));
  EXPECT_EQ(out[3][0].toString(), QStringLiteral("[0,3) source.t comment"));
}

// A line is reused when its text and the state it starts in are both the same. The counts below
// show how many lines of a pass found no such entry.
TEST(DocumentTokenizer, ReusesLinesWhoseTextAndStateAreUnchanged) {
  const auto grammar =
      grammarOf(R"j({"scopeName":"source.t","patterns":[{"begin":"/\\*","end":"\\*/","name":"comment"}]})j");
  DocumentTokenizer tokenizer(grammar);
  // The first line is keyed apart, since "\A" holds only there.
  tokenizer.tokenize({"x", "a", "a", "b"});
  // Four lines but three entries: the second "a" has the text and state of the first and takes its
  // result.
  EXPECT_EQ(tokenizer.cacheSize(), 3);
  EXPECT_EQ(tokenizer.linesTokenizedLastPass(), 3);

  // Opening a comment changes the state of every line below it, and only those.
  const auto out = tokenizer.tokenize({"/*", "a", "a", "b"});
  EXPECT_EQ(tokenizer.linesTokenizedLastPass(), 3);
  EXPECT_EQ(out[3][0].toString(), QStringLiteral("[0,1) source.t comment"));
  tokenizer.tokenize({"/**/", "a", "a", "b"});
  // The comment now closes on its own line, so the lines below are back in the root state and
  // match the entries of the first pass. Those must have outlived the pass in between, which did
  // not use them.
  EXPECT_EQ(tokenizer.linesTokenizedLastPass(), 1);
}

// The grammar has no rule that spans lines, so each line starts in the root state and an edit
// cannot reach the lines below it. With 30,000 distinct lines the cache must also hold a whole
// pass for the counts to come out at one.
TEST(DocumentTokenizer, EditInALargeDocumentRetokenizesOnlyWhatChanged) {
  const auto grammar =
      grammarOf(R"j({"scopeName":"source.t","patterns":[{"match":"\\d+","name":"number"}]})j");
  QStringList lines;
  for (int i = 0; i < 30000; ++i) lines << QStringLiteral("value %1").arg(i);
  DocumentTokenizer tokenizer(grammar);
  tokenizer.tokenize(lines);
  EXPECT_EQ(tokenizer.linesTokenizedLastPass(), 30000);
  for (int edit = 0; edit < 3; ++edit) {
    // The edits add up and each hits another line, so a pass finds every line but the newest edit
    // unchanged.
    lines[100 + edit] += u'x';
    tokenizer.tokenize(lines);
    EXPECT_EQ(tokenizer.linesTokenizedLastPass(), 1) << edit;
  }
}

// Edits while the tokenizer's thread is on its pass, in the lines it has done, in those it has
// queued and where it works, leave the tokens a full pass over the edited text gives: nothing
// it did for a line an edit changed, or for the lines after it, is taken.
TEST(DocumentTokenizer, EditsDuringTheThreadsPassLeaveTheTokensOfAFullPass) {
  const auto grammar = grammarOf(
      R"j({"scopeName":"source.t","patterns":[{"begin":"/\\*","end":"\\*/","name":"comment"},
          {"begin":"\"","end":"\"","name":"string"},{"match":"\\d+","name":"number"}]})j");
  // A local type that hides the table row type of the same name used by runCases.
  struct Case {
    const char* what;
    bool finished;  // the edit comes once the thread is through, before anything is taken
    double at;      // where, as a share of the lines
    // Goes in front of the old text of the line. A "\n" in it breaks the line, so the document
    // grows by one.
    const char* insert;
  };
  const Case cases[] = {
      {"a comment opened in the lines taken from the thread", false, 0.003, "/*"},
      {"a comment opened in the lines it has queued", false, 0.5, "/*"},
      {"a string opened near the end of its queue", false, 0.95, "\""},
      {"a line broken in two inside its queue", false, 0.5, "x\ny"},
      {"a comment closed that no comment opened", false, 0.3, "*/ 1"},
      {"a comment opened in lines it did and nobody took", true, 0.5, "/*"},
      {"a line broken in two in lines it did", true, 0.2, "x\ny"},
      {"a comment closed in lines it did", true, 0.7, "*/ 1"},
  };
  constexpr qsizetype kLines = 20000;
  // Polls, since the thread's progress can only be asked for. The condition is read once more at
  // the end, so one that came true during the last sleep still counts.
  const auto waitFor = [](const std::function<bool()>& done) {
    QDeadlineTimer deadline(testing_support::kEndStateMs);
    while (!done() && !deadline.hasExpired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
  };
  for (const Case& c : cases) {
    QStringList lines;
    // Of every seven lines one opens a comment and the second after it closes it, and the line
    // between them is ordinary text read as comment. A line's tokens thus depend on the state
    // handed down, and a result kept with a wrong state shows up. The number makes every text
    // different.
    for (qsizetype i = 0; i < kLines; ++i)
      lines << (i % 7 == 3 ? QStringLiteral("/* note %1") : i % 7 == 5 ? QStringLiteral("end */ %1 \"s\"")
                                                                       : QStringLiteral("value %1 \"text\" 2"))
                   .arg(i);
    DocumentTokenizer tokenizer(grammar);
    // Atomic, so that it can be set from the tokenizer's thread while this one polls it.
    std::atomic<bool> through = false;
    // Set before any work is handed over, so the notice cannot come too early to be seen.
    tokenizer.setAheadNotify([&] { through = true; });
    tokenizer.resetLines(lines.size());
    tokenizer.tokenizeAhead(lines, lines.size(), lines.size() - 1);
    if (c.finished) {
      // Every line done and none taken yet.
      ASSERT_TRUE(waitFor([&] { return bool(through); })) << c.what;
    } else {
      // On its way, most likely not through.
      ASSERT_TRUE(waitFor([&] { return !tokenizer.pastKnown(lines, 100, 0); })) << c.what;
    }

    const qsizetype at = qsizetype(c.at * double(kLines));
    // The inserted text and the old line are joined first and then split, so "x\ny" gives a line
    // "x" and a line made of "y" and the old text.
    const QStringList replacement = (QString::fromUtf8(c.insert) + lines[at]).split(u'\n');
    lines.remove(at);
    for (qsizetype i = 0; i < replacement.size(); ++i) lines.insert(at + i, replacement[i]);
    // Must describe the same change as was just made to lines, one line out and replacement.size()
    // in. Otherwise the positions the tokenizer keeps no longer fit the text.
    tokenizer.replaceLines(at, 1, replacement.size());

    // Asked on, as a view asks while it waits for the last line.
    ASSERT_TRUE(waitFor([&] {
      tokenizer.tokenizeAhead(lines, lines.size());
      return !tokenizer.pastKnown(lines, lines.size() - 1, 0);
    })) << c.what;
    // The bound is 2,000 of 20,000 lines, so almost all of the document has to come from the
    // thread and not from work done on the calling side.
    EXPECT_LT(tokenizer.linesTokenizedIncrementally(), kLines / 10) << c.what;
    // The reference is a fresh tokenizer in one plain pass, which has no thread and no earlier
    // results to take a wrong token from.
    const QList<QList<Token>> full = DocumentTokenizer(grammar).tokenize(lines);
    for (qsizetype i = 0; i < lines.size(); ++i) {
      // Stops at the first difference, as a wrong state would otherwise be reported again for
      // thousands of lines after it.
      ASSERT_EQ(tokenizer.tokensAt(lines, i), full[i]) << c.what << ", line " << i;
    }
  }
}

TEST(DocumentTokenizer, PastTheBoundTheLinesAroundTheLastAskedForKeepTheirTokens) {
  const auto grammar =
      grammarOf(R"j({"scopeName":"source.t","patterns":[{"match":"\\d+","name":"number"}]})j");
  QStringList lines;
  for (int i = 0; i < 6000; ++i) lines << QStringLiteral("value %1").arg(i);
  DocumentTokenizer tokenizer(grammar);
  // A view scrolling down, one line at a time, one past the bound.
  const qsizetype last = DocumentTokenizer::kMaxKeptLines;
  // Runs up to and including last, which asks for one line more than may be kept, so something has
  // to be dropped.
  for (qsizetype i = 0; i <= last; ++i) (void)tokenizer.tokensAt(lines, i);
  const qsizetype before = tokenizer.linesTokenizedIncrementally();
  // Scrolls back over the last 41 lines. They must still be there, and asking for them again must
  // not move the counter.
  for (qsizetype i = last - 40; i <= last; ++i) {
    EXPECT_TRUE(tokenizer.hasTokens(lines.size(), i)) << i;
    (void)tokenizer.tokensAt(lines, i);
  }
  EXPECT_EQ(tokenizer.linesTokenizedIncrementally(), before);
  // The first line is the farthest from where the view is now, so it is among those given up.
  EXPECT_FALSE(tokenizer.hasTokens(lines.size(), 0));
}

// Entries that are no longer used must not pile up. The large pass leaves up to 25,000 of them,
// and after two passes over two lines just those two remain.
TEST(DocumentTokenizer, CacheIsBoundedByUse) {
  const auto grammar =
      grammarOf(R"j({"scopeName":"source.t","patterns":[{"match":"\\d+","name":"number"}]})j");
  QStringList many;
  for (int i = 0; i < 25000; ++i) many << QString::number(i);
  DocumentTokenizer tokenizer(grammar);
  tokenizer.tokenize(many);
  const QStringList small{"a", "b"};
  tokenizer.tokenize(small);
  // The first small pass had to tokenize both lines, and this one finds them cached, hence zero
  // below. The reuse test above needs entries that one pass skipped, so together the two tests
  // limit how early and how late old entries may be dropped.
  tokenizer.tokenize(small);
  EXPECT_EQ(tokenizer.cacheSize(), 2);
  EXPECT_EQ(tokenizer.linesTokenizedLastPass(), 0);
}

}  // namespace
