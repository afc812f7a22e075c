// Trimming: views without certain bytes at either end. Nothing is copied.
#ifndef FERROVA_TEXT_TRIM_H_
#define FERROVA_TEXT_TRIM_H_

#include <string_view>

namespace ferrova::text {

// Without the bytes of `characters` at either end.
std::string_view Trim(std::string_view text, std::string_view characters);

// Without blanks and tabs at either end, as around HTTP header values.
std::string_view TrimBlanks(std::string_view text);

// Without the bytes 0-32 at either end. UTF-8 lead and continuation bytes
// are all above 0x7F, so on UTF-8 text this trims exactly the code points
// 0-32.
std::string_view TrimControls(std::string_view text);

}  // namespace ferrova::text

#endif  // FERROVA_TEXT_TRIM_H_
