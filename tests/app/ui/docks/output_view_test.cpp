// The output and run views over a model of real run sessions: the line styles, the footer,
// following and the input row with a real program, the header buttons, the run view's
// layouts, and pictures of both in both schemes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include "core/notify.h"
#include "l10n/l10n.h"
#include "look/theme.h"
#include "support/event_loop.h"
#include "support/gallery.h"
#include "ui/terminal/terminal_theme.h"
#include "ui/docks/output_view.h"
#include "ui/docks/problems_view.h"
#include "ui/docks/run_model.h"
#include "ui/docks/run_view.h"
#include "ui/kit/buttons.h"
#include "ui/kit/empty_state.h"

namespace {

using testing_support::waitUntil;

// Answers the views from public fields and writes their requests down instead of carrying them
// out, while the sessions in its list are real. Setting a field tells nobody: a view that already
// exists hears of it when the test calls changes.notify().
class FakeRunModel : public RunViewModel {
 public:
  Notifier changes;
  TarnColors scheme = nightScheme();
  QList<std::shared_ptr<RunSession>> list;
  std::optional<RunActiveFile> file;
  QList<RunnerContribution> runners;
  std::optional<QString> launcher = QStringLiteral("this computer");
  QStringList calls;
  QList<Problem> opened;

  Notifier& notifier() override { return changes; }
  TarnColors colors() const override { return scheme; }
  double outputFontSize() const override { return 12; }
  QList<std::shared_ptr<RunSession>> sessions() const override { return list; }
  // The session is ignored: the first runner, if there is one, counts as the runner of them all.
  std::optional<RunnerContribution> runnerOf(const RunSession&) const override {
    return runners.isEmpty() ? std::nullopt : std::optional(runners.first());
  }
  void run(const std::optional<RunnerContribution>& runner) override {
    // Logs "run:x.sh" for a runner with that id and "run:-" when none is given.
    calls << QStringLiteral("run:") + (runner ? runner->id : QStringLiteral("-"));
  }
  void stop() override { calls << QStringLiteral("stop"); }
  // Unlike run() and stop(), this request is carried out, so that a test can see the view return
  // to its empty state.
  void clearSessions() override {
    list.clear();
    changes.notify();
  }
  void showSession(const std::shared_ptr<RunSession>& s) override { calls << QStringLiteral("show:") + s->title(); }
  void openProblem(const Problem& p) override { opened << p; }
  QList<Problem> problemList;
  bool serversRunning = false;
  QList<Problem> problems() const override { return problemList; }
  bool languageServersRunning() const override { return serversRunning; }
  std::optional<RunActiveFile> activeFile() const override { return file; }
  QList<RunnerContribution> runnersForActive() const override { return runners; }
  std::optional<QString> launcherLabel() const override { return launcher; }
  void revealView(const QString& id) override { calls << QStringLiteral("reveal:") + id; }
  void openFile() override { calls << QStringLiteral("openFile"); }

