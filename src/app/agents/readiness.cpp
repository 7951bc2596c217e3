/*
 * Turns a project scan into the commands that build, test, lint, format and run it, and into a
 * list of findings about how ready it is for coding agents. detectCommands picks one toolchain
 * from the manifests; assess calls it first, then passes the result to AgentsMd::update and
 * compares the outcome with the stored AGENTS.md to see whether that is stale. The functions work
 * on the ProjectFacts they are given and keep nothing between calls but constant tables and
 * patterns. Findings carry an id, a fix kind and sometimes a path, from which a caller can build
 * the repair.
 */
#include "agents/readiness.h"

#include "agents/transport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QMap>
#include <QSet>
#include <algorithm>

namespace {

// The pointer leads into facts.texts, so it must not outlive facts. Null means that no text is
// stored under that name, which keeps a missing file apart from an empty one.
const QString* textOf(const ProjectFacts& facts, QLatin1String name) {
  for (const auto& [file, text] : facts.texts)
    if (file == name) return &text;
  return nullptr;
}

// An empty manifest still counts as present, since the test is for the pointer and not for the
// text.
bool present(const ProjectFacts& facts, const char* name) { return textOf(facts, QLatin1String(name)); }

// A missing file reads as empty text, so the detectors can parse or search it without a null
// check.
QString text(const ProjectFacts& facts, const char* name) {
  const QString* t = textOf(facts, QLatin1String(name));
  return t ? *t : QString();
}

// Asks the file list rather than the stored texts, which is enough for lock files whose content
// doesn't matter. The whole path must match, so "web/yarn.lock" doesn't count as "yarn.lock".
bool listed(const ProjectFacts& facts, const char* path) { return facts.files.contains(QLatin1String(path)); }

ProjectCommands javaScript(const ProjectFacts& facts) {
  QJsonObject scripts;
  // Missing or malformed JSON gives a document that is not an object, so scripts stays empty and
  // the lookups below find nothing instead of failing.
  const QJsonDocument doc = QJsonDocument::fromJson(text(facts, "package.json").toUtf8());
  if (doc.isObject() && doc.object().value(QLatin1String("scripts")).isObject())
    scripts = doc.object().value(QLatin1String("scripts")).toObject();
  // The first lock file found in this order decides, and npm is the fallback when there is none.
  const QString manager = listed(facts, "pnpm-lock.yaml")                              ? QStringLiteral("pnpm")
                          : listed(facts, "yarn.lock")                                 ? QStringLiteral("yarn")
                          : listed(facts, "bun.lockb") || listed(facts, "bun.lock")    ? QStringLiteral("bun")
                                                                                       : QStringLiteral("npm");
  // Tries the names in order of preference and takes the first script that exists. With pnpm and
  // only a "compile" script, the build command becomes "pnpm run compile".
  const auto s = [&](std::initializer_list<const char*> names) -> std::optional<QString> {
    for (const char* n : names) {
      const QString name = QLatin1String(n);
      if (!scripts.contains(name)) continue;
      // These two are written without "run": npm gives "npm test" but "npm run build".
      if (name == u"test" || name == u"start") return manager + u' ' + name;
      return manager + QLatin1String(" run ") + name;
    }
    return std::nullopt;
  };
  ProjectCommands c;
  c.build = s({"build", "compile"});
  c.test = s({"test", "test:unit", "tests"});
  c.lint = s({"lint", "check", "typecheck"});
  c.format = s({"format", "fmt", "prettier"});
  c.run = s({"dev", "start", "serve"});
  // A format script of the project's own wins; a Prettier config file is used just when there is
  // no such script.
  if (!c.format && (present(facts, ".prettierrc") || present(facts, ".prettierrc.json")))
    c.format = QStringLiteral("npx prettier --write .");
  // One .ts or .tsx file anywhere in the list is enough to call the project TypeScript.
  bool typeScript = false;
  for (const QString& f : facts.files)
    if (f.endsWith(QLatin1String(".ts")) || f.endsWith(QLatin1String(".tsx"))) {
      typeScript = true;
      break;
    }
  c.language = typeScript ? QStringLiteral("TypeScript") : QStringLiteral("JavaScript");
  return c;
}

ProjectCommands dart(const ProjectFacts& facts) {
  // Looks for the indented "sdk: flutter" line of a dependency. The SDK constraint "  sdk: ^3.0.0"
  // doesn't match, because "flutter" has to follow the colon; the multiline option lets ^ match at
  // every line start.
  static const QRegularExpression flutterSdk(QStringLiteral("^\\s+sdk:\\s*flutter"),
                                             QRegularExpression::MultilineOption);
  const bool flutter = flutterSdk.match(text(facts, "pubspec.yaml")).hasMatch();
  const QString tool = flutter ? QStringLiteral("flutter") : QStringLiteral("dart");
  ProjectCommands c;
  c.build = flutter ? QStringLiteral("flutter build") : QStringLiteral("dart compile exe");
  c.test = tool + QLatin1String(" test");
  c.lint = tool + QLatin1String(" analyze");
  // The formatter is the dart tool for Flutter projects too, so this line doesn't use the chosen
  // tool name.
  c.format = QStringLiteral("dart format .");
  c.run = tool + QLatin1String(" run");
  c.language = flutter ? QStringLiteral("Dart (Flutter)") : QStringLiteral("Dart");
  return c;
}

// Sets no build or run command, so assess reports a missing build command for a Python project.
// Test, lint and format stay unset unless the manifest or the file names give a reason for them.
ProjectCommands python(const ProjectFacts& facts) {
  // Matches "tests/test_api.py" and "api_test.py", but not "contest_api.py", since "test_" must
  // open the file name.
  static const QRegularExpression testFile(QStringLiteral("(^|/)(test_[^/]*|[^/]*_test)\\.py$"));
  const QString manifest = text(facts, "pyproject.toml");
  // Poetry is asked before uv, and without either the tools are called directly. A project with
  // uv.lock and pytest gets "uv run pytest".
  const QString prefix = manifest.contains(QLatin1String("[tool.poetry]")) ? QStringLiteral("poetry run ")
                         : listed(facts, "uv.lock")                        ? QStringLiteral("uv run ")
                                                                           : QString();
  bool tests = manifest.contains(QLatin1String("pytest"));
  // A manifest that names pytest skips this search; otherwise it stops at the first test file.
  for (int i = 0; !tests && i < facts.files.size(); ++i) tests = testFile.match(facts.files[i]).hasMatch();
  const bool ruff = manifest.contains(QLatin1String("ruff"));
  ProjectCommands c;
  if (tests) c.test = prefix + QLatin1String("pytest");
  if (ruff) c.lint = prefix + QLatin1String("ruff check .");
  // Ruff takes precedence when the manifest names both formatters.
  if (ruff) c.format = prefix + QLatin1String("ruff format .");
  else if (manifest.contains(QLatin1String("black"))) c.format = prefix + QLatin1String("black .");
  c.language = QStringLiteral("Python");
  return c;
}

// The first matching file in list order supplies each command, and a command stays unset when no
// file matches.
ProjectCommands zorblet(const ProjectFacts& facts) {
  ProjectCommands c;
  for (const QString& f : facts.files)
    if (f.endsWith(QLatin1String(".zorblet"))) {
      // The gate runs these through sh -c, and a cloned repository names its own files.
      c.run = QLatin1String("zorblet ") + shellQuote(f);
      break;
    }
  for (const QString& f : facts.files)
    if (f.endsWith(QLatin1String("_test.zorblet"))) {
      c.test = QLatin1String("zorblet test ") + shellQuote(f);
      break;
    }
  c.language = QStringLiteral("Zorblet");
  return c;
}

ProjectCommands make(const ProjectFacts& facts) {
  const QString makefile = text(facts, "Makefile");
  // Returns the first name that the Makefile defines as a target. With "check:" but no "test:",
  // the test command becomes "make check".
  const auto target = [&](std::initializer_list<const char*> names) -> std::optional<QString> {
    for (const char* n : names) {
      // The name must open a line and be followed at once by a colon, so "prebuild:" and ".PHONY:
      // build" don't count as a build target.
      const QRegularExpression defined(u'^' + QRegularExpression::escape(QLatin1String(n)) + u':',
                                       QRegularExpression::MultilineOption);
      if (defined.match(makefile).hasMatch()) return QLatin1String("make ") + QLatin1String(n);
    }
    return std::nullopt;
  };
  // The language stays unset, as a Makefile doesn't tell it; the AGENTS.md section then leaves out
  // its language line.
  ProjectCommands c;
  c.build = target({"build", "all"});
  c.test = target({"test", "check"});
  c.lint = target({"lint"});
  c.format = target({"format", "fmt"});
  c.run = target({"run"});
  return c;
}

// A null argument becomes an unset command rather than an empty one, so callers can test for it.
// The braces below fill ProjectCommands by position, so their order must follow its fields.
ProjectCommands fixed(const char* build, const char* test, const char* lint, const char* format, const char* run,
                      const char* language) {
  const auto opt = [](const char* v) { return v ? std::optional<QString>(QString::fromUtf8(v)) : std::nullopt; };
  return {opt(build), opt(test), opt(lint), opt(format), opt(run), opt(language)};
}

}  // namespace

