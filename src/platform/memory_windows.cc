#include <malloc.h>

#include "platform/memory.h"

namespace ferrova::platform {

// The Windows heap maps large blocks on its own.
void KeepLargeBlocksApart(std::size_t) {}

// Nor does it keep a heap per thread with spare room at its end.
void KeepHeapsLean() {}

void ReturnFreeMemory() { ::_heapmin(); }

}  // namespace ferrova::platform
