#include "agents/mcp_server.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>

#include "agents/cli_bridge.h"
#include "agents/cli_driver.h"
#include "asynckit/async.h"
#include "core/log.h"
#include "engine_fixture.h"
#include "mcp_client.h"
#include "support/event_loop.h"
#include "support/print.h"

using testing_support::run;
using testing_support::waitUntil;

namespace {

JsonNode rpcMessage(const JsonNode& id, const char* method, JsonNode params = JsonNode()) {
  JsonNode m = JsonNode::object({{"jsonrpc", "2.0"}});
  if (!id.isNull()) m.set("id", id);
  m.set("method", method);
  if (!params.isNull()) m.set("params", std::move(params));
  return m;
}

JsonNode args(QList<JsonNode::Member> members) { return JsonNode::object(std::move(members)); }

// Answers each prompt with one fixed reply.
class ReplyingDriver : public AgentDriver {
 public:
  QCoro::Task<void> start(AgentHost* host, QString, QList<McpServerRef>) override {
    host_ = host;
    co_return;
  }
  QCoro::Task<void> prompt(QString message, QList<ContextItem>) override {
    host_->emit_(MessageChunk{"Checked: " + message.section(": ", 1)});
    co_return;
  }
  QCoro::Task<void> cancel() override { co_return; }
  QCoro::Task<void> signIn() override { co_return; }
  QCoro::Task<void> setModel(QString) override { co_return; }

 private:
  AgentHost* host_ = nullptr;
};

class McpServerTest : public EngineFixture {
 protected:
  McpServerTest() {
    engine->setDriverFactory([](AgentEngine&, AgentSession&) { return std::make_unique<ReplyingDriver>(); });
    tarn = std::make_shared<TarnMcp>(*engine);
    server = run(startMcpServer(tarn));
  }
  QString tokenOf(const McpServerRef& ref) const { return ref.headers.value(0).second.mid(7); }
  QString tokenFor(const AgentSession* s) { return tokenOf(server->refFor(s->name)); }

  std::shared_ptr<TarnMcp> tarn;
  std::unique_ptr<HttpMcp> server;
};

TEST_F(McpServerTest, ReferencesCarryAFreshTokenEachAndAllStayValid) {
  AgentSession* s = writer("claude-code");
  const McpServerRef first = server->refFor(s->name);
  const McpServerRef second = server->refFor(s->name);
  EXPECT_EQ(first.name, "velmora");
  EXPECT_EQ(first.url, QString("http://127.0.0.1:%1/mcp").arg(server->port()));
  ASSERT_EQ(first.headers.size(), 1);
  EXPECT_EQ(first.headers[0].first, "Authorization");
  EXPECT_TRUE(QRegularExpression("^Bearer [0-9a-f]{24}$").match(first.headers[0].second).hasMatch());
  EXPECT_NE(first, second);
  McpTestClient client(server->port());
  for (const McpServerRef& ref : {first, second}) {
    const JsonNode a = client.rpc(tokenOf(ref), rpcMessage(7, "tools/list")).json();
    EXPECT_EQ(a["result"]["tools"].size(), 9) << writeJson(a).toStdString();
  }
}

TEST_F(McpServerTest, RequestsWithoutAnIssuedTokenGetUnknownSession) {
  AgentSession* s = writer("claude-code");
  const QString good = tokenFor(s);
  struct Case {
    const char* what;
    QByteArray authorization;  // the header line, or empty for none
    JsonNode message;
    JsonNode id;
  } cases[] = {
      {"no header", "", rpcMessage(1, "tools/list"), 1},
      {"never issued", "Authorization: Bearer 0123456789abcdef01234567\r\n", rpcMessage(2, "tools/list"), 2},
      {"one digit off",
       "Authorization: Bearer " + good.left(23).toUtf8() + (good.endsWith('0') ? "1" : "0") + "\r\n",
       rpcMessage(3, "tools/list"), 3},
      {"scheme in lower case", "Authorization: bearer " + good.toUtf8() + "\r\n", rpcMessage(4, "tools/list"),
       4},
      {"a notification", "Authorization: Bearer nope\r\n",
       rpcMessage(JsonNode(), "notifications/initialized"), JsonNode()},
  };
  McpTestClient client(server->port());
  for (const Case& c : cases) {
    const HttpAnswer a = client.exchange("POST", "/mcp", writeJson(c.message).toUtf8(), c.authorization);
    ASSERT_EQ(a.status, 200) << c.what;
    EXPECT_EQ(a.body, "{\"jsonrpc\":\"2.0\",\"id\":" + writeJson(c.id).toUtf8() +
                          ",\"error\":{\"code\":-32001,\"message\":\"Unknown session\"}}")
        << c.what;
  }
}

TEST_F(McpServerTest, ProtocolMessagesAndBatches) {
  const QString token = tokenFor(writer("claude-code"));
  McpTestClient client(server->port());
  struct Case {
    const char* what;
    QByteArray body;
    int status;
    QByteArray answer;  // the whole body, or a prefix ending in "…"
  } cases[] = {
      {"initialize without a version", R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})", 200,
       R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18","capabilities":{"tools":{}},)"
       R"("serverInfo":{"name":"velmora","version":"0.1"}}})"},
      {"initialize with a version",
       R"({"jsonrpc":"2.0","id":"a","method":"initialize","params":{"protocolVersion":"2025-03-26"}})", 200,
       R"({"jsonrpc":"2.0","id":"a","result":{"protocolVersion":"2025-03-26","capabilities":{"tools":{}},)"
       R"("serverInfo":{"name":"velmora","version":"0.1"}}})"},
      {"a notification alone", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202, ""},
      {"a batch with a notification",
       R"([{"jsonrpc":"2.0","method":"notifications/initialized"},{"jsonrpc":"2.0","id":2,"method":"tools/list"}])",
       200, R"([{"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"read_file",…)"},
      {"a batch of one", R"([{"jsonrpc":"2.0","id":3,"method":"ping"}])", 200,
       R"([{"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Unknown method ping"}}])"},
      {"non-objects in a batch are skipped", R"([1,"x",null])", 202, ""},
      {"not JSON", "{\"jsonrpc\":", 400, ""},
      {"not UTF-8", "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xff\"}", 400, ""},
  };
  for (const Case& c : cases) {
    const HttpAnswer a =
        client.exchange("POST", "/mcp", c.body, "Authorization: Bearer " + token.toUtf8() + "\r\n");
    EXPECT_EQ(a.status, c.status) << c.what;
    const QByteArray expected = c.answer;
    if (expected.endsWith("…"))
      EXPECT_TRUE(a.body.startsWith(expected.chopped(QByteArray("…").size())))
          << c.what << ": " << a.body.data();
    else
      EXPECT_EQ(a.body, expected) << c.what;
    if (c.status == 200) {
      EXPECT_EQ(a.headers.value("content-type"), "application/json; charset=utf-8") << c.what;
    }
  }
}

