// The Markdown view of a file tab: its modes, links, local images and scroll synchronisation.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <sys/stat.h>

#include "../../workbench/workbench_fixture.h"
#include "ui/editor/code_editor.h"
#include "ui/markdown_preview/md_preview.h"
#include "ui/markdown_preview/split_panes.h"
#include "support/event_loop.h"
#include "ui/kit/switches.h"
#include "ui/markdown/md_view.h"
#include "workspace/fs_io.h"

namespace {

using testing_support::run;

// Drives a MarkdownWorkspace in a real window over files in a temporary folder and checks what it
// shows, opens, loads and scrolls. A ViewFixture writes docs/readme.md, opens it through the app,
// builds the view on the resulting tab and collects posted notices and external links in lists for
// the tests to compare. Resizing and opening files take effect through queued events, so settle
// runs before the results are read. Picked modes sit in a static map that outlives a view, which
// is why the destructor clears it between tests.
struct ViewFixture {
  // Declared first so that the folder is removed last, after the workbench and the window that
  // work on its files.
  QTemporaryDir root;
  Workbench w;
  // Bound to the object w holds, so w has to stay declared above it.
  AppState& app = *w.app;
  QStringList notices;
  QStringList external;
  // Declared after w: the view, which is handed this window as its parent, goes away before the
  // app and the tab it refers to.
  QWidget window;
  MarkdownWorkspace* view = nullptr;
  FileTab* tab = nullptr;

