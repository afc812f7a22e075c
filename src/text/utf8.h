// Reading bytes as UTF-8 text.
#ifndef FERROVA_TEXT_UTF8_H_
#define FERROVA_TEXT_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace ferrova::text {

// One sequence as ReadUtf8 reads it: the bytes it spans from where it
// begins, and whether they are well-formed (false: ReadUtf8 writes one "?"
// for them). `length` is at least 1.
struct Utf8Sequence {
  std::size_t length = 1;
  bool well_formed = false;
};

// The sequence that begins at bytes[at]; `at` must be below bytes.size().
Utf8Sequence ReadUtf8Sequence(std::string_view bytes, std::size_t at);

// Reads bytes as UTF-8. Well-formed sequences of one to four bytes (the
// whole Unicode range) pass unchanged; each malformed or truncated sequence
// becomes one "?". A sequence is the lead byte and the continuation bytes
// its leading one bits ask for, so an overlong form, an encoded surrogate,
// a code point above U+10FFFF or an old five- or six-byte form is one "?",
// as is a stray continuation byte or 0xFE/0xFF. A truncated sequence ends
// before the byte that cut it, which is read anew. The result is always
// well-formed UTF-8, and reading it again changes nothing.
std::string ReadUtf8(std::string_view bytes);

}  // namespace ferrova::text

#endif  // FERROVA_TEXT_UTF8_H_
