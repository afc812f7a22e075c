// Starting other programs: the desktop's "open" for a URL.
#ifndef FERROVA_PLATFORM_SHELL_H_
#define FERROVA_PLATFORM_SHELL_H_

#include <string>
#include <vector>

namespace ferrova::platform {

// Starts the program argv[0] (looked up in PATH) with `argv`, without a
// shell, in a session of its own, with standard input, output and error on
// the null device and none of this process's other open files. Does not wait
// for it; it is reaped when it ends, so it never lingers as a zombie.
// Returns false when it could not be started. Thread-safe.
bool StartDetached(const std::vector<std::string>& argv);

// Asks the desktop to open `url` in its browser (xdg-open on POSIX). A
// failure is ignored.
void OpenUrl(const std::string& url);

}  // namespace ferrova::platform

#endif  // FERROVA_PLATFORM_SHELL_H_
