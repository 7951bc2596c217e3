// The question card: picks, typed answers and skips as the agent's waiting call receives them,
// and the card's answered form.
#include "ui/agents/question_card.h"

#include <gtest/gtest.h>

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "composer_fixture.h"
#include "ui/agents/agent_parts.h"

namespace {

using composer_test::AgentWindow;

// Puts questions from an agent on a card, answers them with real clicks and key presses, and
// compares the result with what the waiting call receives. Asked creates the session, hangs the
// question in it and registers a completion with the engine; the card, the completion and the test
// then share that one question object, whose answer is set when the card is sent or skipped. Tests
// therefore check that the completion is done before they read the answer, and let events settle
// before they look at the redrawn card.
AskQuestion question(const QString& text, QStringList options, bool multi = false, const QString& header = {}) {
  AskQuestion q;
  q.question = text;
  q.header = header;
  q.multiSelect = multi;
  for (const QString& o : options) q.options.append(AskOption{o, o + " described"});
  return q;
}

// A question waiting in a session of the given agent, as the host registers it.
struct Asked {
  // Shared by the session, the card and the test, so the answer can still be read from here after
  // a card is gone.
  std::shared_ptr<AgentQuestion> item = std::make_shared<AgentQuestion>();
  asynckit::SharedCompletion<AskAnswer> done;
  Asked(AgentWindow& win, QList<AskQuestion> questions, const QString& agent = QStringLiteral("gemini")) {
    item->questions = std::move(questions);
    AgentSession* s = win.engine().newSession(agent, std::nullopt, false, std::nullopt);
    s->items.append(item);
    s->status = QStringLiteral("Waiting for you");
    // Has to come before a card is answered: the completion given here is what tells the test that
    // the agent's call has returned.
    win.engine().registerQuestion(item.get(), done);
  }
  // What the agent received, as question -> labels.
  QList<std::pair<QString, QStringList>> received() const {
    // The answer is only there once the completion is done. Before that a stand-out pair comes
    // back, so a comparison fails with a readable text instead of reading an empty answer.
    return done.isDone() ? item->answer->answers : QList<std::pair<QString, QStringList>>{{"not answered", {}}};
  }
};

// Labels that are hidden within the widget are left out, so this is what a user could read even if
// the widget itself is not on screen.
QStringList labelTexts(QWidget* w) {
  QStringList out;
  for (QLabel* l : w->findChildren<QLabel*>())
    if (l->isVisibleTo(w)) out << l->text();
  return out;
}

// Fails the test when no option has that label, so a misspelt step cannot pass as a tap without
// effect.
void tap(QuestionCard& card, int question, const QString& label) {
  for (AskChoice* row : card.choices(question))
    if (row->option().label == label) {
      QTest::mouseClick(row, Qt::LeftButton);
      AgentWindow::settle();
      // Leaves the loop at once, because a tap can answer the card and its option rows are then
      // taken away.
      return;
    }
  ADD_FAILURE() << "no option " << label.toStdString();
}

TEST(QuestionCard, ASingleChoiceQuestionIsAnsweredByOneTap) {
  AgentWindow win;
  Asked asked(win, {question("Which database?", {"Postgres", "SQLite"}, false, "Storage")});
  QuestionCard card(win.app, asked.item, &win.window);
  win.shown(card, {420, 400});
  EXPECT_EQ(card.title(), "Gemini CLI asks");
  EXPECT_TRUE(labelTexts(&card).contains("STORAGE"));
  tap(card, 0, "SQLite");
  // A lone single-choice question needs no Send: the tap both picks and answers.
  ASSERT_TRUE(asked.done.isDone());
  EXPECT_EQ(asked.received(), (QList<std::pair<QString, QStringList>>{{"Which database?", {"SQLite"}}}));
  EXPECT_EQ(win.engine().sessions().last()->status, "Working");
  // The answered form: " asked", the labels, no field, pill or row.
  EXPECT_TRUE(card.answered());
  // The card takes its answered form through the event loop, so title and rows are read only after
  // this.
  win.settle();
  EXPECT_EQ(card.title(), "Gemini CLI asked");
  EXPECT_TRUE(labelTexts(&card).contains("SQLite"));
  EXPECT_EQ(card.sendPill(), nullptr);
  EXPECT_TRUE(card.choices(0).isEmpty());
  win.settle();
  EXPECT_TRUE(card.findChildren<QLineEdit*>().isEmpty());
  EXPECT_TRUE(card.findChildren<AskChoice*>().isEmpty());
}

TEST(QuestionCard, PicksAndTypedAnswersReachTheAgentAsTheCasesSay) {
  // In the multiple-choice case the taps z, y, x and y again leave z and x in the order picked,
  // and the typed "w too" goes last. For a single choice the later of pick and typed text wins, so
  // each question ends with one answer. A skip sends an empty list, dropping even the pick already
  // made.
  const struct {
    const char* what;
    QList<AskQuestion> questions;
    // Steps: "tap:<question>:<label>", "type:<question>:<text>", "enter:<question>", "send", "skip".
    QStringList steps;
    bool completeBeforeLast;  // the card was complete before the last step
    QList<std::pair<QString, QStringList>> received;
  } cases[] = {
      {"two single-choice questions wait for Send",
       {question("Q1", {"a", "b"}), question("Q2", {"c", "d"})},
       {"tap:0:b", "tap:1:c", "send"},
       true,
       {{"Q1", {"b"}}, {"Q2", {"c"}}}},
      {"Enter in a field sends a complete card",
       {question("Q1", {"a", "b"}), question("Q2", {"c", "d"})},
       {"tap:0:a", "tap:1:d", "enter:0"},
       true,
       {{"Q1", {"a"}}, {"Q2", {"d"}}}},
      {"multiple choice: a second tap unpicks; picks in order, then the typed text",
       {question("Which?", {"x", "y", "z"}, true), question("Q2", {})},
       {"tap:0:z", "tap:0:y", "tap:0:x", "tap:0:y", "type:0:w too", "type:1:mine", "send"},
       true,
       {{"Which?", {"z", "x", "w too"}}, {"Q2", {"mine"}}}},
      {"typing replaces a pick of a single-choice question",
       {question("Q1", {"a", "b"}), question("Q2", {"c"})},
       {"tap:0:a", "type:0:my own", "tap:1:c", "send"},
       true,
       {{"Q1", {"my own"}}, {"Q2", {"c"}}}},
      {"a pick after typing clears the typed text",
       {question("Q1", {"a", "b"}), question("Q2", {"c"})},
       {"type:0:my own", "tap:0:b", "tap:1:c", "send"},
       true,
       {{"Q1", {"b"}}, {"Q2", {"c"}}}},
      {"a skip is an empty answer", {question("Q1", {"a"}), question("Q2", {"c"})}, {"tap:0:a", "skip"}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AgentWindow win;
    Asked asked(win, c.questions);
    QuestionCard card(win.app, asked.item, &win.window);
    win.shown(card, {420, 600});
    for (int s = 0; s < c.steps.size(); ++s) {
      // Parts are split at colons, so a label or typed text in a step must not contain one.
      const QStringList step = c.steps[s].split(':');
      // Checked before the last step runs, since that step answers the card and ends its open
      // form.
      if (s == c.steps.size() - 1) EXPECT_EQ(card.complete(), c.completeBeforeLast);
      if (step[0] == "tap") {
        tap(card, step[1].toInt(), step[2]);
      } else if (step[0] == "type") {
        QLineEdit* field = card.ownField(step[1].toInt());
        ASSERT_NE(field, nullptr);
        // Focus comes first, as it would for a user, and the text is then typed key by key, so the
        // card sees each change.
        field->setFocus();
        QTest::keyClicks(field, step[2]);
        win.settle();
      } else if (step[0] == "enter") {
        QTest::keyClick(card.ownField(step[1].toInt()), Qt::Key_Return);
      } else if (step[0] == "send") {
        QTest::mouseClick(card.sendPill(), Qt::LeftButton);
      } else if (step[0] == "skip") {
        QTest::mouseClick(card.skipPill(), Qt::LeftButton);
      }
      // No step but the last may finish the call: with two questions, even a full set of answers
      // waits for Send or Enter.
      if (s < c.steps.size() - 1) EXPECT_FALSE(asked.done.isDone()) << "sent early at step " << s;
    }
    ASSERT_TRUE(asked.done.isDone());
    EXPECT_EQ(asked.item->answer->answers, c.received);
  }
}

TEST(QuestionCard, PicksAndTypingOutliveThePanelsRebuildOfTheCard) {
  AgentWindow win;
  Asked asked(win, {question("Q1", {"a", "b"}, true), question("Q2", {"c"})});
  {
    // Lives only in this block, so the first card is destroyed before the second is built on the
    // same question.
    QuestionCard card(win.app, asked.item, &win.window);
    win.shown(card, {420, 500});
    tap(card, 0, "b");
    card.ownField(1)->setFocus();
    QTest::keyClicks(card.ownField(1), "typed");
  }
  QuestionCard again(win.app, asked.item, &win.window);
  // The new card was given nothing but the question, so the pick and the typed text must have been
  // kept outside the old card.
  EXPECT_EQ(again.picked()[0], QStringList{"b"});
  EXPECT_EQ(again.ownField(1)->text(), "typed");
  EXPECT_TRUE(again.complete());
  QTest::mouseClick(again.sendPill(), Qt::LeftButton);
  ASSERT_TRUE(asked.done.isDone());
  EXPECT_EQ(asked.item->answer->answers,
            (QList<std::pair<QString, QStringList>>{{"Q1", {"b"}}, {"Q2", {"typed"}}}));
  // Another question starts empty.
  Asked next(win, {question("Q1", {"a", "b"}, true)});
  QuestionCard fresh(win.app, next.item, &win.window);
  // What is kept belongs to one question: the same wording and options in another one start
  // without picks.
  EXPECT_TRUE(fresh.picked()[0].isEmpty());
}

TEST(QuestionCard, SendDoesNothingUntilEveryQuestionHasAnAnswer) {
  AgentWindow win;
  Asked asked(win, {question("Q1", {"a", "b"}), question("Q2", {"c", "d"})});
  QuestionCard card(win.app, asked.item, &win.window);
  win.shown(card, {420, 500});
  tap(card, 0, "a");
  // Both ways of sending are tried with Q2 still open, and neither may finish the call or lose the
  // pick made for Q1.
  QTest::mouseClick(card.sendPill(), Qt::LeftButton);
  QTest::keyClick(card.ownField(0), Qt::Key_Return);
  EXPECT_FALSE(asked.done.isDone());
  EXPECT_FALSE(card.complete());
  EXPECT_EQ(card.picked()[0], QStringList{"a"});
  auto* fade = qobject_cast<QGraphicsOpacityEffect*>(card.sendPill()->graphicsEffect());
  ASSERT_NE(fade, nullptr);
  EXPECT_TRUE(fade->isEnabled());
  EXPECT_DOUBLE_EQ(fade->opacity(), 0.5);
  // The effect found above is read again after this tap, so the Send pill has to survive a pick
  // and not be built anew. Enabling the pill means switching the effect off, not raising its
  // opacity.
  tap(card, 1, "d");
  EXPECT_FALSE(fade->isEnabled());
}

TEST(QuestionCard, AQuestionWithoutOptionsHasOnlyAFieldAndASkipShowsSkipped) {
  AgentWindow win;
  Asked asked(win, {question("Name it", {}), question("Colour?", {"red"}, false, "Look")}, "codex");
  QuestionCard card(win.app, asked.item, &win.window);
  win.shown(card, {420, 500});
  EXPECT_TRUE(card.choices(0).isEmpty());
  // The wording depends on the options: without any the field is the only way to answer, otherwise
  // it is an alternative.
  EXPECT_EQ(card.ownField(0)->placeholderText(), "Your answer");
  EXPECT_EQ(card.ownField(0)->objectName(), "ask-own-0");
  EXPECT_EQ(card.ownField(1)->placeholderText(), "Or type your own answer");
  EXPECT_EQ(card.title(), "Codex asks");
  QTest::mouseClick(card.skipPill(), Qt::LeftButton);
  ASSERT_TRUE(asked.done.isDone());
  win.settle();
  EXPECT_TRUE(asked.item->answer->skipped());
  // One for each of the two questions, as a skip covers the whole card.
  EXPECT_EQ(labelTexts(&card).count("Skipped"), 2);
  EXPECT_EQ(card.title(), "Codex asked");
}

TEST(QuestionCard, AQuestionNoSessionHoldsIsTheActiveAgentsAndAnAnswerFromElsewhereRedrawsIt) {
  AgentWindow win;
  // Put in no session and not registered, so the card has no session to take an agent from and
  // names the active one.
  auto item = std::make_shared<AgentQuestion>();
  item->questions = {question("Go on?", {"yes", "no"})};
  QuestionCard card(win.app, item, &win.window);
  win.shown(card);
  EXPECT_EQ(card.title(), "Claude Code asks");
  auto* frame = card.findChild<Card*>();
  ASSERT_NE(frame, nullptr);
  EXPECT_TRUE(frame->highlighted());
  // Answers through the engine and not the card, which must still notice and switch to its
  // answered form.
  win.engine().answerQuestion(item.get(), AskAnswer{{{"Go on?", {"no"}}}});
  win.settle();
  EXPECT_TRUE(card.answered());
  EXPECT_EQ(card.sendPill(), nullptr);
  EXPECT_TRUE(labelTexts(&card).contains("no"));
}

TEST(QuestionCard, TheFirstAnswerWinsWhenTheRelayAnswersToo) {
  AgentWindow win;
  Asked asked(win, {question("Deploy?", {"yes", "no"})});
  QuestionCard card(win.app, asked.item, &win.window);
  win.shown(card);
  tap(card, 0, "no");
  ASSERT_TRUE(asked.done.isDone());
  // The same question answered from the phone a moment later changes nothing.
  win.engine().answerQuestion(asked.item.get(), AskAnswer{{{"Deploy?", {"yes"}}}});
  win.settle();
  // The second answer comes for a question already closed, so it must change neither the stored
  // answer nor, below, the labels.
  EXPECT_EQ(asked.item->answer->answers, (QList<std::pair<QString, QStringList>>{{"Deploy?", {"no"}}}));
  QStringList shown;
  for (QLabel* l : card.findChildren<QLabel*>())
    if (l->isVisibleTo(&card)) shown << l->text();
  EXPECT_TRUE(shown.contains("no"));
  EXPECT_FALSE(shown.contains("yes"));
}

TEST(QuestionCard, AgentTextStaysText) {
  AgentWindow win;
  auto item = std::make_shared<AgentQuestion>();
  // Markup is placed in the question, the option and the header, the three texts that come from
  // the agent.
  item->questions = {question("<b>bold</b> <img src=http://example.invalid/x.png>", {"<i>x</i>"}, false, "<u>h</u>")};
  QuestionCard card(win.app, item, &win.window);
  win.shown(card);
  // Hidden labels are checked too. Plain text format keeps Qt from guessing that a text is rich
  // and drawing its tags or loading its image.
  for (QLabel* l : card.findChildren<QLabel*>()) EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->text().toStdString();
}

TEST(AskChoice, ItsMarkFollowsPickAndMultipleChoice) {
  const TarnColors& colors = nightScheme();
  const struct {
    bool multi, picked;
    const char* icon;
    bool accent;
  } cases[] = {
      {true, true, "check_box", true},
      {true, false, "check_box_outline_blank", false},
      {false, true, "radio_button_checked", true},
      {false, false, "radio_button_unchecked", false},
  };
  for (const auto& c : cases) {
    AskChoice row(colors, AskOption{"l", ""}, c.multi, c.picked, nullptr);
    EXPECT_EQ(row.iconName(), c.icon);
    EXPECT_EQ(row.iconColor(), c.accent ? colors.accent() : colors.textDim()) << c.icon;
    // Compares with a row that differs only in being picked, so the border alone must tell the two
    // states apart.
    EXPECT_NE(row.borderColor(), AskChoice(colors, AskOption{"l", ""}, c.multi, !c.picked, nullptr).borderColor());
  }
  AskChoice withText(colors, AskOption{"l", "a description"}, false, false, nullptr);
  AskChoice without(colors, AskOption{"l", ""}, false, false, nullptr);
  // Both rows are measured at the same width, so the extra height can only come from the
  // description.
  EXPECT_GT(withText.heightForWidth(300), without.heightForWidth(300));
}

}  // namespace
