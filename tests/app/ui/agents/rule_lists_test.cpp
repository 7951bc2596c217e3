// A rule list's add field (Enter, a click elsewhere, Esc, trimming, doubles) and the checks
// group's fields over the window's rules, detected commands and setting.
#include "ui/agents/rule_lists.h"

#include <gtest/gtest.h>

#include <QLineEdit>

#include "agents/engine.h"
#include "map_fixture.h"
#include "ui/kit/buttons.h"
#include "ui/kit/switches.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

// Presses the widget's centre like a user would, which also moves the focus where the widget takes
// it by click.
void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

// A list in a shown, active window beside another field to click into.
struct ListHost {
  PageWindow win{PageWindow::Workspace::none};
  QStringList added, removed;
  RuleList* list = nullptr;
  QLineEdit* elsewhere = nullptr;
  explicit ListHost(QStringList patterns = {}) {
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    // The callbacks just record what the list reports. Nothing feeds the change back, so the list
    // keeps its old patterns until a test calls setPatterns. They hold the host's address, so a
    // host must stay where it was made.
    list = new RuleList(
        win.app.colors(), "Always ask", win.app.colors().accent(), patterns,
        [this](QString p) { added << p; }, [this](QString p) { removed << p; });
    elsewhere = new QLineEdit;
    col->addWidget(list);
    col->addWidget(elsewhere);
    // The focus tests need a shown window: an add field that never gets the focus cannot lose it
    // either.
    win.show(box, {400, 400});
  }
  // Opens the add field and waits for its focus, since keys typed earlier could miss it. A failed
  // ASSERT leaves just this helper; the test that called it goes on.
  void open() {
    click(list->plus());
    ASSERT_TRUE(waitUntil([&] { return list->field()->hasFocus(); }));
  }
  void type(const QString& text) { QTest::keyClicks(list->field(), text); }
  // Sends the key and lets its consequences run, so callers can check the list right after.
  void key(Qt::Key k) {
    QTest::keyClick(list->field(), k);
    win.settle();
  }
};

TEST(RuleList, AnEmptyListSaysSoUntilItsFieldOpens) {
  ListHost h;
  EXPECT_TRUE(h.list->showsNoneYet());
  EXPECT_EQ(h.list->countText(), "0");
  EXPECT_EQ(h.list->plus()->toolTip(), "Add to Always ask");
  h.open();
  EXPECT_TRUE(h.list->editing());
  EXPECT_FALSE(h.list->showsNoneYet());
  EXPECT_EQ(h.list->field()->placeholderText(), "New rule");
}

TEST(RuleList, EnterAddsAndKeepsTheFieldOpenUntilItIsEmpty) {
  ListHost h;
  h.open();
  h.type("npm test*");
  h.key(Qt::Key_Return);
  EXPECT_EQ(h.added, QStringList({"npm test*"}));
  EXPECT_TRUE(h.list->editing());
  EXPECT_TRUE(h.list->field()->text().isEmpty());
  EXPECT_TRUE(h.list->field()->hasFocus());
  h.type("make");
  // The keypad's Enter, where the first rule used the main Return key. Both have to add.
  h.key(Qt::Key_Enter);
  EXPECT_EQ(h.added, QStringList({"npm test*", "make"}));
  // The add before it has emptied the field, so this press finds nothing to add and closes it.
  h.key(Qt::Key_Return);
  EXPECT_FALSE(h.list->editing()) << "Enter on the empty field closes it";
  EXPECT_EQ(h.added.size(), 2);
}

TEST(RuleList, AClickElsewhereAddsAndClosesEscClosesAndKeepsTheText) {
  ListHost h;
  h.open();
  h.type("cargo build");
  // The field loses its focus to the other one, and that is what adds the rule. Unlike Enter, it
  // also closes the field.
  click(h.elsewhere);
  h.win.settle();
  EXPECT_EQ(h.added, QStringList({"cargo build"}));
  EXPECT_FALSE(h.list->editing());

  h.open();
  h.type("rm -rf");
  h.key(Qt::Key_Escape);
  EXPECT_FALSE(h.list->editing());
  // Still the one rule added by the click above; "rm -rf" was not reported.
  EXPECT_EQ(h.added.size(), 1) << "Esc adds nothing";
  h.open();
  EXPECT_EQ(h.list->field()->text(), "rm -rf") << "the text waits for the next time";
}