// The first manifest that is present decides alone and results are not merged: a project with both
// package.json and a Makefile gets the package manager's commands.
ProjectCommands detectCommands(const ProjectFacts& facts) {
  if (present(facts, "package.json")) return javaScript(facts);
  if (present(facts, "pubspec.yaml")) return dart(facts);
  if (present(facts, "Cargo.toml"))
    return fixed("cargo build", "cargo test", "cargo clippy", "cargo fmt", "cargo run", "Rust");
  if (present(facts, "go.mod"))
    return fixed("go build ./...", "go test ./...", "go vet ./...", "gofmt -w .", "go run .", "Go");
  // With requirements.txt alone, python() sees an empty manifest, so it can find tests by file
  // name but no linter or formatter.
  if (present(facts, "pyproject.toml") || present(facts, "requirements.txt")) return python(facts);
  if (present(facts, "zorblet.json")) return zorblet(facts);
  if (present(facts, "Makefile")) return make(facts);
  if (present(facts, "pom.xml")) return fixed("mvn package", "mvn test", nullptr, nullptr, nullptr, "Java");
  if (present(facts, "build.gradle") || present(facts, "build.gradle.kts"))
    return fixed("./gradlew build", "./gradlew test", nullptr, nullptr, nullptr, "Java/Kotlin");
  // An unknown kind of project leaves all commands and the language unset, which the callers treat
  // as "not found".
  return {};
}

