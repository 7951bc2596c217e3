/*
 * Plays a scripted agent that exchanges JSON-RPC messages, one per line, over standard input and
 * output, and lets a test read back what the agent was sent. The run loop takes messages from
 * next, which logs each line before parsing it, and hands them to handle; a prompt then goes
 * through its scenario steps in order. Steps that wait call next themselves, so messages arriving
 * meanwhile are consumed inside prompt. Because next also sets the cancelled flag, a cancel is
 * noticed whichever loop is reading.
 */
#include "fake_agent.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "support/child.h"

namespace fake_agent {

QList<QJsonObject> received(const QString& logPath) {
  QList<QJsonObject> out;
  QFile f(logPath);
  if (!f.open(QIODevice::ReadOnly)) return out;
  // The empty piece after the last line feed, or a line only partly written so far, parses to no
  // object and is left out.
  for (const QByteArray& line : f.readAll().split('\n'))
    if (const QJsonDocument d = QJsonDocument::fromJson(line); d.isObject()) out.append(d.object());
  return out;
}

QJsonObject request(const QList<QJsonObject>& log, const QString& method) {
  for (const QJsonObject& o : log)
    if (o.value("method").toString() == method) return o;
  return {};
}

QJsonObject answerTo(const QList<QJsonObject>& log, int id) {
  // Both sides number their own requests, so a message with a method is skipped even if its id
  // matches. A missing or non-numeric id reads as -1.
  for (const QJsonObject& o : log)
    if (!o.contains("method") && o.value("id").toInt(-1) == id) return o;
  return {};
}

namespace {

// An argument beats the variable: sessions in a worktree pass no variables of the agent's own.
QString setting(const char* variable, const QString& flag) {
  // The first matching argument wins, and its prefix is cut off: --log=run.txt gives run.txt.
  for (const QString& arg : QCoreApplication::arguments())
    if (arg.startsWith(flag)) return arg.mid(flag.size());
  return qEnvironmentVariable(variable);
}

class Agent {
 public:
  Agent() {
    QFile f(setting("FAKE_AGENT_SCENARIO", "--scenario="));
    // If the file can't be opened the scenario stays empty: both capabilities default to true and
    // prompts have no steps.
    if (f.open(QIODevice::ReadOnly)) scenario_ = QJsonDocument::fromJson(f.readAll()).object();
    log_.setFileName(setting("FAKE_AGENT_LOG", "--log="));
    // Appending keeps the lines of an earlier agent process that used the same log.
    log_.open(QIODevice::Append);
  }

  void run() {
    QJsonObject message;
    while (next(&message)) handle(message);
  }

 private:
  bool next(QJsonObject* out) {
    std::string line;
    while (std::getline(std::cin, line)) {
      const QByteArray bytes = QByteArray::fromStdString(line);
      log_.write(bytes + '\n');
      // Flushing each line lets a test read the log while the agent runs, and loses nothing when a
      // step ends the process through _Exit.
      log_.flush();
      const QJsonDocument d = QJsonDocument::fromJson(bytes);
      // A line that is no JSON object stays in the log but is otherwise ignored; false is returned
      // only when input ends.
      if (!d.isObject()) continue;
      if (d.object().value("method").toString() == QLatin1String("session/cancel")) cancelled_ = true;
      *out = d.object();
      return true;
    }
    return false;
  }

