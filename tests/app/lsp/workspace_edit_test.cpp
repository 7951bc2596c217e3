/*
 * Checks how edits sent by a language server or the extension host become changes to open tabs and
 * files. The lowest layer is plain text: line and character ranges applied to one string. Above
 * it, edits for several documents and whole LSP workspace edits run against a fake set of tabs
 * over a real temporary folder, whose file system can be told to fail. Most tests hold their cases
 * as data, run each on a fresh folder and compare files and tabs with an expected shape. Refusals
 * get as much attention as successes, since they must leave the right things untouched.
 */
#include "lsp/workspace_edit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QMap>
#include <QTemporaryDir>
#include <QUrl>

#include "core/log.h"
#include "core/log_file_io.h"
#include "support/event_loop.h"
#include "support/files.h"
#include "workspace/fs_io.h"

namespace {

using testing_support::run;

// A log of its own, never written to a file.
struct Log {
  LogFile file{[] { return QString(); }};
  AppLog log{file};
  // Matches the beginning of a message, so a test can leave out the details that follow, such as a
  // temporary path or a reason.
  bool has(const QString& message) const {
    for (const LogEntry& e : log.entries())
      if (e.message.startsWith(message)) return true;
    return false;
  }
};

// Text that doesn't parse gives an empty array, not an error, so a typing mistake in a case looks
// like "no edits".
QJsonArray array(const char* text) { return QJsonDocument::fromJson(text).array(); }
// Gives an empty object for text that doesn't parse; the tests that build JSON from templates
// assert against that before using it.
QJsonObject object(const QString& text) { return QJsonDocument::fromJson(text.toUtf8()).object(); }

TEST(ApplyLspEdits, ReplacesRangesFromTheBack) {
  const QString lines = QStringLiteral("one\ntwo\nthree\n");
  struct Case {
    const char* what;
    QString text;
    const char* edits;
    QString expected;
  };
  // Some cases in numbers. With the end at 0:1 and the start at 1:2, the start wins and X lands
  // inside "two" as "twXo". In "a😀b" the pair takes units 1 and 2, so b is 3 to 4, and position 2,
  // inside the pair, moves back to 1. For the overlap, 0 to 5 becomes X and 3 to 8 becomes Y: the
  // shared digits 3 and 4 go once, both new texts stay, and "89" is left.
  const Case cases[] = {
      {"lines 1 and 3 in order", lines,
       R"([{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":3}},"newText":"ONE"},
           {"range":{"start":{"line":2,"character":0},"end":{"line":2,"character":5}},"newText":"3"}])",
       QStringLiteral("ONE\ntwo\n3\n")},
      {"lines 3 and 1 out of order", lines,
       R"([{"range":{"start":{"line":2,"character":0},"end":{"line":2,"character":5}},"newText":"3"},
           {"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":3}},"newText":"ONE"}])",
       QStringLiteral("ONE\ntwo\n3\n")},
      {"an end before its start inserts at the start", lines,
       R"([{"range":{"start":{"line":1,"character":2},"end":{"line":0,"character":1}},"newText":"X"}])",
       QStringLiteral("one\ntwXo\nthree\n")},
      {"two inserts at one place keep their order", lines,
       R"([{"range":{"start":{"line":1,"character":0},"end":{"line":1,"character":0}},"newText":"a"},
           {"range":{"start":{"line":1,"character":0},"end":{"line":1,"character":0}},"newText":"b"}])",
       QStringLiteral("one\nabtwo\nthree\n")},
      {"an insert where a replacement starts goes before it", lines,
       R"([{"range":{"start":{"line":1,"character":0},"end":{"line":1,"character":3}},"newText":"2"},
           {"range":{"start":{"line":1,"character":0},"end":{"line":1,"character":0}},"newText":">"}])",
       QStringLiteral("one\n>2\nthree\n")},
      {"a character past its line is clamped to the line end", lines,
       R"([{"range":{"start":{"line":0,"character":40},"end":{"line":0,"character":99}},"newText":"!"}])",
       QStringLiteral("one!\ntwo\nthree\n")},
      {"no range object: passed over; no newText: a deletion", lines,
       R"([{"newText":"lost"},{"range":"x","newText":"lost"},
           {"range":{"start":{"line":1,"character":0},"end":{"line":2,"character":0}}}])",
       QStringLiteral("one\nthree\n")},
      {"newText that is a number", QStringLiteral("x"),
       R"([{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":1}},"newText":7}])",
       QStringLiteral("7")},
      {"after a surrogate pair, characters count UTF-16 units", QString::fromUtf8("a\xF0\x9F\x98\x80" "b"),
       R"([{"range":{"start":{"line":0,"character":3},"end":{"line":0,"character":4}},"newText":"c"}])",
       QString::fromUtf8("a\xF0\x9F\x98\x80" "c")},
      {"a position inside a pair never cuts it", QString::fromUtf8("a\xF0\x9F\x98\x80" "b"),
       R"([{"range":{"start":{"line":0,"character":2},"end":{"line":0,"character":2}},"newText":"X"}])",
       QString::fromUtf8("aX\xF0\x9F\x98\x80" "b")},
      {"overlapping edits never eat what another wrote", QStringLiteral("0123456789"),
       R"([{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":5}},"newText":"X"},
           {"range":{"start":{"line":0,"character":3},"end":{"line":0,"character":8}},"newText":"Y"}])",
       QStringLiteral("XY89")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(applyLspEdits(c.text, array(c.edits)), c.expected);
  }
}

