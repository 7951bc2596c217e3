#pragma once
// The MCP listener's request reader and batch bounds, apart from its sockets:
// bytes go in as they arrive, in any pieces, and a request comes out once its
// head has been judged and its body has come. Any local process or web page
// can reach the listener, so everything it holds for a peer is bounded.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

#include "core/json_writer.h"

struct McpLimits {
  int maxConnections = 256;                        // the oldest connection not being answered makes room
  int idleMs = 60'000;                             // between requests
  int requestMs = 30'000;                          // from a request's first byte to its last
  int maxBatch = 100;                              // messages in one batch
  qsizetype maxBatchAnswer = qsizetype(16) << 20;  // past it, the rest of a batch is not handled
  qsizetype maxHead = qsizetype(64) << 10;
  qsizetype maxBody = qsizetype(64) << 20;           // with an issued token
  qsizetype maxAnonymousBody = qsizetype(64) << 10;  // without one, or a request refused by its head
  qsizetype maxHeld = qsizetype(96) << 20;           // request bodies over all connections
};

struct HttpHead {
  QByteArray method;
  QByteArray path;                                   // without the query
  QList<std::pair<QByteArray, QByteArray>> headers;  // names lower-cased
  bool keepAlive = true;
  bool chunked = false;
  qint64 length = 0;  // Content-Length, 0 without one
  bool expectContinue = false;

  std::optional<QByteArray> header(const char* name) const;
};

// One request after another off a byte stream. A failure leaves the stream
// unframed: the connection answers the status and closes.
class HttpReader {
 public:
  enum class Step { more, head, done, failed };

  explicit HttpReader(qsizetype maxHead) : maxHead_(maxHead) {}

  // Reads on from data[at]; stops after a head, a whole request or a failure.
  Step read(const char* data, qsizetype size, qsizetype& at);
  // After `head`: bodies past `limit` fail with 413; a body not kept is dropped as it comes.
  void takeBody(qint64 limit, bool keep);
  // Drops what was kept of the body and the rest as it comes (a refused batch).
  void dropBody();

  const HttpHead& head() const { return head_; }
  QByteArray takeRequestBody() { return std::exchange(body_, {}); }
  int failure() const { return failure_; }
  // Bytes held for the request being read: its head so far and its body.
  qsizetype held() const { return line_.size() + headBytes_ + body_.size(); }
  // Body bytes read so far (kept or not).
  qint64 bodyRead() const { return bodyRead_; }
  const QByteArray& body() const { return body_; }
  // Some byte of a request has arrived, and it is not whole yet.
  bool inRequest() const { return state_ != State::idle && state_ != State::done && state_ != State::failed; }
  // After `done`: ready for the next request.
  void next();

 private:
  enum class State {
    idle,
    requestLine,
    headers,
    judging,
    body,
    chunkSize,
    chunkData,
    chunkEnd,
    trailers,
    done,
    failed
  };
  Step fail(int status);
  // A line ended by LF (an optional CR before it is dropped); none while it is coming.
  std::optional<QByteArray> line(const char* data, qsizetype size, qsizetype& at, qsizetype max);
  Step endOfHead();
  void append(const char* data, qsizetype n);

  qsizetype maxHead_;
  State state_ = State::idle;
  HttpHead head_;
  QByteArray line_;
  qsizetype headBytes_ = 0;  // of the head while it comes, then of the trailers
  QByteArray requestLine_;
  QList<QByteArray> headerLines_;
  QByteArray body_;
  qint64 limit_ = 0;
  bool keep_ = true;
  qint64 remaining_ = 0;
  qint64 bodyRead_ = 0;
  int failure_ = 0;
  bool tooLong_ = false;
};

// What the listener does with a request, judged from its head alone.
struct McpAdmission {
  enum class Route { mcp, hook, refused };
  Route route = Route::refused;
  int status = 0;  // of a refusal: 400, 403, 404, 405
  bool allowPost = false;
  std::optional<QString> token;  // the bearer token, or the hook path's
  bool issued = false;           // the token was issued
  qint64 bodyLimit = 0;
};

McpAdmission admitRequest(const HttpHead& head, quint16 port, const McpLimits& limits,
                          const std::function<bool(const QString&)>& issued);

// Counts the messages of a batch while its body comes, so that a huge one is
// refused before it is held, let alone parsed.
class BatchCounter {
 public:
  void feed(const char* data, qsizetype size);
  // Messages seen so far, counted by the commas at the top level of a list.
  qint64 messages() const { return list_ ? commas_ + 1 : (started_ ? 1 : 0); }

 private:
  bool started_ = false, list_ = false, inString_ = false, escaped_ = false;
  qint64 depth_ = 0, commas_ = 0;
};

// The body of a refused batch: a JSON-RPC error without an id.
QByteArray batchTooLong(int maxBatch);

// The answer to a POST to /mcp: 200 with the JSON answers, 202 with none, or
// 400 (`error` says why when the body could not be read).
struct RpcReply {
  int status = 200;
  QByteArray body;
  QString error;
};
using RpcHandle = std::function<QCoro::Task<std::optional<JsonNode>>(JsonNode)>;

// Handles the messages of a body one after another, in order: a list is a
// batch, any other value a batch of one, and elements that are not objects
// are skipped. A batch longer than `maxBatch` is refused whole; once the
// answers pass `maxAnswer` bytes, the requests left get a short error each
// and are not handled. A long batch lets the event loop run between messages.
QCoro::Task<RpcReply> answerRpc(QByteArray body, RpcHandle handle, int maxBatch, qsizetype maxAnswer);
