// Feeds a random byte stream to the MCP listener's request reader, whole and
// in random pieces, and the body of every whole POST to /mcp to the batch
// dispatch; checks what the listener relies on for each.
#include <fuzzer/FuzzedDataProvider.h>

#include <QCoreApplication>
#include <QStringDecoder>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "agents/mcp_http.h"

namespace {

// Only the first 400 bytes of the detail are printed, which keeps a report on a long stream
// readable.
[[noreturn]] void fail(const char* what, const QByteArray& detail = {}) {
  std::fprintf(stderr, "MCP invariant broken: %s\n%s\n", what, detail.left(400).constData());
  std::abort();
}

// One stop of the reader: a head, a whole request or a failure. The default comparison covers each
// field, so two readings are equal only if they agree on the order and content of their stops.
struct Event {
  HttpReader::Step step = HttpReader::Step::more;
  QByteArray method, path;
  qint64 length = 0;
  bool chunked = false;
  int route = 0;
  QByteArray body;
  int failure = 0;
  bool operator==(const Event&) const = default;
};

constexpr quint16 kPort = 4242;

// The stream read in pieces of the given sizes (repeated), every head judged
// as the listener does; each piece is its own buffer, so a read past it shows.
QList<Event> readStream(const QByteArray& stream, const std::vector<qsizetype>& sizes,
                        const McpLimits& limits, QList<QByteArray>* mcpBodies) {
  // A single reader lives across the pieces, since a head or body may be split between them.
  HttpReader reader(limits.maxHead);
  QList<Event> out;
  qint64 bodyLimit = 0;
  qsizetype from = 0;
  // Takes the sizes in turn: sizes 3 and 5 cut a stream of 10 into 3, 5 and 2. The list must not
  // be empty, and a size of 0 would make no progress.
  for (size_t i = 0; from < stream.size(); ++i) {
    const qsizetype size = std::min(sizes[i % sizes.size()], stream.size() - from);
    const QByteArray piece(stream.constData() + from, size);
    from += size;
    qsizetype at = 0;
    // One piece can hold several stops, even several requests, so reading goes on from at until
    // the reader asks for more.
    while (true) {
      const HttpReader::Step step = reader.read(piece.constData(), piece.size(), at);
      if (at < 0 || at > piece.size()) fail("the reader moved outside its piece");
      // bodyLimit is 0 until a head is admitted and again after its request ends, so room for a
      // body counts only while one is being read.
      if (reader.held() > limits.maxHead + 4098 + bodyLimit) fail("the reader holds more than its bounds");
      if (step == HttpReader::Step::more) {
        // Unread bytes would be lost here, because the next piece starts at from and not at the
        // point where the reader stopped.
        if (at != piece.size()) fail("more was asked for before the piece was read");
        break;
      }
      Event e;
      e.step = step;
      // A failure is final: it becomes the last event and the rest of the stream is not read.
      if (step == HttpReader::Step::failed) {
        e.failure = reader.failure();
        if (e.failure < 400 || e.failure > 599) fail("a failure without an error status");
        out.append(e);
        return out;
      }
      const HttpHead& head = reader.head();
      e.method = head.method;
      e.path = head.path;
      e.length = head.length;
      e.chunked = head.chunked;
      if (head.chunked && head.length != 0) fail("both framings at once");
      // The reader stops after the head so that the limit can be set before any of the body is
      // taken. The body of a refused request is still read, but not kept.
      if (step == HttpReader::Step::head) {
        const McpAdmission a = admitRequest(head, kPort, limits,
                                            [](const QString& token) { return token == QLatin1String("t"); });
        e.route = int(a.route);
        bodyLimit = a.bodyLimit;
        reader.takeBody(a.bodyLimit, a.route != McpAdmission::Route::refused);
        out.append(e);
        continue;
      }
      // A whole request.
      if (reader.bodyRead() > bodyLimit) fail("a body past its limit was taken");
      // The event before a whole request is its own head, so the last route in out belongs to this
      // request.
      const bool kept = !out.isEmpty() && out.last().route != int(McpAdmission::Route::refused);
      e.route = out.isEmpty() ? -1 : out.last().route;
      e.body = reader.takeRequestBody();
      if (!kept && !e.body.isEmpty()) fail("a refused body was kept");
      // A chunked request is left out because its head gives no length to compare with.
      if (kept && !head.chunked && e.body.size() != head.length)
        fail("the body is not as long as its head says");
      // The second reading passes null here, so each body is collected once.
      if (mcpBodies && e.route == int(McpAdmission::Route::mcp)) mcpBodies->append(e.body);
      out.append(e);
      // The body has to be taken before this call, which readies the reader for another request on
      // the same stream.
      reader.next();
      bodyLimit = 0;
    }
  }
  return out;
}

std::optional<JsonNode> parse(const QByteArray& body) {
  // Stateless makes a sequence cut off at the end an error instead of something to be continued in
  // a later call. Storing the result in a QString does the decoding, so hasError is only asked
  // afterwards.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder(body);
  if (decoder.hasError()) return std::nullopt;
  return parseJsonOrdered(text);
}

// Answers each request with its params; a method named "big" with a long text.
QCoro::Task<std::optional<JsonNode>> fakeHandle(JsonNode message) {
  // A message without an id is a notification and gets no answer.
  if (!message.contains("id")) co_return std::nullopt;
  JsonNode result =
      message["method"].toString() == QLatin1String("big") ? JsonNode(QString(3000, 'b')) : message["params"];
  co_return JsonNode::object({{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", result}});
}

void checkBatch(const QByteArray& body, const McpLimits& limits, FuzzedDataProvider& fdp) {
  // The counter, fed in pieces, sees as many messages as the parser.
  const std::optional<JsonNode> message = parse(body);
  // The counter gets pieces of 1 to 17 bytes. When the data runs out the provider returns the
  // minimum, 1, so the loop still advances.
  BatchCounter counter;
  for (qsizetype at = 0; at < body.size();) {
    const qsizetype n = std::min<qsizetype>(fdp.ConsumeIntegralInRange<int>(1, 17), body.size() - at);
    counter.feed(body.constData() + at, n);
    at += n;
  }
  // An empty array counts as one message, hence the max. Bodies that don't parse as an array are
  // not compared.
  if (message && message->isArray() && counter.messages() != std::max(1, message->size()))
    fail("the batch counter and the parser disagree", body);

  // The reply doubles as the sign that the coroutine has finished.
  std::optional<RpcReply> reply;
  RpcHandle handle = fakeHandle;
  // The lambda has a name because its captures are read from the lambda object after the coroutine
  // has been suspended. It must outlive the task.
  auto run = [&]() -> QCoro::Task<void> {
    QCoro::Task<RpcReply> running = answerRpc(body, handle, limits.maxBatch, limits.maxBatchAnswer);
    reply = co_await std::move(running);
  };
  // The coroutine may wait on the event loop, so events are processed until a reply is there. One
  // that never came would show as a hang.
  QCoro::Task<void> task = run();
  while (!reply) QCoreApplication::processEvents();

  if (!message) {
    if (reply->status != 400 || !reply->body.isEmpty()) fail("an unreadable body was answered", body);
    return;
  }
  const bool batch = message->isArray();
  // Too long a batch is refused as a whole, so no element of it gets its own answer.
  if (batch && message->size() > limits.maxBatch) {
    if (reply->status != 400 || reply->body != batchTooLong(limits.maxBatch))
      fail("a long batch was handled");
    return;
  }
  const QList<JsonNode> elements = batch ? message->items() : QList<JsonNode>{*message};
  // Collects the ids in the order of the requests. Elements that are no objects or have no id add
  // nothing, so [] gives an empty list and must be answered with 202 and no body.
  QList<JsonNode> ids;
  for (const JsonNode& e : elements)
    if (e.isObject() && e.contains("id")) ids.append(e["id"]);
  if (ids.isEmpty()) {
    if (reply->status != 202 || !reply->body.isEmpty()) fail("answers to notifications only", reply->body);
    return;
  }
  if (reply->status != 200) fail("requests were not answered", body);
  const std::optional<JsonNode> answer = parse(reply->body);
  if (!answer) fail("the answer is not JSON", reply->body);
  // The answer takes the shape of the request: an array for a batch, even with one request in it,
  // and otherwise a single object.
  const QList<JsonNode> answers = batch ? answer->items() : QList<JsonNode>{*answer};
  if (batch != answer->isArray() || answers.size() != ids.size())
    fail("not one answer per request", reply->body);
  // Whatever is cut short stays within the bound plus one answer and a short error each.
  if (reply->body.size() > limits.maxBatchAnswer + 4000 + 130 * ids.size() + 64 * body.size())
    fail("the answers passed their bound", reply->body.left(200));
  bool cut = false;
  // Answers are matched by position, so their order must be that of the requests. Code -32000
  // marks one that was skipped: handled, skipped, skipped is fine, but skipped, handled is not.
  for (int i = 0; i < ids.size(); ++i) {
    if (!(answers[i]["id"] == ids[i])) fail("an answer with another id", reply->body);
    const bool skipped = answers[i]["error"]["code"].toInteger() == -32000;
    if (cut && !skipped) fail("a request was handled after the answers were full", reply->body);
    cut = cut || skipped;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // QCoreApplication keeps a reference to argc and the argv pointer, so these must live as long as
  // the application, which is made once per process.
  static int argc = 1;
  static char name[] = "mcp_server_fuzz";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);

  FuzzedDataProvider fdp(data, size);
  McpLimits limits;
  // The limits come from the input and are small, so that short streams reach them. A body limit
  // may be 0, which leaves no room for any body.
  limits.maxHead = fdp.ConsumeIntegralInRange<int>(16, 2048);
  limits.maxAnonymousBody = fdp.ConsumeIntegralInRange<int>(0, 512);
  limits.maxBody = fdp.ConsumeIntegralInRange<int>(0, 8192);
  limits.maxBatch = fdp.ConsumeIntegralInRange<int>(1, 8);
  limits.maxBatchAnswer = fdp.ConsumeIntegralInRange<int>(1, 8192);
  std::vector<qsizetype> sizes(fdp.ConsumeIntegralInRange<int>(1, 6));
  for (qsizetype& s : sizes) s = fdp.ConsumeIntegralInRange<int>(1, 97);
  // Holds back eight bytes for the piece sizes that checkBatch draws later. With 20 bytes left the
  // stream gets 12; with eight or fewer it is empty.
  const std::string rest =
      fdp.ConsumeBytesAsString(fdp.remaining_bytes() > 8 ? fdp.remaining_bytes() - 8 : 0);
  const QByteArray stream(rest.data(), qsizetype(rest.size()));

  QList<QByteArray> bodies;
  // The first reading takes the stream in one piece. For an empty stream the size is raised to 1,
  // keeping to the rule that sizes are positive.
  const QList<Event> whole = readStream(stream, {qMax<qsizetype>(1, stream.size())}, limits, &bodies);
  const QList<Event> pieces = readStream(stream, sizes, limits, nullptr);
  if (whole != pieces) fail("the pieces a stream comes in change what is read", stream);
  for (const QByteArray& body : bodies) checkBatch(body, limits, fdp);
  return 0;
}
