#pragma once
// The size of a pseudo terminal, in cells and pixels.
#include <cstdint>

namespace ptyweave {

// A terminal size in cells (1..32767 each) and, optionally, pixels.
struct PtySize {
  int columns = 80;
  int rows = 24;
  uint32_t pixelWidth = 0;
  uint32_t pixelHeight = 0;

  // Throws PtyInvalidArgument naming "columns" or "rows"; pixels are the library's to check.
  void validate() const;
  bool operator==(const PtySize&) const = default;
};

}  // namespace ptyweave
