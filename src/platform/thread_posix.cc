/*
 * Starts detached threads, passing each its body as a heap object: the starter owns it until
 * pthread_create succeeds, then RunBody does.
 */
#include <pthread.h>

#include <memory>
#include <utility>

#include "platform/thread.h"

namespace ferrova::platform {
namespace {

constexpr std::size_t kStackBytes = 8 * 1024 * 1024;

void* RunBody(void* raw) {
  // Owns the body from here on, so it is freed even when it throws.
  std::unique_ptr<std::function<void()>> body(
      static_cast<std::function<void()>*>(raw));
  // An exception leaving a thread's start routine would end the whole process.
  try {
    (*body)();
  } catch (...) {
  }
  return nullptr;
}

}  // namespace

bool StartDetachedThread(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return false;
  ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  ::pthread_attr_setstacksize(&attr, kStackBytes);
  pthread_t thread;
  const int error = ::pthread_create(&thread, &attr, RunBody, owned.get());
  ::pthread_attr_destroy(&attr);
  if (error != 0) return false;
  owned.release();  // the thread owns it now
  return true;
}

}  // namespace ferrova::platform
