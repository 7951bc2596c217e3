#include "core/net_log.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroSignal>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include "core/log.h"
#include "core/log_file_io.h"
#include "core/net_errors.h"
#include "support/event_loop.h"
#include "support/http_server.h"
#include "support/stream_server.h"

using testing_support::HttpServer;
namespace ts = testing_support;
using testing_support::run;

namespace {

const char* levelName(LogLevel l) {
  switch (l) {
    case LogLevel::debug:
      return "debug";
    case LogLevel::info:
      return "info";
    case LogLevel::warning:
      return "warning";
    case LogLevel::error:
      return "error";
  }
  return "?";
}

// A client logging into its own log, and a loopback server answering by path:
// /status/<code> with that status, /slow after 300 ms, /to-final redirecting.
struct NetFixture {
  QTemporaryDir dir;
  LogFile file{[this] { return dir.path(); }};
  AppLog log{file};
  LoggingClient client{"test", log};
  HttpServer server{[](const ts::HttpRequest& req, ts::HttpResponse& resp) {
    const QString path = req.url().path();
    if (path.startsWith("/status/")) {
      resp.status = path.mid(8).toInt();
      if (resp.status != 204) resp.body = "body of " + path.toUtf8();
    } else if (path == "/slow") {
      resp.delayMs = 300;
      resp.body = "late";
    } else if (path == "/to-final") {
      resp.status = 302;
      resp.headers = {{"Location", "/final"}};
    } else if (path == "/final") {
      resp.body = "arrived";
      resp.headers = {{"X-Trace-Id", "abc"}};
    } else if (path == "/echo") {
      resp.body = req.method + " " + req.headers.value("content-type") + " " + req.body;
    }
  }};

  QUrl url(const QString& pathAndQuery) const { return QUrl(server.baseUrl() + pathAndQuery); }
  QList<LogEntry> lines() const {
    QList<LogEntry> out;
    for (const LogEntry& e : log.entries())
      if (e.source == "test") out.append(e);
    return out;
  }
};

// A port on which nothing listens.
quint16 closedPort() {
  QTcpServer s;
  s.listen(QHostAddress::LocalHost, 0);
  const quint16 port = s.serverPort();
  s.close();
  return port;
}

}  // namespace

TEST(LoggingClient, DescribeKeepsSchemeHostPortAndPathOnly) {
  const std::pair<QString, QString> rows[] = {
      {"https://api.example.com/v1/items?token=abc&x=1", "GET https://api.example.com/v1/items"},
      {"https://api.example.com:443/v1", "GET https://api.example.com/v1"},  // the default port is left out
      {"http://example.com:80/", "GET http://example.com/"},
      {"https://example.com:8443/a#frag", "GET https://example.com:8443/a"},  // another port stays
      {"http://example.com:443/x", "GET http://example.com:443/x"},
      {"https://user:pass@example.com/private", "GET https://example.com/private"},
      {"https://example.com", "GET https://example.com"},
      {"http://[::1]:8080/p?q", "GET http://[::1]:8080/p"},
      {"https://example.com/a%20b/c", "GET https://example.com/a%20b/c"},
      {"/relative/path?x=1", "GET /relative/path"},  // no authority: the path alone
  };
  for (const auto& [url, expected] : rows)
    EXPECT_EQ(LoggingClient::describe("GET", QUrl(url)), expected) << url.toStdString();
  EXPECT_EQ(LoggingClient::describe("PATCH", QUrl("https://h/p")), "PATCH https://h/p");
}

TEST(LoggingClient, LogsOneLinePerRequestWithTheLevelOfItsStatus) {
  NetFixture f;
  struct Row {
    int status;
    LogLevel level;
    bool unreachable;
  };
  const Row rows[] = {
      {200, LogLevel::debug, false},   {204, LogLevel::debug, false},   {399, LogLevel::debug, false},
      {400, LogLevel::warning, false}, {401, LogLevel::warning, false}, {404, LogLevel::warning, false},
      {407, LogLevel::warning, false}, {499, LogLevel::warning, false}, {500, LogLevel::error, false},
      {501, LogLevel::error, false},   {502, LogLevel::warning, true},  {503, LogLevel::warning, true},
      {504, LogLevel::warning, true},  {505, LogLevel::error, false},   {599, LogLevel::error, false},
  };
  for (const Row& r : rows) {
    const int before = f.lines().size();
    const auto response = run(f.client.get(f.url(QString("/status/%1?key=s3cret&page=2").arg(r.status))));
    // A status is no failure: the answer comes back whole.
    EXPECT_EQ(response.status, r.status);
    if (r.status != 204) {
      EXPECT_EQ(response.text(), QString("body of /status/%1").arg(r.status));
    }
    const QList<LogEntry> lines = f.lines();
    ASSERT_EQ(lines.size(), before + 1) << r.status;
    const LogEntry& line = lines.last();
    EXPECT_STREQ(levelName(line.level), levelName(r.level)) << r.status;
    const QRegularExpression shape(
        QStringLiteral("^GET http://127\\.0\\.0\\.1:%1/status/%2 \u2192 %2 \\(\\d+ms\\)%3$")
            .arg(f.server.port())
            .arg(r.status)
            .arg(r.unreachable ? ", server unreachable for now" : ""));
    EXPECT_TRUE(shape.match(line.message).hasMatch()) << line.message.toStdString();
    EXPECT_FALSE(line.message.contains("s3cret"));
  }
}

