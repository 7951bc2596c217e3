// The parsers beside cmark and cmark-gfm, where the two agree by design, and
// over the Markdown files Debian installs as documentation.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <iostream>

#include "markdown/md_document.h"
#include "markdown/md_text.h"

namespace {

// A top-level block as cmark reports it, with its line numbers turned into MdBlock's convention so
// that the two compare directly. Fields that do not apply to the kind keep their defaults.
struct PeerBlock {
  QString kind;
  int startLine = 0;  // 0-based
  int endLine = 0;    // 1-based last line, so equal to an exclusive 0-based end
  int level = 0;
  QString info;
  QString literal;
  QString text;              // text and code of a heading
  bool plain = true;         // the heading holds nothing but text, code and emphasis
  QList<QStringList> cells;  // header row first
  QStringList aligns;
};

// Feeds the text to the program on standard input and walks the XML it prints. Depth tells the
// elements apart: the document is at 1, its children at 2 each become a PeerBlock, and what lies
// deeper only adds to the block it is in. Returns nullopt when the program is not installed, does
// not finish within a minute or exits with an error, which callers can tell from a document
// without blocks.
std::optional<QList<PeerBlock>> peerBlocks(const QString& markdown, bool gfm) {
  const QString program = QStandardPaths::findExecutable(gfm ? "cmark-gfm" : "cmark");
  if (program.isEmpty()) return std::nullopt;
  QProcess p;
  QStringList args{"--sourcepos", "-t", "xml"};
  if (gfm) args = QStringList{"-e", "table"} + args;
  p.start(program, args);
  p.write(markdown.toUtf8());
  // The program reads its input to the end, so without this it would wait for more until the
  // timeout.
  p.closeWriteChannel();
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return std::nullopt;
  QXmlStreamReader xml(p.readAllStandardOutput());
  QList<PeerBlock> out;
  int depth = 0;
  // Both pointers look into lists that grow: current into out, row into current->cells. After each
  // append there the address is taken anew, since growing may move the elements.
  PeerBlock* current = nullptr;
  QStringList* row = nullptr;
  while (!xml.atEnd()) {
    xml.readNext();
    if (xml.isStartElement()) {
      ++depth;
      const QString name = xml.name().toString();
      if (depth == 2) {
        PeerBlock b;
        b.kind = name;
        const QStringList pos = xml.attributes().value("sourcepos").toString().split(u'-');
        // A sourcepos of "3:1-5:4" gives startLine 2 and endLine 5; one that ends in "6:0" gives
        // endLine 5 as well.
        b.startLine = pos[0].section(u':', 0, 0).toInt() - 1;
        // cmark ends some blocks at column 0 of the line after them.
        b.endLine = pos[1].section(u':', 0, 0).toInt() - (pos[1].section(u':', 1, 1) == u"0" ? 1 : 0);
        b.level = xml.attributes().value("level").toInt();
        b.info = xml.attributes().value("info").toString();
        out.append(b);
        current = &out.last();
        // readElementText reads past the end tag, so the end branch below does not see it and the
        // depth has to be taken back here.
        if (name == u"code_block") current->literal = xml.readElementText(), --depth;
      } else if (current && (name == u"table_header" || name == u"table_row")) {
        current->cells.append(QStringList());
        row = &current->cells.last();
      } else if (current && name == u"table_cell") {
        row->append(QString());
        // Alignment belongs to the column, so it is taken while the header is the only row; later
        // rows would append it again.
        if (current->cells.size() == 1) current->aligns.append(xml.attributes().value("align").toString());
      } else if (current && (name == u"text" || name == u"code")) {
        const QString t = xml.readElementText();
        --depth;
        current->text += t;
        if (row && !row->isEmpty()) row->last() += t;
      } else if (current && name != u"emph" && name != u"strong") {
        current->plain = false;
      }
    } else if (xml.isEndElement()) {
      --depth;
      if (depth == 1) current = nullptr, row = nullptr;
    }
  }
  return out;
}

QString kindName(MdBlockKind kind) {
  switch (kind) {
    case MdBlockKind::heading:
      return "heading";
    case MdBlockKind::paragraph:
      return "paragraph";
    case MdBlockKind::code:
      return "code_block";
    case MdBlockKind::quote:
      return "block_quote";
    case MdBlockKind::list:
      return "list";
    case MdBlockKind::table:
      return "table";
    case MdBlockKind::rule:
      return "thematic_break";
    case MdBlockKind::html:
      return "html_block";
  }
  return {};
}

QString alignName(MdAlign a) {
  switch (a) {
    case MdAlign::none:
      return "";
    case MdAlign::left:
      return "left";
    case MdAlign::center:
      return "center";
    case MdAlign::right:
      return "right";
  }
  return {};
}

// Takes off one line feed at most: cmark's code literal ends with one that MdBlock's text does not
// have, while blank lines at the end of the code must still count.
QString withoutFinalLf(QString s) {
  if (s.endsWith(u'\n')) s.chop(1);
  return s;
}

// Documents whose every block the Part and CommonMark read alike.
const char* const kAgreeing[] = {
    "# One\n\nSome *text*.\n\n## Two `code` ##\n\n```sh\necho hi\n```\n",
    "Title\n=====\n\nSub\n---\n\n***\n\n> quoted\n> lines\n",
    "- a\n- b\n  - c\n\npara\n\n1. one\n2. two\n\n    indented\n    code\n\npara\ngraph\n",
    "~~~python extra words\nx = 1\n\ny = 2\n~~~\n\n<div>\nraw\n</div>\n\n###### six\n",
    "text\n- item\n\n  continued\n\n> q\n",
};

TEST(MarkdownPeers, blocksAgreeWithCmark) {
  for (const char* doc : kAgreeing) {
    for (const QString& text : {QString::fromUtf8(doc), QString::fromUtf8(doc).replace("\n", "\r\n")}) {
      const auto peer = peerBlocks(text, false);
      if (!peer) GTEST_SKIP() << "cmark is not installed";
      const auto ours = parseMarkdown(text);
      ASSERT_EQ(ours.size(), peer->size()) << doc;
      for (qsizetype i = 0; i < ours.size(); ++i) {
        const MdBlock& b = ours[i];
        const PeerBlock& p = (*peer)[i];
        EXPECT_EQ(kindName(b.kind), p.kind) << doc << " block " << i;
        EXPECT_EQ(b.startLine, p.startLine) << doc << " block " << i;
        if (b.kind == MdBlockKind::heading) {
          EXPECT_EQ(b.level, p.level) << doc;
          EXPECT_EQ(plainInline(b.text), p.text) << doc;
        } else {
          EXPECT_EQ(b.endLine, p.endLine) << doc << " block " << i;
        }
        if (b.kind == MdBlockKind::code) {
          EXPECT_EQ(b.language, p.info.section(u' ', 0, 0)) << doc;
          // The line feed comes off first and the carriage returns after it, so a last line ending
          // in CR LF leaves nothing behind.
          EXPECT_EQ(b.text, withoutFinalLf(p.literal).replace("\r", "")) << doc;
        }
      }
    }
  }
}

TEST(MarkdownPeers, tablesAgreeWithCmarkGfm) {
  // The second table has no outer pipes and an escaped one inside a cell, which must come out as
  // "c | d" and not split the cell.
  const char* const docs[] = {
      "| a | b |\n|:--|--:|\n| 1 | 2 |\n",
      "x | y | z\n:-: | --- | -:\n`a` | c \\| d | e\n f | g\n",
      "| one |\n|-----|\n| *em* |\n| `co` |\n",
  };
  for (const char* doc : docs) {
    const QString text = QString::fromUtf8(doc);
    const auto peer = peerBlocks(text, true);
    if (!peer) GTEST_SKIP() << "cmark-gfm is not installed";
    const auto ours = parseMarkdown(text);
    ASSERT_EQ(ours.size(), 1) << doc;
    ASSERT_EQ(peer->size(), 1) << doc;
    const MdBlock& t = ours[0];
    const PeerBlock& p = (*peer)[0];
    ASSERT_EQ(p.kind, "table") << doc;
    QStringList header;
    for (const QString& cell : t.header) header.append(plainInline(cell));
    EXPECT_EQ(header, p.cells[0]) << doc;
    QStringList aligns;
    for (MdAlign a : t.aligns) aligns.append(alignName(a));
    EXPECT_EQ(aligns, p.aligns) << doc;
    // The peer's cells hold the header as row 0, so data row r is compared with cells[r + 1].
    ASSERT_EQ(t.rows.size(), p.cells.size() - 1) << doc;
    for (qsizetype r = 0; r < t.rows.size(); ++r) {
      QStringList row;
      for (const QString& cell : t.rows[r]) row.append(plainInline(cell));
      // cmark-gfm pads short rows to the header's width.
      while (row.size() < p.cells[r + 1].size()) row.append(QString());
      EXPECT_EQ(row, p.cells[r + 1]) << doc;
    }
  }
}

// Gives an empty string for a file that cannot be read or unpacked, which the corpus test skips
// like an empty file.
QString readDoc(const QString& path) {
  if (path.endsWith(".gz")) {
    QProcess gzip;
    gzip.start("gzip", {"-dc", path});
    if (!gzip.waitForFinished(60000) || gzip.exitCode() != 0) return {};
    return QString::fromUtf8(gzip.readAllStandardOutput());
  }
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QStringList corpus() {
  QStringList files;
  QDirIterator it("/usr/share/doc", {"*.md", "*.md.gz", "*.markdown"}, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) files.append(it.next());
  files.sort();
  return files;
}

// What holds for any text: no line lost or shared, ranges inside the text.
void checkInvariants(const QString& text, const QString& name) {
  const auto blocks = parseMarkdown(text);
  const QStringList lines = text.split(u'\n');
  int next = 0;
  for (const MdBlock& b : blocks) {
    ASSERT_GE(b.startLine, next) << name.toStdString();
    for (int l = next; l < b.startLine; ++l) ASSERT_TRUE(md::isBlank(lines[l])) << name.toStdString() << l;
    ASSERT_GT(b.endLine, b.startLine) << name.toStdString();
    ASSERT_LE(b.endLine, lines.size()) << name.toStdString();
    // The offsets leave out the line feed that ends the block: in "# a\n\nb\n" the first block is
    // 0 to 3 and the second 5 to 6.
    ASSERT_EQ(text.mid(b.start, b.end - b.start), lines.mid(b.startLine, b.endLine - b.startLine).join(u'\n'))
        << name.toStdString();
    next = b.endLine;
    for (const MdListItem& item : b.items) {
      // checkOffset counts from the start of the whole text, not of the item or block, and points
      // at the character between a task's brackets.
      if (item.checkOffset) {
        ASSERT_TRUE(QStringLiteral(" xX").contains(text[*item.checkOffset])) << name.toStdString();
      }
    }
  }
  for (int l = next; l < lines.size(); ++l) ASSERT_TRUE(md::isBlank(lines[l])) << name.toStdString();
}

// The invariants are checked for each readable file, while the comparison with cmark covers only
// fenced code and # headings, matched by start line. One disagreement in a thousand is tolerated:
// with 2500 compared, two pass (2000 <= 2500) and three fail.
TEST(MarkdownPeers, debianDocumentation) {
  const QStringList files = corpus();
  if (files.isEmpty()) GTEST_SKIP() << "no Markdown documentation installed";
  int fences = 0, headings = 0;
  QStringList disagreements;
  for (const QString& file : files) {
    const QString text = readDoc(file);
    if (text.isEmpty()) continue;
    checkInvariants(text, file);
    for (const MdBlock& b : parseMarkdown(text))
      for (const MdRun& r : parseInline(b.text)) ASSERT_LE(r.start + 0, b.text.size()) << file.toStdString();
    const auto peer = peerBlocks(text, false);
    if (!peer) continue;
    QHash<int, MdBlock> ours;
    for (const MdBlock& b : parseMarkdown(text)) ours.insert(b.startLine, b);
    const QStringList lines = text.split(u'\n');
    for (const PeerBlock& p : *peer) {
      // The XML says code_block for indented code too, so the source line decides; headings
      // underlined with = or - drop out the same way.
      const bool fenced = p.kind == u"code_block" && (lines[p.startLine].trimmed().startsWith("```") ||
                                                      lines[p.startLine].trimmed().startsWith("~~~"));
      const bool atx = p.kind == u"heading" && lines[p.startLine].trimmed().startsWith(u'#');
      if (!fenced && !atx) continue;
      const auto it = ours.find(p.startLine);
      QString why;
      if (it == ours.end()) {
        why = "no block starts there";
      } else if (fenced && (it->kind != MdBlockKind::code || it->language != p.info.section(u' ', 0, 0) ||
                            it->text != withoutFinalLf(p.literal))) {
        why = "code differs";
      } else if (atx && (it->kind != MdBlockKind::heading || it->level != p.level ||
                         (p.plain && !text.mid(it->start, it->end - it->start).contains(u'&') &&
                          plainInline(it->text) != p.text))) {
        // The text counts only for plain headings without an ampersand, as cmark decodes character
        // references; kind and level count for all of them.
        why = "heading differs";
      }
      (fenced ? fences : headings)++;
      if (!why.isEmpty())
        disagreements.append(QStringLiteral("%1:%2 %3").arg(file).arg(p.startLine + 1).arg(why));
    }
  }
  std::cout << files.size() << " files, " << fences << " fenced blocks, " << headings << " headings, "
            << disagreements.size() << " disagreements\n";
  for (const QString& d : disagreements) std::cout << "  " << d.toStdString() << "\n";
  // The few that remain come from where the parser reads differently by design
  // (HTML comment blocks run to a blank line; a fence ends a list); a fault in
  // fences or headings shows up as many more.
  EXPECT_LE(disagreements.size() * 1000, fences + headings);
}

}  // namespace
