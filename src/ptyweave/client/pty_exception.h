#pragma once
// Errors of the pseudo-terminal client. Nothing crosses the native boundary as
// an exception: the library fills an error record, and these carry its reading.
#include <QString>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace ptyweave {

enum class PtyErrorDomain { posix = 1, win32 = 2, hresult = 3, internal = 4 };

enum class PtyErrorKind {
  invalidArgument = 1,
  notFound = 2,
  permissionDenied = 3,
  spawnFailed = 4,
  workingDirectoryFailed = 5,
  io = 6,
  closed = 7,
  unsupported = 8,
  outOfMemory = 9,
  internal = 10,
};

// "PtyErrorDomain.win32", "PtyErrorKind.io".
QString toString(PtyErrorDomain domain);
QString toString(PtyErrorKind kind);

struct PtyNativeError {
  PtyErrorDomain domain = PtyErrorDomain::internal;
  PtyErrorKind kind = PtyErrorKind::internal;
  int64_t code = 0;
  QString message;

  QString toString() const;
  bool operator==(const PtyNativeError&) const = default;
};

// what() is the type's name, ": " and the message.
class PtyException : public std::runtime_error {
 public:
  const QString& message() const { return message_; }
  const std::optional<PtyNativeError>& nativeError() const { return nativeError_; }

 protected:
  PtyException(const char* typeName, QString message, std::optional<PtyNativeError> nativeError);

 private:
  QString message_;
  std::optional<PtyNativeError> nativeError_;
};

// The process failed to start.
class PtySpawnException : public PtyException {
 public:
  explicit PtySpawnException(QString message, std::optional<PtyNativeError> nativeError = std::nullopt);
};

// An operation on a running session failed.
class PtyIoException : public PtyException {
 public:
  explicit PtyIoException(QString message, std::optional<PtyNativeError> nativeError = std::nullopt);
};

// The session is closed; always the same sentence and no native error.
class PtyClosedException : public PtyException {
 public:
  PtyClosedException();
};

inline constexpr const char* kPtySessionClosed = "PTY session is closed";

// An invalid argument: the parameter's name, what is wrong, and the value.
class PtyInvalidArgument : public std::invalid_argument {
 public:
  PtyInvalidArgument(QString name, QString message, QString value);
  const QString& name() const { return name_; }
  const QString& message() const { return message_; }
  const QString& value() const { return value_; }

 private:
  QString name_;
  QString message_;
  QString value_;
};

// A state the client cannot go on from (library not usable, malformed message).
class PtyStateError : public std::runtime_error {
 public:
  explicit PtyStateError(const QString& message);
  QString message() const { return QString::fromUtf8(what()); }
};

}  // namespace ptyweave
