#include <malloc.h>

#include "platform/memory.h"

namespace ferrova::platform {

// The Windows heap maps large blocks on its own.
void KeepLargeBlocksApart(std::size_t) {}

void ReturnFreeMemory() { ::_heapmin(); }

}  // namespace ferrova::platform
