#pragma once
// Finding libptyweave and looking its functions up by name.
#include <QByteArray>
#include <QHash>
#include <QLibrary>
#include <QStringList>
#include <memory>

#include "ptyweave/client/pty_exception.h"

namespace ptyweave {

// The places the shipped library is looked for: beside the program, then its ../lib.
QStringList defaultBundledLibraryPaths();

// Opens the library at the first lookup: PTYWEAVE_LIBRARY when set and not empty, else
// the first bundled path that loads. A failed open caches nothing.
class NativeLibrary {
 public:
  explicit NativeLibrary(QStringList bundledPaths);
  ~NativeLibrary();
  NativeLibrary(const NativeLibrary&) = delete;
  NativeLibrary& operator=(const NativeLibrary&) = delete;

  // The address of one of the library's thirteen exports. Throws PtyInvalidArgument for
  // another name and PtyStateError with the loader's text when opening or resolving fails.
  QFunctionPointer lookup(const char* name);

 private:
  void open();

  QStringList bundledPaths_;
  std::unique_ptr<QLibrary> library_;
  QHash<QByteArray, QFunctionPointer> cache_;
};

}  // namespace ptyweave
