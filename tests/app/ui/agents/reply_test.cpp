// Replies: which inline code names a file, where each kind of link goes, the grammar of a
// fenced block, and replies that grow while the agent streams.
#include "ui/agents/reply.h"

#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QTest>
#include <QUrl>

#include "cards_fixture.h"
#include "editor/code_controller.h"
#include "ui/markdown_preview/md_preview.h"
#include "support/workbench/host_packages.h"
#include "ui/kit/menus.h"
#include "workbench/editor_tab.h"

namespace {

using testing_support::run;

// Takes the place of the desktop's URL handler. QDesktopServices invokes the registered slot by
// its name, so the class needs Q_OBJECT and the moc include at the end. An address that would have
// left the app lands in the list instead of launching a program.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened.append(url); }
};

// The result is the code with surrounding white space trimmed and any line suffix kept, so "
// src/app.ts:12:4 " gives "src/app.ts:12:4". Version-like numbers, names with no extension, a
// dangling colon, an inner space or line break and a non-ASCII letter all give nullopt.
TEST(Reply, InlineCodeThatNamesAFileBecomesAReference) {
  const struct {
    const char* code;
    std::optional<QString> path;
  } cases[] = {
      {"package.json", "package.json"},
      {" src/app.ts:12:4 ", "src/app.ts:12:4"},
      {"README.md#L7", "README.md#L7"},
      {"./lib/x.py", "./lib/x.py"},
      {"../up/y.rs:3", "../up/y.rs:3"},
      {"/abs/z.go", "/abs/z.go"},
      {"@scope/pkg/index.d.ts", "@scope/pkg/index.d.ts"},
      {"1.2.3", std::nullopt},
      {"3.14", std::nullopt},
      {"Makefile", std::nullopt},
      {"a.toolongext9", std::nullopt},
      {"x.py:12:", std::nullopt},
      {"two words.txt", std::nullopt},
      {"main.rs\n", "main.rs"},
      {"f\u00e9.rs", std::nullopt},
      {"a.ts\nb.ts", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(agentCodePath(QString::fromUtf8(c.code)), c.path) << c.code;
}

TEST(Reply, LinksOpenFilesAtTheirLineAndOnlyWebAndMailLeave) {
  CardsWindow w;
  w.write("src/app.ts", "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten\neleven\nx = twelve;\n");
  w.write("README.md", "# a\n\nb\n\nc\n\nd\n\ne\n");
  w.write("lib/x.py", "print(1)\n");
  w.write("main.rs", "fn main() {\n}\n\n  let x = 1;\n");
  UrlCatcher catcher;
  const QStringList schemes{"http", "https", "mailto", "file", "javascript", "ftp", "vscode"};
  // The schemes that must be refused are caught too. If one were let through, its address would
  // show up in the catcher and fail the case, rather than going to the desktop unnoticed.
  for (const QString& s : schemes) QDesktopServices::setUrlHandler(s, &catcher, "open");
  const struct {
    const char* what;
    QString link;
    // nullopt means that no file tab may be active after the link.
    std::optional<QString> file;  // the tab then active
    int line, column;  // 0: opened with none
    QString opened;  // the address handed outside
    QString notice;
  } cases[] = {
      {"line and column", "src/app.ts:12:4", "src/app.ts", 12, 4, "", ""},
      {"#L line", "README.md#L7", "README.md", 7, 1, "", ""},
      {"dot-slash, no line", "./lib/x.py", "lib/x.py", 0, 0, "", ""},
      {"a bare file with a line is no scheme", "main.rs:3", "main.rs", 3, 1, "", ""},
      {"absolute path", w.path("main.rs") + ":4:3", "main.rs", 4, 3, "", ""},
      {"missing file", "./gone/y.ts:2", std::nullopt, 0, 0, "", "gone/y.ts isn't in this project."},
      {"https opens outside", "https://example.com/a?b=1", std::nullopt, 0, 0, "https://example.com/a?b=1", ""},
      {"mailto opens outside", "mailto:dev@example.com", std::nullopt, 0, 0, "mailto:dev@example.com", ""},
      {"file: does nothing", "file:///etc/passwd", std::nullopt, 0, 0, "", ""},
      {"javascript: does nothing", "javascript:alert(1)", std::nullopt, 0, 0, "", ""},
      {"ftp does nothing", "ftp://example.com/x", std::nullopt, 0, 0, "", ""},
      {"a custom handler does nothing", "vscode://file/x", std::nullopt, 0, 0, "", ""},
      {"an address that does not parse", "https://exa mple.com/%zz", std::nullopt, 0, 0, "", ""},
      {"a reference over two lines", "a.ts\nb.ts", std::nullopt, 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with no notices, no caught addresses and no tabs, so whatever is found
    // afterwards came from this link alone.
    w.notices.clear();
    catcher.opened.clear();
    while (!w.app->tabs.empty()) w.app->closeTab(int(w.app->tabs.size()) - 1, true);
    run(openAgentLink(*w.app, c.link));
    w.settle();
    EXPECT_EQ(catcher.opened.isEmpty() ? QString() : catcher.opened.first().toString(), c.opened);
    // The whole list is compared: a refused scheme must stay silent, and a missing file must give
    // exactly one notice.
    EXPECT_EQ(w.toasts(), c.notice.isEmpty() ? QStringList() : QStringList{c.notice});
    FileTab* tab = w.app->activeFile();
    ASSERT_EQ(tab != nullptr, c.file.has_value());
    if (!tab) continue;
    EXPECT_EQ(tab->path, w.path(*c.file));
    // A link without a position promises no caret place, so only the opened path is checked.
    if (c.line == 0) continue;
    const qsizetype at = tab->controller->selection().extent;
    const qsizetype line = tab->controller->lineAt(at);
    EXPECT_EQ(line + 1, c.line);
    // Controller offsets and lines count from 0, links from 1. For src/app.ts:12:4 the caret is at
    // offset 59 and its line, index 11, starts at 56, so 59 - 56 + 1 gives column 4.
    EXPECT_EQ(at - tab->controller->lineStart(line) + 1, c.column);
  }
  // Handlers are registered for the whole process, so they are removed before other tests run.
  for (const QString& s : schemes) QDesktopServices::unsetUrlHandler(s);
}

// With no project to look in, the reference is dropped silently, unlike a missing file in an open
// project, which posts a notice.
TEST(Reply, WithoutAWorkspaceAFileReferenceDoesNothing) {
  CardsWindow w(true, false);
  run(openAgentLink(*w.app, "src/app.ts:3"));
  EXPECT_TRUE(w.toasts().isEmpty());
  EXPECT_TRUE(w.app->tabs.empty());
}

TEST(Reply, TheReplysLinkHandlerGoesThroughTheSameRules) {
  CardsWindow w;
  UrlCatcher catcher;
  for (const char* s : {"https", "file", "javascript"}) QDesktopServices::setUrlHandler(s, &catcher, "open");
  Reply reply(*w.app, "See [docs](https://example.com), [x](file:///etc/passwd), [y](javascript:alert(1))", 13.5);
  // The two refused links go first, so the single address caught below also proves that neither of
  // them got out.
  reply.preview()->openLink("file:///etc/passwd");
  reply.preview()->openLink("javascript:alert(1)");
  reply.preview()->openLink("https://example.com");
  w.settle();
  ASSERT_EQ(catcher.opened.size(), 1);
  EXPECT_EQ(catcher.opened[0].toString(), "https://example.com");
  // The preview asks this callback whether inline code is a link. It follows the same rule as
  // agentCodePath: a file name comes back as the target, a version number as nullopt.
  EXPECT_EQ(reply.preview()->params().codeLink("package.json"), "package.json");
  EXPECT_EQ(reply.preview()->params().codeLink("1.2.3"), std::nullopt);
  EXPECT_TRUE(reply.preview()->params().compact);
  EXPECT_FALSE(reply.preview()->params().editable);
  for (const char* s : {"https", "file", "javascript"}) QDesktopServices::unsetUrlHandler(s);
}

TEST(Reply, AFencedBlockFindsItsGrammarByIdAliasOrExtension) {
  CardsWindow w;
  // The grammar has no patterns because only its identity matters: the lookups below must return
  // this same shared instance, not an equal copy.
  loadPackages(w.extensions, {{R"({"id":"ts","contributes":{
                                 "languages":[{"id":"typescript","aliases":["TypeScript","tsx-ish"],"extensions":[".ts"]}],
                                 "grammars":[{"language":"typescript","scopeName":"source.ts","path":"ts.json"}]}})",
                               {{"ts.json", R"({"scopeName":"source.ts","patterns":[]})"}}}});
  const std::shared_ptr<Grammar> ts = w.extensions.grammarForLanguage("typescript");
  ASSERT_TRUE(ts);
  // Matching ignores case, and an extension is named without its dot: "TS" finds ".ts", while
  // ".ts" itself finds nothing.
  for (const char* name : {"TS", "ts", "typescript", "TypeScript", "TSX-ISH"}) EXPECT_EQ(grammarForLanguage(*w.app, name), ts) << name;
  for (const char* name : {"rust", "", ".ts"}) EXPECT_EQ(grammarForLanguage(*w.app, name), nullptr) << name;
}

