/*
 * Table-driven tests for the line editing commands and for the conversions between text offsets
 * and line and column positions. A case writes the selection into its text: | marks the caret end
 * and ^ the other end. Document loads that text into a controller, a command edits the controller
 * through EditCommands, and the outcome is written back in the same notation to be compared with
 * the expected string. Separate tests cover a controller with no selection, undo, and the shifting
 * of diagnostics.
 */
#include "editor/edit_commands.h"

#include <gtest/gtest.h>

#include "editor/code_controller.h"
#include "editor/line_position.h"
#include "marked_value.h"

namespace {

enum class Lang { C, Markup, Plain };

// Plain leaves the switch and gets the fallback configuration, which the row without comment
// syntax relies on. Markup has a block pair but no line token, so toggling has to wrap text
// instead of prefixing lines. C has both, and its rows expect the line token.
LanguageConfiguration configFor(Lang lang) {
  switch (lang) {
    case Lang::C:
      return LanguageConfiguration(QStringLiteral("//"), LanguageConfiguration::Pair{"/*", "*/"},
                                   LanguageConfiguration::fallback().autoClosingPairs(), std::nullopt);
    case Lang::Markup:
      return LanguageConfiguration(std::nullopt, LanguageConfiguration::Pair{"<!--", "-->"}, {},
                                   std::nullopt);
    case Lang::Plain:
      break;
  }
  return LanguageConfiguration::fallback();
}

// The marked string is parsed once for the plain text and once for the selection. Callers that
// want CR LF must convert the string before passing it in, so that the selection offsets count the
// added CR characters.
struct Document {
  explicit Document(const QString& marked, Lang lang = Lang::C, int tabSize = 2)
      : controller(parseMarked(marked).text, SyntaxTheme(), tabSize) {
    controller.setSelection(parseMarked(marked).selection);
    controller.setLanguageConfig(configFor(lang));
  }
  QString shown() const { return showMarked(controller.text(), controller.selection()); }

  // Declared before commands because members are initialized in declaration order and commands is
  // constructed from this controller.
  CodeController controller;
  EditCommands commands{controller};
};

using Command = void (*)(EditCommands&);
// These wrappers give the commands one signature, so a table row or a list can hold a plain
// function pointer even where the member function takes an argument.
void toggle(EditCommands& c) { c.toggleComment(); }
void indent(EditCommands& c) { c.indent(); }
void outdent(EditCommands& c) { c.outdent(); }
void up(EditCommands& c) { c.moveLines(-1); }
void down(EditCommands& c) { c.moveLines(0); }
void duplicate(EditCommands& c) { c.duplicateLines(); }
void remove(EditCommands& c) { c.deleteLines(); }
void below(EditCommands& c) { c.insertLineBelow(); }

struct Case {
  const char* what;
  Command run;
  const char* before;
  const char* after;
  // The defaults let a row end after its expected text. The tab size is also the width of an
  // indent unit: with 4, indenting "fo|o" inserts four spaces.
  Lang lang = Lang::C;
  int tabSize = 2;
};

// Each case runs as written and, when it has more than one line, once more with CR LF
// line breaks, where the result must keep CR LF throughout.
void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const QString before = QString::fromUtf8(c.before);
    const QString after = QString::fromUtf8(c.after);
    for (const bool windows : {false, true}) {
      // Without a line break the CR LF form would equal the plain one, so a second run would test
      // nothing new.
      if (windows && !before.contains(u'\n')) continue;
      SCOPED_TRACE(std::string(c.what) + (windows ? " (CR LF)" : ""));
      // A new document for each run keeps text, selection and undo history from leaking into the
      // next one.
      Document doc(windows ? crlf(before) : before, c.lang, c.tabSize);
      c.run(doc.commands);
      EXPECT_EQ(visible(doc.shown()), visible(windows ? crlf(after) : after));
    }
  }
}

