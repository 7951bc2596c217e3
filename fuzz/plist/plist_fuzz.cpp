// Feeds random text to the property-list reader and checks what the port
// relies on: a failure is a PlistError and nothing else (no crash, however
// deep or broken the input), and an accepted value is JSON that the ordered
// writer and reader carry unchanged.
#include <cstdio>
#include <cstdlib>

#include "extensions/plist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  JsonNode value;
  try {
    value = parsePlist(text);
  } catch (const PlistError&) {
    return 0;
  }
  const QString written = writeJson(value);
  const std::optional<JsonNode> back = parseJsonOrdered(written);
  if (!back || !(*back == value)) {
    std::fprintf(stderr, "plist value does not survive JSON:\n%s\n", qPrintable(written));
    std::abort();
  }
  return 0;
}
