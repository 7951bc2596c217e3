#include "window/window_bus.h"

#include <QSet>

#include <QCoreApplication>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLockFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "asynckit/async.h"

namespace {

void printLine(const QString& line) {
  std::fputs(line.toLocal8Bit().constData(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Wakes a waiting reader or connector on any news of its socket.
class SocketNews : public QObject {
  Q_OBJECT
 public:
  explicit SocketNews(QTcpSocket& socket) {
    connect(&socket, &QIODevice::readyRead, this, &SocketNews::news);
    connect(&socket, &QAbstractSocket::stateChanged, this, &SocketNews::news);
    connect(&socket, &QAbstractSocket::errorOccurred, this, &SocketNews::news);
  }
 signals:
  void news();
};

QCoro::Task<void> awaitNews(SocketNews& news, qint64 ms) {
  QCoro::Task<std::optional<std::tuple<>>> waiting = qCoro(&news, &SocketNews::news, std::chrono::milliseconds(ms));
  co_await std::move(waiting);
}

qsizetype lineEnd(QByteArrayView bytes) {
  const qsizetype lf = bytes.indexOf('\n');
  const qsizetype cr = bytes.indexOf('\r');
  return lf < 0 ? cr : cr < 0 ? lf : std::min(lf, cr);
}

// The first line of what the socket sends within `ms`, at most `cap` bytes; none
// when it does not come complete, or when the socket goes meanwhile (its server
// may be deleted while this waits). Past `admitAt` bytes without a line end the
// line goes on only when `admit` takes its first `admitAt` bytes.
QCoro::Task<std::optional<QByteArray>> readLine(QPointer<QTcpSocket> socket, SocketNews& news, qint64 ms,
                                                qsizetype cap, std::function<bool(QByteArrayView)> admit = {},
                                                qsizetype admitAt = 0) {
  QElapsedTimer clock;
  clock.start();
  QByteArray bytes;
  qsizetype scanned = 0;
  bool admitted = !admit;
  while (socket) {
    const qint64 room = (admitted ? cap : admitAt) + 1 - bytes.size();
    if (room > 0 && socket->bytesAvailable() > 0) bytes += socket->read(room);
    // Only what came since the last look: a hand-over line is megabytes long.
    const qsizetype end = lineEnd(QByteArrayView(bytes).sliced(scanned));
    if (end >= 0 && scanned + end <= cap) co_return bytes.left(scanned + end);
    scanned = bytes.size();
    if (!admitted && bytes.size() > admitAt) {
      if (!admit(QByteArrayView(bytes).first(admitAt))) co_return std::nullopt;
      admitted = true;
      continue;
    }
    if (bytes.size() > cap) co_return std::nullopt;
    if (socket->state() != QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0) co_return std::nullopt;
    const qint64 left = ms - clock.elapsed();
    if (left <= 0) co_return std::nullopt;
    if (socket->bytesAvailable() == 0) {
      QCoro::Task<void> waiting = awaitNews(news, left);
      co_await std::move(waiting);
    }
  }
  co_return std::nullopt;
}

std::optional<QJsonObject> objectOf(const QByteArray& line) {
  // Strictly UTF-8: the parser would take malformed bytes as replacement characters.
  if (!QByteArrayView(line).isValidUtf8()) return std::nullopt;
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  return doc.object();
}

bool sameToken(const QString& a, const QString& b) {
  if (a.size() != b.size()) return false;
  ushort diff = 0;
  for (qsizetype i = 0; i < a.size(); ++i) diff |= a[i].unicode() ^ b[i].unicode();
  return diff == 0;
}

QByteArray lineOf(const JsonNode& node) { return writeJson(node).toUtf8() + '\n'; }

// A number of a peer's file or reply cut to an integer (toInt drops 1234.5).
qint64 cut(const QJsonValue& v) { return qint64(v.toDouble()); }

// Asks the kernel, not the loop's last news: the sender may have hung up since.
bool peerStillOpen(const QTcpSocket& socket) {
  const qintptr fd = socket.socketDescriptor();
  if (fd < 0) return false;
  char byte = 0;
  const ssize_t n = ::recv(int(fd), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

bool folderIsSafe(const QString& folder) {
  struct stat st {};
  if (::lstat(QFile::encodeName(folder).constData(), &st) != 0) return errno == ENOENT;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

QString BusView::toString() const {
  return QStringLiteral("BusView(%1/%2 Rect(%3, %4, %5, %6))")
      .arg(pid)
      .arg(key)
      .arg(bounds.left())
      .arg(bounds.top())
      .arg(bounds.right())
      .arg(bounds.bottom());
}

JsonNode BusView::toJson() const {
  return JsonNode::object({{"key", key},
                           {"x", bounds.left()},
                           {"y", bounds.top()},
                           {"w", bounds.width()},
                           {"h", bounds.height()}});
}

std::optional<BusView> BusView::fromJson(qint64 pid, qint64 active, const QString& label, const QJsonValue& json) {
  if (!json.isObject()) return std::nullopt;
  const QJsonObject o = json.toObject();
  const QJsonValue key = o.value("key");
  if (!key.isString()) return std::nullopt;
  for (const char* k : {"x", "y", "w", "h"})
    if (!o.value(QLatin1String(k)).isDouble()) return std::nullopt;
  const double w = o.value("w").toDouble();
  const double h = o.value("h").toDouble();
  if (!(w > 0) || !(h > 0)) return std::nullopt;
  return BusView{pid, key.toString(), QRectF(o.value("x").toDouble(), o.value("y").toDouble(), w, h), active, label};
}

size_t qHash(const BusView& view, size_t seed) { return qHashMulti(seed, view.pid, view.key); }

std::optional<QString> prepareBusFolder(const QString& folder) {
  const QString parent = QFileInfo(folder).path();
  const QString above = QFileInfo(parent).path();
  if (!QFileInfo(above).isDir() && !QDir().mkpath(above)) return QStringLiteral("cannot make %1").arg(above);
  const auto check = [](const QString& path, bool followLink) -> std::optional<QString> {
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) return path + QStringLiteral(": ") + errnoText(errno);
    struct stat st {};
    const int r = followLink ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st);
    if (r != 0) return path + QStringLiteral(": ") + errnoText(errno);
    if (S_ISLNK(st.st_mode)) return path + QStringLiteral(" is a symbolic link");
    if (!S_ISDIR(st.st_mode)) return path + QStringLiteral(" is not a folder");
    if (st.st_uid != ::geteuid()) return path + QStringLiteral(" belongs to another user");
    if ((st.st_mode & 077) != 0 && ::chmod(name.constData(), 0700) != 0)
      return path + QStringLiteral(": ") + errnoText(errno);
    return std::nullopt;
  };
  if (auto problem = check(parent, true)) return problem;
  return check(folder, false);
}

std::optional<QString> writeThroughTemporary(const QString& path, const QString& temporary, const QByteArray& data) {
  const QByteArray tmp = QFile::encodeName(temporary);
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(tmp.constData(), flags, 0600);
  if (fd < 0 && errno == EEXIST) {
    // Left by a process that died mid-write; unlink takes a link itself, never its target.
    ::unlink(tmp.constData());
    fd = ::open(tmp.constData(), flags, 0600);
  }
  if (fd < 0) return temporary + QStringLiteral(": ") + errnoText(errno);
  qsizetype done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(tmp.constData());
      return temporary + QStringLiteral(": ") + errnoText(error);
    }
    done += n;
  }
  ::close(fd);
  if (::rename(tmp.constData(), QFile::encodeName(path).constData()) != 0) {
    const int error = errno;
    ::unlink(tmp.constData());
    return path + QStringLiteral(": ") + errnoText(error);
  }
  return std::nullopt;
}

namespace {
// The LISTEN sockets on a port as the kernel's socket diagnostics list them
// (only listeners are walked, unlike /proc/net/tcp, which walks every socket):
// for each, whether 127.0.0.1 reaches it and its owner. None when netlink fails.
struct Listener {
  bool reachesLoopback;
  uint uid;
};
// Sends one socket-diagnostics request and hands each answer to `each`; false
// when netlink fails or the kernel answers with an error.
bool askSockDiag(const inet_diag_req_v2& request, bool dump, const std::function<void(const inet_diag_msg&)>& each) {
  const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return false;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = quint16(NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0));
  message.request = request;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  bool ok = ::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) >= 0;
  bool done = !ok;
  alignas(nlmsghdr) char buffer[16384];
  while (!done) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      ok = false;
      break;
    }
    int left = int(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) {
        done = true;
        break;
      }
      if (h->nlmsg_type == NLMSG_ERROR) {
        ok = false;
        done = true;
        break;
      }
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
      each(*static_cast<const inet_diag_msg*>(NLMSG_DATA(h)));
      // A single look-up ends with its one answer.
      if (!dump) done = true;
    }
  }
  ::close(fd);
  return ok;
}

