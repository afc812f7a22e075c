/*
 * Answers yes: on Windows a name like "CON" opens a device.
 */
#include "platform/names.h"

namespace ferrova::platform {

bool FileSystemHasWindowsNames() { return true; }

}  // namespace ferrova::platform
