// The custom agent dialog over a real window: what enables "Add agent", the presets, the
// environment lines, and the toast once the agent is added.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>

#include "agent_picker_fixture.h"
#include "ui/agents/custom_agent_dialog.h"
#include "ui/kit/buttons.h"
#include "ui/kit/dialog_frame.h"

namespace {

using testing_support::waitUntil;

// Runs the dialog's coroutine over a shown window and records how it ended. A test calls open,
// fills in the form, then waits for finished; failure holds the exception if there was one.
struct DialogWindow : PickerWindow {
  QWidget window;
  bool finished = false;
  std::exception_ptr failure;

  DialogWindow() {
    window.resize(1000, 760);
    window.show();
  }
  // The returned task must be kept by the caller while the dialog is open. An exception is stored
  // here rather than passed on, so finished is set on both paths and a waiting test does not hang.
  QCoro::Task<void> open() {
    try {
      co_await showCustomAgentDialog(&window, app);
    } catch (...) {
      failure = std::current_exception();
    }
    finished = true;
  }
  // The form may appear some loop turns after open, so this waits for it and returns null if it
  // never comes.
  CustomAgentForm* form() {
    return waitUntil([&] { return window.findChild<CustomAgentForm*>() != nullptr; }) ? window.findChild<CustomAgentForm*>()
                                                                                      : nullptr;
  }
  // Returns null when no button has the label, for instance before the dialog is built.
  TarnButton* button(const QString& label) {
    for (TarnButton* b : window.findChildren<TarnButton*>())
      if (b->params().label == label) return b;
    return nullptr;
  }
};

TEST(CustomAgentDialog, AddAgentNeedsANameAndACommandLine) {
  const struct {
    const char* what;
    const char* name;
    const char* command;
    bool enabled;
  } cases[] = {
      {"both empty", "", "", false},
      {"blanks only in the name", "   ", "opencode acp", false},
      {"blanks only in the command", "Mine", " \t ", false},
      {"both given", " Mine ", " opencode acp ", true},
  };
  DialogWindow win;
  auto shown = win.open();
  CustomAgentForm* form = win.form();
  ASSERT_NE(form, nullptr);
  TarnButton* add = win.button("Add agent");
  ASSERT_NE(add, nullptr);
  EXPECT_FALSE(add->acts());
  // The same form goes through all cases, so the button has to follow each edit. Blanks around a
  // value are ignored, and a field of blanks or tabs alone counts as empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    form->nameField()->setText(c.name);
    form->commandField()->setText(c.command);
    EXPECT_EQ(add->acts(), c.enabled);
  }
  // Dismissing ends the awaited dialog without a result, which lets open run to its end.
  DialogRoute::of(form)->dismiss();
  ASSERT_TRUE(waitUntil([&] { return win.finished; }));
  EXPECT_EQ(win.engine().agents().size(), 3);  // dismissed: nothing added
}

TEST(CustomAgentDialog, APresetReplacesNameAndCommandButKeepsTheEnvironment) {
  CustomAgentForm form(nightScheme());
  int changes = 0;
  QObject::connect(&form, &CustomAgentForm::inputsChanged, [&] { ++changes; });
  form.nameField()->setText("Typed");
  form.envField()->setPlainText("OPENAI_API_KEY=sk-1");
  // Filling the fields above may already have raised the signal, so counting starts again just
  // before the preset is tapped.
  changes = 0;
  ASSERT_EQ(form.presets().size(), 2);
  form.show();
  tap(form.presets()[1]);
  EXPECT_EQ(form.nameField()->text(), "Goose");
  EXPECT_EQ(form.commandField()->text(), "goose acp");
  EXPECT_EQ(form.envField()->toPlainText(), "OPENAI_API_KEY=sk-1");
  // A preset writes two fields yet reports one change, so a listener never sees the new name
  // beside the old command.
  EXPECT_EQ(changes, 1);
  tap(form.presets()[0]);
  EXPECT_EQ(form.result()->name, "OpenCode");
  EXPECT_EQ(form.result()->command, "opencode acp");
}

