#include <malloc.h>

#include "platform/memory.h"

namespace ferrova::platform {

void ReturnFreeMemory() { ::_heapmin(); }

}  // namespace ferrova::platform