  explicit ViewFixture(const QString& text = QStringLiteral("# Title\n\ntext\n"), int width = 1000) {
    write("docs/readme.md", text.toUtf8());
    // Cleaned in the same way as path() does it, so the root and the expected paths built from it
    // are spelled alike.
    app.fs = std::make_shared<IoFs>(QDir::cleanPath(root.path()));
    QObject::connect(&app, &AppState::noticePosted, [this](const Notice& n) { notices << n.text(); });
    run(app.openFile(path("docs/readme.md")));
    tab = app.activeFile();
    auto* editor = new CodeEditor(tab->controller.get(), nullptr, CodeEditorParams{.wordWrap = true, .minimap = false});
    view = new MarkdownWorkspace(app, *tab, editor, &window);
    // Replaces the hook with a recorder: web and mail targets land in the list and no other
    // program is started.
    view->openExternal = [this](const QString& uri) { external << uri; };
    window.resize(width, 600);
    // Both are sized, as the fixture gives the window no layout that would stretch the view. Tests
    // use this to change one width without the other.
    view->resize(width, 600);
    window.show();
    settle();
  }
  ~ViewFixture() { MarkdownWorkspace::modes().clear(); }
  // Several passes, since handling events can queue further ones, such as layout requests after a
  // resize.
  void settle() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
  }
  void write(const QString& name, const QByteArray& bytes) {
    // Opening a QFile does not create folders, so for docs/notes/other.md the folders docs and
    // docs/notes are made first.
    QDir(root.path()).mkpath(QFileInfo(root.filePath(name)).path());
    QFile f(root.filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
  }
  QString path(const QString& name) const { return QDir::cleanPath(root.filePath(name)); }
  // Two segments mean that split is not on offer, three that it is. The cast is unchecked and
  // relies on the mode switch being a TarnSegmented.
  int segments() const { return int(static_cast<TarnSegmented*>(view->modeSwitch())->params().options.size()); }
};

// Language or ending is enough by itself: notes.txt counts through its language, README.MD through
// an ending compared without regard to case. An .md in the middle, as in x.md.c, does not count,
// and the bare name md is too short to hold the suffix with its dot.
TEST(IsMarkdownPath, TakesTheLanguageOrTheNameEnding) {
  struct Row {
    const char* what;
    QString path;
    std::optional<QString> language;
    bool want;
  };
  const Row rows[] = {
      {"markdown language", "/a/notes.txt", "markdown", true},
      {"upper-case suffix", "/a/README.MD", std::nullopt, true},
      {"markdown", "x.markdown", std::nullopt, true},
      {"mdx", "x.mdx", std::nullopt, true},
      {"mdown", "x.mdown", std::nullopt, true},
      {"another language", "x.md.c", "c", false},
      {"shorter than the suffix", "md", std::nullopt, false},
  };
  for (const Row& r : rows) EXPECT_EQ(isMarkdownPath(r.path, r.language), r.want) << r.what;
}

// Escapes give bytes, and the bytes together are then read as UTF-8: %C3%A9 is two bytes but one
// character. A failure yields no value instead of the raw text. That covers %zz, a lone digit as
// in a%2, and %E0%A4, two bytes of a sequence that needs three.
TEST(MdPercentDecode, DecodesLikeTheWebAndRefusesBrokenEscapes) {
  struct Row {
    const char* what;
    QString in;
    std::optional<QString> want;
  };
  const Row rows[] = {
      {"a blank", "my%20notes.md", "my notes.md"},
      {"utf-8", "caf%C3%A9.md", QStringLiteral("caf\u00e9.md")},
      {"no escape", "a.md", "a.md"},
      {"not hex", "%zz.md", std::nullopt},
      {"cut short", "a%2", std::nullopt},
      {"not utf-8", "%E0%A4.md", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(mdPercentDecode(r.in), r.want) << r.what;
}

TEST(MarkdownWorkspaceTest, ModesFollowTheWidthUntilThePickedOneAndStayPerPath) {
  ViewFixture f("# T\n", 600);
  EXPECT_EQ(f.view->mode(), MdMode::preview);
  EXPECT_EQ(f.segments(), 2);
  // Only the window grows here, the view keeps its 600; so it is the window's width that decides
  // which modes are offered.
  f.window.resize(1000, 600);
  f.settle();
  EXPECT_EQ(f.view->mode(), MdMode::split);
  EXPECT_EQ(f.segments(), 3);
  EXPECT_NE(f.view->panes(), nullptr);

  // Split was showing already by default, but this call makes it a pick. The pick is stored apart
  // from the mode shown: at 650 the view falls back to preview while the map still holds split,
  // and back at 1000 split returns.
  f.view->setMode(MdMode::split);
  f.window.resize(650, 600);
  f.settle();
  EXPECT_EQ(f.view->mode(), MdMode::preview);
  EXPECT_EQ(f.segments(), 2);
  EXPECT_EQ(MarkdownWorkspace::modes().value(f.tab->path), MdMode::split);
  f.window.resize(1000, 600);
  f.settle();
  EXPECT_EQ(f.view->mode(), MdMode::split);

  f.view->setMode(MdMode::code);
  f.settle();
  EXPECT_TRUE(f.view->editor()->isVisible());
  EXPECT_FALSE(f.view->preview()->isVisible());
  EXPECT_FALSE(f.view->editsPreview());
  // A second view of the same path starts in the picked mode, at half and half.
  auto* again = new MarkdownWorkspace(f.app, *f.tab, nullptr, &f.window);
  EXPECT_EQ(again->mode(), MdMode::code);
  EXPECT_DOUBLE_EQ(again->split(), 0.5);
  // The map is keyed by path, so a pick stored for another file must leave this view's mode alone.
  MarkdownWorkspace::modes().insert(QStringLiteral("/other.md"), MdMode::preview);
  EXPECT_EQ(again->mode(), MdMode::code);
}

// Relative links start at the folder of docs/readme.md, so notes/other.md means
// docs/notes/other.md and ../top.md means top.md. Other schemes are dropped without a notice,
// while a path that does not exist posts one quoting the link as written. The single letter in C:/
// is taken as part of a path, so that row gets the notice.
TEST(MarkdownWorkspaceTest, LinksOpenFilesAtTheirLineAndOnlyWebAndMailLeave) {
  struct Row {
    const char* what;
    QString href;
    // Without a value the readme must remain the active tab. A row that sets this must set
    // caretLine too, which is dereferenced unchecked below.
    std::optional<QString> opened;  // workspace file, relative to the root
    std::optional<int> caretLine;   // 1-based
    QStringList external;
    QStringList notices;
  };
  const Row rows[] = {
      {"relative with a line", "notes/other.md#L3", "docs/notes/other.md", 3, {}, {}},
      {"a fragment that is no line", "notes/other.md#intro", "docs/notes/other.md", 1, {}, {}},
      {"an escaped blank", "my%20notes.md", "docs/my notes.md", 1, {}, {}},
      {"up a folder", "../top.md", "top.md", 1, {}, {}},
      {"a fragment alone", "#intro", std::nullopt, std::nullopt, {}, {}},
      {"web address", "https://example.org/a", std::nullopt, std::nullopt, {"https://example.org/a"}, {}},
      {"mail address", "mailto:a@example.org", std::nullopt, std::nullopt, {"mailto:a@example.org"}, {}},
      {"a file: link stays here", "file:///etc/passwd", std::nullopt, std::nullopt, {}, {}},
      {"a custom handler stays here", "vscode://x/y", std::nullopt, std::nullopt, {}, {}},
      {"a script link stays here", "javascript:alert(1)", std::nullopt, std::nullopt, {}, {}},
      {"a missing file, as written", "notes/missing.md#L3", std::nullopt, std::nullopt, {},
       {"Couldn't find notes/missing.md#L3."}},
      {"a drive path is no scheme", "C:/docs/a.md", std::nullopt, std::nullopt, {}, {"Couldn't find C:/docs/a.md."}},
      {"a broken escape opens nothing", "%zz.md", std::nullopt, std::nullopt, {}, {}},
  };
  for (const Row& r : rows) {
    // A new fixture for each row, so that open tabs, notices and external links from one link
    // cannot leak into the next.
    ViewFixture f;
    f.write("docs/notes/other.md", "one\ntwo\nthree\nfour\n");
    f.write("docs/my notes.md", "x\n");
    f.write("top.md", "y\n");
    run(f.view->openLink(r.href));
    f.settle();
    FileTab* active = f.app.activeFile();
    if (r.opened) {
      ASSERT_NE(active, nullptr) << r.what;
      EXPECT_EQ(active->path, f.path(*r.opened)) << r.what;
      // lineAt counts from zero: for #L3 the caret stands on index 2, and 2 + 1 matches the row's
      // 3.
      EXPECT_EQ(active->controller->lineAt(active->controller->selection().extent) + 1, *r.caretLine) << r.what;
    } else {
      EXPECT_EQ(active, f.tab) << r.what;
    }
    EXPECT_EQ(f.external, r.external) << r.what;
    EXPECT_EQ(f.notices, r.notices) << r.what;
  }
}

TEST(MarkdownWorkspaceTest, LocalImagesAreRegularFilesOfABoundedSize) {
  ViewFixture f;
  f.write("docs/pic.png", "PNGDATA");
  const QString fifo = f.root.filePath("docs/pipe.png");
  // Opening a pipe for reading blocks until a writer appears, and nobody writes here. A loader
  // that opened it before checking the file's type would hang.
  ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  {
    QFile big(f.root.filePath("docs/big.png"));
    big.open(QIODevice::WriteOnly);
    // One byte past the cap, the smallest size that has to be refused. Resizing extends the file
    // without building its content in memory.
    big.resize(MarkdownWorkspace::kImageLimit + 1);
  }
  struct Row {
    const char* what;
    QString src;
    std::optional<QByteArray> want;
  };
  const Row rows[] = {
      {"a file beside the document", "pic.png", QByteArray("PNGDATA")},
      {"a missing file", "gone.png", std::nullopt},
      {"a device", "/dev/zero", std::nullopt},
      {"a pipe", "pipe.png", std::nullopt},
      {"past the size cap", "big.png", std::nullopt},
      {"a broken escape", "%zz.png", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(run(f.view->loadImage(r.src)), r.want) << r.what;
  // Without a file system even pic.png, which loaded a moment ago, gives no bytes.
  f.app.fs = nullptr;
  EXPECT_EQ(run(f.view->loadImage("pic.png")), std::nullopt);
}

TEST(MarkdownWorkspaceTest, TheEditorsEndScrollsThePreviewToItsEnd) {
  QString text;
  for (int i = 0; i < 300; ++i) text += QStringLiteral("Paragraph %1\n\n").arg(i);
  ViewFixture f(text);
  ASSERT_EQ(f.view->mode(), MdMode::split);
  QScrollBar* editor = f.view->editor()->verticalScroll();
  QScrollBar* preview = f.view->preview()->verticalScroll();
  // With nothing to scroll, both ends would be 0 and the checks below would hold without any
  // synchronisation.
  ASSERT_GT(editor->maximum(), 0);
  ASSERT_GT(preview->maximum(), 0);
  // No settle follows: the preview has to move within setValue itself, through the scroll bar's
  // signal.
  editor->setValue(editor->maximum());
  EXPECT_EQ(preview->value(), preview->maximum());
  editor->setValue(0);
  EXPECT_EQ(preview->value(), 0);
  // While the preview leads, the editor's scrolling leaves it alone; its own drives the editor.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  // The enter event is sent by hand, as no real pointer moves. It hands the lead to the preview,
  // which reverses the direction of the synchronisation.
  QCoreApplication::sendEvent(f.view->preview(), &enter);
  ASSERT_TRUE(f.view->previewLeads());
  editor->setValue(editor->maximum() / 2);
  EXPECT_EQ(preview->value(), 0);
  preview->setValue(preview->maximum());
  EXPECT_EQ(editor->value(), editor->maximum());
  // Halfway through the preview shows a line near the middle of the file.
  preview->setValue(preview->maximum() / 2);
  const double line = f.view->editor()->lineAtOffset(editor->value());
  // 300 paragraphs with a blank line after each make 600 lines, so the middle is near 300; the
  // bounds allow 100 either way.
  EXPECT_GT(line, 200);
  EXPECT_LT(line, 400);
}

// A long page lays out only the blocks near its viewport; the editor's scrolling still brings
// the block of its top line to the preview's top, also where only guesses stood before.
TEST(MarkdownWorkspaceTest, TheEditorsScrollingFindsItsBlockOnALongPage) {
  QString text;
  // Each part holds a heading, a paragraph, a list and a fence, so 150 parts give about 600
  // blocks.
  for (int i = 0; i < 150; ++i) {
    text += QStringLiteral("## Part %1\n\n").arg(i);
    // One to four repeats make the paragraphs differ in height, so a uniform guess for blocks not
    // yet laid out would be off.
    text += QStringLiteral("Words that wrap over a few rows of the preview's column here. ").repeated(1 + i % 4) + "\n\n";
    text += QStringLiteral("- one\n- two\n\n```\ncode %1\n```\n\n").arg(i);
  }
  ViewFixture f(text);
  ASSERT_EQ(f.view->mode(), MdMode::split);
  MarkdownPreview* preview = f.view->preview();
  ASSERT_GT(preview->blocks().size(), 500);
  EXPECT_LT(preview->viewsMade(), 150);
  QScrollBar* editor = f.view->editor()->verticalScroll();
  // Jumps far down, to a neighbour, further down, then back up. At four blocks a part, 300 and 120
  // are headings, 301 is a paragraph, 450 and 122 are lists.
  for (const int index : {300, 301, 450, 120, 122}) {
    const MdBlock& block = preview->blocks()[index];
    // The scroll bar takes whole numbers, so the line's top is rounded; the check on the block's
    // place allows one pixel for it.
    editor->setValue(int(std::lround(f.view->editor()->topOfLine(block.startLine))));
    f.settle();
    auto* view = reinterpret_cast<QWidget*>(preview->blockView(index));
    ASSERT_NE(view, nullptr) << index;
    EXPECT_TRUE(view->isVisible()) << index;
    // The column's top margin stands above it, as on a page measured whole.
    EXPECT_NEAR(view->mapTo(preview->column()->parentWidget()->parentWidget(), QPoint(0, 0)).y(),
                preview->columnTop(), 1)
        << index;
  }
}

}  // namespace

// In a narrow group of a wide window (the modes keep their labels) the toolbar starts after
// the modes' switch: squeezed below its width, the switch lay under the toolbar, its Preview
// segment covered.
TEST(MarkdownWorkspaceTest, TheToolbarStartsAfterTheModesInANarrowGroup) {
  ViewFixture f;
  QWidget* modes = f.view->modeSwitch();
  QWidget* toolbar = f.view->toolbar();
  ASSERT_TRUE(modes && toolbar);
  for (int width : {700, 420, 320, 280, 240}) {
    // The window stays 1000 wide, which keeps split on offer and so all three segments in the
    // switch.
    f.view->resize(width, 600);
    f.settle();
    EXPECT_EQ(f.segments(), 3) << width;
    EXPECT_GE(modes->width(), modes->sizeHint().width()) << width;
    // Compares the switch's last pixel column, width - 1, with the toolbar's first, both in the
    // view's coordinates, so an overlap of a single pixel fails.
    EXPECT_GT(toolbar->mapTo(f.view, QPoint(0, 0)).x(), modes->mapTo(f.view, QPoint(modes->width() - 1, 0)).x())
        << width;
  }
}
