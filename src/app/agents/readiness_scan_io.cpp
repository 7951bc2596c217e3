/*
 * Gathers the facts about one project root in a single pass. Git's listing of tracked and
 * untracked files comes first, and with it the heavy folders, the big files and the tracked set;
 * when that listing fails, the caller's own listing stands in and those three stay unfilled. Both
 * routes then meet in one list of root-relative paths, which is filtered and used to decide which
 * watched files to read. Git calls run one after another, each awaited before the next starts.
 */
#include "agents/readiness_scan_io.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "git/git_cli_io.h"

namespace readiness {

const QStringList kHeavyFolders = {
    QStringLiteral("node_modules"), QStringLiteral("dist"),       QStringLiteral("build"),
    QStringLiteral("out"),          QStringLiteral("target"),     QStringLiteral(".dart_tool"),
    QStringLiteral(".next"),        QStringLiteral("coverage"),   QStringLiteral("__pycache__"),
    QStringLiteral(".venv"),        QStringLiteral("vendor"),
};

const QStringList kWatchedFiles = {
    QStringLiteral("AGENTS.md"),      QStringLiteral("CLAUDE.md"),        QStringLiteral("GEMINI.md"),
    QStringLiteral(".gitignore"),     QStringLiteral("package.json"),     QStringLiteral("pubspec.yaml"),
    QStringLiteral("Makefile"),       QStringLiteral("Cargo.toml"),       QStringLiteral("go.mod"),
    QStringLiteral("pyproject.toml"), QStringLiteral("requirements.txt"), QStringLiteral("zorblet.json"),
    QStringLiteral(".prettierrc"),    QStringLiteral(".prettierrc.json"), QStringLiteral("deno.json"),
    QStringLiteral("pom.xml"),        QStringLiteral("build.gradle"),     QStringLiteral("build.gradle.kts"),
    QStringLiteral("composer.json"),  QStringLiteral("Gemfile"),
};

namespace {

struct Git {
  QString root;
  // The output's non-empty lines, or none when git failed or could not start.
  QCoro::Task<std::optional<QStringList>> lines(QStringList args) const {
    try {
      // By default git quotes names with non-ASCII characters and writes their bytes as octal
      // escapes; such names would match no file on disk.
      auto running = runGitUnattended(
          QStringList{QStringLiteral("-c"), QStringLiteral("core.quotepath=off")} + args, root, {});
      const GitRun run = co_await std::move(running);
      if (run.exitCode != 0) co_return std::nullopt;
      QString text = run.outText();
      text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
      co_return text.split(u'\n', Qt::SkipEmptyParts);
    } catch (...) {
      co_return std::nullopt;
    }
  }
  // A failure to run git gives -1, which the caller's test for 0 treats as "not ignored".
  QCoro::Task<int> exitCode(QStringList args) const {
    try {
      auto running = runGitUnattended(args, root, {});
      const GitRun run = co_await std::move(running);
      co_return run.exitCode;
    } catch (...) {
      co_return -1;
    }
  }
};

QString onDisk(const QString& root, const QString& relative) {
  return root.endsWith(u'/') ? root + relative : root + u'/' + relative;
}

// The added slash limits the match to whole folder names at the root: `build/a.o` matches,
// `builder/a.o` and `app/build/a.o` do not.
bool underHeavyFolder(const QString& path) {
  for (const QString& folder : kHeavyFolders)
    if (path.startsWith(folder + u'/')) return true;
  return false;
}

}  // namespace

QCoro::Task<ProjectFacts> scan(QString root, ListFiles listFiles, ReadFile readFile) {
  const Git git{root};
  ProjectFacts facts;
  QStringList all;
  auto listing = git.lines({QStringLiteral("ls-files")});
  const std::optional<QStringList> tracked = co_await std::move(listing);
  // An empty listing is still a success; only a missing one takes the fallback.
  if (!tracked) {
    auto listed = listFiles();
    const QStringList paths = co_await std::move(listed);
    const QString prefix = root.endsWith(u'/') ? root : root + u'/';
    for (const QString& path : paths) {
      const QString clean = QDir::fromNativeSeparators(path);
      // With root `/p`, `/p/src/a.c` becomes `src/a.c`; a path outside the root stays as it is.
      all.append(clean.startsWith(prefix) ? clean.mid(prefix.size()) : clean);
    }
  } else {
    auto untrackedListing =
        git.lines({QStringLiteral("ls-files"), QStringLiteral("-o"), QStringLiteral("--exclude-standard")});
    const std::optional<QStringList> untracked = co_await std::move(untrackedListing);
    // A failed untracked listing counts as empty, so the tracked files are still reported.
    all = *tracked + untracked.value_or(QStringList{});
    for (const QString& folder : kHeavyFolders) {
      if (!QFileInfo(onDisk(root, folder)).isDir()) continue;
      auto checking = git.exitCode({QStringLiteral("check-ignore"), QStringLiteral("-q"), folder + u'/'});
      const int code = co_await std::move(checking);
      facts.heavy.append({folder, code == 0});
    }
    // Sizes straight from the disk in one go: an awaited step per file would cost
    // a loop turn each, 100,000 of them in a big repository.
    const QByteArray base = QFile::encodeName(root.endsWith(u'/') ? root : root + u'/');
    QByteArray full;
    for (const QString& path : all) {
      full = base + QFile::encodeName(path);
      struct stat st {};
      // Git still lists a tracked file that was deleted from the work tree, so a failing stat is
      // skipped.
      if (::stat(full.constData(), &st) != 0) continue;
      if (st.st_size > kBigFileBytes) facts.big.append({path, qint64(st.st_size)});
    }
    // Taken before the heavy-folder filter below: a committed `dist/app.js` is in `tracked` but
    // not in `files`.
    facts.tracked = QSet<QString>(tracked->begin(), tracked->end());
  }
  for (const QString& path : all)
    if (!underHeavyFolder(path)) facts.files.append(path);
  const QSet<QString> listed(facts.files.begin(), facts.files.end());
  for (const QString& name : kWatchedFiles) {
    // The disk check finds files the listing left out, such as ignored ones.
    if (!listed.contains(name) && !QFileInfo::exists(onDisk(root, name))) continue;
    std::optional<QString> text;
    try {
      auto reading = readFile(name);
      text = co_await std::move(reading);
    } catch (...) {
    }
    // A file that could not be read still gets its entry, with empty text.
    facts.texts.append({name, text.value_or(QString())});
  }
  co_return facts;
}

}  // namespace readiness
