// Random GUIDs.
#ifndef FERROVA_PLATFORM_GUID_H_
#define FERROVA_PLATFORM_GUID_H_

#include <string>

namespace ferrova::platform {

// A fresh random (version 4) GUID from operating-system entropy: 36
// characters, lower-case hexadecimal digits in groups of 8-4-4-4-12 joined
// by hyphens, no braces. Thread-safe. Throws when the system has no
// entropy to give.
std::string NewGuid();

}  // namespace ferrova::platform

#endif  // FERROVA_PLATFORM_GUID_H_
