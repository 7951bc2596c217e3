#include "window/window_bus.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "asynckit/async.h"
#include "support/event_loop.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

// A process of ours that lives as long as the test: a bus needs a live pid.
struct Sleeper {
  QProcess process;
  Sleeper() {
    process.start("sleep", {"600"});
    process.waitForStarted();
  }
  ~Sleeper() {
    process.kill();
    process.waitForFinished();
  }
  qint64 pid() const { return process.processId(); }
};

struct FakeHost : BusHost {
  QList<BusView> windows;
  qint64 since = 0;
  QList<std::pair<std::optional<QString>, std::optional<QString>>> hovers;
  QList<std::pair<QString, QJsonObject>> taken;
  bool answer = true;
  // When set, take waits until this turns true, then reports stillWanted.
  bool* release = nullptr;
  std::optional<bool> wantedAtEnd;

  QList<BusView> views() const override { return windows; }
  qint64 active() const override { return since; }
  void hover(const std::optional<QString>& key, const std::optional<QString>& label) override {
    hovers.append({key, label});
  }
  QCoro::Task<bool> take(QString key, QJsonObject tab, std::function<bool()> stillWanted) override {
    taken.append({key, tab});
    if (release) {
      while (!*release) {
        co_await asynckit::nextLoopTurn();
      }
      wantedAtEnd = stillWanted();
    }
    co_return answer;
  }
};

BusView view(const QString& key, QRectF bounds) { return BusView{0, key, bounds, 0, {}}; }

QByteArray readAll(const QString& path) {
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  return f.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

mode_t modeOf(const QString& path) {
  struct stat st {};
  ::lstat(QFile::encodeName(path).constData(), &st);
  return st.st_mode & 07777;
}

// Two processes' buses over one folder: ours and a peer's (pid of a live child).
struct TwoBuses {
  QTemporaryDir dir;
  QString folder = dir.filePath("home/.velmora/windows");
  Sleeper child;
  FakeHost ourHost, peerHost;
  WindowBus ours{folder, QCoreApplication::applicationPid()};
  WindowBus peer{folder, child.pid()};
  TwoBuses() {
    ourHost.windows = {view("main", {0, 0, 800, 600})};
    ourHost.since = 100;
    peerHost.windows = {view("main", {900, 0, 700, 500}), view("w2", {1000, 100, 300, 300})};
    peerHost.since = 200;
    run(peer.start(&peerHost));
    peer.setFolder(QStringLiteral("/p/peer"), QStringLiteral("peer"));
    run(ours.start(&ourHost));
    ours.setFolder(QStringLiteral("/p/ours"), QStringLiteral("ours"));
  }
  // A session write that waits out a busy peer's ping ends before the buses go.
  ~TwoBuses() {
    waitUntil([&] { return ours.sessionWrites() == 0 && peer.sessionWrites() == 0; });
  }
  QString peerFile() const { return QDir(folder).filePath(QString::number(peer.pid()) + ".json"); }
};

// A loopback listener that never accepts, its queue as short as it goes: a connect completes
// while the queue has room and hears nothing; once the queue is full a connect never completes.
struct SilentListener {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  quint16 port = 0;
  void open() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 0), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd); }
};

// One raw exchange with a server: the bytes sent, what came back before it closed.
QByteArray exchange(quint16 port, const QByteArray& bytes, int waitMs = testing_support::kEndStateMs,
                    bool* closed = nullptr) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  if (!waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; })) return "<no connection>";
  socket.write(bytes);
  QByteArray got;
  waitUntil(
      [&] {
        got += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
      },
      waitMs);
  got += socket.readAll();
  if (closed) *closed = socket.state() == QAbstractSocket::UnconnectedState;
  return got;
}