std::optional<QList<Listener>> listenersOn(quint16 port) {
  QList<Listener> out;
  for (const int family : {AF_INET, AF_INET6}) {
    inet_diag_req_v2 request{};
    request.sdiag_family = quint8(family);
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = 1u << 10;  // TCP_LISTEN
    request.id.idiag_sport = htons(port);
    const bool ok = askSockDiag(request, true, [&](const inet_diag_msg& m) {
      if (ntohs(m.id.idiag_sport) != port) return;
      bool reaches = false;
      if (m.idiag_family == AF_INET) {
        const quint32 a = ntohl(m.id.idiag_src[0]);
        reaches = a == INADDR_LOOPBACK || a == INADDR_ANY;
      } else {
        const quint32* a = m.id.idiag_src;
        const bool unspecified = !a[0] && !a[1] && !a[2] && !a[3];
        const bool mapped = !a[0] && !a[1] && ntohl(a[2]) == 0xFFFF &&
                            (ntohl(a[3]) == INADDR_LOOPBACK || ntohl(a[3]) == INADDR_ANY);
        reaches = unspecified || mapped;
      }
      out.append(Listener{reaches, m.idiag_uid});
    });
    if (!ok) return std::nullopt;
  }
  return out;
}
}  // namespace

bool listenerIsOurs(quint16 port, qint64 pid) {
  // EPERM (another user's process) counts as not ours, as does a dead one.
  if (pid <= 0 || ::kill(pid_t(pid), 0) != 0) return false;
  const uint own = ::geteuid();
  if (const auto listeners = listenersOn(port)) {
    bool seen = false;
    for (const Listener& l : *listeners) {
      if (!l.reachesLoopback) continue;
      if (l.uid != own) return false;
      seen = true;
    }
    return seen;
  }
  // Every listener that 127.0.0.1:port reaches must be ours: a wildcard one
  // takes the connection as well.
  static const QSet<QString> reaching{QStringLiteral("0100007F"), QStringLiteral("00000000"),
                                      QStringLiteral("00000000000000000000000000000000"),
                                      QStringLiteral("0000000000000000FFFF00000100007F"),
                                      QStringLiteral("0000000000000000FFFF000000000000")};
  // Without netlink: the tables in /proc.
  const uint uid = own;
  bool seen = false;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    QFile f(QString::fromLatin1(table));
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QList<QByteArray> fields = lines[i].simplified().split(' ');
      if (fields.size() < 8 || fields[3] != "0A") continue;
      const QList<QByteArray> local = fields[1].split(':');
      if (local.size() != 2) continue;
      bool ok = false;
      if (local[1].toUInt(&ok, 16) != port || !ok) continue;
      if (!reaching.contains(QString::fromLatin1(local[0]).toUpper())) continue;
      if (fields[7].toUInt(&ok) != uid || !ok) return false;
      seen = true;
    }
  }
  return seen;
}

