// Percent-decoding with the rules of form data.
#ifndef FERROVA_TEXT_PERCENT_DECODE_H_
#define FERROVA_TEXT_PERCENT_DECODE_H_

#include <string>
#include <string_view>

namespace ferrova::text {

// What "%%" stands for. Request paths take it for one "%"; form fields keep
// both, the second one free to start an escape of its own.
enum class DoublePercent { kOnePercent, kKept };

// "%" and two hexadecimal digits (either case) become the byte they give,
// "+" becomes a blank, "%%" as `double_percent` says. A "%" that starts no
// escape (cut short, or not followed by two digits) stays as it stands, so
// no byte is invented and nothing is decoded twice. The result may be any
// bytes.
std::string PercentDecode(std::string_view text, DoublePercent double_percent);

}  // namespace ferrova::text

#endif  // FERROVA_TEXT_PERCENT_DECODE_H_
