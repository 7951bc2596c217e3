// The prompts page: the list, the blanks, a new template and the edit of one.
#include "ui/agents/prompts_page.h"

#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>

#include "asynckit/async.h"
#include "plans_fixture.h"
#include "support/event_loop.h"
#include "ui/agents/prompt_rows.h"
#include "ui/kit/dialog_frame.h"

namespace {

using namespace plans_test;

// Drives the whole prompts page against a project folder on disk: which templates it lists and in
// what order, and what creating or editing one writes and opens. Tests put template files in place
// before the page is built, let it load, then compare row names with the built-in library or click
// a button and wait for the active file, a dialog or a message. The page first lists built-ins and
// takes in project templates later, so tests that need the latter wait for the rows to change.
// Tests that need a dialog hold the page in a shown window.
QStringList names(const PromptsPage& page) {
  QStringList out;
  for (PromptRow* row : page.rows()) out << row->prompt().name + (row->prompt().builtIn ? " (built in)" : "");
  return out;
}

// Written in the same form as names() gives, so the two lists can be compared directly.
QStringList builtInNames() {
  QStringList out;
  for (const PromptTemplate& t : PromptLibrary::builtIns()) out << t.name + " (built in)";
  return out;
}

// Hidden entries are asked for because the templates live under .velmora, which the iterator would
// otherwise pass over. Sorting makes two listings comparable whatever order the file system
// returns.
QStringList filesUnder(const QString& root) {
  QStringList out;
  for (QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
    out << QDir(root).relativeFilePath(it.next());
  out.sort();
  return out;
}

// A shown window holding the page, so that its dialogs have somewhere to open.
struct Shown {
  QWidget window;
  // Owned by the window as its child, so it must not be deleted here.
  PromptsPage* page;
  explicit Shown(AppState& app) {
    window.resize(900, 700);
    page = new PromptsPage(app, &window);
    page->setGeometry(0, 0, 900, 700);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window, testing_support::kEndStateMs);
  }
  // Null while no dialog is open, which the tests use both to wait for one and to see it close.
  DialogRoute* route() { return window.findChild<DialogRoute*>(); }
};

TEST(PromptsPage, WithoutAWorkspaceListsTheBuiltInsWithNothingToSave) {
  Project p(false);
  PromptsPage page(p.app);
  settle();
  EXPECT_FALSE(p.app.prompts().loaded());
  EXPECT_FALSE(page.newButton()->acts());
  EXPECT_EQ(names(page), builtInNames());
  for (PromptRow* row : page.rows()) EXPECT_FALSE(row->editButton()->acts()) << row->prompt().name.toStdString();

  QStringList tags;
  for (QLabel* tag : page.blanks()) tags << tag->text();
  EXPECT_EQ(tags, (QStringList{"{selection}", "{file}", "{symbol}", "{line}", "{language}", "{test}", "{build}",
                               "{lint}", "{project}"}));
}

TEST(PromptsPage, ProjectTemplatesComeFirstAndReplaceBuiltInsOfTheirName) {
  Project p;
  const PromptTemplate& builtIn = PromptLibrary::builtIns().first();
  p.folder.write(".velmora/prompts/zz.md", "---\nname: Zed\n---\nDo {file}\n");
  p.folder.write(".velmora/prompts/mine.md", ("---\nname: " + builtIn.name + "\n---\nMine\n").toUtf8());
  PromptsPage page(p.app);
  // Two files add only one row, because mine.md carries the name of the first built-in and takes
  // its place while Zed is new.
  ASSERT_TRUE(waitUntil([&] { settle(); return page.rows().size() == PromptLibrary::builtIns().size() + 1; }));
  QStringList expected{builtIn.name, "Zed"};
  // The first built-in is left out here, since the project template of that name already stands at
  // the top.
  expected << builtInNames().mid(1);
  EXPECT_EQ(names(page), expected);
  EXPECT_TRUE(page.newButton()->acts());
}

TEST(PromptsPage, NewTemplateSavesATrimmedNameAndOpensItsFile) {
  struct Case {
    const char* what;
    std::optional<QString> typed;  // none: cancelled
    std::optional<QString> file;   // what is written; none: nothing
  };
  const Case cases[] = {
      {"cancelled", std::nullopt, std::nullopt},
      {"only blanks", QString("   "), std::nullopt},
      {"a name with blanks around it", QString("  Add tests in our style  "),
       QString(".velmora/prompts/add-tests-in-our-style.md")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Project p;
    Shown shown(p.app);
    click(shown.page->newButton());
    ASSERT_TRUE(waitUntil([&] { return shown.route() != nullptr; }));
    auto* field = shown.route()->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->placeholderText(), "Its name, e.g. Add tests in our style");
    if (c.typed) {
      field->setText(*c.typed);
      QTest::keyClick(field, Qt::Key_Return);
    } else {
      shown.route()->dismiss();
    }
    // A cancelled dialog and a name of blanks must end alike: the dialog closes, no folder is made
    // and no file opens.
    if (!c.file) {
      ASSERT_TRUE(waitUntil([&] { return shown.route() == nullptr; }));
      // Nothing happening cannot be waited for, so pending work is given its chance to run before
      // the checks.
      settle();
      EXPECT_FALSE(QDir(p.folder.path(".velmora/prompts")).exists());
      EXPECT_EQ(p.app.activeFile(), nullptr);
      continue;
    }
    ASSERT_TRUE(waitUntil([&] { return p.app.activeFile() != nullptr; }));
    EXPECT_EQ(p.app.activeFile()->path, p.folder.path(*c.file));
    const QString text = QString::fromUtf8(p.folder.read(*c.file));
    // The blanks around the typed name are gone in the file's header as well as in its file name.
    EXPECT_TRUE(text.startsWith("---\nname: Add tests in our style\n---\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("Describe the task here. Blanks such as {file}, {symbol}, {selection} and {test} fill "
                              "in from where you are."));
  }
}

TEST(PromptsPage, EditingABuiltInSavesAProjectCopyThatTakesItsPlace) {
  Project p;
  PromptsPage page(p.app);
  settle();
  // Taken as a copy, to compare with after the page has put another template in the first row.
  const PromptTemplate builtIn = PromptLibrary::builtIns().first();
  ASSERT_EQ(page.rows().first()->prompt(), builtIn);
  click(page.rows().first()->editButton());
  ASSERT_TRUE(waitUntil([&] { return p.app.activeFile() != nullptr; }));
  const QString rel = ".velmora/prompts/" + PromptLibrary::slug(builtIn.name) + ".md";
  EXPECT_EQ(p.app.activeFile()->path, p.folder.path(rel));
  EXPECT_TRUE(QString::fromUtf8(p.folder.read(rel)).contains(builtIn.body));
  // The page follows the new file some time after it is opened, so each try lets pending events
  // run before looking at the first row again.
  ASSERT_TRUE(waitUntil([&] { settle(); return !page.rows().first()->prompt().builtIn; }));
  EXPECT_EQ(page.rows().first()->prompt().name, builtIn.name);
  // The count stays the same because the copy replaces the built-in instead of joining it.
  EXPECT_EQ(page.rows().size(), PromptLibrary::builtIns().size());
}

TEST(PromptsPage, EditingAProjectTemplateOpensItWithoutWriting) {
  Project p;
  p.folder.write(".velmora/prompts/mine.md", "---\nname: Mine\n---\nDo {file}\n");
  PromptsPage page(p.app);
  // The first row is a built-in until the project's templates are loaded. The empty check comes
  // first because first() needs a row to return.
  ASSERT_TRUE(waitUntil([&] { settle(); return !page.rows().isEmpty() && !page.rows().first()->prompt().builtIn; }));
  // Taken after loading and before the click, so that a difference afterwards could only come from
  // the edit.
  const QStringList before = filesUnder(p.folder.root);
  const QByteArray text = p.folder.read(".velmora/prompts/mine.md");
  click(page.rows().first()->editButton());
  ASSERT_TRUE(waitUntil([&] { return p.app.activeFile() != nullptr; }));
  EXPECT_EQ(p.app.activeFile()->path, p.folder.path(".velmora/prompts/mine.md"));
  EXPECT_EQ(filesUnder(p.folder.root), before);
  EXPECT_EQ(p.folder.read(".velmora/prompts/mine.md"), text);
}

TEST(PromptsPage, AFailedSaveSaysWhyAndOpensNothing) {
  Project p;
  // A file where the templates' folder would be: the copy cannot be written.
  p.folder.write(".velmora/prompts", "not a folder");
  PromptsPage page(p.app);
  settle();
  ASSERT_TRUE(page.rows().first()->prompt().builtIn);
  click(page.rows().first()->editButton());
  ASSERT_TRUE(waitUntil([&] { return !p.texts().isEmpty(); }));
  // The user should read the reason itself, without the prefix of a raw exception text.
  EXPECT_FALSE(p.texts().first().startsWith("Exception: ")) << p.texts().first().toStdString();
  EXPECT_EQ(p.app.activeFile(), nullptr);
}

TEST(PromptsPage, ANewSchemeRedrawsThePage) {
  Project p;
  run(p.w.settings.setThemeId("tesselo-night"));
  PromptsPage page(p.app);
  settle();
  // Asks the page for its label on every call, so the reading stays right even if a redraw
  // replaces the label.
  const auto ink = [&] { return page.sentence()->palette().color(QPalette::WindowText).rgba(); };
  const QRgb night = ink();
  p.w.platformDark = false;
  run(p.w.settings.setThemeId("tesselo-day"));
  ASSERT_TRUE(waitUntil([&] { settle(); return ink() != night; }));
  // A changed colour alone would not do: it has to be the subtext colour of the scheme now in
  // force.
  EXPECT_EQ(ink(), p.app.colors().subtext());
  EXPECT_EQ(page.rows().size(), PromptLibrary::builtIns().size());
}

TEST(PromptsPage, AScratchWorkspaceOffersNoNewTemplate) {
  Project p(false);
  run(p.app.openWorkspace(scratchWith("scratch", {{"a.txt", "a"}})));
  Shown shown(p.app);
  settle();
  // The button is off, so the page's newTemplate() is called directly below to show that it
  // refuses by itself too.
  EXPECT_FALSE(shown.page->newButton()->acts());
  // Not even asked for a name.
  asynckit::detach(shown.page->newTemplate(), "a new template");
  settle();
  EXPECT_EQ(shown.route(), nullptr);
  // Matters only after a failed expectation, which does not stop the test: an open dialog is
  // dismissed before the window goes.
  if (shown.route()) shown.route()->dismiss();
}

}  // namespace
