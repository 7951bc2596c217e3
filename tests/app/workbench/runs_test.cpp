/*
 * Runs programs through the workbench model and checks the sessions, problems and toasts that
 * result. A test opens a file in a RunWindow and calls app.run, which takes the given runner or
 * chooses one, builds a launch and adds a session that gathers output and exit code. Tests that
 * need the result await the run; those about the session list detach it with startRun and poll the
 * session. The rest build sessions by hand or look at launchers, snapshots and variables without
 * starting a program. Programs still running at the end are stopped by RunWindow's destructor.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QUrl>

#include "run/remote_launcher.h"
#include "run/toolchain.h"
#include "run_fixture.h"
#include "support/files.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

// Copies the value out, so that a missing key and an empty text compare as different and a failed
// expectation never reads through null.
std::optional<QString> valueOf(const InsertionOrderedMap<QString>& map, const QString& key) {
  const QString* v = map.find(key);
  return v ? std::optional(*v) : std::nullopt;
}

// A runner made here is handed straight to app.run, so it needs no package. With saveFirst left
// false it doesn't ask for the tab to be written before the start.
RunnerContribution command(const QString& program, QStringList args, bool saveFirst = false) {
  RunnerContribution r;
  r.id = QStringLiteral("test.") + program;
  r.label = program;
  r.languages = {QStringLiteral("*")};
  r.command = program;
  r.args = std::move(args);
  r.saveFirst = saveFirst;
  return r;
}

// Starts a run without waiting for its end.
void startRun(AppState& app, RunnerContribution runner) {
  // Callers read app.session() right after this returns, so the run has to add its session before
  // it first suspends.
  asynckit::detach(app.run(std::move(runner)), QStringLiteral("a test run"));
}

TEST(Runs, TheActiveFileRunsThroughItsLanguagesRunnerOnThisComputer) {
  struct Case {
    const char* what;
    QString file;
    QByteArray text;
    QString kind;
    QString output;
    int exitCode;
    QList<Problem> problems;
  };
  // The exit codes are the programs' own: the script ends with 4, and g++ gives 1 for the error.
  // The second case has "echo never" in the file, so its output shows that the test runner did not
  // execute the script.
  const Case cases[] = {
      {"sh with the file's path", "tools/hello.sh", "echo \"hi from $(basename \"$0\")\"\nexit 4\n", "run",
       "hi from hello.sh", 4, {}},
      {"the test runner for kind test", "tools/hello.sh", "echo never\n", "test", "testing hello.sh", 0, {}},
      {"python3 with an environment value from the variables", "main.py",
       "import os\nprint('line', os.environ['FIXTURE_LINE'])\n", "run", "line 1", 0, {}},
      {"g++ with its errors as problems", "src/bad.cpp", "int main() {\n  return nope;\n}\n", "run", "", 1,
       {Problem{"bad.cpp", 2, 10, "", ProblemSeverity::error, std::nullopt, std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunWindow win;
    win.open(c.file, c.text);
    // With no runner given, the model picks one from the file's language and the kind.
    run(win.app.run(std::nullopt, c.kind));
    ASSERT_EQ(win.app.sessions.size(), 1);
    const RunSession& s = *win.app.session();
    EXPECT_EQ(s.exitCode(), c.exitCode);
    EXPECT_FALSE(s.running());
    // The g++ case leaves its output blank in the table because the compiler's wording isn't
    // compared; its problems are checked below.
    if (!c.output.isEmpty()) {
      EXPECT_EQ(outputOf(s), c.output);
    }
    // Dropping the last path part turns tools/hello.sh into tools: a run starts in the file's own
    // folder, not in the workspace root.
    EXPECT_EQ(s.launch().cwd, win.folder.path(c.file).section(u'/', 0, -2));
    // Asserted, since the loop below indexes both lists. On a mismatch the output shows what the
    // compiler said.
    ASSERT_EQ(s.problems().size(), c.problems.size()) << outputOf(s).toStdString();
    for (qsizetype i = 0; i < c.problems.size(); ++i) {
      // Read from the folder the compiler ran in: the problem names the file it means.
      EXPECT_EQ(s.problems()[i].file, win.folder.path("src/" + c.problems[i].file));
      EXPECT_EQ(s.problems()[i].line, c.problems[i].line);
      // Columns count from 1: two spaces, "return" and a space fill columns 1 to 9 of the second
      // line, so nope starts at 10.
      EXPECT_EQ(s.problems()[i].column, c.problems[i].column);
      EXPECT_TRUE(s.problems()[i].message.contains("nope")) << s.problems()[i].message.toStdString();
    }
    EXPECT_TRUE(win.app.isViewShowing(QStringLiteral("view:output")));
  }
}

TEST(Runs, ARunThatCannotStartIsAToastAndNoSession) {
  struct Case {
    const char* what;
    bool folder;  // whether a folder is open
    std::function<void(RunWindow&)> setUp;
    QString toast;
  };
  // The cases differ in what is lacking: a file, a runner for a known language, a language, a
  // place to run, a command. The fourth adds its tab without a workspace, so the file and its
  // language are there and the launcher is what's missing.
  const Case cases[] = {
      {"no file open", true, [](RunWindow&) {}, "Open a file to run it."},
      {"a language without a runner", true, [](RunWindow& win) { win.open("notes.txt", "x"); },
       "No runner for Plain. Add one with an extension."},
      {"a file of no language", true, [](RunWindow& win) { win.open("data.bin", "x"); },
       "No runner for this file. Add one with an extension."},
      {"no workspace to run in", false, [](RunWindow& win) { win.app.addFileTab("/nowhere/a.sh", "echo"); },
       "Velmora can't start programs on this device. Add a remote runner in Settings, then run again."},
      {"a runner without a command", true,
       [](RunWindow& win) {
         win.open("a.sh", "echo");
         // A copy of the fixture's shell runner, so nothing but the missing command can stop the
         // run.
         RunnerContribution noCommand = win.runner("sh");
         noCommand.command.reset();
         win.pick = noCommand;
       },
       "Velmora can't start programs on this device. Add a remote runner in Settings, then run again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunWindow win(c.folder);
    c.setUp(win);
    run(win.app.run(win.pick));
    // The list is compared whole, so a second toast for the same failure would fail too.
    EXPECT_EQ(win.texts(), QStringList{c.toast});
    EXPECT_TRUE(win.app.sessions.isEmpty());
  }
}

TEST(Runs, TheRunnerSavesFirstAndGivenArgumentsStayAsTheyAre) {
  RunWindow win;
  FileTab& tab = win.open("args.sh", "echo old\n");
  // Changes the editor alone; the disk still holds "echo old" until the run saves it.
  tab.controller->setValue(EditingValue{"printf '%s|' \"$0\" \"$1\"\n", TextSelection::caret(0), {}});
  run(win.app.run(win.runner("sh"), "run", {"${file}"}));
  const RunSession& s = *win.app.session();
  EXPECT_EQ(win.folder.read("args.sh"), "printf '%s|' \"$0\" \"$1\"\n");
  // printf repeats its format for each argument, so the output is $0, a bar, $1, a bar. $0 comes
  // from the runner's own ${file} and is expanded; $1 is the caller's ${file} and must arrive
  // literally.
  EXPECT_EQ(outputOf(s), win.folder.path("args.sh") + "|${file}|");
}

TEST(Runs, AScratchWorkspaceRunsItsSnapshotWithTheVariablesLeftToTheLauncher) {
  RunWindow win(false);
  run(win.app.openWorkspace(scratchWith("runs-scratch", {{"/tools/a.sh", "echo from scratch\n"}})));
  run(win.app.openFile("/tools/a.sh"));
  run(win.app.run(win.runner("sh"), "run", {"${file}"}));
  ASSERT_NE(win.app.session(), nullptr);
  const LaunchSpec& launch = win.app.session()->launch();
  // The first entry is the runner's own argument and the second the caller's. The model has no
  // real path to put in here, so both go to the launcher unexpanded.
  EXPECT_EQ(launch.args, (QStringList{"${file}", "${file}"}));
  // The entry has no leading slash and matches a key of files, which is how the launcher can tell
  // which snapshot file is meant.
  EXPECT_EQ(launch.entry, QString("tools/a.sh"));
  EXPECT_EQ(valueOf(launch.files, "tools/a.sh"), QString("echo from scratch\n"));
  EXPECT_EQ(launch.cwd, std::nullopt);
  EXPECT_EQ(win.app.session()->exitCode(), 0);
  // Output from the script shows that the launcher replaced the runner's ${file} with a path that
  // exists where it runs.
  EXPECT_EQ(outputOf(*win.app.session()), "from scratch");
}

// What trimming keeps of twelve sessions when a thirteenth joins: a running
// session is never dropped, so its program stays visible and stoppable.
TEST(Runs, TrimmingDropsOnlyEndedSessions) {
  struct Case {
    const char* what;
    QList<bool> running;  // the twelve held sessions, oldest first
    int expectedSize;
    int droppedIndex;  // -1: nothing dropped
  };
  const Case cases[] = {
      {"all ended: the oldest goes", QList<bool>(12, false), 12, 0},
      {"the oldest runs, the second ended: the second goes",
       QList<bool>{true, false, true, true, true, true, true, true, true, true, true, true}, 12, 1},
      {"all run: every one is kept", QList<bool>(12, true), 13, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunWindow win;
    // The model refuses to run without an active file, even with a runner given, so one is opened
    // although the commands never use it.
    win.open("x.sh", "true\n");
    QList<RunSession*> held;
    for (bool running : c.running) {
      // Thirty seconds outlasts the checks; the fixture stops whatever is left.
      startRun(win.app, running ? command("sleep", {"30"}) : command("true", {}));
      RunSession* s = win.app.session();
      held << s;
      if (!running) {
        // An ended session has to be over before the next one starts, or trimming would see it as
        // running.
        ASSERT_TRUE(waitUntil([s] { return !s->running(); }));
      }
    }
    startRun(win.app, command("true", {}));
    RunSession* newest = win.app.session();
    // Twelve held and one new make thirteen. Dropping one leaves twelve, but with all twelve
    // running there is nothing to drop and the list grows past its usual size.
    ASSERT_EQ(win.app.sessions.size(), c.expectedSize);
    EXPECT_EQ(win.app.sessions.last().get(), newest);
    QList<RunSession*> expected = held;
    if (c.droppedIndex >= 0) expected.removeAt(c.droppedIndex);
    QList<RunSession*> kept;
    // Stops one short of the end, because the last session is the new one and was checked above.
    for (qsizetype i = 0; i + 1 < win.app.sessions.size(); ++i) kept << win.app.sessions[i].get();
    EXPECT_EQ(kept, expected);
    // Just the running sessions are looked into. A dropped one may be destroyed already, so its
    // pointer in held is good for comparing addresses and nothing more.
    for (qsizetype i = 0; i < c.running.size(); ++i)
      if (c.running[i]) {
        EXPECT_TRUE(held[i]->running());
      }
  }
}

// Clearing the output drops what has ended; a running program stays in the
// list, so the view shows it and Stop still reaches it.
TEST(Runs, ClearingTheOutputKeepsARunningProgramStoppable) {
  RunWindow win;
  win.open("x.sh", "true\n");
  startRun(win.app, command("true", {}));
  RunSession* ended = win.app.session();
  ASSERT_TRUE(waitUntil([ended] { return !ended->running(); }));
  startRun(win.app, command("sleep", {"300"}));
  RunSession* sleeping = win.app.session();
  ASSERT_TRUE(waitUntil([sleeping] { return sleeping->running(); }));
  // After this call ended may point to a destroyed session and must not be used again.
  win.app.clearSessions();
  ASSERT_EQ(win.app.sessions.size(), 1);
  EXPECT_EQ(win.app.session(), sleeping);
  // Stop acts on the session that session() returns, so this works because clearing left the
  // sleeping one current.
  win.app.stop();
  ASSERT_TRUE(waitUntil([sleeping] { return !sleeping->running(); }));
  win.app.clearSessions();
  EXPECT_TRUE(win.app.sessions.isEmpty());
}

TEST(Runs, ALanguageServerSessionGoesFirstAndShowingASessionMakesItTheNewest) {
  RunWindow win;
  win.open("x.sh", "true\n");
  startRun(win.app, command("sleep", {"30"}));
  RunSession* first = win.app.session();
  startRun(win.app, command("sleep", {"30"}));
  RunSession* second = win.app.session();
  RunSessionOptions serverKind;
  serverKind.kind = SessionKind::languageServer;
  // No program stands behind this session; its kind alone decides where it lands in the list.
  auto server = std::make_shared<RunSession>(localLauncher(), RunnerTraits{}, LaunchSpec{}, "server", serverKind);
  int listChanges = 0;
  QObject::connect(&win.app, &AppState::sessionsChanged, [&] { ++listChanges; });
  win.app.addSession(server);
  EXPECT_EQ(win.app.sessions.first().get(), server.get());
  // Being first in the list keeps the server from becoming the current session, so Stop and the
  // output view stay with the user's last run.
  EXPECT_EQ(win.app.session(), second);
  // No event loop turn has passed since addSession, so the signal must have been sent from within
  // that call.
  EXPECT_GT(listChanges, 0);

  win.app.showSession(first);
  EXPECT_EQ(win.app.session(), first);
  EXPECT_TRUE(win.app.isViewShowing(QStringLiteral("view:output")));
  // Stop follows the shown session: it ends first although second was started later.
  win.app.stop();
  ASSERT_TRUE(waitUntil([first] { return !first->running(); }));
  EXPECT_TRUE(second->running());
}

TEST(Runs, OutputReachesTheRunViewsAndOnlyWhatTheWindowShowsNotifiesIt) {
  RunWindow win;
  RunnerTraits traits;
  // The pattern is anchored at the start of a line. From "src/a.c:3: error: nope" it takes src/a.c
  // as the file and 3 as the line.
  traits.problemPattern = QStringLiteral("^(?<file>[^:]+):(?<line>\\d+): error");
  auto session = std::make_shared<RunSession>(localLauncher(), traits, LaunchSpec{}, "chatty");
  win.app.addSession(session);
  session->attach(nullptr);  // running, as a language server's session is
  int windowChanges = 0, listChanges = 0;
  QObject::connect(&win.app, &Notifier::changed, [&] { ++windowChanges; });
  QObject::connect(&win.app, &AppState::sessionsChanged, [&] { ++listChanges; });
  struct Step {
    const char* what;
    std::function<void()> act;
    bool windowHears;
  };
  // Adding the session notifies the window as well. That notice has to be through before counting
  // starts, or the first step would be blamed for it.
  ASSERT_TRUE(waitUntil([&] { return windowChanges > 0; }));
  QCoreApplication::processEvents();
  // The steps build on each other. "50%" has no line end, so the problem step opens with one;
  // without it the two texts would join into one line and the file would be read as "50%src/a.c".
  const Step steps[] = {
      {"a line of output", [&] { session->log("building\n", OutputKind::stdout_); }, false},
      {"a part line", [&] { session->log("50%", OutputKind::stdout_); }, false},
      {"a problem", [&] { session->log("\nsrc/a.c:3: error: nope\n", OutputKind::stderr_); }, true},
      {"more output", [&] { session->log("linking\n", OutputKind::stdout_); }, false},
      {"the end", [&] { session->end(2); }, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    windowChanges = listChanges = 0;
    step.act();
    // The list signal comes for each step, so it marks the point at which the output has been
    // passed on and a missing window notice can be judged.
    ASSERT_TRUE(waitUntil([&] { return listChanges > 0; }));
    // The window's notice, if any, goes out in the loop turn after.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(windowChanges > 0, step.windowHears);
  }
  EXPECT_EQ(win.app.problems().size(), 1);
  EXPECT_EQ(win.app.problemCount(), 1);
}

TEST(Runs, TheSnapshotLeavesOutAFileTooLargeAndTakesTheTabsUnsavedText) {
  RunWindow win;
  // The number is padded to three digits, so the names run from f000 to f299.
  for (int i = 0; i < 300; ++i) win.folder.write(QString("src/f%1.txt").arg(i, 3, 10, QChar('0')), "small");
  win.folder.write("big.txt", QByteArray(600000, 'x'));
  FileTab& tab = win.open("open.txt", "on disk");
  tab.controller->setValue(EditingValue{"typed", TextSelection::caret(0), {}});
  const InsertionOrderedMap<QString> files = run(win.app.workspaceSnapshot());
  // The 300 small files and open.txt make 301; big.txt, at 600000 bytes, is left out without
  // failing the snapshot.
  EXPECT_EQ(files.size(), 301);
  EXPECT_FALSE(files.contains("big.txt"));
  // The last of the numbered files is looked up to show that the snapshot doesn't stop partway
  // through a larger folder.
  EXPECT_EQ(valueOf(files, "src/f299.txt"), QString("small"));
  EXPECT_EQ(valueOf(files, "open.txt"), QString("typed"));
}

TEST(Runs, RunnersForTheActiveFileByKind) {
  RunWindow win;
  EXPECT_TRUE(win.app.runnersForActive().isEmpty());
  win.open("a.sh", "true\n");
  QStringList all, tests;
  for (const auto& r : win.app.runnersForActive()) all << r.id;
  for (const auto& r : win.app.runnersForActive(QString("test"))) tests << r.id;
  // Without a kind, runners of both kinds are returned, and their order is part of the check.
  EXPECT_EQ(all, (QStringList{"runners.sh", "runners.sh-test"}));
  EXPECT_EQ(tests, QStringList{"runners.sh-test"});
}

TEST(Runs, WhereLanguageServersRun) {
  struct Case {
    const char* what;
    std::function<void(RunWindow&)> setUp;
    std::optional<QString> key;
    QString label;
    QString os;
    std::optional<QString> reason;
  };
  // The key names the place: "local" for this device, whether folder or scratch, the id for a
  // selected runner, and "server:" with the URL for an addressed one. An addressed runner is
  // labelled by its host and its system is left blank. An address gives way to an open folder
  // unless it is preferred.
  const Case cases[] = {
      {"no workspace", [](RunWindow&) {}, std::nullopt, {}, {}, {}},
      {"a real folder", [](RunWindow& win) { run(win.app.openWorkspace(win.folder.fs())); }, QString("local"),
       localLauncher()->label(), "linux", std::nullopt},
      {"a scratch workspace",
       [](RunWindow& win) { run(win.app.openWorkspace(scratchWith("lsp-target", {}))); }, QString("local"),
       scratchLauncher("lsp-target")->label(), "linux", std::nullopt},
      {"an offline runner",
       [](RunWindow& win) {
         // The false marks the runner as offline. A target is still returned, with a reason, so
         // the caller can say why the servers don't run there.
         win.w.runners->select(RunnerInfo{"r1", "box", "linux", false, "bare"});
       },
       QString("r1"), "box", "linux", QString("box is offline.")},
      {"a runner address with no workspace",
       [](RunWindow& win) { run(win.w.settings.setRemoteRunnerUrl("http://127.0.0.1:9")); },
       QString("server:http://127.0.0.1:9"), "127.0.0.1", "", std::nullopt},
      {"a runner address beside a real folder",
       [](RunWindow& win) {
         run(win.w.settings.setRemoteRunnerUrl("http://127.0.0.1:9"));
         run(win.app.openWorkspace(win.folder.fs()));
       },
       QString("local"), localLauncher()->label(), "linux", std::nullopt},
      {"a preferred runner address beside a real folder",
       [](RunWindow& win) {
         run(win.w.settings.setRemoteRunnerUrl("http://127.0.0.1:9"));
         run(win.w.settings.setPreferRemoteRunner(true));
         run(win.app.openWorkspace(win.folder.fs()));
       },
       QString("server:http://127.0.0.1:9"), "127.0.0.1", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunWindow win(false);
    c.setUp(win);
    const std::optional<SetupTarget> target = win.app.lspTarget();
    // Asserted before the comparisons, since these read both optionals.
    ASSERT_EQ(target.has_value(), c.key.has_value());
    if (!target) continue;
    EXPECT_EQ(target->key, *c.key);
    EXPECT_EQ(target->label, c.label);
    EXPECT_EQ(target->os, c.os);
    EXPECT_EQ(target->reason, c.reason);
  }
}

// The addressed runner stands in for this device when it is preferred or the
// device has none; what a caller keeps of it stays usable after the call.
TEST(Runs, TheAddressedRunnerRunsWhenPreferredOrWhenNothingElseCan) {
  struct Case {
    const char* what;
    bool folder;
    bool prefer;
    bool remote;
  };
  const Case cases[] = {
      {"a real folder runs here", true, false, false},
      {"a real folder with the runner preferred", true, true, true},
      {"no workspace", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunWindow win(c.folder);
    // Nothing is launched in this test, so the address doesn't have to answer.
    run(win.w.settings.setRemoteRunnerUrl("http://127.0.0.1:9"));
    run(win.w.settings.setPreferRemoteRunner(c.prefer));
    const std::shared_ptr<Launcher> kept = win.app.localLauncher();
    ASSERT_TRUE(kept);
    EXPECT_EQ(dynamic_cast<RemoteLauncher*>(kept.get()) != nullptr, c.remote);
    EXPECT_EQ(dynamic_cast<RemoteLauncher*>(win.app.launcher().get()) != nullptr, c.remote);
    // What follows is about a change of address, which means nothing to a launcher for this
    // device.
    if (!c.remote) continue;
    EXPECT_EQ(win.app.localLauncher(), kept) << "one launcher while the address stays";
    // A new address makes a new launcher instead of altering the old one. A caller still holding
    // kept goes on with the host it began with.
    run(win.w.settings.setRemoteRunnerUrl("http://127.0.0.2:9"));
    const std::shared_ptr<Launcher> moved = win.app.localLauncher();
    EXPECT_NE(moved, kept);
    EXPECT_EQ(moved->label(), "127.0.0.2");
    EXPECT_EQ(kept->label(), "127.0.0.1");
  }
}

// A runner whose command is a contributed tool runs the build that the
// project's pin names, found among those installed, with no download.
TEST(Runs, AContributedToolRunsAsTheBuildTheProjectPins) {
  const QString manifest = R"({"id":"zorb","contributes":{
    "languages":[{"id":"zorb","extensions":[".zr"]}],
    "tools":[{"command":"zorbrun","github":"o/zorbrun","binary":"bin/zorbrun",
              "assets":{"linux-x64":"z.tar.gz","linux-arm64":"z.tar.gz"},
              "versionFrom":{"file":".zorb.json","key":"zorbrun"}}],
    "runners":[{"id":"run","label":"Zorb","languages":["zorb"],"command":"zorbrun","args":["${fileBasename}"]}]}})";
  QTemporaryDir support;
  // Two complete installs lie side by side, so finding the tool isn't enough: the pin has to
  // select between them.
  for (const QString& version : {QString("1.0.0"), QString("1.2.3")}) {
    const QString folder = support.filePath("zorbrun/" + version);
    testing_support::writeFile(folder + "/.velmora-complete", version.toUtf8());
    testing_support::writeFile(folder + "/bin/zorbrun", ("#!/bin/sh\necho zorb " + version + " \"$1\"\n").toUtf8());
    // The script is started directly as the command, which needs the execute permission.
    QFile::setPermissions(folder + "/bin/zorbrun", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  Folder folder;
  // This is the file and key that versionFrom in the manifest names; its value selects the folder
  // 1.2.3.
  folder.write(".zorb.json", "{\"zorbrun\": \"1.2.3\"}");
  folder.write("src/main.zr", "say hi\n");
  Workbench w;
  loadPackages(w.host, {TestPackage{manifest}});
  FolderToolInstaller::Options options;
  options.supportFolder = [path = support.path()]() -> QCoro::Task<QString> { co_return path; };
  options.apiBase = QUrl("http://127.0.0.1:9");  // nothing answers: a release list would fail
  // Replaced before the first run, so that the lookup searches the temporary folder and not the
  // user's own tools.
  w.app->toolInstaller = std::make_unique<FolderToolInstaller>(options);
  run(w.app->openWorkspace(folder.fs()));
  run(w.app->openFile(folder.path("src/main.zr")));
  run(w.app->run());
  ASSERT_NE(w.app->session(), nullptr);
  const QString built = support.filePath("zorbrun/1.2.3/bin/zorbrun");
  // The launch holds the full path of the build, not the bare name zorbrun, so PATH has no say in
  // which one starts.
  EXPECT_EQ(w.app->session()->launch().command, built);
  EXPECT_EQ(outputOf(*w.app->session()), "zorb 1.2.3 main.zr");
  EXPECT_EQ(run(w.app->toolPathFor("zorbrun", folder.path("src/main.zr"))), built);
  // No loaded package contributes a tool called "other", so there is no path and no error.
  EXPECT_EQ(run(w.app->toolPathFor("other", folder.path("src/main.zr"))), std::nullopt);
}

TEST(Runs, TheRunVariablesOfATab) {
  struct Case {
    const char* what;
    bool scratch;
    TextSelection selection;
    QString lineNumber;
    QString selectedText;
  };
  // In "first\ntwo2\n" the second line starts at offset 6 and ends at 10, so 6 to 10 is "two2".
  // The upward selection has its base at 10 and its other end at 2: the text covers 2 to 10, and
  // the line is 2 because the base decides, where the other end would give 1.
  const Case cases[] = {
      {"a selection on the second line", false, TextSelection{6, 10}, "2", "two2"},
      {"a selection made upwards counts from its base", false, TextSelection{10, 2}, "2", "rst\ntwo2"},
      {"no selection", false, TextSelection{}, "1", ""},
      {"a scratch workspace", true, TextSelection::caret(0), "1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunWindow win(!c.scratch);
    QString file = win.folder.path("src/first.sh");
    if (c.scratch) {
      run(win.app.openWorkspace(scratchWith("vars", {{"/src/first.sh", "first\ntwo2\n"}})));
      // Scratch paths start at the workspace's own root, so the file is named without any folder
      // of this computer.
      file = "/src/first.sh";
      run(win.app.openFile(file));
    } else {
      win.open("src/first.sh", "first\ntwo2\n");
    }
    FileTab& tab = *win.app.activeFile();
    tab.controller->setSelection(c.selection);
    QMap<QString, QString> vars;
    // Looking up a missing name in a QMap gives an empty string, so the cases that expect no
    // selected text would pass with the variable absent too.
    for (const auto& [name, value] : win.app.vars(tab)) vars.insert(name, value);
    const QString root = c.scratch ? "/" : win.folder.root;
    EXPECT_EQ(vars["file"], file);
    EXPECT_EQ(vars["fileDirname"], file.section(u'/', 0, -2));
    EXPECT_EQ(vars["relativeFile"], "src/first.sh");
    EXPECT_EQ(vars["workspaceFolder"], root);
    EXPECT_EQ(vars["pathSeparator"], "/");
    EXPECT_EQ(vars["lineNumber"], c.lineNumber);
    EXPECT_EQ(vars["selectedText"], c.selectedText);
  }
}

}  // namespace
