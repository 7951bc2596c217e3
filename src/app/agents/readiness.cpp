#include "agents/readiness.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

namespace {

const QString* textOf(const ProjectFacts& facts, QLatin1String name) {
  for (const auto& [file, text] : facts.texts)
    if (file == name) return &text;
  return nullptr;
}

bool present(const ProjectFacts& facts, const char* name) { return textOf(facts, QLatin1String(name)); }

QString text(const ProjectFacts& facts, const char* name) {
  const QString* t = textOf(facts, QLatin1String(name));
  return t ? *t : QString();
}

bool listed(const ProjectFacts& facts, const char* path) { return facts.files.contains(QLatin1String(path)); }

ProjectCommands javaScript(const ProjectFacts& facts) {
  QJsonObject scripts;
  const QJsonDocument doc = QJsonDocument::fromJson(text(facts, "package.json").toUtf8());
  if (doc.isObject() && doc.object().value(QLatin1String("scripts")).isObject())
    scripts = doc.object().value(QLatin1String("scripts")).toObject();
  const QString manager = listed(facts, "pnpm-lock.yaml")                              ? QStringLiteral("pnpm")
                          : listed(facts, "yarn.lock")                                 ? QStringLiteral("yarn")
                          : listed(facts, "bun.lockb") || listed(facts, "bun.lock")    ? QStringLiteral("bun")
                                                                                       : QStringLiteral("npm");
  const auto s = [&](std::initializer_list<const char*> names) -> std::optional<QString> {
    for (const char* n : names) {
      const QString name = QLatin1String(n);
      if (!scripts.contains(name)) continue;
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
  if (!c.format && (present(facts, ".prettierrc") || present(facts, ".prettierrc.json")))
    c.format = QStringLiteral("npx prettier --write .");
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
  static const QRegularExpression flutterSdk(QStringLiteral("^\\s+sdk:\\s*flutter"),
                                             QRegularExpression::MultilineOption);
  const bool flutter = flutterSdk.match(text(facts, "pubspec.yaml")).hasMatch();
  const QString tool = flutter ? QStringLiteral("flutter") : QStringLiteral("dart");
  ProjectCommands c;
  c.build = flutter ? QStringLiteral("flutter build") : QStringLiteral("dart compile exe");
  c.test = tool + QLatin1String(" test");
  c.lint = tool + QLatin1String(" analyze");
  c.format = QStringLiteral("dart format .");
  c.run = tool + QLatin1String(" run");
  c.language = flutter ? QStringLiteral("Dart (Flutter)") : QStringLiteral("Dart");
  return c;
}

ProjectCommands python(const ProjectFacts& facts) {
  static const QRegularExpression testFile(QStringLiteral("(^|/)(test_[^/]*|[^/]*_test)\\.py$"));
  const QString manifest = text(facts, "pyproject.toml");
  const QString prefix = manifest.contains(QLatin1String("[tool.poetry]")) ? QStringLiteral("poetry run ")
                         : listed(facts, "uv.lock")                        ? QStringLiteral("uv run ")
                                                                           : QString();
  bool tests = manifest.contains(QLatin1String("pytest"));
  for (int i = 0; !tests && i < facts.files.size(); ++i) tests = testFile.match(facts.files[i]).hasMatch();
  const bool ruff = manifest.contains(QLatin1String("ruff"));
  ProjectCommands c;
  if (tests) c.test = prefix + QLatin1String("pytest");
  if (ruff) c.lint = prefix + QLatin1String("ruff check .");
  if (ruff) c.format = prefix + QLatin1String("ruff format .");
  else if (manifest.contains(QLatin1String("black"))) c.format = prefix + QLatin1String("black .");
  c.language = QStringLiteral("Python");
  return c;
}

ProjectCommands zorblet(const ProjectFacts& facts) {
  ProjectCommands c;
  for (const QString& f : facts.files)
    if (f.endsWith(QLatin1String(".zorblet"))) {
      c.run = QLatin1String("zorblet ") + f;
      break;
    }
  for (const QString& f : facts.files)
    if (f.endsWith(QLatin1String("_test.zorblet"))) {
      c.test = QLatin1String("zorblet test ") + f;
      break;
    }
  c.language = QStringLiteral("Zorblet");
  return c;
}

ProjectCommands make(const ProjectFacts& facts) {
  const QString makefile = text(facts, "Makefile");
  const auto target = [&](std::initializer_list<const char*> names) -> std::optional<QString> {
    for (const char* n : names) {
      const QRegularExpression defined(u'^' + QRegularExpression::escape(QLatin1String(n)) + u':',
                                       QRegularExpression::MultilineOption);
      if (defined.match(makefile).hasMatch()) return QLatin1String("make ") + QLatin1String(n);
    }
    return std::nullopt;
  };
  ProjectCommands c;
  c.build = target({"build", "all"});
  c.test = target({"test", "check"});
  c.lint = target({"lint"});
  c.format = target({"format", "fmt"});
  c.run = target({"run"});
  return c;
}

ProjectCommands fixed(const char* build, const char* test, const char* lint, const char* format, const char* run,
                      const char* language) {
  const auto opt = [](const char* v) { return v ? std::optional<QString>(QString::fromUtf8(v)) : std::nullopt; };
  return {opt(build), opt(test), opt(lint), opt(format), opt(run), opt(language)};
}

}  // namespace

ProjectCommands detectCommands(const ProjectFacts& facts) {
  if (present(facts, "package.json")) return javaScript(facts);
  if (present(facts, "pubspec.yaml")) return dart(facts);
  if (present(facts, "Cargo.toml"))
    return fixed("cargo build", "cargo test", "cargo clippy", "cargo fmt", "cargo run", "Rust");
  if (present(facts, "go.mod"))
    return fixed("go build ./...", "go test ./...", "go vet ./...", "gofmt -w .", "go run .", "Go");
  if (present(facts, "pyproject.toml") || present(facts, "requirements.txt")) return python(facts);
  if (present(facts, "zorblet.json")) return zorblet(facts);
  if (present(facts, "Makefile")) return make(facts);
  if (present(facts, "pom.xml")) return fixed("mvn package", "mvn test", nullptr, nullptr, nullptr, "Java");
  if (present(facts, "build.gradle") || present(facts, "build.gradle.kts"))
    return fixed("./gradlew build", "./gradlew test", nullptr, nullptr, nullptr, "Java/Kotlin");
  return {};
}
