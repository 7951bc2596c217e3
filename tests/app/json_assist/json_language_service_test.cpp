/*
 * Runs the JSON language service against real loopback HTTP servers and in-memory files, and
 * checks which schema it finds, what it reports and what it keeps. The Service fixture owns the
 * lists and files that the service reads through callbacks, so a test fills them in first and then
 * calls analyze, complete or hover. Those calls return tasks, which run takes to their result.
 * Problems are flattened to strings with their ranges, and the server's request count shows
 * whether a schema was downloaded or reused.
 */
#include "json_assist/json_language_service.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

#include "core/clock.h"
#include "core/log.h"
#include "core/log_file_io.h"
#include "core/user_error.h"
#include "l10n/gen/app_localizations.h"
#include "support/event_loop.h"
#include "support/http_server.h"

using testing_support::HttpRequest;
using testing_support::HttpResponse;
using testing_support::HttpServer;
using testing_support::run;

namespace {

const QByteArray kNameSchema = R"({"type": "object", "properties": {"name": {"type": "string", "description": "Who"}}})";

// A service over a loopback server with a few schema addresses, and the
// extensions' associations and workspace files the test gives it.
struct Service {
  LogFile file{[] { return QString(); }};
  AppLog log{file};
  HttpServer server{[](const HttpRequest& request, HttpResponse& response) {
    const QByteArray path = request.target;
    if (path == "/schema.json") {
      response.body = kNameSchema;
    } else if (path == "/comma.json") {
      // Has a comma after the last entry of both objects, which a schema may have: it must still
      // report the same type problem as /schema.json.
      response.body = R"({"type": "object", "properties": {"name": {"type": "string"},},})";
    } else if (path == "/broken.json") {
      response.body = R"({"type": "object")";
    } else if (path == "/list.json") {
      response.body = "[1, 2]";
    } else if (path == "/slow.json") {
      response.body = kNameSchema;
      // Holds the answer back so that FinishesWorkInFlightAfterItIsGone can destroy the service
      // while the download is still under way.
      response.delayMs = 50;
    } else if (path == "/huge.json") {
      // A valid schema, but longer than any schema may be.
      response.body = "{\"description\": \"" + QByteArray(BuiltinJsonService::kMaxSchemaBytes, 'x') + "\"}";
    } else {
      // Any path not listed above ends here; the tests use /missing.json for it.
      response.status = 404;
    }
  }};
  QList<JsonSchemaAssociation> associations;
  QHash<QString, QString> files;
  QStringList reads;
  // Declared last so that it is destroyed first: its host holds a pointer to log and callbacks
  // that read associations, files and reads through this fixture.
  std::unique_ptr<BuiltinJsonService> service;