namespace {
// The user owning the other end of the loopback connection `fd`, as the kernel's
// socket diagnostics (else /proc/net/tcp) tell; none when neither knows.
std::optional<uint> peerUid(int fd) {
  sockaddr_in remote{}, local{};
  socklen_t remoteLen = sizeof remote, localLen = sizeof local;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLen) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 || remote.sin_family != AF_INET ||
      local.sin_family != AF_INET)
    return std::nullopt;
  // The other end's socket: its source is our peer, its destination our side.
  inet_diag_req_v2 request{};
  request.sdiag_family = AF_INET;
  request.sdiag_protocol = IPPROTO_TCP;
  request.idiag_states = ~0u;
  request.id.idiag_sport = remote.sin_port;
  request.id.idiag_dport = local.sin_port;
  request.id.idiag_src[0] = remote.sin_addr.s_addr;
  request.id.idiag_dst[0] = local.sin_addr.s_addr;
  request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  std::optional<uint> uid;
  const bool asked = askSockDiag(request, false, [&](const inet_diag_msg& m) {
    if (m.id.idiag_sport == remote.sin_port && m.id.idiag_dport == local.sin_port) uid = m.idiag_uid;
  });
  if (asked) return uid;
  // Without netlink: the row whose local end is the peer's. The table prints an
  // address's bytes in network order read as a native integer.
  const auto hexOf = [](const sockaddr_in& a) {
    return QStringLiteral("%1:%2")
        .arg(a.sin_addr.s_addr, 8, 16, QLatin1Char('0'))
        .arg(ntohs(a.sin_port), 4, 16, QLatin1Char('0'))
        .toUpper();
  };
  const QString from = hexOf(remote);
  const QString to = hexOf(local);
  QFile f(QStringLiteral("/proc/net/tcp"));
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  const QList<QByteArray> lines = f.readAll().split('\n');
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QList<QByteArray> fields = lines[i].simplified().split(' ');
    if (fields.size() < 8 || QString::fromLatin1(fields[1]).toUpper() != from ||
        QString::fromLatin1(fields[2]).toUpper() != to)
      continue;
    bool ok = false;
    const uint owner = fields[7].toUInt(&ok);
    if (ok) return owner;
  }
  return std::nullopt;
}

