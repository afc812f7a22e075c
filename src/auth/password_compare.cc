#include "auth/password_compare.h"

#include <cstddef>

namespace ferrova::auth {

bool PasswordMatches(std::string_view typed, std::string_view password) {
  // Every byte of the typed text is looked at, against the password repeated
  // as often as needed; the differences are gathered without branching.
  // volatile keeps the compiler from turning the loop into an early exit.
  volatile unsigned char difference = typed.size() == password.size() ? 0 : 1;
  const std::size_t n = password.size();
  for (std::size_t i = 0; i < typed.size(); ++i) {
    const unsigned char expected =
        n == 0 ? 0 : static_cast<unsigned char>(password[i % n]);
    difference = difference | (static_cast<unsigned char>(typed[i]) ^ expected);
  }
  return difference == 0;
}

}  // namespace ferrova::auth
