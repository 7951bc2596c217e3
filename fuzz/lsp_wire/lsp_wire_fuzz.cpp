// Feeds random bytes to the language-server framer and checks what the client
// relies on: the chunking does not change what is read, what it holds stays
// bounded, and every message read, framed again, is pure ASCII and reads back
// as the same message.
#include <QByteArray>
#include <cstdio>
#include <cstdlib>

#include "lsp/lsp_wire.h"

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "lsp framer invariant broken: %s\n", what);
  std::abort();
}

QList<QString> texts(const QList<JsonNode>& messages) {
  QList<QString> out;
  for (const JsonNode& m : messages) out.append(writeJson(m));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the chunk size, the rest is the stream.
  const qsizetype chunk = 1 + data[0] % 97;
  const QByteArray stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

  LspFramer whole;
  const QList<JsonNode> once = whole.add(stream);
  LspFramer pieces;
  QList<JsonNode> chunked;
  for (qsizetype at = 0; at < stream.size(); at += chunk) {
    chunked += pieces.add(stream.mid(at, chunk));
    if (pieces.pending() > stream.size()) fail("holds more than it was given");
  }
  if (texts(once) != texts(chunked)) fail("chunking changed what was read");
  if (whole.pending() != pieces.pending()) fail("chunking changed what is held");

  for (const JsonNode& message : once) {
    if (!message.isObject()) fail("a message that is no object");
    const QByteArray frame = lspFrame(message);
    for (char c : frame)
      if (static_cast<unsigned char>(c) > 0x7f) fail("a frame that is not ASCII");
    LspFramer again;
    const QList<JsonNode> back = again.add(frame);
    if (back.size() != 1 || writeJson(back[0]) != writeJson(message)) fail("a message framed again reads back otherwise");
    if (again.pending() != 0) fail("a whole frame left bytes behind");
  }
  return 0;
}
