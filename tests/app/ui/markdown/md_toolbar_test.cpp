// The Markdown toolbar: which selection each tool edits in each mode and where the caret goes
// after it, the inserting tools with their pickers answered here, and in-place typing saved.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "../../workbench/workbench_fixture.h"
#include "ui/editor/code_editor.h"
#include "markdown/md_edit.h"
#include "ui/markdown_preview/md_live.h"
#include "ui/markdown_preview/md_preview.h"
#include "support/event_loop.h"
#include "support/gallery.h"
#include "look/colors.h"
#include "ui/kit/buttons.h"
#include "ui/kit/menus.h"
#include "ui/markdown/md_view.h"
#include "workspace/fs_io.h"

namespace {

using testing_support::run;

// One Markdown document opened from a temporary folder, with its workspace view in a shown window.
// Members are destroyed in reverse order: the window with the view inside it goes first, then the
// workbench that the view refers to, and the folder last. Keep that order when adding members.
struct Fixture {
  QTemporaryDir root;
  Workbench w;
  AppState& app = *w.app;
  QWidget window;
  MarkdownWorkspace* view = nullptr;
  FileTab* tab = nullptr;
  QStringList notices;
  // What the pickers answer, and what they were asked.
  std::optional<QString> file;
  // Stays empty unless a test sets it, and the picker then answers with no choice.
  std::optional<std::pair<int, int>> lines;
  QString pickedText;

