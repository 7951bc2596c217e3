#pragma once
// The capabilities a session reports when it has spawned.
#include <cstdint>

namespace ptyweave {

// The capability bits of the spawned event, kept as received; nothing reads them yet.
struct PtyCapabilities {
  uint64_t bits = 0;
};

inline PtyCapabilities decodePtyCapabilities(int64_t bits) {
  return PtyCapabilities{static_cast<uint64_t>(bits)};
}

}  // namespace ptyweave