  // Adds a session without starting it. A test either starts it to run the launch, or feeds it
  // text through log() and needs no process at all.
  std::shared_ptr<RunSession> add(const QString& title, LaunchSpec launch = {},
                                  SessionKind kind = SessionKind::run, RunnerTraits traits = {}) {
    RunSession::Options options;
    options.kind = kind;
    auto s = std::make_shared<RunSession>(localLauncher(), traits, launch, title, options);
    // Passes each change of the session on as a change of the model, so new output and the end of
    // the program reach views that listen to the model.
    QObject::connect(s.get(), &Notifier::changed, &changes, &Notifier::notify);
    list.append(s);
    changes.notify();
    return s;
  }
};

// The script is a single argument to sh -c, so pipes, quotes and redirections in it are left to
// the shell.
LaunchSpec shell(const QString& script) {
  LaunchSpec launch;
  launch.command = QStringLiteral("sh");
  launch.args = {QStringLiteral("-c"), script};
  return launch;
}

// The second pass handles what the first one queued. It does not wait for a program, so tests that
// need output from one call this inside waitUntil.
void settle() {
  QApplication::processEvents();
  QApplication::processEvents();
}

// Colour codes map to palette places: 31 is the second normal colour, index 1, and 92 is the third
// bright one, index 8 + 2 = 10. The form 38;2;r;g;b skips the palette.
TEST(OutputLines, StyleByKindAndSpan) {
  const TarnColors c = nightScheme();
  const QList<QColor> palette = ansiPalette(c);
  const struct {
    const char* what;
    OutputKind kind;
    const char* text;
    // After the text and the colour come bold, italic and underline, so {"b", colour, true, false,
    // true} is bold and underlined but upright.
    QList<OutputRun> runs;
  } cases[] = {
      {"command gets its prompt", OutputKind::command, "make", {{"$ ", c.accent()}, {"make", c.subtext()}}},
      {"palette colour on stdout", OutputKind::stdout_, "\x1b[31mred\x1b[0m ok",
       {{"red", palette[1].rgba()}, {" ok", c.text()}}},
      {"bright palette entry", OutputKind::stdout_, "\x1b[92mg", {{"g", palette[10].rgba()}}},
      {"true colour on stderr", OutputKind::stderr_, "\x1b[38;2;1;2;3mx", {{"x", qRgb(1, 2, 3)}}},
      {"stderr base is softened", OutputKind::stderr_, "oops", {{"oops", softenedError(c)}}},
      {"info ignores colours and is italic", OutputKind::info, "\x1b[31mnote",
       {{"note", c.subtext(), false, true}}},
      {"error is bold", OutputKind::error, "bad", {{"bad", c.error(), true}}},
      {"bold and underline spans", OutputKind::stdout_, "\x1b[1;4mb", {{"b", c.text(), true, false, true}}},
  };
  for (const auto& k : cases) {
    OutputLine line(QString::fromUtf8(k.text), k.kind);
    EXPECT_EQ(lineSpan(line, c), k.runs) << k.what;
  }
}

// Below 1000 ms the time stays in milliseconds, below 10000 ms it has two decimals and from there
// one. The choice goes by the milliseconds and not by the rounded text, which is why 9999 reads
// "10.00 s" and 10000 reads "10.0 s".
TEST(OutputLines, RunTimesAndExitStatus) {
  const struct {
    qint64 ms;
    const char* text;
  } times[] = {{999, "999 ms"}, {1000, "1.00 s"}, {1234, "1.23 s"}, {9999, "10.00 s"},
               {10000, "10.0 s"}, {12345, "12.3 s"}};
  for (const auto& t : times) EXPECT_EQ(runTimeText(t.ms), t.text) << t.ms;

  const TarnColors c = dayScheme();
  const AppLocalizations& l10n = AppLocalizations::current();
  // The status comes in as text: "0" is success, another number is a failure that names the code,
  // and "killed" reads as stopped.
  EXPECT_EQ(exitStatus("0", c).text, l10n.exitedWithCode0());
  EXPECT_EQ(exitStatus("0", c).color, c.green());
  EXPECT_EQ(exitStatus("3", c).text, l10n.failedWithExitCode(3));
  EXPECT_EQ(exitStatus("3", c).color, softenedError(c));
  EXPECT_EQ(exitStatus("killed", c).text, l10n.stopped());
}

TEST(OutputView, EmptyUntilARunAndAgainAfterClear) {
  FakeRunModel model;
  OutputView view(model);
  view.resize(600, 300);
  view.show();
  EXPECT_TRUE(view.showsEmptyState());
  // With no session there is nothing to act on, so the header gets no buttons.
  EXPECT_TRUE(outputActions(model).isEmpty());
  // Never started: having a session in the list is enough to leave the empty state.
  auto s = model.add("echo", shell("echo hi"));
  settle();
  EXPECT_FALSE(view.showsEmptyState());
  EXPECT_EQ(view.title(), "echo");
  model.clearSessions();
  settle();
  EXPECT_TRUE(view.showsEmptyState());
}

TEST(OutputView, PromptStandsBeforeTheInputAndAnswerJoinsIt) {
  FakeRunModel model;
  OutputView view(model);
  view.resize(600, 300);
  view.show();
  // The prompt is printed without a line break, so it stays an open line while read waits. The cat
  // at the end keeps the program alive for the Ctrl+D steps below.
  auto s = model.add("ask", shell("printf 'Name? '; read n; echo \"hi $n\"; cat"));
  auto task = s->start();
  OutputList* list = view.list();
  ASSERT_TRUE(waitUntil([&] {
    settle();
    // Output comes in from another process, so the prompt is polled for, with the events handled
    // on each try.
    return list->promptText() == "Name? ";
  }));
  // The prompt is not a row of the list: only the command line is.
  EXPECT_EQ(list->rowCount(), 1);
  EXPECT_TRUE(list->input()->isVisible());
  ASSERT_TRUE(waitUntil([&] { return list->input()->hasFocus(); })) << "a new running session takes the keyboard";
  QTest::keyClicks(list->input(), "Bob");
  QTest::keyClick(list->input(), Qt::Key_Return);
  EXPECT_TRUE(list->input()->text().isEmpty());
  // Three lines are the command, the prompt joined with its answer, and the reply.
  ASSERT_TRUE(waitUntil([&] {
    settle();
    return s->lines().size() >= 3 && list->rowCount() >= 3;
  }));
  list->selectAll();
  // The open line and what was typed have become one row, with no break between "Name? " and
  // "Bob".
  EXPECT_TRUE(list->selectedText().contains("Name? Bob\nhi Bob")) << list->selectedText().toStdString();

  // Ctrl+D with text in the field is passed on; in an empty field it ends the input, so cat exits.
  QTest::keyClicks(list->input(), "x");
  QTest::keyClick(list->input(), Qt::Key_D, Qt::ControlModifier);
  settle();
  EXPECT_TRUE(s->running());
  // The "x" is still in the field, and Ctrl+D ends the input only when the field is empty.
  list->input()->clear();
  QTest::keyClick(list->input(), Qt::Key_D, Qt::ControlModifier);
  ASSERT_TRUE(waitUntil([&] { return !s->running(); }));
  settle();
  EXPECT_FALSE(list->input()->isVisible());
  // The last command of the script is cat, which returns 0 when its input ends, so this was a
  // normal end and not a stop.
  EXPECT_EQ(s->exitCode(), 0);
}

// A row shows the first 10,000 characters of a long line and a marker; the line is
// selected and copied whole, and an open line before the input is cut the same way.
TEST(OutputView, LongLineIsCutAndCopiedWhole) {
  FakeRunModel model;
  OutputView view(model);
  view.resize(600, 300);
  view.show();
  // Has no launch and is never started, so there is no command row: the two logged lines are rows
  // 0 and 1.
  auto s = model.add("long");
  const QString longLine(50000, u'x');
  s->log(longLine + QStringLiteral("\nafter\n"), OutputKind::stdout_);
  settle();
  OutputList* list = view.list();
  ASSERT_EQ(list->rowCount(), 2);
  // Uses the same size as the model's outputFontSize(), so widths can be counted in characters.
  // The bounds below leave 100 characters either way of the cut at 10,000 for the marker, the
  // margins and the visible width.
  const double charWidth = QFontMetricsF(terminalFont(12)).horizontalAdvance(u'M');
  EXPECT_LT(list->horizontalScrollBar()->maximum(), 10100 * charWidth) << "the row is as wide as its cut";
  EXPECT_GT(list->horizontalScrollBar()->maximum(), 9900 * charWidth);

  // From the start of the row to the marker: the whole line.
  const int y = list->lineHeight() / 2;
  // The press is made at the left end, then the list is scrolled with the button held, because the
  // end of the row is far outside the viewport.
  QTest::mousePress(list->viewport(), Qt::LeftButton, {}, QPoint(2, y));
  list->horizontalScrollBar()->setValue(list->horizontalScrollBar()->maximum());
  const QPoint end(list->viewport()->width() - 4, y);
  // A move has no button of its own, so the left one is named only among those held down; that is
  // what makes it a drag.
  QMouseEvent move(QEvent::MouseMove, end, list->viewport()->mapToGlobal(end), Qt::NoButton, Qt::LeftButton, {});
  QApplication::sendEvent(list->viewport(), &move);
  QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, end);
  // Compared inside EXPECT_TRUE with the size as the message, so a failure does not print 50,000
  // characters.
  EXPECT_TRUE(list->selectedText() == longLine) << list->selectedText().size();
  list->selectAll();
  const QString all = longLine + QStringLiteral("\nafter");
  EXPECT_TRUE(list->selectedText() == all) << list->selectedText().size();
  QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
  EXPECT_TRUE(QGuiApplication::clipboard()->text() == all) << QGuiApplication::clipboard()->text().size();

