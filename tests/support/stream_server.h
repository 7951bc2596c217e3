#pragma once
// A loopback HTTP server that streams a large generated body at the pace the
// client reads it, so neither side needs the whole body in memory. Every GET
// gets the same body; it can leave out the content length, or stop sending
// after some bytes while keeping the connection open (a stalled server).
#include <QObject>
#include <QString>
#include <QTcpServer>

namespace testing_support {

class StreamServer : public QObject {
  Q_OBJECT
 public:
  struct Options {
    qint64 size = 0;
    bool contentLength = true;
    qint64 stallAfter = -1;  // -1: never
  };
  explicit StreamServer(Options options, QObject* parent = nullptr);
  ~StreamServer() override;

  QString url(const QString& path) const;
  // Byte i of every body; also what a test compares the written file with.
  static char byteAt(qint64 i) { return char('a' + i % 26); }
  int requests() const { return requests_; }

 private:
  void onConnection();
  Options options_;
  QTcpServer server_;
  int requests_ = 0;
};

}  // namespace testing_support
