#include "engine_fixture.h"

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
