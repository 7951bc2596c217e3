/*
 * Sorts a project's source files into modules by folder, links the modules through the imports
 * found in their text, and renders the result as Markdown. buildProjectMap works in passes that
 * depend on each other: code files create the modules, their stems make import targets resolvable,
 * then files are read for imports, and last the tests are attached to modules that already exist.
 * Saves come in through changed, which restarts a timer whose timeout runs refresh. refresh lists,
 * builds, renders and writes through the callbacks given to the constructor, with busy_ keeping
 * runs from overlapping.
 */
#include "agents/project_map.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace {

// Folders that only hold other folders, so moduleOf looks past them for the module's own name.
// Matching is case-sensitive, which is why both "source" and "Sources" are listed.
const QSet<QString> kContainers = {"src",      "lib",    "app",     "apps", "pkg",  "internal", "cmd",
                                   "packages", "source", "Sources", "main", "java", "kotlin"};
const QSet<QString> kTestFolders = {"test", "tests", "__tests__", "spec", "specs", "integration_test", "e2e", "Tests"};
const QSet<QString> kEntryNames = {"main", "index", "app", "server", "cli", "__main__", "program", "manage"};
const QSet<QString> kSourceExtensions = {"dart", "js",  "jsx", "mjs", "cjs",     "ts",    "tsx", "py",  "go",  "rs",
                                         "java", "kt",  "kts", "swift", "cs",    "rb",    "php", "c",   "cc",  "cpp",
                                         "h",    "hpp", "zorblet", "scala", "ex", "exs", "lua", "vue", "svelte"};

QString lastSegment(const QString& path) { return path.section(u'/', -1); }

// Keeps a list free of duplicates while preserving insertion order. The search is linear, which
// suits the short lists kept per module.
void addOnce(QStringList& set, const QString& value) {
  if (!set.contains(value)) set.append(value);
}

