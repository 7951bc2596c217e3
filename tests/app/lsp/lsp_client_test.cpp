/*
 * Tests the language server client from the byte level up. The framer tests push raw chunks into
 * an LspFramer and compare the messages it cuts out, and the encoding test checks the bytes
 * written for a message. The client tests go through Harness, which starts a scripted server,
 * steers it with methods under fake/ and collects what reaches the client's callbacks. Answers
 * arrive through the event loop, so these tests wait before they check.
 */
#include "lsp/lsp_client.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include "fake_server.h"
#include "support/event_loop.h"
#include "support/print.h"

using lsp_testing::FakeLog;
using lsp_testing::methods;
using lsp_testing::startFake;
using testing_support::run;
using testing_support::waitUntil;

namespace {

// Content-Length counts the bytes of the UTF-8 body, not its characters: {"b":"é"} has 9
// characters but 10 bytes.
QByteArray framed(const QByteArray& body) { return "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body; }

QStringList texts(const QList<JsonNode>& messages) {
  QStringList out;
  for (const JsonNode& m : messages) out.append(writeJson(m));
  return out;
}

// One framer takes all the chunks, so a frame left unfinished by one chunk can be completed by the
// next.
QStringList feed(const QList<QByteArray>& chunks) {
  LspFramer framer;
  QList<JsonNode> out;
  for (const QByteArray& chunk : chunks) out += framer.add(chunk);
  return texts(out);
}

TEST(LspFramer, CutsMessagesOutOfTheStream) {
  const QByteArray a = framed(R"({"a":1})");
  // The last three bytes are the second byte of é, the quote and the brace, so the cut at size
  // minus 3 in the table falls inside the character.
  const QByteArray b = framed(R"({"b":"é"})");
  // Cases with something to skip put the good frame behind it, to show that the framer finds its
  // place again. 18446744073709551623 is 2^64 + 7: wrapped to 64 bits it would read as 7, and the
  // word Content of the next header would be taken as a body.
  const struct {
    const char* what;
    QList<QByteArray> chunks;
    QStringList messages;
  } cases[] = {
      {"two frames in one chunk", {a + b}, {R"({"a":1})", R"({"b":"é"})"}},
      {"header split", {a.left(7), a.mid(7)}, {R"({"a":1})"}},
      {"inside a multi-byte character", {b.left(b.size() - 3), b.mid(b.size() - 3)}, {R"({"b":"é"})"}},
      {"header name in another case, no blank after the colon",
       {"content-LENGTH:7\r\n\r\n{\"a\":1}"},
       {R"({"a":1})"}},
      {"Content-Type before and after the length",
       {"Content-Type: application/vscode-jsonrpc\r\nContent-Length: 7\r\nX: y\r\n\r\n{\"a\":1}"},
       {R"({"a":1})"}},
      {"stray text before the header", {"noise\r\nContent-Length: 7\r\n\r\n{\"a\":1}"}, {R"({"a":1})"}},
      {"header block without a length is skipped", {"X-Other: 1\r\n\r\n" + a}, {R"({"a":1})"}},
      {"array and invalid bodies are dropped", {framed("[1,2]") + framed("{oops") + framed("3") + a}, {R"({"a":1})"}},
      {"a bad UTF-8 byte costs only its own message",
       {framed("{\"x\":\"\xff\"}") + a},
       {QStringLiteral("{\"x\":\"\uFFFD\"}"), R"({"a":1})"}},
      {"a length past the bound is skipped", {"Content-Length: 999999999999\r\n\r\n" + a}, {R"({"a":1})"}},
      {"a length that overflows 64 bits is skipped",
       {"Content-Length: 99999999999999999999999999\r\n\r\n" + a},
       {R"({"a":1})"}},
      {"a length whose digits do not fit is not wrapped round",
       {"Content-Length: 18446744073709551623\r\n\r\n" + a},
       {R"({"a":1})"}},
  };
  for (const auto& c : cases) EXPECT_EQ(feed(c.chunks), c.messages) << c.what;
}

TEST(LspFramer, ReassemblesAFrameSplitAtEveryByte) {
  const QByteArray stream = framed(QStringLiteral(R"({"t":"añ😀b"})").toUtf8()) + framed(R"({"n":2})");
  // The cut runs from 1 to size - 1, so neither chunk is empty and the split passes through
  // headers, multi-byte characters and the border between the frames.
  for (qsizetype cut = 1; cut < stream.size(); ++cut)
    EXPECT_EQ(feed({stream.left(cut), stream.mid(cut)}), (QStringList{QStringLiteral(R"({"t":"añ😀b"})"), R"({"n":2})"}))
        << cut;
  QList<QByteArray> bytes;
  for (char c : stream) bytes.append(QByteArray(1, c));
  EXPECT_EQ(feed(bytes).size(), 2);
}

TEST(LspFramer, NoiseWithoutAHeaderEndIsNotHeldForever) {
  LspFramer framer;
  const QByteArray noise(1 << 20, 'x');
  EXPECT_TRUE(framer.add(noise).isEmpty());
  EXPECT_LE(framer.pending(), LspFramer::kMaxHeader + 4);
  // Noise that is still held stands directly before this header with no line break between them,
  // and the frame must come out all the same.
  EXPECT_EQ(texts(framer.add(framed(R"({"a":1})"))), QStringList{R"({"a":1})"});
}

TEST(LspEncode, EscapesEverythingAboveAsciiAndKeepsMemberOrder) {
  const struct {
    const char* what;
    JsonNode message;
    QByteArray body;
  } cases[] = {
      {"é is six characters", JsonNode::object({{"z", QStringLiteral("café")}, {"a", 1}}), R"({"z":"caf\u00e9","a":1})"},
      {"outside the BMP: two surrogates", JsonNode::object({{"s", QStringLiteral("😀")}}), R"({"s":"\ud83d\ude00"})"},
      {"controls, quotes and DEL", JsonNode::object({{"s", QStringLiteral("\"\\\n\x01\x7f")}}),
       R"({"s":"\"\\\n\u0001\u007f"})"},
      {"a non-ASCII key", JsonNode::object({{QStringLiteral("ключ"), JsonNode()}}), R"({"\u043a\u043b\u044e\u0447":null})"},
      {"numbers and lists", JsonNode::object({{"n", JsonNode::array({-3, 2.5, true})}}), R"({"n":[-3,2.5,true]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(lspEncode(c.message), c.body) << c.what;
  // The escaped é takes six bytes, which makes the body 14 bytes long.
  EXPECT_EQ(lspFrame(JsonNode::object({{"z", QStringLiteral("é")}})), QByteArray("Content-Length: 14\r\n\r\n{\"z\":\"\\u00e9\"}"));
}

// A client over the scripted server, with what reached its callbacks.
struct Harness {
  FakeLog log;
  std::shared_ptr<RunningProcess> process;
  std::unique_ptr<LspClient> client;
  QList<std::pair<QString, JsonNode>> notifications;
  // Looked up when a request arrives, so a test may set it after construction; while empty,
  // requests get null.
  std::function<QCoro::Task<JsonNode>(QString, JsonNode)> onRequest;

  // The callbacks keep this, so the harness must stay where it was built. The unique_ptr and the
  // declared destructor leave it neither copyable nor movable.
  explicit Harness(QMap<QString, QString> env = {}) {
    process = startFake(log, std::move(env));
    client = std::make_unique<LspClient>(
        process, [this](const QString& m, const JsonNode& p) { notifications.append({m, p}); },
        [this](QString m, JsonNode p) -> QCoro::Task<JsonNode> {
          // The parameters are taken by value because the coroutine can suspend here, and a
          // reference to the caller's argument might not live that long.
          if (onRequest) co_return co_await onRequest(m, p);
          co_return JsonNode();
        });
  }
  ~Harness() {
    if (process) process->kill();
  }
  // Makes the fake write these bytes, each chunk on its own.
  void emitBytes(const QList<QByteArray>& chunks) {
    // Base64 carries bytes that a JSON string cannot, such as half of a UTF-8 character, and one
    // list entry per chunk keeps the borders.
    JsonNode list = JsonNode::array();
    for (const QByteArray& c : chunks) list.append(QString::fromLatin1(c.toBase64()));
    client->notify("fake/emit", JsonNode::object({{"chunks", list}}));
  }
  // Also finds a notification that came before the call. The last match wins, and the result is
  // empty if the wait gives up.
  std::optional<JsonNode> waitNotification(const QString& method) {
    std::optional<JsonNode> found;
    waitUntil([&] {
      for (const auto& [m, p] : notifications)
        if (m == method) found = p;
      return found.has_value();
    });
    return found;
  }
  QString failureOf(QCoro::Task<JsonNode> task) { return testing_support::failure(std::move(task)); }
};

TEST(LspClient, MatchesAnswersAndNumbersRequestsFromOne) {
  Harness h;
  EXPECT_EQ(h.failureOf(h.client->request("fake/hang", std::nullopt, 200)), "fake/hang took too long");
  const JsonNode echoed = run(h.client->request("fake/echo", JsonNode::object({{"x", QStringLiteral("é")}}), 5000));
  EXPECT_EQ(echoed["x"].toString(), QStringLiteral("é"));
  const auto log = h.log.waitFor("fake/echo");
  ASSERT_EQ(methods(log), (QStringList{"fake/hang", "$/cancelRequest", "fake/echo"}));
  EXPECT_EQ(log[0].body, R"({"jsonrpc":"2.0","id":1,"method":"fake/hang"})");
  EXPECT_EQ(log[1].body, R"({"jsonrpc":"2.0","method":"$/cancelRequest","params":{"id":1}})");
  // The timed-out request had id 1 and the cancel notification took none, so this one gets 2.
  EXPECT_EQ(log[2].message.value("id").toInt(), 2);
  EXPECT_EQ(log[2].length, log[2].body.toUtf8().size());
  EXPECT_TRUE(log[2].body.contains(R"("x":"\u00e9")"));
}

TEST(LspClient, ErrorAnswersLateAnswersAndRawFrames) {
  Harness h;
  auto outcome = std::make_shared<testing_support::Outcome>();
  QString firstError;
  // Starts at something other than 0, so that the check for 0 below proves the handler ran.
  int firstCode = 99;
  // The coroutine reaches its captures through this closure even after suspending, so the lambda
  // is a named local that outlives the task.
  auto ask = [&]() -> QCoro::Task<void> {
    try {
      co_await h.client->request("fake/hang", std::nullopt, 10000);
    } catch (const LspError& e) {
      firstError = e.message;
      firstCode = e.code;
    }
  };
  // The request goes out before the bytes are emitted and so holds id 1, which the error frame
  // answers.
  auto asking = testing_support::track(ask(), outcome);
  // An error without code or message, an unknown id, then a garbled byte
  // before a good notification: nothing is lost past the bad byte.
  h.emitBytes({framed(R"({"jsonrpc":"2.0","id":77,"result":1})"), framed(R"({"jsonrpc":"2.0","id":1,"error":{}})"),
               framed("{\"jsonrpc\":\"2.0\",\"method\":\"n/bad\",\"params\":\"\xc3\"}"),
               framed(R"({"jsonrpc":"2.0","method":"n/good","params":[1]})")});
  ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
  EXPECT_EQ(firstError, "error");
  EXPECT_EQ(firstCode, 0);
  EXPECT_EQ(h.waitNotification("n/good"), JsonNode::array({1}));
  // The lone byte C3 becomes U+FFFD without swallowing the quote after it.
  EXPECT_EQ(h.waitNotification("n/bad").value_or(JsonNode()).toString(), QStringLiteral("\uFFFD"));
}

TEST(LspClient, AFrameSplitAtEveryByteArrives) {
  Harness h;
  const QByteArray frame = framed(QStringLiteral(R"({"jsonrpc":"2.0","method":"n/split","params":"ü😀"})").toUtf8());
  QList<QByteArray> bytes;
  for (char c : frame) bytes.append(QByteArray(1, c));
  h.emitBytes(bytes);
  EXPECT_EQ(h.waitNotification("n/split").value_or(JsonNode()).toString(), QStringLiteral("ü😀"));
}

// fake/ask makes the server send a request of its own, and the client's answer comes back as the
// params of fake/answered, where it is compared as text.
TEST(LspClient, AnswersEveryRequestOfTheServer) {
  const struct {
    const char* what;
    std::function<QCoro::Task<JsonNode>(QString, JsonNode)> handler;
    QString answer;
  } cases[] = {
      {"null is written as a result",
       [](QString, JsonNode) -> QCoro::Task<JsonNode> { co_return JsonNode(); },
       R"({"jsonrpc":"2.0","id":1001,"result":null})"},
      {"the params reach the callback",
       [](QString m, JsonNode p) -> QCoro::Task<JsonNode> { co_return JsonNode::object({{"m", m}, {"p", p}}); },
       R"({"jsonrpc":"2.0","id":1001,"result":{"m":"s/ask","p":{"k":1}}})"},
      {"a throwing callback becomes -32603",
       [](QString, JsonNode) -> QCoro::Task<JsonNode> {
         throw std::runtime_error("broken");
         // Not reached, but it makes the lambda a coroutine, so the exception is stored in the
         // task and surfaces at the co_await instead of at the call.
         co_return JsonNode();
       },
       R"({"jsonrpc":"2.0","id":1001,"error":{"code":-32603,"message":"broken"}})"},
  };
  for (const auto& c : cases) {
    Harness h;
    h.onRequest = c.handler;
    h.client->notify("fake/ask", JsonNode::object({{"method", "s/ask"}, {"params", JsonNode::object({{"k", 1}})}}));
    const std::optional<JsonNode> answered = h.waitNotification("fake/answered");
    EXPECT_EQ(writeJson(answered.value_or(JsonNode())), c.answer) << c.what;
  }
}

TEST(LspClient, TheProgramEndingFailsWhatIsPendingAndWhatComes) {
  Harness h;
  auto first = std::make_shared<testing_support::Outcome>();
  auto second = std::make_shared<testing_support::Outcome>();
  auto asking = [&]() -> QCoro::Task<void> { co_await h.client->request("fake/hang", std::nullopt, 20000); };
  auto a = testing_support::track(asking(), first);
  auto b = testing_support::track(asking(), second);
  h.client->notify("fake/exit", JsonNode::object({{"code", 3}}));
  ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }));
  EXPECT_EQ(first->errorText(), "The language server has stopped.");
  EXPECT_EQ(second->errorText(), "The language server has stopped.");
  EXPECT_TRUE(h.client->closed());
  // A request made after the end fails with the same text, not with the one for a time limit.
  EXPECT_EQ(h.failureOf(h.client->request("fake/echo", std::nullopt, 1000)), "The language server has stopped.");
}

TEST(LspClient, ShutdownSendsExitOnlyAfterAnAnswer) {
  const struct {
    const char* what;
    QMap<QString, QString> env;
    QStringList sent;
    // Lower bound for the time shutdown takes; the check allows 50 ms less, so 3300 passes from
    // 3250 on.
    qint64 atLeastMs;
  } cases[] = {
      {"answered", {}, {"shutdown", "exit"}, 300},
      {"never answered: cancelled and killed without exit",
       {{"FAKE_LSP_SILENT_SHUTDOWN", "1"}},
       {"shutdown", "$/cancelRequest"},
       3300},
  };
  for (const auto& c : cases) {
    Harness h(c.env);
    QElapsedTimer clock;
    clock.start();
    run(h.client->shutdown());
    EXPECT_GE(clock.elapsed(), c.atLeastMs - 50) << c.what;
    EXPECT_TRUE(h.client->closed()) << c.what;
    // The client can be closed before the end of the process is noticed, so this is waited for
    // before the log is read.
    ASSERT_TRUE(waitUntil([&] { return h.process->hasEnded(); })) << c.what;
    EXPECT_EQ(methods(h.log.read()), c.sent) << c.what;
  }
}

}  // namespace
