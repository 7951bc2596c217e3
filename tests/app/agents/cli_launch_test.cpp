/*
 * Builds launches for the Claude Code, Codex and Gemini command line tools and checks their
 * arguments, environment and private files, then tries the results for real. Most tests stay in
 * memory: a launch is made by cliLaunch, and its files are picked out and compared as text or
 * parsed JSON. The later ones touch the system: session files are written below the home folder,
 * and the hook command runs in a shell against a local server. They need sh, curl and a python3
 * that has tomllib on the search path.
 */
#include "agents/cli_launch.h"

#include "agents/rules.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <ctime>

#include "support/env.h"
#include "support/event_loop.h"
#include "support/files.h"
#include "support/http_server.h"

using testing_support::run;

namespace {

// One recognisable string, used in the hook URL and the bearer header, so a test can search the
// arguments for it and show that it did not leak there.
const QString kToken = "0123456789abcdef01234567";
const QString kHook = "http://127.0.0.1:4711/hook/" + kToken;
const QString kMcp = "http://127.0.0.1:4711/mcp";

// Returns a copy of the catalogue entry. An unknown id throws, so a mistyped id ends the test
// instead of launching an empty entry.
AgentInfo agent(const QString& id) {
  for (const AgentInfo& a : builtInAgents())
    if (a.id == id) return a;
  throw std::logic_error("no such agent");
}

// The defaults give a routed, trusted launch with no system settings. The rules argument of
// cliLaunch is left at its own default, so tests about rules call cliLaunch themselves.
CliLaunch launchOf(const QString& id, const QString& preamble = "Edit with our tools.", bool routed = true,
                   bool trust = true, std::optional<JsonNode> system = std::nullopt) {
  return cliLaunch(agent(id), kHook, kMcp, kToken, preamble, routed, trust, system);
}

// A name that is not in the launch gives a null string, which then shows up as a failed text
// comparison.
QString file(const CliLaunch& l, const QString& name) {
  for (const auto& [n, content] : l.files)
    if (n == name) return content;
  return {};
}
// Keeps the order of the launch's list, so comparing the result also fixes the order in which the
// files are listed.
QStringList fileNames(const CliLaunch& l) {
  QStringList out;
  for (const auto& f : l.files) out.append(f.first);
  return out;
}

TEST(CliLaunch, ClaudeCodeArgumentsFollowRoutingAndPreamble) {
  struct Case {
    QString preamble;
    bool routed;
    QStringList args;
    QStringList files;
  };
  // The person's own settings may name a mode that asks nothing: the launch names the one that asks.
  const QStringList common{"--mcp-config", "{dir}/mcp.json", "--settings", "{dir}/settings.json",
                           "--permission-mode", "default"};
  // The first row is routed with a preamble, the second neither: without routing the built-in edit
  // tools are not disallowed, and with an empty preamble both the flag and preamble.md are gone.
  // The {dir} text is still in the arguments because inDir has not been called yet.
  const std::vector<Case> cases{
      {"P",
       true,
       common + QStringList{"--disallowedTools", "Edit,Write,NotebookEdit,Read", "--allowedTools",
                            "mcp__velmora", "--append-system-prompt-file", "{dir}/preamble.md"},
       {"preamble.md", "mcp.json", "settings.json", "hook.curl"}},
      {"",
       false,
       common + QStringList{"--allowedTools", "mcp__velmora"},
       {"mcp.json", "settings.json", "hook.curl"}},
  };
  for (const Case& c : cases) {
    const CliLaunch l = launchOf("claude-code", c.preamble, c.routed);
    EXPECT_EQ(l.executable, "claude");
    EXPECT_EQ(l.args, c.args);
    EXPECT_EQ(fileNames(l), c.files);
    // Claude Code takes its preamble from a file, so it must not also be put into the prompt;
    // Gemini is the opposite case below.
    EXPECT_FALSE(l.preambleInPrompt);
  }
  const CliLaunch l = launchOf("claude-code");
  EXPECT_EQ(
      file(l, "mcp.json"),
      R"({"mcpServers":{"velmora":{"type":"http","url":"http://127.0.0.1:4711/mcp","headers":{"Authorization":"Bearer )" +
          kToken + R"("}}}})");
  const QString settings = file(l, "settings.json");
  // Only the start and the end of the settings are matched, so hooks may be added between them
  // without touching this test. The session start goes through the curl command, while prompts and
  // tool calls are posted by http hooks. The 86400 seconds are a full day, so a tool call can wait
  // long for its answer.
  EXPECT_TRUE(settings.startsWith(
      R"({"hooks":{"SessionStart":[{"hooks":[{"type":"command","command":"curl -s -m 86400 --data-binary \"@-\" -K \"$VELMORA_HOOK_CONFIG\""}]}],)"
      R"("UserPromptSubmit":[{"hooks":[{"type":"http","url":")" +
      kHook + R"("}]}],"PreToolUse":[{"hooks":[{"type":"http","url":")" + kHook +
      R"(","timeout":86400}]}],)"))
      << settings.toStdString();
  // The status line uses the same command with a limit of 5 seconds in place of the day that the
  // hooks get.
  EXPECT_TRUE(settings.endsWith(
      R"("statusLine":{"type":"command","command":"curl -s -m 5 --data-binary \"@-\" -K \"$VELMORA_HOOK_CONFIG\""}})"));
  EXPECT_EQ(file(l, "preamble.md"), "Edit with our tools.");
}

