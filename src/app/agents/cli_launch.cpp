/*
 * Builds what a terminal start of Claude Code, Codex or Gemini CLI needs (arguments, environment
 * and session files) and puts those files on disk. The builders touch no disk: where the session
 * folder's path belongs they write the placeholder {dir}, because the folder doesn't exist yet.
 * The files of a launch go to writeSessionFiles, and the folder it returns goes to inDir, which
 * fills in the placeholder. The remaining functions read the machine's state around a launch:
 * Codex hooks and Gemini CLI settings already present, and where the executable lies.
 */
#include "agents/cli_launch.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <stdexcept>

#include "agents/rules.h"
#include "core/atomic_file.h"
#include "core/user_env.h"
#include "core/user_error.h"

namespace {

// 172800 seconds; writeSessionFiles subtracts it from the current time to get its cutoff.
constexpr qint64 kStaleSeconds = 48 * 3600;
const QString kDirHookConfig = QStringLiteral("{dir}/") + QLatin1String(kHookConfigFile);

QString replaceDir(QString text, const QString& dir) { return text.replace(QStringLiteral("{dir}"), dir); }

// The curl config that carries the hook address; curl reads its quoted value.
QString hookConfig(const QString& hookUrl) {
  // Backslashes must be doubled before the quotes are escaped. For a"b this gives a\"b; in the
  // other order the new backslash would be doubled too, and curl would see the value end at the
  // quote.
  QString quoted = hookUrl;
  quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
  return QStringLiteral("url = \"") + quoted + QStringLiteral("\"\n");
}

JsonNode bearer(const QString& token) {
  return JsonNode::object({{"Authorization", QStringLiteral("Bearer ") + token}});
}

// Claude Code reads its set-up from files here: the MCP server with the bearer token from
// mcp.json, and hooks, permissions and status line from settings.json. The token and the hook
// address therefore stand in files and not among the arguments.
CliLaunch claude(const QString& hookUrl, const QString& mcpUrl, const QString& token, const QString& preamble,
                 bool routed, const AgentRules* rules) {
  CliLaunch l;
  l.executable = QStringLiteral("claude");
  // The person's own settings may name a mode that asks nothing.
  l.args = {QStringLiteral("--mcp-config"),      QStringLiteral("{dir}/mcp.json"), QStringLiteral("--settings"),
            QStringLiteral("{dir}/settings.json"), QStringLiteral("--permission-mode"), QStringLiteral("default")};
  // A routed session loses the tool's built-in file tools, while the velmora MCP server's tools
  // are allowed without a question by the next argument.
  if (routed) l.args << QStringLiteral("--disallowedTools") << QStringLiteral("Edit,Write,NotebookEdit,Read");
  l.args << QStringLiteral("--allowedTools") << QStringLiteral("mcp__velmora");
  // The same test guards the file added below, so the arguments name preamble.md only when it is
  // among the files.
  if (!preamble.isEmpty())
    l.args << QStringLiteral("--append-system-prompt-file") << QStringLiteral("{dir}/preamble.md");
  l.env.insert(QLatin1String(kHookConfigVariable), kDirHookConfig);

  if (!preamble.isEmpty()) l.files.append({QStringLiteral("preamble.md"), preamble});
  const JsonNode mcp = JsonNode::object(
      {{"mcpServers", JsonNode::object({{"velmora", JsonNode::object({{"type", "http"},
                                                                      {"url", mcpUrl},
                                                                      {"headers", bearer(token)}})}})}});
  l.files.append({QStringLiteral("mcp.json"), writeJson(mcp)});

  // An event holds a list of groups, each with its own list of handlers. The group has no matcher,
  // so it applies to every tool.
  auto handlers = [](JsonNode handler) {
    return JsonNode::array({JsonNode::object({{"hooks", JsonNode::array({std::move(handler)})}})});
  };
  // Events whose reply can decide about a tool call get 86400 seconds, which is 24 hours, so that
  // a person has time to answer. The others keep Claude Code's own limit.
  auto http = [&](bool waits) {
    JsonNode h = JsonNode::object({{"type", "http"}, {"url", hookUrl}});
    if (waits) h.set(QStringLiteral("timeout"), 86400);
    return handlers(h);
  };
  // SessionStart is the one hook that runs the curl command, so it depends on the environment
  // variable set above; the others post straight to the address written in settings.json.
  const JsonNode hooks = JsonNode::object({
      {"SessionStart", handlers(JsonNode::object({{"type", "command"}, {"command", hookCommand()}}))},
      {"UserPromptSubmit", http(false)},
      {"PreToolUse", http(true)},
      {"PostToolUse", http(false)},
      {"PermissionRequest", http(true)},
      {"Notification", http(false)},
      {"Stop", http(false)},
  });
  JsonNode settings = JsonNode::object({{"hooks", hooks}});
  // Only the deny and ask lists are handed on, so the rules can tighten a session but not loosen
  // it. Empty lists are left out, and without either there is no permissions entry.
  if (rules) {
    const JsonNode permissions = rules->claudePermissions();
    JsonNode handed = JsonNode::object();
    for (const char* key : {"deny", "ask"})
      if (!permissions[QLatin1String(key)].items().isEmpty())
        handed.set(QLatin1String(key), permissions[QLatin1String(key)]);
    if (!handed.members().isEmpty()) settings.set(QStringLiteral("permissions"), handed);
  }
  // The status line is drawn again and again, so it waits 5 seconds for a reply instead of the
  // default 24 hours.
  settings.set(QStringLiteral("statusLine"), JsonNode::object({{"type", "command"}, {"command", hookCommand(5)}}));
  l.files.append({QStringLiteral("settings.json"), writeJson(settings)});
  l.files.append({QLatin1String(kHookConfigFile), hookConfig(hookUrl)});
  return l;
}

// Codex gets its set-up as -c overrides, whose values are read as TOML; jsonQuote makes the quoted
// strings. The curl config is the only session file.
CliLaunch codex(const QString& hookUrl, const QString& mcpUrl, const QString& token, const QString& preamble,
                bool routed, bool trustHooks) {
  CliLaunch l;
  l.executable = QStringLiteral("codex");
  const QString c = QStringLiteral("-c");
  l.args << c << QStringLiteral("mcp_servers.velmora.url=") + jsonQuote(mcpUrl);
  // The argument names just the variable; the token itself travels in the environment set below.
  l.args << c << QStringLiteral("mcp_servers.velmora.bearer_token_env_var=\"VELMORA_TOKEN\"");
  if (routed) l.args << QStringLiteral("--sandbox") << QStringLiteral("read-only");
  // "on-request" leaves the asking to the model; "untrusted" asks the person.
  l.args << QStringLiteral("--ask-for-approval") << QStringLiteral("untrusted");
  l.args << c << QStringLiteral("developer_instructions=") + jsonQuote(preamble);
  // The command contains double quotes itself, so it is escaped once for all events:
  // "$VELMORA_HOOK_CONFIG" becomes \"$VELMORA_HOOK_CONFIG\" inside the TOML string.
  const QString q = jsonQuote(hookCommand());
  auto hook = [&](const char* event, int limit) {
    l.args << c
           << QStringLiteral("hooks.") + QLatin1String(event) +
                  QStringLiteral("=[{hooks=[{type=\"command\",command=") + q + QStringLiteral(",timeout=") +
                  QString::number(limit) + QStringLiteral("}]}]");
  };
  // Limits are in seconds. Events that only report get 30, which cuts in long before curl's own 24
  // hours; the two that can wait for a person get the full day.
  for (const char* e : {"SessionStart", "UserPromptSubmit", "PostToolUse", "Stop"}) hook(e, 30);
  for (const char* e : {"PreToolUse", "PermissionRequest"}) hook(e, 86400);
  // The flag names no hook, so it covers whichever hooks this run loads; the caller decides
  // through trustHooks.
  if (trustHooks) l.args << QStringLiteral("--dangerously-bypass-hook-trust");
  l.env.insert(QStringLiteral("VELMORA_TOKEN"), token);
  l.env.insert(QLatin1String(kHookConfigVariable), kDirHookConfig);
  l.files.append({QLatin1String(kHookConfigFile), hookConfig(hookUrl)});
  return l;
}

CliLaunch gemini(const QString& hookUrl, const QString& mcpUrl, const QString& token, bool routed,
                 const std::optional<JsonNode>& systemSettings, const AgentRules* rules) {
  CliLaunch l;
  l.executable = QStringLiteral("gemini");
  l.args = {QStringLiteral("--approval-mode"), QStringLiteral("default")};
  // Gemini CLI then reads gemini.json in place of the machine's system settings file, which is why
  // that file's content is merged in below.
  l.env.insert(QStringLiteral("GEMINI_CLI_SYSTEM_SETTINGS_PATH"), QStringLiteral("{dir}/gemini.json"));
  l.env.insert(QLatin1String(kHookConfigVariable), kDirHookConfig);
  // This builder takes no preamble; the flag tells the caller that it has to go into the prompt.
  l.preambleInPrompt = true;

  // Gemini CLI counts hook time-outs in milliseconds.
  auto handlers = [](qint64 limit) {
    const JsonNode handler = JsonNode::object(
        {{"type", "command"}, {"name", "velmora"}, {"command", hookCommand()}, {"timeout", limit}});
    return JsonNode::array({JsonNode::object({{"hooks", JsonNode::array({handler})}})});
  };
  JsonNode hooks = JsonNode::object();
  for (const char* e : {"SessionStart", "BeforeAgent", "AfterAgent", "AfterTool", "Notification"})
    hooks.set(QLatin1String(e), handlers(30000));
  // 86400000 ms is 24 hours, the same wait as the curl command's own limit; the events above get
  // 30 seconds.
  hooks.set(QStringLiteral("BeforeTool"), handlers(86400000));
  JsonNode s = JsonNode::object({
      {"hooksConfig", JsonNode::object({{"enabled", true}})},
      {"hooks", hooks},
      {"mcpServers", JsonNode::object({{"velmora", JsonNode::object({{"httpUrl", mcpUrl},
                                                                     {"headers", bearer(token)},
                                                                     {"trust", true}})}})},
  });
  if (routed)
    s.set(QStringLiteral("tools"),
          JsonNode::object({{"exclude", JsonNode::array({"write_file", "replace"})}}));
  // Merged rather than set, because setting "tools" again would replace the exclusions a routed
  // session has just been given.
  if (rules) {
    const JsonNode excluded = rules->geminiSettings()[QStringLiteral("tools")][QStringLiteral("exclude")];
    if (excluded.isArray() && !excluded.items().isEmpty())
      s = mergeSettings(s, JsonNode::object({{"tools", JsonNode::object({{"exclude", excluded}})}}));
  }
  // Settings that are absent or not an object count as an empty object, so the session's own
  // entries are written in either case.
  const JsonNode base = systemSettings && systemSettings->isObject() ? *systemSettings : JsonNode::object();
  l.files.append({QStringLiteral("gemini.json"), writeJson(mergeSettings(base, s))});
  l.files.append({QLatin1String(kHookConfigFile), hookConfig(hookUrl)});
  return l;
}

}  // namespace

