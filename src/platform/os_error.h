// The error category of the operating system's own error codes, whose
// message() is the system's text in UTF-8 on one line.
#ifndef FERROVA_PLATFORM_OS_ERROR_H_
#define FERROVA_PLATFORM_OS_ERROR_H_

#include <system_error>

namespace ferrova::platform {

// POSIX: std::system_category() (errno values). Windows: GetLastError and
// WSAGetLastError codes, with the system's text in the user's language.
const std::error_category& OsErrorCategory();

// True when `code` says a disk or a quota is full, in whichever category the
// failing call reported it.
bool IsOutOfSpace(const std::error_code& code);

}  // namespace ferrova::platform

#endif  // FERROVA_PLATFORM_OS_ERROR_H_