TEST(CliLaunch, CodexArgumentsAreTomlValues) {
  // The preamble holds quotes, and a backslash followed by the letter n rather than a newline.
  // Both need escaping in TOML, and the Python check further down shows whether they survive.
  const CliLaunch routed = launchOf("codex", "Say \"hi\"\\n", true, true);
  EXPECT_EQ(routed.executable, "codex");
  // The token travels in the environment; the arguments name just the variable.
  EXPECT_EQ(routed.env.value("VELMORA_TOKEN"), kToken);
  EXPECT_EQ(fileNames(routed), QStringList{"hook.curl"});
  EXPECT_TRUE(routed.args.contains("--sandbox"));
  EXPECT_EQ(routed.args.last(), "--dangerously-bypass-hook-trust");
  EXPECT_TRUE(routed.args.contains(
      R"(hooks.PreToolUse=[{hooks=[{type="command",command="curl -s -m 86400 --data-binary \"@-\" -K \"$VELMORA_HOOK_CONFIG\"",timeout=86400}]}])"));
  // The curl limit is the same as for PreToolUse, but the hook's own timeout is 30, so here the
  // hook's timeout is the one that ends a hanging call.
  EXPECT_TRUE(routed.args.contains(
      R"(hooks.Stop=[{hooks=[{type="command",command="curl -s -m 86400 --data-binary \"@-\" -K \"$VELMORA_HOOK_CONFIG\"",timeout=30}]}])"));

  // "on-request" leaves it to the model whether to ask at all.
  ASSERT_TRUE(routed.args.contains("--ask-for-approval"));
  // The assert above is needed: for an absent flag indexOf gives -1, and this would compare
  // argument 0 instead.
  EXPECT_EQ(routed.args.value(routed.args.indexOf("--ask-for-approval") + 1), "untrusted");

  const CliLaunch plain = launchOf("codex", "", false, false);
  EXPECT_FALSE(plain.args.contains("--sandbox"));
  EXPECT_FALSE(plain.args.contains("--dangerously-bypass-hook-trust"));
  // An empty preamble is still passed, as an empty TOML string, not left out.
  EXPECT_TRUE(plain.args.contains("developer_instructions=\"\""));

  // Every -c value must read as TOML: Codex parses them so.
  QStringList values;
  for (int i = 0; i + 1 < routed.args.size(); ++i)
    if (routed.args[i] == "-c") values.append(routed.args[i + 1]);
  // Fixes the number of -c pairs, so the Python check cannot pass on an empty list. Adding or
  // removing a -c setting means changing this count.
  ASSERT_EQ(values.size(), 9);
  QProcess python;
  // The pairs are parted by NUL, which keeps any character inside a value intact. Each is cut at
  // its first equals sign only, since the hook values contain more of them, and the value is
  // parsed under the plain key k.
  python.start("python3", {"-c",
                           "import sys, tomllib\n"
                           "for line in sys.stdin.read().split('\\0'):\n"
                           "    k, v = line.split('=', 1)\n"
                           "    print(repr(tomllib.loads('k = ' + v)['k']))\n"});
  python.write(values.join(QChar(0)).toUtf8());
  // Python reads until end of input, so without closing the channel it would wait until the
  // timeout.
  python.closeWriteChannel();
  ASSERT_TRUE(python.waitForFinished(20000));
  ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  const QString out = QString::fromUtf8(python.readAllStandardOutput());
  // This is Python's repr, which doubles the backslash: the parsed value is Say "hi"\n with one
  // backslash, the same text that went in.
  EXPECT_TRUE(out.contains("'Say \"hi\"\\\\n'")) << out.toStdString();
  EXPECT_TRUE(out.contains("'VELMORA_TOKEN'")) << out.toStdString();
}

