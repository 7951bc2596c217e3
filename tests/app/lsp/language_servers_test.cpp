/*
 * Runs LanguageServers through whole lives of a server: start, open, edit, save, close, crash,
 * restart and stop. A FakeWindow supplies the folder, the launch target and the contributions, and
 * records the sessions and diagnostic changes it is handed; scripted or proxied servers write what
 * they read to a FakeLog. Tests steer from one side, through opened(), changed(), saved() and
 * closed(), and check the other: the log for what went over the wire, the window and problems()
 * for what a user would see. Contributions and target are set before the first opened(), and
 * waiting runs the event loop, since timers and process output depend on it.
 */
#include "lsp/language_servers.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <chrono>

#include "core/log.h"
#include "core/log_file_io.h"
#include "fake_server.h"
#include "support/event_loop.h"
#include "support/files.h"

using lsp_testing::FakeLog;
using lsp_testing::methods;
using lsp_testing::Received;
using testing_support::waitUntil;

namespace {

// The window as the manager sees it: a folder on disk, this computer as the
// target, and the contributions the test gives per language.
class FakeWindow : public LspWindow {
 public:
  QTemporaryDir dir;
  LogFile logFile{[] { return QString(); }};
  // Declared after logFile because members are built in declaration order and this one is
  // constructed from it.
  AppLog appLog{logFile};
  std::optional<LspWorkspace> ws;
  std::optional<SetupTarget> target;
  QHash<QString, QList<LanguageServerContribution>> contributions;
  QList<std::shared_ptr<RunSession>> sessions;
  // One entry per diagnosticsChanged() call in order of arrival, repeats and nullopt included, so
  // a test can check how often a path was reported.
  QList<std::optional<QString>> changes;

  FakeWindow() {
    ws = LspWorkspace{dir.path(), QDir(dir.path()).dirName()};
    target = SetupTarget{"local", "this computer", "linux", localLauncher(), std::nullopt};
  }
  QString file(const QString& name) const { return dir.filePath(name); }

  std::optional<LspWorkspace> workspace() const override { return ws; }
  std::optional<SetupTarget> lspTarget() override { return target; }
  // Newest first: sessions[0] is the latest start, and after a restart the earlier session has
  // moved to index 1.
  void addSession(std::shared_ptr<RunSession> session) override { sessions.prepend(std::move(session)); }
  void showSession(const std::shared_ptr<RunSession>&) override {}
  QCoro::Task<InsertionOrderedMap<QString>> workspaceSnapshot() override { co_return InsertionOrderedMap<QString>(); }
  QCoro::Task<std::optional<QString>> toolPathFor(QString, QString) override { co_return std::nullopt; }
  void diagnosticsChanged(const std::optional<QString>& path) override { changes.append(path); }
  QList<LanguageServerContribution> languageServersFor(const QString& id) const override {
    return contributions.value(id);
  }
  // Goes by suffix and knows two languages. A .json path gets nullopt here, so the JSON tests
  // depend on the language id they pass to opened().
  std::optional<QString> languageForPath(const QString& path) const override {
    if (path.endsWith(".py")) return QStringLiteral("python");
    if (path.endsWith(".c")) return QStringLiteral("c");
    return std::nullopt;
  }
  QList<JsonSchemaAssociation> jsonSchemas() const override { return {}; }
  QCoro::Task<QString> readFile(QString path) override { co_return QString(); }
  AppLog& log() override { return appLog; }