TEST(BusView, FromJsonTakesOnlyWellFormedWindows) {
  struct Row {
    const char* what;
    const char* json;
    std::optional<QRectF> bounds;
  };
  const Row rows[] = {
      {"a window", R"({"key":"main","x":10,"y":20,"w":30,"h":40})", QRectF(10, 20, 30, 40)},
      {"fractions kept", R"({"key":"w1","x":1.5,"y":0,"w":2.5,"h":1})", QRectF(1.5, 0, 2.5, 1)},
      {"zero width", R"({"key":"main","x":0,"y":0,"w":0,"h":40})", std::nullopt},
      {"negative height", R"({"key":"main","x":0,"y":0,"w":5,"h":-1})", std::nullopt},
      {"no key", R"({"x":0,"y":0,"w":5,"h":5})", std::nullopt},
      {"a number for a key", R"({"key":1,"x":0,"y":0,"w":5,"h":5})", std::nullopt},
      {"a text coordinate", R"({"key":"main","x":"0","y":0,"w":5,"h":5})", std::nullopt},
  };
  for (const Row& r : rows) {
    const QJsonValue json = QJsonDocument::fromJson(r.json).object();
    const auto v = BusView::fromJson(7, 99, "lbl", json);
    EXPECT_EQ(v.has_value(), r.bounds.has_value()) << r.what;
    if (v && r.bounds) {
      EXPECT_EQ(v->bounds, *r.bounds) << r.what;
      EXPECT_EQ(v->pid, 7);
      EXPECT_EQ(v->active, 99);
      EXPECT_EQ(v->label, "lbl");
    }
  }
  EXPECT_EQ(writeJson(BusView{1, "w", QRectF(1, 2, 3, 4), 0, {}}.toJson()), R"({"key":"w","x":1,"y":2,"w":3,"h":4})");
}

TEST(WindowBus, ViewAtPicksTheTopmostWindowUnderThePoint) {
  const BusView main{1, "main", QRectF(0, 0, 100, 100), 5, {}};
  const BusView pop{1, "w1", QRectF(50, 50, 100, 100), 5, {}};
  const BusView newer{2, "main", QRectF(0, 0, 100, 100), 9, {}};
  struct Row {
    const char* what;
    QList<BusView> views;
    QPointF point;
    std::optional<BusView> expected;
  };
  const Row rows[] = {
      {"nothing there", {main}, {150, 150}, std::nullopt},
      {"the right edge is outside", {main}, {100, 10}, std::nullopt},
      {"the bottom edge is outside", {main}, {10, 100}, std::nullopt},
      {"the top-left corner is inside", {main}, {0, 0}, main},
      {"equal activation: the pop-out over the main window", {main, pop}, {60, 60}, pop},
      {"equal activation, pop-out listed first", {pop, main}, {60, 60}, pop},
      {"the later activated process", {main, newer}, {10, 10}, newer},
  };
  for (const Row& r : rows) {
    const auto got = WindowBus::viewAt(r.views, r.point);
    ASSERT_EQ(got.has_value(), r.expected.has_value()) << r.what;
    if (got) {
      EXPECT_EQ(got->toString(), r.expected->toString()) << r.what;
    }
  }
}

TEST(WindowBus, StartPublishesAPeerFileOnlyTheUserCanRead) {
  TwoBuses b;
  ASSERT_TRUE(b.ours.canLocate());
  const QString own = QDir(b.folder).filePath(QString::number(QCoreApplication::applicationPid()) + ".json");
  const auto entry = parseJsonOrdered(QString::fromUtf8(readAll(own)));
  ASSERT_TRUE(entry);
  QStringList keys;
  for (const auto& m : entry->members()) keys.append(m.first);
  EXPECT_EQ(keys, (QStringList{"pid", "port", "token", "folder", "label"}));
  EXPECT_EQ((*entry)["pid"].toInteger(), QCoreApplication::applicationPid());
  EXPECT_EQ((*entry)["port"].toInteger(), b.ours.port());
  EXPECT_TRUE(QRegularExpression("^[0-9a-f]{48}$").match((*entry)["token"].toString()).hasMatch());
  EXPECT_EQ((*entry)["folder"].toString(), "/p/ours");
  EXPECT_EQ((*entry)["label"].toString(), "ours");
  EXPECT_EQ(modeOf(own), 0600u);
  EXPECT_EQ(modeOf(b.folder), 0700u);
  EXPECT_EQ(modeOf(QFileInfo(b.folder).path()), 0700u);
  // No temporary is left beside it.
  EXPECT_EQ(QDir(b.folder).entryList({"*.tmp"}, QDir::Files), QStringList());
}