  // Prints 50,000 times "y" with no line break, then cat waits for input, so the whole text stays
  // an open line before the field.
  auto running = model.add("prompt", shell("head -c 50000 /dev/zero | tr '\\0' y; cat"));
  auto task = running->start();
  ASSERT_TRUE(waitUntil([&] {
    settle();
    // The text may arrive in pieces, so the test waits for its full length. The first of the two
    // lines is the command.
    return running->lines().size() >= 2 && running->lines().back().plainSize() == 50000 && list->input()->isVisible();
  }));
  settle();
  // What stands before the input is cut to 10,000 characters, although the session holds all
  // 50,000.
  EXPECT_TRUE(list->promptText() == QString(10000, u'y')) << list->promptText().size();
  // The field follows the cut text; placed after the whole line it would start near character
  // 50,000.
  EXPECT_LT(list->input()->x(), 10100 * charWidth);
  // Nothing ends the input of cat, so the program has to be stopped before the test leaves.
  running->stop();
  ASSERT_TRUE(waitUntil([&] { return !running->running(); }));
}

TEST(OutputView, FollowsTheEndUnlessTheReaderScrolledAway) {
  FakeRunModel model;
  OutputView view(model);
  view.resize(500, 240);
  view.show();
  auto s = model.add("many");
  OutputList* list = view.list();
  // All lines are logged before any event is handled, so the list sees one large change and not
  // 200 small ones.
  for (int i = 0; i < 200; ++i) s->log(QStringLiteral("line %1\n").arg(i), OutputKind::stdout_);
  settle();
  EXPECT_EQ(list->distanceFromEnd(), 0) << "a burst of lines in one turn still follows";
  // Far past the kept lines the count still changes, so the list keeps following.
  for (int i = 0; i < RunSession::kMaxLines + 50; ++i) s->log(QStringLiteral("more\n"), OutputKind::stdout_);
  settle();
  // More lines were logged than a session keeps, so the oldest were dropped and the row count
  // stays at the bound.
  EXPECT_EQ(list->rowCount(), RunSession::kMaxLines);
  EXPECT_EQ(list->distanceFromEnd(), 0);
  // 500 px from the end is beyond the 400 px within which the list follows, so the position must
  // hold; the 100 px further down are within it and the list jumps to the end.
  list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() - 500);
  const int held = list->verticalScrollBar()->value();
  s->log(QStringLiteral("later\n"), OutputKind::stdout_);
  settle();
  EXPECT_EQ(list->verticalScrollBar()->value(), held) << "a reader 400 px or more above stays";
  list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() - 100);
  s->log(QStringLiteral("again\n"), OutputKind::stdout_);
  settle();
  EXPECT_EQ(list->distanceFromEnd(), 0);
}

