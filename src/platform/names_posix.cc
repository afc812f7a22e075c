/*
 * Answers no: on POSIX a file called "NUL" is ordinary.
 */
#include "platform/names.h"

namespace ferrova::platform {

bool FileSystemHasWindowsNames() { return false; }

}  // namespace ferrova::platform