  // The order matters: the file must exist and the file system must be rooted at the folder before
  // openFile, and the view needs the tab that the open makes active. Notices are connected first,
  // so one posted during the open is counted too.
  explicit Fixture(const QByteArray& text, int width = 1000, const QString& name = "docs/intro.md") {
    write(name, text);
    app.fs = std::make_shared<IoFs>(QDir::cleanPath(root.path()));
    QObject::connect(&app, &AppState::noticePosted, [this](const Notice& n) { notices << n.text(); });
    run(app.openFile(path(name)));
    tab = app.activeFile();
    // The editor works on the tab's own controller, so doc(), the editor and the view all act on
    // the same text.
    auto* editor = new CodeEditor(tab->controller.get(), nullptr, CodeEditorParams{.wordWrap = true, .minimap = false});
    view = new MarkdownWorkspace(app, *tab, editor, &window);
    // Both pickers answer at once, without a dialog. They read the fields when called, so a test
    // can set its answers after the fixture is built.
    view->pickFile = [this](QString, QString) -> QCoro::Task<std::optional<QString>> { co_return file; };
    view->pickLineRange = [this](std::shared_ptr<Grammar>, QString, QString text,
                                 double) -> QCoro::Task<std::optional<std::pair<int, int>>> {
      pickedText = text;
      co_return lines;
    };
    window.resize(width, 600);
    view->resize(width, 600);
    window.show();
    settle();
  }
  // The remembered modes are static and outlive the view, so without this a mode set in one
  // fixture could carry over to the next.
  ~Fixture() { MarkdownWorkspace::modes().clear(); }
  // Handling one event can post another, so several rounds are run. It does not wait for timers
  // that are not yet due.
  void settle() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
  }
  // Creates missing parent folders and writes in binary, so CRLF in the bytes reaches the disk
  // unchanged. The file is closed when the function returns, before anything reads it.
  void write(const QString& name, const QByteArray& bytes) {
    QDir(root.path()).mkpath(QFileInfo(root.filePath(name)).path());
    QFile f(root.filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
  }
  QString path(const QString& name) const { return QDir::cleanPath(root.filePath(name)); }
  CodeController& doc() { return *tab->controller; }
  // Presses the tool whose tooltip is `label`, as the pointer would.
  bool press(const QString& label) {
    // A hidden tool with the right tooltip is passed over. False means nothing was pressed, so
    // callers should assert on the result.
    for (QWidget* w : view->toolbar()->findChildren<QWidget*>())
      if (w->toolTip() == label && w->isVisible()) {
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
        settle();
        return true;
      }
    return false;
  }
};

TEST(MarkdownToolbarTest, EachModeEditsItsOwnSelectionAndPutsTheCaretBack) {
  struct Row {
    const char* what;
    MdMode mode;
    // What is done between selecting the text in the editor and pressing Bold.
    enum { none, pressPreview, editBlock } before;
    QString text;     // after pressing Bold
    bool inPlace;     // the in-place editor shows the changed block afterwards
  };
  const Row rows[] = {
      {"code: the editor's selection, focus back in the editor", MdMode::code, Row::none,
       "# Title\n\n**one** two\n", false},
      {"preview, nothing edited: the editor's last selection, then the block in place", MdMode::preview, Row::none,
       "# Title\n\n**one** two\n", true},
      {"preview while a block is edited: the in-place selection", MdMode::preview, Row::editBlock,
       "# Title\n\none **two**\n", true},
      {"split after a press on the preview: in place", MdMode::split, Row::pressPreview,
       "# Title\n\n**one** two\n", true},
      {"split with the editor focused: the editor", MdMode::split, Row::none, "# Title\n\n**one** two\n", false},
  };
  for (const Row& r : rows) {
    Fixture f("# Title\n\none two\n");
    f.view->setMode(r.mode);
    f.settle();
    // The text has "one" at 9 to 12 and "two" at 13 to 16. The editor always selects "one", while
    // the editBlock case selects "two" in place, so the word that turns bold shows whose selection
    // was used.
    f.doc().setSelection({9, 12});
    if (r.before == Row::editBlock) {
      f.view->preview()->editAt(14, TextSelection{13, 16});
      f.settle();
    }
    if (r.before == Row::pressPreview) {
      QTest::mousePress(f.view->preview()->column(), Qt::LeftButton, {}, QPoint(2, 2));
      QTest::mouseRelease(f.view->preview()->column(), Qt::LeftButton, {}, QPoint(2, 2));
      // Closes any block the press opened, so what is left is only that the preview was the last
      // side used. Bold must then open the block in place again.
      f.view->preview()->stopEditing(true);
      f.settle();
    }
    // Split mode shows both sides, so the editor is focused explicitly to make it the one that
    // Bold acts on.
    if (r.mode == MdMode::split && r.before == Row::none) {
      f.view->editor()->focus();
      f.settle();
    }
    ASSERT_TRUE(f.press("Bold")) << r.what;
    EXPECT_EQ(f.doc().text(), r.text) << r.what;
    EXPECT_EQ(f.view->preview()->editing(), r.inPlace) << r.what;
    if (r.inPlace) {
      EXPECT_TRUE(f.view->preview()->live()->text().contains("**")) << r.what;
    } else {
      // The focus may sit on the editor itself or on a widget inside it; both count.
      EXPECT_TRUE(f.view->editor()->hasFocus() || f.view->editor()->isAncestorOf(QApplication::focusWidget()))
          << r.what;
    }
  }
}

TEST(MarkdownToolbarTest, TheHeadingMenuHasThreeLevelsAndNormalText) {
  Fixture f("text\n");
  auto* menu = f.view->toolbar()->findChild<TarnMenuButton*>("markdownHeadingMenu");
  ASSERT_NE(menu, nullptr);
  menu->open();
  f.settle();
  ContextMenuPanel* panel = shownMenu();
  ASSERT_NE(panel, nullptr);
  QStringList labels;
  for (const MenuEntry& e : panel->rows()) labels << e.label;
  EXPECT_EQ(labels, (QStringList{"Heading 1", "Heading 2", "Heading 3", "Normal text"}));
  // shownMenu() takes no owner, so a panel left open could be picked up by a later test.
  panel->close();
}

TEST(MarkdownToolbarTest, AHeadingChosenFromTheMenuChangesTheBlockEditedInPlace) {
  Fixture f("# Title\n\none two\n\nlast\n");
  f.view->setMode(MdMode::preview);
  f.settle();
  // The editor's caret is put in "last", which spans 18 to 22, while the block edited in place is
  // "one two" at 9 to 16. A heading on "last" would mean that the wrong selection was used.
  f.doc().setSelection(TextSelection::caret(20));
  f.view->preview()->editAt(12);
  f.settle();
  ASSERT_TRUE(f.view->preview()->editing());
  auto* menu = f.view->toolbar()->findChild<TarnMenuButton*>("markdownHeadingMenu");
  ASSERT_NE(menu, nullptr);
  // A real click, unlike open(), also tests that pressing the button does not end the in-place
  // edit.
  QTest::mouseClick(menu, Qt::LeftButton, {}, QPoint(10, 10));
  f.settle();
  ContextMenuPanel* panel = shownMenu();
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(f.view->preview()->editing());
  // Row 1 is "Heading 2", hence the two hashes expected below. Its action is called directly
  // rather than clicked, so the panel may still be open at the end.
  panel->rows()[1].action();
  f.settle();
  EXPECT_EQ(f.doc().text(), "# Title\n\n## one two\n\nlast\n");
  ASSERT_TRUE(f.view->preview()->editing());
  EXPECT_EQ(f.view->preview()->live()->text(), "## one two");
  if (shownMenu()) shownMenu()->close();
}

TEST(MarkdownToolbarTest, NarrowWindowsShowTheInsertingToolsAsIconsOnly) {
  // The two widths lie on either side of the 700 used in the expectations. The two inserting tools
  // are known by their tooltips, and their widget type tells whether they carry a caption.
  for (const int width : {1000, 600}) {
    Fixture f("text\n", width);
    int captioned = 0, icons = 0;
    for (QWidget* w : f.view->toolbar()->findChildren<QWidget*>()) {
      if (w->toolTip() != "Add reference" && w->toolTip() != "Add code snippet") continue;
      if (qobject_cast<TarnIconButton*>(w))
        ++icons;
      else
        ++captioned;
    }
    EXPECT_EQ(icons, width < 700 ? 2 : 0) << width;
    EXPECT_EQ(captioned, width < 700 ? 0 : 2) << width;
    // No tool takes the focus from an editor.
    for (QWidget* w : f.view->toolbar()->findChildren<QWidget*>()) EXPECT_EQ(w->focusPolicy(), Qt::NoFocus);
  }
}

TEST(MarkdownToolbarTest, AReferenceLinksThePickedFileRelativeToTheDocument) {
  struct Row {
    const char* what;
    TextSelection selection;
    QString text;
  };
  // Offsets 4 to 9 are "guide", which the link replaces. With only a caret at 4 the link goes in
  // front of the word and takes the file's name as its text. The target drops "docs/" because the
  // document lies in the same folder, and its space is written as %20.
  const Row rows[] = {
      {"the selected word is the link text", {4, 9}, "See [guide](setup%20guide.md) now.\n"},
      {"nothing selected: the file's name", TextSelection::caret(4), "See [setup guide.md](setup%20guide.md)guide now.\n"},
  };
  for (const Row& r : rows) {
    Fixture f("See guide now.\n");
    f.write("docs/setup guide.md", "x\n");
    f.view->setMode(MdMode::code);
    f.doc().setSelection(r.selection);
    f.file = "docs/setup guide.md";
    run(f.view->addReference());
    EXPECT_EQ(f.doc().text(), r.text) << r.what;
  }
}

TEST(MarkdownToolbarTest, ASnippetQuotesTheChosenLinesWithLfOnlyAndLinksBackToThem) {
  struct Row {
    const char* what;
    std::pair<int, int> lines;
    QString block;
  };
  // Line numbers count from 1 and include both ends, so {2, 3} quotes "b" and "c". The link climbs
  // out of docs/ with "../", and equal ends give "#L3" instead of a range.
  const Row rows[] = {
      {"two lines", {2, 3}, "[src/a.py#L2-L3](../src/a.py#L2-L3)\n\n```python\nb = 2\nc = 3\n```"},
      {"one line: the fragment form", {3, 3}, "[src/a.py#L3](../src/a.py#L3)\n\n```python\nc = 3\n```"},
  };
  for (const Row& r : rows) {
    Fixture f("Intro\n");
    f.write("src/a.py", "a = 1\r\nb = 2\r\nc = 3\r\n");
    f.view->setMode(MdMode::code);
    // The caret stands at the end of "Intro", before its newline, so the block has to bring its
    // own blank line.
    f.doc().setSelection(TextSelection::caret(5));
    f.file = "src/a.py";
    f.lines = r.lines;
    run(f.view->addSnippet());
    // The line picker gets the file's text with its CRLF intact; only the inserted quote is turned
    // into LF.
    EXPECT_EQ(f.pickedText, "a = 1\r\nb = 2\r\nc = 3\r\n") << r.what;
    EXPECT_EQ(f.doc().text(), "Intro\n\n" + r.block + "\n\n") << r.what;
  }
  // A file that cannot be read says why and inserts nothing.
  Fixture f("Intro\n");
  f.file = "src/missing.py";
  // A range is set so that an untouched document comes from the failed read and not from a picker
  // that gave no lines.
  f.lines = std::pair{1, 1};
  run(f.view->addSnippet());
  f.settle();
  EXPECT_EQ(f.doc().text(), "Intro\n");
  EXPECT_EQ(f.notices.size(), 1);
}

TEST(MarkdownToolbarTest, TextChangedWhileAPickerWasOpenStays) {
  // The picker answers after someone else changed the document.
  struct Row {
    const char* what;
    int at;
    QString typed;
    QString text;
  };
  // The selection starts as {4, 9}. Five characters typed at 0 move it to {9, 14}; text added at
  // 14, the end of the sentence, leaves it alone. Typing at 6 splits the word, so the link goes in
  // at the caret, 6 + 2 = 8, yet its text is still the "guide" that was selected before the picker
  // opened.
  const Row rows[] = {
      {"a change before the selection shifts it", 0, "New. ", "New. See [guide](other.md) now.\n"},
      {"a change after it leaves it", 14, " And more", "See [guide](other.md) now. And more\n"},
      {"a change over it: at the caret, replacing nothing", 6, "XX", "See guXX[guide](other.md)ide now.\n"},
  };
  for (const Row& r : rows) {
    Fixture f("See guide now.\n");
    f.write("docs/other.md", "x\n");
    f.view->setMode(MdMode::code);
    f.doc().setSelection({4, 9});
    f.file = "docs/other.md";
    QPointer<MarkdownWorkspace> view = f.view;
    CodeController* doc = &f.doc();
    const int at = r.at;
    const QString typed = r.typed;
    // Replaces the fixture's picker with one that edits the document before it answers, so the
    // change falls between taking the selection and inserting the link.
    f.view->pickFile = [doc, at, typed, &f](QString, QString) -> QCoro::Task<std::optional<QString>> {
      doc->replace(at, at, typed, EditKind::Other, TextSelection::caret(at + typed.size()));
      co_return f.file;
    };
    run(f.view->addReference());
    EXPECT_EQ(f.doc().text(), r.text) << r.what;
  }
}

TEST(MdCarrySelection, MovesWithChangesBeforeItAndCollapsesOnOverlap) {
  struct Row {
    const char* what;
    QString taken, now;
    TextSelection selection;
    // Where the selection collapses to when the change overlaps it. The other rows pass 0, which
    // appears in none of their results, so a wrong use of it would show.
    qsizetype caret;
    TextSelection want;
  };
  // An insert exactly at the start of a selection pushes it along, {2, 4} to {3, 5}, so it still
  // covers "cd". An insert at a bare caret leaves the caret at 2, in front of the new text.
  // Replacing "c" touches the selection, so it becomes a caret at 5.
  const Row rows[] = {
      {"unchanged", "abcdef", "abcdef", {2, 4}, 0, {2, 4}},
      {"deleted before", "abcdef", "bcdef", {2, 4}, 0, {1, 3}},
      {"inserted at the selection's start", "abcdef", "abXcdef", {2, 4}, 0, {3, 5}},
      {"inserted at a caret stays after it", "abcdef", "abXcdef", {2, 2}, 0, {2, 2}},
      {"appended after", "abcdef", "abcdefXY", {2, 4}, 0, {2, 4}},
      {"inside the selection", "abcdef", "abZdef", {2, 4}, 5, {5, 5}},
  };
  for (const Row& r : rows) EXPECT_EQ(mdCarrySelection(r.taken, r.selection, r.now, r.caret), r.want) << r.what;
}

TEST(MarkdownToolbarTest, TypingInPlaceInACrLfFileSavesCrLfBytes) {
  Fixture f("# Title\r\n\r\nfirst line\r\nsecond line\r\n", 1000);
  f.view->setMode(MdMode::preview);
  f.settle();
  MarkdownPreview* preview = f.view->preview();
  // Offsets count both characters of each CRLF: "first" begins at 11, so 13 lies between "fi" and
  // "rst".
  preview->editAt(13);
  f.settle();
  ASSERT_NE(preview->editorField(), nullptr);
  QTest::keyClicks(preview->editorField(), "ab");
  QTest::keyClick(preview->editorField(), Qt::Key_Return);
  QTest::keyClicks(preview->editorField(), "c");
  // The block is still being edited here, so the save must include what was typed in place. The
  // Return has to reach the disk as CRLF, like the lines around it.
  ASSERT_TRUE(run(f.app.save(f.tab)));
  QFile saved(f.path("docs/intro.md"));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), QByteArray("# Title\r\n\r\nfiab\r\ncrst line\r\nsecond line\r\n"));
  // The code editor's undo takes the typing back.
  while (f.doc().canUndo()) f.doc().undo();
  EXPECT_EQ(f.doc().text(), "# Title\r\n\r\nfirst line\r\nsecond line\r\n");
}

}  // namespace

