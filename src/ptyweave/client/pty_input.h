#pragma once
// The input side of a session: writes to the child with the library's back-pressure.
#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

namespace ptyweave {

// What offering one chunk to the library gave.
enum class PtyWriteResult { accepted, backpressured, closed };

// "PtyWriteResult.accepted".
inline QString toString(PtyWriteResult result) {
  switch (result) {
    case PtyWriteResult::accepted:
      return QStringLiteral("PtyWriteResult.accepted");
    case PtyWriteResult::backpressured:
      return QStringLiteral("PtyWriteResult.backpressured");
    case PtyWriteResult::closed:
      break;
  }
  return QStringLiteral("PtyWriteResult.closed");
}

// The input side of a session.
class PtyInput {
 public:
  virtual ~PtyInput() = default;
  // Completes once every byte has been written to the pseudo terminal. Writes go out
  // one after another, never interleaved.
  virtual QCoro::Task<void> write(QByteArray bytes) = 0;
};

}  // namespace ptyweave
