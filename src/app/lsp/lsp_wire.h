#pragma once
// The bytes of the language-server wire: messages framed with Content-Length
// headers, written as pure ASCII, and cut out of a byte stream again.
#include <QByteArray>
#include <QList>

#include "core/json_writer.h"

// Cuts framed messages out of a byte stream. Only whole bodies are decoded,
// so a malformed byte costs its own message and never the framing.
class LspFramer {
 public:
  // A declared length above this is taken for a broken header: the frame is
  // skipped instead of being waited for.
  static constexpr qint64 kMaxBody = 256LL * 1024 * 1024;
  // Without a header end in this many bytes the bytes are noise: all but the
  // last few (a separator may be starting) are dropped.
  static constexpr qsizetype kMaxHeader = 64 * 1024;

  // Appends the bytes; the complete messages (JSON objects) now available,
  // in arrival order.
  QList<JsonNode> add(const QByteArray& bytes);
  // Bytes held for a frame not yet complete.
  qsizetype pending() const { return buffer_.size() - pos_; }

 private:
  QByteArray buffer_;
  qsizetype pos_ = 0;          // start of the unconsumed bytes
  qsizetype scanFrom_ = 0;     // where the separator search goes on
  qsizetype headerEnd_ = -1;   // body start of a frame waiting for its body
  qint64 bodyLength_ = 0;
};

// The ASCII JSON text of a message: every UTF-16 unit above 0x7F (and DEL)
// written as \uXXXX, lower-case hexadecimal, so characters equal bytes.
QByteArray lspEncode(const JsonNode& message);
// The message with its header, as written to the program.
QByteArray lspFrame(const JsonNode& message);
