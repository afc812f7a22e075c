#include "platform/fs.h"

namespace ferrova::platform {

// Through char8_t, so that no platform reads the bytes in a narrow code page.
std::filesystem::path FsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Path(const std::filesystem::path& path) {
  std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace ferrova::platform
