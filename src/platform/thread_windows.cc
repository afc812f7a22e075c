#include <process.h>
#include <windows.h>

#include <memory>
#include <utility>

#include "platform/thread.h"

namespace ferrova::platform {
namespace {

// The executable reserves 8 MiB per thread stack (a linker option); 0 takes
// that reserve.
constexpr unsigned kStackBytes = 0;

unsigned __stdcall RunBody(void* raw) {
  std::unique_ptr<std::function<void()>> body(
      static_cast<std::function<void()>*>(raw));
  try {
    (*body)();
  } catch (...) {
  }
  return 0;
}

}  // namespace

bool StartDetachedThread(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  const std::uintptr_t handle =
      ::_beginthreadex(nullptr, kStackBytes, RunBody, owned.get(), 0, nullptr);
  if (handle == 0) return false;
  owned.release();  // the thread owns it now
  ::CloseHandle(reinterpret_cast<HANDLE>(handle));
  return true;
}

}  // namespace ferrova::platform
