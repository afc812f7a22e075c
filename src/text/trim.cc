#include "text/trim.h"

namespace ferrova::text {
namespace {

template <typename Drop>
std::string_view TrimIf(std::string_view text, Drop drop) {
  while (!text.empty() && drop(text.front())) text.remove_prefix(1);
  while (!text.empty() && drop(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string_view Trim(std::string_view text, std::string_view characters) {
  return TrimIf(text, [characters](char c) {
    return characters.find(c) != std::string_view::npos;
  });
}

std::string_view TrimBlanks(std::string_view text) { return Trim(text, " \t"); }

std::string_view TrimControls(std::string_view text) {
  return TrimIf(text,
                [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
}

}  // namespace ferrova::text