// The token goes in at the smallest indentation among the non-blank lines. For "  a" and "    b"
// that is column 2, so b's line becomes "  //   b": one space added with the token, then the two
// that were already past column 2. Uncommenting requires a token on every non-blank line; "// a"
// next to a bare "b" therefore gains a second token, which a further toggle can take away again.
TEST(EditCommands, ToggleComment) {
  runCases({
      {"a caret's line gets the token at its indentation", toggle, "  fo|o\nbar", "  // fo|o\nbar"},
      {"lines indented by 2 and 4 get it at column 2", toggle, "^  a\n    b|", "^  // a\n  //   b|"},
      {"toggling again takes token and space away", toggle, "^  // a\n  //   b|", "^  a\n    b|"},
      {"a token without a space after it goes alone", toggle, "//a|", "a|"},
      {"some commented: all get a token", toggle, "^// a\nb|", "^// // a\n// b|"},
      {"blank lines are not commented and do not count", toggle, "^  a\n \n\n  b|", "^  // a\n \n\n  // b|"},
      {"blank lines do not make a block uncommented", toggle, "^// a\n\n// b|", "^a\n\nb|"},
      {"a tab counts as one character", toggle, "^\ta\n\t\tb|", "^\t// a\n\t// \tb|"},
      {"a selection ending at a line start leaves that line", toggle, "a\n^b\nc\n|d", "a\n^// b\n// c|\nd"},
      {"a backward selection takes the same lines", toggle, "a\n|b\nc^\nd", "a\n^// b\n// c|\nd"},
      {"only a block pair: the caret's line is wrapped", toggle, "  a|b\nc", "^<!--  ab-->|\nc",
       Lang::Markup},
      {"only a block pair: a wrapped line is unwrapped", toggle, "<!--  a|b-->\nc", "^  ab|\nc",
       Lang::Markup},
      {"only a block pair: a selection is wrapped as it is", toggle, "x ^foo| y", "x ^<!--foo-->| y",
       Lang::Markup},
      {"only a block pair: lines are wrapped as one", toggle, "^a\nb|\nc", "^<!--a\nb-->|\nc", Lang::Markup},
      {"the last close on the line goes", toggle, "^<!-- a --> b -->|", "^ a --> b |", Lang::Markup},
      {"no comment syntax: nothing", toggle, "a|b\nc", "a|b\nc", Lang::Plain},
  });
}

// A lone caret gets its unit at the caret, while a selection gets it at the start of each
// non-empty line. Outdenting removes at most one unit per line: with a unit of 4, six spaces
// become two, and a line with only two loses both. A leading tab counts as a whole unit, so the
// spaces after it stay.
TEST(EditCommands, IndentAndOutdent) {
  runCases({
      {"a caret gets one unit, also inside a word", indent, "fo|o\nx", "fo  |o\nx"},
      {"the unit follows the tab size", indent, "fo|o", "fo    |o", Lang::C, 4},
      {"selected lines get a unit unless empty", indent, "^a\n\n  \nb|", "^  a\n\n    \n  b|"},
      {"a backward selection ends up forward over the block", indent, "|a\nb^", "^  a\n  b|"},
      {"a unit goes", outdent, "^      a\n  b|", "^  a\nb|", Lang::C, 4},
      {"fewer spaces than a unit all go", outdent, "   a|\nb", "a|\nb", Lang::C, 4},
      {"a tab goes before spaces", outdent, "\t  a|", "  a|", Lang::C, 4},
      {"lines without indentation stay", outdent, "^a\n  b|", "^a\nb|"},
  });
}

// The last line has no break of its own, so a swap with it must pass the break over: "b\nc"
// becomes "c\nb", not "cb\n". A selection that ends at the start of a line does not include that
// line, though its end still moves along with the block.
TEST(EditCommands, MoveLines) {
  runCases({
      {"up on the first line does nothing", up, "a|b\nc", "a|b\nc"},
      {"down on the last line does nothing", down, "a\nb|c", "a\nb|c"},
      {"up keeps the caret's column", up, "ab\ncd|e", "cd|e\nab"},
      {"down keeps the caret's column", down, "a|b\ncd", "cd\na|b"},
      {"down into the last line", down, "a|\nb", "b\na|"},
      {"a block moves down and stays selected", down, "^a\nb|\nc", "c\n^a\nb|"},
      {"a block ending at a line start moves without it", up, "a\n^b\n|c", "^b\n|a\nc"},
      {"the last line moves up with its break", up, "a\nb\nc|", "a\nc|\nb"},
  });
}

// The end of the text needs care here too. Duplicating the last line has to add a break between
// the original and the copy, and deleting it takes the break before it, so "a\nb" leaves "a" with
// no empty line behind.
TEST(EditCommands, DuplicateDeleteAndInsertBelow) {
  runCases({
      {"duplicate: caret on the copy at its column", duplicate, "a|b\nc", "ab\na|b\nc"},
      {"duplicate: a block and its selection", duplicate, "^a\nb|\nc", "a\nb\n^a\nb|\nc"},
      {"duplicate: the last line gets a break", duplicate, "x\nab|", "x\nab\nab|"},
      {"delete: a line with the break after it", remove, "a\nb|b\nc", "a\n|c"},
      {"delete: the last line with the break before it", remove, "a\nb|", "a|"},
      {"delete: the only line empties the text", remove, "a|b", "|"},
      {"delete: a block", remove, "^a\nb|\nc", "|c"},
      {"insert below: the line's indentation", below, "  a|b\nc", "  ab\n  |\nc"},
      {"insert below: spaces and tabs", below, "\t x|\ny", "\t x\n\t |\ny"},
      {"insert below: the last selected line's indentation", below, "^a\n    b|", "a\n    b\n    |"},
  });
}

