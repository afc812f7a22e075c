#include <windows.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/os_error.h"
#include "platform/win_text.h"

namespace ferrova::platform {
namespace {

struct LocalDeleter {
  void operator()(wchar_t* text) const { ::LocalFree(text); }
};

// The C++ library's system category asks the system for its texts in the
// narrow code page (GBK on a Chinese system) and keeps their closing line
// break; this one takes them wide and hands them on in UTF-8, on one line.
class WindowsErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "system"; }

  std::string message(int code) const override {
    wchar_t* text = nullptr;
    // Language 0: the thread's, then the user's, then the system's.
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                   FORMAT_MESSAGE_FROM_SYSTEM |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, static_cast<DWORD>(code), 0,
                               reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    // Freed also when the conversion below throws.
    std::unique_ptr<wchar_t, LocalDeleter> owned(text);
    if (n == 0 || text == nullptr) {
      std::string unknown = "error ";
      unknown += std::to_string(code);
      return unknown;
    }
    std::wstring_view view(text, n);
    while (!view.empty() && (view.back() == L'\r' || view.back() == L'\n' ||
                             view.back() == L' ')) {
      view.remove_suffix(1);
    }
    return Narrow(view);
  }

  std::error_condition default_error_condition(
      int code) const noexcept override {
    return std::system_category().default_error_condition(code);
  }
};

}  // namespace

const std::error_category& OsErrorCategory() {
  static const WindowsErrorCategory category;
  return category;
}

bool IsOutOfSpace(const std::error_code& code) {
  if (code.category() == OsErrorCategory() ||
      code.category() == std::system_category()) {
    return code.value() == ERROR_DISK_FULL ||
           code.value() == ERROR_HANDLE_DISK_FULL;
  }
  return code.category() == std::generic_category() && code.value() == ENOSPC;
}

}  // namespace ferrova::platform