TEST_F(McpServerTest, ToolListNamesNineToolsWithTheirSchemas) {
  const QString token = tokenFor(writer("claude-code"));
  McpTestClient client(server->port());
  const JsonNode tools = client.rpc(token, rpcMessage(1, "tools/list")).json()["result"]["tools"];
  struct Case {
    const char* name;
    QStringList properties;
    QStringList required;
  } cases[] = {
      {"read_file", {"path", "offset", "limit"}, {"path"}},
      {"edit_file",
       {"path", "old_string", "new_string", "replace_all"},
       {"path", "old_string", "new_string"}},
      {"write_file", {"path", "content"}, {"path", "content"}},
      {"list_agents", {}, {}},
      {"ask_agent", {"agent", "message"}, {"agent", "message"}},
      {"ask_person", {"questions"}, {"questions"}},
      {"who_is_editing", {"path"}, {"path"}},
      {"claim_lines", {"path", "from", "to"}, {"path", "from", "to"}},
      {"release_lines", {"path"}, {"path"}},
  };
  ASSERT_EQ(tools.size(), 9);
  for (int i = 0; i < 9; ++i) {
    const JsonNode& t = tools.items()[i];
    const Case& c = cases[i];
    EXPECT_EQ(t["name"].toString(), c.name);
    QStringList keys;
    for (const auto& m : t.members()) keys.append(m.first);
    EXPECT_EQ(keys, QStringList({"name", "description", "inputSchema"})) << c.name;
    EXPECT_FALSE(t["description"].toString().isEmpty()) << c.name;
    const JsonNode& schema = t["inputSchema"];
    EXPECT_EQ(schema["type"].toString(), "object") << c.name;
    QStringList properties;
    for (const auto& m : schema["properties"].members()) properties.append(m.first);
    EXPECT_EQ(properties, c.properties) << c.name;
    QStringList required;
    for (const JsonNode& r : schema["required"].items()) required.append(r.toString());
    EXPECT_EQ(required, c.required) << c.name;
  }
  const JsonNode& question = tools.items()[5]["inputSchema"]["properties"]["questions"]["items"];
  EXPECT_EQ(writeJson(question["required"]), R"(["question","options"])");
  EXPECT_EQ(writeJson(question["properties"]["options"]["items"]["required"]), R"(["label"])");
  EXPECT_EQ(tools.items()[2]["description"].toString(),
            "Create a file, or replace all of one. The file goes to the shared draft the person reviews.");
}

TEST_F(McpServerTest, ReadFileNumbersTheLinesItReturns) {
  disk.insert("notes.txt", "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\nnine\nten\neleven\ntwelve");
  const QString token = tokenFor(writer("claude-code"));
  McpTestClient client(server->port());
  struct Case {
    const char* what;
    JsonNode arguments;
    QString text;
  } cases[] = {
      {"a slice", args({{"path", "notes.txt"}, {"offset", 10}, {"limit", 3}}),
       "   10\tten\n   11\televen\n   12\ttwelve"},
      {"from the start", args({{"path", "notes.txt"}, {"limit", 2}}), "    1\tone\n    2\ttwo"},
      {"offset 0 is the first line", args({{"path", "notes.txt"}, {"offset", 0}, {"limit", 1}}),
       "    1\tone"},
      {"past the end gives the last line under its own number", args({{"path", "notes.txt"}, {"offset", 40}}),
       "   12\ttwelve"},
      {"a number as text", args({{"path", "notes.txt"}, {"offset", "2"}, {"limit", 1}}), "    2\ttwo"},
  };
  for (const Case& c : cases) {
    const JsonNode r = client.call(token, "read_file", c.arguments);
    EXPECT_FALSE(resultIsError(r)) << c.what;
    EXPECT_EQ(resultText(r), c.text) << c.what;
  }
}

TEST_F(McpServerTest, ToolsAnswerGoodAndBadArguments) {
  disk.insert("a.txt", "alpha\nbeta\ngamma\n");
  AgentSession* claude = writer("claude-code");
  AgentSession* codex = writer("codex");
  const QString token = tokenFor(claude);
  ASSERT_TRUE(engine->claim(*codex, "c.txt", 3, 4) == std::nullopt);
  engine->personTyping("p.txt", 10);
  const QList<LineClaim> person = engine->claimsIn("p.txt");
  ASSERT_EQ(person.size(), 1);
  const QString personRange = QString::number(person[0].from) + "–" + QString::number(person[0].to);

  McpTestClient client(server->port());
  struct Case {
    const char* what;
    const char* tool;
    JsonNode arguments;
    bool error;
    QString text;  // the whole text, or a prefix ending in "…"
  } cases[] = {
      {"read outside the project", "read_file", args({{"path", "../secret"}}), true,
       "../secret is outside the project. Work only on files inside it."},
      {"read with a bad offset", "read_file", args({{"path", "a.txt"}, {"offset", "x"}}), true,
       "offset must be a line number."},
      {"edit", "edit_file",
       args({{"path", "./src/../a.txt"}, {"old_string", "beta"}, {"new_string", "BETA"}}), false,
       "Edited a.txt. The change is in the draft for review."},
      {"edit without a match", "edit_file",
       args({{"path", "a.txt"}, {"old_string", "delta"}, {"new_string", "x"}}), true,
       "old_string was not found in a.txt…"},
      {"write", "write_file", args({{"path", "new/b.txt"}, {"content", "hello\n"}}), false,
       "Wrote new/b.txt. The file is in the draft for review."},
      {"write outside", "write_file", args({{"path", "/etc/passwd"}, {"content", "x"}}), true,
       "/etc/passwd is outside the project…"},
      {"ask oneself", "ask_agent", args({{"agent", "claude-code"}, {"message", "hi"}}), true,
       "You are claude-code; ask a different agent."},
      {"ask nobody", "ask_agent", args({{"agent", "nobody"}, {"message", "hi"}}), true,
       "No agent called nobody."},
      {"ask another agent", "ask_agent", args({{"agent", "gemini"}, {"message", "look at a.txt"}}), false,
       "Checked: look at a.txt"},
      {"ask the person nothing", "ask_person", args({{"questions", JsonNode::array()}}), true,
       "Give at least one question, each with options."},
      {"claim", "claim_lines", args({{"path", "a.txt"}, {"from", 1}, {"to", 2}}), false, "Claimed."},
      {"claim where the person types", "claim_lines", args({{"path", "p.txt"}, {"from", 10}, {"to", 10}}),
       true, "The person is typing in lines " + personRange + ". Work elsewhere for now."},
      {"claim another agent's lines", "claim_lines", args({{"path", "c.txt"}, {"from", 4}, {"to", 9}}), true,
       "Codex holds lines 3–4. Work elsewhere, wait (an edit there waits for it), or ask it with ask_agent."},
      {"claim outside the project", "claim_lines", args({{"path", "../other/a.txt"}, {"from", 1}, {"to", 2}}),
       true, "../other/a.txt is outside the project. Work only on files inside it."},
      {"who edits outside the project", "who_is_editing", args({{"path", "/etc/passwd"}}), true,
       "/etc/passwd is outside the project. Work only on files inside it."},
      {"claim without numbers", "claim_lines", args({{"path", "a.txt"}, {"from", "one"}, {"to", 2}}), true,
       "from and to must be line numbers."},
      {"release", "release_lines", args({{"path", "a.txt"}}), false, "Released."},
      {"an unknown tool", "rm_rf", args({}), true, "Unknown tool rm_rf"},
  };
  for (const Case& c : cases) {
    const JsonNode r = client.call(token, c.tool, c.arguments);
    EXPECT_EQ(resultIsError(r), c.error) << c.what << ": " << resultText(r).toStdString();
    if (c.text.endsWith("…"))
      EXPECT_TRUE(resultText(r).startsWith(c.text.chopped(1)))
          << c.what << ": " << resultText(r).toStdString();
    else
      EXPECT_EQ(resultText(r), c.text) << c.what;
  }
  EXPECT_EQ(engine->drafts().find("a.txt")->get()->draft, "alpha\nBETA\ngamma\n");
  EXPECT_EQ(engine->drafts().find("new/b.txt")->get()->draft, "hello\n");
  EXPECT_FALSE(disk.contains("new/b.txt"));
  EXPECT_TRUE(engine->claimsIn("a.txt").isEmpty());
}