namespace {

// The strip with the mode switch and the tools, wide and narrow, in both schemes.
TEST(MarkdownToolbarGallery, TheStripWideAndNarrow) {
  // One sheet per scheme, each with the strip and the whole window at both widths. The pictures
  // are not compared with anything; the checks cover only the theme's id and the strip's presence.
  for (const char* theme : {"tesselo-night", "tesselo-day"}) {
    gallery::Sheet sheet(QStringLiteral("markdown-toolbar-") + theme, 0xFF808080);
    for (const int width : {1200, 600}) {
      Fixture f("# Notes\n\nSome **text** and a table:\n\n| a | b |\n| - | - |\n| 1 | 2 |\n", width);
      // The theme is set after the view is built, so the view has to take on the new colours while
      // open; the settle further down lets it do so before the pictures are taken.
      run(f.app.settings.setThemeId(QString::fromLatin1(theme)));
      // The schemes' editor is see-through: the window's background shows under the page.
      QPalette pal = f.window.palette();
      pal.setColor(QPalette::Window, QColor::fromRgba(tarn_fallback::editor(f.app.colors().dark())));
      f.window.setPalette(pal);
      f.window.setAutoFillBackground(true);
      f.settle();
      EXPECT_EQ(f.app.colors().id(), QString::fromLatin1(theme));
      QWidget* strip = f.view->findChild<QWidget*>("markdownStrip");
      ASSERT_NE(strip, nullptr);
      sheet.add(QStringLiteral("strip %1").arg(width), gallery::shot(strip));
      // The window is pictured rather than the view, so that the background set above is in the
      // image.
      sheet.add(QStringLiteral("view %1").arg(width), gallery::shot(&f.window));
    }
    sheet.save();
  }
}

}  // namespace
