/*
 * Reports system errors through the standard system category and recognizes a full disk or quota.
 */
#include <errno.h>

#include "platform/os_error.h"

namespace ferrova::platform {

const std::error_category& OsErrorCategory() { return std::system_category(); }

bool IsOutOfSpace(const std::error_code& code) {
  // Both categories hold errno values here; in another one the same numbers may mean something
  // else.
  if (code.category() != std::system_category() &&
      code.category() != std::generic_category()) {
    return false;
  }
  return code.value() == ENOSPC || code.value() == EDQUOT;
}

}  // namespace ferrova::platform
