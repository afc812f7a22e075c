#include "web/download.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "log/escape.h"
#include "log/process_log.h"
#include "platform/file.h"
#include "web/content_type.h"
#include "web/user_log.h"

namespace ferrova::web {

void SendFile(const http::Request& request, http::Response& response,
              const std::string& mapped_path) {
  // Opened before anything is set: a failure leaves the response untouched
  // for the server's 500 answer.
  std::uint64_t size = 0;
  platform::File file = platform::OpenForReading(mapped_path, &size);
  SendOpenFile(request, response, mapped_path, std::move(file), size);
}

void SendOpenFile(const http::Request& request, http::Response& response,
                  const std::string& mapped_path, platform::File file,
                  std::uint64_t size) {
  response.content_type = std::string(ContentTypeOf(mapped_path));
  response.content_length = size;
  response.body_file = std::make_unique<platform::File>(std::move(file));

  // Built in one piece: this line is written for every download.
  std::string message;
  message.reserve(64 + mapped_path.size());
  AppendLogUser(message, request);
  message.append("下载文件: ");
  log::AppendShownRequestText(message, mapped_path);
  log::Log(message);
}

}  // namespace ferrova::web
