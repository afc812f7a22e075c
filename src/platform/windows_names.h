// The rules of Windows names, portable so that they are tested everywhere;
// names_windows.cc applies them.
#ifndef FERROVA_PLATFORM_WINDOWS_NAMES_H_
#define FERROVA_PLATFORM_WINDOWS_NAMES_H_

#include <string_view>

namespace ferrova::platform {

// A path segment that Windows does not take as the plain name it spells:
// one ending in "." or a blank (trimmed by the system), or a device name
// (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9, LPT0-9 and their superscript
// digits), compared without regard to letter case, alone or followed by
// blanks or by "." and anything. "." and ".." are not judged here.
bool IsWindowsSpecialName(std::string_view segment);

}  // namespace ferrova::platform

#endif  // FERROVA_PLATFORM_WINDOWS_NAMES_H_