TEST(LoggingClient, LogsTheTimeUntilTheHead) {
  NetFixture f;
  EXPECT_EQ(run(f.client.get(f.url("/slow"))).text(), "late");
  const QRegularExpression ms(QStringLiteral("\\((\\d+)ms\\)$"));
  const auto m = ms.match(f.lines().last().message);
  ASSERT_TRUE(m.hasMatch()) << f.lines().last().message.toStdString();
  EXPECT_GE(m.captured(1).toInt(), 280);  // timers may fire a little early
}

TEST(LoggingClient, ARefusedConnectionIsLoggedAndReachesTheCaller) {
  NetFixture f;
  const quint16 port = closedPort();
  const QUrl url(QString("http://127.0.0.1:%1/api/me?key=s3cret").arg(port));
  try {
    run(f.client.get(url));
    FAIL() << "no failure";
  } catch (const NetworkError& e) {
    EXPECT_EQ(e.code(), QNetworkReply::ConnectionRefusedError);
    EXPECT_TRUE(isNetworkError(e));
    EXPECT_EQ(friendlyError(e), "Can't reach Velmora. Check your connection and try again.");
  }
  ASSERT_EQ(f.lines().size(), 1);
  const LogEntry line = f.lines().last();
  EXPECT_EQ(line.level, LogLevel::error);
  const QRegularExpression shape(
      QStringLiteral("^GET http://127\\.0\\.0\\.1:%1/api/me failed after \\d+ms: Connection refused$")
          .arg(port));
  EXPECT_TRUE(shape.match(line.message).hasMatch()) << line.message.toStdString();
  EXPECT_FALSE(line.message.contains("s3cret"));
}

TEST(LoggingClient, SendReturnsTheReplyOnceTheHeadIsThere) {
  NetFixture f;
  QNetworkReply* reply = run(f.client.send(QNetworkRequest(f.url("/status/201")), "PUT", QByteArray("x")));
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
  testing_support::waitUntil([&] { return reply->isFinished(); });
  EXPECT_EQ(reply->readAll(), "body of /status/201");
  reply->deleteLater();
  ASSERT_EQ(f.lines().size(), 1);
  EXPECT_TRUE(f.lines().last().message.startsWith("PUT http://127.0.0.1:"));
}

TEST(LoggingClient, GetFollowsRedirectsOtherMethodsDoNot) {
  NetFixture f;
  const auto followed = run(f.client.get(f.url("/to-final")));
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.text(), "arrived");
  EXPECT_EQ(followed.header("x-trace-id"), "abc");
  ASSERT_EQ(f.lines().size(), 1);  // one line for the request, naming the address asked for
  EXPECT_TRUE(f.lines().last().message.contains("/to-final \u2192 200"))
      << f.lines().last().message.toStdString();

  const auto kept = run(f.client.post(f.url("/to-final"), {}, QByteArray("{}")));
  EXPECT_EQ(kept.status, 302);
  EXPECT_EQ(kept.header("Location"), "/final");
  ASSERT_EQ(f.lines().size(), 2);
  EXPECT_EQ(f.lines().last().level, LogLevel::debug);  // a 302 is no trouble
  EXPECT_TRUE(f.lines().last().message.contains("POST http://127.0.0.1:"))
      << f.lines().last().message.toStdString();
  EXPECT_TRUE(f.lines().last().message.contains("/to-final \u2192 302 ("))
      << f.lines().last().message.toStdString();
}

