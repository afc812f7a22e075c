#include "update/version.h"

#include "text/ascii_case.h"

namespace ferrova::update {

bool IsSameVersion(std::string_view answer) {
  return answer == kVersionStamp || text::StartsWithIgnoreCase(answer, "ERROR");
}

}  // namespace ferrova::update