// A server that asks before it makes a socket of a connection.
class BusServer : public QTcpServer {
 public:
  BusServer(std::function<bool(qintptr)> admit, QObject* parent) : QTcpServer(parent), admit_(std::move(admit)) {}

 protected:
  void incomingConnection(qintptr fd) override {
    if (!admit_(fd)) return;
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(fd)) {
      delete socket;
      ::close(int(fd));
      return;
    }
    addPendingConnection(socket);
  }

 private:
  std::function<bool(qintptr)> admit_;
};
}  // namespace

WindowBus::WindowBus(std::optional<QString> folder, qint64 pid, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), pid_(pid) {}

WindowBus::~WindowBus() {
  *alive_ = false;
  unparkAll();
}

bool WindowBus::admit(qintptr fd) {
  if (!server_) {
    ::close(int(fd));
    return false;
  }
  const std::optional<uint> uid = peerUid(int(fd));
  if (uid && *uid == ::geteuid()) return true;
  // Another user's connection never holds a slot. It is kept unread for the
  // serve time, as a slow peer of ours is, so that closing it at once does not
  // just bring it back at once; past the parking room it is closed.
  if (parked_.size() >= kMaxParked) {
    ::close(int(fd));
    return false;
  }
  parked_.append(int(fd));
  QTimer::singleShot(kServeMs, server_, [this, fd = int(fd)] {
    if (parked_.removeOne(fd)) ::close(fd);
  });
  return false;
}

void WindowBus::unparkAll() {
  for (const int fd : std::as_const(parked_)) ::close(fd);
  parked_.clear();
}

WindowBus& WindowBus::process() {
  static WindowBus* bus =
      new WindowBus(defaultFolder(), QCoreApplication::applicationPid(), QCoreApplication::instance());
  return *bus;
}

std::optional<QString> WindowBus::defaultFolder() {
  const QString home = qEnvironmentVariable("HOME");
  if (home.isEmpty()) return std::nullopt;
  return QDir(home).filePath(QStringLiteral(".velmora/windows"));
}

quint16 WindowBus::port() const { return server_ ? server_->serverPort() : 0; }

QString WindowBus::entryPath(qint64 pid) const {
  return QDir(*folder_).filePath(QString::number(pid) + QStringLiteral(".json"));
}

namespace {
// An upper bound of a value's JSON length in UTF-8: six bytes per UTF-16 unit
// covers every escape and every encoding.
qint64 jsonBound(const QJsonValue& v) {
  if (v.isString()) return 6 * v.toString().size() + 2;
  if (v.isArray()) {
    qint64 n = 2;
    for (const QJsonValue& e : v.toArray()) n += jsonBound(e) + 1;
    return n;
  }
  if (v.isObject()) {
    qint64 n = 2;
    const QJsonObject o = v.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) n += 6 * it.key().size() + 4 + jsonBound(it.value());
    return n;
  }
  return 32;
}
}  // namespace

bool WindowBus::fits(const QJsonObject& tab) {
  // The request's other members and the token take well under a kilobyte.
  const qint64 room = kMaxRequestLine - 1024;
  if (jsonBound(tab) <= room) return true;
  return writeJson(JsonNode::fromJson(tab)).toUtf8().size() <= room;
}

std::optional<WindowBus::Entry> WindowBus::readEntry(const QString& path) const {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  const QJsonDocument doc = QJsonDocument::fromJson(f.read(64 * 1024));
  if (!doc.isObject()) return std::nullopt;
  const QJsonObject o = doc.object();
  const QJsonValue folder = o.value("folder");
  if (!o.value("pid").isDouble() || !o.value("port").isDouble() || !o.value("token").isString() ||
      !(folder.isString() || folder.isNull()))
    return std::nullopt;
  const qint64 port = cut(o.value("port"));
  if (port < 1 || port > 65535) return std::nullopt;
  Entry e{cut(o.value("pid")), quint16(port), o.value("token").toString(), std::nullopt};
  if (folder.isString()) e.folder = folder.toString();
  return e;
}

QList<WindowBus::Entry> WindowBus::entries() const {
  QList<Entry> out;
  if (!folder_ || !folderIsSafe(*folder_)) return out;
  const QFileInfoList files =
      QDir(*folder_).entryInfoList({QStringLiteral("*.json")}, QDir::Files | QDir::NoSymLinks, QDir::Name);
  for (const QFileInfo& info : files) {
    if (info.fileName() == QLatin1String("session.json")) continue;
    const std::optional<Entry> e = readEntry(info.filePath());
    if (e && e->pid != pid_) out.append(*e);
  }
  return out;
}

void WindowBus::forget(const Entry& entry) const {
  if (!folder_) return;
  const QString path = entryPath(entry.pid);
  // A file that a newer process of the same pid wrote stays.
  const std::optional<Entry> now = readEntry(path);
  if (now && now->port == entry.port && now->token == entry.token) QFile::remove(path);
}

