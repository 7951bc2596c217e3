#pragma once
// A scripted agent that speaks the Agent Client Protocol on its standard
// streams, run as a child of the test executable. The scenario is a JSON file
// named by FAKE_AGENT_SCENARIO; every line it receives is appended to the
// file named by FAKE_AGENT_LOG. The arguments --scenario=<file> and --log=<file>
// name them instead.
//
// Scenario keys: "authMethods", "embeddedContext", "mcpHttp", "newSessionError"
// ({code, message}), "configOptions", "prompts" (one list of steps per prompt).
// Steps: {"chunks": n, "text": t}; {"update": {...}} (a session/update);
// {"request": method, "params": {...}} (waits for the answer); {"raw": text}
// (a line as it is); {"rawHex": hex} (bytes and a line feed); {"exit": code};
// {"exitOnce": marker} (exits with 3 unless the marker file exists, making it);
// {"waitCancel": true} (until session/cancel arrives); {"hang": true} (never answers).
// "$CWD" in a step is replaced by the session's folder. After the steps the
// prompt is answered with {"stopReason": ..., "usage": ...}; "cancelled" when a
// session/cancel arrived.
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace fake_agent {

// The lines the agent received, parsed.
QList<QJsonObject> received(const QString& logPath);
// The first received message with this method, or the answer to this id.
QJsonObject request(const QList<QJsonObject>& log, const QString& method);
QJsonObject answerTo(const QList<QJsonObject>& log, int id);

}  // namespace fake_agent
