/*
 * Turns a response into the complete 404 answer, dropping any body or length set earlier, and logs
 * a warning that names the client and the shown path.
 */
#include "web/not_found.h"

#include "log/activity_log.h"
#include "log/escape.h"
#include "web/user_log.h"

namespace ferrova::web {

void AnswerNotFound(const http::Request& request, http::Response& response,
                    const std::string& shown_path) {
  response.status = 404;
  response.reason = "Not Found";
  response.content_type = "text/html";
  // The 404 page is the whole answer, whatever was set before.
  response.content_length.reset();
  response.body_bytes = {};
  response.body_file.reset();
  response.body_text.clear();
  // The page is made from the status and reason assigned above, so they must be set first.
  response.AddLine(http::ErrorPage(response.status, response.reason));
  log::LogWarning(request.client_address,
                  "警告：" + LogUserOf(request) +
                      "尝试获取不存在的文件或目录(可疑行为): " +
                      log::ShownRequestText(shown_path));
}

}  // namespace ferrova::web
