#ifndef FERROVA_LOG_ESCAPE_H_
#define FERROVA_LOG_ESCAPE_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace ferrova::log {

// The most bytes of one piece of request text that a log or console line
// shows; what is cut off is marked with kCutMark.
inline constexpr std::size_t kMaxShownBytes = 1024;
inline constexpr std::string_view kCutMark = "…";

// Writes every control character as "%" and two upper-case hex digits per
// byte: C0 (below U+0020), U+007F, and C1 (U+0080-U+009F, the UTF-8 bytes
// C2 80-C2 9F, which some terminals obey like ESC sequences). So text from a
// request can neither forge a log line nor drive the operator's terminal.
// Everything else is unchanged, malformed UTF-8 included.
std::string EscapeControls(std::string_view text);

// Text from a request as a log or console line shows it: EscapeControls,
// then cut to at most kMaxShownBytes bytes, never inside a UTF-8 sequence or
// an escape, and kCutMark after it when something was cut. Keeps one client
// from writing megabytes per line.
std::string ShownRequestText(std::string_view text);
// The same, appended to `out`; the bound counts from what `out` held.
void AppendShownRequestText(std::string& out, std::string_view text);

}  // namespace ferrova::log

#endif  // FERROVA_LOG_ESCAPE_H_