TEST(WindowBus, TheBusFolderMustBeTheUsersOwn) {
  enum class Setup { missing, wide, link, foreign, file };
  struct Row {
    const char* what;
    Setup setup;
    bool starts;
  };
  const Row rows[] = {
      {"made when missing", Setup::missing, true},
      {"a wide mode is tightened", Setup::wide, true},
      {"a symbolic link", Setup::link, false},
      {"another user's folder", Setup::foreign, false},
      {"a file in its place", Setup::file, false},
  };
  for (const Row& r : rows) {
    QTemporaryDir dir;
    const QString parent = dir.filePath(".velmora");
    const QString folder = parent + "/windows";
    QDir().mkpath(parent);
    const QString elsewhere = dir.filePath("elsewhere");
    QDir().mkpath(elsewhere);
    switch (r.setup) {
      case Setup::missing:
        break;
      case Setup::wide:
        QDir().mkpath(folder);
        ::chmod(QFile::encodeName(folder).constData(), 0777);
        ::chmod(QFile::encodeName(parent).constData(), 0755);
        break;
      case Setup::link:
        QFile::link(elsewhere, folder);
        break;
      case Setup::foreign:
        QDir().mkpath(folder);
        if (::geteuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
        break;
      case Setup::file:
        writeFile(folder, "x");
        break;
    }
    FakeHost host;
    WindowBus bus(folder, QCoreApplication::applicationPid());
    run(bus.start(&host));
    EXPECT_EQ(bus.canLocate(), r.starts) << r.what;
    if (r.starts) {
      EXPECT_EQ(modeOf(folder), 0700u) << r.what;
      EXPECT_EQ(modeOf(parent), 0700u) << r.what;
    } else {
      // Nothing of ours, the token least, went there.
      EXPECT_EQ(QDir(elsewhere).entryList(QDir::Files), QStringList()) << r.what;
    }
    run(bus.stop());
  }
}

TEST(WindowBus, NoHomeNoBus) {
  FakeHost host;
  WindowBus bus(std::nullopt, QCoreApplication::applicationPid());
  run(bus.start(&host));
  EXPECT_FALSE(bus.canLocate());
  EXPECT_EQ(run(bus.lastSession()), QStringList());
}

TEST(WindowBus, TemporariesAreMadeAfreshNeverThroughALink) {
  QTemporaryDir dir;
  const QString victim = dir.filePath("victim");
  writeFile(victim, "keep");
  const QString target = dir.filePath("1.json");
  // A stale temporary, and one that is a link to somebody's file.
  writeFile(target + ".tmp", "stale");
  EXPECT_EQ(writeThroughTemporary(target, target + ".tmp", "{}"), std::nullopt);
  EXPECT_EQ(readAll(target), "{}");
  QFile::link(victim, target + ".tmp");
  EXPECT_EQ(writeThroughTemporary(target, target + ".tmp", "{\"a\":1}"), std::nullopt);
  EXPECT_EQ(readAll(victim), "keep");
  EXPECT_EQ(readAll(target), "{\"a\":1}");
  EXPECT_EQ(modeOf(target), 0600u);
}

TEST(WindowBus, ViewsGathersEveryProcessesWindows) {
  TwoBuses b;
  const QList<BusView> all = run(b.ours.views());
  ASSERT_EQ(all.size(), 3);
  EXPECT_EQ(all[0].pid, QCoreApplication::applicationPid());
  EXPECT_EQ(all[0].key, "main");
  EXPECT_EQ(all[0].active, 100);
  EXPECT_EQ(all[0].label, "ours");
  EXPECT_EQ(all[1].pid, b.child.pid());
  EXPECT_EQ(all[1].bounds, QRectF(900, 0, 700, 500));
  EXPECT_EQ(all[1].active, 200);
  EXPECT_EQ(all[1].label, "peer");
  EXPECT_EQ(all[2].key, "w2");
  ASSERT_EQ(b.ours.peers().size(), 1);
  EXPECT_EQ(b.ours.peers()[0].key, "main");
  EXPECT_EQ(b.ours.peers()[0].label, "peer");
}

TEST(WindowBus, SendHandsTheTabToThePeersHost) {
  TwoBuses b;
  const QJsonObject tab{{"kind", "file"}, {"path", "/p/peer/a.c"}, {"text", "héllo\r\nwörld"}};
  const BusView target{b.child.pid(), "w2", {}, 0, {}};
  EXPECT_TRUE(run(b.ours.send(target, tab)));
  ASSERT_EQ(b.peerHost.taken.size(), 1);
  EXPECT_EQ(b.peerHost.taken[0].first, "w2");
  EXPECT_EQ(b.peerHost.taken[0].second, tab);
  b.peerHost.answer = false;
  EXPECT_FALSE(run(b.ours.send(target, tab)));
  // No such process: nothing is sent.
  EXPECT_FALSE(run(b.ours.send(BusView{424242, "main", {}, 0, {}}, tab)));
  // Our own window takes it directly.
  EXPECT_TRUE(run(b.ours.send(BusView{QCoreApplication::applicationPid(), "main", {}, 0, {}}, tab)));
  EXPECT_EQ(b.ourHost.taken.size(), 1);
  // A record longer than a request line is refused before anything is sent.
  const QJsonObject huge{{"kind", "file"}, {"path", "/p/a"}, {"text", QString(WindowBus::kMaxRequestLine, 'x')}};
  EXPECT_FALSE(WindowBus::fits(huge));
  EXPECT_TRUE(WindowBus::fits(tab));
  EXPECT_FALSE(run(b.ours.send(target, huge)));
  EXPECT_EQ(b.peerHost.taken.size(), 2);
}

// The sender's deadline passes while the receiver still opens the file: the
// receiver learns that nobody waits any more.
TEST(WindowBus, ATakeAnsweredAfterTheDeadlineIsNoLongerWanted) {
  TwoBuses b;
  bool release = false;
  b.peerHost.release = &release;
  b.ours.setTakeTimeout(300);
  const BusView target{b.child.pid(), "main", {}, 0, {}};
  EXPECT_FALSE(run(b.ours.send(target, QJsonObject{{"kind", "settings"}})));
  release = true;
  ASSERT_TRUE(waitUntil([&] { return b.peerHost.wantedAtEnd.has_value(); }));
  EXPECT_FALSE(*b.peerHost.wantedAtEnd);
  // In time, it is still wanted.
  b.peerHost.wantedAtEnd.reset();
  release = false;
  b.ours.setTakeTimeout(5000);
  QTimer::singleShot(50, [&] { release = true; });
  EXPECT_TRUE(run(b.ours.send(target, QJsonObject{{"kind", "settings"}})));
  ASSERT_TRUE(b.peerHost.wantedAtEnd.has_value());
  EXPECT_TRUE(*b.peerHost.wantedAtEnd);
}

TEST(WindowBus, HoverTellsTheOldWindowFirst) {
  TwoBuses b;
  const BusView theirs{b.child.pid(), "w2", {}, 0, {}};
  const BusView mine{QCoreApplication::applicationPid(), "main", {}, 0, {}};
  b.ours.hover(theirs, "a.c", std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return b.peerHost.hovers.size() == 1; }));
  EXPECT_EQ(b.peerHost.hovers[0], (std::pair<std::optional<QString>, std::optional<QString>>{"w2", "a.c"}));
  b.ours.hover(mine, "a.c", theirs);
  ASSERT_TRUE(waitUntil([&] { return b.peerHost.hovers.size() == 2; }));
  EXPECT_EQ(b.peerHost.hovers[1].first, std::nullopt);
  ASSERT_EQ(b.ourHost.hovers.size(), 1);
  EXPECT_EQ(b.ourHost.hovers[0], (std::pair<std::optional<QString>, std::optional<QString>>{"main", "a.c"}));
  // The same target again tells nobody to leave.
  b.ours.hover(mine, "a.c", mine);
  EXPECT_EQ(b.ourHost.hovers.size(), 2);
  EXPECT_EQ(b.ourHost.hovers[1].first, "main");
}

