#pragma once
// The maker's relay and a runner behind it, on 127.0.0.1: a WebSocket server
// at /relay/client that speaks the stream protocol, and a runner that carries
// out "run" streams with real `sh` in a workspace folder of its own and
// "shell" streams in a real pseudo terminal. Tests can also take the wire
// into their own hands and send frames themselves.
#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace testing_support {

class FakeRelay : public QObject {
  Q_OBJECT
 public:
  FakeRelay(QObject* parent = nullptr);
  ~FakeRelay() override;

  // "http://127.0.0.1:<port>", the service address the relay is reached from.
  QString baseUrl() const;
  // Where the runner keeps the workspace folder `name`.
  QString workspaceFolder(const QString& name) const;

  // Without the runner, "open" frames are only recorded.
  bool runnerOn = true;
  // Runners that refuse every stream with this "error" text.
  QHash<QString, QString> refusing;
  // Answers a run instead of running it: its standard output and exit code.
  struct Canned {
    QByteArray out;
    int code = 0;
  };
  std::function<std::optional<Canned>(const QJsonObject& job)> canned;
  // A run that streams this many bytes of "y\n" made on demand, as the window allows.
  std::function<std::optional<qint64>(const QJsonObject& job)> generated;
  // Acknowledgements are held this long, as a slow link would.
  int ackDelayMs = 0;
  // The runner acknowledges what the workbench sends.
  bool ackInput = true;

  // What came in: text frames decoded, binary frames raw.
  QList<QJsonObject> texts;
  QList<QByteArray> binaries;
  QList<QByteArray> authorizations;  // of each upgrade
  QList<QJsonObject> framesOf(const QString& type) const;
  int connections() const { return connections_; }
  bool clientConnected() const { return client_ != nullptr; }

  // Frames from the relay's side.
  void sendText(const QJsonObject& frame);
  void sendBinary(const QByteArray& frame);
  void sendData(quint32 stream, quint8 channel, const QByteArray& payload);
  void status(const QString& runner, bool online);
  // Ends the client's socket, as a relay restart would.
  void drop();

 private:
  struct Run;
  void onConnection();
  void onText(const QString& text);
  void onBinary(const QByteArray& frame);
  void open(const QJsonObject& frame);
  void queueOut(quint32 id, quint8 channel, const QByteArray& bytes);
  void pump(quint32 id);
  void ended(quint32 id, int code);

  QWebSocketServer server_;
  QPointer<QWebSocket> client_;
  QTemporaryDir root_;
  std::map<quint32, std::shared_ptr<Run>> runs_;
  int connections_ = 0;
};

}  // namespace testing_support
