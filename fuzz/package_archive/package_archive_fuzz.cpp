// Feeds random bytes to the package-file reader and checks what installs rely
// on: a failure is a UserError and nothing else, every path stays inside the
// package, and what is kept never exceeds the bound.
#include <cstdio>
#include <cstdlib>

#include "core/user_error.h"
#include "extensions/binary_files.h"
#include "extensions/package_files.h"

namespace {

constexpr qint64 kBound = qint64(1) << 20;

void fail(const char* what, const QString& path) {
  std::fprintf(stderr, "package archive invariant broken: %s: %s\n", what, qPrintable(path));
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  PackageFiles files;
  try {
    files = readPackageArchive(bytes, QStringLiteral("fuzz.zip"), kBound);
  } catch (const UserError&) {
    return 0;
  }
  qint64 total = 0;
  for (auto it = files.cbegin(); it != files.cend(); ++it) {
    const QString& path = it.key();
    if (path.isEmpty() || path.startsWith(u'/') || path.contains(u'\\')) fail("not a package path", path);
    for (const QString& segment : path.split(u'/'))
      if (segment.isEmpty() || segment == QStringLiteral(".") || segment == QStringLiteral("..")) fail("segment", path);
    const std::optional<QByteArray> content = decodeFileBytes(it.value());
    if (isBinaryFile(it.value()) && content->size() > kMaxBinaryFileSize) fail("bytes over the limit", path);
    total += content->size();
  }
  if (total > kBound) fail("more than the bound", QString::number(total));
  return 0;
}
