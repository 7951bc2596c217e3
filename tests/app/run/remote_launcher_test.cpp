// Runs on a runner reached directly: one streamed POST per run, input as small POSTs.
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <gtest/gtest.h>

#include "run/remote_launcher.h"
#include "support/event_loop.h"
#include "support/http_server.h"

using testing_support::HttpRequest;
using testing_support::HttpServer;
using testing_support::HttpStream;
using testing_support::waitUntil;

namespace {

// A runner whose answer lines the test writes while the run is open.
struct Runner {
  // Answers the requests that the stream handler below leaves alone, which are the input posts.
  HttpServer server{[](const HttpRequest&, testing_support::HttpResponse& r) { r.status = 204; }};
  // Becomes null by itself once the stream is deleted, so a test cannot reach a dangling one.
  QPointer<HttpStream> run;
  QList<HttpRequest> runs, inputs;
  int status = 200;
  QByteArray refusal;
  Runner() {
    // Returning true means the handler has taken over the answer; false hands the request on to
    // the 204 above. A run's answer stays open after begin(200), so the test can write lines to it
    // later.
    server.setStreamHandler([this](const HttpRequest& req, HttpStream* stream) {
      if (req.url().path().endsWith("/run")) {
        runs.append(req);
        // A refusal is sent whole and closed at once, and run stays unset, so line() must not be
        // called after it.
        if (status != 200) {
          stream->begin(status);
          stream->write(refusal);
          stream->end();
          return true;
        }
        run = stream;
        stream->begin(200);
        return true;
      }
      inputs.append(req);
      return false;
    });
  }
  void line(const QByteArray& text) { run->write(text + "\n"); }
  // Needs at least one recorded run, as last() may not be called on an empty list.
  QJsonObject body() const { return QJsonDocument::fromJson(runs.last().body).object(); }
  QList<QJsonObject> sent() const {
    QList<QJsonObject> out;
    for (const HttpRequest& r : inputs) out.append(QJsonDocument::fromJson(r.body).object());
    return out;
  }
};

struct Output {
  QString out, err;
};

// Both slots hold a share of the Output, so text that arrives after the caller has let go of it
// still has somewhere to go.
std::shared_ptr<Output> collect(RunningProcess& p) {
  auto o = std::make_shared<Output>();
  QObject::connect(&p, &RunningProcess::stdoutText, [o](const QString& t) { o->out += t; });
  QObject::connect(&p, &RunningProcess::stderrText, [o](const QString& t) { o->err += t; });
  return o;
}

LaunchSpec plain() {
  LaunchSpec job;
  job.command = QStringLiteral("python3");
  // The variable is left unresolved on purpose: the request is expected to carry it literally.
  job.args = QStringList{QStringLiteral("${file}")};
  job.files.set(QStringLiteral("a.py"), QStringLiteral("print(1)"));
  return job;
}

}  // namespace

TEST(RemoteLauncher, PostsTheRunToOneAddressWithOrWithoutATrailingSlash) {
  // Both spellings of the base address must lead to /base/run, without a doubled slash.
  for (const QString& tail : {QString(), QStringLiteral("/")}) {
    Runner r;
    RemoteLauncher launcher(r.server.baseUrl() + QStringLiteral("/base") + tail, QStringLiteral("tok"));
    EXPECT_EQ(launcher.label(), "127.0.0.1");
    auto process = testing_support::run(launcher.start(plain()));
    ASSERT_EQ(r.runs.size(), 1);
    EXPECT_EQ(r.runs[0].target, "/base/run");
    EXPECT_EQ(r.runs[0].headers.value("authorization"), "Bearer tok");
    EXPECT_EQ(r.runs[0].headers.value("content-type"), "application/json");
    r.run->end();
    // An answer that ends without an exit line gives -1.
    EXPECT_EQ(testing_support::run(process->exitCode()), -1);
  }
}

TEST(RemoteLauncher, TheBodyKeepsItsMembersInOrderWithANullEntry) {
  Runner r;
  RemoteLauncher launcher(r.server.baseUrl(), QStringLiteral("tok"));
  auto process = testing_support::run(launcher.start(plain()));
  // The raw text is compared because QJsonObject sorts its keys, so a parsed body could not show
  // the order. startsWith leaves room for members after entry.
  EXPECT_TRUE(r.runs[0].body.startsWith(R"x({"command":"python3","args":["${file}"],"env":{},"files":{"a.py":"print(1)"},"entry":null})x"))
      << r.runs[0].body.toStdString();
  LaunchSpec full = plain();
  full.entry = QStringLiteral("a.py");
  full.cwd = QStringLiteral("${workspaceFolder}");
  // Even a null QString counts as given input and must travel as a JSON string, not as null.
  full.stdin_ = QString();
  auto second = testing_support::run(launcher.start(full));
  const QJsonObject body = r.body();
  EXPECT_EQ(body.value("entry").toString(), "a.py");
  EXPECT_EQ(body.value("cwd").toString(), "${workspaceFolder}");
  EXPECT_TRUE(body.value("stdin").isString());
  // An unset cwd is left out altogether, unlike an unset entry, which is sent as null.
  EXPECT_FALSE(QJsonDocument::fromJson(r.runs[0].body).object().contains("cwd"));
}