TEST(Reply, AnUnchangedTextKeepsItsBlocksAndAGrowingOneIsReplaced) {
  CardsWindow w;
  Reply reply(*w.app, "First paragraph.\n\nSecond", 13.5);
  reply.resize(360, 400);
  reply.show();
  reply.preview()->parseNow();
  // Taken after the first parse, as the baseline for both updates. setText receives the whole text
  // each time, not the added part, so an identical text must leave the revision alone.
  const quint64 revision = reply.controller()->revision();
  reply.setText("First paragraph.\n\nSecond");
  EXPECT_EQ(reply.controller()->revision(), revision);
  reply.setText("First paragraph.\n\nSecond, and a third word");
  EXPECT_NE(reply.controller()->revision(), revision);
  reply.preview()->parseNow();
  // The longer text extends the second paragraph, so there are still two blocks, not a third.
  ASSERT_EQ(reply.preview()->blocks().size(), 2);
  EXPECT_EQ(reply.text(), "First paragraph.\n\nSecond, and a third word");
}

TEST(Reply, ItsMenuCopiesTheReply) {
  CardsWindow w;
  QWidget window;
  window.resize(400, 300);
  auto* reply = new Reply(*w.app, "Run `npm test`, then **commit**.", 13.5, &window);
  reply->resize(380, 120);
  window.show();
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), reply->mapToGlobal(QPoint(10, 10)));
  QCoreApplication::sendEvent(reply, &event);
  ContextMenuPanel* menu = shownMenu();
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->rows().size(), 2u);
  EXPECT_EQ(menu->rows()[0].label, "Copy");
  EXPECT_EQ(menu->rows()[1].label, "Select all");
  menu->rows()[0].action();
  // With nothing selected, Copy gives the Markdown source, backticks and asterisks included.
  EXPECT_EQ(AppState::readClipboard(), "Run `npm test`, then **commit**.");
  menu->close();
}

