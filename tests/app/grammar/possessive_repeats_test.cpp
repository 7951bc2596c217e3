/*
 * Checks that possessRepeatsBeforeLookaheads makes repeats possessive without changing what a
 * pattern matches. One table pins the exact rewritten text; two further tests compile the pattern
 * before and after with PCRE2 and compare the matches and groups from every start offset of a set
 * of lines. Code holds a compiled pattern and search flattens one match attempt into a vector that
 * can be compared. The patterns come from the fixture grammars in one test and from combined
 * fragments in the other.
 */
#include "grammar/possessive_repeats.h"

#include <gtest/gtest.h>

// Has to stand before the include, which picks its function names by it; 16 bits fit the UTF-16
// units of QString, so match offsets are QString indexes.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

#include "grammar/regex_compat.h"
#include "support/print.h"

namespace {

// A possessive repeat never gives back what it took. On "  x", "\s*(?=\()" takes both blanks and
// fails at "x"; giving one back would only put a blank where "(" is needed, so "\s*+" loses
// nothing. Before "(?=\s*x)" a returned blank could still satisfy the lookahead, so that repeat
// stays as it was.
TEST(PossessiveRepeats, OnlyRepeatsThatTheLookaheadCouldNeverTakeBackBecomePossessive) {
  struct Case {
    const char* pattern;
    const char* expected;
  };
  const Case cases[] = {
      {R"(\s*(?=\())", R"(\s*+(?=\())"},
      {R"([$_a-z][$_a-z0-9]*(?=\s*=))", R"([$_a-z][$_a-z0-9]*+(?=\s*=))"},
      {R"(\s{1,3}(?=x))", R"(\s{1,3}+(?=x))"},
      {R"([^)]*(?=\)))", R"([^)]*+(?=\)))"},
      {R"([[:alpha:]]*(?=[[:digit:]]))", R"([[:alpha:]]*+(?=[[:digit:]]))"},
      {R"(\x{41}*(?=B))", R"(\x{41}*+(?=B))"},
      {R"(\s*(?=(?:x|<\s*y)?\())", R"(\s*+(?=(?:x|<\s*y)?\())"},
      // Past the end of plain and capturing groups, and of one alternative.
      {R"((\w*)(?=\())", R"((\w*+)(?=\())"},
      {R"((?<n>\w+)(?=\())", R"((?<n>\w++)(?=\())"},
      {R"(x(?:a*|b)(?=c))", R"(x(?:a*+|b)(?=c))"},
      {R"(a*|b*(?=c))", R"(a*|b*+(?=c))"},
      // The lookahead may begin with what the repeat takes, or match nothing at all.
      {R"(\s*(?=\s*x))", R"(\s*(?=\s*x))"},
      {R"(\s*(?=(?:x|\s)))", R"(\s*(?=(?:x|\s)))"},
      {R"(\s*(?=x?))", R"(\s*(?=x?))"},
      {R"(\s*(?=$))", R"(\s*(?=$))"},
      {R"(a*(?=\1b))", R"(a*(?=\1b))"},
      {R"(.*(?=x))", R"(.*(?=x))"},
      {R"(\w*(?=\p{L}))", R"(\w*(?=\p{L}))"},
      {R"([^a]*(?=\x{100}))", R"([^a]*(?=\x{100}))"},
      // Nothing to give back, or not greedy, or no lookahead right after it.
      {R"(\s{2}(?=x))", R"(\s{2}(?=x))"},
      {R"(\s*?(?=x))", R"(\s*?(?=x))"},
      {R"(\s*+(?=x))", R"(\s*+(?=x))"},
      {R"(a*(?!b))", R"(a*(?!b))"},
      {R"(a*\b(?=b))", R"(a*\b(?=b))"},
      {R"((?:a*)?(?=b))", R"((?:a*)?(?=b))"},
      {R"((?>a*)(?=b))", R"((?>a*)(?=b))"},
      {R"((?=a*)b)", R"((?=a*)b)"},
      // Patterns it does not read are left whole.
      {R"((?i)a*(?=b))", R"((?i)a*(?=b))"},
      {R"((a*)(?=b)\g<1>c)", R"((a*)(?=b)\g<1>c)"},
      {R"((a*(?=b))", R"((a*(?=b))"},
      {R"(a*(?=b)))", R"(a*(?=b)))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(possessRepeatsBeforeLookaheads(QString::fromUtf8(c.pattern)), QString::fromUtf8(c.expected));
  }
}

TEST(PossessiveRepeats, DeepNestingIsLeftAlone) {
  // The inner "a*(?=b)" would be rewritten on its own; under 100000 open groups the text has to
  // come back unchanged, without exhausting the stack.
  const QString deep = QString(100000, u'(') + QStringLiteral("a*(?=b)") + QString(100000, u')');
  EXPECT_EQ(possessRepeatsBeforeLookaheads(deep), deep);
}

// Compiled as the grammar engine compiles its patterns.
struct Code {
  // Stays null when the pattern does not compile, which is how the tests detect it; the error
  // number and offset are not kept.
  pcre2_code* code = nullptr;
  explicit Code(const QString& text) {
    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(context, PCRE2_NEWLINE_ANYCRLF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.utf16()), PCRE2_SIZE(text.size()),
                         PCRE2_ALLOW_EMPTY_CLASS | PCRE2_MATCH_UNSET_BACKREF | PCRE2_DUPNAMES, &error, &offset,
                         context);
    // The context only serves the compile call, so it can go before the code does.
    pcre2_compile_context_free(context);
  }
  ~Code() { pcre2_code_free(code); }
};

// The first match from `from` with every group, or the error; empty when the search ran out
// of budget.
std::vector<qsizetype> search(const Code& code, pcre2_match_context* context, const QString& line,
                              qsizetype from) {
  // Sized from the pattern, so there is room for the offsets of every group.
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code.code, nullptr);
  const int rc = pcre2_match(code.code, reinterpret_cast<PCRE2_SPTR>(line.utf16()), PCRE2_SIZE(line.size()),
                             PCRE2_SIZE(from), 0, data, context);
  // Three outcomes stay distinct: start and end offsets for each group, a lone -2 for no match,
  // and nothing at all for any other error.
  std::vector<qsizetype> out;
  if (rc >= 0) {
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    // Offsets come in pairs, the whole match first. "(a)?x" on "x" gives 0, 1, -1, -1, where -1
    // marks a group that took no part.
    for (uint32_t g = 0; g < 2 * pcre2_get_ovector_count(data); ++g)
      out.push_back(ovector[g] == PCRE2_UNSET ? -1 : qsizetype(ovector[g]));
  } else if (rc == PCRE2_ERROR_NOMATCH) {
    out.push_back(-2);
  }
  pcre2_match_data_free(data);
  return out;
}