  // Plain text of one session's lines, by default the newest's. An index past the end gives an
  // empty list rather than an error, so a waitUntil() condition may call this before any session
  // was added.
  QStringList sessionLines(int index = 0) const {
    QStringList out;
    if (index >= sessions.size()) return out;
    for (const OutputLine& line : sessions[index]->lines()) out.append(line.plain());
    return out;
  }
};

// Builds a python contribution whose label is the id plus " server". That label is what running()
// and the notices show, so "test.fake" is looked for as "test.fake server", while restart() takes
// the bare id. A server for another language has to replace languages afterwards.
LanguageServerContribution contribution(QString id, QString command, QStringList args, TextMap env = {}) {
  LanguageServerContribution c;
  c.id = std::move(id);
  // Reads c.id, not id, which the line above has moved from.
  c.label = c.id + QStringLiteral(" server");
  c.languages = {"python"};
  c.command = std::move(command);
  c.args = std::move(args);
  c.env = std::move(env);
  return c;
}

// The scripted server for python documents, logging what it reads.
LanguageServerContribution fake(const FakeLog& log, TextMap env = {}) {
  env.insert("FAKE_LSP_LOG", log.path());
  return contribution("test.fake", "python3", {lsp_testing::fakeServerScript()}, env);
}

// A real server behind the logging proxy.
LanguageServerContribution proxied(const FakeLog& log, const QString& id, QStringList command, TextMap env = {}) {
  env.insert("FAKE_LSP_LOG", log.path());
  // What follows --proxy is the real server's command line: {"pylsp"} becomes python3 <script>
  // --proxy pylsp.
  return contribution(id, "python3", QStringList{lsp_testing::fakeServerScript(), "--proxy"} + command, env);
}

// Seconds on the steady clock, which wall clock adjustments don't move. The value has meaning only
// as a difference to another reading of the same clock, here the time stamped on a logged message.
double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Lets a stretch of time pass while the event loop goes on. A plain sleep would hold up the very
// timers and process output whose effect, or absence, the caller checks next.
void pause(int ms) {
  QDeadlineTimer until(ms);
  while (!until.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

QList<Received> ofMethod(const QList<Received>& log, const QString& method) {
  QList<Received> out;
  for (const Received& r : log)
    if (r.method() == method) out.append(r);
  return out;
}

// Keeps the document traffic in the order it was received and drops the rest, such as the
// initialize handshake, so a test can compare an exact sequence.
QStringList docMethods(const QList<Received>& log) {
  QStringList out;
  for (const QString& m : methods(log))
    if (m.startsWith("textDocument/")) out.append(m);
  return out;
}

struct Text {
  QString value;
  // The function keeps this object's address and reads value when called. A test therefore edits
  // by assigning value and then calling changed() or saved(); a copy of the Text would not be
  // seen.
  std::function<QString()> getter() {
    return [this] { return value; };
  }
};

// The five keys are spread over about 400 ms, longer than the quarter second delay. A timer that
// ran from the first key would fire in the middle of the typing and send a second change; one
// change at the end shows that every key starts the delay again.
TEST(LanguageServers, TypingSendsOneFullChangeAQuarterSecondAfterTheLastKey) {
  FakeWindow window;
  FakeLog log;
  window.contributions["python"] = {fake(log)};
  LanguageServers servers(window);
  Text text{"x = 1\n"};
  const QString path = window.file("a.py");
  servers.opened(path, "python", text.getter());
  servers.opened(window.file("b.py"), "python", text.getter());
  ASSERT_EQ(ofMethod(log.waitFor("textDocument/didOpen", 2), "textDocument/didOpen").size(), 2);
  EXPECT_EQ(window.sessions.size(), 1) << "two documents, one server";
  EXPECT_EQ(servers.running(), QStringList{"test.fake server"});
  double lastKey = 0;
  for (int i = 0; i < 5; ++i) {
    text.value += QChar(u'a' + i);
    servers.changed(path);
    // Taken after changed() has returned, so the delay may have begun a moment earlier than this
    // reading. The bound of 0.245 s below leaves 5 ms for that and for timer rounding.
    lastKey = monotonicSeconds();
    if (i < 4) pause(100);
  }
  const auto sent = log.waitFor("textDocument/didChange");
  // Longer than the delay, so a second change still pending would have arrived before the log is
  // read again.
  pause(400);
  const auto changes = ofMethod(log.read(), "textDocument/didChange");
  ASSERT_EQ(changes.size(), 1);
  EXPECT_GE(changes[0].time - lastKey, 0.245);
  const QJsonObject params = changes[0].message.value("params").toObject();
  // Five keys used up a single version: the one change after opening carries version 2, with the
  // whole text rather than the five letters.
  EXPECT_EQ(params.value("textDocument").toObject().value("version").toInt(), 2);
  EXPECT_EQ(params.value("contentChanges").toArray().at(0).toObject().value("text").toString(), "x = 1\nabcde");
}

// An edit is still waiting for its delay when the document is saved or closed. A save has to send
// the change first, or the server would save a text it never saw; a close makes the change
// pointless, so it is dropped. The lists are compared whole, so an extra message or another order
// fails as well.
TEST(LanguageServers, SaveAndCloseAroundAPendingEdit) {
  const struct {
    const char* what;
    bool save;
    QStringList sent;
  } cases[] = {
      {"save: the change, its pull, the save, a pull",
       true,
       {"textDocument/didOpen", "textDocument/diagnostic", "textDocument/didChange", "textDocument/diagnostic",
        "textDocument/didSave", "textDocument/diagnostic"}},
      {"close: no change, only the close", false, {"textDocument/didOpen", "textDocument/diagnostic", "textDocument/didClose"}},
  };
  for (const auto& c : cases) {
    FakeWindow window;
    FakeLog log;
    // Announcing diagnosticProvider is what makes the manager ask with textDocument/diagnostic, so
    // pulls appear in the expected lists.
    window.contributions["python"] = {fake(log, {{"FAKE_LSP_CAPS", R"({"diagnosticProvider": {}})"}})};
    LanguageServers servers(window);
    Text text{"a"};
    const QString path = window.file("a.py");
    servers.opened(path, "python", text.getter());
    // The pull that follows opening must be in the log before the edit, otherwise the order of the
    // first entries would be left to chance.
    log.waitFor("textDocument/diagnostic");
    text.value = "ab";
    servers.changed(path);
    if (c.save)
      servers.saved(path);
    else
      servers.closed(path);
    const QString last = c.sent.last();
    // Waits for as many of the last method as the list holds. In the save case that is the third
    // textDocument/diagnostic; waiting for just one would return at once with the pull from
    // opening.
    const auto got = log.waitFor(last, c.sent.count(last));
    // Outlasts the quarter second delay, so a change timer that outlived the save or close would
    // show up as an extra didChange.
    pause(350);
    EXPECT_EQ(docMethods(log.read()), c.sent) << c.what;
    if (c.save) {
      const auto saves = ofMethod(got, "textDocument/didSave");
      ASSERT_EQ(saves.size(), 1);
      EXPECT_EQ(saves[0].message.value("params").toObject().value("text").toString(), "ab");
    }
  }
}

// Three documents are reported: one elsewhere on disk, one whose path climbs out through "..", and
// the open one. Only the last may lead to problems. Of its four entries, the one without a range
// is dropped, which leaves three diagnostics, and the hint is kept out of the problem list, which
// leaves two problems.
TEST(LanguageServers, DiagnosticsBecomeProblemsInsideTheWorkspaceOnly) {
  FakeWindow window;
  FakeLog log;
  const QString range = R"({"start": {"line": 1, "character": 2}, "end": {"line": 1, "character": 4}})";
  // A single arg() call fills in the range at every %1.
  const QString publish = QString(R"([
    {"uri": "file:///etc/passwd", "diagnostics": [{"range": %1, "message": "outside"}]},
    {"uri": "URI/../../../x.py", "diagnostics": [{"range": %1, "message": "climbs out"}]},
    {"uri": "URI", "diagnostics": [
      {"range": %1, "message": "unused", "severity": 2, "code": 401, "source": "fake"},
      {"range": %1, "message": "just a hint", "severity": 4},
      {"message": "no range"},
      {"range": %1, "message": "plain"}]}])")
                              .arg(range);
  window.contributions["python"] = {fake(log, {{"FAKE_LSP_PUBLISH", publish}})};
  LanguageServers servers(window);
  Text text{"a\nbcdef"};
  const QString path = window.file("a.py");
  servers.opened(path, "python", text.getter());
  ASSERT_TRUE(waitUntil([&] { return servers.diagnosticsFor(path).size() == 3; }));
  const QList<Problem> problems = servers.problems();
  ASSERT_EQ(problems.size(), 2) << "the hint is no problem, the other documents are outside";
  EXPECT_EQ(servers.problemCount(), 2);
  EXPECT_EQ(problems[0].file, path);
  EXPECT_EQ(problems[0].line, 2);
  EXPECT_EQ(problems[0].column, 3);
  // The server's code is added to the message in parentheses, while its source stays a field of
  // its own.
  EXPECT_EQ(problems[0].message, "unused (401)");
  EXPECT_EQ(problems[0].severity, ProblemSeverity::warning);
  EXPECT_EQ(problems[0].source, "fake");
  EXPECT_EQ(problems[1].message, "plain");
  // This entry came without a severity, which counts as an error.
  EXPECT_EQ(problems[1].severity, ProblemSeverity::error);
  // diagnosticsFor() keeps the order sent and includes the hint, which problems() leaves out.
  EXPECT_EQ(servers.diagnosticsFor(path)[1].severity, ProblemSeverity::hint);
  EXPECT_TRUE(window.changes.contains(std::optional<QString>(path)));
}

// The server sends three requests and two log messages. Every request needs an answer with its own
// id, even one for an unknown method, since a server may wait for it.
TEST(LanguageServers, AnswersTheServersRequestsAndShowsItsMessages) {
  FakeWindow window;
  FakeLog log;
  const QString send = R"([
    {"jsonrpc": "2.0", "id": 50, "method": "workspace/configuration",
     "params": {"items": [{"section": "a.b"}, {"section": "x.y"}, {"section": "x"}, {"section": "missing.z"}]}},
    {"jsonrpc": "2.0", "id": 51, "method": "client/unknown"},
    {"jsonrpc": "2.0", "id": 52, "method": "workspace/applyEdit", "params": {"edit": {"changes": {}}}},
    {"jsonrpc": "2.0", "method": "window/logMessage", "params": {"type": 1, "message": "bad thing"}},
    {"jsonrpc": "2.0", "method": "window/logMessage", "params": {"type": 3, "message": "fine thing"}}])";
  LanguageServerContribution c = fake(log, {{"FAKE_LSP_SEND", send}});
  // "a.b" is present both as a flat key and as a nested path with different values, to show which
  // one wins.
  c.settings = *parseJsonOrdered(R"({"a.b": 1, "a": {"b": 2}, "x": {"y": [3]}})");
  window.contributions["python"] = {c};
  LanguageServers servers(window);
  Text text{"a"};
  servers.opened(window.file("a.py"), "python", text.getter());
  ASSERT_TRUE(waitUntil([&] {
    const auto log_ = log.read();
    int answers = 0;
    // Counts the manager's answers: the log holds what the server read, and an entry with a
    // "result" is a response, not a request or notification.
    for (const Received& r : log_) answers += r.message.contains("result") ? 1 : 0;
    return answers >= 3;
  }));
  QHash<int, QString> answers;
  for (const Received& r : log.read())
    if (r.message.contains("result")) answers.insert(r.message.value("id").toInt(), r.body);
  // The results follow the order of the items asked for. "a.b" gives 1, so the flat key goes
  // before the nested 2; "x.y" is found by walking into x and gives [3]; "x" gives the whole
  // object; "missing.z" gives null and still takes its place, or later items would shift.
  // Comparing the raw body fixes the order of the keys too.
  EXPECT_EQ(answers.value(50), R"({"jsonrpc":"2.0","id":50,"result":[1,[3],{"y":[3]},null]})");
  EXPECT_EQ(answers.value(51), R"({"jsonrpc":"2.0","id":51,"result":null})");
  // An edit the server asks for is refused with an explicit applied: false, not with an error.
  EXPECT_EQ(answers.value(52), R"({"jsonrpc":"2.0","id":52,"result":{"applied":false}})");
  // "fine thing" is sent after "bad thing", so once it is shown the earlier message has been
  // handled as well.
  ASSERT_TRUE(waitUntil([&] { return window.sessionLines().contains("fine thing"); }));
  const auto& lines = window.sessions[0]->lines();
  for (const OutputLine& line : lines) {
    // Message type 1 is an error in the protocol and goes to the stderr kind; type 3 is
    // information and goes to stdout.
    if (line.plain() == "bad thing") EXPECT_EQ(line.kind(), OutputKind::stderr_);
    if (line.plain() == "fine thing") EXPECT_EQ(line.kind(), OutputKind::stdout_);
  }
}

