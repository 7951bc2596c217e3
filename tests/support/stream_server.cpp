/*
 * Accepts loopback connections and answers a request with a generated body, written in pieces as
 * the socket drains. Each connection has its own state: the request head gathered so far and a
 * count of body bytes sent, which is -1 until the head is complete. The end of the head starts the
 * body, and bytesWritten then calls the same pump to top up the socket's queue.
 */
#include "stream_server.h"

#include <QPointer>
#include <QTcpSocket>
#include <memory>

namespace testing_support {

namespace {
constexpr qint64 kPiece = 64 * 1024;
constexpr qint64 kInFlight = 256 * 1024;
}  // namespace

StreamServer::StreamServer(Options options, QObject* parent) : QObject(parent), options_(options) {
  connect(&server_, &QTcpServer::newConnection, this, &StreamServer::onConnection);
  server_.listen(QHostAddress::LocalHost, 0);
}

StreamServer::~StreamServer() { server_.close(); }

QString StreamServer::url(const QString& path) const {
  return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
}

void StreamServer::onConnection() {
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    auto head = std::make_shared<QByteArray>();
    auto sent = std::make_shared<qint64>(-1);  // -1: the request is still arriving
    const Options o = options_;
    // 26 periods of the pattern fit any piece's start.
    auto pattern = std::make_shared<QByteArray>();
    for (qint64 i = 0; i < kPiece + 26; ++i) pattern->append(byteAt(i));
    auto pump = [socket, sent, o, pattern] {
      const qint64 limit = o.stallAfter >= 0 ? std::min(o.stallAfter, o.size) : o.size;
      while (*sent < limit && socket->bytesToWrite() < kInFlight) {
        const qint64 n = std::min(kPiece, limit - *sent);
        // The start is at most 25 and a piece at most 65536 bytes, so the read ends within the
        // pattern's 65562 bytes.
        socket->write(pattern->constData() + *sent % 26, n);
        *sent += n;
      }
      // With size 1000 and stallAfter 100 the count stops at 100, so the connection stays open.
      if (*sent >= o.size && socket->bytesToWrite() == 0) socket->disconnectFromHost();
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, [sent, pump] {
      if (*sent >= 0) pump();
    });
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head, sent, o, pump] {
      if (*sent >= 0) return void(socket->readAll());
      head->append(socket->readAll());
      if (!head->contains("\r\n\r\n")) return;
      ++requests_;
      QByteArray out = "HTTP/1.1 200 OK\r\ncontent-type: application/octet-stream\r\nconnection: close\r\n";
      if (o.contentLength) out += "content-length: " + QByteArray::number(o.size) + "\r\n";
      socket->write(out + "\r\n");
      *sent = 0;
      pump();
    });
  }
}

}  // namespace testing_support