// Requests written apart from our client, straight onto the socket.
TEST(WindowBus, TheServerAnswersOnlyWellFormedRequestsWithItsToken) {
  TwoBuses b;
  const auto entry = parseJsonOrdered(QString::fromUtf8(readAll(b.peerFile())));
  ASSERT_TRUE(entry);
  const QByteArray token = (*entry)["token"].toString().toUtf8();
  const quint16 port = b.peer.port();
  struct Row {
    const char* what;
    QByteArray line;
    QByteArray reply;  // empty: closed without a word
  };
  const Row rows[] = {
      {"ping", "{\"op\":\"ping\",\"token\":\"" + token + "\"}\n", "{\"ok\":true}\n"},
      {"a line ended by CR", "{\"op\":\"ping\",\"token\":\"" + token + "\"}\r", "{\"ok\":true}\n"},
      {"a line ended by CR LF", "{\"op\":\"ping\",\"token\":\"" + token + "\"}\r\n", "{\"ok\":true}\n"},
      {"no token", "{\"op\":\"ping\"}\n", ""},
      {"a wrong token", "{\"op\":\"ping\",\"token\":\"" + QByteArray(48, 'a') + "\"}\n", ""},
      {"a token that is no text", "{\"op\":\"ping\",\"token\":5}\n", ""},
      {"not an object", "[\"" + token + "\"]\n", ""},
      {"not JSON", "ping " + token + "\n", ""},
      {"bytes that are not UTF-8", "{\"op\":\"\xff\",\"token\":\"" + token + "\"}\n", ""},
      {"an unknown op", "{\"op\":\"dance\",\"token\":\"" + token + "\"}\n", "{}\n"},
      {"take without a text key", "{\"op\":\"take\",\"key\":1,\"tab\":{},\"token\":\"" + token + "\"}\n",
       "{\"ok\":false}\n"},
      {"take with a tab that is no object",
       "{\"op\":\"take\",\"key\":\"main\",\"tab\":[],\"token\":\"" + token + "\"}\n", "{\"ok\":false}\n"},
      {"hover with a number for a key", "{\"op\":\"hover\",\"key\":3,\"label\":null,\"token\":\"" + token + "\"}\n",
       ""},
      {"hover", "{\"op\":\"hover\",\"key\":\"main\",\"label\":\"a.c\",\"token\":\"" + token + "\"}\n",
       "{\"ok\":true}\n"},
  };
  for (const Row& r : rows) {
    bool closed = false;
    EXPECT_EQ(exchange(port, r.line, testing_support::kEndStateMs, &closed), r.reply) << r.what;
    EXPECT_TRUE(closed) << r.what;
  }
  const QByteArray views = exchange(port, "{\"op\":\"views\",\"token\":\"" + token + "\"}\n");
  EXPECT_EQ(views,
            "{\"active\":200,\"label\":\"peer\",\"views\":[{\"key\":\"main\",\"x\":900,\"y\":0,\"w\":700,\"h\":500},"
            "{\"key\":\"w2\",\"x\":1000,\"y\":100,\"w\":300,\"h\":300}]}\n");
  // Only the well-formed take reached the host.
  EXPECT_TRUE(b.peerHost.taken.isEmpty());
  EXPECT_EQ(b.peerHost.hovers.size(), 1);
}