TEST_F(McpServerTest, ListAgentsAndWhoIsEditingAnswerJson) {
  disk.insert("a.txt", "1\n2\n3\n4\n5\n");
  AgentSession* claude = writer("claude-code");
  claude->status = "Reading a.txt";
  const QString token = tokenFor(claude);
  McpTestClient client(server->port());

  const JsonNode listed = client.call(token, "list_agents", args({}));
  const std::optional<JsonNode> agents = parseJsonOrdered(resultText(listed));
  ASSERT_TRUE(agents && agents->isArray());
  // Beside the text, an object: a structured part that is a bare list is refused by clients.
  ASSERT_TRUE(listed["structuredContent"].isObject());
  EXPECT_EQ(listed["structuredContent"]["agents"], *agents);
  ASSERT_EQ(agents->size(), engine->agents().size());
  EXPECT_EQ(writeJson(agents->items()[0]),
            R"({"id":"claude-code","name":"Claude Code","signedIn":false,"status":"Reading a.txt"})");
  EXPECT_EQ(agents->items()[1]["status"].toString(), "Not started");

  client.call(token, "read_file", args({{"path", "a.txt"}, {"offset", 2}, {"limit", 2}}));
  client.call(token, "claim_lines", args({{"path", "./a.txt"}, {"from", 2}, {"to", 3}}));
  EXPECT_EQ(resultText(client.call(token, "who_is_editing", args({{"path", dir.filePath("a.txt")}}))),
            R"({"presence":[{"agent":"claude-code","activity":"reading","line":2}],)"
            R"("claims":[{"agent":"claude-code","from":2,"to":3}]})");
}

TEST_F(McpServerTest, AQuestionHoldsOnlyItsOwnRequestWhileTwoSessionsWork) {
  disk.insert("a.txt", "x\n");
  AgentSession* claude = writer("claude-code");
  AgentSession* codex = writer("codex");
  const QString claudeToken = tokenFor(claude);
  const QString codexToken = tokenFor(codex);
  McpTestClient asking(server->port());
  McpTestClient other(server->port());

  const JsonNode questions = JsonNode::array(
      {JsonNode::object({{"question", "Which name?"},
                         {"header", "Name"},
                         {"options", JsonNode::array({JsonNode::object({{"label", "foo"}}),
                                                      JsonNode::object({{"label", "bar"}})})}})});
  asking.send(asking.request(
      "POST", "/mcp",
      writeJson(rpcMessage(9, "tools/call",
                           args({{"name", "ask_person"}, {"arguments", args({{"questions", questions}})}})))
          .toUtf8(),
      "Authorization: Bearer " + claudeToken.toUtf8() + "\r\n"));
  AgentQuestion* question = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    for (const AgentItemPtr& i : claude->items)
      if (auto* q = dynamic_cast<AgentQuestion*>(i.get())) question = q;
    return question != nullptr;
  }));

  // Each token speaks for its own session while the question waits.
  EXPECT_EQ(resultText(other.call(codexToken, "ask_agent", args({{"agent", "codex"}, {"message", "?"}}))),
            "You are codex; ask a different agent.");
  EXPECT_EQ(resultText(other.call(codexToken, "read_file", args({{"path", "a.txt"}}))), "    1\tx\n    2\t");
  EXPECT_FALSE(asking.hasAnswerWaiting());

  AskAnswer answer;
  answer.answers = {{"Which name?", {"bar"}}};
  engine->answerQuestion(question, answer);
  const std::optional<HttpAnswer> a = asking.next();
  ASSERT_TRUE(a);
  EXPECT_EQ(resultText(a->json()["result"]), "Which name?\n→ bar");
}