// One server can't be found, the other starts but refuses initialize. Both leave a session that
// tells why, and a further document must not start another; an explicit restart may.
TEST(LanguageServers, FailedStartsAreShownAndNotRetriedUntilARestart) {
  const struct {
    const char* what;
    // A function rather than a finished contribution, because the log it needs is made anew for
    // every case.
    LanguageServerContribution (*make)(const FakeLog&);
    QString line;
  } cases[] = {
      {"missing from PATH",
       [](const FakeLog&) {
         auto c = contribution("test.missing", "velmora-no-such-server", {});
         c.install = "pip install it";
         return c;
       },
       "velmora-no-such-server isn't installed. Install it from the extension's page (Set up), or by hand."},
      {"initialize answered with an error",
       [](const FakeLog& log) { return fake(log, {{"FAKE_LSP_INIT_ERROR", "1"}}); },
       "test.fake server couldn't start: no init today"},
  };
  for (const auto& c : cases) {
    FakeWindow window;
    FakeLog log;
    window.contributions["python"] = {c.make(log)};
    LanguageServers servers(window);
    Text text{"a"};
    servers.opened(window.file("a.py"), "python", text.getter());
    ASSERT_TRUE(waitUntil([&] { return window.sessionLines().contains(c.line); }))
        << c.what << ": " << window.sessionLines().join("|").toStdString();
    // A second document of the same language is the occasion on which a retry would happen. The
    // pause gives it time to show as a second session.
    servers.opened(window.file("b.py"), "python", text.getter());
    pause(300);
    EXPECT_EQ(window.sessions.size(), 1) << c.what;
    EXPECT_TRUE(servers.running().isEmpty()) << c.what;
    EXPECT_FALSE(methods(log.read()).contains("textDocument/didOpen")) << c.what;
    if (QString(c.what).startsWith("missing")) {
      EXPECT_TRUE(window.sessionLines().contains("pip install it"));
      // The contribution is built again just for its id. The command is still missing, so this
      // start fails too, but it was tried, which the second session proves.
      testing_support::run(servers.restart(c.make(log).id));
      EXPECT_EQ(window.sessions.size(), 2) << "a restart starts it again";
    }
  }
}

