#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>

#include "editor/code_controller.h"
#include "editor/code_input_formatter.h"
#include "editor/edit_commands.h"
#include "marked_value.h"

namespace {

enum class Lang { Plain, Indenting, LongCloser };

LanguageConfiguration configFor(Lang lang) {
  switch (lang) {
    case Lang::Indenting:
      // The pattern accepts a line that starts with if, for or def after optional whitespace and
      // ends in a colon, with optional whitespace after it. "if x:" matches, so Enter adds a unit
      // there, although the line ends in no bracket.
      return LanguageConfiguration(std::nullopt, std::nullopt,
                                   LanguageConfiguration::fallback().autoClosingPairs(),
                                   BoundedPattern::compile(QStringLiteral("^\\s*(if|for|def)\\b.*:\\s*$")));
    // A two-character closer shows that paired deletion removes the whole closer and not just one
    // character.
    case Lang::LongCloser:
      return LanguageConfiguration(std::nullopt, std::nullopt, {{"<", "/>"}}, std::nullopt);
    case Lang::Plain:
      break;
  }
  return LanguageConfiguration::fallback();
}

// What the text field makes of a key before the formatter sees it.
const char* const kBackspace = "\b";

// Typing "(" at "a|" gives "a(" with the caret at 2. Any selected text is already gone from the
// new value, so a formatter that wraps a selection has to take the words from the old one.
EditingValue keyed(const EditingValue& old, const QString& input) {
  const qsizetype s = old.selection.start();
  const qsizetype e = old.selection.end();
  EditingValue next;
  if (input == QLatin1String(kBackspace)) {
    // Backspace removes the character before a lone caret, or just the selection if there is one.
    // The lower bound of 0 makes it a no-op at the start of the text.
    const qsizetype from = s == e ? std::max<qsizetype>(s - 1, 0) : s;
    next.text = old.text.first(from) + old.text.sliced(e);
    next.selection = TextSelection::caret(from);
  } else {
    next.text = old.text.first(s) + input + old.text.sliced(e);
    next.selection = TextSelection::caret(s + input.size());
  }
  return next;
}

// The controller comes first because the formatter is constructed from it. It starts out empty;
// the text arrives with each call to format.
struct Editor {
  explicit Editor(Lang lang = Lang::Plain, int tabSize = 2) : controller(QString(), SyntaxTheme(), tabSize) {
    controller.setLanguageConfig(configFor(lang));
  }
  // The formatter runs over the document as it is before the key.
  EditingValue format(const EditingValue& old, const EditingValue& next) {
    controller.setValue(old);
    // The answer is only returned, not written to the controller, so checks must look at this
    // value.
    return formatter.formatEditUpdate(old, next);
  }

  CodeController controller;
  CodeInputFormatter formatter{controller};
};

struct Case {
  const char* what;
  const char* before;
  const char* key;
  const char* after;
  Lang lang = Lang::Plain;
  int tabSize = 2;
};

// Each case runs as written and once more in a CR LF document (a first line is put in front
// so that the document has a line break to take), where Enter must insert CR LF.
void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    for (const bool windows : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (windows ? " (CR LF)" : ""));
      // The extra line shifts offsets by five characters and contains no brackets or marks, so it
      // has no part in the pairing itself. Unlike a conversion of the case alone, it makes
      // one-line cases worth a second run.
      const QString top = windows ? QStringLiteral("top\r\n") : QString();
      const QString before = top + (windows ? crlf(c.before) : QString::fromUtf8(c.before));
      const QString after = top + (windows ? crlf(c.after) : QString::fromUtf8(c.after));
      Editor editor(c.lang, c.tabSize);
      const EditingValue old = parseMarked(before);
      // The key for Enter stays a bare "\n" in both runs. In the CR LF run the formatter therefore
      // has to replace the break that was typed, not just add indentation after it.
      const EditingValue result = editor.format(old, keyed(old, QString::fromUtf8(c.key)));
      EXPECT_EQ(visible(showMarked(result)), visible(after));
      EXPECT_FALSE(result.composing.isValid());
    }
  }
}

