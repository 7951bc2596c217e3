// The README reader of the registry page: its blocks, its inline forms, and the widget over them.
#include <gtest/gtest.h>

#include <QLabel>

#include "extensions_fixture.h"
#include "support/gallery.h"
#include "ui/extensions/readme_text.h"

namespace {

using K = ReadmeBlock::Kind;

// One line per block: kind, then what tells it apart.
QStringList dump(const QString& text) {
  QStringList out;
  for (const ReadmeBlock& b : readmeBlocks(text)) {
    switch (b.kind) {
      case K::code: out << "code[" + b.text + "]"; break;
      // The pixel size is worked out from the level, so a case pins both: 22 for level one, 18 for
      // two and 15 for three.
      case K::heading: out << QString("h%1 %2px above %3 [%4]").arg(b.level).arg(readmeHeadingSize(b.level)).arg(b.spaceAbove).arg(b.text); break;
      // Indentation and spacing are part of the expected text. An unindented item sits at 4 and
      // one behind two blanks at 16; the last item of a list has 12 below it and the ones before
      // it 4.
      case K::item: out << QString("item %1 at %2 below %3 [%4]").arg(b.marker).arg(b.indent).arg(b.spaceBelow).arg(b.text); break;
      case K::quote: out << "quote[" + b.text + "]"; break;
      case K::paragraph: out << "p[" + b.text + "]"; break;
    }
  }
  return out;
}

// A line opens a block only if its marker is complete. "##word" has no blank after the hashes and
// "---" is no list item, so both stay paragraphs. Consecutive plain lines join with a blank, while
// each quote line is a block of its own and loses just one ">", so ">> nested" leaves "> nested".
TEST(ReadmeText, Blocks) {
  const struct {
    const char* what;
    QString text;
    QStringList blocks;
  } cases[] = {
      {"CR LF reads as LF", "# Title\r\nline one\r\nline two\r\n", {"h1 22px above 0 [Title]", "p[line one line two]"}},
      {"an empty line splits paragraphs", "one\n\ntwo", {"p[one]", "p[two]"}},
      {"no blank after the hashes", "##word", {"p[##word]"}},
      {"seven hashes", "####### seven", {"p[####### seven]"}},
      {"hashes and a tab keep their hashes", "##\tTabbed", {"h-1 15px above 0 [##\tTabbed]"}},
      {"levels and the space above a later heading", "# One\n## Two\n### Three",
       {"h1 22px above 0 [One]", "h2 18px above 8 [Two]", "h3 15px above 8 [Three]"}},
      {"a fence never closed takes the rest", "text\n```js\n  a\n\n b", {"p[text]", "code[  a\n\n b]"}},
      {"an indented fence keeps its lines' indentation", "  ```\n    x = 1\n  ```\nafter", {"code[    x = 1]", "p[after]"}},
      {"markers and indents", "1. first\n- dash\n* star\n+ plus\n  - deeper\n\nend",
       {"item 1. at 4 below 4 [first]", "item • at 4 below 4 [dash]", "item • at 4 below 4 [star]",
        "item • at 4 below 4 [plus]", "item • at 16 below 12 [deeper]", "p[end]"}},
      {"three hyphens are text", "---", {"p[---]"}},
      {"quote lines stand alone", "> one\n>two\n>> nested", {"quote[one]", "quote[two]", "quote[> nested]"}},
      {"a paragraph ends at a block", "text\n# Head", {"p[text]", "h1 22px above 8 [Head]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Comparing whole lists also catches an extra or a missing block.
    EXPECT_EQ(dump(c.text), c.blocks);
  }
}

// The form that starts first takes its whole content as it stands, without reading further forms
// inside it. Plain text around the forms is gathered into one span, so "*em* _u_ __b__ !" is a
// single piece. An image has no form of its own: its "!" stays text and the rest reads as a link.
// A link keeps its label and drops the address.
TEST(ReadmeText, InlineForms) {
  using S = ReadmeSpan::Kind;
  const struct {
    const char* what;
    QString text;
    QList<ReadmeSpan> spans;
  } cases[] = {
      {"code, bold and a link", "Run `make` **now**, see [docs](https://x.org/a).",
       {{S::plain, "Run "}, {S::code, "make"}, {S::plain, " "}, {S::bold, "now"}, {S::plain, ", see "},
        {S::link, "docs"}, {S::plain, "."}}},
      {"bold wins where it starts first, backticks inside stay", "**a `b` c**", {{S::bold, "a `b` c"}}},
      {"code wins where both start", "`**x**`", {{S::code, "**x**"}}},
      {"the rest stays literal", "*em* _u_ __b__ ![i](p.png) \\*", {{S::plain, "*em* _u_ __b__ !"}, {S::link, "i"}, {S::plain, " \\*"}}},
      {"an empty pair is text", "`` and ****", {{S::plain, "`` and ****"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(readmeInline(c.text), c.spans);
  }
}

TEST(ReadmeText, EverythingIsSelectableAndNothingLinks) {
  ExtensionsWindow w;
  // The window is needed only for its colours; the text widget stands alone and is never shown.
  MarkdownText text("# Head\nSee [docs](https://x.org).\n```\ncode\n```", w.app->colors());
  const QList<QLabel*> labels = text.findChildren<QLabel*>();
  // One label each for the heading, the paragraph and the code block.
  ASSERT_EQ(labels.size(), 3);
  for (QLabel* label : labels) {
    // Compared as a whole and not bit by bit, so an added flag that makes links clickable fails
    // here.
    EXPECT_EQ(label->textInteractionFlags(), Qt::TextSelectableByMouse);
    EXPECT_FALSE(label->text().contains("href"));
    EXPECT_FALSE(label->text().contains("x.org"));
  }
}

}  // namespace