TEST(RemoteLauncher, InputWaitsForTheRunIdAndGoesOutBeforeTheSameLinesOutput) {
  Runner r;
  RemoteLauncher launcher(r.server.baseUrl(), QStringLiteral("tok"));
  auto process = testing_support::run(launcher.start(plain()));
  auto got = collect(*process);
  // Both calls come before the runner has named the run, so there is no address yet to post them
  // to.
  process->write(QStringLiteral("hello"));
  process->kill();
  // Turning the event loop gives a premature post the chance to reach the server; without this the
  // empty list would prove nothing.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(r.inputs.isEmpty());
  int inputsWhenOut = -1;
  QObject::connect(process.get(), &RunningProcess::stdoutText, [&] {
    if (inputsWhenOut < 0) inputsWhenOut = 0;
  });
  // This one line carries both the id and the first output. The id releases the waiting input in
  // the order it was given: the text, then the kill.
  r.line(R"({"id":"run/../7?x","out":"first\n"})");
  ASSERT_TRUE(waitUntil([&] { return r.inputs.size() == 2; }));
  EXPECT_EQ(r.sent()[0], (QJsonObject{{"text", "hello"}}));
  EXPECT_EQ(r.sent()[1], (QJsonObject{{"kill", true}}));
  // The runner's id is one path segment, whatever it holds.
  EXPECT_EQ(r.inputs[0].target, "/input/run%2F..%2F7%3Fx");
  EXPECT_EQ(r.inputs[0].headers.value("authorization"), "Bearer tok");
  process->closeStdin();
  ASSERT_TRUE(waitUntil([&] { return r.inputs.size() == 3; }));
  EXPECT_EQ(r.sent()[2], (QJsonObject{{"close", true}}));
  // Output may still follow the exit line. A line that is not JSON is passed on as plain text with
  // its line end, which is why the expected output ends in "not json".
  r.line(R"({"exit":4})");
  r.line("not json");
  r.run->end();
  EXPECT_EQ(testing_support::run(process->exitCode()), 4);
  // The text is compared after outputEnded and not just after the exit code, since the last line
  // was sent behind the exit.
  testing_support::run(process->outputEnded());
  EXPECT_EQ(got->out, "first\nnot json\n");
}

TEST(RemoteLauncher, HowTheExitCodeIsRead) {
  struct Case {
    const char* what;
    QByteArray lines;
    int code;
  };
  // Only a whole JSON number counts as an exit code: "0" in quotes and 1.5 both fall back to -1.
  // The first exit wins, so 2 then 3 gives 2. A lone CR ends a line as LF does, so the exit behind
  // it is read as a line of its own.
  const QList<Case> cases{
      {"an integer", "{\"exit\":0}\n", 0},
      {"the digit as a string", "{\"exit\":\"0\"}\n", -1},
      {"a fraction", "{\"exit\":1.5}\n", -1},
      {"a second exit", "{\"exit\":2}\n{\"exit\":3}\n", 2},
      {"none", "{\"out\":\"x\"}\n", -1},
      {"lines split by CR", "{\"out\":\"x\"}\r{\"exit\":9}\r\n", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Runner r;
    RemoteLauncher launcher(r.server.baseUrl(), QStringLiteral("tok"));
    auto process = testing_support::run(launcher.start(plain()));
    r.run->write(c.lines);
    r.run->end();
    EXPECT_EQ(testing_support::run(process->exitCode()), c.code);
  }
}

TEST(RemoteLauncher, ACutOrBrokenAnswerSaysSoOnStandardError) {
  struct Case {
    const char* what;
    QByteArray bytes;
    bool cut;
    // Qt 6.4 reads a chunked answer closed before its last chunk now as an
    // error, now as a plain end; either way the run ends with -1.
    bool saysLost;
  };
  // Each case first sends a good line, so "a" must survive whatever goes wrong after it. The last
  // one adds 17 << 20, or 17825792, bytes without a line end, just over the 16 MB limit of
  // 16777216.
  const QList<Case> cases{
      {"bytes that are not UTF-8", "{\"out\":\"a\"}\n\xff\xfe\n", false, true},
      {"a dropped connection", "{\"out\":\"a\"}\n", true, false},
      {"a line without an end past 16 MB", "{\"out\":\"a\"}\n" + QByteArray(17 << 20, 'x'), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Runner r;
    RemoteLauncher launcher(r.server.baseUrl(), QStringLiteral("tok"));
    auto process = testing_support::run(launcher.start(plain()));
    auto got = collect(*process);
    r.run->write(c.bytes);
    if (c.cut) {
      // abort drops what is still unsent, so the test waits until the bytes have left; otherwise
      // "a" might never reach the launcher.
      ASSERT_TRUE(waitUntil([&] { return r.run->pendingBytes() == 0; }));
      r.run->abort();
    }
    EXPECT_EQ(testing_support::run(process->exitCode()), -1);
    testing_support::run(process->outputEnded());
    EXPECT_EQ(got->out, "a");
    if (c.saysLost) {
      EXPECT_TRUE(got->err.startsWith("Lost the connection to the runner: ")) << got->err.toStdString();
      EXPECT_TRUE(got->err.endsWith("\n"));
    }
  }
}

TEST(RemoteLauncher, ARefusedRunFailsItsStart) {
  struct Case {
    const char* what;
    int status;
    QByteArray body;
    QString error;
  };
  // A 401 gets a fixed text and its body is ignored, while another status is quoted together with
  // its body.
  const QList<Case> cases{
      {"a wrong token", 401, "nope", "The runner refused the token. Check it in Settings."},
      {"another refusal", 503, "busy", "The runner answered 503: busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Runner r;
    r.status = c.status;
    r.refusal = c.body;
    RemoteLauncher launcher(r.server.baseUrl(), QStringLiteral("tok"));
    EXPECT_EQ(testing_support::failure(launcher.start(plain())), c.error);
  }
  // No server is expected on port 1, so the connection itself fails. The wording depends on the
  // system, so the test asks just for some message.
  RemoteLauncher nowhere(QStringLiteral("http://127.0.0.1:1"), QStringLiteral("tok"));
  EXPECT_FALSE(testing_support::failure(nowhere.start(plain())).isEmpty());
}