// The pids the fake and its proxied server wrote, once they are there.
QList<pid_t> pidsIn(const QString& file, int count) {
  QList<pid_t> pids;
  waitUntil([&] {
    pids.clear();
    QFile f(file);
    if (f.open(QIODevice::ReadOnly))
      for (const QByteArray& line : f.readAll().split('\n'))
        if (!line.isEmpty()) pids.append(pid_t(line.toInt()));
    return pids.size() >= count;
  });
  return pids;
}

// Gone, or a zombie that only waits to be reaped.
bool dead(pid_t pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray text = stat.readAll();
  // The stat line reads like "123 (python3) Z 1 ...", with the state letter two characters after
  // the closing parenthesis. The name may itself contain spaces and parentheses, hence the search
  // for the last one. If nothing could be read, close is -1 and the process counts as alive, so a
  // caller that polls simply looks again.
  const qsizetype close = text.lastIndexOf(')');
  return close > 0 && text.mid(close + 2, 1) == "Z";
}

bool havePylsp() { return !QStandardPaths::findExecutable("pylsp").isEmpty(); }

// Runs pylsp and clangd side by side, each behind its own proxy and log but with one shared pid
// file. It is skipped where either is not installed.
TEST(LanguageServers, RealServersReportSeveritiesAndClosingTheWindowEndsThem) {
  if (!havePylsp() || QStandardPaths::findExecutable("clangd").isEmpty()) GTEST_SKIP() << "pylsp or clangd missing";
  FakeWindow window;
  FakeLog pyLog;
  FakeLog cLog;
  const QString pids = window.file("pids");
  window.contributions["python"] = {proxied(pyLog, "test.pylsp", {"pylsp"}, {{"FAKE_LSP_PIDS", pids}})};
  LanguageServerContribution clangd = proxied(cLog, "test.clangd", {"clangd"}, {{"FAKE_LSP_PIDS", pids}});
  clangd.languages = {"c"};
  window.contributions["c"] = {clangd};
  // On the heap so that the test can destroy the manager halfway and then watch the processes end.
  auto servers = std::make_unique<LanguageServers>(window);
  Text py{"import os\nundefined_name\n"};
  Text c{"int main(void) { int x = 1 / 0; return missing; }\n"};
  const QString pyPath = window.file("a.py");
  const QString cPath = window.file("a.c");
  servers->opened(pyPath, "python", py.getter());
  servers->opened(cPath, "c", c.getter());
  const auto severities = [&](const QString& path) {
    QList<ProblemSeverity> out;
    for (const LspDiagnostic& d : servers->diagnosticsFor(path)) out.append(d.severity);
    return out;
  };
  ASSERT_TRUE(waitUntil([&] {
    const auto s = severities(pyPath);
    return s.contains(ProblemSeverity::warning) && s.contains(ProblemSeverity::error);
  })) << "pyflakes: an unused import warns, an undefined name is an error";
  ASSERT_TRUE(waitUntil([&] { return severities(cPath).contains(ProblemSeverity::error); }));
  // The division by zero brings the warning, the undeclared name the error.
  EXPECT_TRUE(severities(cPath).contains(ProblemSeverity::warning));
  // An edit that mends the name: the next report drops its error.
  py.value = "import os\nos\n";
  servers->changed(pyPath);
  // Saving sends the waiting change at once instead of after its delay.
  servers->saved(pyPath);
  ASSERT_TRUE(waitUntil([&] { return severities(pyPath).isEmpty(); }));
  // mid(1) leaves out the didOpen. No textDocument/diagnostic is in the list, so the reports seen
  // above were pushed by the server, not pulled.
  EXPECT_EQ(docMethods(pyLog.read()).mid(1),
            (QStringList{"textDocument/didChange", "textDocument/didSave"}));
  // Two servers with two processes apiece, a proxy and the real server behind it.
  const QList<pid_t> started = pidsIn(pids, 4);
  ASSERT_EQ(started.size(), 4);
  servers.reset();
  // Destroying the manager must end the real servers as well as the proxies it launched directly.
  for (pid_t pid : started) EXPECT_TRUE(waitUntil([&] { return dead(pid); })) << pid;
}

