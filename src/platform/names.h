// Names a file system treats as something other than the entry they spell.
#ifndef FERROVA_PLATFORM_NAMES_H_
#define FERROVA_PLATFORM_NAMES_H_

#include <string_view>

namespace ferrova::platform {

// True when one path segment (no separator in it, not "." or "..") must not
// be used as a name: on Windows a device name (CON, NUL, COM1, ... also with
// an extension) or a name ending in "." or a blank, which the system trims
// away (so "... " could act as ".."). Always false on POSIX, where every
// such segment is an ordinary name. Thread-safe.
bool IsSpecialName(std::string_view segment);

}  // namespace ferrova::platform

#endif  // FERROVA_PLATFORM_NAMES_H_
