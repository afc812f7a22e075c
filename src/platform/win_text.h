// UTF-8 <-> UTF-16 for the Windows implementation files only.
#ifndef FERROVA_PLATFORM_WIN_TEXT_H_
#define FERROVA_PLATFORM_WIN_TEXT_H_

#include <string>
#include <string_view>

namespace ferrova::platform {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

}  // namespace ferrova::platform

#endif  // FERROVA_PLATFORM_WIN_TEXT_H_
