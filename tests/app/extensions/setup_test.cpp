/*
 * Checks how an extension's setup script is chosen, prepared for a machine and recorded
 * afterwards. pickScript() takes a package, a target and an action and gives a script or a
 * message. setupLaunchSpec() turns the script into a launch: for this computer it is written to a
 * new temporary folder, for a runner it travels inside the launch. The last tests drive
 * ExtensionHost::recordSetup(), which keeps a version per extension and target, in memory and as
 * JSON under the store's key _setup. Some tests really run their script, so sh has to be
 * installed.
 */
#include "extensions/setup.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "asynckit/async.h"
#include "extensions/extension_host.h"
#include "extensions/script_file_io.h"
#include "support/env.h"
#include "support/event_loop.h"
#include "support/stores/memory_store.h"

using testing_support::failure;
using testing_support::run;
using testing_support::ScopedEnv;

namespace {

// A runner that never starts anything: what matters is the launch it is given.
class FakeRunner : public WorkspaceLauncher {
 public:
  // The co_return after the throw is never reached, but it makes this function a coroutine. The
  // exception is therefore kept in the task and appears when the task is awaited; without that
  // line it would leave start() at the call.
  QCoro::Task<std::shared_ptr<RunningProcess>> start(LaunchSpec) override {
    throw std::runtime_error("not started");
    co_return std::shared_ptr<RunningProcess>();
  }
  QString label() const override { return QStringLiteral("build box"); }
};

SetupTarget thisComputer() {
  return {
      QStringLiteral("local"), QStringLiteral("this computer"), QStringLiteral("linux"), localLauncher(), {}};
}
SetupTarget linuxRunner() {
  return {QStringLiteral("r1"),
          QStringLiteral("build box"),
          QStringLiteral("linux"),
          std::make_shared<FakeRunner>(),
          {}};
}
SetupTarget windowsRunner() {
  return {QStringLiteral("r2"),
          QStringLiteral("win box"),
          QStringLiteral("windows"),
          std::make_shared<FakeRunner>(),
          {}};
}
SetupTarget offlineRunner() {
  // With a reason set, pickScript() gives that text back as its message even when the package has
  // a fitting script.
  SetupTarget target = linuxRunner();
  target.reason = QStringLiteral("build box is offline.");
  return target;
}

// A package of this manifest "contributes" and these files.
std::shared_ptr<const ExtensionPackage> package(const QString& contributes, PackageFiles files) {
  // contributes is put into the manifest as raw JSON, so it has to be a complete object, "{}" at
  // the least. The id, name and version given here come back in expected messages, environment
  // values and folder names.
  ExtensionManifest manifest = ExtensionManifest::parse(
      QStringLiteral(R"({"id":"acme.tools","name":"Acme Tools","version":"1.2.3","contributes":%1})")
          .arg(contributes));
  return std::make_shared<const ExtensionPackage>(ExtensionPackage{manifest, std::move(files), false, {}});
}

const QString kBothScripts = QStringLiteral(R"({"setup":{"install":{"sh":"s/in.sh","ps1":"s/in.ps1"}}})");

TEST(SetupScripts, PicksTheScriptForTargetAndAction) {
  const PackageFiles both{{"s/in.sh", "echo sh"}, {"s/in.ps1", "Write-Output ps1"}};
  // Without a setup entry, scripts count only in the package's root. A Windows target doesn't fall
  // back to sh, while a Linux one takes a lone ps1 with pwsh. A package with uninstall scripts but
  // no install script offers nothing, not even uninstall. At the length limit, 200 * 1024 = 204800
  // characters are accepted and 204801 refused; '#' is one byte in UTF-8, so characters and bytes
  // count alike.
  const struct {
    const char* what;
    QString contributes;
    PackageFiles files;
    SetupTarget target;
    SetupAction action;
    QString path;     // of the chosen script, or empty
    QString shell;    // describe() of it
    QString message;  // when none is chosen
  } cases[] = {
      {"root install.sh on this computer",
       "{}",
       {{"install.sh", "echo hi"}},
       thisComputer(),
       SetupAction::install,
       "install.sh",
       "sh",
       ""},
      {"root install.sh on a Windows runner",
       "{}",
       {{"install.sh", "echo hi"}},
       windowsRunner(),
       SetupAction::install,
       "",
       "",
       "Acme Tools has no install.ps1 for Windows."},
      {"a script below the root is no implicit setup",
       "{}",
       {{"tools/install.sh", "echo hi"}},
       thisComputer(),
       SetupAction::install,
       "",
       "",
       "Acme Tools has no install script."},
      {"implicit uninstall",
       "{}",
       {{"install.sh", "a"}, {"uninstall.sh", "b"}},
       linuxRunner(),
       SetupAction::uninstall,
       "uninstall.sh",
       "sh",
       ""},
      {"both on a Linux runner", kBothScripts, both, linuxRunner(), SetupAction::install, "s/in.sh", "sh",
       ""},
      {"both on Windows", kBothScripts, both, windowsRunner(), SetupAction::install, "s/in.ps1",
       "Windows PowerShell", ""},
      {"ps1 alone on a Linux runner", R"({"setup":{"install":{"ps1":"s/in.ps1"}}})", both, linuxRunner(),
       SetupAction::install, "s/in.ps1", "PowerShell (pwsh)", ""},
      {"uninstall scripts alone: install", R"({"setup":{"uninstall":{"sh":"s/in.sh"}}})", both,
       thisComputer(), SetupAction::install, "", "", "Acme Tools has no install script."},
      {"uninstall scripts alone: uninstall", R"({"setup":{"uninstall":{"sh":"s/in.sh"}}})", both,
       thisComputer(), SetupAction::uninstall, "", "", "Acme Tools has no install script."},
      {"no uninstall script", kBothScripts, both, linuxRunner(), SetupAction::uninstall, "", "",
       "Acme Tools has no uninstall script for build box."},
      {"an offline runner", kBothScripts, both, offlineRunner(), SetupAction::install, "", "",
       "build box is offline."},
      {"a named script the package lacks",
       kBothScripts,
       {{"s/in.ps1", "x"}},
       linuxRunner(),
       SetupAction::install,
       "",
       "",
       "Acme Tools is missing s/in.sh."},
      {"a script at the length limit",
       "{}",
       {{"install.sh", QString(204800, u'#')}},
       thisComputer(),
       SetupAction::install,
       "install.sh",
       "sh",
       ""},
      {"a script over it",
       "{}",
       {{"install.sh", QString(204801, u'#')}},
       thisComputer(),
       SetupAction::install,
       "",
       "",
       "install.sh is too long to run (over 200 KB)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto p = package(c.contributes, c.files);
    const ScriptChoice choice = pickScript(*p, c.target, c.action);
    // Comparing the two flags for inequality demands that exactly one of script and message is
    // set.
    ASSERT_NE(choice.script.has_value(), choice.message.has_value());
    if (c.path.isEmpty()) {
      EXPECT_EQ(choice.message, c.message);
      continue;
    }
    ASSERT_TRUE(choice.script);
    EXPECT_EQ(choice.script->path, c.path);
    EXPECT_EQ(choice.script->action, c.action);
    EXPECT_EQ(choice.script->text, p->files.value(c.path));
    EXPECT_EQ(choice.script->describe(c.target), c.shell);
  }
}

TEST(SetupScripts, RunnersGetTheScriptWithTheirRun) {
  const auto p = package(kBothScripts, {{"s/in.sh", "echo sh"}, {"s/in.ps1", "Write-Output ps1"}});
  // The entry keeps only the script's file name: s/in.ps1 of acme.tools becomes
  // .velmora-setup/acme.tools/in.ps1. ${file} and ${fileDirname} stay unresolved in the launch;
  // they are filled in when it is started, as the scratch run further down shows.
  const struct {
    const char* what;
    SetupTarget target;
    bool powershell;
    QString command;
    QStringList args;
    QString entry;
  } cases[] = {
      {"ps1 on Windows",
       windowsRunner(),
       true,
       "powershell",
       {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File", "${file}"},
       ".velmora-setup/acme.tools/in.ps1"},
      {"ps1 elsewhere",
       linuxRunner(),
       true,
       "pwsh",
       {"-NoProfile", "-NonInteractive", "-File", "${file}"},
       ".velmora-setup/acme.tools/in.ps1"},
      {"sh", linuxRunner(), false, "sh", {"${file}"}, ".velmora-setup/acme.tools/in.sh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString path = c.powershell ? QStringLiteral("s/in.ps1") : QStringLiteral("s/in.sh");
    // Built by hand with the action uninstall, so the expected environment doesn't depend on what
    // pickScript() would choose.
    const SetupScript script{SetupAction::uninstall, path, p->files.value(path), c.powershell};
    const LaunchSpec launch = run(setupLaunchSpec(p, script, c.target));
    EXPECT_EQ(launch.command, c.command);
    EXPECT_EQ(launch.args, c.args);
    EXPECT_EQ(launch.cwd, QStringLiteral("${fileDirname}"));
    EXPECT_EQ(launch.entry, c.entry);
    EXPECT_EQ(launch.files.keys(), QStringList{c.entry});
    EXPECT_EQ(*launch.files.find(c.entry), script.text);
    EXPECT_FALSE(launch.stdin_);
    // VELMORA_BIN names a folder of this computer: runners do not get it.
    EXPECT_EQ(launch.env, (QMap<QString, QString>{{"VELMORA_EXTENSION_ID", "acme.tools"},
                                                  {"VELMORA_EXTENSION_VERSION", "1.2.3"},
                                                  {"VELMORA_SETUP_ACTION", "uninstall"}}));
  }
}

// Runs the launch to its end; its standard output and exit code.
QPair<QString, int> runToEnd(Launcher& launcher, const LaunchSpec& launch) {
  const std::shared_ptr<RunningProcess> process = run(launcher.start(launch));
  QString out;
  QObject::connect(process.get(), &RunningProcess::stdoutText, [&out](const QString& text) { out += text; });
  // Standard error joins the same text, so an error message from sh breaks the comparison with the
  // expected output and is printed with it.
  QObject::connect(process.get(), &RunningProcess::stderrText, [&out](const QString& text) { out += text; });
  const int code = run(process->exitCode());
  // The exit code can be known before the last output has been read, so the text is complete only
  // once outputEnded() is done.
  run(process->outputEnded());
  return {out, code};
}

// Each line ends CR LF: sh would read "\r" into every word if it stayed.
const QString kReport = QStringLiteral(
    "set -e\r\n"
    "printf '%s|%s|%s|%s\\n' \"$VELMORA_EXTENSION_ID\" \"$VELMORA_EXTENSION_VERSION\" "
    "\"$VELMORA_SETUP_ACTION\" "
    "\"${VELMORA_BIN-unset}\"\r\n"
    "pwd\r\n");

TEST(SetupScripts, ShRunsTheScriptOnThisComputer) {
  // ${VELMORA_BIN-unset} in kReport gives "unset" only if the variable doesn't exist, so a missing
  // variable and an empty one look different. Here it has to hold the bin folder of the home.
  const auto p = package("{}", {{"install.sh", kReport}});
  const ScriptChoice choice = pickScript(*p, thisComputer(), SetupAction::install);
  ASSERT_TRUE(choice.script);
  const LaunchSpec launch = run(setupLaunchSpec(p, *choice.script, thisComputer()));
  EXPECT_EQ(launch.command, "sh");
  ASSERT_EQ(launch.args.size(), 1);
  // On this computer the script is already on disk when the launch is made, so the launch carries
  // no files and its one argument names the written script.
  EXPECT_TRUE(launch.files.keys().isEmpty());
  const QFileInfo written(launch.args[0]);
  EXPECT_EQ(written.fileName(), "install.sh");
  EXPECT_TRUE(written.dir().dirName().startsWith("velmora-setup-"));
  EXPECT_EQ(launch.cwd, written.absolutePath());
  // The system's temporary folder is commonly shared by the users of a machine, so the new folder
  // must not be readable for the group or for others.
  EXPECT_EQ(QFileInfo(written.absolutePath()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

  LocalLauncher local;
  const auto [out, code] = runToEnd(local, launch);
  EXPECT_EQ(code, 0) << qPrintable(out);
  const QString bin = QDir::home().filePath(".velmora/bin");
  EXPECT_EQ(out, QStringLiteral("acme.tools|1.2.3|install|%1\n%2\n").arg(bin, written.absolutePath()));
  QDir(written.absolutePath()).removeRecursively();
}

TEST(SetupScripts, ShRunsTheScriptInARunsWorkspace) {
  // The install entry has to be there although only uninstall runs: without one, pickScript()
  // offers no uninstall either. Backslashes count as path separators, so the file written is
  // off.sh. With set -e, cat ends the script early unless off.sh lies in the working folder.
  const auto p = package(R"({"setup":{"install":{"sh":"x"},"uninstall":{"sh":"bin\\..\\off.sh"}}})",
                         {{"x", "true"},
                          {"bin\\..\\off.sh", QStringLiteral("set -e\nprintf '%s|%s\\n' "
                                                             "\"$VELMORA_SETUP_ACTION\" "
                                                             "\"${VELMORA_BIN-unset}\"\n"
                                                             "cat off.sh >/dev/null\npwd\n")}});
  const auto scratch = scratchLauncher(QStringLiteral("setup-test"));
  SetupTarget target = linuxRunner();
  // The target is otherwise still a runner, so it gets the runner's form of launch, without
  // VELMORA_BIN, but this launcher really runs it in a folder that the test can name.
  target.launcher = scratch;
  const ScriptChoice choice = pickScript(*p, target, SetupAction::uninstall);
  ASSERT_TRUE(choice.script);
  const LaunchSpec launch = run(setupLaunchSpec(p, *choice.script, target));
  const auto [out, code] = runToEnd(*scratch, launch);
  EXPECT_EQ(code, 0) << qPrintable(out);
  EXPECT_EQ(out, QStringLiteral("uninstall|unset\n%1\n")
                     .arg(QDir(scratch->folder()).filePath(".velmora-setup/acme.tools")));
}

TEST(SetupScripts, WritesScriptsWithTheLineEndingsTheirShellReads) {
  // The endings are mixed so that a plain replacement of "\n" by "\r\n" shows: it would make
  // "\r\r\n" of the first line. Text left as it is would fail both cases.
  const QString mixed = QStringLiteral("a\r\nb\nc\r\n");
  const struct {
    const char* what;
    QString fileName;
    // The PowerShell literal is split after the byte order mark because a hex escape takes in all
    // hex digits that follow: the "a" would become part of "\xBF". Windows PowerShell needs the
    // mark to read the file as UTF-8.
    QByteArray bytes;
  } cases[] = {
      {"PowerShell", "in.ps1",
       "\xEF\xBB\xBF"
       "a\r\nb\r\nc\r\n"},
      {"sh", "in.sh", "a\nb\nc\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only a name and a text are passed, so the name has to decide the line endings and the mark.
    const QString path = run(writeScriptFile(c.fileName, mixed));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), c.bytes);
    QDir(QFileInfo(path).absolutePath()).removeRecursively();
  }
}

TEST(SetupScripts, AScriptPathStaysInItsNewFolder) {
  const QTemporaryDir tmp;
  ScopedEnv env("TMPDIR", tmp.path().toUtf8());
  const auto p = package(R"({"setup":{"install":{"sh":"..\\../x/../install.sh"}}})",
                         {{"..\\../x/../install.sh", "true"}});
  const SetupScript script = *pickScript(*p, thisComputer(), SetupAction::install).script;
  EXPECT_EQ(script.fileName(), "install.sh");
  const LaunchSpec launch = run(setupLaunchSpec(p, script, thisComputer()));
  const QFileInfo written(launch.args.last());
  EXPECT_EQ(written.absolutePath(), launch.cwd);
  // section() with 0 and -2 drops the last part of the path, so the script's folder has to lie
  // directly in the temporary folder.
  EXPECT_EQ(written.dir().absolutePath().section(u'/', 0, -2), QDir(tmp.path()).absolutePath());
  // The one entry is the new folder: a script written along its ".." parts would have landed
  // beside it or outside. This has to be counted before the file plain is made below.
  EXPECT_EQ(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1);

  // A name that is no file stays unwritten, and so does a temporary folder that is a file.
  EXPECT_FALSE(failure(writeScriptFile("..", "true")).isEmpty());
  QFile plain(tmp.filePath("plain"));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  // No folder can be made below a plain file, so setupLaunchSpec() has to fail instead of giving a
  // launch without a script.
  env.set("TMPDIR", plain.fileName().toUtf8());
  EXPECT_FALSE(failure(setupLaunchSpec(p, script, thisComputer())).isEmpty());
}

TEST(SetupScripts, TheBinFolderNeedsAHome) {
  ScopedEnv env("HOME", QByteArray("/home/ada"));
  EXPECT_EQ(userToolsFolder(), "/home/ada/.velmora/bin");
  env.set("HOME", QByteArray());
  EXPECT_EQ(userToolsFolder(), std::nullopt);
  const auto p = package("{}", {{"install.sh", "true"}});
  const SetupScript script{SetupAction::install, "install.sh", "true", false};
  const LaunchSpec launch = run(setupLaunchSpec(p, script, thisComputer()));
  // Without a home the variable is left out rather than set to an empty value, so a test like
  // ${VELMORA_BIN-unset} in a script still works.
  EXPECT_FALSE(launch.env.contains("VELMORA_BIN"));
  QDir(*launch.cwd).removeRecursively();
}

// The record is made and its listeners are told (on the next turn of the loop).
void record(ExtensionHost& host, QSignalSpy& notified, const QString& id, const QString& target,
            std::optional<QString> version) {
  // Waiting here for exactly one more notice keeps the next call right, which reads its own
  // starting count from the same spy.
  const qsizetype before = notified.size();
  run(host.recordSetup(id, target, std::move(version)));
  ASSERT_TRUE(testing_support::waitUntil([&] { return notified.size() == before + 1; }));
}

struct Records {
  // Shared with the host by pointer, so a test can look at what was written, or make writes fail,
  // while the host uses it.
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  ExtensionHost host{QString()};
  Records() {
    run(host.load(store));
    // The load's own change is told before the records' changes are counted.
    EXPECT_TRUE(testing_support::waitUntil([&] { return !host.notifyPending(); }));
  }
};

QStringList targetsOf(const ExtensionHost& host, const QString& id) {
  QStringList out;
  for (const auto& [key, version] : host.setupTargets(id)) out.append(key + u'=' + version);
  return out;
}

TEST(SetupRecords, RecordAndRemoveTargets) {
  Records r;
  QSignalSpy notified(&r.host, &Notifier::changed);
  record(r.host, notified, "a.x", "local", QStringLiteral("1.0"));
  record(r.host, notified, "a.x", "local", QStringLiteral("1.0"));
  record(r.host, notified, "a.x", "r1", QStringLiteral("0.9"));
  // Three calls, three writes: recording local with 1.0 a second time is not skipped although
  // nothing changed.
  EXPECT_EQ(r.store->writes, 3);
  EXPECT_EQ(r.store->values.value("_setup"), R"({"a.x":{"local":"1.0","r1":"0.9"}})");

  // None for a target without a record keeps nothing, yet writes and tells.
  record(r.host, notified, "b.y", "local", std::nullopt);
  EXPECT_EQ(r.store->writes, 4);
  EXPECT_EQ(r.store->values.value("_setup"), R"({"a.x":{"local":"1.0","r1":"0.9"}})");
  EXPECT_TRUE(r.host.setupTargets("b.y").keys().isEmpty());

  run(r.host.recordSetup("a.x", "local", std::nullopt));
  EXPECT_EQ(targetsOf(r.host, "a.x"), QStringList{"r1=0.9"});
  run(r.host.recordSetup("a.x", "r1", std::nullopt));
  // Taking away the last target removes the extension's own entry too; no empty object stays under
  // a.x.
  EXPECT_EQ(r.store->values.value("_setup"), "{}");
  EXPECT_FALSE(r.host.setups().contains("a.x"));
}

TEST(SetupRecords, WindowProcessesKeepEachOthersRecords) {
  Records r;
  // Two hosts over one store stand for two window processes. Both load while it is empty, so
  // neither knows the other's records from the start.
  ExtensionHost other{QString()};
  run(other.load(r.store));
  run(r.host.recordSetup("a.x", "local", QStringLiteral("1.0")));
  run(other.recordSetup("b.y", "r1", QStringLiteral("2.0")));
  run(r.host.recordSetup("a.x", "r1", QStringLiteral("1.0")));
  // The last write of r.host came after other had stored b.y. Had it written just what it held
  // since loading, b.y would be gone; instead the stored record is kept and, as the next check
  // shows, is in this host's memory too.
  EXPECT_EQ(r.store->values.value("_setup"), R"({"a.x":{"local":"1.0","r1":"1.0"},"b.y":{"r1":"2.0"}})");
  EXPECT_EQ(targetsOf(r.host, "b.y"), QStringList{"r1=2.0"});

  // Started at once, both reach the store.
  auto first = r.host.recordSetup("c.z", "local", QStringLiteral("3.0"));
  // The removal starts before the first call has been awaited. The two have to take effect in the
  // order they were started: the other way round, c.z would stay with 3.0.
  auto second = r.host.recordSetup("c.z", "local", std::nullopt);
  run(std::move(first));
  run(std::move(second));
  EXPECT_FALSE(r.host.setups().contains("c.z"));
  EXPECT_EQ(r.store->values.value("_setup"), R"({"a.x":{"local":"1.0","r1":"1.0"},"b.y":{"r1":"2.0"}})");

  // A host that loads afterwards sees what was stored, not what the other two hold in memory.
  ExtensionHost later{QString()};
  run(later.load(r.store));
  EXPECT_EQ(targetsOf(later, "a.x"), (QStringList{"local=1.0", "r1=1.0"}));
}

TEST(SetupRecords, RunsEndingTogetherAreBothRecorded) {
  auto store = std::make_shared<SlowStore>();
  ExtensionHost host{QString()};
  run(host.load(store));
  auto first = host.recordSetup("a.x", "local", QStringLiteral("1.0"));
  auto second = host.recordSetup("b.y", "local", QStringLiteral("2.0"));
  // a.x is recorded by the first call and removed by the third, with b.y in between. If a call
  // worked from records read before the previous one was stored, b.y could be lost or a.x come
  // back.
  auto third = host.recordSetup("a.x", "local", std::nullopt);
  run(std::move(first));
  run(std::move(second));
  run(std::move(third));
  EXPECT_EQ(store->values.value("_setup"), R"({"b.y":{"local":"2.0"}})");
  EXPECT_EQ(targetsOf(host, "b.y"), QStringList{"local=2.0"});
  EXPECT_TRUE(host.setupTargets("a.x").keys().isEmpty());
}

TEST(SetupRecords, AFailedWriteFailsAfterTheChangeInMemory) {
  Records r;
  r.store->failWrites = true;
  QSignalSpy notified(&r.host, &Notifier::changed);
  EXPECT_EQ(failure(r.host.recordSetup("a.x", "local", QStringLiteral("1.0"))), "No space left on device");
  // The failed write doesn't undo the change: memory keeps the record and listeners get their one
  // notice, while the caller learns of the failure from the task. Memory is then ahead of the
  // store.
  EXPECT_EQ(targetsOf(r.host, "a.x"), QStringList{"local=1.0"});
  EXPECT_TRUE(testing_support::waitUntil([&] { return notified.size() == 1; }));
}

}  // namespace
