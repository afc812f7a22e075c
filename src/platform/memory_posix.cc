#include "platform/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ferrova::platform {

void ReturnFreeMemory() {
#if defined(__GLIBC__)
  // glibc keeps freed memory of every thread's arena; other C libraries
  // return large blocks by themselves.
  ::malloc_trim(0);
#endif
}

}  // namespace ferrova::platform
