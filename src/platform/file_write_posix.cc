/*
 * Writes a whole buffer to a descriptor with repeated write calls, carrying on after short writes
 * and interrupting signals.
 */
#include <errno.h>
#include <unistd.h>

#include <system_error>

#include "platform/file_write.h"

namespace ferrova::platform {

void WriteToFile(File& file, std::string_view data) {
  const char* p = data.data();
  std::size_t rest = data.size();
  while (rest > 0) {
    ssize_t n = ::write(static_cast<int>(file.handle()), p, rest);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "write");
    }
    // After 3 of 10 bytes, the next call sends the remaining 7.
    p += n;
    rest -= static_cast<std::size_t>(n);
  }
}

}  // namespace ferrova::platform
