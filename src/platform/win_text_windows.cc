/*
 * Converts between UTF-8 and UTF-16 by measuring first, then filling; WidePath widens a path and,
 * within a range of lengths, makes it full and verbatim.
 */
#include <windows.h>

#include "platform/win_text.h"
#include "platform/windows_paths.h"

namespace ferrova::platform {

std::wstring Widen(std::string_view utf8) {
  // The conversion call fails on a length of 0, so empty text returns here.
  if (utf8.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(),
                                static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                        out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(),
                                static_cast<int>(utf16.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(),
                        static_cast<int>(utf16.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

std::wstring WidePath(std::string_view utf8_path) {
  std::wstring wide = Widen(utf8_path);
  // Short paths keep the system's own handling, which they have always had.
  if (wide.size() < kLongWindowsPath || wide.size() > kLongestWindowsPath) {
    return wide;
  }
  DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return wide;
  // This n counts the terminating null, but a successful second call does not: a 300-character
  // result gives 301, then 300.
  std::wstring full(n, L'\0');
  n = ::GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  // n reaches the size when the full path grew between the calls, as after a change of current
  // directory.
  if (n == 0 || n >= full.size()) return wide;
  full.resize(n);
  return VerbatimWindowsPath(full);
}

}  // namespace ferrova::platform