// Walks the whole JSON tree, since rules nest inside other rules at any depth. A string under
// another key reaches the recursive call and ends there, being neither array nor object.
void collectPatterns(const QJsonValue& value, QStringList& out) {
  if (value.isArray()) {
    for (const QJsonValue& item : value.toArray()) collectPatterns(item, out);
    return;
  }
  if (!value.isObject()) return;
  const QJsonObject object = value.toObject();
  for (auto it = object.begin(); it != object.end(); ++it) {
    // The string check comes first so that an object stored under one of these names is still
    // walked for its own rules.
    if (it.value().isString() &&
        (it.key() == u"match" || it.key() == u"begin" || it.key() == u"end" || it.key() == u"while"))
      out << it.value().toString();
    else
      collectPatterns(it.value(), out);
  }
}

// Without the possessive marks the grammars wrote themselves, so that the rewrite has more to do.
QString withoutPossessives(const QString& text) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // Drops the plus of "a*+" to leave "a*". The plus in "(?+1)" stays, because the question mark
    // after a parenthesis opens a group construct and repeats nothing. The test looks at the
    // source text, not at the output, so earlier removals do not shift it.
    if (text[i] == u'+' && endsQuantifier(text, i - 1) && !(i >= 2 && text[i - 2] == u'(')) continue;
    out += text[i];
  }
  return out;
}

// Every pattern of the real grammars that the rewrite changes finds the same matches, with the
// same groups, from every position of real and made-up lines.
TEST(PossessiveRepeats, RealGrammarPatternsFindTheSameMatches) {
  const QDir dir(QStringLiteral(VELMORA_FIXTURES "/grammars"));
  QStringList lines;
  const QDir samples(dir.filePath(QStringLiteral("samples")));
  for (const QString& name : samples.entryList(QDir::Files)) {
    QFile file(samples.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList all = QString::fromUtf8(file.readAll()).split(u'\n');
    // Every 25th line: some of each kind of text, in a run that stays short.
    for (qsizetype i = 0; i < all.size(); i += 25) lines << all[i].left(120);
  }
  // Long runs of blanks and names make the repeats take many units and then fail or succeed at the
  // lookahead.
  lines << QStringLiteral("export async function load(path: string, retries = 3): Promise<Item[]> {    ")
        << QStringLiteral("        ") << QStringLiteral("  const f = async (a, { b }) => a;  ")
        << QStringLiteral("x     =     (  y  )   =>   <T,>(z: T) => z   ") << QStringLiteral("\t\t  \t")
        << QStringLiteral("abcdefghij(klmnop) qrstuv  = wxyz  (  ");

  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  // Bounds the backtracking of one match call; passing the limit is an error, which search reports
  // as an empty vector.
  pcre2_set_match_limit(context, 200000);
  int rewritten = 0;
  for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files)) {
    QFile file(dir.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList sources;
    collectPatterns(QJsonDocument::fromJson(file.readAll()).object(), sources);
    sources.removeDuplicates();
    for (const QString& source : sources) {
      const PatternPtr compiled = compileOniguruma(source);
      if (!compiled) continue;
      const QString plain = withoutPossessives(compiled->translated());
      const QString possessive = possessRepeatsBeforeLookaheads(plain);
      // An unchanged pattern would only be compared with itself.
      if (possessive == plain) continue;
      const Code before(plain);
      const Code after(possessive);
      // Removing the marks may leave a pattern PCRE2 refuses, which has nothing to compare; if the
      // plain form compiles, the rewritten one must too.
      if (!before.code) continue;
      ASSERT_TRUE(after.code) << possessive.toStdString();
      ++rewritten;
      for (const QString& line : lines) {
        // Includes the offset just past the last unit, where empty matches can still occur.
        for (qsizetype from = 0; from <= line.size(); ++from) {
          const std::vector<qsizetype> expected = search(before, context, line, from);
          // A plain search that hit the limit gives no answer to hold the other against.
          if (expected.empty()) continue;
          ASSERT_EQ(search(after, context, line, from), expected)
              << name.toStdString() << ": " << plain.toStdString() << "\n"
              << possessive.toStdString() << "\n"
              << line.toStdString() << " from " << from;
        }
      }
    }
  }
  pcre2_match_context_free(context);
  // The grammars' lookaheads after blanks and names are what this is for.
  EXPECT_GT(rewritten, 100);
}

