#include "update/version.h"

namespace ferrova::update {

bool IsSameVersion(std::string_view answer) {
  if (answer == kVersionStamp) return true;
  constexpr std::string_view kError = "ERROR";
  if (answer.size() < kError.size()) return false;
  for (std::size_t i = 0; i < kError.size(); ++i) {
    char c = answer[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kError[i]) return false;
  }
  return true;
}

}  // namespace ferrova::update
