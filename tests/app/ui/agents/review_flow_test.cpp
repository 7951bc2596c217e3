// The hunk review end to end: a file open in a tab, the fake agent (a real child speaking
// the Agent Client Protocol) changing two places in one turn, the review tab opened on it,
// a change accepted into disk and buffer and the other rejected; then the ways back (Ctrl+Z
// in the editor, Undo on the file) and the person's own edits meanwhile.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include "agents/cli_bridge.h"
#include "agents/cli_driver.h"
#include "asynckit/async.h"
#include "ui/editor/code_editor.h"
#include "review_fixture.h"
#include "support/event_loop.h"
#include "support/fake_agent.h"
#include "support/fake_cli.h"
#include "support/files.h"
#include "terminal/terminal_manager.h"
#include "ui/agents/agent_parts.h"
#include "ui/agents/file_diff.h"
#include "ui/agents/review_page.h"

namespace {

using testing_support::run;
using testing_support::waitUntil;

const QString kBase = "l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nl10\n";
const QString kAgent = "l1\nL2 agent\nl3\nl4\nl5\nl6\nl7\nL8 agent\nl9\nl10\n";
const QString kFirst = "l1\nL2 agent\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nl10\n";

struct Flow {
  ReviewWindow win;
  QTemporaryDir logs;
  FileTab* tab = nullptr;
  CodeEditor* editor = nullptr;
  ProposedFilePtr file;
  AgentReviewTab* review = nullptr;
  std::unique_ptr<AgentReviewPage> page;

  Flow() {
    win.folder.write("src/app.txt", kBase.toUtf8());
    run(win.app.openFile(win.folder.path("src/app.txt")));
    tab = win.app.activeFile();
    editor = new CodeEditor(tab->controller.get(), nullptr, CodeEditorParams{.minimap = false});
    editor->resize(600, 400);
    editor->show();
  }
  QWidget* area() const { return reinterpret_cast<QWidget*>(editor->textArea()); }
  ~Flow() {
    page.reset();
    delete editor;
    if (terminalTab && !terminalTab->disposed) run(terminalTab->dispose());
  }
  QString script, record;
  TerminalManager terminals;
  std::shared_ptr<TerminalSession> terminalTab;
  std::optional<QString> outcome;

  // The agent's turn: one write of the whole file with its two changes.
  void agentTurn() {
    const QJsonObject write{{"request", "fs/write_text_file"},
                            {"params", QJsonObject{{"sessionId", "fake-1"},
                                                   {"path", "$CWD/src/app.txt"},
                                                   {"content", kAgent}}}};
    const QJsonObject reply{{"chunks", 1}, {"text", "Changed two places."}};
    const QString scenario = logs.filePath("scenario.json");
    testing_support::writeFile(
        scenario, QJsonDocument(QJsonObject{{"prompts", QJsonArray{QJsonArray{write, reply}}}}).toJson());
    auto info = std::make_shared<AgentInfo>();
    info->id = "custom:fake";
    info->name = "Fake";
    info->command = QCoreApplication::applicationFilePath();
    info->args = {"--child=fake_agent", "--scenario=" + scenario, "--log=" + logs.filePath("log")};
    info->routing = EditRouting::clientFs;
    info->launch = AgentLaunch::acp;
    AgentEngine& engine = win.engine();
    // The board reads its file first, which clears the selection.
    ASSERT_TRUE(waitUntil([&] { return win.app.tasks().loaded(); }));
    engine.agents().append(info);
    AgentSession* session = run(engine.open(info->id));
    ASSERT_TRUE(session);
    // The conversation on show: its change card lists the file once the draft lets it go.
    engine.setSelected(session);
    run(engine.sendTo(session, "Change lines 2 and 8"));
    ASSERT_TRUE(waitUntil([&] {
      const ProposedFilePtr* found = engine.drafts().find("src/app.txt");
      return found && (*found)->draft == kAgent;
    }));
    file = *engine.drafts().find("src/app.txt");
    EXPECT_FALSE(fake_agent::request(fake_agent::received(logs.filePath("log")), "session/prompt").isEmpty());
    // The draft is the agent's; the user's file and buffer are not touched yet.
    EXPECT_EQ(win.disk("src/app.txt"), kBase);
    EXPECT_EQ(tab->controller->text(), kBase);
  }