// ---- instruction files and the AGENTS.md section ----

bool InstructionFile::root() const {
  // Compares whole paths, so a nested "web/CLAUDE.md" is not a root file and gets listed in the
  // section's further instructions.
  return path == u"AGENTS.md" || path == u"CLAUDE.md" || path == u"GEMINI.md";
}

namespace {

// Returns no value for a path that is not an instruction file. The first three tests look at the
// file name and so match at any depth, while the Copilot, Cursor, Windsurf and Cline tests compare
// the path from the project root.
std::optional<QString> readerOf(const QString& path) {
  const QString name = path.section(u'/', -1);
  if (name == u"AGENTS.md" || name == u"AGENTS.override.md") return QStringLiteral("every agent");
  if (name == u"CLAUDE.md" || name == u"CLAUDE.local.md") return QStringLiteral("Claude Code");
  if (name == u"GEMINI.md") return QStringLiteral("Gemini CLI");
  if (path == u".github/copilot-instructions.md" ||
      (path.startsWith(QLatin1String(".github/instructions/")) && path.endsWith(QLatin1String(".instructions.md"))))
    return QStringLiteral("GitHub Copilot");
  if (path == u".cursorrules" || (path.startsWith(QLatin1String(".cursor/rules/")) &&
                                  (path.endsWith(QLatin1String(".mdc")) || path.endsWith(QLatin1String(".md")))))
    return QStringLiteral("Cursor");
  if (path == u".windsurfrules" || path.startsWith(QLatin1String(".windsurf/rules/"))) return QStringLiteral("Windsurf");
  if (path == u".clinerules" || path.startsWith(QLatin1String(".clinerules/"))) return QStringLiteral("Cline");
  // llms.txt counts in any folder, llms-full.txt just at the root.
  if (path == u"llms.txt" || path == u"llms-full.txt" || path.endsWith(QLatin1String("/llms.txt")))
    return QStringLiteral("docs for LLMs");
  return std::nullopt;
}

// Simply adds an "s" unless the count is 1: "1 file", "0 files", "2 files". It suits words with a
// regular plural.
QString plural(qsizetype n, const char* word) {
  return QString::number(n) + u' ' + QLatin1String(word) + (n == 1 ? QString() : QStringLiteral("s"));
}

QString code(const QString& text) { return u'`' + text + u'`'; }

// Trims the end alone, because leading whitespace belongs to the hand-written text that update()
// keeps.
QString trimmedEnd(const QString& text) {
  qsizetype end = text.size();
  while (end > 0 && text[end - 1].isSpace()) --end;
  return text.left(end);
}

}  // namespace

