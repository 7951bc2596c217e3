// The built-in core package's runners, formatters and language servers: the
// first installed of alternatives takes a job, and its runners run real files.
#include <gtest/gtest.h>

#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "core/user_env.h"
#include "extensions/core_tools.h"
#include "extensions/extension_host.h"
#include "run/launcher.h"
#include "run/run_session.h"
#include "run/variables.h"
#include "support/event_loop.h"
#include "support/files.h"

using testing_support::run;

namespace {

// Contribution ids carry their package's id in front. The section from the first dot on turns
// "core.ts-node" into "ts-node", and an id without a dot would come out empty.
template <typename T>
QStringList idsOf(const QList<T>& list) {
  QStringList out;
  for (const T& item : list) out.append(item.id.section(u'.', 1));
  return out;
}

TEST(CoreTools, TheFirstInstalledOfAlternativesTakesTheJob) {
  // Python has two plain runners and one of kind "test". The kinds are judged apart, so pytest
  // stays beside whichever of py and pypy wins. The web runner has a URL and no command, and the
  // json formatter is built in, so neither depends on a program.
  const ExtensionManifest manifest = ExtensionManifest::parse(QStringLiteral(R"({"id": "core", "contributes": {
    "runners": [{"id": "py", "languages": ["python"], "command": "python3"},
                {"id": "pypy", "languages": ["python"], "command": "pypy"},
                {"id": "pytest", "languages": ["python"], "command": "pytest", "kind": "test"},
                {"id": "tsx", "languages": ["typescript"], "command": "tsx"},
                {"id": "ts-node", "languages": ["typescript"], "command": "ts-node"},
                {"id": "web", "languages": ["rust"], "http": {"url": "http://127.0.0.1:1"}}],
    "formatters": [{"id": "json", "languages": ["json", "jsonc"], "builtin": "json"},
                   {"id": "black", "languages": ["python"], "command": "black"},
                   {"id": "ruff", "languages": ["python"], "command": "ruff"}],
    "languageServers": [{"id": "pylsp", "languages": ["python"], "command": "pylsp"},
                        {"id": "pyright", "languages": ["python"], "command": "pyright-langserver"},
                        {"id": "clangd", "languages": ["c", "cpp"], "command": "clangd"}]}})"));
  // In the second case pypy is installed and python3 is not, so pypy takes the place of py.
  // Neither pytest nor clangd is installed there, yet both stay, each being the first entry of its
  // own job. Formatters have no such fallback: black and ruff both vanish when neither is found.
  const struct {
    const char* what;
    QStringList installed;
    QStringList runners;
    QStringList formatters;
    QStringList servers;
  } cases[] = {
      {"nothing installed: runners and servers keep their first for the hint, formatters go",
       {},
       {"py", "pytest", "tsx", "web"},
       {"json"},
       {"pylsp", "clangd"}},
      {"a later alternative alone", {"pypy", "ts-node", "ruff", "pyright-langserver"},
       {"pypy", "pytest", "ts-node", "web"}, {"json", "ruff"}, {"pyright", "clangd"}},
      {"the first of several",
       {"python3", "pypy", "pytest", "tsx", "ts-node", "black", "ruff", "pylsp", "pyright-langserver", "clangd"},
       {"py", "pytest", "tsx", "web"}, {"json", "black"}, {"pylsp", "clangd"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // keepInstalledTools edits the manifest in place, so each case starts from a fresh copy of the
    // parsed one.
    ExtensionManifest m = manifest;
    const QSet<QString> installed(c.installed.begin(), c.installed.end());
    // The predicate answers from the case's own set, which keeps the result independent of the
    // programs on the machine that runs the test.
    keepInstalledTools(m, [&](const QString& program) { return installed.contains(program); });
    EXPECT_EQ(idsOf(m.runners), c.runners);
    EXPECT_EQ(idsOf(m.formatters), c.formatters);
    EXPECT_EQ(idsOf(m.languageServers), c.servers);
  }
}

// Looks the program up on the search path of the user environment, so the tests ask the same
// question of this computer for tools and for the bare shell below.
bool installed(const QString& program) {
  return findExecutableOn(program, userEnvironmentNow().value(pathKey())).has_value();
}

// A fresh install runs and formats the languages it colours with what this computer has.
TEST(CoreTools, TheBuiltInPackageContributesWhatIsInstalled) {
  ExtensionHost host;
  // Without a store there are no installed packages, so what the host answers comes from the
  // built-in ones.
  run(host.load(nullptr));
  for (const char* language : {"python", "shellscript", "javascript", "typescript", "c", "cpp", "go", "rust"}) {
    SCOPED_TRACE(language);
    const QList<RunnerContribution> runners = host.runnersFor(QString::fromLatin1(language));
    // Exactly one runner is due even where no tool of the language is installed, because the first
    // entry then stays. The assertion also guards first() below; when it fails it leaves the whole
    // test, not just this language.
    ASSERT_EQ(runners.size(), 1);
    EXPECT_TRUE(runners.first().command);
  }
  const QList<FormatterContribution> json = host.formattersFor(QStringLiteral("jsonc"));
  ASSERT_FALSE(json.isEmpty());
  EXPECT_EQ(json.first().builtin, QStringLiteral("json"));
  // The first element spells out std::pair because the list's element type is deduced from it. The
  // other braces are then converted to that type.
  for (const auto& [language, server] : {std::pair{"cpp", "clangd"}, {"python", "pylsp"}, {"rust", "rust-analyzer"}}) {
    SCOPED_TRACE(language);
    const QList<LanguageServerContribution> servers = host.languageServersFor(QString::fromLatin1(language));
    ASSERT_EQ(servers.size(), 1);
    // Where the first is missing a later one may take its place; never none.
    if (installed(QString::fromLatin1(server))) {
      EXPECT_EQ(servers.first().command, QString::fromLatin1(server));
    }
  }
}

// Where nothing of a job is installed its first entry stays, and that one says
// what to install (a script says it itself), so a missing tool is never silent.
TEST(CoreTools, WhatStaysWithNothingInstalledSaysWhatToInstall) {
  ExtensionHost host;  // the resources of the built-in packages
  QFile file(QStringLiteral(":/assets/extensions/core/velmora-extension.json"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  ExtensionManifest manifest = ExtensionManifest::parse(QString::fromUtf8(file.readAll()));
  // With sh alone reported as present, runners that start through a shell script count as
  // installed, and the other jobs fall back to their first entry.
  keepInstalledTools(manifest, [](const QString& program) { return program == QLatin1String("sh"); });
  // The loop below would pass without checking a thing on an empty list, so emptiness is ruled out
  // first. The same holds for the servers further down.
  EXPECT_FALSE(manifest.runners.isEmpty());
  for (const RunnerContribution& r : manifest.runners) {
    // A runner without a command also compares unequal to "sh", so it too must carry an install
    // hint.
    if (r.command != QLatin1String("sh")) {
      EXPECT_TRUE(r.install) << r.id.toStdString();
    }
  }
  EXPECT_FALSE(manifest.languageServers.isEmpty());
  for (const LanguageServerContribution& s : manifest.languageServers) EXPECT_TRUE(s.install) << s.id.toStdString();
}

// What a finished run leaves behind. The code stays empty when no runner was found, and an empty
// code compares unequal to any expected number.
struct Ran {
  QString out;
  std::optional<int> code;
  QList<Problem> problems;
};

// Runs `file` with the core runner of `language` as the window does on this
// computer, with `temp` for the temporary folder.
Ran runWithCore(const QString& language, const QString& file, const QString& folder, const QString& temp,
                const std::optional<QString>& path) {
  ExtensionHost host;
  run(host.load(nullptr));
  const QList<RunnerContribution> runners = host.runnersFor(language);
  EXPECT_FALSE(runners.isEmpty());
  // EXPECT lets the function go on, and ASSERT can't be used in a function that returns a value,
  // so this return is what keeps first() off an empty list.
  if (runners.isEmpty()) return {};
  const RunnerContribution& r = runners.first();
  const RunVariables v = fileVariables(file, QStringLiteral("/"), folder);
  LaunchSpec launch;
  launch.command = substituteVariables(*r.command, v);
  // Arguments are substituted one at a time, so a path with spaces in it remains a single
  // argument.
  for (const QString& a : r.args) launch.args << substituteVariables(a, v);
  launch.cwd = folder;
  // Temporary output of the run lands in the caller's folder, where the test can look for files
  // left over.
  launch.env.insert(QStringLiteral("TMPDIR"), temp);
  if (path) launch.env.insert(QStringLiteral("PATH"), *path);
  RunSession session(localLauncher(), r.traits(), launch, QStringLiteral("run"));
  run(session.start());
  Ran out;
  // Lines of other kinds are passed over, so the expected text has to come from the program and
  // not from the session's own messages.
  for (const OutputLine& line : session.lines())
    if (line.kind() == OutputKind::stdout_ || line.kind() == OutputKind::stderr_) out.out += line.plain() + u'\n';
  out.code = session.exitCode();
  out.problems = session.problems();
  return out;
}

TEST(CoreTools, ItsRunnersRunAFileAndFindItsProblems) {
  const struct {
    const char* what;
    const char* language;
    const char* program;  // skipped without it
    const char* file;
    const char* text;
    const char* output;
    int code;
    int problemLine;  // 0: none
    bool bareShell = false;  // a search path with only sh on it
  } cases[] = {
      {"python", "python", "python3", "main.py", "print('hello from python')\n", "hello from python", 0, 0},
      {"python's traceback", "python", "python3", "bad.py", "x = 1\nraise SystemExit(nope)\n", "NameError", 1, 2},
      {"shell", "shellscript", "bash", "main.sh", "echo \"hello from $(basename \"$0\")\"\nexit 3\n",
       "hello from main.sh", 3, 0},
      {"c++ compiled and run", "cpp", "c++", "main.cpp",
       "#include <cstdio>\nint main() { std::puts(\"hello from c++\"); return 2; }\n", "hello from c++", 2, 0},
      {"c++ error", "cpp", "c++", "bad.cpp", "int main() {\n  return nope;\n}\n", "nope", 1, 2},
      {"c compiled and run", "c", "cc", "main.c", "#include <stdio.h>\nint main(void) { puts(\"hello from c\"); }\n",
       "hello from c", 0, 0},
      {"c++ without a compiler says what to install", "cpp", "sh", "main.cpp", "int main() {}\n",
       "No C++ compiler is installed. Install one: sudo apt install g++", 127, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A missing tool fails the test but moves on to the next case, so the remaining languages
    // still report their results.
    if (!installed(QString::fromLatin1(c.program))) {
      ADD_FAILURE() << c.program << " is not installed (scripts/bootstrap installs it)";
      continue;
    }
    QTemporaryDir folder;
    QTemporaryDir temp;
    const QString file = folder.filePath(QString::fromLatin1(c.file));
    testing_support::writeFile(file, c.text);
    std::optional<QString> path;
    // The search path becomes a folder holding one link, to sh, so no compiler can be found
    // whatever the machine has. The lookup can be dereferenced because this case names sh as its
    // program and has passed the check above. The bin folder sits in the temporary folder but is
    // no plain file, so the leftover check at the end doesn't count it.
    if (c.bareShell) {
      QDir(temp.path()).mkdir("bin");
      QFile::link(*findExecutableOn("sh", userEnvironmentNow().value(pathKey())), temp.filePath("bin/sh"));
      path = temp.filePath("bin");
    }
    const Ran ran = runWithCore(QString::fromLatin1(c.language), file, folder.path(), temp.path(), path);
    EXPECT_TRUE(ran.out.contains(QString::fromLatin1(c.output))) << ran.out.toStdString();
    EXPECT_EQ(ran.code, c.code) << ran.out.toStdString();
    if (c.problemLine) {
      ASSERT_EQ(ran.problems.size(), 1) << ran.out.toStdString();
      EXPECT_EQ(ran.problems.first().file, file);
      EXPECT_EQ(ran.problems.first().line, c.problemLine);
    } else {
      EXPECT_TRUE(ran.problems.isEmpty());
    }
    // The compiled program is gone with its run.
    EXPECT_EQ(QDir(temp.path()).entryList(QDir::Files), QStringList());
  }
}

}  // namespace
