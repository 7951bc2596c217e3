/*
 * Reads an extension package, from zip bytes or from a folder, into a map of package path to
 * content. Both readers pass file contents through packageContent, which keeps text, encodes
 * selected binary files and leaves the rest out. Only the archive reader has to clean entry names
 * and limit the unpacked size.
 */
#include "extensions/package_files.h"

#include <archive.h>
#include <archive_entry.h>

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include "core/user_error.h"
#include "extensions/binary_files.h"
#include "l10n/gen/app_localizations.h"

namespace {

struct ArchiveReader {
  archive* a = archive_read_new();
  ~ArchiveReader() { archive_read_free(a); }
};

std::optional<QString> strictUtf8(const QByteArray& bytes) {
  // Stateless makes a sequence cut off at the end an error instead of holding it for a next call.
  // The decoding happens on the conversion to QString, so hasError means something only after it.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

// The package path of an entry name, or none when it would leave the package.
std::optional<QString> packagePath(QString name) {
  // Backslashes are turned first so that "a\..\b" is seen as segments. Any ".." refuses the name,
  // even one that would stay inside, while "./dist//main.js" becomes "dist/main.js".
  name.replace(u'\\', u'/');
  if (name.startsWith(u'/') || (name.size() >= 2 && name[1] == u':')) return std::nullopt;
  QStringList kept;
  for (const QString& segment : name.split(u'/')) {
    if (segment == QStringLiteral("..")) return std::nullopt;
    if (segment.isEmpty() || segment == u'.') continue;
    kept.append(segment);
  }
  // Names such as "./" leave no segment and so name no file.
  if (kept.isEmpty()) return std::nullopt;
  return kept.join(u'/');
}

}  // namespace

std::optional<QString> packageContent(const QString& path, const QByteArray& bytes) {
  // Text is tried first, whatever the file is called, and has no size limit here; the name pattern
  // and the limit apply only to bytes that aren't valid UTF-8.
  if (std::optional<QString> text = strictUtf8(bytes)) return text;
  if (keepBinary().match(path).hasMatch() && bytes.size() <= kMaxBinaryFileSize) return encodeBinaryFile(bytes);
  return std::nullopt;
}

PackageFiles readPackageArchive(const QByteArray& bytes, const QString& name, qint64 maxUnpacked) {
  ArchiveReader reader;
  archive_read_support_format_zip(reader.a);
  if (archive_read_open_memory(reader.a, bytes.constData(), size_t(bytes.size())) != ARCHIVE_OK)
    throw UserError(QString::fromUtf8(archive_error_string(reader.a)));
  PackageFiles files;
  qint64 unpacked = 0;
  archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(reader.a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) throw UserError(QString::fromUtf8(archive_error_string(reader.a)));
    // Folders and links carry no content; a link must never stand for a file.
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry)) continue;
    // libarchive gives null when it can't convert the name to UTF-8; the raw name is used then.
    const char* utf8 = archive_entry_pathname_utf8(entry);
    const std::optional<QString> path =
        packagePath(QString::fromUtf8(utf8 ? utf8 : archive_entry_pathname(entry)));
    // The data is read either way: the bound counts what the archive unpacks to.
    QByteArray content;
    char block[64 * 1024];
    for (;;) {
      const la_ssize_t n = archive_read_data(reader.a, block, sizeof block);
      if (n == 0) break;
      if (n < 0) throw UserError(QString::fromUtf8(archive_error_string(reader.a)));
      unpacked += n;
      // Checked per block, so a bomb is refused before it fills the memory.
      if (unpacked > maxUnpacked) throw UserError(AppLocalizations::current().isTooLarge(name));
      if (path) content.append(block, n);
    }
    if (!path) continue;
    // When two entries have the same cleaned path, the later one that packageContent keeps
    // replaces the earlier.
    if (std::optional<QString> held = packageContent(*path, content)) files.insert(*path, *held);
  }
  return files;
}

PackageFiles readPackageFolder(const QString& folder) {
  PackageFiles files;
  const QString root = QFileInfo(folder).absoluteFilePath();
  // Hidden files are included. Links are neither listed nor followed, so the walk stays below
  // root.
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString full = it.next();
    const QFileInfo info = it.fileInfo();
    if (info.isSymLink()) continue;
    // Cuts the root and one separator: below "/x/ext", "/x/ext/media/a.png" becomes "media/a.png".
    const QString path = full.mid(root.size() + 1);
    QFile file(full);
    // A file that can't be opened is left out of the map without an error.
    if (!file.open(QIODevice::ReadOnly)) continue;
    if (std::optional<QString> held = packageContent(path, file.readAll())) files.insert(path, *held);
  }
  return files;
}
