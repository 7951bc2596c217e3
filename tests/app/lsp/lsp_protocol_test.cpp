/*
 * Checks how JSON from a language server becomes the app's own values: text positions, completion
 * suggestions, signature hints, hover Markdown and highlighted spans. The inputs are JSON
 * literals, many of them malformed on purpose, and the expected result is then a fallback or
 * nothing at all. Offsets into a text count UTF-16 units, as QString does, and line and character
 * numbers start at 0.
 */
#include "lsp/lsp_protocol.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// A JSON document has an array or object at its top, so the text is wrapped in an array and taken
// out again; this lets a bare null, string or number be read. Text that does not parse gives an
// undefined value.
QJsonValue json(const char* text) {
  const QByteArray wrapped = QByteArray("[") + text + "]";
  return QJsonDocument::fromJson(wrapped).array().at(0);
}

TEST(LspPosition, ReadsAndWritesJson) {
  const LspPosition read =
      LspPosition::fromJson(QJsonDocument::fromJson(R"({"line": 3, "character": 7})").object());
  EXPECT_EQ(read, (LspPosition{3, 7}));
  // A member of the wrong type and a missing one both read as 0.
  EXPECT_EQ(LspPosition::fromJson(QJsonDocument::fromJson(R"({"line": "x"})").object()), (LspPosition{0, 0}));
  // QJsonObject keeps its keys sorted, which is why character comes before line.
  EXPECT_EQ(QJsonDocument(read.toJson()).toJson(QJsonDocument::Compact),
            QByteArray(R"({"character":7,"line":3})"));
}