// The character after the caret decides whether an opener gets its closer: a space, a line break
// or the end of the text allows it, while a letter, digit, underscore or dollar sign does not.
// Quotes also look at the character before the caret, so an apostrophe typed after a word stays
// single, whereas "{" after a letter still closes.
TEST(CodeInputFormatter, ClosesPairs) {
  runCases({
      {"( at the end of a line", "a|", "(", "a(|)"},
      {"( before a space", "|  x", "(", "(|)  x"},
      {"( before a line break", "|\nx", "(", "(|)\nx"},
      {"( before a letter", "|x", "(", "(|x"},
      {"( before a digit", "|1", "(", "(|1"},
      {"( before an underscore", "|_", "(", "(|_"},
      {"( before a dollar sign", "|$", "(", "(|$"},
      {"{ after a letter still closes", "a|", "{", "a{|}"},
      {"a quote after a letter", "a|", "\"", "a\"|"},
      {"a quote after a dollar sign", "$|", "'", "$'|"},
      {"a quote between spaces", " | ", "\"", " \"|\" "},
      {"a character that opens nothing", "a|", "x", "ax|"},
  });
}

// Typing ")" at "f(|)" first yields "f())", and the formatter drops the extra one and leaves the
// caret behind the existing closer. That requires an unclosed opener earlier on the same line. For
// quotes, two before the caret already pair with each other, so a third opens a new pair and three
// quotes become five.
TEST(CodeInputFormatter, StepsOverClosers) {
  runCases({
      {") over a ) that closes a ( on the line", "f(|)", ")", "f()|"},
      {") when the line before the caret has no (", "(\n|)", ")", "(\n)|)"},
      {"a quote over the quote that closes one", "\"|\"", "\"", "\"\"|"},
      {"a quote after two quotes opens a pair", "\"\"|\"", "\"", "\"\"\"|\"\""},
      {"] over a )", "[(|)", "]", "[(]|)"},
  });
}

// In "a word b" the word spans offsets 2 to 6; after wrapping it spans 3 to 7 and is still
// selected, so another opener could wrap it again. A backward selection comes back forward.
TEST(CodeInputFormatter, WrapsASelection) {
  runCases({
      {"[ over a word keeps it selected", "a ^word| b", "[", "a [^word|] b"},
      {"a quote over a word", "^word|", "\"", "\"^word|\""},
      {"a backward selection", "|word^", "(", "(^word|)"},
      {"a selection over lines", "^a\nb|", "{", "{^a\nb|}"},
      {"another character replaces the selection", "^word|", "x", "x|"},
  });
}

// Applies only if nothing but indentation precedes the bracket. With a unit of 2, four spaces
// become two. Fewer spaces than a unit are left alone, unlike in the outdent command, which
// removes them.
TEST(CodeInputFormatter, OutdentsAClosingBracket) {
  runCases({
      {"} on four spaces with a unit of two", "  x\n    |", "}", "  x\n  }|"},
      {"] likewise", "    |", "]", "  ]|"},
      {"} after code stays", "  x|", "}", "  x}|"},
      {"} on one tab", "\t|", "}", "}|"},
      {"} on fewer spaces than a unit", "  |", "}", "  }|", Lang::Plain, 4},
      {"} at a line start", "x\n|", "}", "x\n}|"},
  });
}

// The key itself has already removed the opener, so "a(|)b" arrives as "a|)b" and the formatter
// takes the closer as well. When a selection is deleted the surrounding pair has to stay, even
// though it ends up empty.
TEST(CodeInputFormatter, BackspaceInAnEmptyPair) {
  runCases({
      {"between ( and )", "a(|)b", kBackspace, "a|b"},
      {"between two quotes", "\"|\"", kBackspace, "|"},
      {"a closer longer than one character", "<|/>", kBackspace, "|/>", Lang::LongCloser},
      {"after an opener that is not followed by its closer", "(|x", kBackspace, "|x"},
      {"at the end of the text", "(|", kBackspace, "|"},
      {"over a selection", "(^x|)", kBackspace, "(|)"},
  });
}

// The new line copies the indentation of the current one and adds a unit after an opener: "  {|}"
// puts the caret at 2 + 2 = 4 spaces and the closer on its own line at 2. Spaces after the opener
// do not hide it. An opening tag acts like a bracket, but a self-closing one does not, since
// nothing can go inside it.
TEST(CodeInputFormatter, IndentsAfterEnter) {
  runCases({
      {"between { and }", "  {|}", "\n", "  {\n    |\n  }"},
      {"between ( and )", "f(|)", "\n", "f(\n  |\n)"},
      {"after {", "  if (a) {|", "\n", "  if (a) {\n    |"},
      {"after { and spaces", "{  |", "\n", "{  \n  |"},
      {"inside an indented line", "  ab|cd", "\n", "  ab\n  |cd"},
      {"tabs are kept", "\tx|", "\n", "\tx\n\t|"},
      {"over a selection", "  a^bc|d", "\n", "  a\n  |d"},
      {"between an opening and a closing tag", "<div>|</div>", "\n", "<div>\n  |\n</div>"},
      {"after an opening tag", "  <p class=\"x\">|", "\n", "  <p class=\"x\">\n    |"},
      {"after a self-closing tag", "<br/>|", "\n", "<br/>\n|"},
      {"by the language's indent pattern", "if x:|", "\n", "if x:\n  |", Lang::Indenting},
      {"without an indent pattern", "if x:|", "\n", "if x:\n|"},
  });
}