TEST(OutputView, ProblemLineOpensItsProblem) {
  FakeRunModel model;
  RunnerTraits traits;
  traits.problemPattern = QStringLiteral("^(?<file>[^:]+):(?<line>\\d+):(?<column>\\d+): error: (?<message>.*)$");
  auto s = model.add("g++", {}, SessionKind::run, traits);
  s->log("main.cpp:3:5: error: expected ';'\n", OutputKind::stderr_);
  s->log("plain\n", OutputKind::stdout_);
  OutputView view(model);
  view.resize(500, 240);
  view.show();
  settle();
  OutputList* list = view.list();
  const int rowY = list->lineHeight() / 2;
  // One line height plus half of one is the middle of the second row, the plain one. It is clicked
  // first, while nothing has been opened yet.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(40, list->lineHeight() + rowY));
  EXPECT_TRUE(model.opened.isEmpty()) << "a line without a problem opens nothing";
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(40, rowY));
  ASSERT_EQ(model.opened.size(), 1);
  EXPECT_EQ(model.opened[0].file, "main.cpp");
  EXPECT_EQ(model.opened[0].line, 3);
}

TEST(OutputView, HeaderButtonsFollowTheSession) {
  FakeRunModel model;
  RunnerContribution runner;
  runner.id = QStringLiteral("x.sh");
  model.runners = {runner};
  auto s = model.add("sleeper", shell("sleep 30"));
  auto outcome = std::make_shared<testing_support::Outcome>();
  auto tracking = testing_support::track(s->start(), outcome);
  // Waits for the process as well as the running state, so that stop() below has something to end.
  ASSERT_TRUE(waitUntil([&] { return s->running() && s->process(); }));
  // The caller owns the buttons that outputActions() returns. This reads in order whether each one
  // acts and then deletes them, so every check builds a new set from the present state of the
  // model.
  auto acting = [](const QList<QWidget*>& buttons) {
    QList<bool> out;
    for (QWidget* b : buttons) out << static_cast<TarnIconButton*>(b)->acts();
    qDeleteAll(buttons);
    return out;
  };
  EXPECT_EQ(acting(outputActions(model)), (QList<bool>{false, true, true})) << "run again, stop, clear";
  s->stop();
  // Waits for the started task to finish, not just for the stop request, since the buttons change
  // with the end of the session.
  ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
  EXPECT_EQ(acting(outputActions(model)), (QList<bool>{true, false, true}));
  // A new set, because the earlier ones were deleted; the first button runs again with the
  // session's runner.
  QList<QWidget*> buttons = outputActions(model);
  QTest::mouseClick(buttons[0], Qt::LeftButton);
  EXPECT_EQ(model.calls, QStringList{"run:x.sh"});
  qDeleteAll(buttons);

  // Another kind shows restart only with a rerun callback.
  RunSession::Options options;
  options.kind = SessionKind::languageServer;
  // The list is replaced without a notification, since no view is listening here and
  // outputActions() reads the model when called. The options hold no rerun callback, so two
  // buttons remain.
  model.list = {std::make_shared<RunSession>(localLauncher(), RunnerTraits{}, LaunchSpec{}, "srv", options)};
  EXPECT_EQ(acting(outputActions(model)).size(), 2);
}