// A URI is first decoded and its dot segments resolved, and only then compared with the root.
// Comparing the raw text would let "%2e%2e" climb out.
TEST(PathInside, HoldsUrisInsideTheRoot) {
  struct Case {
    const char* what;
    QString uri;
    std::optional<QString> path;
  };
  // The neighbour /work/app2 begins with the same characters as /work/app, so the comparison has
  // to end at a path separator. An empty host and localhost both mean this machine; another host
  // name is refused even when its path would fit.
  const Case cases[] = {
      {"a file", QStringLiteral("file:///work/app/a.c"), QStringLiteral("/work/app/a.c")},
      {"the root itself", QStringLiteral("file:///work/app"), QStringLiteral("/work/app")},
      {"escaped characters", QStringLiteral("file:///work/app/a%20b.c"), QStringLiteral("/work/app/a b.c")},
      {"dot segments resolved", QStringLiteral("file:///work/app/x/../b.c"), QStringLiteral("/work/app/b.c")},
      {"localhost", QStringLiteral("file://localhost/work/app/a.c"), QStringLiteral("/work/app/a.c")},
      {"climbing out", QStringLiteral("file:///work/app/../secret"), std::nullopt},
      {"escaped dots climbing out", QStringLiteral("file:///work/app/%2e%2e/secret"), std::nullopt},
      {"a neighbour with the root as prefix", QStringLiteral("file:///work/app2/a.c"), std::nullopt},
      {"elsewhere", QStringLiteral("file:///etc/passwd"), std::nullopt},
      {"another host", QStringLiteral("file://server/work/app/a.c"), std::nullopt},
      {"not a file", QStringLiteral("https://example.com/work/app/a.c"), std::nullopt},
      {"not a URI", QStringLiteral("::::"), std::nullopt},
      {"a bare path", QStringLiteral("/work/app/a.c"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pathInside(c.uri, QStringLiteral("/work/app")), c.path);
  }
  // The root "/" needs its own check: it already ends in a slash, so a prefix made by adding
  // another would match nothing.
  EXPECT_EQ(pathInside(QStringLiteral("file:///anything/x"), QStringLiteral("/")), QStringLiteral("/anything/x"));
}

// A real folder whose writes can be made to fail for one path.
class FailingFs : public WorkspaceFs {
 public:
  // The do... overrides forward to a real IoFs on the same root, so apart from the planned
  // failures the tests see true disk behaviour.
  explicit FailingFs(QString root) : inner_(std::make_shared<IoFs>(std::move(root))) {}
  QString id() const override { return inner_->id(); }
  QString label() const override { return inner_->label(); }
  QString root() const override { return inner_->root(); }
  bool isScratch() const override { return false; }
  // An absolute path, compared as plain text, so it must be spelled exactly as Documents::path
  // builds it.
  QString failWritesOf;
  QString failRenamesOf;  // a rename from this path
  // Counts text writes that reach doWriteText, failed ones included. Writes of bytes are not
  // counted.
  int writes = 0;

 private:
  QCoro::Task<QList<FsEntry>> doList(QString dir) override { co_return co_await inner_->list(dir); }
  QCoro::Task<QString> doReadText(QString path) override { co_return co_await inner_->readText(path); }
  QCoro::Task<void> doWriteText(QString path, QString text) override {
    ++writes;
    // Thrown before the inner write, so the file keeps its old text, as if the disk had refused
    // the write at once. The path goes on failing until the field is changed.
    if (path == failWritesOf) throw std::runtime_error("No space left on device");
    co_await inner_->writeText(path, text);
  }
  QCoro::Task<QByteArray> doReadBytes(QString path) override { co_return co_await inner_->readBytes(path); }
  QCoro::Task<void> doWriteBytes(QString path, QByteArray bytes) override {
    co_await inner_->writeBytes(path, bytes);
  }
  QCoro::Task<bool> doExists(QString path) override { co_return co_await inner_->exists(path); }
  QCoro::Task<void> doCreateDir(QString path) override { co_await inner_->createDir(path); }
  QCoro::Task<void> doRename(QString from, QString to) override {
    // Only the source is compared. With a.txt set, a rename that starts at b.txt still goes
    // through.
    if (from == failRenamesOf) throw std::runtime_error("Permission denied");
    co_await inner_->rename(from, to);
  }
  QCoro::Task<void> doDelete(QString path) override { co_await inner_->delete_(path); }
  std::shared_ptr<IoFs> inner_;
};

// Open tabs by path over a real folder.
class Documents : public EditableDocuments {
 public:
  // Uses dir in the initialiser list, which works because dir is declared before fs. Swapping the
  // two members would read a folder that doesn't exist yet.
  Documents() : fs(std::make_shared<FailingFs>(QDir::cleanPath(dir.path()))) {}
  std::shared_ptr<WorkspaceFs> workspace() const override { return fs; }
  // No tab and a tab with empty text are different answers: nullopt sends the edit to the file on
  // disk, an empty string is text to be edited.
  std::optional<QString> openText(const QString& path) const override {
    if (!tabs.contains(path)) return std::nullopt;
    return tabs.value(path);
  }
  // Changes the tab only and saves nothing, so a case can tell an edit made in memory from one
  // made on disk.
  void replaceOpenText(const QString& path, const QString& text) override { tabs[path] = text; }
  // Only notes the call. The tab itself stays under its old path in tabs, so a renamed file is
  // checked through events and the files on disk.
  void moved(const QString& from, const QString& to) override { events.append(from + " -> " + to); }
  void removed(const QString& path) override { events.append("gone " + path); }

  QString root() const { return fs->root(); }
  // Simply joined, without resolving dots, so a case can ask for "../elsewhere" or "x/../a.txt"
  // and leave the judging to the code under test.
  QString path(const QString& relative) const { return root() + u'/' + relative; }
  QString uri(const QString& relative) const { return QUrl::fromLocalFile(path(relative)).toString(); }
  // Goes straight to the disk and past fs, so preparing a case neither raises the write count nor
  // meets a planned failure.
  void write(const QString& relative, const QByteArray& text) const {
    testing_support::writeFile(path(relative), text);
  }
  void tab(const QString& relative, const QString& text) { tabs[path(relative)] = text; }
  // Every folder and file under the root with its text, then the tabs: the state to compare.
  QStringList shape() const {
    QStringList out;
    // Links to folders are listed but not entered, as FollowSymlinks is not set; otherwise a link
    // out of the root would add outside files to the shape. A link whose target is missing is not
    // listed either, since that takes QDir::System.
    QDirIterator it(root(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString p = it.next();
      const QString rel = p.mid(root().size() + 1);
      // isDir looks through a link, so a linked folder appears with a slash, like "out/", and a
      // linked file with its target's text, like "out.txt=victim".
      if (it.fileInfo().isDir())
        out.append(rel + u'/');
      else
        out.append(rel + u'=' + QString::fromUtf8(testing_support::readFile(p)));
    }
    // The iterator promises no order, so the lines are sorted as whole strings. "out.txt=..."
    // therefore comes before "out/", since '.' sorts before '/'. Expected lists must follow the
    // same order.
    out.sort();
    // Tabs come after the files and are not sorted in with them; the map already yields them by
    // path.
    for (auto t = tabs.begin(); t != tabs.end(); ++t) out.append("tab " + t.key().mid(root().size() + 1) + u'=' + *t);
    return out;
  }
  // Edits' text with the root written as ROOT.
  QString expand(QString text) const { return text.replace(QStringLiteral("ROOT"), QUrl::fromLocalFile(root()).toString()); }

  // Must stay above fs, which is built from its path.
  QTemporaryDir dir;
  std::shared_ptr<FailingFs> fs;
  QMap<QString, QString> tabs;
  // Notices in the order they were given, so a case can also require that a replaced file is
  // reported gone before the move onto it.
  QStringList events;
};

QJsonArray replaceAll(const char* with) {
  return QJsonArray{QJsonObject{
      {"range", QJsonObject{{"start", QJsonObject{{"line", 0}, {"character", 0}}},
                            {"end", QJsonObject{{"line", 99}, {"character", 0}}}}},
      {"newText", with}}};
}

// Each document is either changed along with the others or left alone. A row's shape is therefore
// either the full result or the state before.
TEST(ApplyDocumentEdits, ChangesEverythingOrNothing) {
  Log log;
  struct Case {
    const char* what;
    // A function and not a plain list, because the URIs depend on the temporary folder of the
    // case. The last field of a DocumentEdits is the text the edits were made for; {} means that
    // no such text is checked.
    std::function<QList<DocumentEdits>(Documents&)> edits;
    // Extra preparation, such as opening a tab or planning a failure. It may be left empty.
    std::function<void(Documents&)> before;
    bool applied;
    QStringList shape;
  };
  const Case cases[] = {
      {"a tab takes its edits in memory, a file without one on disk",
       [](Documents& d) {
         // a.txt exists both as a tab and as a file. Only the tab becomes "A"; its file still says
         // "a" afterwards.
         return QList<DocumentEdits>{{d.uri("a.txt"), replaceAll("A"), {}}, {d.uri("b.txt"), replaceAll("B"), {}}};
       },
       [](Documents& d) { d.tab("a.txt", "tab a"); }, true, {"a.txt=a", "b.txt=B", "tab a.txt=A"}},
      {"a bad second URI changes nothing",
       [](Documents& d) {
         // The good edit comes first on purpose: a.txt stays "a" only if the second URI is looked
         // at before anything is written, or the first change is undone.
         return QList<DocumentEdits>{{d.uri("a.txt"), replaceAll("A"), {}}, {"file://[bad", replaceAll("B"), {}}};
       },
       {}, false, {"a.txt=a", "b.txt=b"}},
      {"a URI outside the root changes nothing",
       [](Documents& d) {
         return QList<DocumentEdits>{{d.uri("a.txt"), replaceAll("A"), {}}, {d.uri("../elsewhere"), replaceAll("B"), {}}};
       },
       {}, false, {"a.txt=a", "b.txt=b"}},
      {"a file that cannot be read changes nothing",
       [](Documents& d) {
         // missing.txt has neither a tab nor a file, so there is no text to apply its edits to.
         return QList<DocumentEdits>{{d.uri("a.txt"), replaceAll("A"), {}}, {d.uri("missing.txt"), replaceAll("B"), {}}};
       },
       {}, false, {"a.txt=a", "b.txt=b"}},
      {"a write failing half-way puts back the file and the tab",
       [](Documents& d) {
         // The order matters: one tab and one file are already changed when the write of b.txt
         // fails, so both kinds of undoing are tried.
         return QList<DocumentEdits>{{d.uri("t.txt"), replaceAll("T"), {}},
                                     {d.uri("a.txt"), replaceAll("A"), {}},
                                     {d.uri("b.txt"), replaceAll("B"), {}}};
       },
       [](Documents& d) {
         d.tab("t.txt", "tab t");
         d.fs->failWritesOf = d.path("b.txt");
       },
       false, {"a.txt=a", "b.txt=b", "tab t.txt=tab t"}},
      {"a tab typed in since the edit was made takes nothing",
       [](Documents& d) {
         // The edit of b.txt is fine by itself and stands first, yet it must not survive, because
         // the text given for a.txt no longer matches its tab.
         return QList<DocumentEdits>{{d.uri("b.txt"), replaceAll("B"), {}},
                                     {d.uri("a.txt"), replaceAll("A"), QStringLiteral("what the server saw")}};
       },
       [](Documents& d) { d.tab("a.txt", "typed since"); }, false, {"a.txt=a", "b.txt=b", "tab a.txt=typed since"}},
      {"a basis that still holds",
       [](Documents& d) { return QList<DocumentEdits>{{d.uri("a.txt"), replaceAll("A"), QStringLiteral("seen")}}; },
       [](Documents& d) { d.tab("a.txt", "seen"); }, true, {"a.txt=a", "b.txt=b", "tab a.txt=A"}},
      {"overlapping edits change nothing",
       [](Documents& d) {
         // Both edits of a.txt cover character 0 to 1. applyLspEdits by itself would keep both
         // texts, but here such an overlap refuses the whole change, b.txt included.
         return QList<DocumentEdits>{
             {d.uri("b.txt"), replaceAll("B"), {}},
             {d.uri("a.txt"),
              array(R"([{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":1}},"newText":"x"},
                        {"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":1}},"newText":"y"}])"),
              {}}};
       },
       {}, false, {"a.txt=a", "b.txt=b"}},
      {"two entries of one file apply one after the other",
       [](Documents& d) {
         // The second URI names the same file through a folder x that doesn't exist, so the dots
         // must be resolved in the path itself. Its edit then starts from "A1" and not from the
         // "a" on disk.
         return QList<DocumentEdits>{{d.uri("a.txt"), replaceAll("A1"), {}},
                                     {QUrl::fromLocalFile(d.path("x/../a.txt")).toString(), replaceAll("A2"), {}}};
       },
       {}, true, {"a.txt=A2", "b.txt=b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Documents d;
    d.write("a.txt", "a");
    d.write("b.txt", "b");
    d.write("t.txt", "");
    // Leaves t.txt without a file, so in the case that opens it the tab is the only place its text
    // lives.
    QFile::remove(d.path("t.txt"));
    // Runs after the files are there and before the edits, so a planned failure doesn't disturb
    // the set-up.
    if (c.before) c.before(d);
    EXPECT_EQ(run(applyDocumentEdits(d, c.edits(d), log.log, QStringLiteral("vscode"))), c.applied);
    EXPECT_EQ(d.shape(), c.shape);
  }
}

