// The process's heap as a whole.
#ifndef FERROVA_PLATFORM_MEMORY_H_
#define FERROVA_PLATFORM_MEMORY_H_

#include <cstddef>

namespace ferrova::platform {

// From now on, blocks of `large_bytes` and more are mapped from the system
// and given back as soon as they are freed, whatever size the heap has seen
// before (glibc otherwise raises that size after each large free, and the
// freed memory then stays with the thread's heap).
void KeepLargeBlocksApart(std::size_t large_bytes);

// Before any other thread starts: at most one heap per processor, and a
// heap that shrinks keeps no spare room at its end. glibc otherwise makes
// up to eight heaps per processor for a burst of threads and keeps 128 KiB
// at the end of each, and every heap keeps pages pinned by the few blocks
// still in use: megabytes that stay resident after the burst.
void KeepHeapsLean();

// Hands free heap memory back to the system, so that the resident size
// falls after a large page has gone. May take a few milliseconds.
void ReturnFreeMemory();

}  // namespace ferrova::platform

#endif  // FERROVA_PLATFORM_MEMORY_H_
