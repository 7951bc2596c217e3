/*
 * Finds, downloads and unpacks tool releases, and hands out the path of the executable. resolve()
 * answers an exact pin from disk when it can; otherwise it takes the list from releases(), picks a
 * release and runs install() if that version isn't there yet. Calls for the same version share one
 * running install through installing_. install() fills a work folder, writes a marker file into it
 * and only then renames it to the version folder, so the marker tells a finished version from a
 * broken one.
 */
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QThreadPool>
#include <algorithm>

#include "core/json_writer.h"
#include "core/net_log.h"
#include "core/user_error.h"
#include "core/versions.h"
#include "l10n/l10n.h"
#include "run/toolchain.h"

namespace {

// Turns a command or version into a single folder name: "my/tool" becomes "my_tool". Text that
// fits the version pattern passes unchanged, which lets resolve() read folder names back as
// versions.
QString safeName(const QString& text) {
  QString out = text;
  static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._+-]"));
  out.replace(unsafe, QStringLiteral("_"));
  return out;
}

// Its presence means that the install got to its end. resolve() passes over version folders
// without it, and install() replaces them.
constexpr auto kMarker = ".velmora-complete";

// A relative path that only ever goes down: no "..", not absolute, not empty.
bool isDownward(const QString& path) {
  if (path.isEmpty() || path.startsWith(u'/')) return false;
  // Whole segments are compared, so "lib/a..b" passes and "lib/../b" doesn't.
  const QStringList segments = path.split(u'/', Qt::SkipEmptyParts);
  return !segments.isEmpty() && !segments.contains(QStringLiteral(".."));
}

QString executableName(const ToolSpec& tool) { return tool.binary.value_or(tool.command); }

// The executable inside a version folder, when the name stays inside it.
std::optional<QString> executableIn(const QString& folder, const ToolSpec& tool) {
  const QString name = executableName(tool);
  // This looks at the text of the name only; where links lead is checked in install(), once the
  // files exist.
  if (!isDownward(name)) return std::nullopt;
  return QDir(folder).filePath(name);
}

bool removeTree(const QString& path) {
  QFileInfo info(path);
  // Links come first because exists() follows them: a dangling link would count as absent and
  // stay. Only the link goes, not what it points to.
  if (info.isSymLink()) return QFile::remove(path);
  if (!info.exists()) return true;
  return QDir(path).removeRecursively();
}

// Frees the libarchive handle on every way out of unpackArchive(), early returns included.
struct ArchiveReader {
  archive* a = archive_read_new();
  ~ArchiveReader() { archive_read_free(a); }
};

QString tooBig(qint64 limit) {
  // Rounds up to whole megabytes, so a limit of 1048577 bytes reads as 2 MB.
  return QStringLiteral("its files would take more than %1 MB").arg((limit + (1 << 20) - 1) >> 20);
}

// `left`: what the archive may still write; holes of a sparse entry count.
bool writeEntryData(archive* a, const QString& path, QString* error, qint64& left, qint64 limit) {
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    *error = out.errorString();
    return false;
  }
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  // The furthest end written so far; only growth beyond it is charged to `left`. After a block of
  // 4096 bytes at offset 0, one of the same size at offset 1048576 ends at 1052672 and costs
  // 1048576, hole included.
  qint64 fileEnd = 0;
  for (;;) {
    const int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    // libarchive's codes fall as they get worse, so warnings go on and only real failures stop.
    if (r < ARCHIVE_WARN) {
      *error = QString::fromUtf8(archive_error_string(a));
      return false;
    }
    const qint64 end = qint64(offset) + qint64(size);
    if (end > fileEnd) {
      // Checked ahead of the write, so a block that breaks the limit never reaches the disk.
      if (end - fileEnd > left) {
        *error = tooBig(limit);
        return false;
      }
      left -= end - fileEnd;
      fileEnd = end;
    }
    // Blocks of a sparse file can skip ahead; seeking leaves the gap as a hole that reads as
    // zeros.
    if (out.pos() != offset && !out.seek(offset)) {
      *error = out.errorString();
      return false;
    }
    if (out.write(static_cast<const char*>(block), qint64(size)) != qint64(size)) {
      *error = out.errorString();
      return false;
    }
  }
  return true;
}

}  // namespace