// Kills the real server rather than the process that was launched. The manager has to notice
// through the proxy, clear the diagnostics, end the session and leave the server stopped, even
// when another document is opened.
TEST(LanguageServers, AServerKilledMidRequestStopsAndIsNotRestartedByItself) {
  if (!havePylsp()) GTEST_SKIP() << "pylsp missing";
  FakeWindow window;
  FakeLog log;
  const QString pids = window.file("pids");
  window.contributions["python"] = {proxied(log, "test.pylsp", {"pylsp"}, {{"FAKE_LSP_PIDS", pids}})};
  LanguageServers servers(window);
  Text py{"undefined_name\n"};
  const QString path = window.file("a.py");
  servers.opened(path, "python", py.getter());
  ASSERT_TRUE(waitUntil([&] { return !servers.diagnosticsFor(path).isEmpty(); }));
  // The proxy's pid comes first and the server's second, so started[1] is the one to kill.
  const QList<pid_t> started = pidsIn(pids, 2);
  ASSERT_EQ(started.size(), 2);
  ::kill(started[1], SIGKILL);  // the server itself, behind the proxy
  ASSERT_TRUE(waitUntil([&] { return servers.running().isEmpty(); }));
  EXPECT_TRUE(servers.diagnosticsFor(path).isEmpty()) << "a stopped server's diagnostics go with it";
  EXPECT_FALSE(window.sessions[0]->running());
  servers.opened(window.file("b.py"), "python", py.getter());
  pause(300);
  EXPECT_EQ(window.sessions.size(), 1);
}

// A length just under the cap, and then nothing: the server ends with a notice instead
// of being listed as running while every request times out, and starts again as after
// a crash.
TEST(LanguageServers, AMessageThatNeverComesWholeEndsTheServer) {
  FakeWindow window;
  FakeLog log;
  // The header promises far more bytes than ever follow, so the reader keeps waiting for the rest
  // of the body. Base64 carries the line breaks and the broken JSON through the environment as
  // plain text.
  const QByteArray stuck = "Content-Length: 268435000\r\n\r\n{\"jsonrpc\":\"2.0\",";
  window.contributions["python"] = {fake(log, {{"FAKE_LSP_SEND_RAW", QString::fromLatin1(stuck.toBase64())}})};
  LanguageServers servers(window);
  // In milliseconds; the notice below gives it as 0.5 s. It is set before opened(), which starts
  // the server.
  servers.setMessageTimeout(500);
  Text py{"x\n"};
  servers.opened(window.file("a.py"), "python", py.getter());
  log.waitFor("textDocument/didOpen");
  const QString notice = "test.fake server sent a message that didn't arrive whole within 0.5 s, so it was stopped.";
  ASSERT_TRUE(waitUntil([&] { return window.sessionLines().contains(notice); }))
      << window.sessionLines().join("|").toStdString();
  // The list of running servers and the session are separate records of the same end, and both
  // must agree.
  ASSERT_TRUE(waitUntil([&] { return servers.running().isEmpty() && !window.sessions[0]->running(); }));
  testing_support::run(servers.restart("test.fake"));
  EXPECT_EQ(window.sessions.size(), 2) << "a restart starts it again";
  // Both runs write to the same log, so the second didOpen there is the restarted server being
  // told of a.py without a new opened().
  EXPECT_TRUE(waitUntil([&] { return methods(log.read()).count("textDocument/didOpen") == 2; }))
      << "its documents open anew";
  // The started one ends with the test, its exit followed to the end.
  testing_support::run(servers.stopAll());
}