  // The same turn by the default launch: Claude Code's own tool (the fake) in a real terminal
  // tab, its hook reports played here, its edit arriving as our MCP write tool hands it over.
  void cliTurn() {
    script = logs.filePath("fake_cli.py");
    record = logs.filePath("record");
    testing_support::writeFile(script, fake_cli::kTyping);
    AgentEngine& engine = win.engine();
    ASSERT_TRUE(waitUntil([&] { return win.app.tasks().loaded(); }));
    engine.functions().mcp = [](QString) -> QCoro::Task<std::optional<McpServerRef>> {
      co_return McpServerRef{"velmora", "http://127.0.0.1:9/mcp", {{"Authorization", "Bearer x"}}};
    };
    engine.setCliTerminals([this](AgentInfo agent, CliLaunch launch,
                                  QString cwd) -> QCoro::Task<std::shared_ptr<CliTerminal>> {
      QList<QPair<QString, QString>> env{{"FAKE_CLI_RECORD", record}};
      for (auto it = launch.env.cbegin(); it != launch.env.cend(); ++it) env.append({it.key(), it.value()});
      terminalTab = terminals.agentProcess(agent.id, agent.name, "python3", QStringList{script} + launch.args, cwd, env);
      co_return std::make_shared<TerminalTabCli>(terminals, terminalTab);
    });
    AgentSession* session = engine.newSession("claude-code", std::nullopt, false, std::nullopt);
    engine.setSelected(session);
    std::shared_ptr<CliHookTable> hooks = engine.cliHooks();
    asynckit::detach(
        [](AgentEngine* e, AgentSession* s, std::optional<QString>* outcome) -> QCoro::Task<void> {
          try {
            co_await e->sendTo(s, "Change lines 2 and 8");
            *outcome = QString("ok");
          } catch (const std::exception& ex) {
            *outcome = QString::fromUtf8(ex.what());
          }
        }(&engine, session, &outcome),
        "send");
    ASSERT_TRUE(waitUntil([&] { return hooks->contains(session->name) && terminalTab; }));
    ASSERT_TRUE(waitUntil([&] {
      return terminalTab->terminal && terminalTab->terminal->bufferText().contains("fake tool ready");
    }));
    const auto hook = [&](CliReport r) { return run(hooks->value(session->name)(std::move(r))); };
    CliReport ready;
    ready.kind = CliReport::Kind::ready;
    hook(ready);
    ASSERT_TRUE(
        waitUntil([&] { return testing_support::readFile(record).contains("Change lines 2 and 8"); }));
    CliReport call;
    call.kind = CliReport::Kind::toolStarted;
    call.event = "PreToolUse";
    call.id = "t1";
    call.tool = "mcp__velmora__write_file";
    call.input = QJsonObject{{"path", "src/app.txt"}};
    call.title = "Edit src/app.txt";
    call.toolKind = "edit";
    call.path = "src/app.txt";
    call.velmoraTool = true;
    hook(call);
    run(session->host->writeFile("src/app.txt", kAgent));
    CliReport finished;
    finished.kind = CliReport::Kind::toolFinished;
    hook(finished);
    CliReport end;
    end.kind = CliReport::Kind::turnEnded;
    end.message = "Changed two places.";
    hook(end);
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    ASSERT_EQ(*outcome, "ok");
    const ProposedFilePtr* found = engine.drafts().find("src/app.txt");
    ASSERT_TRUE(found);
    file = *found;
    EXPECT_EQ(file->draft, kAgent);
    EXPECT_EQ(win.disk("src/app.txt"), kBase);
    EXPECT_EQ(tab->controller->text(), kBase);
  }

