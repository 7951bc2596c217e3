#pragma once
// The error type of the workspace file systems.
#include <QString>
#include <stdexcept>

// A failure of the file system itself (not a refusal meant as a sentence for
// the user): its text names the path and the system's reason, such as
// "Permission denied", which callers use to tell permission problems apart.
class FileSystemError : public std::runtime_error {
 public:
  FileSystemError(const QString& path, const QString& reason)
      : std::runtime_error((path + QStringLiteral(": ") + reason).toStdString()), path_(path), reason_(reason) {}
  // From an errno value.
  FileSystemError(const QString& path, int error);
  const QString& path() const { return path_; }
  const QString& reason() const { return reason_; }

 private:
  QString path_;
  QString reason_;
};
