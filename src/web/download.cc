#include "web/download.h"

#include <cstdint>
#include <memory>

#include "log/activity_log.h"
#include "log/escape.h"
#include "platform/file.h"
#include "web/content_type.h"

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

  std::string message = "IP地址为";
  message.append(log::EscapeControls(request.client_address));
  message.append("的用户下载文件: ");
  message.append(log::EscapeControls(mapped_path));
  log::Log(message);
}

}  // namespace ferrova::web
