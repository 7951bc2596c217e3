/*
 * Drives the text, confirm and choice prompts with mouse and key events and checks what each one
 * answers. The fixture tests start a prompt over the shared host, find its widgets through the
 * topmost route, act on them, and then read the answer from the Running object that holds the
 * prompt. Cases in a table reuse one host, so a case has to end its prompt before the next one
 * opens, or route() could find the wrong dialog. Leaving a prompt without choosing gives an empty
 * optional, or false for the confirm prompt.
 */
#include "ui/kit/prompts.h"

#include <gtest/gtest.h>

#include <QLineEdit>

#include "dialog_test_support.h"
#include "kit_test_support.h"
#include "ui/kit/glyphs.h"

using namespace kit_test;

namespace {

// The helpers are public because the case tables call them through a PromptTest pointer. Each
// TEST_F body belongs to a derived class, which could not reach protected members that way.
class PromptTest : public ::testing::Test {
 public:
  void SetUp() override { loadFontsOnce(); }
  // Needs an open dialog: with none the test is marked failed, but the null pointer still goes
  // back to the caller.
  DialogRoute* route() {
    DialogRoute* r = topRoute(&host);
    EXPECT_NE(r, nullptr);
    return r;
  }
  // Searches only the topmost dialog, by exact label, so equal labels in a dialog underneath don't
  // matter.
  TarnButton* button(const QString& label) {
    for (TarnButton* b : route()->findChildren<TarnButton*>())
      if (b->params().label == label) return b;
    ADD_FAILURE() << "no button " << label.toStdString();
    return nullptr;
  }
  void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }
  Host host;
};

TEST(PromptSelection, SelectsTheNameBeforeTheLastDot) {
  struct Case {
    const char* initial;
    int end;
  };
  // The end is the index of the last dot, or the full length when there is no dot.
  // "archive.tar.gz" gives 7 + 1 + 3 = 11, so only ".gz" stays unselected; ".gitignore" has its
  // last dot at 0, so nothing is selected.
  const std::vector<Case> cases = {{"notes.txt", 5}, {"Makefile", 8}, {".gitignore", 0},
                                   {"a.b.c", 3},     {"", 0},         {"archive.tar.gz", 11}};
  for (const Case& c : cases) {
    EXPECT_EQ(promptInitialSelection(c.initial), std::make_pair(0, c.end)) << c.initial;
  }
}

TEST_F(PromptTest, FieldStartsFocusedWithTheNameSelected) {
  struct Case {
    const char* initial;
    const char* selected;
  };
  for (const Case& c :
       std::vector<Case>{{"notes.txt", "notes"}, {".gitignore", ""}, {"Makefile", "Makefile"}}) {
    Running<std::optional<QString>> running(promptText(&host, "Rename", "Rename", std::nullopt, c.initial));
    auto* field = route()->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    // The wait's own result is dropped; the expectation after it decides, and names the failing
    // case.
    testing_support::waitUntil([field] { return field->hasFocus(); });
    EXPECT_TRUE(field->hasFocus()) << c.initial;
    EXPECT_EQ(field->selectedText(), c.selected) << c.initial;
    // An empty selection says nothing about where the caret is, so its place is checked
    // separately.
    if (QString(c.selected).isEmpty()) {
      EXPECT_EQ(field->cursorPosition(), 0) << c.initial;
    }
    // Ends this prompt before the next case looks for the topmost route.
    route()->dismiss();
    running.result();
  }
}

TEST_F(PromptTest, AnswersTrimmedTextOrNone) {
  struct Case {
    const char* what;
    const char* typed;
    std::function<void(PromptTest*, QLineEdit*)> finish;
    std::optional<QString> answer;
  };
  // Typing only spaces and confirming still counts as an answer: an optional holding an empty
  // string, which is not equal to the std::nullopt of Cancel and Escape.
  const std::vector<Case> cases = {
      {"enter", "  report.md ", [](PromptTest*, QLineEdit* f) { QTest::keyClick(f, Qt::Key_Return); },
       QString("report.md")},
      {"action button", "x", [](PromptTest* t, QLineEdit*) { t->click(t->button("Create")); }, QString("x")},
      {"only spaces give the empty string", "   ",
       [](PromptTest*, QLineEdit* f) { QTest::keyClick(f, Qt::Key_Enter); }, QString("")},
      {"cancel", "x", [](PromptTest* t, QLineEdit*) { t->click(t->button("Cancel")); }, std::nullopt},
      {"escape", "x", [](PromptTest*, QLineEdit* f) { QTest::keyClick(f, Qt::Key_Escape); }, std::nullopt},
  };
  for (const Case& c : cases) {
    Running<std::optional<QString>> running(promptText(&host, "New file", "Create", QString("name")));
    auto* field = route()->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->placeholderText(), "name");
    field->clear();
    QTest::keyClicks(field, c.typed);
    c.finish(this, field);
    EXPECT_EQ(running.result(), c.answer) << c.what;
  }
}