// A server that dies by itself (here by SIGKILL, which no exit handler sees) takes
// what it started along: a child that ignores the end of its input does not stay.
TEST(LanguageServers, AServerThatDiesTakesItsChildrenAlong) {
  FakeWindow window;
  FakeLog log;
  const QString pids = window.file("pids");
  const QString sleeper = window.file("sleeper");
  // With sh -c the first argument after the script is $0, here the file for the sleeper's pid, and
  // the next is $1, the fake server. The sleeper has all its streams on /dev/null, so closing the
  // server's pipes doesn't reach it. exec puts the server in place of the shell under the same
  // pid, which makes the sleeper the server's own child.
  const QString script = "sleep 600 </dev/null >/dev/null 2>&1 & echo $! > \"$0\"; exec python3 \"$1\"";
  window.contributions["python"] = {proxied(log, "test.children", {"sh", "-c", script, sleeper, lsp_testing::fakeServerScript()},
                                            {{"FAKE_LSP_PIDS", pids}})};
  LanguageServers servers(window);
  Text py{"x\n"};
  servers.opened(window.file("a.py"), "python", py.getter());
  log.waitFor("textDocument/didOpen");
  ASSERT_FALSE(servers.running().isEmpty());
  // The proxy, then the server it started (by the proxy and again by the server itself).
  const QList<pid_t> started = pidsIn(pids, 3);
  ASSERT_EQ(started.size(), 3);
  QList<pid_t> child = pidsIn(sleeper, 1);
  ASSERT_EQ(child.size(), 1);
  // The sleeper must be alive before the kill, or finding it dead afterwards would prove nothing.
  ASSERT_FALSE(dead(child[0]));
  ::kill(started[0], SIGKILL);  // the proxy: the process the launcher started
  ASSERT_TRUE(waitUntil([&] { return servers.running().isEmpty(); }));
  EXPECT_TRUE(waitUntil([&] { return dead(child[0]); })) << "the server's child outlived it";
  ::kill(child[0], SIGKILL);
}

// Runs on this computer as a runner would: "${workspaceFolder}" is a folder
// of its own, and the wrapper script may be swapped for one that writes its
// folder line in pieces.
class FolderLauncher : public WorkspaceLauncher {
 public:
  QString folder;
  std::optional<QString> script;
  std::optional<LaunchSpec> seen;
  QCoro::Task<std::shared_ptr<RunningProcess>> start(LaunchSpec launch) override {
    // Recorded before the replacements below, so the test sees exactly what the manager asked for.
    seen = launch;
    if (launch.cwd == QLatin1String("${workspaceFolder}")) launch.cwd = folder;
    // args[0] is "-c" and args[1] the script. The server's command follows from args[2] on and
    // stays as sent, so a swapped script still finds it as $0.
    if (script && launch.args.size() > 1) launch.args[1] = *script;
    QCoro::Task<std::shared_ptr<RunningProcess>> starting = localLauncher()->start(launch);
    co_return co_await std::move(starting);
  }
  QString label() const override { return "test runner"; }
};

