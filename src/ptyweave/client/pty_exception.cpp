/*
 * Turns error values into text and builds the client's exceptions. The text for what() is composed
 * once, in each constructor, while the parts stay available through the accessors. The session
 * exceptions pass their type name to PtyException, which puts it before the message.
 */
#include "ptyweave/client/pty_exception.h"

namespace ptyweave {

QString toString(PtyErrorDomain domain) {
  switch (domain) {
    case PtyErrorDomain::posix:
      return QStringLiteral("PtyErrorDomain.posix");
    case PtyErrorDomain::win32:
      return QStringLiteral("PtyErrorDomain.win32");
    case PtyErrorDomain::hresult:
      return QStringLiteral("PtyErrorDomain.hresult");
    case PtyErrorDomain::internal:
      return QStringLiteral("PtyErrorDomain.internal");
  }
  // Reached by a number outside the enum that was cast to it: 7 gives "PtyErrorDomain.7".
  return QStringLiteral("PtyErrorDomain.%1").arg(static_cast<int>(domain));
}

QString toString(PtyErrorKind kind) {
  static const char* const names[] = {
      "invalidArgument", "notFound",    "permissionDenied", "spawnFailed", "workingDirectoryFailed", "io",
      "closed",          "unsupported", "outOfMemory",      "internal"};
  int n = static_cast<int>(kind);
  // The kinds start at 1 and the table at 0, so 6 reads names[5], "io". An unlisted 11 falls
  // through and prints as its number.
  if (n >= 1 && n <= 10) return QStringLiteral("PtyErrorKind.") + QLatin1String(names[n - 1]);
  return QStringLiteral("PtyErrorKind.%1").arg(n);
}

QString PtyNativeError::toString() const {
  // One arg() call with four strings fills all places in a single pass, so a "%1" inside the
  // message is not taken for a place.
  return QStringLiteral("PtyNativeError(%1, %2, %3, %4)")
      .arg(ptyweave::toString(domain), ptyweave::toString(kind), QString::number(code), message);
}

// The base class is initialised before the members, so what() is composed from the message before
// it is moved away.
PtyException::PtyException(const char* typeName, QString message, std::optional<PtyNativeError> nativeError)
    : std::runtime_error((QLatin1String(typeName) + QStringLiteral(": ") + message).toStdString()),
      message_(std::move(message)),
      nativeError_(std::move(nativeError)) {}

PtySpawnException::PtySpawnException(QString message, std::optional<PtyNativeError> nativeError)
    : PtyException("PtySpawnException", std::move(message), std::move(nativeError)) {}

PtyIoException::PtyIoException(QString message, std::optional<PtyNativeError> nativeError)
    : PtyException("PtyIoException", std::move(message), std::move(nativeError)) {}

PtyClosedException::PtyClosedException()
    : PtyException("PtyClosedException", QString::fromLatin1(kPtySessionClosed), std::nullopt) {}

PtyInvalidArgument::PtyInvalidArgument(QString name, QString message, QString value)
    : std::invalid_argument(
          QStringLiteral("Invalid argument (%1): %2: %3").arg(name, message, value).toStdString()),
      name_(std::move(name)),
      message_(std::move(message)),
      value_(std::move(value)) {}

PtyStateError::PtyStateError(const QString& message) : std::runtime_error(message.toStdString()) {}

}  // namespace ptyweave
