#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <iostream>
#include <map>
#include <thread>
#include <vector>

#include "grammar/textmate.h"
#include "support/print.h"

namespace {

const QString kDir = QStringLiteral(VELMORA_FIXTURES "/grammars/");

QByteArray readFixture(const QString& name) {
  QFile file(kDir + name);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
  return file.readAll();
}

// The grammars of the fixture folder by scope, built on first use, including one another.
class GrammarSet {
 public:
  // The registry owns the grammars: HTML, CSS and the others include one another.
  GrammarSet() : registry_(GrammarRegistry::create([this](const QString& s) { return byScope(s); })) {
    indexFiles();
  }

  std::shared_ptr<Grammar> byFile(const QString& file) {
    for (const auto& [scope, name] : files_) {
      if (name == file) return byScope(scope);
    }
    return nullptr;
  }

  std::shared_ptr<Grammar> byScope(const QString& scope) {
    if (auto grammar = registry_->find(scope)) return grammar;
    const auto file = files_.find(scope);
    if (file == files_.end()) return nullptr;
    return registry_->add(scope, QJsonDocument::fromJson(readFixture(file->second)).object());
  }

 private:
  void indexFiles() {
    for (const char* name : {"javascript", "typescript", "python", "json", "yaml", "markdown", "c", "rust",
                             "shellscript", "cpp", "cpp-macro", "php", "html", "css", "scss", "go"}) {
      const QString file = QString::fromLatin1(name) + QStringLiteral(".json");
      const QJsonObject definition = QJsonDocument::fromJson(readFixture(file)).object();
      files_[definition.value(QStringLiteral("scopeName")).toString()] = file;
    }
  }

  std::shared_ptr<GrammarRegistry> registry_;
  std::map<QString, QString> files_;
};

struct Check {
  // A text in the sample and a scope that its first character must carry on some line.
  const char* text;
  const char* scope;
};

struct Sample {
  const char* grammar;
  const char* sample;
  std::vector<Check> checks;
  // Rules open at the end of the file: only a construct that the file leaves open.
  int openAtEnd = 0;
};

const Sample kSamples[] = {
    {"javascript.json", "textwrap.js", {{"function", "storage.type.function.js"}}},
    {"typescript.json", "argparse.d.ts", {{"interface", "storage.type.interface.ts"}}},
    {"python.json", "utilities.py", {{"def ", "storage.type.function.python"}}},
    {"json.json", "package.json", {{"\"name\"", "support.type.property-name.json"}}},
    {"yaml.json", "workflow.yml", {{"jobs", "entity.name.tag.yaml"}}, 2},  // ends in a "run: |" block
    {"markdown.json",
     "README.md",
     {{"argparse", "meta.paragraph.markdown"}, {"-------", "markup.heading.setext.2.markdown"}},
     1},  // ends in a list
    {"c.json", "fitblk.c", {{"#define", "meta.preprocessor.macro.c"}}},
    {"rust.json", "main.rs", {{"fn ", "keyword.other.fn.rust"}}},
    {"shellscript.json", "versions.sh", {{"if ", "keyword.control.if.shell"}}},
    {"cpp.json",
     "move.h",
     {{"#include", "meta.preprocessor.include.cpp"},
      {"#include", "keyword.control.directive.include.cpp"},  // the name takes the matched group
      {"namespace std", "keyword.other.namespace.definition.cpp"},
      {"template<typename _Tp>", "storage.type.template.cpp"},
      {"static_cast", "keyword.operator.wordlike.cpp"},
      // Captures tokenized by their own patterns: template parameters, directive punctuation.
      {"_Tp>", "entity.name.type.template.cpp"},
      {"# define", "punctuation.definition.directive.cpp"}}},
    {"go.json",
     "client.go",
     {{"func (c *Client)", "keyword.function.go"},
      {"package main", "keyword.package.go"},
      {"// Copyright", "comment.line.double-slash.go"},
      {"Client) Run", "entity.name.type.go"}}},
    {"css.json",
     "basic.css",
     {{"div.clearer", "entity.name.tag.css"},
      {".clearer {", "entity.other.attribute-name.class.css"},
      {"clear: both", "support.type.property-name.css"}}},
    {"html.json",
     "closure-example.html",
     {{"title>", "entity.name.tag.html"},
      {".copiable-anchor", "entity.other.attribute-name.class.css"},
      {"href=", "entity.other.attribute-name.html"}}},
    {"php.json",
     "inventory.php",
     {{"$amount <=", "variable.other.php"},
      {"$café =", "variable.other.php"},
      {"function add", "storage.type.function.php"},
      {"namespace", "keyword.other.namespace.php"},
      {"\\Stock", "punctuation.separator.inheritance.php"}}},
    {"scss.json",
     "theme.scss",
     {{"$accent:", "variable.scss"},
      {".settings {", "entity.other.attribute-name.class.css"},
      {"@mixin", "keyword.control.at-rule.mixin.scss"}}},
};

TEST(RealGrammars, TokenizeRealFilesSoundly) {
  GrammarSet grammars;
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.sample);
    const auto grammar = grammars.byFile(QString::fromLatin1(s.grammar));
    ASSERT_TRUE(grammar);
    const QStringList lines =
        QString::fromUtf8(readFixture(QStringLiteral("samples/") + s.sample)).split(u'\n');
    DocumentTokenizer tokenizer(grammar);
    const QList<QList<Token>> tokens = tokenizer.tokenize(lines);
    ASSERT_EQ(tokens.size(), lines.size());

