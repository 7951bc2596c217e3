// The views of the bridge's questions: keys, clicks and the answer each gives.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "palette_fixture.h"
#include "support/gallery.h"
#include "ui/docks/vscode_prompts.h"
#include "ui/kit/buttons.h"
#include "ui/kit/dialog_frame.h"

using namespace palette_test;

namespace {

// Drives the prompts of the extension bridge through their real views and checks the answer each
// one gives. Prompts::answer() is the common path for the panels with a field: it shows the
// prompt, runs a test's steps on the panel, and returns the answer or nothing while the prompt is
// still open. Messages take other routes, a notice or a dialog, and are driven by hand in their
// own tests. An answer is read through a small coroutine that holds the prompt by shared pointer,
// so it outlives the view that closed. A null answer means dismissed, which is not the same as no
// answer yet.
QCoro::Task<JsonNode> answerOf(std::shared_ptr<VsCodePrompt> prompt) { co_return co_await prompt->answer(); }

std::shared_ptr<VsCodeQuickPick> pickOf(QList<VsCodeQuickPickItem> items, bool many = false) {
  auto pick = std::make_shared<VsCodeQuickPick>();
  pick->items = std::move(items);
  pick->canPickMany = many;
  return pick;
}

// The two empty fields are the description and the detail line. Tests that need them build the
// item directly.
VsCodeQuickPickItem item(const QString& label, bool picked = false, bool separator = false) {
  return VsCodeQuickPickItem{label, std::nullopt, std::nullopt, picked, separator};
}

class Prompts : public PaletteFixture {
 public:
  // Also ends the views closed meanwhile.
  void settle() {
    // The order matters: the base call lets views close and ask for deletion, and the next line
    // carries that out. Processing events alone may leave such deletions pending, and findChild
    // would still find the closed view.
    PaletteFixture::settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Shows the prompt, runs the steps on its panel's field, and gives its answer; none while unanswered.
  template <typename Panel>
  std::optional<JsonNode> answer(std::shared_ptr<VsCodePrompt> prompt, const std::function<void(Panel&)>& steps) {
    // Not awaited, so the prompt stays open while the steps below act on it.
    QCoro::Task<void> showing = showVsCodePrompt(content, *app, prompt);
    settle();
    Panel* panel = window->findChild<Panel*>();
    EXPECT_NE(panel, nullptr);
    // Returns by hand because ASSERT cannot be used in a function with a result. The steps need a
    // panel.
    if (!panel) return std::nullopt;
    EXPECT_TRUE(panel->field()->hasFocus());
    steps(*panel);
    settle();
    // An open prompt gives an empty optional, while Escape in a test's own steps gives an optional
    // holding null. The Escape here only cleans up, and its answer is not reported.
    if (!prompt->answered()) {
      QTest::keyClick(panel->field(), Qt::Key_Escape);  // leaves no view behind
      settle();
      return std::nullopt;
    }
    EXPECT_EQ(window->findChild<Panel*>(), nullptr) << "the view closes with its answer";
    return testing_support::run(answerOf(prompt));
  }
};

TEST_F(Prompts, AQuickPickAnswersTheIndexOfTheChosenItem) {
  using Steps = std::function<void(VsCodeQuickPickPanel&)>;
  // Makes steps from a list of keys. The list is captured by value, since the steps run long after
  // this call has returned.
  const auto keys = [](QList<int> keys) -> Steps {
    return [keys](VsCodeQuickPickPanel& p) {
      for (int k : keys) QTest::keyClick(p.field(), Qt::Key(k));
    };
  };
  const struct {
    const char* what;
    QList<VsCodeQuickPickItem> items;
    Steps steps;
    std::optional<JsonNode> answer;  // none: still open
  } cases[] = {
      {"separators count in the index", {item("A"), item("-", false, true), item("B")}, keys({Qt::Key_Down, Qt::Key_Return}),
       JsonNode(2)},
      {"Arrow Down on the last row stays there", {item("A"), item("B")},
       keys({Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}), JsonNode(1)},
      {"Arrow Up on the first row stays there", {item("A"), item("B")}, keys({Qt::Key_Up, Qt::Key_Return}), JsonNode(0)},
      {"a filter hiding the highlighted row: the first row",
       {item("Alpha"), item("Beta"), item("Gamma")},
       [](VsCodeQuickPickPanel& p) {
         // The highlight moves to Beta, which the filter "ga" then hides. Enter takes the first
         // row still shown, Gamma, and the answer is its index in the full list, 2, not its place
         // among the filtered rows.
         QTest::keyClick(p.field(), Qt::Key_Down);
         QTest::keyClicks(p.field(), "ga");
         QTest::keyClick(p.field(), Qt::Key_Return);
       },
       JsonNode(2)},
      {"icon markers are found by their name", {item("Plain"), item("$(gear) Settings")},
       [](VsCodeQuickPickPanel& p) {
         // Matches the marker's name whatever the case and ignores the blanks around the filter
         // text.
         QTest::keyClicks(p.field(), " GEAR ");
         QTest::keyClick(p.field(), Qt::Key_Return);
       },
       JsonNode(1)},
      {"the description is searched too",
       {item("A"), VsCodeQuickPickItem{"B", QString("lib/x.py:2"), std::nullopt, false, false}},
       [](VsCodeQuickPickPanel& p) {
         QTest::keyClicks(p.field(), "x.py");
         QTest::keyClick(p.field(), Qt::Key_Return);
       },
       JsonNode(1)},
      {"nothing shown: Enter does nothing", {item("A")},
       [](VsCodeQuickPickPanel& p) {
         // No row matches, so Enter has nothing to choose and the prompt must stay open, which the
         // helper reports as an empty optional.
         QTest::keyClicks(p.field(), "zzz");
         QTest::keyClick(p.field(), Qt::Key_Return);
       },
       std::nullopt},
      {"a tap on a row", {item("A"), item("B"), item("C")}, [](VsCodeQuickPickPanel& p) { p.tapRow(1); }, JsonNode(1)},
      {"Escape", {item("A")}, keys({Qt::Key_Escape}), JsonNode()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer<VsCodeQuickPickPanel>(pickOf(c.items), c.steps), c.answer) << c.what;
  }
}

TEST_F(Prompts, AMultipleChoiceAnswersEveryTickedIndexInOrder) {
  using Steps = std::function<void(VsCodeQuickPickPanel&)>;
  const struct {
    const char* what;
    QList<VsCodeQuickPickItem> items;
    Steps steps;
    JsonNode answer;
    QString field;  // the filter's text at the end
  } cases[] = {
      {"all ticked by the host, accepted unchanged", {item("A", true), item("B", true), item("C", true)},
       [](VsCodeQuickPickPanel& p) { QTest::keyClick(p.field(), Qt::Key_Return); }, JsonNode::array({0, 1, 2}), ""},
      {"ticked, then hidden by the filter, still counts", {item("A", true), item("B"), item("C")},
       [](VsCodeQuickPickPanel& p) {
         // Down moves to B and Space ticks it, so A and B are ticked. The filter "c" hides both,
         // and the second Space goes into the text, giving "c ". Enter still answers 0 and 1,
         // since ticks belong to the items and not to the rows shown.
         QTest::keyClick(p.field(), Qt::Key_Down);
         QTest::keyClick(p.field(), Qt::Key_Space);
         QTest::keyClicks(p.field(), "c");
         QTest::keyClick(p.field(), Qt::Key_Space);  // typed: the filter holds text
         QTest::keyClick(p.field(), Qt::Key_Return);
       },
       JsonNode::array({0, 1}), "c "},
      {"a tap unticks; the OK button accepts", {item("A", true), item("B", true)},
       [](VsCodeQuickPickPanel& p) {
         // In a multiple choice a tap only changes the tick and leaves the panel open, unlike the
         // single choice, where it answers at once.
         p.tapRow(0);
         ASSERT_NE(p.okButton(), nullptr);
         QTest::mouseClick(p.okButton(), Qt::LeftButton);
       },
       JsonNode::array({1}), ""},
      {"no items: an empty list", {}, [](VsCodeQuickPickPanel& p) { QTest::keyClick(p.field(), Qt::Key_Return); },
       JsonNode::array(), ""},
  };
  for (const auto& c : cases) {
    QString field;
    const auto steps = [&](VsCodeQuickPickPanel& p) {
      c.steps(p);
      // Read inside the steps, because the panel and its field are gone once the prompt has been
      // answered.
      field = p.field()->text();
    };
    // The expected answer is wrapped in an optional, so a prompt left open fails here instead of
    // passing for a null answer.
    EXPECT_EQ(answer<VsCodeQuickPickPanel>(pickOf(c.items, true), steps), std::optional(c.answer)) << c.what;
    EXPECT_EQ(field, c.field) << c.what;
  }
}

TEST_F(Prompts, AnInputBoxAnswersTheTextAsTyped) {
  using Steps = std::function<void(VsCodeInputPanel&)>;
  const struct {
    const char* what;
    bool password;
    Steps steps;
    JsonNode answer;
  } cases[] = {
      {"the value starts selected: typing replaces it", false,
       [](VsCodeInputPanel& p) {
         // The blank at the end is deliberate: the answer must keep it, so the text may not be
         // trimmed.
         QTest::keyClicks(p.field(), "next ");
         QTest::keyClick(p.field(), Qt::Key_Return);
       },
       JsonNode("next ")},
      {"an empty field answers the empty text", true,
       [](VsCodeInputPanel& p) {
         EXPECT_EQ(p.field()->echoMode(), QLineEdit::Password);
         // One Backspace is enough, because the whole value starts selected. The answer is then
         // the empty text, which must stay distinct from the null that Escape gives.
         QTest::keyClick(p.field(), Qt::Key_Backspace);
         QTest::keyClick(p.field(), Qt::Key_Return);
       },
       JsonNode("")},
      {"Escape", false, [](VsCodeInputPanel& p) { QTest::keyClick(p.field(), Qt::Key_Escape); }, JsonNode()},
  };
  for (const auto& c : cases) {
    auto box = std::make_shared<VsCodeInputBox>();
    box->title = "Rename Symbol";
    box->value = "helper";
    box->password = c.password;
    EXPECT_EQ(answer<VsCodeInputPanel>(box, c.steps), std::optional(c.answer)) << c.what;
  }
}

TEST_F(Prompts, ThePanelFollowsItsRowsAndAClickOutsideDismissesIt) {
  auto pick = pickOf({item("A")});
  QCoro::Task<void> showing = showVsCodePrompt(content, *app, pick);
  settle();
  auto* route = window->findChild<PromptFloat*>();
  ASSERT_NE(route, nullptr);
  EXPECT_EQ(route->panel()->y(), PromptFloat::kTop);
  // The panel follows the rows a filter leaves.
  const int before = route->panel()->height();
  // No row matches this text, so the panel has to shrink below the height it had with one row.
  QTest::keyClicks(window->findChild<VsCodeQuickPickPanel*>()->field(), "zzz");
  settle();
  EXPECT_LT(route->panel()->height(), before);
  // Lands halfway across and 5 pixels above the bottom edge, away from the panel, which hangs near
  // the top.
  QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(route->width() / 2, route->height() - 5));
  settle();
  ASSERT_TRUE(pick->answered());
  // A click outside counts as dismissing, with the same null answer as Escape.
  EXPECT_TRUE(testing_support::run(answerOf(pick)).isNull());
}

TEST_F(Prompts, AMessageWithOneButtonIsANoticeThatStopsWaiting) {
  const struct {
    const char* what;
    bool press;  // the notice's button, before the wait ends
    JsonNode answer;
  } cases[] = {
      {"its button", true, JsonNode("Reload")},
      {"nothing pressed: null once the wait ends, the button later changes nothing", false, JsonNode()},
  };
  for (const auto& c : cases) {
    std::optional<Notice> posted;
    // The handler writes to a variable of this pass, so the connection has to be cut before the
    // pass ends.
    auto connection =
        QObject::connect(app.get(), &AppState::noticePosted, [&](const Notice& n) { posted = n; });
    auto message = std::make_shared<VsCodeMessagePrompt>();
    message->message = "The extension changed.";
    message->type = 2;
    message->actions = {"Reload"};
    // The last argument limits the wait for an answer. The call itself finishes although the
    // button has not been pressed yet, so the notice can be pressed afterwards.
    testing_support::run(showVsCodePrompt(content, *app, message, 50));
    ASSERT_TRUE(testing_support::waitUntil([&] { return posted.has_value(); })) << c.what;
    EXPECT_EQ(posted->title(), "Extensions");
    EXPECT_EQ(posted->kind(), NoticeKind::warning);
    ASSERT_TRUE(posted->action());
    EXPECT_EQ(posted->action()->label, "Reload");
    if (c.press) posted->action()->callback();
    ASSERT_TRUE(testing_support::waitUntil([&] { return message->answered(); })) << c.what;
    // In the first case this is a second press, in the other a press after the wait has ended.
    // Neither may change the answer already given.
    posted->action()->callback();
    EXPECT_EQ(testing_support::run(answerOf(message)), c.answer) << c.what;
    QObject::disconnect(connection);
  }
}

// The counterpart of the notice test: a message becomes a dialog when it has no action, has two,
// or is modal. The modal case has a single action, so only that flag keeps it from being a notice.
// Cancel answers null, the other buttons their own label.
TEST_F(Prompts, OtherMessagesAreDialogsWithCancelFirst) {
  const struct {
    const char* what;
    QStringList actions;
    bool modal;
    QString press;  // the button's label
    JsonNode answer;
    QStringList buttons;
  } cases[] = {
      {"no action: only Cancel", {}, false, "Cancel", JsonNode(), {"Cancel"}},
      {"one action, modal", {"Open"}, true, "Open", JsonNode("Open"), {"Cancel", "Open"}},
      {"two actions", {"Keep", "Drop"}, false, "Keep", JsonNode("Keep"), {"Cancel", "Keep", "Drop"}},
  };
  for (const auto& c : cases) {
    auto message = std::make_shared<VsCodeMessagePrompt>();
    message->message = "Something happened.";
    message->type = 1;
    message->actions = c.actions;
    message->modal = c.modal;
    QCoro::Task<void> showing = showVsCodePrompt(content, *app, message);
    settle();
    auto* dialog = window->findChild<TarnDialog*>();
    ASSERT_NE(dialog, nullptr) << c.what;
    QStringList labels;
    TarnButton* pressed = nullptr;
    // Collects the labels in the order of the dialog's children, which is how the test sees that
    // Cancel comes first, and picks out the button to press on the way.
    for (TarnButton* b : dialog->findChildren<TarnButton*>()) {
      labels << b->params().label;
      if (b->params().label == c.press) pressed = b;
    }
    EXPECT_EQ(labels, c.buttons) << c.what;
    EXPECT_TRUE(dialog->titleLabel()->text().contains("Extensions"));
    ASSERT_NE(pressed, nullptr) << c.what;
    QTest::mouseClick(pressed, Qt::LeftButton);
    settle();
    ASSERT_TRUE(testing_support::waitUntil([&] { return message->answered(); })) << c.what;
    EXPECT_EQ(testing_support::run(answerOf(message)), c.answer) << c.what;
  }
}

// Only one blank goes with a marker. In the third text the first marker is followed directly by
// the second, which takes one of the two blanks after it; the blank before the markers and the one
// left over make the two in "a  b". Names with capitals and empty names are no markers and stay as
// they are.
TEST(StripIcons, TakesOutEveryMarkerAndOneBlankAfterIt) {
  const struct {
    QString text;
    QString want;
  } cases[] = {
      {"$(sync~spin) Indexing", "Indexing"},
      {"$(gear) Settings", "Settings"},
      {"a $(x-1)$(y)  b", "a  b"},
      {"$(Upper) kept, $() kept", "$(Upper) kept, $() kept"},
  };
  for (const auto& c : cases) EXPECT_EQ(stripIcons(c.text), c.want) << c.text.toStdString();
}

TEST_F(Prompts, PicturesInBothSchemes) {
  for (const QString& scheme : {QString("tesselo-night"), QString("tesselo-day")}) {
    testing_support::run(settings.setThemeId(scheme));
    settle();
    const TarnColors colors = app->colors();
    applyTheme(*qApp, TarnThemeData(colors));
    // The window and the content's palette are set by hand for each scheme, so that the pictures
    // have the right colours behind the prompts.
    window->setProperty(kTarnColorsProperty, QVariant::fromValue(colors));
    QPalette pal = content->palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(colors.dark() ? 0xFF1E1E1E : 0xFFFAFAFA));
    content->setPalette(pal);
    gallery::Sheet sheet("vscode-prompts-" + scheme, colors.dark() ? 0xFF202020 : 0xFFF0F0F0);

    auto single = pickOf({VsCodeQuickPickItem{"insert ';'", QString("preferred"), std::nullopt, false, false},
                          item("Extract subexpression"),
                          VsCodeQuickPickItem{"$(gear) Settings", QString("user"),
                                              QString("Opens the settings of the workspace"), false, false}});
    single->placeHolder = "Quick Fix…";
    QCoro::Task<void> one = showVsCodePrompt(content, *app, single);
    settle();
    QTest::keyClick(window->findChild<VsCodeQuickPickPanel*>()->field(), Qt::Key_Down);
    settle();
    sheet.add("quick pick", gallery::shot(window.get()));
    // Closes this prompt before the next one opens. The next step looks up a panel of the same
    // type by findChild and must not find this one.
    QTest::keyClick(window->findChild<VsCodeQuickPickPanel*>()->field(), Qt::Key_Escape);
    settle();

    auto many = pickOf({item("src/a.cpp", true), item("src/b.cpp"), item("README.md", true)}, true);
    QCoro::Task<void> two = showVsCodePrompt(content, *app, many);
    settle();
    sheet.add("multiple choice", gallery::shot(window.get()));
    QTest::keyClick(window->findChild<VsCodeQuickPickPanel*>()->field(), Qt::Key_Escape);
    settle();

    auto box = std::make_shared<VsCodeInputBox>();
    box->title = "Rename Symbol";
    box->value = "helper";
    QCoro::Task<void> three = showVsCodePrompt(content, *app, box);
    settle();
    sheet.add("input box", gallery::shot(window.get()));
    QTest::keyClick(window->findChild<VsCodeInputPanel*>()->field(), Qt::Key_Escape);
    settle();

    auto message = std::make_shared<VsCodeMessagePrompt>();
    message->message = "The language server stopped. Restart it?";
    message->type = 2;
    // Two actions make this a dialog and not a notice, so it can be shot in the window and closed
    // with Escape like the others.
    message->actions = {"Later", "Restart"};
    QCoro::Task<void> four = showVsCodePrompt(content, *app, message);
    settle();
    sheet.add("message", gallery::shot(window.get()));
    if (auto* dialog = window->findChild<TarnDialog*>()) QTest::keyClick(dialog, Qt::Key_Escape);
    settle();
    sheet.save();
  }
}

}  // namespace