QCoro::Task<std::optional<QJsonObject>> WindowBus::request(Entry entry, JsonNode request, int timeoutMs) {
  // A port that another user took over after a crash gets nothing: no token, no text.
  if (!listenerIsOurs(entry.port, entry.pid)) {
    forget(entry);
    co_return std::nullopt;
  }
  // The bus may go while a request waits: nothing of it is touched after that.
  std::shared_ptr<bool> alive = alive_;
  QTcpSocket socket;
  SocketNews news(socket);
  QElapsedTimer clock;
  clock.start();
  // One deadline for connecting, writing and reading: a peer whose accept queue
  // is full would otherwise hold the connect for the kernel's retries.
  socket.connectToHost(QHostAddress(QHostAddress::LocalHost), entry.port);
  while ((socket.state() == QAbstractSocket::HostLookupState ||
          socket.state() == QAbstractSocket::ConnectingState) &&
         clock.elapsed() < timeoutMs) {
    QCoro::Task<void> waiting = awaitNews(news, timeoutMs - clock.elapsed());
    co_await std::move(waiting);
  }
  if (!*alive) co_return std::nullopt;
  if (socket.state() != QAbstractSocket::ConnectedState) {
    if (socket.state() == QAbstractSocket::UnconnectedState) forget(entry);
    co_return std::nullopt;
  }
  // The token first: the receiver reads little of a line before it shows.
  JsonNode sent = JsonNode::object({{QStringLiteral("token"), entry.token}});
  for (const JsonNode::Member& m : request.members())
    if (m.first != QLatin1String("token")) sent.set(m.first, m.second);
  socket.write(lineOf(sent));
  socket.flush();
  const qint64 left = timeoutMs - clock.elapsed();
  std::optional<QByteArray> line;
  if (left > 0) {
    QCoro::Task<std::optional<QByteArray>> reading = readLine(QPointer<QTcpSocket>(&socket), news, left, kMaxReply);
    line = co_await std::move(reading);
  }
  if (!*alive) co_return std::nullopt;
  if (!line) {
    const auto error = socket.error();
    if (socket.state() == QAbstractSocket::UnconnectedState && error != QAbstractSocket::RemoteHostClosedError &&
        error != QAbstractSocket::UnknownSocketError)
      forget(entry);
    socket.abort();
    co_return std::nullopt;
  }
  socket.abort();
  co_return objectOf(*line);
}

QCoro::Task<QList<WindowBus::Entry>> WindowBus::livePeers() {
  const QList<Entry> all = entries();
  // All at once: a hung peer costs one time-out, however many there are.
  std::vector<QCoro::Task<std::optional<QJsonObject>>> pings;
  for (const Entry& e : all) pings.push_back(request(e, JsonNode::object({{"op", "ping"}}), kRequestMs));
  QList<Entry> live;
  for (qsizetype i = 0; i < all.size(); ++i) {
    const std::optional<QJsonObject> answer = co_await std::move(pings[size_t(i)]);
    if (answer) live.append(all[i]);
  }
  co_return live;  // only copies: the caller checks whether the bus is still there
}

void WindowBus::writeEntry() {
  if (!folder_ || !server_) return;
  const JsonNode entry = JsonNode::object({{"pid", pid_},
                                           {"port", int(server_->serverPort())},
                                           {"token", token_},
                                           {"folder", ownFolder_ ? JsonNode(*ownFolder_) : JsonNode()},
                                           {"label", label_}});
  const QString path = entryPath(pid_);
  if (const auto problem = writeThroughTemporary(path, path + QStringLiteral(".tmp"), writeJson(entry).toUtf8()))
    printLine(QStringLiteral("Velmora: could not write the window file: ") + *problem);
}

