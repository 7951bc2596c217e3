#include "engine_fixture.h"

QString RouteCase::line() const {
  QStringList words{command};
  for (const QString& a : args) words.append(shellQuote(a));
  return words.join(u' ');
}

AgentRules routeRules() {
  const AgentRules d = AgentRules::defaults();
  return AgentRules({"echo *"}, d.ask(), d.deny() + QStringList{"ls*", "cat seed.txt"}, d.hidden(), d.readOnly());
}

QList<RouteCase> routeCases(const QString& outside) {
  return {
      {"a hidden file read by a plain command", "cat", {".env"}, RuleAnswer::deny},
      {"ls under a deny", "ls", {"-la"}, RuleAnswer::deny},
      {"a denied read", "cat", {"seed.txt"}, RuleAnswer::deny},
      {"a hidden file read by a shell's script", "sh", {"-c", "head -n 1 .env"}, RuleAnswer::deny},
      {"a copy out of the project", "cp", {"seed.txt", outside}, RuleAnswer::ask},
      {"an allowed command", "echo", {"hi"}, RuleAnswer::allow},
  };
}

EngineFixture::EngineFixture() {
  AgentEngine::Functions f;
  f.read = [this](QString path) -> QCoro::Task<std::optional<QString>> {
    if (buffer && path == bufferPath) co_return buffer->text();
    co_return disk.contains(path) ? std::optional(disk.value(path)) : std::nullopt;
  };
  f.write = [this](QString path, QString text) -> QCoro::Task<void> {
    writes.append(path);
    if (buffer && path == bufferPath)
      buffer->replace(0, buffer->length(), text);
    else
      disk.insert(path, text);
    co_return;
  };
  f.delete_ = [this](QString path) -> QCoro::Task<void> {
    disk.remove(path);
    co_return;
  };
  f.run = [this](QString, QString line) { return CommandRun::start(line, dir.path()); };
  f.mcp = [](QString) -> QCoro::Task<std::optional<McpServerRef>> { co_return std::nullopt; };
  engine = std::make_unique<AgentEngine>(f);
  engine->setRoot(dir.path());
}

void EngineFixture::openBuffer(const QString& path, const QString& text) {
  bufferPath = path;
  buffer = std::make_unique<CodeController>(text, SyntaxTheme(), 4);
}

AgentSession* EngineFixture::writer(const QString& agentId) {
  AgentSession* s = engine->newSession(agentId, std::nullopt, false, std::nullopt);
  hosts.emplace_back(s, engine->hostFor(*s));
  return s;
}

AgentHost& EngineFixture::hostOf(const AgentSession* session) {
  for (auto& [s, h] : hosts)
    if (s == session) return *h;
  throw std::logic_error("no host");
}

QString EngineFixture::text(const QString& path) const {
  if (buffer && path == bufferPath) return buffer->text();
  return disk.value(path);
}
