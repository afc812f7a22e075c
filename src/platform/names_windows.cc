#include "platform/names.h"
#include "platform/windows_names.h"

namespace ferrova::platform {

bool IsSpecialName(std::string_view segment) {
  return IsWindowsSpecialName(segment);
}

}  // namespace ferrova::platform