  void send(const QJsonObject& o) {
    // Compact JSON contains no raw line breaks, so each message is one line. Without the flush it
    // could sit in the buffer while the other side waits.
    std::cout << QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString() << '\n' << std::flush;
  }
  void answer(const QJsonValue& id, const QJsonValue& result) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}});
  }
  void error(const QJsonValue& id, int code, const QString& message) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"error", QJsonObject{{"code", code}, {"message", message}}}});
  }
  void update(const QJsonObject& u) {
    send({{"jsonrpc", "2.0"},
          {"method", "session/update"},
          {"params", QJsonObject{{"sessionId", "fake-1"}, {"update", u}}}});
  }

  void handle(const QJsonObject& m) {
    const QString method = m.value("method").toString();
    const QJsonValue id = m.value("id");
    if (method == QLatin1String("initialize")) {
      answer(id,
             QJsonObject{
                 {"protocolVersion", 1},
                 {"agentInfo", QJsonObject{{"name", "fake"}, {"version", "9.1"}}},
                 {"authMethods", scenario_.value("authMethods").toArray()},
                 {"agentCapabilities",
                  QJsonObject{
                      {"promptCapabilities",
                       QJsonObject{{"embeddedContext", scenario_.value("embeddedContext").toBool(true)}}},
                      {"mcpCapabilities", QJsonObject{{"http", scenario_.value("mcpHttp").toBool(true)}}}}}});
    } else if (method == QLatin1String("session/new")) {
      const QJsonObject e = scenario_.value("newSessionError").toObject();
      // The error is repeated until an authenticate request arrives, so one process can play a
      // refusal, a sign-in and a successful retry.
      if (!e.isEmpty() && !authenticated_) {
        error(id, e.value("code").toInt(), e.value("message").toString());
        return;
      }
      cwd_ = m.value("params").toObject().value("cwd").toString();
      QJsonObject result{{"sessionId", "fake-1"}};
      if (scenario_.contains("configOptions"))
        result.insert("configOptions", scenario_.value("configOptions"));
      answer(id, result);
    } else if (method == QLatin1String("authenticate")) {
      authenticated_ = true;
      answer(id, QJsonObject{});
    } else if (method == QLatin1String("session/set_config_option")) {
      answer(id, QJsonObject{{"configOptions", scenario_.value("configOptions")}});
    } else if (method == QLatin1String("session/prompt")) {
      prompt(id);
    }
  }

  void prompt(const QJsonValue& id) {
    // A cancel left over from an earlier prompt must not mark this one as cancelled.
    cancelled_ = false;
    // The first prompt plays list 0, the second list 1. Past the last list, at() yields an
    // undefined value, which becomes an empty array, so the prompt is answered at once.
    const QJsonArray steps = scenario_.value("prompts").toArray().at(prompts_++).toArray();
    for (const QJsonValue& s : steps) {
      // Replacing in the serialized text reaches strings at any depth of the step.
      QByteArray text = QJsonDocument(s.toObject()).toJson(QJsonDocument::Compact);
      text.replace("$CWD", cwd_.toUtf8());
      const QJsonObject step = QJsonDocument::fromJson(text).object();
      if (step.contains("chunks")) {
        for (int i = 0; i < step.value("chunks").toInt(); ++i)
          update({{"sessionUpdate", "agent_message_chunk"},
                  {"content", QJsonObject{{"type", "text"}, {"text", step.value("text").toString()}}}});
      } else if (step.contains("update")) {
        update(step.value("update").toObject());
      } else if (step.contains("request")) {
        // Ids run 1000, 1001 and so on across prompts, since the counter is never reset.
        const int mine = 1000 + requests_++;
        send({{"jsonrpc", "2.0"},
              {"id", mine},
              {"method", step.value("request")},
              {"params", step.value("params")}});
        QJsonObject m;
        while (next(&m)) {
          // An answer has an id but no method. Requests that come first are handled here, or a
          // client waiting for their answers before giving its own would block both sides.
          if (!m.contains("method") && m.value("id").toInt() == mine) break;
          if (m.contains("id") && m.contains("method")) handle(m);
        }
      } else if (step.contains("raw")) {
        std::cout << step.value("raw").toString().toStdString() << '\n' << std::flush;
      } else if (step.contains("rawHex")) {
        std::cout << QByteArray::fromHex(step.value("rawHex").toString().toLatin1()).toStdString() << '\n'
                  << std::flush;
      } else if (step.contains("exit")) {
        std::_Exit(step.value("exit").toInt());
      } else if (step.contains("exitOnce")) {
        // Only the first process that gets here ends; the marker tells the next one.
        QFile marker(step.value("exitOnce").toString());
        // Opening the file for writing creates it. The first process then exits with 3; a later
        // one finds the marker and goes on to the next step.
        if (!marker.exists() && marker.open(QIODevice::WriteOnly)) {
          marker.close();
          std::_Exit(3);
        }
      } else if (step.contains("waitCancel")) {
        QJsonObject m;
        // The flag is tested before reading, because the cancel may have arrived during an earlier
        // waiting step. Messages read here are logged but get no answer.
        while (!cancelled_ && next(&m)) {
        }
      } else if (step.contains("hang")) {
        QJsonObject m;
        // Reading until input ends keeps the process alive and logging, yet lets it finish once
        // the other side closes the stream.
        while (next(&m)) {
        }
        return;
      }
    }
    answer(id, QJsonObject{{"stopReason", cancelled_ ? "cancelled" : "end_turn"},
                           {"usage", QJsonObject{{"inputTokens", 12}, {"outputTokens", 34}}}});
  }

  QJsonObject scenario_;
  QFile log_;
  QString cwd_;
  bool authenticated_ = false;
  bool cancelled_ = false;
  int prompts_ = 0;
  int requests_ = 0;
};

}  // namespace
}  // namespace fake_agent

// The registered name is fake_agent, so --child=fake_agent runs the agent until its input ends.
VELMORA_TEST_CHILD(fake_agent) { fake_agent::Agent().run(); }