TEST_F(McpServerTest, ListenerRefusesWhatItShouldNotServe) {
  const QString token = tokenFor(writer("claude-code"));
  const QByteArray port = QByteArray::number(server->port());
  const QByteArray auth = "Authorization: Bearer " + token.toUtf8() + "\r\n";
  const QByteArray list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  const auto raw = [&](const QByteArray& method, const QByteArray& path, const QByteArray& host,
                       const QByteArray& extra, const QByteArray& body) {
    QByteArray out = method + ' ' + path + " HTTP/1.1\r\n";
    if (!host.isEmpty()) out += "Host: " + host + "\r\n";
    if (!body.isEmpty()) out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return out + extra + "\r\n" + body;
  };
  struct Case {
    const char* what;
    QByteArray request;
    int status;
    bool closes;
  } cases[] = {
      {"the loopback address", raw("POST", "/mcp", "127.0.0.1:" + port, auth, list), 200, false},
      {"localhost", raw("POST", "/mcp", "LocalHost:" + port, auth, list), 200, false},
      {"the page of the listener itself",
       raw("POST", "/mcp", "127.0.0.1:" + port, auth + "Origin: http://localhost:" + port + "\r\n", list),
       200, false},
      {"another host name", raw("POST", "/mcp", "evil.example:" + port, auth, list), 403, false},
      {"another port", raw("POST", "/mcp", "127.0.0.1:1", auth, list), 403, false},
      {"no host", raw("POST", "/mcp", "", auth, list), 400, false},
      {"a web page elsewhere",
       raw("POST", "/mcp", "127.0.0.1:" + port, auth + "Origin: https://evil.example\r\n", list), 403, false},
      {"an opaque origin", raw("POST", "/mcp", "127.0.0.1:" + port, auth + "Origin: null\r\n", list), 403,
       false},
      {"a GET of the endpoint",
       raw("GET", "/mcp", "127.0.0.1:" + port, auth + "Accept: text/event-stream\r\n", ""), 405, false},
      {"a DELETE of the endpoint",
       raw("DELETE", "/mcp", "127.0.0.1:" + port, auth + "Mcp-Session-Id: 1\r\n", ""), 405, false},
      {"another path", raw("POST", "/other", "127.0.0.1:" + port, auth, list), 404, false},
      {"a hook without a token", raw("POST", "/hook", "127.0.0.1:" + port, "", "{}"), 404, false},
      {"a hook path with a third segment",
       raw("POST", "/hook/" + token.toUtf8() + "/x", "127.0.0.1:" + port, "", "{}"), 404, false},
      {"a body over the limit",
       raw("POST", "/mcp", "127.0.0.1:" + port, auth + "Content-Length: 67108865\r\n", ""), 413, true},
      {"a chunk over the limit",
       raw("POST", "/mcp", "127.0.0.1:" + port, auth + "Transfer-Encoding: chunked\r\n", "") + "4000001\r\n",
       413, true},
      {"a broken request line", "NONSENSE\r\n\r\n", 400, true},
      {"two Host headers", raw("POST", "/mcp", "127.0.0.1:" + port, auth + "Host: evil.example\r\n", list),
       400, true},
      {"two lengths that differ",
       raw("POST", "/mcp", "127.0.0.1:" + port, auth + "Content-Length: 5\r\n", list), 400, true},
      {"a list of lengths that differ",
       "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" + auth +
           "Content-Length: " + QByteArray::number(list.size()) + ", 5\r\n\r\n" + list,
       400, true},
      {"the same length twice",
       raw("POST", "/mcp", "127.0.0.1:" + port,
           auth + "Content-Length: " + QByteArray::number(list.size()) + "\r\n", list),
       200, false},
      {"a signed length",
       "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" + auth + "Content-Length: +" +
           QByteArray::number(list.size()) + "\r\n\r\n" + list,
       400, true},
      {"a length and chunks",
       raw("POST", "/mcp", "127.0.0.1:" + port, auth + "Transfer-Encoding: chunked\r\n", list), 400, true},
      {"white space before a colon", raw("POST", "/mcp", "127.0.0.1:" + port, auth + "Origin : x\r\n", list),
       400, true},
      {"lines ended by LF alone",
       "POST /mcp HTTP/1.1\nHost: 127.0.0.1:" + port + "\n" + auth.chopped(2) +
           "\nContent-Length: " + QByteArray::number(list.size()) + "\n\n" + list,
       200, false},
      {"a chunked body ended by LF alone",
       "POST /mcp HTTP/1.1\nHost: 127.0.0.1:" + port + "\n" + auth.chopped(2) +
           "\nTransfer-Encoding: chunked\n\n" + QByteArray::number(list.size(), 16) + "\n" + list + "\n0\n\n",
       200, false},
  };
  for (const Case& c : cases) {
    McpTestClient client(server->port());
    client.send(c.request);
    const std::optional<HttpAnswer> a = client.next();
    ASSERT_TRUE(a) << c.what;
    EXPECT_EQ(a->status, c.status) << c.what << ": " << a->body.left(200).data();
    if (c.status == 405) {
      EXPECT_EQ(a->headers.value("allow"), "POST") << c.what;
    }
    if (c.closes) {
      EXPECT_TRUE(client.closedByServer()) << c.what;
    } else {
      // The connection stays usable.
      EXPECT_EQ(client.rpc(token, rpcMessage(2, "tools/list")).status, 200) << c.what;
    }
  }
}

// A tools/list request of exactly `size` bytes.
QByteArray paddedList(int id, qsizetype size) {
  const QByteArray start =
      R"({"jsonrpc":"2.0","id":)" + QByteArray::number(id) + R"(,"method":"tools/list","params":{"pad":")";
  const QByteArray end = "\"}}";
  return start + QByteArray(size - start.size() - end.size(), 'x') + end;
}

QByteArray batchOf(int count, const char* method = "tools/list") {
  QByteArray out = "[";
  for (int i = 1; i <= count; ++i)
    out += QByteArray(i > 1 ? "," : "") + R"({"jsonrpc":"2.0","id":)" + QByteArray::number(i) +
           R"(,"method":")" + method + "\"}";
  return out + "]";
}

// "result" or the error code of each answer of a batch, in order.
QStringList answerKinds(const HttpAnswer& a) {
  QStringList out;
  const JsonNode answers = a.json();
  for (const JsonNode& answer : answers.items())
    out.append(answer.contains("result") ? QString("result")
                                         : QString::number(answer["error"]["code"].toInteger()));
  return out;
}