TEST_F(PromptTest, ConfirmIsTrueOnlyForTheAction) {
  struct Case {
    const char* what;
    std::function<void(PromptTest*)> act;
    bool answer;
  };
  // The barrier case clicks the route itself at (3, 3), near its corner and away from the page.
  // Escape goes to whichever widget has the focus, so that case depends on the dialog having taken
  // it.
  const std::vector<Case> cases = {
      {"action", [](PromptTest* t) { t->click(t->button("Delete")); }, true},
      {"cancel", [](PromptTest* t) { t->click(t->button("Cancel")); }, false},
      {"close button",
       [](PromptTest* t) { t->click(qobject_cast<TarnDialog*>(t->route()->page())->closeButton()); }, false},
      {"escape", [](PromptTest*) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); }, false},
      {"barrier", [](PromptTest* t) { QTest::mouseClick(t->route(), Qt::LeftButton, {}, QPoint(3, 3)); },
       false},
  };
  for (const Case& c : cases) {
    Running<bool> running(confirm(&host, "Delete notes.txt?", "It goes to the Trash.", "Delete"));
    waitShown(route());
    EXPECT_TRUE(button("Delete")->params().danger);
    c.act(this);
    EXPECT_EQ(running.result(), c.answer) << c.what;
  }
}

TEST_F(PromptTest, ChoiceFollowsTheArrowsAndEnter) {
  const std::vector<TarnChoice<QString>> options = {
      {"local", "This device", "Runs here", kit_glyph::folder()},
      {"remote", "A runner", "Runs on a machine you added", kit_glyph::settings()},
      {"scratch", "Scratch", "", kit_glyph::file()},
  };
  struct Case {
    const char* what;
    std::vector<Qt::Key> keys;
    std::optional<QString> answer;
  };
  // Focus starts on the first row, so Enter alone gives "local". Down, Down, Up walks local,
  // remote, scratch, remote, and Space then picks like Enter. A third Down on three rows neither
  // wraps nor leaves the list.
  const std::vector<Case> cases = {
      {"enter picks the first", {Qt::Key_Return}, QString("local")},
      {"down then enter picks the second", {Qt::Key_Down, Qt::Key_Return}, QString("remote")},
      {"down twice, up, space", {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_Space}, QString("remote")},
      {"down past the end stays on the last",
       {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Return},
       QString("scratch")},
      {"escape", {Qt::Key_Escape}, std::nullopt},
  };
  for (const Case& c : cases) {
    Running<std::optional<QString>> running(
        showTarnChoice<QString>(&host, "Run where?", options, nightScheme()));
    auto* first = route()->findChild<TarnDialogOption*>();
    ASSERT_NE(first, nullptr);
    testing_support::waitUntil([first] { return first->hasFocus(); });
    ASSERT_TRUE(first->hasFocus()) << c.what;
    EXPECT_FALSE(qobject_cast<TarnDialog*>(route()->page())->hasFooter());
    // The focus widget is looked up again for each key, so a key reaches the row that the previous
    // arrow moved to.
    for (Qt::Key k : c.keys) QTest::keyClick(QApplication::focusWidget(), k);
    EXPECT_EQ(running.result(), c.answer) << c.what;
  }
}

TEST_F(PromptTest, ChoiceByClickAndAnEmptyChoiceOnlyDismisses) {
  const std::vector<TarnChoice<int>> options = {{1, "One", "", kit_glyph::add()},
                                                {2, "Two", "", kit_glyph::add()}};
  Running<std::optional<int>> running(showTarnChoice<int>(&host, "Pick", options, dayScheme()));
  waitShown(route());
  auto rows = route()->findChildren<TarnDialogOption*>();
  ASSERT_EQ(rows.size(), 2);
  click(rows[1]);
  EXPECT_EQ(running.result(), 2);

  // With no rows to pick, the click beside the page is what ends the prompt, and it must yield no
  // value.
  Running<std::optional<int>> empty(showTarnChoice<int>(&host, "Nothing", {}, dayScheme()));
  EXPECT_TRUE(route()->findChildren<TarnDialogOption*>().isEmpty());
  QTest::mouseClick(route(), Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_EQ(empty.result(), std::nullopt);
}

}  // namespace