QCoro::Task<void> WindowBus::writeSession(std::optional<QList<Entry>> peers) {
  if (!folder_) co_return;
  std::shared_ptr<bool> alive = alive_;
  struct Counted {
    std::shared_ptr<int> n;
    explicit Counted(std::shared_ptr<int> count) : n(std::move(count)) { ++*n; }
    ~Counted() { --*n; }
  } counted(sessionWrites_);
  const auto pids = [this] {
    QSet<qint64> out;
    for (const Entry& e : entries()) out.insert(e.pid);
    return out;
  };
  // Processes that start together each write the session from the peers they saw: one whose
  // answers came late could write over the other's with a list that misses it. A peer that
  // appeared while this one asked around is asked too, and the session written again.
  for (int round = 0; round < 3; ++round) {
    const QSet<qint64> before = pids();
    if (!peers) {
      QCoro::Task<QList<Entry>> asking = livePeers();
      QList<Entry> live = co_await std::move(asking);
      if (!*alive || !folder_) co_return;
      // A peer too busy to answer in time (starting up on a loaded machine) is still a window
      // that would come back: its process lives and listens.
      for (const Entry& e : entries()) {
        const bool answered =
            std::any_of(live.begin(), live.end(), [&](const Entry& l) { return l.pid == e.pid && l.port == e.port; });
        if (!answered && listenerIsOurs(e.port, e.pid)) live.append(e);
      }
      peers = std::move(live);
    }
    std::sort(peers->begin(), peers->end(), [](const Entry& a, const Entry& b) { return a.pid < b.pid; });
    QStringList folders;
    if (server_ && ownFolder_) folders.append(*ownFolder_);
    for (const Entry& e : *peers)
      if (e.folder && !folders.contains(*e.folder)) folders.append(*e.folder);
    QList<JsonNode> items;
    for (const QString& f : folders) items.append(f);
    const QString path = QDir(*folder_).filePath(QStringLiteral("session.json"));
    writeThroughTemporary(path, path + QStringLiteral(".%1.tmp").arg(pid_),
                          writeJson(JsonNode::object({{"folders", JsonNode::array(items)}})).toUtf8());
    if ((pids() - before).isEmpty()) co_return;
    peers.reset();
  }
}

QCoro::Task<void> WindowBus::start(BusHost* host) {
  if (server_) {
    if (!host_) host_ = host;
    co_return;
  }
  if (!folder_) co_return;
  if (const auto problem = prepareBusFolder(*folder_)) {
    printLine(QStringLiteral("Velmora: window bus did not start: ") + *problem);
    co_return;
  }
  QByteArray bytes(24, Qt::Uninitialized);
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 6);
  token_ = QString::fromLatin1(bytes.toHex());
  host_ = host;
  auto* server = new BusServer([this](qintptr fd) { return admit(fd); }, this);
  // Room in the kernel's queue for ours while another user's connections come and go.
  server->setListenBacklogSize(kListenBacklog);
  if (!server->listen(QHostAddress(QHostAddress::LocalHost), 0)) {
    printLine(QStringLiteral("Velmora: window bus did not start: ") + server->errorString());
    delete server;
    host_ = nullptr;
    co_return;
  }
  server->setMaxPendingConnections(kMaxConnections);
  connect(server, &QTcpServer::newConnection, this, &WindowBus::accept);
  server_ = server;
  writeEntry();
  if (!QFileInfo::exists(entryPath(pid_))) {
    printLine(QStringLiteral("Velmora: window bus did not start: the window file was not written"));
    server_ = nullptr;
    host_ = nullptr;
    delete server;
    co_return;
  }
  asynckit::detach(writeSession(), QStringLiteral("writing the window session"));
}

QCoro::Task<void> WindowBus::stop() {
  if (!server_) co_return;
  QTcpServer* server = server_;
  server_ = nullptr;
  host_ = nullptr;
  if (folder_) QFile::remove(entryPath(pid_));
  server->close();
  server->deleteLater();
  unparkAll();
  std::shared_ptr<bool> alive = alive_;
  QCoro::Task<QList<Entry>> asking = livePeers();
  const QList<Entry> live = co_await std::move(asking);
  // The last one leaves the session as it stood, its own folder first.
  if (*alive && !live.isEmpty()) {
    QCoro::Task<void> writing = writeSession(live);
    co_await std::move(writing);
  }
}

void WindowBus::setFolder(const std::optional<QString>& folder, const QString& label) {
  ownFolder_ = folder;
  label_ = label;
  if (!server_) return;
  writeEntry();
  asynckit::detach(writeSession(), QStringLiteral("writing the window session"));
}

void WindowBus::accept() {
  if (!server_) return;
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    if (connections_ >= kMaxConnections) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    ++connections_;
    socket->setReadBufferSize(kReadBuffer);
    asynckit::detach(serve(QPointer<QTcpSocket>(socket)), QStringLiteral("serving the window bus"));
  }
}

