// Random texts through the TextMate tokenizer. An input that starts with "{" holds its own
// grammar up to the first blank line; any other is tokenized by one of the real grammars of the
// fixture folder (chosen by its first byte), with an injection grammar added. Checked for each:
// tokens in order inside their line with the grammar's scope first, and a document tokenized
// line by line as an editor asks equal to a full pass.
#include <QFile>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "grammar/scope_selector.h"
#include "grammar/textmate.h"

namespace {

[[noreturn]] void fail(const char* what, const QStringList& lines) {
  std::fprintf(stderr, "grammar invariant broken: %s\n%s\n", what, qPrintable(lines.join(u'\n')));
  std::abort();
}

// A file that cannot be opened aborts the run, since nothing can be tokenized without its grammar;
// text that is not a JSON object comes back as an empty object.
QJsonObject fixture(const QString& file) {
  QFile f(QStringLiteral(VELMORA_FIXTURES "/grammars/") + file);
  if (!f.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "cannot read %s\n", qPrintable(file));
    std::abort();
  }
  return QJsonDocument::fromJson(f.readAll()).object();
}

// Built on the first call and kept for the rest of the process, so grammars added for one input
// are found again by later ones.
std::shared_ptr<GrammarRegistry>& registry() {
  static std::shared_ptr<GrammarRegistry> kept = [] {
    // Static because the loader lambda below reads it long after this initializer has returned.
    static std::map<QString, QString> files;
    for (const char* name : {"markdown", "html", "css", "javascript", "json", "cpp", "cpp-macro", "c", "yaml",
                             "shellscript", "php", "go", "python", "rust", "typescript", "scss"}) {
      const QString file = QString::fromLatin1(name) + QStringLiteral(".json");
      // The key is the scope name read from the grammar itself, the name that the loader is asked
      // for, not the file name.
      files[fixture(file).value(QStringLiteral("scopeName")).toString()] = file;
    }
    // Includes of other fixture grammars are built into the same registry.
    static std::weak_ptr<GrammarRegistry> weak;
    // The registry keeps this loader, so the loader reaches the registry through a weak pointer; a
    // shared one would form a cycle. An unknown scope gives null.
    auto r = GrammarRegistry::create([](const QString& scope) -> std::shared_ptr<Grammar> {
      const auto file = files.find(scope);
      auto self = weak.lock();
      if (file == files.end() || !self) return nullptr;
      return self->add(scope, fixture(file->second));
    });
    weak = r;
    r->add(QStringLiteral("fuzz.todo"),
           QJsonDocument::fromJson(
               R"j({"scopeName":"fuzz.todo","injectionSelector":"L:comment, string - (string.regexp, meta.*)",
               "patterns":[{"match":"TODO|(FIX)(ME)","name":"todo","captures":{"1":{"name":"fix"}}}]})j")
               .object(),
           {"text.html.markdown", "text.html.basic", "source.json", "source.cpp"});
    return r;
  }();
  return kept;
}

// The byte is taken modulo 4: 'a' is 97, and 97 % 4 = 1 picks the HTML grammar.
std::shared_ptr<Grammar> fixtureGrammar(unsigned char pick) {
  static const char* const scopes[] = {"text.html.markdown", "text.html.basic", "source.json", "source.cpp"};
  const QString scope = QString::fromLatin1(scopes[pick % 4]);
  // A grammar may be here already, from an earlier input or as an include of another one.
  if (auto kept = registry()->find(scope)) return kept;
  std::map<QString, QString> files{{"text.html.markdown", "markdown.json"},
                                   {"text.html.basic", "html.json"},
                                   {"source.json", "json.json"},
                                   {"source.cpp", "cpp.json"}};
  return registry()->add(scope, fixture(files[scope]));
}

void check(const std::shared_ptr<Grammar>& grammar, const QStringList& lines) {
  DocumentTokenizer full(grammar);
  const QList<QList<Token>> tokens = full.tokenize(lines);
  if (tokens.size() != lines.size()) fail("not one token list per line", lines);
  for (qsizetype i = 0; i < lines.size(); ++i) {
    qsizetype at = 0;
    for (const Token& token : tokens[i]) {
      // Gaps between tokens pass, overlaps and empty tokens do not: 0-3 then 5-8 is fine, 0-3 then
      // 2-5 fails.
      if (token.start < at || token.start >= token.end || token.end > lines[i].size())
        fail("a token out of order or outside its line", lines);
      if (token.scopes.isEmpty() || token.scopes.first() != grammar->scopeName())
        fail("a token without the grammar's scope first", lines);
      at = token.end;
    }
  }
  DocumentTokenizer incremental(grammar);
  incremental.resetLines(lines.size());
  for (qsizetype i = lines.size() - 1; i >= 0; i -= 3) {
    if (incremental.tokensAt(lines, i) != tokens[i])
      fail("a line asked for alone differs from the full pass", lines);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    QLoggingCategory::setFilterRules(QStringLiteral("velmora.grammar*=false"));
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;
  const QString input = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  std::shared_ptr<Grammar> grammar;
  QString text;
  if (input.startsWith(u'{')) {
    const qsizetype blank = input.indexOf(QStringLiteral("\n\n"));
    if (blank < 0) return 0;
    const QJsonObject definition = QJsonDocument::fromJson(input.left(blank).toUtf8()).object();
    // A refused definition is an ordinary outcome for random input; any other exception escapes
    // and counts as a crash.
    try {
      grammar = std::make_shared<Grammar>(definition);
    } catch (const GrammarError&) {
      return 0;
    }
    text = input.mid(blank + 2);
  } else {
    grammar = fixtureGrammar(data[0]);
    text = input.mid(1);
  }
  // Splitting an empty text still gives one empty line, so first() is valid. That line also serves
  // as a scope selector, matched against up to eight following lines as scopes; the result is
  // dropped, as only a crash matters there.
  const QStringList lines = text.split(u'\n');
  (void)ScopeSelector::parse(lines.first()).match(lines.mid(1, 8));
  check(grammar, lines);
  return 0;
}
