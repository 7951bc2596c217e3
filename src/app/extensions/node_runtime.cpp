/*
 * Gets a Node.js onto this machine and writes the host.js script. findNode looks in the private
 * folder given by nodeHome and then for an executable; downloadNode fills that same folder, so a
 * later findNode gives the downloaded one. A download runs in a fixed order: pick a line of the
 * checksum list, fetch the archive it names, compare the digest, unpack into a sibling folder on a
 * pool thread, and swap that folder in. The existing runtime is not touched before the swap.
 */
#include "extensions/node_runtime.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <memory>

#include "core/net_log.h"
#include "core/user_env.h"
#include "core/user_error.h"
#include "extensions/off_loop.h"
#include "extensions/vscode_folders.h"

namespace {

// Frees the libarchive handle on each way out of unpackNode, its throws included.
struct ArchiveReader {
  archive* a = archive_read_new();
  ~ArchiveReader() { archive_read_free(a); }
};

// Unpacks the regular files below `top` into `into`. Links (bin/npm, bin/npx)
// are skipped: node itself is a regular file, and a link is never made.
void unpackNode(const QByteArray& bytes, const QString& top, const QString& into) {
  ArchiveReader reader;
  archive_read_support_filter_xz(reader.a);
  archive_read_support_format_tar(reader.a);
  if (archive_read_open_memory(reader.a, bytes.constData(), size_t(bytes.size())) != ARCHIVE_OK)
    throw UserError(QString::fromUtf8(archive_error_string(reader.a)));
  // The slash makes the match end at a whole folder name, so a sibling folder whose name merely
  // begins with top is left out.
  const QString prefix = top + u'/';
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(reader.a, &entry);
    if (r == ARCHIVE_EOF) break;
    // libarchive's codes are negative for trouble, and the worse the lower. Warnings and retries
    // pass; only failed and fatal results stop the unpacking.
    if (r < ARCHIVE_WARN) throw UserError(QString::fromUtf8(archive_error_string(reader.a)));
    // A tar hard link can report itself as a regular file, so the file type alone would not catch
    // it.
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry)) continue;
    QString name = QString::fromUtf8(archive_entry_pathname(entry));
    if (name.startsWith(QLatin1String("./"))) name.remove(0, 2);
    if (!name.startsWith(prefix)) continue;
    const QStringList segments = name.mid(prefix.size()).split(u'/');
    // With the top folder cut off, "bin/node" gives two plain segments. An empty, "." or ".."
    // segment drops the entry, which keeps each written path below into.
    if (segments.contains(QStringLiteral("..")) || segments.contains(QString()) || segments.contains(QStringLiteral(".")))
      continue;
    const QString path = into + u'/' + segments.join(u'/');
    QDir().mkpath(QFileInfo(path).path());
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
      throw UserError(QStringLiteral("Couldn't write %1: %2").arg(path, out.errorString()));
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      const int d = archive_read_data_block(reader.a, &block, &size, &offset);
      if (d == ARCHIVE_EOF) break;
      if (d < ARCHIVE_WARN) throw UserError(QString::fromUtf8(archive_error_string(reader.a)));
      // Blocks of a sparse file can skip ranges, so the position follows the block's offset;
      // writing on without the seek would close the gap and shift the data.
      if (out.pos() != offset && !out.seek(offset)) throw UserError(out.errorString());
      if (out.write(static_cast<const char*>(block), qint64(size)) != qint64(size)) throw UserError(out.errorString());
    }
    // The file is closed before its mode is set. Only the execute bits come from the archive: 0755
    // stays 0755, 0600 becomes 0644, and a set-user-id bit is lost.
    out.close();
    ::chmod(QFile::encodeName(path).constData(), 0644 | (archive_entry_perm(entry) & 0111));
  }
}


}  // namespace

std::optional<QString> nodeHome() {
  const QString home = qEnvironmentVariable("HOME");
  // An unset and an empty HOME count the same; without this test the path would start at the file
  // system's root.
  if (home.isEmpty()) return std::nullopt;
  return home + QStringLiteral("/.velmora/runtime/node");
}

QString nodeProcessor() {
  const QString arch = QSysInfo::currentCpuArchitecture().toLower();
  // Any processor that isn't 64-bit ARM is taken as x64.
  return arch.contains(QLatin1String("arm64")) || arch.contains(QLatin1String("aarch64")) ? QStringLiteral("arm64")
                                                                                          : QStringLiteral("x64");
}

QCoro::Task<std::optional<QString>> writeHostScript(QString script) {
  const std::optional<QString> root = vscodeRoot();
  if (!root) co_return std::nullopt;
  // This makes the root too when it is absent, and the save below needs that folder.
  QDir().mkpath(*root + QStringLiteral("/node_modules"));
  const QString path = *root + QStringLiteral("/host.js");
  QFile current(path);
  if (current.open(QIODevice::ReadOnly) && QString::fromUtf8(current.readAll()) == script) co_return path;
  current.close();
  // QSaveFile writes to a temporary file and renames it on commit, so a process that opens host.js
  // gets the old or the new script whole, and a failed write leaves the old one.
  QSaveFile out(path);
  const QByteArray bytes = script.toUtf8();
  if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
    throw UserError(QStringLiteral("Couldn't write %1: %2").arg(path, out.errorString()));
  co_return path;
}

