/*
 * Reads HTTP/1.x requests from bytes as they arrive, judges them by their head and answers
 * JSON-RPC bodies. HttpReader is a state machine: read stops once the head is complete and stays
 * there until takeBody sets a limit and picks the framing; more read calls then take the body, and
 * next prepares for the following request. admitRequest needs only the head, so a body limit can
 * be chosen before any of the body is taken. BatchCounter counts messages while bytes come in, and
 * answerRpc parses a whole body and handles its messages one at a time.
 */
#include "agents/mcp_http.h"

#include <QElapsedTimer>
#include <QStringDecoder>
#include <cstring>

#include "asynckit/async.h"

// The comparison is exact and endOfHead stores names in lower case, so ask in lower case. Of
// repeated headers the first is given.
std::optional<QByteArray> HttpHead::header(const char* name) const {
  for (const auto& [n, v] : headers)
    if (n == name) return v;
  return std::nullopt;
}

namespace {

bool isDigits(const QByteArray& s) {
  if (s.isEmpty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Drops what was collected and gives Step::failed, so that callers can return it directly. Later
// read calls keep answering failed until next().
HttpReader::Step HttpReader::fail(int status) {
  failure_ = status;
  state_ = State::failed;
  line_.clear();
  body_ = QByteArray();
  return Step::failed;
}

// Collects one line, which may be spread over several calls; line_ holds the part read so far. No
// value means either that more bytes are needed or that the line is too long, so callers test
// tooLong_ first. The extra 1 in the limit leaves room for a CR: with max 0, CR LF still passes.
std::optional<QByteArray> HttpReader::line(const char* data, qsizetype size, qsizetype& at, qsizetype max) {
  const void* found = std::memchr(data + at, '\n', size_t(size - at));
  const qsizetype end = found ? static_cast<const char*>(found) - data : size;
  // `max` counts the line without its CR and LF.
  if (line_.size() + (end - at) > max + 1) {
    tooLong_ = true;
    return std::nullopt;
  }
  line_.append(data + at, end - at);
  at = found ? end + 1 : size;
  if (!found) return std::nullopt;
  QByteArray out = std::exchange(line_, {});
  if (out.endsWith('\r')) out.chop(1);
  return out;
}

// Takes bytes from `at` on and moves it past what was used. After Step::done the rest of the
// buffer is untouched and may already hold the next request.
HttpReader::Step HttpReader::read(const char* data, qsizetype size, qsizetype& at) {
  while (true) {
    // Tested before the check for more input, so a request without a body is reported done even
    // when no bytes are left.
    switch (state_) {
      case State::done:
        return Step::done;
      case State::failed:
        return Step::failed;
      case State::judging:
        return Step::head;
      default:
        break;
    }
    if (at >= size) return Step::more;
    switch (state_) {
      case State::idle:
      case State::requestLine:
      case State::headers: {
        if (state_ == State::idle) state_ = State::requestLine;
        std::optional<QByteArray> l = line(data, size, at, maxHead_ - headBytes_);
        if (tooLong_) return fail(431);
        if (!l) return Step::more;
        // Counts the LF but not the CR, so "GET / HTTP/1.1" adds 15. Blank lines before the
        // request count too, so an endless run of them ends in 431. As the sum can't pass maxHead_
        // without failing, the room given to line() never turns negative.
        headBytes_ += l->size() + 1;
        if (headBytes_ > maxHead_) return fail(431);
        if (state_ == State::requestLine) {
          // Empty lines before a request are skipped.
          if (!l->isEmpty()) {
            requestLine_ = *l;
            state_ = State::headers;
          }
        } else if (l->isEmpty()) {
          return endOfHead();
        } else {
          headerLines_.append(*l);
        }
        break;
      }
      case State::body:
      case State::chunkData: {
        // Takes no more than the body or chunk still needs, as the buffer may go on with a chunk's
        // line end or another request.
        const qint64 n = std::min<qint64>(remaining_, size - at);
        append(data + at, qsizetype(n));
        at += qsizetype(n);
        remaining_ -= n;
        if (remaining_ == 0) {
          if (state_ == State::body) {
            state_ = State::done;
            return Step::done;
          }
          state_ = State::chunkEnd;
        }
        break;
      }
      case State::chunkSize: {
        std::optional<QByteArray> l = line(data, size, at, 4096);
        if (tooLong_) return fail(400);
        if (!l) return Step::more;
        QByteArray digits = *l;
        // Anything after a semicolon is a chunk extension and is ignored: "1a;x=1" gives 1 * 16 +
        // 10 = 26 bytes.
        if (const qsizetype semi = digits.indexOf(';'); semi >= 0) digits.truncate(semi);
        while (digits.endsWith(' ') || digits.endsWith('\t')) digits.chop(1);
        if (digits.isEmpty()) return fail(400);
        qint64 chunk = 0;
        for (char c : digits) {
          const int d = hexDigit(c);
          if (d < 0) return fail(400);
          chunk = chunk * 16 + d;
          // Checked digit by digit, so that no size overflows.
          if (chunk > limit_ - bodyRead_) return fail(413);
        }
        if (chunk == 0) {
          state_ = State::trailers;
          // The counter is used again, so the trailers get a head's full allowance of their own.
          headBytes_ = 0;
        } else {
          remaining_ = chunk;
          state_ = State::chunkData;
        }
        break;
      }
      case State::chunkEnd: {
        // Only an empty line may follow a chunk's data. One stray character still fits line() and
        // is caught by the isEmpty test; two make it too long. Both give 400.
        std::optional<QByteArray> l = line(data, size, at, 0);
        if (tooLong_) return fail(400);
        if (!l) return Step::more;
        if (!l->isEmpty()) return fail(400);
        state_ = State::chunkSize;
        break;
      }
      // Trailer lines are counted against the limit and thrown away; the empty line ends the
      // request.
      case State::trailers: {
        std::optional<QByteArray> l = line(data, size, at, maxHead_ - headBytes_);
        if (tooLong_) return fail(431);
        if (!l) return Step::more;
        headBytes_ += l->size() + 1;
        if (headBytes_ > maxHead_) return fail(431);
        if (l->isEmpty()) {
          headBytes_ = 0;
          state_ = State::done;
          return Step::done;
        }
        break;
      }
      default:
        return Step::more;
    }
  }
}

// Checks the whole head and fills head_. It leaves the state at judging, so no body byte is read
// before takeBody is called.
HttpReader::Step HttpReader::endOfHead() {
  headBytes_ = 0;
  const QList<QByteArray> first = requestLine_.split(' ');
  // Exactly three parts are wanted, so a doubled space, which gives an empty fourth part, is
  // refused. The target has to be a path starting with a slash.
  if (first.size() != 3 || !first[2].startsWith("HTTP/1.") || first[0].isEmpty() ||
      !first[1].startsWith('/') || requestLine_.contains('\r'))
    return fail(400);
  HttpHead h;
  h.method = first[0];
  const qsizetype query = first[1].indexOf('?');
  h.path = query < 0 ? first[1] : first[1].left(query);
  int hosts = 0;
  std::optional<QByteArray> length;
  for (const QByteArray& line : std::as_const(headerLines_)) {
    // A folded line, white space before the colon or a bare CR could make
    // another reader see other headers than we do.
    if (line.startsWith(' ') || line.startsWith('\t') || line.contains('\r')) return fail(400);
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) return fail(400);
    const QByteArray name = line.left(colon).toLower();
    if (name.contains(' ') || name.contains('\t')) return fail(400);
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "host") ++hosts;
    if (name == "content-length") {
      for (const QByteArray& item : value.split(',')) {
        const QByteArray v = item.trimmed();
        // 18 digits always fit in a qint64, so toLongLong can't overflow. Repeated lengths must
        // agree as numbers: "5, 5" passes, "5, 6" gives 400.
        if (!isDigits(v) || v.size() > 18) return fail(400);
        if (length && v.toLongLong() != length->toLongLong()) return fail(400);
        length = v;
      }
    }
    h.headers.append({name, value});
  }
  headerLines_.clear();
  if (hosts > 1) return fail(400);
  const QByteArray connection = h.header("connection").value_or(QByteArray()).toLower();
  // HTTP/1.1 keeps the connection unless told to close it; other 1.x versions close it unless
  // keep-alive is asked for.
  h.keepAlive = first[2] == "HTTP/1.1" ? !connection.contains("close") : connection.contains("keep-alive");
  if (const std::optional<QByteArray> te = h.header("transfer-encoding")) {
    // Both framings at once is how requests are smuggled past another reader.
    if (length) return fail(400);
    if (te->toLower() != "chunked") return fail(501);
    h.chunked = true;
  } else if (length) {
    h.length = length->toLongLong();
  }
  h.expectContinue = h.header("expect").value_or(QByteArray()).toLower() == "100-continue";
  head_ = std::move(h);
  state_ = State::judging;
  return Step::head;
}

// To be called once read has given Step::head. A declared length over the limit fails at once, and
// the next read reports it. A chunked body has no total up front, so its limit is checked at each
// chunk size.
void HttpReader::takeBody(qint64 limit, bool keep) {
  limit_ = limit;
  keep_ = keep;
  bodyRead_ = 0;
  body_ = QByteArray();
  if (head_.chunked) {
    state_ = State::chunkSize;
  } else if (head_.length > limit) {
    fail(413);
  } else if (head_.length > 0) {
    remaining_ = head_.length;
    state_ = State::body;
  } else {
    state_ = State::done;
  }
}

// Stops keeping the body but not reading it: the bytes are still counted and used up, so the next
// request starts at the right place.
void HttpReader::dropBody() {
  keep_ = false;
  body_ = QByteArray();
}

void HttpReader::append(const char* data, qsizetype n) {
  bodyRead_ += n;
  if (keep_) body_.append(data, n);
}

// Clears all that belongs to one request. limit_ and keep_ stay, as takeBody sets both before a
// body is read.
void HttpReader::next() {
  state_ = State::idle;
  head_ = HttpHead();
  line_.clear();
  requestLine_.clear();
  headerLines_.clear();
  headBytes_ = 0;
  body_ = QByteArray();
  bodyRead_ = 0;
  remaining_ = 0;
  failure_ = 0;
  tooLong_ = false;
}

// Decides from the head alone where a request goes and how large its body may be. A token that
// wasn't issued isn't refused here: the route is still given, with issued false and the smaller
// limit.
McpAdmission admitRequest(const HttpHead& head, quint16 port, const McpLimits& limits,
                          const std::function<bool(const QString&)>& issued) {
  McpAdmission a;
  a.bodyLimit = limits.maxAnonymousBody;
  // Returns the admission as filled so far, which is how allowPost, set just before the 405,
  // reaches the caller.
  const auto refuse = [&](int status) {
    a.route = McpAdmission::Route::refused;
    a.status = status;
    return a;
  };
  // Only pages of this listener may call it from a browser; agents send no
  // Origin. The Host check keeps a name that rebinds to 127.0.0.1 out as well.
  const QByteArray p = QByteArray::number(port);
  const std::optional<QByteArray> host = head.header("host");
  if (!host) return refuse(400);
  const QByteArray h = host->toLower();
  if (h != "127.0.0.1:" + p && h != "localhost:" + p) return refuse(403);
  if (const std::optional<QByteArray> origin = head.header("origin")) {
    const QByteArray o = origin->toLower();
    if (o != "http://127.0.0.1:" + p && o != "http://localhost:" + p) return refuse(403);
  }
  // "/hook/abc" gives "hook" and "abc", so the token is "abc". A further slash makes a third
  // segment and ends in 404, as does any method but POST.
  const QList<QByteArray> segments = head.path.mid(1).split('/');
  if (head.method == "POST" && segments.size() == 2 && segments[0] == "hook" && !segments[1].isEmpty()) {
    a.route = McpAdmission::Route::hook;
    a.token = QString::fromUtf8(segments[1]);
  } else if (head.path == "/mcp") {
    // No event stream is offered, and there is no protocol session to end.
    if (head.method != "POST") {
      a.allowPost = true;
      return refuse(405);
    }
    a.route = McpAdmission::Route::mcp;
    const std::optional<QByteArray> authorization = head.header("authorization");
    if (authorization && authorization->startsWith("Bearer "))
      a.token = QString::fromUtf8(authorization->mid(7));
  } else {
    return refuse(404);
  }
  // `issued` is asked only when there is a token, and only its yes raises the limit from
  // maxAnonymousBody to maxBody.
  a.issued = a.token && issued(*a.token);
  if (a.issued) a.bodyLimit = limits.maxBody;
  return a;
}

// Counts the commas between the messages of a batch without parsing it. Its state lives between
// calls, so the body may be cut anywhere, even inside a string or after a backslash. A body that
// doesn't start with a bracket is no batch and isn't scanned further.
void BatchCounter::feed(const char* data, qsizetype size) {
  for (qsizetype i = 0; i < size; ++i) {
    const char c = data[i];
    if (!started_) {
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
      started_ = true;
      list_ = c == '[';
      if (!list_) return;
      depth_ = 1;
      continue;
    }
    if (!list_) return;
    if (inString_) {
      if (escaped_)
        escaped_ = false;
      else if (c == '\\')
        escaped_ = true;
      else if (c == '"')
        inString_ = false;
      continue;
    }
    switch (c) {
      case '"':
        inString_ = true;
        break;
      case '[':
      case '{':
        ++depth_;
        break;
      case ']':
      case '}':
        --depth_;
        break;
      case ',':
        // Depth 1 is the batch itself. In [{"a":1,"b":2},3] the comma inside the object is at
        // depth 2, so only one is counted, for two messages.
        if (depth_ == 1) ++commas_;
        break;
      default:
        break;
    }
  }
}

QByteArray batchTooLong(int maxBatch) {
  const JsonNode error = JsonNode::object(
      {{"jsonrpc", "2.0"},
       {"id", JsonNode()},
       {"error", JsonNode::object({{"code", -32600},
                                   {"message", "A batch may hold at most " + QString::number(maxBatch) +
                                                   " messages."}})}});
  return writeJson(error).toUtf8();
}

namespace {

// Stateless makes a sequence cut off at the end an error too, instead of keeping it for a later
// call.
std::optional<QString> strictUtf8(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

// The answers written as they come, so that their size is known at each step.
class RpcAnswers {
 public:
  RpcAnswers(bool batch, qsizetype maxBytes) : batch_(batch), maxBytes_(maxBytes) {}

  // Tested before a message is handled, so the answer that crosses the limit is still kept whole,
  // and the short errors from skip come on top.
  bool full() const { return body_.size() > maxBytes_; }
  void add(const JsonNode& answer) {
    if (count_++ > 0) body_ += ',';
    body_ += writeJson(answer).toUtf8();
  }
  // A request left unhandled; a notification has nothing to be told.
  void skip(const JsonNode& message) {
    if (!message.contains("id")) return;
    add(JsonNode::object(
        {{"jsonrpc", "2.0"},
         {"id", message["id"]},
         {"error", JsonNode::object({{"code", -32000},
                                     {"message",
                                      "The answers to this batch grew too large; send this message "
                                      "again on its own."}})}}));
  }
  bool empty() const { return count_ == 0; }
  // A batch gets its brackets even around a single answer; a lone message's answer goes out bare.
  QByteArray take() { return batch_ ? '[' + body_ + ']' : body_; }

 private:
  bool batch_;
  qsizetype maxBytes_;
  QByteArray body_;
  int count_ = 0;
};

// How long a batch keeps the event loop before it lets other requests in.
constexpr qint64 kSliceNs = 2'000'000;

}  // namespace

// Handles messages strictly in order, each one finished before the next begins. The body is taken
// by value, so the coroutine owns it while suspended.
QCoro::Task<RpcReply> answerRpc(QByteArray body, RpcHandle handle, int maxBatch, qsizetype maxAnswer) {
  const std::optional<QString> text = strictUtf8(body);
  // Frees the raw bytes before parsing, so that a large body isn't held both as bytes and as text.
  body = QByteArray();
  // This text stands when decoding failed; otherwise the parser is given the string to put its own
  // error in.
  QString error = QStringLiteral("not UTF-8");
  std::optional<JsonNode> message = text ? parseJsonOrdered(*text, &error) : std::nullopt;
  if (!message) co_return RpcReply{400, {}, error};
  const bool batch = message->isArray();
  if (batch && message->size() > maxBatch) co_return RpcReply{400, batchTooLong(maxBatch), {}};
  const QList<JsonNode> elements = batch ? message->items() : QList<JsonNode>{*message};
  message.reset();
  RpcAnswers answers(batch, maxAnswer);
  QElapsedTimer slice;
  slice.start();
  for (const JsonNode& element : elements) {
    if (!element.isObject()) continue;
    // Once the answers are too large, the remaining messages aren't run at all, so a request told
    // to try again has had no effect yet.
    if (answers.full()) {
      answers.skip(element);
      continue;
    }
    QCoro::Task<std::optional<JsonNode>> running = handle(element);
    const std::optional<JsonNode> answer = co_await std::move(running);
    if (answer) answers.add(*answer);
    // The clock is read only between messages, so one slow message can go past the slice. It
    // restarts after the pause, which keeps the waiting out of the next slice.
    if (slice.nsecsElapsed() > kSliceNs) {
      co_await asynckit::nextLoopTurn();
      slice.restart();
    }
  }
  // Nothing to answer, as with a batch of notifications only, gives 202 without a body.
  if (answers.empty()) co_return RpcReply{202, {}, {}};
  co_return RpcReply{200, answers.take(), {}};
}