// The server runs in another folder than the window's, and the manager learns of it from a line
// the wrapper script writes to stderr. The second case cuts that line within its marker, "VELMO"
// and 0.3 s later "RA_ROOT=", so it is recognised only if the pieces are put together before
// matching.
TEST(LanguageServers, ARunnersServerReportsItsFolderAndSeesItsOwnPaths) {
  const struct {
    const char* what;
    std::optional<QString> script;
  } cases[] = {
      {"the wrapper as sent", std::nullopt},
      {"a folder line split over two writes, with noise before it",
       QStringLiteral(R"(printf 'noise\nVELMO' >&2; sleep 0.3; printf 'RA_ROOT=%s\nafter root\n' "$PWD" >&2; exec "$0" "$@")")},
  };
  for (const auto& c : cases) {
    FakeWindow window;
    FakeLog log;
    QTemporaryDir remote;
    auto launcher = std::make_shared<FolderLauncher>();
    // Canonical, because the folder is compared as text with what the shell reports; a symbolic
    // link in the temporary path could make the two differ.
    launcher->folder = QDir(remote.path()).canonicalPath();
    launcher->script = c.script;
    window.target = SetupTarget{"runner-1", "Runner one", "linux", launcher, std::nullopt};
    const QString range = R"({"start": {"line": 0, "character": 0}, "end": {"line": 0, "character": 1}})";
    window.contributions["python"] = {
        fake(log, {{"FAKE_LSP_PUBLISH", QString(R"([{"uri": "URI", "diagnostics": [{"range": %1, "message": "m"}]}])").arg(range)}})};
    LanguageServers servers(window);
    Text text{"a"};
    const QString path = window.file("src/a.py");
    servers.opened(path, "python", text.getter());
    const auto opened = ofMethod(log.waitFor("textDocument/didOpen"), "textDocument/didOpen");
    ASSERT_EQ(opened.size(), 1) << c.what << ": " << window.sessionLines().join("|").toStdString();
    // The server is told the path in its own folder, not the one the window uses.
    EXPECT_EQ(opened[0].message["params"].toObject()["textDocument"].toObject()["uri"].toString(),
              QUrl::fromLocalFile(launcher->folder + "/src/a.py").toString())
        << c.what;
    ASSERT_TRUE(launcher->seen);
    EXPECT_EQ(launcher->seen->command, "sh");
    EXPECT_EQ(launcher->seen->args.mid(0, 1), QStringList{"-c"});
    EXPECT_EQ(launcher->seen->args.mid(2, 1), QStringList{"python3"});
    // The placeholder goes out unresolved: the launcher decides which folder it means.
    EXPECT_EQ(launcher->seen->cwd, std::optional<QString>("${workspaceFolder}"));
    // The way back: the server reported its own URI, and the diagnostic is found under the
    // window's path.
    ASSERT_TRUE(waitUntil([&] { return servers.diagnosticsFor(path).size() == 1; })) << c.what;
    const QStringList lines = window.sessionLines();
    // The name shown is the launcher's label(), not the target's "Runner one".
    EXPECT_TRUE(lines.contains("Running on test runner")) << c.what;
    QStringList shown;
    for (const OutputLine& line : window.sessions[0]->lines())
      if (line.kind() == OutputKind::stderr_) shown.append(line.plain());
    // "RA_ROOT" is the second half of the split marker, so this also catches a line that was only
    // partly held back.
    EXPECT_FALSE(shown.join("\n").contains("RA_ROOT")) << c.what;
    EXPECT_FALSE(lines.contains("noise")) << c.what;
    // Lines after the folder line are the server's own output again and must be shown, while the
    // noise before it is not.
    if (c.script) EXPECT_TRUE(lines.contains("after root")) << lines.join("|").toStdString();
  }
}

// Flags every trailing comma; counts what it is asked and told.
class FakeJsonService : public JsonLanguageService {
 public:
  // A forget() without a path is noted as "*", so it can't be mistaken for one file.
  QStringList forgotten;
  int analyses = 0;
  QCoro::Task<std::shared_ptr<const JsonAnalysis>> analyze(QString, QString text) override {
    ++analyses;
    // Makes the answer arrive on a later turn of the event loop, so callers can't rely on getting
    // it within the call.
    co_await asynckit::nextLoopTurn();
    auto out = std::make_shared<JsonAnalysis>();
    // One problem per ",}", covering just the comma: in "{,}" that is offset 1 up to 2.
    for (qsizetype at = text.indexOf(",}"); at >= 0; at = text.indexOf(",}", at + 1))
      out->problems.append({at, at + 1, "Trailing comma", false, "JSON"});
    co_return out;
  }
  QCoro::Task<QList<CompletionSuggestion>> complete(QString, QString, qsizetype) override { co_return {}; }
  QCoro::Task<std::optional<QString>> hover(QString, QString, qsizetype) override { co_return std::nullopt; }
  void forget(const std::optional<QString>& path) override { forgotten.append(path.value_or("*")); }
};

TEST(LanguageServers, PastTheBoundAFilesProblemsAreCountedAndTheListSaysSo) {
  FakeWindow window;
  LanguageServers servers(window, [&](LanguageServers&) { return std::make_unique<FakeJsonService>(); });
  const qsizetype count = kShownDiagnosticsPerFile + 5;
  // Each "{,}," holds exactly one ",}", so the number of repeats is the number of problems; the
  // closing "0]" adds none.
  Text text{"[" + QString("{,},").repeated(count) + "0]"};
  const QString path = window.file("a.json");
  servers.opened(path, "json", text.getter());
  ASSERT_TRUE(waitUntil([&] { return servers.diagnosticsFor(path).size() == count; }));
  const QList<Problem> problems = servers.problems();
  // The first kShownDiagnosticsPerFile problems and one closing entry that speaks for the other 5.
  // That entry belongs to the file too, while problemCount() leaves it out and counts the real
  // ones.
  ASSERT_EQ(problems.size(), kShownDiagnosticsPerFile + 1);
  EXPECT_EQ(problems.last().file, path);
  EXPECT_EQ(problems.last().message, "5 more problems in this file are not listed.");
  EXPECT_EQ(servers.problemCount(), count) << "the count is every problem, listed or not";
}