TEST(RunView, LayoutsFromTheModel) {
  const AppLocalizations& l10n = AppLocalizations::current();
  RunnerContribution test;
  test.id = "t";
  test.label = "Test";
  test.kind = "test";
  test.command = "pytest";
  const struct {
    const char* what;
    bool file;
    std::optional<QString> language;
    QList<RunnerContribution> runners;
    bool launcher;
    // Parts that must occur somewhere in the collected text. A runner shows up in the key as id,
    // label, kind and command joined by \x1f. Take care with a new label: a hex escape swallows
    // all hex digits after it, so "\x1f" directly before "build" would also take the b.
    QStringList contains;
  } cases[] = {
      {"nothing open", false, std::nullopt, {}, true, {l10n.nothingToRunYet(), "this computer"}},
      {"no runner names the language", true, QStringLiteral("Python"), {}, true,
       {l10n.noRunner(), l10n.noExtensionCanRunYetFind("Python")}},
      {"no language reads this file", true, std::nullopt, {}, false,
       {l10n.noExtensionCanRunYetFind(l10n.thisFile()), "\x1e"}},
      {"runners listed", true, QStringLiteral("Python"), {test}, true, {"t\x1fTest\x1ftest\x1fpytest"}},
  };
  for (const auto& c : cases) {
    FakeRunModel model;
    if (c.file) model.file = RunActiveFile{"app.py", c.language};
    model.runners = c.runners;
    if (!c.launcher) model.launcher.reset();
    RunView view(model);
    view.resize(320, 480);
    view.show();
    settle();
    // Gathers the layout key and the visible wording in one string, so a row can ask for either
    // without knowing which widget holds it.
    QString texts = view.shownKey();
    for (QLabel* label : view.findChildren<QLabel*>()) texts += u'\n' + label->text();
    // EmptyState has no meta-object of its own: find it by its C++ type.
    for (QWidget* w : view.findChildren<QWidget*>())
      if (auto* empty = dynamic_cast<EmptyState*>(w))
        texts += u'\n' + empty->message() + u'\n' + empty->titleLabel()->text();
    for (const QString& want : c.contains) EXPECT_TRUE(texts.contains(want)) << c.what << ": " << want.toStdString();
  }
}