QList<InstructionFile> instructionFiles(const QStringList& files) {
  QList<InstructionFile> out;
  for (const QString& path : files)
    if (auto by = readerOf(path)) out.append({path, *by});
  // The number of slashes is the depth: "GEMINI.md" (0) comes before
  // ".github/copilot-instructions.md" (1). Lists that are cut off later therefore keep the files
  // nearest the root.
  std::stable_sort(out.begin(), out.end(), [](const InstructionFile& a, const InstructionFile& b) {
    const qsizetype sa = a.path.count(u'/'), sb = b.path.count(u'/');
    if (sa != sb) return sa < sb;
    return a.path < b.path;
  });
  return out;
}

// update() searches stored files for this exact text. Changing a single character would hide the
// sections already written, and a second one would be appended after them.
const QString AgentsMd::kStart =
    QStringLiteral("<!-- velmora:start (kept up to date by Velmora; edit outside these markers) -->");
const QString AgentsMd::kEnd = QStringLiteral("<!-- velmora:end -->");

// Needs the exact, case-sensitive folder name. An unknown name gives an empty string, and the
// layout line then shows the file count alone.
QString AgentsMd::_describe(const QString& folder) {
  static const QList<std::pair<QStringList, QString>> roles = {
      {{"lib", "src"}, "source"},
      {{"test", "tests", "__tests__", "spec"}, "tests"},
      {{"docs", "doc"}, "documentation"},
      {{"assets", "public", "static"}, "assets"},
      {{"scripts", "tools"}, "scripts and tools"},
      {{"android", "ios", "macos", "windows", "linux", "web"}, "platform runner"},
      {{"examples", "example"}, "examples"},
      {{"third_party", "vendor"}, "vendored code, don't edit"},
  };
  for (const auto& [names, role] : roles)
    if (names.contains(folder)) return role;
  return {};
}

// The result must depend on nothing but the arguments, with a fixed order and no time stamp,
// because assess() compares it with the stored text. Anything that varied between calls would make
// AGENTS.md look out of date at every check.
QString AgentsMd::section(const ProjectFacts& facts, const ProjectCommands& commands) {
  QStringList lines{kStart, QStringLiteral("## Commands"), QString()};
  const std::pair<const char*, const std::optional<QString>*> named[] = {
      {"Build", &commands.build}, {"Test", &commands.test}, {"Lint", &commands.lint},
      {"Format", &commands.format}, {"Run", &commands.run}};
  bool any = false;
  // One star reads the optional to see whether the command is known, two stars read its text.
  for (const auto& [label, command] : named)
    if (*command) {
      any = true;
      lines.append(QLatin1String("- ") + QLatin1String(label) + QLatin1String(": ") + code(**command));
    }
  if (!any) lines.append(QStringLiteral("- No build or test command found yet."));

  QMap<QString, int> folders;  // sorted by name in character-code order
  for (const QString& path : facts.files) {
    const qsizetype slash = path.indexOf(u'/');
    // Counts files at any depth under their top-level folder and leaves out root files and dot
    // folders. "src/a.cpp", "src/x/b.cpp" and "README.md" give the one line "`src/`: source, 2
    // files".
    if (slash > 0 && !path.startsWith(u'.')) ++folders[path.left(slash)];
  }
  if (!folders.isEmpty()) {
    lines << QString() << QStringLiteral("## Layout") << QString();
    int shown = 0;
    // The first 14 folders by name are shown, which bounds the section's length in a project with
    // many folders.
    for (auto it = folders.cbegin(); it != folders.cend() && shown < 14; ++it, ++shown) {
      const QString role = _describe(it.key());
      lines.append(QLatin1String("- ") + code(it.key() + u'/') + QLatin1String(": ") +
                   (role.isEmpty() ? QString() : role + QLatin1String(", ")) + plural(it.value(), "file"));
    }
  }
  // Root files are left out, as the section would otherwise tell its reader to read the very file
  // it stands in.
  QList<InstructionFile> more;
  for (const InstructionFile& f : instructionFiles(facts.files))
    if (!f.root()) more.append(f);
  if (!more.isEmpty()) {
    lines << QString() << QStringLiteral("## More instructions") << QString()
          << QStringLiteral("Read these too when working in or near them:") << QString();
    for (qsizetype i = 0; i < more.size() && i < 20; ++i)
      lines.append(QLatin1String("- ") + code(more[i].path) + QLatin1String(" (") + more[i].readBy + u')');
  }
  lines << QString() << QStringLiteral("## Conventions") << QString();
  if (commands.language) lines.append(QLatin1String("- Main language: ") + *commands.language + u'.');
  if (commands.format)
    lines.append(QLatin1String("- Format changed files with ") + code(*commands.format) +
                 QLatin1String(" before finishing."));
  if (commands.test)
    lines.append(QLatin1String("- Run ") + code(*commands.test) + QLatin1String(" after changes and keep it passing."));
  // Added whatever was detected, so the Conventions heading never stands over an empty list.
  lines.append(QStringLiteral("- Never read or change secrets such as `.env` files and keys."));
  // No newline follows the end marker, so update() can put the section in place of the old one
  // without adding blank lines each time.
  lines.append(kEnd);
  return lines.join(u'\n');
}

