// Whether the file system gives some names a meaning of their own.
#ifndef FERROVA_PLATFORM_NAMES_H_
#define FERROVA_PLATFORM_NAMES_H_

namespace ferrova::platform {

// True where names follow the Windows rules: device names (CON, NUL, COM1,
// ... also with an extension) open devices, and a trailing "." or blank is
// trimmed away (so "... " could act as ".."). False on POSIX, where every
// such segment is an ordinary name. The rules themselves are portable text
// rules (text/windows_names.h).
bool FileSystemHasWindowsNames();

}  // namespace ferrova::platform

#endif  // FERROVA_PLATFORM_NAMES_H_
