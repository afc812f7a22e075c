// The process's heap as a whole.
#ifndef FERROVA_PLATFORM_MEMORY_H_
#define FERROVA_PLATFORM_MEMORY_H_

namespace ferrova::platform {

// Hands free heap memory back to the system, so that the resident size
// falls after a large page has gone. May take a few milliseconds.
void ReturnFreeMemory();

}  // namespace ferrova::platform

#endif  // FERROVA_PLATFORM_MEMORY_H_