// A missing or blank file becomes a whole new one, a text without a usable pair of markers gets
// the section at its end, and otherwise just the part between and including the markers is
// replaced.
QString AgentsMd::update(const std::optional<QString>& current, const ProjectFacts& facts,
                         const ProjectCommands& commands) {
  const QString built = section(facts, commands);
  if (!current || current->trimmed().isEmpty())
    return QStringLiteral("# AGENTS.md\n\nInstructions for coding agents (Claude Code, Codex, Gemini CLI and others) "
                          "working in this project.\n\n") +
           built + u'\n';
  const qsizetype start = current->indexOf(kStart);
  const qsizetype end = current->indexOf(kEnd);
  // An end marker that stands before the start marker counts as no pair. The hand-written text is
  // kept except for its trailing whitespace, which gives way to one blank line.
  if (start < 0 || end < 0 || end <= start) return trimmedEnd(*current) + QLatin1String("\n\n") + built + u'\n';
  // Skips the old end marker because the new section brings its own; without the added size every
  // update would leave one more marker behind.
  return current->left(start) + built + current->mid(end + kEnd.size());
}

// ---- the assessment ----

int Readiness::ready() const {
  int n = 0;
  for (const Finding& f : findings) n += f.state == FindingState::ok;
  return n;
}

// The file name or a folder on the path is enough: "src/cart.spec.ts" counts by name,
// "lib/test/helpers.dart" by folder.
bool isTestFile(const QString& path) {
  static const QRegularExpression name(
      QStringLiteral("(^test_.*\\.py$)|(_test\\.\\w+$)|(\\.(test|spec)\\.\\w+$)|(Test\\.(java|kt|cs)$)|(_spec\\.rb$)"));
  static const QRegularExpression folder(QStringLiteral("(^|/)(test|tests|__tests__|spec)/"));
  // The name pattern gets the last segment alone, since its "^test_" part must match at the start
  // of the file name and not of the path.
  return name.match(path.section(u'/', -1)).hasMatch() || folder.match(path).hasMatch();
}

// Test files are not source files here, so untestedFolders counts just the code that tests should
// cover. The extension is compared case-sensitively.
bool isSourceFile(const QString& path) {
  static const QSet<QString> extensions = {"dart", "ts", "tsx", "js",    "jsx",     "py", "go",
                                           "rs",   "java", "kt", "cs",  "rb",      "php", "swift",
                                           "zorblet", "c", "cpp", "h",  "vue",     "svelte"};
  // The last dot decides, so "types.d.ts" counts as "ts". For "v1.2/Makefile" the rest is
  // "2/Makefile", which is not in the set.
  const qsizetype dot = path.lastIndexOf(u'.');
  return dot >= 0 && extensions.contains(path.mid(dot + 1)) && !isTestFile(path);
}