// Code and source are left unset, and the column is 2 for all of them; a test that needs more sets
// it on the result.
Problem problem(const QString& file, int line, const QString& message,
                ProblemSeverity severity = ProblemSeverity::error) {
  Problem p;
  p.file = file;
  p.line = line;
  p.column = 2;
  p.message = message;
  p.severity = severity;
  return p;
}

// The empty text depends on where problems can come from: the last run alone, or the open files
// too once a language server is running. The view is never shown, so it must follow the model
// while hidden.
TEST(ProblemsView, EmptyStateSaysWhereProblemsComeFrom) {
  const AppLocalizations& l10n = AppLocalizations::current();
  FakeRunModel model;
  ProblemsView view(model);
  EXPECT_TRUE(view.showsEmptyState());
  EXPECT_EQ(view.emptyMessage(), l10n.errorsAndWarningsFromTheLast());
  model.serversRunning = true;
  model.changes.notify();
  settle();
  EXPECT_EQ(view.emptyMessage(), l10n.errorsAndWarningsInYourFiles());
  model.problemList = {problem("a.c", 1, "x")};
  model.changes.notify();
  settle();
  EXPECT_FALSE(view.showsEmptyState());
}

TEST(ProblemsView, KeysMoveTheSelectionAndActOnIt) {
  FakeRunModel model;
  model.problemList = {problem("src/a.c", 1, "one"), problem("src/b.c", 2, "two"), problem("c.c", 3, "three")};
  ProblemsView view(model);
  view.resize(500, 300);
  view.show();
  settle();
  ProblemList* list = view.list();
  list->setFocus();
  // The steps build on each other: each one starts from the selection the step before it left.
  const struct {
    const char* what;
    int key;
    Qt::KeyboardModifiers mods;
    int selected;  // after the key
    bool taken;
  } steps[] = {
      {"Enter with nothing selected is passed on", Qt::Key_Return, {}, -1, false},
      {"Ctrl+C with nothing selected is passed on", Qt::Key_C, Qt::ControlModifier, -1, false},
      {"Up with nothing selected takes the first", Qt::Key_Up, {}, 0, true},
      {"Up on the first stays", Qt::Key_Up, {}, 0, true},
      {"Down", Qt::Key_Down, {}, 1, true},
      {"Down", Qt::Key_Down, {}, 2, true},
      {"Down on the last stays", Qt::Key_Down, {}, 2, true},
      {"Enter opens", Qt::Key_Return, {}, 2, true},
      {"Ctrl+C copies the message", Qt::Key_C, Qt::ControlModifier, 2, true},
      {"another key is passed on", Qt::Key_X, {}, 2, false},
  };
  for (const auto& step : steps) {
    // Sent by hand so the event can be asked afterwards whether it was taken. An event starts out
    // accepted, so a key the list passes on must be ignored explicitly.
    QKeyEvent event(QEvent::KeyPress, step.key, step.mods);
    QApplication::sendEvent(list, &event);
    EXPECT_EQ(list->selectedRow(), step.selected) << step.what;
    EXPECT_EQ(event.isAccepted(), step.taken) << step.what;
  }
  // Enter was pressed twice, but the first time nothing was selected, so one problem was opened.
  ASSERT_EQ(model.opened.size(), 1);
  EXPECT_EQ(model.opened[0].message, "three");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "three");

  // The selection is a key: it survives a recomputed list and matches twins.
  model.problemList.prepend(problem("c.c", 3, "three"));
  model.changes.notify();
  settle();
  // There are four rows now, with equal problems at 0 and 3. The key matches both, and the first
  // match is reported even though the selected row was the later one.
  EXPECT_EQ(list->selectedRow(), 0) << "the first row with the key";
  // A problem that went leaves a key that matches nothing: Down starts again at the top.
  model.problemList = {problem("z.c", 9, "new")};
  model.changes.notify();
  settle();
  // The one row left has another key, so it is not selected merely for standing at the top.
  EXPECT_EQ(list->selectedRow(), -1);
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(list->selectedRow(), 0);
}