// Works on a copy and replaces {dir} in the arguments and the environment values only. The
// executable and the files' contents stay as they are, so a builder must not put the placeholder
// there.
CliLaunch CliLaunch::inDir(const QString& dir) const {
  CliLaunch out = *this;
  for (QString& a : out.args) a = replaceDir(a, dir);
  for (auto it = out.env.begin(); it != out.env.end(); ++it) it.value() = replaceDir(it.value(), dir);
  return out;
}

// With 5 this gives: curl -s -m 5 --data-binary "@-" -K "$VELMORA_HOOK_CONFIG". The shell expands
// the variable when the hook runs, so the text is the same for every session, and --data-binary
// passes the input on with its line breaks.
QString hookCommand(int seconds) {
  return QStringLiteral("curl -s -m ") + QString::number(seconds) +
         QStringLiteral(" --data-binary \"@-\" -K \"$") + QLatin1String(kHookConfigVariable) +
         QStringLiteral("\"");
}

// Chooses the builder by the agent's id. trustHooks matters only to Codex and systemSettings only
// to Gemini CLI; the others ignore them.
CliLaunch cliLaunch(const AgentInfo& agent, const QString& hookUrl, const QString& mcpUrl,
                    const QString& token, const QString& preamble, bool routed, bool trustHooks,
                    const std::optional<JsonNode>& systemSettings, const AgentRules* rules) {
  if (agent.id == QLatin1String("claude-code")) return claude(hookUrl, mcpUrl, token, preamble, routed, rules);
  if (agent.id == QLatin1String("codex")) return codex(hookUrl, mcpUrl, token, preamble, routed, trustHooks);
  if (agent.id == QLatin1String("gemini")) return gemini(hookUrl, mcpUrl, token, routed, systemSettings, rules);
  throw std::invalid_argument((agent.name + QStringLiteral(" has no terminal launch")).toStdString());
}