TEST(LanguageServers, JsonDocumentsAreCheckedByTheJsonService) {
  FakeWindow window;
  FakeJsonService* service = nullptr;
  LanguageServers servers(window, [&](LanguageServers&) {
    auto made = std::make_unique<FakeJsonService>();
    // The manager owns the service. This plain pointer is for looking at its counters and is valid
    // only while servers exists.
    service = made.get();
    return made;
  });
  Text text{"{\n  \"a\": 1,}"};
  const QString path = window.file("a.json");
  servers.opened(path, "json", text.getter());
  ASSERT_TRUE(waitUntil([&] { return servers.diagnosticsFor(path).size() == 1; }));
  const LspDiagnostic d = servers.diagnosticsFor(path)[0];
  EXPECT_EQ(d.start, (LspPosition{1, 8}));
  EXPECT_EQ(d.severity, ProblemSeverity::warning);
  EXPECT_EQ(servers.problems().size(), 1);
  EXPECT_EQ(servers.problemCount(), 1);
  // Mended: the check runs a quarter second after the edit and clears it.
  window.changes.clear();
  text.value = "{\"a\": 1}";
  servers.changed(path);
  // Read after changed(), which has only set the delay going, so the check it leads to is the one
  // added below.
  const int before = service->analyses;
  ASSERT_TRUE(waitUntil([&] { return servers.diagnosticsFor(path).isEmpty(); }));
  EXPECT_EQ(servers.problemCount(), 0);
  EXPECT_EQ(service->analyses, before + 1);
  // One report for the one file: the check that clears the problem must not announce it twice.
  EXPECT_EQ(window.changes, (QList<std::optional<QString>>{path}));
  text.value = "{,}";
  // The text was replaced without a changed() call, so the save has to fetch it afresh to find the
  // new comma.
  servers.saved(path);
  ASSERT_TRUE(waitUntil([&] { return servers.diagnosticsFor(path).size() == 1; }));
  servers.closed(path);
  // Closing lets the service drop what it holds for this path, and the list shows that nothing was
  // forgotten before.
  EXPECT_EQ(service->forgotten, QStringList{path});
  EXPECT_TRUE(servers.diagnosticsFor(path).isEmpty());
}

// Opening starts a slow pull for version 1, and the edit and save go out while it is open. Its
// late answer describes a text that is gone and must not appear, not even until the answer for
// version 2 comes.
TEST(LanguageServers, APullAnsweredAfterANewerEditIsDropped) {
  FakeWindow window;
  FakeLog log;
  // The fake answers each pull with the version it last saw, slowly.
  window.contributions["python"] = {fake(log, {{"FAKE_LSP_CAPS", R"({"diagnosticProvider": {}})"},
                                               {"FAKE_LSP_PULL_DELAY", "1"}})};
  LanguageServers servers(window);
  Text text{"a"};
  const QString path = window.file("a.py");
  QStringList seen;
  servers.opened(path, "python", text.getter());
  log.waitFor("textDocument/diagnostic");
  text.value = "ab";
  servers.changed(path);
  servers.saved(path);
  ASSERT_TRUE(waitUntil([&] {
    const auto list = servers.diagnosticsFor(path);
    if (!list.isEmpty() && !seen.contains(list[0].message)) seen.append(list[0].message);
    // Three pulls are expected: from opening, from the change and from the save.
    return seen.contains("version 2") && ofMethod(log.read(), "textDocument/diagnostic").size() >= 3;
  }));
  pause(700);
  EXPECT_FALSE(seen.contains("version 1")) << seen.join("|").toStdString();
}

// This computer's launcher, keeping every process it started.
class RecordingLauncher : public Launcher {
 public:
  QList<std::shared_ptr<RunningProcess>> processes;
  QCoro::Task<std::shared_ptr<RunningProcess>> start(LaunchSpec launch) override {
    QCoro::Task<std::shared_ptr<RunningProcess>> starting = localLauncher()->start(launch);
    std::shared_ptr<RunningProcess> process = co_await std::move(starting);
    // Added once the start has finished, so the list holds processes that really came to exist.
    processes.append(process);
    co_return process;
  }
  QString label() const override { return "this computer"; }
};

// stopAll() is called right after opened(), while the start is still under way. The process that
// comes out of it must be ended, not left behind with nobody holding it.
TEST(LanguageServers, StoppingWhileAServerStartsLeavesNoProcess) {
  FakeWindow window;
  FakeLog log;
  auto launcher = std::make_shared<RecordingLauncher>();
  window.target = SetupTarget{"local", "this computer", "linux", launcher, std::nullopt};
  window.contributions["python"] = {fake(log)};
  LanguageServers servers(window);
  Text text{"a"};
  servers.opened(window.file("a.py"), "python", text.getter());
  testing_support::run(servers.stopAll());
  // Asks for one process that has ended. An empty list would not do, as it could mean the process
  // is still to come.
  ASSERT_TRUE(
      waitUntil([&] { return launcher->processes.size() == 1 && launcher->processes[0]->hasEnded(); }));
  EXPECT_TRUE(servers.running().isEmpty());
  // Not marked as failed: the next document starts it again.
  servers.opened(window.file("b.py"), "python", text.getter());
  EXPECT_FALSE(ofMethod(log.waitFor("textDocument/didOpen"), "textDocument/didOpen").isEmpty());
}

}  // namespace