// Names and values are trimmed, and a line is split at its first equals sign, so OTHER keeps
// "a=b". "=value" has no name and "no equals here" has no sign, so both are dropped. KEY occurs
// twice and the later "two" wins.
TEST(CustomAgentDialog, EnvironmentLinesGiveOneVariableEach) {
  CustomAgentForm form(dayScheme());
  form.nameField()->setText("Mine");
  form.commandField()->setText("mine acp");
  form.envField()->setPlainText(" KEY = one \n=value\nno equals here\nOTHER=a=b\nKEY=two\n");
  const std::optional<CustomAgent> agent = form.result();
  ASSERT_TRUE(agent);
  const QMap<QString, QString> want{{"KEY", "two"}, {"OTHER", "a=b"}};
  EXPECT_EQ(agent->env, want);
}

TEST(CustomAgentDialog, TheEnvironmentFieldGrowsFromTwoLinesToFive) {
  CustomAgentForm form(nightScheme());
  // The height of the empty field is the lower limit. One line of text has to give the same height
  // further down.
  const int two = form.envField()->height();
  form.envField()->setPlainText("A=1\nB=2\nC=3\nD=4");
  const int four = form.envField()->height();
  form.envField()->setPlainText("A=1\nB=2\nC=3\nD=4\nE=5\nF=6\nG=7");
  const int seven = form.envField()->height();
  form.envField()->setPlainText("A=1");
  EXPECT_GT(four, two);
  EXPECT_GT(seven, four);
  EXPECT_EQ(form.envField()->height(), two);
  // Five lines must be as tall as seven were: growth stops at five.
  form.envField()->setPlainText("A=1\nB=2\nC=3\nD=4\nE=5");
  EXPECT_EQ(form.envField()->height(), seven);
}

TEST(CustomAgentDialog, AddingToastsWhetherTheProgramIsOnThePath) {
  const struct {
    const char* what;
    const char* name;
    const char* command;
    bool found;
    const char* toast;
  } cases[] = {
      {"found", "Local Coder", "localcoder acp", true, "Local Coder is ready. Pick it in the agent picker."},
      {"missing", "Local Coder", "localcoder acp", false,
       "Local Coder is added, but \"localcoder\" isn't on your PATH yet. Install it, then press Check again."},
      {"a quoted program path", "Quoted", "\"/opt/my tools/agent\" --acp", false,
       "Quoted is added, but \"/opt/my tools/agent\" isn't on your PATH yet. Install it, then press Check again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DialogWindow win;
    // Takes the first word of the command, "localcoder", and puts it on the fixture's path before
    // the dialog opens.
    if (c.found) win.onPath << QString(c.command).section(' ', 0, 0);
    auto shown = win.open();
    CustomAgentForm* form = win.form();
    ASSERT_NE(form, nullptr);
    form->nameField()->setText(c.name);
    form->commandField()->setText(c.command);
    tap(win.button("Add agent"));
    ASSERT_TRUE(waitUntil([&] { return win.finished; }));
    EXPECT_FALSE(win.failure);
    // The quotes around the program belong to the message. In the quoted case the path contains a
    // blank and must still come out whole, not cut at "/opt/my".
    EXPECT_TRUE(win.texts().contains(QString::fromUtf8(c.toast))) << win.texts().join("|").toStdString();
    // The id is worked out from an equal agent, so the test doesn't fix how ids are formed.
    const QString id = CustomAgent{c.name, c.command, {}}.id();
    EXPECT_EQ(win.engine().agents().last()->id, id);
    // A found agent becomes the active one.
    EXPECT_EQ(win.engine().activeId() == id, c.found);
  }
}

TEST(CustomAgentDialog, ANameThatGivesTheSameIdReplacesTheAgent) {
  DialogWindow win;
  // The names differ in case and in the number of blanks, and both must lead to the same id.
  for (const char* name : {"My Agent", "MY  AGENT"}) {
    // The window is used twice, so the flag from the first round has to be cleared or the second
    // wait would end at once.
    win.finished = false;
    auto shown = win.open();
    CustomAgentForm* form = win.form();
    ASSERT_NE(form, nullptr);
    form->nameField()->setText(name);
    form->commandField()->setText("mine acp");
    tap(win.button("Add agent"));
    // Waiting for the old form to vanish matters too: form() returns the first one it finds and
    // could otherwise pick the closed dialog's.
    ASSERT_TRUE(waitUntil([&] { return win.finished && !win.window.findChild<CustomAgentForm*>(); }));
  }
  // Three agents were there from the start, and the two additions make one more. The later
  // spelling of the name is kept.
  EXPECT_EQ(win.engine().agents().size(), 4);
  EXPECT_EQ(win.engine().agents().last()->name, "MY  AGENT");
  EXPECT_EQ(win.app.customAgents().size(), 1);
}

}  // namespace
