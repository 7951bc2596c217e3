/*
 * Drives a real AppState, held in a fixture window or built around a fake service, through setup
 * scripts, formatting, version pins, prompt variables and update checks. Most tests are tables:
 * each row gets its own window or workbench, so notices, sessions and records from one row cannot
 * reach the next. A coroutine is started through run, which gives back its result, and the test
 * then reads the state it left behind. Notices are read after a turn of the event loop where the
 * test checks them one by one. The shell and formatter cases start real programs, so those
 * programs must be installed where the tests run.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "agents/engine.h"
#include "agents/tasks.h"
#include "remote/relay_launcher.h"

#include "run_fixture.h"
#include "support/event_loop.h"
#include "state/settings.h"
#include "update/update_service.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

// Builds a contribution directly, so a test can hand format a formatter that no package declares.
// The label matters beyond the id: it is the name that opens the failure toast, as in "broken
// failed: sh exited with code 2".
FormatterContribution formatterOf(const QString& label, const QString& program, QStringList args,
                                  const QString& mode = QStringLiteral("stdin")) {
  FormatterContribution f;
  f.id = QStringLiteral("test.") + label;
  f.label = label;
  f.command = program;
  f.args = std::move(args);
  f.mode = mode;
  return f;
}

// The path is fixed because the notices quote its last part: scripts/install.sh is told as
// "install.sh for Fixture Runners failed".
SetupScript script(const QString& text) {
  return SetupScript{SetupAction::install, QStringLiteral("scripts/install.sh"), text, false};
}

// Stands for a target where no process can be started, so a run ends without any exit code to
// report.
class FailingLauncher : public Launcher {
 public:
  QCoro::Task<std::shared_ptr<RunningProcess>> start(LaunchSpec) override {
    throw UserError(QStringLiteral("no such shell"));
    // This is never reached, but its presence makes the function a coroutine. The error is
    // therefore kept in the task and comes out where the task is awaited, not from the call to
    // start itself.
    co_return std::shared_ptr<RunningProcess>();
  }
  QString label() const override { return QStringLiteral("nowhere"); }
};

TEST(SetupRuns, TheScriptsExitDecidesTheRecordAndTheNotice) {
  struct Case {
    const char* what;
    QString text;
    bool failStart;
    // Serves twice: it is the value the callback must get, and it says whether the package must be
    // recorded as set up.
    bool finished;
    QString notice;
    NoticeKind kind;
  };
  const Case cases[] = {
      {"exit 0", "echo installing\nexit 0\n", false, true, "Fixture Runners is set up on this computer.",
       NoticeKind::success},
      {"exit 3", "exit 3\n", false, false, "install.sh for Fixture Runners failed (exit code 3).",
       NoticeKind::error},
      {"no process", "exit 0\n", true, false, "install.sh for Fixture Runners failed.", NoticeKind::error},
  };
  // The script's folder goes with its run, whatever the run's end.
  QTemporaryDir temp;
  // Points TMPDIR at a private folder for all the rows, so that leftovers can be counted without
  // meeting those of other programs. It is declared after temp and so destroyed first: the
  // variable is restored before the folder it names is removed.
  struct TempFolder {
    // This initialiser runs before the constructor's body, so it reads the old value before it is
    // overwritten.
    QByteArray was = qgetenv("TMPDIR");
    explicit TempFolder(const QString& path) { qputenv("TMPDIR", QFile::encodeName(path)); }
    // A null array means the variable was not set at all, which is different from set but empty,
    // so it is unset again and not left as an empty string.
    ~TempFolder() { was.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", was); }
  } tempFolder(temp.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunWindow win;
    SetupTarget target = win.app.setupTarget();
    // Only the launcher is swapped. Key and label stay those of this computer, so the title and
    // the record can be checked alike in every row.
    if (c.failStart) target.launcher = std::make_shared<FailingLauncher>();
    // Starts empty so that a callback that is never called matches neither true nor false and
    // fails the comparison.
    std::optional<bool> finished;
    run(win.app.runSetup(win.w.host.byId("runners"), script(c.text), target, [&](bool ok) { finished = ok; }));
    EXPECT_EQ(finished, c.finished);
    EXPECT_EQ(QDir(temp.path()).entryList({"velmora-setup-*"}, QDir::AllEntries), QStringList());
    ASSERT_EQ(win.app.sessions.size(), 1);
    EXPECT_EQ(win.app.session()->kind(), SessionKind::setup);
    EXPECT_EQ(win.app.session()->title(), "Install Fixture Runners tools on this computer");
    // Lets queued notices arrive before they are counted.
    QCoreApplication::processEvents();
    ASSERT_EQ(win.notices.size(), 1);
    EXPECT_EQ(win.notices[0].text(), c.notice);
    EXPECT_EQ(win.notices[0].kind(), c.kind);
    const bool recorded = win.w.host.setupTargets("runners").contains("local");
    EXPECT_EQ(recorded, c.finished);
    if (c.finished) {
      // The map is kept in a local because find gives a pointer into it, which is still read on
      // the next line.
      const InsertionOrderedMap<QString> targets = win.w.host.setupTargets("runners");
      const QString* version = targets.find("local");
      EXPECT_EQ(version ? *version : QString(), "1.2.0");
      EXPECT_FALSE(win.notices[0].action());
    } else {
      ASSERT_TRUE(win.notices[0].action());
      EXPECT_EQ(win.notices[0].action()->label, "Show Output");
      // The view is closed first; if it were already showing, the check after the callback would
      // pass even if the callback did nothing.
      win.app.closeView(QStringLiteral("view:output"));
      win.notices[0].action()->callback();
      EXPECT_TRUE(win.app.isViewShowing(QStringLiteral("view:output")));
    }
  }
}

// After an install the language servers start again (they may find the new
// tools); an uninstall removes the record and leaves them be.
TEST(SetupRuns, AnUninstallAfterAnInstallRemovesTheRecord) {
  RunWindow win;
  const PackagePtr package = win.w.host.byId("runners");
  // Opening the workspace stops the servers once by itself. Waiting for that stop here keeps it
  // from being mistaken for the one the install causes, which must bring the count to 2.
  ASSERT_TRUE(waitUntil([&] { return win.w.lsp.stopsDone == 1; }));  // the workspace's open
  run(win.app.runSetup(package, script("exit 0\n"), win.app.setupTarget()));
  ASSERT_TRUE(waitUntil([&] { return win.w.lsp.stopsDone == 2; }));
  SetupScript removal{SetupAction::uninstall, QStringLiteral("scripts/uninstall.sh"), "exit 0\n", false};
  std::optional<bool> finished;
  run(win.app.runSetup(package, removal, win.app.setupTarget(), [&](bool ok) { finished = ok; }));
  EXPECT_EQ(finished, true);
  EXPECT_EQ(win.app.session()->title(), "Uninstall Fixture Runners tools on this computer");
  EXPECT_EQ(win.texts(), (QStringList{"Fixture Runners is set up on this computer.",
                                      "Removed Fixture Runners's tools from this computer."}));
  EXPECT_TRUE(win.w.host.setupTargets("runners").keys().isEmpty());
  // A restart that should not happen cannot be waited for, so a few turns of the event loop give a
  // wrongly queued one the chance to raise the count above 2.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(win.w.lsp.stopsDone, 2);
}

// Checks how the selected runner, or the lack of one, becomes the key, label, system and launcher
// of a setup target.
TEST(SetupRuns, WhereScriptsRun) {
  struct Case {
    const char* what;
    std::optional<RunnerInfo> runner;
    QString key, label, os;
    // Empty when scripts can run on the target; otherwise the text that says why they cannot. The
    // target still has its key, label and launcher in that case.
    std::optional<QString> reason;
  };
  const QString offline = "box is offline. Start it with `velmora-runner start`, then try again.";
  // The last row is both offline and in docker mode and expects this text, so the mode outranks
  // the connection: starting such a runner would not make an install last.
  const QString docker = "box runs each program in a fresh Docker container, so what an install script sets up "
                         "there doesn't last. Its toolbox image comes with Python, Node and Zorblet; for more, "
                         "start the runner in bare mode or with --image.";
  const Case cases[] = {
      {"this computer", std::nullopt, "local", "this computer", "linux", std::nullopt},
      {"an online bare runner", RunnerInfo{"r1", "box", "macos", true, "bare"}, "r1", "box", "macos",
       std::nullopt},
      {"an offline runner", RunnerInfo{"r1", "box", "linux", false, "bare"}, "r1", "box", "linux", offline},
      {"an offline docker runner", RunnerInfo{"r1", "box", "linux", false, "docker"}, "r1", "box", "linux",
       docker},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunWindow win(false);
    if (c.runner) win.w.runners->select(c.runner);
    const SetupTarget t = win.app.setupTarget();
    EXPECT_EQ(t.key, c.key);
    EXPECT_EQ(t.label, c.label);
    EXPECT_EQ(t.os, c.os);
    EXPECT_EQ(t.reason, c.reason);
    // A runner's scripts start through the relay, on that runner.
    ASSERT_TRUE(t.launcher);
    // Compared with has_value so that it checks both ways: a runner must get a relay launcher, and
    // this computer must not.
    EXPECT_EQ(dynamic_cast<RelayLauncher*>(t.launcher.get()) != nullptr, c.runner.has_value());
    if (c.runner) {
      EXPECT_EQ(t.launcher->label(), "box");
    }
  }
}

// The formatters of the fixture package, run for real: two read standard
// input, black rewrites the file and the tab takes it from disk.
TEST(Formatting, RealFormattersGiveTheTabTheirText) {
  // No formatter is passed to format, so each row also checks that the right one is found from the
  // file's language.
  struct Case {
    const char* what;
    QString file;
    QByteArray text;
    QString formatted;
  };
  const Case cases[] = {
      {"shfmt on standard input", "a.sh", "if true;then\necho  hi\nfi\n", "if true; then\n  echo hi\nfi\n"},
      {"clang-format on standard input", "a.cpp", "int main(){return 0;}\n", "int main() { return 0; }\n"},
      {"black in place", "a.py", "x = {  'a':37,'b':42 }\n", "x = {\"a\": 37, \"b\": 42}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunWindow win;
    FileTab& tab = win.open(c.file, c.text);
    run(win.app.format(&tab));
    EXPECT_EQ(win.texts(), QStringList());
    EXPECT_EQ(tab.controller->text(), c.formatted);
    // The selection was set against the old text, so its end has to be checked against the length
    // of the new one.
    EXPECT_FALSE(tab.controller->selection().end() > tab.controller->text().size());
  }
}

// Saving with the setting on must format first and write afterwards, leaving disk and tab with the
// same text and the tab clean.
TEST(Formatting, FormatOnSaveWritesTheFormattedCurrentText) {
  struct Case {
    const char* what;
    QString file;
    QString typed;
    QByteArray saved;
  };
  const Case cases[] = {
      {"a formatter on standard input", "b.sh", "echo   one\n", "echo one\n"},
      {"an in-place formatter is given the unsaved text", "b.py", "y = [1,2]\n", "y = [1, 2]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunWindow win;
    run(win.w.settings.setFormatOnSave(true));
    FileTab& tab = win.open(c.file, "");
    // The file on disk is still empty at this point. A formatter that rewrites files would have
    // nothing to format if it were given that file, so a right result shows that it worked on the
    // typed text.
    tab.controller->setValue(EditingValue{c.typed, TextSelection::caret(0), {}}, EditKind::Typing);
    EXPECT_TRUE(run(win.app.save(&tab)));
    EXPECT_EQ(win.folder.read(c.file), c.saved);
    EXPECT_EQ(tab.controller->text(), QString::fromUtf8(c.saved));
    EXPECT_FALSE(tab.dirty());
  }
}

// A formatter still at work while the person types: its answer is for a text
// the tab no longer holds, so the typing stays and the answer is dropped.
TEST(Formatting, AResultForATextTheTabNoLongerHoldsIsDropped) {
  struct Case {
    const char* what;
    bool saving;
  };
  const Case cases[] = {{"by hand", false}, {"on save", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunWindow win;
    FileTab& tab = win.open("slow.txt", "abc\n");
    // The sleep leaves time to type before the answer comes. The answer would be "ABC" in
    // capitals, so lower case letters at the end show that it was not applied.
    const FormatterContribution slow = formatterOf("upper", "sh", {"-c", "sleep 0.3; tr a-z A-Z"});
    bool done = false;
    // The lambda captures nothing and takes all it needs as parameters, because those live in the
    // coroutine's frame while captures would live in the lambda object. What it gets by reference
    // or pointer must outlast it, which the wait for done ensures.
    auto formatting = [](AppState& app, FileTab* tab, bool saving, FormatterContribution f,
                         bool* done) -> QCoro::Task<void> {
      co_await app.format(tab, saving, f);
      *done = true;
    };
    // Detached and not passed to run, since run would wait for the formatter and leave no moment
    // to type in between.
    asynckit::detach(formatting(win.app, &tab, c.saving, slow, &done), QStringLiteral("a slow format"));
    // "abc" and its line end are 4 characters, so replacing 4 to 4 inserts at the very end.
    tab.controller->replace(4, 4, "typed\n", EditKind::Typing);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(tab.controller->text(), "abc\ntyped\n");
    EXPECT_EQ(win.texts(), QStringList());
    // The unchanged text alone would also fit a formatter that never ran; the log entry shows that
    // an answer came and was turned away.
    bool logged = false;
    for (const LogEntry& e : win.w.logFrom("format")) logged |= e.message.contains("dropped");
    EXPECT_TRUE(logged);
  }
}

// A missing formatter is told only when formatting was asked for by hand, since a toast at each
// save would be noise, while a formatter that fails is told in both cases. The tab's text stays as
// it was in every row.
TEST(Formatting, WithoutAFormatterOrWhenOneFails) {
  struct Case {
    const char* what;
    QString file;
    // When empty, the app looks for a formatter itself; when given, this one is used.
    std::optional<FormatterContribution> formatter;
    bool saving;
    // What the program wrote to its error output follows the exit code after a colon. With no such
    // output, the message ends at the code.
    QStringList toasts;
  };
  const Case cases[] = {
      {"no formatter", "a.txt", std::nullopt, false, {"No formatter for Plain."}},
      {"no formatter while saving", "a.txt", std::nullopt, true, {}},
      {"no language", "a.bin", std::nullopt, false, {"No formatter for this file."}},
      {"a formatter that exits 2", "a.txt", formatterOf("broken", "sh", {"-c", "echo bad input >&2; exit 2"}),
       false, {"broken failed: sh exited with code 2:\nbad input"}},
      {"a failure while saving is told too", "a.txt", formatterOf("broken", "sh", {"-c", "exit 2"}), true,
       {"broken failed: sh exited with code 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunWindow win;
    FileTab& tab = win.open(c.file, "keep\n");
    run(win.app.format(&tab, c.saving, c.formatter));
    EXPECT_EQ(win.texts(), c.toasts);
    EXPECT_EQ(tab.controller->text(), "keep\n");
  }
}

// The search starts in the folder of the file asked about and climbs: for src/deep/a.z it can pass
// src/deep and src before it finds the pin in the root. A pin one level above the root must not
// count.
TEST(Tools, TheVersionPinIsSoughtUpToTheWorkspaceRootOnly) {
  ToolContribution tool;
  tool.command = "zorb";
  tool.github = "o/zorb";
  tool.versionFile = ".zorb.json";
  tool.versionKey = "zorb";
  struct Case {
    const char* what;
    QString pinFile;  // relative to the temporary folder; the workspace is its "ws"
    QString asked;    // relative to the workspace
    std::optional<QString> pin;
  };
  const Case cases[] = {
      {"beside the file", "ws/src/.zorb.json", "src/a.z", QString("1.2.3")},
      {"in a parent folder", "ws/.zorb.json", "src/deep/a.z", QString("1.2.3")},
      {"above the root", ".zorb.json", "src/a.z", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder outer;
    // Creates the folders the rows need. The file src/a.z is asked about but never written, so the
    // search depends on the path and not on the file being there.
    outer.write("ws/src/deep/a.z", "");
    // The comment and the blanks around the version are deliberate: the file must be read although
    // it is not strict JSON, and the value must come back trimmed as 1.2.3.
    outer.write(c.pinFile, "{ // pinned\n \"zorb\": \" 1.2.3 \" }");
    Workbench w;
    run(w.app->openWorkspace(std::make_shared<IoFs>(outer.path("ws"))));
    EXPECT_EQ(run(w.app->versionPin(tool, outer.path("ws/" + c.asked))), c.pin);
  }
}

TEST(PromptVars, TheSymbolAndContextOfTheSelection) {
  struct Case {
    const char* what;
    QString text;
    TextSelection selection;
    std::optional<QString> symbol;
    // Counted from 1, so an offset in the second line gives 2.
    std::optional<int> line;
    QStringList contextKinds;
  };
  // The second line starts at offset 6, which puts "value" at 6 to 11 and "my_var2" at 14 to 21. A
  // caret at 16 is inside the name and one at 21 touches its end, so both find it; 13 lies between
  // the equals sign and the blank and touches no name.
  const QString text = "first\nvalue = my_var2 + 1\nlast\n";
  const Case cases[] = {
      {"caret inside an identifier", text, TextSelection::caret(16), QString("my_var2"), 2, {"file"}},
      {"caret right after the identifier", text, TextSelection::caret(21), QString("my_var2"), 2, {"file"}},
      {"caret after an equals sign and a blank", text, TextSelection::caret(13), std::nullopt, 2, {"file"}},
      {"a one-line selection", text, TextSelection{6, 11}, QString("value"), 2, {"file"}},
      {"a two-line selection", text, TextSelection{0, 11}, QString("first"), 1, {"file", "selection"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunWindow win;
    FileTab& tab = win.open("src/m.py", c.text.toUtf8());
    tab.controller->setSelection(c.selection);
    const auto [vars, context] = testing_support::run(win.app.promptVars());
    EXPECT_EQ(vars.file, QString("src/m.py"));
    EXPECT_EQ(vars.symbol, c.symbol);
    EXPECT_EQ(vars.line, c.line);
    EXPECT_EQ(vars.language, QString("Python"));
    EXPECT_EQ(vars.project, QFileInfo(win.folder.root).fileName());
    QStringList kinds;
    for (const ContextItem& item : context) kinds << contextKindName(item.kind);
    EXPECT_EQ(kinds, c.contextKinds);
    EXPECT_EQ(context[0].label, "m.py");
    if (context.size() > 1) {
      EXPECT_EQ(context[1].label, "Selection in src/m.py");
      // mid takes a start and a length, hence the subtraction.
      EXPECT_EQ(context[1].text, c.text.mid(c.selection.start(), c.selection.end() - c.selection.start()));
    }
  }
}

// Covers the three ways a template can arrive: with its own text, with only the name of a known
// one, and with a name nobody has.
TEST(PromptVars, RunningATemplateStartsACardWithTheEditorsValues) {
  RunWindow win;
  win.open("a.py", "x = 1\n");
  // An agent that is not there: the card's start fails at once, without reaching any real tool.
  AgentInfo missing;
  missing.id = "custom:missing";
  missing.name = "Missing";
  missing.command = QDir::temp().filePath("no-such-agent-here");
  missing.launch = AgentLaunch::acp;
  win.app.agents().putAgent(missing);
  win.app.agents().select("custom:missing");
  AgentTask* task = testing_support::run(win.app.runPrompt(PromptTemplate{"Explain", "Explain {file}", {}, {}, true}));
  ASSERT_TRUE(task);
  EXPECT_EQ(task->goal, "Explain a.py");
  EXPECT_EQ(task->source, "template");
  EXPECT_EQ(task->agent, "custom:missing");
  EXPECT_TRUE(win.app.isViewShowing(QStringLiteral("view:agents")));
  // The failed start fills in the detail later. Waiting for it also keeps that start from still
  // being under way when the next card is made.
  ASSERT_TRUE(testing_support::waitUntil([&] { return task->detail.has_value(); }));

  // Named only, as the commands and menus name it: the library's template of that name.
  const PromptTemplate builtIn = PromptLibrary::builtIns().first();
  AgentTask* named = testing_support::run(win.app.runPrompt(PromptTemplate{builtIn.name, {}, {}, {}, false}));
  ASSERT_TRUE(named);
  // The expected goal is filled from the same variables the app gives, so the test holds whatever
  // the first built-in template says.
  EXPECT_EQ(named->goal, builtIn.fill(testing_support::run(win.app.promptVars()).first));
  // An unknown name makes no card: the result is null and a notice names the prompt that was asked
  // for.
  EXPECT_EQ(testing_support::run(win.app.runPrompt(PromptTemplate{"No such prompt", {}, {}, {}, false})), nullptr);
  EXPECT_EQ(win.texts().last(), "There is no prompt named No such prompt.");
  ASSERT_TRUE(testing_support::waitUntil([&] { return named->detail.has_value(); }));
}

// An update service whose answers are set in advance. The public next fields are copied into the
// private state only when check runs, so until then it reports the idle state, as a service that
// has not looked yet.
class ScriptedUpdates : public UpdateService {
 public:
  UpdateStage stage() const override { return stage_; }
  QString runningVersion() const override { return QStringLiteral("1.4.0"); }
  std::optional<UpdateInfo> latest() const override { return latest_; }
  std::optional<QString> error() const override { return error_; }
  double progress() const override { return 0; }
  QCoro::Task<std::optional<UpdateInfo>> check(bool includePrereleases) override {
    // Kept as a list so that a test sees both the argument and how many times a check was made.
    prereleases << includePrereleases;
    stage_ = next;
    error_ = nextError;
    latest_ = nextLatest;
    // Details are returned only for the available stage, though latest gives them in any stage
    // once a check has run.
    co_return stage_ == UpdateStage::available ? latest_ : std::nullopt;
  }
  QCoro::Task<void> install() override { co_return; }
  UpdateStage next = UpdateStage::idle;
  std::optional<QString> nextError;
  std::optional<UpdateInfo> nextLatest;
  QList<bool> prereleases;

 private:
  UpdateStage stage_ = UpdateStage::idle;
  std::optional<QString> error_;
  std::optional<UpdateInfo> latest_;
};

TEST(Updates, ACheckTellsWhatItFound) {
  struct Case {
    const char* what;
    UpdateStage stage;
    std::optional<QString> error;
    QStringList toasts;
  };
  const Case cases[] = {
      {"a newer release", UpdateStage::available, std::nullopt, {"Velmora 2.0.1 is available."}},
      {"up to date", UpdateStage::upToDate, std::nullopt, {"Velmora 1.4.0 is the newest version."}},
      {"a failed check", UpdateStage::failed, QString("The release index is unreachable."),
       {"The release index is unreachable."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workbench w;
    run(w.settings.setIncludePrereleases(true));
    ScriptedUpdates updates;
    updates.next = c.stage;
    updates.nextError = c.error;
    // Set in every row, even for "up to date" and the failed check, so the toast has to follow the
    // stage and not the mere presence of a release.
    updates.nextLatest = UpdateInfo{"2.0.1", {}, {}, {}};
    AppStateServices services;
    // The app gets a plain pointer, so the fake is declared before the app and outlives it.
    services.updates = &updates;
    services.timers = w.timers.factory();
    // A second AppState over the workbench's host and settings, because the fake service has to be
    // there when the app is built.
    AppState app(w.host, w.settings, std::move(services));
    QStringList toasts;
    QObject::connect(&app, &AppState::noticePosted, [&](const Notice& n) { toasts << n.text(); });
    run(app.checkForUpdates());
    QCoreApplication::processEvents();
    EXPECT_EQ(toasts, c.toasts);
    // One entry means one check, and true means that the setting reached the service.
    EXPECT_EQ(updates.prereleases, QList<bool>{true});
  }
}

}  // namespace