TEST_F(McpServerTest, AHeadIsJudgedBeforeItsBodyIsRead) {
  const QString token = tokenFor(writer("claude-code"));
  const QByteArray port = QByteArray::number(server->port());
  const QByteArray host = "Host: 127.0.0.1:" + port + "\r\n";
  const QByteArray auth = "Authorization: Bearer " + token.toUtf8() + "\r\n";
  // Only the head is sent: an answer must come without the body.
  struct Case {
    const char* what;
    QByteArray head;
    int status;
    bool closes;
  } cases[] = {
      {"another host",
       "POST /mcp HTTP/1.1\r\nHost: evil.example:" + port + "\r\n" + auth +
           "Content-Length: 67108864\r\n\r\n",
       403, true},
      {"a web page elsewhere",
       "POST /mcp HTTP/1.1\r\n" + host + auth +
           "Origin: https://evil.example\r\nContent-Length: 67108864\r\n\r\n",
       403, true},
      {"another path", "POST /other HTTP/1.1\r\n" + host + auth + "Content-Length: 67108864\r\n\r\n", 404,
       true},
      {"no token", "POST /mcp HTTP/1.1\r\n" + host + "Content-Length: 1048576\r\n\r\n", 413, true},
      {"a token never issued",
       "POST /mcp HTTP/1.1\r\n" + host +
           "Authorization: Bearer 0123456789abcdef01234567\r\nContent-Length: 1048576\r\n\r\n",
       413, true},
      {"a hook with a token never issued",
       "POST /hook/0123456789abcdef01234567 HTTP/1.1\r\n" + host + "Content-Length: 1048576\r\n\r\n", 413,
       true},
      {"a refusal is not invited to send its body",
       "POST /mcp HTTP/1.1\r\nHost: evil.example\r\n" + auth +
           "Expect: 100-continue\r\nContent-Length: 10\r\n\r\n",
       403, true},
      {"an issued token is",
       "POST /mcp HTTP/1.1\r\n" + host + auth + "Expect: 100-continue\r\nContent-Length: 1048576\r\n\r\n",
       100, false},
  };
  for (const Case& c : cases) {
    McpTestClient client(server->port());
    client.send(c.head);
    const std::optional<HttpAnswer> a = client.next();
    ASSERT_TRUE(a) << c.what;
    EXPECT_EQ(a->status, c.status) << c.what;
    if (c.closes) EXPECT_TRUE(client.closedByServer()) << c.what;
  }
  // A small body of a refused request is dropped, and the connection goes on.
  McpTestClient client(server->port());
  const QByteArray list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  client.send("POST /mcp HTTP/1.1\r\nHost: evil.example\r\nContent-Length: " +
              QByteArray::number(list.size()) + "\r\n\r\n" + list);
  EXPECT_EQ(client.next()->status, 403);
  EXPECT_EQ(client.rpc(token, rpcMessage(2, "tools/list")).status, 200);
}

// A client that sends a body past the cap as fast as it can (as fetch does) reads
// the 413: the server half-closes after it and drops the rest, where a full close
// with the bytes unread reset the connection under the client's writes.
TEST_F(McpServerTest, ABodyOverTheCapGetsItsAnswerWhileItIsStillBeingSent) {
  const QString token = tokenFor(writer("claude-code"));
  const quint16 port = server->port();
  struct Outcome {
    std::atomic<bool> done{false};
    int sendError = 0;
    int readError = 0;
    QByteArray answer;
  };
  auto o = std::make_shared<Outcome>();
  const QByteArray head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                          "\r\nAuthorization: Bearer " + token.toUtf8() +
                          "\r\nContent-Type: application/json\r\nContent-Length: 100000000\r\n\r\n";
  // Blocking, on a thread of its own: the server answers on this one's loop.
  std::thread client([o, port, head] {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{10, 0};
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      QByteArray body = head + QByteArray(64 * 1024, 'x');
      for (qint64 sent = 0; sent < (qint64(16) << 20);) {
        const ssize_t n = ::send(s, body.constData(), size_t(body.size()), MSG_NOSIGNAL);
        if (n < 0) {
          o->sendError = errno;
          break;
        }
        sent += n;
        body = QByteArray(64 * 1024, 'x');
      }
      char buffer[4096];
      while (true) {
        const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        if (n < 0) o->readError = errno;
        if (n <= 0) break;
        o->answer.append(buffer, int(n));
      }
    }
    ::close(s);
    o->done = true;
  });
  const bool done = waitUntil([&] { return o->done.load(); }, 30000);
  client.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(o->sendError, 0) << std::strerror(o->sendError);
  EXPECT_EQ(o->readError, 0) << std::strerror(o->readError);
  EXPECT_TRUE(o->answer.startsWith("HTTP/1.1 413 ")) << o->answer.left(200).toStdString();
}

TEST_F(McpServerTest, BatchesAreBoundedInLengthAndInTheirAnswers) {
  McpLimits limits;
  limits.maxBatch = 3;
  limits.maxBatchAnswer = 6000;  // more than one tool list, less than two
  const std::unique_ptr<HttpMcp> bounded = run(startMcpServer(tarn, limits));
  const QString token = tokenFor(writer("claude-code"));
  const QByteArray auth = "Authorization: Bearer " + token.toUtf8() + "\r\n";
  const QByteArray tooLong =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"A batch may hold at most 3 messages."}})";
  const QByteArray nested =
      R"([{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"a":[1,2,3,4],"b":"x,y,z,]"}},)"
      R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"c":{"d":[5,6,7]}}}])";
  struct Case {
    const char* what;
    QByteArray authorization;
    QByteArray body;
    int status;
    QStringList kinds;  // of the answers, when the status is 200
    QByteArray answer;  // the whole body otherwise
  } cases[] = {
      {"as many as allowed", auth, batchOf(3, "initialize"), 200, {"result", "result", "result"}, {}},
      {"one message too many", auth, batchOf(4, "initialize"), 400, {}, tooLong},
      {"too many without a token", "", batchOf(4), 400, {}, tooLong},
      {"commas inside the messages", auth, nested, 200, {"result", "result"}, {}},
      {"answers past the bound", auth, batchOf(3), 200, {"result", "result", "-32000"}, {}},
  };
  McpTestClient client(bounded->port());
  for (const Case& c : cases) {
    const HttpAnswer a = client.exchange("POST", "/mcp", c.body, c.authorization);
    ASSERT_EQ(a.status, c.status) << c.what << ": " << a.body.left(300).data();
    if (c.status == 200)
      EXPECT_EQ(answerKinds(a), c.kinds) << c.what;
    else
      EXPECT_EQ(a.body, c.answer) << c.what;
  }

  // A huge batch is refused from the first messages of its body, before the rest comes.
  const QByteArray start = batchOf(4).chopped(1) + ",";
  client.send("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(bounded->port()) + "\r\n" + auth +
              "Content-Length: 67108864\r\n\r\n" + start);
  const std::optional<HttpAnswer> a = client.next();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 400);
  EXPECT_EQ(a->body, tooLong);
}

TEST_F(McpServerTest, IdleAndSlowConnectionsAreClosed) {
  McpLimits limits;
  limits.idleMs = 150;
  limits.requestMs = 300;
  const std::unique_ptr<HttpMcp> timed = run(startMcpServer(tarn, limits));
  const QString token = tokenFor(writer("claude-code"));
  const QByteArray head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(timed->port()) +
                          "\r\nAuthorization: Bearer " + token.toUtf8() + "\r\n";
  const QByteArray list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  struct Case {
    const char* what;
    QByteArray sent;
    bool trickle;  // the rest of a 1000-byte body a byte at a time, until the end
    QList<int> statuses;
  } cases[] = {
      {"nothing sent", "", false, {}},
      {"idle after an answer",
       head + "Content-Length: " + QByteArray::number(list.size()) + "\r\n\r\n" + list,
       false,
       {200}},
      {"half a head", "POST /mcp HTTP/1.1\r\nHost: ", false, {408}},
      {"a head without its body", head + "Content-Length: 100\r\n\r\n", false, {408}},
      {"a body trickling in", head + "Content-Length: 1000\r\n\r\n", true, {408}},
  };
  for (const Case& c : cases) {
    McpTestClient client(timed->port());
    client.send(c.sent);
    // Each byte comes well within the idle time; only the request's own time runs out.
    for (int i = 0; c.trickle && i < 1000 && !client.closedByServer(20); ++i) client.send("x");
    EXPECT_TRUE(client.closedByServer()) << c.what;
    QList<int> statuses;
    while (const std::optional<HttpAnswer> a = client.next(0)) statuses.append(a->status);
    EXPECT_EQ(statuses, c.statuses) << c.what;
  }
}