// Document is not used here because its constructor sets a selection. Besides the unchanged text,
// the test checks that no undo step was recorded for a command that did nothing.
TEST(EditCommands, WithoutASelectionNothingHappens) {
  for (const Command run : {toggle, indent, outdent, up, down, duplicate, remove, below}) {
    CodeController controller(QStringLiteral("  a\n  b"), SyntaxTheme(), 2);
    controller.setLanguageConfig(configFor(Lang::C));
    ASSERT_FALSE(controller.selection().isValid());
    EditCommands commands(controller);
    run(commands);
    EXPECT_EQ(controller.text(), QStringLiteral("  a\n  b"));
    EXPECT_FALSE(controller.canUndo());
  }
}

TEST(EditCommands, OneUndoTakesACommandBack) {
  // The selection covers the two middle lines, leaving one line above and one below it.
  const QString start = QStringLiteral("  a\n  ^b\n  c|\nd");
  for (const Command run : {toggle, indent, outdent, up, down, duplicate, remove, below}) {
    Document doc(start);
    run(doc.commands);
    // A command that changed nothing would make the comparison after undo meaningless, so the test
    // stops here in that case.
    ASSERT_NE(visible(doc.shown()), visible(start));
    ASSERT_TRUE(doc.controller.undo());
    EXPECT_EQ(visible(doc.shown()), visible(start));
    // Nothing may be left to undo: the command must form a single step, and setting the selection
    // and language must not have added steps of their own.
    EXPECT_FALSE(doc.controller.canUndo());
  }
}

// Marks move from the first changed character, as for the whole new text: commenting an
// indented line leaves a mark on its indentation in place and moves one on its code.
TEST(EditCommands, MarksMoveFromTheFirstChange) {
  Document doc(QStringLiteral("  fo|o"));
  // The marks have to be set before the command, since its edit is what shifts them. Toggling
  // inserts the three characters "// " at offset 2, so the mark 2 to 5 moves to 5 to 8, while the
  // one ending exactly at 2 must not stretch.
  doc.controller.setDiagnostics({{0, 2, QStringLiteral("indent"), Qt::red, std::nullopt},
                                 {2, 5, QStringLiteral("code"), Qt::red, std::nullopt}});
  doc.commands.toggleComment();
  ASSERT_EQ(doc.controller.text(), QStringLiteral("  // foo"));
  // Fatal on failure, because the checks below index both entries.
  ASSERT_EQ(doc.controller.diagnostics().size(), 2);
  EXPECT_EQ(doc.controller.diagnostics()[0].start, 0);
  EXPECT_EQ(doc.controller.diagnostics()[0].end, 2);
  EXPECT_EQ(doc.controller.diagnostics()[1].start, 5);
  EXPECT_EQ(doc.controller.diagnostics()[1].end, 8);
}

TEST(LinePosition, OffsetOfLine) {
  struct Row {
    const char* what;
    const char* text;
    int line;
    int column;
    qsizetype offset;
  } rows[] = {
      {"first line, first column", "ab\ncd", 1, 1, 0},
      {"second line", "ab\ncd", 2, 2, 4},
      {"a line past the text gives its length", "ab\ncd", 3, 1, 5},
      {"a column past the line end gives the line end", "ab\ncd", 1, 9, 2},
      {"column 0 gives the line start", "ab\ncd", 2, 0, 3},
      {"an empty last line", "ab\n", 2, 5, 3},
      {"the end of a CR LF line is before its CR", "ab\r\ncd", 1, 9, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(offsetOfLine(QString::fromUtf8(r.text), r.line, r.column), r.offset);
  }
}

TEST(LinePosition, LineColumnOfAndLineStartOf) {
  struct Row {
    const char* what;
    qsizetype offset;
    LineColumn position;
    qsizetype lineStart;
  } rows[] = {
      {"offset 0", 0, {1, 1}, 0},          {"inside the first line", 2, {1, 3}, 0},
      {"on the line break", 3, {1, 4}, 0}, {"right after a line break", 4, {2, 1}, 4},
      {"the text's end", 7, {3, 1}, 7},    {"past the end is clamped", 99, {3, 1}, 7},
      {"negative", -3, {1, 1}, 0},
  };
  const QString text = QStringLiteral("abc\nde\n");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(lineColumnOf(text, r.offset), r.position);
    EXPECT_EQ(lineStartOf(text, r.offset), r.lineStart);
  }
}

}  // namespace