QCoro::Task<void> WindowBus::serve(QPointer<QTcpSocket> socket) {
  std::shared_ptr<bool> alive = alive_;
  // Whatever happens below, the slot is given back and the socket goes.
  struct Done {
    WindowBus* bus;
    std::shared_ptr<bool> alive;
    QPointer<QTcpSocket> socket;
    bool replied = false;
    ~Done() {
      if (*alive) --bus->connections_;
      if (!socket) return;
      if (!replied) socket->abort();
      QTcpSocket* s = socket;
      if (s->state() == QAbstractSocket::UnconnectedState) {
        s->deleteLater();
        return;
      }
      QObject::connect(s, &QAbstractSocket::disconnected, s, &QObject::deleteLater);
      // A peer that never reads its answer does not keep the socket.
      QTimer::singleShot(kServeMs, s, [s] {
        s->abort();
        s->deleteLater();
      });
    }
  } done{this, alive, socket};
  std::optional<QByteArray> line;
  {
    SocketNews news(*socket);
    // Until its token shows, a sender holds at most kMaxUnknownPrefix bytes of ours
    // (and Qt's read buffer): the token is the first member our senders write.
    const QByteArray token = token_.toLatin1();
    std::function<bool(QByteArrayView)> knowsToken = [token](QByteArrayView prefix) {
      return prefix.indexOf(QByteArrayView(token)) >= 0;
    };
    QCoro::Task<std::optional<QByteArray>> reading =
        readLine(socket, news, kServeMs, kMaxRequestLine, std::move(knowsToken), kMaxUnknownPrefix);
    line = co_await std::move(reading);
  }
  if (!*alive || !socket || !line) co_return;
  const std::optional<QJsonObject> request = objectOf(*line);
  if (!request) co_return;
  const QJsonValue token = request->value("token");
  if (!token.isString() || !sameToken(token.toString(), token_)) co_return;
  const QString op = request->value("op").toString();
  JsonNode reply = JsonNode::object();
  // A process that joined before its window exists is alive all the same.
  if (op != QLatin1String("ping") && !host_) co_return;
  if (op == QLatin1String("ping")) {
    reply.set("ok", true);
  } else if (op == QLatin1String("views")) {
    QList<JsonNode> views;
    for (const BusView& v : host_->views()) views.append(v.toJson());
    reply = JsonNode::object({{"active", host_->active()}, {"label", label_}, {"views", JsonNode::array(views)}});
  } else if (op == QLatin1String("hover")) {
    const QJsonValue key = request->value("key");
    const QJsonValue label = request->value("label");
    const auto textOrNone = [](const QJsonValue& v) { return v.isString() || v.isNull() || v.isUndefined(); };
    if (!textOrNone(key) || !textOrNone(label)) co_return;
    host_->hover(key.isString() ? std::optional<QString>(key.toString()) : std::nullopt,
                 label.isString() ? std::optional<QString>(label.toString()) : std::nullopt);
    reply.set("ok", true);
  } else if (op == QLatin1String("take")) {
    const QJsonValue key = request->value("key");
    const QJsonValue tab = request->value("tab");
    bool ok = false;
    if (key.isString() && tab.isObject()) {
      // The sender gives up after its deadline and closes: then nothing it sent is applied.
      std::function<bool()> stillWanted = [socket] {
        return socket && socket->state() == QAbstractSocket::ConnectedState && peerStillOpen(*socket);
      };
      QCoro::Task<bool> taking = host_->take(key.toString(), tab.toObject(), std::move(stillWanted));
      ok = co_await std::move(taking);
      if (!*alive || !socket) co_return;
    }
    reply.set("ok", ok);
  }
  socket->write(lineOf(reply));
  socket->flush();
  done.replied = true;
  socket->disconnectFromHost();
}

QCoro::Task<QList<BusView>> WindowBus::views() {
  if (!host_) co_return {};
  QList<BusView> own;
  for (BusView v : host_->views()) {
    v.pid = pid_;
    v.active = host_->active();
    v.label = label_;
    own.append(v);
  }
  std::shared_ptr<bool> alive = alive_;
  const QList<Entry> all = entries();
  std::vector<QCoro::Task<std::optional<QJsonObject>>> asks;
  for (const Entry& e : all) asks.push_back(request(e, JsonNode::object({{"op", "views"}}), kRequestMs));
  QList<BusView> others;
  for (qsizetype i = 0; i < all.size(); ++i) {
    const std::optional<QJsonObject> answer = co_await std::move(asks[size_t(i)]);
    if (!answer) continue;
    const qint64 active = cut(answer->value("active"));
    const QString label = answer->value("label").toString();
    for (const QJsonValue& element : answer->value("views").toArray())
      if (auto view = BusView::fromJson(all[i].pid, active, label, element)) others.append(*view);
  }
  if (!*alive) co_return own;
  std::stable_sort(others.begin(), others.end(), [](const BusView& a, const BusView& b) { return a.pid < b.pid; });
  QList<BusView> mains;
  for (const BusView& v : others)
    if (v.key == QLatin1String("main")) mains.append(v);
  const bool changed = mains.size() != peers_.size() ||
                       !std::equal(mains.begin(), mains.end(), peers_.begin(), [](const BusView& a, const BusView& b) {
                         return a == b && a.label == b.label;
                       });
  peers_ = mains;
  if (changed) emit peersChanged();
  co_return own + others;
}

