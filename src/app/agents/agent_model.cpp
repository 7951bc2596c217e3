/*
 * Holds the built-in agent catalogue and the logic behind the small value types of the agent
 * runtime. An AgentInfo decides from its launch setting and id which command starts it.
 * AskQuestion::parse turns a tool call's loosely typed JSON into questions, and AskAnswer turns
 * the person's choices back into text.
 */
#include "agents/agent_model.h"

#include <QJsonArray>
#include <QJsonObject>

AgentItem::~AgentItem() = default;
AgentHost::~AgentHost() = default;
AgentDriver::~AgentDriver() = default;

namespace {
// Must match the ids in builtInAgents(): an entry missing here is started through its `command`,
// even with launch set to terminal.
const QStringList kBuiltInIds{QStringLiteral("claude-code"), QStringLiteral("codex"),
                              QStringLiteral("gemini")};
}

// Terminal is the default launch, so the id test is what keeps other agents on their own command.
bool AgentInfo::inTerminal() const { return launch == AgentLaunch::terminal && kBuiltInIds.contains(id); }

// For "codex" this gives "codex" in a terminal and "codex-acp" otherwise. Gemini's command is the
// same both ways; its `args` carry the protocol switch.
QString AgentInfo::startCommand() const {
  if (!inTerminal()) return command;
  if (id == QLatin1String("claude-code")) return QStringLiteral("claude");
  return id;  // "codex", "gemini"
}

// Builds fresh values on each call, so a caller may change its copy. The connection stays at
// notInstalled here.
QList<AgentInfo> builtInAgents() {
  AgentInfo claude;
  claude.id = QStringLiteral("claude-code");
  claude.name = QStringLiteral("Claude Code");
  claude.vendor = QStringLiteral("Anthropic");
  claude.command = QStringLiteral("claude-agent-acp");
  claude.package = QStringLiteral("@agentclientprotocol/claude-agent-acp");
  // Edits of this entry are routed to the program's own tools, so the agent's file tools are
  // listed as disallowed in the session's meta.
  const JsonNode disallowed = JsonNode::array({"Edit", "Write", "NotebookEdit", "Read"});
  claude.meta = JsonNode::object(
      {{"claudeCode", JsonNode::object({{"options", JsonNode::object({{"disallowedTools", disallowed}})}})}});

  AgentInfo codex;
  codex.id = QStringLiteral("codex");
  codex.name = QStringLiteral("Codex");
  codex.vendor = QStringLiteral("OpenAI");
  codex.command = QStringLiteral("codex-acp");
  codex.package = QStringLiteral("@agentclientprotocol/codex-acp");
  codex.env.insert(QStringLiteral("INITIAL_AGENT_MODE"), QStringLiteral("read-only"));

  AgentInfo gemini;
  gemini.id = QStringLiteral("gemini");
  gemini.name = QStringLiteral("Gemini CLI");
  gemini.vendor = QStringLiteral("Google");
  gemini.command = QStringLiteral("gemini");
  gemini.args = {QStringLiteral("--acp")};
  gemini.package = QStringLiteral("@google/gemini-cli");
  // The one entry here whose edits go through the protocol's file requests.
  gemini.routing = EditRouting::clientFs;
  return {claude, codex, gemini};
}

std::shared_ptr<AgentInfo> velmoraAgent() {
  // Made once, on the first call; all callers share the object, so a change through one pointer
  // shows everywhere.
  static const std::shared_ptr<AgentInfo> agent = [] {
    auto a = std::make_shared<AgentInfo>();
    a->id = QStringLiteral("velmora");
    a->name = QStringLiteral("Velmora");
    a->vendor = QStringLiteral("Velmora");
    a->connection = AgentConnection::connected;
    a->models.clear();
    return a;
  }();
  return agent;
}

QString contextKindName(ContextKind kind) {
  switch (kind) {
    case ContextKind::file:
      return QStringLiteral("file");
    case ContextKind::folder:
      return QStringLiteral("folder");
    case ContextKind::selection:
      return QStringLiteral("selection");
    case ContextKind::terminal:
      return QStringLiteral("terminal");
    case ContextKind::map:
      return QStringLiteral("map");
    case ContextKind::text:
      return QStringLiteral("text");
  }
  // Reached only by a value outside the enum. With no default label, compilers can warn about a
  // kind left out.
  return {};
}

QStringList ProposedFile::authors() const {
  // Lines with no author or a blank one are skipped: a, none, b, a gives a, b.
  QStringList out;
  for (const auto& a : lineAuthors)
    if (a && !a->isEmpty() && !out.contains(*a)) out.append(*a);
  return out;
}

// Lenient by design of its checks: anything but an array gives an empty list, and an entry without
// a question string is dropped while the others stay.
QList<AskQuestion> AskQuestion::parse(const QJsonValue& value) {
  QList<AskQuestion> out;
  if (!value.isArray()) return out;
  for (const QJsonValue& e : value.toArray()) {
    const QJsonObject o = e.toObject();
    if (!e.isObject() || !o.value("question").isString()) continue;
    AskQuestion q;
    q.question = o.value("question").toString();
    q.header = o.value("header").isString() ? o.value("header").toString() : QString();
    // Only a JSON true counts; the string "true" gives false.
    q.multiSelect = o.value("multiSelect").isBool() && o.value("multiSelect").toBool();
    for (const QJsonValue& opt : o.value("options").toArray()) {
      // An option may be a bare string, which becomes a label with an empty description, or an
      // object with a string label. Other forms are skipped.
      if (opt.isString()) {
        q.options.append({opt.toString(), QString()});
      } else if (opt.isObject() && opt.toObject().value("label").isString()) {
        const QJsonObject m = opt.toObject();
        q.options.append({m.value("label").toString(),
                          m.value("description").isString() ? m.value("description").toString() : QString()});
      }
    }
    out.append(q);
  }
  return out;
}

// Each question is followed by its labels on an arrow line, such as "→ A, B", with a blank line
// between questions.
QString AskAnswer::describe() const {
  if (answers.isEmpty())
    return QStringLiteral(
        "The person skipped the question. Use your best judgement, and say what you chose.");
  QStringList parts;
  for (const auto& [question, labels] : answers)
    parts.append(question + QStringLiteral("\n→ ") + labels.join(QStringLiteral(", ")));
  return parts.join(QStringLiteral("\n\n"));
}

QList<std::pair<QString, QString>> AskAnswer::joined() const {
  // A list of pairs keeps the order, and keeps two questions with the same wording apart.
  QList<std::pair<QString, QString>> out;
  for (const auto& [question, labels] : answers) out.append({question, labels.join(QStringLiteral(", "))});
  return out;
}