TEST(LoggingClient, SendsBodiesWithTheirContentType) {
  NetFixture f;
  struct Row {
    QByteArray method;
    HttpHeaders headers;
    HttpBody body;
    QByteArray echoed;
  };
  const Row rows[] = {
      {"POST",
       {},
       FormFields{{"grant_type", "device code"}, {"a&b", "é"}},
       "POST application/x-www-form-urlencoded; charset=utf-8 grant_type=device+code&a%26b=%C3%A9"},
      {"PUT", {{"Content-Type", "application/json"}}, QString("{\"a\":1}"), "PUT application/json {\"a\":1}"},
      {"PATCH", {}, QString("plain"), "PATCH text/plain; charset=utf-8 plain"},
      {"DELETE", {}, {}, "DELETE  "},
  };
  for (const Row& r : rows) {
    const auto response = run(f.client.request(r.method, f.url("/echo"), r.headers, r.body));
    EXPECT_EQ(response.body, r.echoed) << r.method.constData();
  }
}

TEST(LoggingClient, ResponseHeadersHaveLowerCaseNames) {
  NetFixture f;
  const auto response = run(f.client.get(f.url("/final")));
  bool found = false;
  for (const auto& [name, value] : response.headers) {
    EXPECT_EQ(name, name.toLower());
    found = found || (name == "x-trace-id" && value == "abc");
  }
  EXPECT_TRUE(found);
}

TEST(LoggingClient, ARequestEndsWhenItsClientGoesAway) {
  NetFixture f;
  auto* client = new LoggingClient("gone", f.log);
  auto task = client->get(f.url("/slow"));
  QTimer::singleShot(50, [&] { delete client; });
  try {
    run(std::move(task));
    FAIL() << "no failure";
  } catch (const NetworkError& e) {
    EXPECT_EQ(e.code(), QNetworkReply::OperationCanceledError);
  }
}

// A body the server breaks off after a good head is a failure of the whole
// answer, never a short success.
TEST(LoggingClient, ABrokenBodyIsAFailureOfTheWholeAnswer) {
  const QByteArray answers[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a part",
      "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 12\r\n\r\nnot gzip at all",
  };
  for (const QByteArray& answer : answers) {
    NetFixture f;
    QTcpServer raw;
    ASSERT_TRUE(raw.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&raw, &QTcpServer::newConnection, [&] {
      QTcpSocket* socket = raw.nextPendingConnection();
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, answer] {
        socket->readAll();
        socket->write(answer);
        socket->flush();
        socket->disconnectFromHost();
      });
    });
    try {
      const auto response =
          run(f.client.get(QUrl(QString("http://127.0.0.1:%1/file").arg(raw.serverPort()))));
      ADD_FAILURE() << "a short answer came back as success: " << response.body.constData();
    } catch (const NetworkError&) {
    }
  }
}

// A server that takes the request and hangs up after 300 ms without an answer:
// the failure line carries the time until then, and the caller gets the reset.
TEST(LoggingClient, AFailureLineCarriesTheTimeUntilTheFailure) {
  NetFixture f;
  QTcpServer raw;
  ASSERT_TRUE(raw.listen(QHostAddress::LocalHost, 0));
  QObject::connect(&raw, &QTcpServer::newConnection, [&] {
    QTcpSocket* socket = raw.nextPendingConnection();
    QTimer::singleShot(300, socket, [socket] { socket->abort(); });
  });
  try {
    run(f.client.post(QUrl(QString("http://127.0.0.1:%1/token?code=s3cret").arg(raw.serverPort())), {},
                      QByteArray("x")));
    FAIL() << "no failure";
  } catch (const NetworkError& e) {
    EXPECT_TRUE(isNetworkError(e)) << e.what();
  }
  ASSERT_EQ(f.lines().size(), 1);
  const LogEntry line = f.lines().last();
  EXPECT_EQ(line.level, LogLevel::error);
  const QRegularExpression shape(
      QStringLiteral("^POST http://127\\.0\\.0\\.1:%1/token failed after (\\d+)ms: .+")
          .arg(raw.serverPort()));
  const auto m = shape.match(line.message);
  ASSERT_TRUE(m.hasMatch()) << line.message.toStdString();
  EXPECT_GE(m.captured(1).toInt(), 280);
  EXPECT_FALSE(line.message.contains("s3cret"));
}

namespace {

// A reply that never moves by itself: the test moves its watch.
class StillReply : public QNetworkReply {
 public:
  void abort() override {}

 protected:
  qint64 readData(char*, qint64) override { return -1; }
};

// A reply whose signals the test sends by hand.
class HandReply : public QNetworkReply {
 public:
  HandReply() { open(QIODevice::ReadOnly); }
  void abort() override {}
  void bytes() { Q_EMIT readyRead(); }
  void end() { Q_EMIT finished(); }

 protected:
  qint64 readData(char*, qint64) override { return -1; }
};

QCoro::Task<void> passWaits(ReplyWatch& watch, int& passed, const bool& stop) {
  while (!stop) {
    co_await nextMove(watch);
    ++passed;
  }
}

}  // namespace

