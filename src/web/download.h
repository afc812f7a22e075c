#ifndef FERROVA_WEB_DOWNLOAD_H_
#define FERROVA_WEB_DOWNLOAD_H_

#include <cstdint>
#include <string>

#include "http/message.h"
#include "platform/file.h"

namespace ferrova::web {

// Hands the open file at `mapped_path` to the response with its content type
// and length, and logs the download. Throws when the file cannot be opened
// (the server answers 500).
void SendFile(const http::Request& request, http::Response& response,
              const std::string& mapped_path);
// The same for a file already opened at `mapped_path`, `size` bytes long.
void SendOpenFile(const http::Request& request, http::Response& response,
                  const std::string& mapped_path, platform::File file,
                  std::uint64_t size);

}  // namespace ferrova::web

#endif  // FERROVA_WEB_DOWNLOAD_H_