QCoro::Task<std::optional<QString>> findNode() {
  if (const std::optional<QString> home = nodeHome()) {
    const QString node = *home + QStringLiteral("/bin/node");
    // Only the file's presence is tested; neither its version nor whether it runs is checked here.
    if (QFileInfo(node).isFile()) co_return node;
  }
  QCoro::Task<std::optional<QString>> finding = findExecutable(QStringLiteral("node"));
  co_return co_await std::move(finding);
}

QCoro::Task<QString> downloadNode(std::function<void(const QString&)> progress, NodeDownload from) {
  const std::optional<QString> home = nodeHome();
  if (!home) throw UserError(QStringLiteral("There is no home folder to put Node.js in."));
  const QString host = from.folder.host();
  const auto checked = [&](const QUrl& url) {
    if (!from.schemes.contains(url.scheme().toLower()))
      throw UserError(QStringLiteral("Couldn't reach %1 (it isn't an https address).").arg(host));
    return url;
  };
  // Deleted in a later loop turn: the coroutine may end inside a signal of one of its replies.
  const std::unique_ptr<LoggingClient, DeleteLater> owner(new LoggingClient(QStringLiteral("node")));
  LoggingClient& client = *owner;
  // Resolving replaces whatever follows the last slash of the folder. That is why the folder must
  // end in "/": without it, "latest-v24.x" would give way to the file name.
  const QUrl sumsUrl = checked(from.folder.resolved(QUrl(QStringLiteral("SHASUMS256.txt"))));
  QCoro::Task<HttpResponse> listing = client.get(sumsUrl);
  const HttpResponse sums = co_await std::move(listing);
  if (sums.status != 200) throw UserError(QStringLiteral("Couldn't reach %1 (HTTP %2).").arg(host).arg(sums.status));

  const QString platform = QStringLiteral("linux");
  // Matches the end of a list line such as "<digest>  node-v24.1.0-linux-x64.tar.xz". The closing
  // anchor leaves out names that go on after "tar.xz".
  const QRegularExpression line(QStringLiteral("  node-v[0-9.]+-") + QRegularExpression::escape(platform) + u'-' +
                                QRegularExpression::escape(from.processor) + QStringLiteral("\\.") +
                                QRegularExpression::escape(QStringLiteral("tar.xz")) + u'$');
  std::optional<QString> chosen;
  for (const QString& text : sums.text().split(u'\n')) {
    if (line.match(text).hasMatch()) {
      chosen = text;
      break;
    }
  }
  if (!chosen) throw UserError(QStringLiteral("%1 has no Node.js for %2-%3.").arg(host, platform, from.processor));
  // The two blanks between digest and name give an empty field in the middle, so the first and
  // last fields are the ones to take.
  const QStringList fields = chosen->split(u' ');
  const QString digest = fields.first();
  const QString fileName = fields.last();
  // The archive's name without its ending is also the folder unpackNode expects inside it.
  const QString top = fileName.left(fileName.indexOf(QLatin1String(".tar.xz")));
  if (progress) progress(QStringLiteral("Downloading %1 for VS Code extensions\u2026").arg(top));

  QCoro::Task<HttpResponse> fetching = client.get(checked(from.folder.resolved(QUrl(fileName))));
  const HttpResponse archive = co_await std::move(fetching);
  if (archive.status != 200) throw UserError(QStringLiteral("The Node.js download failed (HTTP %1).").arg(archive.status));
  // toHex gives lower-case digits and the comparison is exact, so the list's digest has to be
  // lower case too. It runs before anything is written to disk.
  const QString actual = QString::fromLatin1(QCryptographicHash::hash(archive.body, QCryptographicHash::Sha256).toHex());
  if (actual != digest) throw UserError(QStringLiteral("The Node.js download doesn't match its checksum, so it wasn't used."));

  // Unpacked beside the home, so that moving it in is a rename on one file
  // system: the old runtime goes only once the new one stands in its place.
  const QString parent = QFileInfo(*home).path();
  if (!QDir().mkpath(parent)) throw UserError(QStringLiteral("Couldn't make ") + parent);
  const QString staging = *home + QStringLiteral(".partial");
  const QByteArray bytes = archive.body;
  const QString target = *home;
  // The work runs on another thread, so it holds its own copies. What it throws comes back through
  // offLoop as a UserError at the co_await.
  QCoro::Task<void> unpacking = offLoop([bytes, top, staging, target] {
    // A run that was cut short may have left its staging folder; old files must not mix with the
    // new ones.
    if (!removePath(staging)) throw UserError(QStringLiteral("Couldn't clear ") + staging);
    try {
      QDir().mkpath(staging);
      unpackNode(bytes, top, staging);
    } catch (const UserError& e) {
      removePath(staging);
      throw UserError(QStringLiteral("Couldn't unpack Node.js: ") + e.sentence());
    }
    // unpackNode skips entries outside top without an error, so an archive with another layout
    // would leave no node here. Testing before the swap keeps such a result from replacing a
    // working runtime.
    if (!QFileInfo(staging + QStringLiteral("/bin/node")).isFile()) {
      removePath(staging);
      throw UserError(QStringLiteral("Node.js didn't unpack where it should."));
    }
    swapInFolder(staging, target);
  });
  co_await std::move(unpacking);
  const QString node = *home + QStringLiteral("/bin/node");
  if (!QFileInfo(node).isFile()) throw UserError(QStringLiteral("Node.js didn't unpack where it should."));
  if (progress) progress(QStringLiteral("Installed Node.js in ") + *home);
  co_return node;
}