  void openReview() {
    win.app.openReview(QString("src/app.txt"));
    for (const auto& t : win.app.tabs)
      if (auto* r = dynamic_cast<AgentReviewTab*>(t.get())) review = r;
    ASSERT_TRUE(review);
    page = std::make_unique<AgentReviewPage>(win.app, *review);
    page->resize(1000, 600);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get(), testing_support::kEndStateMs));
    ASSERT_TRUE(page->diff());
    ASSERT_EQ(page->diff()->file().file, file);
    ASSERT_EQ(page->diff()->model()->hunks.size(), 2);
  }

  // A lens clicked on the page as drawn now; waits until the engine changed the file.
  void decide(int hunk, const QString& lens) {
    const QString base = file->base, draft = file->draft;
    const ChangeState state = file->state;
    page->refresh();
    DiffView* view = page->diff()->view();
    view->repaint();
    const DiffView::Bar bar = view->bar(hunk);
    QRectF box;
    for (const auto& l : bar.lenses)
      if (l.label == lens) box = l.box;
    ASSERT_FALSE(box.isNull()) << lens.toStdString();
    QTest::mouseClick(view, Qt::LeftButton, {}, box.center().toPoint());
    ASSERT_TRUE(waitUntil([&] { return file->base != base || file->draft != draft || file->state != state || file->conflict; }));
    page->refresh();
  }

  void acceptFirstRejectSecond() {
    decide(0, "Accept");
    EXPECT_EQ(win.disk("src/app.txt"), kFirst);
    EXPECT_EQ(tab->controller->text(), kFirst);
    EXPECT_FALSE(tab->dirty());
    ASSERT_EQ(page->diff()->model()->hunks.size(), 1);
    decide(0, "Reject");
    ASSERT_TRUE(waitUntil([&] { return file->state == ChangeState::accepted; }));
    EXPECT_EQ(win.disk("src/app.txt"), kFirst);
    EXPECT_EQ(tab->controller->text(), kFirst);
  }
};

