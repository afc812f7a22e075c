// Threads the program starts and never joins.
#ifndef FERROVA_PLATFORM_THREAD_H_
#define FERROVA_PLATFORM_THREAD_H_

#include <functional>

namespace ferrova::platform {

// Runs `body` on a new thread with an 8 MiB stack that nobody joins: its
// record goes when it ends. Every thread of the program starts here. An
// exception that escapes `body` ends only that thread. False when no thread
// could be started; `body` is then destroyed unrun.
//
// Detached from its first instruction, never afterwards: with mingw-w64's
// winpthreads, detaching a thread that has already ended hands its record
// back while the ending thread still writes to it, and the next thread
// started can take that record and then never run.
bool StartDetachedThread(std::function<void()> body);

}  // namespace ferrova::platform

#endif  // FERROVA_PLATFORM_THREAD_H_
