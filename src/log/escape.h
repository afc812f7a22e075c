#ifndef FERROVA_LOG_ESCAPE_H_
#define FERROVA_LOG_ESCAPE_H_

#include <string>
#include <string_view>

namespace ferrova::log {

// Writes every control character (below U+0020, and U+007F) as "%" and two
// upper-case hex digits, so that text from a request can neither forge a log
// line nor drive the operator's terminal. Everything else is unchanged.
std::string EscapeControls(std::string_view text);

}  // namespace ferrova::log

#endif  // FERROVA_LOG_ESCAPE_H_
