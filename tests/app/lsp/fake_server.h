#pragma once
// The scripted language server of tests/fixtures/lsp, started as a child
// process, and what it read.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "run/launcher.h"
#include "support/event_loop.h"

namespace lsp_testing {

inline QString fakeServerScript() { return QStringLiteral(VELMORA_FIXTURES "/lsp/fake_server.py"); }

// One message the fake read: the header block, the declared length, the body.
struct Received {
  QString header;
  qint64 length = 0;
  QString body;
  double time = 0;  // the fake's monotonic clock, seconds
  QJsonObject message;
  QString method() const { return message.value(QLatin1String("method")).toString(); }
};

inline QList<Received> readLog(const QString& path) {
  QList<Received> out;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return out;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QJsonObject o = QJsonDocument::fromJson(line).object();
    if (o.isEmpty()) continue;
    out.append({o.value("header").toString(), o.value("length").toInteger(), o.value("body").toString(),
                o.value("time").toDouble(), o.value("message").toObject()});
  }
  return out;
}

inline QStringList methods(const QList<Received>& log) {
  QStringList out;
  for (const Received& r : log) out.append(r.method());
  return out;
}

// A log file in its own folder, and the environment that points the fake at it.
struct FakeLog {
  QTemporaryDir dir;
  QString path() const { return dir.filePath(QStringLiteral("received.jsonl")); }
  QList<Received> read() const { return readLog(path()); }
  // Waits until a message of the method has been read; the log then.
  QList<Received> waitFor(const QString& method, int count = 1,
                          int timeoutMs = testing_support::kEndStateMs) const {
    QList<Received> log;
    testing_support::waitUntil(
        [&] {
          log = read();
          return methods(log).count(method) >= count;
        },
        timeoutMs);
    return log;
  }
};

inline LaunchSpec fakeSpec(const FakeLog& log, QMap<QString, QString> env = {}) {
  LaunchSpec launch;
  launch.command = QStringLiteral("python3");
  launch.args = {fakeServerScript()};
  env.insert(QStringLiteral("FAKE_LSP_LOG"), log.path());
  launch.env = std::move(env);
  return launch;
}

inline std::shared_ptr<RunningProcess> startFake(const FakeLog& log, QMap<QString, QString> env = {}) {
  return testing_support::run(localLauncher()->start(fakeSpec(log, std::move(env))));
}

}  // namespace lsp_testing
