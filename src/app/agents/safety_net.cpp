/*
 * Turns an accepted test-writing card into a recorded command and keeps the records in a JSON file
 * in the project. card() opens a task whose marker carries the folder; when that task is accepted,
 * the hook set up in the constructor hands the marker to accepted(), which takes the command from
 * the agent's last reply and saves an entry. covering() picks the entries that a set of changed
 * files touches, while allowed() and trusted() answer separately whether a command may run. load()
 * and save() share backUp_, so a file that was only partly readable is copied before it is
 * replaced.
 */
#include "agents/safety_net.h"

#include <QRegularExpression>

#include "agents/engine.h"
#include "agents/tasks.h"
#include "core/clock.h"
#include "core/log.h"

namespace {

const QString kTag = QStringLiteral("agents");

// Thrown by fromJson() and caught around each item in load(), so a malformed entry is logged and
// the loop goes on.
class NetFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value of another type keeps its JSON text instead of being lost, so a number 7 in "tests" is
// read as "7"; null gives an empty string.
QString textOf(const JsonNode& node) {
  if (node.isNull()) return {};
  return node.isString() ? node.string() : writeJson(node);
}

}  // namespace

const QString SafetyNets::kFile = QStringLiteral(".velmora/safety-nets.json");

// The added slash keeps neighbours apart: scope "src/app" covers "src/app/main.cpp" but not
// "src/apple.cpp".
bool SafetyNetEntry::covers(const QString& path) const {
  return scope.isEmpty() || path == scope || path.startsWith(scope + u'/');
}

JsonNode SafetyNetEntry::toJson() const {
  JsonNode list = JsonNode::array();
  for (const QString& t : tests) list.append(t);
  return JsonNode::object(
      {{"scope", scope}, {"command", command}, {"tests", list}, {"at", at.toString(Qt::ISODateWithMs)}});
}

std::optional<SafetyNetEntry> SafetyNetEntry::fromJson(const JsonNode& node) {
  if (!node.isObject() || !node["command"].isString()) return std::nullopt;
  SafetyNetEntry e;
  // A null scope becomes "", and the entry then covers the whole project.
  e.scope = textOf(node["scope"]);
  e.command = node["command"].string();
  const JsonNode& tests = node["tests"];
  if (!tests.isNull() && !tests.isArray()) throw NetFileError("\"tests\" is not a list");
  for (const JsonNode& t : tests.isArray() ? tests.items() : QList<JsonNode>{}) e.tests.append(textOf(t));
  const QDateTime at = node["at"].isString() ? QDateTime::fromString(node["at"].string(), Qt::ISODateWithMs)
                                             : QDateTime();
  // A missing or unreadable date becomes the time of loading, so an entry made here has a valid
  // `at`.
  e.at = at.isValid() ? at : Clock::now();
  return e;
}

SafetyNets::SafetyNets(TaskBoard& board, Commands commands, QObject* parent)
    : Notifier(parent), board_(board), commands_(std::move(commands)) {
  QPointer<SafetyNets> self(this);
  // Nothing here takes the hook off the board's list, so it holds a QPointer and does nothing once
  // this object is gone.
  board_.acceptHooks().append([self](AgentTask& task, QString marker, QStringList files) -> QCoro::Task<void> {
    if (self) co_await self->accepted(task, marker, files);
  });
}

