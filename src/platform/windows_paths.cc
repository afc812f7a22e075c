#include "platform/windows_paths.h"

namespace ferrova::platform {

std::string VerbatimWindowsPath(std::string_view full_path) {
  if (full_path.starts_with("\\\\?\\") || full_path.starts_with("\\\\.\\")) {
    return std::string(full_path);
  }
  if (full_path.starts_with("\\\\")) {
    return "\\\\?\\UNC\\" + std::string(full_path.substr(2));
  }
  const bool drive = full_path.size() >= 3 && full_path[1] == ':' &&
                     full_path[2] == '\\' &&
                     ((full_path[0] >= 'A' && full_path[0] <= 'Z') ||
                      (full_path[0] >= 'a' && full_path[0] <= 'z'));
  if (drive) return "\\\\?\\" + std::string(full_path);
  return std::string(full_path);
}

}  // namespace ferrova::platform