TEST(ReviewFlow, CtrlZInTheEditorTakesTheAcceptedChangeBackOut) {
  Flow flow;
  flow.agentTurn();
  flow.openReview();
  flow.acceptFirstRejectSecond();
  // The agent's write was no typing of the person's: it claimed no lines for them.
  for (const LineClaim& claim : flow.win.engine().claimsIn("src/app.txt")) EXPECT_NE(claim.agent, "person");
  flow.editor->setFocus();
  QTest::keyClick(flow.area(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(flow.tab->controller->text(), kBase);
}

TEST(ReviewFlow, TheCommandLineToolInARealTerminalTabGoesTheSameWay) {
  Flow flow;
  flow.cliTurn();
  flow.openReview();
  flow.acceptFirstRejectSecond();
  flow.editor->setFocus();
  QTest::keyClick(flow.area(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(flow.tab->controller->text(), kBase);
}

TEST(ReviewFlow, AChangeClickedWhileTheAgentRewritesTheFileIsNotDecidedUnseen) {
  Flow flow;
  flow.cliTurn();
  flow.openReview();
  DiffView* view = flow.page->diff()->view();
  view->repaint();
  QRectF accept;
  for (const auto& l : view->bar(0).lenses)
    if (l.label == "Accept") accept = l.box;
  // The agent writes line 2 again; the page lays the diff out anew, and the click lands in
  // the same place before the screen shows the new text (the window has not painted yet).
  view->setUpdatesEnabled(false);
  AgentSession* session = flow.win.engine().selected();
  ASSERT_TRUE(session && session->host);
  const QString again = QString(kAgent).replace("L2 agent", "L2 written again");
  run(session->host->writeFile("src/app.txt", again));
  ASSERT_TRUE(waitUntil([&] { return flow.page->diff()->model()->draft == again; }));
  QTest::mouseClick(view, Qt::LeftButton, {}, accept.center().toPoint());
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(flow.win.disk("src/app.txt"), kBase);
  EXPECT_EQ(flow.file->base, kBase);
  // Once painted, the same place decides what it shows.
  view->setUpdatesEnabled(true);
  flow.decide(0, "Accept");
  EXPECT_EQ(flow.win.disk("src/app.txt"), QString(kBase).replace("\nl2\n", "\nL2 written again\n"));
}

TEST(ReviewFlow, UndoOnTheFileRestoresDiskAndPending) {
  Flow flow;
  flow.agentTurn();
  flow.openReview();
  flow.acceptFirstRejectSecond();
  ASSERT_EQ(flow.page->diff()->controls(), QStringList({"Accepted", "Undo"}));
  // The page follows the engine by itself: its header offers the undo.
  Pill* undo = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    for (Pill* p : flow.page->diff()->header()->findChildren<Pill*>())
      if (p->label() == "Undo") undo = p;
    return undo != nullptr;
  }));
  undo->resize(undo->sizeHint());
  QTest::mouseClick(undo, Qt::LeftButton, {}, undo->rect().center());
  ASSERT_TRUE(waitUntil([&] { return flow.file->state == ChangeState::pending; }));
  EXPECT_EQ(flow.win.disk("src/app.txt"), kBase);
  ASSERT_TRUE(waitUntil([&] { return flow.tab->controller->text() == kBase; }));
}

TEST(ReviewFlow, ThePersonTypingElsewhereMeanwhileIsMergedWithTheAcceptedChange) {
  Flow flow;
  flow.agentTurn();
  flow.openReview();
  // The person types on line 5, unsaved.
  CodeController& editor = *flow.tab->controller;
  editor.setSelection(TextSelection::caret(editor.lineStart(4)));
  flow.editor->setFocus();
  QTest::keyClicks(flow.area(), "typed ");
  ASSERT_TRUE(flow.tab->dirty());
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  const QList<LineClaim> typed = flow.win.engine().claimsIn("src/app.txt");
  ASSERT_EQ(typed.size(), 1);
  ASSERT_EQ(typed[0].agent, "person");
  flow.decide(0, "Accept");
  EXPECT_EQ(flow.win.disk("src/app.txt"), kFirst);
  EXPECT_EQ(editor.text(), QString(kFirst).replace("\nl5\n", "\ntyped l5\n"));
  EXPECT_TRUE(flow.tab->dirty());
  // The merge into the buffer is the agent's write, not the person's typing: the person
  // still holds the lines around line 5 alone, and line 2 stays free for agents.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(flow.win.engine().claimsIn("src/app.txt"), typed);
}

TEST(ReviewFlow, ThePersonChangingTheSameLinesOnDiskIsAConflictUntilOverwritten) {
  Flow flow;
  flow.agentTurn();
  flow.openReview();
  CodeController& editor = *flow.tab->controller;
  editor.setSelection(TextSelection::caret(editor.lineStart(1)));
  flow.editor->setFocus();
  QTest::keyClicks(flow.area(), "mine ");
  ASSERT_TRUE(run(flow.win.app.save(flow.tab)));
  const QString mine = QString(kBase).replace("\nl2\n", "\nmine l2\n");
  ASSERT_EQ(flow.win.disk("src/app.txt"), mine);
  flow.decide(0, "Accept");
  // Nothing written: the change stays for the user to see, the file flagged.
  EXPECT_TRUE(flow.file->conflict);
  EXPECT_EQ(flow.win.disk("src/app.txt"), mine);
  EXPECT_EQ(flow.page->diff()->model()->hunks.size(), 2);
  // Overwrite, as the change card's row offers it: the agent's whole file wins.
  run(flow.win.engine().decide(flow.file, ChangeState::accepted, true));
  EXPECT_EQ(flow.win.disk("src/app.txt"), kAgent);
  ASSERT_TRUE(waitUntil([&] { return editor.text() == kAgent; }));
}

}  // namespace

namespace {

TEST(ReviewFlow, AskingAboutAChangeStartsItsCardsTurnWithTheQuestionAndTheChange) {
  Flow flow;
  flow.agentTurn();
  // The card that drafted the file, played by the fake agent, which answers the next prompt.
  AgentTask& card = flow.win.app.tasks().create("Change lines 2 and 8", "manual", "Two places",
                                                QString("custom:fake"));
  card.proposed.append(flow.file);
  flow.openReview();
  DiffView* view = flow.page->diff()->view();
  view->repaint();
  ASSERT_TRUE(view->press(0, "Ask about this"));
  QLineEdit* field = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (field = flow.page->window()->findChild<QLineEdit*>()) != nullptr; }));
  QTest::keyClicks(field, "Why the new name?");
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return flow.win.app.tasks().selected() == &card; }));
  bool asked = false;
  ASSERT_TRUE(waitUntil([&] {
    for (const QJsonObject& m : fake_agent::received(flow.logs.filePath("log")))
      asked = asked || (m["method"] == "session/prompt" &&
                        QJsonDocument(m).toJson().contains("About this change to src/app.txt (line 2)"));
    return asked;
  }));
}

}  // namespace