TEST(WindowBus, ASilentClientIsClosedAfterTwoSeconds) {
  TwoBuses b;
  QElapsedTimer clock;
  clock.start();
  bool closed = false;
  EXPECT_EQ(exchange(b.peer.port(), "{\"op\":\"ping\"", testing_support::kEndStateMs, &closed), "");
  EXPECT_TRUE(closed);
  EXPECT_GE(clock.elapsed(), 1900);
}

TEST(WindowBus, AnEndlessLineIsCutAtTheCap) {
  TwoBuses b;
  const auto entry = parseJsonOrdered(QString::fromUtf8(readAll(b.peerFile())));
  ASSERT_TRUE(entry);
  // Started before the connection, so that it has run at least as long as the server's serve
  // time, which starts when the server takes the connection.
  QElapsedTimer clock;
  clock.start();
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, b.peer.port());
  ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
  // With its token first, as our senders write it: a line without gets far less room.
  socket.write("{\"token\":\"" + (*entry)["token"].toString().toUtf8() + "\",\"pad\":\"");
  const QByteArray chunk(1024 * 1024, 'x');
  qint64 sent = 0;
  // Written as fast as it is taken; the server hangs up once it holds more than the cap.
  waitUntil([&] {
    if (socket.bytesToWrite() < chunk.size()) {
      socket.write(chunk);
      sent += chunk.size();
    }
    return socket.state() == QAbstractSocket::UnconnectedState || sent > 3 * WindowBus::kMaxRequestLine;
  });
  EXPECT_EQ(socket.state(), QAbstractSocket::UnconnectedState);
  EXPECT_LE(sent, 2 * WindowBus::kMaxRequestLine);
  // Cut for its size, unless its serve time ran out first (a sanitizer build on a busy machine).
  if (clock.elapsed() < WindowBus::kServeMs) EXPECT_GE(sent, WindowBus::kMaxRequestLine);
}

// Before the token is known a sender may send only a little: a line whose first
// 64 KiB do not carry the token is refused, however it ends.
TEST(WindowBus, ALongLineShowsItsTokenFirst) {
  TwoBuses b;
  const auto entry = parseJsonOrdered(QString::fromUtf8(readAll(b.peerFile())));
  ASSERT_TRUE(entry);
  const QByteArray token = (*entry)["token"].toString().toUtf8();
  const QByteArray pad(1024 * 1024, 'x');
  struct Row {
    const char* what;
    QByteArray line;
    QByteArray reply;
  };
  const Row rows[] = {
      {"the token first", "{\"token\":\"" + token + "\",\"op\":\"ping\",\"pad\":\"" + pad + "\"}\n",
       "{\"ok\":true}\n"},
      {"the token after a megabyte", "{\"pad\":\"" + pad + "\",\"op\":\"ping\",\"token\":\"" + token + "\"}\n", ""},
      {"a short line, the token last", "{\"op\":\"ping\",\"token\":\"" + token + "\"}\n", "{\"ok\":true}\n"},
  };
  for (const Row& r : rows) EXPECT_EQ(exchange(b.peer.port(), r.line, 8000), r.reply) << r.what;
  // Our own sender puts the token first: a large hand-over still arrives.
  QJsonObject tab{{"kind", "file"}, {"text", QString(pad)}};
  EXPECT_TRUE(run(b.ours.send(BusView{b.child.pid(), "main", {}, 0, {}}, tab)));
  ASSERT_EQ(b.peerHost.taken.size(), 1);
  EXPECT_EQ(b.peerHost.taken[0].second.value("text").toString().size(), pad.size());
}