qint64 unpackLimit(qint64 size) {
  // Builds pack to a few times their size; zeros pack a thousand to one.
  constexpr qint64 kRatio = 100;
  constexpr qint64 kFloor = qint64(1) << 20;
  constexpr qint64 kCeiling = qint64(4) << 30;
  // 5000 bytes would give 500000 and are raised to 1 MiB; 50000000 bytes would give 5000000000 and
  // are cut to 4 GiB.
  return std::clamp(size * kRatio, kFloor, kCeiling);
}

bool unpackArchive(const QByteArray& data, const QString& folder, QString* error, qint64 maxBytes) {
  const QString base = QDir::cleanPath(QDir(folder).absolutePath());
  // One budget for the whole archive: writeEntryData() takes it by reference, so many small files
  // use it up just as one large file does.
  qint64 left = maxBytes;
  ArchiveReader reader;
  // Just these formats are enabled; an archive of another kind ends in an error from libarchive.
  archive_read_support_filter_gzip(reader.a);
  archive_read_support_format_tar(reader.a);
  archive_read_support_format_zip(reader.a);
  // libarchive reads straight from this buffer, so `data` has to outlive the reader.
  if (archive_read_open_memory(reader.a, data.constData(), size_t(data.size())) != ARCHIVE_OK) {
    *error = QString::fromUtf8(archive_error_string(reader.a));
    return false;
  }
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(reader.a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      *error = QString::fromUtf8(archive_error_string(reader.a));
      return false;
    }
    const QString name =
        QString::fromUtf8(archive_entry_pathname_utf8(entry) ? archive_entry_pathname_utf8(entry)
                                                             : archive_entry_pathname(entry));
    // Tars made from "." name their entries "./bin/tool"; the prefix and a folder's closing slash
    // go. The entry for "." itself ends up empty and is skipped.
    QString relative = name;
    while (relative.startsWith(QStringLiteral("./"))) relative.remove(0, 2);
    if (relative.endsWith(u'/')) relative.chop(1);
    if (relative.isEmpty() || relative == u'.') continue;
    if (!isDownward(relative)) continue;  // would land outside the folder
    const QString path = base + u'/' + QDir::cleanPath(relative);
    // Only the owner may write, and no mode bit beyond the permissions
    // (setuid, setgid, sticky) stays: a 0777 or 0666 entry would let any
    // local user change a program that we run.
    const mode_t perm = archive_entry_perm(entry) & 0755;
    // Kinds not handled below, such as devices and pipes, are passed over.
    const auto type = archive_entry_filetype(entry);
    // An archive may list a file without listing its folder first.
    QDir().mkpath(QFileInfo(path).path());
    // Handled ahead of the type: a hard link is another name for a file unpacked earlier, so its
    // target must come first in the archive. The target counts from the archive's root, unlike
    // that of a symbolic link, which counts from the link's own folder.
    if (const char* hardlink = archive_entry_hardlink(entry)) {
      const QString target = QString::fromUtf8(hardlink);
      if (!isDownward(target)) continue;
      const QString from = base + u'/' + QDir::cleanPath(target);
      // link() refuses a name that is already taken.
      removeTree(path);
      ::link(QFile::encodeName(from).constData(), QFile::encodeName(path).constData());
      continue;
    }
    if (type == AE_IFDIR) {
      // The owner keeps full access whatever the archive says, or later entries couldn't be
      // written inside: 0555 becomes 0755.
      QDir().mkpath(path);
      ::chmod(QFile::encodeName(path).constData(), perm | 0700);
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      // A link may point only further down from its own folder.
      if (!target || !isDownward(QString::fromUtf8(target))) continue;
      removeTree(path);
      if (::symlink(target, QFile::encodeName(path).constData()) != 0) continue;
    } else if (type == AE_IFREG) {
      if (QFileInfo(path).isSymLink()) removeTree(path);  // never write through a link
      // The mode is set after the data, so an entry marked read-only can still be filled.
      if (!writeEntryData(reader.a, path, error, left, maxBytes)) return false;
      ::chmod(QFile::encodeName(path).constData(), perm);
    }
  }
  return true;
}

