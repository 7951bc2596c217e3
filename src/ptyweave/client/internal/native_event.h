#pragma once
// The library's messages, read: field 0 is the type, the rest as the type says.
#include <QByteArray>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <stdexcept>
#include <variant>

#include "ptyweave/client/pty_exception.h"
#include "ptyweave/client/pty_exit.h"

namespace ptyweave {

struct NativeSpawned {
  int64_t capabilityBits = 0;
};
struct NativeSpawnFailed {
  PtyNativeError error;
};
struct NativeOutput {
  QByteArray bytes;
};
struct NativeOutputClosed {};
struct NativeWriteComplete {
  int64_t requestId = 0;
};
struct NativeWritable {};
struct NativeInputClosed {
  PtyNativeError error;
};
struct NativeProcessExit {
  PtyExit exit;
};
struct NativeAsyncError {
  PtyNativeError error;
};
struct NativeSessionClosed {};

// One message of the library, read.
struct NativeEvent : std::variant<NativeSpawned, NativeSpawnFailed, NativeOutput, NativeOutputClosed,
                                  NativeWriteComplete, NativeWritable, NativeInputClosed, NativeProcessExit,
                                  NativeAsyncError, NativeSessionClosed> {
  using variant::variant;
  // Throws NativeEventFormatError with the fixed texts of each malformation.
  static NativeEvent parse(const QVariant& message);
  static NativeEvent parse(const QVariantList& message);
};

// A message that does not have the form of its type.
class NativeEventFormatError : public std::runtime_error {
 public:
  explicit NativeEventFormatError(const QString& message)
      : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

}  // namespace ptyweave