TEST(CliLaunch, GeminiSettingsMergeOverTheSystemSettings) {
  const CliLaunch alone = launchOf("gemini", "P", false);
  // For Gemini the caller has to put the preamble into the prompt, which is why no argument
  // mentions it.
  EXPECT_TRUE(alone.preambleInPrompt);
  EXPECT_EQ(alone.args, (QStringList{"--approval-mode", "default"}));
  EXPECT_EQ(alone.env.value("GEMINI_CLI_SYSTEM_SETTINGS_PATH"), "{dir}/gemini.json");
  const QString s = file(alone, "gemini.json");
  EXPECT_TRUE(s.startsWith(
      R"({"hooksConfig":{"enabled":true},"hooks":{"SessionStart":[{"hooks":[{"type":"command","name":"velmora",)"));
  // Both limits are the same day: curl counts 86400 seconds, the Gemini hook 86400 × 1000
  // milliseconds.
  EXPECT_TRUE(s.contains(
      R"("BeforeTool":[{"hooks":[{"type":"command","name":"velmora","command":"curl -s -m 86400 --data-binary \"@-\" -K \"$VELMORA_HOOK_CONFIG\"","timeout":86400000}]}])"));
  EXPECT_TRUE(s.endsWith(
      R"("mcpServers":{"velmora":{"httpUrl":"http://127.0.0.1:4711/mcp","headers":{"Authorization":"Bearer )" +
      kToken + R"("},"trust":true}}})"));

  // The administrator's entries stay, in their order, with ours merged in.
  const JsonNode system = *parseJsonOrdered(
      R"({"telemetry":{"enabled":false},"tools":{"exclude":["run_shell_command"],"sandbox":true},"hooks":{"BeforeTool":[{"hooks":[{"type":"command","command":"audit"}]}]}})");
  // Parsed with the ordered parser so that the position of the members can be checked, not just
  // their values.
  const std::optional<JsonNode> merged =
      parseJsonOrdered(file(launchOf("gemini", "P", true, false, system), "gemini.json"));
  ASSERT_TRUE(merged);
  // Without system settings our hooksConfig comes first; here telemetry does, so our members are
  // merged into the administrator's object and not the other way round.
  EXPECT_EQ((*merged).members().first().first, "telemetry");
  // Lists are joined: the administrator's one excluded tool is followed by the two edit tools of a
  // routed launch, and sandbox next to them is untouched.
  EXPECT_EQ(writeJson((*merged)["tools"]),
            R"({"exclude":["run_shell_command","write_file","replace"],"sandbox":true})");
  // The administrator's audit hook keeps index 0 and ours is appended after it, so both run.
  EXPECT_EQ((*merged)["hooks"]["BeforeTool"].size(), 2);
  EXPECT_EQ(writeJson((*merged)["hooks"]["BeforeTool"].items()[0]),
            R"({"hooks":[{"type":"command","command":"audit"}]})");
  EXPECT_EQ((*merged)["telemetry"]["enabled"], JsonNode(false));
}

// The person's denials reach each tool's own settings; no rules, no entries.
TEST(CliLaunch, TheDenialsGoIntoEachToolsSettings) {
  const AgentRules d = AgentRules::defaults();
  // Takes the default rules and changes two lists: "npm test" is added to show that it is not
  // written out, and "ls*" joins the denials.
  const AgentRules rules({"npm test"}, d.ask(), d.deny() + QStringList{"ls*"}, d.hidden(), d.readOnly());
  // Passes the rules by pointer, where null means a launch without rules.
  const auto launch = [&](const QString& id, const AgentRules* r) {
    return cliLaunch(agent(id), kHook, kMcp, kToken, "P", true, true, std::nullopt, r);
  };
  const JsonNode claude = *parseJsonOrdered(file(launch("claude-code", &rules), "settings.json"));
  const JsonNode denied = claude["permissions"]["deny"];
  // A trailing star becomes each tool's own prefix form: "ls*" turns into Bash(ls:*) here and
  // run_shell_command(ls) for Gemini below.
  EXPECT_TRUE(denied.items().contains(JsonNode("Bash(ls:*)"))) << writeJson(claude).toStdString();
  EXPECT_TRUE(denied.items().contains(JsonNode("Read(./.env)")));
  EXPECT_TRUE(claude["permissions"]["ask"].items().contains(JsonNode("Bash(git push:*)")));
  EXPECT_TRUE(claude["permissions"]["allow"].isNull()) << "allowing stays the hooks' answer";
  const JsonNode gemini = *parseJsonOrdered(file(launch("gemini", &rules), "gemini.json"));
  // The order is fixed too: the edit tools taken away by routing, then the default denials, then
  // the added "ls*". The raw strings need the j delimiter because the text itself contains a
  // closing parenthesis followed by a quote, which would end a plain raw string.
  EXPECT_EQ(writeJson(gemini["tools"]["exclude"]),
            R"j(["write_file","replace","run_shell_command(rm -rf /)","run_shell_command(rm -rf ~)",)j"
            R"j("run_shell_command(git push --force)","run_shell_command(git push -f)",)j"
            R"j("run_shell_command(git reset --hard)","run_shell_command(ls)"])j");
  EXPECT_TRUE(gemini["tools"]["allowed"].isNull());
  EXPECT_TRUE(parseJsonOrdered(file(launch("claude-code", nullptr), "settings.json"))->operator[]("permissions").isNull());
}