TEST(ApplyDocumentEdits, RestoresEveryFileWrittenBeforeAFailure) {
  Log log;
  Documents d;
  d.write("a.txt", "a");
  d.write("b.txt", "b");
  d.write("c.txt", "c");
  // The last of three files fails, so two finished writes have to be undone, not just the latest.
  d.fs->failWritesOf = d.path("c.txt");
  const QList<DocumentEdits> edits{{d.uri("a.txt"), replaceAll("A"), {}},
                                   {d.uri("b.txt"), replaceAll("B"), {}},
                                   {d.uri("c.txt"), replaceAll("C"), {}}};
  EXPECT_FALSE(run(applyDocumentEdits(d, edits, log.log, QStringLiteral("vscode"))));
  EXPECT_TRUE(log.has(QStringLiteral("Couldn't change ") + d.path("c.txt")));
  EXPECT_EQ(d.shape(), (QStringList{"a.txt=a", "b.txt=b", "c.txt=c"}));
  // Two writes, the failed one, and two putting the texts back.
  EXPECT_EQ(d.fs->writes, 5);
}

TEST(ApplyWorkspaceEdit, OrdersAndGuardsResourceOperations) {
  struct Case {
    const char* what;
    // The edit as JSON, with ROOT standing for the file URI of the case's folder.
    const char* edit;
    bool applied;
    QStringList shape;
    // Expected notices, with ROOT_PATH standing for the plain path of the folder. Left out when
    // none are expected, as for creations and text edits.
    QStringList events = {};
    // A path relative to the root whose renaming shall fail; null plans no failure.
    const char* failRenameOf = nullptr;
  };
  // Before each case: a.txt "a", b.txt "b", dir/c.txt "c", empty/.
  const QStringList untouched{"a.txt=a", "b.txt=b", "dir/", "dir/c.txt=c", "empty/"};
  // In the first case the text edit is listed before the creation of its file, so it can succeed
  // only if creations run first. In the case with both changes and documentChanges, each inserts
  // at character 1 of "a". The result "a12" shows they are joined into one batch, where inserts at
  // one place keep their order; applied one after the other they would give "a21".
  const Case cases[] = {
      {"a creation, its text, then a rename, whatever their places",
       R"({"documentChanges":[
            {"kind":"rename","oldUri":"ROOT/b.txt","newUri":"ROOT/moved.txt"},
            {"textDocument":{"uri":"ROOT/new.txt","version":null},
             "edits":[{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":0}},"newText":"filled"}]},
            {"kind":"create","uri":"ROOT/new.txt"}]})",
       true, {"a.txt=a", "dir/", "dir/c.txt=c", "empty/", "moved.txt=b", "new.txt=filled"},
       {"ROOT_PATH/b.txt -> ROOT_PATH/moved.txt"}},
      {"creating an existing file with ignoreIfExists skips it and goes on",
       R"({"documentChanges":[{"kind":"create","uri":"ROOT/a.txt","options":{"ignoreIfExists":true}},
                              {"kind":"create","uri":"ROOT/z.txt"}]})",
       true, {"a.txt=a", "b.txt=b", "dir/", "dir/c.txt=c", "empty/", "z.txt="}},
      {"creating an existing file without options stops after the earlier creations",
       R"({"documentChanges":[{"kind":"create","uri":"ROOT/z.txt"},{"kind":"create","uri":"ROOT/a.txt"},
                              {"kind":"create","uri":"ROOT/y.txt"}]})",
       false, {"a.txt=a", "b.txt=b", "dir/", "dir/c.txt=c", "empty/", "z.txt="}},
      {"overwrite wins over ignoreIfExists",
       R"({"documentChanges":[{"kind":"create","uri":"ROOT/a.txt","options":{"overwrite":true,"ignoreIfExists":true}}]})",
       true, {"a.txt=", "b.txt=b", "dir/", "dir/c.txt=c", "empty/"}},
      {"renaming onto an existing file is refused",
       R"({"documentChanges":[{"kind":"rename","oldUri":"ROOT/a.txt","newUri":"ROOT/b.txt"}]})", false, untouched},
      {"renaming onto an existing file with ignoreIfExists is skipped",
       R"({"documentChanges":[{"kind":"rename","oldUri":"ROOT/a.txt","newUri":"ROOT/b.txt","options":{"ignoreIfExists":true}}]})",
       true, untouched},
      {"renaming onto an existing file with overwrite replaces it",
       R"({"documentChanges":[{"kind":"rename","oldUri":"ROOT/a.txt","newUri":"ROOT/b.txt","options":{"overwrite":true}}]})",
       true, {"b.txt=a", "dir/", "dir/c.txt=c", "empty/"}, {"gone ROOT_PATH/b.txt", "ROOT_PATH/a.txt -> ROOT_PATH/b.txt"}},
      {"renaming a missing file with overwrite keeps the target",
       R"({"documentChanges":[{"kind":"rename","oldUri":"ROOT/nothing.txt","newUri":"ROOT/b.txt","options":{"overwrite":true}}]})",
       false, untouched},
      {"a replacing rename that fails keeps the target",
       R"({"documentChanges":[{"kind":"rename","oldUri":"ROOT/a.txt","newUri":"ROOT/b.txt","options":{"overwrite":true}}]})",
       false, untouched, {}, "a.txt"},
      {"a replacing rename keeps the name a file beside it has",
       R"({"documentChanges":[{"kind":"create","uri":"ROOT/.b.txt.replaced"},
                              {"kind":"rename","oldUri":"ROOT/a.txt","newUri":"ROOT/b.txt","options":{"overwrite":true}}]})",
       true, {".b.txt.replaced=", "b.txt=a", "dir/", "dir/c.txt=c", "empty/"},
       {"gone ROOT_PATH/b.txt", "ROOT_PATH/a.txt -> ROOT_PATH/b.txt"}},
      {"renaming a folder",
       R"({"documentChanges":[{"kind":"rename","oldUri":"ROOT/dir","newUri":"ROOT/lib"}]})",
       true, {"a.txt=a", "b.txt=b", "empty/", "lib/", "lib/c.txt=c"}, {"ROOT_PATH/dir -> ROOT_PATH/lib"}},
      {"deleting a missing file is refused",
       R"({"documentChanges":[{"kind":"delete","uri":"ROOT/nothing.txt"}]})", false, untouched},
      {"deleting a missing file with ignoreIfNotExists is skipped",
       R"({"documentChanges":[{"kind":"delete","uri":"ROOT/nothing.txt","options":{"ignoreIfNotExists":true}},
                              {"kind":"delete","uri":"ROOT/a.txt"}]})",
       true, {"b.txt=b", "dir/", "dir/c.txt=c", "empty/"}, {"gone ROOT_PATH/a.txt"}},
      {"a folder with files goes only with recursive",
       R"({"documentChanges":[{"kind":"delete","uri":"ROOT/empty"},{"kind":"delete","uri":"ROOT/dir"}]})",
       false, {"a.txt=a", "b.txt=b", "dir/", "dir/c.txt=c"}, {"gone ROOT_PATH/empty"}},
      {"a folder with files and recursive",
       R"({"documentChanges":[{"kind":"delete","uri":"ROOT/dir","options":{"recursive":true}}]})",
       true, {"a.txt=a", "b.txt=b", "empty/"}, {"gone ROOT_PATH/dir"}},
      {"deleting the root changes nothing, not even the creations before it",
       R"({"documentChanges":[{"kind":"create","uri":"ROOT/z.txt"},{"kind":"delete","uri":"ROOT","options":{"recursive":true}}]})",
       false, untouched},
      {"renaming the root changes nothing",
       R"({"documentChanges":[{"kind":"create","uri":"ROOT/z.txt"},{"kind":"rename","oldUri":"ROOT","newUri":"ROOT/inner"}]})",
       false, untouched},
      {"a rename to outside changes nothing",
       R"({"documentChanges":[{"kind":"create","uri":"ROOT/z.txt"},{"kind":"rename","oldUri":"ROOT/a.txt","newUri":"ROOT/../a.txt"}]})",
       false, untouched},
      {"a text edit outside changes nothing",
       R"({"changes":{"ROOT/a.txt":[{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":1}},"newText":"A"}],
                      "file:///etc/hosts":[]},
           "documentChanges":[{"kind":"create","uri":"ROOT/z.txt"}]})",
       false, untouched},
      {"edits under changes come before those of documentChanges",
       R"({"changes":{"ROOT/a.txt":[{"range":{"start":{"line":0,"character":1},"end":{"line":0,"character":1}},"newText":"1"}]},
           "documentChanges":[{"textDocument":{"uri":"ROOT/a.txt"},
             "edits":[{"range":{"start":{"line":0,"character":1},"end":{"line":0,"character":1}},"newText":"2"}]}]})",
       true, {"a.txt=a12", "b.txt=b", "dir/", "dir/c.txt=c", "empty/"}},
      {"other kinds are skipped",
       R"({"documentChanges":[{"kind":"chmod","uri":"file:///etc/passwd"},{"kind":"delete","uri":"ROOT/b.txt"}]})",
       true, {"a.txt=a", "dir/", "dir/c.txt=c", "empty/"}, {"gone ROOT_PATH/b.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Log log;
    Documents d;
    d.write("a.txt", "a");
    d.write("b.txt", "b");
    d.write("dir/c.txt", "c");
    // An empty folder may be deleted without the recursive option, while dir, which holds c.txt,
    // may not.
    QDir(d.root()).mkdir("empty");
    if (c.failRenameOf) d.fs->failRenamesOf = d.path(c.failRenameOf);
    WorkspaceEditContext context;
    context.label = QStringLiteral("clangd");
    // Only turns a URI into a path and doesn't ask whether it lies inside the root. The refusals
    // of outside paths must therefore come from applyWorkspaceEdit.
    context.pathOf = [](const QString& uri) -> std::optional<QString> {
      const QUrl url(uri);
      if (!url.isLocalFile()) return std::nullopt;
      return url.toLocalFile();
    };
    const QJsonObject edit = object(d.expand(QString::fromUtf8(c.edit)));
    // Stops on a template that no longer parses; with an empty edit the checks below would say
    // nothing about the case.
    ASSERT_FALSE(edit.isEmpty());
    EXPECT_EQ(run(applyWorkspaceEdit(d, edit, context, log.log)), c.applied);
    // Checks both directions: a refused edit is logged under the server's label, and an applied or
    // skipped one is not.
    EXPECT_EQ(log.has(QStringLiteral("Couldn't apply clangd's edit")), !c.applied);
    EXPECT_EQ(d.shape(), c.shape);
    QStringList events = c.events;
    // The folder differs from run to run, so the real path is put in only now. The comparison
    // includes the order of the notices.
    events.replaceInStrings(QStringLiteral("ROOT_PATH"), d.root());
    EXPECT_EQ(d.events, events);
  }
}

