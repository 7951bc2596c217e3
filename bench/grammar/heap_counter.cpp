/*
 * Replaces the C allocation functions with wrappers that forward to glibc and keep two byte
 * totals, the present one and its highest value. The allocating wrappers pass a new block through
 * counted, while free and realloc pass the old one through uncount before glibc gets it. Both
 * totals are atomics shared between threads, and the functions in heap read them or reset the
 * peak.
 */
#include "heap_counter.h"

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

// glibc's own entry points, which the wrappers below forward to.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
}

namespace {

std::atomic<std::ptrdiff_t> current{0};
std::atomic<std::ptrdiff_t> highest{0};

// Adds the usable size, which can exceed the size asked for, because uncount can find that same
// amount again from the pointer alone.
void* counted(void* pointer) {
  if (!pointer) return pointer;
  const std::ptrdiff_t now =
      current.fetch_add(std::ptrdiff_t(malloc_usable_size(pointer)), std::memory_order_relaxed) +
      std::ptrdiff_t(malloc_usable_size(pointer));
  std::ptrdiff_t seen = highest.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once now is stored or another thread has
  // stored a total at least as high.
  while (now > seen && !highest.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
  return pointer;
}

void uncount(void* pointer) {
  if (pointer) current.fetch_sub(std::ptrdiff_t(malloc_usable_size(pointer)), std::memory_order_relaxed);
}

}  // namespace

extern "C" {

void* malloc(size_t size) { return counted(__libc_malloc(size)); }
void* calloc(size_t count, size_t size) { return counted(__libc_calloc(count, size)); }
void free(void* pointer) {
  uncount(pointer);
  __libc_free(pointer);
}
void* realloc(void* pointer, size_t size) {
  // The size must be read before the call, as glibc may free the old block.
  uncount(pointer);
  void* moved = __libc_realloc(pointer, size);
  // A failed realloc leaves the old block in place.
  if (!moved && pointer && size) return counted(pointer);
  return counted(moved);
}
void* memalign(size_t alignment, size_t size) { return counted(__libc_memalign(alignment, size)); }
void* aligned_alloc(size_t alignment, size_t size) { return counted(__libc_memalign(alignment, size)); }
int posix_memalign(void** out, size_t alignment, size_t size) {
  void* pointer = counted(__libc_memalign(alignment, size));
  if (!pointer) return ENOMEM;
  *out = pointer;
  return 0;
}
void* valloc(size_t size) { return counted(__libc_memalign(size_t(sysconf(_SC_PAGESIZE)), size)); }

}  // extern "C"

namespace heap {

std::ptrdiff_t inUse() { return current.load(std::memory_order_relaxed); }
std::ptrdiff_t peak() { return highest.load(std::memory_order_relaxed); }
void resetPeak() { highest.store(current.load(std::memory_order_relaxed), std::memory_order_relaxed); }

}  // namespace heap
