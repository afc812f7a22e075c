/*
 * Passes a handle between owners, leaving the source invalid so that only one closes it.
 */
#include "platform/file.h"

namespace ferrova::platform {

File::~File() { Close(); }

File::File(File&& other) noexcept : handle_(other.handle_) {
  other.handle_ = kInvalidHandle;
}

File& File::operator=(File&& other) noexcept {
  // A self-move would close the handle it keeps.
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = kInvalidHandle;
  }
  return *this;
}

}  // namespace ferrova::platform