// A drag selects part of a reply, across its blocks; Copy and Ctrl+C take that part, a click
// ends the selection, and Select all takes the rendered text whole.
TEST(Reply, APartOfTheReplyIsSelectedByDraggingAndCopied) {
  CardsWindow w;
  QWidget window;
  window.resize(400, 300);
  auto* reply = new Reply(*w.app, "First paragraph here.\n\nSecond **bold** one.", 13.5, &window);
  reply->resize(380, 200);
  window.show();
  MarkdownPreview* preview = reply->preview();
  // The drag points below are computed from the blocks' sizes and positions, so the second block's
  // widget must exist and be visible first.
  ASSERT_TRUE(testing_support::waitUntil([&] {
    return preview->blockView(1) && reinterpret_cast<QWidget*>(preview->blockView(1))->isVisible();
  }));
  auto* first = reinterpret_cast<QWidget*>(preview->blockView(0));
  auto* second = reinterpret_cast<QWidget*>(preview->blockView(1));
  // Qt tells the button that caused an event from those held during it: a move has no causing
  // button but left held, a release has left as the cause and none held.
  const auto send = [](QWidget* to, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent e(type, QPointF(at), to->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(to, &e);
  };
  const QPoint start(1, first->height() / 2);
  QWidget* column = preview->column();
  // Qt keeps sending a drag to the widget that was pressed, so the end point inside the second
  // block is expressed in the first block's coordinates, by way of their common column. An eighth
  // of the width makes the drag stop partway through the text.
  const QPoint end = first->mapFrom(column, second->mapTo(column, QPoint(second->width() / 8, second->height() / 2)));
  send(first, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
  send(first, QEvent::MouseMove, end, Qt::NoButton, Qt::LeftButton);
  send(first, QEvent::MouseButtonRelease, end, Qt::LeftButton, Qt::NoButton);
  ASSERT_TRUE(preview->hasSelection());
  const QString part = preview->selectedText();
  EXPECT_TRUE(part.startsWith("First paragraph here.\n\n")) << part.toStdString();
  // The selection is rendered text, without the asterisks around "bold". It must be a prefix of
  // the whole, and the next check makes it a strictly shorter one.
  EXPECT_TRUE(QString("First paragraph here.\n\nSecond bold one.").startsWith(part)) << part.toStdString();
  EXPECT_LT(part.size(), QString("First paragraph here.\n\nSecond bold one.").size());

  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), reply->mapToGlobal(QPoint(10, 10)));
  QCoreApplication::sendEvent(reply, &event);
  ContextMenuPanel* menu = shownMenu();
  ASSERT_TRUE(menu);
  menu->rows()[0].action();
  EXPECT_EQ(AppState::readClipboard(), part);
  menu->close();
  // Cleared so that the key press cannot pass on what the menu's Copy left behind.
  AppState::writeClipboard("");
  QTest::keyClick(preview, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(AppState::readClipboard(), part);

  // A press and release at one point, with no move between, is a plain click.
  send(first, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
  send(first, QEvent::MouseButtonRelease, start, Qt::LeftButton, Qt::NoButton);
  EXPECT_FALSE(preview->hasSelection());
  preview->selectAll();
  EXPECT_EQ(preview->selectedText(), "First paragraph here.\n\nSecond bold one.");
}

TEST(Reply, AOneLineReplyOfAMegabyteRenders) {
  CardsWindow w;
  QString line;
  // The phrase has 16 characters, so 65536 repeats fill the reserved 1048576 exactly. Without a
  // line break it all forms one paragraph, hence one block below.
  line.reserve(1 << 20);
  while (line.size() < (1 << 20)) line += QStringLiteral("word after word ");
  QElapsedTimer clock;
  clock.start();
  Reply reply(*w.app, line, 13.5);
  reply.resize(360, 600);
  reply.show();
  reply.preview()->parseNow();
  // Lets the pending show, layout and paint events run while the clock is still counting.
  QCoreApplication::processEvents();
  EXPECT_EQ(reply.preview()->blocks().size(), 1);
  EXPECT_EQ(reply.text().size(), line.size());
  // Not a timing target: a guard against a reply that hangs the window.
  EXPECT_LT(clock.elapsed(), 60000);
}

}  // namespace

#include "reply_test.moc"
