#include "platform/names.h"

namespace ferrova::platform {

bool IsSpecialName(std::string_view) { return false; }

}  // namespace ferrova::platform
