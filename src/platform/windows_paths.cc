/*
 * Turns a full Windows path into its verbatim form by its prefix alone; one template serves both
 * overloads, and unrecognised paths come back unchanged.
 */
#include "platform/windows_paths.h"

namespace ferrova::platform {
namespace {

// True when `text` begins with the ASCII characters of `prefix`.
template <class Char>
bool StartsWith(std::basic_string_view<Char> text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (text[i] != static_cast<Char>(prefix[i])) return false;
  }
  return true;
}

// One rule for UTF-8 and UTF-16 paths: it only looks at ASCII characters.
template <class Char>
std::basic_string<Char> Verbatim(std::basic_string_view<Char> full_path) {
  using String = std::basic_string<Char>;
  const auto ascii = [](std::string_view text) {
    return String(text.begin(), text.end());
  };
  // Must precede the next test: these prefixes also begin with two backslashes and would pass for
  // a network path.
  if (StartsWith(full_path, "\\\\?\\") || StartsWith(full_path, "\\\\.\\")) {
    return String(full_path);
  }
  if (StartsWith(full_path, "\\\\")) {
    // The two leading backslashes are dropped, so \\server\share becomes \\?\UNC\server\share.
    return ascii("\\\\?\\UNC\\") + String(full_path.substr(2));
  }
  // The size test guards the indexed reads; C:name has no backslash in third place and stays as it
  // is.
  const bool drive = full_path.size() >= 3 && full_path[1] == ':' &&
                     full_path[2] == '\\' &&
                     ((full_path[0] >= 'A' && full_path[0] <= 'Z') ||
                      (full_path[0] >= 'a' && full_path[0] <= 'z'));
  if (drive) return ascii("\\\\?\\") + String(full_path);
  return String(full_path);
}

}  // namespace

std::string VerbatimWindowsPath(std::string_view full_path) {
  return Verbatim(full_path);
}

std::wstring VerbatimWindowsPath(std::wstring_view full_path) {
  return Verbatim(full_path);
}

}  // namespace ferrova::platform