QString sessionHome() {
  // A variable that is set but empty is passed over like a missing one.
  for (const char* name : {"HOME", "USERPROFILE"}) {
    const QString v = qEnvironmentVariable(name);
    if (!v.isEmpty()) return v;
  }
  return QDir::tempPath();
}

QCoro::Task<QString> writeSessionFiles(QString sessionName, QList<std::pair<QString, QString>> files) {
  const QString root = sessionHome() + QStringLiteral("/.velmora/agent-sessions");
  // The time is in milliseconds with three zeros added, so 1700000000123 becomes 1700000000123000.
  // mkdir fails on an existing folder, so two starts that arrive at the same name don't share one:
  // the second gets the error.
  const QString folder = root + QLatin1Char('/') + sessionName + QLatin1Char('-') +
                         QString::number(QDateTime::currentMSecsSinceEpoch() * 1000);
  if (!QDir().mkpath(root) || !QDir().mkdir(folder))
    throw UserError("Can't make the session folder " + folder);
  // Must come before the first file is written, since the files carry the token and the hook
  // address. If the folder can't be closed to others, nothing is written.
  const auto privateDir = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
  if (!QFile::setPermissions(folder, privateDir))
    throw UserError("Can't make the session folder " + folder + " private");
  for (const auto& [name, content] : files) {
    const QString path = folder + QLatin1Char('/') + name;
    QString error;
    if (!writeFileAtomic(path, content.toUtf8(), &error))
      throw UserError("Can't write " + path + ": " + error);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
  }
  // Clean-up never fails the start.
  const QDateTime cutoff = QDateTime::currentDateTime().addSecs(-kStaleSeconds);
  const QFileInfoList entries = QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
  for (const QFileInfo& e : entries) {
    // Links are skipped so that the removal stays inside the root, and the folder just made is
    // left alone whatever its time says.
    if (e.isSymLink() || e.absoluteFilePath() == QFileInfo(folder).absoluteFilePath()) continue;
    if (e.lastModified() < cutoff) QDir(e.absoluteFilePath()).removeRecursively();
  }
  co_return folder;
}

