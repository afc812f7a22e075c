// The rules of Windows names, portable so that they are tested everywhere;
// path_segment.cc applies them where the file system follows them.
#ifndef FERROVA_TEXT_WINDOWS_NAMES_H_
#define FERROVA_TEXT_WINDOWS_NAMES_H_

#include <string_view>

namespace ferrova::text {

// A path segment that Windows does not take as the plain name it spells:
// one ending in "." or a blank (trimmed by the system), or a device name
// (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-9, LPT0-9 and their superscript
// digits), compared without regard to letter case, alone or followed by
// blanks or by "." and anything. "." and ".." are not judged here.
bool IsWindowsSpecialName(std::string_view segment);

}  // namespace ferrova::text

#endif  // FERROVA_TEXT_WINDOWS_NAMES_H_
