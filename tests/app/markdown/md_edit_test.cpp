/*
 * Checks the editing operations of MdEdit, each of which takes an EditingValue and returns the
 * changed one. In the table-driven cases parse turns a marked string into text and selection, the
 * operation runs, and show turns the result back into a marked string, so one compare covers both
 * the text and the caret. The separate tests cover the helpers that return plain strings: fences,
 * snippets, fence languages and relative links.
 */
#include "markdown/md_edit.h"

#include <gtest/gtest.h>

namespace {

// "|" marks the caret, "«" and "»" a selection, in the texts of these tables.
EditingValue parse(const QString& marked) {
  EditingValue v;
  // A string without marks leaves both at -1, which is no valid selection.
  int start = -1, end = -1;
  for (QChar c : marked) {
    // Marks are not copied, and offsets are taken from the text collected so far, so they fit the
    // text without marks: "say hel|lo now" puts the caret at 7. A bar in the input is thus read as
    // a caret, and no case can start from a text with a real one.
    if (c == u'|') {
      start = end = int(v.text.size());
    } else if (c == u'«') {
      start = int(v.text.size());
    } else if (c == u'»') {
      end = int(v.text.size());
    } else {
      v.text += c;
    }
  }
  v.selection = {start, end};
  return v;
}

QString show(const EditingValue& v) {
  EXPECT_FALSE(v.composing.isValid());
  // The marks are put in by base and extent, so a result selected backwards would come out with
  // its marks swapped.
  EXPECT_LE(v.selection.base, v.selection.extent);
  QString s = v.text;
  if (v.selection.isCollapsed()) return s.insert(v.selection.base, u'|');
  // The later mark goes in first. With a selection from 4 to 9, inserting at 4 first would move
  // the end to 10.
  return s.insert(v.selection.extent, u'»').insert(v.selection.base, u'«');
}

struct Case {
  const char* name;
  // A std::function, so that plain functions such as MdEdit::quote and the lambdas that bind
  // arguments fit the same table.
  std::function<EditingValue(const EditingValue&)> op;
  const char* before;
  const char* after;
};

class EditCases : public testing::TestWithParam<Case> {};

TEST_P(EditCases, apply) {
  const Case& c = GetParam();
  EXPECT_EQ(show(c.op(parse(QString::fromUtf8(c.before)))), QString::fromUtf8(c.after)) << c.name;
}

auto wrap(const char* marker) {
  // The marker is captured by value because the lambda outlives this call.
  return [m = QString::fromUtf8(marker)](const EditingValue& v) { return MdEdit::wrap(v, m); };
}
auto heading(int level) {
  return [level](const EditingValue& v) { return MdEdit::heading(v, level); };
}
auto list(bool ordered, bool task) {
  return [=](const EditingValue& v) { return MdEdit::list(v, ordered, task); };
}

// Most operations toggle. Bold on "say hel|lo now" wraps the whole word and selects it, and
// running it again takes the markers off but keeps the selection. Quote removes its marker only if
// each selected line has one, so "> a\nb" gains one on both lines. Lists skip blank lines and do
// not count them, so the numbers run 1, 2 across a gap.
INSTANTIATE_TEST_SUITE_P(
    Markdown, EditCases,
    testing::Values(
        Case{"bold on the word at the caret", wrap("**"), "say hel|lo now", "say **«hello»** now"},
        Case{"bold again restores", wrap("**"), "say **«hello»** now", "say «hello» now"},
        Case{"selection holding its markers", wrap("**"), "say «**hello**» now", "say «hello» now"},
        Case{"italic inside bold wraps again", wrap("*"), "**«bold»**", "***«bold»***"},
        Case{"italic unwraps", wrap("*"), "a *«it»* b", "a «it» b"},
        Case{"caret between blanks", wrap("`"), "a | b", "a `|` b"},
        Case{"caret at the end of no text", wrap("~~"), "|", "~~|~~"},
        Case{"heading 2 on a level-2 line", heading(2), "## Tit|le", "Tit|le"},
        Case{"heading 1 on a level-2 line", heading(1), "## Tit|le", "# Tit|le"},
        Case{"heading 0 removes", heading(0), "«### A\nB»", "«A\nB»"},
        Case{"heading on a plain line", heading(3), "|Title", "### |Title"},
        Case{"list over a blank line", list(false, false), "«a\n\nb»", "«- a\n\n- b»"},
        Case{"numbered over a blank line", list(true, false), "«a\n\nb»", "«1. a\n\n2. b»"},
        Case{"bullets to numbers", list(true, false), "«- a\n- b»", "«1. a\n2. b»"},
        Case{"bullets removed", list(false, false), "«- a\n- b»", "«a\nb»"},
        Case{"task item removed", list(false, true), "- [x] |a", "|a"},
        Case{"task list added", list(false, true), "  |a", "  - [ ] |a"},
        Case{"quote adds to a partly quoted block", MdEdit::quote, "«> a\nb»", "«> > a\n> b»"},
        Case{"quote removed", MdEdit::quote, "«> a\n>b»", "«a\nb»"},
        Case{"selection ending after a line feed keeps to its lines", MdEdit::quote, "«a\n»b", "«> a»\nb"},
        Case{"rule in a paragraph line", MdEdit::rule, "ab|cd", "ab\n\n---|\n\ncd"},
        Case{"rule at the start", MdEdit::rule, "|x", "---|\n\nx"},
        Case{"rule at the end after a line feed", MdEdit::rule, "x\n|", "x\n\n---|\n"},
        Case{"empty code block", MdEdit::codeBlock, "|", "```|\n\n```\n"},
        Case{"code block around backticks", MdEdit::codeBlock, "«a ``` b\n»", "````|\na ``` b\n````\n"},
        Case{"link on an address", MdEdit::link, "«https://x.org»", "[|](https://x.org)"},
        Case{"link on text", MdEdit::link, "«docs»", "[docs](«url»)"},
        Case{"link at a caret", MdEdit::link, "a|", "a[](«url»)"},
        Case{"insert", [](const EditingValue& v) { return MdEdit::insert(v, QStringLiteral("XY")); }, "a«b»c",
             "aXY|c"},
        Case{"table", [](const EditingValue& v) { return MdEdit::table(v, QStringLiteral("Column")); }, "|",
             "| «Column 1» | Column 2 | Column 3 |\n| -------- | -------- | -------- |\n|          |         "
             " |          |\n|          |          |          |\n"}));

TEST(MarkdownEdit, fenceAndSnippet) {
  // The fence is one backtick longer than the longest run in the text, but at least three: a run
  // of 2 gives 3, a run of 4 gives 5.
  EXPECT_EQ(MdEdit::fenceFor(QStringLiteral("a `` b")), QStringLiteral("```"));
  EXPECT_EQ(MdEdit::fenceFor(QStringLiteral("a ```` b")), QStringLiteral("`````"));
  // The second argument is the first line and the last argument the last line. Equal numbers give
  // "#L5", different ones "#L5-L9". The line feed that ends the text is not doubled before the
  // closing fence.
  EXPECT_EQ(MdEdit::snippet(QStringLiteral("x\n"), 5, QStringLiteral("src/a.ts"), QStringLiteral("a.ts"),
                            QStringLiteral("ts"), 5),
            QStringLiteral("[a.ts#L5](src/a.ts#L5)\n\n```ts\nx\n```"));
  EXPECT_TRUE(MdEdit::snippet(QStringLiteral("x"), 5, QStringLiteral("a"), QStringLiteral("a"), {}, 9)
                  .startsWith(QStringLiteral("[a#L5-L9](a#L5-L9)")));
}

TEST(MarkdownEdit, fenceLanguage) {
  // Extensions match in any case, some names count without an extension, and a backslash separates
  // folders too. With an unknown extension the given id is used, and without one the result is
  // empty.
  const QList<std::tuple<QString, QString, QString>> cases = {
      {"src/Main.TS", {}, "ts"},
      {"a/b.py", {}, "python"},
      {"x\\Dockerfile", {}, "dockerfile"},
      {"Makefile", {}, "makefile"},
      {"lib.zb", {}, "zorblet"},
      {"a.h", {}, "c"},
      {"notes.weird", "plaintext", "plaintext"},
      {"notes.weird", {}, ""},
      {"README", {}, ""},
  };
  for (const auto& [path, id, expected] : cases)
    EXPECT_EQ(MdEdit::fenceLanguage(path, id), expected) << path.toStdString();
}

TEST(MarkdownEdit, relativeLinkEncodesWhatWouldBreakTheLink) {
  // The path starts from the document's folder, so from "a/b/c.md" it takes two steps up to reach
  // "x.md". A "#" or "?" left as it is would start a fragment or a query, a parenthesis could end
  // the link's destination, and a bare "%" would read as an escape.
  const QList<std::tuple<QString, QString, QString>> cases = {
      {"/w/docs/readme.md", "/w/docs/guide.md", "guide.md"},
      {"/w/docs/readme.md", "/w/src/main file.ts", "../src/main%20file.ts"},
      {"/w/readme.md", "/w/a#b.md", "a%23b.md"},
      {"/w/readme.md", "/w/100%.md", "100%25.md"},
      {"/w/readme.md", "/w/a(b).md", "a%28b%29.md"},
      {"/w/readme.md", "/w/why?.md", "why%3F.md"},
      {"docs\\readme.md", "docs\\sub\\x.md", "sub/x.md"},
      {"a/b/c.md", "x.md", "../../x.md"},
  };
  for (const auto& [doc, target, expected] : cases)
    EXPECT_EQ(MdEdit::relativeLink(doc, target), expected) << target.toStdString();
}

}  // namespace