// A reply moves twice in one turn when its last bytes and its end come
// together: that is one wait passed, and the next wait waits for a new move.
TEST(ReplyWatch, MovesInOneTurnPassOneWait) {
  StillReply reply;
  ReplyWatch watch(&reply);
  int passed = 0;
  bool stop = false;
  QCoro::Task<void> waiting = passWaits(watch, passed, stop);
  emit watch.moved();
  emit watch.moved();
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(passed, 1);
  emit watch.moved();
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(passed, 2);
  stop = true;
  emit watch.moved();
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(waiting.isReady());
}

// A reply that moves on twice in one turn (its last bytes and its end) wakes
// its waiter once: the waiter that was resumed by the first is gone, and a
// second queued wake would run into it.
TEST(ReplyWatch, TwoMovesInOneTurnWakeOnce) {
  HandReply reply;
  ReplyWatch watch(&reply);
  int wakes = 0;
  int counted = 0;
  QObject::connect(&watch, &ReplyWatch::moved, [&] { ++counted; });
  auto waiter = [&]() -> QCoro::Task<void> {
    co_await qCoro(&watch, &ReplyWatch::moved);
    ++wakes;
  };
  QCoro::Task<void> waiting = waiter();
  reply.bytes();
  reply.end();
  ASSERT_TRUE(testing_support::waitUntil([&] { return wakes == 1; }));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(counted, 1);
}

namespace {

// A bounded fetch ends with a sentence that says why, whatever the server does.
TEST(LoggingClient, ABoundedFetchStopsAtItsCapItsTimesAndACancel) {
  constexpr qint64 kCap = 1 << 20;
  struct Row {
    const char* what;
    ts::StreamServer::Options serve;
    int idleMs;
    int totalMs;
    bool cancelAtFirstBytes;
    const char* failure;  // empty: the whole body comes
  };
  const Row rows[] = {
      {"a body within the cap", {kCap / 2, true, -1}, 30000, 0, false, ""},
      {"a body of exactly the cap", {kCap, false, -1}, 30000, 0, false, ""},
      {"an endless body without a length", {qint64(1) << 40, false, -1}, 30000, 0, false, "larger than 1 MB"},
      {"a length over the cap", {qint64(1) << 40, true, -1}, 30000, 0, false, "larger than 1 MB"},
      {"a server that stalls", {kCap, true, 1000}, 300, 0, false, "stopped arriving"},
      {"a trickle past the total time", {kCap, true, 1000}, 30000, 300, false, "took longer than"},
      {"a cancel", {qint64(1) << 40, false, -1}, 30000, 0, true, "cancelled"},
  };
  for (const Row& r : rows) {
    NetFixture f;
    ts::StreamServer server(r.serve);
    FetchBounds bounds;
    bounds.maxBytes = kCap;
    bounds.idleMs = r.idleMs;
    bounds.totalMs = r.totalMs;
    bounds.control = std::make_shared<FetchControl>();
    qint64 heard = 0;
    std::shared_ptr<FetchControl> control = bounds.control;
    bounds.progress = [&heard, control, cancel = r.cancelAtFirstBytes](qint64 received, qint64) {
      heard = received;
      if (cancel) control->cancel();
    };
    QTemporaryDir dir;
    const QString path = dir.filePath("out");
    for (const bool toFile : {false, true}) {
      QString failure;
      HttpResponse answer;
      try {
        answer = toFile ? run(f.client.download(QUrl(server.url("/p")), path, bounds))
                        : run(f.client.getBounded(QUrl(server.url("/p")), bounds));
      } catch (const std::exception& e) {
        failure = errorText(e);
      }
      if (*r.failure == 0) {
        EXPECT_TRUE(failure.isEmpty()) << r.what << ": " << failure.toStdString();
        QByteArray body = answer.body;
        if (toFile) {
          QFile file(path);
          file.open(QIODevice::ReadOnly);
          body = file.readAll();
        }
        ASSERT_EQ(body.size(), r.serve.size) << r.what;
        EXPECT_EQ(body.back(), ts::StreamServer::byteAt(r.serve.size - 1)) << r.what;
        EXPECT_EQ(heard, r.serve.size) << r.what;
      } else {
        EXPECT_TRUE(failure.contains(QLatin1String(r.failure))) << r.what << ": " << failure.toStdString();
        EXPECT_LE(heard, kCap) << r.what;
        if (toFile) {
          EXPECT_FALSE(QFile::exists(path)) << r.what;
        }
      }
    }
  }
}

}  // namespace