// Made-up repeats and lookaheads over a small alphabet, where a wrong set or a lookahead wrongly
// taken to need a unit would show as another match.
TEST(PossessiveRepeats, MadeUpPatternsFindTheSameMatches) {
  const char* repeated[] = {R"(\s)", R"(\w)", R"([a-z])", R"([^)])", R"(\d)", "x", R"([[:alpha:]])",
                            R"(\S)", R"([\t ])", R"(\h)", R"([^\s(])", R"(\x{61})", "."};
  const char* quantifiers[] = {"*", "+", "?", "{1,3}", "{0,}"};
  // Text put before and after the repeat, so that the rewrite also has to look out past the end of
  // a group or an alternative.
  const char* around[][2] = {{"", ""}, {"(", ")"}, {"(?:", ")"}, {"(?:y|", ")"}, {"(?<n>", ")"}};
  // Entries such as "$", "(?:)" and "=|" can succeed without taking a unit, while "\1?=" refers to
  // the optional group that starts each pattern.
  const char* lookaheads[] = {R"(\()",       R"(\s*=)",    "x?y",       R"(\w)",   "[0-9]",  R"((?:a|\s))",
                              "$",            R"(\b=)",     R"(\s)",    "a",        "(?:)",   R"([^a-z])",
                              R"(\(|\s*\))", R"((?=a)\w)", R"(\t)",    R"(\1?=)", "=|",     R"(\x{100}|=)",
                              R"(\x{100})"};
  // What follows the lookahead, which may need what the repeat gave back.
  const char* tails[] = {"", R"(\s)", "="};
  const QStringList lines = {QStringLiteral("ax0( =\t)b  ==(1)"), QStringLiteral("   (  a = x9y\t\t=  "),
                             QStringLiteral("abc9(x)=yy \t a=(") + QChar(0x100) + QStringLiteral(" a"),
                             QStringLiteral("xxxxy  ( ) )x=")};
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  int rewritten = 0;
  // The lists combine to 13 * 5 * 5 * 19 * 3 = 18525 patterns; only those the rewrite changes are
  // compiled and searched.
  for (const char* item : repeated) {
    for (const char* quantifier : quantifiers) {
      for (const auto& group : around) {
        for (const char* lookahead : lookaheads) {
          for (const char* tail : tails) {
            // The item "\s" with "*", the group "(" and ")", the lookahead "\(" and no tail give
            // "(a)?(\s*)(?=\()".
            const QString plain = QStringLiteral("(a)?") + QString::fromUtf8(group[0]) + QString::fromUtf8(item) +
                                  QString::fromUtf8(quantifier) + QString::fromUtf8(group[1]) + QStringLiteral("(?=") +
                                  QString::fromUtf8(lookahead) + u')' + QString::fromUtf8(tail);
            const QString possessive = possessRepeatsBeforeLookaheads(plain);
            if (possessive == plain) continue;
            ++rewritten;
            const Code before(plain);
            const Code after(possessive);
            ASSERT_TRUE(before.code && after.code) << plain.toStdString();
            for (const QString& line : lines) {
              for (qsizetype from = 0; from <= line.size(); ++from) {
                ASSERT_EQ(search(after, context, line, from), search(before, context, line, from))
                    << plain.toStdString() << " from " << from << " of " << line.toStdString();
              }
            }
          }
        }
      }
    }
  }
  pcre2_match_context_free(context);
  // Guards against a rewrite that changes nothing, with which the loops would pass without
  // comparing anything.
  EXPECT_GT(rewritten, 0);
}

}  // namespace