TEST(LspPosition, ConvertsBetweenOffsetsAndPositions) {
  // A CR before the LF is an ordinary character of its line.
  const QString text = QStringLiteral("ab\r\ncd\n\nxyz");
  struct Case {
    const char* what;
    qsizetype offset;
    LspPosition position;
  };
  const Case cases[] = {
      {"start", 0, {0, 0}},     {"the CR", 2, {0, 2}},     {"before the LF", 3, {0, 3}},
      {"next line", 4, {1, 0}}, {"empty line", 7, {2, 0}}, {"end", 11, {3, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(positionOf(text, c.offset), c.position);
    EXPECT_EQ(offsetOf(text, c.position), c.offset);
  }
  // Offsets outside the text are clamped to its start or end.
  EXPECT_EQ(positionOf(text, -5), (LspPosition{0, 0}));
  EXPECT_EQ(positionOf(text, 99), (LspPosition{3, 3}));
  // A character past its line lands before the line's LF; a line past the end at the end.
  EXPECT_EQ(offsetOf(text, {1, 40}), 6);
  EXPECT_EQ(offsetOf(text, {2, 1}), 7);
  EXPECT_EQ(offsetOf(text, {9, 0}), text.size());
  EXPECT_EQ(offsetOf(QString(), {0, 4}), 0);
}

// The units are a at 0, the emoji at 1 and 2, b at 3, the CR at 4, the LF at 5 and the second
// emoji at 6 and 7. The literal is split before b because b is a hex digit and would be read as
// part of the \x80 escape.
TEST(LspPosition, CountsSurrogatePairsAsTwoUnits) {
  // U+1F600 takes two UTF-16 units, as the protocol's characters count them.
  const QString text = QString::fromUtf8(
      "a\xF0\x9F\x98\x80"
      "b\r\n\xF0\x9F\x98\x80");
  EXPECT_EQ(positionOf(text, 4), (LspPosition{0, 4}));
  EXPECT_EQ(offsetOf(text, {0, 3}), 3);
  EXPECT_EQ(positionOf(text, text.size()), (LspPosition{1, 2}));
  EXPECT_EQ(offsetOf(text, {1, 2}), text.size());
}

// Numbered tab stops vanish, a placeholder leaves its default text and a choice leaves its first
// option. Named variables and escaped dollars stay as they are. In the nested case the match ends
// at the brace after b, and the outer brace left over completes the "${2:b}" in the result.
TEST(Snippet, StripsPlaceholdersChoicesAndTabStops) {
  const struct {
    const char* snippet;
    const char* plain;
  } cases[] = {
      {"foo(${1:bar}, ${2|a,b|})$0", "foo(bar, a)"},
      {"log($1)", "log()"},
      {"${1}x${12}y$3", "xy"},
      {"${1:}|${2|only|}", "|only"},
      // A nested placeholder ends at its first closing brace.
      {"${1:a ${2:b}}", "a ${2:b}"},
      {"${TM_FILENAME} costs \\$", "${TM_FILENAME} costs \\$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.snippet);
    EXPECT_EQ(stripSnippet(QString::fromUtf8(c.snippet)), QString::fromUtf8(c.plain));
  }
}

TEST(Completion, ReadsAProtocolItem) {
  const QString text = QStringLiteral("zero\none\ntwo three\n");
  CompletionSuggestion plain;
  // With only a label given, the label is also the text to insert.
  plain.label = plain.insertText = QStringLiteral("name");
  EXPECT_EQ(CompletionSuggestion::fromLsp(json(R"j({"label": "name"})j").toObject(), text), plain);

  // The j delimiter is needed because the JSON contains )" inside, which would end a plain raw
  // string.
  const char* item =
      R"j({"label": "log", "insertText": "ignored", "insertTextFormat": 2, "kind": 3, "detail": "void log()",)j"
      R"j( "sortText": "0001", "filterText": "lg", "documentation": {"kind": "markdown", "value": "*Logs*"},)j"
      R"j( "textEdit": {"newText": "log($1)", "range": {"start": {"line": 2, "character": 4},)j"
      R"j( "end": {"line": 2, "character": 6}}}})j";
  CompletionSuggestion full;
  full.label = QStringLiteral("log");
  // The newText of the edit wins over insertText, and format 2 marks it as a snippet, so log($1)
  // loses its tab stop.
  full.insertText = QStringLiteral("log()");
  full.detail = QStringLiteral("void log()");
  full.kind = 3;
  full.sortText = QStringLiteral("0001");
  full.filterText = QStringLiteral("lg");
  full.replaceStart = 13;
  full.documentation = QStringLiteral("*Logs*");
  EXPECT_EQ(CompletionSuggestion::fromLsp(json(item).toObject(), text), full);
}

TEST(Completion, ReadsTheStartOfAnEdit) {
  const QString text = QStringLiteral("ab\ncdef");
  const struct {
    const char* what;
    const char* item;
    std::optional<qsizetype> replaceStart;
    const char* insertText;
  } cases[] = {
      {"insert and replace",
       R"j({"label": "x", "textEdit": {"newText": "y", "insert": {"start": {"line": 1, "character": 1}},)j"
       R"j( "replace": {"start": {"line": 0, "character": 0}}}})j",
       4, "y"},
      {"no start", R"j({"label": "x", "textEdit": {"newText": 5, "range": {}}})j", std::nullopt, "x"},
      {"past the line", R"j({"label": "x", "textEdit": {"range": {"start": {"line": 0, "character": 9}}}})j",
       2, "x"},
      {"plain text format keeps snippet syntax",
       R"j({"label": "x", "insertText": "f($1)", "insertTextFormat": 1})j", std::nullopt, "f($1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CompletionSuggestion suggestion = CompletionSuggestion::fromLsp(json(c.item).toObject(), text);
    EXPECT_EQ(suggestion.replaceStart, c.replaceStart);
    EXPECT_FALSE(suggestion.replaceEnd);
    EXPECT_EQ(suggestion.insertText, QString::fromUtf8(c.insertText));
  }
}

TEST(Signature, FindsParametersInTheLabel) {
  const char* answer = R"j({"activeSignature": 1, "activeParameter": 1, "signatures": [{"label": "g()"},)j"
                       R"j( {"label": "f(a, a, b)", "documentation": "Does f.", "parameters": [)j"
                       R"j( {"label": "a", "documentation": "first"}, {"label": "a"},)j"
                       R"j( {"label": "zz", "documentation": {"value": "missing"}}, {"label": "b"},)j"
                       R"j( {"label": [2, 99]}, {"label": [-3, 1]}, {"label": [1]}, {"label": 7}]}]})j";
  const std::optional<SignatureHint> hint = SignatureHint::fromLsp(json(answer));
  ASSERT_TRUE(hint);
  // The label is 10 units long. A parameter given as text is searched for behind the previous
  // match, so the second a is found at 5 and not again at 2. The missing zz gives an empty range
  // without spoiling the search for b. Number pairs are clamped to the label: [2, 99] becomes 2 to
  // 10 and [-3, 1] becomes 0 to 1. Malformed labels give an empty range but keep their place in
  // the list, so that indexes still fit.
  const QList<std::pair<qsizetype, qsizetype>> pairs{{2, 3},  {5, 6}, {0, 0}, {8, 9},
                                                     {2, 10}, {0, 1}, {0, 0}, {0, 0}};
  EXPECT_EQ(hint->parameters, pairs);
  EXPECT_EQ(hint->label, "f(a, a, b)");
  EXPECT_EQ(hint->activeSignature, 1);
  EXPECT_EQ(hint->signatureCount, 2);
  EXPECT_EQ(hint->activeParameter, 1);
  EXPECT_EQ(hint->documentation, "Does f.");
  // The active parameter is the second a, which has no documentation; that of the first a must not
  // be used.
  EXPECT_EQ(hint->parameterDocumentation, std::nullopt);
}

// A parameter index out of range falls back to 0, not to the last one, and to nothing if there are
// no parameters. The signature index is clamped after entries that are no objects have been
// dropped: 9 becomes 1 because the 3 between f() and g(x) does not count.
TEST(Signature, PicksTheActiveSignatureAndParameter) {
  const struct {
    const char* what;
    const char* answer;
    int activeSignature;
    std::optional<int> activeParameter;
    std::optional<QString> parameterDocumentation;
  } cases[] = {
      {"out of range with parameters",
       R"j({"activeParameter": 5, "signatures": [{"label": "f(a, b)",)j"
       R"j( "parameters": [{"label": "a", "documentation": "A"}, {"label": "b"}]}]})j",
       0, 0, "A"},
      {"out of range without parameters", R"j({"activeParameter": 5, "signatures": [{"label": "f()"}]})j", 0,
       std::nullopt, std::nullopt},
      {"the signature's own wins",
       R"j({"activeParameter": 0, "signatures": [{"label": "f(a, b)", "activeParameter": 1,)j"
       R"j( "parameters": [{"label": "a"}, {"label": "b", "documentation": "B"}]}]})j",
       0, 1, "B"},
      {"active signature clamped",
       R"j({"activeSignature": 9, "signatures": [{"label": "f()"}, 3,)j"
       R"j( {"label": "g(x)", "parameters": [{"label": "x"}]}]})j",
       1, 0, std::nullopt},
      {"negative active signature",
       R"j({"activeSignature": -2, "signatures": [{"label": "f()"}, {"label": "g()"}]})j", 0, std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<SignatureHint> hint = SignatureHint::fromLsp(json(c.answer));
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->activeSignature, c.activeSignature);
    EXPECT_EQ(hint->activeParameter, c.activeParameter);
    EXPECT_EQ(hint->parameterDocumentation, c.parameterDocumentation);
  }
  // Without a single usable signature there is no hint, whether the answer is null, of another
  // type or a list of non-objects.
  for (const char* none : {"null", "[]", R"j({"signatures": []})j", R"j({"signatures": [1, "f"]})j"}) {
    SCOPED_TRACE(none);
    EXPECT_FALSE(SignatureHint::fromLsp(json(none)));
  }
  EXPECT_EQ(SignatureHint::fromLsp(json(R"j({"signatures": [1, {"label": "g()"}]})j"))->signatureCount, 1);
}

// A value with a language becomes a fenced code block, while other values are taken as Markdown.
// In a list, blank entries and those of another type are left out and the rest are joined by an
// empty line.
TEST(Hover, TurnsContentsIntoMarkdown) {
  const struct {
    const char* contents;
    const char* markdown;
  } cases[] = {
      {"null", ""},
      {R"j("plain")j", "plain"},
      {R"j({"language": "cpp", "value": "int x;"})j", "```cpp\nint x;\n```"},
      {R"j({"kind": "markdown", "value": "**b**"})j", "**b**"},
      {R"j({"language": 3, "value": "v"})j", "v"},
      {R"j({"language": "cpp"})j", ""},
      {R"j(["  \n", "other"])j", "other"},
      {R"j(["one", {"language": "c", "value": "x"}, 4, "two"])j", "one\n\n```c\nx\n```\n\ntwo"},
      {"17", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contents);
    EXPECT_EQ(hoverText(json(c.contents)), QString::fromUtf8(c.markdown));
  }
  EXPECT_EQ(hoverText(QJsonValue(QJsonValue::Undefined)), QString());
}

// On a variable, defaultLibrary outranks readonly. Modifiers without a meaning for a type change
// nothing, as readonly on a function shows. Type names are matched with their case, so Variable
// has no scope.
TEST(SemanticTokens, ChoosesScopesFromTypesAndModifiers) {
  const struct {
    const char* type;
    QSet<QString> modifiers;
    std::optional<QString> scope;
  } cases[] = {
      {"variable", {}, "variable.other"},
      {"variable", {"readonly"}, "variable.other.constant"},
      {"variable", {"readonly", "defaultLibrary"}, "variable.language"},
      {"property", {"readonly"}, "variable.other.constant"},
      {"event", {}, "variable.other.property"},
      {"class", {}, "entity.name.type"},
      {"typeParameter", {"defaultLibrary"}, "support.type"},
      {"method", {"defaultLibrary"}, "support.function"},
      {"function", {"readonly"}, "entity.name.function"},
      {"namespace", {"defaultLibrary"}, "entity.name.namespace"},
      {"number", {}, "constant.numeric"},
      {"label", {}, "entity.name.label"},
      {"unknownThing", {}, std::nullopt},
      {"Variable", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(semanticScope(QString::fromUtf8(c.type), c.modifiers), c.scope);
  }
}

TEST(SemanticTokens, DecodesRelativeTokens) {
  // Lines start at 0, 8, 16 and 17; the first line's CR is an ordinary character.
  const QString text = QStringLiteral("int a;\r\nfoo(b);\n\nxy");
  // The index of a name in this list is its bit: readonly has bit 1, so the value 2 selects it.
  // The loop fills the places 2 to 30 to bring defaultLibrary to 31.
  QStringList modifiers{"declaration", "readonly"};
  for (int i = 2; i < 31; ++i) modifiers.append(QStringLiteral("m%1").arg(i));
  modifiers.append("defaultLibrary");  // bit 31, which is never read
  const QStringList types{"type", "variable", "function", "keyword", "comment"};
  // Five numbers make a token: line delta, start delta, length, type index and modifier bits. The
  // start delta counts from the previous token on the same line, otherwise from the line's start.
  // So 0,4,1,1,2 after a token at 0 is a readonly variable from 4 to 5. Tokens that yield no span
  // still move the position, and spans are clipped before the LF: length 50 at offset 4 ends at 7.
  const struct {
    const char* what;
    const char* data;
    // Each span holds a start offset, an end offset that is not included, and the scope.
    QList<SemanticSpan> spans;
  } cases[] = {
      {"same line and next line",
       "[0,0,3,0,0, 0,4,1,1,2, 1,0,3,2,0, 0,4,1,1,0]",
       {{0, 3, "entity.name.type"},
        {4, 5, "variable.other.constant"},
        {8, 11, "entity.name.function"},
        {12, 13, "variable.other"}}},
      {"clipped at the line's end", "[0,4,50,4,0, 1,2,50,4,0]", {{4, 7, "comment"}, {10, 15, "comment"}}},
      {"empty line", "[2,0,4,4,0, 1,1,1,3,0]", {{18, 19, "keyword.control"}}},
      {"skipped tokens still move",
       "[0,2,1,9,0, 0,2,0,0,0, 0,1,1,0,0, 9,0,1,0,0, 0,1,1,0,0]",
       {{5, 6, "entity.name.type"}}},
      {"a line past the end still moves", "[1,0,1,0,0, 5,3,1,0,0]", {{8, 9, "entity.name.type"}}},
      {"incomplete group ignored", "[0,0,3,0,0, 0,4,1]", {{0, 3, "entity.name.type"}}},
      {"bit 31 ignored", "[0,4,1,1,2147483648]", {{4, 5, "variable.other"}}},
      {"start past the line's end", "[3,2,1,0,0, 0,5,1,0,0]", {}},
      // Negative or huge numbers are read as the protocol's unsigned integers: outside the text.
      {"negative delta start", "[1,4,1,0,0, 0,-2,1,0,0]", {{12, 13, "entity.name.type"}}},
      {"negative delta line", "[1,0,1,0,0, -1,0,1,0,0, 0,0,1,0,0]", {{8, 9, "entity.name.type"}}},
      {"negative length", "[0,0,-1,0,0, 0,0,0.5,0,0, 0,0,1e300,0,0]", {{0, 7, "entity.name.type"}}},
      {"huge numbers", "[0,1e300,1,0,0, 1e300,0,1,0,0, 0,0,1,-1,0]", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decodeSemanticTokens(text, json(c.data).toArray(), types, modifiers), c.spans);
  }
}

}  // namespace