QCoro::Task<bool> codexHasOtherHooks(QString cwd) {
  // Finds a TOML table header at the start of a line, such as [hooks], [hooks.Stop] or
  // [[hooks.Stop]]. [hooksmith] doesn't match, as a dot or bracket must follow, nor does a line
  // that starts with #.
  static const QRegularExpression table(QStringLiteral("^\\s*\\[\\[?hooks[.\\]]"),
                                        QRegularExpression::MultilineOption);
  QString home = qEnvironmentVariable("CODEX_HOME");
  if (home.isEmpty()) home = sessionHome() + QStringLiteral("/.codex");
  for (const QString& dir : {home, cwd + QStringLiteral("/.codex")}) {
    // The file's presence is enough; its content isn't read.
    if (QFileInfo::exists(dir + QStringLiteral("/hooks.json"))) co_return true;
    QFile config(dir + QStringLiteral("/config.toml"));
    if (!config.exists()) continue;
    // A missing config means no hooks there, but one that can't be read is an error, as answering
    // false would claim something not checked.
    if (!config.open(QIODevice::ReadOnly))
      throw UserError("Can't read " + config.fileName() + ": " + config.errorString());
    if (table.match(QString::fromUtf8(config.readAll())).hasMatch()) co_return true;
  }
  co_return false;
}

// A file that is missing, unreadable, not JSON or not an object gives none, and the launch then
// builds on empty settings. The variable read here is the one gemini() sets for the tool it
// starts.
QCoro::Task<std::optional<JsonNode>> geminiSystemSettings() {
  QString path = qEnvironmentVariable("GEMINI_CLI_SYSTEM_SETTINGS_PATH");
  if (path.isEmpty()) path = QStringLiteral("/etc/gemini-cli/settings.json");
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) co_return std::nullopt;
  std::optional<JsonNode> settings = parseJsonOrdered(QString::fromUtf8(file.readAll()));
  if (!settings || !settings->isObject()) co_return std::nullopt;
  co_return settings;
}

QCoro::Task<std::pair<QString, QStringList>> resolveCli(QString executable, QStringList args) {
  // When nothing is found the name is kept as given, so a missing program shows up when it is
  // started and not here.
  const std::optional<QString> found = co_await findExecutable(executable);
  co_return std::pair<QString, QStringList>(found.value_or(executable), args);
}