TEST_F(McpServerTest, AnAnswerMayTakeLongerThanTheTimeOuts) {
  McpLimits limits;
  limits.idleMs = 100;
  limits.requestMs = 100;
  const std::unique_ptr<HttpMcp> timed = run(startMcpServer(tarn, limits));
  AgentSession* s = writer("claude-code");
  const QString token = tokenFor(s);
  asynckit::SharedCompletion<bool> decided;
  engine->cliHooks()->insert(s->name, [decided](CliReport) -> QCoro::Task<CliReply> {
    co_await decided.wait();
    CliReply reply;
    reply.kind = CliReply::Kind::decision;
    reply.allow = true;
    co_return reply;
  });
  McpTestClient held(timed->port());
  held.send(held.request("POST", "/hook/" + token.toUtf8(), R"({"hook_event_name":"PermissionRequest"})"));
  // Once a connection that sends nothing is gone, the time-outs have passed.
  McpTestClient idle(timed->port());
  ASSERT_TRUE(idle.closedByServer());
  EXPECT_FALSE(held.hasAnswerWaiting());
  decided.complete(true);
  const std::optional<HttpAnswer> a = held.next();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_TRUE(a->body.contains("allow")) << a->body.data();
}

TEST_F(McpServerTest, ConnectionsAreCapped) {
  McpLimits limits;
  limits.maxConnections = 3;
  const std::unique_ptr<HttpMcp> capped = run(startMcpServer(tarn, limits));
  AgentSession* s = writer("claude-code");
  const QString token = tokenFor(s);
  const JsonNode list = rpcMessage(1, "tools/list");

  // Idle connections make room, the one idle longest first.
  std::vector<std::unique_ptr<McpTestClient>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<McpTestClient>(capped->port()));
    ASSERT_EQ(idle.back()->rpc(token, list).status, 200);
  }
  McpTestClient newcomer(capped->port());
  EXPECT_EQ(newcomer.rpc(token, list).status, 200);
  EXPECT_TRUE(idle[0]->closedByServer());
  EXPECT_EQ(idle[1]->rpc(token, list).status, 200);

  // A crowd that sends nothing: no more than the cap stay open, and it makes
  // room among itself before a connection that has been answered goes.
  std::vector<std::unique_ptr<McpTestClient>> crowd;
  for (int i = 0; i < 20; ++i) crowd.push_back(std::make_unique<McpTestClient>(capped->port()));
  EXPECT_TRUE(waitUntil([&] {
    int closed = 0;
    for (auto& c : crowd) closed += c->closedByServer(0) ? 1 : 0;
    return closed >= 18;
  }));
  EXPECT_EQ(newcomer.rpc(token, list).status, 200);

  // Connections being answered are never closed for another.
  asynckit::SharedCompletion<bool> decided;
  int waiting = 0;
  engine->cliHooks()->insert(s->name, [decided, &waiting](CliReport) -> QCoro::Task<CliReply> {
    ++waiting;
    co_await decided.wait();
    co_return CliReply();
  });
  std::vector<std::unique_ptr<McpTestClient>> held;
  for (int i = 1; i <= 3; ++i) {
    held.push_back(std::make_unique<McpTestClient>(capped->port()));
    held.back()->send(
        held.back()->request("POST", "/hook/" + token.toUtf8(), R"({"hook_event_name":"Stop"})"));
    ASSERT_TRUE(waitUntil([&] { return waiting == i; }));
  }
  ASSERT_TRUE(waitUntil([&] {
    int closed = 0;
    for (auto& c : crowd) closed += c->closedByServer(0) ? 1 : 0;
    return closed == 20 && idle[1]->closedByServer(0) && idle[2]->closedByServer(0) &&
           newcomer.closedByServer(0);
  }));
  McpTestClient refused(capped->port());
  EXPECT_TRUE(refused.closedByServer());
  decided.complete(true);
  for (auto& c : held) {
    const std::optional<HttpAnswer> a = c->next();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
  }
}

TEST_F(McpServerTest, BodiesHeldOverAllConnectionsAreBounded) {
  McpLimits limits;
  limits.maxHeld = 256 << 10;
  const std::unique_ptr<HttpMcp> bounded = run(startMcpServer(tarn, limits));
  const QString token = tokenFor(writer("claude-code"));
  const QByteArray head = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(bounded->port()) +
                          "\r\nAuthorization: Bearer " + token.toUtf8() + "\r\n";
  const QByteArray big = paddedList(1, 200 << 10);
  const QByteArray whole = head + "Content-Length: " + QByteArray::number(big.size()) + "\r\n\r\n";

  McpTestClient first(bounded->port());
  first.send(whole + big.left(big.size() / 2));
  struct Case {
    const char* what;
    QByteArray request;
  } cases[] = {
      {"a length that does not fit beside the first", whole},
      {"chunks that do not fit", head + "Transfer-Encoding: chunked\r\n\r\n" +
                                     QByteArray::number(qsizetype(100 << 10), 16) + "\r\n" +
                                     QByteArray(100 << 10, ' ') + "\r\n"},
  };
  for (const Case& c : cases) {
    McpTestClient client(bounded->port());
    client.send(c.request);
    const std::optional<HttpAnswer> a = client.next();
    ASSERT_TRUE(a) << c.what;
    EXPECT_EQ(a->status, 503) << c.what;
    EXPECT_TRUE(client.closedByServer()) << c.what;
  }
  first.send(big.mid(big.size() / 2));
  const std::optional<HttpAnswer> a = first.next();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  // Answered, the first body no longer counts.
  McpTestClient after(bounded->port());
  after.send(whole + big);
  EXPECT_EQ(after.next()->status, 200);
}