// Each case ends the same way whether or not a rule was added: the button closes the field and
// empties it, so a refused double does not wait there the way text left by Esc does.
TEST(RuleList, TheAddButtonTrimsAndADoubleIsNotAddedAgain) {
  struct Case {
    const char* what;
    const char* typed;
    QStringList added;
  };
  const Case cases[] = {
      {"blanks around are trimmed", " npm test ", {"npm test"}},
      {"a pattern the list holds is not added", "git push*", {}},
      {"blanks alone add nothing", "   ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The list already holds the pattern that the second case types.
    ListHost h({"git push*"});
    h.open();
    h.type(c.typed);
    TarnIconButton* add = nullptr;
    // The tooltip has to match exactly, which passes over the plus button with its "Add to Always
    // ask", and a hidden button is no use for a click.
    for (TarnIconButton* b : h.list->findChildren<TarnIconButton*>())
      if (b->toolTip() == "Add" && b->isVisible()) add = b;
    ASSERT_TRUE(add);
    click(add);
    h.win.settle();
    EXPECT_EQ(h.added, c.added);
    EXPECT_FALSE(h.list->editing());
    EXPECT_TRUE(h.list->field()->text().isEmpty());
  }
}

TEST(RuleList, EachPatternHasItsRemoveButtonAndTheListFollowsNewPatterns) {
  ListHost h({"npm publish*", "git push*"});
  EXPECT_EQ(h.list->countText(), "2");
  ASSERT_EQ(h.list->removeButtons().size(), 2);
  EXPECT_EQ(h.list->removeButtons()[1]->toolTip(), "Remove git push*");
  click(h.list->removeButtons()[1]);
  EXPECT_EQ(h.removed, QStringList({"git push*"}));
  // The page hands the list its patterns anew; an open field keeps its text meanwhile.
  h.open();
  h.type("half");
  // Plays the page's part after a removal. The rows go from two to one while the field is open,
  // and neither its text nor its editing state may be lost in the rebuild.
  h.list->setPatterns({"npm publish*"});
  h.win.settle();
  EXPECT_EQ(h.list->countText(), "1");
  EXPECT_TRUE(h.list->editing());
  EXPECT_EQ(h.list->field()->text(), "half");
}

// ---- checks

struct ChecksHost {
  PageWindow win;
  // Each report as the kind of check and its command, in the order they came.
  QList<QPair<QString, QString>> changes;
  ChecksGroup* group = nullptr;
  QLineEdit* elsewhere = nullptr;
  explicit ChecksHost(QList<QPair<QString, QString>> files)
      : win(PageWindow::Workspace::folder, std::move(files)) {}
  // Builds the group separately from the window, so a test can first write and load rules that the
  // group then starts with. The commands are detected in the background, and the fields are not
  // worth reading until loaded() says so.
  void show() {
    auto* box = new QWidget;
    auto* col = new QVBoxLayout(box);
    group = new ChecksGroup(win.app, [this](QString kind, QString command) {
      changes.append({kind, command});
    });
    elsewhere = new QLineEdit;
    col->addWidget(group);
    col->addWidget(elsewhere);
    win.show(box, {700, 300});
    ASSERT_TRUE(waitUntil([&] { return group->loaded(); }));
  }
};

// A small Go project, enough for a format, a lint and a test command to be detected.
const QList<QPair<QString, QString>> kGo = {{"go.mod", "module m\n"}, {"main.go", "package main\n"}};

TEST(ChecksGroup, RulesWithoutChecksShowTheDetectedCommands) {
  ChecksHost h(kGo);
  h.show();
  EXPECT_EQ(h.group->field("format")->text(), "gofmt -w .");
  EXPECT_EQ(h.group->field("lint")->text(), "go vet ./...");
  EXPECT_EQ(h.group->field("test")->text(), "go test ./...");
  EXPECT_EQ(h.group->field("test")->placeholderText(), "Skipped");
}

TEST(ChecksGroup, TheRulesChecksGoOverTheDetectedOnesAnEmptyOneIncluded) {
  ChecksHost h(kGo);
  // Names two of the three checks. Format is absent and falls back to the detected command, while
  // the empty test command is a choice of its own and must not fall back.
  h.win.folder.write(".velmora/agents.json", R"({"checks": {"test": "", "lint": "golangci-lint run"}})");
  // The rules are loaded and confirmed before the group is made, so its first filling already sees
  // them.
  run(h.win.app.loadAgentRules());
  run(h.win.app.confirmAgentRules());
  h.show();
  EXPECT_EQ(h.group->field("format")->text(), "gofmt -w .");
  EXPECT_EQ(h.group->field("lint")->text(), "golangci-lint run");
  EXPECT_EQ(h.group->field("test")->text(), "") << "an empty check is skipped";
}

TEST(ChecksGroup, EnterAlwaysReportsAClickAwayOnlyAChange) {
  ChecksHost h(kGo);
  h.show();
  RuleField* test = h.group->field("test");
  struct Step {
    const char* what;
    std::function<void()> act;
    QList<QPair<QString, QString>> changes;
  };
  // The steps share one field and run in order, each starting from the text the last one left.
  // Only the reports are cleared in between.
  const Step steps[] = {
      {"Enter on an unchanged field reports it",
       [&] {
         test->setFocus();
         QTest::keyClick(test, Qt::Key_Return);
       },
       {{"test", "go test ./..."}}},
      {"a click away from an unchanged field does not",
       [&] {
         test->setFocus();
         click(h.elsewhere);
       },
       {}},
      {"a click away from a changed field does, trimmed",
       [&] {
         test->setFocus();
         // Reported without the blanks around it: the expected command below has none.
         test->setText("  go test -race ./...  ");
         click(h.elsewhere);
       },
       {{"test", "go test -race ./..."}}},
      {"clearing the field and Enter stores an empty check",
       [&] {
         test->setFocus();
         test->clear();
         QTest::keyClick(test, Qt::Key_Return);
       },
       {{"test", ""}}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    h.changes.clear();
    s.act();
    // The reports are compared after the events have run, which also gives an unwanted one time to
    // show up in the step that expects none.
    h.win.settle();
    EXPECT_EQ(h.changes, s.changes);
  }
}

TEST(ChecksGroup, TheSwitchFollowsTheSettingAndLocksTheFields) {
  ChecksHost h(kGo);
  h.show();
  EXPECT_TRUE(h.group->toggle()->value());
  EXPECT_TRUE(h.group->field("lint")->isEnabled());
  EXPECT_TRUE(h.group->hintText().startsWith("Run apart from your files"));
  QTest::mouseClick(h.group->toggle(), Qt::LeftButton);
  // The click reaches the setting with a delay, so the test waits for the stored value and not for
  // the switch's look.
  ASSERT_TRUE(waitUntil([&] { return !h.win.app.settings.agentChecks(); }));
  // There is no page around the group here to pass the changed setting on, so the test refreshes
  // it by hand.
  h.group->refresh();
  EXPECT_FALSE(h.group->toggle()->value());
  EXPECT_EQ(h.group->hintText(), "Off in Settings > Agents.");
  for (const QString& kind : ChecksGroup::kKinds) EXPECT_FALSE(h.group->field(kind)->isEnabled());
}

TEST(ChecksGroup, AProjectWithoutCommandsLeavesTheFieldsEmpty) {
  // A lone text file gives the detection nothing to go on. No command is made up for it: the field
  // and the command in force are both empty for each kind.
  ChecksHost h(QList<QPair<QString, QString>>{{"notes.txt", "nothing to build\n"}});
  h.show();
  for (const QString& kind : ChecksGroup::kKinds) {
    EXPECT_EQ(h.group->field(kind)->text(), "") << kind.toStdString();
    EXPECT_EQ(h.group->currentCommand(kind), "");
  }
}

}  // namespace