// Counts source files per folder, then drops the folders that a test path mentions. It judges by
// paths alone and doesn't look into the tests.
QStringList untestedFolders(const ProjectFacts& facts) {
  static const QStringList grouped = {"lib", "src", "app", "pkg", "internal"};
  static const QStringList skipped = {"test",    "tests",   "docs",  "example",     "examples",
                                      "scripts", "tools", "third_party", "vendor"};
  QStringList tests;
  for (const QString& f : facts.files)
    if (isTestFile(f)) tests.append(f);
  QMap<QString, int> counts;
  for (const QString& path : facts.files) {
    if (!isSourceFile(path)) continue;
    const QStringList parts = path.split(u'/');
    if (parts.size() < 2) continue;
    // Below the usual container folders the second level is the unit: "src/agents/a.cpp" counts
    // for "src/agents". "src/main.cpp" has no second folder and counts for "src", and
    // "cli/cmd/a.go" counts for "cli".
    const QString folder = parts.size() >= 3 && grouped.contains(parts[0]) ? parts[0] + u'/' + parts[1] : parts[0];
    // Tests the first segment alone, so "src/tools" is still examined although a top-level "tools"
    // is skipped.
    if (folder.startsWith(u'.') || skipped.contains(parts[0])) continue;
    ++counts[folder];
  }
  QStringList out;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    if (it.value() < 2) continue;
    const QString& folder = it.key();
    const QString last = folder.section(u'/', -1);
    bool mentioned = false;
    // For "src/agents" a test counts as a mention when it lies in a folder such as "test/agents/",
    // when its name starts like "tests/agents_test.py", or when it sits inside "src/agents/"
    // itself.
    for (const QString& t : tests)
      if (t.contains(last + u'/') || t.contains(u'/' + last + u'_') || t.startsWith(folder + u'/')) {
        mentioned = true;
        break;
      }
    if (!mentioned) out.append(folder);
  }
  return out;  // QMap keeps keys in character-code order
}

namespace {
// Library-private: built once.
const QRegularExpression _secret(QStringLiteral(
    "(^|/)(\\.env(\\.[\\w-]+)?|.*\\.pem|.*\\.key|.*\\.p12|.*\\.pfx|id_rsa|id_ed25519|credentials\\.json|"
    "service-account.*\\.json|\\.npmrc|\\.netrc)$"));
}  // namespace

// Judges by the path alone and never reads the file. ".env.local" matches, while ".env.example"
// matches the first pattern too and is then let off by the second.
bool looksSecret(const QString& path) {
  static const QRegularExpression example(QStringLiteral("\\.(example|sample|template|dist)$"));
  return _secret.match(path).hasMatch() && !example.match(path).hasMatch();
}