TEST_F(McpServerTest, SplitPipelinedAndChunkedRequestsOnOneConnection) {
  const QString token = tokenFor(writer("claude-code"));
  McpTestClient client(server->port());
  const QByteArray auth = "Authorization: Bearer " + token.toUtf8() + "\r\n";
  const QByteArray first =
      client.request("POST", "/mcp", R"({"jsonrpc":"2.0","id":1,"method":"initialize"})", auth);
  // A byte at a time, each write its own segment.
  for (char ch : first) {
    client.send(QByteArray(1, ch));
    QCoreApplication::processEvents();
  }
  std::optional<HttpAnswer> a = client.next();
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->body.startsWith(R"({"jsonrpc":"2.0","id":1,"result")")) << a->body.data();

  // Two requests in one write come back in order.
  client.send(client.request("POST", "/mcp", R"({"jsonrpc":"2.0","id":2,"method":"a"})", auth) +
              client.request("POST", "/mcp", R"({"jsonrpc":"2.0","id":3,"method":"b"})", auth));
  a = client.next();
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->body.contains("\"id\":2")) << a->body.data();
  a = client.next();
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->body.contains("\"id\":3")) << a->body.data();

  // A chunked body with an extension and a trailer, after asking to continue.
  const QByteArray body = R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})";
  client.send("POST /mcp HTTP/1.1\r\nHost: localhost:" + QByteArray::number(server->port()) + "\r\n" + auth +
              "Transfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n");
  a = client.next();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 100);
  client.send(QByteArray::number(10, 16) + ";x=y\r\n" + body.left(10) + "\r\n");
  QCoreApplication::processEvents();
  client.send(QByteArray::number(body.size() - 10, 16) + "\r\n" + body.mid(10) +
              "\r\n0\r\nX-Trailer: 1\r\n\r\n");
  a = client.next();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_TRUE(a->body.startsWith(R"({"jsonrpc":"2.0","id":4,"result":{"tools":)")) << a->body.data();

  // The client may end the connection with its last request.
  a = client.exchange("POST", "/mcp", R"({"jsonrpc":"2.0","id":5,"method":"tools/list"})",
                      auth + "Connection: close\r\n");
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(a->headers.value("connection"), "close");
  EXPECT_TRUE(client.closedByServer());
}

// ---- The hook route.

JsonNode fixture(const QString& name) {
  QFile file(QStringLiteral(VELMORA_FIXTURES "/cli-hooks/") + name);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("no fixture " + name.toStdString());
  const std::optional<JsonNode> v = parseJsonOrdered(QString::fromUtf8(file.readAll()));
  if (!v) throw std::runtime_error("bad fixture " + name.toStdString());
  return *v;
}

// The kind of a report as the driver gets it, with its main fields.
QString describe(const CliReport& r) {
  using K = CliReport::Kind;
  switch (r.kind) {
    case K::ready:
      return "ready";
    case K::turnStarted:
      return "turn started: " + r.prompt;
    case K::turnEnded:
      return "turn ended: " + r.message.value_or("-") + " | " +
             r.transcriptPath.value_or("-").section('/', -1);
    case K::toolStarted:
      return "tool started: " + r.id + " " + r.title;
    case K::toolFinished:
      return "tool finished";
    case K::permission:
      return QString("permission%1: ").arg(r.viaNotification ? " via notification" : "") + r.title + " | " +
             r.description.value_or("-");
    case K::status:
      return QString("status: %1 of %2, %3 limits")
          .arg(r.used.value_or(-1))
          .arg(r.contextWindowSize.value_or(-1))
          .arg(r.limits.size());
    case K::ignored:
      break;
  }
  return "ignored";
}

TEST_F(McpServerTest, HookRouteHandsEachReportOfTheThreeToolsToItsSession) {
  struct Case {
    const char* agent;
    const char* file;
    QString seen;
  } cases[] = {
      {"claude-code", "session-start", "ready"},
      {"claude-code", "user-prompt-submit", "turn started: Fix the failing test in src/app.ts"},
      {"claude-code", "pre-tool-use", "tool started: toolu_01ABCdef Run npm test"},
      {"claude-code", "post-tool-use", "tool finished"},
      {"claude-code", "permission-request", "permission: Run rm -rf build | Remove the build folder"},
      {"claude-code", "notification", "ignored"},
      {"claude-code", "stop", "turn ended: The test passes now. | 0b7d6c2e.jsonl"},
      {"claude-code", "status-line", "status: 2000 of 200000, 2 limits"},
      {"codex", "session-start", "ready"},
      {"codex", "user-prompt-submit", "turn started: Add a --verbose flag"},
      {"codex", "pre-tool-use", "tool started: call_7Hq2 Run bash -lc cargo test"},
      {"codex", "post-tool-use", "tool finished"},
      {"codex", "permission-request", "permission: Edit src/main.rs | -"},
      {"codex", "stop", "turn ended: Added the flag. | rollout-019a4f7e.jsonl"},
      {"gemini", "session-start", "ready"},
      {"gemini", "before-agent", "turn started: Explain the build"},
      {"gemini", "before-tool", "tool started: run_shell_command:"},  // no id given: name and a hash
      {"gemini", "after-tool", "tool finished"},
      {"gemini", "notification",
       "permission via notification: Run rm -rf dist | Allow run_shell_command: rm -rf dist?"},
      {"gemini", "after-agent", "turn ended: The build runs make. | session-2026-12-19T09-40-5f1e2d3c.json"},
  };
  QHash<QString, QString> tokens;
  QHash<QString, QStringList> seen;
  for (const char* id : {"claude-code", "codex", "gemini"}) {
    AgentSession* s = writer(id);
    tokens.insert(id, tokenFor(s));
    engine->cliHooks()->insert(s->name,
                               [&seen, agent = QString(id)](CliReport report) -> QCoro::Task<CliReply> {
                                 seen[agent].append(describe(report));
                                 CliReply reply;
                                 if (report.kind == CliReport::Kind::permission) {
                                   reply.kind = CliReply::Kind::decision;
                                   reply.answer = PermissionAnswer::deny;
                                 }
                                 co_return reply;
                               });
  }
  McpTestClient client(server->port());
  for (const Case& c : cases) {
    const QString path = QString(c.agent) + '/' + c.file + ".json";
    const HttpAnswer a =
        client.exchange("POST", "/hook/" + tokens.value(c.agent).toUtf8(), writeJson(fixture(path)).toUtf8());
    EXPECT_EQ(a.status, 200) << path.toStdString();
    EXPECT_EQ(a.headers.value("content-type"), "application/json; charset=utf-8") << path.toStdString();
    ASSERT_FALSE(seen[c.agent].isEmpty()) << path.toStdString();
    const QString last = seen[c.agent].takeLast();
    if (c.seen.endsWith(':'))
      EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(c.seen) + "[0-9a-f]+ Run make -n$")
                      .match(last)
                      .hasMatch())
          << path.toStdString() << ": " << last.toStdString();
    else
      EXPECT_EQ(last, c.seen) << path.toStdString();
    if (QString(c.file).startsWith("permission"))
      EXPECT_EQ(a.body, R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":)"
                        R"({"behavior":"deny","message":"The person said no in Velmora."}}})")
          << path.toStdString();
    else
      EXPECT_EQ(a.body, "{}") << path.toStdString();
  }
}