// Import forms of several languages, tried on any file whatever its extension. importsIn reads
// capture group 1, so a new pattern must hold its target there and keep other groups
// non-capturing. The multiline option lets ^ match at each line start; the require pattern has no
// ^ because the call can stand anywhere in a line.
const QList<QRegularExpression>& importPatterns() {
  static const QList<QRegularExpression> patterns = [] {
    const auto ml = QRegularExpression::MultilineOption;
    QList<QRegularExpression> p = {
        QRegularExpression(QStringLiteral(R"re(^\s*(?:import|export)\s[^;\n]*?['"]([^'"]+)['"])re"), ml),
        QRegularExpression(QStringLiteral(R"re(^\s*import\s+['"]([^'"]+)['"])re"), ml),
        QRegularExpression(QStringLiteral(R"re(require\(\s*['"]([^'"]+)['"]\s*\))re")),
        QRegularExpression(QStringLiteral(R"re(^\s*from\s+([.\w]+)\s+import\b)re"), ml),
        QRegularExpression(QStringLiteral(R"re(^\s*import\s+([\w.]+)\s*$)re"), ml),
        QRegularExpression(QStringLiteral(R"re(^\s*(?:import\s+)?(?:\w+\s+)?"([\w./-]+)"\s*$)re"), ml),
        QRegularExpression(QStringLiteral(R"re(^\s*use\s+crate::(\w+))re"), ml),
        QRegularExpression(QStringLiteral(R"re(^\s*mod\s+(\w+)\s*;)re"), ml),
        QRegularExpression(QStringLiteral(R"re(^\s*(?:import|using)\s+(?:static\s+)?([\w.]+)\s*;?\s*$)re"), ml),
    };
    for (QRegularExpression& r : p) r.optimize();
    return p;
  }();
  return patterns;
}

// The folder segments of a path: "a/b/c.ts" gives [a, b], and a file at the root gives an empty
// list. split returns at least one segment, so removeLast has something to remove.
QStringList folderOf(const QString& path) {
  QStringList segments = path.split(u'/');
  segments.removeLast();
  return segments;
}

// Map order: by path in character-code order, the top level last.
bool mapOrder(const MapModule& a, const MapModule& b) {
  // Testing a first also answers false when both are ".", as a strict ordering must. Without these
  // two lines "." would sort before the lettered folders.
  if (a.path == u".") return false;
  if (b.path == u".") return true;
  return a.path < b.path;
}

}  // namespace

const QString ProjectMap::kMapFile = QStringLiteral(".velmora/map.md");

// A linear search by exact path. The pointer leads into modules, so it holds only until that list
// is changed or destroyed; an unknown path gives null.
const MapModule* ProjectMapData::operator[](const QString& path) const {
  for (const MapModule& m : modules)
    if (m.path == path) return &m;
  return nullptr;
}

// Counts code files only: tests are kept in a separate list of each module.
qsizetype ProjectMapData::fileCount() const {
  qsizetype n = 0;
  for (const MapModule& m : modules) n += m.files.size();
  return n;
}

ProjectMap::ProjectMap(ListFiles listFiles, PackageName packageName, Read read, Write write, int delayMs)
    : listFiles_(std::move(listFiles)),
      packageName_(std::move(packageName)),
      read_(std::move(read)),
      write_(std::move(write)) {
  timer_.setSingleShot(true);
  timer_.setInterval(delayMs);
  // The name is read when the timer fires, so the latest one given to changed is used. refresh
  // takes it by value and is unaffected if pendingName_ changes while it is suspended.
  connect(&timer_, &QTimer::timeout, this, [this] {
    QCoro::connect(refresh(pendingName_), this, [] {});
  });
}

bool ProjectMap::isSourceFile(const QString& path) {
  const qsizetype dot = path.lastIndexOf(u'.');
  if (dot < 0) return false;
  // A hidden file or folder anywhere in the path rules the file out, so ".cache/a.js" is no
  // source. The size check lets a plain "." segment through, as in "./a.js".
  for (const QString& segment : path.split(u'/'))
    if (segment.size() > 1 && segment.startsWith(u'.')) return false;
  return kSourceExtensions.contains(path.mid(dot + 1));
}

// A test is recognised by any folder on its path or by its file name. The first pattern sees the
// lowercased name; the second needs the capital, so "CartTest.java" matches and "Latest.java" does
// not.
bool ProjectMap::isTestFile(const QString& path) {
  static const QRegularExpression lowered(
      QStringLiteral(R"re((^test_|_test\.|\.test\.|\.spec\.|_spec\.|tests?\.(py|go|rs)$))re"));
  static const QRegularExpression named(QStringLiteral(R"re((Test|Tests|Spec)\.(java|kt|swift|cs|scala)$)re"));
  const QStringList segments = path.split(u'/');
  for (const QString& s : segments)
    if (kTestFolders.contains(s)) return true;
  const QString name = segments.last();
  return lowered.match(name.toLower()).hasMatch() || named.match(name).hasMatch();
}

QString ProjectMap::moduleOf(const QString& path) {
  const QStringList folders = folderOf(path);
  if (folders.isEmpty()) return QStringLiteral(".");
  // Steps over leading containers but stops at the last folder, so that one is always left to name
  // the module. "src/app/agents/x.cpp" skips src and app and gives "src/app/agents";
  // "src/app/x.cpp" gives "src/app"; "lib/net/http/x.dart" stops at net and gives "lib/net".
  int count = 0;
  while (count < folders.size() - 1 && kContainers.contains(folders[count])) ++count;
  return folders.mid(0, count + 1).join(u'/');
}

QStringList ProjectMap::importsIn(const QString& text) {
  // Imports normally stand near the top, so only the first kImportSearchChars characters are
  // searched, which bounds the regex work on long files.
  const QString head = text.left(kImportSearchChars);
  QStringList out;
  // Targets come out grouped by pattern, not in the order of the text. One line can match two
  // patterns, as import "x" does, and addOnce keeps a single copy.
  for (const QRegularExpression& pattern : importPatterns()) {
    auto it = pattern.globalMatch(head);
    while (it.hasNext()) {
      const QString target = it.next().captured(1);
      if (!target.isEmpty()) addOnce(out, target);
    }
  }
  return out;
}

// The parameters are taken by value because the coroutine suspends on reads, and a reference to a
// caller's temporary could dangle by then.
QCoro::Task<ProjectMapData> ProjectMap::buildProjectMap(QStringList files, Read read,
                                                        std::optional<QString> packageName) {
  ProjectMapData data;
  QStringList sources;
  for (const QString& f : files)
    if (isSourceFile(f)) sources.append(f);
  // Sorting before the cut makes the kept files the same on each run, whatever order the listing
  // had. The limit covers code and tests together, since they are split afterwards.
  std::sort(sources.begin(), sources.end());
  if (sources.size() > kMaxSources) {
    data.truncated = true;
    sources.resize(kMaxSources);
  }
  QStringList code, tests;
  for (const QString& s : sources) (isTestFile(s) ? tests : code).append(s);

  QList<MapModule>& modules = data.modules;
  // The positions stay right only while modules is neither reordered nor shortened, so the final
  // sort has to come after the last use of moduleAt.
  QHash<QString, qsizetype> index;  // module path -> position, in creation order
  const auto moduleAt = [&](const QString& path) -> MapModule* {
    const auto it = index.constFind(path);
    return it == index.constEnd() ? nullptr : &modules[*it];
  };
  for (const QString& file : code) {
    const QString path = moduleOf(file);
    if (!index.contains(path)) {
      index.insert(path, modules.size());
      modules.append(MapModule{path, {}, {}, {}, {}, {}});
    }
    MapModule& m = modules[index[path]];
    m.files.append(file);
    // The name up to its first dot is compared in lower case, so "Main.kt" gives "main" and
    // "server.dev.js" gives "server".
    if (kEntryNames.contains(lastSegment(file).section(u'.', 0, 0).toLower())) m.entryPoints.append(file);
  }
  // Lets an import that omits or changes the extension find its file: "lib/net/http.dart" is
  // stored as "lib/net/http". Files with the same stem share a folder and therefore a module, so
  // the list holds one entry and first() in resolve is unambiguous.
  QHash<QString, QStringList> stems;  // file path without its extension -> module paths
  for (const MapModule& m : modules)
    for (const QString& file : m.files) {
      const qsizetype dot = file.lastIndexOf(u'.');
      addOnce(stems[dot < 0 ? file : file.left(dot)], m.path);
    }

  static const QRegularExpression pythonRelative(QStringLiteral(R"re(^\.+\w)re"));
  static const QRegularExpression dotted(QStringLiteral(R"re(^[\w]+(\.[\w]+)+$)re"));
  static const QRegularExpression extension(QStringLiteral(R"re(\.\w+$)re"));
  // Turns an import target into the path of a module in the map, or nothing for an outside
  // library. It rewrites the target as a project path, looks for a file of that stem, then falls
  // back to folder names. Each path it returns exists in index, which is why callers use
  // moduleAt's result without a null check.
  const auto resolve = [&](const QString& from, QString target) -> std::optional<QString> {
    if (packageName && target.startsWith(QLatin1String("package:") + *packageName + u'/')) {
      // The 9 counts "package:" (8) and the slash. With the package name "shop",
      // "package:shop/net/http.dart" drops 13 characters and becomes "lib/net/http.dart".
      target = QLatin1String("lib/") + target.mid(packageName->size() + 9);
    } else if (packageName && target.startsWith(*packageName + u'/')) {
      target = target.mid(packageName->size() + 1);
    } else if (target.startsWith(u'.')) {
      QStringList segments = folderOf(from);
      // Python's relative form has leading dots and no slash. One dot means the current package,
      // so one folder fewer than the dots is removed: "..core.db" in "pkg/api/v1/a.py" becomes
      // "pkg/api/core/db".
      if (pythonRelative.match(target).hasMatch() && !target.contains(u'/')) {
        qsizetype dots = 0;
        while (dots < target.size() && target[dots] == u'.') ++dots;
        for (qsizetype i = 0; i < dots - 1 && !segments.isEmpty(); ++i) segments.removeLast();
        segments += target.mid(dots).split(u'.');
      } else {
        // Walks the path from the importing file's folder: "../net/http.js" in "src/ui/a.js"
        // becomes "src/net/http.js". Going above the project root stops at the root.
        for (const QString& part : target.split(u'/')) {
          if (part == u"..") {
            if (!segments.isEmpty()) segments.removeLast();
          } else if (part != u"." && !part.isEmpty()) {
            segments.append(part);
          }
        }
      }
      target = segments.join(u'/');
    } else if (dotted.match(target).hasMatch()) {
      target.replace(u'.', u'/');
    } else if (!target.contains(u'/') && index.contains(target)) {
      return target;
    }
    QString base = target;
    if (const auto m = extension.match(base); m.hasMatch()) base.remove(m.capturedStart(), m.capturedLength());
    // A target may name a folder that stands for its index file, so the usual index names of
    // JavaScript, Python and Rust are tried after the exact stem.
    for (const QString& candidate : {base, base + QLatin1String("/index"), base + QLatin1String("/__init__"),
                                     base + QLatin1String("/mod")}) {
      const auto it = stems.constFind(candidate);
      if (it != stems.constEnd() && !it->isEmpty()) return it->first();
    }
    // No file matched, so the target is placed by folder. The slashes in each test make whole
    // segments match: "net" fits "acme/net/Client" but not "acme/network/Client". The first module
    // in creation order wins, and "." is skipped because it is no folder name.
    for (const MapModule& m : modules) {
      if (m.path == u".") continue;
      const QString& p = m.path;
      if (base == p || base.startsWith(p + u'/') || base.endsWith(u'/' + p) || base.contains(u'/' + p + u'/'))
        return p;
    }
    return std::nullopt;
  };

  // One file that cannot be read costs the map only that file's imports.
  const auto readOrSkip = [&](const QString& file) -> QCoro::Task<std::optional<QString>> {
    try {
      auto reading = read(file);
      std::optional<QString> text = co_await std::move(reading);
      co_return text;
    } catch (const std::exception&) {
      // Only a thrown exception is recorded as unread. A read that returns no text also skips the
      // file, but without naming it in the map.
      data.unread.append(file);
      co_return std::nullopt;
    }
  };

  for (qsizetype i = 0; i < modules.size(); ++i) {
    // A copy of the list, so the loop does not depend on a reference into modules while it
    // suspends and while the entries are being changed.
    const QStringList ownFiles = modules[i].files;
    for (const QString& file : ownFiles) {
      auto reading = readOrSkip(file);
      const std::optional<QString> text = co_await std::move(reading);
      if (!text) continue;
      for (const QString& target : importsIn(*text)) {
        const std::optional<QString> used = resolve(file, target);
        // Imports inside the same module say nothing about how modules relate, so they are
        // dropped. The next two lines record both ends together, which keeps uses and usedBy
        // mirrored.
        if (!used || *used == modules[i].path) continue;
        addOnce(modules[i].uses, *used);
        addOnce(moduleAt(*used)->usedBy, modules[i].path);
      }
    }
  }

  // Places a test by the cheapest evidence first: its own folder's module, then a module named
  // like the folder under the test folder, and only then its imports, which cost a read. A test
  // matched by its imports can be listed under several modules.
  for (const QString& test : tests) {
    const QStringList segments = test.split(u'/');
    QStringList rest;
    for (qsizetype i = 0; i < segments.size(); ++i)
      if (kTestFolders.contains(segments[i])) {
        // The path below the outermost test folder: "test/net/http_test.dart" leaves [net,
        // http_test.dart]. The file name counts as one, so at least two entries are needed before
        // the first is a folder, here matching a module such as "lib/net".
        rest = segments.mid(i + 1);
        break;
      }
    QString candidate = moduleOf(test);
    if (!index.contains(candidate) || kTestFolders.contains(lastSegment(candidate)) ||
        kTestFolders.contains(candidate))
      candidate.clear();
    if (candidate.isEmpty() && rest.size() >= 2)
      for (const MapModule& m : modules)
        if (lastSegment(m.path) == rest.first()) candidate = m.path;
    if (!candidate.isEmpty()) {
      moduleAt(candidate)->tests.append(test);
      continue;
    }
    auto reading = readOrSkip(test);
    const std::optional<QString> text = co_await std::move(reading);
    if (!text) continue;
    for (const QString& target : importsIn(*text))
      if (const std::optional<QString> tested = resolve(test, target)) addOnce(moduleAt(*tested)->tests, test);
  }
  // Must stay last, because it moves modules away from the positions held in index.
  std::stable_sort(modules.begin(), modules.end(), mapOrder);
  co_return data;
}

// The text depends only on its arguments and holds no time stamp, so an unchanged project gives
// identical text and refresh can skip the write.
QString ProjectMap::mapMarkdown(const ProjectMapData& data, const QString& name) {
  const auto count = [](qsizetype n, const char* one, const char* many) {
    return QString::number(n) + u' ' + QLatin1String(n == 1 ? one : many);
  };
  QString out = QStringLiteral("# Project map") + (name.isEmpty() ? QString() : QLatin1String(": ") + name) +
                QLatin1String("\n\n");
  out += QLatin1String(
      "<!-- Written by Velmora from the project's files and imports, and refreshed when files are saved. "
      "Edits here are overwritten. -->\n\n");
  out += QString::number(data.modules.size()) + QLatin1String(" modules, ") + QString::number(data.fileCount()) +
         QLatin1String(" source files");
  if (data.truncated) out += QLatin1String(" (the first ") + QString::number(data.fileCount()) + QLatin1String(" read)");
  out += QLatin1String(".\n\n");
  // At most 20 names are printed, and 8 tests per module further down, with an ellipsis when more
  // exist, so the map stays short enough to read.
  if (!data.unread.isEmpty())
    out += QLatin1String("Not read (too large or unreadable), so their imports are missing: ") +
           data.unread.mid(0, 20).join(QLatin1String(", ")) +
           (data.unread.size() > 20 ? QStringLiteral(", …") : QString()) + QLatin1String(".\n\n");
  for (const MapModule& m : data.modules) {
    out += QLatin1String("## ") + (m.path == u"." ? QStringLiteral("top level") : m.path) + QLatin1String("\n\n");
    out += QLatin1String("- ") + count(m.files.size(), "file", "files") + QLatin1String(", ") +
           (m.tests.isEmpty() ? QStringLiteral("no tests") : count(m.tests.size(), "test file", "test files")) + u'\n';
    if (!m.entryPoints.isEmpty()) out += QLatin1String("- Entry points: ") + m.entryPoints.join(QLatin1String(", ")) + u'\n';
    if (!m.uses.isEmpty()) {
      // uses is in the order imports were met. Sorting a copy keeps the text steady when only that
      // order changes.
      QStringList sorted = m.uses;
      std::sort(sorted.begin(), sorted.end());
      out += QLatin1String("- Uses: ") + sorted.join(QLatin1String(", ")) + u'\n';
    }
    if (!m.usedBy.isEmpty()) {
      QStringList sorted = m.usedBy;
      std::sort(sorted.begin(), sorted.end());
      out += QLatin1String("- Used by: ") + sorted.join(QLatin1String(", ")) + u'\n';
    }
    if (!m.tests.isEmpty())
      out += QLatin1String("- Tests: ") + m.tests.mid(0, 8).join(QLatin1String(", ")) +
             (m.tests.size() > 8 ? QStringLiteral(", …") : QString()) + u'\n';
    out += u'\n';
  }
  return out;
}

QCoro::Task<void> ProjectMap::refresh(QString name) {
  if (busy_) co_return;
  // Set before the first suspension, so a second call made while this one waits returns at once
  // instead of building in parallel.
  busy_ = true;
  notify();
  try {
    auto listing = listFiles_();
    const QStringList files = co_await std::move(listing);
    auto naming = packageName_();
    const std::optional<QString> package = co_await std::move(naming);
    auto building = buildProjectMap(files, read_, package);
    // Replaced before the file is touched, so if reading or writing the map file throws, the new
    // map is still held in memory.
    data_ = co_await std::move(building);
    const QString text = mapMarkdown(*data_, name);
    auto reading = read_(kMapFile);
    const std::optional<QString> old = co_await std::move(reading);
    // A missing file reads as no value, which differs from any text, so the first map is written.
    if (old != text) {
      auto writing = write_(kMapFile, text);
      co_await std::move(writing);
    }
  } catch (...) {
    // A refresh that fails keeps the map it had; the next save tries again.
  }
  // Reached after success and failure alike because the handler above swallows everything.
  // Otherwise busy_ would stay set and block later refreshes.
  busy_ = false;
  notify();
}

void ProjectMap::changed(const QString& name) {
  pendingName_ = name;
  // start() on a running timer begins the interval again. With the default 3000 ms, saves at 0, 1
  // and 2 seconds give one refresh at 5 seconds.
  timer_.start();
}

void ProjectMap::reset() {
  data_.reset();
  // Stops a waiting refresh, which would otherwise fill in the map again after it was cleared.
  timer_.stop();
  notify();
}
