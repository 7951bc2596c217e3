/*
 * Checks how a project's files become a map of modules with their uses, tests and entry points,
 * and when that map is written back. The static helpers that classify paths and find imports are
 * tested on plain strings. The map builder runs on an in-memory project whose callbacks stand in
 * for the disk. The last test drives a live map object through the same callbacks, counting writes
 * to see whether a refresh did anything. It depends on its order, since each step builds on the
 * files, the write count and the stored map left by the one before.
 */
#include "agents/project_map.h"

#include <gtest/gtest.h>

#include <QHash>

#include "asynckit/async.h"

#include "support/event_loop.h"
#include "support/print.h"

namespace {

using testing_support::run;
using testing_support::waitUntil;

// A project held in memory; a path in `broken` fails to read.
struct Project {
  // Keys are project-relative paths. QHash gives its keys in no fixed order, so any order the
  // tests expect in the results has to come from the map code.
  QHash<QString, QString> files;
  QSet<QString> broken;
  // Counts calls of the writer, even those that would store the same text again, which is how a
  // needless write shows up.
  int writes = 0;
  // While set, the listing waits for it.
  std::optional<asynckit::SharedCompletion<void>> gate;
  // The lambdas here capture this, so the Project has to outlive every map or task that holds one.
  // A missing file gives nullopt while a broken one throws, so the two cases reach the caller by
  // different routes. As the lambda is a coroutine, the exception comes out when the task is
  // awaited, not at the call.
  ProjectMap::Read reader() {
    return [this](QString path) -> QCoro::Task<std::optional<QString>> {
      if (broken.contains(path)) throw std::runtime_error("binary");
      if (!files.contains(path)) co_return std::nullopt;
      co_return files.value(path);
    };
  }
  ProjectMap::Write writer() {
    return [this](QString path, QString text) -> QCoro::Task<void> {
      ++writes;
      files.insert(path, text);
      co_return;
    };
  }
  ProjectMap::ListFiles lister() {
    return [this]() -> QCoro::Task<QStringList> {
      if (gate) {
        auto waiting = gate->wait();
        co_await waiting;
      }
      co_return files.keys();
    };
  }
  // Builds straight from the current files without a ProjectMap object, so nothing is written and
  // the gate plays no part.
  ProjectMapData build(std::optional<QString> package = std::nullopt) {
    return run(ProjectMap::buildProjectMap(files.keys(), reader(), package));
  }
};

TEST(ProjectMap, FileKindsAndModules) {
  struct Case {
    const char* what;
    QString path;
    bool source, test;
    QString module;
  };
  // A test file counts as source too, so both flags are true for it. The module is not simply the
  // parent folder: src/auth/deep/a.ts stops at src/auth and tools/gen/g.py at tools, while
  // lib/src/views/v.dart keeps all three folders. A file at the root belongs to the module ".".
  const Case cases[] = {
      {"markdown", "README.md", false, false, "."},
      {"hidden folder", ".github/x.js", false, false, ".github"},
      {"no extension", "Makefile", false, false, "."},
      {"latest.go reads as a test", "pkg/latest.go", true, true, "pkg"},
      {"e2e folder", "e2e/flow.ts", true, true, "e2e"},
      {"Java test by name", "src/FooTest.java", true, true, "src"},
      {"file directly in src", "src/a.ts", true, false, "src"},
      {"deep under src", "src/auth/deep/a.ts", true, false, "src/auth"},
      {"lib/src/views", "lib/src/views/v.dart", true, false, "lib/src/views"},
      {"java package", "src/main/java/com/acme/A.java", true, false, "src/main/java/com"},
      {"tools/gen", "tools/gen/g.py", true, false, "tools"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProjectMap::isSourceFile(c.path), c.source) << c.what;
    EXPECT_EQ(ProjectMap::isTestFile(c.path), c.test) << c.what;
    EXPECT_EQ(ProjectMap::moduleOf(c.path), c.module) << c.what;
  }
}

TEST(ProjectMap, ImportsOfEachLanguage) {
  const QString text =
      "import { a } from './utils';\nexport * from \"../shared/x\";\nimport 'side';\nconst r = require( 'req' );\n"
      "from ..models import User\nimport os.path\nimport (\n  \"proj/internal/auth\"\n  log \"proj/log\"\n)\n"
      "use crate::parser::x;\nmod lexer;\nimport static com.acme.Util;\nusing System.Text;\n"
      "import './utils';\n";
  // Results come in order of first appearance, and the second './utils' at the end of the text
  // adds nothing. Rust's crate:: prefix and the item after the module are dropped, so
  // crate::parser::x gives parser, while a Python import keeps its leading dots for later
  // resolving.
  EXPECT_EQ(ProjectMap::importsIn(text),
            (QStringList{"./utils", "../shared/x", "side", "req", "..models", "os.path", "proj/internal/auth", "proj/log",
                         "parser", "lexer", "com.acme.Util", "System.Text"}));
  // Only the head of a long file is searched.
  EXPECT_TRUE(ProjectMap::importsIn(QString(20'000, u' ') + "\nimport x\n").isEmpty());
}

TEST(ProjectMap, UsesTestsAndEntryPointsResolved) {
  Project p;
  p.files = {
      {"src/app/main.ts", "import { u } from './utils';\nimport { l } from '../lib/log';\n"},
      {"src/app/utils.ts", ""},
      {"src/lib/log.ts", ""},
      {"src/lib/fmt.ts", ""},
      {"app/api/views.py", "from ..models import User\n"},
      {"app/api/urls.py", ""},
      {"app/models/__init__.py", ""},
      {"app/models/user.py", ""},
      {"internal/auth/a.go", "import \"proj/internal/auth\"\n"},
      {"cmd/main.go", "import \"proj/internal/auth\"\n"},
      {"test/auth/login_test.py", ""},
      {"test/login_test.py", "from app.models import user\n"},
      {"README.md", ""},
  };
  // Nine tests of src/lib through a folder of their own name.
  for (int i = 0; i < 9; ++i) p.files.insert(QString("tests/lib/t%1_test.ts").arg(i), "");
  // Ten of these files are non-test sources. README.md is no source, and the test files are
  // attached to the modules they test instead of forming modules of their own.
  const ProjectMapData data = p.build(QString("proj"));
  QStringList paths;
  for (const MapModule& m : data.modules) paths.append(m.path);
  EXPECT_EQ(paths, (QStringList{"app/api", "app/models", "cmd", "internal/auth", "src/app", "src/lib"}));
  // The import ../lib/log, seen from src/app, leads to src/lib/log.ts and so to the module
  // src/lib.
  EXPECT_EQ(data["src/app"]->uses, QStringList{"src/lib"});  // ./utils is its own module
  EXPECT_EQ(data["src/app"]->entryPoints, QStringList{"src/app/main.ts"});
  EXPECT_EQ(data["src/lib"]->usedBy, QStringList{"src/app"});
  // In ..models the first dot is app/api and the second is app, which gives app/models. That is a
  // folder, so its __init__.py is what the import finds.
  EXPECT_EQ(data["app/api"]->uses, QStringList{"app/models"});  // the package folder's __init__
  EXPECT_EQ(data["cmd"]->uses, QStringList{"internal/auth"});
  // a.go imports the package it lives in, and a module is not listed as using itself.
  EXPECT_TRUE(data["internal/auth"]->uses.isEmpty());
  EXPECT_EQ(data["app/models"]->tests, QStringList{"test/login_test.py"});  // through its imports
  // The data keeps all nine tests; the shortening to eight and an ellipsis happens in the Markdown
  // alone.
  EXPECT_EQ(data["src/lib"]->tests.size(), 9);
  EXPECT_EQ(data["internal/auth"]->tests, QStringList{"test/auth/login_test.py"});  // by its folder's name
  const QString md = ProjectMap::mapMarkdown(data, "proj");
  EXPECT_TRUE(md.startsWith("# Project map: proj\n\n<!-- Written by Velmora"));
  EXPECT_TRUE(md.contains("\n6 modules, 10 source files.\n\n## app/api\n\n- 2 files, no tests\n- Uses: app/models\n\n"));
  EXPECT_TRUE(md.contains("- Tests: tests/lib/t0_test.ts, tests/lib/t1_test.ts, tests/lib/t2_test.ts, "
                          "tests/lib/t3_test.ts, tests/lib/t4_test.ts, tests/lib/t5_test.ts, tests/lib/t6_test.ts, "
                          "tests/lib/t7_test.ts, …\n"));
  // Modules are printed in path order, so src/lib comes last and its section must end the text,
  // blank line included.
  EXPECT_TRUE(md.endsWith("- Used by: src/app\n- Tests: tests/lib/t0_test.ts, tests/lib/t1_test.ts, tests/lib/t2_test.ts, "
                          "tests/lib/t3_test.ts, tests/lib/t4_test.ts, tests/lib/t5_test.ts, tests/lib/t6_test.ts, "
                          "tests/lib/t7_test.ts, …\n\n"));
}

TEST(ProjectMap, DartPackageImportsAndPythonRelativeModules) {
  Project p;
  p.files = {{"lib/main.dart", "import 'package:myapp/src/x.dart';\n"},
             {"lib/src/x.dart", ""},
             {"lib/src/y.dart", ""},
             {"app/api/views.py", "from ..models import User\n"},
             {"app/models.py", ""}};
  const ProjectMapData with = p.build(QString("myapp"));
  // The package name stands for lib, so package:myapp/src/x.dart is read as lib/src/x.dart, whose
  // module is lib/src.
  EXPECT_EQ(with["lib"]->uses, QStringList{"lib/src"});
  // Here ..models is the single file app/models.py rather than a folder, so the module used is
  // app.
  EXPECT_EQ(with["app/api"]->uses, QStringList{"app"});
  // Without the package name only the module paths it mentions could match: none does.
  const ProjectMapData without = p.build();
  EXPECT_TRUE(without["lib"]->uses.isEmpty());
}

TEST(ProjectMap, TruncatesAtThreeThousandSourcesInPathOrder) {
  Project p;
  // The loop makes 3,001 files, f0000 to f3000, padded to four digits so that path order is number
  // order. With the test file there are 3,002, and the first 3,000 are f0000.ts, f0000_test.ts and
  // f0001.ts to f2998.ts.
  for (int i = 0; i <= ProjectMap::kMaxSources; ++i) p.files.insert(QString("src/f%1.ts").arg(i, 4, 10, QChar('0')), "");
  p.files.insert("src/f0000_test.ts", "");
  const ProjectMapData data = p.build();
  EXPECT_TRUE(data.truncated);
  EXPECT_EQ(data.fileCount(), ProjectMap::kMaxSources - 1);  // one of the first 3,000 is a test
  EXPECT_FALSE(data["src"]->files.contains("src/f3000.ts"));
  EXPECT_TRUE(ProjectMap::mapMarkdown(data, "").contains("1 modules, 2999 source files (the first 2999 read).\n"));
}

TEST(ProjectMap, RefreshWritesOnlyAChangedMapAndBurstsGiveOne) {
  Project p;
  p.files = {{"src/a.ts", ""}, {"src/b.ts", ""}};
  ProjectMap map(p.lister(), [] () -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }, p.reader(),
                 p.writer(), 50);
  run(map.refresh("proj"));
  ASSERT_TRUE(map.data().has_value());
  EXPECT_EQ(p.writes, 1);
  EXPECT_TRUE(p.files.value(ProjectMap::kMapFile).startsWith("# Project map: proj"));
  run(map.refresh("proj"));
  EXPECT_EQ(p.writes, 1) << "an unchanged map is not written again";
  // A refresh while one runs is dropped.
  p.gate.emplace();
  // A QCoro task starts running at the call, so this refresh is already waiting at the gate when
  // busy() is checked.
  auto first = map.refresh("proj");
  EXPECT_TRUE(map.busy());
  // This has to return without reaching the gate, which is opened further down; otherwise run
  // would never finish. The dropped call must also leave the busy state of the first one alone.
  run(map.refresh("proj"));
  EXPECT_TRUE(map.busy());
  p.gate->complete();
  // The first refresh has to finish before the gate is reset, because its listing is still waiting
  // on that object.
  run(std::move(first));
  p.gate.reset();
  EXPECT_FALSE(map.busy());
  // Saves in quick succession: one refresh after the last.
  p.files.insert("src/c.ts", "");
  map.changed("proj");
  map.changed("proj");
  map.changed("proj");
  // Waits for both conditions, since the write can be counted before the refresh has ended.
  ASSERT_TRUE(waitUntil([&] { return p.writes == 2 && !map.busy(); }));
  EXPECT_FALSE(map.refreshPending());
  EXPECT_EQ(p.writes, 2);
  // A file the reader refuses (too large, say) is left out and named; the map still comes.
  p.files.insert("src/d.ts", "");
  p.files.insert("tests/d.test.ts", "import '../src/d'");
  p.broken.insert("src/d.ts");
  p.broken.insert("tests/d.test.ts");
  // The reader throws for two files, yet the refresh must complete and clear its busy state. The
  // new files change the map, hence a third write.
  run(map.refresh("proj"));
  EXPECT_EQ(p.writes, 3);
  EXPECT_FALSE(map.busy());
  ASSERT_TRUE(map.data().has_value());
  EXPECT_EQ(map.data()->unread, (QStringList{"src/d.ts", "tests/d.test.ts"}));
  EXPECT_TRUE(p.files.value(ProjectMap::kMapFile).contains("unreadable), so their imports are missing: src/d.ts, tests/d.test.ts."));
  map.reset();
  EXPECT_FALSE(map.data().has_value());
}

}  // namespace