TEST(ApplyWorkspaceEdit, RefusesEditsForAnotherTextThanTheOneSent) {
  // The range 4 to 5 is the dash in "abcd-efgh", which gives "abcdXefgh". After two characters are
  // typed in front, the same range hits the c and gives "__abXd-efgh", so a stale edit shows up as
  // damage in the wrong place. VERSION stands outside quotes, so it can become a number or null.
  const char* edit = R"({"documentChanges":[
      {"kind":"create","uri":"ROOT/z.txt"},
      {"textDocument":{"uri":"ROOT/a.txt","version":VERSION},
       "edits":[{"range":{"start":{"line":0,"character":4},"end":{"line":0,"character":5}},"newText":"X"}]}]})";
  struct Case {
    const char* what;
    const char* version;
    QString sentText;  // what the server was told for version 3
    QString tabText;
    // The text a request was made for, if the edit answers one. It guards edits that carry no
    // version.
    std::optional<QString> requestBasis;
    bool applied;
    QString tabAfter;
  };
  const QString text = QStringLiteral("abcd-efgh");
  // The matching version 3 is not enough by itself: in the third case the tab has moved on from
  // the text sent under that number, so the edit is refused. With a null version and no request
  // text there is nothing to compare, and the edit goes onto whatever the tab holds.
  const Case cases[] = {
      {"the version sent", "3", text, text, {}, true, QStringLiteral("abcdXefgh")},
      {"an older version", "2", text, text, {}, false, text},
      {"the version sent, but typed in since", "3", text, QStringLiteral("__abcd-efgh"), {},
       false, QStringLiteral("__abcd-efgh")},
      {"no version: applied to the text of the moment", "null", text, QStringLiteral("__abcd-efgh"), {}, true,
       QStringLiteral("__abXd-efgh")},
      {"no version, but the request's text is gone", "null", text, QStringLiteral("__abcd-efgh"), text, false,
       QStringLiteral("__abcd-efgh")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Log log;
    Documents d;
    d.write("a.txt", "on disk");
    d.tab("a.txt", c.tabText);
    WorkspaceEditContext context;
    context.label = QStringLiteral("clangd");
    context.pathOf = [](const QString& uri) -> std::optional<QString> { return QUrl(uri).toLocalFile(); };
    const QString path = d.path("a.txt");
    const QString sentText = c.sentText;
    // Stands for the record of what the server was last told: a.txt at version 3. Other paths were
    // never sent.
    context.sent = [path, sentText](const QString& p) -> std::optional<SentDocument> {
      if (p != path) return std::nullopt;
      return SentDocument{3, sentText};
    };
    // Stays empty for the other cases, which means no request text to compare with.
    if (c.requestBasis) context.basis.insert(path, *c.requestBasis);
    QString json = d.expand(QString::fromUtf8(edit));
    json.replace(QStringLiteral("VERSION"), QString::fromLatin1(c.version));
    EXPECT_EQ(run(applyWorkspaceEdit(d, object(json), context, log.log)), c.applied);
    EXPECT_EQ(d.tabs.value(path), c.tabAfter);
    // A refusal comes before the creation.
    EXPECT_EQ(QFile::exists(d.path("z.txt")), c.applied);
    // Whether applied or refused, the edit concerns the open tab; the file must not be written.
    EXPECT_EQ(testing_support::readFile(path), QByteArray("on disk"));
  }
}

