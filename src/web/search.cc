#include "web/search.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "log/activity_log.h"
#include "log/escape.h"
#include "pages/page_template.h"
#include "platform/fs.h"
#include "web/file_search.h"
#include "web/not_found.h"
#include "web/request_path.h"
#include "web/search_page.h"
#include "web/search_query.h"
#include "web/user_log.h"

namespace ferrova::web {

void HandleSearch(const http::Request& request, http::Response& response,
                  const std::string& root, const std::string& request_path) {
  std::string_view rest = request_path;
  rest.remove_prefix(std::min(rest.size(), kSearchPrefix.size()));
  std::optional<std::string> mapped = MapToLocalPath(root, rest);
  if (!mapped) {
    AnswerNotFound(request, response, JoinUnderRoot(root, rest));
    return;
  }
  std::string folder = std::move(*mapped);
  if (folder.empty() || folder.back() != platform::kSeparator) {
    folder.push_back(platform::kSeparator);
  }

  std::string query = QueryFromDecodedTarget(DecodeRequestPath(request.target));
  SearchResults results;
  SearchFiles(folder, SplitKeywords(query), results);

  response.body_text.append(pages::PageHead());
  if (results.empty()) {
    response.AddLine(kNoMatchRow);
  } else {
    for (const SearchHit& hit : results) {
      AppendResultRow(response.body_text, root, hit.path, hit.time, hit.size);
    }
  }
  response.body_text.append(pages::PageTail());
  response.content_type = "text/html";

  log::Log(LogUserOf(request) + "搜索 \"" + log::ShownRequestText(query) +
           "\" 于文件夹: " + log::ShownRequestText(folder));
}

}  // namespace ferrova::web