// Connections of another user, held open and made again as soon as they close, take
// no slot of the bus: the owner's requests are answered beside them.
TEST(WindowBus, AnotherUsersConnectionsTakeNoSlot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  TwoBuses b;
  const quint16 port = b.peer.port();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // Only async-signal-safe calls here: the parent has threads.
    ::close(ready[0]);
    const gid_t nogroup = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(nogroup, nogroup, nogroup) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0)
      ::_exit(2);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // As many as the bus has slots, connected in batches the listen queue holds.
    constexpr int kHeld = WindowBus::kMaxConnections;
    pollfd fds[kHeld];
    const auto open = [&] {
      const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      return s;
    };
    for (int from = 0; from < kHeld; from += kHeld / 2) {
      for (int i = from; i < from + kHeld / 2; ++i) fds[i] = pollfd{open(), POLLOUT, 0};
      for (int i = from; i < from + kHeld / 2; ++i) ::poll(&fds[i], 1, 10000);
    }
    for (pollfd& p : fds) p.events = POLLIN;
    ::write(ready[1], "r", 1);
    while (true) {
      ::poll(fds, kHeld, 1000);
      for (pollfd& p : fds) {
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char byte;
        if (::recv(p.fd, &byte, 1, MSG_DONTWAIT) > 0) continue;
        ::close(p.fd);
        p.fd = open();
      }
    }
  }
  ::close(ready[1]);
  // The bus accepts them while they connect; ours come after.
  ASSERT_TRUE(waitUntil(
      [&] {
        pollfd p{ready[0], POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
      },
      30000));
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  int answered = 0;
  for (int i = 0; i < 5; ++i) answered += run(b.ours.views()).size() == 3;
  EXPECT_TRUE(run(b.ours.send(BusView{b.child.pid(), "main", {}, 0, {}}, QJsonObject{{"kind", "settings"}})));
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  EXPECT_EQ(answered, 5);
}

TEST(WindowBus, AStalePeerFileGoesOnlyWhenPortAndTokenMatch) {
  TwoBuses b;
  const QString stale = QDir(b.folder).filePath("1234567.json");
  QTcpServer closed;
  closed.listen(QHostAddress::LocalHost, 0);
  const quint16 deadPort = closed.serverPort();
  closed.close();
  Sleeper other;
  const auto write = [&](qint64 pid, quint16 port) {
    const QString path = QDir(b.folder).filePath(QString::number(pid) + ".json");
    writeFile(path, QStringLiteral(R"({"pid":%1.5,"port":%2,"token":"t","folder":null})").arg(pid).arg(port).toUtf8());
    return path;
  };
  // A dead port: the file goes at the first request.
  const QString dead = write(other.pid(), deadPort);
  run(b.ours.views());
  EXPECT_FALSE(QFileInfo::exists(dead));
  // A process that died: its file goes without a connection.
  const QString gone = write(7654321, b.peer.port());
  run(b.ours.views());
  EXPECT_FALSE(QFileInfo::exists(gone));
  (void)stale;
  // A live peer that does not know the token keeps its file.
  const QString wrong = write(other.pid(), b.peer.port());
  run(b.ours.views());
  EXPECT_TRUE(QFileInfo::exists(wrong));
  // Our own peer file stays whatever it says.
  EXPECT_TRUE(QFileInfo::exists(QDir(b.folder).filePath(QString::number(QCoreApplication::applicationPid()) + ".json")));
}

// A listener whose accept queue is full never completes a connect: one
// second is all a views call waits for it.
TEST(WindowBus, AListenerThatNeverAcceptsCostsAboutOneTimeout) {
  TwoBuses b;
  SilentListener listener;
  ASSERT_NO_FATAL_FAILURE(listener.open());
  const quint16 port = listener.port;
  std::vector<std::unique_ptr<QTcpSocket>> fillers;
  for (int i = 0; i < 4; ++i) {
    fillers.push_back(std::make_unique<QTcpSocket>());
    fillers.back()->connectToHost(QHostAddress::LocalHost, port);
  }
  QCoreApplication::processEvents();
  Sleeper hung;
  const QString path = QDir(b.folder).filePath(QString::number(hung.pid()) + ".json");
  writeFile(path, QStringLiteral(R"({"pid":%1,"port":%2,"token":"t","folder":"/p/hung"})").arg(hung.pid()).arg(port).toUtf8());
  QElapsedTimer clock;
  clock.start();
  const QList<BusView> all = run(b.ours.views());
  const qint64 took = clock.elapsed();
  EXPECT_LT(took, 3000);
  EXPECT_EQ(all.size(), 3);  // ours and the live peer's two
  EXPECT_TRUE(QFileInfo::exists(path));
}