FolderToolInstaller::FolderToolInstaller(Options options) : options_(std::move(options)) {}
FolderToolInstaller::~FolderToolInstaller() = default;

std::unique_ptr<FolderToolInstaller> createInstaller(LoggingClient* client) {
  FolderToolInstaller::Options options;
  options.client = client;
  // The lambda captures nothing, so the coroutine depends on no closure that might be gone when it
  // resumes.
  options.supportFolder = []() -> QCoro::Task<QString> {
    QString root = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (root.isEmpty()) {
      // Never a shared folder: a private one of this user under the
      // temporary folder.
      root = QDir(QDir::tempPath()).filePath(QStringLiteral("velmora-%1").arg(::getuid()));
      QDir().mkpath(root);
      QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    co_return QDir(root).filePath(QStringLiteral("tools"));
  };
  return std::make_unique<FolderToolInstaller>(std::move(options));
}

// The arguments are taken by value because the coroutine can go on after the caller's own copies
// are gone. An empty result means that there is nothing to run; a pin that no listed release fits
// throws instead.
QCoro::Task<std::optional<QString>> FolderToolInstaller::resolve(ToolSpec tool, Progress onProgress,
                                                                 std::optional<QString> pin) {
  const QString asset = tool.assets.value(options_.platform);
  if (asset.isEmpty()) co_return std::nullopt;
  auto folderTask = options_.supportFolder();
  const QString support = co_await std::move(folderTask);
  const QString toolFolder = QDir(support).filePath(safeName(tool.command));
  QStringList installed;
  const QFileInfoList children = QDir(toolFolder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QFileInfo& child : children)
    if (QFileInfo::exists(QDir(child.filePath()).filePath(QLatin1String(kMarker))))
      installed << child.fileName();

  // An exact pin names one version, so an installed copy answers without the release list. The pin
  // "v1.4.2" finds the folder "1.4.2".
  if (pin && isExactPin(*pin)) {
    for (const QString& version : std::as_const(installed))
      if (matchesPin(version, *pin)) co_return executableIn(QDir(toolFolder).filePath(version), tool);
  }

  QList<ToolRelease> list;
  // Tells a list that couldn't be had from one that came back empty: the first falls back to
  // installed versions, the second goes on to pickRelease().
  bool listed = false;
  try {
    auto reading = releases(tool, toolFolder);
    list = co_await std::move(reading);
    listed = true;
  } catch (const std::exception&) {
  }
  if (!listed) {
    QStringList fitting;
    for (const QString& version : std::as_const(installed))
      if (!pin || matchesPin(version, *pin)) fitting << version;
    // Without a list nobody can say that the pin is wrong, so this returns nothing rather than
    // throwing.
    if (fitting.isEmpty()) co_return std::nullopt;
    // Sorted upwards, so the last one is the highest version that fits.
    std::sort(fitting.begin(), fitting.end(),
              [](const QString& a, const QString& b) { return compareVersions(a, b) < 0; });
    co_return executableIn(QDir(toolFolder).filePath(fitting.last()), tool);
  }

  const ToolRelease* picked = pickRelease(list, pin);
  if (!picked) {
    if (pin) throw UserError(AppLocalizations::current().noReleaseMatches(tool.displayLabel(), *pin));
    co_return std::nullopt;
  }
  const ToolRelease release = *picked;
  // The tag "v1.4.2" gives the folder "1.4.2".
  const QString versionName = safeName(release.version());
  const QString versionFolder = QDir(toolFolder).filePath(versionName);
  if (!installed.contains(versionName)) {
    const QString* address = release.assets.find(asset);
    if (!address) co_return std::nullopt;
    const QUrl url(*address);
    if (!options_.schemes.contains(url.scheme().toLower())) co_return std::nullopt;
    // Folder and version together: two versions of a tool can install side by side, while two
    // requests for the same one meet at one entry.
    const QString key = toolFolder + u'|' + release.version();
    // A call that finds an entry only waits for it; its own onProgress isn't used, as the running
    // job reports to the first caller.
    if (!installing_.contains(key)) {
      asynckit::SharedCompletion<QString> done;
      // Entered before the job starts, so a call that comes in while it is suspended finds it.
      installing_.insert(key, done);
      // Everything is passed as a parameter because parameters are copied into the coroutine's
      // frame, while captures would die with this temporary lambda. `self` is a plain pointer, so
      // the installer must outlive the job.
      auto job = [](FolderToolInstaller* self, ToolSpec tool, ToolRelease release, QString asset, QUrl url,
                    QString folder, Progress progress, QString key,
                    asynckit::SharedCompletion<QString> done) -> QCoro::Task<void> {
        try {
          auto installing = self->install(tool, release, asset, url, folder, progress);
          done.complete(co_await std::move(installing));
        } catch (...) {
          done.fail(std::current_exception());
        }
        // Removed after success and failure alike, so a failed install can be tried again by the
        // next call.
        self->installing_.remove(key);
      };
      asynckit::detach(job(this, tool, release, asset, url, versionFolder, onProgress, key, done),
                       QStringLiteral("installing a tool"));
    }
    // A copy, as the job removes the entry from the map when it ends. A failed install throws
    // here, for every caller that waits.
    const asynckit::SharedCompletion<QString> waiting = installing_.value(key);
    co_await waiting.wait();
  }
  co_return executableIn(versionFolder, tool);
}

QCoro::Task<QList<ToolRelease>> FolderToolInstaller::releases(ToolSpec tool, QString toolFolder) {
  const QString cachePath = QDir(toolFolder).filePath(QStringLiteral("releases.json"));
  {
    QFile cache(cachePath);
    if (cache.open(QIODevice::ReadOnly)) {
      // A damaged cache parses to an empty object, fails the tests below and is fetched anew.
      const QJsonObject root = QJsonDocument::fromJson(cache.readAll()).object();
      const QDateTime fetched =
          QDateTime::fromString(root[QLatin1String("fetchedAt")].toString(), Qt::ISODateWithMs);
      const QDateTime now = options_.now();
      // The cache counts only for the same repository and for less than 12 hours: one fetched at
      // 08:00:00 serves until 19:59:59. A time in the future, as after the clock was set back,
      // makes it stale.
      if (root[QLatin1String("github")].toString() == tool.github && fetched.isValid() && fetched <= now &&
          fetched.secsTo(now) < kCacheSeconds && root[QLatin1String("releases")].isArray()) {
        QList<ToolRelease> cached;
        for (const QJsonValue& value : root[QLatin1String("releases")].toArray())
          if (auto release = ToolRelease::fromJson(value)) cached << *release;
        co_return cached;
      }
    }
  }
  QUrl url = options_.apiBase;
  url.setPath(url.path() + QStringLiteral("/repos/") + tool.github + QStringLiteral("/releases"));
  // Only this one page is asked for, so releases beyond the first 100 aren't seen.
  url.setQuery(QStringLiteral("per_page=100"));
  const HttpHeaders headers{{"accept", "application/vnd.github+json"},
                            {"x-github-api-version", "2022-11-28"}};
  // The timeout sits on the client that download() uses too, so each sets its own value right
  // before its request.
  options_.client->inner().setTransferTimeout(15000);
  auto getting = options_.client->get(url, headers);
  const HttpResponse response = co_await std::move(getting);
  if (response.status != 200) throw UserError(AppLocalizations::current().githubAnswered(response.status));
  const QJsonDocument doc = QJsonDocument::fromJson(response.body);
  if (!doc.isArray()) throw UserError(QStringLiteral("GitHub's release list isn't a JSON array."));
  QList<ToolRelease> list;
  for (const QJsonValue& value : doc.array()) {
    // Drafts and entries without a tag never reach the cache or pickRelease().
    if (value[QLatin1String("draft")].toBool(false) || !value[QLatin1String("tag_name")].isString()) continue;
    ToolRelease release;
    release.tag = value[QLatin1String("tag_name")].toString();
    release.prerelease = value[QLatin1String("prerelease")].toBool(false);
    for (const QJsonValue& item : value[QLatin1String("assets")].toArray()) {
      if (item[QLatin1String("name")].isString() && item[QLatin1String("browser_download_url")].isString())
        release.assets.set(item[QLatin1String("name")].toString(),
                           item[QLatin1String("browser_download_url")].toString());
    }
    list << release;
  }
  QList<JsonNode> items;
  for (const ToolRelease& release : std::as_const(list)) items << release.toJson();
  const JsonNode cache =
      JsonNode::object({{QStringLiteral("github"), tool.github},
                        {QStringLiteral("fetchedAt"), options_.now().toString(Qt::ISODateWithMs)},
                        {QStringLiteral("releases"), JsonNode::array(items)}});
  QDir().mkpath(toolFolder);
  // QSaveFile puts the new file in place only on commit, so another window never reads half a
  // cache. If it can't be written, the list is still returned and the next call asks again.
  QSaveFile file(cachePath);
  if (file.open(QIODevice::WriteOnly)) {
    file.write(writeJson(cache, {.indent = 2}).toUtf8());
    file.commit();
  }
  co_return list;
}

QCoro::Task<QByteArray> FolderToolInstaller::download(QUrl address) {
  options_.client->inner().setTransferTimeout(300000);
  auto getting = options_.client->get(address);
  const HttpResponse response = co_await std::move(getting);
  if (response.status != 200)
    throw UserError(
        AppLocalizations::current().downloadOfFailedWithHttp(address.fileName(), response.status));
  co_return response.body;
}

// The steps run in a fixed order: download, checksum, unpack, look for the executable, marker,
// rename. A failure before the rename leaves the version folder as it was.
QCoro::Task<QString> FolderToolInstaller::install(ToolSpec tool, ToolRelease release, QString asset,
                                                  QUrl address, QString versionFolder, Progress onProgress) {
  const AppLocalizations& l10n = AppLocalizations::current();
  if (onProgress) onProgress(l10n.downloading(tool.displayLabel(), release.version()));
  auto fetching = download(address);
  const QByteArray bytes = co_await std::move(fetching);
  // The sums come from an asset of the same release. Once the spec names one, a missing asset or a
  // missing line for this file stops the install.
  if (tool.checksums) {
    const QString* sumsAddress = release.assets.find(*tool.checksums);
    const auto missing = [&] {
      return UserError(l10n.inDoesntList(*tool.checksums, tool.displayLabel(), release.version(), asset));
    };
    if (!sumsAddress) throw missing();
    auto fetchingSums = download(QUrl(*sumsAddress));
    const QByteArray sums = co_await std::move(fetchingSums);
    const std::optional<QString> sum = checksumFor(QString::fromUtf8(sums), asset);
    if (!sum) throw missing();
    const QString actual =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    // Both sides are lower-case hex, so a plain comparison is enough.
    if (actual != *sum) throw UserError(l10n.didntMatchItsChecksumSoIt(asset));
  }

  // The work folder sits next to the version folder, so the final rename stays within one parent.
  // The process id keeps two running copies of the program apart, as in "1.4.2.partial-4711".
  const QString work =
      versionFolder + QStringLiteral(".partial-") + QString::number(QCoreApplication::applicationPid());
  // Clears what an earlier run under the same process id may have left.
  removeTree(work);
  if (!QDir().mkpath(work)) throw UserError(QStringLiteral("Couldn't create %1.").arg(work));
  try {
    const QString lower = asset.toLower();
    const std::optional<QString> exe = executableIn(work, tool);
    // The ending decides: these are unpacked, and anything else is taken to be the executable
    // itself.
    if (lower.endsWith(QLatin1String(".zip")) || lower.endsWith(QLatin1String(".tar.gz")) ||
        lower.endsWith(QLatin1String(".tgz")) || lower.endsWith(QLatin1String(".tar"))) {
      // A large archive takes seconds to write: on a worker, not the event loop.
      const auto unpack = options_.unpack;
      const qint64 limit = unpackLimit(bytes.size());
      // Shared because QPromise can't be copied, and the worker needs it after this scope has
      // handed it over.
      const auto promise = std::make_shared<QPromise<std::optional<QString>>>();
      QFuture<std::optional<QString>> unpacking = promise->future();
      promise->start();
      // The worker holds copies and touches no member of the installer. Exceptions become text, as
      // none may leave a pool thread; an empty `failure` means success.
      QThreadPool::globalInstance()->start([promise, unpack, bytes, work, limit] {
        std::optional<QString> failure;
        try {
          QString error;
          if (!unpack(bytes, work, &error, limit)) failure = error;
        } catch (const std::exception& e) {
          failure = QString::fromUtf8(e.what());
        } catch (...) {
          failure = QStringLiteral("unpacking failed");
        }
        promise->addResult(failure);
        promise->finish();
      });
      const std::optional<QString> failed = co_await unpacking;
      if (failed) throw UserError(QStringLiteral("%1: %2").arg(asset, *failed));
    } else if (exe) {
      // The name may include folders, as in "bin/tool".
      QDir().mkpath(QFileInfo(*exe).path());
      QFile out(*exe);
      // flush() brings out write errors that buffering would hide until the file closes.
      if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.flush())
        throw UserError(out.errorString());
      out.close();
      ::chmod(QFile::encodeName(*exe).constData(), 0755);
    }
    // Both paths are resolved through links before they are compared. The slash in the test
    // matters: without it a folder ending in "-47" would also accept a path in one ending in
    // "-471". A missing file resolves to an empty path.
    const QString canonicalWork = QFileInfo(work).canonicalFilePath();
    const QString found = exe ? QFileInfo(*exe).canonicalFilePath() : QString();
    // A link inside the archive may not take the executable elsewhere.
    if (!exe || found.isEmpty() || !found.startsWith(canonicalWork + u'/') || !QFileInfo(found).isFile())
      throw UserError(l10n.hasNoInIt(asset, QFileInfo(executableName(tool)).fileName()));
    {
      // Written only once the executable is known to be there, and closed before the folder is
      // renamed.
      QFile marker(QDir(work).filePath(QLatin1String(kMarker)));
      if (!marker.open(QIODevice::WriteOnly) || marker.write(release.tag.toUtf8()) < 0)
        throw UserError(marker.errorString());
    }
    // Another window may have finished the same version meanwhile: keep its copy.
    if (QFileInfo::exists(QDir(versionFolder).filePath(QLatin1String(kMarker)))) {
      removeTree(work);
      co_return versionFolder;
    }
    // What is left here has no marker, so it is unfinished, and the rename wouldn't replace an
    // existing folder.
    removeTree(versionFolder);
    if (!QDir().rename(work, versionFolder))
      throw UserError(QStringLiteral("Couldn't move %1 into place.").arg(work));
  } catch (...) {
    // Whatever failed, the work folder goes before the error reaches the callers that wait.
    removeTree(work);
    throw;
  }
  co_return versionFolder;
}
