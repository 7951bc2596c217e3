/*
 * Converts the person's own agents between the setting's JSON, CustomAgent and the engine's
 * AgentInfo, and keeps their environment values in the credential store. In CustomAgentBook, load
 * decodes the setting and fills in the values, add and remove edit that list, and store writes the
 * values and then the setting. Setting and store are tied together by names built from the agent's
 * id, which comes from its name. The AgentEngine methods at the end change the engine's list and
 * announce it.
 */
#include "agents/custom_agents.h"

#include <QRegularExpression>

#include "agents/engine.h"
#include "core/credentials.h"
#include "core/log.h"
#include "state/settings.h"

// "My Agent (v2)" becomes "custom:my-agent-v2-". Names can share an id, as "My Agent" and
// "my-agent" do, and add then treats them as one agent. The id is part of the credential names, so
// another rule here would leave stored values unfound.
QString CustomAgent::id() const {
  static const QRegularExpression other(QStringLiteral("[^a-z0-9]+"));
  return QStringLiteral("custom:") + name.toLower().replace(other, QStringLiteral("-"));
}

JsonNode CustomAgent::toJson() const {
  JsonNode o = JsonNode::object({{"name", name}, {"command", command}});
  if (!env.isEmpty()) {
    JsonNode keys = JsonNode::array();
    for (auto it = env.cbegin(); it != env.cend(); ++it) keys.append(it.key());
    o.set(QStringLiteral("envKeys"), keys);
  }
  return o;
}

std::optional<CustomAgent> CustomAgent::fromJson(const JsonNode& value) {
  if (!value.isObject() || !value["name"].isString() || !value["command"].isString()) return std::nullopt;
  CustomAgent a;
  a.name = value["name"].string().trimmed();
  a.command = value["command"].string().trimmed();
  if (a.name.isEmpty() || a.command.isEmpty()) return std::nullopt;
  // The names go in first with empty values, then an older "env" object overwrites them with its
  // own. load takes a value that isn't empty at this point as one held in the clear.
  const JsonNode& keys = value["envKeys"];
  if (keys.isArray())
    for (const JsonNode& k : keys.items())
      if (k.isString() && !k.string().isEmpty()) a.env.insert(k.string(), QString());
  const JsonNode& env = value["env"];
  if (env.isObject())
    for (const auto& [k, v] : env.members())
      if (v.isString()) a.env.insert(k, v.string());
  return a;
}

// Text that is missing or not a JSON list gives an empty list; an unusable entry is dropped and
// the others are kept.
QList<CustomAgent> CustomAgent::decode(const std::optional<QString>& text) {
  QList<CustomAgent> out;
  if (!text || text->isEmpty()) return out;
  const std::optional<JsonNode> list = parseJsonOrdered(*text);
  if (!list || !list->isArray()) return out;
  for (const JsonNode& e : list->items())
    if (auto a = fromJson(e)) out.append(*a);
  return out;
}

QString CustomAgent::encode(const QList<CustomAgent>& agents) {
  JsonNode list = JsonNode::array();
  for (const CustomAgent& a : agents) list.append(a.toJson());
  return writeJson(list);
}

AgentInfo CustomAgent::toInfo() const {
  const QStringList words = splitCommand(command);
  AgentInfo info;
  info.id = id();
  info.name = name;
  info.vendor = QStringLiteral("Your own");
  info.command = words.value(0);
  if (words.size() > 1) info.args = words.mid(1);
  info.env = env;
  info.routing = EditRouting::velmoraTools;
  // A starting value: AgentEngine::detect sets it to installed once the command is found.
  info.connection = AgentConnection::notInstalled;
  info.models = {QStringLiteral("Default")};
  return info;
}

// A quote can open inside a word, so a"b c"d is the one word "ab cd". A quote left open runs to
// the end of the text, and the other kind of quote inside a pair is an ordinary character.
QStringList splitCommand(const QString& text) {
  QStringList words;
  QString word;
  QChar quote;
  bool inQuote = false;
  // Remembers that the current word had quotes, so that '' yields an empty word while a run of
  // blanks yields none.
  bool quoted = false;
  for (const QChar c : text) {
    if (inQuote) {
      if (c == quote)
        inQuote = false;
      else
        word += c;
    } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
      inQuote = true;
      quote = c;
      quoted = true;
    } else if (c.isSpace()) {
      if (!word.isEmpty() || quoted) words.append(word);
      word.clear();
      quoted = false;
    } else {
      word += c;
    }
  }
  if (!word.isEmpty() || quoted) words.append(word);
  return words;
}

QMap<QString, QString> parseEnvLines(const QString& text) {
  static const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
  QMap<QString, QString> env;
  for (const QString& line : text.split(breaks)) {
    // Only the first "=" separates, so A=b=c gives A the value "b=c". When a key comes twice, the
    // later line wins.
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0) continue;
    const QString key = line.left(eq).trimmed();
    if (key.isEmpty()) continue;
    env.insert(key, line.mid(eq + 1).trimmed());
  }
  return env;
}