TEST_F(McpServerTest, HookRouteRepliesEmptyWhenItCannotAnswer) {
  AgentSession* s = writer("claude-code");
  const QString token = tokenFor(s);
  AgentSession* silent = writer("codex");
  const QString silentToken = tokenFor(silent);  // no handler registered
  engine->cliHooks()->insert(s->name, [](CliReport report) -> QCoro::Task<CliReply> {
    CliReply reply;
    if (report.kind == CliReport::Kind::status) reply.kind = CliReply::Kind::statusText;
    if (report.kind == CliReport::Kind::toolStarted) {
      reply.kind = CliReply::Kind::decision;
      reply.answer = PermissionAnswer::deny;
      reply.message = "Not " + report.title;
    }
    co_return reply;
  });
  AppLog::instance().clear();
  McpTestClient client(server->port());
  struct Case {
    const char* what;
    QString token;
    QByteArray body;
    QByteArray type;
    QByteArray reply;
    bool logsFailure;
  } cases[] = {
      {"a handled report", token,
       R"({"hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"ls"}})",
       "application/json",
       R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny",)"
       R"("permissionDecisionReason":"Not Run ls"}})",
       false},
      {"a report with nothing to answer", token, R"({"hook_event_name":"SessionStart"})", "application/json",
       "{}", false},
      {"an unknown token", "0123456789abcdef01234567", R"({"hook_event_name":"SessionStart"})",
       "application/json", "{}", false},
      {"a session without a driver", silentToken, R"({"hook_event_name":"SessionStart"})", "application/json",
       "{}", false},
      {"not an object", token, "[1,2]", "application/json", "{}", false},
      {"not JSON", token, "{oops", "application/json", "{}", true},
      {"a field of the wrong kind", token, R"({"hook_event_name":"Stop","last_assistant_message":5})",
       "application/json", "{}", true},
      {"a status line, answered with empty text", token, R"({"context_window":{"context_window_size":1000}})",
       "text/plain", "", false},
  };
  for (const Case& c : cases) {
    const int errorsBefore = AppLog::instance().errorCount();
    const HttpAnswer a = client.exchange("POST", "/hook/" + c.token.toUtf8(), c.body);
    EXPECT_EQ(a.status, 200) << c.what;
    EXPECT_TRUE(a.headers.value("content-type").startsWith(c.type))
        << c.what << ": " << a.headers.value("content-type").data();
    EXPECT_EQ(a.body, c.reply) << c.what;
    EXPECT_EQ(AppLog::instance().errorCount() - errorsBefore, c.logsFailure ? 1 : 0) << c.what;
  }
  bool logged = false;
  for (const LogEntry& e : AppLog::instance().entries())
    logged = logged || (e.source == "agents" && e.message.startsWith("A CLI hook failed"));
  EXPECT_TRUE(logged);
}

// Runs a program to its end while the server in this thread answers it.
QString runWhileServing(const QString& program, const QStringList& arguments, const QByteArray& input = {}) {
  QProcess p;
  p.start(program, arguments);
  if (!p.waitForStarted()) return "not started";
  p.write(input);
  p.closeWriteChannel();
  if (!waitUntil([&] { return p.state() == QProcess::NotRunning; })) p.kill();
  return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
}

TEST_F(McpServerTest, CurlPostsHookReportsFromAPrivateConfigFile) {
  AgentSession* s = writer("claude-code");
  const QString token = tokenFor(s);
  int sizes = 0;
  qsizetype largest = 0;
  engine->cliHooks()->insert(s->name, [&](CliReport report) -> QCoro::Task<CliReply> {
    ++sizes;
    largest = std::max(largest, report.input.value("content").toString().size());
    CliReply reply;
    reply.kind = CliReply::Kind::decision;
    reply.allow = true;
    co_return reply;
  });
  // The token stays off the command line: curl reads the address from a file.
  QFile config(dir.filePath("hook.curl"));
  ASSERT_TRUE(config.open(QIODevice::WriteOnly));
  config.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  config.write("url = \"http://127.0.0.1:" + QByteArray::number(server->port()) + "/hook/" + token.toUtf8() +
               "\"\n");
  config.close();
  const QStringList args{"-s", "-m", "20", "--data-binary", "@-", "-K", config.fileName()};
  EXPECT_EQ(runWhileServing("curl", args, writeJson(fixture("claude-code/pre-tool-use.json")).toUtf8()),
            R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow",)"
            R"("permissionDecisionReason":"Allowed in Velmora."}})");
  // Large enough that curl asks to continue before it sends the body.
  const QByteArray big = R"({"hook_event_name":"PreToolUse","tool_name":"Write","tool_input":{"content":")" +
                         QByteArray(3 << 20, 'x') + "\"}}";
  EXPECT_EQ(runWhileServing("curl", args, big),
            R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"allow",)"
            R"("permissionDecisionReason":"Allowed in Velmora."}})");
  EXPECT_EQ(sizes, 2);
  EXPECT_EQ(largest, 3 << 20);
}

TEST_F(McpServerTest, NodeFetchSpeaksToTheEndpoint) {
  if (QStandardPaths::findExecutable("node").isEmpty()) GTEST_SKIP() << "no node";
  const QString token = tokenFor(writer("claude-code"));
  const QString script = R"(
const [port, token] = process.argv.slice(1);
const url = `http://127.0.0.1:${port}/mcp`;
const headers = {"Content-Type": "application/json", "Authorization": "Bearer " + token,
                 "Accept": "application/json, text/event-stream"};
const out = [];
for (let id = 1; id <= 3; id++) {
  const r = await fetch(url, {method: "POST", headers, body: JSON.stringify({jsonrpc: "2.0", id, method: "tools/list"})});
  out.push(r.status + ":" + (await r.json()).result.tools.length);
}
const n = await fetch(url, {method: "POST", headers, body: JSON.stringify({jsonrpc: "2.0", method: "notifications/initialized"})});
out.push(n.status + ":" + (await n.text()).length);
const g = await fetch(url, {method: "GET", headers});
out.push(g.status + ":" + g.headers.get("allow"));
console.log(out.join(" "));
)";
  EXPECT_EQ(
      runWhileServing("node", {"--input-type=module", "-e", script, QString::number(server->port()), token}),
      "200:9 200:9 200:9 202:0 405:POST");
}

}  // namespace