// A port another user bound after a crash receives nothing of ours.
TEST(WindowBus, AListenerOfAnotherUserGetsNothing) {
  if (::geteuid() != 0 || !QFileInfo::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
  TwoBuses b;
  QTemporaryDir heard;
  ::chmod(QFile::encodeName(heard.path()).constData(), 0777);
  const QString log = heard.filePath("heard");
  QProcess listener;
  const QString script = QStringLiteral(
      "import socket,sys\n"
      "s=socket.socket(); s.bind(('127.0.0.1',0)); s.listen(8)\n"
      "print(s.getsockname()[1], flush=True)\n"
      "while True:\n"
      "  c,_=s.accept(); d=c.recv(65536); open(sys.argv[1],'ab').write(d or b'<empty>')\n"
      "  c.sendall(b'{\"ok\":true}\\n'); c.close()\n");
  listener.start("/usr/bin/setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "/usr/bin/python3", "-c",
                                      script, log});
  ASSERT_TRUE(listener.waitForReadyRead(10000)) << listener.readAllStandardError().toStdString();
  const quint16 port = quint16(listener.readLine().trimmed().toUInt());
  ASSERT_GT(port, 0);
  // The peer file names a live process of ours, but the port is not its.
  const QString path = QDir(b.folder).filePath(QString::number(b.child.pid()) + ".json");
  const auto entry = parseJsonOrdered(QString::fromUtf8(readAll(b.peerFile())));
  writeFile(path, QStringLiteral(R"({"pid":%1,"port":%2,"token":"%3","folder":null})")
                      .arg(b.child.pid())
                      .arg(port)
                      .arg((*entry)["token"].toString())
                      .toUtf8());
  EXPECT_FALSE(run(b.ours.send(BusView{b.child.pid(), "main", {}, 0, {}}, QJsonObject{{"kind", "settings"}})));
  EXPECT_EQ(run(b.ours.views()).size(), 1);
  EXPECT_FALSE(QFileInfo::exists(log));
  EXPECT_FALSE(listenerIsOurs(port, b.child.pid()));
  EXPECT_TRUE(listenerIsOurs(b.peer.port(), b.child.pid()));
  EXPECT_FALSE(listenerIsOurs(b.peer.port(), 7654321));
  listener.kill();
  listener.waitForFinished();
}

QStringList sessionFolders(const QString& folder) {
  const QJsonDocument doc = QJsonDocument::fromJson(readAll(QDir(folder).filePath("session.json")));
  QStringList out;
  for (const QJsonValue& v : doc.object().value("folders").toArray()) out.append(v.toString());
  return out;
}

TEST(WindowBus, TheSessionListsTheOpenFoldersOwnFirst) {
  TwoBuses b;
  ASSERT_TRUE(waitUntil([&] { return sessionFolders(b.folder) == QStringList{"/p/ours", "/p/peer"}; }))
      << sessionFolders(b.folder).join(",").toStdString();
  // The same folder twice is listed once.
  b.peer.setFolder(QStringLiteral("/p/ours"), "ours");
  ASSERT_TRUE(waitUntil([&] { return sessionFolders(b.folder) == QStringList{"/p/ours"}; }));
  b.peer.setFolder(QStringLiteral("/p/peer"), "peer");
  ASSERT_TRUE(waitUntil([&] { return sessionFolders(b.folder) == QStringList{"/p/peer", "/p/ours"}; }));
  // While another process answers, there is no session to restore.
  WindowBus third(b.folder, 1);
  EXPECT_EQ(run(third.lastSession()), QStringList());
  // One that stops while another runs leaves only the others' folders.
  run(b.ours.stop());
  EXPECT_FALSE(b.ours.canLocate());
  EXPECT_EQ(sessionFolders(b.folder), QStringList{"/p/peer"});
  // The last one leaves the session as it stood.
  run(b.peer.stop());
  EXPECT_EQ(sessionFolders(b.folder), QStringList{"/p/peer"});
  EXPECT_EQ(run(third.lastSession()), QStringList{"/p/peer"});
  EXPECT_EQ(QDir(b.folder).entryList({"*.json"}, QDir::Files), QStringList{"session.json"});
}