TEST(ProblemsView, RowsCopyAndOpen) {
  FakeRunModel model;
  Problem lsp = problem("/w/main.cpp", 4, "use of undeclared identifier 'x' (undeclared_var_use)");
  // The same text ends the message in brackets. The JSON copy has a field for the code and drops
  // the ending, while the plain copy keeps it.
  lsp.code = "undeclared_var_use";
  lsp.source = "clang";
  model.problemList = {problem("a.py", 1, ""), lsp};
  ProblemsView view(model);
  view.resize(500, 300);
  view.show();
  settle();
  ProblemList* list = view.list();
  // A right click selects the row before its menu opens; the focus stays where it was.
  QTest::mouseClick(list->viewport(), Qt::RightButton, {}, list->rowRect(1).center());
  EXPECT_EQ(list->selectedRow(), 1);
  // Closed at once, so that no menu stands open over the clicks that follow.
  closeShownMenu();
  // Its row actions show while selected: the JSON button copies the problem without its code suffix.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->jsonButton(1).center());
  const QString json = QGuiApplication::clipboard()->text();
  EXPECT_TRUE(json.contains("\"message\": \"use of undeclared identifier 'x'\"")) << json.toStdString();
  EXPECT_TRUE(json.contains("\"code\": \"undeclared_var_use\""));
  EXPECT_TRUE(list->showsCopied(1));
  EXPECT_TRUE(model.opened.isEmpty()) << "a button is not a tap on the row";
  // The note is tied to a timer, so the test waits for it to go before using the other button.
  EXPECT_TRUE(waitUntil([&] { return !list->showsCopied(1); })) << "the note goes after 1.2 s";
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->copyButton(1).center());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), lsp.message) << "Copy message keeps the message whole";
  // A tap on a row opens it; an empty message reads "Error".
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(0).center() - QPoint(100, 0));
  ASSERT_EQ(model.opened.size(), 1);
  EXPECT_EQ(model.opened[0].file, "a.py");
  // The problem itself still has an empty message; the word is put in when the text is made for
  // display.
  EXPECT_EQ(problemMessageText(model.opened[0]), AppLocalizations::current().error());
}

