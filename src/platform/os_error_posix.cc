#include "platform/os_error.h"

namespace ferrova::platform {

const std::error_category& OsErrorCategory() { return std::system_category(); }

}  // namespace ferrova::platform
