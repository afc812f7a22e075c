#include "platform/guid.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace ferrova::platform {

std::string NewGuid() {
  // Each call reads the system's entropy. One generator per thread: it may
  // not be shared between threads, and on Windows making one opens a
  // cryptography provider, which is not worth doing per call.
  thread_local boost::uuids::random_generator generator;
  return boost::uuids::to_string(generator());
}

}  // namespace ferrova::platform