QCoro::Task<void> SafetyNets::load() {
  QPointer<SafetyNets> self(this);
  // Cleared first so that a second load doesn't add the same nets twice; a missing file leaves the
  // list empty.
  nets_.clear();
  backUp_ = false;
  const std::optional<QString> text = co_await board_.read()(kFile);
  if (!self) co_return;
  if (text) {
    const std::optional<JsonNode> doc = parseJsonOrdered(*text);
    const JsonNode& list = doc && doc->isObject() ? (*doc)["nets"] : JsonNode();
    if (!doc || (!list.isNull() && !list.isArray())) {
      backUp_ = true;
      AppLog::instance().warn(kTag, QStringLiteral("The safety nets file doesn't read as a list of nets"));
    }
    int at = 0;
    for (const JsonNode& item : list.isArray() ? list.items() : QList<JsonNode>{}) {
      // Skipped items count too, so the number in the warning is the item's position in the file,
      // starting from 1.
      ++at;
      try {
        if (std::optional<SafetyNetEntry> e = SafetyNetEntry::fromJson(item)) nets_.append(*e);
      } catch (const NetFileError& e) {
        // One bad net must not take the later ones with it at the next save.
        backUp_ = true;
        AppLog::instance().warn(kTag, QStringLiteral("Skipped safety net ") + QString::number(at) +
                                          QStringLiteral(": ") + QString::fromUtf8(e.what()));
      }
    }
  }
  for (const SafetyNetEntry& net : nets_) board_.trust().trusted(trustEntry(net));
  notify();
}

// A file listed among a net's own tests doesn't count as a change. With scope "src" and tests
// {"src/a_test.cpp"}, changing that file alone returns nothing; changing "src/a.cpp" as well
// returns the net, once, because of the break.
QList<SafetyNetEntry> SafetyNets::covering(const QStringList& files) const {
  QList<SafetyNetEntry> out;
  for (const SafetyNetEntry& net : nets_)
    for (const QString& f : files)
      if (net.covers(f) && !net.tests.contains(f)) {
        out.append(net);
        break;
      }
  return out;
}

AgentTask& SafetyNets::card(const QString& scope, const ProjectCommands& commands) {
  const QString where = scope.isEmpty() ? QStringLiteral("this project") : scope + u'/';
  AgentTask& task =
      board_.create(goal(where, commands), QStringLiteral("safety"), QStringLiteral("Add a safety net for ") + where);
  // accepted() recognises the card by this prefix, so the two must stay the same. The marker is
  // added before changed(), so listeners see the finished card.
  task.afterAccept.append(QStringLiteral("safetynet:") + scope);
  board_.changed();
  return task;
}

QString SafetyNets::goal(const QString& where, const ProjectCommands& commands) {
  const QString runner =
      commands.test ? QStringLiteral("Use the project's test runner (`") + *commands.test + QStringLiteral("`).")
                    : QStringLiteral("Set up the usual test runner for ") +
                          commands.language.value_or(QStringLiteral("this project")) + u'.';
  return QStringLiteral("Write characterisation tests for ") + where +
         QStringLiteral(": tests that pin down what the code does today, right or wrong, so later changes show "
                        "when behaviour moves. ") +
         runner +
         QStringLiteral(" Do not change the code under test. Put the tests in their own files and make sure they "
                        "pass on the code as it is. End your reply with one line, `Safety net command: <command>`, "
                        "giving the command that runs just these tests from the project folder.");
}

std::optional<QString> SafetyNets::commandFrom(const QString& reply) {
  // The capture is lazy, so a closing backtick and trailing blanks stay out of it: "Safety net
  // command: `pytest net`" yields "pytest net". The wording has to match the line that goal() asks
  // for.
  static const QRegularExpression marker(QStringLiteral("Safety net command:\\s*`?([^`\\n]+?)`?\\s*$"),
                                         QRegularExpression::MultilineOption);
  std::optional<QString> last;
  // The last match wins, since goal() asks for the line at the end of the reply.
  for (auto it = marker.globalMatch(reply); it.hasNext();) last = it.next().captured(1).trimmed();
  if (!last || last->isEmpty()) return std::nullopt;
  return last;
}

TrustEntry SafetyNets::trustEntry(const SafetyNetEntry& net) {
  return TrustEntry{kFile, QStringLiteral("the safety net for ") + (net.scope.isEmpty() ? QStringLiteral("the project") : net.scope + u'/'),
                    net.command};
}

