// The verbatim form of Windows paths, portable so that it is tested
// everywhere; win_text_windows.cc applies it.
#ifndef FERROVA_PLATFORM_WINDOWS_PATHS_H_
#define FERROVA_PLATFORM_WINDOWS_PATHS_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace ferrova::platform {

// Without the verbatim prefix the file calls refuse paths of MAX_PATH (260)
// characters and more, folder creation already from 248 on, unless the
// machine and the program both opted in to long paths.
inline constexpr std::size_t kLongWindowsPath = 248;
// Paths longer than this are left in the plain form, where the system
// refuses them: as on Linux (PATH_MAX), so that the depth of a folder tree
// that clients can build with uploads and that a search then walks stays
// within what the threads' stacks hold.
inline constexpr std::size_t kLongestWindowsPath = 4095;

// `full_path` as the system's full-path call gives it (absolute, "." and
// ".." resolved, backslashes only) in the "\\?\" form, which the file calls
// take at any length: "C:\a" becomes "\\?\C:\a", "\\server\share\a" becomes
// "\\?\UNC\server\share\a". A path already in "\\?\" or device ("\\.\")
// form, or one of neither shape, is returned unchanged. The same in UTF-16,
// which the file calls take without a conversion back and forth.
std::string VerbatimWindowsPath(std::string_view full_path);
std::wstring VerbatimWindowsPath(std::wstring_view full_path);

}  // namespace ferrova::platform

#endif  // FERROVA_PLATFORM_WINDOWS_PATHS_H_