QCoro::Task<void> WindowBus::refresh() {
  QCoro::Task<QList<BusView>> asking = views();
  co_await std::move(asking);
}

QCoro::Task<bool> WindowBus::send(BusView view, QJsonObject tab) {
  if (view.pid == pid_) {
    if (!host_) co_return false;
    QCoro::Task<bool> taking = host_->take(view.key, tab, [] { return true; });
    co_return co_await std::move(taking);
  }
  if (!fits(tab)) co_return false;
  std::optional<Entry> entry;
  for (const Entry& e : entries())
    if (e.pid == view.pid) entry = e;
  if (!entry) co_return false;
  JsonNode request = JsonNode::object({{"op", "take"}, {"key", view.key}, {"tab", JsonNode::fromJson(tab)}});
  QCoro::Task<std::optional<QJsonObject>> asking = this->request(*entry, std::move(request), takeMs_);
  const std::optional<QJsonObject> answer = co_await std::move(asking);
  co_return answer && answer->value("ok").toBool(false) && answer->value("ok").isBool();
}

void WindowBus::hover(const std::optional<BusView>& target, const QString& label,
                      const std::optional<BusView>& previous) {
  const auto tell = [this, &label](const BusView& view, const std::optional<QString>& key) {
    if (view.pid == pid_) {
      if (host_) host_->hover(key, key ? std::optional<QString>(label) : std::nullopt);
      return;
    }
    for (const Entry& e : entries()) {
      if (e.pid != view.pid) continue;
      JsonNode request = JsonNode::object({{"op", "hover"}, {"key", key ? JsonNode(*key) : JsonNode()}, {"label", label}});
      asynckit::detach(
          [](WindowBus* bus, Entry e, JsonNode r) -> QCoro::Task<void> {
            QCoro::Task<std::optional<QJsonObject>> asking = bus->request(e, std::move(r), kRequestMs);
            co_await std::move(asking);
          }(this, e, std::move(request)),
          QStringLiteral("telling a window of a hover"));
      return;
    }
  };
  if (previous && (!target || !(*previous == *target))) tell(*previous, std::nullopt);
  if (target) tell(*target, target->key);
}

QCoro::Task<QStringList> WindowBus::lastSession() {
  if (!folder_ || !folderIsSafe(*folder_)) co_return QStringList();
  std::shared_ptr<bool> alive = alive_;
  QCoro::Task<QList<Entry>> asking = livePeers();
  const QList<Entry> live = co_await std::move(asking);
  if (!*alive || !live.isEmpty()) co_return QStringList();
  QFile f(QDir(*folder_).filePath(QStringLiteral("session.json")));
  if (!f.open(QIODevice::ReadOnly)) co_return QStringList();
  const QJsonDocument doc = QJsonDocument::fromJson(f.read(16 * 1024 * 1024));
  QStringList folders;
  for (const QJsonValue& v : doc.object().value("folders").toArray())
    if (v.isString() && !v.toString().isEmpty()) folders.append(v.toString());
  co_return folders;
}

QCoro::Task<QStringList> WindowBus::join() {
  if (!folder_ || prepareBusFolder(*folder_)) {
    QCoro::Task<QStringList> reading = lastSession();
    co_return co_await std::move(reading);
  }
  std::shared_ptr<bool> alive = alive_;
  // One start at a time reads the session and joins: two that start together
  // would each find nobody and both reopen its folders. A lock whose process
  // died is taken over; one held past the deadline is waited for no longer.
  QLockFile lock(QDir(*folder_).filePath(QStringLiteral("start.lock")));
  lock.setStaleLockTime(kStartLockMs);
  QElapsedTimer waited;
  waited.start();
  while (!lock.tryLock(0) && waited.elapsed() < kStartLockMs) {
    QCoro::Task<void> pausing = QCoro::sleepFor(std::chrono::milliseconds(50));
    co_await std::move(pausing);
    if (!*alive) co_return QStringList();
  }
  QCoro::Task<QStringList> reading = lastSession();
  const QStringList session = co_await std::move(reading);
  if (!*alive) co_return QStringList();
  QCoro::Task<void> starting = start(nullptr);
  co_await std::move(starting);
  co_return session;
}

std::optional<BusView> WindowBus::viewAt(const QList<BusView>& views, QPointF point) {
  std::optional<BusView> best;
  for (const BusView& v : views) {
    const QRectF& b = v.bounds;
    if (!(b.left() <= point.x() && point.x() < b.right() && b.top() <= point.y() && point.y() < b.bottom())) continue;
    if (!best || v.active > best->active ||
        (v.active == best->active && best->key == QLatin1String("main") && v.key != QLatin1String("main")))
      best = v;
  }
  return best;
}

#include "window_bus.moc"
