// Appending to an open file.
#ifndef FERROVA_PLATFORM_FILE_WRITE_H_
#define FERROVA_PLATFORM_FILE_WRITE_H_

#include <string_view>

#include "platform/file.h"

namespace ferrova::platform {

// Writes all of `data` at the file's position, looping over partial writes.
// Throws std::system_error on failure (a full disk included).
void WriteToFile(File& file, std::string_view data);

}  // namespace ferrova::platform

#endif  // FERROVA_PLATFORM_FILE_WRITE_H_
