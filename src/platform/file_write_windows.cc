/*
 * Forwards to WriteAll, which loops over partial writes and throws on failure.
 */
#include "platform/file_write.h"

namespace ferrova::platform {

void WriteToFile(File& file, std::string_view data) { WriteAll(file, data); }

}  // namespace ferrova::platform
