#pragma once

#include <cstddef>

// Bytes the process holds through malloc and its relatives (which Qt's containers and operator
// new both use), counted in this benchmark by wrapping the C library's allocator.
namespace heap {

std::ptrdiff_t inUse();
// The most in use since the last reset.
std::ptrdiff_t peak();
void resetPeak();

}  // namespace heap
