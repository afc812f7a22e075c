// UTF-8 <-> UTF-16 for the Windows implementation files only.
#ifndef FERROVA_PLATFORM_WIN_TEXT_H_
#define FERROVA_PLATFORM_WIN_TEXT_H_

#include <string>
#include <string_view>

namespace ferrova::platform {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// A UTF-8 file-system path for the wide file calls. Paths of
// kLongWindowsPath characters and more go in their verbatim form, taken
// from the system's full path, so that their length does not matter.
std::wstring WidePath(std::string_view utf8_path);

}  // namespace ferrova::platform

#endif  // FERROVA_PLATFORM_WIN_TEXT_H_
