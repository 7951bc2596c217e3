// The conversation's entries over the real engine: what each card reads from its item, the
// answers of a permission card, the command card's status and output, outside text as text.
#include "ui/agents/conversation_cards.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QTest>
#include <QVariantAnimation>
#include <functional>

#include "asynckit/async.h"
#include "cards_fixture.h"
#include "core/user_error.h"
#include "ui/kit/buttons.h"

namespace {

using testing_support::waitUntil;

// The chips follow the turn's context list entry by entry, and the button exists only when a
// callback was passed in. The second case repeats src/a.ts so that a bubble which merged equal
// labels would show two chips instead of three.
TEST(ConversationCards, UserBubbleShowsOneChipPerLabelAndTheSaveButtonOnlyWithAnAction) {
  const struct {
    const char* what;
    QStringList context;
    bool save;
  } cases[] = {
      {"no labels, no workspace", {}, false},
      {"labels in order, duplicates kept", {"src/a.ts", "README.md", "src/a.ts"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto turn = std::make_shared<UserTurn>();
    turn->message = "Fix the parser";
    turn->context = c.context;
    int saved = 0;
    // An empty std::function stands for "no workspace to save into". The callback captures the
    // loop's counter by reference, so bubble and counter live in the same iteration.
    UserBubble bubble(turn, nightScheme(), c.save ? std::function<void()>([&] { ++saved; }) : nullptr);
    QStringList labels;
    for (FileChip* chip : bubble.chips()) labels << chip->label();
    EXPECT_EQ(labels, c.context);
    // The container itself must be missing without labels, not merely empty.
    EXPECT_EQ(bubble.findChild<QWidget*>("contextChips") != nullptr, !c.context.isEmpty());
    EXPECT_EQ(bubble.message()->text(), "Fix the parser");
    // This one is an ASSERT because the lines below use the button through its pointer.
    ASSERT_EQ(bubble.saveButton() != nullptr, c.save);
    if (c.save) {
      EXPECT_EQ(bubble.saveButton()->toolTip(), "Save as a prompt template");
      // Showing the bubble lays it out, which gives the button a real place and size for the click
      // to land on.
      bubble.show();
      QTest::mouseClick(bubble.saveButton(), Qt::LeftButton);
      EXPECT_EQ(saved, 1);
    }
  }
}

TEST(ConversationCards, OutsideTextIsShownAsTextWithReorderingMadeVisible) {
  // U+202E turns the reading direction of what follows, so on screen this name would seem to end
  // in "exe.txt" while it really ends in "txt.exe".
  const QString hostile = QString::fromUtf8("<img src=http://example.invalid/x.png><b>bold</b> evil\u202Etxt.exe");
  // The markup stays letter for letter, and the direction control alone is replaced, by its code
  // point in brackets.
  const QString shown = QString::fromUtf8("<img src=http://example.invalid/x.png><b>bold</b> evil[U+202E]txt.exe");
  EXPECT_EQ(shownText(hostile), shown);
  // The isolates U+2066 and U+2069 and the mark U+200F are invisible on screen too, so they are
  // spelled out the same way.
  EXPECT_EQ(shownText(QString::fromUtf8("a\u2066b\u2069c\u200Fd")), "a[U+2066]b[U+2069]c[U+200F]d");
  EXPECT_EQ(shownText("plain"), "plain");

  CardsWindow w;
  auto step = std::make_shared<AgentStep>();
  step->icon = "read";
  step->text = hostile;
  Step row(step, w.app->colors());
  // A QLabel left at its default format guesses from the text whether it is rich text, and would
  // take these tags for markup. The explicit plain format is what keeps them as letters.
  EXPECT_EQ(row.text()->textFormat(), Qt::PlainText);
  EXPECT_EQ(row.text()->text(), shown);

  auto command = std::make_shared<AgentCommand>();
  command->command = hostile;
  // With an exit code the command counts as finished, so the card also builds its output view,
  // here from the same hostile line.
  command->exitCode = 0;
  command->output = {hostile};
  CommandCard card(*w.app, command);
  EXPECT_EQ(card.commandLine()->textFormat(), Qt::PlainText);
  EXPECT_EQ(card.commandLine()->text(), "$ " + shown);

  auto turn = std::make_shared<UserTurn>();
  turn->message = hostile;
  UserBubble bubble(turn, w.app->colors(), nullptr);
  EXPECT_EQ(bubble.message()->textFormat(), Qt::PlainText);
  EXPECT_EQ(bubble.message()->text(), shown);
}

// The exit code alone picks the state: none means running, 0 means "Passed", and any other number
// is printed after "Exit", sign included, as -9 shows.
TEST(ConversationCards, CommandCardShowsItsStateAndEveryOutputLine) {
  CardsWindow w;
  const TarnColors c = w.app->colors();
  const struct {
    const char* what;
    std::optional<int> code;
    QString status;
    // The 0 of the running case is a filler. Colours are compared only once there is an exit code.
    QRgb color;
  } cases[] = {
      {"running", std::nullopt, "", 0},
      {"passed", 0, "Passed", c.success()},
      {"failed", 2, "Exit 2", c.error()},
      {"killed", -9, "Exit -9", c.error()},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    auto command = std::make_shared<AgentCommand>();
    command->command = "make test";
    command->exitCode = k.code;
    if (k.code) command->output = {"ok 1 parser", "2 passed"};
    CommandCard card(*w.app, command);
    EXPECT_EQ(card.commandLine()->text(), "$ make test");
    EXPECT_EQ(card.statusText(), k.status);
    // This asks whether a code is present, not whether it is zero: a command that ended with 0 has
    // a code and so has no spinner.
    EXPECT_EQ(card.spinner() != nullptr, !k.code);
    // The card was never shown here, yet the spinner reports spinning. That is the state asked of
    // it; whether its animation really runs depends on visibility, which the next test looks at.
    EXPECT_TRUE(!card.spinner() || card.spinner()->spinning());
    if (k.code) {
      EXPECT_EQ(card.statusColor(), k.color);
      ASSERT_TRUE(card.output());
      EXPECT_EQ(card.output()->lines(), command->output);
    } else {
      EXPECT_EQ(card.output(), nullptr);  // an empty body
    }
    EXPECT_FALSE(card.highlighted());
  }
}

// A command's ring turns only while its card shows: one that turned behind a closed panel would
// wake the loop every frame for as long as the command ran.
TEST(ConversationCards, ARunningCommandsRingTurnsOnlyWhileItShows) {
  CardsWindow w;
  auto command = std::make_shared<AgentCommand>();
  command->command = "make test";
  QWidget panel;
  // The panel owns the card. It is declared after the window fixture, so panel and card are gone
  // before the app they refer to.
  auto* card = new CommandCard(*w.app, command, &panel);
  ASSERT_TRUE(card->spinner());
  // The animation object is examined directly, since it is what would wake the event loop.
  auto* spin = card->spinner()->findChild<QVariantAnimation*>();
  ASSERT_TRUE(spin);
  const struct {
    const char* what;
    std::function<void()> step;
    bool turning;
  } steps[] = {
      {"made in a panel not yet shown", [] {}, false},
      {"the panel shown", [&] { panel.show(); }, true},
      {"the panel closed", [&] { panel.hide(); }, false},
      {"the panel shown again", [&] { panel.show(); }, true},
  };
  for (const auto& k : steps) {
    SCOPED_TRACE(k.what);
    k.step();
    // Both a paused and a stopped animation count as not turning.
    EXPECT_EQ(spin->state() == QAbstractAnimation::Running, k.turning);
  }
}

// Leading blanks and tabs are skipped, then "ok" must be followed by a blank to count as success.
// That rule comes before the search for "passed": "ok 5 passed" gets the success colour, while "12
// tests passed" gets the normal text colour. A bare "ok" and "okay then" stay muted.
TEST(ConversationCards, OutputLinesAreColouredByHowTheyStart) {
  const TarnColors& c = nightScheme();
  const struct {
    const char* what;
    const char* line;
    QRgb color;
  } cases[] = {
      {"ok and a blank", "ok 1 - parses", c.success()},
      {"ok alone", "ok", c.muted()},
      {"indented ok", "   ok 3 - nested", c.success()},
      {"tab-indented ok", "\tok 4", c.success()},
      {"ok that passed", "ok 5 passed", c.success()},
      {"passed inside", "12 tests passed", c.text()},
      {"okay is no ok", "okay then", c.muted()},
      {"anything else", "compiling main.c", c.muted()},
  };
  for (const auto& k : cases) EXPECT_EQ(CommandOutput::colorOf(c, k.line), k.color) << k.what;
}

TEST(ConversationCards, AHundredThousandLinesAreOneViewThatPaintsWhatShows) {
#ifdef __SANITIZE_ADDRESS__
  // Qt itself leaks one allocation of 1,176 bytes when a widget 1.7 million pixels tall is
  // rendered (seen with Qt 6.4, whatever the lines hold); the plain suite runs this.
  GTEST_SKIP() << "Qt leaks rendering a widget this tall";
#endif
  CardsWindow w;
  auto command = std::make_shared<AgentCommand>();
  command->command = "yes";
  command->exitCode = 0;
  // Each line has its own number, and the total is large enough that a widget for each line, or
  // painting them all, would not be workable.
  for (int i = 0; i < 100000; ++i) command->output << QStringLiteral("line %1").arg(i);
  // 1 << 20 is 1,048,576 characters. It replaces the last line, so the count stays at 100,000 and
  // the tail paint below has to cope with it.
  command->output[99999] = QString(1 << 20, QLatin1Char('x'));  // one line of a megabyte
  CommandCard card(*w.app, command);
  CommandOutput* out = card.output();
  ASSERT_TRUE(out);
  // No child widgets means that the view draws the lines itself.
  EXPECT_TRUE(out->findChildren<QWidget*>().isEmpty());
  EXPECT_GE(out->sizeHint().height(), int(100000 * out->lineHeight()));
  // The view gets its full height, as it would inside a scroll area, so that only the region
  // passed to render can limit what is painted.
  out->resize(400, out->sizeHint().height());
  QImage image(400, 200, QImage::Format_ARGB32);
  image.fill(Qt::black);
  {
    QPainter p(&image);
    // Only the top 200 pixels are asked for. At about 17 pixels a line that is some 12 lines, well
    // inside the bounds of 5 and 20 below.
    out->render(&p, QPoint(), QRegion(0, 0, 400, 200));
  }
  const auto [first, count] = out->lastPainted();
  EXPECT_EQ(first, 0);
  EXPECT_GT(count, 5);
  EXPECT_LT(count, 20);
  // The last lines, the megabyte among them, paint too.
  QImage tail(400, 60, QImage::Format_ARGB32);
  {
    QPainter p(&tail);
    out->render(&p, QPoint(), QRegion(0, out->height() - 60, 400, 60));
  }
  // First index plus count gives the end of the painted range, so this holds only if the last
  // line, number 99,999, was reached.
  EXPECT_EQ(out->lastPainted().first + out->lastPainted().second, 100000);
}

// One request and what its card must show. The phrase is the title without the agent's name, and
// kind is optional because an agent may send none.
struct Kind {
  const char* what;
  std::optional<QString> kind;
  QList<ProposedDiff> diffs;
  char32_t icon;
  QString phrase;
  QString detail;
};

// Edit, delete and move share one icon and one phrase. The detail lists the paths of the diffs,
// one on each line, and falls back to the title when there are none. An unknown or missing kind
// puts the title into the heading as well.
TEST(ConversationCards, PermissionCardsReadTheRequestByItsKind) {
  CardsWindow w;
  const QString a = w.path("src/a.ts"), b = w.path("lib/b.rs");
  const Kind cases[] = {
      {"execute", "execute", {}, 0xEB8E, "wants to run a command", "$ npm test"},
      {"edit with two diffs", "edit", {{a}, {b}}, 0xE3C9, "wants to change files", "src/a.ts\nlib/b.rs"},
      {"edit without diffs", "edit", {}, 0xE3C9, "wants to change files", "Write two files"},
      {"delete", "delete", {{a}}, 0xE3C9, "wants to change files", "src/a.ts"},
      {"move", "move", {}, 0xE3C9, "wants to change files", "Write two files"},
      {"fetch", "fetch", {}, 0xE80B, "wants to go online", "Write two files"},
      {"read", "read", {}, 0xE873, "wants to read", "Write two files"},
      {"another kind", "think", {}, 0xE9E0, "asks to: Write two files", "Write two files"},
      {"no kind", std::nullopt, {}, 0xE9E0, "asks to: Write two files", "Write two files"},
  };
  AgentSession* s = w.session("codex");
  for (const Kind& k : cases) {
    SCOPED_TRACE(k.what);
    auto item = std::make_shared<AgentPermission>();
    // Command and title are set for all kinds, so the table also proves that the command appears
    // for "execute" alone.
    item->command = "npm test";
    item->title = "Write two files";
    item->kind = k.kind;
    item->diffs = k.diffs;
    // The item must belong to a session, since the heading takes the agent's name, here Codex,
    // from it.
    w.add(s, item);
    PermissionCard card(*w.app, item);
    EXPECT_EQ(card.titleIcon(), k.icon);
    EXPECT_EQ(card.titleText(), "Codex " + k.phrase);
    EXPECT_EQ(card.detailText(), k.detail);
    EXPECT_EQ(card.reason(), nullptr);
    EXPECT_TRUE(card.highlighted());
  }
}

// The item is never added to a session, so the card has no owner to name and falls back to the
// agent selected in the engine.
TEST(ConversationCards, APermissionOfNoSessionNamesTheActiveAgent) {
  CardsWindow w;
  w.engine().select("gemini");
  auto item = std::make_shared<AgentPermission>();
  item->title = "Read the key";
  item->kind = "read";
  item->reason = "To sign the build";
  PermissionCard card(*w.app, item);
  EXPECT_EQ(card.titleText(), w.engine().agent("gemini")->name + " wants to read");
  ASSERT_TRUE(card.reason());
  EXPECT_EQ(card.reason()->text(), "To sign the build");
}

// A permission the agent really waits for, asked through the engine's host.
struct Asked {
  // The order of these members matters: they are initialised as declared, and the task's
  // initialiser already uses got, outcome and host. On destruction the task goes first, while the
  // host it refers to still exists.
  std::shared_ptr<std::optional<PermissionAnswer>> got = std::make_shared<std::optional<PermissionAnswer>>();
  std::shared_ptr<testing_support::Outcome> outcome = std::make_shared<testing_support::Outcome>();
  std::unique_ptr<AgentHost> host;
  QCoro::Task<void> task;
  AgentPermission* item = nullptr;
  std::shared_ptr<AgentPermission> shared;

  // The result slot is passed by value, so the coroutine's frame holds its own share of it. The
  // host is only a reference and must outlive the task.
  static QCoro::Task<void> ask(AgentHost& host, std::shared_ptr<std::optional<PermissionAnswer>> out) {
    PermissionRequest request;
    request.title = QStringLiteral("curl https://example.invalid");
    request.command = QStringLiteral("curl https://example.invalid");
    request.kind = QStringLiteral("execute");
    *out = co_await host.requestPermission(request);
  }
  // Construction returns once the engine lists the request as waiting. If that never happens, item
  // and shared stay null, which is why a test asserts shared before building a card.
  Asked(CardsWindow& w, AgentSession* s)
      : host(w.engine().hostFor(*s)), task(testing_support::track(ask(*host, got), outcome)) {
    EXPECT_TRUE(waitUntil([&] { return !w.engine().waiting().isEmpty(); }));
    item = w.engine().waiting().value(0).second;
    // The engine hands out a raw pointer while the card wants shared ownership, so the owning
    // pointer is looked up among the session's items.
    for (const AgentItemPtr& i : s->items)
      if (i.get() == item) shared = std::dynamic_pointer_cast<AgentPermission>(i);
  }
};

TEST(ConversationCards, ThePillsAnswerOnceAndTheFirstAnswerStays) {
  const struct {
    const char* what;
    const char* first;
    PermissionAnswer answer;
    const char* word;
  } cases[] = {
      {"allow once, then deny", "Allow once", PermissionAnswer::allowOnce, "Allowed"},
      {"always allow, then deny", "Always allow", PermissionAnswer::allowAlways, "Allowed"},
      {"deny, then allow once", "Deny", PermissionAnswer::deny, "Denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new window for each case keeps the answer of one case from reaching the next.
    CardsWindow w;
    w.engine().setMode(AgentMode::ask);
    AgentSession* s = w.session("claude-code");
    Asked asked(w, s);
    ASSERT_TRUE(asked.shared);
    PermissionCard card(*w.app, asked.shared);
    card.show();
    QStringList labels;
    for (Pill* p : card.pills()) labels << p->label();
    EXPECT_EQ(labels, QStringList({"Deny", "Always allow", "Allow once"}));
    EXPECT_TRUE(card.pills()[0]->quiet());
    EXPECT_TRUE(card.pills()[2]->primary());
    EXPECT_EQ(card.answerWord(), nullptr);
    // The partner pill depends on the case. For both allow cases it is "Deny", the first pill met
    // and then kept. For "Deny" the second branch overwrites "Always allow" with "Allow once", the
    // last pill.
    Pill* first = nullptr;
    Pill* other = nullptr;
    for (Pill* p : card.pills()) {
      if (p->label() == c.first) first = p;
      else if (!other || c.answer == PermissionAnswer::deny) other = p;
    }
    ASSERT_TRUE(first && other);
    // The same card clicked twice before the panel rebuilt it.
    QTest::mouseClick(first, Qt::LeftButton);
    // The request is already answered by now, so this click must neither change the answer nor
    // resume the agent a second time.
    QTest::mouseClick(other, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return asked.outcome->done; }));
    // An empty optional compares unequal to any answer, so a request that ended without one fails
    // here instead of being read.
    EXPECT_EQ(*asked.got, c.answer);
    // A new card over the same item stands for the panel's rebuild: it finds the stored answer and
    // shows a word in place of the pills.
    PermissionCard after(*w.app, asked.shared);
    ASSERT_TRUE(after.answerWord());
    EXPECT_EQ(after.answerWord()->text(), c.word);
    EXPECT_TRUE(after.pills().isEmpty());
    EXPECT_TRUE(after.highlighted());
  }
}

TEST(ConversationCards, AFailedActionIsANoticeAndNeverLeavesItsSlot) {
  CardsWindow w;
  const struct {
    const char* what;
    std::function<void()> fail;
    QString notice;
  } cases[] = {
      {"a user error", [] { throw UserError("Exception: git apply: patch does not apply"); },
       "git apply: patch does not apply"},
      {"any other failure", [] { throw std::runtime_error("busy"); }, "busy"},
      {"none", [] {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    w.notices.clear();
    // The failing step is a parameter, so it is copied into the coroutine's frame and is still
    // there after the suspension.
    auto job = [](std::function<void()> fail) -> QCoro::Task<void> {
      // Giving up one loop turn makes the failure arrive after runAction has returned, as it does
      // with real work.
      co_await asynckit::nextLoopTurn();
      fail();
    };
    runAction(*w.app, job(c.fail), "a test action");
    // With no notice expected there is nothing to wait for, and the condition holds at once.
    EXPECT_TRUE(testing_support::waitUntil([&] { return c.notice.isEmpty() || !w.notices.isEmpty(); }));
    EXPECT_EQ(w.toasts(), c.notice.isEmpty() ? QStringList() : QStringList{c.notice});
  }
}

// The working line adds an ellipsis to its status. A step row keeps its whole text and is cut only
// by the width it gets.
TEST(ConversationCards, WorkingLineAndStepRows) {
  const TarnColors& c = dayScheme();
  Working working(c, "Reading src/a.ts");
  EXPECT_EQ(working.status()->text(), QString::fromUtf8("Reading src/a.ts\u2026"));
  bool hint = false;
  for (QLabel* l : working.findChildren<QLabel*>()) hint |= l->text() == "esc to stop";
  EXPECT_TRUE(hint);
  auto step = std::make_shared<AgentStep>();
  step->icon = "edit";
  step->text = QString(500, QLatin1Char('w'));
  Step row(step, c);
  row.resize(200, 24);
  // A label normally asks for room for its text. 500 letters would then push the panel far beyond
  // 200 pixels.
  EXPECT_LE(row.text()->minimumSizeHint().width(), 1);  // cut, never widening the panel
  EXPECT_EQ(row.text()->text(), step->text);
}

}  // namespace