bool SafetyNets::trusted(const SafetyNetEntry& net) {
  if (board_.trust().trusted(trustEntry(net))) return true;
  AppLog::instance().info(kTag, QStringLiteral("The safety net command \"") + net.command + QStringLiteral("\" of ") + kFile +
                                    QStringLiteral(" waits until you trust this project's files"));
  return false;
}

bool SafetyNets::allowed(const QString& command) const {
  // Only an explicit deny stops the command; allow, ask and no matching rule at all let it
  // through.
  if (board_.agents().rules().forCommand(command) != RuleAnswer::deny) return true;
  AppLog::instance().warn(kTag, QStringLiteral("The agent rules deny the safety net command \"") + command +
                                    QStringLiteral("\"; it is not run"));
  return false;
}

QCoro::Task<void> SafetyNets::accepted(AgentTask& task, QString marker, QStringList files) {
  if (!marker.startsWith(QLatin1String("safetynet:"))) co_return;
  QPointer<SafetyNets> self(this);
  // 10 is the length of "safetynet:", so "safetynet:src/app" gives "src/app" and the bare prefix
  // gives "", the whole project.
  const QString scope = marker.mid(10);
  std::optional<QString> command;
  // Only the newest reply is searched. If it names no command, the project's own test command is
  // used, and without that nothing is recorded.
  if (task.session)
    for (auto it = task.session->items.crbegin(); it != task.session->items.crend(); ++it)
      if (const auto* reply = dynamic_cast<const AgentReply*>(it->get())) {
        command = commandFrom(reply->text);
        break;
      }
  if (!command) {
    command = (co_await commands_()).test;
    if (!self) co_return;
  }
  if (!command) co_return;
  // The command is the agent's text, and from now on runs after every covering turn.
  if (board_.agents().rules().forCommand(*command) == RuleAnswer::deny) {
    AppLog::instance().warn(kTag, QStringLiteral("Not recording the safety net for \"") + scope +
                                      QStringLiteral("\": the agent rules deny its command \"") + *command +
                                      QStringLiteral("\""));
    co_return;
  }
  // The word must stand between separators: "src/parser_test.cpp" matches, "src/latest.cpp" does
  // not.
  static const QRegularExpression testLike(QStringLiteral("(^|[/_.-])(tests?|spec|__tests__)([/_.-]|$)"),
                                           QRegularExpression::CaseInsensitiveOption);
  QStringList tests;
  for (const QString& f : files)
    if (testLike.match(f).hasMatch()) tests.append(f);
  // When no name looks like a test, all the accepted files count as the tests, and covering() then
  // ignores changes to them.
  if (tests.isEmpty()) tests = files;
  // Keeps one net per scope: a new one replaces the old.
  nets_.removeIf([&](const SafetyNetEntry& e) { return e.scope == scope; });
  nets_.append(SafetyNetEntry{scope, *command, tests, Clock::now()});
  // The person accepted the card that made it.
  board_.trust().own(trustEntry(nets_.last()));
  co_await save();
}

// The entry is taken by value, so one that came from nets() stays intact while its element is
// removed. It must equal the stored entry in each field, the date included.
QCoro::Task<void> SafetyNets::remove(SafetyNetEntry entry) {
  nets_.removeOne(entry);
  co_await save();
}

QCoro::Task<void> SafetyNets::save() {
  QPointer<SafetyNets> self(this);
  // The copy has to come before the write below, because the entries that load() skipped are not
  // in nets_ and would be lost with the old text.
  if (backUp_) {
    backUp_ = false;
    if (const std::optional<QString> original = co_await board_.read()(kFile))
      co_await board_.write()(kFile + QStringLiteral(".bak"), *original);
    if (!self) co_return;
  }
  JsonNode list = JsonNode::array();
  for (const SafetyNetEntry& e : nets_) list.append(e.toJson());
  JsonWriteOptions options;
  options.indent = 2;
  const QString text = writeJson(JsonNode::object({{"nets", list}}), options) + u'\n';
  co_await board_.write()(kFile, text);
  if (!self) co_return;
  notify();
}
