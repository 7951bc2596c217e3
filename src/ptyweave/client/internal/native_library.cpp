/*
 * Locates the shared library, loads it at the first lookup and resolves its functions by name,
 * keeping each address for later calls. A lookup checks the name against the known exports, then
 * the cache, and only then opens the library and resolves. Error records that the library fills
 * are turned into client errors here too, with their enum numbers checked.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstring>

#include "ptyweave/client/internal/native_symbols.h"

namespace ptyweave {

namespace {
constexpr const char* kExports[] = {
    "pty_session_start",       "pty_session_pid",     "pty_session_try_write",   "pty_session_ack_output",
    "pty_session_resize",      "pty_session_kill",    "pty_session_send_signal", "pty_session_discard_output",
    "pty_session_begin_close", "pty_session_release", "pty_session_abandon",     "pty_debug_get_stats",
    "ptyweave_init_host",
};

bool isExport(const char* name) {
  for (const char* known : kExports)
    if (std::strcmp(known, name) == 0) return true;
  return false;
}
}  // namespace

QStringList defaultBundledLibraryPaths() {
  // applicationDirPath needs a running application object; without one the current directory
  // stands in.
  const QString dir =
      QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
  QStringList paths{dir + QStringLiteral("/libptyweave.so.1"),
                    dir + QStringLiteral("/../lib/libptyweave.so.1")};
#ifdef PTYWEAVE_BUILT_LIBRARY
  // Run from the build tree, the library lies where it was built.
  paths << QStringLiteral(PTYWEAVE_BUILT_LIBRARY);
#endif
  return paths;
}

NativeLibrary::NativeLibrary(QStringList bundledPaths) : bundledPaths_(std::move(bundledPaths)) {}

// QLibrary never unloads on destruction: library threads may outlive the driver.
NativeLibrary::~NativeLibrary() = default;

void NativeLibrary::open() {
  if (library_) return;
  const QString fromEnvironment = qEnvironmentVariable("PTYWEAVE_LIBRARY");
  // The variable overrides the bundled paths completely: if its library fails to load, this throws
  // and does not fall back to them.
  if (!fromEnvironment.isEmpty()) {
    auto library = std::make_unique<QLibrary>(fromEnvironment);
    if (!library->load())
      throw PtyStateError(QStringLiteral("Couldn't open the PTY library named by PTYWEAVE_LIBRARY: %1")
                              .arg(library->errorString()));
    // Stored only after a successful load, so a failed open leaves library_ null and the next
    // lookup tries again.
    library_ = std::move(library);
    return;
  }
  QStringList tried;
  for (const QString& path : bundledPaths_) {
    // A missing file is listed by its path, while a file that exists but won't load adds the
    // loader's own text. The final error thus tells the two cases apart.
    if (!QFileInfo::exists(path)) {
      tried << QDir::cleanPath(path);
      continue;
    }
    auto library = std::make_unique<QLibrary>(path);
    if (library->load()) {
      library_ = std::move(library);
      return;
    }
    tried << library->errorString();
  }
  throw PtyStateError(QStringLiteral("Couldn't find the PTY library libptyweave.so.1 (%1)")
                          .arg(tried.join(QStringLiteral("; "))));
}

QFunctionPointer NativeLibrary::lookup(const char* name) {
  if (!isExport(name))
    throw PtyInvalidArgument(QStringLiteral("symbolName"), QStringLiteral("is not exported by ptyweave"),
                             QString::fromLatin1(name));
  // A hit returns before open is reached. Failed lookups are not cached, so they are resolved
  // afresh next time.
  if (auto it = cache_.constFind(QByteArray(name)); it != cache_.constEnd()) return *it;
  open();
  QFunctionPointer address = library_->resolve(name);
  if (!address)
    throw PtyStateError(
        QStringLiteral("Couldn't bind %1: %2").arg(QString::fromLatin1(name), library_->errorString()));
  cache_.insert(QByteArray(name), address);
  return address;
}

PtyNativeError readNativeError(const PtyError& error) {
  if (error.domain < 1 || error.domain > 4)
    throw PtyStateError(QStringLiteral("Unknown native enum value: %1").arg(error.domain));
  if (error.kind < 1 || error.kind > 10)
    throw PtyStateError(QStringLiteral("Unknown native enum value: %1").arg(error.kind));
  // The scan stops at the first zero byte or at the end of the array, so a message that fills the
  // whole buffer without a terminator is still read within bounds.
  qsizetype length = 0;
  while (length < static_cast<qsizetype>(sizeof error.message) && error.message[length] != 0) ++length;
  return PtyNativeError{static_cast<PtyErrorDomain>(error.domain), static_cast<PtyErrorKind>(error.kind),
                        error.code, QString::fromLatin1(error.message, length)};
}

}  // namespace ptyweave