QString CustomAgentBook::credentialName(const QString& id, const QString& variable) {
  return QStringLiteral("customAgentEnv:") + id + QLatin1Char(':') + variable;
}

QCoro::Task<QList<CustomAgent>> CustomAgentBook::load() {
  QList<CustomAgent> agents = CustomAgent::decode(settings_.customAgents());
  // All names are collected first and loaded in one go; get below then answers without waiting.
  QStringList names;
  for (const CustomAgent& a : agents)
    for (auto it = a.env.cbegin(); it != a.env.cend(); ++it) names.append(credentialName(a.id(), it.key()));
  co_await credentials_.load(names);
  bool legacy = false;
  for (CustomAgent& a : agents)
    for (auto it = a.env.begin(); it != a.env.end(); ++it) {
      // Tested before the stored value is filled in, since afterwards every filled entry would
      // look like clear text. Where both exist, the credential store's value wins.
      if (!it.value().isEmpty()) legacy = true;  // held in the clear by an older setting
      if (auto v = credentials_.get(credentialName(a.id(), it.key()))) it.value() = *v;
    }
  // Values an older setting held in the clear move into the credential store.
  if (legacy) agents = co_await store(agents);
  co_return agents;
}

QCoro::Task<QList<CustomAgent>> CustomAgentBook::add(CustomAgent agent) {
  QList<CustomAgent> agents = co_await load();
  const QString id = agent.id();
  // Runs backwards so that removeAt doesn't shift entries still to be looked at.
  for (qsizetype i = agents.size() - 1; i >= 0; --i)
    if (agents[i].id() == id) {
      // Clears only the variables the new agent no longer has. If the old one had A and B and the
      // new one has B, A is emptied here and B is overwritten by store.
      co_await forget(agents[i], agent.env);
      agents.removeAt(i);
    }
  agents.append(agent);
  QList<CustomAgent> stored = co_await store(agents);
  AppLog::instance().info(QStringLiteral("agents"), QStringLiteral("Custom agent added: ") + agent.name);
  co_return stored;
}

// With nothing to keep, each variable of the agent is emptied. An unknown id leaves the list as it
// was, and it is stored again.
QCoro::Task<QList<CustomAgent>> CustomAgentBook::remove(QString id) {
  QList<CustomAgent> agents = co_await load();
  for (qsizetype i = agents.size() - 1; i >= 0; --i)
    if (agents[i].id() == id) {
      co_await forget(agents[i], {});
      agents.removeAt(i);
    }
  co_return co_await store(agents);
}

// Takes references across its waits, so the caller must await it at once and remove the agent from
// its list only afterwards, as add and remove do.
QCoro::Task<void> CustomAgentBook::forget(const CustomAgent& agent, const QMap<QString, QString>& keep) {
  for (auto it = agent.env.cbegin(); it != agent.env.cend(); ++it)
    if (!keep.contains(it.key())) co_await credentials_.set(credentialName(agent.id(), it.key()), QString());
}

// A value no keyring took is logged and doesn't stop the rest. The setting gets variable names
// only, while the returned list still carries the values.
QCoro::Task<QList<CustomAgent>> CustomAgentBook::store(QList<CustomAgent> agents) {
  for (const CustomAgent& a : agents)
    for (auto it = a.env.cbegin(); it != a.env.cend(); ++it) {
      const QString name = credentialName(a.id(), it.key());
      const bool kept = co_await credentials_.set(name, it.value());
      if (!kept)
        AppLog::instance().warn(QStringLiteral("agents"),
                                QStringLiteral("No keyring took the environment of ") + a.name +
                                    QStringLiteral("; it is kept until the program ends"));
    }
  settings_.setCustomAgents(CustomAgent::encode(agents));
  co_return agents;
}

// An agent with the same id is replaced in its place by a new object, so the order stays. The
// launch kind comes from the list and not from info, which keeps it the same for all agents.
void AgentEngine::putAgent(const AgentInfo& info) {
  auto entry = std::make_shared<AgentInfo>(info);
  entry->launch = launch();
  for (auto& a : agents_)
    if (a->id == info.id) {
      a = entry;
      notify();
      return;
    }
  agents_.append(entry);
  notify();
}

void AgentEngine::removeAgent(const QString& id) {
  agents_.removeIf([&](const std::shared_ptr<AgentInfo>& a) { return a->id == id; });
  // Runs after the removal, so the first entry is one that remains; an empty list leaves no active
  // agent.
  if (activeId_ == id) activeId_ = agents_.isEmpty() ? QString() : agents_.first()->id;
  notify();
}