    std::vector<bool> found(s.checks.size(), false);
    for (qsizetype i = 0; i < lines.size(); ++i) {
      qsizetype at = 0;
      for (const Token& token : tokens[i]) {
        EXPECT_GE(token.start, at) << i;
        EXPECT_LT(token.start, token.end) << i;
        EXPECT_LE(token.end, lines[i].size()) << i;
        ASSERT_FALSE(token.scopes.isEmpty());
        EXPECT_EQ(token.scopes.first(), grammar->scopeName());
        at = token.end;
      }
      for (size_t c = 0; c < s.checks.size(); ++c) {
        const qsizetype where = lines[i].indexOf(QString::fromUtf8(s.checks[c].text));
        if (found[c] || where < 0) continue;
        for (const Token& token : tokens[i]) {
          if (token.start <= where && where < token.end &&
              token.scopes.contains(QString::fromUtf8(s.checks[c].scope)))
            found[c] = true;
        }
      }
    }
    for (size_t c = 0; c < s.checks.size(); ++c)
      EXPECT_TRUE(found[c]) << s.checks[c].text << " never carries " << s.checks[c].scope;

    // A rule that never closes would swallow the rest of the file.
    RuleStack::Ptr state = RuleStack::root();
    for (const QString& line : lines) state = grammar->tokenizeLine(line, state).stack;
    EXPECT_EQ(state->depth(), s.openAtEnd) << (state->rule() ? state->scopes().join(u' ').toStdString() : "");
  }
}

TEST(RealGrammars, MarkdownColoursFencedCodeWithTheEmbeddedGrammar) {
  GrammarSet grammars;
  const auto markdown = grammars.byFile(QStringLiteral("markdown.json"));
  DocumentTokenizer tokenizer(markdown);
  const auto tokens = tokenizer.tokenize({"# Title", "```js", "const x = 1; // note", "```", "after"});
  bool embedded = false;
  for (const Token& token : tokens[2])
    embedded = embedded || token.scopes.contains(QStringLiteral("comment.line.double-slash.js"));
  EXPECT_TRUE(embedded);
  // The fence closes: the next line is Markdown again.
  ASSERT_FALSE(tokens[4].isEmpty());
  EXPECT_EQ(tokens[4][0].scopes, (QStringList{"text.html.markdown", "meta.paragraph.markdown"}));
}

// Block quotes and lists are "while" rules: each line continues them at the same depth.
TEST(RealGrammars, MarkdownQuotesAndListsKeepTheirDepth) {
  GrammarSet grammars;
  const auto markdown = grammars.byFile(QStringLiteral("markdown.json"));
  DocumentTokenizer tokenizer(markdown);
  const QStringList lines{"# Title *em*", "> - a", "> - b", "> - c", "", "1. one", "   - two", "   - three"};
  const auto tokens = tokenizer.tokenize(lines);
  auto scopesAt = [&](qsizetype line, const char* text) {
    const qsizetype at = lines[line].indexOf(QLatin1String(text));
    for (const Token& token : tokens[line])
      if (token.start <= at && at < token.end) return token.scopes.toList();
    return QStringList();
  };
  EXPECT_TRUE(scopesAt(0, "Title").contains(QStringLiteral("entity.name.section.markdown")));
  EXPECT_TRUE(scopesAt(0, "em").contains(QStringLiteral("markup.italic.markdown")));
  for (qsizetype line = 1; line <= 3; ++line) {
    const QStringList scopes = scopesAt(line, lines[line].right(1).toLatin1().constData());
    EXPECT_EQ(scopes.count(QStringLiteral("markup.quote.markdown")), 1) << line;
    EXPECT_EQ(scopes.count(QStringLiteral("markup.list.unnumbered.markdown")), 1) << line;
  }
  EXPECT_EQ(scopesAt(7, "three").count(QStringLiteral("markup.list.unnumbered.markdown")), 1);
  RuleStack::Ptr state = RuleStack::root();
  std::vector<int> depths;
  for (const QString& line : lines.mid(1, 3))
    depths.push_back((state = markdown->tokenizeLine(line, state).stack)->depth());
  EXPECT_EQ(depths[1], depths[0]);
  EXPECT_EQ(depths[2], depths[0]);
}