// A start joins the bus before its window exists: a start after it, or beside it, finds
// it alive and does not reopen the session's folders a second time.
TEST(WindowBus, AJoiningStartIsSeenByTheNextOne) {
  QTemporaryDir dir;
  const QString folder = dir.filePath("home/.velmora/windows");
  ASSERT_FALSE(prepareBusFolder(folder));
  const auto session = [&] { writeFile(QDir(folder).filePath("session.json"), R"({"folders":["/p/a","/p/b"]})"); };
  const QStringList folders{"/p/a", "/p/b"};
  Sleeper first, second;
  {
    session();
    WindowBus a(folder, first.pid());
    WindowBus b(folder, second.pid());
    EXPECT_EQ(run(a.join()), folders);
    EXPECT_TRUE(a.canLocate()) << "joined without a window";
    EXPECT_EQ(run(b.join()), QStringList()) << "the first one answers while its window is made";
    run(a.stop());
    run(b.stop());
  }
  {
    session();
    // A peer that never answers keeps each session read waiting for its ping: the two
    // starts overlap.
    SilentListener listener;
    ASSERT_NO_FATAL_FAILURE(listener.open());
    Sleeper hung;
    writeFile(QDir(folder).filePath(QString::number(hung.pid()) + ".json"),
              QStringLiteral(R"({"pid":%1,"port":%2,"token":"t","folder":null})").arg(hung.pid()).arg(listener.port).toUtf8());
    WindowBus a(folder, first.pid());
    WindowBus b(folder, second.pid());
    QCoro::Task<QStringList> joiningA = a.join();
    QCoro::Task<QStringList> joiningB = b.join();
    const QStringList gotA = run(std::move(joiningA));
    const QStringList gotB = run(std::move(joiningB));
    EXPECT_EQ(QList<QStringList>({gotA, gotB}).count(folders), 1) << "both starting together: one restores";
    EXPECT_EQ(QList<QStringList>({gotA, gotB}).count(QStringList()), 1);
    run(a.stop());
    run(b.stop());
  }
}

// A peer too busy to answer a ping in time still has its folder in the session: a session
// written without it, last, would leave that window out of the next start.
TEST(WindowBus, ASessionKeepsAPeerThatListensButIsTooBusyToAnswer) {
  TwoBuses b;
  SilentListener listener;
  ASSERT_NO_FATAL_FAILURE(listener.open());
  const quint16 port = listener.port;
  Sleeper busy;
  writeFile(QDir(b.folder).filePath(QString::number(busy.pid()) + ".json"),
            QStringLiteral(R"({"pid":%1,"port":%2,"token":"t","folder":"/p/busy"})").arg(busy.pid()).arg(port).toUtf8());
  b.ours.setFolder(QStringLiteral("/p/ours"), QStringLiteral("ours"));
  ASSERT_TRUE(waitUntil([&] { return sessionFolders(b.folder).contains("/p/busy"); }))
      << sessionFolders(b.folder).join(",").toStdString();
  EXPECT_EQ(sessionFolders(b.folder).first(), "/p/ours");
  EXPECT_TRUE(sessionFolders(b.folder).contains("/p/peer"));
}

}  // namespace

namespace {

// A peer written apart from ours, in Python: its file and answers as the wire
// format has them.
TEST(WindowBus, APeerWrittenInPython) {
  const QString script = QStringLiteral(VELMORA_SOURCE_DIR "/tests/support/bus_peer.py");
  if (!QFileInfo::exists("/usr/bin/python3")) GTEST_SKIP() << "needs python3";
  QTemporaryDir dir;
  const QString folder = dir.filePath(".velmora/windows");
  FakeHost host;
  WindowBus ours(folder, QCoreApplication::applicationPid());
  run(ours.start(&host));
  QProcess peer;
  peer.start("/usr/bin/python3", {script, folder, "slow", "0.5", dir.filePath("takes")});
  ASSERT_TRUE(peer.waitForStarted());
  const QString file = QDir(folder).filePath(QString::number(peer.processId()) + ".json");
  ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(file); }));
  const QList<BusView> all = run(ours.views());
  ASSERT_EQ(ours.peers().size(), 1) << all.size();
  EXPECT_EQ(ours.peers()[0].label, "slow");
  EXPECT_EQ(ours.peers()[0].pid, peer.processId());
  const BusView target{peer.processId(), "main", {}, 0, {}};
  EXPECT_TRUE(run(ours.send(target, QJsonObject{{"kind", "settings"}})));
  ours.setTakeTimeout(200);
  EXPECT_FALSE(run(ours.send(target, QJsonObject{{"kind", "settings"}})));
  peer.kill();
  peer.waitForFinished();
  run(ours.stop());
}

}  // namespace