TEST(CliLaunch, TheTokenNeverStandsOnACommandLine) {
  for (const char* id : {"claude-code", "codex", "gemini"})
    for (bool routed : {true, false}) {
      // The folder is filled in first, so the arguments are checked in the form in which they
      // would be started.
      const CliLaunch l = launchOf(id, "P", routed).inDir("/tmp/x");
      for (const QString& a : l.args) EXPECT_FALSE(a.contains(kToken)) << id << ": " << a.toStdString();
      EXPECT_EQ(l.env.value(kHookConfigVariable), "/tmp/x/hook.curl");
    }
  // The entry from velmoraAgent() has no command line tool to start, so asking for a launch is an
  // error by the caller.
  EXPECT_THROW(cliLaunch(*velmoraAgent(), kHook, kMcp, kToken, "", true, false, std::nullopt),
               std::invalid_argument);
}

TEST(CliLaunch, TheHookCommandPostsItsInputToTheRouteInTheConfig) {
  testing_support::HttpServer server(
      [](const testing_support::HttpRequest&, testing_support::HttpResponse& r) { r.body = R"({"ok":1})"; });
  const QString folder = run(writeSessionFiles("s1", launchOf("codex").files));
  // The config names our loopback route instead of the fake address.
  QFile config(folder + "/hook.curl");
  ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
  config.write(("url = \"" + server.baseUrl() + "/hook/" + kToken + "\"\n").toUtf8());
  config.close();

  QProcess sh;
  // Starts from the full system environment, as the shell needs its search path to find curl.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(kHookConfigVariable, folder + "/hook.curl");
  sh.setProcessEnvironment(env);
  sh.start("sh", {"-c", hookCommand()});
  // The curl command reads its body from standard input ("@-"), the way a tool hands over a hook
  // event.
  sh.write(R"({"hook_event_name":"Stop"})");
  sh.closeWriteChannel();
  ASSERT_TRUE(testing_support::waitUntil([&] { return sh.state() == QProcess::NotRunning; }));
  // Whatever the server answers comes out on standard output unchanged, which is where the tool
  // reads the hook's answer.
  EXPECT_EQ(sh.readAllStandardOutput(), R"({"ok":1})");
  ASSERT_EQ(server.requests().size(), 1);
  // The command names no method; --data-binary is what makes curl send a POST.
  EXPECT_EQ(server.requests()[0].method, "POST");
  EXPECT_EQ(server.requests()[0].target, "/hook/" + kToken.toUtf8());
  EXPECT_EQ(server.requests()[0].body, R"({"hook_event_name":"Stop"})");
}