// HTML injects a rule for a stray "<" into its text, but not into tags or comments.
TEST(RealGrammars, HtmlMarksAStrayAngleBracketThroughItsInjection) {
  GrammarSet grammars;
  DocumentTokenizer tokenizer(grammars.byFile(QStringLiteral("html.json")));
  const QString line = QStringLiteral("<p>a < b</p><!-- c < d -->");
  const QList<Token> tokens = tokenizer.tokenize({line}).first();
  QList<qsizetype> marked;
  for (const Token& token : tokens) {
    if (token.scopes.contains(QStringLiteral("invalid.illegal.bad-angle-bracket.html")))
      marked << token.start;
  }
  EXPECT_EQ(marked, QList<qsizetype>{5});
}

// A line of the editor's longest kind, every element in its own token to the last one.
TEST(RealGrammars, ALongJsonArrayLineIsColouredToItsEnd) {
  GrammarSet grammars;
  const auto json = grammars.byFile(QStringLiteral("json.json"));
  const QString line = QStringLiteral("[ ") + QStringLiteral("1,").repeated(1998) + QStringLiteral("1]");
  ASSERT_EQ(line.size(), DocumentTokenizer::kMaxLineLength);
  DocumentTokenizer tokenizer(json);
  const QList<Token> tokens = tokenizer.tokenize({line}).first();
  qsizetype numbers = 0;
  for (const Token& token : tokens) {
    if (token.scopes.contains(QStringLiteral("constant.numeric.json"))) ++numbers;
  }
  EXPECT_EQ(numbers, line.count(u'1'));
  ASSERT_FALSE(tokens.isEmpty());
  EXPECT_EQ(tokens.last().end, line.size());
  EXPECT_TRUE(tokens.last().scopes.contains(QStringLiteral("punctuation.definition.array.end.json")));
}

// The end of a "using" declaration looks behind over "await\s+using"; bounded, it compiles, so
// the declaration closes at the end of its line instead of swallowing the file.
TEST(RealGrammars, AwaitUsingDeclarationCloses) {
  GrammarSet grammars;
  for (const char* file : {"javascript.json", "typescript.json"}) {
    SCOPED_TRACE(file);
    const auto grammar = grammars.byFile(QString::fromLatin1(file));
    ASSERT_TRUE(grammar);
    const QString declaration = QStringLiteral("meta.var.expr") + grammar->scopeName().mid(6);
    RuleStack::Ptr state = RuleStack::root();
    LineResult first = grammar->tokenizeLine(QStringLiteral("await using res = getResource()"), state);
    ASSERT_FALSE(first.tokens.isEmpty());
    EXPECT_TRUE(first.tokens[0].scopes.contains(declaration));
    const LineResult second = grammar->tokenizeLine(QStringLiteral("f(res)"), first.stack);
    EXPECT_EQ(second.stack->depth(), 0);
    for (const Token& token : second.tokens)
      EXPECT_FALSE(token.scopes.contains(declaration)) << token.toString().toStdString();
  }
}

// Every pattern of these grammars compiles except the ones listed here, which no translation
// for PCRE2 10.42 can express. A grammar that loses any other pattern fails.
TEST(RealGrammars, NoPatternIsLostThatTheTranslationCanExpress) {
  const std::map<QString, QStringList> inexpressible = {
      // Strikethrough: "(?<=_\1)" looks behind over a back-reference, which has no fixed length.
      {"markdown.json",
       {QStringLiteral(
           "(?<!\\\\)(~{2,})(?!(?<=\\w~~)_)((?:[^~]|(?!(?<![\\\\~])\\1(?!~))~)*+)(\\1)(?!(?<=_\\1)\\w)")}},
  };
  GrammarSet grammars;
  for (const char* file : {"javascript.json", "typescript.json", "python.json", "json.json", "yaml.json",
                           "markdown.json", "c.json", "rust.json", "shellscript.json", "cpp.json",
                           "cpp-macro.json", "php.json", "html.json", "css.json", "scss.json", "go.json"}) {
    const auto grammar = grammars.byFile(QString::fromLatin1(file));
    ASSERT_TRUE(grammar) << file;
    const auto it = inexpressible.find(QString::fromLatin1(file));
    const QStringList expected = it == inexpressible.end() ? QStringList() : it->second;
    EXPECT_EQ(grammar->patternsYieldingNone(), expected) << file;
  }
}

}  // namespace