  Service() {
    JsonServiceHost host;
    // Reads the list anew at every call, so a test can set associations after the fixture, and
    // with it the service, has been built.
    host.schemaAssociations = [this] { return associations; };
    host.readFile = [this](QString path) -> QCoro::Task<QString> {
      // Recorded before the lookup, so a failed read is listed too. The text of the UserError ends
      // up as the reason in the reported problem, as in "Couldn't load this schema: it isn't
      // there."
      reads.append(path);
      if (!files.contains(path)) throw UserError(QStringLiteral("it isn't there"));
      co_return files.value(path);
    };
    host.log = &log;
    service = std::make_unique<BuiltinJsonService>(std::move(host));
  }
  QString url(const char* path) const { return server.baseUrl() + QLatin1String(path); }
  // Each problem as "source start-end: message".
  QStringList problems(const QString& path, const QString& text) {
    QStringList out;
    for (const JsonProblem& p : run(service->analyze(path, text))->problems)
      out.append(QStringLiteral("%1 %2-%3: %4").arg(p.source).arg(p.start).arg(p.end).arg(p.message));
    return out;
  }
};

QString withSchema(const QString& reference, const char* rest = "") {
  // The reference goes in unescaped, so a caller must double its backslashes. Its quoted value
  // runs from 12 to 14 plus its length, which is 12-25 for schema.json with 11 characters. The
  // rest must bring its own leading comma.
  return QStringLiteral("{\"$schema\": \"") + reference + QStringLiteral("\"") + QString::fromUtf8(rest) + u'}';
}

TEST(JsonLanguageService, FindsAndLoadsTheSchema) {
  // The offsets of a document {"$schema": "<reference>", "name": 5}: the reference
  // value starts at 12, and the name's value is 5 after its end.
  struct Case {
    const char* what;
    const char* path;
    std::function<QString(const Service&)> reference;
    QStringList expected;  // ROOTLEN stands for the end of the reference value
    int requests;
  };
  // VALUE here and REF in the table are placeholders. The loop puts the ranges in later, because
  // the length of an address depends on the port the server got.
  const QString typeProblem = QStringLiteral("JSON schema VALUE: Expected a string, not a whole number.");
  // /work/a.json matches neither association, so its schema can come only from $schema, while
  // app.conf.json also has one to fall back on. That is why its 404 case takes two requests: the
  // missing schema, then the associated one. The ftp address goes to readFile instead of the
  // network, which gives the fixture's own error and no request.
  const Case cases[] = {
      {"a web address in $schema", "/work/a.json", [](const Service& s) { return s.url("/schema.json"); },
       {typeProblem}, 1},
      {"a trailing comma in the schema is no error", "/work/a.json", [](const Service& s) { return s.url("/comma.json"); },
       {typeProblem}, 1},
      {"an association when there is no $schema", "/work/app.conf.json", [](const Service&) { return QString(); },
       {typeProblem}, 1},
      {"a 404", "/work/a.json", [](const Service& s) { return s.url("/missing.json"); },
       {"JSON schema REF: Couldn't load this schema: the server answered 404."}, 1},
      {"a 404 with an association falls back to it", "/work/app.conf.json",
       [](const Service& s) { return s.url("/missing.json"); },
       {"JSON schema REF: Couldn't load this schema: the server answered 404. Using the one for app.conf.json instead.",
        typeProblem},
       2},
      {"a body past the cap", "/work/a.json", [](const Service& s) { return s.url("/huge.json"); },
       {"JSON schema REF: Couldn't load this schema: it couldn't be downloaded."}, 1},
      {"a schema that isn't JSON", "/work/a.json", [](const Service& s) { return s.url("/broken.json"); },
       {"JSON schema REF: Couldn't load this schema: it isn't valid JSON."}, 1},
      {"JSON that isn't a schema", "/work/a.json", [](const Service& s) { return s.url("/list.json"); },
       {"JSON schema REF: Couldn't load this schema: it isn't a JSON schema."}, 1},
      {"the standard's meta-schema: no schema at all, not even the association", "/work/app.conf.json",
       [](const Service&) { return QStringLiteral("HTTPS://JSON-SCHEMA.ORG/draft-07/schema#"); }, {}, 0},
      {"a shipped schema's $id with a trailing #: no download", "/work/a.json",
       [](const Service&) { return QStringLiteral("https://example.com/shipped#"); }, {typeProblem}, 0},
      {"only web links are fetched", "/work/a.json",
       [](const Service& s) { return QString(s.url("/schema.json")).replace("http:", "ftp:"); },
       {"JSON schema REF: Couldn't load this schema: it isn't there."}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fixture for each case starts the request count at zero and leaves no schema loaded by
    // an earlier case.
    Service s;
    // The first association has no schema text, so its address must be downloaded. The second
    // brings its text along, and a $schema equal to that text's $id is answered from it without a
    // request, even for a file its pattern doesn't match.
    s.associations = {
        {{QStringLiteral("*.conf.json")}, s.url("/schema.json"), std::nullopt, QStringLiteral("web")},
        {{QStringLiteral("shipped.json")}, QStringLiteral("schemas/s.json"),
         QStringLiteral(R"({"$id": "https://example.com/shipped", "properties": {"name": {"type": "string"}}})"),
         QStringLiteral("pack")},
    };
    const QString reference = c.reference(s);
    const QString text = reference.isEmpty() ? QStringLiteral("{\"name\": 5}") : withSchema(reference, ", \"name\": 5");
    // The 2 stands for the two quotes, which belong to the range.
    const qsizetype refStart = 12, refEnd = refStart + reference.size() + 2;
    // Skips the colon and the space to reach the 5, which is at 9 in {"name": 5}. The space in the
    // search text keeps a port that starts with 5 from matching inside the address.
    const qsizetype value = text.indexOf(QStringLiteral(": 5")) + 2;
    QStringList expected = c.expected;
    expected.replaceInStrings(QStringLiteral("REF"), QStringLiteral("%1-%2").arg(refStart).arg(refEnd));
    expected.replaceInStrings(QStringLiteral("VALUE"), QStringLiteral("%1-%2").arg(value).arg(value + 1));
    EXPECT_EQ(s.problems(QString::fromLatin1(c.path), text), expected);
    EXPECT_EQ(s.server.requests().size(), c.requests);
  }
}

// A body without a length, streamed until the connection closes, is cut off at the cap as well.
TEST(JsonLanguageService, StopsAStreamedBodyAtTheCap) {
  struct Case {
    const char* what;
    qint64 bytes;
    QStringList problems;
  };
  // The limit itself is still allowed: a body of exactly kMaxSchemaBytes loads, and one byte more
  // fails.
  const Case cases[] = {
      {"at the cap", BuiltinJsonService::kMaxSchemaBytes, {}},
      {"past the cap", BuiltinJsonService::kMaxSchemaBytes + 1,
       {"JSON schema REF: Couldn't load this schema: it couldn't be downloaded."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A plain socket server writes the reply by hand, so that it can leave out the Content-Length
    // header and the client can't know the size beforehand.
    QTcpServer raw;
    ASSERT_TRUE(raw.listen(QHostAddress::LocalHost));
    QObject::connect(&raw, &QTcpServer::newConnection, [&raw, bytes = c.bytes] {
      QTcpSocket* socket = raw.nextPendingConnection();
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, bytes] {
        if (!socket->readAll().contains("\r\n\r\n")) return;
        // A schema whose description takes up the rest.
        socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"description\": \"");
        // The 19 are the bytes around the filler: 17 for the opening up to the description's first
        // quote and 2 for the closing quote and brace. The body is then exactly as long as the
        // case says.
        socket->write(QByteArray(bytes - 19, 'x'));
        socket->write("\"}");
        // Sends what is still buffered before it closes. The close is what marks the end of the
        // body, as no length was given.
        socket->disconnectFromHost();
      });
    });
    Service s;
    const QString reference = QStringLiteral("http://127.0.0.1:%1/streamed.json").arg(raw.serverPort());
    QStringList expected = c.problems;
    expected.replaceInStrings(QStringLiteral("REF"), QStringLiteral("12-%1").arg(14 + reference.size()));
    EXPECT_EQ(s.problems(QStringLiteral("/a.json"), withSchema(reference)), expected);
  }
}

TEST(JsonLanguageService, ReadsRelativeReferencesBesideTheDocument) {
  struct Case {
    const char* what;
    const char* path;
    const char* reference;
    const char* read;
  };
  // The separators follow the document's path: in the last row ..\s/schema.json mixes both, goes
  // up from C:\work\app to C:\work, and is read with backslashes throughout.
  const Case cases[] = {
      {"POSIX", "/work/app/config.json", "schema.json", "/work/app/schema.json"},
      {"POSIX, up a folder", "/work/app/config.json", "../s/schema.json", "/work/s/schema.json"},
      {"a file address", "/work/app/config.json", "file:///etc/velmora/schema.json", "/etc/velmora/schema.json"},
      {"Windows", "C:\\work\\app\\config.json", "schema.json", "C:\\work\\app\\schema.json"},
      {"Windows, up a folder", "C:\\work\\app\\config.json", "..\\s/schema.json", "C:\\work\\s\\schema.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Service s;
    // The file exists only under the expected path, so a reference resolved wrongly would throw in
    // readFile and show up as a problem.
    s.files.insert(QString::fromUtf8(c.read), QString::fromUtf8(kNameSchema));
    // Backslashes are doubled because the reference becomes part of a JSON string, where a single
    // one would start an escape.
    EXPECT_EQ(s.problems(QString::fromUtf8(c.path), withSchema(QString::fromUtf8(c.reference).replace("\\", "\\\\"),
                                                               ", \"name\": \"x\"")),
              QStringList{});
    EXPECT_EQ(s.reads, QStringList{QString::fromUtf8(c.read)});
  }
}

TEST(JsonLanguageService, TriesAFailedDownloadAgainOnlyAfterAMinute) {
  ManualClock clock;
  clock.install();
  Service s;
  const QString text = withSchema(s.url("/missing.json"));
  const QStringList warning{QStringLiteral("JSON schema 12-%1: Couldn't load this schema: the server answered 404.")
                                .arg(14 + s.url("/missing.json").size())};
  // Two analyses at once share one download.
  auto first = s.service->analyze(QStringLiteral("/a.json"), text);
  auto second = s.service->analyze(QStringLiteral("/b.json"), text);
  run(std::move(first));
  run(std::move(second));
  EXPECT_EQ(s.server.requests().size(), 1);

  struct Step {
    const char* what;
    qint64 advanceMs;
    int requests;
  };
  // The advances add up from the first failure: 0, 59,000 and 60,000 ms still give one request,
  // and 60,001 ms gives the second. That failure starts a new minute, so 30,000 ms later there is
  // no third.
  const Step steps[] = {
      {"at once", 0, 1},
      {"59 seconds on", 59'000, 1},
      {"exactly a minute on", 1'000, 1},
      {"past a minute", 1, 2},
      {"right after the new failure", 30'000, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    clock.advance(step.advanceMs);
    // Drops the kept analysis, which would otherwise answer for the same path and text without
    // trying the schema. The failed download is remembered apart from it, so the warning comes
    // back without a new request.
    s.service->forget();
    EXPECT_EQ(s.problems(QStringLiteral("/a.json"), text), warning);
    EXPECT_EQ(s.server.requests().size(), step.requests);
  }
}

TEST(JsonLanguageService, FinishesWorkInFlightAfterItIsGone) {
  Service s;
  auto analysing = s.service->analyze(QStringLiteral("/a.json"), withSchema(s.url("/slow.json"), ", \"name\": 5"));
  // The service goes while the task is unfinished, but the fixture's server and log live on. The
  // task must still deliver the loaded schema and the type problem for the 5.
  s.service.reset();
  const auto analysis = run(std::move(analysing));
  ASSERT_TRUE(analysis->schema);
  EXPECT_EQ(analysis->problems.size(), 1);
}

TEST(JsonLanguageService, KeepsOneAnalysisPerPathAndText) {
  Service s;
  const QString path = QStringLiteral("/a.json");
  const auto one = run(s.service->analyze(path, QStringLiteral("{}")));
  // Equal means the same analysis object here, not equal content: after forget, the same path and
  // text must give a different one. Holding the earlier results lets the test tell them apart.
  EXPECT_EQ(run(s.service->analyze(path, QStringLiteral("{}"))), one);
  const auto other = run(s.service->analyze(path, QStringLiteral("[]")));
  EXPECT_NE(other, one);
  // With a path, forget is tried on that file; without one, further down, it must reach /b.json as
  // well.
  s.service->forget(path);
  EXPECT_NE(run(s.service->analyze(path, QStringLiteral("[]"))), other);
  const auto kept = run(s.service->analyze(QStringLiteral("/b.json"), QStringLiteral("[]")));
  s.service->forget();
  EXPECT_NE(run(s.service->analyze(QStringLiteral("/b.json"), QStringLiteral("[]"))), kept);
}

TEST(JsonLanguageService, SortsSyntaxAndSchemaProblems) {
  Service s;
  // Syntax errors before and after the schema's problem.
  const QString text = withSchema(s.url("/schema.json"), ",, \"name\": 5, \"x\" 1");
  const qsizetype five = text.indexOf(QStringLiteral(": 5")) + 2;
  const auto analysis = run(s.service->analyze(QStringLiteral("/a.json"), text));
  // Positions are counted from the 5, so the address length drops out. The second comma is 10
  // before it, "x" without a colon starts 3 after it and is 3 long, and the stray 1 is at 7.
  // Syntax problems are errors and the schema's is not, and the list must be in order of position,
  // not grouped by source.
  QStringList shape;
  for (const JsonProblem& p : analysis->problems)
    shape.append(QStringLiteral("%1 %2 %3%4").arg(p.source).arg(p.start - five).arg(p.end - p.start).arg(p.isError ? " error" : ""));
  EXPECT_EQ(shape, (QStringList{"JSON -10 1 error", "JSON schema 0 1", "JSON 3 3 error", "JSON 7 1 error"}));
}

TEST(JsonLanguageService, CompletesAndHoversFromTheSchema) {
  Service s;
  const QString text = withSchema(s.url("/schema.json"), ", ");
  // One before the end is the place just ahead of the closing brace, where a new key would go.
  const auto suggestions = run(s.service->complete(QStringLiteral("/a.json"), text, text.size() - 1));
  QStringList labels;
  for (const CompletionSuggestion& item : suggestions) labels.append(item.label);
  EXPECT_TRUE(labels.contains(QStringLiteral("name"))) << labels.join(u',').toStdString();
  const QString named = withSchema(s.url("/schema.json"), ", \"name\": \"x\"");
  // The first "name" in the text is the key, as the address holds none; adding 1 puts the offset
  // inside the word.
  const auto hover = run(s.service->hover(QStringLiteral("/a.json"), named, named.indexOf(QStringLiteral("name")) + 1));
  ASSERT_TRUE(hover);
  EXPECT_TRUE(hover->contains(QStringLiteral("Who"))) << hover->toStdString();
  // Without a schema there is nothing to offer.
  EXPECT_TRUE(run(s.service->complete(QStringLiteral("/b.json"), QStringLiteral("{}"), 1)).isEmpty());
  EXPECT_FALSE(run(s.service->hover(QStringLiteral("/b.json"), QStringLiteral("{\"a\": 1}"), 2)));
}

TEST(JsonSchemaAssociation, MatchesFilePatterns) {
  struct Case {
    const char* what;
    QStringList patterns;
    const char* path;
    bool matches;
  };
  const Case cases[] = {
      {"a suffix", {"*.json"}, "/w/a.json", true},
      {"a dot is no wildcard", {"*.json"}, "/w/xjson", false},
      {"letters in any case", {"*.JSON"}, "/w/A.json", true},
      {"a negation after a match", {"*.json", "!package.json"}, "/w/package.json", false},
      {"a negation leaves the rest", {"*.json", "!package.json"}, "/w/tsconfig.json", true},
      {"a negation alone matches nothing", {"!package.json"}, "/w/a.json", false},
      {"a bare name in any folder", {"package.json"}, "/w/deep/er/package.json", true},
      {"a bare name is the whole name", {"package.json"}, "/w/mypackage.json", false},
      {"? is one character", {"?.json"}, "/w/ab.json", false},
      {"? in a name", {"?.json"}, "/w/a.json", true},
      {"a folder and a name", {".vscode/settings.json"}, "/w/.vscode/settings.json", true},
      {"a folder and a name: whole folder names", {".vscode/settings.json"}, "/w/x.vscode/settings.json", false},
      {"* stays in its folder", {"conf/*.json"}, "/w/conf/sub/a.json", false},
      {"** crosses folders", {"conf/**/*.json"}, "/w/conf/sub/a.json", true},
      {"**/ takes no folder too", {"conf/**/*.json"}, "/w/conf/a.json", true},
      {"**/ is whole folders", {"**/package.json"}, "/w/mypackage.json", false},
      {"backslashes are folders", {"conf/*.json"}, "C:\\w\\conf\\a.json", true},
      {"regex characters are literal", {"a+(b).json"}, "/w/a+(b).json", true},
      {"regex characters never act", {"a+.json"}, "/w/aa.json", false},
      {"a leading slash anchors at the start of the path", {"/w/a.json"}, "/w/a.json", false},
      {"no patterns", {}, "/w/a.json", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Calls matches directly, without a service or server; the values after the patterns just fill
    // the other fields.
    const JsonSchemaAssociation association{c.patterns, QStringLiteral("https://x/s.json"), std::nullopt,
                                            QStringLiteral("e")};
    EXPECT_EQ(association.matches(QString::fromUtf8(c.path)), c.matches);
  }
}

TEST(JsonLanguageService, TellsMetaSchemaAddresses) {
  // Scheme and host count in any letter case, with or without a trailing #. The host must be
  // json-schema.org as a whole: a longer host that begins with it, or the same name within another
  // site's path, is an ordinary address.
  EXPECT_TRUE(isMetaSchema(QStringLiteral("http://json-schema.org/draft-04/schema#")));
  EXPECT_TRUE(isMetaSchema(QStringLiteral("Https://Json-Schema.org/draft/2020-12/schema")));
  EXPECT_FALSE(isMetaSchema(QStringLiteral("https://json-schema.org.evil.example/schema")));
  EXPECT_FALSE(isMetaSchema(QStringLiteral("https://example.com/json-schema.org/x")));
}

}  // namespace
