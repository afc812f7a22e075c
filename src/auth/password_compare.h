#ifndef FERROVA_AUTH_PASSWORD_COMPARE_H_
#define FERROVA_AUTH_PASSWORD_COMPARE_H_

#include <string_view>

namespace ferrova::auth {

// Byte-for-byte equality (letter case significant, nothing trimmed) whose
// running time depends only on the length of `typed`, never on where the
// texts first differ nor on the password's length.
bool PasswordMatches(std::string_view typed, std::string_view password);

}  // namespace ferrova::auth

#endif  // FERROVA_AUTH_PASSWORD_COMPARE_H_