// Each scheme gets a sheet of its own, filled in order by changing one model step by step. Each
// picture depends on the state left by the one before, so the steps cannot be reordered freely.
TEST(OutputGallery, BothSchemes) {
  loadApplicationFonts();
  for (const auto& [name, colors] : {std::pair{"night", nightScheme()}, std::pair{"day", dayScheme()}}) {
    // Set before any view of this scheme is built, so that none of them is made with the colours
    // of the previous one.
    applyTheme(*qApp, TarnThemeData(colors));
    gallery::Sheet sheet(QStringLiteral("output-%1").arg(name), colors.panel());
    FakeRunModel model;
    model.scheme = colors;
    RunnerContribution runner;
    runner.id = "x.py";
    runner.label = "Run Python file";
    runner.command = "python3";
    runner.args = {"${file}"};
    model.runners = {runner};
    model.file = RunActiveFile{"app.py", QStringLiteral("Python")};
    {
      // In a block of its own, so this view is gone before sessions are added and the next picture
      // uses a new one.
      OutputView view(model);
      view.resize(620, 300);
      sheet.add("empty", gallery::shot(&view));
    }
    RunnerTraits traits;
    traits.problemPattern = QStringLiteral("^(?<file>[^:]+):(?<line>\\d+): (?<message>.*)$");
    auto done = model.add("Run Python file · app.py", shell("printf '\\033[1;32mok\\033[0m 3 passed\\n'; "
                                                         "echo 'app.py:4: NameError' >&2; exit 1"),
                          SessionKind::run, traits);
    // Waits until the script has ended with code 1, so the later picture of this session shows a
    // finished, failed run.
    testing_support::run(done->start());
    auto ask = model.add("ask", shell("echo starting; printf 'Name? '; cat"));
    auto task = ask->start();
    OutputView view(model);
    view.resize(620, 300);
    view.show();
    ASSERT_TRUE(waitUntil([&] {
      settle();
      return view.list()->promptText() == "Name? ";
    }));
    sheet.add("running with prompt", gallery::shot(&view));
    ask->stop();
    ASSERT_TRUE(waitUntil([&] { return !ask->running(); }));
    // With the newer session taken out, the view goes back to the failed one, which is the next
    // picture.
    model.list.removeLast();
    model.changes.notify();
    settle();
    sheet.add("failed with problem", gallery::shot(&view));
    RunView run(model);
    run.resize(300, 460);
    settle();
    sheet.add("run view", gallery::shot(&run));
    // The sessions and runners go but the active file stays, so the run view shows that no runner
    // fits and not that nothing is open.
    model.list.clear();
    model.runners.clear();
    model.changes.notify();
    settle();
    sheet.add("run view no runner", gallery::shot(&run));
    Problem lsp = problem("/w/src/main.cpp", 12, "use of undeclared identifier 'count'");
    lsp.source = "clang";
    // Covers all three severities, messages with and without a source, and both short and absolute
    // paths.
    model.problemList = {problem("app.py", 4, "NameError: name 'x' is not defined"), lsp,
                         problem("/w/src/util.h", 3, "unused variable 'y'", ProblemSeverity::warning),
                         problem("README.md", 1, "hint", ProblemSeverity::info)};
    ProblemsView problems(model);
    problems.resize(520, 220);
    problems.show();
    settle();
    // Selects the first row, so the picture includes the actions that a selected row shows.
    QTest::keyClick(problems.list(), Qt::Key_Down);
    problems.list()->setFocus();
    settle();
    sheet.add("problems", gallery::shot(&problems));
    // Written once all pictures are in; a failed assertion above leaves the test before this
    // scheme's sheet is saved.
    sheet.save();
  }
}

}  // namespace