namespace {

// Two documents tokenized at once on two threads, by grammars compiled as they go, come out as
// each does alone.
TEST(RealGrammars, TokenizingOnTwoThreadsAtOnceMatchesOneAtATime) {
  struct Input {
    const char* grammar;
    const char* sample;
  };
  const Input samples[] = {{"typescript.json", "argparse.d.ts"}, {"javascript.json", "textwrap.js"}};
  std::vector<QStringList> texts;
  std::vector<QList<QList<Token>>> alone;
  {
    GrammarSet grammars;
    for (const Input& s : samples) {
      texts.push_back(QString::fromUtf8(readFixture(QStringLiteral("samples/") + s.sample)).split(u'\n'));
      DocumentTokenizer tokenizer(grammars.byFile(QString::fromLatin1(s.grammar)));
      alone.push_back(tokenizer.tokenize(texts.back()));
    }
  }
  GrammarSet grammars;
  std::vector<std::shared_ptr<Grammar>> fresh;
  for (const Input& s : samples) fresh.push_back(grammars.byFile(QString::fromLatin1(s.grammar)));
  std::vector<QList<QList<Token>>> together(2);
  std::vector<std::thread> threads;
  for (size_t k = 0; k < 2; ++k) {
    threads.emplace_back([&, k] {
      // Both threads start on the same grammar too, so that they compile its rules at once.
      DocumentTokenizer shared(fresh[0]);
      (void)shared.tokenize(texts[0]);
      DocumentTokenizer tokenizer(fresh[k]);
      together[k] = tokenizer.tokenize(texts[k]);
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t k = 0; k < 2; ++k) EXPECT_EQ(together[k], alone[k]) << samples[k].sample;
}

// Edits that change what the lines after them are inside of: comments, strings, blocks and
// line breaks opened and closed.
const char* const kEditPieces[] = {"/*", "*/", "\"", "'", "`",    "{",   "}",
                                   "#",  "//", "\n", "x", "<!--", "```", ""};

TEST(RealGrammars, IncrementalTokenizingMatchesAFullPass) {
  GrammarSet grammars;
  // With `ahead`, the lines below each window are also handed to the tokenizer's own thread,
  // whose work the next edit overtakes now and then.
  for (const bool ahead : {false, true})
    for (const Sample& s : kSamples) {
      SCOPED_TRACE(s.sample);
      SCOPED_TRACE(ahead ? "tokenizing ahead" : "");
      const auto grammar = grammars.byFile(QString::fromLatin1(s.grammar));
      ASSERT_TRUE(grammar);
      QString text = QString::fromUtf8(readFixture(QStringLiteral("samples/") + s.sample));
      QStringList lines = text.split(u'\n');
      DocumentTokenizer incremental(grammar);
      incremental.resetLines(lines.size());
      QRandomGenerator random(8);
      for (int round = 0; round < 40; ++round) {
        // One edit inside or across lines, reported as the lines it replaced.
        const qsizetype first = random.bounded(int(lines.size()));
        const qsizetype last = std::min(lines.size() - 1, first + qsizetype(random.bounded(3)));
        const QString joined = QStringList(lines.mid(first, last - first + 1)).join(u'\n');
        const qsizetype at = random.bounded(int(joined.size() + 1));
        const qsizetype cut = std::min(joined.size() - at, qsizetype(random.bounded(4)));
        const QString changed = QString(joined).replace(
            at, cut, QString::fromUtf8(kEditPieces[random.bounded(int(std::size(kEditPieces)))]));
        const QStringList replacement = changed.split(u'\n');
        lines.remove(first, last - first + 1);
        for (qsizetype i = 0; i < replacement.size(); ++i) lines.insert(first + i, replacement[i]);
        incremental.replaceLines(first, last - first + 1, replacement.size());

        // Ask for a window of lines, as a view does, then now and then for every line.
        const bool all = round % 10 == 9;
        const qsizetype from = all ? 0 : random.bounded(int(lines.size()));
        const qsizetype to = all ? lines.size() : std::min(lines.size(), from + 40);
        DocumentTokenizer full(grammar);
        const QList<QList<Token>> expected = full.tokenize(lines);
        for (qsizetype i = from; i < to; ++i) {
          ASSERT_EQ(incremental.tokensAt(lines, i), expected[i]) << "round " << round << " line " << i;
        }
        if (ahead) incremental.tokenizeAhead(lines, to + 200);
      }
      // Walking stops where the states agree again: far fewer lines than a pass per edit.
      EXPECT_LT(incremental.linesTokenizedIncrementally(), 8 * lines.size());
    }
}

}  // namespace
