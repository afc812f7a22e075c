#include "web/download.h"

#include <cstdint>
#include <memory>

#include "log/activity_log.h"
#include "log/escape.h"
#include "platform/file.h"
#include "web/content_type.h"
#include "web/user_log.h"

namespace ferrova::web {

void SendFile(const http::Request& request, http::Response& response,
              const std::string& mapped_path) {
  // Opened before anything is set: a failure leaves the response untouched
  // for the server's 500 answer.
  std::uint64_t size = 0;
  auto file = std::make_unique<platform::File>(
      platform::OpenForReading(mapped_path, &size));
  response.content_type = std::string(ContentTypeOf(mapped_path));
  response.content_length = size;
  response.body_file = std::move(file);

  log::Log(LogUserOf(request) +
           "下载文件: " + log::ShownRequestText(mapped_path));
}

}  // namespace ferrova::web
