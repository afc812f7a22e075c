// Hexadecimal digits.
#ifndef FERROVA_TEXT_HEX_H_
#define FERROVA_TEXT_HEX_H_

namespace ferrova::text {

// The digit of each value 0-15, upper case.
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// The value 0-15 of a hexadecimal digit of either letter case; -1 for any
// other character.
int HexDigitValue(char c);

}  // namespace ferrova::text

#endif  // FERROVA_TEXT_HEX_H_