TEST(SessionFiles, PrivateFolderAndStaleFoldersRemoved) {
  const QString root = QDir::homePath() + "/.velmora/agent-sessions";
  ASSERT_TRUE(QDir().mkpath(root + "/old-49"));
  ASSERT_TRUE(QDir().mkpath(root + "/old-47"));
  ASSERT_TRUE(testing_support::writeFile(root + "/loose.txt", "x"));
  auto age = [&](const QString& name, int hours) {
    // The first entry is the access time and the second the modification time. Only the second is
    // set back, so a folder counts as old by when it was last changed, even if it was read just
    // now.
    const timespec times[2] = {{time(nullptr), 0}, {time(nullptr) - hours * 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(root + "/" + name).constData(), times, 0), 0);
  };
  // The two folders lie one hour either side of 48 hours, and the loose file is far older than
  // both. Ageing has to come after everything is created, as adding an entry would renew a
  // folder's time.
  age("old-49", 49);
  age("old-47", 47);
  age("loose.txt", 100);

  // Writing a new session's files is also what clears out the stale folders, so the cleanup checks
  // below depend on this call.
  const QString folder = run(writeSessionFiles("s7", {{"a.json", "{}"}, {"hook.curl", "url = \"x\"\n"}}));
  EXPECT_TRUE(QFileInfo(folder).fileName().startsWith("s7-"));
  // Holds all six group and other bits, so a result of 0 proves that none of them is set.
  const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                      QFile::WriteOther | QFile::ExeOther;
  EXPECT_EQ(QFileInfo(folder).permissions() & others, 0);
  EXPECT_EQ(QFileInfo(folder + "/hook.curl").permissions() & others, 0);
  // A mode of zero would pass the checks above as well; the owner must still be able to read the
  // config.
  EXPECT_TRUE(QFileInfo(folder + "/hook.curl").permissions() & QFile::ReadOwner);
  EXPECT_EQ(testing_support::readFile(folder + "/a.json"), "{}");
  EXPECT_FALSE(QFileInfo::exists(root + "/old-49"));
  EXPECT_TRUE(QFileInfo::exists(root + "/old-47"));
  EXPECT_TRUE(QFileInfo::exists(root + "/loose.txt"));
}

TEST(CodexHooks, FoundInTheCodexHomeOrTheProject) {
  struct Case {
    const char* file;
    QByteArray content;
    bool other;
  };
  // A hooks.json is enough by itself, while in config.toml a table must be hooks or start with
  // "hooks.". So [[hooks.PreToolUse]] counts even when indented, but [profiles.hooks] and [hooksy]
  // do not. A null file writes nothing.
  const std::vector<Case> cases{
      {nullptr, "", false},
      {"project/.codex/hooks.json", "{}", true},
      {"home/config.toml", "model = \"x\"\n[profiles.hooks]\n", false},
      {"home/config.toml", "model = \"x\"\n  [[hooks.PreToolUse]]\n", true},
      {"project/.codex/config.toml", "[hooks]\n", true},
      {"project/.codex/config.toml", "[hooksy]\n", false},
  };
  for (const Case& c : cases) {
    // Each row gets a fresh folder, so the file of one row is not found by the next.
    QTemporaryDir dir;
    testing_support::ScopedEnv env("CODEX_HOME", (dir.path() + "/home").toUtf8());
    if (c.file) {
      ASSERT_TRUE(testing_support::writeFile(dir.filePath(c.file), c.content));
    }
    EXPECT_EQ(run(codexHasOtherHooks(dir.filePath("project"))), c.other)
        << (c.file ? c.file : "none") << c.content.data();
  }
}

TEST(GeminiSystemSettings, OnlyAnObjectCounts) {
  QTemporaryDir dir;
  const QString path = dir.filePath("settings.json");
  testing_support::ScopedEnv env("GEMINI_CLI_SYSTEM_SETTINGS_PATH", path.toUtf8());
  // The variable names a file that does not exist yet, which gives no settings rather than an
  // error.
  EXPECT_EQ(run(geminiSystemSettings()), std::nullopt);
  // Valid JSON, but an array has no members to merge into, so it is treated like no file.
  testing_support::writeFile(path, "[1]");
  EXPECT_EQ(run(geminiSystemSettings()), std::nullopt);
  testing_support::writeFile(path, R"({"b":1,"a":2})");
  const std::optional<JsonNode> s = run(geminiSystemSettings());
  ASSERT_TRUE(s);
  // The key b stays before a: the order of the file is kept, which the merge for the launch relies
  // on.
  EXPECT_EQ(writeJson(*s), R"({"b":1,"a":2})");
}

}  // namespace

namespace {

TEST(ResolveCli, TakesThePathFoundOnTheSearchPathOrLeavesTheName) {
  const auto [found, args] = run(resolveCli("sh", {"-c", "true"}));
  // The folder differs between systems, so only an absolute path that ends in the name is asked
  // for.
  EXPECT_TRUE(found.startsWith('/') && found.endsWith("/sh")) << found.toStdString();
  EXPECT_EQ(args, (QStringList{"-c", "true"}));
  // Not finding a tool is no failure here; the name comes back as it was given.
  const auto [missing, none] = run(resolveCli("no-such-agent-tool", {}));
  EXPECT_EQ(missing, "no-such-agent-tool");
  EXPECT_TRUE(none.isEmpty());
}

}  // namespace
