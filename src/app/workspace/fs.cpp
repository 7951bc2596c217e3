/*
 * Checks workspace calls before they reach a file system, and implements the one that lives in
 * memory. The wrappers reject a NUL in a path, then await the virtual hook that does the work; the
 * walk for all files goes through those wrappers too. A scratch workspace is two maps, path to
 * text and a set of folder paths, filled from one JSON blob when opened. Single edits copy both
 * maps, change them, then write the whole state back, and a failed write restores the copies.
 */
#include "workspace/fs.h"

#include <QDir>
#include <QSet>
#include <QStringDecoder>
#include <algorithm>

#include "core/blob_store.h"
#include "core/json_writer.h"
#include "core/user_error.h"
#include "workspace/fs_errors.h"
#include "workspace/fs_messages.h"

namespace {

// Used twice: as the blob's key in the store, and as the member of the JSON object that holds the
// files.
const QString kFilesKey = QStringLiteral("files");

// Compares the bare name exactly, so "build" is passed over while "Build" is walked.
bool skippedFolder(const QString& name) {
  static const QSet<QString> names{".git", "node_modules", "build", ".dart_tool", "bin", "obj",
                                   ".idea", ".vs",          "__pycache__", ".venv", "dist"};
  return names.contains(name);
}

// The macOS folder icon file really has a carriage return at the end of its name.
bool skippedFile(const QString& name) {
  static const QSet<QString> names{".DS_Store", "Thumbs.db", "desktop.ini", "ehthumbs.db", ".localized",
                                   QStringLiteral("Icon\r")};
  return names.contains(name) || name.startsWith(QLatin1String("._"));
}

// Stops at one character, so the root survives: "a//" becomes "a", but "//" becomes "/".
QString trimTrailingSlashes(QString p) {
  while (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
  return p;
}

}  // namespace

void sortEntries(QList<FsEntry>& entries) {
  // Stable, so names equal once lower-cased, such as "A" and "a", keep the order they came in.
  std::stable_sort(entries.begin(), entries.end(), [](const FsEntry& a, const FsEntry& b) {
    if (a.isDir != b.isDir) return a.isDir;
    return a.name.toLower() < b.name.toLower();
  });
}

// ---- path rules ----

QString PathRules::join(const QString& a, const QString& b) const {
  // An absolute second part replaces the first: "/a" with "/b" gives "/b", while "/a" or "/a/"
  // with "b" gives "/a/b".
  if (a.isEmpty() || b.startsWith(u'/')) return b;
  if (b.isEmpty()) return a;
  return a.endsWith(u'/') ? a + b : a + u'/' + b;
}

// "/a/b/" gives "/a", "/a" gives "/", and a bare "a" gives ".". Climbing therefore ends at "/" or
// ".", which addParents relies on to stop.
QString PathRules::dirname(const QString& path) const {
  const QString p = trimTrailingSlashes(path);
  const auto i = p.lastIndexOf(u'/');
  if (i < 0) return QStringLiteral(".");
  if (i == 0) return QStringLiteral("/");
  // Trimmed again for doubled slashes: "/a//b" is cut to "/a/" and then to "/a".
  return trimTrailingSlashes(p.left(i));
}

QString PathRules::basename(const QString& path) const {
  const QString p = trimTrailingSlashes(path);
  if (p == QLatin1String("/")) return p;
  // Without a slash lastIndexOf gives -1, so the cut starts at 0 and the whole name is kept.
  return p.mid(p.lastIndexOf(u'/') + 1);
}

// Works on the text alone: "/a/../b" becomes "/b" without a look at the disk, even if "/a" is a
// link.
QString PathRules::normalize(const QString& path) const {
  const QString p = QDir::cleanPath(path);
  return p.isEmpty() ? QStringLiteral(".") : p;
}

// Drops the shared leading parts, climbs once for each part left of `from`, then descends. For
// "/w/a/x" from "/w/b" only "w" is shared, which gives "../a/x". The split loses the leading
// slash, so both paths must be absolute or both relative.
QString PathRules::relative(const QString& path, const QString& from) const {
  const QStringList a = normalize(path).split(u'/', Qt::SkipEmptyParts);
  const QStringList b = normalize(from).split(u'/', Qt::SkipEmptyParts);
  qsizetype common = 0;
  while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
  QStringList parts;
  for (qsizetype i = common; i < b.size(); ++i)
    if (b[i] != QLatin1String(".")) parts.append(QStringLiteral(".."));
  for (qsizetype i = common; i < a.size(); ++i)
    if (a[i] != QLatin1String(".")) parts.append(a[i]);
  return parts.isEmpty() ? QStringLiteral(".") : parts.join(u'/');
}

// ---- calls ----

void WorkspaceFs::checkPath(const QString& path) {
  if (!path.contains(QChar(0))) return;
  QString shown = path;
  // The NUL is spelled out, since a real one would end the C string of what() early.
  shown.replace(QChar(0), QStringLiteral("\\0"));
  throw FileSystemError(shown, QStringLiteral("the path holds a NUL character"));
}

// Each call awaits a named task: GCC 12 mishandles temporaries in co_await.
QCoro::Task<QList<FsEntry>> WorkspaceFs::list(QString dir) {
  // Must come before the move, which leaves `dir` unspecified. As this is a coroutine, the
  // exception reaches the caller at its co_await.
  checkPath(dir);
  auto task = doList(std::move(dir));
  co_return co_await std::move(task);
}

QCoro::Task<QString> WorkspaceFs::readText(QString path) {
  checkPath(path);
  auto task = doReadText(std::move(path));
  co_return co_await std::move(task);
}

QCoro::Task<void> WorkspaceFs::writeText(QString path, QString text) {
  checkPath(path);
  auto task = doWriteText(std::move(path), std::move(text));
  co_await std::move(task);
}

QCoro::Task<TextPiece> WorkspaceFs::readTextPiece(QString path, qint64 offset, qint64 bytes) {
  checkPath(path);
  auto task = doReadTextPiece(std::move(path), offset, bytes);
  co_return co_await std::move(task);
}

// An offset past 0 means the single piece was already handed out, so the answer is empty. Both
// answers have `next` at 0, so a reader has to stop on `end` and not wait for the offset to pass
// the file's size.
QCoro::Task<TextPiece> WorkspaceFs::doReadTextPiece(QString path, qint64 offset, qint64) {
  if (offset > 0) co_return TextPiece{};
  QString text = co_await readText(std::move(path));
  // `decoded` keeps its default of false, so the text is not vouched for as valid UTF-16.
  co_return TextPiece{std::move(text), 0, true};
}

QCoro::Task<QByteArray> WorkspaceFs::readBytes(QString path) {
  checkPath(path);
  auto task = doReadBytes(std::move(path));
  co_return co_await std::move(task);
}

QCoro::Task<void> WorkspaceFs::writeBytes(QString path, QByteArray bytes) {
  checkPath(path);
  auto task = doWriteBytes(std::move(path), std::move(bytes));
  co_await std::move(task);
}

QCoro::Task<bool> WorkspaceFs::exists(QString path) {
  checkPath(path);
  auto task = doExists(std::move(path));
  co_return co_await std::move(task);
}

QCoro::Task<void> WorkspaceFs::createDir(QString path) {
  checkPath(path);
  auto task = doCreateDir(std::move(path));
  co_await std::move(task);
}

QCoro::Task<void> WorkspaceFs::rename(QString from, QString to) {
  checkPath(from);
  checkPath(to);
  auto task = doRename(std::move(from), std::move(to));
  co_await std::move(task);
}

// The underscore is needed because delete is a C++ keyword.
QCoro::Task<void> WorkspaceFs::delete_(QString path) {
  checkPath(path);
  auto task = doDelete(std::move(path));
  co_await std::move(task);
}

// ---- every file ----

bool WorkspaceFs::skipsFolder(const QString& name) { return skippedFolder(name); }
bool WorkspaceFs::skipsFile(const QString& name) { return skippedFile(name); }

QCoro::Task<QStringList> WorkspaceFs::allFiles(int limit) {
  // The walk resumes into this object after every list().
  const std::shared_ptr<WorkspaceFs> self = shared_from_this();
  // Lives in this coroutine's frame until the walk is done, so the raw pointer handed down stays
  // valid.
  QStringList out;
  co_await walk(root(), 0, limit, &out);
  co_return out;
}

// The root is depth 0, so folders at depths 0 to 12 are listed. Whatever lies deeper or past the
// limit is left out without an error.
QCoro::Task<void> WorkspaceFs::walk(QString dir, int depth, int limit, QStringList* out) {
  if (out->size() >= limit || depth >= kWalkDepth) co_return;
  // Subfolders come before files in the result only as far as list() returns them first.
  const QList<FsEntry> entries = co_await list(dir);
  for (const FsEntry& e : entries) {
    // Asked again for each entry, because the walk of a subfolder may have filled the list
    // meanwhile.
    if (out->size() >= limit) co_return;
    if (e.isDir) {
      // Only entries are tested, not the starting folder, so a workspace whose own root is named
      // "build" is still walked.
      if (!skippedFolder(e.name)) co_await walk(e.path, depth + 1, limit, out);
    } else if (!skippedFile(e.name)) {
      out->append(e.path);
    }
  }
}

// ---- scratch workspaces ----

QString MemoryFs::storeName(const QString& name) {
  // Encoded like a store key: no "/" or "\" survives, so the folder stays one
  // segment inside the application's own folder.
  return QStringLiteral("workspace-") + QString::fromLatin1(name.toUtf8().toPercentEncoding("!*'()"));
}

// The encoded name picks the store, while the plain name is kept for id() and label().
QCoro::Task<std::shared_ptr<MemoryFs>> MemoryFs::open(QString name, bool starter) {
  std::shared_ptr<BlobStore> store = co_await openStore(storeName(name));
  co_return co_await openIn(name, store, starter);
}

QCoro::Task<std::shared_ptr<MemoryFs>> MemoryFs::openIn(QString name, std::shared_ptr<BlobStore> store,
                                                        bool starter) {
  // The constructor is private and out of make_shared's reach, hence the bare new.
  std::shared_ptr<MemoryFs> fs(new MemoryFs(name, store));
  // Set before anything is loaded, so the root exists whatever the blob says.
  fs->dirs_.set(QStringLiteral("/"), true);
  const std::optional<QString> stored = co_await store->read(kFilesKey);
  if (stored) {
    QString error;
    const auto parsed = parseJsonOrdered(*stored, &error);
    // Failing matters more than opening empty: the next save writes the whole state and would
    // replace the content that could not be read.
    if (!parsed) throw std::runtime_error(("The scratch workspace " + name + " is not valid JSON: " + error).toStdString());
    if (!parsed->isObject()) throw std::runtime_error(("The scratch workspace " + name + " is not a JSON object").toStdString());
    const JsonNode& files = (*parsed)[kFilesKey];
    const JsonNode& dirs = (*parsed)[QStringLiteral("dirs")];
    if (!files.isNull() && !files.isObject())
      throw std::runtime_error(("\"files\" of the scratch workspace " + name + " is not an object").toStdString());
    if (!dirs.isNull() && !dirs.isArray())
      throw std::runtime_error(("\"dirs\" of the scratch workspace " + name + " is not an array").toStdString());
    for (const auto& [path, text] : files.members()) {
      if (!text.isString())
        throw std::runtime_error(("The file " + path + " of the scratch workspace " + name + " is not text").toStdString());
      fs->files_.set(path, text.toString());
    }
    for (const auto& d : dirs.items()) {
      if (!d.isString())
        throw std::runtime_error(("A folder of the scratch workspace " + name + " is not text").toStdString());
      fs->dirs_.set(d.toString(), true);
    }
  } else if (starter) {
    // Reached only when nothing is stored, so a workspace whose files were all deleted does not
    // get the samples back. They stay in memory until the first change saves them along with it.
    fs->files_.set(QStringLiteral("/hello.zorblet"),
                   QStringLiteral("import Zorblet.Terminal\n\ninput(into: name) \"What's your name? \"\n"
                                  "echo \"Hello, { $name->trim()->title() }!\"\n"));
    fs->files_.set(QStringLiteral("/README.md"),
                   QStringLiteral("# Scratch workspace\n\nA place to try things out. Files here are kept by "
                                  "Velmora, not in a folder on disk. Use **Download as zip** to take them with "
                                  "you, or open a folder to work on a real project.\n"));
  }
  // Adds folders that "dirs" does not name. doList shows a folder only if dirs_ holds it, so
  // without this a file could sit in a folder nobody can reach by listing.
  for (const QString& path : fs->files_.keys()) fs->addParents(path);
  co_return fs;
}

QString MemoryFs::label() const {
  return name_ == QLatin1String("browser") ? fs_messages::scratchWorkspace() : name_;
}

// For "/a/b/c.txt" this adds "/a/b" and "/a", not the path itself. The test for "." ends the climb
// of a relative path, as dirname(".") is "." again and the loop would never finish.
void MemoryFs::addParents(const QString& path) {
  QString parent = paths().dirname(path);
  while (parent != QLatin1String("/") && parent != QLatin1String(".")) {
    if (!dirs_.contains(parent)) dirs_.set(parent, true);
    parent = paths().dirname(parent);
  }
}

QString MemoryFs::encode() const {
  QList<JsonNode::Member> members;
  for (const auto& [path, text] : files_) members.append({path, JsonNode(text)});
  QList<JsonNode> dirs;
  // Only the keys count; the map serves as an ordered set. Folders are stored apart from files
  // because an empty one cannot be derived from any file's path.
  for (const auto& d : dirs_) dirs.append(JsonNode(d.first));
  return writeJson(JsonNode::object({{kFilesKey, JsonNode::object(members)},
                                     {QStringLiteral("dirs"), JsonNode::array(dirs)}}));
}

QCoro::Task<void> MemoryFs::save() {
  // Encoded now, before any await: the store serialises writes of one key, so
  // the last change is what stays.
  const QString text = encode();
  // A reference of the coroutine's own keeps the store alive through the write, and no member is
  // touched after the await.
  std::shared_ptr<BlobStore> store = store_;
  co_await store->write(kFilesKey, text);
}

// The arguments are the maps as they were before the edit, so callers must copy them first and
// change the members afterwards.
QCoro::Task<void> MemoryFs::saveOrUndo(InsertionOrderedMap<QString> files, InsertionOrderedMap<bool> dirs) {
  try {
    co_await save();
  } catch (...) {
    files_ = std::move(files);
    dirs_ = std::move(dirs);
    // Passed on after the restore, so the caller still learns that the change was not kept.
    throw;
  }
}

QCoro::Task<QList<FsEntry>> MemoryFs::doList(QString dir) {
  // Normalised so that "/a/" finds the children of "/a". A folder that does not exist gives an
  // empty list, not an error.
  const QString d = dir == QLatin1String("/") ? dir : paths().normalize(dir);
  QList<FsEntry> out;
  for (const auto& [path, unused] : dirs_) {
    // dirname("/") is "/", so without the first test the root would list itself as its own child.
    if (path != QLatin1String("/") && paths().dirname(path) == d)
      out.append(FsEntry{path, paths().basename(path), true});
  }
  for (const auto& [path, unused] : files_) {
    if (paths().dirname(path) == d) out.append(FsEntry{path, paths().basename(path), false});
  }
  sortEntries(out);
  co_return out;
}

QCoro::Task<QString> MemoryFs::doReadText(QString path) {
  // The key is matched as given, without normalising: a file stored as "/a/b" is not found as
  // "/a//b".
  const QString* text = files_.find(path);
  if (!text) throw UserError(fs_messages::doesntExist(path));
  co_return *text;
}

QCoro::Task<void> MemoryFs::doWriteText(QString path, QString text) {
  // Both copies have to be taken before the first edit, or a refused save would restore the edited
  // state.
  auto files = files_;
  auto dirs = dirs_;
  files_.set(path, text);
  addParents(path);
  co_await saveOrUndo(std::move(files), std::move(dirs));
}

QCoro::Task<QByteArray> MemoryFs::doReadBytes(QString path) {
  const QString text = co_await doReadText(path);
  co_return text.toUtf8();
}

QCoro::Task<void> MemoryFs::doWriteBytes(QString path, QByteArray bytes) {
  // ConvertInitialBom keeps a leading byte-order mark in the text, so doReadBytes gives it back.
  // Stateless makes a sequence cut off at the end count as an error.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  // decode() is lazy and runs when converted to QString, so the type must be spelled out here for
  // hasError() below to mean anything.
  const QString text = utf8.decode(bytes);
  if (utf8.hasError()) throw FileSystemError(path, QStringLiteral("not valid UTF-8 text"));
  co_await doWriteText(path, text);
}

QCoro::Task<bool> MemoryFs::doExists(QString path) { co_return files_.contains(path) || dirs_.contains(path); }

QCoro::Task<void> MemoryFs::doCreateDir(QString path) {
  auto files = files_;
  auto dirs = dirs_;
  // A folder that is already there is no error; the workspace is saved all the same.
  if (!dirs_.contains(path)) dirs_.set(path, true);
  addParents(path);
  co_await saveOrUndo(std::move(files), std::move(dirs));
}

QCoro::Task<void> MemoryFs::doRename(QString from, QString to) {
  // Comes before the existence check, so renaming a missing path to itself does nothing instead of
  // failing.
  if (from == to) co_return;
  if (!files_.contains(from) && !dirs_.contains(from)) throw UserError(fs_messages::doesntExist(from));
  // Renaming onto an existing name would silently replace it.
  if (files_.contains(to) || dirs_.contains(to)) throw UserError(fs_messages::alreadyExists(paths().basename(to)));
  auto oldFiles = files_;
  auto oldDirs = dirs_;
  // The slash keeps siblings apart: moving "/a" takes "/a/x" along but leaves "/ab" alone.
  const QString prefix = from + u'/';
  const auto moved = [&](const QString& path) -> std::optional<QString> {
    // With "/a" moved to "/b", "/a/x" keeps its tail "/x" and becomes "/b/x"; the moved path
    // itself has an empty tail.
    if (path == from || path.startsWith(prefix)) return to + path.mid(from.size());
    return std::nullopt;
  };
  // Walks a copy, since the loop below removes and adds entries in files_.
  QList<QPair<QString, QString>> files;
  for (const auto& [path, text] : files_) files.append({path, text});
  for (const auto& [path, text] : files) {
    if (auto target = moved(path)) {
      files_.remove(path);
      files_.set(*target, text);
    }
  }
  for (const QString& path : dirs_.keys()) {
    if (path == QLatin1String("/")) continue;
    if (auto target = moved(path)) {
      dirs_.remove(path);
      dirs_.set(*target, true);
    }
  }
  // The new place may lie in folders that do not exist yet. The old parents stay, even when left
  // empty.
  addParents(to);
  co_await saveOrUndo(std::move(oldFiles), std::move(oldDirs));
}

QCoro::Task<void> MemoryFs::doDelete(QString path) {
  auto oldFiles = files_;
  auto oldDirs = dirs_;
  const QString prefix = path + u'/';
  const auto hit = [&](const QString& p) { return p == path || p.startsWith(prefix); };
  // Gathered with |=, which runs remove() each time; a short-circuiting || would stop deleting
  // after the first hit.
  bool changed = false;
  for (const QString& p : files_.keys())
    if (hit(p)) changed |= files_.remove(p);
  for (const QString& p : dirs_.keys())
    if (p != QLatin1String("/") && hit(p)) changed |= dirs_.remove(p);
  // A missing path changes nothing and so costs no write.
  if (changed) co_await saveOrUndo(std::move(oldFiles), std::move(oldDirs));
}

QCoro::Task<void> MemoryFs::putAll(QList<QPair<QString, QString>> files) {
  // This call does not pass through the checked wrappers, so it checks for itself, and does so for
  // the whole batch before the first edit: one bad path leaves the maps untouched.
  for (const auto& file : files) checkPath(file.first);
  for (const auto& [path, text] : files) {
    files_.set(path, text);
    addParents(path);
  }
  co_await save();
}