// A link inside the root may lead out: what a change reaches is judged on the
// disk, for text edits, creations, renames and deletions alike.
TEST(ApplyWorkspaceEdit, NothingOutsideTheRootChangesThroughALink) {
  // Shapes cover the inside of the root only. The outside folder is checked separately after each
  // case.
  struct Case {
    const char* what;
    const char* edit;
    bool applied;
    QStringList shape;  // inside the root
  };
  // Character 9 is past the end of both "victim" and "c", so the range is clamped and covers the
  // whole line.
  const char* replace =
      R"([{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":9}},"newText":"X"}])";
  // Before each case: a.txt, dir/c.txt; out -> the outside folder, out.txt -> a file in it,
  // nowhere.txt -> a name there that is free, in -> dir.
  const QStringList untouched{"a.txt=a", "dir/", "dir/c.txt=c", "in/", "out.txt=victim", "out/"};
  // What counts is whether the change would land outside. ROOT/out/victim.txt passes through the
  // link and is refused, as is writing to ROOT/out.txt, which would reach its target. Deleting
  // ROOT/out or renaming ROOT/out.txt touches only the link, an entry of the root itself, and is
  // allowed. The link in leads to dir, so an edit through it shows up in dir/c.txt.
  const Case cases[] = {
      {"a text edit of a file in a linked folder", R"({"changes":{"ROOT/out/victim.txt":REPLACE}})", false,
       untouched},
      {"a text edit of a linked file", R"({"changes":{"ROOT/out.txt":REPLACE}})", false, untouched},
      {"a versioned text edit of a linked file",
       R"({"documentChanges":[{"textDocument":{"uri":"ROOT/out.txt"},"edits":REPLACE}]})", false, untouched},
      {"a creation in a linked folder", R"({"documentChanges":[{"kind":"create","uri":"ROOT/out/new.txt"}]})",
       false, untouched},
      {"a creation over a linked file",
       R"({"documentChanges":[{"kind":"create","uri":"ROOT/out.txt","options":{"overwrite":true}}]})", false,
       untouched},
      {"a creation through a link that points nowhere",
       R"({"documentChanges":[{"kind":"create","uri":"ROOT/nowhere.txt","options":{"overwrite":true}}]})",
       false, untouched},
      {"a rename out of a linked folder",
       R"({"documentChanges":[{"kind":"rename","oldUri":"ROOT/out/victim.txt","newUri":"ROOT/got.txt"}]})",
       false, untouched},
      {"a rename into a linked folder",
       R"({"documentChanges":[{"kind":"rename","oldUri":"ROOT/a.txt","newUri":"ROOT/out/a.txt"}]})", false,
       untouched},
      {"a deletion in a linked folder",
       R"({"documentChanges":[{"kind":"delete","uri":"ROOT/out/victim.txt"}]})", false, untouched},
      {"a deletion of the link itself takes the link only",
       R"({"documentChanges":[{"kind":"delete","uri":"ROOT/out"}]})",
       true,
       {"a.txt=a", "dir/", "dir/c.txt=c", "in/", "out.txt=victim"}},
      {"a rename of the link itself moves the link only",
       R"({"documentChanges":[{"kind":"rename","oldUri":"ROOT/out.txt","newUri":"ROOT/moved.txt"}]})",
       true,
       {"a.txt=a", "dir/", "dir/c.txt=c", "in/", "moved.txt=victim", "out/"}},
      {"a link that stays inside is followed",
       R"({"changes":{"ROOT/in/c.txt":REPLACE}})",
       true,
       {"a.txt=a", "dir/", "dir/c.txt=X", "in/", "out.txt=victim", "out/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Log log;
    Documents d;
    // A second temporary folder, so it can't lie under the root of d and a path into it is truly
    // outside.
    QTemporaryDir outside;
    testing_support::writeFile(outside.filePath("victim.txt"), "victim");
    d.write("a.txt", "a");
    d.write("dir/c.txt", "c");
    ASSERT_TRUE(QFile::link(outside.path(), d.path("out")));
    ASSERT_TRUE(QFile::link(outside.filePath("victim.txt"), d.path("out.txt")));
    // free.txt doesn't exist, so this link leads nowhere. A check for existence alone would call
    // the name free, and creating it could then make free.txt outside the root.
    ASSERT_TRUE(QFile::link(outside.filePath("free.txt"), d.path("nowhere.txt")));
    ASSERT_TRUE(QFile::link(d.path("dir"), d.path("in")));
    WorkspaceEditContext context;
    context.label = QStringLiteral("clangd");
    context.pathOf = [](const QString& uri) -> std::optional<QString> { return QUrl(uri).toLocalFile(); };
    QString json = d.expand(QString::fromUtf8(c.edit));
    // REPLACE becomes a JSON array and so stands unquoted in the templates; cases without it are
    // left as they are.
    json.replace(QStringLiteral("REPLACE"), QString::fromUtf8(replace));
    const QJsonObject edit = object(json);
    ASSERT_FALSE(edit.isEmpty());
    EXPECT_EQ(run(applyWorkspaceEdit(d, edit, context, log.log)), c.applied);
    EXPECT_EQ(d.shape(), c.shape);
    // Reads the whole outside folder, so a file created there, such as new.txt or free.txt, is
    // noticed as well as a missing victim.txt. System is included so that broken links would show
    // too.
    EXPECT_EQ(
        QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden),
        QStringList{"victim.txt"});
    // The listing alone would not notice a changed text.
    EXPECT_EQ(testing_support::readFile(outside.filePath("victim.txt")), "victim");
  }
  // The extension host's edits take the same way.
  Log log;
  Documents d;
  QTemporaryDir outside;
  testing_support::writeFile(outside.filePath("victim.txt"), "victim");
  ASSERT_TRUE(QFile::link(outside.path(), d.path("out")));
  // applyDocumentEdits is a separate entry point, so the refusal through a linked folder is tried
  // there as well, on a fresh pair of folders.
  EXPECT_FALSE(
      run(applyDocumentEdits(d, {{d.uri("out/victim.txt"), replaceAll("X"), {}}}, log.log, "vscode")));
  EXPECT_EQ(testing_support::readFile(outside.filePath("victim.txt")), "victim");
}

}  // namespace