// Each value differs from a single typed character in one respect, and the formatter must hand it
// back exactly as it came.
TEST(CodeInputFormatter, LeavesOtherEditsAlone) {
  Editor editor;
  const EditingValue old = parseMarked(QStringLiteral("a|"));

  EditingValue composing = keyed(old, QStringLiteral("("));
  composing.composing = {1, 2};
  EXPECT_EQ(editor.format(old, composing), composing) << "while an input method composes";

  EditingValue selecting = keyed(old, QStringLiteral("("));
  selecting.selection = {1, 2};
  EXPECT_EQ(editor.format(old, selecting), selecting) << "a selection after the edit";

  const EditingValue paste = keyed(old, QStringLiteral("(("));
  EXPECT_EQ(editor.format(old, paste), paste) << "a paste of several characters";

  // The typed value is written out here because keyed reads the old selection, which this case
  // lacks.
  EditingValue unselected = old;
  unselected.selection = {};
  const EditingValue typed = parseMarked(QStringLiteral("a(|"));
  EXPECT_EQ(editor.format(unselected, typed), typed) << "no selection before the edit";

  // One character more at s + 1, but not at s: the edit changed something else too.
  const EditingValue elsewhere = parseMarked(QStringLiteral("b(|"));
  EXPECT_EQ(editor.format(old, elsewhere), elsewhere) << "a change besides the typed character";
}

// VS Code's own TypeScript configuration drives comments, pairs and indentation.
TEST(CodeInputFormatter, FollowsARealLanguageConfiguration) {
  // The path is joined by literal concatenation, so the macro has to expand to a string literal.
  QFile file(QStringLiteral(VELMORA_FIXTURES "/language-configurations/typescript.json"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // Configuration files of this kind may contain comments, which QJsonDocument does not accept, so
  // they are stripped before parsing.
  const QJsonDocument json =
      QJsonDocument::fromJson(host_json::stripJsonComments(QString::fromUtf8(file.readAll())).toUtf8());
  const std::optional<LanguageConfiguration> config = LanguageConfiguration::fromJson(json.object());
  // Fatal on failure, because every step below dereferences the result.
  ASSERT_TRUE(config);

  struct Step {
    const char* what;
    const char* before;
    const char* key;  // null: toggle the comment
    const char* after;
  } steps[] = {
      {"the line comment is used before the block comment", "^const a = 1;\n  f(a);|", nullptr,
       "^// const a = 1;\n//   f(a);|"},
      {"a backtick closes", "x = |;", "`", "x = `|`;"},
      {"Backspace takes an empty backtick pair", "`|`", kBackspace, "|"},
      {"{ closes", "if (a) |", "{", "if (a) {|}"},
      // "}" closes "${" too, and that pair comes first in the file.
      {"} steps over the brace { put there", "function f() {|}", "}", "function f() {}|"},
      {"} steps over the brace ${ put there", "`${|}`", "}", "`${}|`"},
      {"the indent pattern indents after an open parenthesis", "foo(a,|", "\n", "foo(a,\n  |"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    Editor editor;
    editor.controller.setLanguageConfig(*config);
    const EditingValue old = parseMarked(QString::fromUtf8(step.before));
    if (!step.key) {
      // The comment toggle edits the controller directly, so this branch loads the text itself and
      // reads the outcome from the controller. The other steps compare the value returned by
      // format.
      editor.controller.setValue(old);
      EditCommands(editor.controller).toggleComment();
      EXPECT_EQ(visible(showMarked(editor.controller.text(), editor.controller.selection())),
                visible(QString::fromUtf8(step.after)));
      continue;
    }
    const EditingValue result = editor.format(old, keyed(old, QString::fromUtf8(step.key)));
    EXPECT_EQ(visible(showMarked(result)), visible(QString::fromUtf8(step.after)));
  }
}

}  // namespace