// The ids must stay stable, because ReadinessCheck finds the card of a finding by its id. The
// commands come first, as the staleness test and several findings depend on them.
Readiness assess(const ProjectFacts& facts) {
  Readiness r;
  r.commands = detectCommands(facts);
  const ProjectCommands& c = r.commands;
  const auto add = [&](QString id, FindingState state, QString title, QString detail, FixKind fix,
                       std::optional<QString> label = std::nullopt, std::optional<QString> path = std::nullopt) {
    r.findings.append({std::move(id), state, std::move(title), std::move(detail), fix, std::move(label),
                       std::move(path)});
  };
  const QString* agents = textOf(facts, QLatin1String("AGENTS.md"));
  if (!agents) {
    add("instructions", FindingState::bad, "No agent instructions",
        "No AGENTS.md: agents will guess how to build and test.", FixKind::writeInstructions, "Write AGENTS.md");
  } else if (!agents->contains(AgentsMd::kStart)) {
    add("instructions", FindingState::warn, "AGENTS.md has no Velmora section",
        "Velmora can keep the commands and folders in it up to date.", FixKind::writeInstructions,
        "Add the section");
  } else if (AgentsMd::update(*agents, facts, c) != *agents) {
    // Reached when rebuilding the section gives a different text. This works because update()
    // returns an up-to-date text unchanged, so a difference means new commands, folders, file
    // counts or instruction files.
    add("instructions", FindingState::warn, "AGENTS.md is out of date",
        "The project changed since Velmora last wrote its section.", FixKind::writeInstructions, "Update");
  } else {
    const QList<InstructionFile> files = instructionFiles(facts.files);
    QString detail = QStringLiteral("AGENTS.md");
    // The number covers all other files but at most four are named: with seven files the text says
    // "6 more" and lists four.
    if (files.size() >= 2) {
      QStringList others;
      for (const InstructionFile& f : files)
        if (f.path != u"AGENTS.md" && others.size() < 4) others.append(f.path);
      detail = QLatin1String("AGENTS.md and ") + QString::number(files.size() - 1) + QLatin1String(" more: ") +
               others.join(QLatin1String(", "));
    }
    add("instructions", FindingState::ok, "Agent instructions", detail, FixKind::none);
  }
  // Without AGENTS.md there is nothing to point at, and the fix for that finding proposes the
  // pointer files as well.
  if (agents) {
    QStringList named;
    for (const char* name : {"CLAUDE.md", "GEMINI.md"}) {
      const QString* t = textOf(facts, QLatin1String(name));
      // A missing file is treated like one that doesn't mention AGENTS.md.
      if (!t || !t->contains(QLatin1String("AGENTS.md"))) named.append(QLatin1String(name));
    }
    if (!named.isEmpty())
      add("pointers", FindingState::warn,
          named.join(QLatin1String(" and ")) + (named.size() == 1 ? QLatin1String(" doesn't") : QLatin1String(" don't")) +
              QLatin1String(" point at AGENTS.md"),
          "Claude Code and Gemini CLI read their own files.", FixKind::writeInstructions, "Point them at it");
  }
  // A run command is accepted in place of a build command, since some toolchains have no build
  // step.
  if (c.build || c.run)
    add("build", FindingState::ok, "Build command found", c.build ? *c.build : *c.run, FixKind::none);
  else
    add("build", FindingState::warn, "No build command found", "Add one to AGENTS.md so agents can check their work.",
        FixKind::task, "Ask an agent");
  qsizetype testFiles = 0;
  for (const QString& f : facts.files) testFiles += isTestFile(f);
  // The file count is asked before the command, so a toolchain's standard test command can't hide
  // that there are no test files.
  if (testFiles == 0)
    add("tests", FindingState::bad, "No tests", "Agents can't tell if they broke something.", FixKind::safetyNet,
        "Add a safety net");
  else if (!c.test)
    add("tests", FindingState::warn, "Tests but no test command", QString::number(testFiles) + " test files",
        FixKind::task, "Ask an agent");
  else
    add("tests", FindingState::ok, "Tests found", *c.test + QStringLiteral(" · ") + plural(testFiles, "test file"),
        FixKind::none);
  if (facts.tracked) {
    // The set keeps no order: git's order is the file list's, tracked paths first.
    int secrets = 0;
    QStringList order;
    for (const QString& f : facts.files)
      if (facts.tracked->contains(f)) order.append(f);
    for (const QString& path : order) {
      // Stops after five reported files, so that a folder full of keys doesn't bury the other
      // findings.
      if (secrets == 5) break;
      if (!looksSecret(path)) continue;
      ++secrets;
      add("secret:" + path, FindingState::bad, path + " is tracked in git",
          "Agents and anyone with the repository can read it.", FixKind::untrack, "Untrack and ignore", path);
    }
  }
  // The path is written as a .gitignore pattern: the leading slash ties "/build/" to the project
  // root, and the trailing one limits it to directories.
  for (const auto& [folder, ignored] : facts.heavy)
    if (!ignored)
      add("heavy:" + folder, FindingState::warn, folder + "/ is not ignored", "Generated files waste the agent's context.",
          FixKind::ignore, "Ignore", u'/' + folder + u'/');
  for (qsizetype i = 0; i < facts.big.size() && i < 3; ++i) {
    const auto& [path, size] = facts.big[i];
    // Adding half a megabyte before the division rounds to the nearest one: 5767168 bytes (5.5 MB)
    // give 6.
    const qint64 mb = (size + 524288) / 1048576;
    add("big:" + path, FindingState::warn, path + " is " + QString::number(mb) + " MB and not ignored", QString(),
        FixKind::ignore, "Ignore", u'/' + path);
  }
  // This finding has no path, which ReadinessCheck::fix takes as the request to create the file
  // with default entries.
  if (facts.tracked && !textOf(facts, QLatin1String(".gitignore")))
    add("gitignore", FindingState::warn, "No .gitignore", QString(), FixKind::ignore, "Add one");
  // With no tests at all the "tests" finding already covers every folder, so single folders are
  // not listed again.
  if (testFiles > 0) {
    const QStringList untested = untestedFolders(facts);
    for (qsizetype i = 0; i < untested.size() && i < 3; ++i)
      add("untested:" + untested[i], FindingState::warn, "No tests in " + untested[i] + "/", QString(),
          FixKind::safetyNet, "Add a safety net", untested[i]);
  }
  if (c.format)
    add("format", FindingState::ok, "Formatter set up", *c.format, FixKind::none);
  else
    add("format", FindingState::warn, "No formatter", "Agent edits won't match your style.", FixKind::task,
        "Ask an agent");
  return r;
}
