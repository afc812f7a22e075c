#include <thread>

#include "platform/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ferrova::platform {

void KeepLargeBlocksApart(std::size_t large_bytes) {
#if defined(__GLIBC__)
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(large_bytes));
#else
  (void)large_bytes;
#endif
}

void KeepHeapsLean() {
#if defined(__GLIBC__)
  const unsigned processors = std::thread::hardware_concurrency();
  if (processors > 0) ::mallopt(M_ARENA_MAX, static_cast<int>(processors));
  ::mallopt(M_TOP_PAD, 0);
#endif
}

void ReturnFreeMemory() {
#if defined(__GLIBC__)
  // glibc keeps freed memory of every thread's arena; other C libraries
  // return large blocks by themselves.
  ::malloc_trim(0);
#endif
}

}  // namespace ferrova::platform
